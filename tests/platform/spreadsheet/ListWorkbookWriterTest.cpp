// A table of texts written as a new workbook: read back by the built-in engine as the same
// texts, none of them a formula, and the worksheet's XML keeping every cell and column as text.

#include "platform/spreadsheet/ooxml/ListWorkbookWriter.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <regex>

namespace {

using platform::ooxml::ListWorkbookWriter;
using platform::spreadsheet::EngineError;
using namespace writetest;

// Reads one zip entry as text through libzip. On failure it returns a marker rather than throwing,
// so an assertion that searches the result fails with something readable. Reading goes in 64 KiB
// chunks until zip_fread returns 0, or a negative value on error.
std::string entry(const std::string& path, const std::string& name)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr)
        return "(no package)";
    std::string text;
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
    } else {
        text = "(no entry)";
    }
    zip_close(archive);
    return text;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // Each search restarts one character after the last hit, so overlapping occurrences are
    // counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Texts a spreadsheet or an XML reader would change if they were not written with care.
const std::vector<std::string> TrickyTexts = {
    "=A1*2",
    "=HYPERLINK(\"http://x/?a=1&b=2\",\"<go>\")",
    "  leading and trailing  ",
    "line one\r\nline two\nthree",
    "tab\there",
    "_x0041_ stays as typed, _x00zz_ too",
    "bell \x07 and delete \x7F",
    "0042",
    "TRUE",
    "1E5",
    "'quoted",
    "Zürich – 東京",
};

// Each tricky text goes into both the first and second columns, under a three-column header. A row
// with no texts and a row whose first two texts are empty follow.
TEST(ListWorkbookWriter, TextsComeBackExactlyAndNoneIsAFormula)
{
    TempFolder folder;
    const std::string path = folder.file("List.xlsx");
    ListWorkbookWriter writer(path, "Formulas", {"Text", "Again", "Empty"});
    for (const std::string& text : TrickyTexts)
        writer.addRow({text, text});
    // An empty row still takes a row number. The expected last row is header 1 + 12 texts + this
    // row + the "last" row = TrickyTexts.size() + 3 = 15.
    writer.addRow({});
    writer.addRow({"", "", "last"});
    writer.finish();

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& book = application->open(path, false);
    // A sheet whose name was refused or altered would show up here as the wrong name.
    ASSERT_EQ(book.worksheetCount(), 1);
    auto& sheet = book.worksheet(1);
    EXPECT_EQ(sheet.name(), "Formulas");
    EXPECT_EQ(sheet.lastRow(), static_cast<std::int32_t>(TrickyTexts.size()) + 3);
    EXPECT_EQ(sheet.formula(1, 1), "Text");
    EXPECT_EQ(sheet.formula(1, 3), "Empty");
    for (std::size_t i = 0; i < TrickyTexts.size(); ++i) {
        const auto row = static_cast<std::int32_t>(i) + 2;
        EXPECT_EQ(sheet.formula(row, 1), TrickyTexts[i]) << "row " << row;
        EXPECT_EQ(sheet.formula(row, 2), TrickyTexts[i]) << "row " << row;
        // The first column must come back as plain text even where it begins with "=".
        EXPECT_FALSE(sheet.hasFormula(row, 1)) << "row " << row;
    }
    EXPECT_EQ(sheet.formula(sheet.lastRow(), 3), "last");
    bool anyFormula = false;
    // The callback sets the flag and returns false; the test only needs to know whether it was
    // called for any cell at all.
    sheet.forEachFormulaCell([&](const platform::spreadsheet::FormulaCell&) { return !(anyFormula = true); });
    EXPECT_FALSE(anyFormula);
}

// Checks the raw worksheet, styles and workbook XML rather than what an engine reads back. This is
// what the application sees when it opens the file.
TEST(ListWorkbookWriter, EveryCellAndColumnIsTextAndTheHeaderIsBoldFrozenAndFiltered)
{
    TempFolder folder;
    const std::string path = folder.file("List.xlsx");
    ListWorkbookWriter writer(path, "Formulas", {"Filename", "Sheetname", "Cell", "Formula", "New Formula"});
    const std::string longFormula = "=" + std::string(200, 'A');
    writer.addRow({"/data/Book.xlsx", "Sheet1", "A1", "=B1*2", "=B1*3"});
    writer.addRow({"/data/Book.xlsx", "Sheet1", "A2", longFormula, ""});
    writer.finish();

    const std::string sheet = entry(path, "xl/worksheets/sheet1.xml");
    // Every cell: an inline string, in style 1 (text) or 2 (header); no formula, no number.
    // (The header's 5, the first row's 5, the second's 4: an empty text has no cell.)
    EXPECT_EQ(count(sheet, "<c "), 14u);
    EXPECT_EQ(count(sheet, "t=\"inlineStr\""), 14u);
    EXPECT_EQ(count(sheet, "s=\"2\" t=\"inlineStr\""), 5u);
    EXPECT_EQ(sheet.find("<f>"), std::string::npos);
    EXPECT_EQ(sheet.find("<v>"), std::string::npos);
    // The header takes row 1, so the first data row is row 2, and column E holds "=B1*3" written
    // as inline text.
    EXPECT_NE(sheet.find("<c r=\"E2\" s=\"1\" t=\"inlineStr\"><is><t>=B1*3</t></is></c>"), std::string::npos);
    // Every column formatted as text, so what is typed into it later stays text; widths fit the
    // texts within limits.
    EXPECT_NE(sheet.find("<cols><col min=\"1\" max=\"1\" width=\"18\" style=\"1\" customWidth=\"1\"/>"
                         "<col min=\"2\" max=\"2\" width=\"12\" style=\"1\" customWidth=\"1\"/>"
                         "<col min=\"3\" max=\"3\" width=\"10\" style=\"1\" customWidth=\"1\"/>"
                         "<col min=\"4\" max=\"4\" width=\"80\" style=\"1\" customWidth=\"1\"/>"
                         "<col min=\"5\" max=\"5\" width=\"14\" style=\"1\" customWidth=\"1\"/></cols>"),
              std::string::npos)
        << sheet.substr(0, 1500);
    // A frozen pane below row 1 keeps the header in view while scrolling.
    EXPECT_NE(
        sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
        std::string::npos);
    // The header plus two rows over five columns gives A1:E3. The filter covers the same range,
    // and the workbook's hidden filter name points at it.
    EXPECT_NE(sheet.find("<dimension ref=\"A1:E3\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<autoFilter ref=\"A1:E3\"/>"), std::string::npos);
    EXPECT_NE(entry(path, "xl/workbook.xml")
                  .find("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                        "'Formulas'!$A$1:$E$3</definedName>"),
              std::string::npos);

    const std::string styles = entry(path, "xl/styles.xml");
    // Style 0 is the default. Styles 1 and 2 both use number format 49 (text), with font 0 for
    // data and font 1 for the header; font 1 is bold.
    const std::regex textStyles("<cellXfs count=\"3\"><xf [^>]*/><xf numFmtId=\"49\" fontId=\"0\"[^>]*/><xf "
                                "numFmtId=\"49\" fontId=\"1\"");
    EXPECT_TRUE(std::regex_search(styles, textStyles)) << styles;
    EXPECT_NE(styles.find("<font><b/>"), std::string::npos);
}

TEST(ListWorkbookWriter, FailuresNameTheFileAndLeaveNothingBehind)
{
    TempFolder folder;
    // The folder in this path is never created, so finish cannot create the file.
    const std::string missing = folder.file("no such folder/List.xlsx");
    ListWorkbookWriter writer(missing, "Formulas", {"A"});
    writer.addRow({"x"});
    try {
        writer.finish();
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()).rfind("cannot write " + missing + ": ", 0), 0u)
            << error.description();
    }
    // After the failure, not even the missing folder exists.
    EXPECT_FALSE(fs::exists(fs::path(missing).parent_path()));

    ListWorkbookWriter wide(folder.file("Wide.xlsx"), "Formulas", {"A"});
    // A row with more texts than the header has columns is refused.
    EXPECT_THROW(wide.addRow({"x", "y"}), EngineError);

    // A full worksheet refuses the next row rather than dropping it.
    ListWorkbookWriter full(folder.file("Full.xlsx"), "Formulas", {"A"});
    // With the header in row 1, these MaxRows empty rows take every remaining row. The next row,
    // which carries text, must raise an error.
    for (std::uint32_t i = 0; i < ListWorkbookWriter::MaxRows; ++i)
        full.addRow({});
    try {
        full.addRow({"one too many"});
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()),
                  "cannot write " + folder.file("Full.xlsx") +
                      ": the list has more than 1048575 rows, more than a worksheet holds; write it as CSV "
                      "instead");
    }
}

TEST(ListWorkbookWriter, ReplacesAFileAtThePath)
{
    TempFolder folder;
    const std::string path = folder.file("List.xlsx");
    {
        std::ofstream old(path, std::ios::binary);
        old << "an older list";
    }
    ListWorkbookWriter writer(path, "Formulas", {"A"});
    writer.addRow({"new"});
    writer.finish();
    EXPECT_NE(entry(path, "xl/worksheets/sheet1.xml").find("<t>new</t>"), std::string::npos);
    // Exactly one entry remains in the folder: the new list in place of the old file, with no
    // other file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

} // namespace
