// quillon-cli replace, run as the user runs it: the changes it prints, what it writes back, the
// copies it keeps, and the table of workbooks that failed.

#include "cli/CliRun.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include <gtest/gtest.h>

namespace {

using namespace writetest;

using clitest::CliRun;

CliRun runReplace(const TempFolder& folder, const std::vector<std::string>& args)
{
    return clitest::runCli(folder, "replace", args);
}

std::string formulaOf(const std::string& path, int row, int column)
{
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    return application->open(path, false).sheet("Summary").formula(row, column);
}

// Summary!A1 refers to the sheets Q1 and Q10, A2 holds "Q1" as text, A3 would break when its "1"
// became "1+". Q2 is there to be referred to instead of Q1.
std::string budget(const TempFolder& folder)
{
    WorkbookLayout layout;
    layout.sheets = {
        {"Summary", sheetXml(R"(<row r="1"><c r="A1"><f>'Q1'!A1+'Q10'!A1</f><v>0</v></c></row>)"
                             R"(<row r="2"><c r="A2" t="str"><f>"Q1"&amp;'Q1'!B1</f><v>Q1</v></c></row>)"
                             R"(<row r="3"><c r="A3"><f>SUM(1)</f><v>1</v></c></row>)")},
        {"Q1", sheetXml("")},
        {"Q10", sheetXml("")},
        {"Q2", sheetXml("")}};
    return makeWorkbook(folder, "Budget.xlsx", layout);
}

TEST(ReplaceCommand, DryRunPrintsTheChangesAndWritesNothing)
{
    TempFolder folder;
    const std::string book = budget(folder);
    const std::string before = readBytes(book);
    const CliRun run =
        runReplace(folder, {"--find", "Q1", "--with", "Q2", "--whole-reference", "--dry-run", book});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Filename,Sheetname,Cell,Formula,New Formula\r\n" + book +
                           ",Summary,A1,='Q1'!A1+'Q10'!A1,='Q2'!A1+'Q10'!A1\r\n" + book +
                           ",Summary,A2,\"=\"\"Q1\"\"&'Q1'!B1\",\"=\"\"Q1\"\"&'Q2'!B1\"\r\n");
    EXPECT_EQ(readBytes(book), before);
}

TEST(ReplaceCommand, WritesTheChangesAfterKeepingACopy)
{
    TempFolder folder;
    const std::string book = budget(folder);
    const std::string before = readBytes(book);
    const std::string backups = folder.file("backups");
    const CliRun run =
        runReplace(folder, {"--find", "Q1", "--with", "Q2", "--whole-reference", "--backup", backups, book});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(formulaOf(book, 1, 1), "='Q2'!A1+'Q10'!A1");
    EXPECT_EQ(formulaOf(book, 2, 1), "=\"Q1\"&'Q2'!B1");
    EXPECT_EQ(formulaOf(book, 3, 1), "=SUM(1)");
    // One run folder, holding the workbook as it was under its absolute path.
    std::vector<fs::path> runs(fs::directory_iterator(backups), fs::directory_iterator{});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(readBytes(runs[0].string() + book), before);
}

TEST(ReplaceCommand, ReportsRefusedChangesAndFailedWorkbooksAndGoesOn)
{
    TempFolder folder;
    const std::string book = budget(folder);
    const std::string broken = folder.file("Broken.xlsx");
    std::ofstream(broken) << "not a workbook";
    const CliRun run = runReplace(folder, {"--find", "1)", "--with", "1+)", "--no-backup", broken, book});
    EXPECT_EQ(run.status, 1);
    // The change of A3 would not parse: reported, not made; the broken workbook is in the table.
    EXPECT_NE(run.err.find(book + ", sheet Summary, cell A3: =SUM(1+) would not be a valid formula"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 workbook(s) had problems:\nFile"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n" + broken + "  "), std::string::npos) << run.err;
    EXPECT_EQ(formulaOf(book, 3, 1), "=SUM(1)");
    EXPECT_EQ(run.out, "Filename,Sheetname,Cell,Formula,New Formula\r\n");
}

// Workbooks are worked on side by side: the changes, the failures and the table still come in
// the order of the paths, and a refused change is not its workbook's problem.
TEST(ReplaceCommand, ManyWorkbooksReportInTheOrderGiven)
{
    TempFolder folder;
    std::vector<std::string> args = {"--find", "B1", "--with", "B1+", "--no-backup"};
    std::string out = "Filename,Sheetname,Cell,Formula,New Formula\r\n";
    std::vector<std::string> starts; // of the failure lines, in order
    std::string broken;
    for (int i = 0; i < 9; ++i) {
        const std::string name = "Book" + std::to_string(i) + ".xlsx";
        if (i == 4) {
            broken = folder.file(name);
            std::ofstream(broken) << "not a workbook";
            args.push_back(broken);
            starts.push_back("cannot open " + broken + ": ");
            continue;
        }
        // A1 would become SUM(B1+): refused; A2 becomes B1++1.
        WorkbookLayout layout;
        layout.sheets = {{"Summary", sheetXml(R"(<row r="1"><c r="A1"><f>SUM(B1)</f><v>0</v></c></row>)"
                                              R"(<row r="2"><c r="A2"><f>B1+1</f><v>1</v></c></row>)")}};
        const std::string book = makeWorkbook(folder, name, layout);
        args.push_back(book);
        out += book + ",Summary,A2,=B1+1,=B1++1\r\n";
        starts.push_back(book + ", sheet Summary, cell A1: =SUM(B1+) would not be a valid formula");
    }
    const CliRun run = runReplace(folder, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, out);
    // The failure lines in the order of the paths, then the table with the broken workbook only.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = run.err.find('\n', from)) != std::string::npos && end > from; from = end + 1)
        lines.push_back(run.err.substr(from, end - from));
    ASSERT_EQ(lines.size(), starts.size()) << run.err;
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind(starts[k], 0), 0u) << lines[k];
    EXPECT_NE(run.err.find("\n1 workbook(s) had problems:\nFile"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n" + broken + "  "), std::string::npos) << run.err;
}

TEST(ReplaceCommand, UsageErrors)
{
    TempFolder folder;
    EXPECT_EQ(runReplace(folder, {"--find", "x", "a.xlsx"}).status, 2);
    const CliRun bad = runReplace(folder, {"--find", "(", "--with", "", "--regex", "a.xlsx"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("The regular expression \"(\" is not valid"), std::string::npos) << bad.err;
}

// A trial run sets every cell as the real run does and saves nothing: it prints the same changes
// and the same refusals, the engine's included (a cell of an array formula cannot change alone).
TEST(ReplaceCommand, DryRunShowsExactlyWhatTheRealRunDoes)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {
        {"Summary", sheetXml(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c>)"
                             R"(<c r="C1"><f t="array" ref="C1:C2">A1:A2</f><v>2</v></c></row>)"
                             R"(<row r="2"><c r="C2"><v>0</v></c></row>)")}};
    const std::string book = makeWorkbook(folder, "Arrays.xlsx", layout);
    const std::string before = readBytes(book);
    const CliRun trial = runReplace(folder, {"--find", "A1", "--with", "A3", "--dry-run", book});
    EXPECT_EQ(readBytes(book), before);
    const CliRun real = runReplace(folder, {"--find", "A1", "--with", "A3", "--no-backup", book});
    EXPECT_EQ(trial.out, real.out);
    EXPECT_EQ(trial.err, real.err);
    EXPECT_EQ(trial.status, real.status);
    EXPECT_NE(real.out.find(",Summary,B1,=A1*2,=A3*2\r\n"), std::string::npos) << real.out;
    EXPECT_EQ(formulaOf(book, 1, 2), "=A3*2");
    EXPECT_EQ(real.err.rfind("cannot change cell C1 of sheet 'Summary' in " + book +
                                 ": You can't change part of an array.\n",
                             0),
              0u)
        << real.err;
    EXPECT_EQ(real.out.find(",C1,"), std::string::npos) << real.out;
}

} // namespace
