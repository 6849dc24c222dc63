#pragma once

// The links of a workbook to other workbooks, DDE servers and OLE objects, as the link inventory
// shows them: each link's target as formulas show it and as the file stores it, whether the
// target is there, and how many formula cells use it.

#include "platform/spreadsheet/Links.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

class OoxmlWorkbook;

using spreadsheet::kindName;
using spreadsheet::WorkbookLink;

// The links of the workbook, in the order formulas number them. Reads every worksheet's
// formulas. Throws EngineError naming the file and the part when a link part or relationship
// is damaged, or a worksheet cannot be read.
std::vector<WorkbookLink> readWorkbookLinks(const OoxmlWorkbook& workbook);

// The same without counting the formulas that use each link: no worksheet is read.
std::vector<WorkbookLink> readWorkbookLinksUncounted(const OoxmlWorkbook& workbook);

// The links of the workbook file at `path` (one of the built-in engine's formats), as above.
std::vector<WorkbookLink> readFileLinks(const std::string& path);

// The numbers of the links a file-form formula uses ([2]Sheet1!A1, '[3]My sheet'!B2, [1]!Name).
void linksUsedBy(std::string_view fileText, std::vector<std::size_t>& numbers);

// Whether the workbook at `path` is one of the built-in engine's formats, by its extension.
bool isBuiltInFormat(const std::string& path);

} // namespace platform::ooxml
