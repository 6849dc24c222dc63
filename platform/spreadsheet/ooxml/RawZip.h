#pragma once

// A zip package as its bytes lie on the disk: every entry's local record (header, compressed
// data, data descriptor) and central directory record, located exactly, so that a new package
// can carry the entries an edit does not concern over byte for byte, without recompressing them.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ooxml {

struct RawZipEntry
{
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;  // the local header
    std::uint64_t dataOffset = 0;   // the compressed data
    std::uint64_t recordEnd = 0;    // one past the data descriptor, or the data
    std::string_view centralRecord; // the whole central directory record, as stored
};

class RawZip
{
public:
    // Reads the package at `path` into memory. Throws EngineError naming the file and the reason.
    explicit RawZip(std::string path);

    const std::string& path() const { return m_path; }
    const std::vector<RawZipEntry>& entries() const { return m_entries; }
    const RawZipEntry* find(std::string_view name) const;
    std::string_view bytes() const { return m_bytes; }
    std::string_view comment() const { return m_comment; }

    // The entry's bytes, inflated and checked against its CRC. Throws EngineError.
    std::string read(const RawZipEntry& entry) const;
    std::string read(std::string_view name) const;

    // Whether the file on disk is still the one that was read (same file, size and time).
    bool unchangedOnDisk() const;

private:
    void parse();

    std::string m_path;
    std::string m_bytes;
    std::string_view m_comment;
    std::vector<RawZipEntry> m_entries;
    struct stat m_stat
    {
    };
};

} // namespace platform::ooxml
