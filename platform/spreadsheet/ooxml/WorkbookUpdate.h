#pragma once

// The package-level changes that go with an edited formula, made by splicing the parts' bytes:
// the workbook is marked to recalculate fully when it is next opened, and the calculation chain
// (which lists the formula cells in their last calculation order and would no longer be right)
// is dropped with its relationship and its content type.

#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

struct PackageRelationship
{
    std::string id;
    std::string type;   // the full type URI
    std::string target; // as written, unescaped
    bool external = false;
};

std::vector<PackageRelationship> readRelationships(std::string_view relsXml);

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(std::string_view partName);

// A relationship target resolved against the part it belongs to ("worksheets/sheet1.xml" from
// "xl/workbook.xml" -> "xl/worksheets/sheet1.xml"; "/xl/x.xml" -> "xl/x.xml").
std::string resolvePartName(std::string_view sourcePart, std::string_view target);

// Whether a relationship type URI is of this kind ("worksheet", "calcChain"), in either the
// transitional or the strict namespace.
bool isRelationshipType(std::string_view type, std::string_view kind);

// <calcPr> gets fullCalcOnLoad="1"; created in its place among the workbook's elements when
// absent.
std::string markFullCalcOnLoad(std::string_view workbookXml);

// The part without the <Relationship> of that id.
std::string removeRelationship(std::string_view relsXml, std::string_view id);

// [Content_Types].xml without the <Override> of that part ("xl/calcChain.xml").
std::string removeOverride(std::string_view contentTypesXml, std::string_view partName);

} // namespace platform::ooxml
