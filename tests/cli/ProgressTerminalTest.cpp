// quillon-cli shows its progress (workbook k of n) on stderr only when stderr is a terminal: run
// once with stderr on a pseudo-terminal, once with it in a file.

#include "cli/CliRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <unistd.h>

namespace {

using namespace writetest;

struct TerminalRun
{
    int status = -1;
    std::string terminal; // what the program wrote on the terminal
};

// Runs quillon-cli with stdin and stderr on a pseudo-terminal and stdout in a file.
TerminalRun runOnTerminal(const TempFolder& folder, const std::vector<std::string>& args)
{
    namespace fs = std::filesystem;
    const std::string cli = (fs::read_symlink("/proc/self/exe").parent_path() / "quillon-cli").string();
    const std::string out = folder.file("terminal-stdout.txt");
    std::vector<std::string> argv = {cli};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execv(cli.c_str(), pointers.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (child < 0)
        return run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.terminal.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has ended and the terminal is closed
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string book(const TempFolder& folder, const std::string& name)
{
    WorkbookLayout layout;
    layout.sheets = {
        {"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1</f><v>2</v></c></row>)")}};
    return makeWorkbook(folder, name, layout);
}

TEST(ProgressOnTerminal, ShownOnATerminalAndClearedBeforeAFailureAndAtTheEnd)
{
    TempFolder folder;
    const std::string first = book(folder, "First.xlsx");
    const std::string gone = folder.file("Gone.xlsx");
    const std::string edits = folder.file("edits.csv");
    std::ofstream(edits) << "Filename,Sheetname,Cell,New Formula\n"
                         << first << ",Sheet1,B1,=A1*2\n"
                         << gone << ",Sheet1,B1,=A1*3\n";

    const TerminalRun run = runOnTerminal(folder, {"apply", edits});

    EXPECT_EQ(run.status, 1) << run.terminal;
    const std::string clear = "\r\033[K";
    const std::size_t one = run.terminal.find(clear + "[1/2] " + first + clear);
    const std::size_t two = run.terminal.find(clear + "[2/2] " + gone + clear);
    ASSERT_NE(one, std::string::npos) << run.terminal;
    ASSERT_NE(two, std::string::npos) << run.terminal;
    EXPECT_LT(one, two);
    // The failure is written on a cleared line, and nothing of the progress is left after it.
    const std::size_t failure =
        run.terminal.find(clear + "cannot open " + gone + ": the file does not exist\r\n");
    EXPECT_GT(failure, two) << run.terminal;
    EXPECT_EQ(run.terminal.find("/2] ", failure), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("Workbooks that failed:", failure), std::string::npos) << run.terminal;

    // The same run with stderr in a file: the failure lines only.
    book(folder, "First.xlsx");
    const clitest::CliRun plain = clitest::runCli(folder, "apply", {edits});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.find("[1/2]"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("\033"), std::string::npos) << plain.err;
}

} // namespace
