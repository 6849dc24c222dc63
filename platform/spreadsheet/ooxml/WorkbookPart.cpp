/*
 * Locates and reads a package's workbook part. It refuses OpenDocument and binary workbooks, finds
 * the workbook part, then lists its sheets with their kind and target part. It also lists the
 * external link parts and the shared strings, metadata and calc chain parts. markFullCalcOnLoad
 * works on the raw text instead of a parsed tree: it sets fullCalcOnLoad on calcPr, or inserts a
 * calcPr where the element order requires, and leaves every other byte unchanged.
 */
#include "platform/spreadsheet/ooxml/WorkbookPart.h"

#include "platform/spreadsheet/ooxml/ContentTypes.h"
#include "platform/spreadsheet/ooxml/Xml.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"
#include "platform/spreadsheet/ooxml/XmlText.h"

#include <algorithm>
#include <array>

namespace platform::ooxml {

namespace {

const char* const BinaryRefusal =
    "it is an Excel binary workbook (.xlsb), which the built-in engine does not read; the desktop "
    "engine, LibreOffice (Debian package libreoffice-calc-nogui), opens it";

// Only a top-level "mimetype" entry whose content contains "opendocument" is refused; a package
// without that entry passes.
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

// Searches in this order: the package relationships (an internal officeDocument relationship whose
// target exists), then the content types by suffix in the listed order, then the two fixed paths.
// An empty string means nothing was found, and readWorkbookPart turns that into a refusal.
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

// Both macrosheet relationship types map to Macrosheet; any unrecognised type becomes Other.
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
    // A part counts as binary if its content type contains "binary" or its name ends in ".bin".
    // The size check keeps substr within a name of four bytes or fewer.
    if (type.find("binary") != std::string::npos ||
        (workbook.part.size() > 4 && workbook.part.substr(workbook.part.size() - 4) == ".bin"))
        throw Refusal(BinaryRefusal);

    std::vector<Relationship> relationships = readRelationships(package, workbook.part);
    pugi::xml_document document;
    // find cannot return null here, because findWorkbookPart returns only parts it found in the
    // package.
    loadXmlPart(package, *package.find(workbook.part), document);
    pugi::xml_node root = rootElement(document);
    if (localName(root.name()) != "workbook")
        throw Refusal("it is damaged: the workbook part " + workbook.part + " holds no workbook");

    // Nodes that are not sheet elements are skipped. A sheet whose relationship id is not found
    // keeps the default kind and an empty part, and an external target also leaves the part empty.
    for (pugi::xml_node node : child(root, "sheets").children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "sheet")
            continue;
        SheetEntry sheet;
        sheet.name = unescapeXstring(attribute(node, "name").value());
        sheet.state = attribute(node, "state").value();
        sheet.relationshipId = attribute(node, "id").value();
        if (const Relationship* r = findRelationship(relationships, sheet.relationshipId)) {
            sheet.kind = sheetKind(*r);
            sheet.relationshipType = r->type;
            if (!r->external)
                sheet.part = r->target;
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    for (pugi::xml_node node : child(root, "externalReferences").children()) {
        if (node.type() != pugi::node_element || localName(node.name()) != "externalReference")
            continue;
        const Relationship* r = findRelationship(relationships, attribute(node, "id").value());
        // An unresolved reference still pushes an empty string, so each entry's index matches its
        // externalReference's position.
        workbook.externalLinkParts.push_back(r != nullptr && !r->external ? r->target : std::string());
    }
    for (const Relationship& r : relationships) {
        if (r.external)
            continue;
        if (relationshipIs(r, "sharedStrings"))
            workbook.sharedStringsPart = r.target;
        else if (relationshipIs(r, "sheetMetadata"))
            workbook.metadataPart = r.target;
        else if (relationshipIs(r, "calcChain") && workbook.calcChainPart.empty()) {
            workbook.calcChainPart = r.target;
            workbook.calcChainRelationship = r.id;
        }
    }
    return workbook;
}

// The first start, empty or end tag is taken as the root. If it is not a start tag, the loop stops
// and the function throws. depth counts open elements below the root, so only the root's direct
// children are examined.
std::string markFullCalcOnLoad(std::string_view doc)
{
    xml::TagScanner scanner(doc);
    xml::Tag tag;
    xml::Tag root;
    bool haveRoot = false;
    int depth = 0;
    // The elements that follow <calcPr> in a workbook, in their fixed order.
    static constexpr std::array<std::string_view, 9> after = {
        "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
        "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
    while (scanner.next(tag)) {
        if (tag.kind == xml::Tag::Other)
            continue;
        if (!haveRoot) {
            root = tag;
            haveRoot = true;
            if (tag.kind != xml::Tag::Start)
                break;
            continue;
        }
        const bool elementStart = tag.kind == xml::Tag::Start || tag.kind == xml::Tag::Empty;
        if (depth == 0 && elementStart && tag.is("calcPr")) {
            const std::string out(doc);
            // The bytes of the span are replaced with 1, so an existing fullCalcOnLoad is
            // overwritten rather than duplicated.
            if (const auto span = tag.attributeSpan("fullCalcOnLoad"))
                return out.substr(0, span->first) + "1" + out.substr(span->second);
            // The offset points just past "<" and the tag name. For example, <calcPr calcId="1">
            // becomes <calcPr fullCalcOnLoad="1" calcId="1">.
            const std::size_t afterName = tag.begin + 1 + tag.name.size();
            return out.substr(0, afterName) + " fullCalcOnLoad=\"1\"" + out.substr(afterName);
        }
        const bool laterSibling = depth == 0 && elementStart &&
                                  std::find(after.begin(), after.end(), tag.localName()) != after.end();
        const bool rootEnd = depth == 0 && tag.kind == xml::Tag::End;
        // The new calcPr goes before the first sibling that must follow it, or else before the
        // root's end tag. It takes the root's prefix, so a root <x:workbook> gets <x:calcPr
        // fullCalcOnLoad="1"/>.
        if (laterSibling || rootEnd) {
            const std::string prefix(root.prefix());
            const std::string element =
                "<" + (prefix.empty() ? "" : prefix + ":") + "calcPr fullCalcOnLoad=\"1\"/>";
            return std::string(doc.substr(0, tag.begin)) + element + std::string(doc.substr(tag.begin));
        }
        if (tag.kind == xml::Tag::Start)
            ++depth;
        else if (tag.kind == xml::Tag::End)
            --depth;
    }
    // This is reached when the text has no root tag or the root is an empty or end tag.
    throw xml::XmlScanError("the workbook part has no workbook element");
}

} // namespace platform::ooxml
