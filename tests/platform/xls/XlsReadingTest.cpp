// Reading Excel 97-2003 workbooks: formulas decoded from their tokens as the built-in engine shows
// the same workbook saved as .xlsx, the sheets it lists, and the files it refuses.

#include "platform/xls/XlsFixture.h"

#include "platform/spreadsheet/xls/XlsEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdlib.h>

using namespace xlsfixture;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;
using platform::xls::XlsWorkbook;

namespace {

// The same temporary folder helper as in the encoding tests, plus path() for naming files that are
// never written.
class Folder
{
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-xls-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = m_path + "/" + name;
        writeFile(path, content);
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<FormulaCell> formulaCells(platform::spreadsheet::Worksheet& sheet)
{
    std::vector<FormulaCell> cells;
    // Keeps the cells in the order the walk gives them; the shared-block test expects row-by-row
    // order.
    sheet.forEachFormulaCell([&](const FormulaCell& cell) {
        cells.push_back(cell);
        return true;
    });
    return cells;
}

// The globals most cases share: two sheets of this workbook, an add-in book with one function,
// another workbook beside this one and one in a folder, and two names.
std::string sharedGlobals()
{
    // EXTERNSHEET entries: 0 Other Sheet, 1 both sheets, 2 and 3 the sheets of Rates.xls, 4 the
    // folder book's sheet, 5 the add-in book, and 6 a deleted sheet, which reads as #REF!. Both
    // names point at 'Other Sheet'!$A$1.
    return supBookSelf(2) + supBookAddIns() + externName("_xlfn.IFERROR") +
           supBookExternal("Rates.xls", {"Q1", "Q 2"}) +
           supBookExternal(std::string("\x01\x01"
                                       "CData\x03"
                                       "Book.xls"),
                           {"Prices"}) +
           externSheet({{0, 1, 1}, {0, 0, 1}, {2, 0, 0}, {2, 1, 1}, {3, 0, 0}, {1, -2, -2}, {0, -1, -1}}) +
           definedName("Rate", 0, ref3d(0, 0, 0, false)) + definedName("Local", 2, ref3d(0, 0, 0, false));
}

std::string decodeOne(const std::string& tokens, const std::string& extra = {})
{
    Folder folder;
    // Writes C5 (zero-based 4, 2) with the tokens and extra bytes, then reads it back one-based as
    // (5, 3).
    const std::string path = folder.write(
        "Book.xls",
        compoundFile(workbookStream({{"Sheet1", 0, formula(4, 2, tokens, extra)}, {"Other Sheet", 0, {}}},
                                    sharedGlobals())));
    XlsWorkbook workbook(path);
    return workbook.worksheet(1).formula(5, 3);
}

struct DecodeCase
{
    const char* what;
    // Token bytes, counted in the FORMULA record's length.
    std::string tokens;
    // Bytes after the tokens, not counted in that length; used for array constant values.
    std::string extra;
    std::string expected;
};

// Each case is the formula of C5 on Sheet1.
const std::vector<DecodeCase>& decodeCases()
{
    // Tokens are postfix. For example, 1, 2, plus (0x03), paren (0x15), A1, unary minus (0x13),
    // percent (0x14), times (0x05) reads (1+2)*-A1%. Attribute tokens for IF jumps, skips,
    // CHOOSE's table of count + 1 offsets, spaces and volatility show nothing. The memory-function
    // token 0x29 carries 0x000B: the 11 bytes of two 5-byte references and the union token (0x10).
    // The array constant's extra holds columns less one in one byte and rows less one in two bytes
    // (here 2 by 2), then one typed value each.
    static const std::vector<DecodeCase> cases = {
        {"a function of variable arguments over an area",
         area(0, 0, 1, 1) + funcVar(1, 4),
         {},
         "=SUM(A1:B2)"},
        {"absolute parts", ref(0, 0, false, false) + ref(1, 1, true, false) + bytes({0x03}), {}, "=$A$1+$B2"},
        {"another sheet, quoted", ref3d(0, 0, 0, false), {}, "='Other Sheet'!$A$1"},
        {"a range of sheets", ref3d(1, 2, 3) + funcVar(1, 4), {}, "=SUM('Sheet1:Other Sheet'!D3)"},
        {"a deleted sheet", ref3d(6, 0, 0), {}, "=#REF!A1"},
        {"IF with its jumps, text and an error",
         ref(0, 0) + integer(0) + bytes({0x0D}) + attr(0x02, 7) + text("x") + attr(0x08, 3) +
             bytes({0x1C, 0x2A}) + attr(0x08, 3) + funcVar(3, 1),
         {},
         "=IF(A1>0,\"x\",#N/A)"},
        {"parentheses kept, unary minus and percent",
         integer(1) + integer(2) + bytes({0x03, 0x15}) + ref(0, 0) + bytes({0x13, 0x14, 0x05}),
         {},
         "=(1+2)*-A1%"},
        {"every comparison and concatenation",
         ref(0, 0) + ref(0, 1) + bytes({0x0E}) + text("a") + text("b\"c") + bytes({0x08}) + bytes({0x0B}),
         {},
         "=A1<>B1=\"a\"&\"b\"\"c\""},
        {"numbers and booleans",
         number(1.5) + number(0.1) + bytes({0x03}) + bytes({0x1D, 0x01}) + bytes({0x03}),
         {},
         "=1.5+0.1+TRUE"},
        {"a large number", number(1e20), {}, "=1E+20"},
        {"a function of fixed arguments", ref(0, 0) + integer(2) + func(27), {}, "=ROUND(A1,2)"},
        {"a function LibreOffice reads without its name", ref(47, 2) + func(215), {}, "=JIS(C48)"},
        {"error constants as arguments", bytes({0x1C, 0x00}) + func(261), {}, "=ERROR.TYPE(#NULL!)"},
        {"SUM of one argument as an attribute", area(0, 0, 2, 0) + attr(0x10, 0), {}, "=SUM(A1:A3)"},
        {"spaces and volatility show nothing", attr(0x40, 0x0100) + ref(0, 0) + attr(0x01, 0), {}, "=A1"},
        {"CHOOSE's jump table skipped",
         integer(1) + attr(0x04, 2) + std::string(6, '\0') + integer(7) + attr(0x08, 0) + integer(8) +
             attr(0x08, 0) + funcVar(3, 100),
         {},
         "=CHOOSE(1,7,8)"},
        {"a union inside a memory function",
         bytes({0x29, 0x0B, 0x00}) + ref(0, 0) + ref(0, 1) + bytes({0x10, 0x15}) + funcVar(1, 4),
         {},
         "=SUM((A1,B1))"},
        {"an intersection and a range operator",
         area(0, 0, 3, 3) + area(1, 1, 2, 2) + bytes({0x0F}),
         {},
         "=A1:D4 B2:C3"},
        {"whole columns and rows", area(0, 0, 65535, 1) + area(0, 0, 2, 255) + bytes({0x03}), {}, "=A:B+1:3"},
        {"a defined name", name(1) + integer(2) + bytes({0x05}), {}, "=Rate*2"},
        {"another sheet's local name", name(2), {}, "='Other Sheet'!Local"},
        {"an add-in function called by name",
         nameX(5, 1) + ref(0, 0) + integer(0) + funcVar(3, 255),
         {},
         "=IFERROR(A1,0)"},
        {"a workbook beside this one, a sheet name that reads as a cell quoted",
         ref3d(2, 0, 0),
         {},
         "='[Rates.xls]Q1'!A1"},
        {"a quoted sheet of a workbook beside this one", ref3d(3, 1, 1, false), {}, "='[Rates.xls]Q 2'!$B$2"},
        {"a workbook in another folder", ref3d(4, 0, 1), {}, "='C:\\Data\\[Book.xls]Prices'!B1"},
        {"deleted references",
         bytes({0x2A, 0, 0, 0, 0}) + bytes({0x2B}) + std::string(8, '\0') + bytes({0x03}),
         {},
         "=#REF!+#REF!"},
        {"an array constant", bytes({0x60}) + std::string(7, '\0') + funcVar(1, 4),
         bytes({0x01, 0x01, 0x00}) + bytes({0x01}) + std::string("\0\0\0\0\0\0\xf0\x3f", 8) +
             bytes({0x02, 0x01, 0x00, 0x00}) + "a" + bytes({0x04, 0x01}) + std::string(7, '\0') +
             bytes({0x10, 0x2A}) + std::string(7, '\0'),
         "=SUM({1,\"a\";TRUE,#N/A})"},
    };
    return cases;
}

TEST(XlsFormulaDecode, EveryTokenClassAsTheBuiltInEngineShowsIt)
{
    for (const DecodeCase& c : decodeCases())
        EXPECT_EQ(decodeOne(c.tokens, c.extra), c.expected) << c.what;
}

TEST(XlsFormulaDecode, FormulaCutShortIsReportedWithItsCell)
{
    // SUM's area token ends two bytes early.
    const std::string tokens = area(0, 0, 1, 1).substr(0, 7);
    // An area token is 9 bytes, so keeping 7 cuts off its last column word. The error must name
    // the file, the sheet and the one-based cell.
    try {
        decodeOne(tokens);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("Book.xls"));
        EXPECT_THAT(e.what(), testing::HasSubstr("sheet Sheet1"));
        EXPECT_THAT(e.what(), testing::HasSubstr("cell C5"));
    }
}

TEST(XlsFormulaDecode, SharedArrayAndTableCellsShowTheirBlocksFormula)
{
    Folder folder;
    // B1:B3 share A1*2 with $A$1 fixed (relative offsets: column -1), D1:D2 hold one array
    // formula, F2:F3 a two-input what-if table.
    std::string refN = bytes({0x2C, 0x00, 0x00}) + column(0xFF, true, true);
    // B1:B3 share the block anchored at B1 (zero-based 0, 1). Its relative token 0x2C has row
    // offset 0 and column byte 0xFF, one column to the left, so B2 reads A2 while $A$1 stays
    // fixed. The array D1:D2 is anchored at D1.
    std::string sheet =
        pointer(0, 1, 0, 1) +
        sharedFormula(0, 2, 1, 1,
                      refN + integer(2) + bytes({0x05}) + ref(0, 0, false, false) + bytes({0x03})) +
        pointer(1, 1, 0, 1) + pointer(2, 1, 0, 1) + pointer(0, 3, 0, 3) +
        arrayFormula(0, 1, 3, 3, area(0, 0, 1, 0) + integer(2) + bytes({0x05})) + pointer(1, 3, 0, 3);
    // TABLE body: rows 1 to 2 and column 5 (F2:F3), flags 0x0008, then the row input cell (0, 0)
    // and the column input cell (0, 1), shown as TABLE(A1,B1).
    std::string table;
    put16(table, 1);
    put16(table, 2);
    table += bytes({5, 5});
    put16(table, 0x0008);
    put16(table, 0);
    put16(table, 0);
    put16(table, 0);
    put16(table, 1);
    // Table pointers use token 0x02 and point at F2, the block's first cell.
    sheet += pointer(1, 5, 1, 5, 0x02) + record(0x0236, table) + pointer(2, 5, 1, 5, 0x02);
    const std::string path = folder.write("Blocks.xls", compoundFile(workbookStream({{"Sheet1", 0, sheet}})));
    XlsWorkbook workbook(path);
    const std::vector<FormulaCell> cells = formulaCells(workbook.worksheet(1));
    std::vector<std::string> shown;
    for (const FormulaCell& cell : cells)
        shown.push_back(std::to_string(cell.row) + "," + std::to_string(cell.column) + " " + cell.formula);
    // Cells come one-based, row by row with columns rising. The SHRFMLA, ARRAY and TABLE records
    // add no cells of their own.
    EXPECT_THAT(shown,
                testing::ElementsAre("1,2 =A1*2+$A$1", "1,4 =A1:A2*2", "2,2 =A2*2+$A$1", "2,4 =A1:A2*2",
                                     "2,6 =TABLE(A1,B1)", "3,2 =A3*2+$A$1", "3,6 =TABLE(A1,B1)"));
}

TEST(XlsReading, ConstantsAreNotListedButShownByFormula)
{
    Folder folder;
    const std::string path = folder.write(
        "Constants.xls",
        compoundFile(workbookStream(
            {{"Sheet1", 0, number(0, 0, 2.5) + formula(1, 0, ref(0, 0) + integer(1) + bytes({0x03}))}})));
    // A constant cell is not listed as a formula cell, yet formula() shows its value as text.
    XlsWorkbook workbook(path);
    platform::spreadsheet::Worksheet& sheet = workbook.worksheet(1);
    EXPECT_EQ(formulaCells(sheet).size(), 1u);
    EXPECT_FALSE(sheet.hasFormula(1, 1));
    EXPECT_EQ(sheet.formula(1, 1), "2.5");
    EXPECT_TRUE(sheet.hasFormula(2, 1));
    EXPECT_EQ(sheet.formula(2, 1), "=A1+1");
    EXPECT_EQ(sheet.lastRow(), 2);
    EXPECT_EQ(sheet.lastColumn(), 1);
}

TEST(XlsReading, ChartMacroAndDialogSheetsAreLeftOut)
{
    Folder folder;
    // Dialog1 is written as a worksheet (type 0); this sheet-options record with 0x0010 is the
    // only thing that sets it apart, and it is still left out.
    const std::string dialogOptions = record(0x0081, bytes({0x10, 0x00}));
    const std::string path = folder.write(
        "Sheets.xls", compoundFile(workbookStream({{"Data", 0, formula(0, 0, integer(1))},
                                                   {"Macro1", 1, formula(0, 0, integer(2)), 0x0040},
                                                   {"Chart1", 2, {}, 0x0020},
                                                   {"Dialog1", 0, dialogOptions},
                                                   {"Summary", 0, formula(0, 0, ref3d(0, 0, 0))}},
                                                  supBookSelf(5) + externSheet({{0, 0, 0}}))));
    // Only worksheets count, so Data is 1 and Summary is 2. Summary's entry 0 names sheet 0 of
    // this book, the first BOUNDSHEET, so it reads Data!A1. sheet() ignores case and does not find
    // left-out sheets.
    XlsWorkbook workbook(path);
    ASSERT_EQ(workbook.worksheetCount(), 2);
    EXPECT_EQ(workbook.worksheet(1).name(), "Data");
    EXPECT_EQ(workbook.worksheet(2).name(), "Summary");
    EXPECT_EQ(workbook.worksheet(2).formula(1, 1), "=Data!A1");
    EXPECT_EQ(workbook.sheet("summary").name(), "Summary");
    EXPECT_THROW(workbook.sheet("Macro1"), EngineError);
}

TEST(XlsReading, RecordsJoinedAcrossContinue)
{
    Folder folder;
    // The array constant's values go on in a CONTINUE record, as Excel writes long formulas.
    const std::string tokens = bytes({0x60}) + std::string(7, '\0');
    // One value (1 column and 1 row, stored as 0 and 0) of type text (0x02), with length 3 and
    // one-byte characters, then abc.
    const std::string extra = bytes({0x00, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00}) + "abc";
    std::string cell = formula(0, 0, tokens, extra);
    // Drops the 4-byte header so that continued() can split the data, moving the last three bytes,
    // abc, into a CONTINUE record.
    const std::string data = cell.substr(4);
    cell = continued(0x0006, data, {data.size() - 3});
    const std::string path =
        folder.write("Continue.xls", compoundFile(workbookStream({{"Sheet1", 0, cell}})));
    XlsWorkbook workbook(path);
    EXPECT_EQ(workbook.worksheet(1).formula(1, 1), "={\"abc\"}");
}

struct RefusalCase
{
    const char* what;
    std::string content;
    const char* reason;
};

TEST(XlsReading, RefusesWhatItCannotReadNamingTheReason)
{
    const std::string plain = workbookStream({{"Sheet1", 0, formula(0, 0, integer(1))}});
    const std::string whole = compoundFile(plain);
    std::string filePass;
    // FILEPASS body: a first word of 1 and 52 zero bytes. Its presence in the globals is what gets
    // the workbook refused.
    put16(filePass, 1);
    filePass += std::string(52, '\0');
    // The 4200-byte record lifts the stream over 4096 bytes, so its recorded size is its true
    // length and the zero padding is not counted. The bytes added after the last EOF then start a
    // record that runs past the end. The Excel 5.0/95 case also names its stream Book.
    const std::vector<RefusalCase> cases = {
        {"a text file", "Name,Value\n" + std::string(600, 'x'), "not a compound file"},
        {"a compound file cut short", whole.substr(0, 1500), "cut short"},
        {"an encrypted workbook", compoundFile(workbookStream({{"Sheet1", 0, {}}}, record(0x002F, filePass))),
         "encrypted (password-protected)"},
        {"an Excel 5.0/95 workbook", compoundFile(workbookStream({{"Sheet1", 0, {}}}, {}, 0x0500), "Book"),
         "Excel 5.0/95"},
        {"a record running past the stream",
         compoundFile((workbookStream({{"Sheet1", 0, {}}}, record(0x1234, std::string(4200, '\0'))) +
                       std::string("\x06\x00\xff\x00\x00", 5))),
         "cut short"},
        {"no Workbook stream", compoundFile(plain, "Other"), "no Workbook stream"},
        {"an empty sheet reference of another workbook",
         compoundFile(workbookStream({{"Sheet1", 0, {}}}, record(0x0017, ""), 0x0500)),
         "damaged: a sheet reference of another workbook runs past the end of its record"},
    };
    Folder folder;
    for (const RefusalCase& c : cases) {
        // Every case writes the same file name, so each message is checked for the same path.
        const std::string path = folder.write("Refused.xls", c.content);
        try {
            XlsWorkbook workbook(path);
            // Walking every sheet's formulas catches errors found only while decoding, as well as
            // those found on opening.
            for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i)
                formulaCells(workbook.worksheet(i));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EngineError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(path)) << c.what;
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason)) << c.what;
        }
    }
}

} // namespace

namespace {

// What every engine promises through the engine interface, for this one.
TEST(XlsEngineInterface, OpenFailedOpenAndBothWalksAgree)
{
    Folder folder;
    // Relative token one column to the left, as in the shared-block test.
    std::string refN = bytes({0x2C, 0x00, 0x00}) + column(0xFF, true, true);
    // A1 holds the constant 1. B1:B3 share A1*2 anchored at B1, and D3:E3 hold one array formula
    // over A1:A2 anchored at D3.
    const std::string sheet = number(0, 0, 1) + pointer(0, 1, 0, 1) +
                              sharedFormula(0, 2, 1, 1, refN + integer(2) + bytes({0x05})) +
                              pointer(1, 1, 0, 1) + pointer(2, 1, 0, 1) + pointer(2, 3, 2, 3) +
                              arrayFormula(2, 2, 3, 4, area(0, 0, 1, 0)) + pointer(2, 4, 2, 3);
    // The chart sheet between the two worksheets is left out, so Second is worksheet 2.
    const std::string path = folder.write(
        "Contract.xls",
        compoundFile(workbookStream({{"First", 0, sheet},
                                     {"Chart", 2, {}, 0x0020},
                                     {"Second", 0, formula(4, 2, area(0, 1, 2, 1) + funcVar(1, 4))}})));
    platform::xls::XlsEngine engine;
    auto application = engine.createInstance();
    const std::string missing = folder.path() + "/Missing.xls";
    // A failed open must name the file and leave the workbook count at 0.
    try {
        application->open(missing, false);
        FAIL() << "opened a missing file";
    } catch (const EngineError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(missing));
    }
    EXPECT_EQ(application->workbookCount(), 0);
    // The x folder does not exist, yet the full name comes back as the plain path.
    auto& opened = application->open(folder.path() + "/x/../Contract.xls", false);
    EXPECT_EQ(application->workbookCount(), 1);
    EXPECT_EQ(opened.fullName(), path);
    ASSERT_EQ(opened.worksheetCount(), 2);
    // Lookup by name ignores case and returns the same object as lookup by index.
    EXPECT_EQ(&opened.sheet("sEcOnD"), &opened.worksheet(2));
    EXPECT_NO_THROW(engine.isRunningInstance());
    // The cell-by-cell walk over lastRow by lastColumn and the bulk walk must find the same cells
    // with the same text.
    for (std::int32_t i = 1; i <= opened.worksheetCount(); ++i) {
        auto& walked = opened.worksheet(i);
        std::map<std::pair<int, int>, std::string> slow, bulk;
        for (std::int32_t r = 1; r <= walked.lastRow(); ++r)
            for (std::int32_t c = 1; c <= walked.lastColumn(); ++c)
                if (walked.hasFormula(r, c))
                    slow[{r, c}] = walked.formula(r, c);
        walked.forEachFormulaCell([&](const FormulaCell& cell) {
            bulk[{cell.row, cell.column}] = cell.formula;
            return true;
        });
        EXPECT_EQ(slow, bulk) << walked.name();
    }
    auto& first = opened.worksheet(1);
    // B3 shows the shared formula with its reference moved to A3, and E3 shows the array's
    // formula. E is column 5, the last one used.
    EXPECT_EQ(first.formula(3, 2), "=A3*2");
    EXPECT_EQ(first.formula(3, 5), "=A1:A2");
    EXPECT_EQ(first.formula(1, 1), "1");
    EXPECT_EQ(first.lastRow(), 3);
    EXPECT_EQ(first.lastColumn(), 5);
    EXPECT_EQ(opened.worksheet(2).formula(5, 3), "=SUM(B1:B3)");
}

} // namespace
