#pragma once

// xl/sharedStrings.xml: the texts that string cells refer to by index.

#include "platform/spreadsheet/ooxml/Package.h"

#include <string>
#include <vector>

namespace platform::ooxml {

// Every shared string in order, rich-text runs joined, "_xHHHH_" escapes undone.
std::vector<std::string> readSharedStrings(const Package& package, const std::string& part);

} // namespace platform::ooxml
