// quillon-cli: the program's core without a window.
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

#include "platform/Heap.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void printUsage(std::FILE* out)
{
    std::fputs("Usage: quillon-cli COMMAND [OPTIONS] ARGS...\n"
               "\n"
               "Commands:\n"
               "  files [--pattern P] PATH...       print the workbook paths a folder intake would take\n"
               "  list [--pattern P] [--engine E] PATH...\n"
               "                                    list every formula cell as CSV on stdout\n"
               "                                    (--output FILE.xlsx: as a workbook)\n"
               "  apply [--allow-empty] [--backup DIR] EDITS\n"
               "                                    write the New Formula of every row back\n"
               "  replace --find X --with Y PATH... find and replace in formulas, changes as CSV\n"
               "  links [--pattern P] PATH...       list the links to other workbooks as CSV\n"
               "  relink --from OLD --to NEW PATH... point links at another workbook or folder\n"
               "\n"
               "Run 'quillon-cli COMMAND --help' for a command's options,\n"
               "'quillon-cli --version' for the version.\n",
               out);
}

} // namespace

int main(int argc, char** argv)
{
    cli::keepStandardStreamsApart();
    // Without TZ the C library reads the time zone file again at every time conversion, and the
    // zip library converts each entry's time: naming the file it would read anyway lets it read
    // it once. (Set before any thread starts.)
    if (std::getenv("TZ") == nullptr)
        ::setenv("TZ", ":/etc/localtime", 0);
    platform::keepHeapForReuse();
    // Listing needs no application object (a fraction of a millisecond of every run); the
    // locale it would set is set here.
    const bool listing = argc >= 2 && std::strcmp(argv[1], "list") == 0;
    std::optional<QCoreApplication> app;
    if (listing)
        std::setlocale(LC_ALL, "");
    else
        app.emplace(argc, argv);
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        printUsage(stdout);
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::puts("quillon-cli " QUILLON_VERSION);
        return 0;
    }
    cli::Arguments args(argv + 2, argv + argc);
    if (std::strcmp(command, "files") == 0)
        return cli::filesCommand(args);
    if (std::strcmp(command, "list") == 0)
        return cli::listCommand(args);
    if (std::strcmp(command, "apply") == 0)
        return cli::applyCommand(args);
    if (std::strcmp(command, "replace") == 0)
        return cli::replaceCommand(args);
    if (std::strcmp(command, "links") == 0)
        return cli::linksCommand(args);
    if (std::strcmp(command, "relink") == 0)
        return cli::relinkCommand(args);
    std::fprintf(stderr, "quillon-cli: unknown command '%s'\n", command);
    printUsage(stderr);
    return 2;
}
