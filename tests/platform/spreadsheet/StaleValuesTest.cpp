// After an edit no formula keeps a value computed from what the edited cell held before: the
// cached values of every cell that depends on it go, on any sheet, and every other cell keeps
// its bytes.

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/Dependents.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace writetest;
using platform::ooxml::SheetCell;

// Sheet1!C1 is the cell the tests change.
WorkbookLayout dependencyWorkbook()
{
    WorkbookLayout layout;
    // The three defined names all point into Sheet1; Local is also scoped by localSheetId, which
    // in OOXML is the zero-based sheet index, so 2 limits it to "Sheet 3".
    layout.calcPr = "<definedNames><definedName name=\"Total\">Sheet1!$E$1</definedName>"
                    "<definedName name=\"Local\" localSheetId=\"2\">Sheet1!$A$1</definedName>"
                    "<definedName name=\"Rates\">Sheet1!$C$1:$C$3</definedName></definedNames>"
                    "<calcPr calcId=\"191029\"/>";
    // Sheet1 holds the chain C1 -> D1 -> E1 -> G1 beside cells that read only A1. Sheet2 reaches
    // Sheet1 through a plain reference, a whole column, names, an undefined name and INDIRECT.
    // "Sheet 3" has one shared group reading Sheet1!$C$1 from every member and one whose relative
    // reference moves to Sheet1!C2 in its second member, plus a whole-row reference and a run of
    // sheets.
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
    // parts[i], before[i] and expected[i] must stay in the same sheet order, since the loop below
    // pairs them by index.
    const std::string parts[] = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                 "xl/worksheets/sheet3.xml"};
    // The bytes are read before the engine opens the file, so the comparison covers everything the
    // save rewrites.
    std::vector<std::string> before;
    for (const std::string& part : parts)
        before.push_back(PackageFile(path).read(part));

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = application->open(path, false);
    // Setting a plain number as the formula turns C1 into a value cell holding 102, with no <f>
    // element, as the check below expects.
    workbook.sheet("Sheet1").setFormula("C1", "102");
    // save writes back to path, which is opened again below to read the new parts.
    workbook.save();

    // Traced: Sheet2 E1 names nothing defined and F1 goes through INDIRECT, yet both are expected
    // to lose their values, while C1 reads Sheet1!A1 and H1 reads a cell on "Sheet 3" that reads
    // only row 3, so both keep theirs. On "Sheet 3", C2 reads Sheet1!C2 and D1 reaches Sheet1!$A$1
    // through Local, so both stay; B5 is reached because Sheet1:Sheet2!B1 includes Sheet2!B1.
    const std::set<std::string> expected[] = {
        {"C1", "D1", "E1", "G1"},             // the edit, its chain, a text result through E1
        {"A1", "B1", "D1", "E1", "F1", "G1"}, // other sheets, a whole column, names, INDIRECT
        {"A1", "A2", "B5", "C1"},             // shared formulas, absolute and relative; a run of sheets
    };
    const PackageFile after(path);
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(parts[i]);
        const std::string sheet = after.read(parts[i]);
        // The changed cells must be exactly the expected set: a missing cell means a stale value
        // survived, and an extra one means an untouched cell was rewritten.
        EXPECT_EQ(changedCells(before[i], sheet), expected[i]);
        const SheetCells cells = splitCells(sheet);
        for (const std::string& cell : expected[i]) {
            // The edited cell is the only expected member that keeps a value, so it is compared
            // whole instead.
            if (i == 0 && cell == "C1") {
                EXPECT_EQ(cells.cells.at(cell), "<c r=\"C1\"><v>102</v></c>");
                continue;
            }
            // Every dependent keeps its formula but drops its <v> element.
            EXPECT_EQ(cells.cells.at(cell).find("<v>"), std::string::npos) << cell;
            EXPECT_NE(cells.cells.at(cell).find("<f"), std::string::npos) << cell;
        }
        // Whatever splitCells keeps outside the cells must be the same before and after.
        EXPECT_EQ(splitCells(before[i]).skeleton, cells.skeleton);
    }
}

// Chains that pass back and forth between sheets A and B, queried directly through dependentCells
// rather than through an edit and a save.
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
    // dependentCells takes the concrete OoxmlWorkbook; a dynamic_cast to a reference throws
    // std::bad_cast if open returns another type.
    auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(path, false));
    // Each SheetCell is {sheet index, row, column}, with 1-based rows and columns, so {0, 1, 1} is
    // A!A1. The result is sorted and lists only cells whose formulas are reached, so the changed
    // value cell A!A1 is absent.
    const std::vector<SheetCell> reached = platform::ooxml::dependentCells(workbook, {{0, 1, 1}});
    // A!A1 -> B!A1 -> A!B1 -> B!B1, and A!A2, B!A2 directly; not the self-reference A!B2.
    EXPECT_EQ(reached, (std::vector<SheetCell>{{0, 1, 2}, {0, 2, 1}, {1, 1, 1}, {1, 1, 2}, {1, 2, 1}}));
    // No changed cells give no dependents.
    EXPECT_TRUE(platform::ooxml::dependentCells(workbook, {}).empty());
    // B2 reads itself, so changing it reaches it: a changed cell does appear in the result when
    // its own formula reads it.
    EXPECT_EQ(platform::ooxml::dependentCells(workbook, {{0, 2, 2}}), (std::vector<SheetCell>{{0, 2, 2}}));
}

// A reference in a generated formula: its corners and which of their parts are absolute.
struct TestRef
{
    std::int32_t top, left, bottom, right;
    bool topFixed, leftFixed, bottomFixed, rightFixed;
};

// Bijective base 26 from 1: 1 -> A, 26 -> Z, and 28 -> AB, since 27 % 26 = 1 gives B and then 27 /
// 26 = 1 gives A. A column of zero or less gives an empty string.
std::string columnName(std::int32_t column)
{
    std::string name;
    for (; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

// One corner is written unless the corners differ or the row fixedness differs. With top 3, left 2
// and only topFixed set this gives B$3; with bottom 5 and right 4 added it gives B$3:D5.
std::string refText(const TestRef& ref)
{
    const auto corner = [](std::int32_t row, std::int32_t column, bool rowFixed, bool columnFixed) {
        return (columnFixed ? "$" : "") + columnName(column) + (rowFixed ? "$" : "") + std::to_string(row);
    };
    std::string text = corner(ref.top, ref.left, ref.topFixed, ref.leftFixed);
    if (ref.bottom != ref.top || ref.right != ref.left || ref.bottomFixed != ref.topFixed)
        text += ":" + corner(ref.bottom, ref.right, ref.bottomFixed, ref.rightFixed);
    return text;
}

// What every formula cell reads, worked out cell by cell: each member of a shared formula moves
// its master's references by its offset, and a reference moved off the sheet reads nothing.
struct OracleCell
{
    std::int32_t row, column;
    std::vector<TestRef> reads; // already moved
};

// A worklist closure: each changed position is popped and matched against every formula cell not
// yet reached, and a match records that cell and pushes its position, so chains are followed and
// each cell is reached at most once. Every result is on sheet 0 and the list is sorted, in the
// same order as dependentCells is expected to return.
std::vector<SheetCell> oracleDependents(const std::vector<OracleCell>& cells,
                                        const std::vector<SheetCell>& changed)
{
    constexpr std::int32_t MaxRows = 1048576, MaxColumns = 16384;
    std::set<std::size_t> reached;
    std::vector<std::pair<std::int32_t, std::int32_t>> work;
    for (const SheetCell& cell : changed)
        work.emplace_back(cell.row, cell.column);
    while (!work.empty()) {
        const auto [row, column] = work.back();
        work.pop_back();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (reached.count(i) != 0)
                continue;
            for (const TestRef& r : cells[i].reads) {
                // Corners may arrive in either order, so they are put in order before the bounds
                // test.
                const std::int32_t top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
                const std::int32_t left = std::min(r.left, r.right), right = std::max(r.left, r.right);
                // Any corner off the sheet makes the whole reference read nothing, even where the
                // rest of it would overlap the sheet.
                if (top < 1 || left < 1 || bottom > MaxRows || right > MaxColumns)
                    continue;
                if (row >= top && row <= bottom && column >= left && column <= right) {
                    reached.insert(i);
                    work.emplace_back(cells[i].row, cells[i].column);
                    // One matching reference is enough to reach the cell.
                    break;
                }
            }
        }
    }
    std::vector<SheetCell> out;
    for (const std::size_t i : reached)
        out.push_back({0, cells[i].row, cells[i].column});
    std::sort(out.begin(), out.end());
    return out;
}

// Shared formulas are followed group by group rather than cell by cell: the cells reached must
// be the ones a cell-by-cell reading reaches, whichever parts of the references are absolute,
// however the groups are shaped (gaps, several columns, members left of the master) and where
// references leave the sheet.
TEST(StaleValues, SharedFormulasReachWhatTheirCellsReadOneByOne)
{
    TempFolder folder;
    // Forty fixed seeds make every run the same, and SCOPED_TRACE names the seed that fails.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        // About one coordinate in ten lands within the last seven rows or columns, so moved
        // references can cross the sheet's edge.
        const auto coordinate = [&](bool row) {
            // Mostly near the formulas; now and then at the sheet's far edge.
            if (pick(0, 9) == 0)
                return row ? pick(1048570, 1048576) : pick(16378, 16384);
            return pick(1, row ? 40 : 14);
        };
        const auto randomRef = [&] {
            TestRef ref{coordinate(true), coordinate(false), 0, 0, pick(0, 1) == 1, pick(0, 1) == 1,
                        pick(0, 1) == 1,  pick(0, 1) == 1};
            // bottom is top plus 0 to 8 and right is left plus 0 to 4, each capped at the sheet's
            // last row or column.
            ref.bottom = pick(0, 2) == 0 ? ref.top : std::min(1048576, ref.top + pick(-3, 5) + 3);
            ref.right = pick(0, 2) == 0 ? ref.left : std::min(16384, ref.left + pick(0, 4));
            // refText writes a single cell as one corner, so its second corner takes the first's
            // fixedness; otherwise the oracle would move a corner differently from the text the
            // engine reads.
            if (ref.bottom == ref.top && ref.right == ref.left)
                ref.bottomFixed = ref.topFixed, ref.rightFixed = ref.leftFixed;
            return ref;
        };
        const auto formulaOf = [&](const std::vector<TestRef>& refs) {
            std::string text;
            for (const TestRef& ref : refs)
                text += (text.empty() ? "SUM(" : ",") + refText(ref);
            return text + ")";
        };
        // Cells: (row, column) -> XML; groups in rows 1..40, columns 1..14.
        std::map<std::pair<std::int32_t, std::int32_t>, std::string> xml;
        std::vector<OracleCell> oracle;
        const int groups = pick(1, 5);
        for (int g = 0; g < groups; ++g) {
            // The group's rectangle stays within rows 1 to 40 and columns 1 to 13, inside the
            // A1:N40 dimension.
            const std::int32_t top = pick(1, 34), left = pick(1, 10);
            const std::int32_t bottom = top + pick(0, 6), right = left + pick(0, 3);
            std::vector<TestRef> refs;
            for (int n = pick(1, 3); n > 0; --n)
                refs.push_back(randomRef());
            bool master = true;
            std::int32_t masterRow = 0, masterColumn = 0;
            for (std::int32_t r = top; r <= bottom; ++r) {
                for (std::int32_t c = left; c <= right; ++c) {
                    // Cells taken by earlier groups are skipped, and after the master one member
                    // in five is left out at random, making gaps.
                    if (xml.count({r, c}) != 0 || (!master && pick(0, 4) == 0))
                        continue;
                    const std::string at = columnName(c) + std::to_string(r);
                    // The master is the first free cell in row-major order, so it may sit right of
                    // the rectangle's left edge and leave later members to its left; the ref
                    // attribute still spans the whole rectangle.
                    if (master) {
                        masterRow = r, masterColumn = c;
                        xml[{r, c}] = "<c r=\"" + at + "\"><f t=\"shared\" ref=\"" + columnName(left) +
                                      std::to_string(top) + ":" + columnName(right) + std::to_string(bottom) +
                                      "\" si=\"" + std::to_string(g) + "\">" + formulaOf(refs) +
                                      "</f><v>1</v></c>";
                        master = false;
                    } else {
                        xml[{r, c}] = "<c r=\"" + at + "\"><f t=\"shared\" si=\"" + std::to_string(g) +
                                      "\"/><v>1</v></c>";
                    }
                    OracleCell cell{r, c, {}};
                    for (TestRef ref : refs) {
                        // Members come after the master in row-major order, so dr is never
                        // negative but dc can be: a master at C5 and a member at A6 give dr 1 and
                        // dc -2, and a relative column 1 moves to -1, off the sheet.
                        const std::int32_t dr = r - masterRow, dc = c - masterColumn;
                        ref.top += ref.topFixed ? 0 : dr;
                        ref.bottom += ref.bottomFixed ? 0 : dr;
                        ref.left += ref.leftFixed ? 0 : dc;
                        ref.right += ref.rightFixed ? 0 : dc;
                        cell.reads.push_back(ref);
                    }
                    oracle.push_back(cell);
                }
            }
        }
        // Up to six plain formulas with one reference each go into free cells, so chains can pass
        // between groups and single formulas.
        for (int n = pick(0, 6); n > 0; --n) {
            const std::int32_t r = pick(1, 40), c = pick(1, 14);
            if (xml.count({r, c}) != 0)
                continue;
            const std::vector<TestRef> refs{randomRef()};
            xml[{r, c}] = "<c r=\"" + columnName(c) + std::to_string(r) + "\"><f>" + formulaOf(refs) +
                          "</f><v>1</v></c>";
            oracle.push_back({r, c, refs});
        }
        std::string rows;
        std::int32_t open = 0;
        // The map orders by row, then column, so cells come out row by row; open starts at 0
        // because no row is 0.
        for (const auto& [at, cell] : xml) {
            if (at.first != open) {
                rows +=
                    (open != 0 ? "</row>" : "") + std::string("<row r=\"") + std::to_string(at.first) + "\">";
                open = at.first;
            }
            rows += cell;
        }
        // At least one group always adds its master, so a row is always open here to close.
        rows += "</row>";
        WorkbookLayout layout;
        layout.sheets = {{"S", sheetXml(rows, "A1:N40")}};
        const std::string path = makeWorkbook(folder, "Random" + std::to_string(seed) + ".xlsx", layout);
        platform::ooxml::BuiltInEngine engine;
        auto application = engine.createInstance();
        auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(path, false));
        // Six probes per workbook, each changing one to three cells anywhere on the sheet, checked
        // against the oracle's closure.
        for (int n = 0; n < 6; ++n) {
            std::vector<SheetCell> changed;
            for (int k = pick(1, 3); k > 0; --k)
                changed.push_back({0, coordinate(true), coordinate(false)});
            EXPECT_EQ(platform::ooxml::dependentCells(workbook, changed), oracleDependents(oracle, changed));
        }
    }
}

} // namespace
