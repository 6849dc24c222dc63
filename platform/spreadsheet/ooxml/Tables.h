#pragma once

// xl/tables/tableN.xml: a table's name and range, so that a structured reference inside the
// table can be shown without the table's name.

#include "platform/spreadsheet/ooxml/CellAddress.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include <string>
#include <vector>

namespace platform::ooxml {

struct TableInfo
{
    std::string name; // the name formulas use (displayName)
    CellRange range;
    std::int32_t dataRows = 0; // the range's rows less its header and totals rows
};

// The tables a worksheet part refers to (its tableParts, through its relationships).
std::vector<TableInfo> readTables(const Package& package, const std::string& worksheetPart);

} // namespace platform::ooxml
