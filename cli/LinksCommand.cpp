#include "cli/CliReport.h"
#include "cli/Commands.h"

#include "formulas/Csv.h"
#include "formulas/EngineProvider.h"
#include "formulas/LinkJobs.h"
#include "formulas/WorkbookTurn.h"
#include "platform/spreadsheet/Links.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {
namespace {

// A workbook's failure on a line of stderr, as "quillon-cli links: reason".
class LinksFailures final : public platform::ErrorReporter
{
public:
    void report(const QString&, int, const QString& description) override
    {
        std::fflush(stdout);
        std::fprintf(stderr, "quillon-cli links: %s\n", description.toUtf8().constData());
        failed = true;
    }
    bool failed = false;
};

void printLinksUsage(std::FILE* out)
{
    std::fputs("Usage: quillon-cli links [--pattern P] PATH...\n"
               "\n"
               "Prints as CSV the links of each workbook to other workbooks: Filename, Link (the\n"
               "target as formulas show it, with its folder), Stored (as the file stores it), Kind\n"
               "(workbook, DDE, OLE), Found (yes when the target is a file here), Formulas (the\n"
               "formula cells that use it). A folder gives its workbooks as for 'list'.\n"
               "\n"
               "Options:\n"
               "  --pattern P   the extension to take from folders (default xl*)\n"
               "  -h, --help    show this help\n",
               out);
}

} // namespace

int linksCommand(const Arguments& args)
{
    QString extension = QLatin1String(workbooks::DefaultExtension);
    QStringList paths;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            paths.append(QString::fromStdString(arg));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            printLinksUsage(stdout);
            return 0;
        } else if (arg == "--pattern" || arg.rfind("--pattern=", 0) == 0) {
            if (arg == "--pattern" && i + 1 == args.size()) {
                std::fputs("quillon-cli links: --pattern needs a value\n", stderr);
                return 2;
            }
            extension = QString::fromStdString(arg == "--pattern" ? args[++i] : arg.substr(10));
            if (extension.isEmpty()) {
                std::fputs("quillon-cli links: the pattern must not be empty\n", stderr);
                return 2;
            }
        } else {
            std::fprintf(stderr, "quillon-cli links: unknown option '%s'\n", arg.c_str());
            printLinksUsage(stderr);
            return 2;
        }
    }
    if (paths.isEmpty()) {
        std::fputs("quillon-cli links: no PATH given\n", stderr);
        printLinksUsage(stderr);
        return 2;
    }
    StderrReporter reporter("links", StderrReporter::Style::CommandAndLocation);
    QStringList existing;
    for (const QString& path : std::as_const(paths)) {
        if (workbooks::IsExistingFolder(path) || workbooks::IsExistingFile(path)) {
            existing.append(path);
        } else {
            std::fprintf(stderr, "quillon-cli links: %s: no such file or folder\n",
                         path.toUtf8().constData());
            reporter.failed = true;
        }
    }
    std::fputs("Filename,Link,Stored,Kind,Found,Formulas\r\n", stdout);
    QStringList books;
    for (const QString& path : workbooks::expandPaths(existing, extension, reporter))
        books << path;
    LinksFailures failures;
    NoDialogs dialogs;
    formulas::ChosenEngines engines;
    bool busy = false;
    formulas::JobContext context{failures, dialogs, engines, busy, [](int) {}};
    // Workbooks are read side by side; the output still comes in the order given.
    context.workers = formulas::TurnWorkersForMachine();
    formulas::ListLinks(context, books, [](formulas::WorkbookLinks& book) {
        // Named as the formula list names it: the absolute, normalised path.
        const std::string full = book.fullName.toStdString();
        std::string out;
        for (const auto& link : book.links)
            formulas::csv::appendRecord(out, {full, link.shown, link.stored,
                                              platform::spreadsheet::kindName(link.kind),
                                              link.kind == platform::spreadsheet::WorkbookLink::Kind::Dde
                                                  ? std::string()
                                                  : (link.found ? "yes" : "no"),
                                              std::to_string(link.formulas)});
        std::fputs(out.c_str(), stdout);
    });
    if (failures.failed)
        reporter.failed = true;
    return reporter.failed ? 1 : 0;
}

} // namespace cli
