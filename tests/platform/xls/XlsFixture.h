/*
 * Builds tiny Excel 97-2003 workbooks byte by byte for the tests. Token helpers make formula token
 * streams, and cell and global helpers wrap them in BIFF8 records. workbookStream lays out the
 * globals, one BOUNDSHEET per sheet and the sheet bodies as a Workbook stream, and compoundFile
 * wraps that stream in a compound file with one stream. Every multi-byte field goes out
 * little-endian through put16, put32 and putDouble. The usual order is: tokens, then formula and
 * other cell records into a Sheet's records, then workbookStream with the global records, then
 * compoundFile, then writeFile.
 */
#pragma once

// Tiny Excel 97-2003 workbooks built in the test: the records of a Workbook stream, and a compound
// file around it, written from the formats' structure definitions.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace xlsfixture {

// Writes only the low 16 bits, low byte first, so 0x12345 writes 0x45 then 0x23 and the top bits
// are lost.
inline void put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Little-endian in two halves, low half first: 0x11223344 becomes 44 33 22 11.
inline void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Copies the IEEE 754 bits of the double unchanged and writes them as eight little-endian bytes,
// low word first, which is how the format stores floating-point fields.
inline void putDouble(std::string& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, static_cast<std::uint32_t>(bits));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
}

// Each int becomes one byte holding its low eight bits, so token codes and flags can be listed as
// plain hex values up to 0xFF.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// One record: header and data (no CONTINUE; see `continued`).
inline std::string record(std::uint16_t type, const std::string& data)
{
    std::string out;
    put16(out, type);
    // The header is the 16-bit type, then the 16-bit length of data, so data must stay under 65536
    // bytes to be described correctly.
    put16(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

// A record whose data is split into CONTINUE records at the given sizes.
inline std::string continued(std::uint16_t type, const std::string& data, std::vector<std::size_t> cuts)
{
    std::string out;
    std::size_t at = 0;
    std::uint16_t current = type;
    // Cuts are absolute offsets into data, rising and each at most data.size(). The first piece
    // keeps type and every later piece is a CONTINUE (0x003C). Example: 20 bytes with cuts {17}
    // give a 17-byte record of type, then a 3-byte CONTINUE.
    for (std::size_t cut : cuts) {
        out += record(current, data.substr(at, cut - at));
        at = cut;
        current = 0x003C;
    }
    return out + record(current, data.substr(at));
}

// An 8-bit (compressed) XLUnicodeString body: flags byte and characters.
inline std::string narrow(const std::string& text)
{
    // No length is written here; shortString and longString put one in front of this body.
    return std::string(1, '\0') + text;
}

inline std::string shortString(const std::string& text)
{
    // The character count is one byte, so text is limited to 255 characters; used for sheet names,
    // external names and text tokens.
    return std::string(1, static_cast<char>(text.size())) + narrow(text);
}

inline std::string longString(const std::string& text)
{
    std::string out;
    // The character count is two bytes; used for stored paths and sheet names inside SUPBOOK
    // records.
    put16(out, static_cast<std::uint32_t>(text.size()));
    return out + narrow(text);
}

inline std::string bof(std::uint16_t kind, std::uint16_t version = 0x0600)
{
    // BOF record (0x0809). Version 0x0600 is BIFF8, and kind tells what follows: 0x0005 the
    // workbook globals, 0x0010 a worksheet (the default in Sheet). Passing 0x0500 lets the tests
    // build an older workbook that must be refused.
    std::string data;
    put16(data, version);
    put16(data, kind);
    put16(data, 0x0DBB);
    put16(data, 0x07CC);
    put32(data, 0);
    put32(data, 0x0206);
    return record(0x0809, data);
}

inline std::string eof()
{
    // EOF (0x000A) carries no data and closes the globals and each sheet body.
    return record(0x000A, "");
}

// --- tokens --------------------------------------------------------------------------------

inline std::string column(int col, bool rowRelative, bool columnRelative)
{
    // The column sits in the low bits and the flags in the top two: 0x4000 column relative, 0x8000
    // row relative. Example: column 1 with the row relative and the column absolute writes 0x8001.
    std::string out;
    put16(out,
          static_cast<std::uint32_t>(col) | (columnRelative ? 0x4000u : 0) | (rowRelative ? 0x8000u : 0));
    return out;
}

// A cell from 0, relative in both parts unless said otherwise.
inline std::string ref(int row, int col, bool rowRel = true, bool colRel = true)
{
    // Reference token 0x24, 5 bytes in all: the row in two bytes, then the column word with its
    // flags, so ref(0, 0, false, false) reads $A$1.
    std::string out = bytes({0x24});
    put16(out, static_cast<std::uint32_t>(row));
    return out + column(col, rowRel, colRel);
}

// Area token, 0x25 unless ptg gives another code, 9 bytes in all: both rows first, then both
// column words. rel sets all four relative flags together.
inline std::string area(int row1, int col1, int row2, int col2, bool rel = true, int ptg = 0x25)
{
    std::string out = bytes({ptg});
    put16(out, static_cast<std::uint32_t>(row1));
    put16(out, static_cast<std::uint32_t>(row2));
    return out + column(col1, rel, rel) + column(col2, rel, rel);
}

// 3-D reference token (0x3A). The EXTERNSHEET entry index picks the book and sheets, and row and
// column follow as in ref.
inline std::string ref3d(int ixti, int row, int col, bool rel = true)
{
    std::string out = bytes({0x3A});
    put16(out, static_cast<std::uint32_t>(ixti));
    put16(out, static_cast<std::uint32_t>(row));
    return out + column(col, rel, rel);
}

// Integer token (0x1E). The value goes through put16, so only 0 to 65535 keep their value;
// anything else wraps.
inline std::string integer(int value)
{
    std::string out = bytes({0x1E});
    put16(out, static_cast<std::uint32_t>(value));
    return out;
}

// Floating-point token (0x1F) followed by the eight bytes of the double.
inline std::string number(double value)
{
    std::string out = bytes({0x1F});
    putDouble(out, value);
    return out;
}

// Text token (0x17) with a short string, so it holds at most 255 one-byte characters.
inline std::string text(const std::string& value)
{
    return bytes({0x17}) + shortString(value);
}

// Fixed-argument function token (0x41) carries only the function index, with the argument count
// left to the function; ROUND is 27 in the tests.
inline std::string func(int index)
{
    std::string out = bytes({0x41});
    put16(out, static_cast<std::uint32_t>(index));
    return out;
}

// Variable-argument function token (0x42): the argument count in one byte, then the function
// index. SUM of one argument is funcVar(1, 4).
inline std::string funcVar(int count, int index)
{
    std::string out = bytes({0x42, count});
    put16(out, static_cast<std::uint32_t>(index));
    return out;
}

// Attribute token (0x19). The kind byte selects the role, and data is its two-byte operand. The
// decoding cases use 0x02 for IF's jump, 0x08 for a skip, 0x04 for CHOOSE, 0x10 for SUM, 0x40 for
// spaces and 0x01 for volatility.
inline std::string attr(int kind, int data)
{
    std::string out = bytes({0x19, kind});
    put16(out, static_cast<std::uint32_t>(data));
    return out;
}

// Defined-name token (0x43) with a four-byte index that counts from 1 in DEFINEDNAME record order:
// Rate is name(1) and Local is name(2) in the tests.
inline std::string name(int index)
{
    std::string out = bytes({0x43});
    put32(out, static_cast<std::uint32_t>(index));
    return out;
}

// External-name token (0x59). An EXTERNSHEET index names the book, then a four-byte index from 1
// picks an EXTERNNAME within that book.
inline std::string nameX(int ixti, int index)
{
    std::string out = bytes({0x59});
    put16(out, static_cast<std::uint32_t>(ixti));
    put32(out, static_cast<std::uint32_t>(index));
    return out;
}

// --- cells ---------------------------------------------------------------------------------

inline std::string formula(int row, int col, const std::string& tokens, const std::string& extra = {},
                           std::uint16_t flags = 0)
{
    // FORMULA record (0x0006): zero-based row and column, format index 15, a cached value of 0,
    // the flags, four unused bytes, then the token length. extra follows the tokens but is not
    // counted in that length; that is where array constant values go.
    std::string data;
    put16(data, static_cast<std::uint32_t>(row));
    put16(data, static_cast<std::uint32_t>(col));
    put16(data, 15);
    putDouble(data, 0);
    put16(data, flags);
    put32(data, 0);
    put16(data, static_cast<std::uint32_t>(tokens.size()));
    return record(0x0006, data + tokens + extra);
}

// A cell pointing at the formula of a shared, array or table block (PtgExp or PtgTbl).
inline std::string pointer(int row, int col, int anchorRow, int anchorCol, int ptg = 0x01)
{
    // The token carries the anchor cell of the block. Flags 0x0008 are set only for the
    // shared-formula pointer (0x01), not for the table pointer (0x02). The tests put the block's
    // own record right after the anchor cell's pointer.
    std::string tokens = bytes({ptg});
    put16(tokens, static_cast<std::uint32_t>(anchorRow));
    put16(tokens, static_cast<std::uint32_t>(anchorCol));
    return formula(row, col, tokens, {}, ptg == 0x01 ? 0x0008 : 0);
}

// A range with two-byte rows and one-byte columns, in the order first row, last row, first column,
// last column. Columns over 255 lose their high bits.
inline std::string rangeU(int row1, int row2, int col1, int col2)
{
    std::string out;
    put16(out, static_cast<std::uint32_t>(row1));
    put16(out, static_cast<std::uint32_t>(row2));
    out += static_cast<char>(col1);
    out += static_cast<char>(col2);
    return out;
}

// SHRFMLA (0x04BC): the range, a zero byte, a use count written as 3, then the token length and
// the tokens. The tests use it with exactly three pointer cells.
inline std::string sharedFormula(int row1, int row2, int col1, int col2, const std::string& tokens)
{
    std::string data = rangeU(row1, row2, col1, col2) + bytes({0, 3});
    put16(data, static_cast<std::uint32_t>(tokens.size()));
    return record(0x04BC, data + tokens);
}

// ARRAY (0x0221): the range, two bytes of options and four unused bytes (all zero), then the token
// length and the tokens.
inline std::string arrayFormula(int row1, int row2, int col1, int col2, const std::string& tokens)
{
    std::string data = rangeU(row1, row2, col1, col2);
    put16(data, 0);
    put32(data, 0);
    put16(data, static_cast<std::uint32_t>(tokens.size()));
    return record(0x0221, data + tokens);
}

// NUMBER record (0x0203) for a constant cell: row, column, format 15 and the double.
inline std::string number(int row, int col, double value)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(row));
    put16(data, static_cast<std::uint32_t>(col));
    put16(data, 15);
    putDouble(data, value);
    return record(0x0203, data);
}

// Whole numbers in one row from `col` on, kept in one MULRK record (RK values).
inline std::string numberRun(int row, int col, const std::vector<int>& values)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(row));
    put16(data, static_cast<std::uint32_t>(col));
    for (int value : values) {
        put16(data, 15);
        // An RK value keeps a whole number shifted left two bits, with 0x02 flagging an integer,
        // so 7 is stored as 0x1E. Values must fit in 30 signed bits to survive the shift.
        put32(data, static_cast<std::uint32_t>(value) << 2 | 0x02);
    }
    // MULRK ends with its last column, so three values from column 1 end with column 3.
    put16(data, static_cast<std::uint32_t>(col + static_cast<int>(values.size()) - 1));
    return record(0x00BD, data);
}

// `count` formatted empty cells in one row from `col` on, in one MULBLANK record.
inline std::string blankRun(int row, int col, int count)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(row));
    put16(data, static_cast<std::uint32_t>(col));
    for (int i = 0; i < count; ++i)
        put16(data, 15);
    // The record closes with its last column, col + count - 1, so count must be at least 1 for
    // that column not to fall before col.
    put16(data, static_cast<std::uint32_t>(col + count - 1));
    return record(0x00BE, data);
}

// --- globals -------------------------------------------------------------------------------

struct Sheet
{
    // Written into the sheet's BOUNDSHEET as a short string, so at most 255 characters.
    std::string name;
    int type = 0; // 0 worksheet (or dialog), 1 macro sheet, 2 chart
    // The sheet's cell records, placed between its own BOF and EOF.
    std::string records;
    // BOF kind of the sheet body. The tests pass 0x0040 for a macro sheet and 0x0020 for a chart.
    std::uint16_t bofKind = 0x0010;
};

// SUPBOOK (0x01AE) for this workbook: the sheet count, then the marker 0x0401 in place of a path.
// SUPBOOKs are numbered from 0 in the order written, and Xti.book refers to that number.
inline std::string supBookSelf(int sheets)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(sheets));
    put16(data, 0x0401);
    return record(0x01AE, data);
}

// SUPBOOK for add-in functions: a count of 1 and the marker 0x3A01. The EXTERNNAME records written
// after it belong to it.
inline std::string supBookAddIns()
{
    std::string data;
    put16(data, 1);
    put16(data, 0x3A01);
    return record(0x01AE, data);
}

// SUPBOOK of another book or link: its sheet count, then its stored path and each sheet name as a
// long string. The DDE and OLE links in the tests pass an empty sheet list.
inline std::string supBookExternal(const std::string& storedPath, std::vector<std::string> sheets)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(sheets.size()));
    data += longString(storedPath);
    for (const std::string& s : sheets)
        data += longString(s);
    return record(0x01AE, data);
}

// EXTERNNAME (0x0023) belonging to the SUPBOOK written before it: flags 0, four unused bytes, the
// name, then a two-byte formula that is an error token.
inline std::string externName(const std::string& name)
{
    std::string data;
    put16(data, 0);
    put32(data, 0);
    data += shortString(name);
    put16(data, 2);
    data += bytes({0x1C, 0x17});
    return record(0x0023, data);
}

struct Xti
{
    // book is a SUPBOOK number from 0; first and last are sheet indexes in it. -1 and -2 go out as
    // 0xFFFF and 0xFFFE; the tests use -1 for a deleted sheet and -2 for the add-in, DDE and OLE
    // books, which have no sheets.
    int book, first, last;
};

// EXTERNSHEET (0x0017): the entry count, then six bytes per entry. A 3-D token's ixti is a
// position in this list, counted from 0.
inline std::string externSheet(std::vector<Xti> entries)
{
    std::string data;
    put16(data, static_cast<std::uint32_t>(entries.size()));
    for (const Xti& e : entries) {
        put16(data, static_cast<std::uint32_t>(e.book));
        put16(data, static_cast<std::uint32_t>(e.first & 0xFFFF));
        put16(data, static_cast<std::uint32_t>(e.last & 0xFFFF));
    }
    return record(0x0017, data);
}

// DEFINEDNAME (0x0018): flags 0, no shortcut key, the name length, the token length, then the
// scope (0 for the whole workbook, else a sheet number from 1, so Local with 2 belongs to the
// second sheet), four zero bytes, the name and its tokens.
inline std::string definedName(const std::string& text, int scope, const std::string& tokens)
{
    std::string data;
    put16(data, 0);
    data += static_cast<char>(0);
    data += static_cast<char>(text.size());
    put16(data, static_cast<std::uint32_t>(tokens.size()));
    put16(data, 0);
    put16(data, static_cast<std::uint32_t>(scope));
    data += std::string(4, '\0');
    return record(0x0018, data + narrow(text) + tokens);
}

// A Workbook stream: globals (BOF, `globalRecords`, a BOUNDSHEET per sheet, EOF), then each sheet.
inline std::string workbookStream(const std::vector<Sheet>& sheets, const std::string& globalRecords = {},
                                  std::uint16_t version = 0x0600)
{
    // Each BOUNDSHEET holds the stream offset of its sheet's BOF, so the total size of all
    // BOUNDSHEETs must be known before the first one is written.
    std::string head = bof(0x0005, version) + globalRecords;
    std::size_t boundSize = 0;
    for (const Sheet& s : sheets)
        boundSize += 4 + 6 + 2 + s.name.size();
    // The first sheet starts after the globals, all BOUNDSHEETs and the 4-byte EOF. Example: a
    // 100-byte head with sheets Data and Summary gives 100 + 16 + 19 + 4 = 139.
    std::size_t offset = head.size() + boundSize + 4;
    std::string bound;
    std::string bodies;
    for (const Sheet& s : sheets) {
        std::string data;
        put32(data, static_cast<std::uint32_t>(offset));
        // Hidden state 0, then the type byte taken from Sheet::type.
        data += static_cast<char>(0);
        data += static_cast<char>(s.type);
        data += shortString(s.name);
        bound += record(0x0085, data);
        const std::string body = bof(s.bofKind, version) + s.records + eof();
        bodies += body;
        // Each later offset moves past the whole body just written, its BOF and EOF included.
        offset += body.size();
    }
    return head + bound + eof() + bodies;
}

// A compound file holding the stream (padded to the size that keeps it out of the mini stream).
inline std::string compoundFile(std::string stream, const std::string& streamName = "Workbook")
{
    // Streams under 4096 bytes would belong in a mini stream, which this file never has, so the
    // size is raised to 4096. The directory records this size, and the stream is padded with zeros
    // to whole 512-byte sectors. Example: 5000 bytes stay 5000 and pad to 5120, ten sectors; 100
    // bytes count as 4096, eight sectors.
    const std::size_t realSize = stream.size() < 4096 ? 4096 : stream.size();
    stream.resize(((realSize + 511) / 512) * 512, '\0');
    const std::size_t streamSectors = stream.size() / 512;
    // Sectors: 0 the allocation table, 1 the directory, 2.. the stream.
    const std::size_t total = 2 + streamSectors;
    // The single allocation sector holds 128 four-byte entries, so the whole file, the table and
    // directory included, must fit in 128 sectors.
    if (total > 128)
        throw std::logic_error("fixture too large");
    std::string header;
    header += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header += std::string(16, '\0');
    // Minor version 0x3E, major version 3, byte order mark 0xFFFE, sector shift 9 for 512-byte
    // sectors, and mini sector shift 6.
    put16(header, 0x003E);
    put16(header, 0x0003);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header += std::string(6, '\0');
    put32(header, 0);          // directory sectors (version 3)
    put32(header, 1);          // FAT sectors
    put32(header, 1);          // directory start
    put32(header, 0);          // transaction
    put32(header, 4096);       // mini cutoff
    put32(header, 0xFFFFFFFE); // mini FAT start
    put32(header, 0);
    put32(header, 0xFFFFFFFE); // DIFAT start
    put32(header, 0);
    // The first of the 109 allocation-table slots in the header points at sector 0; the rest are
    // marked free.
    put32(header, 0); // DIFAT[0] = sector 0
    for (int i = 1; i < 109; ++i)
        put32(header, 0xFFFFFFFF);
    std::string fat;
    // Sector 0 is marked as an allocation-table sector, and sector 1, the one directory sector,
    // ends its own chain.
    put32(fat, 0xFFFFFFFD);
    put32(fat, 0xFFFFFFFE);
    for (std::size_t i = 0; i < streamSectors; ++i)
        put32(fat, i + 1 == streamSectors ? 0xFFFFFFFE : static_cast<std::uint32_t>(3 + i));
    // Free markers fill the rest of the 512-byte table.
    while (fat.size() < 512)
        put32(fat, 0xFFFFFFFF);
    // Builds one 128-byte directory entry. The name is widened byte by byte to UTF-16 with a
    // terminator in a 64-byte field, followed by its length in bytes (terminator included), the
    // type, the colour, no siblings and the child. Then come a zeroed class id, state bits and
    // times, and last the start sector and the size.
    auto entry = [](const std::string& entryName, int type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t size) {
        std::string e;
        for (char c : entryName)
            put16(e, static_cast<unsigned char>(c));
        put16(e, 0);
        e.resize(64, '\0');
        put16(e, static_cast<std::uint32_t>((entryName.size() + 1) * 2));
        e += static_cast<char>(type);
        e += static_cast<char>(1); // black
        put32(e, 0xFFFFFFFF);
        put32(e, 0xFFFFFFFF);
        put32(e, child);
        e += std::string(16 + 4 + 16, '\0');
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        return e;
    };
    // The root (type 5) has the stream entry, index 1, as its only child and has no mini stream.
    // The stream (type 2) starts at sector 2 with the raised size.
    std::string directory = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                            entry(streamName, 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(realSize));
    // Four 128-byte entries fill the directory sector; the ones after the two real entries are
    // empty.
    while (directory.size() < 512)
        directory += entry("", 0, 0xFFFFFFFF, 0, 0);
    return header + fat + directory + stream;
}

// The stream is a temporary, so the file is closed at once; a failed open or write is not
// reported.
inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace xlsfixture
