#pragma once

// A worksheet's name as a formula writes it before a reference: Data!, 'My Data'!, 'A1'!,
// 'O''Brien'!. The one rule for when a sheet name is quoted, for every engine and every writer.

#include <optional>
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

// A sheet prefix taken apart: "'C:\dir\[Book.xlsx]Sheet1'!" is quoted, with the path
// "C:\dir\", the book "Book.xlsx" and the sheet "Sheet1"; "[1]!" has the book "1" and no sheet;
// "Sheet1:Sheet3!" has the sheet "Sheet1:Sheet3".
struct SheetPrefixParts
{
    bool quoted = false;
    bool hasBook = false;
    std::string path; // another workbook's folder, up to and including its last separator
    std::string book; // between the brackets; an address in quotes keeps its quotes
    std::string sheet;
};

// Takes a prefix ending in "!" apart; nullopt when it is none. A folder may hold brackets, a
// workbook's name and a sheet's none: the workbook is the last bracketed pair, unless it is an
// address in quotes (['file:///C:/Q[1]/B.xlsx']Sheet1!), which ends at its closing quote.
std::optional<SheetPrefixParts> splitSheetPrefix(std::string_view token);

} // namespace platform::spreadsheet::formula
