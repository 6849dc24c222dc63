#pragma once

// A1 cell ranges as the file format and users write them.

#include "platform/spreadsheet/CellAddress.h"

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

// "A1:C3" or a single cell "B2"; the corners are put in order.
bool parseCellRange(std::string_view text, CellRange& range);

using spreadsheet::cellAddress;
using spreadsheet::columnLetters;
using spreadsheet::parseCellAddress;

} // namespace platform::ooxml
