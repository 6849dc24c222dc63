// One cell of a worksheet part changed by splicing: the cell's new element, its place, and the
// neighbours an edit must (or must not) touch.

#include "platform/spreadsheet/formula/Formula.h"
#include "platform/spreadsheet/ooxml/SheetEdit.h"
#include "platform/spreadsheet/ooxml/WorksheetPart.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using platform::ooxml::CellContent;
using platform::ooxml::editSheetCell;
using platform::ooxml::SheetEditRefused;

// A leading "=" marks a formula, stored without it ("=B1*2" becomes B1*2). Any other text,
// including "", goes to constantFromText. In the cases below that gives numbers, booleans from
// "true", inline strings from other text, and removal from "".
CellContent contentOf(const std::string& text)
{
    if (!text.empty() && text.front() == '=')
        return {CellContent::Kind::Formula, text.substr(1)};
    return platform::ooxml::constantFromText(text);
}

// Returns the whole sheet part with one cell spliced. The address text is parsed as the engine
// parses it.
std::string edit(const std::string& sheet, const std::string& cell, const std::string& text)
{
    return editSheetCell(sheet, *platform::ooxml::xml::parseCellAddress(cell), contentOf(text));
}

struct SpliceCase
{
    const char* name;
    const char* before; // sheetData content
    const char* cell;
    const char* text;
    const char* after;     // sheetData content expected
    // The dimension the sheet should have after the edit. sheetXml writes A1:C3 when none is
    // given.
    const char* dimension; // expected dimension (before: A1:C3)
};

class SheetSplice : public testing::TestWithParam<SpliceCase>
{
};

TEST_P(SheetSplice, ChangesOnlyWhatTheRuleSays)
{
    const SpliceCase& c = GetParam();
    // The whole part text is compared, so any stray change outside the splice fails the case.
    EXPECT_EQ(edit(writetest::sheetXml(c.before), c.cell, c.text), writetest::sheetXml(c.after, c.dimension));
}

// These cases fix the splice rules. A shared-string type and a stale cached value are dropped
// while the style s stays. Cells go in column order and rows in row order. The dimension only
// grows: E1 gives A1:E3. Editing a shared master hands the group to the next member, with its
// range trimmed and its formula moved to that cell. In the left-member case, $C1+D$1 at B1 becomes
// $C2+C$1 at A2: the absolute column and row stay, the others shift by one. Replacing a dynamic
// anchor empties its spill and keeps the spill cells' styles.
const SpliceCase spliceCases[] = {
    {"SharedStringCellBecomesFormulaKeepingStyle", R"(<row r="1"><c r="A1" s="3" t="s"><v>0</v></c></row>)",
     "A1", "=B1*2", R"(<row r="1"><c r="A1" s="3"><f>B1*2</f></c></row>)", "A1:C3"},
    {"StaleValueDropped", R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="B1"><v>9</v></c></row>)", "A1",
     "=SUM(B1:B3)", R"(<row r="1"><c r="A1"><f>SUM(B1:B3)</f></c><c r="B1"><v>9</v></c></row>)", "A1:C3"},
    {"InsertedInColumnOrder", R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>)", "B1", "5",
     R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>5</v></c><c r="C1"><v>3</v></c></row>)", "A1:C3"},
    {"AppendedToRowWidensDimension", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "E1", "=1",
     R"(<row r="1"><c r="A1"><v>1</v></c><c r="E1"><f>1</f></c></row>)", "A1:E3"},
    {"RowCreatedInRowOrder",
     R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c r="A3"><v>3</v></c></row>)", "B2", "=A1",
     R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="B2"><f>A1</f></c></row><row r="3"><c r="A3"><v>3</v></c></row>)",
     "A1:C3"},
    {"RowCreatedAtTheEnd", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "A5", "x",
     R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="5"><c r="A5" t="inlineStr"><is><t>x</t></is></c></row>)",
     "A1:C5"},
    {"EmptyRowElementOpenedAndSpansWidened", R"(<row r="2" spans="1:1" ht="20" customHeight="1"/>)", "C2",
     "=1", R"(<row r="2" spans="1:3" ht="20" customHeight="1"><c r="C2"><f>1</f></c></row>)", "A1:C3"},
    {"SpansWidened", R"(<row r="1" spans="1:2"><c r="A1"><v>1</v></c></row>)", "D1", "2",
     R"(<row r="1" spans="1:4"><c r="A1"><v>1</v></c><c r="D1"><v>2</v></c></row>)", "A1:D3"},
    {"EmptyTextRemovesUnstyledCell",
     R"(<row r="1"><c r="A1"><f>1</f><v>1</v></c><c r="B1"><v>2</v></c></row>)", "A1", "",
     R"(<row r="1"><c r="B1"><v>2</v></c></row>)", "A1:C3"},
    {"EmptyTextKeepsStyle", R"(<row r="1"><c r="A1" s="2" t="s"><v>4</v></c></row>)", "A1", "",
     R"(<row r="1"><c r="A1" s="2"/></row>)", "A1:C3"},
    {"EmptyTextOnAbsentCellChangesNothing", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "B7", "",
     R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "A1:C3"},
    {"StringKeepsLeadingSpaces", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "A1", "  two words",
     R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">  two words</t></is></c></row>)",
     "A1:C3"},
    {"Boolean", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "A1", "true",
     R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)", "A1:C3"},
    {"LineBreakKeptAndTextEscaped", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "A1", "=\"a&b\"&\n\"<c>\"",
     "<row r=\"1\"><c r=\"A1\"><f>\"a&amp;b\"&amp;\n\"&lt;c&gt;\"</f></c></row>", "A1:C3"},
    {"SharedMasterHandsGroupToNextMember",
     R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>2</v></c></row>)"
     R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c></row>)"
     R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row>)",
     "A1", "=7",
     R"(<row r="1"><c r="A1"><f>7</f></c></row>)"
     R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A3" si="0">B2*2</f><v>4</v></c></row>)"
     R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row>)",
     "A1:C3"},
    {"SharedMasterWithMemberLeftOfIt",
     R"(<row r="1"><c r="B1"><f t="shared" ref="A1:B2" si="4">$C1+D$1</f><v>2</v></c></row>)"
     R"(<row r="2"><c r="A2"><f t="shared" si="4"/><v>4</v></c><c r="B2"><f t="shared" si="4"/><v>4</v></c></row>)",
     "B1", "1",
     R"(<row r="1"><c r="B1"><v>1</v></c></row>)"
     R"(<row r="2"><c r="A2"><f t="shared" ref="A2:B2" si="4">$C2+C$1</f><v>4</v></c><c r="B2"><f t="shared" si="4"/><v>4</v></c></row>)",
     "A1:C3"},
    {"SharedChildAlone",
     R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>2</v></c></row>)"
     R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c></row>)"
     R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row>)",
     "A2", "=1",
     R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>2</v></c></row>)"
     R"(<row r="2"><c r="A2"><f>1</f></c></row>)"
     R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>6</v></c></row>)",
     "A1:C3"},
    {"OneCellArrayReplaced",
     R"(<row r="1"><c r="A1"><f t="array" ref="A1">SUM(B1:B2*C1:C2)</f><v>3</v></c></row>)", "A1", "=2",
     R"(<row r="1"><c r="A1"><f>2</f></c></row>)", "A1:C3"},
    {"DynamicAnchorTakesItsSpillAlong",
     R"(<row r="1"><c r="A1" cm="1"><f t="array" ref="A1:A3">_xlfn._xlws.SORT(B1:B3)</f><v>1</v></c></row>)"
     R"(<row r="2"><c r="A2" s="1"><v>2</v></c></row><row r="3"><c r="A3"><v>3</v></c><c r="B3"><v>3</v></c></row>)",
     "A1", "=5",
     R"(<row r="1"><c r="A1"><f>5</f></c></row>)"
     R"(<row r="2"><c r="A2" s="1"/></row><row r="3"><c r="A3"/><c r="B3"><v>3</v></c></row>)",
     "A1:C3"},
    {"SpilledCellWritable",
     R"(<row r="1"><c r="A1" cm="1"><f t="array" ref="A1:A2">_xlfn._xlws.SORT(B1:B2)</f><v>1</v></c></row>)"
     R"(<row r="2"><c r="A2"><v>2</v></c></row>)",
     "A2", "=9",
     R"(<row r="1"><c r="A1" cm="1"><f t="array" ref="A1:A2">_xlfn._xlws.SORT(B1:B2)</f><v>1</v></c></row>)"
     R"(<row r="2"><c r="A2"><f>9</f></c></row>)",
     "A1:C3"},
    {"SharedGroupOfCellsWithoutAddresses",
     R"(<row r="1"><c><f t="shared" ref="A1:A2" si="0">B1</f><v>1</v></c></row>)"
     R"(<row r="2"><c><f t="shared" si="0"/><v>1</v></c></row>)",
     "A1", "=1",
     R"(<row r="1"><c r="A1"><f>1</f></c></row><row r="2"><c><f t="shared" ref="A2" si="0">B2</f><v>1</v></c></row>)",
     "A1:C3"},
    {"EmptiedCellWithoutAddressKeepsItsPlace", R"(<row r="1"><c><v>1</v></c><c><v>2</v></c></row>)", "A1", "",
     R"(<row r="1"><c r="A1"/><c><v>2</v></c></row>)", "A1:C3"},
    {"CellsWithoutAddressesCountedByPosition", R"(<row r="1"><c><v>1</v></c><c><v>2</v></c></row>)", "B1",
     "=3", R"(<row r="1"><c><v>1</v></c><c r="B1"><f>3</f></c></row>)", "A1:C3"},
};

// Each test instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, SheetSplice, testing::ValuesIn(spliceCases),
                         [](const testing::TestParamInfo<SpliceCase>& param) {
                             return std::string(param.param.name);
                         });

struct RefusalCase
{
    const char* name;
    const char* cell;
    // The exact text e.what() must give.
    const char* reason;
};

class SheetRefusal : public testing::TestWithParam<RefusalCase>
{
};

// A legacy array over A1:B2 and a data table over C1:C3.
const char* const ArraysAndTables =
    R"(<row r="1"><c r="A1"><f t="array" ref="A1:B2">A5:B6*2</f><v>1</v></c><c r="B1"><v>2</v></c>)"
    R"(<c r="C1"><f t="dataTable" ref="C1:C3" dt2D="0" dtr="0" r1="D1"/><v>5</v></c></row>)"
    R"(<row r="2"><c r="A2"><v>3</v></c><c r="C2"><v>6</v></c></row>)";

TEST_P(SheetRefusal, RefusesAndSaysWhy)
{
    const RefusalCase& c = GetParam();
    try {
        // Every case writes the same formula; only the cell differs.
        edit(writetest::sheetXml(ArraysAndTables), c.cell, "=0");
        FAIL() << "accepted";
    } catch (const SheetEditRefused& e) {
        EXPECT_STREQ(e.what(), c.reason);
    }
}

// B2 and C3 have no c element in the XML, yet they are refused. Refusal goes by the array's or
// table's range, not by which cells are present. Arrays and data tables give differently worded
// reasons.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetRefusal,
    testing::Values(RefusalCase{"ArrayAnchor", "A1", "You can't change part of an array."},
                    RefusalCase{"ArrayMember", "B1", "You can't change part of an array."},
                    RefusalCase{"ArrayMemberNotInXml", "B2", "You can't change part of an array."},
                    RefusalCase{"DataTableFirstCell", "C1", "Cannot change part of a data table."},
                    RefusalCase{"DataTableCellNotInXml", "C3", "Cannot change part of a data table."}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(SheetSpliceOutside, NextToAnArrayIsWritable)
{
    // A3 lies just below the A1:B2 array and outside it, so the edit is a plain splice.
    const std::string after = edit(writetest::sheetXml(ArraysAndTables), "A3", "=1");
    EXPECT_EQ(writetest::changedCells(writetest::sheetXml(ArraysAndTables), after),
              std::set<std::string>{"A3"});
}

TEST(SheetSpliceOutside, FindsArraysInTheRowsItSkips)
{
    // The array in A1 reaches A4, but rows 2 and 3 are skipped and row 4 does not exist. The edit
    // must still see the range declared back in row 1. The attributes use single quotes.
    const std::string rows =
        R"(<row r="1"><c r="A1"><f t='array' ref='A1:A4'>B1:B4</f><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3"><c r="A3"><v>1</v></c></row>)";
    EXPECT_THROW(edit(writetest::sheetXml(rows), "A4", "=1"), SheetEditRefused);
    // A comment before the rows must not hide the array.
    EXPECT_THROW(edit(writetest::sheetXml("<!-- note -->" + rows), "A4", "=1"), SheetEditRefused);
    // B4 is outside the array's column, so it is writable.
    EXPECT_EQ(writetest::changedCells(writetest::sheetXml(rows), edit(writetest::sheetXml(rows), "B4", "=1")),
              std::set<std::string>{"B4"});
}

TEST(SheetSpliceOutside, FillsAnEmptySheetData)
{
    const std::string before = "<worksheet xmlns=\"x\"><dimension ref=\"A1\"/><sheetData/></worksheet>";
    // The self-closing sheetData is opened to take the new row, and the dimension A1 grows to
    // A1:B2.
    EXPECT_EQ(edit(before, "B2", "=1"), "<worksheet xmlns=\"x\"><dimension ref=\"A1:B2\"/><sheetData><row "
                                        "r=\"2\"><c r=\"B2\"><f>1</f></c></row></sheetData></worksheet>");
}

TEST(SheetSpliceOutside, KeepsTheSheetsNamespacePrefix)
{
    const std::string before = "<x:worksheet xmlns:x=\"s\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" "
                               "t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    // The x: prefix is carried to every new element: c, f, row, is and t. With no dimension
    // element, none is added.
    EXPECT_EQ(edit(before, "A1", "=1"), "<x:worksheet xmlns:x=\"s\"><x:sheetData><x:row r=\"1\"><x:c "
                                        "r=\"A1\"><x:f>1</x:f></x:c></x:row></x:sheetData></x:worksheet>");
    EXPECT_EQ(
        edit(before, "B3", "t"),
        "<x:worksheet xmlns:x=\"s\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" "
        "t=\"s\"><x:v>0</x:v></x:c></x:row>"
        "<x:row r=\"3\"><x:c r=\"B3\" t=\"inlineStr\"><x:is><x:t>t</x:t></x:is></x:c></x:row></x:sheetData>"
        "</x:worksheet>");
}

TEST(SheetSpliceOutside, RefusesAPartWithASecondCellTable)
{
    // The cells an edit would land among and the cells a reader reads could differ.
    for (const std::string& second :
         {std::string(
              "<sheetData ref=\"A1:C1\"/><sheetData><row r=\"2\"><c r=\"A2\"><f>1</f></c></row></sheetData>"),
          std::string("<sheetData/><x:sheetData xmlns:x=\"y\"/>"),
          std::string("<sheetData></sheetData><sheetData\n/>")}) {
        SCOPED_TRACE(second);
        try {
            edit("<worksheet xmlns=\"x\">" + second + "</worksheet>", "A1", "=1");
            ADD_FAILURE() << "accepted";
        } catch (const SheetEditRefused& e) {
            EXPECT_STREQ(e.what(), "the sheet part holds a second sheetData element");
        }
    }
    // A name that only begins alike is no second table.
    EXPECT_NO_THROW(edit("<worksheet xmlns=\"x\"><sheetData/><sheetDataX/></worksheet>", "A1", "=1"));
}

TEST(SheetSpliceOutside, RefusesAPartWithADocumentType)
{
    // A part declaring a document type with an entity is refused outright.
    EXPECT_THROW(edit("<!DOCTYPE x [<!ENTITY a \"b\">]><worksheet><sheetData/></worksheet>", "A1", "1"),
                 SheetEditRefused);
}

} // namespace

namespace {

// What each cell of a sheet part shows: its formula's file form ("=..."), or its constant.
std::map<std::string, std::string> shown(const std::string& sheet)
{
    using namespace platform::ooxml;
    // Builds a map from address to shown text: a formula's file form starting with "=", or its
    // constant. Cells that show nothing are left out, so an emptied cell and a missing one compare
    // alike.
    const SheetModel model = scanWorksheet(sheet, "sheet", {true}); // cm="1" is a dynamic array
    std::map<std::string, std::string> out;
    for (const CellRecord& cell : model.cells) {
        std::string text;
        switch (cell.kind) {
        case CellKind::Value:
            // A value cell with an empty content range shows nothing. Otherwise its constant is
            // resolved against the one-entry string table {"s0"}, so a shared-string index 0 shows
            // as "s0".
            text =
                cell.begin == cell.end
                    ? ""
                    : cellConstant(std::string_view(sheet).substr(cell.begin, cell.end - cell.begin), {"s0"});
            break;
        case CellKind::SharedChild: {
            // The meaning of cell.ref depends on the kind. For shared children it indexes
            // model.shared, for arrays and data tables model.blocks, and for other formulas
            // model.texts.
            const SharedGroup& group = model.shared[cell.ref];
            // A child's formula is the group's text moved from the master's position to the
            // child's, so a group handed to a new master still shows the same formulas.
            text = "=" + platform::spreadsheet::formula::SharedFormula(model.texts[group.text],
                                                                       group.masterRow, group.masterColumn)
                             .at(cell.row, cell.column);
            break;
        }
        case CellKind::ArrayMember:
        case CellKind::DataTable:
            text = "=" + model.blocks[cell.ref].text;
            break;
        default:
            text = "=" + model.texts[cell.ref];
        }
        if (!text.empty())
            out[cellAddress(cell.row, cell.column)] = text;
    }
    return out;
}

// Many edits of one part made in one pass give what making each cell's last edit one by one gives:
// the one-edit
// cases above, and random batches over a sheet with a shared group, a dynamic array with its
// spill, a multi-cell array, an empty row tag, rows with spans and gaps between rows.
TEST(SheetSpliceBatch, OneEditMatchesTheSingleSplice)
{
    for (const SpliceCase& c : spliceCases) {
        SCOPED_TRACE(c.name);
        const std::string sheet = writetest::sheetXml(c.before);
        const std::vector<platform::ooxml::CellEdit> edits = {
            {*platform::ooxml::xml::parseCellAddress(c.cell), contentOf(c.text)}};
        // A batch of one must give exactly the text of the single splice, byte for byte.
        EXPECT_EQ(platform::ooxml::editSheetCells(sheet, edits), edit(sheet, c.cell, c.text));
    }
}

TEST(SheetSpliceBatch, RandomBatchesMatchEditsOneByOne)
{
    // B1:B4 is a shared group with B3 missing and row 3 an empty row tag. D4:D6 is a dynamic array
    // with its spill, and A8:B8 is a multi-cell legacy array. Rows 7 and 9 are gaps, and row 10
    // has spans.
    const std::string sheet = writetest::sheetXml(
        R"(<row r="1" spans="1:3"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B4" si="0">A1*2</f><v>2</v></c><c r="C1" s="2"/></row>)"
        R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>)"
        R"(<row r="3"/>)"
        R"(<row r="4"><c r="B4"><f t="shared" si="0"/></c><c r="D4" cm="1"><f t="array" ref="D4:D6">SEQUENCE(3)</f><v>1</v></c></row>)"
        R"(<row r="5"><c r="D5"><v>2</v></c></row><row r="6"><c r="D6"><v>3</v></c></row>)"
        R"(<row r="8"><c r="A8"><f t="array" ref="A8:B8">C1:D1</f></c><c r="B8"><v>0</v></c></row>)"
        R"(<row r="10" spans="2:2"><c r="B10" t="s"><v>0</v></c></row>)");
    // In order: empty, a number, formulas inside and over the shared group, plain text, and a
    // boolean.
    const char* const texts[] = {"", "7", "=A1+1", "=SUM(B1:B4)", "text", "TRUE"};
    // A fixed seed makes every run draw the same 400 batches.
    std::mt19937 random(20261213);
    for (int round = 0; round < 400; ++round) {
        std::vector<platform::ooxml::CellEdit> edits;
        // Each batch has 1 to 8 edits over rows 1 to 12 and columns A to F, so some land beyond
        // the existing rows and columns.
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i)
            edits.push_back(
                {{1 + static_cast<std::int32_t>(random() % 12), 1 + static_cast<std::int32_t>(random() % 6)},
                 contentOf(texts[random() % 6])});
        // One by one, each cell's last edit only: an edit undone by a later one in the same batch
        // leaves no trace (the one-by-one path would keep a widened dimension or an opened row).
        std::vector<platform::ooxml::CellEdit> last;
        // Edit i is kept only when no later edit in the batch targets the same cell. The kept
        // edits stay in batch order.
        for (std::size_t i = 0; i < edits.size(); ++i)
            if (std::none_of(edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, edits.end(),
                             [&](const auto& later) { return later.at == edits[i].at; }))
                last.push_back(edits[i]);
        std::string oneByOne = sheet;
        std::string refusal;
        // If the one-by-one path refuses at any step, the batch must refuse as a whole.
        try {
            for (const auto& e : last)
                oneByOne = editSheetCell(oneByOne, e.at, e.content);
        } catch (const SheetEditRefused& e) {
            refusal = e.what();
        }
        std::string trace;
        // Every edit of the batch, as address=text, goes into the failure trace.
        for (const auto& e : edits)
            trace += platform::ooxml::xml::formatCellAddress(e.at) + "=" + e.content.text + " ";
        SCOPED_TRACE(trace);
        if (!refusal.empty()) {
            EXPECT_THROW(platform::ooxml::editSheetCells(sheet, edits), SheetEditRefused);
            continue;
        }
        // Where the two differ, the order of the one-by-one edits decided (a spilled cell set before
        // its anchor was overwritten, a group's child emptied after its master): the batch then
        // shows what that cell's own edit shows.
        const auto batch = shown(platform::ooxml::editSheetCells(sheet, edits));
        const auto reference = shown(oneByOne);
        std::set<std::string> cells;
        // The union of the cells shown by either result.
        for (const auto* listing : {&batch, &reference})
            for (const auto& [cell, text] : *listing)
                cells.insert(cell);
        for (const std::string& cell : cells) {
            const auto get = [&](const std::map<std::string, std::string>& listing) {
                const auto it = listing.find(cell);
                return it == listing.end() ? std::string() : it->second;
            };
            if (get(batch) == get(reference))
                continue;
            const auto own = std::find_if(last.begin(), last.end(), [&](const auto& e) {
                return platform::ooxml::xml::formatCellAddress(e.at) == cell;
            });
            // A difference is allowed only at a cell the batch edited.
            ASSERT_NE(own, last.end()) << cell << " differs though not edited";
            // At such a cell, the batch must show what that cell's own edit shows when applied
            // alone to the original sheet.
            EXPECT_EQ(get(batch), get(shown(editSheetCell(sheet, own->at, own->content)))) << cell;
        }
    }
}

} // namespace
