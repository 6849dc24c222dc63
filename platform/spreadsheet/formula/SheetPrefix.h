#pragma once

// A worksheet's name as a formula writes it before a reference: Data!, 'My Data'!, 'A1'!,
// 'O''Brien'!. The one rule for when a sheet name is quoted, for every engine and every writer.

#include <string>
#include <string_view>

namespace platform::spreadsheet::formula {

// Whether the text holds only characters a name may hold unquoted: ASCII letters, digits, "_",
// "." and any character beyond ASCII.
bool holdsOnlyNameCharacters(std::string_view text);

// Whether a sheet name is written in quotes in a formula: it is empty, holds other characters
// than a name's, begins with a digit or ".", reads as a reference in either notation (A1,
// XFD1048576, R1C1, RC, R2C, C3). The listing's quick pass (DisplayQuickPass.cpp) answers the
// same for the common names without calling it.
bool sheetNameNeedsQuotes(std::string_view name);

// The text in single quotes, an inner quote doubled: 'O''Brien'.
std::string quotedName(std::string_view text);

// The name with "!" after it, quoted when sheetNameNeedsQuotes says so.
std::string sheetPrefix(std::string_view name);

} // namespace platform::spreadsheet::formula
