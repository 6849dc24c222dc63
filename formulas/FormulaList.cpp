/*
 * Holds the shared defaults of the formula list and the list kept in memory. appendFound turns a
 * row and column number into an A1 address and appends an unticked row with no replacement. rows()
 * copies each row through row(). MemoryFormulaList checks every index before it reads or writes
 * its vector.
 */
#include "formulas/FormulaList.h"

#include "platform/Failure.h"
#include "platform/spreadsheet/CellAddress.h"

namespace formulas {

namespace {

constexpr int SubscriptOutOfRange = 9;

// The message counts rows from 1, so index 4 reads "The formula list has no row 5.".
[[noreturn]] void throwNoRow(qsizetype index)
{
    throw platform::Failure(QStringLiteral("The formula list has no row %1.").arg(index + 1),
                            SubscriptOutOfRange);
}

} // namespace

void FormulaSink::appendFound(const QString& filename, const QString& sheetname, std::int32_t row,
                              std::int32_t column, const QString& formula)
{
    append(FormulaRow{filename, sheetname,
                      QString::fromStdString(platform::spreadsheet::cellAddress(row, column)), formula,
                      QString(), false});
}

// The default ignores the hint; a list that can reserve room overrides it.
void FormulaList::expectRows(qsizetype) {}

std::vector<FormulaRow> FormulaList::rows() const
{
    std::vector<FormulaRow> all;
    const qsizetype count = rowCount();
    // Room is reserved once, so the loop never reallocates while it copies each row through the
    // virtual row().
    all.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        all.push_back(row(i));
    return all;
}

// Both setters go through this check, so a bad index throws the same Failure, code 9, as row()
// does.
FormulaRow& MemoryFormulaList::at(qsizetype index)
{
    if (index < 0 || index >= rowCount())
        throwNoRow(index);
    return m_rows[static_cast<std::size_t>(index)];
}

FormulaRow MemoryFormulaList::row(qsizetype index) const
{
    if (index < 0 || index >= rowCount())
        throwNoRow(index);
    return m_rows[static_cast<std::size_t>(index)];
}

void MemoryFormulaList::setNewFormula(qsizetype index, const QString& text)
{
    at(index).NewFormula = text;
}

void MemoryFormulaList::setChecked(qsizetype index, bool checked)
{
    at(index).checked = checked;
}

} // namespace formulas
