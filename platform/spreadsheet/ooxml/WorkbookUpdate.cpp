/*
 * Reads relationships parts, finds a part's relationships part, resolves relationship targets to
 * part names, and edits workbook, relationships and content-types XML by splicing bytes located
 * with TagScanner rather than rewriting the document. Each editing function scans tags until it
 * finds its target, then returns the input with one span replaced, inserted or cut out. When
 * nothing matches, removeRelationship and removeOverride return the input unchanged, while
 * markFullCalcOnLoad throws.
 */
#include "platform/spreadsheet/ooxml/WorkbookUpdate.h"

#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>
#include <array>

namespace platform::ooxml {

using xml::Tag;
using xml::TagScanner;

namespace {

// Sizes are compared first so std::equal never reads past the end of r; folding goes byte by byte
// through tolower on unsigned char.
bool equalsIgnoringCase(std::string_view l, std::string_view r)
{
    return l.size() == r.size() && std::equal(l.begin(), l.end(), r.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The span of the element that begins with `start`: the tag itself, or through its end tag.
std::pair<std::size_t, std::size_t> elementSpan(TagScanner& scanner, const Tag& start)
{
    // An empty-element tag is its own span; otherwise skipElement consumes the scanner through the
    // matching end tag.
    if (start.kind == Tag::Empty)
        return {start.begin, start.end};
    return {start.begin, scanner.skipElement(start).end};
}

} // namespace

std::vector<PackageRelationship> readRelationships(std::string_view relsXml)
{
    std::vector<PackageRelationship> out;
    TagScanner scanner(relsXml);
    Tag tag;
    while (scanner.next(tag)) {
        if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("Relationship")) {
            PackageRelationship r;
            r.id = xml::unescape(tag.attribute("Id").value_or(""));
            r.type = xml::unescape(tag.attribute("Type").value_or(""));
            r.target = xml::unescape(tag.attribute("Target").value_or(""));
            // The raw attribute must read exactly "External"; any other value or no attribute
            // counts as internal.
            r.external = tag.attribute("TargetMode").value_or("") == "External";
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::string relationshipsPartOf(std::string_view partName)
{
    const auto slash = partName.rfind('/');
    // "xl/workbook.xml" splits into folder "xl/" and name "workbook.xml"; a name without a slash
    // gets "_rels/name.rels" at the package root.
    const std::string_view folder = slash == std::string_view::npos ? "" : partName.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

std::string resolvePartName(std::string_view sourcePart, std::string_view target)
{
    std::string path;
    // A leading slash makes the target package-absolute; otherwise it is appended to the source
    // part's folder.
    if (!target.empty() && target.front() == '/') {
        path = std::string(target.substr(1));
    } else {
        const auto slash = sourcePart.rfind('/');
        path =
            (slash == std::string_view::npos ? std::string() : std::string(sourcePart.substr(0, slash + 1))) +
            std::string(target);
    }
    // Remove "." and ".." segments.
    std::vector<std::string> segments;
    std::size_t at = 0;
    // Running while at <= size also handles the segment after the last slash. Empty segments from
    // doubled or trailing slashes are dropped, and a ".." at the top is ignored:
    // "xl/worksheets/../x.xml" gives xl, x.xml, then "xl/x.xml".
    while (at <= path.size()) {
        const auto next = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, next - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = next + 1;
    }
    std::string out;
    for (const auto& s : segments)
        out += (out.empty() ? "" : "/") + s;
    return out;
}

bool isRelationshipType(std::string_view type, std::string_view kind)
{
    // Only the URI's last segment is compared, so any namespace before it matches; a type without
    // a slash never matches.
    const auto slash = type.rfind('/');
    return slash != std::string_view::npos && type.substr(slash + 1) == kind;
}

std::string markFullCalcOnLoad(std::string_view doc)
{
    TagScanner scanner(doc);
    Tag tag;
    Tag root;
    bool haveRoot = false;
    // Counts open elements below the root, so 0 means a direct child of the workbook element.
    int depth = 0;
    // The elements that follow <calcPr> in a workbook, in their fixed order.
    static constexpr std::array<std::string_view, 9> after = {
        "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
        "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
    while (scanner.next(tag)) {
        // Tags of kind Other are skipped, so they neither become the root nor change the depth.
        if (tag.kind == Tag::Other)
            continue;
        if (!haveRoot) {
            root = tag;
            haveRoot = true;
            // A root that is not a start tag ends the loop and reaches the throw.
            if (tag.kind != Tag::Start)
                break;
            continue;
        }
        const bool elementStart = tag.kind == Tag::Start || tag.kind == Tag::Empty;
        if (depth == 0 && elementStart && tag.is("calcPr")) {
            const std::string out(doc);
            // The bytes attributeSpan gives are replaced by "1", and the other attributes stay as
            // written.
            if (const auto span = tag.attributeSpan("fullCalcOnLoad"))
                return out.substr(0, span->first) + "1" + out.substr(span->second);
            const std::size_t afterName = tag.begin + 1 + tag.name.size();
            // The attribute goes right after the tag's name, so "<calcPr calcId=…" becomes
            // "<calcPr fullCalcOnLoad="1" calcId=…".
            return out.substr(0, afterName) + " fullCalcOnLoad=\"1\"" + out.substr(afterName);
        }
        const bool laterSibling = depth == 0 && elementStart &&
                                  std::find(after.begin(), after.end(), tag.localName()) != after.end();
        const bool rootEnd = depth == 0 && tag.kind == Tag::End;
        // The new element goes before the first listed sibling, or before the root's end tag when
        // none occurs, and uses the root's prefix.
        if (laterSibling || rootEnd) {
            const std::string prefix(root.prefix());
            const std::string element =
                "<" + (prefix.empty() ? "" : prefix + ":") + "calcPr fullCalcOnLoad=\"1\"/>";
            return std::string(doc.substr(0, tag.begin)) + element + std::string(doc.substr(tag.begin));
        }
        // Depth changes only after the checks, so elements nested inside siblings are never taken
        // for workbook children.
        if (tag.kind == Tag::Start)
            ++depth;
        else if (tag.kind == Tag::End)
            --depth;
    }
    throw xml::XmlScanError("the workbook part has no workbook element");
}

std::string removeRelationship(std::string_view doc, std::string_view id)
{
    TagScanner scanner(doc);
    Tag tag;
    while (scanner.next(tag)) {
        // The Id is compared after unescaping, and only the first match is removed.
        if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("Relationship") &&
            xml::unescape(tag.attribute("Id").value_or("")) == id) {
            const auto span = elementSpan(scanner, tag);
            return std::string(doc.substr(0, span.first)) + std::string(doc.substr(span.second));
        }
    }
    return std::string(doc);
}

std::string removeOverride(std::string_view doc, std::string_view partName)
{
    // Override part names carry a leading slash, so one is added; the comparison ignores case.
    const std::string wanted = "/" + std::string(partName);
    TagScanner scanner(doc);
    Tag tag;
    while (scanner.next(tag)) {
        if ((tag.kind == Tag::Start || tag.kind == Tag::Empty) && tag.is("Override") &&
            equalsIgnoringCase(xml::unescape(tag.attribute("PartName").value_or("")), wanted)) {
            const auto span = elementSpan(scanner, tag);
            return std::string(doc.substr(0, span.first)) + std::string(doc.substr(span.second));
        }
    }
    return std::string(doc);
}

} // namespace platform::ooxml
