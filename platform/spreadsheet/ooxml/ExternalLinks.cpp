#include "platform/spreadsheet/ooxml/ExternalLinks.h"

#include "platform/spreadsheet/ooxml/Relationships.h"
#include "platform/spreadsheet/ooxml/Xml.h"

namespace platform::ooxml {

std::string readExternalLinkTarget(const Package& package, const std::string& linkPart)
{
    const ZipEntry* entry = linkPart.empty() ? nullptr : package.find(linkPart);
    if (entry == nullptr)
        return {};
    pugi::xml_document document;
    loadXmlPart(package, *entry, document);
    pugi::xml_node book = child(rootElement(document), "externalBook");
    if (!book)
        return {};
    std::vector<Relationship> relationships = readRelationships(package, entry->partName);
    const Relationship* r = findRelationship(relationships, attribute(book, "id").value());
    if (r == nullptr)
        return {};
    // An internal target is unusual, but it still names the workbook.
    return r->external ? r->target : "/" + r->target;
}

} // namespace platform::ooxml
