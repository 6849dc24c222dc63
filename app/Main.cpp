/*
 * Gathers the start-up helpers of the window program. They locate the folder with the program's
 * support files, turn the argument list into a CommandLine, test whether a file's date can be
 * read, sometimes open the web site, and set the application title. Each helper stands alone; none
 * of them shares state with the others.
 */
#include "app/Main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace app {

bool FileHasDate(const QString& path)
{
    // Any exception from the file query is treated the same as a missing file.
    try {
        const QFileInfo info(path);
        return info.exists() && info.lastModified().isValid();
    } catch (...) {
        return false;
    }
}

QString ProgramFolder(const QString& executableFolder)
{
    // The first of these names found next to the executable ends the search, so one support file
    // is enough.
    for (const char* name : {"Samples", "HAND-M.CUR", "drag.ico", "quillon-32.png"}) {
        if (QFileInfo::exists(executableFolder + QLatin1Char('/') + QLatin1String(name)))
            return executableFolder;
    }
    // The executable's folder is the real one (Linux reads it from /proc/self/exe), so ".." can be
    // taken away from the text alone.
    const QString installed = QDir::cleanPath(executableFolder + QStringLiteral("/../share/quillon"));
    if (QFileInfo(installed).isDir())
        return installed;
    return executableFolder;
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentFolder)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    bool options = true;
    // The loop starts at 1 because the first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After "--", every later argument, including those starting with "-", is taken as a file.
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            help = true;
        } else if (options && argument == QLatin1String("--version")) {
            version = true;
        } else if (options && argument == QLatin1String("--engine")) {
            // value() gives an empty name when "--engine" comes last; the increment also keeps the
            // name from being read as a file.
            const QString name = arguments.value(++i);
            line.engine = platform::spreadsheet::parseEngineChoice(name.toStdString());
            // Only the first error is kept, so the message names the earliest bad argument.
            if (!line.engine && line.error.isEmpty())
                line.error = QStringLiteral("--engine takes auto, builtin or libreoffice");
        } else if (options && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            if (line.error.isEmpty())
                line.error = QStringLiteral("unknown option '%1'").arg(argument);
        } else if (!argument.isEmpty()) {
            // Relative paths are joined and cleaned, so "../a.xlsx" from /home/u/work becomes
            // /home/u/a.xlsx. Empty arguments are dropped.
            line.files.append(QDir::isAbsolutePath(argument)
                                  ? argument
                                  : QDir::cleanPath(currentFolder + QLatin1Char('/') + argument));
        }
    }
    // Help and Version win even over an error; a bad command line only fails when neither was
    // asked for.
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    else if (!line.error.isEmpty())
        line.action = CommandLine::Action::Fail;
    return line;
}

QString CommandLineUsage()
{
    return QStringLiteral("Usage: quillon [--engine auto|builtin|libreoffice] [FILE|FOLDER]...\n"
                          "\n"
                          "Finds and rewrites spreadsheet formulas in many workbooks at once.\n"
                          "Files given are added to the workbook list as they stand; a folder adds\n"
                          "every file in it and in the folders below it, as a drop on the list does.\n"
                          "\n"
                          "  --engine NAME  the spreadsheet engine for every workbook: auto (the\n"
                          "                 default, else QUILLON_ENGINE), builtin or libreoffice\n"
                          "  --help         show this text\n"
                          "  --version      show the version\n");
}

void ApplySkin(const QString& programFolder)
{
    (void)programFolder;
}

void VisitSiteByChance(platform::RandomSource& random, platform::Shell& shell)
{
    // Starts within the same second of the day draw the same value.
    random.seed(platform::secondsSinceMidnight());
    const double r = random.nextFraction();
    // A fraction r in [0, 1) maps to 1 through 100; n is 7 only for r in [0.06, 0.07).
    const int n = static_cast<int>(r * 100) + 1;
    if (n == 7)
        shell.openUrl(QUrl(QString::fromLatin1(WebSiteAddress)));
}

QString AppTitleFrom(const QString& productName)
{
    QString title = productName;
    // The loop always cuts once when there is a blank, so "Alpha Beta" becomes "Alpha". Further
    // cuts happen only while the text is over 40 characters.
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

void SetAppTitle()
{
    // The application name, not the display name: Qt appends a display name to every window
    // caption, which would turn "Quillon Software" into "Quillon Software - Quillon".
    QCoreApplication::setApplicationName(AppTitleFrom(QString::fromLatin1(ProductName)));
}

} // namespace app
