// Which links OLD matches and where NEW puts them: whole targets by name or path, folder
// prefixes, and the paths of other systems compared as those systems compare them.

#include "platform/spreadsheet/ooxml/Relink.h"

#include <gtest/gtest.h>

namespace {

struct PathCase
{
    std::string shown;
    std::string from;
    std::string to;
    std::optional<std::string> moved;
};

TEST(RelinkPath, MatchesWholeTargetsAndFolderPrefixes)
{
    const std::vector<PathCase> cases = {
        // A name alone: the workbook of that name in any folder, the new name in the same folder.
        {"/data/q1/data.xlsx", "data.xlsx", "data2024.xlsx", "/data/q1/data2024.xlsx"},
        {"/data/q1/Data.XLSX", "data.xlsx", "data2024.xlsx", "/data/q1/data2024.xlsx"},
        {"/data/q1/olddata.xlsx", "data.xlsx", "new.xlsx", std::nullopt},
        {"/data/q1/data.xlsx", "data.xlsx", "/archive/data.xlsx", "/archive/data.xlsx"},
        // A full path: only that workbook; paths of this system compare exactly.
        {"/data/q1/data.xlsx", "/data/q1/data.xlsx", "/data/q2/data.xlsx", "/data/q2/data.xlsx"},
        {"/data/q1/data.xlsx", "/Data/q1/data.xlsx", "/data/q2/data.xlsx", std::nullopt},
        {"/data/q1/data.xlsx", "/data/q2/data.xlsx", "/x.xlsx", std::nullopt},
        // A folder prefix, with or without the closing separator on NEW.
        {"/mnt/old/q1/a.xlsx", "/mnt/old/", "/mnt/new/", "/mnt/new/q1/a.xlsx"},
        {"/mnt/old/q1/a.xlsx", "/mnt/old/", "/mnt/new", "/mnt/new/q1/a.xlsx"},
        {"/mnt/older/a.xlsx", "/mnt/old/", "/mnt/new/", std::nullopt},
        // Network and drive paths compare without regard to case, either separator for the other.
        {"\\\\OldServer\\Finance\\b.xlsx", "\\\\oldserver\\finance\\", "\\\\new\\fin",
         "\\\\new\\fin\\b.xlsx"},
        {"C:\\Data\\b.xlsx", "c:/data/b.xlsx", "D:\\b.xlsx", "D:\\b.xlsx"},
        {"C:\\Data\\b.xlsx", "", "D:\\b.xlsx", std::nullopt},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(platform::ooxml::relinkedPath(c.shown, c.from, c.to), c.moved)
            << c.shown << " from " << c.from << " to " << c.to;
}

} // namespace

#include "platform/spreadsheet/LinkFixtures.h"

namespace {

using namespace writetest;

// A program that re-points links many times reads a new target again once it has changed.
TEST(RelinkSources, ANewTargetChangedBetweenTwoRunsIsReadAgain)
{
    TempFolder folder;
    source(folder, "B1.xlsx", 10, "Old");
    const std::string reads = R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f><v>20</v></c></row>)";
    const std::string first = linkedWorkbook(folder, "A1.xlsx", reads, {{"B1.xlsx", {"Sheet1"}, "", ""}});
    const std::string second = linkedWorkbook(folder, "A2.xlsx", reads, {{"B1.xlsx", {"Sheet1"}, "", ""}});
    const std::string link = "xl/externalLinks/externalLink1.xml";
    source(folder, "B2.xlsx", 20, "Two");
    ASSERT_EQ(platform::spreadsheet::relinkLinks(first, "B1.xlsx", "B2.xlsx", false, {}, {}).size(), 1u);
    EXPECT_NE(partOf(first, link).find("<v>20</v>"), std::string::npos) << partOf(first, link);
    // B2 saved again, with other values and another sheet.
    fs::remove(folder.file("B2.xlsx"));
    source(folder, "B2.xlsx", 3000, "Three");
    ASSERT_EQ(platform::spreadsheet::relinkLinks(second, "B1.xlsx", "B2.xlsx", false, {}, {}).size(), 1u);
    const std::string refreshed = partOf(second, link);
    EXPECT_NE(refreshed.find("<v>3000</v>"), std::string::npos) << refreshed;
    EXPECT_NE(refreshed.find("<sheetName val=\"Three\"/>"), std::string::npos) << refreshed;
}

} // namespace
