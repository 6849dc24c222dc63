/*
 * Reads, resolves and edits relationship parts. readRelationships finds a part's .rels through
 * relationshipsPartOf, loads it as XML and turns each Relationship element into a record. Internal
 * targets are resolved with resolveTarget, which percent-decodes, turns backslashes into slashes
 * and collapses dot segments. removeRelationship works on the raw text with the tag scanner
 * instead, cutting out one element so the rest of the part keeps its bytes.
 */
#include "platform/spreadsheet/ooxml/Relationships.h"

#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

namespace platform::ooxml {

namespace {

// A '%' followed by two hex digits becomes that byte, so "a%20b" gives "a b". Anything else,
// including a '%' with fewer than two characters after it, is copied as it is.
std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// "xl/workbook.xml" splits into folder "xl/" and file "workbook.xml". With no slash the folder is
// empty, so "" gives "_rels/.rels", the package's own relationships.
std::string relationshipsPartOf(std::string_view sourcePart)
{
    std::size_t slash = sourcePart.rfind('/');
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : sourcePart.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? sourcePart : sourcePart.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// Only the first Relationship whose unescaped Id matches is cut, from its start tag to its
// element's end. When none matches, the text comes back unchanged.
std::string removeRelationship(std::string_view doc, std::string_view id)
{
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    while (scanner.next(tag)) {
        if ((tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty) && tag.is("Relationship") &&
            xml::unescape(tag.attribute("Id").value_or("")) == id)
            return std::string(doc.substr(0, tag.begin)) +
                   std::string(doc.substr(xml::elementEnd(scanner, tag)));
    }
    return std::string(doc);
}

// With source "xl/workbook.xml", "../media/a%20b.png" decodes to "../media/a b.png" and joins to
// "xl/../media/a b.png", which collapses to "media/a b.png". A leading '/' makes the target
// absolute and drops the source folder.
std::string resolveTarget(std::string_view sourcePart, std::string_view target)
{
    std::string decoded = percentDecode(target);
    for (char& c : decoded)
        if (c == '\\')
            c = '/';
    std::string path;
    if (!decoded.empty() && decoded.front() == '/') {
        path = decoded.substr(1);
    } else {
        std::size_t slash = sourcePart.rfind('/');
        path =
            (slash == std::string_view::npos ? std::string() : std::string(sourcePart.substr(0, slash + 1))) +
            decoded;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The loop runs while start <= size, so the text after the last slash is still taken as a
    // segment. Empty segments from "//" or a trailing '/' are skipped, and a ".." at the top is
    // dropped rather than failing.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& segment : segments) {
        if (!out.empty())
            out += '/';
        out += segment;
    }
    return out;
}

// Nodes that are not elements are skipped, and names are compared by local name so that prefixed
// Relationship elements also count. External targets are kept raw, because they are not part
// names.
std::vector<Relationship> readRelationships(const Package& package, std::string_view sourcePart)
{
    std::vector<Relationship> relationships;
    const ZipEntry* entry = package.find(relationshipsPartOf(sourcePart));
    if (entry == nullptr)
        return relationships;
    pugi::xml_document document;
    loadXmlPart(package, *entry, document);
    for (pugi::xml_node node : rootElement(document).children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "Relationship")
            continue;
        Relationship relationship;
        relationship.id = attribute(node, "Id").value();
        relationship.type = attribute(node, "Type").value();
        std::string target = attribute(node, "Target").value();
        relationship.external = std::string_view(attribute(node, "TargetMode").value()) == "External";
        relationship.target = relationship.external ? target : resolveTarget(sourcePart, target);
        relationships.push_back(std::move(relationship));
    }
    return relationships;
}

// A type ending ".../worksheet" matches kind "worksheet". Kind "sheet" does not match it, because
// the character before the suffix must be '/'. Requiring the type to be longer than the kind keeps
// that index in range.
bool relationshipIs(const Relationship& relationship, std::string_view kind)
{
    std::string_view type = relationship.type;
    return type.size() > kind.size() && type.substr(type.size() - kind.size()) == kind &&
           type[type.size() - kind.size() - 1] == '/';
}

// Returns the first record with the id, as a pointer into the vector that stays valid only while
// the vector is unchanged.
const Relationship* findRelationship(const std::vector<Relationship>& relationships, std::string_view id)
{
    for (const Relationship& relationship : relationships)
        if (relationship.id == id)
            return &relationship;
    return nullptr;
}

} // namespace platform::ooxml
