// A small worksheet from arbitrary bytes and a few edits taken from its first bytes: whatever the
// bytes, the edits of a sheet the reader accepts are either refused with a reason or give a part
// the reader accepts again, where each edited cell shows its new formula and every other formula
// cell shows what it showed.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace platform::ooxml;

// The file form of every formula cell.
std::map<std::pair<std::int32_t, std::int32_t>, std::string> formulas(std::string_view sheet)
{
    const std::vector<bool> dynamic = {true};
    const SheetModel model = scanWorksheet(sheet, "sheet", dynamic);
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> out;
    for (const CellRecord& cell : model.cells) {
        if (cell.kind == CellKind::Value)
            continue;
        std::string text;
        if (cell.kind == CellKind::SharedChild) {
            const SharedGroup& group = model.shared[cell.ref];
            text = platform::spreadsheet::formula::SharedFormula(model.texts[group.text], group.masterRow,
                                                                 group.masterColumn)
                       .at(cell.row, cell.column);
        } else if (cell.kind == CellKind::ArrayMember || cell.kind == CellKind::DataTable) {
            text = model.blocks[cell.ref].text;
        } else {
            text = model.texts[cell.ref];
        }
        out[{cell.row, cell.column}] = text;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Up to four edits in the 8 x 8 top-left cells, then the sheet.
    const std::size_t count = 1 + data[0] % 4;
    if (size < 1 + count)
        return 0;
    std::vector<CellEdit> edits;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[1 + i];
        CellEdit edit;
        edit.at = {1 + (b & 7), 1 + ((b >> 3) & 7)};
        edit.content.kind = CellContent::Kind::Formula;
        edit.content.text = "ROW()+" + std::to_string(b);
        edits.push_back(edit);
    }
    const std::string sheet(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> before;
    SheetModel model;
    try {
        before = formulas(sheet);
        model = scanWorksheet(sheet, "sheet", {true});
    } catch (const std::exception&) {
        return 0; // the reader refuses it: so does the writer, before any edit
    }
    std::string edited;
    try {
        // As the editor does: each cell checked against the scanned sheet when set, then all
        // edits made in one pass.
        for (const CellEdit& edit : edits)
            refuseCoveredCell(model, edit.at.row, edit.at.column);
        edited = editSheetCells(sheet, edits, &model);
    } catch (const SheetEditRefused&) {
        return 0;
    }
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> after;
    try {
        after = formulas(edited);
    } catch (const std::exception&) {
        std::abort(); // the edit damaged the part
    }
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> expected = before;
    for (const CellEdit& edit : edits)
        expected[{edit.at.row, edit.at.column}] = edit.content.text;
    // A dynamic array overwritten at its anchor takes its spill with it; its spilled cells are
    // values, so the formula cells stay as they were.
    if (after != expected)
        std::abort();
    return 0;
}
