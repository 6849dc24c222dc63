#pragma once

// The formula texts that LibreOffice hands over, turned into what the built-in engine shows. No
// UNO here.
//
// LibreOffice prints a cell's formula tokens in the Office Open XML notation: the file form of
// the formula language (prefixes such as "_xlfn.", "," between arguments, "Sheet1!A1"). Its own
// spreadsheet text (getFormula: ";" and "$Sheet1.A1") is read in bulk only to find cells that
// hold the same formula, moved: one of them is printed by LibreOffice, the others are moved copies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::libreoffice {

// The file form as Excel writes it: TRUE() and FALSE() (LibreOffice's only booleans) as TRUE and
// FALSE, number literals in Excel's form (1E+020 as 1E+20).
std::string excelFileForm(std::string_view printed);

// File-form text as LibreOffice's parser must get it: bare TRUE and FALSE as TRUE() and FALSE(),
// which it would otherwise take as the numbers 1 and 0.
std::string officeFileForm(std::string_view fileForm);

// The error constants of LibreOffice's own formula text (=IF(A1;#N/A;0)), in order; the "#REF!"
// of references to deleted cells ($#REF!#REF!, Sheet1.#REF!) are no constants and left out.
// LibreOffice hands these constants over as tokens without their value.
std::vector<std::string> errorConstants(std::string_view officeText);

// A text that is the same for two cells of one sheet exactly when they hold the same formula
// (the same functions, constants and absolute parts, and relative references at the same
// offsets), made from LibreOffice's own formula text of the cell at (row, column), counted from
// 1. nullopt where the text holds anything not understood with certainty (references to other
// workbooks, table references, deleted references, array formulas): such a cell is printed by
// itself.
std::optional<std::string> positionFreeKey(std::string_view officeText, std::int32_t row,
                                           std::int32_t column);

} // namespace platform::libreoffice
