// Writing Excel 97-2003 workbooks: the typed formula stored in the cell's record, the rest of the
// workbook kept, and the edits a workbook of this format cannot take refused with the reason.

#include "platform/xls/XlsFixture.h"

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/xls/XlsEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdlib.h>

using namespace xlsfixture;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;
using platform::xls::XlsWorkbook;

namespace {

class Folder
{
public:
    Folder()
    {
        // mkdtemp fills in the trailing XXXXXX inside the buffer itself, so it gets the writable
        // pattern.data(). The folder's path is the buffer it returns.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-xls-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing. A folder that cannot be
        // removed is left behind without notice.
        std::filesystem::remove_all(m_path, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // Writes content to a file of this name in the folder and returns its full path, which the
    // tests then open as a workbook.
    std::string write(const std::string& name, const std::string& content) const
    {
        writeFile(m_path + "/" + name, content);
        return m_path + "/" + name;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Binary mode keeps the bytes as they are, so two reads of an unchanged file compare equal. A file
// that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys are "Sheet!Address", for example "Sheet1!B2", and values are the formula texts. Sheets are
// counted from 1. Only cells reached by forEachFormulaCell are listed, so typed constants never
// appear.
std::map<std::string, std::string> listing(platform::spreadsheet::Workbook& workbook)
{
    std::map<std::string, std::string> out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        sheet.forEachFormulaCell([&](const FormulaCell& cell) {
            out[sheet.name() + "!" + platform::spreadsheet::cellAddress(cell.row, cell.column)] =
                cell.formula;
            return true;
        });
    }
    return out;
}

// Sheet1: A1 2.5, B1:B3 share A1*2, D1:D2 an array formula, F2:F3 a what-if table, C5 a plain
// formula with a text result, G7:J7 the numbers 1 to 4 in one record, A9:C9 formatted blanks in
// one record; Other: empty.
std::string blocksBook(const Folder& folder)
{
    std::string refN = bytes({0x2C, 0x00, 0x00}) + column(0xFF, true, true);
    // Body of the record that follows F2's pointer, the what-if table F2:F3 that the refusal test
    // expects. Its 16-bit fields are appended in order with put16.
    std::string table;
    put16(table, 1);
    put16(table, 2);
    table += bytes({5, 5});
    put16(table, 0x0008);
    put16(table, 0);
    put16(table, 0);
    put16(table, 0);
    put16(table, 1);
    std::string textResult = formula(4, 2, text("x"));
    textResult[4 + 6] = '\0'; // the cached result is a text, in the STRING record after it
    textResult[4 + 12] = '\xFF';
    textResult[4 + 13] = '\xFF';
    // Each pointer names a cell and the first cell of its block, zero-based: B2 is pointer(1, 1,
    // 0, 1). The shared and array records come right after the pointer of their block's first
    // cell.
    const std::string sheet = number(0, 0, 2.5) + pointer(0, 1, 0, 1) +
                              sharedFormula(0, 2, 1, 1, refN + integer(2) + bytes({0x05})) +
                              pointer(1, 1, 0, 1) + pointer(2, 1, 0, 1) + pointer(0, 3, 0, 3) +
                              arrayFormula(0, 1, 3, 3, area(0, 0, 1, 0) + integer(2) + bytes({0x05})) +
                              pointer(1, 3, 0, 3) + pointer(1, 5, 1, 5, 0x02) + record(0x0236, table) +
                              pointer(2, 5, 1, 5, 0x02) + textResult + record(0x0207, longString("x")) +
                              numberRun(6, 6, {1, 2, 3, 4}) + blankRun(8, 0, 3);
    // Sheet "Other" has no cells. The 0x01C1 record is the calculation engine's mark, which the
    // save test expects to be dropped.
    return folder.write("Blocks.xls", compoundFile(workbookStream(
                                          {{"Sheet1", 0, sheet}, {"Other", 0, {}}},
                                          supBookSelf(2) + externSheet({{0, 0, 0}}) +
                                              record(0x01C1, bytes({0xC1, 0x01, 0, 0, 0x5C, 0x3A, 2, 0})))));
}

// For each edit, the formula read back must equal the typed text before the save, after the save
// and after reopening. Every other formula must stay as listed before the edit.
TEST(XlsWriting, EditsAreSavedAndEveryOtherFormulaKept)
{
    struct Edit
    {
        const char* what;
        const char* address;
        const char* typed;
        std::map<std::string, std::string> changed; // besides the edited cell
    };
    const Edit edits[] = {
        {"a plain formula with a text result", "C5", "=SUM(A1:A3)*2", {}},
        {"a cell of a shared formula", "B2", "=A2*3", {}},
        {"the first cell of a shared formula", "B1", "=A1*3", {}},
        {"a constant", "A1", "=1+1", {}},
        {"a number in the middle of a run of numbers", "H7", "=G7+I7", {}},
        {"the last number of a run", "J7", "=G7*2", {}},
        {"a formatted blank of a run", "A9", "=A1", {}},
        {"a reference to another sheet, new to the sheet list", "C5", "=Other!A1+Sheet1!A1", {}},
    };
    // Each edit gets its own folder and a fresh copy of the book, so no edit sees another's
    // result.
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        Folder folder;
        const std::string path = blocksBook(folder);
        std::map<std::string, std::string> expected;
        {
            // The workbook lives in its own block, so it is destroyed before the file is opened
            // again below.
            XlsWorkbook workbook(path);
            expected = listing(workbook);
            workbook.worksheet(1).setFormula(edit.address, edit.typed);
            EXPECT_EQ(
                workbook.worksheet(1).formula(platform::spreadsheet::parseCellAddress(edit.address)->row,
                                              platform::spreadsheet::parseCellAddress(edit.address)->column),
                edit.typed);
            workbook.save();
            // The workbook reads on after its save, as saved.
            EXPECT_EQ(listing(workbook)[std::string("Sheet1!") + edit.address], edit.typed);
        }
        // Only the edited cell's entry differs. For A1, a constant before the edit, the entry is
        // new rather than changed.
        expected[std::string("Sheet1!") + edit.address] = edit.typed;
        XlsWorkbook again(path);
        EXPECT_EQ(listing(again), expected);
    }
}

// Compares the record types of the Workbook stream before and after one edit, record by record, in
// stream order.
TEST(XlsWriting, SavedRecordsAreMarkedForCalculationAndTheRestKept)
{
    Folder folder;
    const std::string path = blocksBook(folder);
    const std::string before = platform::cfb::CompoundFile::parse(readFile(path)).stream("Workbook");
    {
        XlsWorkbook workbook(path);
        workbook.worksheet(1).setFormula("C5", "=1");
        workbook.save();
    }
    const std::string after = platform::cfb::CompoundFile::parse(readFile(path)).stream("Workbook");
    const auto oldRecords = platform::xls::readRecords(before);
    const auto newRecords = platform::xls::readRecords(after);
    std::vector<std::uint16_t> oldTypes, newTypes;
    for (const auto& r : oldRecords)
        oldTypes.push_back(r.type);
    for (const auto& r : newRecords)
        newTypes.push_back(r.type);
    // The calculation engine's mark and the text result went; every other record is kept.
    std::vector<std::uint16_t> expectedTypes;
    // The old order minus the engine's mark and C5's text result. The new C5 formula therefore
    // takes the old record's place, and no record is added or moved.
    for (const auto& r : oldRecords)
        if (r.type != 0x01C1 && r.type != 0x0207)
            expectedTypes.push_back(r.type);
    EXPECT_EQ(newTypes, expectedTypes);
    for (const auto& r : newRecords) {
        // C5 is row 4, column 2 counted from zero, held in the record's first two 16-bit fields.
        // The saved formula must have bit 0 of the field at offset 14 set.
        if (r.type == 0x0006 && platform::xls::u16(r.data, 0) == 4 && platform::xls::u16(r.data, 2) == 2) {
            EXPECT_EQ(platform::xls::u16(r.data, 14) & 0x0001, 1) << "always calculated";
        }
    }
}

// The types of the cell records of one row of the saved Workbook stream, in stream order.
std::vector<std::uint16_t> rowRecordTypes(const std::string& path, int row)
{
    const std::string stream = platform::cfb::CompoundFile::parse(readFile(path)).stream("Workbook");
    std::vector<std::uint16_t> types;
    for (const auto& r : platform::xls::readRecords(stream)) {
        // The record types counted as cell records here. The row is the first 16-bit field,
        // counted from zero, so callers pass the sheet row minus one.
        const bool cell = r.type == 0x0006 || r.type == 0x0203 || r.type == 0x027E || r.type == 0x00BD ||
                          r.type == 0x00BE || r.type == 0x0201 || r.type == 0x0205 || r.type == 0x0204 ||
                          r.type == 0x00FD;
        if (cell && platform::xls::u16(r.data, 0) == row)
            types.push_back(r.type);
    }
    return types;
}

TEST(XlsWriting, TypedConstantsAreStoredAsTheSpreadsheetKeepsThem)
{
    struct Case
    {
        const char* address;
        const char* typed;
        const char* shown;
        std::uint16_t recordType;
    };
    // What is typed becomes what is shown, for example " -1.5 " becomes "-1.5", "true" becomes
    // "TRUE", "'12" becomes the text "12" and "1E3" becomes 1000. The empty text leaves a blank
    // record, type 0x0201.
    const Case cases[] = {
        {"C5", "42", "42", 0x0203},     {"A1", " -1.5 ", "-1.5", 0x0203}, {"C5", "true", "TRUE", 0x0205},
        {"C5", "#N/A", "#N/A", 0x0205}, {"H7", "Größe", "Größe", 0x0204}, {"C5", "'12", "12", 0x0204},
        {"B9", "1E3", "1000", 0x0203},  {"C5", "", "", 0x0201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.typed);
        Folder folder;
        const std::string path = blocksBook(folder);
        const auto cell = *platform::spreadsheet::parseCellAddress(c.address);
        std::map<std::string, std::string> expected;
        {
            XlsWorkbook workbook(path);
            expected = listing(workbook);
            workbook.worksheet(1).setFormula(c.address, c.typed);
            EXPECT_EQ(workbook.worksheet(1).formula(cell.row, cell.column), c.shown);
            workbook.save();
        }
        // A constant is not listed, so its entry goes. A1 had no entry, and erasing a missing key
        // changes nothing.
        expected.erase(std::string("Sheet1!") + c.address);
        XlsWorkbook again(path);
        EXPECT_EQ(listing(again), expected) << "a constant is never listed, the formulas stay";
        auto& sheet = again.worksheet(1);
        EXPECT_EQ(sheet.formula(cell.row, cell.column), c.shown);
        EXPECT_FALSE(sheet.hasFormula(cell.row, cell.column));
        // The cell is row 5 for C5 and the record rows are zero-based, so row 4 is searched.
        const auto types = rowRecordTypes(path, cell.row - 1);
        EXPECT_NE(std::find(types.begin(), types.end(), c.recordType), types.end());
        // The text result of the formula that was there goes with it.
        const std::string stream = platform::cfb::CompoundFile::parse(readFile(path)).stream("Workbook");
        // Only C5 had a text result, so the check matters only in C5's cases.
        for (const auto& r : platform::xls::readRecords(stream))
            EXPECT_FALSE(std::string(c.address) == "C5" && r.type == 0x0207);
        // The neighbours in the run keep their numbers.
        EXPECT_EQ(sheet.formula(7, 8), std::string(c.address) == "H7" ? "Größe" : "2");
        EXPECT_EQ(sheet.formula(7, 9), "3");
    }
}

// Worked cases for the run G7:J7. One cell left on its own is saved as Rk, two or more stay one
// MulRk, and a typed number is saved as a Number record. Editing H7 and J7 gives G7 Rk, H7
// Formula, I7 Rk and J7 Number.
TEST(XlsWriting, ARunOfNumbersIsSplitAroundTheEditedCells)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> edits;
        std::vector<std::uint16_t> rowTypes; // the records of row 7 after the save
        std::map<std::string, std::string> cells;
    };
    const std::uint16_t Formula = 0x0006, Rk = 0x027E, MulRk = 0x00BD, Number = 0x0203;
    const Case cases[] = {
        {{{"H7", "=G7+I7"}, {"J7", "5"}},
         {Rk, Formula, Rk, Number},
         {{"G7", "1"}, {"H7", "=G7+I7"}, {"I7", "3"}, {"J7", "5"}}},
        {{{"G7", "=1"}, {"H7", "=2"}},
         {Formula, Formula, MulRk},
         {{"G7", "=1"}, {"H7", "=2"}, {"I7", "3"}, {"J7", "4"}}},
        // The same cell twice: the last edit counts, the run is split once.
        {{{"I7", "=1"}, {"I7", "9"}},
         {MulRk, Number, Rk},
         {{"G7", "1"}, {"H7", "2"}, {"I7", "9"}, {"J7", "4"}}},
    };
    for (const Case& c : cases) {
        Folder folder;
        const std::string path = blocksBook(folder);
        {
            XlsWorkbook workbook(path);
            for (const auto& [address, typed] : c.edits)
                workbook.worksheet(1).setFormula(address, typed);
            workbook.save();
        }
        // Row 6 counted from zero is sheet row 7, the run's row.
        EXPECT_EQ(rowRecordTypes(path, 6), c.rowTypes) << c.edits.front().first;
        XlsWorkbook again(path);
        for (const auto& [address, shown] : c.cells) {
            const auto cell = *platform::spreadsheet::parseCellAddress(address);
            EXPECT_EQ(again.worksheet(1).formula(cell.row, cell.column), shown) << address;
        }
    }
}

// Each refused edit must throw EngineError naming the reason and the file's path. The refused
// edits leave nothing to save, so the file stays byte for byte the same.
TEST(XlsWriting, EditsTheFormatOrTheCellCannotTakeAreRefused)
{
    Folder folder;
    const std::string path = blocksBook(folder);
    const std::string original = readFile(path);
    XlsWorkbook workbook(path);
    auto& sheet = workbook.worksheet(1);
    struct Case
    {
        const char* address;
        std::string typed;
        const char* reason;
    };
    const Case cases[] = {
        {"D2", "=1", "a cell of an array formula (D1:D2) can only be changed with the whole array"},
        {"F3", "=1", "what-if table (F2:F3)"},
        {"H9", "=1", "the cell is empty"},
        {"A1", std::string(256, 'x'), "at most 255 characters"},
        {"IW1", "=1", "ends at column IV and row 65536"},
        {"C5", "=SUM(", "the formula is not valid"},
        {"C5", "=Missing!A1", "a sheet named 'Missing'"},
        {"C5", "=XLOOKUP(1,A1:A2,B1:B2)", "XLOOKUP cannot be stored"},
        {"nonsense", "=1", "is not a cell address"},
    };
    for (const Case& c : cases) {
        try {
            sheet.setFormula(c.address, c.typed);
            ADD_FAILURE() << c.address << " " << c.typed << ": not refused";
        } catch (const EngineError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.reason)) << c.typed;
            EXPECT_THAT(e.what(), testing::HasSubstr(path)) << c.typed;
        }
    }
    // After only refused edits, save must leave the file exactly as it was read.
    workbook.save(); // nothing to save
    EXPECT_EQ(readFile(path), original);
}

// A damaged file may hold one cell in two records: the one shown would hide the change.
TEST(XlsWriting, ACellHeldByTwoRecordsIsNotChanged)
{
    // B1 is held twice, by its own formula record and by the blank run A1:C1. C1 is held only by
    // the run.
    Folder folder;
    const std::string path = folder.write(
        "Twice.xls",
        compoundFile(workbookStream({{"Sheet1", 0, formula(0, 1, integer(1)) + blankRun(0, 0, 3)}})));
    XlsWorkbook workbook(path);
    auto& sheet = workbook.worksheet(1);
    // The formula record is the one shown for B1, so a change stored in the blank run would stay
    // hidden.
    EXPECT_EQ(sheet.formula(1, 2), "=1");
    try {
        sheet.setFormula("B1", "7");
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("cell B1"));
        EXPECT_THAT(e.what(), testing::HasSubstr("more than one record holds this cell"));
    }
    sheet.setFormula("C1", "8"); // held once
    workbook.save();
    XlsWorkbook again(path);
    EXPECT_EQ(again.worksheet(1).formula(1, 3), "8");
    EXPECT_EQ(again.worksheet(1).formula(1, 2), "=1");
}

// The file's last byte is changed on disk after it was opened. Save must then throw with the path
// and leave the changed bytes as they are.
TEST(XlsWriting, AWorkbookChangedSinceItWasOpenedIsNotOverwritten)
{
    Folder folder;
    const std::string path = blocksBook(folder);
    XlsWorkbook workbook(path);
    workbook.worksheet(1).setFormula("C5", "=2");
    std::string changed = readFile(path);
    changed.back() = '\x01';
    writeFile(path, changed);
    try {
        workbook.save();
        FAIL() << "saved over a changed file";
    } catch (const EngineError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(path));
    }
    EXPECT_EQ(readFile(path), changed);
}

// LibreOffice opens the edited workbook and calculates the new formula (skipped without it).
TEST(XlsWriting, TheDesktopSpreadsheetCalculatesTheSavedFormula)
{
    // The test runs only when soffice is found on the PATH through the shell.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no soffice";
    Folder folder;
    const std::string path = blocksBook(folder);
    {
        XlsWorkbook workbook(path);
        workbook.worksheet(1).setFormula("C5", "=SUM(3,4)*2+B3");
        // Cells split out of a run of numbers, and typed constants.
        workbook.worksheet(1).setFormula("H7", "=G7+I7");
        workbook.worksheet(1).setFormula("J7", "Größe");
        workbook.worksheet(1).setFormula("B9", "7.5");
        workbook.worksheet(1).setFormula("C9", "=B9*2");
        workbook.save();
    }
    // The user installation is placed inside the temporary folder, so the conversion neither uses
    // nor changes the user's own profile.
    const std::string command =
        "cd '" + folder.path() + "' && soffice --headless -env:UserInstallation=file://" + folder.path() +
        "/profile --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" + folder.path() +
        "/out' Blocks.xls >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = readFile(folder.path() + "/out/Blocks.csv");
    // B3 = A3*2 = 0: (3+4)*2+0 = 14, in the fifth row, third column.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on '\n'. The i == csv.size() case keeps the last piece even when it has no newline.
    for (std::size_t i = 0; i <= csv.size(); ++i)
        if (i == csv.size() || csv[i] == '\n') {
            lines.push_back(csv.substr(start, i - start));
            start = i + 1;
        }
    ASSERT_GE(lines.size(), 7u) << csv;
    // lines[4] is sheet row 5: C5 = (3+4)*2+B3 = 14. lines[6] is row 7: H7 = G7+I7 = 1+3 = 4 and
    // J7 holds the text. lines[8] is row 9: C9 = B9*2 = 7.5*2 = 15.
    EXPECT_THAT(lines[4], testing::StartsWith(",,14")) << csv;
    EXPECT_THAT(lines[6], testing::StartsWith(",,,,,,1,4,3,Größe")) << csv;
    ASSERT_GE(lines.size(), 9u) << csv;
    EXPECT_THAT(lines[8], testing::StartsWith(",7.5,15")) << csv;
}

} // namespace
