#include "platform/spreadsheet/ooxml/CellAddress.h"

#include "platform/spreadsheet/formula/Formula.h"

#include <algorithm>

namespace platform::ooxml {

using spreadsheet::formula::MaxColumns;
using spreadsheet::formula::MaxRows;

bool parseCellAddress(std::string_view text, std::int32_t& row, std::int32_t& column)
{
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$')
        ++i;
    std::int32_t c = 0;
    std::size_t letters = 0;
    for (; i < text.size() && letters < 4; ++i, ++letters) {
        char ch = text[i];
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z')
            break;
        c = c * 26 + (ch - 'A' + 1);
    }
    if (letters == 0 || c > MaxColumns)
        return false;
    if (i < text.size() && text[i] == '$')
        ++i;
    std::int32_t r = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        char ch = text[i];
        if (ch < '0' || ch > '9' || digits >= 7)
            return false;
        r = r * 10 + (ch - '0');
    }
    if (digits == 0 || r < 1 || r > MaxRows)
        return false;
    row = r;
    column = c;
    return true;
}

bool parseCellRange(std::string_view text, CellRange& range)
{
    std::size_t colon = text.find(':');
    std::string_view first = text.substr(0, colon);
    std::string_view last = colon == std::string_view::npos ? first : text.substr(colon + 1);
    std::int32_t r1, c1, r2, c2;
    if (!parseCellAddress(first, r1, c1) || !parseCellAddress(last, r2, c2))
        return false;
    range = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

std::string columnLetters(std::int32_t column)
{
    std::string letters;
    while (column > 0) {
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
        column = (column - 1) / 26;
    }
    return letters;
}

std::string cellAddress(std::int32_t row, std::int32_t column)
{
    return columnLetters(column) + std::to_string(row);
}

} // namespace platform::ooxml
