#pragma once

// A worksheet's name as a formula writes it before a reference: Data!, 'My Data'!, 'A1'!, 'O''Brien'!.

#include <string>
#include <string_view>

namespace platform::spreadsheet::formula {

// The name with "!" after it, quoted (inner quotes doubled) when it holds other characters than a
// name's, begins with a digit or reads as a cell reference.
std::string sheetPrefix(std::string_view name);

} // namespace platform::spreadsheet::formula
