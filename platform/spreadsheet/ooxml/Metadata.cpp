/*
 * Tells, for each cell-metadata block in turn, whether it marks a dynamic-array formula. First the
 * metadata type names are gathered. Then each block of the XLDAPR future metadata is judged by its
 * dynamicArrayProperties. A cell block counts as dynamic when one of its records has the XLDAPR
 * type and points at a dynamic future block.
 */
#include "platform/spreadsheet/ooxml/Metadata.h"

#include "platform/spreadsheet/ooxml/Xml.h"

#include <cstdlib>

namespace platform::ooxml {

namespace {

std::size_t number(pugi::xml_attribute a)
{
    // A missing or non-numeric value gives 0, and a type of 0 matches no metadata type.
    return static_cast<std::size_t>(std::strtoull(a.value(), nullptr, 10));
}

std::vector<pugi::xml_node> elements(pugi::xml_node parent, std::string_view local)
{
    std::vector<pugi::xml_node> out;
    // Only direct children are matched, in document order and by local name, so a prefixed element
    // matches as well.
    for (pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element && localName(node.name()) == local)
            out.push_back(node);
    return out;
}

// Whether a future-metadata block says "dynamic array": its dynamicArrayProperties carry
// fDynamic="1" (the element sits inside an extension list).
bool blockIsDynamic(pugi::xml_node block)
{
    // find_node searches the whole subtree and returns the first match, however deep the extension
    // list puts it.
    pugi::xml_node found =
        block.find_node([](pugi::xml_node n) { return localName(n.name()) == "dynamicArrayProperties"; });
    if (!found)
        return false;
    std::string_view flag = attribute(found, "fDynamic").value();
    return flag == "1" || flag == "true";
}

} // namespace

std::vector<bool> readDynamicArrayMetadata(const Package& package, const std::string& part)
{
    std::vector<bool> dynamic;
    // An empty part name falls back to xl/metadata.xml.
    const ZipEntry* entry = part.empty() ? package.find("xl/metadata.xml") : package.find(part);
    if (entry == nullptr)
        return dynamic;
    pugi::xml_document document;
    loadXmlPart(package, *entry, document);
    pugi::xml_node root = rootElement(document);

    std::vector<std::string> typeNames; // metadata type i+1
    for (pugi::xml_node type : elements(child(root, "metadataTypes"), "metadataType"))
        typeNames.emplace_back(attribute(type, "name").value());
    std::vector<bool> dynamicFuture; // XLDAPR future-metadata block i
    for (pugi::xml_node future : elements(root, "futureMetadata"))
        if (std::string_view(attribute(future, "name").value()) == "XLDAPR")
            for (pugi::xml_node block : elements(future, "bk"))
                dynamicFuture.push_back(blockIsDynamic(block));

    for (pugi::xml_node block : elements(child(root, "cellMetadata"), "bk")) {
        bool isDynamic = false;
        for (pugi::xml_node record : elements(block, "rc")) {
            std::size_t type = number(attribute(record, "t"));
            std::size_t value = number(attribute(record, "v"));
            // Types count from 1: t="2" names the second metadataType. A v at or past the count of
            // XLDAPR blocks also counts as dynamic, and that check comes before the index.
            if (type >= 1 && type <= typeNames.size() && typeNames[type - 1] == "XLDAPR")
                isDynamic = isDynamic || value >= dynamicFuture.size() || dynamicFuture[value];
        }
        dynamic.push_back(isDynamic);
    }
    return dynamic;
}

} // namespace platform::ooxml
