// The window's retrieval beside `quillon-cli list` of the same workbooks (goal: within 1.5 times the
// command line's time plus half a second), then the window's apply job beside the command line's,
// on the same rows: every formula row of the
// workbooks of a folder (bench/gen_workload.py's small/, 200 workbooks) gets the New Formula =1+1
// and is ticked, then "2. Edit Selected Formula" runs in the real main window, offscreen, with the
// progress window and event handling of a real run. Each side works on a fresh copy of the folder;
// the command line's side runs `quillon-cli apply` on the same rows written as an edit list.
//
//   window_apply_bench BUILD_DIR [SMALL_DIR] [--list-only]
//
// Offscreen unless QT_QPA_PLATFORM names another platform (xcb, to measure under an X server).
// --list-only stops after the retrieval.
#include "app/Form1.h"
#include "app/FormulaListMenu.h"
#include "formulas/Csv.h"
#include "formulas/EngineProvider.h"
#include "platform/Dialogs.h"
#include "platform/Random.h"
#include "platform/SettingsStore.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

class QuietDialogs final : public platform::Dialogs
{
public:
    Answer message(const QString& text, Buttons buttons, Icon, const QString&) override
    {
        if (text != QStringLiteral("Done."))
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
    }
    QString input(const QString&, const QString&, const QString&) override { return QString(); }
    QString openFiles(const OpenFilesRequest&) override { return QString(); }
    QString browseFolder(const QString&, const QString&) override { return QString(); }
};

class PrintReport final : public platform::ErrorReporter
{
public:
    void report(const QString&, int step, const QString& description) override
    {
        std::fprintf(stderr, "step %d: %s\n", step, description.toUtf8().constData());
    }
};

class NoShell final : public platform::Shell
{
public:
    void openUrl(const QUrl&) override {}
};

// User and system time of this process, all its threads.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User and system time of the child processes that have ended.
double childrenSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QStringList copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QStringList copies;
    for (const QString& name : QDir(from).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name)) {
        QFile::copy(from + u'/' + name, to + u'/' + name);
        copies << to + u'/' + name;
    }
    return copies;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool listOnly = argc > 3 && std::string(argv[3]) == "--list-only";
    if (argc < 2) {
        std::fputs("usage: window_apply_bench BUILD_DIR [SMALL_DIR] [--list-only]\n", stderr);
        return 2;
    }
    const QString build = QString::fromLocal8Bit(argv[1]);
    const QString small =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/quillon-bench/small");
    QTemporaryDir work;
    qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toLocal8Bit());

    // The window.
    const QStringList books = copyFolder(small, work.filePath(QStringLiteral("window")));
    QuietDialogs dialogs;
    PrintReport report;
    platform::SettingsStore settings(work.filePath(QStringLiteral("settings.conf")));
    platform::TimeSeededRandom random;
    NoShell shell;
    formulas::ChosenEngines engines;
    app::Form1 form({dialogs, report, settings, random, shell, QCoreApplication::applicationDirPath(),
                     [] { std::exit(0); }, &engines});
    form.Form_Load();
    form.show();
    for (const QString& book : books)
        form.ListView1->appendPath(book);
    QElapsedTimer retrieval;
    const double processorBefore = processorSeconds();
    retrieval.start();
    form.PushButton7->click();
    const double windowListSeconds = static_cast<double>(retrieval.nsecsElapsed()) / 1e9;
    const double windowListProcessor = processorSeconds() - processorBefore;
    const qsizetype rows = form.ListView2->rowCount();
    {
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        const double childrenBefore = childrenSeconds();
        retrieval.restart();
        cli.start(build + QStringLiteral("/bin/quillon-cli"), QStringList{QStringLiteral("list")} + books);
        cli.waitForFinished(-1);
        const double cliListSeconds = static_cast<double>(retrieval.nsecsElapsed()) / 1e9;
        const double cliListProcessor = childrenSeconds() - childrenBefore;
        std::printf("retrieval of %lld rows in %lld workbooks: window %.2f s (processor %.2f s), quillon-cli "
                    "list %.2f s (processor %.2f s; goal: window within %.2f s)\n",
                    static_cast<long long>(rows), static_cast<long long>(books.size()), windowListSeconds,
                    windowListProcessor, cliListSeconds, cliListProcessor, 1.5 * cliListSeconds + 0.5);
    }
    if (listOnly)
        return 0;
    for (qsizetype i = 0; i < rows; ++i) {
        form.ListView2->setText(i, 4, QStringLiteral("=1+1"));
        form.ListView2->setTicked(i, true);
    }
    QElapsedTimer timer;
    timer.start();
    form.PushButton1->click();
    const double windowSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // The command line, on the same rows of its own copies.
    std::string edits(formulas::csv::ListHeader);
    for (qsizetype i = 0; i < rows; ++i) {
        const app::FormulaListView& list = *form.ListView2;
        QString file = list.text(i, 0);
        file.replace(work.filePath(QStringLiteral("window")), work.filePath(QStringLiteral("cli")));
        formulas::csv::appendRecord(edits,
                                    {file.toStdString(), list.text(i, 1).toStdString(),
                                     list.text(i, 2).toStdString(), list.text(i, 3).toStdString(), "=1+1"});
    }
    // Twice: as the command's default (no copies), and with a backup copy of each workbook as the
    // window takes.
    double cliSeconds[2] = {0, 0};
    for (int withBackup = 0; withBackup < 2; ++withBackup) {
        copyFolder(small, work.filePath(QStringLiteral("cli%1").arg(withBackup)));
        QString text = QString::fromStdString(edits);
        text.replace(work.filePath(QStringLiteral("cli")),
                     work.filePath(QStringLiteral("cli%1").arg(withBackup)));
        QFile list(work.filePath(QStringLiteral("edits%1.csv").arg(withBackup)));
        list.open(QIODevice::WriteOnly);
        list.write(text.toUtf8());
        list.close();
        QStringList arguments{QStringLiteral("apply")};
        if (withBackup)
            arguments << QStringLiteral("--backup") << work.filePath(QStringLiteral("cli-backups"));
        arguments << list.fileName();
        timer.restart();
        QProcess cli;
        cli.start(build + QStringLiteral("/bin/quillon-cli"), arguments);
        cli.waitForFinished(-1);
        cliSeconds[withBackup] = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (cli.exitCode() != 0)
            std::fprintf(stderr, "quillon-cli apply failed: %s\n", cli.readAllStandardError().constData());
    }
    std::printf("%lld rows in %lld workbooks: window %.2f s (a backup copy of each workbook); quillon-cli "
                "apply %.2f s without copies (ratio %.2f), %.2f s with --backup (ratio %.2f)\n",
                static_cast<long long>(rows), static_cast<long long>(books.size()), windowSeconds,
                cliSeconds[0], windowSeconds / cliSeconds[0], cliSeconds[1], windowSeconds / cliSeconds[1]);
    return 0;
}
