#pragma once

// The Excel formula language (en-US, A1 notation) as the engines need it: moving the references
// of a shared formula, and turning the text stored in a workbook file (the "file form") into the
// text a user sees and types (the "display form") and back. No Qt here.

#include "platform/spreadsheet/CellAddress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::spreadsheet::formula {

using spreadsheet::MaxColumns;
using spreadsheet::MaxRows;

// A formula that is not valid, with a description of what is wrong ("the formula has more
// opening than closing parentheses").
class FormulaError : public std::runtime_error
{
public:
    explicit FormulaError(const std::string& description) : std::runtime_error(description) {}
};

// A formula that names a workbook the notation has no link to: `path` is the workbook as typed,
// with its folder when one was typed (a relative folder resolved against the workbook's own).
// An editor that can add links adds one for it and converts the formula again.
class UnknownWorkbookError : public FormulaError
{
public:
    UnknownWorkbookError(const std::string& description, std::string path)
        : FormulaError(description), m_path(std::move(path))
    {}
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// What the conversions need to know about the workbook and the cell.
struct Notation
{
    // The targets of the workbook's external links as stored in their relationships, by link
    // number: `[1]` in a formula is externalLinkTargets[0]. An empty text is an unknown link.
    std::vector<std::string> externalLinkTargets;
    // The name of the table whose range holds the cell, or empty.
    std::string enclosingTable;
    // The tables of the workbook with no more than one data row. Excel writes "[#This Row]" as
    // "@" only in tables of more than one data row, so references into these keep it.
    std::vector<std::string> oneRowTables;
    // The folder the workbook lies in, with its closing separator ("/home/ann/Reports/"), against
    // which link targets with a relative folder (../Data/Book.xlsx) are resolved; empty when
    // unknown.
    std::string workbookFolder;

    bool operator==(const Notation& other) const
    {
        return enclosingTable == other.enclosingTable && externalLinkTargets == other.externalLinkTargets &&
               oneRowTables == other.oneRowTables && workbookFolder == other.workbookFolder;
    }
    bool operator!=(const Notation& other) const { return !(*this == other); }
};

// Moves every relative reference of a file-form formula by the given offsets; "$" parts stay;
// references moved past the sheet's edge wrap around. Nothing inside string literals changes.
std::string shiftFormula(std::string_view fileText, std::int32_t rowOffset, std::int32_t columnOffset);

// A shared formula's master, tokenized once, so that each of its many children costs only the
// rewriting of its references.
class SharedFormula
{
public:
    SharedFormula(std::string_view masterFileText, std::int32_t masterRow, std::int32_t masterColumn);
    ~SharedFormula();
    SharedFormula(SharedFormula&&) noexcept;
    SharedFormula& operator=(SharedFormula&&) noexcept;

    // The file form of the child at (row, column).
    std::string at(std::int32_t row, std::int32_t column) const;

    // The display form of the child at (row, column): toDisplay(at(row, column), notation), but
    // the master is converted once and each child only moves its references. Remembers the
    // last notation's result, so one object must not be used from two threads at once.
    std::string displayAt(std::int32_t row, std::int32_t column, const Notation& notation) const;
    // The same written into `out`, replacing its text but keeping its storage.
    void displayAt(std::int32_t row, std::int32_t column, const Notation& notation, std::string& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// File form (the text of <f>, without "=") to display form, with the leading "=".
std::string toDisplay(std::string_view fileText, const Notation& notation);
// The same written into `out`, replacing its text but keeping its storage where it can.
void toDisplay(std::string_view fileText, const Notation& notation, std::string& out);

// A typed formula (beginning with "=") validated as the spreadsheet application validates on
// entry, canonicalised (function names and references upper case, numbers such as 1.50 as 1.5)
// and turned into file form, without the "=". Throws FormulaError when the text is refused.
std::string toFileForm(std::string_view displayText, const Notation& notation);

// Throws FormulaError ("the workbook has no sheet named 'Nosuch'") when a cell, column or row
// reference of the file-form formula names a sheet of this workbook for which `hasSheet` answers
// false; both ends of a range of sheets (Sheet1:Sheet9!A1) count. References to other
// workbooks, and names and functions after a sheet prefix, are not looked at.
void refuseReferencesToMissingSheets(std::string_view fileText,
                                     const std::function<bool(std::string_view)>& hasSheet);

} // namespace platform::spreadsheet::formula
