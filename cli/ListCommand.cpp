// quillon-cli list: every formula cell of every worksheet as CSV, in the order the window's
// retrieval lists them (paths in order, worksheets in tab order, cells in reading order).

#include "cli/Commands.h"

#include "formulas/Csv.h"
#include "formulas/Problems.h"

#include "platform/ErrorReport.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace cli {

namespace {

namespace ss = platform::spreadsheet;

const char* const ListUsage =
    "Usage: quillon-cli list [--pattern P] [--engine E] PATH...\n"
    "\n"
    "Lists every formula cell of every worksheet of the workbooks as CSV on stdout:\n"
    "Filename,Sheetname,Cell,Formula,New Formula (the last column empty).\n"
    "A folder is walked with its subfolders for files matching the pattern.\n"
    "\n"
    "Options:\n"
    "  --pattern P   the extension to take from folders (default xl*; * for every file)\n"
    "  --engine E    auto (default), builtin or libreoffice; also QUILLON_ENGINE\n"
    "  --help        show this text\n"
    "\n"
    "Failures go to stderr, one line each; the run goes on. Exit status: 0 when every workbook\n"
    "was read, 1 when something failed, 2 for usage errors.\n";

struct Options
{
    std::string pattern = "xl*";
    std::optional<ss::EngineChoice> engine;
    std::vector<std::string> paths;
    bool help = false;
};

class CsvOut
{
public:
    CsvOut()
    {
        m_buffer.reserve(FlushSize + 4096);
        m_buffer += formulas::csv::ListHeader;
    }
    ~CsvOut() { flush(); }

    // The file and sheet fields are the same for a whole sheet: `prefix` is both, already
    // quoted where needed, with their commas.
    static std::string prefix(const std::string& file, const std::string& sheet)
    {
        std::string text;
        formulas::csv::appendField(text, file);
        text += ',';
        formulas::csv::appendField(text, sheet);
        text += ',';
        return text;
    }

    void row(const std::string& prefix, std::int32_t row, std::int32_t column, const std::string& formula)
    {
        m_buffer += prefix;
        char cell[24];
        char* end = cell;
        char letters[4];
        int n = 0;
        for (std::int32_t c = column; c > 0 && n < 4; c = (c - 1) / 26)
            letters[n++] = static_cast<char>('A' + (c - 1) % 26);
        while (n > 0)
            *end++ = letters[--n];
        end = std::to_chars(end, cell + sizeof cell - 1, row).ptr;
        *end++ = ',';
        m_buffer.append(cell, end);
        formulas::csv::appendField(m_buffer, formula);
        m_buffer += ",\r\n";
        if (m_buffer.size() > FlushSize)
            flush();
    }

    void flush()
    {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        std::fflush(stdout);
        m_buffer.clear();
    }

private:
    static constexpr std::size_t FlushSize = 1u << 18;
    std::string m_buffer;
};

// Returns 0 when the options are usable, else prints why and returns 2.
int parseOptions(const Arguments& args, Options& options)
{
    bool onlyPaths = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
        } else if (arg == "--") {
            onlyPaths = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--pattern" || arg == "--engine") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "quillon-cli list: %s needs a value\n", arg.c_str());
                return 2;
            }
            const std::string& value = args[++i];
            if (arg == "--pattern") {
                options.pattern = value;
            } else if (!(options.engine = ss::parseEngineChoice(value))) {
                std::fprintf(stderr,
                             "quillon-cli list: '%s' is not an engine: use auto, builtin or libreoffice\n",
                             value.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "quillon-cli list: unknown option '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (!options.help && options.paths.empty()) {
        std::fputs("quillon-cli list: no workbook given\n", stderr);
        std::fputs(ListUsage, stderr);
        return 2;
    }
    return 0;
}

// The walk's failures, one line each on stderr.
class StderrReporter final : public platform::ErrorReporter
{
public:
    void report(const QString& location, int step, const QString& description) override
    {
        std::fprintf(stderr, "quillon-cli list: %s (%sat line %d)\n", description.toUtf8().constData(),
                     location.toUtf8().constData(), step);
        failed = true;
    }
    bool failed = false;
};

// The workbooks the paths stand for: a file itself, a folder walked as the folder intake walks
// it with the pattern, in argument order.
std::vector<std::string> workbooksOf(const std::vector<std::string>& paths, const std::string& pattern,
                                     bool& failed)
{
    QStringList arguments;
    for (const std::string& path : paths)
        arguments.append(QString::fromStdString(path));
    StderrReporter reporter;
    std::vector<std::string> files;
    for (const QString& file : workbooks::expandPaths(arguments, QString::fromStdString(pattern), reporter))
        files.push_back(file.toStdString());
    failed = failed || reporter.failed;
    return files;
}

// One workbook, one engine instance, as the window's retrieval does it.
void listWorkbook(const std::string& path, ss::EngineChoice choice, CsvOut& out)
{
    ss::Engine& engine = ss::engineFor(path, choice);
    std::unique_ptr<ss::Application> application = engine.createInstance();
    bool template97 = path.size() >= 3 && path.compare(path.size() - 3, 3, "xlt") == 0;
    application->open(path, template97);
    application->setDisplayAlerts(false);
    ss::Workbook& workbook = application->workbook(application->workbookCount());
    const std::string fullName = workbook.fullName();
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        ss::Worksheet& sheet = workbook.worksheet(i);
        const std::string prefix = CsvOut::prefix(fullName, sheet.name());
        sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
            out.row(prefix, cell.row, cell.column, cell.formula);
            return true;
        });
    }
    application->quit();
}

} // namespace

int listCommand(const Arguments& args)
{
    Options options;
    if (int status = parseOptions(args, options))
        return status;
    if (options.help) {
        std::fputs(ListUsage, stdout);
        return 0;
    }
    ss::EngineChoice choice = ss::EngineChoice::Auto;
    try {
        choice = options.engine ? *options.engine : ss::engineChoiceFromEnvironment();
    } catch (const ss::EngineError& error) {
        std::fprintf(stderr, "quillon-cli list: %s\n", error.description());
        return 2;
    }

    formulas::ProblemLog problems;
    bool failed = false;
    const std::vector<std::string> files = workbooksOf(options.paths, options.pattern, failed);

    const bool progress = ::isatty(STDERR_FILENO) == 1;
    CsvOut out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress)
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, files.size(), files[i].c_str());
        try {
            listWorkbook(files[i], choice, out);
        } catch (const std::exception& error) {
            out.flush();
            if (progress)
                std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "%s\n", error.what());
            problems.add(QString::fromStdString(files[i]), QString::fromUtf8(error.what()));
            failed = true;
        }
    }
    if (progress)
        std::fputs("\r\033[K", stderr);
    // A batch over hundreds of workbooks ends with the few that failed, so they can be dealt with.
    if (!problems.empty())
        std::fprintf(stderr, "\nWorkbooks that failed:\n%s", problems.table().toUtf8().constData());
    return failed ? 1 : 0;
}

} // namespace cli
