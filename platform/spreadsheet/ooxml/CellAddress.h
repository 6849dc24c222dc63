#pragma once

// A1 cell addresses and ranges as the file format and users write them.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ooxml {

struct CellRange
{
    std::int32_t firstRow = 0;
    std::int32_t firstColumn = 0;
    std::int32_t lastRow = 0;
    std::int32_t lastColumn = 0;

    bool contains(std::int32_t row, std::int32_t column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
};

// "AB5" or "$AB$5" to 1-based row and column within the sheet's limits; false for anything else.
bool parseCellAddress(std::string_view text, std::int32_t& row, std::int32_t& column);

// "A1:C3" or a single cell "B2"; the corners are put in order.
bool parseCellRange(std::string_view text, CellRange& range);

// Column letters (1 gives A, 27 AA, 16384 XFD) and a whole address ("AB5").
std::string columnLetters(std::int32_t column);
std::string cellAddress(std::int32_t row, std::int32_t column);

} // namespace platform::ooxml
