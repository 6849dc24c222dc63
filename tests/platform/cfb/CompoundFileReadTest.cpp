/*
 * Checks the compound-file reader against files laid out by cfbtest::build. A sample with large,
 * small, empty and nested entries is parsed in versions 3 and 4, listed and read back, partly and
 * whole. Paths are matched without regard to case, and only streams count as streams. Each damage
 * patches the built bytes at offsets that Built records, and the reader must then raise
 * platform::cfb::Error with an exact reason, either while parsing or while reading the streams.
 */
#include "platform/cfb/CompoundFile.h"

#include "platform/cfb/CompoundBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using platform::cfb::CompoundFile;
using platform::cfb::EntryType;

namespace {

// A workbook-like file: a large Workbook stream, small summary streams, a nested storage.
cfbtest::Built sampleFile(int version)
{
    // In version 3, Workbook fills 18 regular sectors and PROJECT, at exactly 4096 bytes, fills 8.
    // The summary stream (4 small sectors) and dir (11) go to small sectors, and Empty gets none.
    return cfbtest::build({{"Workbook", cfbtest::pattern(9000, 1)},
                           {"\x05SummaryInformation", cfbtest::pattern(200, 2)},
                           {"_VBA_PROJECT_CUR", std::nullopt},
                           {"_VBA_PROJECT_CUR/VBA", std::nullopt},
                           {"_VBA_PROJECT_CUR/VBA/dir", cfbtest::pattern(700, 3)},
                           {"_VBA_PROJECT_CUR/PROJECT", cfbtest::pattern(4096, 4)},
                           {"Empty", std::string()}},
                          version);
}

// Parameterised by the major version, 3 or 4.
class CompoundFileVersions : public testing::TestWithParam<int>
{
};

TEST_P(CompoundFileVersions, ListsEveryStorageAndStreamAndReadsEachStream)
{
    const auto built = sampleFile(GetParam());
    const CompoundFile file = CompoundFile::parse(built.bytes);
    EXPECT_EQ(file.majorVersion(), GetParam());

    std::vector<std::string> listing;
    // Storages are listed with size 0.
    for (const auto& entry : file.entries())
        listing.push_back((entry.type == EntryType::Storage ? "storage " : "stream ") + entry.path + " " +
                          std::to_string(entry.size));
    // Siblings in the directory's order: shorter names first, then by upper-cased name.
    EXPECT_EQ(listing, (std::vector<std::string>{
                           "stream Empty 0", "stream Workbook 9000", "storage _VBA_PROJECT_CUR 0",
                           "storage _VBA_PROJECT_CUR/VBA 0", "stream _VBA_PROJECT_CUR/VBA/dir 700",
                           "stream _VBA_PROJECT_CUR/PROJECT 4096", "stream \x05SummaryInformation 200"}));

    EXPECT_EQ(file.stream("Workbook"), cfbtest::pattern(9000, 1));
    EXPECT_EQ(file.stream("\x05SummaryInformation"), cfbtest::pattern(200, 2));
    EXPECT_EQ(file.stream("_VBA_PROJECT_CUR/VBA/dir"), cfbtest::pattern(700, 3));
    EXPECT_EQ(file.stream("_VBA_PROJECT_CUR/PROJECT"), cfbtest::pattern(4096, 4));
    EXPECT_EQ(file.stream("Empty"), "");
    // The first bytes alone, from a regular and from a small stream, across a sector's end.
    EXPECT_EQ(file.stream("Workbook", 600), cfbtest::pattern(9000, 1).substr(0, 600));
    EXPECT_EQ(file.stream("_VBA_PROJECT_CUR/VBA/dir", 70), cfbtest::pattern(700, 3).substr(0, 70));
    // A limit above the size returns just the 200 bytes that exist.
    EXPECT_EQ(file.stream("\x05SummaryInformation", 1000), cfbtest::pattern(200, 2));
}

INSTANTIATE_TEST_SUITE_P(Versions, CompoundFileVersions, testing::Values(3, 4));

TEST(CompoundFileRead, MatchesNamesWithoutRegardToCaseAndOnlyStreamsAsStreams)
{
    const CompoundFile file = CompoundFile::parse(sampleFile(3).bytes);
    struct Case
    {
        std::string path;
        bool stream;
    };
    // A leading slash is accepted; a storage, a path through a stream, a name without its storages
    // and the empty path are not streams.
    for (const Case& c : std::vector<Case>{{"Workbook", true},
                                           {"WORKBOOK", true},
                                           {"workbook", true},
                                           {"_vba_project_cur/vba/DIR", true},
                                           {"/Workbook", true},
                                           {"_VBA_PROJECT_CUR", false},
                                           {"_VBA_PROJECT_CUR/VBA", false},
                                           {"Workbook/x", false},
                                           {"Book", false},
                                           {"dir", false},
                                           {"", false}})
        EXPECT_EQ(file.hasStream(c.path), c.stream) << c.path;
    EXPECT_EQ(file.stream("_vba_project_cur/vba/DIR"), cfbtest::pattern(700, 3));
    // Reading a missing stream throws rather than returning empty.
    try {
        (void)file.stream("Book");
        FAIL() << "no error";
    } catch (const platform::cfb::Error& error) {
        EXPECT_STREQ(error.what(), "it has no stream 'Book'");
    }
}

// How a file is damaged, and the reason the reader gives, at parse or when the stream is read.
struct Damage
{
    std::string name;
    std::function<void(cfbtest::Built&)> damage;
    std::string reason;
    // Most damages patch a version 3 file, with 512-byte sectors.
    int version = 3;
};

class CompoundFileDamage : public testing::TestWithParam<Damage>
{
};

TEST_P(CompoundFileDamage, IsRefusedWithTheReason)
{
    // Each case builds a fresh sample, so one damage never carries over into the next case.
    auto built = sampleFile(GetParam().version);
    GetParam().damage(built);
    try {
        const CompoundFile file = CompoundFile::parse(built.bytes);
        // Reading every stream catches the damage that only shows when a chain or small-sector
        // area is followed.
        for (const auto& entry : file.entries())
            if (entry.type == EntryType::Stream)
                (void)file.stream(entry.path);
        FAIL() << "no error";
    } catch (const platform::cfb::Error& error) {
        EXPECT_EQ(error.what(), GetParam().reason);
    }
}

// Redirects what follows the given sector in its chain.
void setFat(cfbtest::Built& b, std::uint32_t sector, std::uint32_t value)
{
    cfbtest::put32(b.bytes, b.fatEntryOffset(sector), value);
}

// The version 3 sample holds 32 sectors after its header: 1 table sector, 2 directory, 1 small
// table, 2 small-area sectors and 18 plus 8 for the large streams, and sector 5000 lies far past
// them. Ending Workbook's chain at its second sector leaves 1024 bytes, and a huge size finds all
// 18 sectors, or 9216 bytes. Cutting 700 bytes trims PROJECT, which was placed last, and small
// sector 100 lies past the 15 in the area.
const std::vector<Damage> damages = {
    {"NotACompoundFile", [](cfbtest::Built& b) { b.bytes = "PK\3\4 a zip file" + std::string(600, 'x'); },
     "it is not a compound file"},
    {"Empty", [](cfbtest::Built& b) { b.bytes.clear(); }, "it is not a compound file"},
    {"CutInsideHeader", [](cfbtest::Built& b) { b.bytes.resize(300); },
     "it is cut short: it ends after 300 bytes, inside the 512-byte header of its compound file"},
    {"WrongByteOrder", [](cfbtest::Built& b) { cfbtest::put16(b.bytes, 0x1C, 0xFEFF); },
     "it is damaged: the compound file header's byte order mark is wrong"},
    {"OddSectorSize", [](cfbtest::Built& b) { cfbtest::put16(b.bytes, 0x1E, 30); },
     "it is damaged: the compound file header gives sectors of 2^30 bytes"},
    {"HugeAllocationTable", [](cfbtest::Built& b) { cfbtest::put32(b.bytes, 0x2C, 0xFFFFFFF0); },
     "it is cut short: its allocation table should fill 4294967280 sectors, and the file holds only 32"},
    {"WorkbookChainLoops",
     [](cfbtest::Built& b) {
         const auto& chain = b.sectors.at("Workbook");
         // The entry of the eleventh sector points back to the fourth.
         setFat(b, chain[10], chain[3]);
     },
     "it is damaged: the sector chain of stream 'Workbook' loops"},
    {"WorkbookChainEndsEarly", [](cfbtest::Built& b) { setFat(b, b.sectors.at("Workbook")[1], 0xFFFFFFFE); },
     "it is damaged: the sector chain of stream 'Workbook' ends after 1024 of its 9000 bytes"},
    {"WorkbookChainLeadsToFreeSector",
     [](cfbtest::Built& b) { setFat(b, b.sectors.at("Workbook")[0], 0xFFFFFFFF); },
     "it is damaged: the sector chain of stream 'Workbook' leads to a free sector"},
    {"WorkbookChainLeavesTheFile", [](cfbtest::Built& b) { setFat(b, b.sectors.at("Workbook")[0], 5000); },
     "it is cut short: stream 'Workbook' goes on beyond the end of the file"},
    {"FileCutInsideTheLastStream", [](cfbtest::Built& b) { b.bytes.resize(b.bytes.size() - 700); },
     "it is cut short: stream '_VBA_PROJECT_CUR/PROJECT' goes on beyond the end of the file"},
    {"HugeStreamSize",
     [](cfbtest::Built& b) { cfbtest::put32(b.bytes, b.entryOffset("Workbook") + 0x78, 0xFFFFFFF0); },
     "it is damaged: the sector chain of stream 'Workbook' ends after 9216 of its 4294967280 bytes"},
    {"HugeStreamSizeVersion4",
     [](cfbtest::Built& b) {
         // With both halves set, the size is 0xFFFFFFFFFFFFFF14, or 18446744073709551380; in
         // version 4 the 9000 bytes fill 3 sectors of 4096, which is 12288 bytes.
         cfbtest::put32(b.bytes, b.entryOffset("Workbook") + 0x78, 0xFFFFFF14);
         cfbtest::put32(b.bytes, b.entryOffset("Workbook") + 0x7C, 0xFFFFFFFF);
     },
     "it is damaged: the sector chain of stream 'Workbook' ends after 12288 of its 18446744073709551380 "
     "bytes",
     4},
    {"DirectoryLoops",
     [](cfbtest::Built& b) {
         // VBA's child becomes its own parent storage.
         cfbtest::put32(b.bytes, b.entryOffset("_VBA_PROJECT_CUR/VBA") + 0x4C,
                        b.entryIndex.at("_VBA_PROJECT_CUR"));
     },
     "it is damaged: the entries of its directory form a loop"},
    {"DirectoryPointsOutside",
     [](cfbtest::Built& b) { cfbtest::put32(b.bytes, b.entryOffset("Workbook") + 0x48, 4000); },
     "it is damaged: its directory refers to entry 4000, which it does not hold"},
    {"DirectoryPointsToUnusedEntry", [](cfbtest::Built& b) { b.bytes[b.entryOffset("Empty") + 0x42] = 0; },
     "it is damaged: its directory refers to an unused entry"},
    {"NoRootEntry", [](cfbtest::Built& b) { b.bytes[b.entryOffset("") + 0x42] = 1; },
     "it is damaged: the directory of its compound file has no root entry"},
    {"SmallStreamChainLoops",
     [](cfbtest::Built& b) {
         const auto& chain = b.miniSectors.at("_VBA_PROJECT_CUR/VBA/dir");
         // The small streams' table is the sector after the directory.
         const std::size_t table = b.offset(b.directorySectors.back() + 1);
         // The entry of the sixth small sector points back to the second.
         cfbtest::put32(b.bytes, table + 4 * chain[5], chain[1]);
     },
     "it is damaged: the small-sector chain of stream '_VBA_PROJECT_CUR/VBA/dir' loops"},
    {"SmallStreamBeyondItsArea",
     [](cfbtest::Built& b) { cfbtest::put32(b.bytes, b.entryOffset("\x05SummaryInformation") + 0x74, 100); },
     "it is damaged: stream '?SummaryInformation' lies partly beyond the end of the small streams' area"},
};

TEST(CompoundFileRead, RefusesAListOfTableSectorsThatLoops)
{
    // Enough sectors that 240 table sectors would fit in the file: 109 listed in the header, the
    // rest in a list sector whose next list sector is itself.
    auto built = cfbtest::build({{"Workbook", cfbtest::pattern(140000, 1)}});
    // 140000 bytes take 274 sectors, so the file holds 278 sectors in all, with 3 table sectors.
    const std::uint32_t list = built.sectors.at("Workbook")[7];
    cfbtest::put32(built.bytes, 0x2C, 240);
    cfbtest::put32(built.bytes, 0x44, list);
    // A list sector holds 127 table sector numbers plus a link to the next, at byte 508; 109 in
    // the header plus 127 makes 236, so 240 needs a second list sector, and the link sends the
    // reader back to the same one.
    cfbtest::put32(built.bytes, 0x48, 2);
    cfbtest::put32(built.bytes, built.offset(list) + 508, list);
    try {
        (void)CompoundFile::parse(built.bytes);
        FAIL() << "no error";
    } catch (const platform::cfb::Error& error) {
        EXPECT_STREQ(error.what(), "it is damaged: the list of its allocation table's sectors loops");
    }
}

// Each case is named after Damage::name.
INSTANTIATE_TEST_SUITE_P(Cases, CompoundFileDamage, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<Damage>& row) { return row.param.name; });

} // namespace
