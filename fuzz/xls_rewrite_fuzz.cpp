// Reads arbitrary bytes as the Workbook stream of an Excel 97-2003 workbook, edits two cells (the
// first one holding something, and one more the input's last byte picks, each given a formula or a
// constant that byte picks) and writes the stream again. The written stream must
// read back, with the edited cells as shown after the edit and every other formula and constant as
// before. A workbook that cannot be read, and an edit that is refused, end the run quietly; any
// other outcome is a fault.

#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using platform::spreadsheet::EngineError;
using platform::xls::XlsWorkbook;
using Position = std::pair<std::int32_t, std::int32_t>;

// Every formula of every sheet, and what the top left corner of each holds.
std::map<std::pair<std::int32_t, Position>, std::string> contents(XlsWorkbook& workbook)
{
    std::map<std::pair<std::int32_t, Position>, std::string> out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
            out[{i, {cell.row, cell.column}}] = cell.formula;
            return true;
        });
        for (std::int32_t row = 1; row <= 12; ++row)
            for (std::int32_t column = 1; column <= 12; ++column)
                if (std::string text = sheet.formula(row, column); !text.empty())
                    out[{i, {row, column}}] = text;
    }
    return out;
}

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    std::map<std::pair<std::int32_t, Position>, std::string> before;
    std::map<std::pair<std::int32_t, Position>, std::string> edited;
    std::string written;
    try {
        XlsWorkbook workbook("/fuzz/Book.xls", stream);
        before = contents(workbook);
        if (before.empty())
            return 0;
        static const char* const typed[] = {"=1+1", "7", "", "=A1*2", "TRUE", "text", "=SUM(A1:B2)", "#N/A"};
        const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
        // The first cell of each sheet's listing, then one more picked by the input.
        std::vector<std::pair<std::int32_t, Position>> targets;
        targets.push_back(before.begin()->first);
        auto other = before.begin();
        std::advance(other, pick % before.size());
        targets.push_back(other->first);
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const auto& [sheetIndex, position] = targets[k];
            auto& sheet = workbook.worksheet(sheetIndex);
            const std::string text = typed[(pick / 8 + k) % 8];
            try {
                sheet.setFormula(platform::spreadsheet::cellAddress(position.first, position.second), text);
            } catch (const EngineError&) {
                continue; // refused, with the reason
            }
            edited[targets[k]] = sheet.formula(position.first, position.second);
        }
        if (edited.empty())
            return 0;
        written = workbook.editedStream();
    } catch (const EngineError&) {
        return 0;
    }
    std::map<std::pair<std::int32_t, Position>, std::string> after;
    try {
        XlsWorkbook again("/fuzz/Book.xls", written);
        after = contents(again);
        for (const auto& [cell, text] : edited) {
            const std::string read =
                again.worksheet(cell.first).formula(cell.second.first, cell.second.second);
            if (read != text)
                fault("an edited cell reads back as '" + read + "', not '" + text + "'");
            if (!read.empty())
                after[cell] = read;
        }
    } catch (const EngineError& e) {
        fault(std::string("the written stream does not read back: ") + e.what());
    }
    for (const auto& [cell, text] : before) {
        if (edited.count(cell) != 0)
            continue;
        auto found = after.find(cell);
        if (found == after.end() || found->second != text)
            fault("an unedited cell changed: '" + text + "' became '" +
                  (found == after.end() ? std::string("(nothing)") : found->second) + "'");
    }
    for (const auto& [cell, text] : after)
        if (before.count(cell) == 0 && edited.count(cell) == 0)
            fault("a cell appeared: '" + text + "'");
    return 0;
}
