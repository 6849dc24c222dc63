/*
 * Reads the package's content-types part into lookup tables and edits its raw XML by splicing.
 * read fills extension defaults and per-part overrides keyed by partKey, which of and
 * partWithTypeEnding query; removeOverride works on the bytes and not on the tables.
 */
#include "platform/spreadsheet/ooxml/ContentTypes.h"

#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <algorithm>

namespace platform::ooxml {

ContentTypes ContentTypes::read(const Package& package)
{
    ContentTypes types;
    const ZipEntry* entry = package.find("[Content_Types].xml");
    // With no part, the table stays empty and of returns "" for every part.
    if (entry == nullptr)
        return types;
    pugi::xml_document document;
    loadXmlPart(package, *entry, document);
    for (pugi::xml_node node : rootElement(document).children()) {
        if (node.type() != pugi::node_element)
            continue;
        std::string_view kind = localName(node.name());
        std::string type = attribute(node, "ContentType").value();
        if (kind == "Default") {
            // A repeated Extension or PartName overwrites the earlier entry.
            types.m_defaults[partKey(attribute(node, "Extension").value())] = type;
        } else if (kind == "Override") {
            std::string name = attribute(node, "PartName").value();
            types.m_overrides[partKey(name)] = type;
            // The name is kept without leading slashes; an empty or all-slash name gives ""
            // because min caps npos at the size.
            types.m_overrideNames[partKey(name)] =
                name.substr(std::min(name.find_first_not_of('/'), name.size()));
        }
    }
    return types;
}

std::string ContentTypes::of(std::string_view partName) const
{
    std::string key = partKey(partName);
    if (auto it = m_overrides.find(key); it != m_overrides.end())
        return it->second;
    std::size_t dot = key.rfind('.');
    // Only a dot after the last slash marks an extension, so "xl/a.b/sheet" gets no default.
    if (dot != std::string::npos && key.find('/', dot) == std::string::npos)
        if (auto it = m_defaults.find(key.substr(dot + 1)); it != m_defaults.end())
            return it->second;
    return {};
}

std::string ContentTypes::partWithTypeEnding(std::string_view suffix) const
{
    // Overrides are scanned in partKey order, so with several matches the smallest key wins.
    for (const auto& [key, type] : m_overrides)
        if (type.size() >= suffix.size() &&
            std::string_view(type).substr(type.size() - suffix.size()) == suffix)
            return m_overrideNames.at(key);
    return {};
}

std::string removeOverride(std::string_view doc, std::string_view partName)
{
    const std::string wanted = partKey(partName);
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    while (scanner.next(tag)) {
        // Only the first matching Override is cut, from its tag start through its element end;
        // every other byte stays.
        if ((tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty) && tag.is("Override") &&
            partKey(xml::unescape(tag.attribute("PartName").value_or(""))) == wanted)
            return std::string(doc.substr(0, tag.begin)) +
                   std::string(doc.substr(xml::elementEnd(scanner, tag)));
    }
    // With no match the part comes back unchanged.
    return std::string(doc);
}

} // namespace platform::ooxml
