// The apply job with several workbooks worked on at once, on the real built-in engine: what it
// reports, in what order, and what it leaves on disk must be what one workbook after another gives.
#include "XlsxFixture.h"

#include "formulas/FormulaJobs.h"
#include "formulas/Problems.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <sys/stat.h>

#include "JobFakes.h"

namespace ss = platform::spreadsheet;

namespace {

struct BuiltIn final : formulas::EngineProvider
{
    ss::Engine& engineFor(const QString&) override { return ss::builtInEngine(); }
    ss::Engine& presenceEngine() override { return ss::builtInEngine(); }
    bool isRunningInstance() noexcept override { return false; }
};

// Every call of the observer, as text; cancels at the given call of cancelRequested.
struct RecordingObserver final : formulas::JobObserver
{
    QStringList calls;
    int cancelAt = -1;
    int asked = 0;
    QString folder;

    void workbookStarting(qsizetype index, qsizetype count, const QString& path) override
    {
        calls << QStringLiteral("workbook %1/%2 %3")
                     .arg(index)
                     .arg(count)
                     .arg(QString(path).replace(folder, "DIR"));
    }
    void rowStarting(qsizetype row) override { calls << QStringLiteral("row %1").arg(row); }
    void rowEnded() override { calls << QStringLiteral("row ended"); }
    void rowsDone(qsizetype rows) override { calls << QStringLiteral("done %1").arg(rows); }
    bool cancelRequested() override { return ++asked == cancelAt; }
};

struct CountingSaves final : formulas::SaveHook
{
    QString folder;
    std::map<QString, int> before, after;
    void beforeSave(const QString& path) override { ++before[QString(path).replace(folder, "DIR")]; }
    void afterSave(const QString& path) override { ++after[QString(path).replace(folder, "DIR")]; }
};

std::string sheetData(int n)
{
    std::string rows;
    for (int r = 1; r <= 3; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><f>" +
                std::to_string(n) + "+" + std::to_string(r) + "</f><v>0</v></c></row>";
    return rows;
}

// The formulas of column A of sheet S, or the open's failure.
std::vector<std::string> formulasOf(const QString& path)
{
    try {
        auto app = ss::builtInEngine().createInstance();
        ss::Worksheet& sheet = app->open(path.toStdString(), false).sheet("S");
        return {sheet.formula(1, 1), sheet.formula(2, 1), sheet.formula(3, 1)};
    } catch (const std::exception& error) {
        return {std::string("cannot open: ") + error.what()};
    }
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool temporariesLeft(const QString& folder)
{
    return !QDir(folder).entryList({QStringLiteral(".*quillon-*")}, QDir::Files | QDir::Hidden).isEmpty();
}

// One run of the job over its own copy of the workbooks.
struct ApplyRun
{
    QTemporaryDir dir;
    BuiltIn engines;
    jobfakes::ScriptedDialogs dialogs;
    jobfakes::RecordingReporter recorded;
    formulas::ProblemLog problems;
    formulas::ProblemCollector collector{recorded, problems};
    RecordingObserver observer;
    CountingSaves saves;
    bool busy = false;
    formulas::JobContext context{collector, dialogs, engines, busy, [](int) {}};
    formulas::MemoryFormulaList list;
    formulas::ApplyOutcome outcome;

    QString path(const QString& name) const { return dir.path() + u'/' + name; }
    QString at(const QString& text) const { return QString(text).replace(dir.path(), "DIR"); }

    void book(const QString& name, int n)
    {
        xlsxfixture::writeXlsx(path(name).toStdString(), {{"S", sheetData(n)}});
    }
    void row(const QString& file, const char* cell, const char* formula, const char* sheet = "S")
    {
        list.append({path(file), QString::fromLatin1(sheet), QString::fromLatin1(cell), QString(),
                     QString::fromLatin1(formula), true});
    }
    void apply(int workers)
    {
        observer.folder = dir.path();
        saves.folder = dir.path();
        context.problems = &collector;
        context.observer = &observer;
        context.saveHook = &saves;
        context.workers = workers;
        outcome = formulas::ApplyEdits(context, list);
    }
    // What was reported, with the folder's name taken out, one line each.
    std::string reports() const
    {
        QStringList lines;
        for (const auto& entry : recorded.entries)
            lines
                << QStringLiteral("%1|%2|%3").arg(entry.location).arg(entry.step).arg(at(entry.description));
        return lines.join(u'\n').toStdString();
    }
    std::string observed() const { return observer.calls.join(u'\n').toStdString(); }
    std::string problemTable() const { return at(problems.table()).toStdString(); }
};

// Good workbooks, a missing one, a read-only one, a bad formula, a missing sheet, one workbook
// under two spellings and a link to another, the rows of all of them mixed.
void mixedJob(ApplyRun& run)
{
    for (int n = 0; n < 8; ++n)
        run.book(QStringLiteral("b%1.xlsx").arg(n), n);
    run.book(QStringLiteral("readonly.xlsx"), 50);
    ASSERT_EQ(::chmod(QFile::encodeName(run.path("readonly.xlsx")).constData(), 0444), 0);
    ASSERT_EQ(::symlink("b5.xlsx", QFile::encodeName(run.path("link.xlsx")).constData()), 0);

    run.row("b0.xlsx", "A1", "=100");
    run.row("missing.xlsx", "A1", "=1");
    run.row("b1.xlsx", "A2", "=101");
    run.row("b4.xlsx", "A1", "=10");
    run.row("./b4.xlsx", "A2", "=20");
    run.row("b4.xlsx", "A3", "=30");
    run.row("readonly.xlsx", "A1", "=2");
    run.row("b2.xlsx", "A1", "=SUM((");
    run.row("b2.xlsx", "A2", "=102");
    run.row("b3.xlsx", "A1", "=103", "Gone");
    run.row("b3.xlsx", "A3", "=133");
    run.row("link.xlsx", "A1", "=55");
    run.row("b5.xlsx", "A2", "=105");
    run.row("./b4.xlsx", "A1", "=11");
    run.row("b6.xlsx", "A1", "=106");
    run.row("b7.xlsx", "A1", "=107");
    run.row("b0.xlsx", "A2", "=200");
}

TEST(ParallelApply, TellsAndLeavesWhatOneWorkbookAfterAnotherDoes)
{
    ApplyRun serial;
    ApplyRun parallel;
    mixedJob(serial);
    mixedJob(parallel);
    const QByteArray readOnly = bytesOf(parallel.path("readonly.xlsx"));
    serial.apply(1);
    parallel.apply(4);

    // The one-after-another run as the job has always told it.
    EXPECT_EQ(serial.recorded.steps(), (std::vector<int>{112, 124, 122, 120, 122}));
    EXPECT_EQ(serial.outcome.written.size(), 13u);
    EXPECT_EQ(formulasOf(serial.path("b4.xlsx")), (std::vector<std::string>{"=11", "=20", "=30"}));
    EXPECT_EQ(formulasOf(serial.path("b5.xlsx")), (std::vector<std::string>{"=55", "=105", "=5+3"}));

    EXPECT_EQ(parallel.reports(), serial.reports());
    EXPECT_EQ(parallel.observed(), serial.observed());
    EXPECT_EQ(parallel.problemTable(), serial.problemTable());
    EXPECT_EQ(parallel.outcome.written, serial.outcome.written);
    EXPECT_EQ(parallel.outcome.workbooksDone, serial.outcome.workbooksDone);
    EXPECT_FALSE(parallel.outcome.cancelled);
    EXPECT_EQ(parallel.saves.before, serial.saves.before);
    EXPECT_EQ(parallel.saves.after, serial.saves.after);
    ASSERT_EQ(parallel.dialogs.messages.size(), 1u);
    EXPECT_EQ(parallel.dialogs.messages[0].text, formulas::DoneText);

    for (const char* name : {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "readonly"}) {
        const QString file = QStringLiteral("%1.xlsx").arg(QLatin1String(name));
        EXPECT_EQ(formulasOf(parallel.path(file)), formulasOf(serial.path(file))) << name;
    }
    EXPECT_EQ(bytesOf(parallel.path("readonly.xlsx")), readOnly);
    EXPECT_FALSE(temporariesLeft(parallel.dir.path()));
    EXPECT_FALSE(temporariesLeft(serial.dir.path()));
}

// With a side reporter (the window's and the command line's apply), a row its workbook refuses
// is told as before but is no problem of its workbook, whose other rows are saved; only the
// workbooks that could not be opened or saved are listed, one after another as side by side.
TEST(ParallelApply, RefusedRowsAreNoProblemsOfTheirWorkbooks)
{
    for (int workers : {1, 4}) {
        ApplyRun run;
        mixedJob(run);
        run.context.aside = &run.recorded;
        run.apply(workers);
        EXPECT_EQ(run.recorded.steps(), (std::vector<int>{112, 124, 122, 120, 122})) << workers;
        const std::string table = run.problemTable();
        EXPECT_NE(table.find("DIR/missing.xlsx "), std::string::npos) << workers << table;
        EXPECT_NE(table.find("DIR/readonly.xlsx "), std::string::npos) << workers << table;
        EXPECT_EQ(table.find("DIR/b2.xlsx"), std::string::npos) << workers << table; // a bad formula
        EXPECT_EQ(table.find("DIR/b3.xlsx"), std::string::npos) << workers << table; // no such sheet
        EXPECT_EQ(formulasOf(run.path("b2.xlsx"))[1], "=102") << workers;
        EXPECT_EQ(formulasOf(run.path("b3.xlsx"))[2], "=133") << workers;
    }
}

TEST(ParallelApply, CancelFinishesTheWorkbooksBegunAndLeavesTheRestUntouched)
{
    ApplyRun run;
    for (int n = 0; n < 12; ++n) {
        const QString name = QStringLiteral("b%1.xlsx").arg(n);
        run.book(name, n);
        run.list.append({run.path(name), "S", "A1", QString(), QStringLiteral("=%1").arg(1000 + n), true});
        run.list.append({run.path(name), "S", "A2", QString(), QStringLiteral("=%1").arg(2000 + n), true});
    }
    run.observer.cancelAt = 3; // asked before the third workbook is passed on
    run.apply(3);

    ASSERT_TRUE(run.outcome.cancelled);
    const qsizetype done = run.outcome.workbooksDone;
    EXPECT_GE(done, 2);
    EXPECT_LT(done, 12);
    EXPECT_EQ(run.outcome.written.size(), static_cast<std::size_t>(2 * done));
    for (int n = 0; n < 12; ++n) {
        const std::string n3 = "=" + std::to_string(n) + "+3";
        const std::vector<std::string> expected =
            n < done
                ? std::vector<std::string>{"=" + std::to_string(1000 + n), "=" + std::to_string(2000 + n), n3}
                : std::vector<std::string>{"=" + std::to_string(n) + "+1", "=" + std::to_string(n) + "+2",
                                           n3};
        EXPECT_EQ(formulasOf(run.path(QStringLiteral("b%1.xlsx").arg(n))), expected) << n;
        EXPECT_EQ(run.list.row(2 * n).checked, n >= done) << n; // written rows are unticked
    }
    ASSERT_EQ(run.dialogs.messages.size(), 1u);
    EXPECT_EQ(run.dialogs.messages[0].text, formulas::ApplyStoppedText(run.outcome));
    EXPECT_TRUE(run.recorded.entries.empty());
    EXPECT_FALSE(temporariesLeft(run.dir.path()));
}

} // namespace
