// The desktop engine against a real LibreOffice: .xls and .ods workbooks made from the tests' own
// .xlsx fixtures, read and written in the built-in engine's notation; instances that end with
// their sessions, also when the program is killed.

#include "CompoundBuilder.h"
#include "OfficeTestSupport.h"
#include "TestPackage.h"
#include "XlsBuilder.h"
#include "XlsbBuilder.h"

#include "platform/cfb/CompoundFile.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "platform/zip/Package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace {

using namespace testpackage;
using namespace officetest;
using platform::spreadsheet::Engine;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::FormulaCell;

using Listing = std::map<std::string, std::string>; // "Sheet!A1" -> formula

// Turns a one-based column into letters in bijective base 26, most significant letter first.
// Column 28 gives 'B' from (28-1)%26=1; column then becomes 27/26=1, which gives 'A', so the
// result is "AB". Column 26 gives 'Z' and stops, since 25/26 is 0. The row is appended in decimal,
// as in "AB7".
std::string cellName(std::int32_t row, std::int32_t column)
{
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters + std::to_string(row);
}

// Lists every formula cell of every worksheet, indexed from 1, under keys such as "Data!C1". The
// sheet name is never quoted, so a formula on "My Data" lands under "My Data!B1". Constants are
// left out, which is how several tests check that a cell holds no formula.
Listing listing(platform::spreadsheet::Workbook& workbook)
{
    Listing out;
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        auto& sheet = workbook.worksheet(i);
        sheet.forEachFormulaCell([&](const FormulaCell& cell) {
            out[sheet.name() + "!" + cellName(cell.row, cell.column)] = cell.formula;
            return true;
        });
    }
    return out;
}

// Formulas of every kind the notation rules touch, a filled-down column (one formula, moved),
// an array formula, and a second sheet with a name that needs quotes.
TestPackage formulaBook()
{
    std::string data;
    // Row 1 holds two values and formulas with a comparison, boolean constants and a string with a
    // doubled quote. They are written with the XML escapes &gt; and &amp;, which the listing must
    // undo.
    data += R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><f>SUM(A1:B1)</f></c>)"
            R"(<c r="D1"><f>IF(A1&gt;0,TRUE,FALSE)</f></c><c r="E1" t="str"><f>"a""b"&amp;A1</f></c></row>)";
    // Row 2 holds a reference to a sheet whose name needs quotes, mixed absolute references, a
    // function stored with its _xlfn. prefix, an exponent and the space operator (intersection).
    data += R"(<row r="2"><c r="A2"><f>'My Data'!A1*2</f></c><c r="B2"><f>$A$1+A$1+$A1</f></c>)"
            R"(<c r="C2"><f>_xlfn.IFS(A1&gt;0,1,TRUE,2)</f></c><c r="D2"><f>ROUND(1.5,0)+1E+20</f></c>)"
            R"(<c r="E2"><f>A1:B1 B1:C1</f></c></row>)";
    // A3 holds an array formula over A3:B4. B3, A4 and B4 hold no formula of their own in the
    // part, yet each lists the same text.
    data += R"(<row r="3"><c r="A3"><f t="array" ref="A3:B4">A1:B2*2</f></c><c r="C3"><f>SUM(A:A)</f></c>)"
            R"(<c r="D3"><f>-A1%+2^3&amp;"x"</f></c></row>)";
    data +=
        R"(<row r="4"><c r="C4"><f>IFERROR(1/0,"none")</f></c><c r="D4"><f>IF(A1&gt;5,#DIV/0!,#NULL!)</f></c></row>)";
    // C5 starts a shared formula over C5:C40 with si 0. The loop below gives rows 6 to 40 only a
    // reference to it, and each of those cells lists the formula moved down, as expectedListing
    // spells out.
    data +=
        R"(<row r="5"><c r="A5"><v>5</v></c><c r="C5"><f t="shared" ref="C5:C40" si="0">A5*$B$1+C4</f></c></row>)";
    for (int r = 6; r <= 40; ++r)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + "</v></c><c r=\"C" + std::to_string(r) +
                "\"><f t=\"shared\" si=\"0\"/></c></row>";
    // The second sheet refers to both sheets, so the listing must quote the name with a space and
    // leave "Data" bare.
    std::string other = R"(<row r="1"><c r="A1"><v>5</v></c><c r="B1"><f>Data!A1+'My Data'!A1</f></c></row>)";
    return workbook({{"Data", sheetXml(data)}, {"My Data", sheetXml(other)}});
}

// The listing formulaBook must give in the built-in engine's notation: escapes decoded, the _xlfn.
// prefix dropped, and every cell of the array and of the shared range listed.
Listing expectedListing()
{
    Listing expected = {
        {"Data!C1", "=SUM(A1:B1)"},
        {"Data!D1", "=IF(A1>0,TRUE,FALSE)"},
        {"Data!E1", "=\"a\"\"b\"&A1"},
        {"Data!A2", "='My Data'!A1*2"},
        {"Data!B2", "=$A$1+A$1+$A1"},
        {"Data!C2", "=IFS(A1>0,1,TRUE,2)"},
        {"Data!D2", "=ROUND(1.5,0)+1E+20"},
        {"Data!E2", "=A1:B1 B1:C1"},
        {"Data!A3", "=A1:B2*2"},
        {"Data!B3", "=A1:B2*2"},
        {"Data!A4", "=A1:B2*2"},
        {"Data!B4", "=A1:B2*2"},
        {"Data!C3", "=SUM(A:A)"},
        {"Data!D3", "=-A1%+2^3&\"x\""},
        {"Data!C4", "=IFERROR(1/0,\"none\")"},
        {"Data!D4", "=IF(A1>5,#DIV/0!,#NULL!)"},
        {"My Data!B1", "=Data!A1+'My Data'!A1"},
    };
    // Row r of the shared range moves each relative reference down by r-5 while $B$1 stays: r=5
    // gives =A5*$B$1+C4, and r=40 gives =A40*$B$1+C39.
    for (int r = 5; r <= 40; ++r)
        expected["Data!C" + std::to_string(r)] = "=A" + std::to_string(r) + "*$B$1+C" + std::to_string(r - 1);
    return expected;
}

// Parameterised by the format ("xls", "ods" or "xlt") that each fixture is converted into before
// the desktop engine opens it.
class DesktopEngine : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { QUILLON_REQUIRE_DESKTOP_ENGINE(); }

    Engine& engine() { return *platform::spreadsheet::desktopEngine(); }
    // Writes the package as an .xlsx in the fixture's folder and returns the path of its
    // conversion into the test's format. Each parameterised test so starts from the same .xlsx
    // fixture whatever format it runs on.
    std::string book(const TestPackage& package, const std::string& name = "Book")
    {
        return convert(m_folder.write(name + ".xlsx", package), GetParam());
    }

    TempFolder m_folder;
};

TEST_P(DesktopEngine, ListsFormulasInTheBuiltInEnginesNotation)
{
    auto application = engine().createInstance();
    auto& workbook = application->open(book(formulaBook()), false);
    application->setDisplayAlerts(false);
    Listing actual = listing(workbook);
    Listing expected = expectedListing();
    if (std::string(GetParam()) != "ods") // LibreOffice's BIFF export writes error constants so
        expected["Data!D4"] = "=NA()";    // (the fixture's conversion, not the reading)
    // Each expected cell is checked by itself so that a wrong one is named. The size check after
    // the loop then catches any extra formula cell that the expectation lacks.
    for (const auto& [cell, formula] : expected)
        EXPECT_EQ(actual[cell], formula) << cell;
    EXPECT_EQ(actual.size(), expected.size());
    // The sheet is asked for as "DATA" while it is named "Data", so the lookup must not depend on
    // case.
    auto& data = workbook.sheet("DATA");
    EXPECT_TRUE(data.hasFormula(3, 2));
    EXPECT_FALSE(data.hasFormula(1, 1));
    // formula() of a constant gives its value as text, "1", while hasFormula reports false for it.
    EXPECT_EQ(data.formula(1, 1), "1");
    EXPECT_EQ(data.formula(40, 3), "=A40*$B$1+C39");
    // A cell far outside the used range gives an empty text rather than an error.
    EXPECT_EQ(data.formula(100, 100), "");
    // The used range ends at row 40, the end of the shared range, and at column 5 (E).
    EXPECT_EQ(data.lastRow(), 40);
    EXPECT_EQ(data.lastColumn(), 5);
    application->quit();
}

TEST_P(DesktopEngine, WritesFormulasAndConstantsAndSavesInTheSameFormat)
{
    std::string path = book(formulaBook());
    // The first four bytes tell the file's kind apart. Comparing them after the save shows that
    // the save kept the format, for .xlt as for .xls and .ods.
    std::string before = fileText(path).substr(0, 4);
    {
        auto application = engine().createInstance();
        auto& workbook = application->open(path, false);
        auto& data = workbook.sheet("Data");
        data.setFormula("C1", "=sum(a1:b1)*1.50");
        // An absolute address such as "$F$7" is taken as the plain cell F7, as the read-back of
        // (7, 6) shows.
        data.setFormula("$F$7", "=IF(A1>0,TRUE,\"no\")");
        // An .xls has no XLOOKUP: LibreOffice would store it as =NA(), and the save is refused.
        if (std::string(GetParam()) == "ods")
            data.setFormula("G1", "=XLOOKUP(1,A1:A5,C1:C5)");
        // These three are constants, not formulas: a number, a text, and "true", which reads back
        // as the constant TRUE with no formula. The empty text at C2 clears the cell.
        data.setFormula("H1", "12.5");
        data.setFormula("H2", "some text");
        data.setFormula("H3", "true");
        data.setFormula("C2", "");
        // The formula is normalised as soon as it is set, before any save: function and reference
        // names go to upper case and 1.50 becomes 1.5.
        EXPECT_EQ(data.formula(1, 3), "=SUM(A1:B1)*1.5");
        workbook.save();
        application->quit();
    }
    EXPECT_EQ(fileText(path).substr(0, 4), before) << "the same format";
    auto application = engine().createInstance();
    auto& data = application->open(path, false).sheet("Data");
    EXPECT_EQ(data.formula(1, 3), "=SUM(A1:B1)*1.5");
    EXPECT_EQ(data.formula(7, 6), "=IF(A1>0,TRUE,\"no\")");
    EXPECT_EQ(data.formula(1, 8), "12.5");
    EXPECT_EQ(data.formula(2, 8), "some text");
    EXPECT_EQ(data.formula(3, 8), "TRUE");
    EXPECT_FALSE(data.hasFormula(3, 8));
    EXPECT_FALSE(data.hasFormula(2, 3));
    EXPECT_EQ(data.formula(2, 3), "");
    // C10 belongs to the shared range, whose chain of C references runs through C2, the cell
    // cleared above. The formula of C10 must still be its own moved copy.
    EXPECT_EQ(data.formula(10, 3), "=A10*$B$1+C9") << "the neighbours are untouched";
}

// What LibreOffice itself would take silently is refused as the built-in engine refuses it, and
// the cell stays as it was.
TEST_P(DesktopEngine, RefusesBadFormulasAndPartsOfArraysWithTheBuiltInEnginesWords)
{
    std::string path = book(formulaBook());
    auto application = engine().createInstance();
    auto& data = application->open(path, false).sheet("Data");
    // Returns the refusal's description, or "(no error)" when the change went through, so each
    // expectation compares plain strings.
    auto errorOf = [&](const std::string& address, const std::string& text) -> std::string {
        try {
            data.setFormula(address, text);
        } catch (const EngineError& error) {
            return error.description();
        }
        return "(no error)";
    };
    std::string where = "cannot change cell C1 of sheet 'Data' in " + path + ": ";
    // rfind(prefix, 0) == 0 tests only that the description starts with the prefix. The words
    // after "the formula is not valid: " are not fixed, and the second call streams them out when
    // the check fails.
    EXPECT_EQ(errorOf("C1", "=SUM(A1").rfind(where + "the formula is not valid: ", 0), 0u)
        << errorOf("C1", "=SUM(A1");
    // Two refusals of the same text must give the same words, whatever those words are.
    EXPECT_EQ(errorOf("C1", "=1+"), errorOf("C1", "=1+")); // deterministic
    EXPECT_NE(errorOf("C1", "=1+"), "(no error)");
    const std::string wholeArray =
        ": a cell of an array formula (A3:B4) can only be changed with the whole array";
    // Both the last cell B4 and the anchor A3 of the array A3:B4 are refused, and the refusal
    // names the range.
    EXPECT_EQ(errorOf("B4", "=1"), "cannot change cell B4 of sheet 'Data' in " + path + wholeArray);
    EXPECT_EQ(errorOf("A3", "=1"), "cannot change cell A3 of sheet 'Data' in " + path + wholeArray);
    EXPECT_EQ(errorOf("C1", "=SUM(Data:Nosuch!A1)"),
              where + "the formula is not valid: the workbook has no sheet named 'Nosuch'");
    // An address that cannot be parsed is reported with the file and sheet only, since there is no
    // cell to name.
    EXPECT_EQ(errorOf("1A", "=1"), "cannot change " + path + ", sheet 'Data': '1A' is not a cell address");
    // None of the refused changes touched C1 or the array.
    EXPECT_EQ(data.formula(1, 3), "=SUM(A1:B1)");
    EXPECT_EQ(data.formula(4, 2), "=A1:B2*2");
}

// Another office's lock file beside the workbook: it is read, never written.
TEST_P(DesktopEngine, AWorkbookOpenInAnotherOfficeIsReadButNotChanged)
{
    std::string path = book(formulaBook());
    // The lock file is named ".~lock." + the workbook's file name + "#" and lies beside the
    // workbook.
    std::filesystem::path lock = std::filesystem::path(path).parent_path() /
                                 (".~lock." + std::filesystem::path(path).filename().string() + "#");
    // The refusal expected below quotes the first two comma-separated fields of this line as who
    // holds the workbook open, and where.
    std::ofstream(lock) << "Ann Smith,office-pc,ann,12.12.2026 10:00,file:///home/ann/.config/libreoffice/4;";
    std::string original = fileText(path);
    auto application = engine().createInstance();
    auto& workbook = application->open(path, false);
    EXPECT_EQ(workbook.sheet("Data").formula(1, 3), "=SUM(A1:B1)");
    try {
        workbook.sheet("Data").setFormula("C1", "=1");
        FAIL() << "changed a workbook another office holds open";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()),
                  "cannot change cell C1 of sheet 'Data' in " + path +
                      ": it is open in another office program (Ann Smith on office-pc), which keeps the lock "
                      "file " +
                      lock.string() + "; close it there first");
    }
    // Saving after the refused change must not write: the bytes are compared with `original` once
    // the instance has quit.
    workbook.save();
    application->quit();
    EXPECT_EQ(fileText(path), original);
}

// Each parameter is used as its test's name, so a failure reads as, for example, ".../xls".
INSTANTIATE_TEST_SUITE_P(Formats, DesktopEngine, testing::Values("xls", "ods", "xlt"),
                         [](const testing::TestParamInfo<const char*>& param) { return param.param; });

TEST(DesktopEngineFiles, MissingAndEmptyFilesFailWithTheBuiltInEnginesReasons)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    std::string missing = folder.path("Missing.xls").string();
    std::string empty = folder.writeBytes("Empty.ods", "");
    // The catch checks the words and rethrows, so EXPECT_THROW still checks that an EngineError
    // left the call.
    EXPECT_THROW(
        {
            try {
                application->open(missing, false);
            } catch (const EngineError& error) {
                EXPECT_EQ(std::string(error.description()),
                          "cannot open " + missing + ": the file does not exist");
                throw;
            }
        },
        EngineError);
    try {
        application->open(empty, false);
        // Reached only when the empty file opened, and that is a failure.
        ADD_FAILURE() << "opened an empty file";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()),
                  "cannot open " + empty + ": it is empty (0 bytes), not a workbook");
    }
    // Neither failed open may leave a workbook counted in the instance.
    EXPECT_EQ(application->workbookCount(), 0);
}

// A workbook marked read-only is refused in the built-in engine's words and left untouched; a
// writable one is replaced keeping its permissions. Neither save leaves a temporary behind.
TEST(DesktopEngineFiles, SavesKeepTheBuiltInEnginesSafety)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    const std::string source = folder.write(
        "Book.xlsx", workbook({{"Data", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}}));
    // The same one-cell workbook as an .ods and as an .xls, each run through the read-only and
    // then the writable save below.
    const std::vector<std::string> books = {convert(source, "ods"), convert(source, "xls")};
    // This program's temporaries, whoever made them (LibreOffice's own lock files aside).
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path(".")))
            if (entry.path().filename().string().find("quillon") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    };
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    application->setDisplayAlerts(false);
    for (const std::string& path : books) {
        SCOPED_TRACE(path);
        const std::string bytes = fileText(path);
        // 0444 is r--r--r--, the permissions that the refusal spells out.
        std::filesystem::permissions(path, std::filesystem::perms(0444));
        auto& workbook = application->open(path, false);
        // The change is taken in memory; only the save that follows is refused.
        workbook.sheet("Data").setFormula("B1", "=A1*2");
        try {
            workbook.save();
            ADD_FAILURE() << "saved a read-only workbook";
        } catch (const EngineError& error) {
            EXPECT_EQ(std::string(error.description()),
                      "cannot save " + path +
                          ": the file is read-only (its permissions r--r--r-- do not let this user write to "
                          "it); the workbook was left as it was");
        }
        EXPECT_TRUE(fileText(path) == bytes) << "the workbook was changed";
        EXPECT_EQ(temporaries(), std::vector<std::string>());

        // 0640 lets the owner write. The save must replace the file and leave exactly 0640 on the
        // result.
        std::filesystem::permissions(path, std::filesystem::perms(0640));
        workbook.save();
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
        EXPECT_FALSE(fileText(path) == bytes) << "the workbook was not saved";
        EXPECT_EQ(temporaries(), std::vector<std::string>());
    }
    application->quit();
    // A fresh instance reads each saved formula back, showing that both saves reached the files
    // and were not merely held by the first instance.
    auto again = platform::spreadsheet::desktopEngine()->createInstance();
    for (const std::string& path : books)
        EXPECT_EQ(again->open(path, false).sheet("Data").formula(1, 2), "=A1*2") << path;
    again->quit();
}

// No instance outlives its session: after quit, after the session object goes without quit, and
// when the program that made it is killed.
TEST(DesktopEngineInstances, NoSofficeIsLeftBehind)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    std::string path = convert(folder.write("Book.xlsx", formulaBook()), "xls");
    {
        // Every process count below is taken against this scope's folder, and the folder must be
        // empty once both instances are gone.
        ScopedTemporaryFolder scope(folder.path("profiles").string());
        std::filesystem::create_directories(scope.folder());
        auto application = platform::spreadsheet::desktopEngine()->createInstance();
        application->open(path, false);
        // Opening a workbook makes exactly one office process for the instance.
        EXPECT_EQ(officeProcesses(scope.folder()).size(), 1u);
        application->quit();
        EXPECT_TRUE(officeProcesses(scope.folder()).empty());
        auto dropped = platform::spreadsheet::desktopEngine()->createInstance();
        dropped->open(path, false);
        // The session object is destroyed without quit, and its process must still end.
        dropped.reset();
        EXPECT_TRUE(officeProcesses(scope.folder()).empty());
        EXPECT_TRUE(std::filesystem::is_empty(scope.folder())) << "the profiles are removed";
    }

    std::string profiles = folder.path("killed").string();
    std::filesystem::create_directories(profiles);
    // The helper's standard output goes into this pipe. Five bytes read from it mean the helper
    // has opened its session.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t helper = ::fork();
    // In the child, TMPDIR points at `profiles` so that officeProcesses(profiles) finds the
    // helper's instance. _exit(127) runs only if execl fails to start the helper.
    if (helper == 0) {
        ::setenv("TMPDIR", profiles.c_str(), 1);
        ::dup2(ready[1], 1);
        ::execl(QUILLON_SESSION_HELPER, QUILLON_SESSION_HELPER, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The parent closed the write end first, so a helper that dies before answering gives end of
    // file and a short read instead of a hang.
    char answer[6] = {};
    ASSERT_EQ(::read(ready[0], answer, 5), 5) << "the helper did not open its session";
    ::close(ready[0]);
    EXPECT_EQ(officeProcesses(profiles).size(), 1u);
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // A killed helper cannot quit its instance. The instance is given up to ten seconds, polled
    // every 50 ms, to end by itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!officeProcesses(profiles).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(officeProcesses(profiles).empty()) << "the instance outlived the killed program";
}

} // namespace

namespace {

// The bytes of a file.
std::string bytesOf(const std::string& path)
{
    return fileText(path);
}

// The files of a folder, by name.
std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    // The names are sorted so that a listing taken before a test and one taken after compare equal
    // whatever order the directory yields.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An .xls whose first row holds, as LibreOffice writes them, three numbers that cannot be
// written in the short form (A1:C1) and the formula =A1+1 (D1); the numbers are then turned
// into the constants Excel writes as BOOLERR records: `constants` gives each one's value byte
// and whether it is an error. Each 18-byte NUMBER record becomes a BOOLERR record and a record
// no reader knows, so that no offset in the file moves.
std::string xlsWithConstants(const TempFolder& folder, const std::string& name,
                             const std::vector<std::pair<unsigned char, bool>>& constants)
{
    // Three values with ten decimals, which the comment above says cannot take the short form, so
    // the .xls holds one NUMBER record for each of A1, B1 and C1.
    std::string data = R"(<row r="1"><c r="A1"><v>1.2345678901</v></c><c r="B1"><v>2.2345678901</v></c>)"
                       R"(<c r="C1"><v>3.2345678901</v></c><c r="D1"><f>A1+1</f></c></row>)";
    std::string path = convert(folder.write(name + ".xlsx", workbook({{"Sheet1", sheetXml(data)}})), "xls");
    std::string bytes = bytesOf(path);
    // The four bytes that begin each NUMBER record. Each search starts after the last record
    // replaced, so the constants fill A1, B1 and C1 in the order given.
    const std::string number("\x03\x02\x0e\x00", 4);
    std::size_t at = 0;
    for (const auto& [value, error] : constants) {
        at = bytes.find(number, at);
        // With fewer NUMBER records than constants the test fails and stops replacing.
        EXPECT_NE(at, std::string::npos) << "no NUMBER record left in " << path;
        if (at == std::string::npos)
            break;
        // type, length, then row, column and format kept from the NUMBER record
        std::string record("\x05\x02\x08\x00", 4);
        // The six bytes after the record's header are the row, column and format, kept so the
        // constant lands in the same cell.
        record += bytes.substr(at + 4, 6);
        record += static_cast<char>(value);
        record += static_cast<char>(error ? 1 : 0);
        // The new bytes count 4 + 6 + 1 + 1 + 6 = 18, the size of the NUMBER record they
        // overwrite, so replace keeps the file's length and every later offset.
        record += std::string("\x11\x11\x02\x00\x00\x00", 6);
        bytes.replace(at, record.size(), record);
        at += record.size();
    }
    return folder.writeBytes(name + ".xls", bytes);
}

TEST(DesktopEngineXls, BooleanAndErrorConstantsAreNoFormulasAndSurviveASave)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    // TRUE, FALSE, #DIV/0!
    std::string path = xlsWithConstants(folder, "Constants", {{1, false}, {0, false}, {0x07, true}});
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    {
        auto& workbook = application->open(path, false);
        // Only D1 is listed; the three constants must not show up as formulas.
        EXPECT_EQ(listing(workbook), (Listing{{"Sheet1!D1", "=A1+1"}}));
        auto& sheet = workbook.sheet("Sheet1");
        const std::pair<int, std::string> shown[] = {{1, "TRUE"}, {2, "FALSE"}, {3, "#DIV/0!"}};
        for (const auto& [column, text] : shown) {
            EXPECT_FALSE(sheet.hasFormula(1, column)) << column;
            EXPECT_EQ(sheet.formula(1, column), text) << column;
        }
        sheet.setFormula("D1", "=A1+2");
        sheet.setFormula("C1", "=1+1"); // a constant's cell given a formula holds the formula
        EXPECT_TRUE(sheet.hasFormula(1, 3));
        EXPECT_EQ(sheet.formula(1, 3), "=1+1");
        workbook.save();
    }
    auto& reread = application->open(path, false);
    // After the save C1 is a formula and D1 holds its new text, while A1 and B1 still read as
    // constants.
    EXPECT_EQ(listing(reread), (Listing{{"Sheet1!C1", "=1+1"}, {"Sheet1!D1", "=A1+2"}}))
        << "the constants stay constants";
    EXPECT_EQ(reread.sheet("Sheet1").formula(1, 1), "TRUE");
    EXPECT_EQ(reread.sheet("Sheet1").formula(1, 2), "FALSE");
    application->quit();
}

TEST(DesktopEngineXlsb, BooleanAndErrorConstantsAreNoFormulas)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    using namespace xlsbbuilder;
    // Rows and columns are zero-based here: row(0)'s cells show as row 1 and row(2)'s as row 3,
    // and column 0 as column 1, as the positions expected below show.
    const std::string data =
        sheetPart(row(0) + boolCell(0, true) + errorCell(1, 0x0F) + sumFormulaCell(2, 1, 2) + row(2) +
                  boolCell(1, false) + errorCell(2, 0x2A));
    const std::string path = folder.write("Constants.xlsb", xlsbbuilder::workbook({{"Data", data}}));
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto& workbook = application->open(path, false);
    // Only the sum cell is listed; the boolean and error cells are constants.
    EXPECT_EQ(listing(workbook), (Listing{{"Data!C1", "=1+2"}}));
    auto& sheet = workbook.sheet("Data");
    const std::tuple<int, int, std::string> shown[] = {
        {1, 1, "TRUE"}, {1, 2, "#VALUE!"}, {3, 2, "FALSE"}, {3, 3, "#N/A"}};
    for (const auto& [r, column, text] : shown) {
        EXPECT_FALSE(sheet.hasFormula(r, column)) << r << "," << column;
        EXPECT_EQ(sheet.formula(r, column), text) << r << "," << column;
    }
    application->quit();
}

// Whatever LibreOffice's export would change beyond what was typed, the save is refused, the
// workbook keeps its bytes and no copy is left beside it.
TEST(DesktopEngineXls, ASaveThatWouldChangeMoreThanWasTypedIsRefused)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    // #N/A as a constant: LibreOffice reads it as =NA() and would write that formula.
    std::string constants = xlsWithConstants(folder, "NotAvailable", {{0x2A, true}});
    std::string book = convert(folder.write("Book.xlsx", formulaBook()), "xls");
    // The bytes of both workbooks and the folder's names are kept to prove at the end that every
    // refusal left all three unchanged.
    const std::string constantsBefore = bytesOf(constants), bookBefore = bytesOf(book);
    const std::vector<std::string> files = folderNames(folder.path(""));
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto saveError = [](platform::spreadsheet::Workbook& workbook) -> std::string {
        try {
            workbook.save();
        } catch (const EngineError& error) {
            return error.description();
        }
        return "(saved)";
    };

    auto& first = application->open(constants, false);
    first.sheet("Sheet1").setFormula("D1", "=A1*2");
    // Only D1 was edited, so the refusal counts one other formula, A1, the #N/A constant that
    // LibreOffice would write as =NA().
    EXPECT_EQ(saveError(first),
              "cannot save " + constants +
                  ": LibreOffice cannot save this .xls without changing 1 other formula "
                  "(Sheet1!A1: the formula =NA() would appear); the workbook was left as it was");

    auto& second = application->open(book, false);
    auto& data = second.sheet("Data");
    // G1 and G2 each have an empty argument, which the refusal says would be stored as 0. G3
    // stores as typed and is not named, so the count is 2 edited cells.
    data.setFormula("G1", "=IF(A1>1,,3)");
    data.setFormula("G2", "=IF(A1>0,,1)");
    data.setFormula("G3", "=1+1");
    EXPECT_EQ(
        saveError(second),
        "cannot save " + book +
            ": LibreOffice cannot save this .xls with 2 edited cells as typed (Data!G1: =IF(A1>1,,3) "
            "would be stored as =IF(A1>1,0,3); Data!G2: =IF(A1>0,,1) would be stored as =IF(A1>0,0,1)); the "
            "workbook was left as it was");
    // Beyond an .xls sheet's edge nothing is even tried.
    for (const char* cell : {"A65537", "IW1"}) {
        // A65537 is one row past 65536, and IW is column 257, one past IV.
        try {
            data.setFormula(cell, "=1");
            ADD_FAILURE() << cell;
        } catch (const EngineError& error) {
            EXPECT_EQ(std::string(error.description()),
                      "cannot change cell " + std::string(cell) + " of sheet 'Data' in " + book +
                          ": an .xls workbook ends at row 65536 and column IV (256)");
        }
    }
    application->quit();
    // After quit both files still hold their bytes and the folder holds no new name.
    EXPECT_EQ(bytesOf(constants), constantsBefore);
    EXPECT_EQ(bytesOf(book), bookBefore);
    EXPECT_EQ(folderNames(folder.path("")), files) << "no copy is left beside the workbooks";
}

// The .xls LibreOffice makes of a small workbook, with a custom data store beside the Workbook
// stream, as Office keeps one: LibreOffice does not read it.
std::string xlsWithDataStore(const TempFolder& folder)
{
    // A two-cell workbook (A1 = 1, B1 = A1+1) converted to .xls by LibreOffice.
    const std::string made = convert(
        folder.write("Store.xlsx", workbook({{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c>)"
                                                                 R"(<c r="B1"><f>A1+1</f></c></row>)")}})),
        "xls");
    const auto file = platform::cfb::CompoundFile::parse(bytesOf(made));
    std::vector<cfbtest::Item> items;
    // Every entry of the parsed file is copied as a storage (nullopt) or as a stream with its
    // bytes. The data store storage, its child storage and one stream are then added before the
    // whole file is rebuilt.
    for (const platform::cfb::Entry& entry : file.entries())
        items.push_back({entry.path, entry.type == platform::cfb::EntryType::Storage
                                         ? std::nullopt
                                         : std::optional<std::string>(file.stream(entry.path))});
    items.push_back({"MsoDataStore", std::nullopt});
    items.push_back({"MsoDataStore/Store1", std::nullopt});
    items.push_back({"MsoDataStore/Store1/Item", std::string("<data>kept by Office</data>")});
    return folder.writeBytes("Store.xls", cfbtest::build(items).bytes);
}

// The .ods LibreOffice makes of a small workbook, with a part of another program's beside its
// content, listed in the manifest: LibreOffice does not carry it over.
std::string odsWithForeignPart(const TempFolder& folder)
{
    const std::string made = convert(
        folder.write("Foreign.xlsx", workbook({{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c>)"
                                                                   R"(<c r="B1"><f>A1+1</f></c></row>)")}})),
        "ods");
    const auto package = platform::zip::Package::fromBytes(bytesOf(made));
    TestPackage copy;
    for (const platform::zip::ZipEntry& entry : package->entries()) {
        // Folder entries, whose names end in '/', are not copied.
        if (entry.partName.back() == '/')
            continue;
        std::string content = package->read(entry);
        // The manifest gets an entry for Extra/notes.xml, inserted just before its closing tag, so
        // the extra part is declared and not stray.
        if (entry.partName == "META-INF/manifest.xml")
            content.insert(content.rfind("</manifest:manifest>"),
                           R"(<manifest:file-entry manifest:full-path="Extra/notes.xml" )"
                           R"(manifest:media-type="text/xml"/>)");
        // Only the mimetype part is added with the third argument true, as the encrypted .ods test
        // does for its mimetype.
        copy.add(entry.partName, content, entry.partName == "mimetype");
    }
    copy.add("Extra/notes.xml", "<notes>kept by another program</notes>");
    return folder.write("Foreign.ods", copy);
}

// LibreOffice's copy lacks what it did not read: the save is refused, naming it, and the
// workbook keeps every byte.
TEST(DesktopEngineFiles, ASaveThatWouldDropAStreamOrAPartIsRefused)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    const std::string xls = xlsWithDataStore(folder), ods = odsWithForeignPart(folder);
    const std::string xlsBefore = bytesOf(xls), odsBefore = bytesOf(ods);
    const std::vector<std::string> files = folderNames(folder.path(""));
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    // Each pair gives a workbook and the loss its refusal must name: a compound-file storage for
    // the .xls, a zip part for the .ods.
    for (const auto& [path, lost] : {std::pair{xls, "the storage MsoDataStore would be lost"},
                                     std::pair{ods, "the part Extra/notes.xml would be lost"}}) {
        auto& book = application->open(path, false);
        // The extra content does not disturb reading: the one formula is listed.
        EXPECT_EQ(listing(book), (Listing{{"Sheet1!B1", "=A1+1"}})) << path;
        book.sheet("Sheet1").setFormula("B1", "=A1+2");
        try {
            book.save();
            ADD_FAILURE() << path << " was saved";
        } catch (const EngineError& error) {
            // The extension, ".xls" or ".ods", is taken from the last dot, as the message names
            // it.
            const std::string extension = path.substr(path.rfind('.'));
            EXPECT_EQ(error.description(), "cannot save " + path + ": LibreOffice cannot save this " +
                                               extension + " without losing what it does not read (" + lost +
                                               "); the workbook was left as it was");
        }
    }
    application->quit();
    EXPECT_EQ(bytesOf(xls), xlsBefore);
    EXPECT_EQ(bytesOf(ods), odsBefore);
    // No copy or temporary from the refused saves is left in the folder.
    EXPECT_EQ(folderNames(folder.path("")), files) << "no copy is left beside the workbooks";
}

// Files that LibreOffice would read as something else than the workbook they claim to be, or
// are refused in the built-in engine's manner.
TEST(DesktopEngineXls, BadAndUnsavableFilesAreRefusedInOurOwnWords)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    std::string xls = convert(folder.write("Book.xlsx", formulaBook()), "xls");
    const std::string bytes = bytesOf(xls);
    // The record after the BOF (INTERFACEHDR) made into FILEPASS: the encryption marker.
    std::string encrypted = bytes;
    // The BOF record of the first stream written. The two bytes at bof+20 are asserted before the
    // first of them is changed, so a conversion with another layout stops the test instead of
    // altering some other record.
    std::size_t bof = encrypted.find(std::string("\x09\x08\x10\x00\x00\x06", 6));
    ASSERT_NE(bof, std::string::npos);
    ASSERT_EQ(encrypted.substr(bof + 20, 2), std::string("\xE1\x00", 2));
    encrypted[bof + 20] = '\x2F';

    struct Case
    {
        std::string name, bytes, reason;
    };
    // Three ways to fail: the first half of a real .xls, a few lines of comma-separated text under
    // an .xls name, and the .xls marked encrypted.
    const Case cases[] = {
        {"Cut.xls", bytes.substr(0, bytes.size() / 2),
         "it is damaged or cut short (its tables point beyond the end of the file)"},
        {"Text.xls", "name,amount\nrent,100\n",
         "it is damaged or not a real .xls workbook (LibreOffice can read it only through its \"Text - txt - "
         "csv "
         "(StarCalc)\" import)"},
        {"Locked.xls", encrypted, "it is encrypted (password-protected)"},
    };
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    for (const Case& bad : cases) {
        std::string path = folder.writeBytes(bad.name, bad.bytes);
        try {
            application->open(path, false);
            ADD_FAILURE() << bad.name << " was opened";
        } catch (const EngineError& error) {
            EXPECT_EQ(std::string(error.description()), "cannot open " + path + ": " + bad.reason);
        }
        // A refused open leaves each file's bytes as they were written.
        EXPECT_EQ(bytesOf(path), bad.bytes) << bad.name;
    }
    // No failed open leaves a workbook behind in the instance.
    EXPECT_EQ(application->workbookCount(), 0);
    application->quit();
}

// A password-protected OpenDocument workbook: its manifest names its encrypted parts.
TEST(DesktopEngineFiles, AnEncryptedOdsIsNamedAsEncrypted)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    TestPackage package;
    package.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
    package.add("META-INF/manifest.xml",
                R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">
 <manifest:file-entry manifest:full-path="/" manifest:version="1.3" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml" manifest:size="900">
  <manifest:encryption-data manifest:checksum-type="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k" manifest:checksum="AAAA">
   <manifest:algorithm manifest:algorithm-name="http://www.w3.org/2001/04/xmlenc#aes256-cbc" manifest:initialisation-vector="AAAAAAAAAAAAAAAAAAAAAA=="/>
   <manifest:start-key-generation manifest:start-key-generation-name="http://www.w3.org/2000/09/xmldsig#sha256" manifest:key-size="32"/>
   <manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:key-size="32" manifest:iteration-count="100000" manifest:salt="AAAAAAAAAAAAAAAAAAAAAA=="/>
  </manifest:encryption-data>
 </manifest:file-entry>
</manifest:manifest>)");
    package.add("content.xml", std::string(900, '\x5A'));
    // content.xml is 900 filler bytes, matching the size the manifest gives it. The manifest's
    // encryption-data entry for it is what marks the workbook as encrypted.
    const std::string path = folder.write("Locked.ods", package);
    const std::string bytes = bytesOf(path);
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    try {
        application->open(path, false);
        ADD_FAILURE() << "opened an encrypted workbook";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()),
                  "cannot open " + path + ": it is encrypted (password-protected)");
    }
    application->quit();
    // Refusing the open leaves the file byte for byte as it was.
    EXPECT_EQ(bytesOf(path), bytes);
}

} // namespace

namespace {

// A flat OpenDocument workbook with the given cells of its first row (table:formula values) and
// a second and third sheet, "Sheet 2" and "A1".
std::string fods(const std::vector<std::string>& formulas)
{
    // Each text goes as it stands into a double-quoted attribute, so it must hold no double quote,
    // '<' or '&'.
    std::string cells;
    for (const std::string& f : formulas)
        cells += "<table:table-cell table:formula=\"" + f + "\"/>";
    // The third sheet is named "A1", the same as a cell address, which is why a reference to it
    // must be quoted.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="Sheet1"><table:table-row>)" +
           cells + R"(</table:table-row></table:table>
<table:table table:name="Sheet 2"><table:table-row><table:table-cell/></table:table-row></table:table>
<table:table table:name="A1"><table:table-row><table:table-cell/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>)";
}

TEST(DesktopEngineNotation, AddInFunctionsUnionsAndSheetNamesAsTheBuiltInEngineShowsThem)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    // The cells are written in OpenFormula notation: ';' between arguments, [.A1] for a reference,
    // '~' for union and '|' between array rows.
    std::string source = folder.writeBytes(
        "Notation.fods",
        fods({"of:=YEARFRAC(DATE(2020;1;1);DATE(2021;6;1);1)", "of:=SUM(([.A1:.A2]~[.B1:.B2]))",
              "of:=DEC2HEX(255)+ISODD(3)", "of:=['Sheet 2'.A1]+[$A1.A1]", "of:=SUM({1;2|3;4})"}));
    // The same formulas in the built-in engine's notation: ';' becomes ',', {1;2|3;4} becomes
    // {1,2;3,4}, the union (A1:A2~B1:B2) becomes (A1:A2,B1:B2), and [$A1.A1] becomes the quoted
    // 'A1'!A1.
    const Listing expected = {{"Sheet1!A1", "=YEARFRAC(DATE(2020,1,1),DATE(2021,6,1),1)"},
                              {"Sheet1!B1", "=SUM((A1:A2,B1:B2))"},
                              {"Sheet1!C1", "=DEC2HEX(255)+ISODD(3)"},
                              {"Sheet1!D1", "='Sheet 2'!A1+'A1'!A1"},
                              {"Sheet1!E1", "=SUM({1,2;3,4})"}};
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    // Both formats are converted from the same flat source and must list the same.
    for (const char* format : {"ods", "xls"}) {
        std::string path = convert(source, format);
        auto& workbook = application->open(path, false);
        EXPECT_EQ(listing(workbook), expected) << format;
        // What is shown is taken back, and a save keeps it.
        auto& sheet = workbook.sheet("Sheet1");
        sheet.setFormula("F1", "=YEARFRAC(A1,B1)+SUM((A1:A2,B1:B2))");
        workbook.save();
        auto& reread = application->open(path, false);
        // After the save the listing is the expected one plus the new F1, kept as typed.
        Listing after = expected;
        after["Sheet1!F1"] = "=YEARFRAC(A1,B1)+SUM((A1:A2,B1:B2))";
        EXPECT_EQ(listing(reread), after) << format;
    }
    application->quit();
}

} // namespace

namespace {

// LibreOffice reads Excel 5.0/95 workbooks but has no way to write them: the first change is
// refused in our words, never LibreOffice's.
TEST(DesktopEngineXls, AnExcel95WorkbookIsReadButNeverChanged)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    // An Excel 5.0/95 workbook built in memory, whose B1 holds =A1*2.
    const std::string bytes = xlsbuilder::excel95Workbook();
    std::string path = folder.writeBytes("Old.xls", bytes);
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto& workbook = application->open(path, false);
    // Reading works as for any .xls; only writing is refused.
    EXPECT_EQ(listing(workbook), (Listing{{"Data!B1", "=A1*2"}}));
    try {
        workbook.sheet("Data").setFormula("B1", "=A1*3");
        ADD_FAILURE() << "changed an Excel 5.0/95 workbook";
    } catch (const EngineError& error) {
        EXPECT_EQ(std::string(error.description()),
                  "cannot change cell B1 of sheet 'Data' in " + path +
                      ": LibreOffice reads Excel 5.0/95 workbooks but cannot save them; the workbook is not "
                      "changed");
    }
    workbook.save(); // nothing to save
    application->quit();
    // Neither the refused change nor the empty save wrote to the file.
    EXPECT_EQ(fileText(path), bytes);
}

} // namespace

namespace {

// A workbook whose external links point at `targets` (each with a sheet "Data"), with the given
// sheet data.
TestPackage linkedBook(const std::vector<std::string>& targets, const std::string& sheetData)
{
    std::string references = "<externalReferences>";
    std::vector<std::vector<std::string>> relationships;
    for (std::size_t i = 1; i <= targets.size(); ++i) {
        // Link i gets the relationship id rId(10+i), so two targets give rId11 and rId12.
        references += "<externalReference r:id=\"rId" + std::to_string(10 + i) + "\"/>";
        relationships.push_back({"rId" + std::to_string(10 + i), "externalLink",
                                 "externalLinks/externalLink" + std::to_string(i) + ".xml"});
    }
    // The reference list goes into the workbook part and the relationships into its relationship
    // part, one for each link.
    auto package =
        workbook({{"Sheet1", sheetXml(sheetData)}}, references + "</externalReferences>", relationships);
    // Each link part names a sheet "Data" with a cached 7 at A1, and its own relationship part
    // points with TargetMode External at targets[i-1], as given: relative or not.
    for (std::size_t i = 1; i <= targets.size(); ++i) {
        const std::string n = std::to_string(i);
        package.add(
            "xl/externalLinks/externalLink" + n + ".xml",
            std::string("<externalLink xmlns=\"") + MainNs + "\" xmlns:r=\"" + RelNs +
                "\"><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Data\"/></sheetNames>"
                "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\"><v>7</v></cell></row>"
                "</sheetData></sheetDataSet></externalBook></externalLink>");
        package.add("xl/externalLinks/_rels/externalLink" + n + ".xml.rels",
                    std::string("<Relationships xmlns=\"") + PackageRelNs +
                        "\"><Relationship Id=\"rId1\" Type=\"" + RelNs + "/externalLinkPath\" Target=\"" +
                        targets[i - 1] + "\" TargetMode=\"External\"/></Relationships>");
    }
    return package;
}

// Returns the save's refusal description, or "(saved)" when the save went through.
std::string saveError(platform::spreadsheet::Workbook& workbook)
{
    try {
        workbook.save();
    } catch (const EngineError& error) {
        return error.description();
    }
    return "(saved)";
}

// What is listed is taken back as it stands and changes nothing, saved and read again: a range
// whose both ends name their sheet, the intersection of two ranges.
TEST_P(DesktopEngine, EveryListedFormulaTypedBackChangesNoListing)
{
    const std::string path = book(formulaBook());
    // F3 writes an intersection twice, with bare ranges and with parenthesised ones.
    Listing typed = {{"Data!F3", "=SUM(A1:B2 B1:C2)+SUM((A1:B2) (B1:C2))"}};
    if (std::string(GetParam()) != "ods") { // OpenDocument keeps such a range as one reference
        // Both ends of each range name the sheet; OpenDocument would keep such a range as a single
        // reference.
        typed["Data!F1"] = "=SUM('My Data'!$A$1:'My Data'!$A$2)";
        typed["Data!F2"] = "=SUM('My Data'!$A$1:$A$2,'My Data'!A1:'My Data'!B1)";
    }
    Listing listed;
    auto application = engine().createInstance();
    {
        auto& workbook = application->open(path, false);
        // cell.substr(5) drops "Data!" (five characters) and leaves the address.
        for (const auto& [cell, formula] : typed)
            workbook.sheet("Data").setFormula(cell.substr(5), formula);
        EXPECT_EQ(saveError(workbook), "(saved)");
    }
    {
        auto& workbook = application->open(path, false);
        listed = listing(workbook);
        // The typed formulas list as typed after a save and a reread.
        for (const auto& [cell, formula] : typed)
            EXPECT_EQ(listed[cell], formula) << cell;
        // Each listed formula is typed back into its own cell. Cells of an array are refused, as a
        // part of an array must be.
        for (const auto& [cell, formula] : listed) {
            // The split is at the last '!', so the sheet name comes before it and the address
            // after it.
            const std::size_t bang = cell.rfind('!');
            try {
                workbook.sheet(cell.substr(0, bang)).setFormula(cell.substr(bang + 1), formula);
            } catch (const EngineError& error) {
                // a cell of an array is changed only with the whole array
                EXPECT_NE(std::string(error.description()).find("can only be changed with the whole array"),
                          std::string::npos)
                    << cell << ": " << error.description();
            }
        }
        // Typing everything back changed no formula in the listing.
        EXPECT_EQ(listing(workbook), listed);
        EXPECT_EQ(saveError(workbook), "(saved)");
    }
    // The save of the retyped workbook, read again, still lists the same.
    EXPECT_EQ(listing(application->open(path, false)), listed);
    application->quit();
}

// A macro's function (getHello, defined in the workbook's Visual Basic project) typed in any
// case is taken and kept in that spelling, so that the listed one typed back changes nothing.
TEST(DesktopEngineXls, AMacroFunctionIsTakenInAnyCase)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    // The environment variable comes first and the build's QUILLON_CORPUS_BINARY_DIR second. If
    // neither gives a folder holding the file, the test is skipped.
    const char* corpus = std::getenv("QUILLON_CORPUS_BINARY_DIR");
    if (corpus == nullptr)
        corpus = QUILLON_CORPUS_BINARY_DIR; // the folder beside the sources
    const std::filesystem::path original =
        std::filesystem::path(corpus != nullptr ? corpus : "") / "poi" / "27852.xls";
    if (corpus == nullptr || !std::filesystem::exists(original))
        GTEST_SKIP() << "the binary corpus is not there (QUILLON_CORPUS_BINARY_DIR)";
    TempFolder folder;
    // The corpus file is copied into the test folder so the corpus itself is never written.
    const std::string path = folder.writeBytes("Macro.xls", bytesOf(original.string()));
    const Listing typed = {{"Sheet1!E7", "=getHello(nameArea)"},
                           {"Sheet1!F7", "=gethello(nameArea)"},
                           {"Sheet1!G7", "=GETHELLO(nameArea)&getColumnSum(SumArea,1)"}};
    const std::string before = bytesOf(path);
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto& workbook = application->open(path, false);
    EXPECT_EQ(listing(workbook)["Sheet1!E7"], "=getHello(nameArea)");
    // cell.substr(7) drops "Sheet1!" (seven characters) and leaves the address.
    for (const auto& [cell, formula] : typed)
        workbook.sheet("Sheet1").setFormula(cell.substr(7), formula);
    // Each formula lists in the case it was typed in: getHello, gethello and GETHELLO all stay as
    // written.
    Listing listed = listing(workbook);
    for (const auto& [cell, formula] : typed)
        EXPECT_EQ(listed[cell], formula) << cell;
    // LibreOffice would drop the Visual Basic project that defines the functions: the save is
    // refused and the file keeps every byte.
    EXPECT_EQ(saveError(workbook),
              "cannot save " + path +
                  ": LibreOffice cannot save this .xls without losing what it does not "
                  "read (the VBA project would be lost); the workbook was left as it was");
    // The refused save left every byte of the copy as it was.
    EXPECT_TRUE(bytesOf(path) == before);
    application->quit();
}

// Functions LibreOffice does not know keep their names, whatever their nesting: ABS and SIGN
// of an .xls LibreOffice made are turned into PHONETIC and DATESTRING in its records.
TEST(DesktopEngineNotation, FunctionsLibreOfficeDoesNotKnowKeepTheirNames)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    const std::string data =
        R"(<row r="1"><c r="A1" t="str"><v>x</v></c><c r="B1"><f>ABS(A1)</f></c><c r="C1"><f>ABS(SIGN(A1))&amp;SIGN(ABS(A1))</f></c>)"
        R"(<c r="D1"><f>LEN(ABS(A1))+SUM(A1:A2)</f></c></row>)";
    const std::string path =
        convert(folder.write("Unknown.xlsx", workbook({{"Sheet1", sheetXml(data)}})), "xls");
    std::string bytes = bytesOf(path);
    // The calls as the file stores them: fixed-argument functions 24 (ABS) and 26 (SIGN).
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{std::string("\x41\x18\x00", 3), std::string("\x41\x68\x01", 3)},
          {std::string("\x41\x1A\x00", 3), std::string("\x41\x60\x01", 3)}}) {
        // Each call must be found at least once before it is replaced, so a conversion that stores
        // the calls differently stops the test.
        ASSERT_NE(bytes.find(from), std::string::npos);
        // The replacement has the same three bytes, so no offset moves, and the search goes on
        // past the token just replaced.
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 3))
            bytes.replace(at, 3, to);
    }
    const std::string patched = folder.writeBytes("Unknown.xls", bytes);
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto& workbook = application->open(patched, false);
    // The substitution holds at any depth of nesting, inside and outside other calls.
    EXPECT_EQ(listing(workbook), (Listing{{"Sheet1!B1", "=PHONETIC(A1)"},
                                          {"Sheet1!C1", "=PHONETIC(DATESTRING(A1))&DATESTRING(PHONETIC(A1))"},
                                          {"Sheet1!D1", "=LEN(PHONETIC(A1))+SUM(A1:A2)"}}));
    // LibreOffice would write them as something else: the save is refused.
    workbook.sheet("Sheet1").setFormula("E1", "=1");
    // The three other formulas are B1, C1 and D1, E1 being the edited cell. Only the start of the
    // message, up to B1's new text, is fixed here.
    EXPECT_EQ(
        saveError(workbook).rfind("cannot save " + patched +
                                      ": LibreOffice cannot save this .xls without changing 3 other formulas "
                                      "(Sheet1!B1: =PHONETIC(A1) would become ",
                                  0),
        0u)
        << saveError(workbook);
    application->quit();
    // `bytes` holds the patched content, which the refused save must leave untouched.
    EXPECT_EQ(bytesOf(patched), bytes);
}

// Links to other workbooks as the built-in engine shows them: a workbook beside this one by its
// name, any other with its full folder (a relative one resolved against this workbook's);
// boolean array constants as the file has them, the same in every cell of an array formula.
TEST(DesktopEngineNotation, ExternalReferencesAndBooleanArraysAsTheBuiltInEngineShowsThem)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    // The workbook lives in Reports. Its first link points at ../Linked.xlsx in the test folder
    // and its second at Beside.xlsx in Reports.
    std::filesystem::create_directories(folder.path("Reports"));
    const std::string data =
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>0</v></c><c r="C1"><f>[1]Data!A1*2</f></c>)"
        R"(<c r="D1"><f>SUM([2]Data!A1:B2)</f></c><c r="E1"><f>IF({TRUE,FALSE;FALSE,TRUE},1,2)</f></c></row>)"
        R"(<row r="2"><c r="A2"><f t="array" ref="A2:C2">IF({TRUE,FALSE,TRUE},A1:C1,0)</f></c></row>)";
    const std::string path = convert(
        folder.write("Reports/Book.xlsx", linkedBook({"../Linked.xlsx", "Beside.xlsx"}, data)), "xls");
    // A link outside the workbook's folder is shown with the test folder's path inside quotes,
    // before the bracketed file name; a link beside it is shown by file name alone.
    const std::string root = folder.path("").string();
    const std::string above = "'" + root + "[Linked.xlsx]Data'!";
    // Each of A2, B2 and C2 of the array lists the same text, with its boolean constants kept.
    const Listing expected = {{"Sheet1!C1", "=" + above + "A1*2"},
                              {"Sheet1!D1", "=SUM([Beside.xlsx]Data!A1:B2)"},
                              {"Sheet1!E1", "=IF({TRUE,FALSE;FALSE,TRUE},1,2)"},
                              {"Sheet1!A2", "=IF({TRUE,FALSE,TRUE},A1:C1,0)"},
                              {"Sheet1!B2", "=IF({TRUE,FALSE,TRUE},A1:C1,0)"},
                              {"Sheet1!C2", "=IF({TRUE,FALSE,TRUE},A1:C1,0)"}};
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    {
        auto& workbook = application->open(path, false);
        EXPECT_EQ(listing(workbook), expected);
        // What is shown is taken back and kept by a save.
        auto& sheet = workbook.sheet("Sheet1");
        // F1 uses both link notations as listed, to show that what is shown is taken back.
        sheet.setFormula("F1", "=" + above + "A1*3+[Beside.xlsx]Data!A1");
        // LibreOffice would store both as TRUE: refused before anything changes.
        try {
            sheet.setFormula("G1", "=IF({FALSE,TRUE},1,2)");
            ADD_FAILURE() << "a boolean array constant was taken";
        } catch (const EngineError& error) {
            EXPECT_EQ(
                std::string(error.description()),
                "cannot change cell G1 of sheet 'Sheet1' in " + path +
                    ": LibreOffice cannot store TRUE or FALSE in an array constant such as {TRUE,FALSE} (it "
                    "would keep only TRUE); the cell is not changed");
        }
        // The refused G1 did not block the save of F1.
        EXPECT_EQ(saveError(workbook), "(saved)");
    }
    Listing after = expected;
    after["Sheet1!F1"] = "=" + above + "A1*3+[Beside.xlsx]Data!A1";
    EXPECT_EQ(listing(application->open(path, false)), after);

    // The same workbook with its first link stored relative, as Excel stores it: LibreOffice
    // would write it with its full path, so the save is refused.
    std::string bytes = bytesOf(path);
    // The form in which the .xls stores the first link's full path: the two leading bytes as the
    // code gives them, then the root without its leading '/', and each '/' replaced by '\x03'.
    std::string absolute = "\x01\x02" + root.substr(1) + "Linked.xlsx";
    std::replace(absolute.begin(), absolute.end(), '/', '\x03');
    const std::size_t at = bytes.find(absolute);
    ASSERT_NE(at, std::string::npos);
    // The padding keeps the replacement the same length: 2 + 6 + (size - 13) + 5 = size. For a
    // 40-byte path, for example, that is 27 X's.
    const std::string relativeName = "Linked" + std::string(absolute.size() - 13, 'X') + ".xlsx";
    bytes.replace(at, absolute.size(), "\x01\x04" + relativeName);
    const std::string relative = folder.writeBytes("Reports/Relative.xls", bytes);
    auto& workbook = application->open(relative, false);
    // The relative name is shown resolved against the workbook's folder, Reports, so "../" +
    // relativeName becomes root + relativeName.
    EXPECT_EQ(workbook.sheet("Sheet1").formula(1, 3), "='" + root + "[" + relativeName + "]Data'!A1*2");
    workbook.sheet("Sheet1").setFormula("H1", "=1");
    EXPECT_EQ(saveError(workbook),
              "cannot save " + relative +
                  ": LibreOffice cannot save this .xls without changing its links to other "
                  "workbooks (../" +
                  relativeName + " would become " + root + relativeName +
                  "); the workbook was left as it was");
    application->quit();
    // The refused save left the patched copy's bytes as they were.
    EXPECT_EQ(bytesOf(relative), bytes);
}

} // namespace

namespace {

// A program killed while saving leaves its copies named as the save's own temporaries: the
// workbook's next save removes them once they are a minute old, and nothing else; and it leaves
// no lock file that would have the workbook refused as open in another office program.
TEST(DesktopEngineFiles, CopiesLeftByAKilledSaveGoWithTheNextSave)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    const std::string path =
        convert(folder.write("Book.xlsx",
                             workbook({{"Data", sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}})),
                "xls");
    // A file named like another workbook's save copy. The leftovers list leaves it out, and the
    // save below must not remove it although it is aged past a minute.
    const std::string other = folder.writeBytes(".Other.xls.quillon-g7H8i9", "another workbook's");
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const std::string& name : folderNames(folder.path("")))
            if (name.find("quillon") != std::string::npos && name != ".Other.xls.quillon-g7H8i9")
                names.push_back(name);
        return names;
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t helper = ::fork();
    // The child sends its standard output into the pipe and runs the helper in its saving mode;
    // _exit(127) runs only if execl fails.
    if (helper == 0) {
        ::dup2(ready[1], 1);
        ::execl(QUILLON_SESSION_HELPER, QUILLON_SESSION_HELPER, path.c_str(), "--save",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char answer[6] = {};
    ASSERT_EQ(::read(ready[0], answer, 5), 5) << "the helper did not open its session";
    ::close(ready[0]);
    // Killed while a copy is there: the copies live through most of each save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms, for up to a minute, until a save copy appears, so that the kill lands
    // while a copy is on disk.
    while (leftovers().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    const std::vector<std::string> left = leftovers();
    ASSERT_FALSE(left.empty()) << "no save was caught with its copy";
    // Every copy left behind is named after this workbook with the ".Book.xls.quillon-" prefix.
    for (const std::string& name : left)
        EXPECT_EQ(name.rfind(".Book.xls.quillon-", 0), 0u) << name;
    // No lock file of the killed instance makes the workbook look open in another office.
    for (const std::string& name : folderNames(folder.path("")))
        EXPECT_EQ(name.find(".~lock."), std::string::npos) << name;

    // `other` and the first leftover are made two minutes old; any further leftovers stay younger
    // than a minute.
    for (const std::string& file : std::vector<std::string>{other, folder.path(left.front()).string()})
        std::filesystem::last_write_time(file,
                                         std::filesystem::last_write_time(file) - std::chrono::minutes(2));
    auto application = platform::spreadsheet::desktopEngine()->createInstance();
    auto& book = application->open(path, false);
    book.sheet("Data").setFormula("B1", "=A1*20");
    EXPECT_EQ(saveError(book), "(saved)");
    application->quit();
    // folderNames sorts, so left.front() is the copy that was aged. Only it may go, and the rest
    // must remain.
    std::vector<std::string> kept(left.begin() + 1, left.end()); // younger than a minute
    EXPECT_EQ(leftovers(), kept);
    // The foreign copy survives although it is old enough, because it is not this workbook's.
    EXPECT_TRUE(std::filesystem::exists(other));
}

} // namespace

namespace {

// An .xls is listed as the built-in engine lists LibreOffice's own .xlsx conversion of it, apart
// from what that conversion itself changes: it writes TRUE and FALSE as TRUE() and FALSE(), and
// the union operator as its own "~".
TEST(DesktopEngineXls, ListedAsTheBuiltInEngineListsLibreOfficesXlsxOfIt)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    std::filesystem::create_directories(folder.path("Reports"));
    const std::string data =
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>0</v></c><c r="C1"><f>[1]Data!A1*2</f></c>)"
        R"(<c r="D1"><f>SUM([2]Data!A1:B2)</f></c><c r="E1"><f>IF({TRUE,FALSE;FALSE,TRUE},1,2)</f></c>)"
        R"(<c r="F1"><f>YEARFRAC(A1,B1,1)+DEC2HEX(255)+ISODD(3)</f></c><c r="G1"><f>SUM((A1:A2,B1:B2))</f></c>)"
        R"(<c r="H1"><f>'A1'!A1+'Sheet 2'!B2</f></c><c r="I1"><f>IF(A1,TRUE,FALSE)</f></c></row>)"
        R"(<row r="2"><c r="A2"><f t="array" ref="A2:C2">IF({TRUE,FALSE,TRUE},A1:C1,0)</f></c></row>)";
    auto links = linkedBook({"../Linked.xlsx", "Beside.xlsx"}, data);
    // The workbook part is replaced to declare three sheets, "Sheet1", "A1" and "Sheet 2", whose
    // names test quoting, and the two external references rId11 and rId12.
    links.set("xl/workbook.xml",
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + MainNs +
                  "\" xmlns:r=\"" + RelNs +
                  "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/><sheet "
                  "name=\"A1\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Sheet 2\" "
                  "sheetId=\"3\" r:id=\"rId3\"/></sheets><externalReferences><externalReference "
                  "r:id=\"rId11\"/><externalReference r:id=\"rId12\"/></externalReferences></workbook>");
    // The copy adds the parts of sheets 2 and 3, each with a value at A1, which the new workbook
    // part declares.
    auto withSheets = links;
    for (const char* n : {"2", "3"})
        withSheets.add(std::string("xl/worksheets/sheet") + n + ".xml",
                       sheetXml(R"(<row r="1"><c r="A1"><v>3</v></c></row>)"));
    std::string rels = std::string("<Relationships xmlns=\"") + PackageRelNs + "\">";
    for (const char* n : {"1", "2", "3"})
        rels += std::string("<Relationship Id=\"rId") + n + "\" Type=\"" + RelNs +
                "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    // "rId1" + n gives rId11 and rId12, the ids that the workbook part and linkedBook give the
    // links.
    for (const char* n : {"1", "2"})
        rels += std::string("<Relationship Id=\"rId1") + n + "\" Type=\"" + RelNs +
                "/externalLink\" Target=\"externalLinks/externalLink" + n + ".xml\"/>";
    withSheets.set("xl/_rels/workbook.xml.rels", rels + "</Relationships>");

    auto builtIn = platform::spreadsheet::builtInEngine().createInstance();
    auto desktop = platform::spreadsheet::desktopEngine()->createInstance();
    for (const auto& [name, package] : {std::pair<std::string, TestPackage>{"Reports/Book", formulaBook()},
                                        {"Reports/Linked", withSheets}}) {
        SCOPED_TRACE(name);
        // Both workbooks live in Reports, so the relative link "../Linked.xlsx" resolves the same
        // way for both engines.
        const std::string xls = convert(folder.write(name + ".xlsx", package), "xls");
        const Listing shown = listing(desktop->open(xls, false));
        // LibreOffice's .xlsx conversion of the same .xls, listed by the built-in engine, is the
        // expectation.
        Listing converted = listing(builtIn->open(convert(xls, "xlsx"), false));
        // Undoes what that conversion adds. "IF(A1,TRUE(),FALSE())" becomes "IF(A1,TRUE,FALSE)" by
        // erasing the "()" after each constant, with the search resuming at the same place, and
        // every '~' becomes ','.
        for (auto& [cell, formula] : converted) {
            for (const char* constant : {"TRUE", "FALSE"})
                for (std::size_t at = formula.find(std::string(constant) + "()"); at != std::string::npos;
                     at = formula.find(std::string(constant) + "()", at))
                    formula.erase(at + std::strlen(constant), 2);
            std::replace(formula.begin(), formula.end(), '~', ',');
        }
        EXPECT_EQ(shown, converted);
        // More than eight formulas each time, so an empty or short listing on both sides cannot
        // pass.
        EXPECT_GT(shown.size(), 8u);
    }
    desktop->quit();
    builtIn->quit();
}

} // namespace

namespace {

// Table references as the built-in engine shows them: "[#This Row]" as "@" only in a table of
// more than one data row, no table name inside its own table. LibreOffice reads them from .xlsb
// (which it cannot write) and .xlsx: the same .xlsx is listed by both engines.
TEST(DesktopEngineNotation, TableReferencesAsTheBuiltInEngineShowsThem)
{
    QUILLON_REQUIRE_DESKTOP_ENGINE();
    TempFolder folder;
    auto row = [](int r, const std::string& cells) {
        return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
    };
    // A text cell written inline, used for the tables' header names.
    auto text = [](const std::string& cell, const std::string& value) {
        return "<c r=\"" + cell + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    std::string data =
        row(1, text("A1", "Qty") + text("B1", "Total") + text("D1", "Qty") + text("E1", "Total"));
    // Table Single covers A1:B2 and so has one data row. Table Multi covers D1:E4 and has three
    // data rows.
    data += row(2, R"(<c r="A2"><v>3</v></c><c r="B2"><f>Single[[#This Row],[Qty]]*2</f></c>)"
                   R"(<c r="D2"><v>1</v></c><c r="E2"><f>Multi[[#This Row],[Qty]]*2</f></c>)"
                   R"(<c r="G2"><f>SUM(Multi[Qty])+Single[[#This Row],[Qty]]</f></c>)");
    data += row(3, R"(<c r="D3"><v>2</v></c><c r="E3"><f>Multi[[#This Row],[Qty]]*2</f></c>)"
                   R"(<c r="G3"><f>COUNTA(Multi[#All])+COUNTA(Multi[[#Headers],[Qty]])</f></c>)");
    data += row(4, R"(<c r="D4"><v>3</v></c><c r="E4"><f>SUM(Multi[[#This Row],[Qty]:[Total]])</f></c>)");
    // Sheet1 gets the table parts and two relationships of type "table", one for each table part.
    auto package = workbook(
        {{"Sheet1",
          sheetXml(data,
                   R"(<tableParts count="2"><tablePart r:id="rId1"/><tablePart r:id="rId2"/></tableParts>)"),
          "worksheet",
          "",
          {{"table", "../tables/table1.xml"}, {"table", "../tables/table2.xml"}}}});
    auto table = [](int id, const std::string& name, const std::string& ref) {
        return std::string("<table xmlns=\"") + MainNs + "\" id=\"" + std::to_string(id) + "\" name=\"" +
               name + "\" displayName=\"" + name + "\" ref=\"" + ref +
               "\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Qty\"/><tableColumn id=\"2\" "
               "name=\"Total\"/></tableColumns></table>";
    };
    package.add("xl/tables/table1.xml", table(1, "Single", "A1:B2"));
    package.add("xl/tables/table2.xml", table(2, "Multi", "D1:E4"));
    // The content types need an override for each table part beside those for the workbook and the
    // sheet.
    const std::string tableType = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";
    package.set(
        "[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
        "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/tables/table1.xml\" ContentType=\"" +
            tableType + "\"/><Override PartName=\"/xl/tables/table2.xml\" ContentType=\"" + tableType +
            "\"/></Types>");
    const std::string path = folder.write("Tables.xlsx", package);
    auto builtIn = platform::spreadsheet::builtInEngine().createInstance();
    // The built-in engine's listing of the .xlsx is what the desktop engine must match.
    const Listing expected = listing(builtIn->open(path, false));
    builtIn->quit();
    // In Single, with one data row, "[#This Row]" stays spelled out; in Multi it becomes "@". The
    // table's own name is dropped inside its own table in both.
    EXPECT_EQ(expected.at("Sheet1!B2"), "=[[#This Row],[Qty]]*2");
    EXPECT_EQ(expected.at("Sheet1!E2"), "=[@Qty]*2");
    auto desktop = platform::spreadsheet::desktopEngine()->createInstance();
    // The desktop engine reads the same .xlsx and must list every formula exactly as the built-in
    // engine does.
    EXPECT_EQ(listing(desktop->open(path, false)), expected);
    desktop->quit();
}

} // namespace
