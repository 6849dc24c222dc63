// quillon-cli replace: finds and replaces in the formulas of workbooks, prints every change as
// CSV and, unless asked for a dry run, writes the changes back through the shared workbook turn:
// each workbook is opened once, its cells set and saved once, after a copy was taken for undoing.

#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

#include "formulas/Backups.h"
#include "formulas/Csv.h"
#include "formulas/FindReplace.h"
#include "formulas/Problems.h"
#include "formulas/WorkbookTurn.h"
#include "platform/ErrorReport.h"
#include "platform/Failure.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

namespace {

namespace ss = platform::spreadsheet;

const char* const ReplaceUsage =
    "Usage: quillon-cli replace --find X --with Y [OPTIONS] PATH...\n"
    "\n"
    "Finds X in the formulas of every worksheet of the workbooks and replaces it with Y. Text\n"
    "inside string literals (\"...\") is left alone unless --in-strings is given. Every changed\n"
    "cell is printed as CSV on stdout (Filename,Sheetname,Cell,Formula,New Formula, the form\n"
    "'quillon-cli apply' reads), and the changes are written back unless --dry-run is given.\n"
    "A change whose new formula would not be a valid formula is reported and not made.\n"
    "A folder is walked with its subfolders for files matching the pattern.\n"
    "\n"
    "Options:\n"
    "  --find X            the text (or regular expression) to find; required\n"
    "  --with Y            the replacement (may be empty); required\n"
    "  --regex             X is a regular expression (ECMAScript style); Y may use $1, $&, $$\n"
    "  --whole-reference   match X against whole sheet, workbook, defined, table and function\n"
    "                      names only, so that Q1 does not match Q10 or 'Q1 total'\n"
    "  --match-case        upper and lower case differ\n"
    "  --in-strings        also replace inside string literals\n"
    "  --dry-run           print the changes, write nothing\n"
    "  --backup DIR        keep the copies taken before saving under DIR (default:\n"
    "                      $XDG_DATA_HOME/quillon/backups)\n"
    "  --no-backup         take no copies\n"
    "  --pattern P         file name pattern for folders (default \"xl*\")\n"
    "  --engine E          auto (default), builtin or libreoffice; also QUILLON_ENGINE\n"
    "  --help              show this text\n"
    "\n"
    "Failures go to stderr, one line each, and a table of the workbooks that failed ends the run.\n"
    "Exit status: 0 when everything succeeded, 1 when something failed, 2 for usage errors.\n";

// Everything parseOptions fills. haveFind and haveWith tell an option given with an empty value
// apart from one not given, which matters because the replacement may be empty.
struct Options
{
    formulas::ReplaceOptions replace;
    bool haveFind = false;
    bool haveWith = false;
    bool dryRun = false;
    bool backup = true;
    std::string backupRoot;
    // Used when a PATH is a folder, to pick the files taken from it.
    std::string pattern = "xl*";
    // This stays unset without --engine; chosenEngine resolves it in replaceCommand.
    std::optional<ss::EngineChoice> engine;
    std::vector<std::string> paths;
};

// This CommandLine has no options and serves only for the name, the usage text and usage errors.
// parseOptions copies it and adds options bound to one Options, so the static never refers to a
// call's locals.
const CommandLine& commandLine()
{
    static const CommandLine line{"replace", ReplaceUsage, {}};
    return line;
}

int usageError(const std::string& message)
{
    return usageError(commandLine(), message);
}

// Returns nullopt when the options are usable, else the exit status after the usage or the error.
std::optional<int> parseOptions(const Arguments& args, Options& options)
{
    // Builds a setter that stores the value as a QString and marks the option as given.
    const auto text = [](QString& target, bool& given) {
        return [&target, &given](const std::string& value) -> std::optional<std::string> {
            target = QString::fromStdString(value);
            given = true;
            return std::nullopt;
        };
    };
    CommandLine line = commandLine();
    line.options = {valueOption("--find", text(options.replace.find, options.haveFind)),
                    valueOption("--with", text(options.replace.replacement, options.haveWith)),
                    flag("--regex", options.replace.regularExpression),
                    flag("--whole-reference", options.replace.wholeReference),
                    flag("--match-case", options.replace.matchCase),
                    flag("--in-strings", options.replace.inStringLiterals),
                    flag("--dry-run", options.dryRun),
                    flag("--no-backup", options.backup, false),
                    valueOption("--backup", options.backupRoot),
                    patternOption(options.pattern),
                    engineOption(options.engine)};
    if (const auto status = readArguments(line, args, options.paths))
        return status;
    // The int returned by usageError becomes the engaged optional, so the caller stops with it.
    if (!options.haveFind || !options.haveWith)
        return usageError("--find and --with are required");
    if (options.paths.empty())
        return usageError("no workbook given");
    return std::nullopt;
}

// Finds the changes in each workbook while the shared workbook turn holds it open; the turn sets
// them, saves the workbook (after its copy) and reports what fails. Workbooks are worked on side
// by side: each keeps what it found in its own Found, printed when its turn comes in the list.
class ReplaceRun
{
public:
    // One formula cell that the replacer changed. Its index in Found::changes is the row of the
    // CellEdit made with it, and print uses that row to find it again.
    struct Change
    {
        std::string sheetName;
        std::string cell;
        std::string oldFormula;
        std::string newFormula;
    };
    // The result for one workbook, filled while its turn holds it open and read when it is
    // delivered.
    struct Found
    {
        std::string fullName;
        std::vector<Change> changes;
        // Filled by RunWorkbookTurn; print reads saved, set and edits from it.
        formulas::TurnResult turn;
    };

    // m_options is kept by reference, so the Options must outlive the run; replaceCommand's local
    // does. Building m_replacer may throw formulas::ReplaceError, which replaceCommand turns into
    // a usage error.
    explicit ReplaceRun(const Options& options) : m_options(options), m_replacer(options.replace)
    {
        if (!options.dryRun && options.backup) {
            m_store = std::make_unique<formulas::BackupStore>(
                options.backupRoot.empty() ? formulas::BackupStore::defaultRoot()
                                           : QString::fromStdString(options.backupRoot));
            m_backup = m_store->startRun();
        }
    }

    // Null when no copies are taken, which is the case for a dry run or --no-backup.
    formulas::SaveHook* backup() const { return m_backup.get(); }

    // A trial run sets every cell as the real one does and saves nothing, so it shows the same
    // changes and the same refusals. A refused change is the change's failure, not its
    // workbook's: it goes to the context's side reporter.
    void workbook(platform::Guard& g, formulas::JobContext& context, const QString& path, Found& found) const
    {
        // A real run saves only a workbook in which something was set, so a workbook without
        // matches is left untouched.
        const formulas::SaveWhen save =
            m_options.dryRun ? formulas::SaveWhen::Never : formulas::SaveWhen::SomethingSet;
        // replaceCommand sets `aside` to the stderr reporter, so refusals are printed without
        // being collected as problems of the workbook.
        platform::ErrorReporter& refusals = context.aside ? *context.aside : context.reporter;
        // findChanges runs while the workbook is open, and the edits it returns are what the turn
        // sets.
        found.turn = formulas::RunWorkbookTurn(
            g, context, path, save, [&](ss::Workbook& book) { return findChanges(book, found, refusals); });
    }

    // Prints the changes the engine took.
    void print(const Found& found, StandardOutput& output) const
    {
        // A real run whose save did not happen prints nothing, because none of its changes reached
        // the file. A dry run prints whatever was set.
        if (!m_options.dryRun && !found.turn.saved)
            return;
        std::string out;
        // turn.set holds indices into turn.edits, and each edit's row is its Change's index. If
        // changes 0 to 2 were found and only edits 0 and 2 were set, only changes 0 and 2 are
        // printed.
        for (const std::size_t i : found.turn.set) {
            const Change& change = found.changes[static_cast<std::size_t>(found.turn.edits[i].row)];
            formulas::csv::appendRecord(
                out, {found.fullName, change.sheetName, change.cell, change.oldFormula, change.newFormula});
        }
        output.write(out);
        // Flushed so these rows are out before any later line on stderr.
        output.flush();
    }

private:
    // The message names the workbook, sheet, cell, the new text and the reason, and says that the
    // cell was left unchanged.
    static void refuse(platform::ErrorReporter& reporter, const Found& found, const std::string& sheetName,
                       const std::string& address, const QString& newText, const QString& reason)
    {
        reporter.report(
            QString(), 0,
            QStringLiteral("%1, sheet %2, cell %3: %4 would not be a valid formula (%5); not changed")
                .arg(QString::fromStdString(found.fullName), QString::fromStdString(sheetName),
                     QString::fromStdString(address), newText, reason));
    }

    // Sheets are numbered from 1 to worksheetCount. Changes are appended in sheet order, then in
    // the order forEachFormulaCell gives the cells.
    std::vector<formulas::CellEdit> findChanges(ss::Workbook& book, Found& found,
                                                platform::ErrorReporter& refusals) const
    {
        // This is the name the printed records carry.
        found.fullName = book.fullName();
        std::vector<formulas::CellEdit> edits;
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            ss::Worksheet& sheet = book.worksheet(i);
            const std::string sheetName = sheet.name();
            sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
                const formulas::Replaced replaced = m_replacer.replaceChecked(std::string_view(cell.formula));
                // A match whose replacement gives the same text, such as replacing A with A, is
                // not counted as a change.
                if (!replaced.changed() || replaced.text == cell.formula)
                    return true;
                const std::string address = ss::cellAddress(cell.row, cell.column);
                // Only the words "the new formula" are reported, not the overlong text itself.
                if (replaced.tooLong) {
                    refuse(refusals, found, sheetName, address, QStringLiteral("the new formula"),
                           formulas::TooLongText);
                    return true;
                }
                const QString newText = QString::fromStdString(replaced.text);
                // A change is refused only when it would make a valid formula invalid. A formula
                // that was already invalid may still be changed.
                if (const auto problem = formulas::formulaProblem(newText);
                    problem && !formulas::formulaProblem(QString::fromStdString(cell.formula))) {
                    refuse(refusals, found, sheetName, address, newText, *problem);
                    return true;
                }
                // The row is the index the Change pushed on the next line will get, so these two
                // pushes must stay together and in this order.
                edits.push_back({QString::fromStdString(sheetName), QString::fromStdString(address), newText,
                                 static_cast<qsizetype>(found.changes.size())});
                // Both formulas are kept as text for printing the old and new formula.
                found.changes.push_back({sheetName, address, cell.formula, replaced.text});
                return true;
            });
        }
        return edits;
    }

    const Options& m_options;
    // Built once from the options and shared by every workbook through the const methods.
    formulas::FormulaReplacer m_replacer;
    std::unique_ptr<formulas::BackupStore> m_store;
    std::unique_ptr<formulas::BackupRun> m_backup;
};

} // namespace

int replaceCommand(const Arguments& args)
{
    Options options;
    if (const auto status = parseOptions(args, options))
        return *status;
    // An unresolved choice ends the run with 2, the usage-error status.
    const std::optional<ss::EngineChoice> engine = chosenEngine(commandLine(), options.engine);
    if (!engine)
        return 2;
    const ss::EngineChoice choice = *engine;
    StderrReporter stderrReporter("replace");
    formulas::ProblemLog problems;
    formulas::ProblemCollector reporter(stderrReporter, problems);
    // Held in an optional so that a failed construction can be caught here and reported as a usage
    // error.
    std::optional<ReplaceRun> run;
    try {
        run.emplace(options);
    } catch (const formulas::ReplaceError& error) {
        return usageError(error.description().toStdString());
    }

    QStringList paths;
    for (const std::string& path : options.paths)
        paths.append(QString::fromStdString(path));
    // Folders are walked for files that match the pattern. Files are the paths the turns take, in
    // this order.
    const QStringList files =
        workbooks::expandPaths(paths, QString::fromStdString(options.pattern), reporter);
    StandardOutput output;
    output.write(formulas::csv::ListHeader);
    NoDialogs dialogs;
    formulas::ChosenEngines engines(choice);
    bool busy = false;
    formulas::JobContext context{reporter, dialogs, engines, busy, [](int) {}};
    context.saveHook = run->backup();
    context.problems = &reporter;
    context.observer = &stderrReporter;
    context.aside = &stderrReporter; // a refusal is the change's, not its workbook's
    // One Found per file, indexed like files, so that each turn writes only its own slot.
    std::vector<ReplaceRun::Found> found(static_cast<std::size_t>(files.size()));
    formulas::WorkbookTurns turns;
    turns.paths.assign(files.cbegin(), files.cend());
    // Runs the turn of file k on whichever worker takes it.
    turns.work = [&](std::size_t k, platform::Guard& g, formulas::JobContext& c) {
        run->workbook(g, c, files[static_cast<qsizetype>(k)], found[k]);
    };
    // std::exchange moves the Found out and leaves an empty one, so its changes are freed once
    // they are printed.
    turns.delivered = [&](std::size_t k) { run->print(std::exchange(found[k], {}), output); };
    // Workbooks are worked on side by side; changes and failures still come in list order.
    formulas::RunWorkbookTurns(context, QString(), formulas::TurnWorkersForMachine(), turns);
    // Ends any progress line before the run's final messages.
    stderrReporter.endProgress();
    const bool written = output.finish("replace");
    // Every workbook collected as having a problem is listed in one table after the list.
    if (!problems.empty())
        std::fprintf(stderr, "\n%d workbook(s) had problems:\n%s",
                     static_cast<int>(problems.problems().size()),
                     problems.table().toLocal8Bit().constData());
    // Exit status 1 covers both a reported failure and a list that could not be fully written.
    return stderrReporter.failed || !written ? 1 : 0;
}

} // namespace cli
