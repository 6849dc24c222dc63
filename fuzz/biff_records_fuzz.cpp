// Reads arbitrary bytes as the Workbook stream of an Excel 97-2003 workbook: the record walk, the
// workbook globals and every formula of every worksheet. Only the engine's own errors may come
// out; anything else (a crash, a read out of bounds, an endless loop) is a fault.

#include "platform/spreadsheet/xls/XlsEngine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    try {
        platform::xls::XlsWorkbook workbook("/fuzz/Book.xls", stream);
        for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
            platform::spreadsheet::Worksheet& sheet = workbook.worksheet(i);
            sheet.forEachFormulaCell([](const platform::spreadsheet::FormulaCell&) { return true; });
            (void)sheet.formula(1, 1);
        }
    } catch (const platform::spreadsheet::EngineError&) {
    }
    return 0;
}
