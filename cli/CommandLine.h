#pragma once

// How every command of quillon-cli reads its arguments: a table of options, one reading of it.
// Options may stand anywhere before "--"; "-" and the empty word are paths, as is every word
// after "--". An option that takes a value takes the next word or what follows "=" in the same
// word (`--pattern xl*`, `--pattern=xl*`). "-h" and "--help" show the command's usage.

#include "cli/Commands.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Option
{
    std::string name; // with its dashes: "--pattern"
    // A flag has no `take`; `set` runs when it is given.
    std::function<void()> set;
    // An option with a value: takes it, or answers why it is refused (a usage error).
    std::function<std::optional<std::string>(const std::string& value)> take;
    // What the error names when the value is missing: "--backup needs a folder".
    std::string needs = "a value";
};

Option flag(std::string name, bool& target, bool value = true);
Option valueOption(std::string name, std::string& target);
Option valueOption(std::string name, std::function<std::optional<std::string>(const std::string&)> take,
                   std::string needs = "a value");

// The options more than one command has: the extension pattern for folders (not empty) and the
// engine (auto, builtin, libreoffice).
Option patternOption(std::string& pattern);
Option engineOption(std::optional<platform::spreadsheet::EngineChoice>& engine);

struct CommandLine
{
    std::string command; // "list"
    const char* usage;
    std::vector<Option> options;
};

// Reads `args`: the paths into `paths`, the options through the table. Returns nullopt when the
// command is to run; otherwise it has shown the usage (--help, exit status 0) or told a usage
// error (2), and the status to exit with.
std::optional<int> readArguments(const CommandLine& line, const Arguments& args,
                                 std::vector<std::string>& paths);

// Tells a usage error ("quillon-cli COMMAND: message"), with the usage after it when asked, and
// returns the exit status for it, 2.
int usageError(const CommandLine& line, const std::string& message, bool showUsage = false);

// The engine asked for on the command line, else the one QUILLON_ENGINE names (auto when unset);
// nullopt after telling, as a usage error, that QUILLON_ENGINE names none.
std::optional<platform::spreadsheet::EngineChoice>
chosenEngine(const CommandLine& line,
             std::optional<platform::spreadsheet::EngineChoice> asked = std::nullopt);

} // namespace cli
