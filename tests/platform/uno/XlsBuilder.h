#pragma once

// Excel binary workbooks built record by record, for what LibreOffice cannot write itself.

#include <cstdint>
#include <cstring>
#include <string>

namespace xlsbuilder {

inline void putU16(std::string& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void putU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    putU16(bytes, at, value & 0xFFFF);
    putU16(bytes, at + 2, value >> 16);
}

inline std::string record(std::uint16_t type, const std::string& data)
{
    std::string out(4, '\0');
    putU16(out, 0, type);
    putU16(out, 2, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

// An Excel workbook as Excel wrote it: a compound file whose "Book" (BIFF5) or "Workbook"
// (BIFF8) stream holds one sheet "Data" with the number 3 in A1 and the formula =A1*2 in B1, then
// the records `more` (cells) at the end of the sheet; `globalsMore` ends the workbook's globals.
inline std::string excelWorkbook(bool biff8, const std::string& more, const std::string& globalsMore)
{
    auto bof = [biff8](std::uint16_t kind) {
        std::string data(8, '\0');
        putU16(data, 0, biff8 ? 0x0600 : 0x0500);
        putU16(data, 2, kind);
        return record(0x0809, data);
    };
    std::string sheet = bof(0x0010);
    std::string dimensions(10, '\0');
    putU16(dimensions, 2, 1);
    putU16(dimensions, 6, 2);
    sheet += record(0x0200, dimensions);
    std::string number(14, '\0');
    const double three = 3;
    std::memcpy(&number[6], &three, 8);
    sheet += record(0x0203, number);
    std::string formula(22, '\0');
    putU16(formula, 2, 1);  // column B
    putU16(formula, 20, 8); // ptgRef A1 (relative), ptgInt 2, ptgMul
    formula += std::string("\x24\x00\xC0\x00\x1E\x02\x00\x05", 8);
    sheet += record(0x0006, formula);
    sheet += more;
    sheet += record(0x000A, "");

    const std::string name = "Data";
    std::string bound(6, '\0');
    bound += static_cast<char>(name.size());
    if (biff8)
        bound += '\0'; // one byte a character
    bound += name;
    std::string globals = bof(0x0005) + record(0x0042, std::string("\xE4\x04", 2));
    const std::size_t sheetAt = globals.size() + 4 + bound.size() + globalsMore.size() + 4;
    putU32(bound, 0, static_cast<std::uint32_t>(sheetAt));
    globals += record(0x0085, bound) + globalsMore + record(0x000A, "");
    std::string stream = globals + sheet;
    stream.resize(4096, '\0'); // kept out of the mini stream

    // Header, one allocation-table sector, one directory sector, then the stream.
    std::string file(512 * 3, '\0');
    file.replace(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    putU16(file, 0x18, 0x3E);
    putU16(file, 0x1A, 3);
    putU16(file, 0x1C, 0xFFFE);
    putU16(file, 0x1E, 9);
    putU16(file, 0x20, 6);
    putU32(file, 0x2C, 1);
    putU32(file, 0x30, 1);
    putU32(file, 0x38, 4096);
    putU32(file, 0x3C, 0xFFFFFFFE);
    putU32(file, 0x44, 0xFFFFFFFE);
    for (std::size_t i = 0; i < 109; ++i)
        putU32(file, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    const std::size_t table = 512;
    for (std::uint32_t i = 0; i < 128; ++i)
        putU32(file, table + 4 * i,
               i == 0             ? 0xFFFFFFFD
               : i == 1 || i == 9 ? 0xFFFFFFFE
               : i < 9            ? i + 1
                                  : 0xFFFFFFFF);
    auto entry = [&](std::size_t index, const std::string& entryName, int type, std::uint32_t child,
                     std::uint32_t start, std::uint32_t size) {
        const std::size_t at = 1024 + 128 * index;
        for (std::size_t i = 0; i < entryName.size(); ++i)
            file[at + 2 * i] = entryName[i];
        putU16(file, at + 0x40, static_cast<std::uint32_t>(2 * (entryName.size() + 1)));
        file[at + 0x42] = static_cast<char>(type);
        file[at + 0x43] = 1;
        putU32(file, at + 0x44, 0xFFFFFFFF);
        putU32(file, at + 0x48, 0xFFFFFFFF);
        putU32(file, at + 0x4C, child);
        putU32(file, at + 0x74, start);
        putU32(file, at + 0x78, size);
    };
    entry(0, "Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(1, biff8 ? "Workbook" : "Book", 2, 0xFFFFFFFF, 2, 4096);
    for (std::size_t i = 2; i < 4; ++i) {
        putU32(file, 1024 + 128 * i + 0x44, 0xFFFFFFFF);
        putU32(file, 1024 + 128 * i + 0x48, 0xFFFFFFFF);
        putU32(file, 1024 + 128 * i + 0x4C, 0xFFFFFFFF);
    }
    return file + stream;
}

// The same as Excel 5.0/95 wrote it.
inline std::string excel95Workbook(const std::string& more = {})
{
    return excelWorkbook(false, more, {});
}

} // namespace xlsbuilder
