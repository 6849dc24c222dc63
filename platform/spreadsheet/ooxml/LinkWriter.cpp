/*
 * Converts link paths between the form formulas show and the form a package stores, and adds an
 * external link by splicing elements into existing XML text. storedLinkTarget and
 * storedRelativeLinkTarget turn a path into a relationship target, escaping space, % and #;
 * localLinkFile and readLinkedSheetNames go the other way, to a local file and its sheet names.
 * scanRoot finds a document's root, its direct children and its closing tag, and
 * addExternalReference, addRelationship and addOverride insert new elements at those offsets under
 * the root's own prefix, leaving the rest of the text as it was.
 */
#include "platform/spreadsheet/ooxml/LinkWriter.h"

#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/WorkbookPart.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace platform::ooxml {

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDrivePath(std::string_view path)
{
    // A letter then a colon, as in C:\dir or c:/dir.
    return path.size() >= 2 && isLetter(path[0]) && path[1] == ':';
}

bool isNetworkPath(std::string_view path)
{
    // Two identical leading slashes, as in \\server or //server; a mixed pair does not count.
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && path[1] == path[0];
}

// Escapes only space, % and #: "My Book#1.xlsx" becomes "My%20Book%231.xlsx". Escaping % keeps a
// literal "%20" in a name from reading back as a space; every other byte passes unchanged.
std::string encoded(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (c == ' ')
            out += "%20";
        else if (c == '%')
            out += "%25";
        else if (c == '#')
            out += "%23";
        else
            out.push_back(c);
    }
    return out;
}

// Splits on '/' and drops empty pieces, so "/a//b/" gives {a, b}; the views point into `path`,
// which must outlive them.
std::vector<std::string_view> segments(std::string_view path)
{
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (i > begin)
            out.push_back(path.substr(begin, i - begin));
        begin = i + 1;
    }
    return out;
}

// Only ASCII letters change; other bytes, UTF-8 included, are kept.
std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The tag that closes the root element, and the root's start tag.
struct RootTags
{
    xml::Tag root;
    std::vector<xml::Tag> children;     // the root's child elements' start (or empty) tags
    std::vector<std::size_t> childEnds; // one past the end of each of them
    xml::Tag end;
};

// Skips tags of kind Other, takes the first element tag as the root, and records each later start
// or empty tag as a child together with where it ends via elementEnd; the first end tag at that
// level closes the root. A root that is self-closed, such as <Relationships/>, or one that never
// closes throws XmlScanError naming `what`, since there is no closing tag to insert before.
RootTags scanRoot(std::string_view doc, std::string_view what)
{
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    RootTags out;
    bool haveRoot = false;
    while (scanner.next(tag)) {
        if (tag.kind == xml::Tag::Other)
            continue;
        if (!haveRoot) {
            if (tag.kind != xml::Tag::Start)
                break;
            out.root = tag;
            haveRoot = true;
            continue;
        }
        if (tag.kind == xml::Tag::End) {
            out.end = tag;
            return out;
        }
        out.children.push_back(tag);
        out.childEnds.push_back(xml::elementEnd(scanner, tag));
    }
    throw xml::XmlScanError("the " + std::string(what) + " has no root element to add to");
}

std::string qualified(const xml::Tag& like, std::string_view local)
{
    // A new element takes the prefix of `like`, so it lands in the same namespace as the root:
    // under <x:workbook>, "sheets" becomes "x:sheets".
    const std::string prefix(like.prefix());
    return (prefix.empty() ? "" : prefix + ":") + std::string(local);
}

// The prefix the root element declares for the relationships namespace, or "".
std::string relationshipsPrefix(const xml::Tag& root)
{
    const std::string_view attributes = root.attributes;
    std::size_t at = 0;
    while ((at = attributes.find("xmlns:", at)) != std::string_view::npos) {
        const std::size_t eq = attributes.find('=', at);
        if (eq == std::string_view::npos)
            break;
        // The text between "xmlns:" and '=', such as r for xmlns:r="...".
        const std::string_view name = attributes.substr(at + 6, eq - at - 6);
        const std::size_t q = eq + 1 < attributes.size() ? eq + 1 : eq;
        const char quote = attributes[q];
        const std::size_t close = attributes.find(quote, q + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view uri = attributes.substr(q + 1, close - q - 1);
        // Both the transitional and the strict relationships namespaces are accepted.
        if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
            uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
            return std::string(name);
        // Resumes after the closing quote, so text inside a URI is never read as a declaration.
        at = close;
    }
    return {};
}

} // namespace

std::string storedLinkTarget(std::string_view path, std::string_view workbookFolder)
{
    if (isDrivePath(path) || isNetworkPath(path)) {
        std::string windows(path);
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return "file:///" + encoded(windows);
    }
    // A path that already has a scheme is stored as is, without escaping.
    if (path.find("://") != std::string_view::npos)
        return std::string(path);
    // An absolute path that starts with the workbook's folder is cut to the rest: with folder
    // "/home/a/", "/home/a/Book.xlsx" gives "Book.xlsx". Anything else is only escaped.
    if (!path.empty() && path.front() == '/' && !workbookFolder.empty() &&
        path.substr(0, std::min(path.size(), workbookFolder.size())) == workbookFolder &&
        path.size() > workbookFolder.size())
        return encoded(path.substr(workbookFolder.size()));
    return encoded(path);
}

std::string storedRelativeLinkTarget(std::string_view path, std::string_view workbookFolder)
{
    // Only an absolute, non-network path with an absolute folder is made relative; everything else
    // goes to storedLinkTarget.
    if (path.empty() || path.front() != '/' || isNetworkPath(path) || workbookFolder.empty() ||
        workbookFolder.front() != '/')
        return storedLinkTarget(path, workbookFolder);
    const std::vector<std::string_view> from = segments(workbookFolder);
    const std::vector<std::string_view> to = segments(path);
    if (to.empty())
        return storedLinkTarget(path, workbookFolder);
    std::size_t common = 0;
    // Counts shared leading folders but never the file name itself. With folder /home/a/x and path
    // /home/a/y/B.xlsx, common is 2, so one "../" is written and then "y/B.xlsx", giving
    // "../y/B.xlsx".
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;
    // Only below a shared folder: a path that shares nothing but the root stays absolute.
    if (common == 0)
        return storedLinkTarget(path, workbookFolder);
    std::string relative;
    for (std::size_t i = common; i < from.size(); ++i)
        relative += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += std::string(to[i]);
        if (i + 1 < to.size())
            relative += '/';
    }
    return encoded(relative);
}

bool isRelativeLinkTarget(std::string_view stored)
{
    // Relative means none of the absolute forms: no leading / or \, no drive letter, no scheme and
    // no ":\" anywhere; an empty target is not relative.
    return !stored.empty() && stored.front() != '/' && stored.front() != '\\' && !isDrivePath(stored) &&
           stored.find("://") == std::string_view::npos && stored.find(":\\") == std::string_view::npos;
}

std::string localLinkFile(std::string_view shownPath)
{
    // Only an absolute local path names a file here; relative, drive-letter, URL and //server
    // paths give "".
    if (shownPath.empty() || shownPath.front() != '/' || isNetworkPath(shownPath))
        return {};
    return std::string(shownPath);
}

std::optional<std::vector<std::string>> readLinkedSheetNames(const std::string& file)
{
    // Gives the sheet names in workbook order, or nullopt when the extension is not one of the
    // four readable ones (compared case-insensitively, dot included), the path is not a regular
    // file, or opening the package or its workbook part throws any std::exception. A workbook with
    // no sheets gives an empty list.
    const std::size_t dot = file.rfind('.');
    static const std::set<std::string> readable = {".xlsx", ".xlsm", ".xltx", ".xltm"};
    if (file.empty() || dot == std::string::npos || readable.count(lowerAscii(file.substr(dot))) == 0)
        return std::nullopt;
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    try {
        const std::unique_ptr<Package> package = Package::openFile(file);
        const WorkbookPart part = readWorkbookPart(*package);
        std::vector<std::string> names;
        for (const SheetEntry& sheet : part.sheets)
            names.push_back(sheet.name);
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string externalLinkRelationshipType(bool strict)
{
    // Strict documents use the purl.oclc.org namespaces and transitional ones the
    // openxmlformats.org ones; the workbook's link to the part and the part's link to its target
    // use different types.
    return strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships/externalLink"
                  : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";
}

std::string externalLinkPathRelationshipType(bool strict)
{
    return strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships/externalLinkPath"
                  : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath";
}

std::string externalLinkPartXml(const std::vector<std::string>& sheetNames, std::string_view relationshipId,
                                bool strict)
{
    // Writes a minimal link part: one externalBook pointing at relationshipId, with a sheetNames
    // list only when names are given. The id and names are attribute-escaped.
    const std::string main = strict ? "http://purl.oclc.org/ooxml/spreadsheetml/main"
                                    : "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string r = strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships"
                                 : "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<externalLink xmlns=\"" +
                      main + "\"><externalBook xmlns:r=\"" + r + "\" r:id=\"" +
                      xml::escapeAttribute(relationshipId) + "\">";
    if (!sheetNames.empty()) {
        out += "<sheetNames>";
        for (const std::string& name : sheetNames)
            out += "<sheetName val=\"" + xml::escapeAttribute(name) + "\"/>";
        out += "</sheetNames>";
    }
    out += "</externalBook></externalLink>";
    return out;
}

std::string externalLinkRelationshipsXml(std::string_view relationshipId, std::string_view target,
                                         bool strict)
{
    // The link part's own relationships: a single external target of the externalLinkPath type.
    // The package relationships namespace is the same in both conformance classes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"" +
           xml::escapeAttribute(relationshipId) + "\" Type=\"" + externalLinkPathRelationshipType(strict) +
           "\" Target=\"" + xml::escapeAttribute(target) + "\" TargetMode=\"External\"/></Relationships>";
}

std::string addExternalReference(std::string_view doc, std::string_view relationshipId)
{
    // Adds <externalReference id=.../> to the workbook part, creating externalReferences when it
    // is absent. When the root declares no relationships prefix, the new element carries its own
    // declaration under the prefix qr, so nothing else in the document changes.
    const RootTags tags = scanRoot(doc, "workbook part");
    std::string prefix = relationshipsPrefix(tags.root);
    const std::string declaration =
        prefix.empty() ? " xmlns:qr=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
                       : "";
    if (prefix.empty())
        prefix = "qr";
    const std::string reference = "<" + qualified(tags.root, "externalReference") + declaration + " " +
                                  prefix + ":id=\"" + xml::escapeAttribute(relationshipId) + "\"/>";
    for (const xml::Tag& child : tags.children) {
        if (!child.is("externalReferences"))
            continue;
        // A self-closed <externalReferences/> is replaced by an open-and-closed pair holding the
        // reference.
        if (child.kind == xml::Tag::Empty) {
            const std::string element = "<" + qualified(tags.root, "externalReferences") + ">" + reference +
                                        "</" + qualified(tags.root, "externalReferences") + ">";
            return std::string(doc.substr(0, child.begin)) + element + std::string(doc.substr(child.end));
        }
        // Otherwise the reference goes just before the element's closing tag, after every existing
        // reference.
        xml::TagScanner scanner(doc, child.end);
        const xml::Tag end = scanner.skipElement(child);
        return std::string(doc.substr(0, end.begin)) + reference + std::string(doc.substr(end.begin));
    }
    // The element's place: after the sheets and function groups.
    std::size_t at = std::string_view::npos;
    // Takes the end of the last sheets or functionGroups child: with children sheets,
    // functionGroups, definedNames, the new element goes between functionGroups and definedNames.
    for (std::size_t i = 0; i < tags.children.size(); ++i)
        if (tags.children[i].is("sheets") || tags.children[i].is("functionGroups"))
            at = tags.childEnds[i];
    if (at == std::string_view::npos)
        throw xml::XmlScanError("the workbook part has no sheets element");
    const std::string element = "<" + qualified(tags.root, "externalReferences") + ">" + reference + "</" +
                                qualified(tags.root, "externalReferences") + ">";
    return std::string(doc.substr(0, at)) + element + std::string(doc.substr(at));
}

std::string unusedRelationshipId(std::string_view relsXml)
{
    // Ids are unescaped before comparison, and duplicates collapse in the set.
    std::set<std::string> used;
    xml::TagScanner scanner(relsXml);
    xml::Tag tag;
    while (scanner.next(tag))
        if ((tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty) && tag.is("Relationship"))
            used.insert(xml::unescape(tag.attribute("Id").value_or("")));
    // Starts one past the count of ids and counts up until one is free: with rId1, rId2 and rId5
    // present it tries rId4 first and returns it.
    for (std::size_t n = used.size() + 1;; ++n) {
        const std::string id = "rId" + std::to_string(n);
        if (used.count(id) == 0)
            return id;
    }
}

std::string addRelationship(std::string_view relsXml, std::string_view id, std::string_view type,
                            std::string_view target, bool external)
{
    const RootTags tags = scanRoot(relsXml, "relationships part");
    // Appended as the root's last child, just before its closing tag; TargetMode is written only
    // for external targets.
    const std::string element = "<" + qualified(tags.root, "Relationship") + " Id=\"" +
                                xml::escapeAttribute(id) + "\" Type=\"" + xml::escapeAttribute(type) +
                                "\" Target=\"" + xml::escapeAttribute(target) + "\"" +
                                (external ? " TargetMode=\"External\"" : "") + "/>";
    return std::string(relsXml.substr(0, tags.end.begin)) + element +
           std::string(relsXml.substr(tags.end.begin));
}

std::string addOverride(std::string_view contentTypesXml, std::string_view partName,
                        std::string_view contentType)
{
    const RootTags tags = scanRoot(contentTypesXml, "content types part");
    // partName is given without its leading '/', which is added here:
    // xl/externalLinks/externalLink1.xml becomes /xl/externalLinks/externalLink1.xml.
    const std::string element = "<" + qualified(tags.root, "Override") + " PartName=\"/" +
                                xml::escapeAttribute(partName) + "\" ContentType=\"" +
                                xml::escapeAttribute(contentType) + "\"/>";
    return std::string(contentTypesXml.substr(0, tags.end.begin)) + element +
           std::string(contentTypesXml.substr(tags.end.begin));
}

} // namespace platform::ooxml
