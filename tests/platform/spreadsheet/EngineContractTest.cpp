// What every engine promises through the engine interface, whichever engine it is. The desktop
// engine joins with its own INSTANTIATE_TEST_SUITE_P once it exists.

#include "TestPackage.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace testpackage;
using platform::spreadsheet::Engine;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;

// Ties a suffix for the test names to the function that returns the engine, and optionally to a
// converter that turns the test's .xlsx into the format this engine reads.
struct EngineUnderTest
{
    const char* name;
    Engine& (*engine)();
    // The workbook the engine reads, made from the test's .xlsx (nullptr: the .xlsx itself).
    std::string (*workbookFrom)(const std::string& xlsx) = nullptr;
};

class EngineContract : public testing::TestWithParam<EngineUnderTest>
{
protected:
    // The engine is fetched through the stored function each time it is needed.
    Engine& engine() { return GetParam().engine(); }

    // Two worksheets around a chart sheet: formulas, constants, a shared group, an array.
    std::string book()
    {
        // B1 heads the shared group B1:B3 with A1*2, so B2 and B3 hold only the group index. D3
        // holds an array formula spanning D3:E3. The second sheet's C5 reads back from the first.
        std::string first = sheetXml(
            R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>)"
            R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>)"
            R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>0</v></c><c r="D3"><f t="array" ref="D3:E3">A1:A2</f></c></row>)");
        std::string second = sheetXml(R"(<row r="5"><c r="C5"><f>SUM(First!B1:B3)</f></c></row>)");
        // A chart sheet placed between the two worksheets, which must not count as a worksheet.
        std::string chart = std::string("<chartsheet xmlns=\"") + MainNs + "\"/>";
        std::string xlsx =
            m_folder.write("Contract.xlsx",
                           workbook({{"First", first}, {"Chart", chart, "chartsheet"}, {"Second", second}}));
        // Each call writes Contract.xlsx again into the same folder, replacing what was there.
        return GetParam().workbookFrom != nullptr ? GetParam().workbookFrom(xlsx) : xlsx;
    }

    TempFolder m_folder;
};

TEST_P(EngineContract, OpenAddsTheWorkbookAsTheLastOneWithItsAbsoluteName)
{
    std::string path = book();
    auto application = engine().createInstance();
    EXPECT_EQ(application->workbookCount(), 0);
    // The path goes into "x" and back out of it, so it must be normalized. "x" is never created,
    // so the path can only be resolved by its text.
    std::string roundabout = (m_folder.path("x") / ".." / std::filesystem::path(path).filename()).string();
    auto& opened = application->open(roundabout, false);
    application->setDisplayAlerts(false);
    ASSERT_EQ(application->workbookCount(), 1);
    // Workbooks are numbered from 1, and workbook(1) is the very object that open returned.
    EXPECT_EQ(&application->workbook(1), &opened);
    EXPECT_EQ(opened.fullName(), path);
    application->quit();
}

TEST_P(EngineContract, WorksheetsInTabOrderWithoutChartSheetsAndFoundByNameWithoutCase)
{
    auto application = engine().createInstance();
    auto& opened = application->open(book(), false);
    ASSERT_EQ(opened.worksheetCount(), 2);
    EXPECT_EQ(opened.worksheet(1).name(), "First");
    EXPECT_EQ(opened.worksheet(2).name(), "Second");
    // The name lookup ignores case. The chart sheet cannot be found by name, and index 3 is past
    // the two worksheets, so both throw.
    EXPECT_EQ(&opened.sheet("sEcOnD"), &opened.worksheet(2));
    EXPECT_THROW(opened.sheet("Chart"), EngineError);
    EXPECT_THROW(opened.worksheet(3), EngineError);
}

// The bulk walk answers exactly what the cell-by-cell walk of the used range answers.
TEST_P(EngineContract, TheBulkWalkAgreesWithTheCellByCellWalk)
{
    auto application = engine().createInstance();
    auto& opened = application->open(book(), false);
    for (std::int32_t i = 1; i <= opened.worksheetCount(); ++i) {
        auto& sheet = opened.worksheet(i);
        std::map<std::pair<int, int>, std::string> slow, bulk;
        // The slow walk asks every cell of the used range, from row 1 and column 1 up to lastRow
        // and lastColumn.
        for (std::int32_t r = 1; r <= sheet.lastRow(); ++r)
            for (std::int32_t c = 1; c <= sheet.lastColumn(); ++c)
                if (sheet.hasFormula(r, c))
                    slow[{r, c}] = sheet.formula(r, c);
        std::pair<int, int> previous{0, 0};
        sheet.forEachFormulaCell([&](const FormulaCell& cell) {
            // Comparing (row, column) pairs demands row-major order: every cell of a row before
            // any cell of the next.
            std::pair<int, int> at{cell.row, cell.column};
            EXPECT_LT(previous, at) << "reading order";
            previous = at;
            bulk[at] = cell.formula;
            return true;
        });
        EXPECT_EQ(slow, bulk) << sheet.name();
    }
    auto& first = opened.worksheet(1);
    // B3 belongs to the shared group from B1, so A1*2 moved down two rows reads A3*2. E3 lies
    // inside the array range, so it reports the array's formula. A1 holds a constant, which
    // formula() reports as "1" with no "=".
    EXPECT_EQ(first.formula(3, 2), "=A3*2");
    EXPECT_EQ(first.formula(3, 5), "=A1:A2");
    EXPECT_EQ(first.formula(1, 1), "1");
    EXPECT_EQ(first.lastRow(), 3);
    // The used range ends at row 3 and column 5 (E), the right edge of the array.
    EXPECT_EQ(first.lastColumn(), 5);
}

TEST_P(EngineContract, AFailedOpenNamesTheFileAndLeavesTheInstanceUsable)
{
    std::string missing = m_folder.path("Missing.xlsx").string();
    auto application = engine().createInstance();
    try {
        application->open(missing, false);
        FAIL() << "opened a missing file";
    } catch (const EngineError& error) {
        // The message must contain the missing path itself.
        EXPECT_NE(std::string(error.description()).find(missing), std::string::npos) << error.description();
    }
    // The failed open adds no workbook, and the same instance can still open a file.
    EXPECT_EQ(application->workbookCount(), 0);
    EXPECT_EQ(application->open(book(), false).worksheetCount(), 2);
}

TEST_P(EngineContract, TheRunningInstanceProbeAnswersWithoutThrowing)
{
    EXPECT_NO_THROW(engine().isRunningInstance());
}

// What the workbook lists, sheet by sheet: "Sheet!row,column" -> formula.
std::map<std::string, std::string> listing(platform::spreadsheet::Workbook& workbook)
{
    // Keys are "Sheet!row,column", so a std::map orders them by sheet name first and then by those
    // digits as text.
    std::map<std::string, std::string> out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        sheet.forEachFormulaCell([&](const FormulaCell& cell) {
            out[sheet.name() + "!" + std::to_string(cell.row) + "," + std::to_string(cell.column)] =
                cell.formula;
            return true;
        });
    }
    return out;
}

// Set, save, open again, list: the edited cells show their new formulas, and every other cell
// shows what it showed (the other cells of a shared group whose first cell was overwritten too).
TEST_P(EngineContract, SavedEditsAreListedWhenOpenedAgain)
{
    const std::string path = book();
    std::map<std::string, std::string> expected;
    {
        auto application = engine().createInstance();
        auto& opened = application->open(path, false);
        application->setDisplayAlerts(false);
        expected = listing(opened);
        // "second" in lower case also finds the sheet. D7 lies outside the old used range, so the
        // edit adds a cell.
        opened.sheet("Second").setFormula("C5", "=SUM(First!A1:A2)*2");
        opened.sheet("second").setFormula("D7", "=First!B2+1");
        // B1 is the head of the shared group; B2 and B3 must keep the formulas they listed before,
        // which the old listing already holds.
        opened.sheet("First").setFormula("B1", "=A1*3");
        opened.save();
        application->quit();
    }
    expected["Second!5,3"] = "=SUM(First!A1:A2)*2";
    expected["Second!7,4"] = "=First!B2+1";
    expected["First!1,2"] = "=A1*3";
    auto application = engine().createInstance();
    EXPECT_EQ(listing(application->open(path, false)), expected);
    application->quit();
}

// Only the built-in engine is instantiated; its name gives the suffix of each test name.
INSTANTIATE_TEST_SUITE_P(BuiltIn, EngineContract,
                         testing::Values(EngineUnderTest{"builtin", &platform::spreadsheet::builtInEngine}),
                         [](const testing::TestParamInfo<EngineUnderTest>& param) {
                             return param.param.name;
                         });

} // namespace
