/*
 * Prints, one per line, the files that the given paths stand for. The command line is read first,
 * then the existing paths are kept, then folders are expanded with the extension pattern. Each
 * line goes through StandardOutput, which reports whether the output was written.
 */
#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

#include "platform/ErrorReport.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {
namespace {

const char* const FilesUsage =
    "Usage: quillon-cli files [--pattern P] PATH...\n"
    "\n"
    "Prints, one per line, the workbook paths that adding PATH to the list would add:\n"
    "a folder gives every file of it and of the folders below it whose name matches\n"
    "\"*.\" followed by P (as the folder button does), a file is printed as given.\n"
    "\n"
    "Options:\n"
    "  --pattern P   the extension to take from folders (default xl*; * for every file)\n"
    "  -h, --help    show this help\n";

} // namespace

int filesCommand(const Arguments& args)
{
    // Stays the default unless --pattern replaces it; an empty pattern is refused while the
    // arguments are read.
    std::string extension = workbooks::DefaultExtension;
    std::vector<std::string> paths;
    const CommandLine line{"files", FilesUsage, {patternOption(extension)}};
    if (const auto status = readArguments(line, args, paths))
        return *status;
    if (paths.empty())
        return usageError(line, "no PATH given", true);

    StderrReporter reporter("files", StderrReporter::Style::CommandAndLocation);
    const QStringList existing = existingPaths("files", paths, reporter);
    StandardOutput out;
    for (const QString& path :
         workbooks::expandPaths(existing, QString::fromStdString(extension), reporter)) {
        out.write(path.toUtf8().toStdString());
        out.write("\n");
    }
    const bool written = out.finish("files");
    // Exit status 1 covers both a path the reporter flagged and output that could not be written.
    return reporter.failed || !written ? 1 : 0;
}

} // namespace cli
