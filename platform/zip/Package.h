#pragma once

// The zip package of a workbook, read once into memory.
//
// The package model, shared by reading and writing:
// - `bytes()` is the whole file as it was when it was opened. Nothing else is read from disk
//   later, so what is listed and what a save starts from are the same snapshot.
// - `entries()` lists every zip entry in central-directory order with its metadata (stored name,
//   normalised part name, libzip index, compression method, sizes, CRC-32). The package reads a
//   plainly written zip directory itself; libzip (loaded when first needed, ZipLibrary.h) reads
//   any other, and the parts the package's own inflation leaves to it.
// - Each entry also knows where its records lie in `bytes()` (local header, compressed data,
//   data descriptor, central directory record), so that a save (PackageWriter.h) carries the
//   entries an edit does not concern over byte for byte, without recompressing them. Entries that
//   overlap, or two entries of one part name, are refused at open: each entry is one span of the
//   file, and reading and writing see the same single copy of every part.
// - `read(entry)` inflates one part, checking its CRC and the size and ratio limits below. Parts
//   are not kept: a worksheet keeps, per cell, the byte span of its <c> element in the inflated
//   part (see WorksheetPart.h), so an edit inflates the part again (the CRC guarantees the same
//   bytes), splices the changed cells' spans and deflates that one part.
//
// Limits against zip bombs: a part inflates to at most `MaxPartSize` bytes, and a part above
// `RatioCheckSize` may not inflate to more than `MaxRatio` times its compressed size. A part that
// inflates past what its entry states (plus `SizeMargin`) is refused as soon as it does, whatever
// it holds further on. The sizes the entries state may not add up to more than `MaxTotalSize`, so
// a package of many parts, each within the limits, cannot make its reading inflate gigabytes.

#include "platform/spreadsheet/common/WorkbookFile.h"

#include <sys/stat.h>
#include <zip.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::zip {

using spreadsheet::common::Refusal;

struct ZipEntry
{
    std::string storedName; // the name as the zip holds it
    std::string partName;   // "/" separators, no leading "/" ("xl/workbook.xml")
    zip_uint64_t index = 0; // libzip's index in archive()
    std::uint16_t method = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // Where the entry lies in Package::bytes().
    std::uint16_t flags = 0;
    std::uint64_t localOffset = 0;  // the local header
    std::uint64_t dataOffset = 0;   // the compressed data
    std::uint64_t recordEnd = 0;    // one past the data descriptor, or the data
    std::string_view centralRecord; // the whole central directory record, as stored
    std::string_view rawName;       // the name's bytes as stored (storedName may be converted)
};

struct ZipDirectoryEntry;

class Package
{
public:
    static constexpr std::uint64_t MaxFileSize = 2ull << 30;
    static constexpr std::uint64_t MaxPartSize = 1ull << 30;
    static constexpr std::uint64_t RatioCheckSize = 16ull << 20;
    static constexpr std::uint64_t MaxRatio = 500;
    static constexpr std::uint64_t SizeMargin = 4096;
    static constexpr std::uint64_t MaxTotalSize = 4ull << 30;

    // Reads the file and its zip directory. Throws Refusal.
    static std::unique_ptr<Package> openFile(const std::string& path);
    // The same from bytes already in memory (tests, fuzzing).
    static std::unique_ptr<Package> fromBytes(std::string bytes);

    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& bytes() const { return m_bytes; }
    const std::vector<ZipEntry>& entries() const { return m_entries; }
    // libzip's handle on the bytes, opened (and libzip loaded) on the first call. Throws Refusal.
    // libzip allows one thread at a time on it: read() and readPrefix() take turns.
    zip_t* archive() const;
    // The archive comment, as stored.
    std::string_view comment() const { return m_comment; }

    // Whether the file the package was read from (openFile) still holds exactly the bytes it was
    // read from: the same file, size and time, and the same bytes. False for a package made from
    // bytes, and when the file cannot be read.
    bool unchangedOnDisk() const;

    // The entry of a part name, compared without regard to case and with "\" taken as "/"
    // (part names are case-insensitive; some writers store backslashes). nullptr when absent.
    const ZipEntry* find(std::string_view partName) const;

    // The inflated bytes of a part. Throws Refusal naming the part when it is damaged, encrypted
    // or beyond the limits.
    std::string read(const ZipEntry& entry) const;
    // The same by part name; throws Refusal when the package has no such part.
    std::string read(std::string_view partName) const;

    // At most the first `count` inflated bytes of a part, without the checks that need the whole
    // part (CRC, size limits): enough to look at its root element. Throws Refusal as read() does.
    std::string readPrefix(const ZipEntry& entry, std::size_t count) const;

private:
    explicit Package(std::string bytes);
    void openArchive();
    zip_t* openLibzipArchive() const;
    std::vector<ZipDirectoryEntry> libzipDirectory();
    void locateRecords();
    std::optional<std::string> readWhole(const ZipEntry& entry) const;
    std::optional<std::string> inflatePrefix(const ZipEntry& entry, std::size_t count) const;

    std::string m_bytes;
    std::string m_path; // the file read, when read from one
    struct stat m_stat
    {
    };
    std::string_view m_comment;
    mutable zip_t* m_archive = nullptr;
    mutable std::once_flag m_archiveOnce;
    mutable std::mutex m_libzipMutex; // held while libzip reads through m_archive
    std::vector<ZipEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_byKey;
};

// The inflated bytes of a part handed over in order, a chunk at a time. Each chunk has
// `headroom()` bytes before it that its taker may write (a scanner copies there the unread end of
// the chunk before, so that it reads on over contiguous bytes).
class PartChunks
{
public:
    struct Chunk
    {
        char* data = nullptr;
        std::size_t size = 0;
    };

    virtual ~PartChunks() = default;
    virtual std::size_t headroom() const = 0;
    // The next chunk; an empty one at the end of the part, and when the part cannot be inflated
    // (intact() then says false).
    virtual Chunk take() = 0;
    // Hands back a chunk take() gave, once its bytes are no longer needed (in the order taken).
    virtual void give(Chunk chunk) = 0;
    // Once take() gave the empty chunk: whether the part inflated whole, to the size and CRC-32
    // its zip entry states.
    virtual bool intact() const = 0;
};

// A deflated part inflated on a thread of its own into a few buffers used in turn, while the
// taker reads the chunks already inflated: a part of tens of megabytes costs a few megabytes of
// memory instead of its whole size, and its reading overlaps its inflating. Anything unusual (a
// damaged stream, a size or CRC that does not match) only ends the chunks early with intact()
// false: Package::read then gives the reason. The thread ends with the object.
class PartInflater final : public PartChunks
{
public:
    static constexpr std::size_t ChunkSize = 512 * 1024;
    static constexpr std::size_t Headroom = 128 * 1024;
    static constexpr std::size_t Buffers = 4;

    // Whether the entry can be read this way: deflated, and within the limits Package::read
    // checks (a part beyond them is left to read(), which refuses it).
    static bool suits(const Package& package, const ZipEntry& entry);

    // Starts inflating. `package` and `entry` must outlive the object.
    PartInflater(const Package& package, const ZipEntry& entry, std::size_t chunkSize = ChunkSize);
    ~PartInflater() override;
    PartInflater(const PartInflater&) = delete;
    PartInflater& operator=(const PartInflater&) = delete;

    std::size_t headroom() const override { return Headroom; }
    Chunk take() override;
    void give(Chunk chunk) override;
    bool intact() const override;

private:
    void inflateAll();

    const std::string_view m_compressed;
    const ZipEntry& m_entry;
    const std::size_t m_chunkSize;
    std::vector<std::unique_ptr<char[]>> m_buffers;

    mutable std::mutex m_mutex;
    std::condition_variable m_filled; // the taker waits for a chunk
    std::condition_variable m_freed;  // the inflater waits for a buffer
    std::vector<std::size_t> m_sizes; // by buffer: the bytes a filled buffer holds
    std::size_t m_produced = 0;       // chunks filled so far (buffer: count % Buffers)
    std::size_t m_taken = 0;          // chunks taken
    std::size_t m_given = 0;          // chunks handed back
    bool m_finished = false;          // no more chunks will come
    bool m_intact = false;
    bool m_stop = false;     // the taker is gone
    std::uint32_t m_crc = 0; // of the chunks inflated (the inflater's, read once it has finished)
    std::thread m_thread;
};

// The key `find` compares by: lower case, "/" separators, no leading "/".
std::string partKey(std::string_view partName);

} // namespace platform::zip
