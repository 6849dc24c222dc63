// quillon-cli apply, run as the user runs it: the edit list's format, the rows it applies, what
// it reports and its exit status.

#include "cli/CliRun.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace writetest;

clitest::CliRun runApply(const TempFolder& folder, const std::vector<std::string>& args)
{
    return clitest::runCli(folder, "apply", args);
}

std::string formulaOf(const std::string& path, int row, int column)
{
    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    return application->open(path, false).sheet("Sheet1").formula(row, column);
}

std::string workbook(const TempFolder& folder)
{
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1</f><v>2</v></c>)"
                                         R"(<c r="C1"><f t="array" ref="C1:C2">A1:A2</f><v>2</v></c></row>)"
                                         R"(<row r="2"><c r="C2"><v>0</v></c></row>)")}};
    return makeWorkbook(folder, "Book.xlsx", layout);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ApplyCommand, TakesAnyColumnOrderQuotedFieldsAndABom)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "\xEF\xBB\xBFNew Formula,Cell,Formula,Sheetname,Filename\r\n"
                     "\"=IF(A1>1,\"\"big\"\",\"\"small\"\")\",B1,=A1,Sheet1," +
                         book + "\r\n\"=A1+\n1\",D1,,Sheet1," + book + "\r\n");
    const clitest::CliRun run = runApply(folder, {edits});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(formulaOf(book, 1, 2), "=IF(A1>1,\"big\",\"small\")");
    EXPECT_EQ(formulaOf(book, 1, 4), "=A1+\n1");
}

TEST(ApplyCommand, EmptyNewFormulaOnlyWithAllowEmpty)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n" + book + ",Sheet1,B1,\n");
    EXPECT_EQ(runApply(folder, {edits}).status, 0);
    EXPECT_EQ(formulaOf(book, 1, 2), "=A1");
    EXPECT_EQ(runApply(folder, {"--allow-empty", edits}).status, 0);
    EXPECT_EQ(formulaOf(book, 1, 2), "");
}

TEST(ApplyCommand, ReportsAFailedRowAtItsRowAndAWorkbookThatCannotBeOpenedOnce)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    const std::string missing = folder.file("Missing.xlsx");
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n" + missing + ",Sheet1,A1,=1\n" + book +
                         ",Sheet1,C2,=1\n" + missing + ",Sheet1,A2,=2\n" + book + ",Sheet1,B1,=A1*3\n");
    const clitest::CliRun run = runApply(folder, {edits});
    EXPECT_EQ(run.status, 1);
    // The workbooks in the order of their first row; the missing one once for both its rows.
    const std::string lines =
        "cannot open " + missing + ": the file does not exist\n" + book +
        ", sheet 'Sheet1', cell C2 (row 3): cannot change cell C2 of sheet 'Sheet1' in " + book +
        ": You can't change part of an array.\n";
    EXPECT_EQ(run.err.substr(0, lines.size()), lines);
    // The run ends with the table of the workbooks that failed, each once: not the one whose
    // other rows were saved.
    const std::string table = run.err.substr(std::min(lines.size(), run.err.size()));
    EXPECT_EQ(table.rfind("\nWorkbooks that failed:\nFile", 0), 0u) << table;
    EXPECT_EQ(table.find("\n" + book + " "), std::string::npos) << table;
    EXPECT_NE(table.find("\n" + missing + " "), std::string::npos) << table;
    EXPECT_EQ(formulaOf(book, 1, 2), "=A1*3");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ApplyCommand, RefusesAWorkbookOpenInAnotherProgram)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    writeFile(folder.file(".~lock.Book.xlsx#"), ",someone,host,01.01.2026 10:00,someone;\n");
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n" + book + ",Sheet1,B1,=A1*3\n");
    const clitest::CliRun run = runApply(folder, {edits});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("cannot save " + book +
                     ": it is open in another program (lock file .~lock.Book.xlsx#); close it there, or "
                     "delete the lock file if that program is no longer running"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(formulaOf(book, 1, 2), "=A1");
}

TEST(ApplyCommand, WritesNothingFromAListThatCannotBeReadExactly)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    const std::string before = readBytes(book);
    const std::string edits = folder.file("edits.csv");
    // A good row first: a bad one later still stops the whole list.
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n" + book + ",Sheet1,B1,=A1*3\n" + book +
                         ",Sheet1,D1,\"=A1-B1\"x\n");
    const clitest::CliRun run = runApply(folder, {edits});
    // The list is refused, not the command line: exit 1, as for any failure.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillon-cli apply: " + edits +
                           ": line 3: text after the closing quote of a field; nothing was written\n");
    EXPECT_TRUE(readBytes(book) == before);
}

TEST(ApplyCommand, RefusesAListOverTheLimit)
{
    TempFolder folder;
    // A sparse file: over the limit without the disk or the time to write one.
    const std::string edits = folder.file("huge.csv");
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n");
    std::filesystem::resize_file(edits, (std::uintmax_t(256) << 20) + 1);
    const clitest::CliRun run = runApply(folder, {edits});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "quillon-cli apply: cannot read " + edits +
                           ": the edit list is larger than 256 MiB, the most this program reads\n");
}

TEST(ApplyCommand, BackupKeepsACopyOfEachWorkbookBeforeItsFirstSave)
{
    TempFolder folder;
    const std::string book = workbook(folder);
    std::ifstream original(book, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n" + book + ",Sheet1,B1,=A1*3\n" + book +
                         ",Sheet1,B1,=A1*4\n");
    const std::string backups = folder.file("backups");
    const clitest::CliRun run = runApply(folder, {"--backup", backups, edits});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(formulaOf(book, 1, 2), "=A1*4");

    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::directory_iterator(backups))
        if (entry.is_directory())
            runs.push_back(entry.path());
    ASSERT_EQ(runs.size(), 1u);
    // The copy lies at the workbook's absolute path below the run folder and holds the workbook as
    // it was before the run, not after its first edit.
    std::ifstream copy(runs[0].string() + book, std::ios::binary);
    ASSERT_TRUE(copy.good());
    const std::string kept((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, before);
    EXPECT_EQ(runApply(folder, {"--backup"}).status, 2);
}

TEST(ApplyCommand, UsageErrors)
{
    TempFolder folder;
    const std::string edits = folder.file("edits.csv");
    writeFile(edits, "Filename,Cell,New Formula\nx.xlsx,A1,=1\n");
    EXPECT_EQ(runApply(folder, {}).status, 2);
    EXPECT_EQ(runApply(folder, {"--bogus", edits}).status, 2);
    EXPECT_EQ(runApply(folder, {folder.file("none.csv")}).status, 2);
    const clitest::CliRun missing = runApply(folder, {edits});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "quillon-cli apply: " + edits + " lacks the column(s) Sheetname\n");
    // A list that cannot be read exactly is a failure of the list, not of the command line.
    writeFile(edits, "Filename,Sheetname,Cell,New Formula\n\"x.xlsx,Sheet1,A1,=1\n");
    EXPECT_EQ(runApply(folder, {edits}).status, 1);
    const clitest::CliRun help = runApply(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The note on skipped rows belongs to --allow-empty; the usage line names every option.
    EXPECT_EQ(help.out.rfind("Usage: quillon-cli apply [--allow-empty] [--backup DIR] EDITS\n", 0), 0u);
    EXPECT_NE(
        help.out.find("  --allow-empty  also apply rows whose New Formula is empty: they empty their cells\n"
                      "                 (without it such rows are skipped)\n"
                      "  --backup DIR"),
        std::string::npos)
        << help.out;
}

} // namespace
