#pragma once

// A compound file (OLE2 structured storage, as .xls, .doc and .msi files are): a small file system
// inside one file, of storages (folders) and streams (files) laid out in fixed-size sectors.
//
// The reader checks every structure it follows against the file's own size, so a damaged or cut
// short file is refused with a reason (Error) instead of being read past its end or followed round
// a loop. The writer replaces the content of one stream and leaves every other byte of the file as
// it was, apart from the allocation tables and directory entries the new content needs.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cfb {

// Why a compound file cannot be read or written, in words that follow "cannot open FILE: ", for
// example "it is damaged: the sector chain of stream 'Workbook' loops" or "it is cut short: ...".
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
    const char* description() const noexcept { return what(); }
};

enum class EntryType { Storage, Stream };

struct Entry
{
    std::string path; // names from the root down, joined by '/': "_VBA_PROJECT_CUR/VBA/dir"
    std::string name; // the last of them (UTF-8)
    EntryType type = EntryType::Stream;
    std::uint64_t size = 0; // a stream's length in bytes; 0 for a storage
};

class CompoundFile
{
public:
    // Reads the header, the allocation tables and the directory. Throws Error when the bytes are
    // not a compound file, or are damaged or cut short where those structures lie. A stream's own
    // sectors are checked when it is read.
    static CompoundFile parse(std::string bytes);

    // True when the bytes begin with the compound file signature.
    static bool looksLikeCompoundFile(std::string_view bytes);

    // Every storage and stream under the root, each storage followed by what it holds, siblings in
    // the directory's own order (shorter names first, then by upper-cased name).
    const std::vector<Entry>& entries() const { return m_listing; }

    // Paths are matched a name at a time, without regard to case, as the format compares names.
    bool hasStream(std::string_view path) const;
    // The stream's bytes (at most the first `limit` of them). Throws Error when there is no such
    // stream or its sectors are damaged.
    std::string stream(std::string_view path, std::uint64_t limit = UINT64_MAX) const;

    // The bytes of the whole file with that stream's content replaced: every other stream and
    // storage, and every directory entry but the stream's own (and the root's when the small
    // streams' area changes), stay as they were. The stream's own sectors are reused, more are
    // appended at the end of the file, and the allocation tables grow as far as needed. Throws
    // Error when there is no such stream, or when its sectors are damaged or shared with another.
    std::string withStream(std::string_view path, std::string_view content) const;

    const std::string& bytes() const { return m_bytes; }
    int majorVersion() const { return m_majorVersion; }
    std::size_t sectorSize() const { return m_sectorSize; }

private:
    friend class Writer;

    // A directory entry as stored, for the reader and writer.
    struct Node
    {
        std::u16string name;
        std::uint8_t type = 0; // 0 unused, 1 storage, 2 stream, 5 root
        std::uint32_t left = 0, right = 0, child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    CompoundFile() = default;
    void readHeader();
    void readAllocationTable();
    void readDirectory();
    void listEntries();
    void readMiniStream();

    std::size_t sectorOffset(std::uint32_t sector) const { return m_headerSize + sector * m_sectorSize; }
    std::vector<std::uint32_t> regularChain(std::uint32_t start, std::uint64_t size,
                                            const std::string& what) const;
    std::vector<std::uint32_t> miniChain(std::uint32_t start, std::uint64_t size,
                                         const std::string& what) const;
    std::string readRegular(const std::vector<std::uint32_t>& chain, std::uint64_t size) const;
    std::string readMini(const std::vector<std::uint32_t>& chain, std::uint64_t size) const;
    // The index of the stream's directory entry, or npos.
    std::size_t findStream(std::string_view path) const;
    bool isMini(const Node& node) const { return node.size < m_miniCutoff; }

    std::string m_bytes;
    int m_majorVersion = 3;
    std::size_t m_sectorSize = 512;
    std::size_t m_headerSize = 512;
    std::size_t m_miniSectorSize = 64;
    std::uint64_t m_miniCutoff = 4096;
    std::uint32_t m_sectorCount = 0; // sectors that begin inside the file
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_fatSectors;
    std::vector<std::uint32_t> m_difatSectors;
    std::vector<std::uint32_t> m_directorySectors;
    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint32_t> m_miniFatSectors;
    std::vector<std::uint32_t> m_miniStreamSectors;
    std::vector<Entry> m_listing;
    std::vector<std::uint32_t> m_listingNodes; // the directory entry of each listed entry
};

} // namespace platform::cfb
