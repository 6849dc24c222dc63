#include "platform/zip/Package.h"

#include "platform/spreadsheet/common/HugePages.h"
#include "platform/spreadsheet/common/WorkbookFile.h"
#include "platform/zip/ZipLibrary.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::zip {

// What the open needs of one zip directory entry, as libzip's zip_stat gives it.
struct ZipDirectoryEntry
{
    std::string name;
    std::uint16_t method = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool encrypted = false;
};

namespace {

constexpr std::string_view ZipMagic("PK\x03\x04", 4);
constexpr std::string_view EmptyZipMagic("PK\x05\x06", 4);
constexpr std::string_view CompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// A compound file's directory holds its stream names in UTF-16LE; an encrypted Office document
// is a compound file with a stream named "EncryptedPackage".
bool holdsEncryptedPackage(std::string_view bytes)
{
    static const std::string name = [] {
        std::string s;
        for (char c : std::string_view("EncryptedPackage")) {
            s += c;
            s += '\0';
        }
        return s;
    }();
    return bytes.find(name) != std::string_view::npos;
}

bool endsAsZip(std::string_view bytes);

void refuseOtherFormats(std::string_view bytes)
{
    if (bytes.empty())
        throw Refusal("it is empty (0 bytes), not a workbook");
    if (bytes.substr(0, CompoundFileMagic.size()) == CompoundFileMagic) {
        if (holdsEncryptedPackage(bytes))
            throw Refusal("it is encrypted (password-protected)");
        throw Refusal("it is a binary Excel 97-2003 workbook (.xls), which the built-in engine does not "
                      "read; the desktop engine, LibreOffice (Debian package libreoffice-calc-nogui), "
                      "opens it");
    }
    if (bytes.substr(0, 4) != ZipMagic && bytes.substr(0, 4) != EmptyZipMagic) {
        // Zip tools read such a file from its end, but a save would have to drop or move what lies
        // in front (a self-extractor's program), and no workbook is written so.
        if (endsAsZip(bytes))
            throw Refusal("it holds data before the zip package (a self-extracting archive?), which the "
                          "engine does not read");
        throw Refusal("it is not a workbook (not a zip package)");
    }
}

std::string readWholeFile(const std::string& path, struct stat& info)
{
    // Not blocking: a named pipe would otherwise wait here for a writer; its type is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw Refusal("the file does not exist");
        if (error == EACCES || error == EPERM)
            throw Refusal("permission denied (the file cannot be read)");
        throw Refusal(std::string("the file cannot be read (") + std::strerror(error) + ")");
    }
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0)
        throw Refusal(std::string("the file cannot be read (") + std::strerror(errno) + ")");
    if (auto refusal = spreadsheet::common::fileTypeRefusal(info))
        throw Refusal(*refusal);
    if (static_cast<std::uint64_t>(info.st_size) > Package::MaxFileSize)
        throw Refusal("it is larger than 2 GiB, more than the engine reads");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    spreadsheet::common::adviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Refusal(std::string("the file cannot be read (") + std::strerror(errno) + ")");
        if (n == 0) {
            bytes.resize(done); // shrank while being read
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string zipOpenReason(int code, std::string_view bytes)
{
    switch (code) {
    case ZIP_ER_NOZIP:
        if (bytes.substr(0, 4) == ZipMagic)
            return "it is damaged: the zip package is truncated (its directory is missing)";
        return "it is not a workbook (not a zip package)";
    case ZIP_ER_INCONS:
        return "it is damaged: the zip package is inconsistent (truncated or corrupted)";
    case ZIP_ER_MEMORY:
        return "there is not enough memory to read it";
    default: {
        const ZipLibrary& zip = zipLibrary();
        zip_error_t error;
        zip.zip_error_init_with_code(&error, code);
        std::string text = zip.zip_error_strerror(&error);
        zip.zip_error_fini(&error);
        return "it is damaged: the zip package cannot be read (" + text + ")";
    }
    }
}

// An open entry of the archive, closed when it goes.
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zipLibrary().zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Reads from `file` into [data, data + size) until that is full or the entry ends: the number of
// bytes read, or -1 when reading fails (zip_file_get_error says why).
zip_int64_t readUpTo(zip_file_t* file, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        zip_int64_t n = zipLibrary().zip_fread(file, data + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<zip_int64_t>(done);
}

std::string partReadReason(const ZipEntry& entry, zip_error_t* error)
{
    const std::string& part = entry.partName;
    const ZipLibrary& zip = zipLibrary();
    switch (zip.zip_error_code_zip(error)) {
    case ZIP_ER_CRC:
        return "it is damaged: the part " + part + " fails its checksum (CRC error)";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return "it is encrypted (password-protected)";
    case ZIP_ER_COMPNOTSUPP:
        return "the part " + part + " uses a compression method the engine does not read";
    case ZIP_ER_MEMORY:
        return "there is not enough memory to read it";
    default:
        return "it is damaged: the part " + part + " cannot be decompressed (" +
               zip.zip_error_strerror(error) + ")";
    }
}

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

// Whether the bytes end as a zip package does: an end of central directory record, followed only
// by its comment, with a central directory record just before it.
bool endsAsZip(std::string_view b)
{
    if (b.size() < 22)
        return false;
    const std::uint64_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    for (std::uint64_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (u32(b, at) != 0x06054b50 || at + 22 + u16(b, at + 20) != b.size())
            continue;
        const std::uint64_t directorySize = u32(b, at + 12);
        return directorySize >= 46 && directorySize <= at && u32(b, at - directorySize) == 0x02014b50;
    }
    return false;
}

const char* const Inconsistent = "it is damaged: the zip package is inconsistent (truncated or corrupted)";

// The end of central directory record: at the end, followed only by the archive comment.
std::uint64_t findEndRecord(std::string_view b)
{
    if (b.size() < 22)
        throw Refusal(Inconsistent);
    const std::uint64_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    for (std::uint64_t at = b.size() - 22 + 1; at-- > lowest;)
        if (u32(b, at) == 0x06054b50 && at + 22 + u16(b, at + 20) == b.size())
            return at;
    throw Refusal(Inconsistent);
}

// The local header offset of a central directory record at `at`, from the zip64 extra field when
// it does not fit 32 bits. The field holds the values that overflowed, in the order uncompressed
// size, compressed size, offset.
std::uint64_t localHeaderOffset(std::string_view b, std::uint64_t at)
{
    std::uint64_t offset = u32(b, at + 42);
    if (offset != 0xFFFFFFFF)
        return offset;
    std::uint64_t x = at + 46 + u16(b, at + 28);
    const std::uint64_t extraEnd = x + u16(b, at + 30);
    while (x + 4 <= extraEnd) {
        const std::uint16_t size = u16(b, x + 2);
        if (x + 4 + size > extraEnd)
            break;
        if (u16(b, x) == 0x0001) {
            std::uint64_t f = x + 4;
            f += u32(b, at + 24) == 0xFFFFFFFF ? 8 : 0;
            f += u32(b, at + 20) == 0xFFFFFFFF ? 8 : 0;
            if (f + 8 <= x + 4 + size)
                return u64(b, f);
            break;
        }
        x += 4 + size;
    }
    throw Refusal(Inconsistent);
}

// The directory of a package written the plain way (every package Excel and LibreOffice write):
// one end record with no comment, no zip64 records, entries that are not encrypted, with ASCII
// names and no extra field that changes what libzip reports of them. libzip would read such a
// directory to the same entries, in the same order, so libzip is left unloaded. std::nullopt
// at the least doubt: libzip then reads the directory, and says what is wrong with it.
std::optional<std::vector<ZipDirectoryEntry>> plainDirectory(std::string_view b)
{
    constexpr std::uint64_t EndSize = 22;
    if (b.size() < EndSize)
        return std::nullopt;
    const std::uint64_t end = b.size() - EndSize;
    // libzip looks for end records in the last bytes that could hold one with its comment, and
    // picks among several: there must be just the one.
    const std::uint64_t window = std::min<std::uint64_t>(b.size(), EndSize + 65535 + 20);
    if (b.find(EmptyZipMagic, b.size() - window) != end || u16(b, end + 20) != 0)
        return std::nullopt;
    if (end >= 20 && u32(b, end - 20) == 0x07064b50)
        return std::nullopt; // a zip64 locator
    const std::uint64_t count = u16(b, end + 10);
    const std::uint64_t directorySize = u32(b, end + 12);
    const std::uint64_t directoryOffset = u32(b, end + 16);
    if (u16(b, end + 4) != 0 || u16(b, end + 6) != 0 || u16(b, end + 8) != count || count == 0xFFFF ||
        directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF ||
        directoryOffset + directorySize != end)
        return std::nullopt;
    // Printable ASCII: libzip takes anything else, control characters included, for a code page
    // to convert from.
    auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    std::vector<ZipDirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t at = directoryOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > end || u32(b, at) != 0x02014b50)
            return std::nullopt;
        const std::uint64_t nameEnd = at + 46 + u16(b, at + 28);
        const std::uint64_t extraEnd = nameEnd + u16(b, at + 30);
        const std::uint64_t recordEnd = extraEnd + u16(b, at + 32);
        if (recordEnd > end)
            return std::nullopt;
        const std::uint16_t flags = u16(b, at + 8);
        ZipDirectoryEntry entry;
        entry.method = u16(b, at + 10);
        entry.crc = u32(b, at + 16);
        entry.compressedSize = u32(b, at + 20);
        entry.size = u32(b, at + 24);
        // Encryption of either kind, AES (method 99), zip64 sizes or offset, another disk.
        if ((flags & 0x0041) != 0 || entry.method == 99 || entry.compressedSize == 0xFFFFFFFF ||
            entry.size == 0xFFFFFFFF || u32(b, at + 42) == 0xFFFFFFFF || u16(b, at + 34) != 0)
            return std::nullopt;
        const std::string_view name = b.substr(at + 46, nameEnd - at - 46);
        if (!ascii(name) || !ascii(b.substr(extraEnd, recordEnd - extraEnd)))
            return std::nullopt;
        // Extra fields that give another name or comment, zip64 values or AES settings.
        for (std::uint64_t x = nameEnd; x < extraEnd;) {
            if (x + 4 > extraEnd || x + 4 + u16(b, x + 2) > extraEnd)
                return std::nullopt;
            const std::uint16_t id = u16(b, x);
            if (id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901)
                return std::nullopt;
            x += 4 + u16(b, x + 2);
        }
        entry.name = std::string(name);
        entries.push_back(std::move(entry));
        at = recordEnd;
    }
    if (at != end)
        return std::nullopt;
    return entries;
}

} // namespace

std::string partKey(std::string_view partName)
{
    std::string key(partName);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::size_t start = key.find_first_not_of('/');
    return start == std::string::npos ? std::string() : key.substr(start);
}

Package::Package(std::string bytes) : m_bytes(std::move(bytes)) {}

Package::~Package()
{
    if (m_archive != nullptr)
        zipLibrary().zip_discard(m_archive);
}

std::unique_ptr<Package> Package::openFile(const std::string& path)
{
    struct stat info
    {
    };
    std::string bytes = readWholeFile(path, info);
    refuseOtherFormats(bytes);
    std::unique_ptr<Package> package(new Package(std::move(bytes)));
    package->m_path = path;
    package->m_stat = info;
    package->openArchive();
    return package;
}

bool Package::unchangedOnDisk() const
{
    if (m_path.empty())
        return false;
    struct stat now
    {
    };
    if (::stat(m_path.c_str(), &now) != 0 || now.st_dev != m_stat.st_dev || now.st_ino != m_stat.st_ino ||
        now.st_size != m_stat.st_size || now.st_mtim.tv_sec != m_stat.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != m_stat.st_mtim.tv_nsec)
        return false;
    try {
        struct stat again
        {
        };
        return readWholeFile(m_path, again) == m_bytes;
    } catch (const Refusal&) {
        return false;
    }
}

std::unique_ptr<Package> Package::fromBytes(std::string bytes)
{
    refuseOtherFormats(bytes);
    std::unique_ptr<Package> package(new Package(std::move(bytes)));
    package->openArchive();
    return package;
}

void Package::openArchive()
{
    std::optional<std::vector<ZipDirectoryEntry>> directory = plainDirectory(m_bytes);
    if (!directory)
        directory = libzipDirectory();
    m_entries.reserve(directory->size());
    for (std::size_t i = 0; i < directory->size(); ++i) {
        ZipDirectoryEntry& d = (*directory)[i];
        ZipEntry entry;
        entry.storedName = std::move(d.name);
        // The zip format separates folders with "/" only; names with "\\" come from broken
        // writers, and what else such a writer got wrong cannot be known.
        if (entry.storedName.find('\\') != std::string::npos)
            throw Refusal("it is damaged: its zip entry names use backslashes (such as " + entry.storedName +
                          "), which the package format does not allow");
        entry.partName = entry.storedName;
        entry.partName.erase(0, std::min(entry.partName.find_first_not_of('/'), entry.partName.size()));
        entry.index = static_cast<zip_uint64_t>(i);
        entry.method = d.method;
        entry.compressedSize = d.compressedSize;
        entry.size = d.size;
        entry.crc = d.crc;
        if (d.encrypted)
            throw Refusal("it is encrypted (password-protected)");
        if (!m_byKey.emplace(partKey(entry.partName), m_entries.size()).second)
            throw Refusal("it is damaged: its zip package holds the part " + entry.partName +
                          " twice, and which copy counts cannot be known");
        m_entries.push_back(std::move(entry));
    }
    locateRecords();
    std::uint64_t total = 0;
    for (const ZipEntry& entry : m_entries) {
        total += std::min<std::uint64_t>(entry.size, MaxTotalSize + 1);
        if (total > MaxTotalSize)
            throw Refusal("its parts would inflate to more than 4 GiB in all, an absurd size (a zip bomb?); "
                          "it is not read");
    }
}

zip_t* Package::openLibzipArchive() const
{
    const ZipLibrary& zip = zipLibrary();
    zip_error_t error;
    zip.zip_error_init(&error);
    zip_source_t* source = zip.zip_source_buffer_create(m_bytes.data(), m_bytes.size(), 0, &error);
    if (source == nullptr) {
        zip.zip_error_fini(&error);
        throw Refusal("there is not enough memory to read it");
    }
    zip_t* archive = zip.zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip.zip_source_free(source);
        int code = zip.zip_error_code_zip(&error);
        zip.zip_error_fini(&error);
        throw Refusal(zipOpenReason(code, m_bytes));
    }
    zip.zip_error_fini(&error);
    return archive;
}

zip_t* Package::archive() const
{
    std::call_once(m_archiveOnce, [this] {
        if (m_archive == nullptr)
            m_archive = openLibzipArchive();
    });
    return m_archive;
}

std::vector<ZipDirectoryEntry> Package::libzipDirectory()
{
    m_archive = openLibzipArchive();
    const ZipLibrary& zip = zipLibrary();
    zip_int64_t count = zip.zip_get_num_entries(m_archive, 0);
    std::vector<ZipDirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip.zip_stat_init(&st);
        if (zip.zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_NAME) == 0)
            throw Refusal("it is damaged: the zip directory cannot be read");
        ZipDirectoryEntry entry;
        entry.name = st.name;
        entry.method = st.comp_method;
        entry.compressedSize = st.comp_size;
        entry.size = st.size;
        entry.crc = st.crc;
        entry.encrypted = st.encryption_method != ZIP_EM_NONE;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Finds every entry's records in the bytes, as a save copies them, and refuses a package whose
// entries share bytes: such a package makes a few kilobytes inflate many times over, and a copy
// of it could not keep each entry as one span.
void Package::locateRecords()
{
    const std::string_view b = m_bytes;
    const std::uint64_t eocd = findEndRecord(b);
    m_comment = b.substr(eocd + 22, u16(b, eocd + 20));
    std::uint64_t count = u16(b, eocd + 10);
    std::uint64_t directorySize = u32(b, eocd + 12);
    std::uint64_t directoryOffset = u32(b, eocd + 16);
    if (eocd >= 20 && u32(b, eocd - 20) == 0x07064b50) {
        const std::uint64_t z64 = u64(b, eocd - 20 + 8);
        if (z64 > b.size() || b.size() - z64 < 56 || u32(b, z64) != 0x06064b50)
            throw Refusal(Inconsistent);
        count = u64(b, z64 + 32);
        directorySize = u64(b, z64 + 40);
        directoryOffset = u64(b, z64 + 48);
    }
    if (count != m_entries.size() || directoryOffset > b.size() || directorySize > b.size() - directoryOffset)
        throw Refusal(Inconsistent);
    const std::uint64_t directoryEnd = directoryOffset + directorySize;
    std::uint64_t at = directoryOffset;
    for (ZipEntry& e : m_entries) {
        if (at + 46 > directoryEnd || u32(b, at) != 0x02014b50)
            throw Refusal(Inconsistent);
        const std::uint64_t recordLength = 46u + u16(b, at + 28) + u16(b, at + 30) + u16(b, at + 32);
        if (at + recordLength > directoryEnd)
            throw Refusal(Inconsistent);
        e.flags = u16(b, at + 8);
        e.centralRecord = b.substr(at, recordLength);
        e.rawName = b.substr(at + 46, u16(b, at + 28));
        e.localOffset = localHeaderOffset(b, at);
        if (e.localOffset > directoryOffset || directoryOffset - e.localOffset < 30 ||
            u32(b, e.localOffset) != 0x04034b50)
            throw Refusal(Inconsistent);
        e.dataOffset = e.localOffset + 30 + u16(b, e.localOffset + 26) + u16(b, e.localOffset + 28);
        if (e.dataOffset > directoryOffset || e.compressedSize > directoryOffset - e.dataOffset)
            throw Refusal(Inconsistent);
        e.recordEnd = e.dataOffset + e.compressedSize;
        if (e.flags & 0x0008) {
            const bool zip64 = e.compressedSize >= 0xFFFFFFFF || e.size >= 0xFFFFFFFF;
            const bool signature = e.recordEnd + 4 <= directoryOffset && u32(b, e.recordEnd) == 0x08074b50;
            e.recordEnd += (signature ? 4 : 0) + (zip64 ? 20 : 12);
            if (e.recordEnd > directoryOffset)
                throw Refusal(Inconsistent);
        }
        at += recordLength;
    }
    std::vector<const ZipEntry*> byOffset;
    byOffset.reserve(m_entries.size());
    for (const ZipEntry& e : m_entries)
        byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipEntry* l, const ZipEntry* r) { return l->localOffset < r->localOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i - 1]->recordEnd > byOffset[i]->localOffset)
            throw Refusal("it is damaged: its zip entries " + byOffset[i - 1]->partName + " and " +
                          byOffset[i]->partName + " overlap");
}

const ZipEntry* Package::find(std::string_view partName) const
{
    auto it = m_byKey.find(partKey(partName));
    return it == m_byKey.end() ? nullptr : &m_entries[it->second];
}

std::string Package::read(std::string_view partName) const
{
    const ZipEntry* entry = find(partName);
    if (entry == nullptr)
        throw Refusal("it is damaged: the part " + std::string(partName) + " is missing");
    return read(*entry);
}

std::string Package::read(const ZipEntry& entry) const
{
    auto tooLarge = [&] {
        return Refusal("the part " + entry.partName +
                       " inflates to an absurd size (a zip bomb?); it is not read");
    };
    auto pastItsSize = [&] {
        return Refusal("it is damaged: the part " + entry.partName +
                       " inflates to more than its zip entry states; it is not read");
    };
    std::uint64_t limit = MaxPartSize;
    if (entry.size > limit)
        throw tooLarge();
    // Deflate cannot do better than about 1:1032, so the ratio bound only tightens the limit for
    // parts large enough to matter.
    std::uint64_t ratioLimit = std::max<std::uint64_t>(RatioCheckSize, entry.compressedSize * MaxRatio);
    limit = std::min(limit, ratioLimit);
    if (entry.size > limit)
        throw tooLarge();

    if (std::optional<std::string> whole = readWhole(entry))
        return std::move(*whole);

    const ZipLibrary& zip = zipLibrary();
    // libzip allows one thread at a time on its handle: held until the entry below is closed.
    std::lock_guard<std::mutex> lock(m_libzipMutex);
    zip_t* const archive = this->archive();
    ZipFile file(zip.zip_fopen_index(archive, entry.index, 0));
    if (!file)
        throw Refusal(partReadReason(entry, zip.zip_get_error(archive)));
    std::string data(static_cast<std::size_t>(entry.size), '\0');
    std::size_t done = 0;
    for (;;) {
        zip_int64_t n = readUpTo(file.get(), data.data() + done, data.size() - done);
        if (n < 0)
            throw Refusal(partReadReason(entry, zip.zip_file_get_error(file.get())));
        done += static_cast<std::size_t>(n);
        if (done < data.size())
            break; // the part ended
        // Everything the header announced is in: one more byte means the header lied.
        char probe;
        n = zip.zip_fread(file.get(), &probe, 1);
        if (n < 0)
            throw Refusal(partReadReason(entry, zip.zip_file_get_error(file.get())));
        if (n == 0)
            break;
        if (data.size() >= limit)
            throw tooLarge();
        // A part may not inflate past what its entry states by more than a small margin: the
        // entry's size is all that bounds the cost of reading it.
        if (data.size() >= entry.size + SizeMargin)
            throw pastItsSize();
        data.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>({limit, entry.size + SizeMargin, data.size() + (1u << 20)})));
        data[done++] = probe;
    }
    data.resize(done);
    return data;
}

// A stored or deflated part whose directory entry is right (sizes and CRC) is inflated in one call
// into a buffer of the announced size. Anything else, or any doubt, gives std::nullopt: libzip's
// streaming read then gives the exact reason, or reads a part whose header understates its size,
// as it always did. The caller has checked the announced size against the limits.
std::optional<std::string> Package::readWhole(const ZipEntry& entry) const
{
    if ((entry.method != ZIP_CM_DEFLATE && entry.method != ZIP_CM_STORE) || entry.size == 0 ||
        entry.dataOffset > m_bytes.size() || entry.compressedSize > m_bytes.size() - entry.dataOffset)
        return std::nullopt;
    // The compressed bytes where the open found them (locateRecords).
    const std::string_view compressed = std::string_view(m_bytes).substr(
        static_cast<std::size_t>(entry.dataOffset), static_cast<std::size_t>(entry.compressedSize));

    std::string data;
    if (entry.method == ZIP_CM_STORE) {
        if (compressed.size() != entry.size)
            return std::nullopt;
        data = std::string(compressed);
    } else {
        // One decompressor a thread, made once: its tables are larger than most parts.
        thread_local struct Decompressor
        {
            libdeflate_decompressor* handle = libdeflate_alloc_decompressor();
            ~Decompressor() { libdeflate_free_decompressor(handle); }
        } decompressor;
        if (decompressor.handle == nullptr)
            return std::nullopt;
        data.resize(static_cast<std::size_t>(entry.size));
        std::size_t produced = 0;
        if (libdeflate_deflate_decompress(decompressor.handle, compressed.data(), compressed.size(),
                                          data.data(), data.size(), &produced) != LIBDEFLATE_SUCCESS ||
            produced != data.size())
            return std::nullopt;
    }
    if (libdeflate_crc32(0, data.data(), data.size()) != entry.crc)
        return std::nullopt;
    return data;
}

std::string Package::readPrefix(const ZipEntry& entry, std::size_t count) const
{
    if (std::optional<std::string> prefix = inflatePrefix(entry, count))
        return std::move(*prefix);
    const ZipLibrary& zip = zipLibrary();
    // libzip allows one thread at a time on its handle: held until the entry below is closed.
    std::lock_guard<std::mutex> lock(m_libzipMutex);
    zip_t* const archive = this->archive();
    ZipFile file(zip.zip_fopen_index(archive, entry.index, 0));
    if (!file)
        throw Refusal(partReadReason(entry, zip.zip_get_error(archive)));
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size)), '\0');
    zip_int64_t n = readUpTo(file.get(), data.data(), data.size());
    if (n < 0)
        throw Refusal(partReadReason(entry, zip.zip_file_get_error(file.get())));
    data.resize(static_cast<std::size_t>(n));
    return data;
}

// The first `count` bytes of a stored or deflated part that holds more than that, taken from the
// bytes in memory. Anything else, or any doubt (the stream ends early or is damaged), gives
// std::nullopt: libzip then reads the prefix, as it always did, and says what is wrong.
std::optional<std::string> Package::inflatePrefix(const ZipEntry& entry, std::size_t count) const
{
    if ((entry.method != ZIP_CM_DEFLATE && entry.method != ZIP_CM_STORE) || (entry.flags & 0x0001) != 0 ||
        count == 0 || count >= entry.size || entry.dataOffset > m_bytes.size() ||
        entry.compressedSize > m_bytes.size() - entry.dataOffset ||
        entry.compressedSize > std::numeric_limits<uInt>::max() || count > std::numeric_limits<uInt>::max())
        return std::nullopt;
    const std::string_view compressed = std::string_view(m_bytes).substr(
        static_cast<std::size_t>(entry.dataOffset), static_cast<std::size_t>(entry.compressedSize));
    if (entry.method == ZIP_CM_STORE)
        return compressed.size() == entry.size ? std::optional<std::string>(compressed.substr(0, count))
                                               : std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::string data(count, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(data.data());
    stream.avail_out = static_cast<uInt>(count);
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const bool full = stream.avail_out == 0;
    inflateEnd(&stream);
    if (status != Z_OK || !full)
        return std::nullopt;
    return data;
}

bool PartInflater::suits(const Package& package, const ZipEntry& entry)
{
    // As Package::read: above these sizes a part is refused (or its ratio checked) there.
    const std::uint64_t ratioLimit =
        std::max<std::uint64_t>(Package::RatioCheckSize, entry.compressedSize * Package::MaxRatio);
    return entry.method == ZIP_CM_DEFLATE && (entry.flags & 0x0001) == 0 && entry.size > 0 &&
           entry.size <= std::min(Package::MaxPartSize, ratioLimit) &&
           entry.dataOffset <= package.bytes().size() &&
           entry.compressedSize <= package.bytes().size() - entry.dataOffset &&
           entry.compressedSize <= std::numeric_limits<uInt>::max();
}

PartInflater::PartInflater(const Package& package, const ZipEntry& entry, std::size_t chunkSize)
    : m_compressed(std::string_view(package.bytes())
                       .substr(static_cast<std::size_t>(entry.dataOffset),
                               static_cast<std::size_t>(entry.compressedSize))),
      m_entry(entry), m_chunkSize(chunkSize), m_sizes(Buffers, 0)
{
    for (std::size_t i = 0; i < Buffers; ++i)
        m_buffers.emplace_back(new char[Headroom + m_chunkSize]);
    m_thread = std::thread([this] { inflateAll(); });
}

PartInflater::~PartInflater()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_freed.notify_one();
    m_thread.join();
}

void PartInflater::inflateAll()
{
    bool intact = false;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) == Z_OK) {
        // zlib does not write its input.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_compressed.data()));
        stream.avail_in = static_cast<uInt>(m_compressed.size());
        std::uint64_t left = m_entry.size;
        int status = Z_OK;
        while (left > 0 && status == Z_OK) {
            char* buffer;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_freed.wait(lock, [&] { return m_stop || m_produced - m_given < Buffers; });
                if (m_stop)
                    break;
                buffer = m_buffers[m_produced % Buffers].get() + Headroom;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_chunkSize));
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = static_cast<uInt>(want);
            while (stream.avail_out > 0 && status == Z_OK)
                status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t got = want - stream.avail_out;
            if (got == 0)
                break;
            left -= got;
            // The checksum is taken here: the taker, which scans the chunks, has more to do.
            m_crc = libdeflate_crc32(m_crc, buffer, got);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sizes[m_produced % Buffers] = got;
            ++m_produced;
            m_filled.notify_one();
        }
        if (left == 0) {
            // The stated size is in: the stream must end here, without a byte more.
            unsigned char probe;
            stream.next_out = &probe;
            stream.avail_out = 1;
            while (status == Z_OK && stream.avail_out == 1)
                status = inflate(&stream, Z_NO_FLUSH);
            intact = status == Z_STREAM_END && stream.avail_out == 1;
        }
        inflateEnd(&stream);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_intact = intact;
    m_filled.notify_one();
}

PartChunks::Chunk PartInflater::take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_filled.wait(lock, [&] { return m_taken < m_produced || m_finished; });
    if (m_taken == m_produced)
        return {};
    const std::size_t index = m_taken++ % Buffers;
    const Chunk chunk{m_buffers[index].get() + Headroom, m_sizes[index]};
    return chunk;
}

void PartInflater::give(Chunk)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_given;
    }
    m_freed.notify_one();
}

bool PartInflater::intact() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished && m_intact && m_taken == m_produced && m_crc == m_entry.crc;
}

} // namespace platform::zip
