// A walk over the worksheets may have the next large worksheet scanned on another thread while it
// works on the current one (Workbook::readWorksheetsAhead). What the walk gives must not change:
// the same rows in the same order, and a damaged sheet fails at its own turn with the text it
// always had, after the sheets before it. And a worksheet's scan, and libzip's reading of parts
// the package does not inflate itself, must be safe from two threads at once (the
// ThreadSanitizer build shows it).

#include "SheetModelText.h"
#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace {

using namespace platform::ooxml;
using namespace testpackage;
namespace ss = platform::spreadsheet;

// A sheet of `rows` rows of three cells (a shared group, a normal formula, a value); 3,000 rows
// make a part of about 400 KB, past OoxmlWorkbook::ReadAheadPartSize. `mark` tells the sheets
// apart in the listing.
std::string largeSheet(int rows, const std::string& mark)
{
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data +=
            "<row r=\"" + n + "\"><c r=\"A" + n + "\">" +
            (r == 1 ? "<f t=\"shared\" ref=\"A1:A" + std::to_string(rows) + "\" si=\"0\">B1*" + mark + "</f>"
                    : "<f t=\"shared\" si=\"0\"/>") +
            "<v>1</v></c><c r=\"B" + n + "\"><f>SUM(C1:C" + n + ")+" + mark + "</f></c><c r=\"C" + n +
            "\"><v>" + n + "</v></c></row>";
    }
    return sheetXml(data);
}

const std::string SmallSheet = sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)");

// Four large sheets and two small ones between them; the third large one ("Third", the fourth
// sheet) is the one the damaged workbooks damage.
TestPackage fourLarge(const std::string& third)
{
    return workbook({{"First", largeSheet(3000, "1")},
                     {"Small", SmallSheet},
                     {"Second", largeSheet(3000, "2")},
                     {"Third", third},
                     {"Tiny", SmallSheet},
                     {"Fourth", largeSheet(3000, "4")}});
}
const std::string ThirdPart = "xl/worksheets/sheet4.xml";

// What a listing gives: each sheet's name and its formula cells, in order, then "failed: " and
// the first failure's description, as `quillon-cli list` stops a workbook at it.
std::string listing(const std::string& path, bool ahead)
{
    std::string out;
    try {
        BuiltInApplication application;
        ss::Workbook& book = application.open(path, false);
        if (ahead) {
            book.readWorksheetsAhead();                             // each model goes after its walk
            dynamic_cast<OoxmlWorkbook&>(book).startReadingAhead(); // whatever the cores
        }
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            ss::Worksheet& sheet = book.worksheet(i);
            out += "sheet " + sheet.name() + "\n";
            sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
                out += cellAddress(cell.row, cell.column) + " " + cell.formula + "\n";
                return true;
            });
        }
    } catch (const ss::EngineError& error) {
        out += std::string("failed: ") + error.description();
    }
    return out;
}

// Lists the workbook without reading ahead and with it, with each large part read whole and
// scanned as it is inflated; all four must be the same. `failure` is the expected end.
void expectListedAlike(const std::string& path, const std::string& failure)
{
    for (std::uint64_t streamed : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1}}) {
        setStreamedPartSize(streamed);
        const std::string expected = listing(path, false);
        const std::string got = listing(path, true);
        EXPECT_TRUE(got == expected) << path << " streamed from " << streamed << "\n"
                                     << got.substr(0, 1000) << "\n----\n"
                                     << expected.substr(0, 1000);
        if (failure.empty()) {
            EXPECT_EQ(expected.find("failed: "), std::string::npos)
                << expected.substr(expected.find("failed"));
            EXPECT_NE(expected.find("sheet Fourth\nA1 =B1*4\n"), std::string::npos);
        } else {
            // The sheets before the damaged one are listed whole, and nothing after it.
            EXPECT_NE(expected.find("sheet Second\n"), std::string::npos);
            EXPECT_NE(expected.find("B3000 =SUM(C1:C3000)+2\nsheet Third\nfailed: cannot open " + path +
                                    ": " + failure),
                      std::string::npos)
                << expected.substr(expected.size() - std::min<std::size_t>(expected.size(), 300));
        }
    }
    setStreamedPartSize(2u << 20);
}

TEST(ReadAhead, ListsAsTheWalkAloneDoesAndFailsAtTheDamagedSheetsTurn)
{
    TempFolder folder;
    expectListedAlike(folder.write("Good.xlsx", fourLarge(largeSheet(3000, "3"))), "");

    // Damaged XML in the middle of the part.
    std::string cut = largeSheet(3000, "3");
    cut.resize(cut.size() / 2);
    expectListedAlike(folder.write("Cut.xlsx", fourLarge(cut)),
                      "it is damaged: the part " + ThirdPart + " is not well-formed XML");

    // A CRC that does not match: the package leaves the part to libzip, which says so.
    const std::string good = fourLarge(largeSheet(3000, "3")).bytes();
    std::string badCrc = good;
    const ZipRecord record = zipRecord(good, ThirdPart);
    zipSet32(badCrc, record.central + 16, zipU32(good, record.central + 16) ^ 1);
    expectListedAlike(folder.writeBytes("Crc.xlsx", badCrc),
                      "it is damaged: the part " + ThirdPart + " fails its checksum (CRC error)");

    // Every large sheet read by libzip (bzip2, which the package does not inflate itself).
    TestPackage bzip2 = fourLarge(largeSheet(3000, "3"));
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml",
                             "xl/worksheets/sheet4.xml", "xl/worksheets/sheet6.xml"})
        bzip2.compress(part, ZIP_CM_BZIP2);
    expectListedAlike(folder.write("Bzip2.xlsx", bzip2), "");
}

// Waits (a few seconds at most) until the worksheet's part has been scanned.
bool scannedSoon(const OoxmlWorksheet& sheet)
{
    for (int i = 0; i < 1000 && !sheet.scanned(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sheet.scanned();
}

// A workbook of four large sheets among small ones, open in the built-in engine.
class ReadAheadFourSheets : public ::testing::Test
{
protected:
    TempFolder folder;
    BuiltInApplication application;
    OoxmlWorkbook& book = dynamic_cast<OoxmlWorkbook&>(
        application.open(folder.write("Four.xlsx", fourLarge(largeSheet(3000, "3"))), false));
    const std::vector<std::unique_ptr<OoxmlWorksheet>>& sheets = book.worksheets();
};

// The next large sheet is scanned while the walk is at the one before it, and no further ahead;
// small sheets are left to the walk.
TEST_F(ReadAheadFourSheets, ScansOneLargeSheetAheadOfTheWalk)
{
    book.startReadingAhead();
    auto walk = [&](std::size_t index) {
        sheets[index]->forEachFormulaCell([](const ss::FormulaCell&) { return true; });
    };
    walk(0);
    EXPECT_TRUE(scannedSoon(*sheets[2])); // Second
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sheets[1]->scanned()); // Small, the walk's own
    EXPECT_FALSE(sheets[3]->scanned()); // Third waits until the walk comes to Second
    walk(1);
    walk(2);
    EXPECT_TRUE(scannedSoon(*sheets[3]));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sheets[5]->scanned());
    // A workbook closed in the middle of the walk ends the thread reading ahead.
}

// A walk in order lets go of each sheet's cells once it is done with it; asked again, the sheet
// is read again and gives the same.
TEST_F(ReadAheadFourSheets, AWalkInOrderLetsGoOfEachSheetItHasWalked)
{
    auto walk = [&](std::size_t index) {
        std::string out;
        sheets[index]->forEachFormulaCell([&](const ss::FormulaCell& cell) {
            out += cellAddress(cell.row, cell.column) + " " + cell.formula + "\n";
            return true;
        });
        return out;
    };
    const std::string kept = walk(2);
    EXPECT_TRUE(sheets[2]->scanned()); // without the hint, kept for what comes next
    book.readWorksheetsAhead();
    EXPECT_EQ(walk(2), kept);
    EXPECT_FALSE(sheets[2]->scanned());
    EXPECT_EQ(sheets[2]->formula(1, 2), "=SUM(C1:C1)+2");
    EXPECT_TRUE(sheets[2]->scanned());
    EXPECT_EQ(walk(2), kept);
    // A walk the caller stops keeps the cells: it may come back for the rest.
    sheets[3]->forEachFormulaCell([](const ss::FormulaCell&) { return false; });
    EXPECT_TRUE(sheets[3]->scanned());
}

// Workbooks of small sheets start no thread and scan nothing ahead.
TEST(ReadAhead, LeavesSmallSheetsToTheWalk)
{
    TempFolder folder;
    const std::string path =
        folder.write("Small.xlsx", workbook({{"A", largeSheet(3000, "1")}, {"B", largeSheet(100, "2")}}));
    BuiltInApplication application;
    auto& book = dynamic_cast<OoxmlWorkbook&>(application.open(path, false));
    book.startReadingAhead();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(book.worksheets()[1]->scanned());
}

// Threads scanning sheets of one package at once, some of them (bzip2) read through libzip's
// one handle, and two on the same sheet: each gets the model a scan on its own gives.
TEST(ReadAhead, SheetsOfOnePackageScanOnSeveralThreadsAtOnce)
{
    TempFolder folder;
    TestPackage package = workbook({{"A", largeSheet(2000, "1")},
                                    {"B", largeSheet(2000, "2")},
                                    {"C", largeSheet(2000, "3")},
                                    {"D", largeSheet(2000, "4")}});
    package.compress("xl/worksheets/sheet2.xml", ZIP_CM_BZIP2);
    package.compress("xl/worksheets/sheet3.xml", ZIP_CM_BZIP2);
    const std::string path = folder.write("Threads.xlsx", package);

    std::vector<std::string> expected;
    {
        BuiltInApplication application;
        auto& book = dynamic_cast<OoxmlWorkbook&>(application.open(path, false));
        for (const auto& sheet : book.worksheets())
            expected.push_back(describe(formulaView(sheet->model())));
    }
    for (std::uint64_t streamed : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1}}) {
        setStreamedPartSize(streamed);
        BuiltInApplication application;
        auto& book = dynamic_cast<OoxmlWorkbook&>(application.open(path, false));
        const auto& sheets = book.worksheets();
        std::vector<std::string> got(6);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < got.size(); ++t)
            // A sheet scanned as it is inflated keeps only what shows a formula.
            threads.emplace_back(
                [&, t] { got[t] = describe(formulaView(sheets[t % sheets.size()]->model())); });
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t t = 0; t < got.size(); ++t)
            EXPECT_TRUE(got[t] == expected[t % sheets.size()])
                << "thread " << t << " streamed from " << streamed;

        // The package's own reading through libzip, by two threads at once, again and again (a
        // race on libzip's handle, which the sanitizers do not see into, mixes up the parts).
        const Package& zip = book.package();
        auto reads = [&](const std::string& part, int& wrong) {
            const std::string whole = zip.read(part);
            for (int i = 0; i < 20; ++i)
                if (zip.read(part) != whole || zip.readPrefix(*zip.find(part), 100) != whole.substr(0, 100))
                    ++wrong;
        };
        int wrongB = 0, wrongC = 0;
        std::thread first([&] { reads("xl/worksheets/sheet2.xml", wrongB); });
        std::thread second([&] { reads("xl/worksheets/sheet3.xml", wrongC); });
        first.join();
        second.join();
        EXPECT_EQ(wrongB + wrongC, 0);
    }
    setStreamedPartSize(2u << 20);
}

} // namespace
