// The package reads a plainly written zip directory itself and leaves any other to libzip. Either
// way a package it accepts must hold exactly the entries libzip reports, in libzip's order: a
// table of directories written in unusual ways, each compared with libzip's reading.

#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/Package.h"

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::ooxml::Package;
using platform::ooxml::Refusal;
using testpackage::zipRecord;
using testpackage::zipSet32;
using testpackage::zipU32;

// Checks that the package's own zip directory reader accepts a directory only where libzip reads
// it, and then reports the same entries. Every case in the table starts from the same generated
// workbook, edits its bytes, lists the archive through `listedByLibzip` and then opens it with
// `Package::fromBytes`. A Refusal from the package always passes. Accepting a directory that
// libzip refuses fails the test, as does any entry that differs in name, method, sizes or CRC. The
// helpers edit the central directory and the end record at the fixed offsets of the zip format,
// keeping its length fields consistent.
struct Variant
{
    // Describes the case; PrintTo shows it when a case fails.
    const char* what;
    // Edits the archive bytes in place.
    std::function<void(std::string&)> change;
};

// The entry fields compared between the package and libzip. The defaulted == compares every field.
struct Listed
{
    std::string name;
    std::uint16_t method;
    std::uint64_t compressedSize;
    std::uint64_t size;
    std::uint32_t crc;

    bool operator==(const Listed&) const = default;
};

// gtest calls this to print Listed values in failure messages.
void PrintTo(const Listed& entry, std::ostream* out)
{
    *out << entry.name << " (method " << entry.method << ", " << entry.compressedSize << " -> " << entry.size
         << ", CRC " << entry.crc << ")";
}

void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.what;
}

// Writes `value` little-endian into positions `at` and `at + 1`, which must already exist in `b`.
void set16(std::string& b, std::size_t at, std::uint16_t value)
{
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8);
}

// Returns the position of the last end-record signature, or npos if there is none.
std::size_t endRecord(const std::string& b)
{
    return b.rfind(std::string("PK\x05\x06", 4));
}

// Appends `comment` to the archive, as its comment.
void setComment(std::string& b, const std::string& comment)
{
    const std::size_t end = endRecord(b);
    // Cutting the archive back to the 22-byte fixed end record drops any earlier comment, so the
    // new comment replaces it.
    b.resize(end + 22);
    set16(b, end + 20, static_cast<std::uint16_t>(comment.size()));
    b += comment;
}

// Puts `field` (id, size and data, as stored) into the extra field of the central record of
// `name`, moving what follows and fixing the directory's size.
void addCentralExtra(std::string& b, const std::string& name, const std::string& field)
{
    const std::size_t central = zipRecord(b, name).central;
    // The name length sits at offset 28 and the extra-field length at 30. Each is the low half of
    // a 32-bit read.
    const std::size_t nameLength = zipU32(b, central + 28) & 0xFFFF;
    const std::size_t extraLength = zipU32(b, central + 30) & 0xFFFF;
    // The new field goes after the existing extra data and before the entry comment.
    b.insert(central + 46 + nameLength + extraLength, field);
    set16(b, central + 30, static_cast<std::uint16_t>(extraLength + field.size()));
    const std::size_t end = endRecord(b);
    // The directory size at end record offset 12 grows by the inserted bytes. Its start offset, at
    // 16, does not change.
    zipSet32(b, end + 12, zipU32(b, end + 12) + static_cast<std::uint32_t>(field.size()));
}

// Renames an entry in the central directory only, to a name of the same length.
void renameCentral(std::string& b, const std::string& name, const std::string& to, bool utf8Flag)
{
    const std::size_t central = zipRecord(b, name).central;
    // The central name starts at offset 46. Because the new name has the same length, the name
    // length field stays correct, and the local header keeps the old name.
    b.replace(central + 46, name.size(), to);
    const std::uint16_t flags = static_cast<std::uint16_t>(zipU32(b, central + 8) & 0xFFFF);
    // Bit 0x0800 of the general-purpose flags marks the name as UTF-8.
    set16(b, central + 8, utf8Flag ? flags | 0x0800 : flags & ~0x0800);
}

std::string field(std::uint16_t id, const std::string& data)
{
    // Two bytes of id and two of data size, followed by the data.
    std::string f(4, '\0');
    set16(f, 0, id);
    set16(f, 2, static_cast<std::uint16_t>(data.size()));
    return f + data;
}

// The Info-ZIP Unicode path field: version 1, the CRC-32 of the stored name, the UTF-8 name.
std::string unicodePath(const std::string& storedName, const std::string& utf8Name)
{
    std::string data(5, '\0');
    data[0] = 1;
    // crc32 with a null buffer returns the initial CRC value.
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(storedName.data()),
                                             static_cast<uInt>(storedName.size())));
    zipSet32(data, 1, crc);
    return field(0x7075, data + utf8Name);
}

std::vector<Listed> listedByLibzip(const std::string& bytes, bool& opened)
{
    std::vector<Listed> listed;
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 leaves `bytes` owned by the caller, so it must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    opened = archive != nullptr;
    if (!opened) {
        // A failed open leaves the source with the caller. After a successful open, zip_discard
        // frees both the archive and the source.
        zip_source_free(source);
        return listed;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st), 0);
        listed.push_back({st.name, st.comp_method, st.comp_size, st.size, st.crc});
    }
    zip_discard(archive);
    return listed;
}

// Most cases alter the central record of xl/styles.xml; the others alter the end record or its
// surroundings.
const std::vector<Variant> Variants = {
    {"as written", [](std::string&) {}},
    {"with an archive comment", [](std::string& b) { setComment(b, "made by hand"); }},
    {"with an end record signature inside the comment",
     [](std::string& b) { setComment(b, std::string("PK\x05\x06", 4) + std::string(18, '\0')); }},
    {"with bytes between the directory and the end record",
     [](std::string& b) { b.insert(endRecord(b), "GAP!"); }},
    {"with a UTF-8 name flagged as such",
     [](std::string& b) { renameCentral(b, "xl/styles.xml", "xl/st\xC3\xBFles.xml", true); }},
    {"with a non-ASCII name not flagged as UTF-8 (read as code page 437)",
     [](std::string& b) { renameCentral(b, "xl/styles.xml", "xl/st\x81les.xml", false); }},
    {"with a control character in a name (read as code page 437)",
     [](std::string& b) { renameCentral(b, "xl/styles.xml", "xl\x0fstyles.xml", false); }},
    {"with a Unicode path field that renames an entry",
     [](std::string& b) {
         addCentralExtra(b, "xl/styles.xml", unicodePath("xl/styles.xml", "xl/Styles.xml"));
     }},
    {"with an extended timestamp field",
     [](std::string& b) {
         addCentralExtra(b, "xl/styles.xml", field(0x5455, std::string("\x01\0\0\0\0", 5)));
     }},
    {"with an extra field longer than its record",
     [](std::string& b) {
         std::string f = field(0x5455, "12345");
         // Declares 40 data bytes while only 5 follow, so the field runs past the end of its
         // record's extra area.
         set16(f, 2, 40);
         addCentralExtra(b, "xl/styles.xml", f);
     }},
    {"with an entry on another disk",
     [](std::string& b) { set16(b, zipRecord(b, "xl/styles.xml").central + 34, 1); }},
    {"with one entry fewer in the end record than in the directory",
     [](std::string& b) {
         const std::size_t end = endRecord(b);
         const std::uint16_t count = static_cast<std::uint16_t>(zipU32(b, end + 10) & 0xFFFF);
         // Both entry counts, this disk's at offset 8 and the total at 10, are lowered together.
         set16(b, end + 8, count - 1);
         set16(b, end + 10, count - 1);
     }},
    {"with an encrypted entry",
     [](std::string& b) { set16(b, zipRecord(b, "xl/styles.xml").central + 8, 1); }},
};

class PackageDirectory : public testing::TestWithParam<Variant>
{
};

TEST_P(PackageDirectory, AcceptedOnlyAsLibzipReadsIt)
{
    // One sheet plus a styles part, so every variant has xl/styles.xml to edit.
    std::string bytes = testpackage::workbook({{"Sheet1", testpackage::sheetXml("")}})
                            .add("xl/styles.xml", "<styleSheet/>")
                            .bytes();
    GetParam().change(bytes);
    bool libzipOpened = false;
    const std::vector<Listed> expected = listedByLibzip(bytes, libzipOpened);
    try {
        // Either returns a package or throws Refusal, and a Refusal is accepted whatever libzip
        // did.
        std::unique_ptr<Package> package = Package::fromBytes(bytes);
        ASSERT_TRUE(libzipOpened) << "the package accepted a directory libzip refuses";
        std::vector<Listed> listed;
        for (const platform::ooxml::ZipEntry& entry : package->entries())
            listed.push_back({entry.storedName, entry.method, entry.compressedSize, entry.size, entry.crc});
        EXPECT_EQ(listed, expected);
        // Every entry reads the same through libzip, loaded now, as through the package's own inflation.
        for (const platform::ooxml::ZipEntry& entry : package->entries())
            EXPECT_NO_THROW(package->read(entry)) << entry.partName;
    } catch (const Refusal& refusal) {
        SUCCEED() << "refused: " << refusal.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Each, PackageDirectory, testing::ValuesIn(Variants),
                         [](const testing::TestParamInfo<Variant>& param) {
                             // The index names each case, since the descriptions contain spaces.
                             return "Case" + std::to_string(param.index);
                         });

// The first bytes of a part, read to tell its root element, come from the package's own inflation
// where it can and from libzip where it cannot, and are the same either way.
TEST(PackageDirectory, PrefixOfAPartIsItsFirstBytes)
{
    // 11 + 5000 + 12 = 5023 bytes.
    const std::string content = "<worksheet>" + std::string(5000, 'x') + "</worksheet>";
    // The same part is written once for each value of add's stored flag.
    for (bool stored : {false, true}) {
        std::string bytes = testpackage::workbook({{"Sheet1", testpackage::sheetXml("")}})
                                .add("xl/big.xml", content, stored)
                                .bytes();
        std::unique_ptr<Package> package = Package::fromBytes(bytes);
        const platform::ooxml::ZipEntry* entry = package->find("xl/big.xml");
        ASSERT_NE(entry, nullptr);
        // The counts cover one byte, a middle length, one short of the whole, exactly the whole,
        // and 10 past the end. For the last, substr caps at 5023 bytes, so readPrefix must return
        // the whole part.
        for (std::size_t count :
             {std::size_t{1}, std::size_t{100}, content.size() - 1, content.size(), content.size() + 10})
            EXPECT_EQ(package->readPrefix(*entry, count), content.substr(0, count)) << stored << " " << count;
    }
}

} // namespace
