#pragma once

// Helpers of the start-up sequence shared by the main window: the presence test of a file beside
// the program, the skin, the chance visit of the web site and the application title.

#include "platform/Random.h"
#include "platform/Shell.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

inline constexpr const char* ProductName = "Quillon Software";
inline constexpr const char* WebSiteAddress = "https://www.quillon-software.example/";
// The name of the desktop entry and of the icon in the desktop's theme.
inline constexpr const char* DesktopId = "software.quillon.Quillon";

// The folder of the files beside the program ("HAND-M.CUR", "drag.ico", the program icon and the
// "Samples" folder), without a final separator. A program run from its build folder finds them
// next to the executable; an installed one keeps its executables in bin/ and these files in
// share/quillon/, so the folder is `executableFolder` when any of them lies there, else
// `executableFolder`/../share/quillon when that folder exists, else `executableFolder`.
QString ProgramFolder(const QString& executableFolder);

// What the window program is asked to do by its command line.
struct CommandLine
{
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    // The spreadsheet engine forced by "--engine NAME"; none for the user's choice.
    std::optional<platform::spreadsheet::EngineChoice> engine;
    // The files and folders to take into the workbook list as a drop of them would, in order;
    // a relative one is made absolute against the current folder.
    QStringList files;
    // Why the command line cannot be run (with Action::Fail).
    QString error;
};

// Reads the program's arguments (the first one is the program itself): "--help" and "--version"
// win over everything else; "--engine NAME"; "--" ends the options; any other argument beginning
// with "-" is an error; everything else is a file or folder.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentFolder);

// The text of "--help".
QString CommandLineUsage();

// True when the modification date and time of `path` can be read; every failure means absent.
bool FileHasDate(const QString& path);

// No skin component exists on this platform, so the window keeps its design colours: the same
// outcome as a missing skin file.
void ApplySkin(const QString& programFolder);

// One start in a hundred opens the web site. Seeds `random` from the seconds since midnight,
// draws n = int(r * 100) + 1 and opens the site only when n is 7. Failures of the shell go to the
// caller.
void VisitSiteByChance(platform::RandomSource& random, platform::Shell& shell);

// The application title made from a product name: the text is cut before its last blank once,
// then again while it is longer than 40 characters. A text without a blank cannot be cut and is
// kept as it stands.
QString AppTitleFrom(const QString& productName);

// Sets the application title made from the product name: the name under which the program runs
// and the title of every message box that gives none of its own.
void SetAppTitle();

} // namespace app
