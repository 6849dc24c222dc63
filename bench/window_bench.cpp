// The window's formula list at scale: the retrieval of a workbook of a million formulas through
// the real main window, timed from the click of "1. Retrieving Formulas" until the list has painted
// its rows; and, on its own, what the list costs to take a million rows and show them.
//
// Usage: window_bench [WORKBOOK]   (default /tmp/quillon-bench/million.xlsx, made by gen_workload.py)
// Run it under a display or with QT_QPA_PLATFORM=offscreen.
#include "app/Form1.h"
#include "platform/Random.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// Dialogs that answer at once: OK, Yes (go on although a desktop spreadsheet runs), nothing
// chosen; the texts shown are kept.
class QuietDialogs final : public platform::Dialogs
{
public:
    QStringList texts;
    Answer message(const QString& text, Buttons buttons, Icon, const QString&) override
    {
        texts << text;
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
    }
    QString input(const QString&, const QString&, const QString&) override { return QString(); }
    QString openFiles(const OpenFilesRequest&) override { return QString(); }
    QString browseFolder(const QString&, const QString&) override { return QString(); }
};

class PrintingReporter final : public platform::ErrorReporter
{
public:
    void report(const QString& location, int step, const QString& description) override
    {
        std::fprintf(stderr, "%s step %d: %s\n", qPrintable(location), step, qPrintable(description));
    }
};

class NoShell final : public platform::Shell
{
public:
    void openUrl(const QUrl&) override {}
};

class NeverRandom final : public platform::RandomSource
{
public:
    void seed(std::uint32_t) override {}
    double nextFraction() override { return 0.5; }
};

// Lets the window lay out and paint what it holds.
void paint(app::Form1& form)
{
    QApplication::processEvents();
    form.ListView2->viewport()->repaint();
    QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    // The built-in engine, whatever else the machine has.
    if (!qEnvironmentVariableIsSet("QUILLON_ENGINE"))
        qputenv("QUILLON_ENGINE", "builtin");
    QApplication application(argc, argv);
    const QString workbook =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/quillon-bench/million.xlsx");
    if (!QFileInfo(workbook).isFile()) {
        std::fprintf(stderr, "window_bench: %s is missing; make it with bench/gen_workload.py\n",
                     qPrintable(workbook));
        return 2;
    }
    QTemporaryDir home;
    QuietDialogs dialogs;
    PrintingReporter report;
    platform::SettingsStore settings(home.filePath(QStringLiteral("settings.conf")));
    NeverRandom random;
    NoShell shell;
    app::Form1 form(app::Form1Services{dialogs, report, settings, random, shell,
                                       QCoreApplication::applicationDirPath(), [] {}});
    if (!form.Form_Load())
        return 1;
    form.show();
    paint(form);

    // The list alone: a million rows appended while it is shown, then painted.
    double listBest = 1e9;
    for (int run = 0; run < 3; ++run) {
        form.ListView2->clear();
        paint(form);
        QElapsedTimer timer;
        timer.start();
        const QString path = QStringLiteral("/home/ana/Budgets/2026/Planning and forecasts.xlsx");
        const QString sheet = QStringLiteral("Sheet1");
        for (int i = 0; i < 1000000; ++i)
            form.ListView2->appendRow(path, sheet, QStringLiteral("A%1").arg(i + 1),
                                      QStringLiteral("=B%1*2").arg(i + 1));
        form.ListView2->scrollToBottom();
        paint(form);
        listBest = std::min(listBest, timer.nsecsElapsed() / 1e9);
    }
    std::printf("list alone, 1,000,000 rows appended and shown: %.2f s (best of 3)\n", listBest);

    // The whole retrieval through the window.
    form.ListView1->appendPath(workbook);
    double retrievalBest = 1e9;
    qsizetype rows = 0;
    for (int run = 0; run < 3; ++run) {
        form.ListView2->clear();
        paint(form);
        QElapsedTimer timer;
        timer.start();
        form.PushButton7->click();
        form.ListView2->scrollToBottom();
        paint(form);
        retrievalBest = std::min(retrievalBest, timer.nsecsElapsed() / 1e9);
        rows = form.ListView2->rowCount();
    }
    std::printf("retrieval of %s through the window, %lld rows shown: %.2f s (best of 3)\n",
                qPrintable(QFileInfo(workbook).fileName()), static_cast<long long>(rows), retrievalBest);
    if (!dialogs.texts.contains(QStringLiteral("Done."))) {
        std::fprintf(stderr, "window_bench: the retrieval did not finish: %s\n",
                     qPrintable(dialogs.texts.join(u'|')));
        return 1;
    }
    return 0;
}
