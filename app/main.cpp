// quillon: the window program.
#include "app/Main.h"
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "formulas/EngineProvider.h"
#include "formulas/WorkbookTurn.h"
#include "platform/Heap.h"
#include "platform/Random.h"
#include "platform/SettingsStore.h"
#include "platform/gui/QtDialogs.h"
#include "platform/gui/QtShell.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// "--help" and "--version" are answered before the window system is reached, so that they work
// without a display.
std::optional<int> answerWithoutWindow(int argc, char** argv)
{
    const app::CommandLine line = app::ParseCommandLine(argumentList(argc, argv), QString());
    if (line.action == app::CommandLine::Action::Help) {
        std::fputs(app::CommandLineUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (line.action == app::CommandLine::Action::Version) {
        std::puts("quillon " QUILLON_VERSION);
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = answerWithoutWindow(argc, argv))
        return *answered;

    platform::keepHeapForReuse();
    QApplication application(argc, argv);
    // The window belongs to the installed desktop entry, whose icon the desktop shows for it.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(app::DesktopId));

    // Qt has taken its own options (such as -platform) out of the arguments by now.
    const app::CommandLine line = app::ParseCommandLine(QCoreApplication::arguments(), QDir::currentPath());
    if (line.action == app::CommandLine::Action::Fail) {
        std::fprintf(stderr, "quillon: %s\nRun 'quillon --help' for the options.\n",
                     line.error.toLocal8Bit().constData());
        return 2;
    }
    // "--engine NAME" forces a spreadsheet engine; without it QUILLON_ENGINE, else per format.
    formulas::ChosenEngines engines(line.engine);

    platform::gui::QtDialogs dialogs;
    app::ErrorReport report(dialogs);
    platform::SettingsStore settings;
    platform::TimeSeededRandom random;
    platform::gui::QtShell shell;
    // Closing the window ends the program where it stands, also inside a job: every setting was
    // saved when it was made and every workbook is saved by replacing it whole, so nothing is left
    // half done; the saves under way on the job's threads are let finish first.
    auto endProgram = [] {
        formulas::EndSavesForExit();
        std::fflush(nullptr);
        std::_Exit(0);
    };
    app::Form1 form({dialogs, report, settings, random, shell,
                     app::ProgramFolder(QCoreApplication::applicationDirPath()), endProgram, &engines});
    dialogs.setParent(&form);
    form.start(line.files);
    return application.exec();
}
