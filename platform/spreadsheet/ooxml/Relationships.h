#pragma once

// Relationship parts (_rels/*.rels): which part points to which, and how. Read with the XML
// reader; changed by splicing their bytes, so that everything else in them stays as it was.

#include "platform/spreadsheet/ooxml/Package.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

struct Relationship
{
    std::string id;
    std::string type;   // the full type URI (transitional or strict)
    std::string target; // a part name resolved against the source part, or the raw external target
    bool external = false;
};

// The relationships of `sourcePart` ("" for the package itself). An absent .rels part gives none.
std::vector<Relationship> readRelationships(const Package& package, std::string_view sourcePart);

// Whether a relationship type is the given kind ("worksheet", "officeDocument"), for both the
// transitional and the strict namespace: the URIs differ but end alike.
bool relationshipIs(const Relationship& relationship, std::string_view kind);

const Relationship* findRelationship(const std::vector<Relationship>& relationships, std::string_view id);

// The part a relative target names, seen from `sourcePart` ("xl/workbook.xml" + "worksheets/s.xml"
// gives "xl/worksheets/s.xml"; "/xl/x.xml" is absolute; ".." steps up; %XX is decoded).
std::string resolveTarget(std::string_view sourcePart, std::string_view target);

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(std::string_view sourcePart);

// The relationships part `relsXml` without the <Relationship> of that id. Throws
// xml::XmlScanError when the part cannot be edited safely.
std::string removeRelationship(std::string_view relsXml, std::string_view id);

} // namespace platform::ooxml
