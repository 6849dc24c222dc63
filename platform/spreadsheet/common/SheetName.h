#pragma once

// Sheet names as the spreadsheet application treats them, the same in every engine.

#include <string>
#include <string_view>

namespace platform::spreadsheet::common {

// A sheet name folded for comparing: sheet names are compared without regard to case (ASCII,
// Latin, Greek and Cyrillic letters).
std::string foldSheetName(std::string_view name);

// Whether two sheet names name the same sheet.
bool sameSheetName(std::string_view a, std::string_view b);

} // namespace platform::spreadsheet::common
