/*
 * Parses "A1" or "A1:B2" into a CellRange whose first corner holds the smaller row and column.
 */
#include "platform/spreadsheet/ooxml/CellAddress.h"

#include <algorithm>

namespace platform::ooxml {

bool parseCellRange(std::string_view text, CellRange& range)
{
    std::size_t colon = text.find(':');
    std::string_view first = text.substr(0, colon);
    // Without a colon the one address is both corners, so "B3" gives B3:B3.
    std::string_view last = colon == std::string_view::npos ? first : text.substr(colon + 1);
    const auto a = parseCellAddress(first);
    const auto b = parseCellAddress(last);
    if (!a || !b)
        return false;
    // The corners are normalised, so "B5:A2" gives rows 2 to 5 and columns A to B. On failure the
    // range is left unchanged.
    range = {std::min(a->row, b->row), std::min(a->column, b->column), std::max(a->row, b->row),
             std::max(a->column, b->column)};
    return true;
}

} // namespace platform::ooxml
