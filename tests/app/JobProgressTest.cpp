// The window during a long apply job, offscreen: real workbooks and the built-in engine, slowed
// down at each save so that the job outlives the half second after which its progress shows.
#include "app/JobProgress.h"
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/FormulaListMenu.h"
#include "formulas/EngineProvider.h"
#include "formulas/WorkbookTurn.h"
#include "formulas/XlsxFixture.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"
#include "support/WrappedEngine.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

namespace ss = platform::spreadsheet;

namespace {

// The built-in engine, each save taking a little longer and followed by a call the test sets.
class SlowEngines final : public testsupport::WrappedBuiltInEngine
{
public:
    int saveDelayMs = 25;
    int saves = 0;
    std::function<void(int)> afterSave;

    std::string name() const override { return "slow"; }

private:
    void save(ss::Workbook& inner) override
    {
        // Busy, not asleep: turns that wait run many at once (the job's pace), and this job must
        // outlive the half second with two turns at a time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(saveDelayMs);
        while (std::chrono::steady_clock::now() < until) {
        }
        inner.save();
        ++saves;
        if (afterSave)
            afterSave(saves);
    }
};

constexpr int Workbooks = 40;

class JobProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("books")));
        for (int i = 0; i < Workbooks; ++i) {
            const QString path =
                home.filePath(QStringLiteral("books/book%1.xlsx").arg(i, 2, 10, QLatin1Char('0')));
            xlsxfixture::writeXlsx(
                path.toStdString(),
                {{"Sheet1", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f></c></row>)"}});
            paths << path;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            originals << file.readAll();
        }
    }

    std::unique_ptr<app::Form1> makeForm(std::function<void()> endProgram)
    {
        auto form = std::make_unique<app::Form1>(app::Form1Services{dialogs, report, settings, random, shell,
                                                                    QCoreApplication::applicationDirPath(),
                                                                    std::move(endProgram), &engines});
        EXPECT_TRUE(form->Form_Load());
        app::FormulaListMenu::of(*form->ListView2)->setBackupRoot(home.filePath(QStringLiteral("backups")));
        for (const QString& path : paths)
            form->ListView1->appendPath(path);
        form->PushButton7->click();
        EXPECT_EQ(form->ListView2->rowCount(), Workbooks);
        for (int i = 0; i < form->ListView2->rowCount(); ++i) {
            form->ListView2->setText(i, 4, QStringLiteral("=A1*9"));
            form->ListView2->setTicked(i, true);
        }
        dialogs.messages.clear();
        form->show();
        return form;
    }

    // The formula in B1 of workbook i, or "damaged: ..." when it cannot be read.
    std::string formulaOf(int i)
    {
        try {
            auto application = ss::builtInEngine().createInstance();
            return application->open(paths[i].toStdString(), false).sheet("Sheet1").formula(1, 2);
        } catch (const std::exception& error) {
            return std::string("damaged: ") + error.what();
        }
    }
    QByteArray bytesOf(int i)
    {
        QFile file(paths[i]);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home;
    testsupport::FakeDialogs dialogs;
    app::ErrorReport report{dialogs};
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    testsupport::FixedRandom random;
    testsupport::FakeShell shell;
    SlowEngines engines;
    QStringList paths;
    QList<QByteArray> originals;
};

TEST_F(JobProgressTest, ProgressShowsTheWorkbookAndCancelStopsBetweenWorkbooksLeavingEachWhole)
{
    auto form = makeForm([] {});
    constexpr int CancelAt = 30;
    // The workbooks are saved on the job's threads; the click comes from the window's own
    // thread, as a user's would, once the 30th workbook is saved.
    std::atomic<bool> reached = false;
    engines.afterSave = [&](int saves) {
        if (saves == CancelAt)
            reached = true;
    };
    QString shownText;
    bool shownVisible = false;
    bool clicked = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!reached || clicked)
            return;
        auto* progress = form->findChild<QProgressDialog*>(QString::fromLatin1(app::JobProgress::ObjectName));
        ASSERT_NE(progress, nullptr);
        shownVisible = progress->isVisible();
        shownText = progress->labelText();
        auto* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        clicked = true;
    });
    poll.start();

    form->PushButton1->click();

    EXPECT_TRUE(clicked);
    EXPECT_TRUE(shownVisible);
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("Workbook "))) << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(QStringLiteral(" of 40: ") + home.filePath(QStringLiteral("books/book"))))
        << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(QStringLiteral(" rows done"))) << shownText.toStdString();
    // The workbooks begun when Cancel came are finished; none after them is touched.
    int written = 0;
    while (written < Workbooks && bytesOf(written) != originals[written])
        ++written;
    EXPECT_GE(written, CancelAt);
    EXPECT_LT(written, Workbooks);
    for (int i = 0; i < Workbooks; ++i) {
        if (i < written) {
            EXPECT_EQ(formulaOf(i), "=A1*9") << i;
            EXPECT_FALSE(form->ListView2->isTicked(i)) << i;
        } else {
            EXPECT_EQ(bytesOf(i), originals[i]) << i;
            EXPECT_TRUE(form->ListView2->isTicked(i)) << i;
        }
    }
    EXPECT_EQ(
        dialogs.messageTexts(),
        QStringList{QStringLiteral("Stopped after %1 of 40 workbooks. The %1 rows written are no longer "
                                   "ticked; the rows still ticked were not written.")
                        .arg(written)});
    EXPECT_FALSE(form->Busy);
    EXPECT_EQ(form->mousePointer(), 0);
    EXPECT_EQ(form->findChild<QProgressDialog*>(QString::fromLatin1(app::JobProgress::ObjectName)), nullptr);
}

TEST_F(JobProgressTest, SeveralWorkbooksAtOnceKeepTheHourglassFromTheFirstToDone)
{
    auto form = makeForm([] {});
    ASSERT_GE(formulas::TurnWorkersForMachine(), 1);
    engines.saveDelayMs = 10;
    // While the job runs the window handles its events; every few milliseconds the test tries
    // what waits for the hourglass to go: the pointer rules and clearing the workbook list.
    std::vector<int> seen;
    bool started = false;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form->Busy)
            return;
        started = started || form->mousePointer() == 11;
        if (!started)
            return;
        form->pointerRuleHand();
        form->pointerRuleDefault();
        form->PushButton5->click();
        seen.push_back(form->mousePointer());
    });
    poll.start();
    int pointerAtDone = -1;
    dialogs.whileOpen = [&] { pointerAtDone = form->mousePointer(); };
    form->PushButton1->click();
    poll.stop();

    EXPECT_TRUE(started);
    EXPECT_GT(seen.size(), 3u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 11), static_cast<std::ptrdiff_t>(seen.size()));
    EXPECT_EQ(form->ListView1->count(), Workbooks); // no clearing while the hourglass showed
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(pointerAtDone, 0);
    EXPECT_EQ(formulaOf(Workbooks - 1), "=A1*9");
}

TEST_F(JobProgressTest, AShortJobShowsNoProgressWindow)
{
    auto form = makeForm([] {});
    engines.saveDelayMs = 0;
    bool seen = false;
    engines.afterSave = [&](int) {
        seen = seen || form->findChild<QProgressDialog*>(QString::fromLatin1(app::JobProgress::ObjectName));
    };
    for (int i = 1; i < Workbooks; ++i)
        form->ListView2->setTicked(i, false);
    form->PushButton1->click();
    EXPECT_FALSE(seen);
    EXPECT_EQ(formulaOf(0), "=A1*9");
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
}

// Records what the progress window holds the moment it is shown.
class ShowWatch final : public QObject
{
public:
    bool shown = false;
    QString label;
    int value = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !shown &&
            watched->objectName() == QLatin1String(app::JobProgress::ObjectName)) {
            auto* dialog = qobject_cast<QProgressDialog*>(watched);
            if (dialog != nullptr) {
                shown = true;
                label = dialog->labelText();
                value = dialog->value();
            }
        }
        return false;
    }
};

TEST(JobProgressWindow, OpensCentredOnTheMainWindowWithItsTextsAlreadyInPlace)
{
    QWidget window;
    window.setGeometry(380, 240, 700, 500);
    window.show();
    ShowWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    {
        app::JobProgress progress(window, QStringLiteral("Retrieving Formulas"));
        progress.workbookStarting(0, 3, QStringLiteral("/data/one.xlsx"));
        EXPECT_FALSE(watch.shown);
        QThread::msleep(app::JobProgress::ShowAfterMs + 20);
        progress.workbookStarting(1, 3, QStringLiteral("/data/two.xlsx"));
        auto* dialog = window.findChild<QProgressDialog*>(QString::fromLatin1(app::JobProgress::ObjectName));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Retrieving Formulas"));
        const QPoint offset = dialog->frameGeometry().center() - window.frameGeometry().center();
        // Within a pixel or two of rounding.
        EXPECT_LE(std::abs(offset.x()), 2) << offset.x();
        EXPECT_LE(std::abs(offset.y()), 2) << offset.y();
        EXPECT_TRUE(watch.shown);
        EXPECT_EQ(watch.label, QStringLiteral("Workbook 2 of 3: /data/two.xlsx\n0 rows done"));
        EXPECT_EQ(watch.value, 1);
    }
    QCoreApplication::instance()->removeEventFilter(&watch);
}

using JobProgressDeathTest = JobProgressTest;

TEST_F(JobProgressDeathTest, ClosingTheWindowMidJobEndsTheProgramAndLeavesEveryWorkbookWhole)
{
    constexpr int CloseAt = 12;
    EXPECT_EXIT(
        {
            // The program's own end: at once, from inside the job.
            auto form = makeForm([] {
                formulas::EndSavesForExit();
                std::fflush(nullptr);
                std::_Exit(0);
            });
            engines.afterSave = [&](int saves) {
                if (saves == CloseAt)
                    QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
            };
            form->PushButton1->click();
            std::_Exit(3); // the job ran to its end: the close was not taken
        },
        ::testing::ExitedWithCode(0), "");
    // Every workbook is whole: the ones saved before the close (those being saved on the job's
    // threads then included) have the new formula, the rest are untouched; no temporary file is
    // left in the folder.
    int written = 0;
    for (int i = 0; i < Workbooks; ++i) {
        if (bytesOf(i) == originals[i])
            continue;
        EXPECT_EQ(formulaOf(i), "=A1*9") << i;
        ++written;
    }
    EXPECT_GE(written, CloseAt);
    EXPECT_LT(written, Workbooks);
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("books"))).entryList(QDir::Files | QDir::Hidden).size(),
              Workbooks);
}

} // namespace
