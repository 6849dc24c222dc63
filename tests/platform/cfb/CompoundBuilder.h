/*
 * Builds a compound file in memory from a list of storages and streams, and records where each
 * structure landed. build() turns the items into directory nodes with sibling links, packs streams
 * under 4096 bytes into 64-byte small sectors, and sizes the allocation table. It then places the
 * directory, the small streams' table, the small streams' area and the large streams in
 * consecutive sectors, and finally writes the header in front. Built's helpers turn the sector and
 * entry numbers it keeps into byte offsets, which tests patch directly, and pattern() supplies
 * stream content.
 */
#pragma once

// Compound files laid out by hand for tests: the tables first, then the directory, the small
// streams' table and area, then each large stream in consecutive sectors. The layout is returned
// with the bytes, so a test can damage exactly the structure it means to.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cfbtest {

// Little-endian, low byte first; bits above the sixteenth are dropped.
inline void put16(std::string& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

inline void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Reads four bytes little-endian: it starts at the most significant byte at at+3 and shifts each
// lower byte in after it.
inline std::uint32_t get32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A storage when content is empty (nullopt), else a stream. Parents come before their children.
struct Item
{
    std::string path;
    // An empty string is a stream of size 0 that gets no sectors at all.
    std::optional<std::string> content;
};

struct Built
{
    std::string bytes;
    std::size_t sectorSize = 512;
    std::vector<std::uint32_t> fatSectors;
    std::vector<std::uint32_t> directorySectors;
    std::map<std::string, std::vector<std::uint32_t>> sectors; // regular streams' chains
    // Small-sector numbers, counted in 64-byte units from the start of the small streams' area.
    std::map<std::string, std::vector<std::uint32_t>> miniSectors;
    std::map<std::string, std::uint32_t> entryIndex; // directory entry of each path
    // Sector numbers count from the first block after the header, which takes one sector's size:
    // in version 3 sector 0 is at byte 512 and sector 2 at byte 1536.
    std::size_t offset(std::uint32_t sector) const { return sectorSize + sector * sectorSize; }
    std::size_t entryOffset(const std::string& path) const
    {
        const std::uint32_t index = entryIndex.at(path);
        // Entries are 128 bytes, so a 512-byte sector holds 4 and a 4096-byte one 32. In version
        // 3, entry 5 lies 128 bytes into the second directory sector.
        return offset(directorySectors[index / (sectorSize / 128)]) + index % (sectorSize / 128) * 128;
    }
    std::size_t fatEntryOffset(std::uint32_t sector) const
    {
        // Table entries are 4 bytes, 128 to a 512-byte sector: sector 300's entry sits 176 bytes
        // into the third table sector.
        return offset(fatSectors[sector / (sectorSize / 4)]) + sector % (sectorSize / 4) * 4;
    }
};

// Upper-cases ASCII letters only; any other byte, such as 0x05, stays as it is.
inline std::string upperName(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

inline Built build(const std::vector<Item>& items, int version = 3)
{
    Built out;
    // Only version 4 gets 4096-byte sectors. Any other value builds 512-byte sectors but is still
    // written into the header as the major version.
    const std::size_t ss = version == 4 ? 4096 : 512;
    out.sectorSize = ss;
    const std::size_t perFat = ss / 4;
    std::vector<std::uint32_t> fat;
    std::string body; // sectors after the allocation table, numbered from fatCount
    // Directory entries: 0 is the root.
    struct Node
    {
        std::string name;
        int type = 0;
        std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF, start = 0xFFFFFFFE;
        std::uint64_t size = 0;
        std::string parent;
    };
    // The root is entry 0 and the items follow in their given order, so an item's entry index is
    // its position plus one.
    std::vector<Node> nodes(1);
    nodes[0].name = "Root Entry";
    nodes[0].type = 5;
    out.entryIndex[""] = 0;
    for (const Item& item : items) {
        const auto slash = item.path.rfind('/');
        Node node;
        node.name = slash == std::string::npos ? item.path : item.path.substr(slash + 1);
        node.type = item.content ? 2 : 1;
        node.parent = slash == std::string::npos ? "" : item.path.substr(0, slash);
        out.entryIndex[item.path] = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(node);
    }
    // Siblings ordered as the format compares names, each the right sibling of the one before.
    std::map<std::string, std::vector<std::uint32_t>> children;
    for (std::uint32_t i = 1; i < nodes.size(); ++i)
        children[nodes[i].parent].push_back(i);
    for (auto& [parent, list] : children) {
        std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
            // Length first, then the upper-cased name: "Empty" (5) sorts before "Workbook" (8),
            // which sorts before "_VBA_PROJECT_CUR" (16).
            return std::make_pair(nodes[a].name.size(), upperName(nodes[a].name)) <
                   std::make_pair(nodes[b].name.size(), upperName(nodes[b].name));
        });
        // at() throws when a parent path is not itself an item. Only the first sibling hangs from
        // the parent and left links stay empty, so each level is a chain running to the right.
        nodes[out.entryIndex.at(parent)].child = list.front();
        for (std::size_t k = 0; k + 1 < list.size(); ++k)
            nodes[list[k]].right = list[k + 1];
    }
    // Sizes first, to know how many allocation-table sectors there are.
    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    for (const Item& item : items) {
        // Empty streams get no small sectors and keep start 0xFFFFFFFE with size 0.
        if (!item.content || item.content->size() >= 4096 || item.content->empty())
            continue;
        std::vector<std::uint32_t> chain;
        // Each stream takes consecutive 64-byte small sectors, the last one zero-padded: 700 bytes
        // take 11, and the last of them holds 60.
        for (std::size_t at = 0; at < item.content->size(); at += 64) {
            chain.push_back(static_cast<std::uint32_t>(miniStream.size() / 64));
            std::string piece = item.content->substr(at, 64);
            piece.resize(64, '\0');
            miniStream += piece;
        }
        for (std::size_t k = 0; k < chain.size(); ++k)
            miniFat.push_back(k + 1 < chain.size() ? chain[k + 1] : 0xFFFFFFFE);
        out.miniSectors[item.path] = chain;
        Node& node = nodes[out.entryIndex.at(item.path)];
        node.start = chain.front();
        node.size = item.content->size();
    }
    auto sectorsFor = [&](std::size_t bytes) { return (bytes + ss - 1) / ss; };
    const std::size_t dirSectors = sectorsFor(nodes.size() * 128);
    const std::size_t miniFatSectors = sectorsFor(miniFat.size() * 4);
    std::size_t dataSectors = dirSectors + miniFatSectors + sectorsFor(miniStream.size());
    for (const Item& item : items)
        if (item.content && item.content->size() >= 4096)
            dataSectors += sectorsFor(item.content->size());
    std::size_t fatCount = 1;
    // Finds the smallest table with an entry for itself and for every data sector. With 200 data
    // sectors of 512 bytes, one table sector (128 entries) is too few for 201, while two (256
    // entries) cover 202.
    while (fatCount * perFat < fatCount + dataSectors)
        ++fatCount;
    // The header has room to list only 109 table sectors.
    if (fatCount > 109)
        throw std::runtime_error("the test builder writes no list of allocation-table sectors");
    fat.assign(fatCount * perFat, 0xFFFFFFFF);
    std::uint32_t next = static_cast<std::uint32_t>(fatCount);
    for (std::uint32_t i = 0; i < fatCount; ++i) {
        // The table's own sectors are numbers 0 to fatCount-1 and are marked 0xFFFFFFFD, so the
        // body starts at sector fatCount; every entry not set later stays free.
        fat[i] = 0xFFFFFFFD;
        out.fatSectors.push_back(i);
    }
    // Appends the data to the body as zero-padded whole sectors, numbers them consecutively from
    // next and links them in the table, ending the chain with 0xFFFFFFFE; empty data yields an
    // empty chain.
    auto place = [&](const std::string& data) {
        std::vector<std::uint32_t> chain;
        for (std::size_t at = 0; at < data.size(); at += ss) {
            chain.push_back(next++);
            std::string piece = data.substr(at, ss);
            piece.resize(ss, '\0');
            body += piece;
        }
        for (std::size_t k = 0; k < chain.size(); ++k)
            fat[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : 0xFFFFFFFE;
        return chain;
    };
    // The directory is written after its entries are final; reserve its sectors now.
    out.directorySectors = place(std::string(dirSectors * ss, '\0'));
    // The table's last sector is filled out with free entries.
    std::string miniFatBytes(sectorsFor(miniFat.size() * 4) * ss, '\xFF');
    for (std::size_t k = 0; k < miniFat.size(); ++k)
        put32(miniFatBytes, 4 * k, miniFat[k]);
    const auto miniFatChain = place(miniFatBytes);
    const auto miniStreamChain = place(miniStream);
    if (!miniStreamChain.empty())
        nodes[0].start = miniStreamChain.front();
    nodes[0].size = miniStream.size();
    for (const Item& item : items) {
        // Exactly 4096 bytes goes to regular sectors, in line with the cutoff written into the
        // header.
        if (!item.content || item.content->size() < 4096)
            continue;
        out.sectors[item.path] = place(*item.content);
        Node& node = nodes[out.entryIndex.at(item.path)];
        node.start = out.sectors[item.path].front();
        node.size = item.content->size();
    }
    std::string directory(dirSectors * ss, '\0');
    for (std::size_t i = 0; i < dirSectors * ss / 128; ++i) {
        const std::size_t at = i * 128;
        // Every slot, including unused ones past the last node, gets empty left, right and child
        // links; unused slots keep type 0 and an empty name.
        put32(directory, at + 0x44, 0xFFFFFFFF);
        put32(directory, at + 0x48, 0xFFFFFFFF);
        put32(directory, at + 0x4C, 0xFFFFFFFF);
        if (i >= nodes.size())
            continue;
        const Node& node = nodes[i];
        for (std::size_t k = 0; k < node.name.size(); ++k)
            directory[at + 2 * k] = node.name[k];
        // The length counts the terminating unit, so "Workbook" gives 18.
        put16(directory, at + 0x40, static_cast<std::uint32_t>(2 * (node.name.size() + 1)));
        directory[at + 0x42] = static_cast<char>(node.type);
        directory[at + 0x43] = 1;
        put32(directory, at + 0x44, node.left);
        put32(directory, at + 0x48, node.right);
        put32(directory, at + 0x4C, node.child);
        // Only the low 32 bits of the size are written; the high half at 0x7C stays zero.
        put32(directory, at + 0x74, node.type == 1 ? 0 : node.start);
        put32(directory, at + 0x78, static_cast<std::uint32_t>(node.size));
    }
    body.replace(0, directory.size(), directory);

    std::string header(ss, '\0');
    header.replace(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    // Minor version, major version, byte order mark 0xFFFE, sector shift (2^9 = 512, 2^12 = 4096)
    // and small-sector shift 6 for 64-byte small sectors.
    put16(header, 0x18, 0x3E);
    put16(header, 0x1A, version);
    put16(header, 0x1C, 0xFFFE);
    put16(header, 0x1E, version == 4 ? 12 : 9);
    put16(header, 0x20, 6);
    // Version 3 leaves the directory sector count at zero.
    put32(header, 0x28, version == 4 ? static_cast<std::uint32_t>(dirSectors) : 0);
    put32(header, 0x2C, static_cast<std::uint32_t>(fatCount));
    put32(header, 0x30, out.directorySectors.front());
    put32(header, 0x38, 4096);
    put32(header, 0x3C, miniFatChain.empty() ? 0xFFFFFFFE : miniFatChain.front());
    put32(header, 0x40, static_cast<std::uint32_t>(miniFatChain.size()));
    // No list sector of table sectors: its start is end-of-chain and its count at 0x48 stays zero.
    put32(header, 0x44, 0xFFFFFFFE);
    for (std::size_t i = 0; i < 109; ++i)
        put32(header, 0x4C + 4 * i, i < fatCount ? static_cast<std::uint32_t>(i) : 0xFFFFFFFF);
    std::string fatBytes(fatCount * ss, '\0');
    for (std::size_t k = 0; k < fat.size(); ++k)
        put32(fatBytes, 4 * k, fat[k]);
    // In version 4 the header fills a whole 4096-byte sector and is zero past its fields.
    out.bytes = header + fatBytes + body;
    return out;
}

// Bytes that differ from one place to the next, so a misplaced sector shows.
inline std::string pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        // Each byte is bits 16 to 23 of a linear congruential generator stepped once per byte, so
        // a given size and seed always give the same bytes, and a shorter call yields a prefix of
        // a longer one.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

} // namespace cfbtest
