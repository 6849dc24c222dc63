// Scans arbitrary bytes as a worksheet part: mutations of zipped bytes mostly end at the CRC, so
// the sheet scanner, which sees the most hostile text, gets a target of its own.

#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::ooxml;
    std::string_view xml(reinterpret_cast<const char*>(data), size);
    static const std::vector<bool> dynamic{true, false};
    static const std::vector<std::string> strings{"a", "b"};
    try {
        SheetModel model = scanWorksheet(xml, "xl/worksheets/sheet1.xml", dynamic);
        for (const CellRecord& cell : model.cells)
            if (cell.begin < cell.end && cell.end <= xml.size())
                (void)cellConstant(xml.substr(cell.begin, cell.end - cell.begin), strings);
    } catch (const Refusal&) {
    }
    return 0;
}
