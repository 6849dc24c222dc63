/*
 * Reads a zip package for editing. The constructor reads the whole file into memory and records
 * its stat; parse then finds the end record, and a zip64 one when present, walks the central
 * directory and builds one RawZipEntry per record, with its sizes, offsets, central record and the
 * span its local data covers. find looks an entry up by name, read inflates one entry from the
 * held bytes and checks it, and unchangedOnDisk compares the file's current stat with the one
 * taken at open. Failed checks throw EngineError naming the file.
 */
#include "platform/spreadsheet/ooxml/RawZip.h"

#include "platform/spreadsheet/Engine.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::ooxml {

using spreadsheet::EngineError;

namespace {

// Parts larger than this are not taken into memory for editing; no workbook the application
// itself can make comes near it.
constexpr std::uint64_t MaxPartSize = std::uint64_t(2) << 30;

// Little-endian readers with no bounds check of their own.
std::uint16_t u16(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

std::uint64_t u64(std::string_view b, std::uint64_t at)
{
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

std::string readWholeFile(const std::string& path, struct stat& info)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes;
    // info is filled from the same descriptor the bytes are read from, and the caller keeps it as
    // the stat that unchangedOnDisk later compares against.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw EngineError("cannot open " + path + ": it is not a regular file");
    }
    // The size only sets a reservation; the loop reads until end of file, so the bytes held are
    // exactly what read returned.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw EngineError("cannot read " + path + ": " + std::strerror(error));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

RawZip::RawZip(std::string path) : m_path(std::move(path))
{
    m_bytes = readWholeFile(m_path, m_stat);
    parse();
}

void RawZip::parse()
{
    const std::string_view b = m_bytes;
    auto damaged = [&](const std::string& why) {
        return EngineError("cannot edit " + m_path + ": the package is damaged (" + why + ")");
    };
    // 22 bytes is an end record with no comment, the smallest possible zip.
    if (b.size() < 22)
        throw damaged("no zip directory");
    // The end record sits at the end, followed only by the archive comment.
    std::uint64_t eocd = std::string_view::npos;
    // The comment is at most 65535 bytes, so the record starts no earlier than size - 22 - 65535:
    // for a 100000-byte file the scan runs from 99978 down to 34443, both included.
    const std::uint64_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    for (std::uint64_t at = b.size() - 22 + 1; at-- > lowest;) {
        // A signature alone could also occur inside data or the comment, so the record's comment
        // length must reach exactly the end of the file; because the scan runs from the end, the
        // last such record is taken.
        if (u32(b, at) == 0x06054b50 && at + 22 + u16(b, at + 20) == b.size()) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string_view::npos)
        throw damaged("no zip directory");
    m_comment = b.substr(eocd + 22, u16(b, eocd + 20));
    // Total entry count at 10, directory size at 12 and directory offset at 16 of the end record.
    std::uint64_t count = u16(b, eocd + 10);
    std::uint64_t directorySize = u32(b, eocd + 12);
    std::uint64_t directoryOffset = u32(b, eocd + 16);
    // A zip64 locator sits 20 bytes before the end record; its field at +8 gives the zip64 end
    // record's offset, and that record's count, size and offset at 32, 40 and 48 replace the
    // 32-bit values.
    if (eocd >= 20 && u32(b, eocd - 20) == 0x07064b50) {
        const std::uint64_t z64 = u64(b, eocd - 20 + 8);
        if (z64 + 56 > b.size() || u32(b, z64) != 0x06064b50)
            throw damaged("bad zip64 directory");
        count = u64(b, z64 + 32);
        directorySize = u64(b, z64 + 40);
        directoryOffset = u64(b, z64 + 48);
    }
    // Written so that neither check can overflow: the size is compared with what remains after the
    // offset.
    if (directoryOffset > b.size() || directorySize > b.size() - directoryOffset)
        throw damaged("the directory lies outside the file");
    std::uint64_t at = directoryOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each record needs its 46 fixed bytes inside the directory; the variable parts are
        // checked once their lengths are read.
        if (at + 46 > directoryOffset + directorySize || u32(b, at) != 0x02014b50)
            throw damaged("bad directory record");
        RawZipEntry e;
        e.flags = u16(b, at + 8);
        e.method = u16(b, at + 10);
        e.crc = u32(b, at + 16);
        e.compressedSize = u32(b, at + 20);
        e.uncompressedSize = u32(b, at + 24);
        const std::uint16_t nameLength = u16(b, at + 28);
        const std::uint16_t extraLength = u16(b, at + 30);
        const std::uint16_t commentLength = u16(b, at + 32);
        e.localOffset = u32(b, at + 42);
        const std::uint64_t recordLength = 46u + nameLength + extraLength + commentLength;
        if (at + recordLength > directoryOffset + directorySize)
            throw damaged("bad directory record");
        e.name.assign(b.substr(at + 46, nameLength));
        // Sizes and offset that do not fit 32 bits are in the zip64 extra field, in this order.
        std::uint64_t x = at + 46 + nameLength;
        const std::uint64_t extraEnd = x + extraLength;
        // A block whose declared size runs past the extra field ends the walk instead of throwing.
        while (x + 4 <= extraEnd) {
            const std::uint16_t id = u16(b, x);
            const std::uint16_t size = u16(b, x + 2);
            if (x + 4 + size > extraEnd)
                break;
            if (id == 0x0001) {
                std::uint64_t f = x + 4;
                // A field is read only when its 32-bit value is the 0xFFFFFFFF marker, and f
                // advances only then, so the fields present pack together: a record with only its
                // offset marked has the offset in the block's first 8 bytes.
                auto take = [&](std::uint64_t& value) {
                    if (value == 0xFFFFFFFF && f + 8 <= x + 4 + size) {
                        value = u64(b, f);
                        f += 8;
                    }
                };
                take(e.uncompressedSize);
                take(e.compressedSize);
                take(e.localOffset);
            }
            x += 4 + size;
        }
        e.centralRecord = b.substr(at, recordLength);
        // Local data must lie before the directory; it begins after the 30-byte local header plus
        // that header's own name and extra lengths, which can differ from the central record's.
        if (e.localOffset + 30 > directoryOffset || u32(b, e.localOffset) != 0x04034b50)
            throw damaged("bad entry header for " + e.name);
        e.dataOffset = e.localOffset + 30 + u16(b, e.localOffset + 26) + u16(b, e.localOffset + 28);
        if (e.dataOffset > directoryOffset || e.compressedSize > directoryOffset - e.dataOffset)
            throw damaged("entry " + e.name + " runs past the directory");
        e.recordEnd = e.dataOffset + e.compressedSize;
        // With bit 3 set, a descriptor follows the data: CRC and two sizes, 12 bytes, or 20 bytes
        // with 64-bit sizes, optionally preceded by a 4-byte signature; recordEnd takes it in so
        // that copying the span keeps it.
        if (e.flags & 0x0008) {
            const bool zip64 = e.compressedSize >= 0xFFFFFFFF || e.uncompressedSize >= 0xFFFFFFFF;
            const bool signature = e.recordEnd + 4 <= directoryOffset && u32(b, e.recordEnd) == 0x08074b50;
            e.recordEnd += (signature ? 4 : 0) + (zip64 ? 20 : 12);
            if (e.recordEnd > directoryOffset)
                throw damaged("entry " + e.name + " runs past the directory");
        }
        m_entries.push_back(std::move(e));
        at += recordLength;
    }
    // Entries must not overlap: each is copied as one span.
    std::vector<const RawZipEntry*> byOffset;
    for (const auto& e : m_entries)
        byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const RawZipEntry* l, const RawZipEntry* r) { return l->localOffset < r->localOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i - 1]->recordEnd > byOffset[i]->localOffset)
            throw damaged("entries overlap");
}

// An exact match wins; only when there is none is the folded comparison tried, and the first
// folded match in directory order is returned.
const RawZipEntry* RawZip::find(std::string_view name) const
{
    for (const auto& e : m_entries)
        if (e.name == name)
            return &e;
    // Part names are compared without regard to ASCII case in a package, and a few writers
    // store "\\" for "/".
    auto fold = [](char c) {
        return c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    for (const auto& e : m_entries)
        if (e.name.size() == name.size() && std::equal(e.name.begin(), e.name.end(), name.begin(),
                                                       [&](char l, char r) { return fold(l) == fold(r); }))
            return &e;
    return nullptr;
}

std::string RawZip::read(std::string_view name) const
{
    const RawZipEntry* entry = find(name);
    if (entry == nullptr)
        throw EngineError("cannot edit " + m_path + ": the package has no part " + std::string(name));
    return read(*entry);
}

std::string RawZip::read(const RawZipEntry& entry) const
{
    auto fail = [&](const std::string& why) {
        return EngineError("cannot edit " + m_path + ": part " + entry.name + " " + why);
    };
    // Bit 0 of the flags marks encryption.
    if (entry.flags & 0x0001)
        throw fail("is encrypted");
    // The limit of 2 << 30 bytes is checked against the declared size before any memory is taken.
    if (entry.uncompressedSize > MaxPartSize)
        throw fail("is too large to edit");
    const std::string_view data = std::string_view(m_bytes).substr(entry.dataOffset, entry.compressedSize);
    std::string out;
    // Stored data is taken as it is; its length and CRC are still checked below, like inflated
    // data.
    if (entry.method == 0) {
        out.assign(data);
    } else if (entry.method == 8) {
        out.resize(entry.uncompressedSize);
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header, as zip entries store it.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw fail("cannot be decompressed");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        std::size_t produced = 0;
        int status = Z_OK;
        // Inflated in slices, since zlib counts in 32 bits; once the declared size is reached, one
        // more byte of room shows whether the data holds more than the directory declares.
        do {
            // Each slice is capped at 1 << 30 bytes because avail_out is 32-bit: a 1.5 GiB part
            // inflates as 1 GiB, then 0.5 GiB, then, if inflate has not yet reported the end, a
            // one-byte probe.
            const std::size_t room = std::min<std::size_t>(out.size() - produced, 1u << 30);
            char probe = 0;
            z.next_out = reinterpret_cast<Bytef*>(room != 0 ? out.data() + produced : &probe);
            z.avail_out = static_cast<uInt>(room != 0 ? room : 1);
            status = inflate(&z, Z_NO_FLUSH);
            const std::size_t made = (room != 0 ? room : 1) - z.avail_out;
            // Any byte that lands in the probe means the stream holds more than the declared size.
            if (room == 0 && made != 0) {
                status = Z_DATA_ERROR;
                break;
            }
            produced += made;
        } while (status == Z_OK);
        inflateEnd(&z);
        if (status != Z_STREAM_END || produced != out.size())
            throw fail("is damaged (its compressed data does not match its size)");
    } else {
        throw fail("uses a compression method this program cannot read");
    }
    // crc32_z(0, nullptr, 0) yields the initial CRC value; stored and inflated data must both
    // match the directory's size and CRC.
    if (out.size() != entry.uncompressedSize ||
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()), out.size()) != entry.crc)
        throw fail("is damaged (checksum mismatch)");
    return out;
}

// Device, inode, size and the nanosecond modification time must all match the stat taken at open;
// a failed stat, such as for a removed file, counts as a change.
bool RawZip::unchangedOnDisk() const
{
    struct stat now;
    if (::stat(m_path.c_str(), &now) != 0)
        return false;
    return now.st_dev == m_stat.st_dev && now.st_ino == m_stat.st_ino && now.st_size == m_stat.st_size &&
           now.st_mtim.tv_sec == m_stat.st_mtim.tv_sec && now.st_mtim.tv_nsec == m_stat.st_mtim.tv_nsec;
}

} // namespace platform::ooxml
