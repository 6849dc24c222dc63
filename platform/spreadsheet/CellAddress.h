#pragma once

// A1 cell addresses and column letters, as the file format, the formula language and users
// write them: "AB5", "$AB$5", and the parts of a reference ("$A", "7").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::spreadsheet {

// The largest sheet: 1048576 rows, 16384 columns (XFD).
inline constexpr std::int32_t MaxRows = 1048576;
inline constexpr std::int32_t MaxColumns = 16384;

// A cell, row and column counted from 1.
struct CellAddress
{
    std::int32_t row = 0;
    std::int32_t column = 0;
    bool operator==(const CellAddress&) const = default;
};

// The parts of a cell, column or row reference. Columns and rows count from 1; 0 means "not
// there".
struct CellParts
{
    bool columnAbsolute = false;
    bool rowAbsolute = false;
    std::int32_t column = 0;
    std::int32_t row = 0;
};

// Reads "$A$1", "A", "$1"... (letters in any case, a row of up to 8 digits); false when the text
// is none of these within the sheet's limits.
bool parseCellParts(std::string_view text, CellParts& parts);

// "AB5", "$AB$5", "AB$5" to row and column within the sheet's limits; nullopt for anything else.
std::optional<CellAddress> parseCellAddress(std::string_view text);

// Column letters, bijective base 26: 1 gives A, 26 Z, 27 AA, 16384 XFD; nothing for 0.
void appendColumnLetters(std::string& out, std::int32_t column);
std::string columnLetters(std::int32_t column);

// The whole address, "AB5".
std::string cellAddress(std::int32_t row, std::int32_t column);
inline std::string formatCellAddress(CellAddress cell)
{
    return cellAddress(cell.row, cell.column);
}

} // namespace platform::spreadsheet
