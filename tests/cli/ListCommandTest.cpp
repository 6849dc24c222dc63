// quillon-cli list, run as the user runs it: the CSV it writes, in list order whatever the worker
// threads do, the failures on stderr, and its exit status.

#include "cli/CliRun.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace writetest;

using clitest::CliRun;

CliRun runList(const TempFolder& folder, const std::vector<std::string>& args)
{
    return clitest::runCli(folder, "list", args);
}

const std::string Header = "Filename,Sheetname,Cell,Formula,New Formula\r\n";

// A workbook whose one formula, in A1, names its number.
std::string numberedWorkbook(const TempFolder& folder, int n)
{
    WorkbookLayout layout;
    layout.sheets = {
        {"Sheet1", sheetXml("<row r=\"1\"><c r=\"A1\"><f>" + std::to_string(n) + "+1</f></c></row>")}};
    return makeWorkbook(folder, "Book" + std::to_string(n) + ".xlsx", layout);
}

// A sheet of `rows` formulas in column A, one shared group: a few kilobytes zipped, a few
// megabytes of CSV.
std::string bigWorkbook(const TempFolder& folder, int rows)
{
    std::string data = R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A)" + std::to_string(rows) +
                       R"(" si="0">B1*2</f></c></row>)";
    for (int r = 2; r <= rows; ++r)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><f t=\"shared\" si=\"0\"/></c></row>";
    WorkbookLayout layout;
    layout.sheets = {{"Big", sheetXml(data, "A1:A" + std::to_string(rows))}};
    return makeWorkbook(folder, "Big.xlsx", layout);
}

TEST(ListCommand, ManyWorkbooksComeOutInListOrderAsOneByOne)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int n = 1; n <= 40; ++n) {
        paths.push_back(numberedWorkbook(folder, n));
        if (n == 7)
            paths.push_back(bigWorkbook(folder, 120000)); // more rows than are held back
        if (n == 20) {
            paths.push_back(folder.file("Damaged.xlsx"));
            std::ofstream(paths.back(), std::ios::binary) << "PK\x03\x04 not really a zip";
        }
    }
    std::string expected = Header;
    std::string expectedErr;
    for (const std::string& path : paths) {
        const CliRun one = runList(folder, {path});
        ASSERT_EQ(one.out.substr(0, Header.size()), Header);
        expected += one.out.substr(Header.size());
        expectedErr += one.err.substr(0, one.err.find('\n') + 1);
    }

    const CliRun all = runList(folder, paths);
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out.size(), expected.size());
    EXPECT_TRUE(all.out == expected) << "the rows differ from listing the workbooks one by one";
    EXPECT_NE(all.out.find(folder.file("Book7.xlsx") + ",Sheet1,A1,=7+1,\r\n" + folder.file("Big.xlsx") +
                           ",Big,A1,=B1*2,\r\n"),
              std::string::npos);
    EXPECT_NE(all.out.find(",Big,A120000,=B120000*2,\r\n" + folder.file("Book8.xlsx")), std::string::npos);
    EXPECT_EQ(all.err.substr(0, all.err.find('\n') + 1), expectedErr);
    EXPECT_EQ(expectedErr, "cannot open " + folder.file("Damaged.xlsx") +
                               ": it is damaged: the zip package is truncated (its directory is missing)\n");
    EXPECT_NE(all.err.find("Workbooks that failed:"), std::string::npos);
}

// Rows are written in large blocks, not as each workbook ends; a failure still comes out after the
// rows of the workbooks before it and before those after it, where both streams go to one file.
TEST(ListCommand, FailuresStayBetweenTheirNeighboursRowsInOneStream)
{
    TempFolder folder;
    const std::string first = numberedWorkbook(folder, 1);
    const std::string damaged = folder.file("Damaged.xlsx");
    std::ofstream(damaged, std::ios::binary) << "not a zip at all";
    const std::string last = numberedWorkbook(folder, 2);
    namespace fs = std::filesystem;
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "quillon-cli";
    const std::string both = folder.file("both.txt");
    const std::string line =
        "'" + cli.string() + "' list '" + first + "' '" + damaged + "' '" + last + "' >'" + both + "' 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(line.c_str())), 1);
    const std::string text = readBytes(both);
    const std::size_t firstRow = text.find(first + ",Sheet1,A1,=1+1,");
    const std::size_t failure = text.find("cannot open " + damaged + ":");
    const std::size_t lastRow = text.find(last + ",Sheet1,A1,=2+1,");
    ASSERT_NE(firstRow, std::string::npos) << text;
    ASSERT_NE(failure, std::string::npos) << text;
    ASSERT_NE(lastRow, std::string::npos) << text;
    EXPECT_LT(firstRow, failure) << text;
    EXPECT_LT(failure, lastRow) << text;
}

// A list that cannot be written (here a full disk) is a failure, not a success with rows missing:
// both for rows gathered in stdio's buffer and for the large chunks written past it.
TEST(ListCommand, AnOutputThatCannotBeWrittenFails)
{
    TempFolder folder;
    const std::string small = numberedWorkbook(folder, 1);
    const std::string big = bigWorkbook(folder, 120000);
    namespace fs = std::filesystem;
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "quillon-cli";
    for (const std::string& path : {small, big}) {
        SCOPED_TRACE(path);
        const std::string line =
            "'" + cli.string() + "' list '" + path + "' >/dev/full 2>'" + folder.file("stderr.txt") + "'";
        const int status = std::system(line.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readBytes(folder.file("stderr.txt")),
                  "quillon-cli list: cannot write the list to standard output: No space left on device\n");
    }
}

TEST(ListCommand, FieldsAreQuotedAsCsvWants)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {
        {"Q1, Q2", sheetXml(R"(<row r="2"><c r="AB2" t="str"><f>"say ""hi"""&amp;A1</f></c></row>)")}};
    const std::string path = makeWorkbook(folder, "Plan, final.xlsx", layout);
    const CliRun run = runList(folder, {path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              Header + "\"" + path + "\",\"Q1, Q2\",AB2,\"=\"\"say \"\"\"\"hi\"\"\"\"\"\"&A1\",\r\n");
}

TEST(ListCommand, UsageErrorsExitWithTwo)
{
    TempFolder folder;
    EXPECT_EQ(runList(folder, {}).status, 2);
    EXPECT_EQ(runList(folder, {"--pattern"}).status, 2);
    EXPECT_EQ(runList(folder, {"--engine", "excel", "x.xlsx"}).status, 2);
    EXPECT_EQ(runList(folder, {"--sort", "x.xlsx"}).status, 2);
    const CliRun help = runList(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quillon-cli list", 0), 0u);
}

} // namespace
