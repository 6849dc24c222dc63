// After an edit no formula keeps a value computed from what the edited cell held before: the
// cached values of every cell that depends on it go, on any sheet, and every other cell keeps
// its bytes.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace writetest;
using platform::ooxml::SheetCell;

// Sheet1!C1 is the cell the tests change.
WorkbookLayout dependencyWorkbook()
{
    WorkbookLayout layout;
    layout.calcPr = "<definedNames><definedName name=\"Total\">Sheet1!$E$1</definedName>"
                    "<definedName name=\"Local\" localSheetId=\"2\">Sheet1!$A$1</definedName>"
                    "<definedName name=\"Rates\">Sheet1!$C$1:$C$3</definedName></definedNames>"
                    "<calcPr calcId=\"191029\"/>";
    layout.sheets = {
        {"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f><v>2</v></c>)"
                            R"(<c r="C1"><v>3</v></c><c r="D1"><f>C1*10</f><v>30</v></c>)"
                            R"(<c r="E1"><f>D1+1</f><v>31</v></c><c r="F1"><f>SUM(A1:A3)</f><v>1</v></c>)"
                            R"(<c r="G1" t="str"><f>IF(E1&gt;1,"big","small")</f><v>big</v></c></row>)",
                            "A1:G1")},
        {"Sheet2",
         sheetXml(
             R"(<row r="1"><c r="A1"><f>Sheet1!D1</f><v>30</v></c><c r="B1"><f>SUM(Sheet1!C:C)</f><v>3</v></c>)"
             R"(<c r="C1"><f>Sheet1!A1</f><v>1</v></c><c r="D1"><f>Total</f><v>31</v></c>)"
             R"(<c r="E1"><f>Missing*2</f><v>0</v></c><c r="F1"><f>INDIRECT("Sheet1!A1")</f><v>1</v></c>)"
             R"(<c r="G1"><f>SUM(Rates)</f><v>3</v></c><c r="H1"><f>'Sheet 3'!A5</f><v>0</v></c></row>)",
             "A1:H1")},
        {"Sheet 3",
         sheetXml(
             R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A2" si="0">Sheet1!$C$1+B1</f><v>3</v></c>)"
             R"(<c r="C1"><f t="shared" ref="C1:C2" si="1">Sheet1!C1</f><v>3</v></c><c r="D1"><f>Local</f><v>1</v></c></row>)"
             R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>3</v></c><c r="C2"><f t="shared" si="1"/><v>0</v></c></row>)"
             R"(<row r="5"><c r="A5"><f>SUM(3:3)</f><v>0</v></c><c r="B5"><f>Sheet1:Sheet2!B1</f><v>0</v></c></row>)",
             "A1:C5")},
    };
    return layout;
}

TEST(StaleValues, DependentsOfAnEditedCellLoseTheirCachedValuesAndNothingElseChanges)
{
    TempFolder folder;
    const std::string path = makeWorkbook(folder, "Book.xlsx", dependencyWorkbook());
    const std::string parts[] = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                 "xl/worksheets/sheet3.xml"};
    std::vector<std::string> before;
    for (const std::string& part : parts)
        before.push_back(PackageFile(path).read(part));

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    workbook.sheet("Sheet1").setFormula("C1", "102");
    workbook.save();

    const std::set<std::string> expected[] = {
        {"C1", "D1", "E1", "G1"},             // the edit, its chain, a text result through E1
        {"A1", "B1", "D1", "E1", "F1", "G1"}, // other sheets, a whole column, names, INDIRECT
        {"A1", "A2", "B5", "C1"},             // shared formulas, absolute and relative; a run of sheets
    };
    const PackageFile after(path);
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(parts[i]);
        const std::string sheet = after.read(parts[i]);
        EXPECT_EQ(changedCells(before[i], sheet), expected[i]);
        const SheetCells cells = splitCells(sheet);
        for (const std::string& cell : expected[i]) {
            if (i == 0 && cell == "C1") {
                EXPECT_EQ(cells.cells.at(cell), "<c r=\"C1\"><v>102</v></c>");
                continue;
            }
            EXPECT_EQ(cells.cells.at(cell).find("<v>"), std::string::npos) << cell;
            EXPECT_NE(cells.cells.at(cell).find("<f"), std::string::npos) << cell;
        }
        EXPECT_EQ(splitCells(before[i]).skeleton, cells.skeleton);
    }
}

TEST(StaleValues, FollowsChainsAcrossSheetsBothWays)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {
        {"A", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>B!A1+1</f><v>3</v></c></row>)"
                       R"(<row r="2"><c r="A2"><f>A1</f><v>1</v></c><c r="B2"><f>B2</f><v>0</v></c></row>)")},
        {"B",
         sheetXml(R"(<row r="1"><c r="A1"><f>A!A1*2</f><v>2</v></c><c r="B1"><f>A!B1</f><v>3</v></c></row>)"
                  R"(<row r="2"><c r="A2"><f>SUM(A!A1:A9)</f><v>1</v></c></row>)")},
    };
    const std::string path = makeWorkbook(folder, "Chain.xlsx", layout);
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(path, false));
    const std::vector<SheetCell> reached = platform::ooxml::dependentCells(workbook, {{0, 1, 1}});
    // A!A1 -> B!A1 -> A!B1 -> B!B1, and A!A2, B!A2 directly; not the self-reference A!B2.
    EXPECT_EQ(reached, (std::vector<SheetCell>{{0, 1, 2}, {0, 2, 1}, {1, 1, 1}, {1, 1, 2}, {1, 2, 1}}));
    EXPECT_TRUE(platform::ooxml::dependentCells(workbook, {}).empty());
    EXPECT_EQ(platform::ooxml::dependentCells(workbook, {{0, 2, 2}}), (std::vector<SheetCell>{{0, 2, 2}}));
}

} // namespace
