#pragma once

// The links of an Excel 97-2003 workbook to other workbooks, DDE servers and OLE objects, as its
// SUPBOOK records (and the EXTERNNAME records after each) hold them, in the order formulas number
// them.

#include "platform/spreadsheet/Links.h"

#include <vector>

namespace platform::xls {

class XlsWorkbook;

// Each link with its kind, its target as formulas show it (with its folder) and as the file
// gives it, and whether that target is a file here; `formulas` is left at 0 (the caller counts).
// A link of another kind (a SUPBOOK that names nothing) is left out, the numbers of the others
// kept.
std::vector<spreadsheet::WorkbookLink> workbookLinks(const XlsWorkbook& workbook);

} // namespace platform::xls
