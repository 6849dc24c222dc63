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
    // A workbook link, or an OLE link to a workbook (it names the file the same way); a DDE link
    // names no file.
    pugi::xml_node book = child(rootElement(document), "externalBook");
    if (!book)
        book = child(rootElement(document), "oleLink");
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
