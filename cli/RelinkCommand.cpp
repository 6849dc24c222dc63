#include "cli/CliReport.h"
#include "cli/Commands.h"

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

// A workbook's failure on a line of stderr, as "quillon-cli relink: reason".
class PrefixReporter final : public platform::ErrorReporter
{
public:
    void report(const QString&, int, const QString& description) override
    {
        std::fflush(stdout);
        std::fprintf(stderr, "quillon-cli relink: %s\n", description.toUtf8().constData());
        failed = true;
    }
    bool failed = false;
};

void printRelinkUsage(std::FILE* out)
{
    std::fputs("Usage: quillon-cli relink --from OLD --to NEW [OPTIONS] PATH...\n"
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
               "  -h, --help     show this help\n",
               out);
}

} // namespace

int relinkCommand(const Arguments& args)
{
    QString extension = QLatin1String(workbooks::DefaultExtension);
    QStringList paths;
    std::optional<std::string> from, to;
    bool dryRun = false;
    bool backup = true;
    QString backupRoot;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            paths.append(QString::fromStdString(arg));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            printRelinkUsage(stdout);
            return 0;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--no-backup") {
            backup = false;
        } else if (arg == "--from" || arg == "--to" || arg == "--backup" || arg == "--pattern") {
            if (i + 1 == args.size()) {
                std::fprintf(stderr, "quillon-cli relink: %s needs a value\n", arg.c_str());
                return 2;
            }
            const std::string& value = args[++i];
            if (arg == "--from")
                from = value;
            else if (arg == "--to")
                to = value;
            else if (arg == "--backup")
                backupRoot = QString::fromStdString(value);
            else
                extension = QString::fromStdString(value);
        } else {
            std::fprintf(stderr, "quillon-cli relink: unknown option '%s'\n", arg.c_str());
            printRelinkUsage(stderr);
            return 2;
        }
    }
    if (!from || !to || from->empty() || to->empty()) {
        std::fputs("quillon-cli relink: --from and --to are both needed, and not empty\n", stderr);
        return 2;
    }
    if (paths.isEmpty()) {
        std::fputs("quillon-cli relink: no PATH given\n", stderr);
        printRelinkUsage(stderr);
        return 2;
    }
    if (!backup && !backupRoot.isEmpty()) {
        std::fputs("quillon-cli relink: --backup and --no-backup exclude each other\n", stderr);
        return 2;
    }
    StderrReporter reporter("relink", StderrReporter::Style::CommandAndLocation);
    QStringList existing;
    for (const QString& path : std::as_const(paths)) {
        if (workbooks::IsExistingFolder(path) || workbooks::IsExistingFile(path)) {
            existing.append(path);
        } else {
            std::fprintf(stderr, "quillon-cli relink: %s: no such file or folder\n",
                         path.toUtf8().constData());
            reporter.failed = true;
        }
    }
    std::unique_ptr<formulas::BackupStore> store;
    std::unique_ptr<formulas::BackupRun> run;
    if (!dryRun && backup) {
        store = std::make_unique<formulas::BackupStore>(
            backupRoot.isEmpty() ? formulas::BackupStore::defaultRoot() : backupRoot);
        run = store->startRun();
    }
    std::fputs("Filename,Link,New Link,Stored,New Stored\r\n", stdout);
    std::vector<formulas::WorkbookRelink> books;
    for (const QString& path : workbooks::expandPaths(existing, extension, reporter))
        books.push_back({path, {{*from, *to}}});
    formulas::ProblemLog problems;
    PrefixReporter failures;
    formulas::ProblemCollector collector(failures, problems);
    NoDialogs dialogs;
    formulas::ChosenEngines engines;
    bool busy = false;
    formulas::JobContext context{collector, dialogs, engines, busy, [](int) {}};
    context.saveHook = run.get();
    context.problems = &collector;
    // Workbooks are worked on side by side; the output still comes in the order given.
    context.workers = formulas::TurnWorkersForMachine();
    std::size_t unmatched = 0, workbooksChanged = 0, linksChanged = 0;
    formulas::RelinkLinks(context, books, dryRun, [&](formulas::RelinkResult& result) {
        if (result.failed)
            return;
        if (result.changes.empty()) {
            ++unmatched;
            return;
        }
        const std::string full = result.fullName.toStdString();
        std::string out;
        for (const auto& change : result.changes)
            formulas::csv::appendRecord(
                out, {full, change.oldShown, change.newShown, change.oldStored, change.newStored});
        std::fputs(out.c_str(), stdout);
        ++workbooksChanged;
        linksChanged += result.changes.size();
    });
    if (failures.failed)
        reporter.failed = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s %zu link%s in %zu workbook%s\n", dryRun ? "would re-point" : "re-pointed",
                 linksChanged, linksChanged == 1 ? "" : "s", workbooksChanged,
                 workbooksChanged == 1 ? "" : "s");
    if (unmatched > 0)
        std::fprintf(stderr, "no link matched in %zu workbook%s\n", unmatched, unmatched == 1 ? "" : "s");
    return reporter.failed ? 1 : 0;
}

} // namespace cli
