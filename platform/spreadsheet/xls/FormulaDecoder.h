#pragma once

// An Excel 97-2003 formula's tokens (reverse Polish, as a FORMULA, SHRFMLA or ARRAY record holds
// them) turned into the formula text a workbook file of the Office Open XML formats would store
// for it: "SUM(A1:B2)", "'Other Sheet'!$A$1", "[1]Prices!B2". The formula language's display
// conversion then shows it as the user sees it.

#include "platform/spreadsheet/xls/Biff.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::xls {

struct FormulaSource
{
    std::string_view tokens; // rgce
    std::string_view extra;  // rgcb: the data of array constants and memory areas, in token order
    std::int32_t row = 0;    // the cell the formula is shown for, from 0
    std::int32_t column = 0;
    // A shared formula's tokens: relative references are offsets from (row, column).
    bool shared = false;
    // The sheet holding the cell, from 0 in the workbook's sheet list.
    std::size_t sheet = 0;
};

// The file-form text (no "="). Throws BiffError naming what is not understood.
std::string decodeFormula(const FormulaSource& source, const Globals& globals);

// The targets of the workbook's links, by link number ("file:///C:/Data/Book.xls",
// "../Book.xls"): what a formula's [1] stands for.
std::vector<std::string> linkTargets(const Globals& globals);

} // namespace platform::xls
