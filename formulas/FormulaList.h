#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace formulas {

// One row of the formula list: where the formula lives, its text when it was retrieved, the
// replacement the user typed (empty until then) and whether the row is ticked for applying.
struct FormulaRow
{
    QString Filename;  // the workbook's full name as the engine reports it
    QString Sheetname; // the worksheet's name
    QString Cell;      // A1 address without dollar signs, such as AB5
    QString Formula;   // the formula text when it was retrieved
    QString NewFormula;
    bool checked = false;

    friend bool operator==(const FormulaRow&, const FormulaRow&) = default;
};

// Where retrieval puts the rows it finds, in order.
class FormulaSink
{
public:
    virtual ~FormulaSink() = default;
    virtual void append(const FormulaRow& row) = 0;
    // A row as retrieval finds it, its cell by number (row and column from 1): append() of the
    // row whose Cell is the cell's address. A list that can keep the numbers overrides it and
    // spares the address text (a million rows' worth of it on a large sheet).
    virtual void appendFound(const QString& filename, const QString& sheetname, std::int32_t row,
                             std::int32_t column, const QString& formula);
};

// The formula list: the only store of the rows. The window's list control implements it; the
// jobs and the tests see nothing else. Rows are addressed by position from 0.
class FormulaList : public FormulaSink
{
public:
    virtual qsizetype rowCount() const = 0;
    // Throws platform::Failure when there is no such row.
    virtual FormulaRow row(qsizetype index) const = 0;
    virtual void setNewFormula(qsizetype index, const QString& text) = 0;
    virtual void setChecked(qsizetype index, bool checked) = 0;
    virtual void clear() = 0;
    // A hint: about `more` rows are still to be appended. A list may make room for them at once
    // rather than grow step by step.
    virtual void expectRows(qsizetype more);
    // Every row, in order.
    virtual std::vector<FormulaRow> rows() const;
};

// A formula list held in memory (the command line, tests).
class MemoryFormulaList final : public FormulaList
{
public:
    void append(const FormulaRow& row) override { m_rows.push_back(row); }
    qsizetype rowCount() const override { return static_cast<qsizetype>(m_rows.size()); }
    FormulaRow row(qsizetype index) const override;
    void setNewFormula(qsizetype index, const QString& text) override;
    void setChecked(qsizetype index, bool checked) override;
    void clear() override { m_rows.clear(); }
    std::vector<FormulaRow> rows() const override { return m_rows; }

private:
    FormulaRow& at(qsizetype index);
    std::vector<FormulaRow> m_rows;
};

} // namespace formulas
