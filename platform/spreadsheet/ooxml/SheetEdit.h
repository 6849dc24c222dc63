#pragma once

// Changes one cell of a worksheet part by splicing its bytes: the edited cell's <c> element is
// replaced, or a new one inserted in row and column order (with a new <row> where needed), and
// everything else stays byte for byte, except where the edit forces a neighbour to change so
// that it keeps showing what it showed:
// - a shared formula's master that is overwritten hands the group over to its next member,
//   which becomes the master with the formula moved to its place;
// - a dynamic array's anchor that is overwritten takes its spilled values with it;
// - the sheet's <dimension> (and the row's span hint) widen to take in a new cell.

#include "platform/spreadsheet/ooxml/CellValue.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"
#include "platform/spreadsheet/ooxml/XmlScan.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

// The edit is refused; the description is the reason as the user sees it.
class SheetEditRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* PartOfArrayText = "You can't change part of an array.";
inline constexpr const char* PartOfDataTableText = "Cannot change part of a data table.";

// The sheet part `sheet` with `cell` holding `content`. Throws SheetEditRefused when the cell
// cannot be changed on its own (part of a multi-cell array or of a data table) or when the part
// cannot be edited safely.
std::string editSheetCell(std::string_view sheet, xml::CellAddress cell, const CellContent& content);

// Throws SheetEditRefused when the scanned sheet shows the cell as part of a multi-cell array
// formula or of a data table, which cannot be changed on their own: the check made when a cell is
// set, before editSheetCells makes the edit at the save.
void refuseCoveredCell(const SheetModel& sheet, std::int32_t row, std::int32_t column);

struct CellEdit
{
    xml::CellAddress at;
    CellContent content;
};

// The sheet part with every edit made, in one pass down the part (time linear in the part's size
// and the number of edits, however many there are). The result is what making the edits one by
// one with editSheetCell gives; of two edits of one cell the later one counts. `scanned`, when
// given, is the reading side's scan of the part: each edited cell must be where it says. Throws
// SheetEditRefused as editSheetCell does.
std::string editSheetCells(std::string_view sheet, std::vector<CellEdit> edits,
                           const SheetModel* scanned = nullptr);

// The sheet part with the cached value (<v>) of each of `cells` removed, and every other byte as
// it was; `scanned` is the reading side's scan of the part. A cell the part does not hold, or one
// without a value, is left alone.
std::string dropCachedValues(std::string_view sheet, const SheetModel& scanned,
                             const std::vector<xml::CellAddress>& cells);

} // namespace platform::ooxml
