// quillon-cli links and relink, run as the user runs them: the inventory of links, links made
// by a replace, and re-pointing links with what it must refuse.

#include "cli/CliRun.h"
#include "platform/spreadsheet/LinkFixtures.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <unistd.h>

namespace {

using namespace writetest;
using clitest::CliRun;
using clitest::runCli;

// Each link of the workbook is one CSV row: the target as resolved, the target as stored, its
// kind, whether the file exists, and how many formulas use it.
TEST(LinksCommand, ListsEveryLinkWithItsTargetKindAndUse)
{
    TempFolder folder;
    // Here.xlsx exists on disk, so its row reports Found as yes; the other workbook targets do
    // not.
    source(folder, "Here.xlsx", 1, "Two");
    // The fixture entries give, in order, a target, its sheet names, cached sheet data and a
    // replacement for the link part's XML; the entry with no target is the one listed as a DDE
    // link.
    const std::string book = linkedWorkbook(
        folder, "Book.xlsx",
        R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1+'[2]My sheet'!B2</f><v>0</v></c></row>)"
        R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A4" si="0">[1]Sheet1!A2</f><v>0</v></c></row>)"
        R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>0</v></c></row>)"
        R"(<row r="4"><c r="A4"><f t="shared" si="0"/><v>0</v></c></row>)"
        R"(<row r="5"><c r="A5"><f>[3]!'EUR='</f><v>0</v></c></row>)",
        {{"Here.xlsx", {"Sheet1"}, "", ""},
         {"file:///\\\\server\\share\\My%20Data.xlsx", {"My sheet"}, "", ""},
         {"", {}, "", ""},
         {"../gone/Old.xlsx", {"Sheet1"}, "", ""}});
    const CliRun run = runCli(folder, "links", {book});
    EXPECT_EQ(run.status, 0) << run.err;
    // Parent folder with a trailing slash, against which the stored ../gone/Old.xlsx resolves.
    const std::string parent = folder.path().parent_path().string() + "/";
    // Formulas counts each cell: [1] appears in A1 and in the shared group A2:A4, so 1 + 3 = 4,
    // while link 4 is read by no formula and counts 0. The file URL is shown decoded as a UNC path
    // with %20 as a space, and the DDE row leaves Found empty.
    EXPECT_EQ(
        run.out,
        "Filename,Link,Stored,Kind,Found,Formulas\r\n" + book + "," + dir(folder) +
            "Here.xlsx,Here.xlsx,workbook,yes,4\r\n" + book +
            ",\\\\server\\share\\My Data.xlsx,file:///\\\\server\\share\\My%20Data.xlsx,workbook,no,1\r\n" +
            book + ",Reuters|IDN,Reuters|IDN,DDE,,1\r\n" + book + "," + parent +
            "gone/Old.xlsx,../gone/Old.xlsx,workbook,no,0\r\n");
}

TEST(LinksCommand, ADamagedLinkNamesTheFileAndThePart)
{
    TempFolder folder;
    const std::string good = linkedWorkbook(folder, "Good.xlsx", "", {{"Other.xlsx", {"Sheet1"}, "", ""}});
    // The fourth field gives the link part unfinished XML, so Bad.xlsx carries a damaged
    // xl/externalLinks/externalLink1.xml that the error must name.
    const std::string bad = linkedWorkbook(folder, "Bad.xlsx", "",
                                           {{"Other.xlsx", {"Sheet1"}, "", "<externalLink><externalBook"}});
    const CliRun run = runCli(folder, "links", {bad, good});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xl/externalLinks/externalLink1.xml"), std::string::npos) << run.err;
    // The next workbook is listed all the same.
    EXPECT_NE(run.out.find(good + "," + dir(folder) + "Other.xlsx"), std::string::npos) << run.out;
}

// Renaming the file inside formula text makes a second link for data2024.xlsx; the old link to
// data.xlsx stays, now read by no formula.
TEST(LinksCommand, ReplaceToAnotherWorkbookAddsItsLink)
{
    TempFolder folder;
    source(folder, "data.xlsx", 1, "Two");
    const std::string book = linkedWorkbook(folder, "Model.xlsx",
                                            R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f><v>2</v></c></row>)",
                                            {{"data.xlsx", {"Sheet1", "Two"}, "", ""}});
    const CliRun replace =
        runCli(folder, "replace", {"--find", "data.xlsx", "--with", "data2024.xlsx", "--no-backup", book});
    EXPECT_EQ(replace.status, 0) << replace.err;
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    EXPECT_EQ(application->open(book, false).sheet("Sheet1").formula(1, 1), "=[data2024.xlsx]Sheet1!A1*2");
    const CliRun links = runCli(folder, "links", {book});
    // data.xlsx exists and now counts 0 formulas; data2024.xlsx was never created, so it is not
    // found and counts the 1 rewritten formula.
    EXPECT_EQ(links.out, "Filename,Link,Stored,Kind,Found,Formulas\r\n" + book + "," + dir(folder) +
                             "data.xlsx,data.xlsx,workbook,yes,0\r\n" + book + "," + dir(folder) +
                             "data2024.xlsx,data2024.xlsx,workbook,no,1\r\n");
}

// Returns the first of two fixed install paths that is executable, or an empty string when neither
// is, which the test below turns into a skip.
std::string findSoffice()
{
    for (const char* candidate : {"/usr/bin/soffice", "/usr/local/bin/soffice"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

// Relinking B1.xlsx to B2.xlsx rewrites the link's target, refreshes its cached sheet names and
// values from B2.xlsx, clears the cached results of formulas that depend on the link, and leaves
// the rest of the sheet alone.
TEST(RelinkCommand, PointsTheLinkAtTheNewWorkbookWithItsSheetsAndValues)
{
    TempFolder folder;
    source(folder, "B1.xlsx", 10, "Old");
    // B2.xlsx differs from B1.xlsx in both its value and its second sheet name, which is what the
    // refreshed link cache below must show.
    source(folder, "B2.xlsx", 20, "Renamed");
    const std::string sheetData = R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f><v>20</v></c>)"
                                  R"(<c r="B1" t="str"><f>[1]Sheet1!B1</f><v>label 10</v></c>)"
                                  R"(<c r="C1"><f>A1+1</f><v>21</v></c><c r="D1"><v>7</v></c></row>)";
    // The link's cached values mirror B1.xlsx: 10 in A1 and label 10 in B1, giving the sheet's
    // stored 20 = 10 * 2.
    const std::string book =
        linkedWorkbook(folder, "A.xlsx", sheetData,
                       {{"B1.xlsx",
                         {"Sheet1", "Old"},
                         R"(<sheetDataSet><sheetData sheetId="0"><row r="1"><cell r="A1"><v>10</v></cell>)"
                         R"(<cell r="B1" t="str"><v>label 10</v></cell></row></sheetData>)"
                         R"(<sheetData sheetId="1"/></sheetDataSet>)",
                         ""}});
    // A byte copy taken before the relink, for comparing parts afterwards.
    const std::string before = folder.file("before.xlsx");
    fs::copy_file(book, before);

    const CliRun run =
        runCli(folder, "relink", {"--from", "B1.xlsx", "--to", "B2.xlsx", "--no-backup", book});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Filename,Link,New Link,Stored,New Stored\r\n" + book + "," + dir(folder) +
                           "B1.xlsx," + dir(folder) + "B2.xlsx,B1.xlsx,B2.xlsx\r\n");
    EXPECT_NE(run.err.find("re-pointed 1 link in 1 workbook"), std::string::npos) << run.err;

    const CliRun links = runCli(folder, "links", {book});
    // After the relink the links inventory sees B2.xlsx, which exists, read by the two formulas in
    // A1 and B1.
    EXPECT_NE(links.out.find(book + "," + dir(folder) + "B2.xlsx,B2.xlsx,workbook,yes,2"), std::string::npos)
        << links.out;
    // The link takes the new workbook's sheets and values.
    const std::string link = partOf(book, "xl/externalLinks/externalLink1.xml");
    EXPECT_NE(link.find(R"(<sheetNames><sheetName val="Sheet1"/><sheetName val="Renamed"/></sheetNames>)"),
              std::string::npos)
        << link;
    EXPECT_NE(link.find(R"(<cell r="A1"><v>20</v></cell><cell r="B1" t="str"><v>label 20</v></cell>)"),
              std::string::npos)
        << link;
    // The cells that read the link, and the formulas computed from them, lose their values;
    // nothing else in the sheet changes.
    const std::string sheet = partOf(book, "xl/worksheets/sheet1.xml");
    // C1 changes only because it computes A1 + 1; D1 holds a constant and stays.
    EXPECT_EQ(changedCells(partOf(before, "xl/worksheets/sheet1.xml"), sheet),
              (std::set<std::string>{"A1", "B1", "C1"}));
    EXPECT_NE(sheet.find(R"(<c r="A1"><f>[1]Sheet1!A1*2</f></c><c r="B1"><f>[1]Sheet1!B1</f></c>)"),
              std::string::npos)
        << sheet;
    // Only these four parts are named as allowed to differ from the copy taken before the relink.
    expectCarriedOver(before, book,
                      {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/externalLinks/externalLink1.xml",
                       "xl/externalLinks/_rels/externalLink1.xml.rels"});

    // Another program computes the cells from the refreshed link.
    const std::string soffice = findSoffice();
    if (soffice.empty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // B2.xlsx is moved away first, so the converted values can come only from the link's refreshed
    // cache; a profile folder inside the temporary folder keeps the run apart from any user
    // settings.
    const std::string command = "cd '" + folder.path().string() + "' && mv B2.xlsx B2.away && '" + soffice +
                                "' -env:UserInstallation=file://" + folder.file("profile") +
                                " --headless --convert-to csv --outdir out A.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A1 becomes 20 * 2 = 40, B1 reads label 20, and C1 is 40 + 1 = 41.
    EXPECT_EQ(readBytes(folder.file("out/A.csv")).substr(0, 15), "40,label 20,41,");
}

// One relink that must be refused: its name labels failures, and error is searched for in stderr.
struct Refused
{
    std::string name;
    std::vector<std::string> args; // after the workbook's own folder is known: {from, to}
    std::string error;             // part of the message
};

// Each refusal exits 1, names the workbook in stderr and leaves its bytes unchanged; a --from that
// matches no link is not an error and exits 0.
TEST(RelinkCommand, RefusesWhatWouldBreakOrMergeLinksAndChangesNothing)
{
    TempFolder folder;
    source(folder, "B1.xlsx", 10, "Old");
    source(folder, "B2.xlsx", 20, "Renamed");
    source(folder, "C.xlsx", 30, "Two");
    const std::string book = linkedWorkbook(
        folder, "A.xlsx", R"(<row r="1"><c r="A1"><f>[1]Old!A1+[2]Two!A1</f><v>0</v></c></row>)",
        {{"B1.xlsx", {"Sheet1", "Old"}, "", ""}, {"C.xlsx", {"Sheet1", "Two"}, "", ""}});
    const std::string before = readBytes(book);
    // B2.xlsx lacks the sheet Old that [1]Old!A1 reads; C.xlsx is already link 2, so re-pointing
    // link 1 there would merge the two.
    const std::vector<Refused> cases = {
        {"a sheet formulas read is missing", {"B1.xlsx", "B2.xlsx"}, "has no sheet 'Old'"},
        {"two links would be one",
         {"B1.xlsx", "C.xlsx"},
         "B1.xlsx\" and \"" + dir(folder) + "C.xlsx\" would both"},
    };
    for (const Refused& c : cases) {
        const CliRun run =
            runCli(folder, "relink", {"--from", c.args[0], "--to", c.args[1], "--no-backup", book});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(book), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(readBytes(book), before) << c.name;
    }
    const CliRun none =
        runCli(folder, "relink", {"--from", "Nothing.xlsx", "--to", "B2.xlsx", "--no-backup", book});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.err.find("no link matched in 1 workbook"), std::string::npos) << none.err;
    EXPECT_EQ(readBytes(book), before);
}

// Prefix relinking keeps whatever form each target was stored in, a plain path or a file URL, and
// changes only the folder part.
TEST(RelinkCommand, AFolderPrefixMovesLinksAndKeepsEachFormOfTarget)
{
    TempFolder folder;
    // Only /mnt/older/e.xlsx falls outside both prefixes: /mnt/old/ ends with a slash, so it does
    // not match /mnt/older.
    const std::string book = linkedWorkbook(
        folder, "A.xlsx", R"(<row r="1"><c r="A1"><f>[1]S!A1+[2]S!A1+[3]S!A1+[4]S!A1</f><v>5</v></c></row>)",
        {{"/mnt/old/q1/a.xlsx", {"S"}, "", ""},
         {"file:///\\\\oldserver\\finance\\b%20c.xlsx", {"S"}, "", ""},
         {"file:///\\\\OLDSERVER\\finance\\sub\\d.xlsx", {"S"}, "", ""},
         {"/mnt/older/e.xlsx", {"S"}, "", ""}});
    const std::string sheetBefore = partOf(book, "xl/worksheets/sheet1.xml");
    // The --to value lacks the trailing slash of --from, yet the result below is
    // /mnt/new/q1/a.xlsx.
    const CliRun first =
        runCli(folder, "relink", {"--from", "/mnt/old/", "--to", "/mnt/new", "--no-backup", book});
    EXPECT_EQ(first.status, 0) << first.err;
    // The UNC prefix is matched inside file URLs and regardless of case, so OLDSERVER is moved
    // too, while %20 stays encoded.
    const CliRun second =
        runCli(folder, "relink",
               {"--from", "\\\\oldserver\\finance\\", "--to", "\\\\newserver\\fin\\", "--no-backup", book});
    EXPECT_EQ(second.status, 0) << second.err;
    const std::vector<std::string> expected = {"/mnt/new/q1/a.xlsx", "file:///\\\\newserver\\fin\\b%20c.xlsx",
                                               "file:///\\\\newserver\\fin\\sub\\d.xlsx",
                                               "/mnt/older/e.xlsx"};
    // Link i + 1 keeps its target in its own relationships part.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string rels =
            partOf(book, "xl/externalLinks/_rels/externalLink" + std::to_string(i + 1) + ".xml.rels");
        EXPECT_NE(rels.find("Target=\"" + expected[i] + "\""), std::string::npos) << rels;
    }
    // No new target reads here: the cells and their values stay.
    EXPECT_EQ(partOf(book, "xl/worksheets/sheet1.xml"), sheetBefore);
}

// A relative --to is stored relative, so it resolves against each workbook's own folder; one
// refused workbook fails the run but the others are still re-pointed, and their rows come out in
// argument order however the work is split.
TEST(RelinkCommand, ARelativeNewTargetLiesInEachWorkbooksFolderAndOutputKeepsTheOrderGiven)
{
    TempFolder folder;
    for (const char* sub : {"x", "y", "z"})
        fs::create_directories(folder.path() / sub);
    const std::string sheet = R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1</f><v>1</v></c></row>)";
    // Given in this order, with more workbooks than cores so that some are worked on side by side.
    std::vector<std::string> books;
    // Names are mixed across folders and out of sorted order, so output following the argument
    // order differs from sorted or folder order.
    for (const char* name : {"z/5.xlsx", "x/1.xlsx", "z/3.xlsx", "x/4.xlsx", "z/2.xlsx", "x/6.xlsx"})
        books.push_back(linkedWorkbook(folder, name, sheet, {{"B1.xlsx", {"Sheet1"}, "", ""}}));
    // Here the new target is the other link's: two links would be one.
    const std::string merged = linkedWorkbook(
        folder, "y/C.xlsx", R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1+[2]Sheet1!A1</f></c></row>)",
        {{"B1.xlsx", {"Sheet1"}, "", ""}, {"sub/B2.xlsx", {"Sheet1"}, "", ""}});
    const std::string mergedBefore = readBytes(merged);
    // The merged workbook comes first, so the refusal must not stop the six after it.
    std::vector<std::string> args = {"--from", "B1.xlsx", "--to", "sub/B2.xlsx", "--no-backup", merged};
    args.insert(args.end(), books.begin(), books.end());
    const CliRun run = runCli(folder, "relink", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(merged), std::string::npos) << run.err;
    // The refusal names the new target as resolved from y/C.xlsx's folder, y/sub/B2.xlsx.
    EXPECT_NE(run.err.find("would both point at \"" + dir(folder) + "y/sub/B2.xlsx\""), std::string::npos)
        << run.err;
    EXPECT_EQ(readBytes(merged), mergedBefore);
    std::string expected = "Filename,Link,New Link,Stored,New Stored\r\n";
    for (const std::string& book : books) {
        const std::string here = fs::path(book).parent_path().string() + "/";
        // Each row resolves both links against that workbook's own folder, x/ or z/.
        expected += book + "," + here + "B1.xlsx," + here + "sub/B2.xlsx,B1.xlsx,sub/B2.xlsx\r\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.err.find("re-pointed 6 links in 6 workbooks"), std::string::npos) << run.err;
    // The stored target stays the relative sub/B2.xlsx as given.
    EXPECT_NE(
        partOf(books[0], "xl/externalLinks/_rels/externalLink1.xml.rels").find("Target=\"sub/B2.xlsx\""),
        std::string::npos);
}

// OLE and DDE links are listed with their kind, but a relink never matches them, whether by folder
// prefix or by their whole target.
TEST(RelinkCommand, ListsDdeAndOleLinksByKindAndNeverChangesThem)
{
    TempFolder folder;
    // A link part holding an OLE link; with the oleObject relationship type as the fifth field it
    // is listed as OLE.
    const std::string ole = "<externalLink xmlns=\"" + std::string(MainNs) + "\"><oleLink xmlns:r=\"" +
                            RelNs +
                            "\" r:id=\"rId1\" progId=\"Word.Document.12\"><oleItems><oleItem name=\"Para1\" "
                            "advise=\"1\"/></oleItems></oleLink></externalLink>";
    const std::string book = linkedWorkbook(
        folder, "A.xlsx",
        R"(<row r="1"><c r="A1"><f>[1]S!A1+[2]!Para1</f><v>5</v></c><c r="B1"><f>[3]!'EUR='</f><v>1</v></c></row>)",
        {{"/mnt/old/a.xlsx", {"S"}, "", ""},
         {"/mnt/old/report.docx",
          {},
          "",
          ole,
          "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject"},
         {"", {}, "", ""}});
    const CliRun links = runCli(folder, "links", {book});
    EXPECT_EQ(links.out, "Filename,Link,Stored,Kind,Found,Formulas\r\n" + book +
                             ",/mnt/old/a.xlsx,/mnt/old/a.xlsx,workbook,no,1\r\n" + book +
                             ",/mnt/old/report.docx,/mnt/old/report.docx,OLE,no,1\r\n" + book +
                             ",Reuters|IDN,Reuters|IDN,DDE,,1\r\n");
    const std::string before = folder.file("before.xlsx");
    fs::copy_file(book, before);
    // /mnt/old/ prefixes both a.xlsx and report.docx, yet only the workbook link a.xlsx moves.
    const CliRun run =
        runCli(folder, "relink", {"--from", "/mnt/old/", "--to", "/mnt/new/", "--no-backup", book});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("re-pointed 1 link in 1 workbook"), std::string::npos) << run.err;
    EXPECT_NE(
        partOf(book, "xl/externalLinks/_rels/externalLink1.xml.rels").find("Target=\"/mnt/new/a.xlsx\""),
        std::string::npos);
    // The first link's relationships part is the only one named as changed.
    expectCarriedOver(before, book, {"xl/externalLinks/_rels/externalLink1.xml.rels"});
    // A whole target names only workbook links; OLE and DDE ones are left as they are.
    const std::string moved = readBytes(book);
    // Each whole target, the OLE file and the DDE topic, matches no link and leaves the workbook
    // byte-identical.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"/mnt/old/report.docx", "/mnt/new/report.docx"}, {"Reuters|IDN", "Other|IDN"}}) {
        const CliRun none = runCli(folder, "relink", {"--from", from, "--to", to, "--no-backup", book});
        EXPECT_EQ(none.status, 0) << none.err;
        EXPECT_NE(none.err.find("no link matched in 1 workbook"), std::string::npos)
            << from << ": " << none.err;
        EXPECT_EQ(readBytes(book), moved) << from;
    }
}

// Replacing the only formula that reads the link leaves the link in the workbook, now counted with
// 0 formulas.
TEST(LinksCommand, TheLastFormulaUsingALinkCanBeReplacedAndTheLinkStays)
{
    TempFolder folder;
    const std::string book =
        linkedWorkbook(folder, "A.xlsx", R"(<row r="1"><c r="A1"><f>[1]Sheet1!A1*2</f><v>2</v></c></row>)",
                       {{"data.xlsx", {"Sheet1"}, "", ""}});
    const CliRun replace =
        runCli(folder, "replace", {"--find", "[data.xlsx]Sheet1!A1*2", "--with", "1+1", "--no-backup", book});
    EXPECT_EQ(replace.status, 0) << replace.err;
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    EXPECT_EQ(application->open(book, false).sheet("Sheet1").formula(1, 1), "=1+1");
    const CliRun links = runCli(folder, "links", {book});
    // data.xlsx was never created here, so Found is no.
    EXPECT_EQ(links.out, "Filename,Link,Stored,Kind,Found,Formulas\r\n" + book + "," + dir(folder) +
                             "data.xlsx,data.xlsx,workbook,no,0\r\n");
}

} // namespace
