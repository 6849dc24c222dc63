#include "platform/spreadsheet/uno/XlsFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::libreoffice {

namespace {

constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FreeSector = 0xFFFFFFFF;

std::uint16_t u16(const std::string& b, std::size_t at)
{
    if (at + 2 > b.size())
        return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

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
        m_sectorSize = std::size_t(1) << std::min<std::uint16_t>(u16(bytes, 0x1E), 16);
        m_miniSectorSize = std::size_t(1) << std::min<std::uint16_t>(u16(bytes, 0x20), 16);
        m_miniCutoff = u32(bytes, 0x38);
        if (m_sectorSize < 128 || bytes.size() < 512) {
            truncated = true;
            return;
        }
        // The allocation table's own sectors: 109 listed in the header, more in a chain.
        std::vector<std::uint32_t> tableSectors;
        const std::uint32_t tableCount = u32(bytes, 0x2C);
        for (std::size_t i = 0; i < 109 && tableSectors.size() < tableCount; ++i)
            tableSectors.push_back(u32(bytes, 0x4C + 4 * i));
        std::uint32_t more = u32(bytes, 0x44);
        for (std::size_t guard = 0; more < EndOfChain && tableSectors.size() < tableCount && guard < 1 << 20;
             ++guard) {
            if (!inFile(more))
                break;
            std::size_t at = offset(more);
            for (std::size_t i = 0; i + 1 < m_sectorSize / 4 && tableSectors.size() < tableCount; ++i)
                tableSectors.push_back(u32(bytes, at + 4 * i));
            more = u32(bytes, at + m_sectorSize - 4);
        }
        if (tableSectors.size() < tableCount)
            truncated = true;
        for (std::uint32_t sector : tableSectors) {
            if (!inFile(sector)) {
                truncated = true;
                continue;
            }
            std::size_t at = offset(sector);
            for (std::size_t i = 0; i < m_sectorSize / 4; ++i)
                m_table.push_back(u32(bytes, at + 4 * i));
        }
        m_directory = chain(u32(bytes, 0x30), m_table, std::string::npos);
        m_root = entry(0);
        if (m_root)
            m_miniStream = chain(m_root->start, m_table, m_root->size);
        std::string miniTableBytes = chain(u32(bytes, 0x3C), m_table, std::string::npos);
        for (std::size_t i = 0; i + 4 <= miniTableBytes.size(); i += 4)
            m_miniTable.push_back(u32(miniTableBytes, i));
    }

    bool truncated = false;

    // The stream of that name (any case, ASCII) in the root storage, or nullopt.
    std::optional<std::string> stream(const std::string& name)
    {
        for (std::size_t i = 1; i * 128 < m_directory.size(); ++i) {
            std::optional<Entry> found = entry(i);
            if (!found || found->type != 2 || !sameName(found->name, name))
                continue;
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

    static bool sameName(const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

    std::size_t offset(std::uint32_t sector) const { return (std::size_t(sector) + 1) * m_sectorSize; }
    bool inFile(std::uint32_t sector) const { return offset(sector) + m_sectorSize <= m_bytes.size(); }

    std::optional<Entry> entry(std::size_t index) const
    {
        std::size_t at = index * 128;
        if (at + 128 > m_directory.size())
            return std::nullopt;
        Entry out;
        std::size_t length = std::min<std::size_t>(u16(m_directory, at + 0x40), 64);
        for (std::size_t i = 0; i + 2 < length; i += 2)
            out.name += m_directory[at + i];
        out.type = static_cast<unsigned char>(m_directory[at + 0x42]);
        out.start = u32(m_directory, at + 0x74);
        out.size = u32(m_directory, at + 0x78);
        return out;
    }

    // The bytes of a chain of sectors, `size` of them (npos: the whole chain). A chain that
    // leaves the file, or ends before `size`, marks the file as cut short.
    std::string chain(std::uint32_t sector, const std::vector<std::uint32_t>& table, std::size_t size)
    {
        std::string out;
        for (std::size_t guard = 0; sector < EndOfChain && guard <= table.size(); ++guard) {
            if (!inFile(sector)) {
                truncated = true;
                break;
            }
            out.append(m_bytes, offset(sector), m_sectorSize);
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
            out.resize(std::min(out.size(), size));
        }
        return out;
    }

    std::string miniChain(std::uint32_t sector, std::size_t size)
    {
        std::string out;
        for (std::size_t guard = 0; sector < EndOfChain && guard <= m_miniTable.size() && out.size() < size;
             ++guard) {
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

    const std::string& m_bytes;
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

std::string constantText(unsigned char value, bool error)
{
    if (!error)
        return value != 0 ? "TRUE" : "FALSE";
    switch (value) {
    case 0x00:
        return "#NULL!";
    case 0x07:
        return "#DIV/0!";
    case 0x0F:
        return "#VALUE!";
    case 0x17:
        return "#REF!";
    case 0x1D:
        return "#NAME?";
    case 0x24:
        return "#NUM!";
    default:
        return "#N/A";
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
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        std::uint16_t type = u16(stream, at);
        std::size_t length = u16(stream, at + 2);
        std::size_t data = at + 4;
        if (data + length > stream.size()) {
            facts.truncated = true;
            break;
        }
        if (at == 0 && type == Bof8)
            facts.biffVersion = u16(stream, data) == 0x0600 ? 8 : 5;
        if (type == FilePass) {
            facts.encrypted = true;
            return;
        }
        if (type == BoundSheet && length >= 8) {
            Bound bound{u32(stream, data), static_cast<unsigned char>(stream[data + 5]), {}};
            std::size_t count = static_cast<unsigned char>(stream[data + 6]);
            if (facts.biffVersion == 8) {
                bool wide = (static_cast<unsigned char>(stream[data + 7]) & 1) != 0;
                for (std::size_t i = 0; i < count && data + 8 + (i + 1) * (wide ? 2 : 1) <= data + length;
                     ++i) {
                    std::uint32_t c = wide ? u16(stream, data + 8 + 2 * i)
                                           : static_cast<unsigned char>(stream[data + 8 + i]);
                    // UTF-8 of one UTF-16 unit (sheet names seldom leave the basic plane)
                    if (c < 0x80) {
                        bound.name += static_cast<char>(c);
                    } else if (c < 0x800) {
                        bound.name += static_cast<char>(0xC0 | c >> 6);
                        bound.name += static_cast<char>(0x80 | (c & 0x3F));
                    } else {
                        bound.name += static_cast<char>(0xE0 | c >> 12);
                        bound.name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                        bound.name += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            } else {
                bound.name = stream.substr(data + 7, std::min(count, length - 7));
            }
            bounds.push_back(std::move(bound));
        }
        at = data + length;
        if (type == Eof)
            break;
    }
    for (const Bound& bound : bounds) {
        if (bound.type == 6)
            continue; // a Visual Basic module: no sheet
        XlsSheet sheet;
        sheet.name = bound.name;
        int depth = 0;
        for (std::size_t at = bound.position; at + 4 <= stream.size();) {
            std::uint16_t type = u16(stream, at);
            std::size_t length = u16(stream, at + 2);
            std::size_t data = at + 4;
            if (data + length > stream.size()) {
                facts.truncated = true;
                break;
            }
            if (type == Bof8)
                ++depth;
            else if (type == Eof && --depth <= 0)
                break;
            else if (type == BoolErr && depth == 1 && length >= 8)
                sheet.constants[{u16(stream, data) + 1, u16(stream, data + 2) + 1}] =
                    constantText(static_cast<unsigned char>(stream[data + 6]), stream[data + 7] != 0);
            at = data + length;
        }
        facts.sheets.push_back(std::move(sheet));
    }
}

} // namespace

std::optional<XlsFacts> xlsFacts(const std::string& bytes)
{
    static const std::string compoundMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    XlsFacts facts;
    if (bytes.compare(0, compoundMagic.size(), compoundMagic) == 0) {
        facts.compoundFile = true;
        CompoundFile file(bytes);
        if (file.stream("EncryptedPackage"))
            facts.encrypted = true;
        std::optional<std::string> stream = file.stream("Workbook");
        if (!stream)
            stream = file.stream("Book");
        if (stream)
            readWorkbookStream(*stream, facts);
        facts.truncated = facts.truncated || file.truncated;
        return facts;
    }
    // Excel 2 to 4 wrote the bare record stream, beginning with its BOF record.
    std::uint16_t first = u16(bytes, 0);
    if (bytes.size() >= 8 && (first == Bof4 || first == Bof3 || first == Bof2)) {
        facts.biffVersion = first == Bof4 ? 4 : first == Bof3 ? 3 : 2;
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4 + u16(bytes, at + 2))
            if (u16(bytes, at) == FilePass)
                facts.encrypted = true;
        return facts;
    }
    return std::nullopt;
}

std::optional<XlsFacts> readXlsFacts(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return xlsFacts(bytes);
}

} // namespace platform::libreoffice
