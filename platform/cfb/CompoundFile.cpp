/*
 * Reads a compound file held whole in memory. parse checks the header, gathers the allocation
 * table from the header's list and any chained list sectors, reads the directory, flattens its
 * sibling trees into a listing of paths, and then locates the small streams' area and its table,
 * in that order, since each step uses the fields the one before fills. stream finds an entry by
 * path without regard to case and reads it through the regular sector chain or the small-sector
 * chain. Every kind of damage or truncation is thrown as an Error whose text says what is wrong.
 */
#include "platform/cfb/CompoundFile.h"

#include "platform/cfb/Layout.h"

#include <algorithm>
#include <cstring>

namespace platform::cfb {

namespace {

// Only the first eight bytes are compared, never the terminating zero of the literal.
constexpr char Signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Names a chain value for error texts: the four special markers get words, and any other number is
// reported as it stands.
std::string sectorWord(std::uint32_t sector)
{
    switch (sector) {
    case FreeSector:
        return "a free sector";
    case EndOfChain:
        return "the end of the chain";
    case FatSector:
        return "an allocation table sector";
    case DifatSector:
        return "a sector of the allocation table's list";
    default:
        return "the invalid sector number " + std::to_string(sector);
    }
}

// Encodes one code point in one to four bytes, e.g. 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9
// (0x80 | 0x29).
void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A lone surrogate becomes U+FFFD.
std::string toUtf8(const std::u16string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint32_t c = name[i];
        // A high surrogate followed by a low one joins into one code point and both units are
        // consumed: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Sequence of UTF-16 units of UTF-8 text; bytes that are not UTF-8 stand for themselves (Latin-1).
std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; a continuation byte (0x80 to 0xBF) gets 0 and
        // so stands for itself.
        std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        std::uint32_t c = b;
        // A sequence that would run past the end is not decoded: its lead byte stands alone and
        // decoding resumes at the next byte.
        if (length > 1 && i + length <= text.size()) {
            // Masks off the length marker, e.g. for the 3-byte lead 0xE2, 0x7F >> 3 = 0x0F keeps
            // the value 2.
            c = b & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                // On a byte that is not a continuation, the sequence falls back to its lead byte
                // alone, and the following bytes are read anew.
                if ((next & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                c = c << 6 | (next & 0x3F);
            }
        } else if (length != 1) {
            length = 0;
        }
        if (length == 0) {
            c = b;
            length = 1;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

// The upper case the format compares names in, for the letters names are made of in practice:
// Latin, Greek and Cyrillic.
char16_t upper(char16_t c)
{
    // Shifts the lowercase ranges whose capitals sit 0x20 below them: ASCII, Latin-1 except 0xF7,
    // Greek except 0x3C2, and Cyrillic 0x430 to 0x44F.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return static_cast<char16_t>(c - 0x20);
    // The capital of 0xFF lies outside Latin-1, and the Cyrillic block 0x450 to 0x45F maps 0x50
    // down, onto 0x400 to 0x40F.
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    return c;
}

bool sameName(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

// Splits on '/' and drops empty parts, so "/a/b" and "a//b/" both give two parts; the loop runs
// once past the last separator to take the final part.
std::vector<std::u16string> splitPath(std::string_view path)
{
    std::vector<std::u16string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos)
            to = path.size();
        if (to > from)
            parts.push_back(toUtf16(path.substr(from, to - from)));
        from = to + 1;
    }
    return parts;
}

} // namespace

// Wraps a path in single quotes for error texts, with each byte below 0x20 shown as '?'.
std::string quoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path)
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out + "'";
}

bool CompoundFile::looksLikeCompoundFile(std::string_view bytes)
{
    return bytes.size() >= 8 && std::memcmp(bytes.data(), Signature, 8) == 0;
}

// Each step reads fields set by those before it: the table needs the sector size and count, the
// directory needs the table, and the small streams' area needs the root entry. Any failure throws,
// so no half-read file is returned.
CompoundFile CompoundFile::parse(std::string bytes)
{
    CompoundFile file;
    file.m_bytes = std::move(bytes);
    file.readHeader();
    file.readAllocationTable();
    file.readDirectory();
    file.listEntries();
    file.readMiniStream();
    return file;
}

void CompoundFile::readHeader()
{
    const std::string& b = m_bytes;
    // An empty input, or one whose first bytes differ from the signature, is refused; a shorter
    // input that matches as far as it goes falls through to the length check.
    if (std::memcmp(b.data(), Signature, std::min<std::size_t>(b.size(), 8)) != 0 || b.empty())
        throw Error("it is not a compound file");
    if (b.size() < 512)
        throw Error("it is cut short: it ends after " + std::to_string(b.size()) +
                    " bytes, inside the 512-byte header of its compound file");
    // The header's fields sit at fixed offsets: 0x1C the byte order mark, 0x1A the major version,
    // 0x1E and 0x20 the sector sizes as powers of two.
    if (le16(b, 0x1C) != 0xFFFE)
        throw Error("it is damaged: the compound file header's byte order mark is wrong");
    m_majorVersion = le16(b, 0x1A);
    const unsigned shift = le16(b, 0x1E);
    // Only 512-byte and 4096-byte sectors (shifts 9 and 12) and 64-byte small sectors (shift 6)
    // are accepted.
    if (shift != 9 && shift != 12)
        throw Error("it is damaged: the compound file header gives sectors of 2^" + std::to_string(shift) +
                    " bytes");
    if (le16(b, 0x20) != 6)
        throw Error("it is damaged: the compound file header gives small sectors of 2^" +
                    std::to_string(le16(b, 0x20)) + " bytes");
    m_sectorSize = std::size_t(1) << shift;
    // The header fills one whole sector, so with 4096-byte sectors sector 0 starts at 4096 and the
    // 512-byte check above is not enough.
    m_headerSize = m_sectorSize;
    m_miniSectorSize = 64;
    m_miniCutoff = le32(b, 0x38);
    if (m_miniCutoff != 4096)
        throw Error("it is damaged: the compound file header gives a small-stream limit of " +
                    std::to_string(m_miniCutoff) + " bytes");
    if (b.size() < m_headerSize)
        throw Error("it is cut short: it ends inside the " + std::to_string(m_headerSize) +
                    "-byte header of its compound file");
    // Counts the sectors after the header, rounding a short last one up: 1300 bytes in 512-byte
    // sectors give (788 + 511) / 512 = 2. The cap keeps every counted sector a regular number.
    m_sectorCount = static_cast<std::uint32_t>(std::min<std::size_t>(
        (b.size() - m_headerSize + m_sectorSize - 1) / m_sectorSize, MaxRegularSector + 1));
}

void CompoundFile::readAllocationTable()
{
    // The header gives the table's sector count at 0x2C and the first 109 of its sector numbers
    // from 0x4C; the rest lie in list sectors chained from the number at 0x44.
    const std::uint32_t fatCount = le32(m_bytes, 0x2C);
    if (fatCount > m_sectorCount)
        throw Error("it is cut short: its allocation table should fill " + std::to_string(fatCount) +
                    " sectors, and the file holds only " + std::to_string(m_sectorCount));
    for (std::size_t i = 0; i < 109 && m_fatSectors.size() < fatCount; ++i)
        m_fatSectors.push_back(le32(m_bytes, 0x4C + 4 * i));
    std::uint32_t next = le32(m_bytes, 0x44);
    std::vector<bool> seen(m_sectorCount);
    // Each list sector holds sector numbers in all but its last four bytes, which name the next
    // list sector: 127 numbers per 512-byte sector.
    const std::size_t perSector = m_sectorSize / 4 - 1;
    while (m_fatSectors.size() < fatCount) {
        if (next > MaxRegularSector)
            throw Error("it is damaged: the list of its allocation table's sectors ends after " +
                        std::to_string(m_fatSectors.size()) + " of " + std::to_string(fatCount));
        if (next >= m_sectorCount || sectorOffset(next) + m_sectorSize > m_bytes.size())
            throw Error(
                "it is cut short: the list of its allocation table's sectors goes on beyond the end of "
                "the file");
        // seen stops a list that comes back to a sector it has already read.
        if (seen[next])
            throw Error("it is damaged: the list of its allocation table's sectors loops");
        seen[next] = true;
        m_difatSectors.push_back(next);
        const std::size_t at = sectorOffset(next);
        for (std::size_t i = 0; i < perSector && m_fatSectors.size() < fatCount; ++i)
            m_fatSectors.push_back(le32(m_bytes, at + 4 * i));
        next = le32(m_bytes, at + 4 * perSector);
    }
    // The table holds one entry per four bytes of each of its sectors, in the order the list gives
    // them.
    m_fat.reserve(m_fatSectors.size() * (m_sectorSize / 4));
    for (std::uint32_t sector : m_fatSectors) {
        if (sector > MaxRegularSector)
            throw Error("it is damaged: its allocation table is said to lie in " + sectorWord(sector));
        if (sector >= m_sectorCount || sectorOffset(sector) + m_sectorSize > m_bytes.size())
            throw Error("it is cut short: its allocation table lies partly beyond the end of the file");
        const std::size_t at = sectorOffset(sector);
        for (std::size_t i = 0; i < m_sectorSize / 4; ++i)
            m_fat.push_back(le32(m_bytes, at + 4 * i));
    }
}

std::vector<std::uint32_t> CompoundFile::regularChain(std::uint32_t start, std::uint64_t size,
                                                      const std::string& what) const
{
    // With WholeChain the chain is followed to its end marker; otherwise exactly enough sectors
    // for size bytes are taken, e.g. 1000 bytes in 512-byte sectors need 2, and an end marker
    // before then is damage.
    const bool whole = size == WholeChain;
    const std::uint64_t needed = whole ? WholeChain : size / m_sectorSize + (size % m_sectorSize != 0);
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(m_sectorCount);
    std::uint32_t sector = start;
    while (chain.size() < needed) {
        if (sector == EndOfChain && whole)
            break;
        if (sector > MaxRegularSector) {
            if (sector == EndOfChain)
                throw Error("it is damaged: the sector chain of " + what + " ends after " +
                            std::to_string(chain.size() * m_sectorSize) + " of its " + std::to_string(size) +
                            " bytes");
            throw Error("it is damaged: the sector chain of " + what + " leads to " + sectorWord(sector));
        }
        if (sector >= m_sectorCount)
            throw Error("it is cut short: " + what + " goes on beyond the end of the file");
        if (seen[sector])
            throw Error("it is damaged: the sector chain of " + what + " loops");
        seen[sector] = true;
        chain.push_back(sector);
        // Only the file's last sector may be short, and only where the chain's bytes end in it.
        const std::size_t at = sectorOffset(sector);
        // A sector running past the end of the bytes is accepted only when it is the last one
        // needed and the bytes still owed, size less the earlier sectors, fit in what the file
        // holds from its start.
        if (at + m_sectorSize > m_bytes.size() &&
            (whole || chain.size() < needed || size - (needed - 1) * m_sectorSize > m_bytes.size() - at))
            throw Error("it is cut short: " + what + " goes on beyond the end of the file");
        // The table may cover fewer sectors than the file holds, and a sector without an entry
        // cannot lead on.
        if (sector >= m_fat.size())
            throw Error("it is damaged: the allocation table does not cover sector " +
                        std::to_string(sector) + " of " + what);
        sector = m_fat[sector];
    }
    return chain;
}

std::vector<std::uint32_t> CompoundFile::miniChain(std::uint32_t start, std::uint64_t size,
                                                   const std::string& what) const
{
    const bool whole = size == WholeChain;
    const std::uint64_t needed =
        whole ? WholeChain : size / m_miniSectorSize + (size % m_miniSectorSize != 0);
    // The small streams' area holds sector size / 64 small sectors per regular sector, 8 per
    // 512-byte sector; a small sector must lie within both the area and the small table.
    const std::uint64_t available = m_miniStreamSectors.size() * (m_sectorSize / m_miniSectorSize);
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(m_miniFat.size());
    std::uint32_t sector = start;
    while (chain.size() < needed) {
        if (sector == EndOfChain && whole)
            break;
        if (sector > MaxRegularSector) {
            if (sector == EndOfChain)
                throw Error("it is damaged: the small-sector chain of " + what + " ends after " +
                            std::to_string(chain.size() * m_miniSectorSize) + " of its " +
                            std::to_string(size) + " bytes");
            throw Error("it is damaged: the small-sector chain of " + what + " leads to " +
                        sectorWord(sector));
        }
        if (sector >= m_miniFat.size() || sector >= available)
            throw Error("it is damaged: " + what + " lies partly beyond the end of the small streams' area");
        if (seen[sector])
            throw Error("it is damaged: the small-sector chain of " + what + " loops");
        seen[sector] = true;
        chain.push_back(sector);
        sector = m_miniFat[sector];
    }
    return chain;
}

// Copies each sector until size is reached, taking less from the last sector when size ends inside
// it or the file ends first; regularChain has checked that such a short sector still holds every
// byte needed.
std::string CompoundFile::readRegular(const std::vector<std::uint32_t>& chain, std::uint64_t size) const
{
    std::string out;
    out.reserve(size);
    for (std::uint32_t sector : chain) {
        const std::size_t at = sectorOffset(sector);
        const std::size_t take =
            std::min<std::uint64_t>({m_sectorSize, size - out.size(), m_bytes.size() - at});
        out.append(m_bytes, at, take);
    }
    return out;
}

std::string CompoundFile::readMini(const std::vector<std::uint32_t>& chain, std::uint64_t size) const
{
    std::string out;
    out.reserve(size);
    const std::size_t perSector = m_sectorSize / m_miniSectorSize;
    for (std::uint32_t mini : chain) {
        // Small sector n lies in area sector n / perSector at offset (n % perSector) * 64: with
        // 512-byte sectors, small sector 19 is in the area's third sector at byte 192.
        const std::size_t at =
            sectorOffset(m_miniStreamSectors[mini / perSector]) + (mini % perSector) * m_miniSectorSize;
        const std::size_t take = std::min<std::uint64_t>(m_miniSectorSize, size - out.size());
        if (at + take > m_bytes.size())
            throw Error("it is cut short: the small streams' area goes on beyond the end of the file");
        out.append(m_bytes, at, take);
    }
    return out;
}

void CompoundFile::readDirectory()
{
    m_directorySectors = regularChain(le32(m_bytes, 0x30), WholeChain, "the directory");
    // Each directory sector holds sector size / 128 entries of 128 bytes, 4 per 512-byte sector.
    const std::size_t count = m_directorySectors.size() * (m_sectorSize / 128);
    if (count == 0)
        throw Error("it is damaged: its compound file has no directory");
    m_nodes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at =
            sectorOffset(m_directorySectors[i / (m_sectorSize / 128)]) + (i % (m_sectorSize / 128)) * 128;
        Node& node = m_nodes[i];
        // The stored name length is in bytes and counts the terminating zero, so at most 31 units
        // are read and a zero unit stops early: a length of 10 gives four units.
        const std::size_t units = std::min<std::size_t>(le16(m_bytes, at + 0x40) / 2, 32);
        for (std::size_t k = 0; k + 1 < units; ++k) {
            const char16_t c = static_cast<char16_t>(le16(m_bytes, at + 2 * k));
            if (c == 0)
                break;
            node.name += c;
        }
        // The type decides the entry's role: 5 is the root, 1 a storage, 2 a stream, and
        // listEntries refuses any other type reached from a tree.
        node.type = static_cast<std::uint8_t>(m_bytes[at + 0x42]);
        node.left = le32(m_bytes, at + 0x44);
        node.right = le32(m_bytes, at + 0x48);
        node.child = le32(m_bytes, at + 0x4C);
        node.start = le32(m_bytes, at + 0x74);
        // Version 3 files may leave anything in the upper half of the size.
        node.size = m_majorVersion == 3 ? le32(m_bytes, at + 0x78) : le64(m_bytes, at + 0x78);
    }
    if (m_nodes[0].type != 5)
        throw Error("it is damaged: the directory of its compound file has no root entry");
}

void CompoundFile::listEntries()
{
    // seen is shared by all storages, so an entry reached twice anywhere in the directory counts
    // as a loop, and the root, marked first, can never be reached again.
    std::vector<bool> seen(m_nodes.size());
    seen[0] = true;
    // The siblings under one storage: a binary tree, read in order.
    auto childrenOf = [&](std::uint32_t storage) {
        std::vector<std::uint32_t> ordered;
        std::vector<std::uint32_t> pending;
        std::uint32_t at = m_nodes[storage].child;
        // An in-order walk with its own stack: each node is checked for range, repeat and type
        // before it is pushed, then the walk goes left, takes the last pushed node and goes to its
        // right.
        while (at != NoStream || !pending.empty()) {
            while (at != NoStream) {
                if (at >= m_nodes.size())
                    throw Error("it is damaged: its directory refers to entry " + std::to_string(at) +
                                ", which it does not hold");
                if (seen[at])
                    throw Error("it is damaged: the entries of its directory form a loop");
                if (m_nodes[at].type != 1 && m_nodes[at].type != 2)
                    throw Error("it is damaged: its directory refers to an unused entry");
                seen[at] = true;
                pending.push_back(at);
                at = m_nodes[at].left;
            }
            const std::uint32_t node = pending.back();
            pending.pop_back();
            ordered.push_back(node);
            at = m_nodes[node].right;
        }
        return ordered;
    };
    struct Work
    {
        std::uint32_t node;
        std::string parent;
    };
    std::vector<Work> work;
    auto pushChildren = [&](std::uint32_t storage, const std::string& path) {
        const auto children = childrenOf(storage);
        // Children are pushed in reverse so they pop in order, and a storage's children are pushed
        // as it is listed, so each storage is followed directly by its whole contents.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            work.push_back({*it, path});
    };
    pushChildren(0, "");
    while (!work.empty()) {
        const Work item = std::move(work.back());
        work.pop_back();
        const Node& node = m_nodes[item.node];
        Entry entry;
        entry.name = toUtf8(node.name);
        entry.path = item.parent.empty() ? entry.name : item.parent + "/" + entry.name;
        entry.type = node.type == 1 ? EntryType::Storage : EntryType::Stream;
        // Storages are listed with size 0; a stream's size is taken from the directory as it
        // stands and only checked when the stream is read.
        entry.size = node.type == 2 ? node.size : 0;
        m_listing.push_back(entry);
        m_listingNodes.push_back(item.node);
        if (node.type == 1)
            pushChildren(item.node, entry.path);
    }
}

void CompoundFile::readMiniStream()
{
    // The root entry's start and size locate the small streams' area; with size 0 the area has no
    // sectors, so miniChain finds no small sector within it.
    const Node& root = m_nodes[0];
    if (root.size > 0)
        m_miniStreamSectors = regularChain(root.start, root.size, "the small streams' area");
    const std::uint32_t first = le32(m_bytes, 0x3C);
    // The small table is read only when the header gives both a first sector at 0x3C and a nonzero
    // sector count at 0x40; otherwise it stays empty.
    if (first != EndOfChain && le32(m_bytes, 0x40) != 0) {
        m_miniFatSectors = regularChain(first, WholeChain, "the small streams' allocation table");
        m_miniFat.reserve(m_miniFatSectors.size() * (m_sectorSize / 4));
        for (std::uint32_t sector : m_miniFatSectors)
            for (std::size_t i = 0; i < m_sectorSize / 4; ++i)
                m_miniFat.push_back(le32(m_bytes, sectorOffset(sector) + 4 * i));
    }
}

// Gives the entry index of the stream at path, or npos when a part is missing, an inner part names
// a stream, or the last part names a storage.
std::size_t CompoundFile::findStream(std::string_view path) const
{
    const auto parts = splitPath(path);
    if (parts.empty())
        return std::string::npos;
    std::uint32_t storage = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Walk the sibling tree: every listed node was checked for loops and range when listed.
        std::vector<std::uint32_t> pending{m_nodes[storage].child};
        std::uint32_t found = NoStream;
        while (!pending.empty() && found == NoStream) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            if (at == NoStream)
                continue;
            if (sameName(m_nodes[at].name, parts[i]))
                found = at;
            pending.push_back(m_nodes[at].left);
            pending.push_back(m_nodes[at].right);
        }
        if (found == NoStream)
            return std::string::npos;
        const bool last = i + 1 == parts.size();
        if (last != (m_nodes[found].type == 2))
            return std::string::npos;
        storage = found;
    }
    return storage;
}

bool CompoundFile::hasStream(std::string_view path) const
{
    return findStream(path) != std::string::npos;
}

// At most limit bytes are read, but the chain is built for the stream's full size, so a broken or
// short chain is reported even where the limit would not reach it.
std::string CompoundFile::stream(std::string_view path, std::uint64_t limit) const
{
    const std::size_t index = findStream(path);
    if (index == std::string::npos)
        throw Error("it has no stream " + quoted(std::string(path)));
    const Node& node = m_nodes[index];
    const std::string what = "stream " + quoted(std::string(path));
    if (node.size == 0)
        return {};
    const std::uint64_t size = std::min(node.size, limit);
    // Reading goes through the small-sector chain or the regular chain, as isMini decides for this
    // entry.
    if (isMini(node))
        return readMini(miniChain(node.start, node.size, what), size);
    return readRegular(regularChain(node.start, node.size, what), size);
}

} // namespace platform::cfb
