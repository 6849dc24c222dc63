// The round trip through a spreadsheet on the command line: 'list --output FILE.xlsx', the
// New Formula column edited as a spreadsheet saves it, 'apply FILE.xlsx'.

#include "cli/CliRun.h"
#include "formulas/ListWorkbook.h"
#include "formulas/XlsxFixture.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

std::string formulaOf(const std::string& path, int row, int column)
{
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    return application->open(path, false).sheet("Sheet1").formula(row, column);
}

TEST(ListWorkbookCommand, ListedAsTextEditedInASpreadsheetAndApplied)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {
        {"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c></row>)"
                            R"(<row r="2"><c r="B2" t="str"><f>HYPERLINK("http://x/","go")</f></c></row>)"
                            R"(<row r="3"><c r="B3"><f>A3</f><v>0</v></c></row>)")}};
    const std::string book = makeWorkbook(folder, "Book.xlsx", layout);
    const std::string list = folder.file("List.xlsx");

    const clitest::CliRun listed = clitest::runCli(folder, "list", {"--output", list, book});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    const std::string sheet = xlsxfixture::readEntry(list, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(R"(<c r="D3" s="1" t="inlineStr"><is><t>=HYPERLINK("http://x/","go")</t></is></c>)"),
              std::string::npos)
        << sheet;

    // Row 2: a spreadsheet made the typed formula live; row 3: not a formula; row 4: typed as text.
    std::string edited = xlsxfixture::replaced(sheet, "</row><row r=\"3\">",
                                               "<c r=\"E2\"><f>A1*3</f><v>6</v></c></row><row r=\"3\">");
    edited = xlsxfixture::replaced(
        edited, "</row><row r=\"4\">",
        "<c r=\"E3\" s=\"1\" t=\"inlineStr\"><is><t>=SUM(</t></is></c></row><row r=\"4\">");
    edited = xlsxfixture::replaced(
        edited, "</row></sheetData>",
        "<c r=\"E4\" s=\"1\" t=\"inlineStr\"><is><t>=A3+1</t></is></c></row></sheetData>");
    xlsxfixture::replaceEntry(list, "xl/worksheets/sheet1.xml", edited);

    const clitest::CliRun applied = clitest::runCli(folder, "apply", {list});
    EXPECT_EQ(applied.status, 1);
    // The failed row is named by its row in the sheet.
    EXPECT_EQ(applied.err.rfind(book + ", sheet 'Sheet1', cell B2 (row 3): ", 0), 0u) << applied.err;
    EXPECT_EQ(formulaOf(book, 1, 2), "=A1*3");
    EXPECT_EQ(formulaOf(book, 2, 2), "=HYPERLINK(\"http://x/\",\"go\")");
    EXPECT_EQ(formulaOf(book, 3, 2), "=A3+1");
}

TEST(ListWorkbookCommand, OutputOptionAndWorkbookEditListErrors)
{
    TempFolder folder;
    const clitest::CliRun csv =
        clitest::runCli(folder, "list", {"--output", folder.file("list.csv"), "x.xlsx"});
    EXPECT_EQ(csv.status, 2);
    EXPECT_EQ(csv.err,
              "quillon-cli list: --output writes an .xlsx workbook; for CSV, redirect stdout (> FILE.csv)\n");

    // The CSV's own way into a spreadsheet, in one line of the help.
    const clitest::CliRun help = clitest::runCli(folder, "list", {"--help"});
    EXPECT_NE(help.out.find("\nTo open the CSV in a spreadsheet without evaluating the formulas, import its "
                            "columns as text.\n"),
              std::string::npos);

    // A workbook without the New Formula column; a list that cannot be written.
    const std::string noColumn = folder.file("Old.xlsx");
    formulas::writeListWorkbook(noColumn, {});
    xlsxfixture::replaceEntry(
        noColumn, "xl/worksheets/sheet1.xml",
        xlsxfixture::replaced(xlsxfixture::readEntry(noColumn, "xl/worksheets/sheet1.xml"), "New Formula",
                              "Remarks"));
    const clitest::CliRun lacking = clitest::runCli(folder, "apply", {noColumn});
    EXPECT_EQ(lacking.status, 2);
    EXPECT_EQ(lacking.err, "quillon-cli apply: " + noColumn + " lacks the column(s) New Formula\n");

    const std::string nowhere = folder.file("missing/List.xlsx");
    const clitest::CliRun unwritable = clitest::runCli(folder, "list", {"--output", nowhere, noColumn});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("quillon-cli list: cannot write " + nowhere + ": "), std::string::npos)
        << unwritable.err;
}

} // namespace
