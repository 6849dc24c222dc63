// Moving the relative references of a formula, as Excel does for the children of a shared
// formula: the master is split once into fixed text and the relative row and column parts, so
// that each child only writes its moved numbers between the fixed pieces.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <charconv>

namespace platform::spreadsheet::formula {

namespace {

// One relative part of a reference in the master: where it lies and what it holds.
struct RelativePart
{
    std::uint32_t begin;
    std::uint32_t end;
    std::int32_t value;
    bool isColumn;
};

std::int32_t wrap(std::int64_t value, std::int32_t offset, std::int32_t limit)
{
    std::int64_t moved = (value - 1 + offset) % limit;
    if (moved < 0)
        moved += limit;
    return static_cast<std::int32_t>(moved + 1);
}

void appendRow(std::string& out, std::int32_t row)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, row);
    out.append(digits, result.ptr);
}

// Finds the relative parts of a Cell, Column or Row token starting at `begin`.
void collectParts(std::string_view text, const Token& token, std::vector<RelativePart>& parts)
{
    const std::string_view piece = text.substr(token.begin, token.end - token.begin);
    CellParts cell;
    if (!parseCellParts(piece, cell))
        return;
    std::uint32_t i = token.begin;
    if (cell.column > 0) {
        if (cell.columnAbsolute) {
            ++i;
        }
        std::uint32_t lettersEnd = i;
        while (lettersEnd < token.end && isAsciiLetter(text[lettersEnd]))
            ++lettersEnd;
        if (!cell.columnAbsolute)
            parts.push_back({i, lettersEnd, cell.column, true});
        i = lettersEnd;
    }
    if (cell.row > 0) {
        if (cell.rowAbsolute)
            return;
        parts.push_back({i, token.end, cell.row, false});
    }
}

std::vector<RelativePart> relativeParts(std::string_view text)
{
    std::vector<RelativePart> parts;
    for (const Token& token : tokenize(text)) {
        if (token.kind == TokenKind::Cell || token.kind == TokenKind::Column || token.kind == TokenKind::Row)
            collectParts(text, token, parts);
    }
    return parts;
}

std::string rewrite(std::string_view text, const std::vector<RelativePart>& parts, std::int32_t rowOffset,
                    std::int32_t columnOffset)
{
    std::string out;
    out.reserve(text.size() + parts.size() * 2);
    std::uint32_t copied = 0;
    for (const RelativePart& part : parts) {
        out.append(text.substr(copied, part.begin - copied));
        if (part.isColumn)
            appendColumnLetters(out, wrap(part.value, columnOffset, MaxColumns));
        else
            appendRow(out, wrap(part.value, rowOffset, MaxRows));
        copied = part.end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

std::string shiftFormula(std::string_view fileText, std::int32_t rowOffset, std::int32_t columnOffset)
{
    if (rowOffset == 0 && columnOffset == 0)
        return std::string(fileText);
    return rewrite(fileText, relativeParts(fileText), rowOffset, columnOffset);
}

struct SharedFormula::Impl
{
    std::string master;
    std::vector<RelativePart> parts;
    std::int32_t row;
    std::int32_t column;
};

SharedFormula::SharedFormula(std::string_view masterFileText, std::int32_t masterRow,
                             std::int32_t masterColumn)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->master = std::string(masterFileText);
    m_impl->parts = relativeParts(m_impl->master);
    m_impl->row = masterRow;
    m_impl->column = masterColumn;
}

SharedFormula::~SharedFormula() = default;
SharedFormula::SharedFormula(SharedFormula&&) noexcept = default;
SharedFormula& SharedFormula::operator=(SharedFormula&&) noexcept = default;

std::string SharedFormula::at(std::int32_t row, std::int32_t column) const
{
    // Offsets are taken modulo the sheet's size, so even absurd cell numbers cannot overflow.
    const auto rowOffset =
        static_cast<std::int32_t>((static_cast<std::int64_t>(row) - m_impl->row) % MaxRows);
    const auto columnOffset =
        static_cast<std::int32_t>((static_cast<std::int64_t>(column) - m_impl->column) % MaxColumns);
    return rewrite(m_impl->master, m_impl->parts, rowOffset, columnOffset);
}

} // namespace platform::spreadsheet::formula
