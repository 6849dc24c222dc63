#pragma once

// Relationship parts (_rels/*.rels): which part points to which, and how.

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

} // namespace platform::ooxml
