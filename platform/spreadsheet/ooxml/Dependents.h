#pragma once

// Which formula cells of a workbook a change of some cells reaches: the cells whose formulas
// refer to a changed cell, directly or through other formula cells, on any sheet. References are
// read with the formula language's tokenizer: single cells, ranges, whole rows and columns,
// references to other sheets and across sheets (Sheet1:Sheet3!A1), and defined names through
// the workbook's definedNames. A formula whose inputs cannot be followed this way (INDIRECT,
// OFFSET, INDEX, a table reference, a name the workbook does not define, a data table) counts as
// reached by any change, since it may read any cell.

#include "platform/spreadsheet/CellAddress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::ooxml {

class OoxmlWorkbook;

struct SheetCell
{
    std::size_t sheet = 0; // index into OoxmlWorkbook::worksheets()
    std::int32_t row = 0;
    std::int32_t column = 0;
    friend bool operator==(const SheetCell&, const SheetCell&) = default;
    friend auto operator<=>(const SheetCell&, const SheetCell&) = default;
};

// The formula cells of `workbook` that depend on any of `changed`, sorted, each once. A changed
// cell is listed only when it is itself reached from another changed cell. Throws EngineError as
// reading a worksheet does.
std::vector<SheetCell> dependentCells(const OoxmlWorkbook& workbook, const std::vector<SheetCell>& changed);

} // namespace platform::ooxml
