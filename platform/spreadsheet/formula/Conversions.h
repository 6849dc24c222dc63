#pragma once

// The pieces of the display and file-form conversions that work on one token each: numbers,
// table references and references to other workbooks. Shared by toDisplay and the parser.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/formula/SheetPrefix.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::spreadsheet::formula {

// False when the stored text certainly shows as it is (after the "="): one quick pass that
// answers true whenever it is unsure. Most formulas of a sheet take this way.
bool mayNeedDisplayConversion(std::string_view fileText);

// toDisplay without that quick pass: every token looked at.
std::string toDisplayTokenwise(std::string_view fileText, const Notation& notation);

// toDisplay, telling whether what is shown may change when the cell references are moved: a
// token next to a reference is shown as stored because of what stands beside it, or converted
// into something that reads differently beside other text. The children of a shared formula
// are then each converted on their own.
std::string toDisplay(std::string_view fileText, const Notation& notation, bool& referencesMatter);

// A number literal as Excel writes it back: 1.50 as 1.5, 1.0 as 1, .5 as 0.5, at most 15
// significant digits. nullopt when the literal is already in that form, or is no finite number.
std::optional<std::string> canonicalNumber(std::string_view literal);

// True when the literal is too large for a number (1E+400).
bool isNumberOutOfRange(std::string_view literal);

// A table reference token (Table1[...] or [...]) in display form: "[#This Row]" as "@" (except in
// the notation's tables of one data row), the table name left out inside its own table. nullopt
// when nothing changes.
std::optional<std::string> tableReferenceToDisplay(std::string_view token, const Notation& notation);

// The display form of a table reference back in file form: "@" as "[#This Row]", the enclosing
// table's name added where the reference has none. Throws FormulaError on a malformed reference.
std::string tableReferenceToFile(std::string_view token, std::string_view enclosingTable);

// A sheet prefix of this workbook (Sheet1!, 'My sheet'!, A1!, Sheet1:Sheet3!) as Excel writes it
// after reading it: quoted exactly when the name needs it ('A1'!, Sheet1!). nullopt when nothing
// changes or the prefix names another workbook.
std::optional<std::string> sheetToCanonical(std::string_view token);

// A field name of a linked data type after its owner's ".": as it is when it reads as a name
// (Price) and `brackets` is false, else in brackets with "[", "]", "#" and "'" escaped by "'"
// ([Field name]).
void appendFieldName(std::string& out, std::string_view name, bool brackets);

// A Field token's name (".Price", ".[Field name]") unescaped, and whether it was in brackets.
// False when the brackets are not closed.
bool fieldName(std::string_view token, std::string& name, bool& brackets);

// A sheet prefix with a link number ([1]Sheet1!, '[2]My sheet'!, [1]!, [0]!) resolved to the
// workbook reference Excel shows. nullopt when the prefix has no link or the link is unknown.
std::optional<std::string> externalSheetToDisplay(std::string_view token, const Notation& notation);

// A sheet prefix naming another workbook ([Book.xlsx]Sheet1!, 'C:\dir\[Book.xlsx]Sheet1'!,
// Book.xlsx! before a name) as its link number. nullopt when the prefix names no workbook;
// throws FormulaError when it names one the workbook has no link to.
std::optional<std::string> externalSheetToFile(std::string_view token, const Notation& notation,
                                               bool beforeName);

// The path Excel shows for a link's stored target: file:/// addresses as local paths.
std::string linkTargetPath(std::string_view target);

// The same with a relative folder resolved against the notation's workbook folder; a target
// without a folder (a workbook beside this one) stays a name alone.
std::string linkShownPath(const std::string& target, const Notation& notation);

} // namespace platform::spreadsheet::formula
