// quillon-cli apply: writes the New Formula of every row of an edit list back into its workbook
// through the window's apply job: the rows grouped by workbook, each workbook opened once, its
// rows set in list order and saved once.

#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#include "formulas/Backups.h"
#include "formulas/Csv.h"
#include "formulas/FormulaJobs.h"
#include "formulas/ListWorkbook.h"
#include "formulas/Problems.h"
#include "formulas/WorkbookTurn.h"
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
    "Usage: quillon-cli apply [--allow-empty] [--backup DIR] EDITS\n"
    "\n"
    "Writes the New Formula of every row of EDITS into the row's cell and saves the workbook\n"
    "in place: each workbook is opened once (in the order of its first row), its rows are set in\n"
    "file order and it is saved once. EDITS is CSV (UTF-8) with at least the columns\n"
    "Filename, Sheetname, Cell and New Formula, in any order; other columns are ignored, so an\n"
    "edited 'quillon-cli list' output can be used. EDITS may also be a workbook (.xlsx, or .ods\n"
    "where LibreOffice is installed) whose first row names those columns, such as the one\n"
    "'quillon-cli list --output FILE.xlsx' writes; a New Formula cell that the spreadsheet turned\n"
    "into a formula is taken as that formula's text.\n"
    "\n"
    "Options:\n"
    "  --allow-empty  also apply rows whose New Formula is empty: they empty their cells\n"
    "                 (without it such rows are skipped)\n"
    "  --backup DIR   before a workbook's first save in this run, keep a copy of it in a new run\n"
    "                 folder under DIR (the workbook's absolute path below it)\n"
    "  --help         show this text\n"
    "\n"
    "The engine is chosen as for 'list' (QUILLON_ENGINE: auto, builtin or libreoffice).\n"
    "Failures go to stderr, one line each: a row's naming the file, sheet, cell and reason, a\n"
    "workbook that cannot be opened or saved once (its rows are then not written); the run goes\n"
    "on. On a terminal, progress (workbook k of n) is shown on stderr.\n"
    "Exit status: 0 when every row was applied, 1 when something failed, 2 for usage errors.\n";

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

struct Options
{
    bool allowEmpty = false;
    std::string edits;
    std::string backup; // folder of backup runs; empty for none
};

// Returns nullopt when the options are usable, else the exit status after the usage or the error.
std::optional<int> parseOptions(const Arguments& args, Options& options)
{
    std::vector<std::string> paths;
    const CommandLine line{"apply",
                           ApplyUsage,
                           {flag("--allow-empty", options.allowEmpty),
                            valueOption(
                                "--backup",
                                [&](const std::string& value) -> std::optional<std::string> {
                                    if (value.empty())
                                        return "--backup needs a folder";
                                    options.backup = value;
                                    return std::nullopt;
                                },
                                "a folder")}};
    if (const auto status = readArguments(line, args, paths))
        return status;
    if (paths.empty())
        return usageError(line, "no edit list given", true);
    if (paths.size() > 1)
        return usageError(line, "give one edit list");
    options.edits = paths.front();
    return std::nullopt;
}

} // namespace

int applyCommand(const Arguments& args)
{
    Options options;
    if (const auto status = parseOptions(args, options))
        return *status;
    const std::optional<ss::EngineChoice> engine = chosenEngine({"apply", ApplyUsage, {}});
    if (!engine)
        return 2;
    const ss::EngineChoice choice = *engine;
    // An edit list saved by a spreadsheet is read through the engines, so live formulas count.
    const bool workbookList = options.edits != "-" && formulas::isListWorkbook(options.edits);
    formulas::csv::ParseResult parsed;
    if (workbookList) {
        parsed = formulas::readWorkbookRecords(options.edits, choice);
        if (!parsed.error.isEmpty()) {
            std::fprintf(stderr, "quillon-cli apply: %s: %s\n", options.edits.c_str(),
                         parsed.error.toUtf8().constData());
            return 2;
        }
    } else {
        std::string text;
        const QString error =
            formulas::readListText(options.edits == "-" ? "/dev/stdin" : options.edits, text);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "quillon-cli apply: cannot read %s: %s\n", options.edits.c_str(),
                         error.toUtf8().constData());
            return 2;
        }
        parsed = formulas::csv::parse(text);
    }
    const std::vector<Record>* records = &parsed.records;
    // Nothing is written from a list that is not read exactly as it stands.
    if (const QString error = formulas::csv::checkList(parsed); !error.isEmpty()) {
        std::fprintf(stderr, "quillon-cli apply: %s: %s; nothing was written\n", options.edits.c_str(),
                     error.toUtf8().constData());
        return 1;
    }
    std::string missing;
    const auto columns = records->empty() ? std::nullopt : findColumns(records->front(), missing);
    if (!columns) {
        std::fprintf(stderr, "quillon-cli apply: %s lacks the column(s) %s\n", options.edits.c_str(),
                     records->empty() ? "Filename, Sheetname, Cell, New Formula" : missing.c_str());
        return 2;
    }

    // The edit list as the window's formula list: every row ticked, its place in the file kept
    // for the failure lines. Every row is handled: no 16-bit row counter limits the list.
    formulas::MemoryFormulaList list;
    std::vector<std::size_t> lineOf; // the file's row number of each list row
    for (std::size_t i = 1; i < records->size(); ++i) {
        const Record& row = (*records)[i];
        if (std::all_of(row.begin(), row.end(), [](const std::string& f) { return f.empty(); }))
            continue; // a blank line
        auto field = [&](std::size_t column) {
            return QString::fromStdString(column < row.size() ? row[column] : std::string());
        };
        list.append({field(columns->file), field(columns->sheet), field(columns->cell), QString(),
                     field(columns->formula), true});
        lineOf.push_back(workbookList ? static_cast<std::size_t>(parsed.lines[i]) : i + 1);
    }

    std::unique_ptr<formulas::BackupStore> store;
    std::unique_ptr<formulas::BackupRun> backupRun;
    if (!options.backup.empty()) {
        store = std::make_unique<formulas::BackupStore>(QString::fromStdString(options.backup));
        backupRun = store->startRun();
    }
    StderrReporter reporter("apply");
    reporter.rowPlace = [&](qsizetype i) {
        const formulas::FormulaRow row = list.row(i);
        return QStringLiteral("%1, sheet '%2', cell %3 (row %4)")
            .arg(row.Filename, row.Sheetname, row.Cell)
            .arg(lineOf[static_cast<std::size_t>(i)])
            .toStdString();
    };
    formulas::ProblemLog problems;
    formulas::ProblemCollector collector(reporter, problems);
    NoDialogs dialogs;
    formulas::ChosenEngines engines(choice);
    bool busy = false;
    formulas::JobContext context{collector, dialogs, engines, busy, [](int) {}};
    context.saveHook = backupRun.get();
    context.problems = &collector;
    context.aside = &reporter; // a refused row is the row's failure, not its workbook's
    context.observer = &reporter;
    // Workbooks are opened, set and saved side by side; the failures still come in list order.
    context.workers = formulas::TurnWorkersForMachine();
    formulas::ApplyEdits(context, list, options.allowEmpty);
    reporter.endProgress();
    if (!problems.empty())
        std::fprintf(stderr, "\nWorkbooks that failed:\n%s", problems.table().toUtf8().constData());
    return reporter.failed ? 1 : 0;
}

} // namespace cli
