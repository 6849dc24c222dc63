#pragma once

// Small Excel binary workbooks (.xlsb) for the tests, record by record: a zip package whose
// workbook and sheet parts are binary records.

#include "TestPackage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xlsbbuilder {

// A record: its type in one or two bytes and its size in one to four, seven bits a byte.
inline std::string record(std::uint32_t type, const std::string& data = {})
{
    std::string out;
    if (type < 0x80) {
        out += static_cast<char>(type);
    } else {
        out += static_cast<char>((type & 0x7F) | 0x80);
        out += static_cast<char>(type >> 7);
    }
    std::size_t size = data.size();
    do {
        const auto low = static_cast<unsigned char>(size & 0x7F);
        size >>= 7;
        out += static_cast<char>(low | (size != 0 ? 0x80 : 0));
    } while (size != 0);
    return out + data;
}

inline std::string u32(std::uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A length-prefixed UTF-16 string of ASCII text.
inline std::string wide(const std::string& text)
{
    std::string out = u32(static_cast<std::uint32_t>(text.size()));
    for (char c : text)
        out += std::string{c, '\0'};
    return out;
}

// The start of a row (from 0).
inline std::string row(std::uint32_t index)
{
    return record(0, u32(index) + u32(0) + std::string(2, '\0') + std::string(3, '\0') + u32(0));
}

// Cells of the current row (columns from 0).
inline std::string boolCell(std::uint32_t column, bool value)
{
    return record(4, u32(column) + u32(0) + std::string(1, value ? '\x01' : '\x00'));
}
inline std::string errorCell(std::uint32_t column, unsigned char code)
{
    return record(3, u32(column) + u32(0) + std::string(1, static_cast<char>(code)));
}
inline std::string numberCell(std::uint32_t column, double value)
{
    std::string bits(8, '\0');
    std::memcpy(bits.data(), &value, 8);
    return record(5, u32(column) + u32(0) + bits);
}
// A formula cell holding =a+b of two small integers, last computed as their sum.
inline std::string sumFormulaCell(std::uint32_t column, std::uint16_t a, std::uint16_t b)
{
    const double sum = a + b;
    std::string value(8, '\0');
    std::memcpy(value.data(), &sum, 8);
    std::string tokens;
    tokens += '\x1E';
    tokens += std::string{static_cast<char>(a & 0xFF), static_cast<char>(a >> 8)};
    tokens += '\x1E';
    tokens += std::string{static_cast<char>(b & 0xFF), static_cast<char>(b >> 8)};
    tokens += '\x03';
    return record(9, u32(column) + u32(0) + value + std::string(2, '\0') +
                         u32(static_cast<std::uint32_t>(tokens.size())) + tokens + u32(0));
}

// A sheet part around the given rows and cells.
inline std::string sheetPart(const std::string& cells)
{
    return record(129) + record(145) + cells + record(146) + record(130);
}

struct Sheet
{
    std::string name;
    std::string part; // the sheet part's records; empty for a sheet entry without a part
};

// A workbook of the given sheets, each at xl/worksheets/sheetN.bin.
inline testpackage::TestPackage workbook(const std::vector<Sheet>& sheets)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    std::string types = header +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"bin\" "
                        "ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
                        "<Default Extension=\"rels\" "
                        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
    std::string rels = header + "<Relationships xmlns=\"" + testpackage::PackageRelNs + "\">";
    std::string book = record(131) + record(143);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + testpackage::RelNs +
                "/worksheet\" Target=\"worksheets/sheet" + n + ".bin\"/>";
        book += record(156, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + wide("rId" + n) +
                                wide(sheets[i].name));
    }
    book += record(144) + record(132);
    testpackage::TestPackage package;
    package.add("[Content_Types].xml", types + "</Types>");
    package.add("_rels/.rels", header + "<Relationships xmlns=\"" + testpackage::PackageRelNs +
                                   "\"><Relationship Id=\"rId1\" Type=\"" + testpackage::RelNs +
                                   "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>");
    package.add("xl/workbook.bin", book);
    package.add("xl/_rels/workbook.bin.rels", rels + "</Relationships>");
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (!sheets[i].part.empty())
            package.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", sheets[i].part);
    return package;
}

} // namespace xlsbbuilder
