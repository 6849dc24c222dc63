// What every command of quillon-cli shares: one reading of its options, and standard output
// that fails the run loudly when what it prints cannot be written.

#include "cli/CliRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace writetest;

struct ShellRun
{
    int status = -1;
    std::string err;
};

// Runs quillon-cli with stdout sent where `stdoutRedirection` says (">/dev/full", ">&-").
ShellRun runWithStdout(const TempFolder& folder, const std::string& stdoutRedirection,
                       const std::vector<std::string>& args)
{
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "quillon-cli";
    std::string line = "'" + cli.string() + "'";
    for (const auto& a : args)
        line += " '" + a + "'";
    line += " " + stdoutRedirection + " 2>'" + folder.file("stderr.txt") + "'";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(folder.file("stderr.txt"))};
}

std::string bookWithOneFormula(const TempFolder& folder)
{
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row>)")}};
    return makeWorkbook(folder, "Book.xlsx", layout);
}

// Every command that prints a list fails with 1, naming the reason, when the list cannot be
// written: to a full disk, or to a standard output its caller closed.
TEST(CommandLine, AnOutputThatCannotBeWrittenFailsEveryCommand)
{
    TempFolder folder;
    const std::string book = bookWithOneFormula(folder);
    const std::vector<std::vector<std::string>> commands = {
        {"files", book},
        {"list", book},
        {"links", book},
        {"replace", "--find", "1", "--with", "2", "--dry-run", book},
        {"relink", "--from", "a.xlsx", "--to", "b.xlsx", "--dry-run", book},
    };
    const struct
    {
        const char* redirection;
        const char* reason;
    } outputs[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& args : commands) {
        for (const auto& output : outputs) {
            SCOPED_TRACE(args.front() + " " + output.redirection);
            const ShellRun run = runWithStdout(folder, output.redirection, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("quillon-cli " + args.front() +
                                   ": cannot write the list to standard output: " + output.reason + "\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

// One reading of the options for every command: a value given with "=" is the value given
// after the option, and the same mistakes are refused alike.
TEST(CommandLine, EveryCommandReadsItsOptionsAlike)
{
    TempFolder folder;
    const std::string book = bookWithOneFormula(folder);
    fs::create_directory(folder.file("sub"));
    fs::copy_file(book, folder.file("sub/Book.xlsm"));
    const std::string sub = folder.file("sub");
    for (const char* command : {"files", "list"}) {
        SCOPED_TRACE(command);
        const clitest::CliRun apart = clitest::runCli(folder, command, {"--pattern", "xlsm", sub});
        const clitest::CliRun joined = clitest::runCli(folder, command, {"--pattern=xlsm", sub});
        EXPECT_EQ(apart.status, 0) << apart.err;
        EXPECT_NE(apart.out.find("Book.xlsm"), std::string::npos) << apart.out;
        EXPECT_EQ(joined.out, apart.out);
        EXPECT_EQ(joined.status, apart.status);
    }
    const clitest::CliRun replace =
        clitest::runCli(folder, "replace", {"--find=1+1", "--with=3", "--dry-run", book});
    EXPECT_EQ(replace.status, 0) << replace.err;
    EXPECT_NE(replace.out.find(",=1+1,=3\r\n"), std::string::npos) << replace.out;

    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"list", "--bogus", book}, "quillon-cli list: unknown option '--bogus'\n"},
        {{"replace", "--find", "1", "--with", "2", "--dry-run=yes", book},
         "quillon-cli replace: unknown option '--dry-run=yes'\n"},
        {{"relink", "--from", "a", "--to"}, "quillon-cli relink: --to needs a value\n"},
        {{"apply", "--backup"}, "quillon-cli apply: --backup needs a folder\n"},
        {{"links", "--pattern=", book}, "quillon-cli links: the pattern must not be empty\n"},
        {{"replace", "--find", "1", "--with", "2", "--pattern", "", book},
         "quillon-cli replace: the pattern must not be empty\n"},
        {{"list", "--engine", "excel", book},
         "quillon-cli list: 'excel' is not an engine: use auto, builtin or libreoffice\n"},
    };
    for (const auto& usage : refused) {
        SCOPED_TRACE(usage.args.front() + " " + usage.args[1]);
        const clitest::CliRun run =
            clitest::runCli(folder, usage.args.front(), {usage.args.begin() + 1, usage.args.end()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), usage.err);
        EXPECT_EQ(run.out, "");
    }

    // An engine named in the environment that is none is a usage error of every command that
    // opens workbooks.
    ::setenv("QUILLON_ENGINE", "excel", 1);
    const std::vector<std::vector<std::string>> opening = {
        {"list", book}, {"apply", folder.file("edits.csv")}, {"replace", "--find", "1", "--with", "2", book}};
    for (const auto& args : opening) {
        SCOPED_TRACE(args.front());
        const clitest::CliRun run = clitest::runCli(folder, args.front(), {args.begin() + 1, args.end()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("quillon-cli " + args.front() + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("excel"), std::string::npos) << run.err;
    }
    ::unsetenv("QUILLON_ENGINE");
}

} // namespace
