/*
 * Reads what LibreOffice does not report about an Excel binary workbook: its format version,
 * whether it is encrypted or cut short, its sheets' names, their boolean and error constants, the
 * cells that call functions LibreOffice reads without a name, and the other workbooks it links to.
 * xlsFacts checks for a compound file, lets CompoundFile follow its allocation tables to the
 * "Workbook" or "Book" stream, and hands that stream to readWorkbookStream. That function walks
 * the records with forEachRecord: first the global records up to the first EOF, then each sheet's
 * records from the position its BoundSheet record gives. A bare Excel 2 to 4 stream yields only
 * its version and encryption. Every reader ORs into one truncated flag instead of failing.
 */
#include "platform/spreadsheet/uno/XlsFile.h"

#include "platform/spreadsheet/common/ErrorCode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::libreoffice {

namespace {

// Chain walks stop at any value from EndOfChain up, so FreeSector also ends a walk; chain() treats
// meeting it as a cut-short file.
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FreeSector = 0xFFFFFFFF;

// Little-endian: the bytes 0x34 0x12 give 0x1234. A read past the end yields 0 instead of failing,
// so the header fields of a short or damaged file come out as zero.
std::uint16_t u16(const std::string& b, std::size_t at)
{
    if (at + 2 > b.size())
        return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Built from two u16 reads; it yields 0 when fewer than four bytes remain, even if two of them
// exist.
std::uint32_t u32(const std::string& b, std::size_t at)
{
    if (at + 4 > b.size())
        return 0;
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// An OLE compound file: sectors chained through the allocation table, a directory of streams.
class CompoundFile
{
public:
    explicit CompoundFile(const std::string& bytes) : m_bytes(bytes)
    {
        // The header field is a power of two capped at 16: a shift of 9 gives 512-byte sectors, 6
        // gives 64-byte mini sectors.
        m_sectorSize = std::size_t(1) << std::min<std::uint16_t>(u16(bytes, 0x1E), 16);
        m_miniSectorSize = std::size_t(1) << std::min<std::uint16_t>(u16(bytes, 0x20), 16);
        m_miniCutoff = u32(bytes, 0x38);
        // Under 128-byte sectors or a file shorter than one header block, nothing more is read:
        // the directory stays empty, so stream() finds nothing.
        if (m_sectorSize < 128 || bytes.size() < 512) {
            truncated = true;
            return;
        }
        // The allocation table's own sectors: 109 listed in the header, more in a chain.
        std::vector<std::uint32_t> tableSectors;
        // The declared count of allocation table sectors bounds both loops. The header lists the
        // first 109, and further ones follow in a chain starting at 0x44.
        const std::uint32_t tableCount = u32(bytes, 0x2C);
        for (std::size_t i = 0; i < 109 && tableSectors.size() < tableCount; ++i)
            tableSectors.push_back(u32(bytes, 0x4C + 4 * i));
        std::uint32_t more = u32(bytes, 0x44);
        // The guard caps the walk at 2^20 sectors so that a chain looping back on itself cannot
        // run forever.
        for (std::size_t guard = 0; more < EndOfChain && tableSectors.size() < tableCount && guard < 1 << 20;
             ++guard) {
            if (!inFile(more))
                break;
            std::size_t at = offset(more);
            // Each sector of that chain holds sectorSize/4 - 1 entries, because its last four
            // bytes point to the next sector. Sectors of 512 bytes hold 127.
            for (std::size_t i = 0; i + 1 < m_sectorSize / 4 && tableSectors.size() < tableCount; ++i)
                tableSectors.push_back(u32(bytes, at + 4 * i));
            more = u32(bytes, at + m_sectorSize - 4);
        }
        // A declared count the file cannot supply marks it cut short, but the sectors found are
        // still used.
        if (tableSectors.size() < tableCount)
            truncated = true;
        for (std::uint32_t sector : tableSectors) {
            if (!inFile(sector)) {
                truncated = true;
                continue;
            }
            std::size_t at = offset(sector);
            // Every table sector adds sectorSize/4 entries, which map one sector number to the
            // next in its chain.
            for (std::size_t i = 0; i < m_sectorSize / 4; ++i)
                m_table.push_back(u32(bytes, at + 4 * i));
        }
        // The directory is read to the end of its chain. Entry 0 is the root, whose chain of
        // root-size bytes is the mini stream that small streams live in. The mini table comes from
        // its own chain.
        m_directory = chain(u32(bytes, 0x30), m_table, std::string::npos);
        m_root = entry(0);
        if (m_root)
            m_miniStream = chain(m_root->start, m_table, m_root->size);
        std::string miniTableBytes = chain(u32(bytes, 0x3C), m_table, std::string::npos);
        for (std::size_t i = 0; i + 4 <= miniTableBytes.size(); i += 4)
            m_miniTable.push_back(u32(miniTableBytes, i));
    }

    // Public, and set again by any later stream() call, so it is only complete after every stream
    // has been read.
    bool truncated = false;

    // The stream of that name (any case, ASCII) in the root storage, or nullopt.
    std::optional<std::string> stream(const std::string& name)
    {
        // Entries are 128 bytes each; the scan starts at 1, past the root, and takes only entries
        // of type 2.
        for (std::size_t i = 1; i * 128 < m_directory.size(); ++i) {
            std::optional<Entry> found = entry(i);
            if (!found || found->type != 2 || !sameName(found->name, name))
                continue;
            // Streams under the cutoff come from the mini stream: with a cutoff of 4096, a
            // 3000-byte stream is read through miniChain, a 5000-byte one through chain.
            if (found->size < m_miniCutoff)
                return miniChain(found->start, found->size);
            return chain(found->start, m_table, found->size);
        }
        return std::nullopt;
    }

private:
    struct Entry
    {
        std::string name; // ASCII letters of the UTF-16 name
        int type = 0;
        std::uint32_t start = 0;
        std::size_t size = 0;
    };

    // ASCII-only case folding; names of different length never match.
    static bool sameName(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

    // The header fills the first sector-sized block, so sector n starts at (n + 1) * sectorSize:
    // with 512-byte sectors, sector 0 starts at 512.
    std::size_t offset(std::uint32_t sector) const { return (std::size_t(sector) + 1) * m_sectorSize; }
    // True only if the whole sector lies inside the bytes, so a partial last sector counts as
    // outside.
    bool inFile(std::uint32_t sector) const { return offset(sector) + m_sectorSize <= m_bytes.size(); }

    std::optional<Entry> entry(std::size_t index) const
    {
        std::size_t at = index * 128;
        if (at + 128 > m_directory.size())
            return std::nullopt;
        Entry out;
        // The name length field counts bytes, including the terminating unit, and is capped at the
        // 64 bytes of the name field. Only the low byte of each UTF-16 unit is kept, and the last
        // unit is skipped: a length of 10 keeps four characters.
        std::size_t length = std::min<std::size_t>(u16(m_directory, at + 0x40), 64);
        for (std::size_t i = 0; i + 2 < length; i += 2)
            out.name += m_directory[at + i];
        out.type = static_cast<unsigned char>(m_directory[at + 0x42]);
        out.start = u32(m_directory, at + 0x74);
        // Only the low 32 bits of the size field are read.
        out.size = u32(m_directory, at + 0x78);
        return out;
    }

    // The bytes of a chain of sectors, `size` of them (npos: the whole chain). A chain that
    // leaves the file, or ends before `size`, marks the file as cut short.
    std::string chain(std::uint32_t sector, const std::vector<std::uint32_t>& table, std::size_t size)
    {
        std::string out;
        // The guard allows at most table-size + 1 sectors, so a looping chain ends. A next sector
        // outside the table is handled as FreeSector.
        for (std::size_t guard = 0; sector < EndOfChain && guard <= table.size(); ++guard) {
            if (!inFile(sector)) {
                truncated = true;
                break;
            }
            out.append(m_bytes, offset(sector), m_sectorSize);
            // Stops as soon as `size` bytes are gathered, without following the rest of the chain.
            if (size != std::string::npos && out.size() >= size)
                break;
            sector = sector < table.size() ? table[sector] : FreeSector;
            if (sector == FreeSector) {
                truncated = true;
                break;
            }
        }
        if (size != std::string::npos) {
            if (out.size() < size)
                truncated = true;
            // The last sector is usually only partly used, so the result is cut to `size`.
            out.resize(std::min(out.size(), size));
        }
        return out;
    }

    std::string miniChain(std::uint32_t sector, std::size_t size)
    {
        std::string out;
        // FreeSector lies above EndOfChain, so it ends this walk like an end mark. Only running
        // short of `size` marks the file cut short.
        for (std::size_t guard = 0; sector < EndOfChain && guard <= m_miniTable.size() && out.size() < size;
             ++guard) {
            // Mini sectors are offsets into the mini stream: sector 3 of 64-byte mini sectors
            // starts at byte 192.
            std::size_t at = std::size_t(sector) * m_miniSectorSize;
            if (at + m_miniSectorSize > m_miniStream.size()) {
                truncated = true;
                break;
            }
            out.append(m_miniStream, at, m_miniSectorSize);
            sector = sector < m_miniTable.size() ? m_miniTable[sector] : FreeSector;
        }
        if (out.size() < size)
            truncated = true;
        out.resize(std::min(out.size(), size));
        return out;
    }

    // Held by reference: the caller's bytes must outlive the object, as they do in xlsFacts.
    const std::string& m_bytes;
    // Defaults only; the constructor always overwrites all three from the header.
    std::size_t m_sectorSize = 512;
    std::size_t m_miniSectorSize = 64;
    std::size_t m_miniCutoff = 4096;
    std::vector<std::uint32_t> m_table;
    std::vector<std::uint32_t> m_miniTable;
    std::string m_directory;
    std::string m_miniStream;
    std::optional<Entry> m_root;
};

constexpr std::uint16_t Bof8 = 0x0809, Bof4 = 0x0409, Bof3 = 0x0209, Bof2 = 0x0009;
constexpr std::uint16_t Eof = 0x000A, FilePass = 0x002F, BoundSheet = 0x0085, BoolErr = 0x0205;
constexpr std::uint16_t Formula = 0x0006, SharedFormula = 0x04BC, ArrayFormula = 0x0221, SupBook = 0x01AE;

// UTF-8 of one UTF-16 unit (the names in a workbook seldom leave the basic plane).
void appendUtf8(std::string& out, std::uint32_t c)
{
    // Writes one, two or three bytes. For 0xE9 the result is 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The functions of the file format's function table that LibreOffice reads as a call of no
// name: the worksheet functions it lacks and the commands of macro sheets.
const char* unnamedFunction(std::uint16_t index)
{
    struct Entry
    {
        std::uint16_t index;
        const char* name;
    };
    // Must stay sorted by index and free of duplicates, because the lookup below is a binary
    // search.
    static constexpr Entry entries[] = {
        {53, "GOTO"},
        {54, "HALT"},
        {55, "RETURN"},
        {79, "ABSREF"},
        {80, "RELREF"},
        {81, "ARGUMENT"},
        {84, "ERROR"},
        {85, "STEP"},
        {87, "ECHO"},
        {88, "SET.NAME"},
        {89, "CALLER"},
        {90, "DEREF"},
        {91, "WINDOWS"},
        {92, "SERIES"},
        {93, "DOCUMENTS"},
        {94, "ACTIVE.CELL"},
        {95, "SELECTION"},
        {96, "RESULT"},
        {103, "LINKS"},
        {104, "INPUT"},
        {106, "GET.FORMULA"},
        {107, "GET.NAME"},
        {108, "SET.VALUE"},
        {110, "EXEC"},
        {122, "NAMES"},
        {123, "DIRECTORY"},
        {132, "FOPEN"},
        {133, "FCLOSE"},
        {134, "FSIZE"},
        {135, "FREADLN"},
        {136, "FREAD"},
        {137, "FWRITELN"},
        {138, "FWRITE"},
        {139, "FPOS"},
        {145, "GET.DEF"},
        {146, "REFTEXT"},
        {147, "TEXTREF"},
        {149, "REGISTER"},
        {150, "CALL"},
        {151, "ADD.BAR"},
        {152, "ADD.MENU"},
        {153, "ADD.COMMAND"},
        {154, "ENABLE.COMMAND"},
        {155, "CHECK.COMMAND"},
        {156, "RENAME.COMMAND"},
        {157, "SHOW.BAR"},
        {158, "DELETE.MENU"},
        {159, "DELETE.COMMAND"},
        {160, "GET.CHART.ITEM"},
        {161, "DIALOG.BOX"},
        {166, "FILES"},
        {170, "CANCEL.KEY"},
        {171, "FOR"},
        {172, "WHILE"},
        {173, "BREAK"},
        {174, "NEXT"},
        {175, "INITIATE"},
        {176, "REQUEST"},
        {177, "POKE"},
        {178, "EXECUTE"},
        {179, "TERMINATE"},
        {180, "RESTART"},
        {181, "HELP"},
        {182, "GET.BAR"},
        {185, "GET.CELL"},
        {186, "GET.WORKSPACE"},
        {187, "GET.WINDOW"},
        {188, "GET.DOCUMENT"},
        {191, "GET.NOTE"},
        {192, "NOTE"},
        {200, "DELETE.BAR"},
        {201, "UNREGISTER"},
        {223, "ELSE"},
        {224, "ELSE.IF"},
        {225, "END.IF"},
        {226, "FOR.CELL"},
        {236, "CREATE.OBJECT"},
        {237, "VOLATILE"},
        {238, "LAST.ERROR"},
        {239, "CUSTOM.UNDO"},
        {240, "CUSTOM.REPEAT"},
        {241, "FORMULA.CONVERT"},
        {242, "GET.LINK.INFO"},
        {243, "TEXT.BOX"},
        {245, "GROUP"},
        {246, "GET.OBJECT"},
        {248, "PAUSE"},
        {251, "RESUME"},
        {253, "ADD.TOOLBAR"},
        {254, "DELETE.TOOLBAR"},
        {256, "RESET.TOOLBAR"},
        {257, "EVALUATE"},
        {258, "GET.TOOLBAR"},
        {259, "GET.TOOL"},
        {260, "SPELLING.CHECK"},
        {262, "APP.TITLE"},
        {263, "WINDOW.TITLE"},
        {264, "SAVE.TOOLBAR"},
        {265, "ENABLE.TOOL"},
        {266, "PRESS.TOOL"},
        {267, "REGISTER.ID"},
        {268, "GET.WORKBOOK"},
        {334, "MOVIE.COMMAND"},
        {335, "GET.MOVIE"},
        {338, "PIVOT.ADD.DATA"},
        {339, "GET.PIVOT.TABLE"},
        {340, "GET.PIVOT.FIELD"},
        {341, "GET.PIVOT.ITEM"},
        {348, "SCENARIO.GET"},
        {349, "OPTIONS.LISTS.GET"},
        {352, "DATESTRING"},
        {353, "NUMBERSTRING"},
        {355, "OPEN.DIALOG"},
        {356, "SAVE.DIALOG"},
        {357, "VIEW.GET"},
        {360, "PHONETIC"},
        {369, "THAIDAYOFWEEK"},
        {370, "THAIDIGIT"},
        {371, "THAIMONTHOFYEAR"},
        {372, "THAINUMSOUND"},
        {373, "THAINUMSTRING"},
        {374, "THAISTRINGLENGTH"},
        {375, "ISTHAIDIGIT"},
        {376, "ROUNDBAHTDOWN"},
        {377, "ROUNDBAHTUP"},
        {378, "THAIYEAR"},
        {379, "RTD"},
        {380, "ISHYPERLINK"},
    };
    const Entry* found =
        std::lower_bound(std::begin(entries), std::end(entries), index,
                         [](const Entry& entry, std::uint16_t wanted) { return entry.index < wanted; });
    // nullptr for any function LibreOffice reads with its name, so those cells are left out of the
    // facts.
    return found != std::end(entries) && found->index == index ? found->name : nullptr;
}

// The names of the calls of `unnamedFunction`s in a BIFF8 formula's tokens, in their order
// there (reverse Polish: an inner call first). Empty when a token is not understood.
std::vector<std::string> unnamedCalls(const std::string& tokens)
{
    // Each token is one byte followed by a payload whose size depends on its kind. The walk only
    // needs those sizes to reach the function tokens. Any token it cannot size, or one running
    // past the end, makes the result empty, so a formula yields all of its names or none.
    std::vector<std::string> names;
    for (std::size_t at = 0; at < tokens.size();) {
        const auto ptg = static_cast<unsigned char>(tokens[at]);
        std::size_t size = 0;
        if (ptg >= 0x03 && ptg <= 0x16) {
            size = 0; // operators, parentheses, a missing argument
        } else if (ptg == 0x01 || ptg == 0x02) {
            size = 4; // the cell of a shared or array formula, a data table
        } else if (ptg == 0x17) {
            if (at + 2 >= tokens.size())
                return {};
            const std::size_t length = static_cast<unsigned char>(tokens[at + 1]);
            // A string token has a length byte and a flags byte; bit 0 of the flags means two
            // bytes per character. Three wide characters give a size of 2 + 6 = 8.
            size = 2 + length * ((tokens[at + 2] & 1) != 0 ? 2 : 1);
        } else if (ptg == 0x19) {
            if (at + 3 >= tokens.size())
                return {};
            size = 3;
            // With that flag set, the count at at+2 is followed by count + 1 two-byte offsets: a
            // count of 2 gives a size of 3 + 6 = 9.
            if ((tokens[at + 1] & 0x04) != 0) // CHOOSE's jump table
                size += (std::size_t(u16(tokens, at + 2)) + 1) * 2;
        } else if (ptg == 0x1C || ptg == 0x1D) {
            // These tokens carry one, two and eight bytes of payload.
            size = 1;
        } else if (ptg == 0x1E) {
            size = 2;
        } else if (ptg == 0x1F) {
            size = 8;
        } else if (ptg >= 0x20) {
            // From 0x20 up, the low five bits choose the token and the bits above them its class:
            // 0x21, 0x41 and 0x61 all become 0x01.
            switch (ptg & 0x1F) {
            case 0x00: // array constant: its values follow the tokens
                size = 7;
                break;
            case 0x01:   // a function of fixed arguments
            case 0x02: { // a function of variable arguments
                // `index` is 1 or 2. A fixed-argument call keeps its function number at at+1. A
                // variable one has an argument count there and the number at at+2, with its top
                // bit masked off. The check rejects a number that would end past the tokens.
                const std::size_t index = ptg & 0x1F;
                if (at + 1 + index + 1 >= tokens.size() + 1)
                    return {};
                const std::uint16_t function = index == 1
                                                   ? u16(tokens, at + 1)
                                                   : static_cast<std::uint16_t>(u16(tokens, at + 2) & 0x7FFF);
                if (const char* name = unnamedFunction(function))
                    names.emplace_back(name);
                size = index == 1 ? 2 : 3;
                break;
            }
            case 0x03:
            case 0x04:
            case 0x0A:
            case 0x0C:
                size = 4; // name, cell, cell in error, relative cell
                break;
            case 0x05:
            case 0x0B:
            case 0x0D:
                size = 8; // area, area in error, relative area
                break;
            case 0x06:
            case 0x07:
            case 0x08:
                size = 6; // memory areas
                break;
            case 0x09:
                size = 2;
                break;
            case 0x19:
            case 0x1A:
            case 0x1C:
                size = 6; // external name, 3-D cell, 3-D cell in error
                break;
            case 0x1B:
            case 0x1D:
                size = 10; // 3-D areas
                break;
            default:
                return {};
            }
        } else {
            return {};
        }
        // Every branch sets `size`, so the walk always moves forward by at least one byte.
        at += 1 + size;
        if (at > tokens.size())
            return {};
    }
    return names;
}

// A workbook's address of another workbook as the file encodes it: "\x01" then drive, root,
// folder and parent marks between the names; a plain name is relative to the workbook.
std::string decodedLink(const std::u32string& path)
{
    // A path without the leading 1 is taken as it stands, a unit at a time.
    if (path.empty() || path[0] != 1) {
        std::string out;
        for (char32_t c : path)
            appendUtf8(out, c);
        return out;
    }
    std::string out;
    bool windows = false;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const char32_t c = path[i];
        // A 1 inside the path marks a drive letter, giving "C:\", or, when followed by '@', a
        // network share's two backslashes. Either makes the whole result use backslashes.
        if (c == 1 && i + 1 < path.size()) {
            windows = true;
            if (path[++i] == '@') {
                out += "\\\\";
            } else {
                appendUtf8(out, path[i]);
                out += ":\\";
            }
        } else if (c == 2 || c == 3) {
            // The separator is left as a placeholder because its kind is known only once the whole
            // path is seen: [1, 'd', 'i', 'r', 3, 'a', '.', 'x', 'l', 's'] ends as "dir/a.xls",
            // and [1, 4, 'a', '.', 'x', 'l', 's'] ends as "../a.xls".
            out += '\x01'; // a separator, written below
        } else if (c == 4) {
            out += "..\x01";
        } else if (c == 5 && i + 1 < path.size()) {
            // an address of a transfer protocol (http://...), counted, as it stands
            const std::size_t length = path[++i];
            // The count is the next unit; copying also stops at the end of the path, whatever the
            // count says.
            for (std::size_t k = 0; k < length && i + 1 < path.size(); ++k)
                appendUtf8(out, path[++i]);
        } else if (c >= 6 && c <= 8) {
            // the program's start-up or library folders: no path of this machine
        } else {
            appendUtf8(out, c);
        }
    }
    std::replace(out.begin(), out.end(), '\x01', windows ? '\\' : '/');
    return out;
}

// A nonzero boolean reads as TRUE. An error code the shared table does not know reads as "#N/A".
std::string constantText(unsigned char value, bool error)
{
    if (!error)
        return value != 0 ? "TRUE" : "FALSE";
    const char* text = spreadsheet::common::errorCodeText(value);
    return text != nullptr ? text : "#N/A";
}

// Calls `visit(type, data, length)` for each record of the stream from `at` on (`data` is where the
// record's data begins) until it returns false or the stream ends; a record that runs past the end
// marks the facts truncated.
template <typename Visit>
void forEachRecord(const std::string& stream, std::size_t at, XlsFacts& facts, Visit visit)
{
    // A final fragment shorter than a record header ends the walk without marking anything cut
    // short. Only a record whose declared length runs past the end does.
    while (at + 4 <= stream.size()) {
        const std::uint16_t type = u16(stream, at);
        const std::size_t length = u16(stream, at + 2);
        const std::size_t data = at + 4;
        if (data + length > stream.size()) {
            facts.truncated = true;
            return;
        }
        if (!visit(type, data, length))
            return;
        at = data + length;
    }
}

// The sheet names and constants of a BIFF5 or BIFF8 workbook stream.
void readWorkbookStream(const std::string& stream, XlsFacts& facts)
{
    struct Bound
    {
        std::uint32_t position;
        int type;
        std::string name;
    };
    std::vector<Bound> bounds;
    // The stream is BIFF8 only if its first record is a BOF whose version field is 0x0600.
    const bool biff8 = stream.size() >= 6 && u16(stream, 0) == Bof8 && u16(stream, 4) == 0x0600;
    bool filePass = false;
    forEachRecord(stream, 0, facts, [&](std::uint16_t type, std::size_t data, std::size_t length) {
        // `data == 4` singles out the first record. A first record of another type leaves
        // biffVersion as it was.
        if (data == 4 && type == Bof8)
            facts.biffVersion = u16(stream, data) == 0x0600 ? 8 : 5;
        if (type == FilePass) {
            // Nothing past an encryption record can be read as plain records, so the walk stops
            // and no sheets are reported.
            facts.encrypted = filePass = true;
            return false;
        }
        if (type == BoundSheet && length >= 8) {
            // The sheet's stream position is at data, its type at data+5 and its name length at
            // data+6. A BIFF8 name has a flags byte at data+7 and starts at data+8; a BIFF5 name
            // starts at data+7 and is kept as raw bytes.
            Bound bound{u32(stream, data), static_cast<unsigned char>(stream[data + 5]), {}};
            std::size_t count = static_cast<unsigned char>(stream[data + 6]);
            if (facts.biffVersion == 8) {
                bool wide = (static_cast<unsigned char>(stream[data + 7]) & 1) != 0;
                for (std::size_t i = 0; i < count && data + 8 + (i + 1) * (wide ? 2 : 1) <= data + length;
                     ++i) {
                    std::uint32_t c = wide ? u16(stream, data + 8 + 2 * i)
                                           : static_cast<unsigned char>(stream[data + 8 + i]);
                    appendUtf8(bound.name, c);
                }
            } else {
                bound.name = stream.substr(data + 7, std::min(count, length - 7));
            }
            bounds.push_back(std::move(bound));
        }
        if (type == SupBook && biff8 && length >= 5) {
            const std::uint16_t count = u16(stream, data + 2);
            // Only the two marked counts are skipped; any other count is the length of a workbook
            // address starting at data+5.
            if (count != 0x0401 && count != 0x3A01) { // not this workbook, not an add-in
                const bool wide = (stream[data + 4] & 1) != 0;
                std::u32string path;
                for (std::size_t i = 0; i < count && data + 5 + (i + 1) * (wide ? 2 : 1) <= data + length;
                     ++i)
                    path += wide ? u16(stream, data + 5 + 2 * i)
                                 : static_cast<unsigned char>(stream[data + 5 + i]);
                // One space marks an entry no longer used, one control character a reference to
                // the caller's own sheet: neither names another workbook.
                if (path.size() != 1 || path[0] > U' ')
                    facts.links.push_back(decodedLink(path));
            }
        }
        // The first EOF ends the global records, and with it this walk.
        return type != Eof;
    });
    if (filePass)
        return;
    for (const Bound& bound : bounds) {
        // Skipping these means facts.sheets can hold fewer sheets than the BoundSheet records.
        if (bound.type == 6)
            continue; // a Visual Basic module: no sheet
        XlsSheet sheet;
        sheet.name = bound.name;
        // Only BOF records raise the depth, so the records of a substream inside the sheet are at
        // depth 2 or more and are ignored. The EOF that brings the depth back to 0 ends the sheet.
        int depth = 0;
        // The tokens of shared and array formulas by their first cell; the cells of one point
        // to it.
        std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> groups;
        std::vector<
            std::pair<std::pair<std::uint16_t, std::uint16_t>, std::pair<std::uint16_t, std::uint16_t>>>
            members;
        forEachRecord(
            stream, bound.position, facts, [&](std::uint16_t type, std::size_t data, std::size_t length) {
                if (type == Bof8)
                    ++depth;
                else if (type == Eof && --depth <= 0)
                    return false;
                else if (type == BoolErr && depth == 1 && length >= 8)
                    sheet.constants[{u16(stream, data) + 1, u16(stream, data + 2) + 1}] =
                        constantText(static_cast<unsigned char>(stream[data + 6]), stream[data + 7] != 0);
                else if (type == Formula && depth == 1 && biff8 && length >= 22) {
                    const std::pair<std::uint16_t, std::uint16_t> cell{u16(stream, data),
                                                                       u16(stream, data + 2)};
                    const std::string tokens =
                        stream.substr(data + 22, std::min<std::size_t>(u16(stream, data + 20), length - 22));
                    // Five tokens starting with 0x01 only point to the first cell of a shared or
                    // array formula, given as row and column. Such cells are resolved after the
                    // sheet is read, so a group record may come after the cells that point to it.
                    if (tokens.size() == 5 && tokens[0] == 0x01) {
                        members.push_back({cell, {u16(tokens, 1), u16(tokens, 3)}});
                    } else if (std::vector<std::string> names = unnamedCalls(tokens); !names.empty()) {
                        sheet.unnamedFunctions[{cell.first + 1, cell.second + 1}] = std::move(names);
                    }
                } else if ((type == SharedFormula || type == ArrayFormula) && depth == 1 && length >= 10) {
                    // The group's tokens start after a 10-byte header for a shared formula and a
                    // 14-byte one for an array formula. Their length is the header's last two
                    // bytes, cut to what the record holds.
                    const std::size_t header = type == SharedFormula ? 10 : 14;
                    if (length >= header) {
                        const std::size_t size =
                            std::min<std::size_t>(u16(stream, data + header - 2), length - header);
                        // Keyed by first row and first column, stored from 0, to match the
                        // pointers collected in `members`.
                        groups[{u16(stream, data), static_cast<unsigned char>(stream[data + 4])}] =
                            stream.substr(data + header, size);
                    }
                }
                return true;
            });
        // A pointer with no matching group adds nothing; a cell found in a group gets that group's
        // names.
        for (const auto& [cell, first] : members) {
            auto group = groups.find(first);
            if (group == groups.end())
                continue;
            if (std::vector<std::string> names = unnamedCalls(group->second); !names.empty())
                sheet.unnamedFunctions[{cell.first + 1, cell.second + 1}] = std::move(names);
        }
        facts.sheets.push_back(std::move(sheet));
    }
}

} // namespace

std::optional<XlsFacts> xlsFacts(const std::string& bytes)
{
    // A file that starts with this signature is read as a compound file.
    static const std::string compoundMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    XlsFacts facts;
    if (bytes.compare(0, compoundMagic.size(), compoundMagic) == 0) {
        facts.compoundFile = true;
        CompoundFile file(bytes);
        // Having an "EncryptedPackage" stream marks the file encrypted.
        if (file.stream("EncryptedPackage"))
            facts.encrypted = true;
        std::optional<std::string> stream = file.stream("Workbook");
        // "Workbook" is tried first, then "Book"; if neither exists, facts come back with no
        // sheets.
        if (!stream)
            stream = file.stream("Book");
        if (stream)
            readWorkbookStream(*stream, facts);
        // Reading the streams can mark the compound file cut short, so its flag is merged only
        // after all of them have been read.
        facts.truncated = facts.truncated || file.truncated;
        return facts;
    }
    // Excel 2 to 4 wrote the bare record stream, beginning with its BOF record.
    std::uint16_t first = u16(bytes, 0);
    if (bytes.size() >= 8 && (first == Bof4 || first == Bof3 || first == Bof2)) {
        facts.biffVersion = first == Bof4 ? 4 : first == Bof3 ? 3 : 2;
        // The bare stream is scanned only for an encryption record: no sheets, constants or links
        // are read from it, and a record running past the end ends the scan silently.
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4 + u16(bytes, at + 2))
            if (u16(bytes, at) == FilePass)
                facts.encrypted = true;
        return facts;
    }
    // Neither a compound file nor a bare stream: nullopt, not facts of an empty workbook.
    return std::nullopt;
}

std::optional<XlsFacts> readXlsFacts(const std::string& path)
{
    // A file that cannot be opened gives nullopt, just as a file that is no Excel binary does. An
    // opened file is read into memory whole.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return xlsFacts(bytes);
}

} // namespace platform::libreoffice
