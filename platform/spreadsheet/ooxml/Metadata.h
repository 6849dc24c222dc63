#pragma once

// xl/metadata.xml: which cell-metadata records (a cell's cm="N") mark a dynamic-array formula.

#include "platform/spreadsheet/ooxml/Package.h"

#include <string>
#include <vector>

namespace platform::ooxml {

// Element i tells whether cm="i+1" marks a dynamic array. An absent part gives none.
std::vector<bool> readDynamicArrayMetadata(const Package& package, const std::string& part);

} // namespace platform::ooxml
