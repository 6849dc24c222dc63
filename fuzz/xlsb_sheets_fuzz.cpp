// Reads arbitrary bytes as an Excel binary workbook (.xlsb): the zip package, the relationships
// that lead to the workbook and sheet parts, and the record walk of each part. Nothing may come
// out but an answer (a crash, a read out of bounds, an endless loop is a fault).

#include "platform/spreadsheet/uno/XlsbFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto sheets =
        platform::libreoffice::xlsbSheets(std::string(reinterpret_cast<const char*>(data), size));
    if (sheets)
        for (const auto& sheet : *sheets)
            for (const auto& [cell, text] : sheet.constants)
                if (cell.first < 1 || cell.second < 1 || text.empty())
                    __builtin_trap();
    return 0;
}
