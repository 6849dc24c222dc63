/*
 * Prints the links that each workbook has to other workbooks as CSV. It reads the command line,
 * keeps the paths that exist and expands folders into a list of books. `ListLinks` then runs over
 * that list with a job context whose failures are written through the same output as the rows.
 * Each workbook's rows are built in the callback and written in a single call. Failures from the
 * jobs and from the paths are folded into one exit status.
 */
#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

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

const char* const LinksUsage =
    "Usage: quillon-cli links [--pattern P] PATH...\n"
    "\n"
    "Prints as CSV the links of each workbook to other workbooks: Filename, Link (the\n"
    "target as formulas show it, with its folder), Stored (as the file stores it), Kind\n"
    "(workbook, DDE, OLE), Found (yes when the target is a file here), Formulas (the\n"
    "formula cells that use it). A folder gives its workbooks as for 'list'.\n"
    "\n"
    "Options:\n"
    "  --pattern P   the extension to take from folders (default xl*)\n"
    "  -h, --help    show this help\n";

} // namespace

int linksCommand(const Arguments& args)
{
    std::string extension = workbooks::DefaultExtension;
    std::vector<std::string> paths;
    const CommandLine line{"links", LinksUsage, {patternOption(extension)}};
    if (const auto status = readArguments(line, args, paths))
        return *status;
    if (paths.empty())
        return usageError(line, "no PATH given", true);
    StderrReporter reporter("links", StderrReporter::Style::CommandAndLocation);
    const QStringList existing = existingPaths("links", paths, reporter);
    StandardOutput output;
    // The header is written before any workbook is read, so a run that finds no links still prints
    // it.
    output.write("Filename,Link,Stored,Kind,Found,Formulas\r\n");
    QStringList books;
    for (const QString& path : workbooks::expandPaths(existing, QString::fromStdString(extension), reporter))
        books << path;
    // Failures are given the same output as the rows.
    WorkbookFailures failures("links", output);
    NoDialogs dialogs;
    formulas::ChosenEngines engines;
    bool busy = false;
    formulas::JobContext context{failures, dialogs, engines, busy, [](int) {}};
    // Workbooks are read side by side; the output still comes in the order given.
    context.workers = formulas::TurnWorkersForMachine();
    // The callback builds all of a workbook's rows into one string before writing it, so its rows
    // stay together in the output.
    formulas::ListLinks(context, books, [&output](formulas::WorkbookLinks& book) {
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
        output.write(out);
    });
    // Copies the jobs' failure into the reporter's flag, so the exit status below reflects both.
    if (failures.failed)
        reporter.failed = true;
    const bool written = output.finish("links");
    return reporter.failed || !written ? 1 : 0;
}

} // namespace cli
