#pragma once

// Runs the quillon-cli built beside the test program, as a user runs it, with its output and
// errors caught in files of a temporary folder.

#include "platform/spreadsheet/WriteFixtures.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace clitest {

struct CliRun
{
    int status = -1;
    std::string out;
    std::string err;
};

inline CliRun runCli(const writetest::TempFolder& folder, const std::string& command,
                     const std::vector<std::string>& args)
{
    namespace fs = std::filesystem;
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "quillon-cli";
    std::string line = "'" + cli.string() + "' " + command;
    for (const auto& a : args)
        line += " '" + a + "'";
    line += " >'" + folder.file("stdout.txt") + "' 2>'" + folder.file("stderr.txt") + "'";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, writetest::readBytes(folder.file("stdout.txt")),
            writetest::readBytes(folder.file("stderr.txt"))};
}

} // namespace clitest
