// quillon-cli replace: finds and replaces in the formulas of workbooks, prints every change as
// CSV and, unless asked for a dry run, writes the changes back: each workbook is opened once, its
// cells set and saved once, after a copy was taken for undoing.

#include "cli/Commands.h"

#include "formulas/Backups.h"
#include "formulas/ColumnLetters.h"
#include "formulas/Csv.h"
#include "formulas/FindReplace.h"
#include "formulas/Problems.h"
#include "platform/ErrorReport.h"
#include "platform/Failure.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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

struct Options
{
    formulas::ReplaceOptions replace;
    bool haveFind = false;
    bool haveWith = false;
    bool dryRun = false;
    bool backup = true;
    QString backupRoot;
    QString pattern = QStringLiteral("xl*");
    std::optional<ss::EngineChoice> engine;
    QStringList paths;
    bool help = false;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "quillon-cli replace: %s\n", message.c_str());
    return 2;
}

int parseOptions(const Arguments& args, Options& options)
{
    bool onlyPaths = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return QString::fromStdString(args[++i]);
        };
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths << QString::fromStdString(arg);
        } else if (arg == "--") {
            onlyPaths = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--regex") {
            options.replace.regularExpression = true;
        } else if (arg == "--whole-reference") {
            options.replace.wholeReference = true;
        } else if (arg == "--match-case") {
            options.replace.matchCase = true;
        } else if (arg == "--in-strings") {
            options.replace.inStringLiterals = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--no-backup") {
            options.backup = false;
        } else if (arg == "--find" || arg == "--with" || arg == "--backup" || arg == "--pattern" ||
                   arg == "--engine") {
            const std::optional<QString> text = value();
            if (!text)
                return usageError(arg + " needs a value");
            if (arg == "--find") {
                options.replace.find = *text;
                options.haveFind = true;
            } else if (arg == "--with") {
                options.replace.replacement = *text;
                options.haveWith = true;
            } else if (arg == "--backup") {
                options.backupRoot = *text;
            } else if (arg == "--pattern") {
                options.pattern = *text;
            } else if (!(options.engine = ss::parseEngineChoice(text->toStdString()))) {
                return usageError("'" + text->toStdString() +
                                  "' is not an engine: use auto, builtin or libreoffice");
            }
        } else {
            return usageError("unknown option '" + arg + "'");
        }
    }
    if (options.help)
        return 0;
    if (!options.haveFind || !options.haveWith)
        return usageError("--find and --with are required");
    if (options.paths.isEmpty())
        return usageError("no workbook given");
    return 0;
}

// Prints each failure on one line and remembers that something failed.
class StderrReporter final : public platform::ErrorReporter
{
public:
    void report(const QString&, int, const QString& description) override
    {
        std::fprintf(stderr, "%s\n", description.toLocal8Bit().constData());
        failed = true;
    }
    bool failed = false;
};

struct Change
{
    ss::Worksheet* sheet = nullptr;
    std::string sheetName;
    std::string cell;
    std::string oldFormula;
    std::string newFormula;
};

class ReplaceRun
{
public:
    // Failures of single cells go to `cells`; a workbook's own failure escapes from workbook().
    ReplaceRun(const Options& options, ss::EngineChoice choice, platform::ErrorReporter& cells)
        : m_options(options), m_replacer(options.replace), m_choice(choice), m_cells(cells)
    {
        if (!options.dryRun && options.backup) {
            m_store = std::make_unique<formulas::BackupStore>(
                options.backupRoot.isEmpty() ? formulas::BackupStore::defaultRoot() : options.backupRoot);
            m_backup = m_store->startRun();
        }
    }

    void workbook(const QString& path)
    {
        const std::string file = path.toStdString();
        ss::Engine& engine = ss::engineFor(file, m_choice);
        std::unique_ptr<ss::Application> application = engine.createInstance();
        const bool template97 = path.endsWith(QStringLiteral("xlt"));
        application->open(file, template97);
        application->setDisplayAlerts(false);
        ss::Workbook& book = application->workbook(application->workbookCount());
        const std::string fullName = book.fullName();
        const std::vector<Change> changes = findChanges(book, fullName);
        if (changes.empty() || m_options.dryRun) {
            application->quit();
            return;
        }
        int written = 0;
        for (const Change& change : changes) {
            try {
                change.sheet->setFormula(change.cell, change.newFormula);
                ++written;
            } catch (const std::exception& error) {
                report(QString::fromStdString(error.what()));
            }
        }
        if (written > 0) {
            const QString name = QString::fromStdString(fullName);
            if (m_backup)
                m_backup->beforeSave(name);
            book.save();
            if (m_backup)
                m_backup->afterSave(name);
        }
        application->quit();
    }

private:
    void report(const QString& description) { m_cells.report(QString(), 0, description); }

    std::vector<Change> findChanges(ss::Workbook& book, const std::string& fullName)
    {
        std::vector<Change> changes;
        for (std::int32_t i = 1; i <= book.worksheetCount(); ++i) {
            ss::Worksheet& sheet = book.worksheet(i);
            const std::string sheetName = sheet.name();
            sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
                const std::optional<std::string> replaced =
                    m_replacer.replace(std::string_view(cell.formula));
                if (!replaced || *replaced == cell.formula)
                    return true;
                const std::string address =
                    formulas::ColumnLetters(cell.column).toStdString() + std::to_string(cell.row);
                const QString newText = QString::fromStdString(*replaced);
                if (const auto problem = formulas::formulaProblem(newText);
                    problem && !formulas::formulaProblem(QString::fromStdString(cell.formula))) {
                    report(QStringLiteral(
                               "%1, sheet %2, cell %3: %4 would not be a valid formula (%5); not changed")
                               .arg(QString::fromStdString(fullName), QString::fromStdString(sheetName),
                                    QString::fromStdString(address), newText, *problem));
                    return true;
                }
                changes.push_back({&sheet, sheetName, address, cell.formula, *replaced});
                return true;
            });
        }
        std::string out;
        for (const Change& change : changes)
            formulas::csv::appendRecord(
                out, {fullName, change.sheetName, change.cell, change.oldFormula, change.newFormula});
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return changes;
    }

    const Options& m_options;
    formulas::FormulaReplacer m_replacer;
    ss::EngineChoice m_choice;
    platform::ErrorReporter& m_cells;
    std::unique_ptr<formulas::BackupStore> m_store;
    std::unique_ptr<formulas::BackupRun> m_backup;
};

} // namespace

int replaceCommand(const Arguments& args)
{
    Options options;
    if (int status = parseOptions(args, options))
        return status;
    if (options.help) {
        std::fputs(ReplaceUsage, stdout);
        return 0;
    }
    ss::EngineChoice choice = ss::EngineChoice::Auto;
    try {
        choice = options.engine ? *options.engine : ss::engineChoiceFromEnvironment();
    } catch (const ss::EngineError& error) {
        return usageError(error.description());
    }
    std::optional<ReplaceRun> run;
    StderrReporter stderrReporter;
    formulas::ProblemLog problems;
    formulas::ProblemCollector reporter(stderrReporter, problems);
    try {
        run.emplace(options, choice, stderrReporter);
    } catch (const formulas::ReplaceError& error) {
        return usageError(error.description().toStdString());
    }

    const QStringList files = workbooks::expandPaths(options.paths, options.pattern, reporter);
    std::fwrite(formulas::csv::ListHeader.data(), 1, formulas::csv::ListHeader.size(), stdout);
    for (const QString& file : files) {
        reporter.setCurrentFile(file);
        try {
            run->workbook(file);
        } catch (const platform::Failure& failure) {
            reporter.report(QString(), 0, failure.description());
        } catch (const std::exception& error) {
            reporter.report(QString(), 0, QString::fromStdString(error.what()));
        }
    }
    reporter.setCurrentFile(QString());
    if (!problems.empty())
        std::fprintf(stderr, "\n%d workbook(s) had problems:\n%s",
                     static_cast<int>(problems.problems().size()),
                     problems.table().toLocal8Bit().constData());
    return stderrReporter.failed ? 1 : 0;
}

} // namespace cli
