#include "platform/cfb/CompoundFile.h"

#include "platform/cfb/Layout.h"

#include <algorithm>

namespace platform::cfb {

// Replaces one stream's content in a copy of the file. Works on copies of the allocation tables
// and writes back only the table sectors, header fields and directory entries the new content
// changes; every sector of anything else keeps its place and its bytes.
class Writer
{
public:
    explicit Writer(const CompoundFile& file)
        : m_file(file), m_bytes(file.m_bytes), m_ss(file.m_sectorSize), m_sectorCount(file.m_sectorCount),
          m_fat(file.m_fat), m_fatSectors(file.m_fatSectors), m_difatSectors(file.m_difatSectors),
          m_miniFat(file.m_miniFat), m_miniFatSectors(file.m_miniFatSectors),
          m_miniStreamSectors(file.m_miniStreamSectors), m_miniStreamSize(file.m_nodes[0].size),
          m_miniStreamStart(file.m_nodes[0].start)
    {}

    std::string replace(std::size_t index, const std::string& what, std::string_view content);

private:
    using Chain = std::vector<std::uint32_t>;

    std::size_t offset(std::uint32_t sector) const { return m_file.m_headerSize + sector * m_ss; }
    std::size_t miniOffset(std::uint32_t mini) const
    {
        const std::size_t perSector = m_ss / 64;
        return offset(m_miniStreamSectors[mini / perSector]) + (mini % perSector) * 64;
    }
    void checkNotShared(std::size_t index, const Chain& regular, const Chain& mini, const std::string& what);
    std::uint32_t appendSector();
    void coverAllSectors();
    std::uint32_t allocate();
    std::uint32_t allocateMini();
    void freeRegular(const Chain& sectors);
    void freeMini(const Chain& sectors);
    std::uint32_t writeRegular(Chain chain, std::string_view content);
    std::uint32_t writeMini(Chain chain, std::string_view content);
    void writeTables();
    void writeEntry(std::uint32_t node, std::uint32_t start, std::uint64_t size);

    const CompoundFile& m_file;
    std::string m_bytes;
    const std::size_t m_ss;
    std::uint32_t m_sectorCount;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_fatSectors;
    std::vector<std::uint32_t> m_difatSectors;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint32_t> m_miniFatSectors;
    std::vector<std::uint32_t> m_miniStreamSectors;
    std::uint64_t m_miniStreamSize;
    std::uint32_t m_miniStreamStart;
    std::vector<bool> m_miniUsed; // small sectors a chain passes through
};

namespace {

// Marks the sectors a chain passes through, until it ends, leaves the table or reaches a sector
// marked before (from there on it is a chain already walked). Returns whether it reached one of
// the sectors marked `stop`.
bool markChain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::vector<std::uint8_t>& mark,
               std::uint8_t as, std::uint8_t stop)
{
    for (std::uint32_t at = start; at < mark.size() && at < table.size(); at = table[at]) {
        if (mark[at] == stop)
            return true;
        if (mark[at] != 0)
            return false;
        mark[at] = as;
    }
    return false;
}

} // namespace

// The writer changes the allocation tables, the directory, the small streams' area and the
// stream's own sectors. In a damaged file another stream's chain may run through one of those;
// writing would change that stream too, so such a file is refused.
void Writer::checkNotShared(std::size_t index, const Chain& regular, const Chain& mini,
                            const std::string& what)
{
    constexpr std::uint8_t Written = 1, Other = 2;
    const CompoundFile& f = m_file;
    std::vector<std::uint8_t> mark(f.m_sectorCount);
    bool shared = false;
    auto claim = [&](const std::vector<std::uint32_t>& sectors) {
        for (std::uint32_t s : sectors) {
            if (s < mark.size()) {
                shared = shared || mark[s] != 0;
                mark[s] = Written;
            }
        }
    };
    claim(f.m_fatSectors);
    claim(f.m_difatSectors);
    claim(f.m_directorySectors);
    claim(f.m_miniFatSectors);
    claim(f.m_miniStreamSectors);
    claim(regular);
    std::vector<std::uint8_t> miniMark(f.m_miniFat.size());
    for (std::uint32_t s : mini)
        miniMark[s] = Written;
    for (std::uint32_t node : f.m_listingNodes) {
        const CompoundFile::Node& entry = f.m_nodes[node];
        if (node == index || entry.type != 2 || entry.size == 0)
            continue;
        if (f.isMini(entry))
            shared = markChain(entry.start, f.m_miniFat, miniMark, Other, Written) || shared;
        else
            shared = markChain(entry.start, f.m_fat, mark, Other, Written) || shared;
    }
    if (shared)
        throw Error("it is damaged: " + what + " shares sectors with another part of the file");
    m_miniUsed.assign(miniMark.size(), false);
    for (std::size_t i = 0; i < miniMark.size(); ++i)
        m_miniUsed[i] = miniMark[i] != 0; // the stream's own small sectors are reused, not taken anew
}

std::uint32_t Writer::appendSector()
{
    if (m_sectorCount >= MaxRegularSector)
        throw Error("it would grow beyond the largest size a compound file can have");
    const std::uint32_t sector = m_sectorCount++;
    m_bytes.resize(offset(m_sectorCount), '\0');
    return sector;
}

// Grows the allocation table (and the list of its sectors) until it covers every sector of the file.
void Writer::coverAllSectors()
{
    const std::size_t perSector = m_ss / 4;
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> addedLists;
    while (m_fat.size() < m_sectorCount) {
        const std::uint32_t sector = appendSector();
        m_fatSectors.push_back(sector);
        added.push_back(sector);
        m_fat.resize(m_fat.size() + perSector, FreeSector);
        if (m_fatSectors.size() > 109 + m_difatSectors.size() * (perSector - 1)) {
            const std::uint32_t list = appendSector();
            for (std::size_t i = 0; i < perSector; ++i)
                put32(m_bytes, offset(list) + 4 * i, i + 1 < perSector ? FreeSector : EndOfChain);
            if (m_difatSectors.empty())
                put32(m_bytes, 0x44, list);
            else
                put32(m_bytes, offset(m_difatSectors.back()) + m_ss - 4, list);
            m_difatSectors.push_back(list);
            addedLists.push_back(list);
        }
    }
    for (std::uint32_t sector : added) {
        m_fat[sector] = FatSector;
        const std::size_t i =
            std::find(m_fatSectors.begin(), m_fatSectors.end(), sector) - m_fatSectors.begin();
        if (i < 109)
            put32(m_bytes, 0x4C + 4 * i, sector);
        else
            put32(m_bytes,
                  offset(m_difatSectors[(i - 109) / (perSector - 1)]) + 4 * ((i - 109) % (perSector - 1)),
                  sector);
    }
    for (std::uint32_t list : addedLists)
        m_fat[list] = DifatSector;
    if (!added.empty()) {
        put32(m_bytes, 0x2C, static_cast<std::uint32_t>(m_fatSectors.size()));
        put32(m_bytes, 0x48, static_cast<std::uint32_t>(m_difatSectors.size()));
    }
}

// A new sector at the end of the file, marked as the end of a chain.
std::uint32_t Writer::allocate()
{
    // What the table said of a sector beyond the end of the file does not matter: a chain that led
    // there could not be read.
    const std::uint32_t sector = appendSector();
    coverAllSectors();
    m_fat[sector] = EndOfChain;
    return sector;
}

// A new small sector at the end of the small streams' area, marked as the end of a chain.
std::uint32_t Writer::allocateMini()
{
    const std::size_t perSector = m_ss / 4;
    std::uint32_t mini = static_cast<std::uint32_t>((m_miniStreamSize + 63) / 64);
    for (;; ++mini) {
        while (m_miniFat.size() <= mini) {
            const std::uint32_t sector = allocate();
            for (std::size_t i = 0; i < perSector; ++i)
                put32(m_bytes, offset(sector) + 4 * i, FreeSector);
            if (m_miniFatSectors.empty())
                put32(m_bytes, 0x3C, sector);
            else
                m_fat[m_miniFatSectors.back()] = sector;
            m_miniFatSectors.push_back(sector);
            m_miniFat.resize(m_miniFat.size() + perSector, FreeSector);
            put32(m_bytes, 0x40, static_cast<std::uint32_t>(m_miniFatSectors.size()));
        }
        // Beyond the area's end only a damaged chain may lead; such a sector is left to it.
        if (mini >= m_miniUsed.size() || !m_miniUsed[mini])
            break;
    }
    m_miniStreamSize = std::uint64_t(mini + 1) * 64;
    while (m_miniStreamSectors.size() * m_ss < m_miniStreamSize) {
        const std::uint32_t sector = allocate();
        if (m_miniStreamSectors.empty())
            m_miniStreamStart = sector;
        else
            m_fat[m_miniStreamSectors.back()] = sector;
        m_miniStreamSectors.push_back(sector);
    }
    m_miniFat[mini] = EndOfChain;
    return mini;
}

// Sectors the stream no longer needs are marked free and cleared, so no old content stays behind.
void Writer::freeRegular(const Chain& sectors)
{
    for (std::uint32_t sector : sectors) {
        m_fat[sector] = FreeSector;
        const std::size_t at = offset(sector);
        std::fill(m_bytes.begin() + at, m_bytes.begin() + at + m_ss, '\0');
    }
}

void Writer::freeMini(const Chain& sectors)
{
    for (std::uint32_t mini : sectors) {
        m_miniFat[mini] = FreeSector;
        const std::size_t at = miniOffset(mini);
        std::fill(m_bytes.begin() + at, m_bytes.begin() + at + 64, '\0');
    }
}

std::uint32_t Writer::writeRegular(Chain chain, std::string_view content)
{
    const std::size_t needed = (content.size() + m_ss - 1) / m_ss;
    if (chain.size() > needed) {
        freeRegular(Chain(chain.begin() + needed, chain.end()));
        chain.resize(needed);
    }
    while (chain.size() < needed)
        chain.push_back(allocate());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        m_fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : EndOfChain;
        const std::size_t from = i * m_ss;
        const std::size_t take = std::min(m_ss, content.size() - from);
        std::copy_n(content.data() + from, take, m_bytes.begin() + offset(chain[i]));
        std::fill_n(m_bytes.begin() + offset(chain[i]) + take, m_ss - take, '\0');
    }
    return chain.empty() ? EndOfChain : chain.front();
}

std::uint32_t Writer::writeMini(Chain chain, std::string_view content)
{
    const std::size_t needed = (content.size() + 63) / 64;
    if (chain.size() > needed) {
        freeMini(Chain(chain.begin() + needed, chain.end()));
        chain.resize(needed);
    }
    while (chain.size() < needed)
        chain.push_back(allocateMini());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        m_miniFat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : EndOfChain;
        const std::size_t from = i * 64;
        const std::size_t take = std::min<std::size_t>(64, content.size() - from);
        std::copy_n(content.data() + from, take, m_bytes.begin() + miniOffset(chain[i]));
        std::fill_n(m_bytes.begin() + miniOffset(chain[i]) + take, 64 - take, '\0');
    }
    return chain.empty() ? EndOfChain : chain.front();
}

// The allocation tables back into their sectors: entries nobody changed are written as they were read.
void Writer::writeTables()
{
    const std::size_t perSector = m_ss / 4;
    for (std::size_t i = 0; i < m_fatSectors.size(); ++i)
        for (std::size_t k = 0; k < perSector; ++k)
            put32(m_bytes, offset(m_fatSectors[i]) + 4 * k, m_fat[i * perSector + k]);
    for (std::size_t i = 0; i < m_miniFatSectors.size(); ++i)
        for (std::size_t k = 0; k < perSector; ++k)
            put32(m_bytes, offset(m_miniFatSectors[i]) + 4 * k, m_miniFat[i * perSector + k]);
}

void Writer::writeEntry(std::uint32_t node, std::uint32_t start, std::uint64_t size)
{
    const std::size_t perSector = m_ss / 128;
    const std::size_t at = offset(m_file.m_directorySectors[node / perSector]) + (node % perSector) * 128;
    put32(m_bytes, at + 0x74, start);
    if (m_file.m_majorVersion == 3)
        put32(m_bytes, at + 0x78, static_cast<std::uint32_t>(size));
    else
        put64(m_bytes, at + 0x78, size);
}

std::string Writer::replace(std::size_t index, const std::string& what, std::string_view content)
{
    const CompoundFile::Node& node = m_file.m_nodes[index];
    if (m_file.m_majorVersion == 3 && content.size() > 0x7FFFFFFF)
        throw Error("its new " + what + " would be larger than a compound file of its version can hold");
    Chain regular;
    Chain mini;
    if (node.size > 0) {
        if (m_file.isMini(node))
            mini = m_file.miniChain(node.start, node.size, what);
        else
            regular = m_file.regularChain(node.start, node.size, what);
    }
    checkNotShared(index, regular, mini, what);
    // A short last sector is filled out, so that new sectors start on the sector grid.
    m_bytes.resize(offset(m_sectorCount), '\0');

    std::uint32_t start = EndOfChain;
    if (content.size() >= m_file.m_miniCutoff) {
        freeMini(mini);
        start = writeRegular(regular, content);
    } else {
        freeRegular(regular);
        start = writeMini(mini, content);
    }
    writeTables();
    writeEntry(static_cast<std::uint32_t>(index), start, content.size());
    const CompoundFile::Node& root = m_file.m_nodes[0];
    if (root.start != m_miniStreamStart || root.size != m_miniStreamSize)
        writeEntry(0, m_miniStreamStart, m_miniStreamSize);
    return std::move(m_bytes);
}

std::string CompoundFile::withStream(std::string_view path, std::string_view content) const
{
    const std::size_t index = findStream(path);
    if (index == std::string::npos)
        throw Error("it has no stream " + quoted(std::string(path)));
    if (stream(path) == content)
        return m_bytes;
    Writer writer(*this);
    return writer.replace(index, "stream " + quoted(std::string(path)), content);
}

} // namespace platform::cfb
