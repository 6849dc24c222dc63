/*
 * Re-points the workbook links that lead to OLD so that they lead to NEW. The options are read and
 * checked first. Every workbook found under the given paths gets the one from/to pair and goes to
 * formulas::RelinkLinks, whose context carries the backup run as its save hook when the run writes
 * and keeps copies. Each result that has changes is printed as CSV records on standard output,
 * while a result with no change only counts as unmatched. A summary goes to stderr, and the exit
 * status is 1 when the reporter failed or standard output could not be written.
 */
#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

#include "formulas/Backups.h"
#include "formulas/Csv.h"
#include "formulas/EngineProvider.h"
#include "formulas/LinkJobs.h"
#include "formulas/Problems.h"
#include "formulas/WorkbookTurn.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace cli {
namespace {

const char* const RelinkUsage =
    "Usage: quillon-cli relink --from OLD --to NEW [OPTIONS] PATH...\n"
    "\n"
    "Points the links of each workbook that lead to OLD at NEW instead, as Change Source\n"
    "does: every formula, name, chart and rule that uses the link follows. OLD is a whole\n"
    "target (data.xlsx in any folder, or /old/share/data.xlsx) or, ending in a folder\n"
    "separator, a folder prefix (\\\\oldserver\\finance\\ or /mnt/old/). Prints each change as\n"
    "CSV (Filename, Link, New Link, Stored, New Stored).\n"
    "\n"
    "Options:\n"
    "  --from OLD     the target or folder the links lead to now\n"
    "  --to NEW       the target or folder they are to lead to\n"
    "  --dry-run      print the changes, write nothing\n"
    "  --backup DIR   keep the copies taken before saving under DIR (default:\n"
    "                 $XDG_DATA_HOME/quillon/backups)\n"
    "  --no-backup    take no copies\n"
    "  --pattern P    the extension to take from folders (default xl*)\n"
    "  -h, --help     show this help\n";

} // namespace

int relinkCommand(const Arguments& args)
{
    std::string extension = workbooks::DefaultExtension;
    std::vector<std::string> paths;
    std::optional<std::string> from, to;
    bool dryRun = false;
    bool backup = true;
    std::string backupRoot;
    // Builds the setter for one value option: it stores the value in the given optional and
    // returns nullopt. It captures `where` by reference, so `from` and `to` must outlive `line`,
    // which they do as earlier locals.
    const auto target = [](std::optional<std::string>& where) {
        return [&where](const std::string& value) -> std::optional<std::string> {
            where = value;
            return std::nullopt;
        };
    };
    // The false passed with `--no-backup` means the flag clears `backup` rather than setting it.
    const CommandLine line{"relink",
                           RelinkUsage,
                           {valueOption("--from", target(from)), valueOption("--to", target(to)),
                            flag("--dry-run", dryRun), flag("--no-backup", backup, false),
                            valueOption("--backup", backupRoot), patternOption(extension)}};
    // A status here ends the command at once, for help or an unreadable argument; otherwise the
    // positional arguments are now in `paths`.
    if (const auto status = readArguments(line, args, paths))
        return *status;
    // A missing option and one given as an empty string are refused alike.
    if (!from || !to || from->empty() || to->empty())
        return usageError(line, "--from and --to are both needed, and not empty");
    if (paths.empty())
        return usageError(line, "no PATH given", true);
    if (!backup && !backupRoot.empty())
        return usageError(line, "--backup and --no-backup exclude each other");
    StderrReporter reporter("relink", StderrReporter::Style::CommandAndLocation);
    const QStringList existing = existingPaths("relink", paths, reporter);
    std::unique_ptr<formulas::BackupStore> store;
    std::unique_ptr<formulas::BackupRun> run;
    // Copies are taken only for a run that writes and keeps backups. `run` is declared after
    // `store`, so it is destroyed before the store it was started from.
    if (!dryRun && backup) {
        store = std::make_unique<formulas::BackupStore>(
            backupRoot.empty() ? formulas::BackupStore::defaultRoot() : QString::fromStdString(backupRoot));
        run = store->startRun();
    }
    StandardOutput output;
    // The header ends in CRLF like the records that csv::appendRecord adds below.
    output.write("Filename,Link,New Link,Stored,New Stored\r\n");
    std::vector<formulas::WorkbookRelink> books;
    for (const QString& path : workbooks::expandPaths(existing, QString::fromStdString(extension), reporter))
        books.push_back({path, {{*from, *to}}});
    formulas::ProblemLog problems;
    WorkbookFailures failures("relink", output);
    formulas::ProblemCollector collector(failures, problems);
    NoDialogs dialogs;
    formulas::ChosenEngines engines;
    bool busy = false;
    formulas::JobContext context{collector, dialogs, engines, busy, [](int) {}};
    // This is null for a dry run or with --no-backup, so then no save takes a copy.
    context.saveHook = run.get();
    context.problems = &collector;
    // Workbooks are worked on side by side; the output still comes in the order given.
    context.workers = formulas::TurnWorkersForMachine();
    std::size_t unmatched = 0, workbooksChanged = 0, linksChanged = 0;
    formulas::RelinkLinks(context, books, dryRun, [&](formulas::RelinkResult& result) {
        // A failed workbook is neither printed nor counted, as unmatched or as changed.
        if (result.failed)
            return;
        if (result.changes.empty()) {
            ++unmatched;
            return;
        }
        // All records of one workbook are gathered into one string and written in one call.
        const std::string full = result.fullName.toStdString();
        std::string out;
        for (const auto& change : result.changes)
            formulas::csv::appendRecord(
                out, {full, change.oldShown, change.newShown, change.oldStored, change.newStored});
        output.write(out);
        ++workbooksChanged;
        // This counts links, not workbooks: a workbook with 3 changes adds 1 to workbooksChanged
        // and 3 here.
        linksChanged += result.changes.size();
    });
    // A workbook failure turns into exit status 1 through the reporter.
    if (failures.failed)
        reporter.failed = true;
    // finish flushes stdout before the summary goes to stderr.
    const bool written = output.finish("relink");
    // With 1 link in 2 workbooks this prints "re-pointed 1 link in 2 workbooks", and "would
    // re-point" for a dry run.
    std::fprintf(stderr, "%s %zu link%s in %zu workbook%s\n", dryRun ? "would re-point" : "re-pointed",
                 linksChanged, linksChanged == 1 ? "" : "s", workbooksChanged,
                 workbooksChanged == 1 ? "" : "s");
    if (unmatched > 0)
        std::fprintf(stderr, "no link matched in %zu workbook%s\n", unmatched, unmatched == 1 ? "" : "s");
    return reporter.failed || !written ? 1 : 0;
}

} // namespace cli
