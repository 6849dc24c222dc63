// The formula list written as a workbook, edited as a spreadsheet saves it, and read back through
// the built-in engine: typed texts and live formulas alike come back as formula texts.

#include "formulas/ListWorkbook.h"

#include "formulas/XlsxFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace formulas;

namespace {

// Five list rows whose texts hold commas, doubled quotes and a CR LF, so that a round trip through
// workbook cells shows nothing is split, unquoted or lost; only the third row already carries a
// New Formula ("=1").
const std::vector<csv::ListRow> Rows = {
    {"/data/a,b.xlsx", "Q1 \"draft\"", "A1", "=IF(A2=\"x,y\",\"say \"\"hi\"\"\",B2)", "", 0},
    {"/data/a,b.xlsx", "Q1 \"draft\"", "B7", "=SUM(Q1:Q9)", "", 0},
    {"/data/plain.xlsx", "2024", "C3", "=A3&\"\r\nline\"", "=1", 0},
    {"/data/plain.xlsx", "2024", "C4", "=A4", "", 0},
    {"/data/plain.xlsx", "2024", "C5", "=A5", "", 0},
};

// Joins the temporary folder and a file name into a std::string path; the folder and its files go
// away when `dir` is destroyed.
std::string fileIn(const QTemporaryDir& dir, const char* name)
{
    return (dir.path() + u'/' + QLatin1String(name)).toStdString();
}

TEST(ListWorkbook, EditsComeBackWhetherTypedAsTextOrTurnedIntoLiveFormulas)
{
    QTemporaryDir dir;
    const std::string path = fileIn(dir, "List.xlsx");
    writeListWorkbook(path, Rows);

    // The user's spreadsheet saves the list: one New Formula typed as text, one turned into a
    // live formula, two filled down as one shared formula (the second cell's reference moves).
    std::string sheet = xlsxfixture::readEntry(path, "xl/worksheets/sheet1.xml");
    // Each edit is anchored on the start of the next row, so the new cell lands at the end of the
    // row before it; replaced throws if the written sheet does not use exactly this markup, so a
    // change in the writer's XML fails here rather than passing unedited.
    sheet = xlsxfixture::replaced(
        sheet, "</row><row r=\"3\">",
        "<c r=\"E2\" s=\"1\" t=\"inlineStr\"><is><t>=Q2</t></is></c></row><row r=\"3\">");
    sheet = xlsxfixture::replaced(sheet, "</row><row r=\"4\">",
                                  "<c r=\"E3\"><f>SUM(Q1:Q9)*2</f><v>0</v></c></row><row r=\"4\">");
    sheet = xlsxfixture::replaced(sheet, "</row><row r=\"6\">",
                                  "<c r=\"E5\"><f t=\"shared\" ref=\"E5:E6\" si=\"0\">A5+1</f><v>1</v></c>"
                                  "</row><row r=\"6\">");
    // Row 6 is the last row, so its cell is added before the end of sheetData.
    sheet = xlsxfixture::replaced(sheet, "</row></sheetData>",
                                  "<c r=\"E6\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row></sheetData>");
    xlsxfixture::replaceEntry(path, "xl/worksheets/sheet1.xml", sheet);

    const csv::ListFile file = readListFile(path);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.rows.size(), Rows.size());
    // Per row, the New Formula expected back; the third keeps the "=1" it was written with, since
    // E4 was not edited.
    const std::vector<std::string> newFormulas = {"=Q2", "=SUM(Q1:Q9)*2", "=1", "=A5+1", "=A6+1"};
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        EXPECT_EQ(file.rows[i].filename, Rows[i].filename);
        EXPECT_EQ(file.rows[i].sheetname, Rows[i].sheetname);
        EXPECT_EQ(file.rows[i].cell, Rows[i].cell);
        EXPECT_EQ(file.rows[i].formula, Rows[i].formula);
        EXPECT_EQ(file.rows[i].newFormula, newFormulas[i]) << "row " << i + 2;
        // With the header on sheet row 1, entry i sits on row i+2; this row number is what line
        // reports.
        EXPECT_EQ(file.rows[i].line, static_cast<int>(i) + 2);
    }

    // Matched to the window's list as a CSV file is.
    std::vector<csv::ListKey> keys;
    for (const csv::ListRow& row : Rows)
        keys.push_back({QString::fromStdString(row.filename), QString::fromStdString(row.sheetname),
                        QString::fromStdString(row.cell)});
    // The keys are built from the same filename, sheet name and cell as the written rows, so all
    // five must match and none be left over.
    const csv::ImportResult result = csv::matchImport(file, keys);
    ASSERT_EQ(result.updates.size(), Rows.size());
    // Index 1 is the row whose New Formula was turned into a live formula in E3.
    EXPECT_EQ(result.updates[1].newFormula, QStringLiteral("=SUM(Q1:Q9)*2"));
    EXPECT_TRUE(result.unmatched.empty());
}

TEST(ListWorkbook, FindsTheListSheetAndItsColumnsWhereverTheUserPutThem)
{
    QTemporaryDir dir;
    const std::string path = fileIn(dir, "Edited.xlsx");
    // A notes sheet first; the list's columns reordered, an extra column, a blank row, a sheet
    // name a spreadsheet stored as a number.
    xlsxfixture::writeXlsx(
        path, {{"Notes", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>to do</t></is></c></row>)"},
               {"Mine",
                R"(<row r="1"><c r="A1" t="inlineStr"><is><t>New Formula</t></is></c>)"
                R"(<c r="B1" t="inlineStr"><is><t> cell </t></is></c>)"
                R"(<c r="C1" t="inlineStr"><is><t>Note</t></is></c>)"
                R"(<c r="D1" t="inlineStr"><is><t>SHEETNAME</t></is></c>)"
                R"(<c r="E1" t="inlineStr"><is><t>Filename</t></is></c></row>)"
                R"(<row r="2"><c r="A2"><f>B9</f><v>0</v></c><c r="B2" t="inlineStr"><is><t>D4</t></is></c>)"
                R"(<c r="D2"><v>2024</v></c><c r="E2" t="inlineStr"><is><t>/d/a.xlsx</t></is></c></row>)"
                R"(<row r="5"><c r="C5" t="inlineStr"><is><t>only a note</t></is></c></row>)"
                R"(<row r="6"><c r="E6" t="inlineStr"><is><t>/d/b.xlsx</t></is></c></row>)"}});
    // The first sheet, "Notes", lacks the required columns and is passed over for "Mine", whose
    // headers match despite other case, padding and order.
    const csv::ListFile file = readListFile(path);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    // Rows 3 and 4 are absent from the XML and give no entries; row 5, holding only a Note, still
    // counts, so three entries.
    ASSERT_EQ(file.rows.size(), 3u);
    EXPECT_EQ(file.rows[0].filename, "/d/a.xlsx");
    // The Sheetname cell holds the number 2024, which must come back as the text "2024".
    EXPECT_EQ(file.rows[0].sheetname, "2024");
    EXPECT_EQ(file.rows[0].cell, "D4");
    EXPECT_EQ(file.rows[0].newFormula, "=B9");
    EXPECT_EQ(file.rows[1].line, 5);
    EXPECT_EQ(file.rows[2].filename, "/d/b.xlsx");
    EXPECT_EQ(file.rows[2].line, 6);
}

TEST(ListWorkbook, SaysWhatIsWrongWithAFileItCannotTake)
{
    QTemporaryDir dir;
    const std::string noList = fileIn(dir, "NoList.xlsx");
    xlsxfixture::writeXlsx(
        noList, {{"Sheet1", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Filename</t></is></c></row>)"}});
    const std::string notAWorkbook = fileIn(dir, "Broken.xlsx");
    // This is CSV text under a .xlsx name; it is read as a workbook and fails to open, while the
    // same kind of text named List.csv below reads.
    std::ofstream(notAWorkbook) << "Filename,Sheetname,Cell\r\n";
    const std::string csvFile = fileIn(dir, "List.csv");
    std::ofstream(csvFile) << "Filename,Sheetname,Cell,New Formula\r\n/d/a.xlsx,S,A1,=2\r\n";

    EXPECT_EQ(readListFile(noList).error,
              QStringLiteral("no worksheet names the columns Filename, Sheetname and Cell in its first row"));
    // Only the start is compared, since the rest of the message comes from the workbook reader.
    EXPECT_TRUE(readListFile(notAWorkbook)
                    .error.startsWith(QStringLiteral("cannot open ") + QString::fromStdString(notAWorkbook)))
        << readListFile(notAWorkbook).error.toStdString();
    EXPECT_EQ(readListFile(fileIn(dir, "Missing.csv")).error,
              QStringLiteral("the file cannot be read (No such file or directory)"));
    // The CSV reader fills the same ListFile as the workbook reader does.
    const csv::ListFile fromCsv = readListFile(csvFile);
    ASSERT_EQ(fromCsv.rows.size(), 1u);
    EXPECT_EQ(fromCsv.rows[0].newFormula, "=2");
}

// The text is inserted raw, so callers write XML escapes such as &#10; themselves.
std::string inlineCell(const std::string& address, const std::string& text)
{
    return "<c r=\"" + address + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(ListWorkbook, ReadsAWorkbookListAsStrictlyAsCsv)
{
    QTemporaryDir dir;
    // The header row is left open so that each workbook can append cells before closing it.
    const std::string header = "<row r=\"1\">" + inlineCell("A1", "Filename") +
                               inlineCell("B1", "Sheetname") + inlineCell("C1", "Cell") +
                               inlineCell("D1", "New Formula");
    const std::string twice = fileIn(dir, "Twice.xlsx");
    xlsxfixture::writeXlsx(twice, {{"List", header + inlineCell("E1", "New Formula") + "</row>"}});
    const std::string broken = fileIn(dir, "Broken.xlsx");
    xlsxfixture::writeXlsx(
        broken,
        {{"List", header + "</row><row r=\"2\">" + inlineCell("A2", "/d/a.xlsx") + inlineCell("B2", "S") +
                      inlineCell("C2", "A1") + inlineCell("D2", "=1") + "</row><row r=\"4\">" +
                      inlineCell("A4", "/d/a&#10;b.xlsx") + inlineCell("B4", "S") + inlineCell("C4", "A2") +
                      inlineCell("D4", "=2") + "</row>"}});
    EXPECT_EQ(readListFile(twice).error, QStringLiteral("line 1: the column \"New Formula\" is named twice"));
    const csv::ListFile file = readListFile(broken);
    // The error names the sheet row, 4, not the entry's position; row 3 does not exist.
    EXPECT_EQ(file.error, QStringLiteral("line 4: the Filename holds a line break"));
    // An error returns no rows at all, not even the valid row 2.
    EXPECT_TRUE(file.rows.empty());
}

TEST(ListWorkbook, StopsReadingAnEndlessStreamAtTheLimit)
{
    std::string text;
    // /dev/zero never ends, so only the limit of 1 << 20 bytes, named 1 MiB in the message, stops
    // the read; the text is left empty rather than partly filled.
    EXPECT_EQ(readListText("/dev/zero", text, std::size_t(1) << 20),
              QStringLiteral("the edit list is larger than 1 MiB, the most this program reads"));
    EXPECT_TRUE(text.empty());
}

} // namespace
