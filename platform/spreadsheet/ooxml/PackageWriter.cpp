/*
 * Rebuilds a zip package into a SaveOutput from a package already read. writePackage walks the
 * source entries in the order their data lies. It copies each untouched entry's stored span byte
 * for byte, with its central record patched to the new offset, or writes a freshly deflated
 * replacement through writeReplaced. It then appends added parts through writeAdded. The central
 * records gathered on the way are written in the source directory's order, followed by an end
 * record carrying the source comment. Only the 32-bit layout is written, and any offset, size or
 * count that would need zip64 stops the save through tooLarge.
 */
#include "platform/spreadsheet/ooxml/PackageWriter.h"

#include "platform/spreadsheet/Engine.h"

#include <libdeflate.h>

#include <algorithm>

namespace platform::ooxml {

using spreadsheet::EngineError;

namespace {

// Fields of this width hold 0xFFFFFFFF to mean that the real value is in a zip64 extra field, so
// every check below refuses a value equal to it as well as above it.
constexpr std::uint64_t Max32 = 0xFFFFFFFF;

// Appends least significant byte first, as every zip field is stored; put32 is two put16 calls,
// low half first, so 0x04034b50 becomes the bytes 50 4b 03 04.
void put16(std::string& s, std::uint64_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint64_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, (v >> 16) & 0xFFFF);
}

// Overwrites a field already present in a copied record, least significant byte first; there is no
// bounds check, so at must leave room for all the bytes written.
void set32(std::string& s, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void set64(std::string& s, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 32-bit field is read as two of these, as with the offset halves at 42 and 44 below.
std::uint16_t get16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Can be reached after part of the package has already gone to the output, since writePackage
// checks the directory only after writing every entry.
[[noreturn]] void tooLarge(const std::string& path)
{
    throw EngineError("cannot save " + path +
                      ": the package would need the zip64 format, which this "
                      "program does not write");
}

// The central record of an entry copied unchanged, pointing at its new place.
std::string movedCentralRecord(const std::string& path, const ZipEntry& e, std::uint64_t newOffset)
{
    // The copy is patched in place: in a central record, 42 holds the local header's offset, 28
    // and 30 the name and extra lengths, and 20 and 24 the compressed and uncompressed sizes.
    std::string record(e.centralRecord);
    // Both halves at 0xFFFF mean the 32-bit offset field is the zip64 marker; only then is the
    // offset sought in the extra field.
    const bool offsetInZip64 = get16(record, 42) == 0xFFFF && get16(record, 44) == 0xFFFF;
    if (!offsetInZip64) {
        if (newOffset >= Max32)
            tooLarge(path);
        set32(record, 42, newOffset);
        return record;
    }
    // The offset lives in the zip64 extra field, after the sizes that overflowed.
    const std::size_t nameLength = get16(record, 28);
    // The extra field follows the 46-byte fixed part and the name; each block in it is a 2-byte
    // id, a 2-byte size and its data.
    std::size_t x = 46 + nameLength;
    const std::size_t extraEnd = x + get16(record, 30);
    while (x + 4 <= extraEnd) {
        const std::uint16_t size = get16(record, x + 2);
        if (get16(record, x) == 0x0001) {
            std::size_t f = x + 4;
            // In the zip64 block the uncompressed size comes first, then the compressed size, each
            // present only when its 32-bit field is the marker; with both marked, the offset
            // starts at x + 4 + 16.
            if (get16(record, 24) == 0xFFFF && get16(record, 26) == 0xFFFF)
                f += 8;
            if (get16(record, 20) == 0xFFFF && get16(record, 22) == 0xFFFF)
                f += 8;
            // The offset is rewritten as 64 bits inside the block, so a small new offset also
            // fits; a block too short to hold it falls through to the damage error.
            if (f + 8 <= x + 4 + size) {
                set64(record, f, newOffset);
                return record;
            }
        }
        x += 4 + size;
    }
    // Reached when no zip64 block holds the offset that the marker promises.
    throw EngineError("cannot save " + path + ": the package's entry " + e.partName + " is damaged");
}

// Only the central record is returned, because the local header and data have already gone to the
// output.
struct Written
{
    std::string central;
};

// A replaced entry: a fresh local header and central record around newly deflated data. The
// name, time stamp, attributes and comment of the old entry are kept.
Written writeReplaced(const std::string& path, const ZipEntry& e, std::string_view content, SaveOutput& out)
{
    // The CRC covers the uncompressed content, and the offset is read before anything is written,
    // because it is where this entry's local header will start.
    const std::string data = deflateRaw(content);
    const std::uint32_t crc = libdeflate_crc32(0, content.data(), content.size());
    const std::uint64_t offset = out.offset();
    if (offset >= Max32 || data.size() >= Max32 || content.size() >= Max32)
        tooLarge(path);
    const std::string_view old = e.centralRecord;
    // Bit 3 is dropped along with the rest because the header now carries the CRC and both sizes
    // and no data descriptor is written after the data.
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags & 0x0800); // keep only "UTF-8 name"
    const std::uint16_t time = get16(old, 12);
    const std::uint16_t date = get16(old, 14);

    std::string local;
    put32(local, 0x04034b50);
    // Version needed 2.0, method 8 (deflate) and an extra length of 0, so no zip64 or other extra
    // block of the old entry is carried into the new headers.
    put16(local, 20);
    put16(local, flags);
    put16(local, 8);
    put16(local, time);
    put16(local, date);
    put32(local, crc);
    put32(local, data.size());
    put32(local, content.size());
    put16(local, e.rawName.size());
    put16(local, 0);
    local += e.rawName;
    out.write(local);
    out.write(data);

    // The comment is copied from the old record, where it follows the name and extra field: with a
    // 19-byte name and a 24-byte extra field it starts at 46 + 19 + 24 = 89.
    const std::uint16_t commentLength = get16(old, 32);
    std::string central;
    put32(central, 0x02014b50);
    put16(central, get16(old, 4)); // made by
    put16(central, 20);
    put16(central, flags);
    put16(central, 8);
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, data.size());
    put32(central, content.size());
    put16(central, e.rawName.size());
    put16(central, 0);
    put16(central, commentLength);
    put16(central, 0);
    put16(central, get16(old, 36)); // internal attributes
    put16(central, get16(old, 38)); // external attributes, low
    put16(central, get16(old, 40)); // external attributes, high
    // The offset taken before the local header was written, so this record points at that header.
    put32(central, offset);
    central += e.rawName;
    central.append(old.substr(46 + get16(old, 28) + get16(old, 30), commentLength));
    return {central};
}

// A new entry, dated like `like` (the workbook part), its name in UTF-8.
Written writeAdded(const std::string& path, const std::string& name, std::string_view content,
                   const ZipEntry* like, SaveOutput& out)
{
    const std::string data = deflateRaw(content);
    const std::uint32_t crc = libdeflate_crc32(0, content.data(), content.size());
    const std::uint64_t offset = out.offset();
    if (offset >= Max32 || data.size() >= Max32 || content.size() >= Max32)
        tooLarge(path);
    // 1 January 2000, unless another entry gives the time.
    const std::uint16_t time = like != nullptr ? get16(like->centralRecord, 12) : 0;
    const std::uint16_t date = like != nullptr ? get16(like->centralRecord, 14) : ((20 << 9) | (1 << 5) | 1);
    // Added names are written as UTF-8, so the UTF-8 flag is always set.
    const std::uint16_t flags = 0x0800;
    // One lambda builds both records so that they cannot disagree; the central form adds a leading
    // version-made-by field and, before the name, the comment, disk, attribute and offset fields.
    auto header = [&](std::string& s, bool central) {
        put32(s, central ? 0x02014b50 : 0x04034b50);
        if (central)
            put16(s, 20);
        put16(s, 20);
        put16(s, flags);
        put16(s, 8);
        put16(s, time);
        put16(s, date);
        put32(s, crc);
        put32(s, data.size());
        put32(s, content.size());
        put16(s, name.size());
        put16(s, 0);
        if (central) {
            put16(s, 0); // comment
            put16(s, 0); // disk
            put16(s, 0); // internal attributes
            put32(s, 0); // external attributes
            put32(s, offset);
        }
        s += name;
    };
    std::string local;
    header(local, false);
    out.write(local);
    out.write(data);
    std::string central;
    header(central, true);
    return {central};
}

} // namespace

std::string deflateRaw(std::string_view data)
{
    // Small parts get the usual compression; a large sheet part a fast level: the application
    // recompresses everything at its next save anyway. libdeflate compresses a whole buffer in
    // one call, several times faster than zlib at a like ratio.
    constexpr std::size_t LargePart = 8u << 20;
    // 8u << 20 is 8 MiB: a part of 8388609 bytes gets level 1, and one of exactly 8388608 bytes
    // gets level 6.
    const int level = data.size() > LargePart ? 1 : 6;
    // The guard frees the compressor on every exit, including the throws below.
    struct Compressor
    {
        libdeflate_compressor* handle;
        ~Compressor() { libdeflate_free_compressor(handle); }
    } compressor{libdeflate_alloc_compressor(level)};
    if (compressor.handle == nullptr)
        throw EngineError("cannot compress a part: out of memory");
    // The buffer is sized to libdeflate's worst-case bound for this input, so a single call is
    // enough; a result of 0 means the output did not fit.
    std::string out(libdeflate_deflate_compress_bound(compressor.handle, data.size()), '\0');
    const std::size_t produced =
        libdeflate_deflate_compress(compressor.handle, data.data(), data.size(), out.data(), out.size());
    if (produced == 0)
        throw EngineError("cannot compress a part");
    out.resize(produced);
    return out;
}

void writePackage(const Package& source, const PackageChanges& changes, SaveOutput& out,
                  const std::string& path)
{
    const std::string_view bytes = source.bytes();
    std::string directory;
    std::uint64_t count = 0;
    // Entries are written in the order of their data in the source, which is the directory's
    // order for every package the application writes.
    std::vector<const ZipEntry*> order;
    for (const auto& e : source.entries())
        order.push_back(&e);
    // The sort is stable and by local offset; each copied entry is then written from localOffset
    // to recordEnd as one span, which takes in its local header, its data and any descriptor.
    std::stable_sort(order.begin(), order.end(),
                     [](const ZipEntry* l, const ZipEntry* r) { return l->localOffset < r->localOffset; });
    // Central records are kept per entry so that the directory can be rebuilt below in the source
    // directory's order rather than in the data order used for writing.
    std::map<const ZipEntry*, std::string> centrals;
    for (const ZipEntry* e : order) {
        const std::string key = partKey(e->partName);
        // A removed part is neither written nor given a central record, so it leaves the directory
        // too.
        if (changes.removed.count(key) != 0)
            continue;
        const auto replaced = changes.replaced.find(key);
        if (replaced != changes.replaced.end()) {
            centrals[e] = writeReplaced(path, *e, replaced->second, out).central;
        } else {
            // The record must be built before the span is written, because out.offset() is then
            // the place where that span will start.
            centrals[e] = movedCentralRecord(path, *e, out.offset());
            out.write(bytes.substr(e->localOffset, e->recordEnd - e->localOffset));
        }
    }
    std::vector<std::string> addedCentrals;
    for (const auto& [name, content] : changes.added)
        addedCentrals.push_back(writeAdded(path, name, content, source.find("xl/workbook.xml"), out).central);
    for (const auto& e : source.entries()) {
        const auto central = centrals.find(&e);
        if (central == centrals.end())
            continue;
        directory += central->second;
        ++count;
    }
    for (const std::string& central : addedCentrals) {
        directory += central;
        ++count;
    }
    const std::uint64_t directoryOffset = out.offset();
    // The end record's count is 16 bits and 0xFFFF is its zip64 marker, so 65535 entries or more
    // are refused, as is a directory whose offset or size reaches the 32-bit marker.
    if (count >= 0xFFFF || directoryOffset >= Max32 || directory.size() >= Max32)
        tooLarge(path);
    out.write(directory);
    std::string end;
    // End record: disk numbers 0 and 0, the entry count on this disk and in total (equal in a
    // one-disk archive), the directory's size and offset, then the source comment and its length.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, count);
    put16(end, count);
    put32(end, directory.size());
    put32(end, directoryOffset);
    put16(end, source.comment().size());
    end += source.comment();
    out.write(end);
}

} // namespace platform::ooxml
