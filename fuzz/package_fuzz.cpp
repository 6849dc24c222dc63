// Opens a workbook package from arbitrary bytes and walks every formula cell: whatever the
// bytes, the engine either reads them or refuses them with a description, and never crashes.

#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::ooxml;
    try {
        auto package = Package::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
        auto workbook = OoxmlWorkbook::load("/fuzz/Book.xlsx", std::move(package));
        for (std::int32_t i = 1; i <= workbook->worksheetCount(); ++i) {
            auto& sheet = workbook->worksheet(i);
            int constants = 0;
            sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell& cell) {
                // A neighbour may be a constant: read it too.
                if (constants++ < 8)
                    (void)sheet.formula(cell.row, cell.column + 1);
                return true;
            });
            (void)workbook->sheet(sheet.name());
        }
    } catch (const Refusal&) {
    } catch (const platform::spreadsheet::EngineError&) {
    }
    return 0;
}
