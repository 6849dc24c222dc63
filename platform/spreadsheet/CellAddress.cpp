/*
 * Reads and writes A1 references: parseCellParts splits text into optional dollar signs, column
 * letters and row digits within the sheet limits; parseCellAddress requires both a column and a
 * row. The writers turn column numbers into bijective base-26 letters.
 */
#include "platform/spreadsheet/CellAddress.h"

namespace platform::spreadsheet {

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char upper(char c)
{
    // ASCII only, independent of the locale.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool parseCellParts(std::string_view text, CellParts& parts)
{
    // Reset so that nothing of the caller's earlier value survives.
    parts = CellParts{};
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$') {
        parts.columnAbsolute = true;
        ++i;
    }
    const std::size_t lettersBegin = i;
    std::int32_t column = 0;
    // At most three letters are read; a fourth is left over and fails the end check. Example:
    // "XFD" gives (24·26+6)·26+4 = 16384.
    while (i < text.size() && isLetter(text[i]) && i - lettersBegin < 3) {
        column = column * 26 + (upper(text[i]) - 'A' + 1);
        ++i;
    }
    const bool hasColumn = i > lettersBegin;
    if (!hasColumn && parts.columnAbsolute) {
        // "$1": the dollar belongs to the row.
        parts.columnAbsolute = false;
        parts.rowAbsolute = true;
    } else if (i < text.size() && text[i] == '$') {
        // "$$1" fails here: a second dollar with no letters before it.
        if (!hasColumn)
            return false;
        parts.rowAbsolute = true;
        ++i;
    }
    const std::size_t digitsBegin = i;
    std::int64_t row = 0;
    while (i < text.size() && isDigit(text[i]) && i - digitsBegin < 8) {
        row = row * 10 + (text[i] - '0');
        ++i;
    }
    const bool hasRow = i > digitsBegin;
    // Fails on leftover characters, on empty text, and on "A$" (a dollar without digits after it).
    if (i != text.size() || (!hasColumn && !hasRow) || (parts.rowAbsolute && !hasRow))
        return false;
    if (hasColumn && column > MaxColumns)
        return false;
    // A row of "0" is refused here.
    if (hasRow && (row < 1 || row > MaxRows))
        return false;
    parts.column = hasColumn ? column : 0;
    parts.row = hasRow ? static_cast<std::int32_t>(row) : 0;
    return true;
}

std::optional<CellAddress> parseCellAddress(std::string_view text)
{
    CellParts parts;
    // A column-only or row-only reference parses but is refused.
    if (!parseCellParts(text, parts) || parts.column == 0 || parts.row == 0)
        return std::nullopt;
    return CellAddress{parts.row, parts.column};
}

void appendColumnLetters(std::string& out, std::int32_t column)
{
    char letters[8];
    int count = 0;
    // Example: 27 gives 'A' (26 % 26 = 0), then n becomes 1 and gives 'A', so "AA". Letters are
    // collected last first and written in reverse. Zero or a negative column writes nothing.
    for (std::int64_t n = column; n > 0; n = (n - 1) / 26)
        letters[count++] = static_cast<char>('A' + (n - 1) % 26);
    while (count > 0)
        out.push_back(letters[--count]);
}

std::string columnLetters(std::int32_t column)
{
    std::string letters;
    appendColumnLetters(letters, column);
    return letters;
}

std::string cellAddress(std::int32_t row, std::int32_t column)
{
    std::string address;
    appendColumnLetters(address, column);
    return address + std::to_string(row);
}

} // namespace platform::spreadsheet
