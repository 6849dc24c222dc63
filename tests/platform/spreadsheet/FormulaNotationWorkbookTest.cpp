// The formula notation that needs to know the workbook, on small workbooks built here: the data
// rows of its tables, the folder it lies in, its links to add-ins; and that every formula the
// built-in engine lists, written back unchanged, is stored as Excel stores it and listed the same.

#include "TestPackage.h"

#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/CellAddress.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace testpackage;
using platform::ooxml::cellAddress;
using platform::spreadsheet::FormulaCell;
using testing::ElementsAre;

// Writes every listed formula back into its own cell, saves, and answers the listing of the
// saved workbook.
std::vector<std::string> writeEveryFormulaBack(const std::string& path)
{
    {
        // The application lives in this block, so it is closed before listing reads the saved
        // file.
        platform::ooxml::BuiltInApplication application;
        auto& book = application.open(path, false);
        // Cells are gathered first and written in a second loop, so no formula changes while
        // forEachFormulaCell is still walking the sheets.
        std::vector<std::pair<std::string, FormulaCell>> cells;
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            auto& sheet = book.worksheet(i);
            sheet.forEachFormulaCell([&](const FormulaCell& cell) {
                cells.emplace_back(sheet.name(), cell);
                return true;
            });
        }
        // Each cell gets back exactly the text it lists, addressed in A1 form from its row and
        // column.
        for (const auto& [sheet, cell] : cells)
            book.sheet(sheet).setFormula(cellAddress(cell.row, cell.column), cell.formula);
        book.save();
    }
    // The listing of the saved file must then equal the listing before; each test checks both
    // against the same matcher.
    return listing(path);
}

// A table part with two columns, Qty and Total, over ref; extra lands inside the opening tag to
// set attributes such as totalsRowCount or headerRowCount. The id is 1 for every table.
std::string table(const std::string& name, const std::string& ref, const std::string& extra = "")
{
    return std::string("<table xmlns=\"") + MainNs + "\" id=\"1\" name=\"" + name + "\" displayName=\"" +
           name + "\" ref=\"" + ref + "\"" + extra +
           "><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Qty\"/><tableColumn id=\"2\" "
           "name=\"Total\"/></tableColumns></table>";
}

// A workbook whose external link 1 points at `target`, with the given sheet data.
TestPackage linkedWorkbook(const std::string& target, const std::string& sheetData)
{
    // The link part points through rId1 at the target, marked External, and the workbook lists it
    // as its only external reference, so a stored [1] names it.
    std::string link = std::string("<externalLink xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs +
                       "\"><externalBook r:id=\"rId1\"/></externalLink>";
    std::string linkRels = std::string("<Relationships xmlns=\"") + PackageRelNs +
                           "\"><Relationship Id=\"rId1\" Type=\"" + RelNs + "/externalLinkPath\" Target=\"" +
                           target + "\" TargetMode=\"External\"/></Relationships>";
    auto package = workbook({{"S", sheetXml(sheetData)}},
                            R"(<externalReferences><externalReference r:id="rId5"/></externalReferences>)",
                            {{"rId5", "externalLink", "externalLinks/externalLink1.xml"}});
    package.add("xl/externalLinks/externalLink1.xml", link);
    package.add("xl/externalLinks/_rels/externalLink1.xml.rels", linkRels);
    return package;
}

// Raw XML of the first sheet of the saved package, to see the stored text of each formula rather
// than the listed one.
std::string storedSheet(const std::string& path)
{
    return platform::ooxml::Package::openFile(path)->read(std::string_view("xl/worksheets/sheet1.xml"));
}

class FormulaNotationWorkbook : public testing::Test
{
protected:
    // Each test writes its workbooks here.
    TempFolder m_folder;
};

TEST_F(FormulaNotationWorkbook, ThisRowStaysWrittenOutInTablesOfOneDataRow)
{
    // One: a header and one data row. Totals: a header, one data row and a totals row. Many: two
    // data rows. NoHeader: two rows without a header.
    std::string xml = sheetXml(R"(<row r="2"><c r="B2"><f>One[[#This Row],[Qty]]*2</f></c>)"
                               R"(<c r="H2"><f>One[[#This Row],[Qty]]+Totals[[#This Row],[Qty]])"
                               R"(+Many[[#This Row],[Qty]]+NoHeader[[#This Row],[Qty]]</f></c></row>)"
                               R"(<row r="5"><c r="B5"><f>Many[[#This Row],[Qty]]*2</f></c></row>)",
                               R"(<tableParts count="4"><tablePart r:id="rId1"/><tablePart r:id="rId2"/>)"
                               R"(<tablePart r:id="rId3"/><tablePart r:id="rId4"/></tableParts>)");
    auto package = workbook({{"S",
                              xml,
                              "worksheet",
                              "",
                              {{"table", "../tables/table1.xml"},
                               {"table", "../tables/table2.xml"},
                               {"table", "../tables/table3.xml"},
                               {"table", "../tables/table4.xml"}}}});
    package.add("xl/tables/table1.xml", table("One", "A1:B2"));
    package.add("xl/tables/table2.xml", table("Totals", "D1:E3", " totalsRowCount=\"1\""));
    package.add("xl/tables/table3.xml", table("Many", "A4:B6"));
    package.add("xl/tables/table4.xml", table("NoHeader", "J1:K2", " headerRowCount=\"0\""));
    const std::string path = m_folder.write("Tables.xlsx", package);
    // B2 lies in One, so One's name drops but the long form stays; H2 lies in no table, so every
    // name stays and only the tables of two data rows get @; B5 lies in Many.
    const auto expected = ElementsAre(
        "S!B2=[[#This Row],[Qty]]*2",
        "S!H2=One[[#This Row],[Qty]]+Totals[[#This Row],[Qty]]+Many[@Qty]+NoHeader[@Qty]", "S!B5=[@Qty]*2");
    EXPECT_THAT(listing(path), expected);
    EXPECT_THAT(writeEveryFormulaBack(path), expected);
    // Written back, B2's unqualified listing is stored with One's name again, as the file first
    // had it.
    const std::string stored = storedSheet(path);
    EXPECT_NE(stored.find("<f>One[[#This Row],[Qty]]*2</f>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<f>Many[[#This Row],[Qty]]*2</f>"), std::string::npos) << stored;
}

TEST_F(FormulaNotationWorkbook, RelativeLinkFoldersAreShownFromTheWorkbooksOwnFolder)
{
    // The workbook goes one folder down, so the relative target ../Downloads resolves to a sibling
    // of Reports inside the test folder.
    std::filesystem::create_directories(m_folder.path("Reports"));
    const std::string data =
        R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f></c><c r="B1"><f>[1]!Total</f></c></row>)";
    const std::string path =
        m_folder.write("Reports/Book.xlsx", linkedWorkbook("../Downloads/Data%20Q1.xlsx", data));
    // The expected folder is absolute with a trailing slash, and %20 in the target is shown as a
    // space.
    const std::string folder = m_folder.path("Downloads").string() + "/";
    const auto expected = ElementsAre("S!A1='" + folder + "[Data Q1.xlsx]Sheet1'!A1*2",
                                      "S!B1='" + folder + "Data Q1.xlsx'!Total");
    EXPECT_THAT(listing(path), expected);
    EXPECT_THAT(writeEveryFormulaBack(path), expected);
    // The link stays stored as [1], not as the path the listing shows.
    const std::string stored = storedSheet(path);
    EXPECT_NE(stored.find("<f>[1]Sheet1!A1*2</f>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<f>[1]!Total</f>"), std::string::npos) << stored;
}

TEST_F(FormulaNotationWorkbook, AddInFunctionsCalledThroughTheirPathAreWrittenBackAsLinks)
{
    const std::string data =
        R"(<row r="1"><c r="A1"><f>[1]!FUNC(A2)+[1]!concat(A3)</f></c><c r="B1"><f>1</f></c></row>)";
    // An .xla target: the listing calls its functions through the quoted path, with concat's case
    // kept as stored.
    const std::string path = m_folder.write("AddIn.xlsx", linkedWorkbook("/opt/add-ins/tools.xla", data));
    const auto expected =
        ElementsAre("S!A1='/opt/add-ins/tools.xla'!FUNC(A2)+'/opt/add-ins/tools.xla'!concat(A3)", "S!B1=1");
    EXPECT_THAT(listing(path), expected);
    EXPECT_THAT(writeEveryFormulaBack(path), expected);
    // Written back, the quoted path is turned into link 1 again.
    EXPECT_NE(storedSheet(path).find("<f>[1]!FUNC(A2)+[1]!concat(A3)</f>"), std::string::npos);
}

TEST_F(FormulaNotationWorkbook, SharedChildrenShowQuotedSheetsAndFieldsLikeTheirMaster)
{
    // Sheet names another program stored without the quotes they need, and fields of linked
    // data types, in shared groups: every child shows what its own formula would show.
    std::string xml = sheetXml(
        R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">R1C1!B1+A1!$C$1</f></c>)"
        R"(<c r="B1"><f t="shared" ref="B1:B3" si="1">_xlfn._FV(C1,"Price")&amp;_FV(C1,"Field name",TRUE)</f></c></row>)"
        R"(<row r="2"><c r="A2"><f t="shared" si="0"/></c><c r="B2"><f t="shared" si="1"/></c></row>)"
        R"(<row r="3"><c r="A3"><f t="shared" si="0"/></c><c r="B3"><f t="shared" si="1"/></c></row>)");
    // Sheets named R1C1 and A1 exist, so the references resolve; their names need the quotes that
    // the stored master lacks.
    const std::string path =
        m_folder.write("Shared.xlsx", workbook({{"S", xml}, {"R1C1", sheetXml("")}, {"A1", sheetXml("")}}));
    // Children move relative references down one row per row (B1 to B2, C1 to C2) while $C$1
    // stays, and every child shows the field calls in dot and bracket form.
    const auto expected = ElementsAre("S!A1='R1C1'!B1+'A1'!$C$1", "S!B1=C1.Price&C1.[Field name]",
                                      "S!A2='R1C1'!B2+'A1'!$C$1", "S!B2=C2.Price&C2.[Field name]",
                                      "S!A3='R1C1'!B3+'A1'!$C$1", "S!B3=C3.Price&C3.[Field name]");
    EXPECT_THAT(listing(path), expected);
    EXPECT_THAT(writeEveryFormulaBack(path), expected);
    // Written back, each child becomes a formula of its own, stored with the quotes and with the
    // _xlfn. prefix on both _FV calls.
    const std::string stored = storedSheet(path);
    EXPECT_NE(stored.find(R"(<f>_xlfn._FV(C2,"Price")&amp;_xlfn._FV(C2,"Field name",TRUE)</f>)"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("<f>'R1C1'!B2+'A1'!$C$1</f>"), std::string::npos) << stored;
}

TEST_F(FormulaNotationWorkbook, ImplicitIntersectionAndSpacedTableReferencesListTheSameWrittenBack)
{
    // Excel's dynamic-array files store "@x" as _xlfn.SINGLE(x); the listing shows it as
    // Range.Formula does, silently. Spaces in a table reference stay as stored. A shared group
    // moves the references inside the intersection like any other.
    std::string xml = sheetXml(
        R"(<row r="1"><c r="D1"><f>_xlfn.SINGLE(H12)</f></c><c r="E1"><f>N(_xlfn.SINGLE(D18:D22))</f></c>)"
        R"(<c r="F1"><f>_xlfn.SINGLE(RelativeRow)+2</f></c><c r="G1"><f>_xlfn.SINGLE(A5+B5)*2</f></c>)"
        R"(<c r="H1"><f>SUM(Sales[[#Totals], [Total]])+SUM(Sales[ [#Data],[Qty] ])</f></c></row>)"
        R"(<row r="2"><c r="D2"><f t="shared" ref="D2:D3" si="0">_xlfn.SINGLE(Rates!B2:B9)*A2</f></c></row>)"
        R"(<row r="3"><c r="D3"><f t="shared" si="0"/></c></row>)",
        R"(<tableParts count="1"><tablePart r:id="rId1"/></tableParts>)");
    // Rates exists so the shared group's sheet reference resolves; Sales spans A5:B9 with a totals
    // row.
    auto package =
        workbook({{"S", xml, "worksheet", "", {{"table", "../tables/table1.xml"}}}, {"Rates", sheetXml("")}});
    package.add("xl/tables/table1.xml", table("Sales", "A5:B9", " totalsRowCount=\"1\""));
    const std::string path = m_folder.write("Single.xlsx", package);
    // D3 is the shared child of D2: Rates!B2:B9 moves to B3:B10 inside the intersection and A2 to
    // A3, and no listed form shows SINGLE.
    const auto expected = ElementsAre("S!D1=H12", "S!E1=N(D18:D22)", "S!F1=RelativeRow+2", "S!G1=(A5+B5)*2",
                                      "S!H1=SUM(Sales[[#Totals], [Total]])+SUM(Sales[ [#Data],[Qty] ])",
                                      "S!D2=Rates!B2:B9*A2", "S!D3=Rates!B3:B10*A3");
    EXPECT_THAT(listing(path), expected);
    EXPECT_THAT(writeEveryFormulaBack(path), expected);
    // The spaced table references are stored back with their spaces.
    EXPECT_NE(storedSheet(path).find("<f>SUM(Sales[[#Totals], [Total]])+SUM(Sales[ [#Data],[Qty] ])</f>"),
              std::string::npos);
}

// "@" typed is stored as Excel's dynamic-array files store it, and listed as above.
TEST_F(FormulaNotationWorkbook, TypedImplicitIntersectionIsStoredAsTheFileWritesIt)
{
    // A workbook with one formula cell, A1, overwritten below.
    const std::string path = m_folder.write(
        "Typed.xlsx", workbook({{"S", sheetXml(R"(<row r="1"><c r="A1"><f>1</f></c></row>)")}}));
    {
        platform::ooxml::BuiltInApplication application;
        auto& book = application.open(path, false);
        // @ before a range, alone and as a function argument, typed with a leading "=".
        book.sheet("S").setFormula("A1", "=@B1:B3*2+N(@C1:C3)");
        book.save();
    }
    // Each @ becomes its own _xlfn.SINGLE call around just the range it precedes.
    EXPECT_NE(storedSheet(path).find("<f>_xlfn.SINGLE(B1:B3)*2+N(_xlfn.SINGLE(C1:C3))</f>"),
              std::string::npos)
        << storedSheet(path);
    // Listed silently again, as in the test above.
    EXPECT_THAT(listing(path), ElementsAre("S!A1=B1:B3*2+N(C1:C3)"));
}

} // namespace
