#include "cli/CliReport.h"
#include "cli/Commands.h"

#include "platform/ErrorReport.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {
namespace {

void printFilesUsage(std::FILE* out)
{
    std::fputs("Usage: quillon-cli files [--pattern P] PATH...\n"
               "\n"
               "Prints, one per line, the workbook paths that adding PATH to the list would add:\n"
               "a folder gives every file of it and of the folders below it whose name matches\n"
               "\"*.\" followed by P (as the folder button does), a file is printed as given.\n"
               "\n"
               "Options:\n"
               "  --pattern P   the extension to take from folders (default xl*; * for every file)\n"
               "  -h, --help    show this help\n",
               out);
}

} // namespace

int filesCommand(const Arguments& args)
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
            printFilesUsage(stdout);
            return 0;
        } else if (arg == "--pattern" || arg.rfind("--pattern=", 0) == 0) {
            if (arg == "--pattern" && i + 1 == args.size()) {
                std::fputs("quillon-cli files: --pattern needs a value\n", stderr);
                return 2;
            }
            extension = QString::fromStdString(arg == "--pattern" ? args[++i] : arg.substr(10));
            if (extension.isEmpty()) {
                std::fputs("quillon-cli files: the pattern must not be empty\n", stderr);
                return 2;
            }
        } else {
            std::fprintf(stderr, "quillon-cli files: unknown option '%s'\n", arg.c_str());
            printFilesUsage(stderr);
            return 2;
        }
    }
    if (paths.isEmpty()) {
        std::fputs("quillon-cli files: no PATH given\n", stderr);
        printFilesUsage(stderr);
        return 2;
    }

    StderrReporter reporter("files", StderrReporter::Style::CommandAndLocation);
    QStringList existing;
    for (const QString& path : std::as_const(paths)) {
        if (workbooks::IsExistingFolder(path) || workbooks::IsExistingFile(path)) {
            existing.append(path);
        } else {
            std::fprintf(stderr, "quillon-cli files: %s: no such file or folder\n",
                         path.toUtf8().constData());
            reporter.failed = true;
        }
    }
    for (const QString& path : workbooks::expandPaths(existing, extension, reporter))
        std::printf("%s\n", path.toUtf8().constData());
    return reporter.failed ? 1 : 0;
}

} // namespace cli
