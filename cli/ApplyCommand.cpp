// quillon-cli apply: writes the New Formula of every row of an edit list back into its workbook,
// one open, set and save per row in list order, as the window's apply job does.

#include "cli/Commands.h"

#include "formulas/Backups.h"
#include "formulas/Csv.h"
#include "formulas/Problems.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace {

namespace ss = platform::spreadsheet;

const char* const ApplyUsage =
    "Usage: quillon-cli apply [--allow-empty] [--backup DIR] EDITS.csv\n"
    "\n"
    "Writes the New Formula of every row of EDITS.csv into the row's cell and saves the workbook\n"
    "in place, one row at a time in file order. EDITS.csv is CSV (UTF-8) with at least the columns\n"
    "Filename, Sheetname, Cell and New Formula, in any order; other columns are ignored, so an\n"
    "edited 'quillon-cli list' output can be used.\n"
    "\n"
    "Options:\n"
    "  --allow-empty  also apply rows whose New Formula is empty: they empty their cells\n"
    "                 (without it such rows are skipped)\n"
    "  --backup DIR   before a workbook's first save in this run, keep a copy of it in a new run\n"
    "                 folder under DIR (the workbook's absolute path below it)\n"
    "  --help         show this text\n"
    "\n"
    "The engine is chosen as for 'list' (QUILLON_ENGINE: auto, builtin or libreoffice).\n"
    "Failures go to stderr, one line each naming the file, sheet, cell and reason; the run goes\n"
    "on. Exit status: 0 when every row was applied, 1 when something failed, 2 for usage errors.\n";

using Record = formulas::csv::Record;

struct Columns
{
    std::size_t file = 0;
    std::size_t sheet = 0;
    std::size_t cell = 0;
    std::size_t formula = 0;
};

// The columns by header name (case and surrounding spaces ignored); nullopt with the missing
// names when one is absent.
std::optional<Columns> findColumns(const Record& header, std::string& missing)
{
    auto find = [&](const char* name) -> std::optional<std::size_t> {
        if (auto index = formulas::csv::column(header, name))
            return index;
        missing += (missing.empty() ? "" : ", ") + std::string(name);
        return std::nullopt;
    };
    const auto file = find("Filename");
    const auto sheet = find("Sheetname");
    const auto cell = find("Cell");
    const auto formula = find("New Formula");
    if (!file || !sheet || !cell || !formula)
        return std::nullopt;
    return Columns{*file, *sheet, *cell, *formula};
}

// One row: a fresh engine instance opens the workbook, the cell gets the text, the workbook is
// saved in place and the instance ends.
void applyRow(const std::string& path, const std::string& sheetName, const std::string& cell,
              const std::string& text, ss::EngineChoice choice, formulas::SaveHook* backup)
{
    ss::Engine& engine = ss::engineFor(path, choice);
    std::unique_ptr<ss::Application> application = engine.createInstance();
    const bool template97 = path.size() >= 3 && path.compare(path.size() - 3, 3, "xlt") == 0;
    application->open(path, template97);
    application->setDisplayAlerts(false);
    ss::Workbook& workbook = application->workbook(application->workbookCount());
    workbook.sheet(sheetName).setFormula(cell, text);
    if (backup != nullptr) {
        // No copy, no save: a workbook is never changed without its copy in the backup run.
        const QString fullName = QString::fromStdString(workbook.fullName());
        backup->beforeSave(fullName);
        workbook.save();
        backup->afterSave(fullName);
    } else {
        workbook.save();
    }
    application->quit();
}

struct Options
{
    bool allowEmpty = false;
    bool help = false;
    std::string edits;
    std::string backup; // folder of backup runs; empty for none
};

int parseOptions(const Arguments& args, Options& options)
{
    bool onlyPaths = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!onlyPaths && arg == "--backup") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fputs("quillon-cli apply: --backup needs a folder\n", stderr);
                return 2;
            }
            options.backup = args[++i];
            continue;
        }
        if (!onlyPaths && arg == "--") {
            onlyPaths = true;
        } else if (!onlyPaths && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!onlyPaths && arg == "--allow-empty") {
            options.allowEmpty = true;
        } else if (!onlyPaths && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quillon-cli apply: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (options.edits.empty()) {
            options.edits = arg;
        } else {
            std::fputs("quillon-cli apply: give one edit list\n", stderr);
            return 2;
        }
    }
    if (!options.help && options.edits.empty()) {
        std::fputs("quillon-cli apply: no edit list given\n", stderr);
        std::fputs(ApplyUsage, stderr);
        return 2;
    }
    return 0;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return content.str();
}

} // namespace

int applyCommand(const Arguments& args)
{
    Options options;
    if (int status = parseOptions(args, options))
        return status;
    if (options.help) {
        std::fputs(ApplyUsage, stdout);
        return 0;
    }
    ss::EngineChoice choice = ss::EngineChoice::Auto;
    try {
        choice = ss::engineChoiceFromEnvironment();
    } catch (const ss::EngineError& error) {
        std::fprintf(stderr, "quillon-cli apply: %s\n", error.description());
        return 2;
    }
    const auto text = options.edits == "-" ? readFile("/dev/stdin") : readFile(options.edits);
    if (!text) {
        std::fprintf(stderr, "quillon-cli apply: cannot read %s\n", options.edits.c_str());
        return 2;
    }
    const formulas::csv::ParseResult parsed = formulas::csv::parse(*text);
    const std::vector<Record>* records = &parsed.records;
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "quillon-cli apply: %s is not valid CSV: a quoted field is never closed\n",
                     options.edits.c_str());
        return 2;
    }
    std::string missing;
    const auto columns = records->empty() ? std::nullopt : findColumns(records->front(), missing);
    if (!columns) {
        std::fprintf(stderr, "quillon-cli apply: %s lacks the column(s) %s\n", options.edits.c_str(),
                     records->empty() ? "Filename, Sheetname, Cell, New Formula" : missing.c_str());
        return 2;
    }

    std::unique_ptr<formulas::BackupStore> store;
    std::unique_ptr<formulas::BackupRun> backupRun;
    if (!options.backup.empty()) {
        store = std::make_unique<formulas::BackupStore>(QString::fromStdString(options.backup));
        backupRun = store->startRun();
    }
    formulas::ProblemLog problems;
    bool failed = false;
    // Every row is handled: no 16-bit row counter limits the list.
    for (std::size_t i = 1; i < records->size(); ++i) {
        const Record& row = (*records)[i];
        auto field = [&](std::size_t column) { return column < row.size() ? row[column] : std::string(); };
        const std::string file = field(columns->file);
        const std::string sheet = field(columns->sheet);
        const std::string cell = field(columns->cell);
        const std::string formula = field(columns->formula);
        if (std::all_of(row.begin(), row.end(), [](const std::string& f) { return f.empty(); }))
            continue; // a blank line
        if (formula.empty() && !options.allowEmpty)
            continue;
        try {
            applyRow(file, sheet, cell, formula, choice, backupRun.get());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s, sheet '%s', cell %s (row %zu): %s\n", file.c_str(), sheet.c_str(),
                         cell.c_str(), i + 1, error.what());
            problems.add(QString::fromStdString(file), QString::fromUtf8(error.what()));
            failed = true;
        }
    }
    if (!problems.empty())
        std::fprintf(stderr, "\nWorkbooks that failed:\n%s", problems.table().toUtf8().constData());
    return failed ? 1 : 0;
}

} // namespace cli
