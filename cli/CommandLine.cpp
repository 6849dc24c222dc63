/*
 * Builds the entries of a command's option table and reads a command's words against that table in
 * one pass. Each entry's `set` or `take` is called while the words are read, and writes through a
 * reference captured when the entry was built. The variables it targets must therefore outlive the
 * table, and a repeated option leaves its last value. Usage errors and the engine choice are
 * reported through `usageError`, which returns exit status 2.
 */
#include "cli/CommandLine.h"

#include <cstdio>
#include <utility>

namespace cli {

Option flag(std::string name, bool& target, bool value)
{
    Option option;
    option.name = std::move(name);
    // Captures `target` by reference, so the bool must outlive the returned Option.
    option.set = [&target, value] { target = value; };
    return option;
}

Option valueOption(std::string name, std::string& target)
{
    // Stores any value, the empty string included, and never refuses it.
    return valueOption(std::move(name), [&target](const std::string& value) -> std::optional<std::string> {
        target = value;
        return std::nullopt;
    });
}

Option valueOption(std::string name, std::function<std::optional<std::string>(const std::string&)> take,
                   std::string needs)
{
    Option option;
    option.name = std::move(name);
    option.take = std::move(take);
    option.needs = std::move(needs);
    return option;
}

Option patternOption(std::string& pattern)
{
    return valueOption("--pattern", [&pattern](const std::string& value) -> std::optional<std::string> {
        if (value.empty())
            return "the pattern must not be empty";
        pattern = value;
        return std::nullopt;
    });
}

Option engineOption(std::optional<platform::spreadsheet::EngineChoice>& engine)
{
    return valueOption("--engine", [&engine](const std::string& value) -> std::optional<std::string> {
        // The parsed result is assigned even when it fails, so a refused word leaves `engine`
        // empty.
        if (!(engine = platform::spreadsheet::parseEngineChoice(value)))
            return "'" + value + "' is not an engine: use auto, builtin or libreoffice";
        return std::nullopt;
    });
}

int usageError(const CommandLine& line, const std::string& message, bool showUsage)
{
    std::fprintf(stderr, "quillon-cli %s: %s\n", line.command.c_str(), message.c_str());
    if (showUsage)
        std::fputs(line.usage, stderr);
    return 2;
}

std::optional<int> readArguments(const CommandLine& line, const Arguments& args,
                                 std::vector<std::string>& paths)
{
    bool help = false;
    bool onlyPaths = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Once "--" has been seen, every later word is a path, even "-h" or one that starts with
        // dashes.
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const Option* option = nullptr;
        // There is no break, so when two entries share a name the later one in the table is used.
        for (const Option& candidate : line.options)
            if (candidate.name == name)
                option = &candidate;
        // A flag takes no value: "--dry-run=yes" is no option of ours.
        if (!option || (!option->take && equals != std::string::npos))
            return usageError(line, "unknown option '" + arg + "'", true);
        if (!option->take) {
            option->set();
            continue;
        }
        std::string value;
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return usageError(line, name + " needs " + option->needs);
        // The first refused value ends the reading, and the words after it are not read.
        if (const std::optional<std::string> refused = option->take(value))
            return usageError(line, *refused);
    }
    // Help is only shown after every word has been read, so an unknown option or a refused value
    // returns 2 even when --help was given.
    if (help) {
        std::fputs(line.usage, stdout);
        return 0;
    }
    return std::nullopt;
}

std::optional<platform::spreadsheet::EngineChoice>
chosenEngine(const CommandLine& line, std::optional<platform::spreadsheet::EngineChoice> asked)
{
    if (asked)
        return asked;
    try {
        return platform::spreadsheet::engineChoiceFromEnvironment();
    } catch (const platform::spreadsheet::EngineError& error) {
        usageError(line, error.description());
        // The status from `usageError` is dropped here, and the caller must return its own exit
        // status.
        return std::nullopt;
    }
}

} // namespace cli
