#include "platform/cfb/CompoundFile.h"

#include "platform/cfb/CompoundBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

using platform::cfb::CompoundFile;
using platform::cfb::EntryType;

namespace {

std::map<std::string, std::string> streamsOf(const CompoundFile& file)
{
    std::map<std::string, std::string> streams;
    for (const auto& entry : file.entries())
        if (entry.type == EntryType::Stream)
            streams[entry.path] = file.stream(entry.path);
    return streams;
}

// The sectors of the original file a replacement may change: the header, the allocation tables,
// the directory, the replaced stream's own sectors and, for a small stream, the small streams' area.
std::set<std::size_t> changedSectors(const cfbtest::Built& built, const std::string& written)
{
    std::set<std::size_t> changed;
    const std::size_t ss = built.sectorSize;
    for (std::size_t at = 0; at < built.bytes.size(); at += ss)
        if (built.bytes.compare(at, ss, written, at, ss) != 0)
            changed.insert(at / ss);
    return changed;
}

struct Resize
{
    std::string name;
    int version;
    std::size_t oldSize;
    std::size_t newSize;
};

class CompoundFileResize : public testing::TestWithParam<Resize>
{
};

// A file with the stream of that size among a large and two small neighbours.
cfbtest::Built fileWith(const Resize& r)
{
    return cfbtest::build({{"Workbook", cfbtest::pattern(r.oldSize, 1)},
                           {"Large", cfbtest::pattern(6000, 2)},
                           {"Small", cfbtest::pattern(300, 3)},
                           {"Folder", std::nullopt},
                           {"Folder/Tiny", cfbtest::pattern(65, 4)}},
                          r.version);
}

TEST_P(CompoundFileResize, WritesTheStreamAndKeepsEverythingElse)
{
    const Resize& r = GetParam();
    const auto built = fileWith(r);
    const CompoundFile original = CompoundFile::parse(built.bytes);
    const std::string content = cfbtest::pattern(r.newSize, 9);
    const std::string written = original.withStream("Workbook", content);

    const CompoundFile back = CompoundFile::parse(written);
    auto expected = streamsOf(original);
    expected["Workbook"] = content;
    EXPECT_EQ(streamsOf(back), expected);
    ASSERT_EQ(back.entries().size(), original.entries().size());
    for (std::size_t i = 0; i < back.entries().size(); ++i)
        EXPECT_EQ(back.entries()[i].path, original.entries()[i].path);

    // Only the tables, the directory and the stream's own place changed; every other sector of
    // the original file is where it was, byte for byte.
    std::set<std::size_t> allowed{0};
    for (std::uint32_t s : built.fatSectors)
        allowed.insert(s + 1);
    for (std::uint32_t s : built.directorySectors)
        allowed.insert(s + 1);
    const std::uint32_t lastDirectory = built.directorySectors.back();
    allowed.insert(lastDirectory + 2); // the small streams' table follows the directory
    if (built.sectors.count("Workbook"))
        for (std::uint32_t s : built.sectors.at("Workbook"))
            allowed.insert(s + 1);
    // The small streams' area: the sectors between their table and the first large stream.
    std::uint32_t firstLarge = built.sectors.at("Large").front();
    if (built.sectors.count("Workbook"))
        firstLarge = std::min(firstLarge, built.sectors.at("Workbook").front());
    if (r.oldSize < 4096 || r.newSize < 4096)
        for (std::uint32_t s = lastDirectory + 2; s < firstLarge; ++s)
            allowed.insert(s + 1);
    for (std::size_t sector : changedSectors(built, written))
        EXPECT_TRUE(allowed.count(sector)) << "sector " << sector - 1 << " changed";

    // Grown by the new content's sectors (and maybe a table sector), not more.
    const std::size_t ss = built.sectorSize;
    EXPECT_LE(written.size(), built.bytes.size() + (r.newSize / ss + 3) * ss);
    EXPECT_EQ((written.size() - ss) % ss, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompoundFileResize,
    testing::Values(Resize{"LargeGrows", 3, 9000, 30000}, Resize{"LargeShrinks", 3, 30000, 5000},
                    Resize{"LargeBecomesSmall", 3, 9000, 1000}, Resize{"SmallBecomesLarge", 3, 1000, 9000},
                    Resize{"SmallGrows", 3, 1000, 4000}, Resize{"SmallShrinks", 3, 4000, 100},
                    Resize{"AtTheCutoff", 3, 4095, 4096}, Resize{"BelowTheCutoff", 3, 4096, 4095},
                    Resize{"Emptied", 3, 9000, 0}, Resize{"FilledFromEmpty", 3, 0, 5000},
                    Resize{"LargeGrowsVersion4", 4, 9000, 300000},
                    Resize{"SmallBecomesLargeVersion4", 4, 100, 70000},
                    Resize{"LargeBecomesSmallVersion4", 4, 70000, 3000}),
    [](const testing::TestParamInfo<Resize>& row) { return row.param.name; });

TEST(CompoundFileWrite, GrowsTheAllocationTableAndItsListOfSectors)
{
    // 109 table sectors, the most the header lists, all but full: the grown stream needs a 110th,
    // listed in a new list sector.
    const std::size_t bigSectors = 109 * 128 - 109 - 1 - 8 - 20;
    const std::string big = cfbtest::pattern(bigSectors * 512, 2);
    const auto built = cfbtest::build({{"Workbook", cfbtest::pattern(4096, 1)}, {"Big", big}});
    ASSERT_EQ(built.fatSectors.size(), 109u);
    const CompoundFile original = CompoundFile::parse(built.bytes);
    const std::string content = cfbtest::pattern(100 * 512, 3);
    const std::string written = original.withStream("Workbook", content);
    const CompoundFile back = CompoundFile::parse(written);
    EXPECT_EQ(back.stream("Workbook"), content);
    EXPECT_TRUE(back.stream("Big") == big);
    EXPECT_EQ(cfbtest::get32(written, 0x2C), 110u);
    EXPECT_EQ(cfbtest::get32(written, 0x48), 1u);
    // And once more, from the grown file: the list sector is read back and extended in place.
    const std::string more = cfbtest::pattern(300 * 1024, 4);
    const CompoundFile again = CompoundFile::parse(back.withStream("Workbook", more));
    EXPECT_EQ(again.stream("Workbook"), more);
    EXPECT_TRUE(again.stream("Big") == big);
}

TEST(CompoundFileWrite, GrowsTheSmallStreamsTable)
{
    // 126 of the 128 small sectors one table sector holds are in use; the grown stream needs more.
    const auto built = cfbtest::build({{"A", cfbtest::pattern(4000, 1)},
                                       {"B", cfbtest::pattern(1000, 2)},
                                       {"C", cfbtest::pattern(3000, 3)},
                                       {"Workbook", cfbtest::pattern(5000, 4)}});
    const CompoundFile original = CompoundFile::parse(built.bytes);
    std::string written = original.withStream("B", cfbtest::pattern(4000, 5));
    written = CompoundFile::parse(written).withStream("C", cfbtest::pattern(4090, 6));
    const CompoundFile back = CompoundFile::parse(written);
    EXPECT_EQ(back.stream("A"), cfbtest::pattern(4000, 1));
    EXPECT_EQ(back.stream("B"), cfbtest::pattern(4000, 5));
    EXPECT_EQ(back.stream("C"), cfbtest::pattern(4090, 6));
    EXPECT_EQ(back.stream("Workbook"), cfbtest::pattern(5000, 4));
    EXPECT_EQ(cfbtest::get32(written, 0x40), 2u);
}

TEST(CompoundFileWrite, TakesNoSmallSectorTwice)
{
    // The small streams' area is recorded as 320 bytes, but "Tiny" lies in its small sectors 5 and
    // 6, beyond that, in the area's one sector of 512 bytes: growing it must not take them again.
    auto built = cfbtest::build({{"Small", cfbtest::pattern(300, 1)},
                                 {"Tiny", cfbtest::pattern(65, 2)},
                                 {"Workbook", cfbtest::pattern(5000, 3)}});
    cfbtest::put32(built.bytes, built.entryOffset("") + 0x78, 320);
    const CompoundFile original = CompoundFile::parse(built.bytes);
    ASSERT_EQ(original.stream("Tiny"), cfbtest::pattern(65, 2));
    const CompoundFile back = CompoundFile::parse(original.withStream("Tiny", cfbtest::pattern(1000, 4)));
    EXPECT_EQ(back.stream("Tiny"), cfbtest::pattern(1000, 4));
    EXPECT_EQ(back.stream("Small"), cfbtest::pattern(300, 1));
    EXPECT_EQ(back.stream("Workbook"), cfbtest::pattern(5000, 3));
}

TEST(CompoundFileWrite, LeavesNoOldContentInFreedSectors)
{
    const std::string secret(3000, 'S');
    const auto built = cfbtest::build({{"Workbook", secret + cfbtest::pattern(20000, 1)}, {"Other", "x"}});
    const CompoundFile original = CompoundFile::parse(built.bytes);
    for (const std::string& content : {std::string(5000, 'n'), std::string(100, 'n')}) {
        const std::string written = original.withStream("Workbook", content);
        EXPECT_EQ(written.find(std::string(64, 'S')), std::string::npos) << content.size();
    }
}

TEST(CompoundFileWrite, SameContentGivesTheSameBytes)
{
    const auto built = cfbtest::build({{"Workbook", cfbtest::pattern(9000, 1)}, {"Other", "x"}});
    const CompoundFile original = CompoundFile::parse(built.bytes);
    EXPECT_EQ(original.withStream("workbook", cfbtest::pattern(9000, 1)), built.bytes);
}

TEST(CompoundFileWrite, RefusesWhatItCannotWriteSafely)
{
    auto built =
        cfbtest::build({{"Workbook", cfbtest::pattern(9000, 1)}, {"Other", cfbtest::pattern(5000, 2)}});
    // The stream's chain runs on into the other stream's sectors: writing it would overwrite them.
    const auto& workbook = built.sectors.at("Workbook");
    cfbtest::put32(built.bytes, built.fatEntryOffset(workbook[16]), built.sectors.at("Other")[0]);
    const CompoundFile file = CompoundFile::parse(built.bytes);
    struct Case
    {
        std::string path;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {"Workbook", "it is damaged: stream 'Workbook' shares sectors with another part of the file"},
             {"Book", "it has no stream 'Book'"}}) {
        try {
            (void)file.withStream(c.path, "new");
            ADD_FAILURE() << c.path << ": no error";
        } catch (const platform::cfb::Error& error) {
            EXPECT_EQ(error.what(), c.reason);
        }
    }
}

} // namespace
