#pragma once

// A formula in the file form of the formula language ("SUM(A1:B2)", "'Other Sheet'!$A$1", as
// toFileForm gives it for a typed formula) encoded into the tokens of an Excel 97-2003 FORMULA
// record: the reverse of decodeFormula.

#include "platform/spreadsheet/xls/Biff.h"

#include <string>
#include <string_view>

namespace platform::xls {

struct EncodedFormula
{
    std::string tokens; // rgce
    std::string extra;  // rgcb: the values of array constants
    // Entries the workbook's EXTERNSHEET list must gain for the formula's sheet references, after
    // its own (their indexes follow the existing entries').
    std::vector<ExternSheetEntry> newExternSheets;
};

// Throws BiffError naming what the format cannot hold or the workbook lacks ("the workbook has
// no sheet named 'X'", "the function XLOOKUP cannot be stored in an Excel 97-2003 workbook",
// "row 70000 lies beyond the format's 65,536 rows").
EncodedFormula encodeFormula(std::string_view fileText, const Globals& globals, std::size_t sheet);

} // namespace platform::xls
