// Moving the relative references of a formula, as Excel does for the children of a shared
// formula: the master is split once into fixed text and the relative row and column parts, so
// that each child only writes its moved numbers between the fixed pieces.

#include "platform/spreadsheet/formula/Conversions.h"
#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/Tokenizer.h"

#include <algorithm>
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
    // Most moves stay on the sheet: no division for them.
    if (value + offset >= 1 && value + offset <= limit)
        return static_cast<std::int32_t>(value + offset);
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

// Whether two texts read as the same sequence of token kinds, so that a reference of one is the
// reference at the same place of the other.
bool sameKinds(std::string_view a, std::string_view b)
{
    const std::vector<Token> first = tokenize(a);
    const std::vector<Token> second = tokenize(b);
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](const Token& x, const Token& y) { return x.kind == y.kind; });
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

// Writes `text` with its relative parts moved into `out` (replacing what `out` held, keeping its
// capacity: a listing reuses one buffer for a million children).
void rewrite(std::string_view text, const std::vector<RelativePart>& parts, std::int32_t rowOffset,
             std::int32_t columnOffset, std::string& out)
{
    out.clear();
    out.reserve(text.size() + parts.size() * 2);
    std::uint32_t copied = 0;
    for (const RelativePart& part : parts) {
        const std::int32_t moved =
            part.isColumn ? wrap(part.value, columnOffset, MaxColumns) : wrap(part.value, rowOffset, MaxRows);
        if (moved == part.value)
            continue; // a part that does not move keeps its text exactly
        out.append(text.substr(copied, part.begin - copied));
        if (part.isColumn)
            appendColumnLetters(out, moved);
        else
            appendRow(out, moved);
        copied = part.end;
    }
    out.append(text.substr(copied));
}

std::string rewrite(std::string_view text, const std::vector<RelativePart>& parts, std::int32_t rowOffset,
                    std::int32_t columnOffset)
{
    std::string out;
    rewrite(text, parts, rowOffset, columnOffset, out);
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

    // The master in display form for the notation last asked for. It can stand in for the
    // master only when its relative parts are the master's, one for one.
    bool displayReady = false;
    bool displayUsable = false;
    Notation displayNotation;
    std::string display;
    std::vector<RelativePart> displayParts;

    void prepareDisplay(const Notation& notation)
    {
        displayReady = true;
        displayNotation = notation;
        bool referencesMatter = false;
        display = toDisplay(master, notation, referencesMatter);
        displayParts = relativeParts(display);
        displayUsable =
            !referencesMatter && displayParts.size() == parts.size() && sameKinds(master, display.substr(1));
        for (std::size_t i = 0; displayUsable && i < parts.size(); ++i) {
            displayUsable =
                displayParts[i].value == parts[i].value && displayParts[i].isColumn == parts[i].isColumn;
        }
    }

    std::int32_t rowOffset(std::int32_t childRow) const
    {
        // Offsets are taken modulo the sheet's size, so even absurd cell numbers cannot overflow.
        const std::int64_t offset = static_cast<std::int64_t>(childRow) - row;
        return static_cast<std::int32_t>(offset > -MaxRows && offset < MaxRows ? offset : offset % MaxRows);
    }

    std::int32_t columnOffset(std::int32_t childColumn) const
    {
        const std::int64_t offset = static_cast<std::int64_t>(childColumn) - column;
        return static_cast<std::int32_t>(offset > -MaxColumns && offset < MaxColumns ? offset
                                                                                     : offset % MaxColumns);
    }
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
    return rewrite(m_impl->master, m_impl->parts, m_impl->rowOffset(row), m_impl->columnOffset(column));
}

std::string SharedFormula::displayAt(std::int32_t row, std::int32_t column, const Notation& notation) const
{
    std::string out;
    displayAt(row, column, notation, out);
    return out;
}

void SharedFormula::displayAt(std::int32_t row, std::int32_t column, const Notation& notation,
                              std::string& out) const
{
    Impl& impl = *m_impl;
    if (!impl.displayReady || impl.displayNotation != notation)
        impl.prepareDisplay(notation);
    if (!impl.displayUsable)
        out = toDisplay(at(row, column), notation);
    else
        rewrite(impl.display, impl.displayParts, impl.rowOffset(row), impl.columnOffset(column), out);
}

} // namespace platform::spreadsheet::formula
