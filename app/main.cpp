// quillon: the window program.
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "platform/Random.h"
#include "platform/SettingsStore.h"
#include "platform/gui/QtDialogs.h"
#include "platform/gui/QtShell.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);

    platform::gui::QtDialogs dialogs;
    app::ErrorReport report(dialogs);
    platform::SettingsStore settings;
    platform::TimeSeededRandom random;
    platform::gui::QtShell shell;
    // Closing the window ends the program where it stands, also inside a job: every setting was
    // saved when it was made and every workbook is saved by replacing it whole, so nothing is left
    // half done.
    auto endProgram = [] {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    app::Form1 form(
        {dialogs, report, settings, random, shell, QCoreApplication::applicationDirPath(), endProgram});
    dialogs.setParent(&form);
    form.start();
    return application.exec();
}
