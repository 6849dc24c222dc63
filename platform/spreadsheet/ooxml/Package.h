#pragma once

// The zip package of a workbook, read once into memory.
//
// The package model, shared by reading and writing:
// - `bytes()` is the whole file as it was when it was opened. Nothing else is read from disk
//   later, so what is listed and what a save starts from are the same snapshot.
// - `entries()` lists every zip entry in central-directory order with its metadata (stored name,
//   normalised part name, libzip index, compression method, sizes, CRC-32, modification time).
//   An untouched entry is carried into a new package without recompression through libzip's
//   `zip_source_zip(newArchive, archive(), entry.index, ZIP_FL_COMPRESSED, 0, -1)`, which hands
//   over the entry's raw compressed bytes, CRC and sizes as they are.
// - `read(entry)` inflates one part, checking its CRC and the size and ratio limits below. Parts
//   are not kept: a worksheet keeps, per cell, the byte span of its <c> element in the inflated
//   part (see WorksheetPart.h), so an edit inflates the part again (the CRC guarantees the same
//   bytes), splices the changed cells' spans and deflates that one part.
//
// Limits against zip bombs: a part inflates to at most `MaxPartSize` bytes, and a part above
// `RatioCheckSize` may not inflate to more than `MaxRatio` times its compressed size; the limit is
// enforced while inflating, whatever the entry's header claims.

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ooxml {

// Why a package cannot be read, in words for the user ("it is encrypted (password-protected)").
// The engine puts "cannot open PATH: " in front.
class Refusal : public std::runtime_error
{
public:
    explicit Refusal(const std::string& reason) : std::runtime_error(reason) {}
};

struct ZipEntry
{
    std::string storedName; // the name as the zip holds it
    std::string partName;   // "/" separators, no leading "/" ("xl/workbook.xml")
    zip_uint64_t index = 0; // libzip's index in archive()
    std::uint16_t method = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::time_t modified = 0;
};

class Package
{
public:
    static constexpr std::uint64_t MaxFileSize = 2ull << 30;
    static constexpr std::uint64_t MaxPartSize = 1ull << 30;
    static constexpr std::uint64_t RatioCheckSize = 16ull << 20;
    static constexpr std::uint64_t MaxRatio = 500;

    // Reads the file and its zip directory. Throws Refusal.
    static std::unique_ptr<Package> openFile(const std::string& path);
    // The same from bytes already in memory (tests, fuzzing).
    static std::unique_ptr<Package> fromBytes(std::string bytes);

    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& bytes() const { return m_bytes; }
    const std::vector<ZipEntry>& entries() const { return m_entries; }
    zip_t* archive() const { return m_archive; }

    // The entry of a part name, compared without regard to case and with "\" taken as "/"
    // (part names are case-insensitive; some writers store backslashes). nullptr when absent.
    const ZipEntry* find(std::string_view partName) const;

    // The inflated bytes of a part. Throws Refusal naming the part when it is damaged, encrypted
    // or beyond the limits.
    std::string read(const ZipEntry& entry) const;

    // At most the first `count` inflated bytes of a part, without the checks that need the whole
    // part (CRC, size limits): enough to look at its root element. Throws Refusal as read() does.
    std::string readPrefix(const ZipEntry& entry, std::size_t count) const;

private:
    explicit Package(std::string bytes);
    void openArchive();
    std::optional<std::string> readWhole(const ZipEntry& entry) const;

    std::string m_bytes;
    zip_t* m_archive = nullptr;
    std::vector<ZipEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_byKey;
};

// The key `find` compares by: lower case, "/" separators, no leading "/".
std::string partKey(std::string_view partName);

} // namespace platform::ooxml
