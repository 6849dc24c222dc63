// quillon: the window program.
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "formulas/EngineProvider.h"
#include "platform/Random.h"
#include "platform/SettingsStore.h"
#include "platform/gui/QtDialogs.h"
#include "platform/gui/QtShell.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);

    // "--engine NAME" forces a spreadsheet engine; without it QUILLON_ENGINE, else per format.
    std::optional<platform::spreadsheet::EngineChoice> engineChoice;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--engine")); at >= 0) {
        if (at + 1 < arguments.size())
            engineChoice = platform::spreadsheet::parseEngineChoice(arguments[at + 1].toStdString());
        if (!engineChoice) {
            std::fputs("quillon: --engine takes auto, builtin or libreoffice\n", stderr);
            return 2;
        }
    }
    formulas::ChosenEngines engines(engineChoice);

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
    app::Form1 form({dialogs, report, settings, random, shell, QCoreApplication::applicationDirPath(),
                     endProgram, &engines});
    dialogs.setParent(&form);
    form.start();
    return application.exec();
}
