#include "platform/spreadsheet/ooxml/WorkbookPart.h"

#include "platform/spreadsheet/ooxml/ContentTypes.h"
#include "platform/spreadsheet/ooxml/Xml.h"

namespace platform::ooxml {

namespace {

const char* const BinaryRefusal =
    "it is an Excel binary workbook (.xlsb), which the built-in engine does not read; the desktop "
    "engine, LibreOffice (Debian package libreoffice-calc-nogui), opens it";

void refuseOtherPackages(const Package& package)
{
    if (const ZipEntry* mimetype = package.find("mimetype")) {
        std::string type = package.read(*mimetype);
        if (type.find("opendocument") != std::string::npos)
            throw Refusal("it is an OpenDocument spreadsheet (.ods), which the built-in engine does not "
                          "read; the desktop engine, LibreOffice (Debian package "
                          "libreoffice-calc-nogui), opens it");
    }
}

std::string findWorkbookPart(const Package& package, const ContentTypes& types)
{
    for (const Relationship& relationship : readRelationships(package, ""))
        if (relationshipIs(relationship, "officeDocument") && !relationship.external &&
            package.find(relationship.target) != nullptr)
            return relationship.target;
    // Without package relationships, the content types or the usual place may still say it.
    for (const char* suffix : {"sheet.main+xml", "template.main+xml", "sheet.macroEnabled.main+xml",
                               "template.macroEnabled.main+xml", "sheet.binary.macroEnabled.main"}) {
        std::string part = types.partWithTypeEnding(suffix);
        if (!part.empty() && package.find(part) != nullptr)
            return part;
    }
    if (package.find("xl/workbook.xml") != nullptr)
        return "xl/workbook.xml";
    if (package.find("xl/workbook.bin") != nullptr)
        return "xl/workbook.bin";
    return {};
}

SheetKind sheetKind(const Relationship& relationship)
{
    if (relationshipIs(relationship, "worksheet"))
        return SheetKind::Worksheet;
    if (relationshipIs(relationship, "chartsheet"))
        return SheetKind::Chartsheet;
    if (relationshipIs(relationship, "dialogsheet"))
        return SheetKind::Dialogsheet;
    if (relationshipIs(relationship, "xlMacrosheet") || relationshipIs(relationship, "xlIntlMacrosheet"))
        return SheetKind::Macrosheet;
    return SheetKind::Other;
}

} // namespace

WorkbookPart readWorkbookPart(const Package& package)
{
    refuseOtherPackages(package);
    ContentTypes types = ContentTypes::read(package);
    WorkbookPart workbook;
    workbook.part = findWorkbookPart(package, types);
    if (workbook.part.empty())
        throw Refusal("it is damaged or not a workbook: the package has no workbook part");
    std::string type = types.of(workbook.part);
    if (type.find("binary") != std::string::npos ||
        (workbook.part.size() > 4 && workbook.part.substr(workbook.part.size() - 4) == ".bin"))
        throw Refusal(BinaryRefusal);

    std::vector<Relationship> relationships = readRelationships(package, workbook.part);
    pugi::xml_document document;
    loadXmlPart(package, *package.find(workbook.part), document);
    pugi::xml_node root = rootElement(document);
    if (localName(root.name()) != "workbook")
        throw Refusal("it is damaged: the workbook part " + workbook.part + " holds no workbook");

    for (pugi::xml_node node : child(root, "sheets").children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "sheet")
            continue;
        SheetEntry sheet;
        sheet.name = unescapeXstring(attribute(node, "name").value());
        sheet.state = attribute(node, "state").value();
        if (const Relationship* r = findRelationship(relationships, attribute(node, "id").value())) {
            sheet.kind = sheetKind(*r);
            if (!r->external)
                sheet.part = r->target;
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    for (pugi::xml_node node : child(root, "externalReferences").children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "externalReference")
            continue;
        const Relationship* r = findRelationship(relationships, attribute(node, "id").value());
        workbook.externalLinkParts.push_back(r != nullptr && !r->external ? r->target : std::string());
    }
    for (const Relationship& r : relationships) {
        if (r.external)
            continue;
        if (relationshipIs(r, "sharedStrings"))
            workbook.sharedStringsPart = r.target;
        else if (relationshipIs(r, "sheetMetadata"))
            workbook.metadataPart = r.target;
    }
    return workbook;
}

} // namespace platform::ooxml
