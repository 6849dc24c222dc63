#pragma once

// xl/workbook.xml: the sheets in tab order with their kinds, and the external links in the order
// formulas number them ([1], [2], ...). Read with the XML reader; a save changes it by splicing
// its bytes (markFullCalcOnLoad).

#include "platform/spreadsheet/ooxml/Package.h"
#include "platform/spreadsheet/ooxml/Relationships.h"

#include <string>
#include <vector>

namespace platform::ooxml {

enum class SheetKind { Worksheet, Chartsheet, Dialogsheet, Macrosheet, Other };

struct SheetEntry
{
    std::string name;  // unescaped
    std::string state; // "visible", "hidden", "veryHidden"
    SheetKind kind = SheetKind::Other;
    std::string part;             // the sheet part, or "" when its relationship is missing
    std::string relationshipId;   // its r:id as written, "" when it has none
    std::string relationshipType; // the type of its relationship, "" when it has none
};

struct WorkbookPart
{
    std::string part; // "xl/workbook.xml"
    std::vector<SheetEntry> sheets;
    std::vector<std::string> externalLinkParts; // by link number - 1; "" when unresolved
    std::string sharedStringsPart;              // "" when none
    std::string metadataPart;                   // "" when none
    std::string calcChainPart;                  // "" when none
    std::string calcChainRelationship;          // its relationship's id
};

// Finds the workbook part through the package relationships (or the content types when those
// are missing) and reads it. Throws Refusal ("it has no workbook part", binary workbooks, ...).
WorkbookPart readWorkbookPart(const Package& package);

// The workbook part `workbookXml` with <calcPr> marked fullCalcOnLoad="1", the element created in
// its place among the workbook's elements when absent. Throws xml::XmlScanError when the part
// cannot be edited safely.
std::string markFullCalcOnLoad(std::string_view workbookXml);

} // namespace platform::ooxml
