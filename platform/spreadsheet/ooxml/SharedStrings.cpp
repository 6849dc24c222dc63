#include "platform/spreadsheet/ooxml/SharedStrings.h"

#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

namespace platform::ooxml {

namespace {

// The visible text of a string item: its <t>, or the <t> of each run <r>; phonetic runs (<rPh>)
// are not part of the value.
std::string itemText(pugi::xml_node item)
{
    std::string text;
    for (pugi::xml_node node : item.children()) {
        std::string_view name = localName(node.name());
        if (name == "t")
            text += node.text().get();
        else if (name == "r")
            text += child(node, "t").text().get();
    }
    return unescapeXstring(text);
}

} // namespace

std::vector<std::string> readSharedStrings(const Package& package, const std::string& part)
{
    std::vector<std::string> strings;
    const ZipEntry* entry = part.empty() ? nullptr : package.find(part);
    if (entry == nullptr)
        return strings;
    pugi::xml_document document;
    loadXmlPart(package, *entry, document);
    for (pugi::xml_node item : rootElement(document).children())
        if (item.type() == pugi::node_element && localName(item.name()) == "si")
            strings.push_back(itemText(item));
    return strings;
}

} // namespace platform::ooxml
