// The two spreadsheet jobs and the formula list's handlers, driven through a scripted engine so
// that every step sequence and injected failure can be pinned.
#include "JobFakes.h"

#include "formulas/FormulaJobs.h"
#include "formulas/SpreadsheetSession.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <tuple>

using namespace jobfakes;
using formulas::FormulaRow;
using Answer = platform::Dialogs::Answer;
using Buttons = platform::Dialogs::Buttons;
using Icon = platform::Dialogs::Icon;

namespace {

// A fake book whose cells are keyed by (row, column). Column 27 is AA and column 703 is AAA. The
// text on the Empty sheet and the 7 on Sheet1 are not formulas, so neither is listed.
FakeBook twoSheetBook()
{
    FakeBook book;
    book.fullName = "/w/a.xlsx";
    // Inserted out of order: the listing must still come in reading order.
    book.sheets.push_back(
        {"Sheet1", {{{3, 27}, "=SUM(A1:A2)"}, {{1, 703}, "=B1*2"}, {{1, 2}, "=A1+1"}, {{2, 1}, "7"}}});
    book.sheets.push_back({"Empty", {{{1, 1}, "text"}}});
    book.sheets.push_back({"Last", {{{5, 1}, "=Sheet1!B1"}}});
    return book;
}

// The context's pointer callback records every value it is given, so tests can check the sequence
// of mouse pointers a job sets.
struct JobTest : ::testing::Test
{
    FakeEngine engine;
    ScriptedDialogs dialogs;
    RecordingReporter reporter;
    bool busy = false;
    std::vector<int> pointers;
    // Built from the members above it, which are initialised first because they are declared
    // first.
    formulas::JobContext context{reporter, dialogs, engine, busy, [this](int p) { pointers.push_back(p); }};
    workbooks::WorkbookPaths workbooks;
    formulas::MemoryFormulaList list;

    // Texts of all the messages shown, in order, for comparisons that ignore buttons and icons.
    std::vector<QString> messageTexts() const
    {
        std::vector<QString> texts;
        for (const auto& m : dialogs.messages)
            texts.push_back(m.text);
        return texts;
    }
};

// A row as retrieval lists it: with no new formula and not ticked.
FormulaRow row(const char* file, const char* sheet, const char* cell, const char* formula)
{
    return FormulaRow{QString::fromUtf8(file),
                      QString::fromUtf8(sheet),
                      QString::fromUtf8(cell),
                      QString::fromUtf8(formula),
                      QString(),
                      false};
}

// ---- Retrieval ----------------------------------------------------------------------------------

TEST_F(JobTest, RetrievalListsEveryFormulaCellInOrderNamedByFullName)
{
    // The path with the doubled slash is the one opened, as the log shows. The rows are filed
    // under the book's full name, /w/a.xlsx.
    engine.books["/w//a.xlsx"] = twoSheetBook();
    // The .xlt path is opened with the editable flag, which shows as open ... editable in the log.
    // The .xlsx path is not.
    engine.books["/w/b.xlt"] = FakeBook{"/w/b.xlt", {{"Only", {{{1, 1}, "=NOW()"}}}}};
    for (const char* p : {"/w//a.xlsx", "/w/b.xlt"})
        workbooks.append(QString::fromUtf8(p));

    formulas::RetrieveFormulas(context, workbooks, list);

    const std::vector<FormulaRow> expected = {
        row("/w/a.xlsx", "Sheet1", "B1", "=A1+1"),        row("/w/a.xlsx", "Sheet1", "AAA1", "=B1*2"),
        row("/w/a.xlsx", "Sheet1", "AA3", "=SUM(A1:A2)"), row("/w/a.xlsx", "Last", "A5", "=Sheet1!B1"),
        row("/w/b.xlt", "Only", "A1", "=NOW()"),
    };
    EXPECT_EQ(list.rows(), expected);
    EXPECT_TRUE(reporter.entries.empty());
    // Each workbook gets its own instance: it is created, the file is opened, alerts are turned
    // off, and the instance is quit and released before the next workbook starts.
    const std::vector<std::string> log = {
        "create", "open /w//a.xlsx",        "alerts off", "quit", "release",
        "create", "open /w/b.xlt editable", "alerts off", "quit", "release"};
    EXPECT_EQ(engine.log, log);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Done."));
    EXPECT_EQ(dialogs.messages[0].buttons, Buttons::Ok);
    EXPECT_EQ(dialogs.messages[0].icon, Icon::None);
    EXPECT_TRUE(dialogs.messages[0].title.isEmpty());
    // While working the job sets pointer 11 again and again, then sets 0 once, as the last value.
    EXPECT_EQ(pointers, (std::vector<int>{11, 11, 11, 11, 11, 11, 0}));
    // The busy flag is cleared when the job ends, so another job can start.
    EXPECT_FALSE(busy);
}

TEST_F(JobTest, UnopenableWorkbookIsReportedOncePerStepAndTouchesNoEarlierPass)
{
    engine.books["/w/a.xlsx"] = twoSheetBook();
    // The second pass over a.xlsx comes after the failure, and it lists all four rows again.
    for (const char* p : {"/w/a.xlsx", "/w/gone.xlsx", "/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));

    formulas::RetrieveFormulas(context, workbooks, list);

    EXPECT_EQ(reporter.steps(), (std::vector<int>{114, 116, 120, 124, 126}));
    // Every retrieval failure is filed under the same handler location.
    for (const auto& e : reporter.entries)
        EXPECT_EQ(e.location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton7_Click "));
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("cannot open /w/gone.xlsx: no such file"));
    EXPECT_TRUE(reporter.entries[1].description.contains(QStringLiteral("/w/gone.xlsx")));
    // The failed pass's instance is released without being told to quit; the earlier pass's
    // instance is not quit a second time.
    EXPECT_EQ(engine.count("create"), 3u);
    EXPECT_EQ(engine.count("quit"), 2u);
    EXPECT_EQ(engine.count("release"), 3u);
    // Two successful passes over a.xlsx give 4 + 4 = 8 rows.
    EXPECT_EQ(list.rowCount(), 8);
    // Failures go to the reporter, not to message boxes, so the only message shown is Done.
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_FALSE(busy);
}

TEST_F(JobTest, FailureInsideTheSheetWalkKeepsRowsAlreadyListedAndStillQuits)
{
    engine.books["/w/a.xlsx"] = twoSheetBook();
    // With walkFailsAfter at 2, two rows are listed before the walk fails inside Sheet1.
    engine.walkFailsAfter = 2;
    for (const char* p : {"/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));

    formulas::RetrieveFormulas(context, workbooks, list);

    EXPECT_EQ(reporter.steps(), std::vector<int>{124});
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("cannot read sheet Sheet1: damaged"));
    EXPECT_EQ(list.rowCount(), 2);
    // After the failure the instance is still quit, once.
    EXPECT_EQ(engine.count("quit"), 1u);
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
}

struct RetrievalFailure
{
    const char* name;
    const char* call; // the engine call that fails for /w/a.xlsx ("" for none)
    // Steps at which each pass over a.xlsx reports; empty when nothing fails.
    std::vector<int> steps;
    int rowsOfA; // rows of /w/a.xlsx listed
};

// Parameterised on a failure kind and a worker count. The count is copied into JobContext.workers.
class RetrievalFailureTest : public JobTest,
                             public ::testing::WithParamInterface<std::tuple<RetrievalFailure, int>>
{
};

// Whichever step of a workbook's pass fails, it is reported at that step and at the steps it
// leaves without their object, and the job goes on; read side by side, the workbooks are listed
// and reported exactly as one after the other.
TEST_P(RetrievalFailureTest, IsReportedAtItsStepsAndTheOtherWorkbooksAreListedInOrder)
{
    const auto& [f, workers] = GetParam();
    engine.books["/w/a.xlsx"] = twoSheetBook();
    engine.books["/w/c.xlsx"] = FakeBook{"/w/c.xlsx", {{"Sheet1", {{{1, 1}, "=4"}}}}};
    engine.books["/w/d.xlsx"] = FakeBook{"/w/d.xlsx", {{"Sheet1", {{{2, 2}, "=5"}}}}};
    // An empty call string leaves every engine call working. Otherwise the failing call is keyed
    // as the call name, a space, then the path.
    if (*f.call)
        engine.failingCalls = {std::string(f.call) + " /w/a.xlsx"};
    // a.xlsx is listed twice, so its failure is reported twice: once before the missing workbook's
    // steps and once after the d.xlsx pass.
    for (const char* p : {"/w/c.xlsx", "/w/a.xlsx", "/w/gone.xlsx", "/w/d.xlsx", "/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));
    formulas::ProblemLog problems;
    // The collector is given both as the reporter and as job.problems. Its reports still reach the
    // recording reporter, and problems keeps one entry per failing workbook.
    formulas::ProblemCollector collector(reporter, problems);
    // This second context reuses the fixture's pointer callback, so pointers are still recorded.
    formulas::JobContext job{collector, dialogs, engine, busy, context.setMousePointer};
    job.problems = &collector;
    job.workers = workers;

    formulas::RetrieveFormulas(job, workbooks, list);

    // The failures of a, of the missing workbook, then of a again.
    std::vector<int> steps = f.steps;
    // The missing workbook's five steps fall between the two sets of a.xlsx failures.
    steps.insert(steps.end(), {114, 116, 120, 124, 126});
    steps.insert(steps.end(), f.steps.begin(), f.steps.end());
    EXPECT_EQ(reporter.steps(), steps);
    for (const auto& e : reporter.entries)
        EXPECT_EQ(e.location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton7_Click "));
    std::vector<QString> files;
    for (const FormulaRow& r : list.rows())
        files.push_back(r.Filename);
    std::vector<QString> expected{QStringLiteral("/w/c.xlsx")};
    // rowsOfA copies of a.xlsx follow c.xlsx and again follow d.xlsx. The Workbook case gives
    // none.
    expected.insert(expected.end(), static_cast<std::size_t>(f.rowsOfA), QStringLiteral("/w/a.xlsx"));
    expected.push_back(QStringLiteral("/w/d.xlsx"));
    expected.insert(expected.end(), static_cast<std::size_t>(f.rowsOfA), QStringLiteral("/w/a.xlsx"));
    EXPECT_EQ(files, expected);
    // Each workbook that failed is listed with its first failure.
    std::vector<formulas::Problem> listed;
    if (!f.steps.empty())
        listed.push_back({QStringLiteral("/w/a.xlsx"), reporter.entries[0].description});
    listed.push_back(
        {QStringLiteral("/w/gone.xlsx"), QStringLiteral("cannot open /w/gone.xlsx: no such file")});
    EXPECT_EQ(problems.problems(), listed);
    // Every created instance is released, whichever call failed.
    EXPECT_EQ(engine.count("create"), engine.count("release"));
    EXPECT_EQ(pointers.back(), 0);
    // The pointer is reset to 0 exactly once, at the very end, even with three workers.
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), 0), 1);
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_FALSE(busy);
}

// Five failure kinds, each run with one worker and with three, give ten tests named by kind and
// worker count, such as QuitWorkers3.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetrievalFailureTest,
    ::testing::Combine(::testing::Values(RetrievalFailure{"None", "", {}, 4},
                                         RetrievalFailure{"AlertsOff", "alerts", {116}, 4},
                                         // No workbook: nothing of it is listed, and it is quit.
                                         RetrievalFailure{"Workbook", "workbook", {120, 124}, 0},
                                         RetrievalFailure{"Quit", "quit", {126}, 4},
                                         RetrievalFailure{"Release", "release", {128}, 4}),
                       ::testing::Values(1, 3)),
    [](const auto& testInfo) {
        return std::string(std::get<0>(testInfo.param).name) + "Workers" +
               std::to_string(std::get<1>(testInfo.param));
    });

TEST_F(JobTest, RetrievalOfAnEmptyWorkbookListDoesNothing)
{
    // running is set, yet with no workbooks the job returns before any question: nothing is asked
    // or logged, and no pointer is set.
    engine.running = true;
    formulas::RetrieveFormulas(context, workbooks, list);
    EXPECT_TRUE(engine.log.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(pointers.empty());
    EXPECT_FALSE(busy);
}

struct RunningCase
{
    // The answer scripted for the question. runs says whether retrieval should go ahead.
    Answer answer;
    bool runs;
};
class RunningInstanceTest : public JobTest, public ::testing::WithParamInterface<RunningCase>
{
};

TEST_P(RunningInstanceTest, AsksBeforeRetrievingWhileASpreadsheetApplicationRuns)
{
    engine.books["/w/a.xlsx"] = twoSheetBook();
    // A running instance makes the job ask first, and the scripted answer decides whether it opens
    // anything.
    engine.running = true;
    dialogs.answers = {GetParam().answer};
    for (const char* p : {"/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));

    formulas::RetrieveFormulas(context, workbooks, list);

    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                             "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                             "Would you like to proceed anyway?"));
    EXPECT_EQ(dialogs.messages[0].buttons, Buttons::YesNo);
    EXPECT_EQ(dialogs.messages[0].icon, Icon::None);
    EXPECT_TRUE(dialogs.messages[0].title.isEmpty());
    // Yes gives the question plus the final Done. No gives the question alone.
    EXPECT_EQ(dialogs.messages.size(), GetParam().runs ? 2u : 1u);
    // Yes lists the four formulas of a.xlsx. No lists nothing and makes no engine call.
    EXPECT_EQ(list.rowCount(), GetParam().runs ? 4 : 0);
    EXPECT_EQ(engine.log.empty(), !GetParam().runs);
    EXPECT_FALSE(busy);
}

INSTANTIATE_TEST_SUITE_P(Answers, RunningInstanceTest,
                         ::testing::Values(RunningCase{Answer::Yes, true}, RunningCase{Answer::No, false}));

TEST_F(JobTest, BothJobsReturnAtOnceWhileBusy)
{
    engine.books["/w/a.xlsx"] = twoSheetBook();
    for (const char* p : {"/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));
    list.append(row("/w/a.xlsx", "Sheet1", "B1", "=A1+1"));
    list.setNewFormula(0, QStringLiteral("=A1+2"));
    list.setChecked(0, true);
    // busy is set before either job runs. Both must return without clearing it, calling the
    // engine, showing a message or changing the list.
    busy = true;

    formulas::RetrieveFormulas(context, workbooks, list);
    formulas::ApplyEdits(context, list);

    EXPECT_TRUE(busy);
    EXPECT_TRUE(engine.log.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(list.rowCount(), 1);
}

TEST_F(JobTest, RetrievingTwiceListsEveryFormulaTwice)
{
    engine.books["/w/a.xlsx"] = twoSheetBook();
    for (const char* p : {"/w/a.xlsx"})
        workbooks.append(QString::fromUtf8(p));
    formulas::RetrieveFormulas(context, workbooks, list);
    formulas::RetrieveFormulas(context, workbooks, list);
    ASSERT_EQ(list.rowCount(), 8);
    // The second retrieval appends instead of replacing, so rows 4 to 7 repeat rows 0 to 3.
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(list.row(i), list.row(i + 4));
}

// A 16-bit counter would stop (or wrap) at 32,767 entries.
TEST_F(JobTest, BothJobsGoPast32767Entries)
{
    constexpr qsizetype n = 40000;
    // Each of the 40,000 passes opens the same one-formula book, giving one row per pass.
    engine.books["/w/a.xlsx"] = FakeBook{"/w/a.xlsx", {{"S", {{{1, 1}, "=1"}}}}};
    // Logging stays off during the 40,000 retrieval passes and is turned back on before applying,
    // so the log holds only the apply pass.
    engine.logging = false;
    for (qsizetype i = 0; i < n; ++i)
        workbooks.append(QStringLiteral("/w/a.xlsx"));

    formulas::RetrieveFormulas(context, workbooks, list);
    ASSERT_EQ(list.rowCount(), n);

    // Only the last row, index 39,999, is ticked, so applying opens the book once and writes S!A1.
    list.setNewFormula(n - 1, QStringLiteral("=2"));
    list.setChecked(n - 1, true);
    engine.logging = true;
    formulas::ApplyEdits(context, list);
    EXPECT_EQ(engine.log, (std::vector<std::string>{"create", "open /w/a.xlsx", "alerts off", "set S!A1 =2",
                                                    "save /w/a.xlsx", "quit", "release"}));
}

// ---- Applying edits -----------------------------------------------------------------------------

struct ApplyTest : JobTest
{
    // Two books: a.xlsx with =1 in A1 and =2 in A2 of Sheet1, and b.xltx with =3 in B1 of Data.
    void SetUp() override
    {
        engine.books["/w/a.xlsx"] = FakeBook{"/w/a.xlsx", {{"Sheet1", {{{1, 1}, "=1"}, {{2, 1}, "=2"}}}}};
        engine.books["/w/b.xltx"] = FakeBook{"/w/b.xltx", {{"Data", {{{1, 2}, "=3"}}}}};
    }
    // Appends a row whose old formula is =old, then sets its new formula and its tick on that last
    // index.
    void add(const char* file, const char* sheet, const char* cell, const char* newFormula, bool ticked)
    {
        list.append(row(file, sheet, cell, "=old"));
        list.setNewFormula(list.rowCount() - 1, QString::fromUtf8(newFormula));
        list.setChecked(list.rowCount() - 1, ticked);
    }
    // Reads a cell straight from the fake's in-memory book. sheet is an index into sheets, not a
    // sheet name.
    std::string cell(const std::string& path, std::size_t sheet, std::int32_t r, std::int32_t c)
    {
        return engine.books.at(path).sheets.at(sheet).cells[{r, c}];
    }
};

TEST_F(ApplyTest, GroupsTheTickedRowsByWorkbookOneOpenAndOneSaveEachAndLeavesTheListAlone)
{
    engine.books["/w/c.xlsx"] = FakeBook{"/w/c.xlsx", {{"Sheet1", {{{1, 1}, "=4"}}}}};
    add("/w/a.xlsx", "Sheet1", "A2", "=20", true);
    add("/w/a.xlsx", "Sheet1", "A1", "=99", false); // not ticked
    add("/w/b.xltx", "DATA", "B1", " =30 ", true);  // sheet names compare without case; text as typed
    add("/w/a.xlsx", "Sheet1", "A1", "", true);     // ticked without a replacement: passed over
    add("/w/c.xlsx", "Sheet1", "A1", "=40", true);
    add("/w/a.xlsx", "Sheet1", "A1", "=10", true);
    add("/w/b.xltx", "Data", "B1", "=31", true); // a later row of the same cell wins
    // A snapshot, to show the job leaves the list's rows as they were.
    const auto before = list.rows();

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    EXPECT_TRUE(reporter.entries.empty());
    // Workbooks in the order of their first ticked row; each workbook's rows in list order.
    const std::vector<std::string> log = {"create",
                                          "open /w/a.xlsx",
                                          "alerts off",
                                          "set Sheet1!A2 =20",
                                          "set Sheet1!A1 =10",
                                          "save /w/a.xlsx",
                                          "quit",
                                          "release",
                                          "create",
                                          "open /w/b.xltx",
                                          "alerts off",
                                          "set Data!B1  =30 ",
                                          "set Data!B1 =31",
                                          "save /w/b.xltx",
                                          "quit",
                                          "release",
                                          "create",
                                          "open /w/c.xlsx",
                                          "alerts off",
                                          "set Sheet1!A1 =40",
                                          "save /w/c.xlsx",
                                          "quit",
                                          "release"};
    EXPECT_EQ(engine.log, log);
    // A1 of a.xlsx ends as =10. Its =99 row is unticked and its empty row is passed over.
    EXPECT_EQ(cell("/w/a.xlsx", 0, 1, 1), "=10");
    EXPECT_EQ(cell("/w/a.xlsx", 0, 2, 1), "=20");
    EXPECT_EQ(cell("/w/b.xltx", 0, 1, 2), "=31");
    // Row indices in the order they were set: rows 0 and 5 of a.xlsx, then rows 2 and 6 of b.xltx,
    // then row 4 of c.xlsx. Row 3, ticked but empty, is missing.
    EXPECT_EQ(outcome.written, (std::vector<qsizetype>{0, 5, 2, 6, 4}));
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(list.rows(), before);
    // The hourglass from the first workbook to the end of the last, never the default between.
    EXPECT_EQ(pointers, (std::vector<int>{11, 11, 11, 11, 11, 11, 0}));
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_FALSE(busy);
}

TEST(GroupByWorkbook, OrderOfFirstTickedRowExactFilenamesAndTheEmptyRule)
{
    const auto r = [](const char* file, const char* newFormula, bool ticked) {
        return FormulaRow{QString::fromUtf8(file), "S", "A1", "=1", QString::fromUtf8(newFormula), ticked};
    };
    // Row 0 is unticked and row 2 is ticked but empty. /a.xlsx and /A.xlsx differ only by case.
    const std::vector<FormulaRow> rows = {r("/b.xlsx", "=1", false), r("/a.xlsx", "=1", true),
                                          r("/b.xlsx", "", true),    r("/A.xlsx", "=1", true),
                                          r("/b.xlsx", "=2", true),  r("/a.xlsx", "=3", true)};
    const auto paths = [](const std::vector<formulas::WorkbookEdits>& books) {
        std::vector<std::pair<QString, std::vector<qsizetype>>> out;
        for (const auto& book : books)
            out.emplace_back(book.path, book.rows);
        return out;
    };
    using Expected = std::vector<std::pair<QString, std::vector<qsizetype>>>;
    // By default the empty row is left out and filenames compare exactly, so /A.xlsx is its own
    // group. Groups follow their first kept row: /a at 1, /A at 3, /b at 4.
    EXPECT_EQ(paths(formulas::GroupByWorkbook(rows)),
              (Expected{{"/a.xlsx", {1, 5}}, {"/A.xlsx", {3}}, {"/b.xlsx", {4}}}));
    // With true as the second argument the empty row 2 is kept. /b.xlsx then starts at row 2 and
    // moves ahead of /A.xlsx at row 3.
    EXPECT_EQ(paths(formulas::GroupByWorkbook(rows, true)),
              (Expected{{"/a.xlsx", {1, 5}}, {"/b.xlsx", {2, 4}}, {"/A.xlsx", {3}}}));
}

TEST_F(ApplyTest, DoneRulesForEmptyAndUntickedLists)
{
    // An empty list shows no message at all.
    formulas::ApplyEdits(context, list);
    EXPECT_TRUE(dialogs.messages.empty());

    add("/w/a.xlsx", "Sheet1", "A1", "=5", false);
    // A list with no ticked row shows Done without creating an instance or setting the pointer.
    formulas::ApplyEdits(context, list);
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_TRUE(engine.log.empty());
    EXPECT_TRUE(pointers.empty());
    EXPECT_FALSE(busy);
}

struct ApplyFailure
{
    const char* name;
    // Workbook of the failing row, which is added first.
    const char* path;
    const char* sheet;
    const char* newFormula;
    // Marks the path read-only in the fake, so its save fails.
    bool failSave;
    std::vector<int> steps;
    QString firstDescription;
    // Number of save lines for a.xlsx expected in the log.
    std::size_t saves;
};

class ApplyFailureTest : public ApplyTest, public ::testing::WithParamInterface<ApplyFailure>
{
};

TEST_P(ApplyFailureTest, IsReportedStepByStepAndTheNextRowIsStillApplied)
{
    const ApplyFailure& f = GetParam();
    // The fake refuses to set =SUM((.
    engine.rejectedFormulas = {"=SUM(("};
    if (f.failSave)
        engine.readOnly = {f.path};
    // The failing row comes first, followed by a good b.xltx row that must still be written.
    add(f.path, f.sheet, "A1", f.newFormula, true);
    add("/w/b.xltx", "Data", "B1", "=31", true);

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    EXPECT_EQ(reporter.steps(), f.steps);
    ASSERT_FALSE(reporter.entries.empty());
    EXPECT_EQ(reporter.entries[0].description, f.firstDescription);
    for (const auto& e : reporter.entries)
        EXPECT_EQ(e.location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton1_Click "));
    // The failing row never changes its workbook; a save, where one happens, writes it unchanged.
    EXPECT_EQ(cell("/w/a.xlsx", 0, 1, 1), "=1");
    EXPECT_EQ(engine.count("save /w/a.xlsx"), f.saves);
    EXPECT_EQ(cell("/w/b.xltx", 0, 1, 2), "=31");
    // A workbook that cannot be opened leaves only the instance for b.xltx to quit.
    EXPECT_EQ(engine.count("quit"), std::string(f.name) == "MissingWorkbook" ? 1u : 2u);
    EXPECT_EQ(outcome.written, std::vector<qsizetype>{1}); // the failing row is not written
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_EQ(pointers.back(), 0);
    EXPECT_FALSE(busy);
}

// VanishedSheet and FormulaRejected still save a.xlsx once, unchanged. SaveFails expects no save
// line for a.xlsx in the log, and MissingWorkbook never opens it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyFailureTest,
    ::testing::Values(ApplyFailure{"MissingWorkbook",
                                   "/w/gone.xlsx",
                                   "Sheet1",
                                   "=5",
                                   false,
                                   {112},
                                   QStringLiteral("cannot open /w/gone.xlsx: no such file"),
                                   0},
                      ApplyFailure{"VanishedSheet",
                                   "/w/a.xlsx",
                                   "Gone",
                                   "=5",
                                   false,
                                   {120, 122},
                                   QStringLiteral("there is no sheet named Gone"),
                                   1},
                      ApplyFailure{"FormulaRejected",
                                   "/w/a.xlsx",
                                   "Sheet1",
                                   "=SUM((",
                                   false,
                                   {122},
                                   QStringLiteral("The formula =SUM(( contains an error."),
                                   1},
                      ApplyFailure{"SaveFails",
                                   "/w/a.xlsx",
                                   "Sheet1",
                                   "=5",
                                   true,
                                   {124},
                                   QStringLiteral("cannot save /w/a.xlsx: the file is read-only"),
                                   0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ApplyTest, AWorkbookThatCannotBeOpenedOrSavedIsReportedOnceForAllItsRows)
{
    engine.books["/w/c.xlsx"] = FakeBook{"/w/c.xlsx", {{"Sheet1", {{{1, 1}, "=4"}}}}};
    engine.readOnly = {"/w/c.xlsx"};
    // Three rows each go to a missing workbook, a read-only one and a missing sheet, interleaved,
    // so grouping has to gather each workbook's rows into one pass.
    for (const char* cell : {"A1", "A2", "A3"}) {
        add("/w/gone.xlsx", "Sheet1", cell, "=5", true);
        add("/w/c.xlsx", "Sheet1", cell, "=6", true);
        add("/w/a.xlsx", "Nope", cell, "=7", true); // each row's own failure, reported at its steps
    }
    add("/w/b.xltx", "Data", "B1", "=8", true);

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    // The failed open and the failed save each give a single entry for all three rows. The missing
    // sheet gives two entries for every row.
    EXPECT_EQ(reporter.steps(), (std::vector<int>{112, 124, 120, 122, 120, 122, 120, 122}));
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("cannot open /w/gone.xlsx: no such file"));
    EXPECT_EQ(reporter.entries[1].description,
              QStringLiteral("cannot save /w/c.xlsx: the file is read-only"));
    EXPECT_EQ(engine.count("open "), 4u); // gone, c, a and b, each once
    EXPECT_EQ(engine.count("open /w/c.xlsx"), 1u);
    EXPECT_EQ(engine.count("set Sheet1!"), 3u); // c's three rows were set, then its save failed
    EXPECT_EQ(cell("/w/c.xlsx", 0, 1, 1), "=4");
    // Only b.xltx's row, index 9, counts as written. c.xlsx's rows were set but its save failed.
    EXPECT_EQ(outcome.written, std::vector<qsizetype>{9});
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
}

struct PassFailure
{
    const char* name;
    const char* call; // the engine call that fails for /w/a.xlsx
    std::vector<int> steps;
    bool written; // the row of /w/a.xlsx is written all the same
};

class PassFailureTest : public ApplyTest, public ::testing::WithParamInterface<std::tuple<PassFailure, int>>
{
};

// Whichever step of a workbook's pass fails, it is reported at that step, the rows that step
// stops are reported at theirs, and the job goes on, the same with one worker as with several.
TEST_P(PassFailureTest, IsReportedAtItsStepWithTheRowsItStops)
{
    const auto& [f, workers] = GetParam();
    // With three workers the outcome must match the one-worker run.
    context.workers = workers;
    engine.books["/w/c.xlsx"] = FakeBook{"/w/c.xlsx", {{"Sheet1", {{{1, 1}, "=4"}}}}};
    // Only calls on a.xlsx fail. c.xlsx before it and b.xltx after it go through.
    engine.failingCalls = {std::string(f.call) + " /w/a.xlsx"};
    add("/w/c.xlsx", "Sheet1", "A1", "=40", true);
    add("/w/a.xlsx", "Sheet1", "A1", "=10", true);
    add("/w/a.xlsx", "Sheet1", "A2", "=20", true);
    add("/w/b.xltx", "Data", "B1", "=31", true);

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    EXPECT_EQ(reporter.steps(), f.steps);
    for (const auto& e : reporter.entries)
        EXPECT_EQ(e.location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton1_Click "));
    EXPECT_EQ(cell("/w/a.xlsx", 0, 1, 1), f.written ? "=10" : "=1");
    EXPECT_EQ(cell("/w/a.xlsx", 0, 2, 1), f.written ? "=20" : "=2");
    EXPECT_EQ(cell("/w/c.xlsx", 0, 1, 1), "=40");
    EXPECT_EQ(cell("/w/b.xltx", 0, 1, 2), "=31");
    // If a.xlsx's rows are written, all four indices appear. Otherwise only row 0 of c.xlsx and
    // row 3 of b.xltx do.
    EXPECT_EQ(outcome.written,
              f.written ? (std::vector<qsizetype>{0, 1, 2, 3}) : (std::vector<qsizetype>{0, 3}));
    EXPECT_EQ(engine.count("create"), engine.count("release"));
    EXPECT_EQ(pointers.back(), 0);
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), 0), 1);
    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    EXPECT_FALSE(busy);
}

// Four failure kinds, each run with one worker and with three, named by kind and worker count.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassFailureTest,
    ::testing::Combine(::testing::Values(PassFailure{"AlertsOff", "alerts", {114}, true},
                                         // No workbook to set the rows in: each row fails at its
                                         // sheet and its cell; nothing is saved.
                                         PassFailure{
                                             "Workbook", "workbook", {118, 120, 122, 120, 122}, false},
                                         PassFailure{"Quit", "quit", {126}, true},
                                         // Saved already; only letting the instance go failed.
                                         PassFailure{"Release", "release", {128}, true}),
                       ::testing::Values(1, 3)),
    [](const auto& testInfo) {
        return std::string(std::get<0>(testInfo.param).name) + "Workers" +
               std::to_string(std::get<1>(testInfo.param));
    });

// Asks to stop once the given number of workbooks has started.
class StopAfter final : public formulas::JobObserver
{
public:
    explicit StopAfter(qsizetype workbooks) : m_workbooks(workbooks) {}
    // Records each start as index + 1, then count, then path. The index passed in is 0-based.
    void workbookStarting(qsizetype index, qsizetype count, const QString& path) override
    {
        started.push_back(QStringLiteral("%1/%2 %3").arg(index + 1).arg(count).arg(path));
    }
    // With 2, the check made before the third workbook returns true, which stops the job there.
    bool cancelRequested() override { return static_cast<qsizetype>(started.size()) >= m_workbooks; }
    // Counts calls to finished. The test expects exactly one.
    void finished() override { ++finishedCalls; }
    std::vector<QString> started;
    int finishedCalls = 0;

private:
    qsizetype m_workbooks;
};

TEST_F(ApplyTest, StopBetweenWorkbooksLeavesTheRestUntouchedAndUnticksTheRowsWritten)
{
    engine.books["/w/c.xlsx"] = FakeBook{"/w/c.xlsx", {{"Sheet1", {{{1, 1}, "=4"}}}}};
    add("/w/a.xlsx", "Sheet1", "A1", "=10", true);
    add("/w/b.xltx", "Data", "B1", "=30", true);
    add("/w/a.xlsx", "Sheet1", "A2", "=20", true);
    add("/w/c.xlsx", "Sheet1", "A1", "=40", true);
    // Stop once two of the three workbooks, a.xlsx and b.xltx, have started.
    StopAfter stop(2);
    context.observer = &stop;

    const formulas::ApplyOutcome outcome = formulas::ApplyEdits(context, list);

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(stop.started, (std::vector<QString>{"1/3 /w/a.xlsx", "2/3 /w/b.xltx"}));
    EXPECT_EQ(stop.finishedCalls, 1);
    EXPECT_EQ(engine.count("open /w/c.xlsx"), 0u);
    EXPECT_EQ(cell("/w/c.xlsx", 0, 1, 1), "=4");
    // a.xlsx was finished in full before the stop, so its second row, A2, holds =20.
    EXPECT_EQ(cell("/w/a.xlsx", 0, 2, 1), "=20");
    // The list says which rows were written: those are no longer ticked.
    std::vector<bool> ticks;
    for (const FormulaRow& r : list.rows())
        ticks.push_back(r.checked);
    // Rows 0, 1 and 2 belong to the two finished workbooks and are unticked. Row 3, of c.xlsx,
    // stays ticked.
    EXPECT_EQ(ticks, (std::vector<bool>{false, false, false, true}));
    // The message counts 2 of 3 workbooks and 3 rows written.
    EXPECT_EQ(messageTexts(),
              std::vector<QString>{QStringLiteral("Stopped after 2 of 3 workbooks. The 3 rows written are no "
                                                  "longer ticked; the rows still ticked were not written.")});
    EXPECT_FALSE(busy);
}

// ---- Sessions -----------------------------------------------------------------------------------

TEST(SpreadsheetSession, OnlyAPathEndingInLowerCaseXltOpensEditable)
{
    // Only a lowercase xlt ending counts. Other cases and .xltx do not, while a bare xlt with no
    // dot does, so the check is a case-sensitive test of how the text ends.
    const std::vector<std::pair<QString, bool>> cases = {
        {"/w/t.xlt", true},   {"/w/t.XLT", false},  {"/w/t.Xlt", false},
        {"/w/t.xltx", false}, {"/w/t.xlsx", false}, {"xlt", true},
    };
    for (const auto& [path, editable] : cases)
        EXPECT_EQ(formulas::OpensEditable(path), editable) << path.toStdString();
}

TEST(SpreadsheetSession, PresenceCheckCreatesAndReleasesAnInstanceWithoutOpeningOrQuitting)
{
    FakeEngine engine;
    EXPECT_TRUE(formulas::SpreadsheetEnginePresent(engine));
    EXPECT_EQ(engine.log, (std::vector<std::string>{"create", "release"}));
    // A failing create makes the check report false instead of throwing.
    engine.failCreate = true;
    EXPECT_FALSE(formulas::SpreadsheetEnginePresent(engine));
}

TEST(SpreadsheetSession, EngineMissingMessageHasItsParagraphsSeparatedByOneEmptyLine)
{
    // The paragraphs are separated by CR LF CR LF. There are five of them, and none holds a line
    // break inside.
    const QStringList paragraphs = formulas::EngineMissingText().split(QStringLiteral("\r\n\r\n"));
    ASSERT_EQ(paragraphs.size(), 5);
    EXPECT_EQ(paragraphs[0],
              QStringLiteral("Error 842001. A normal instance of Excel could not be created."));
    EXPECT_TRUE(paragraphs[4].startsWith(QStringLiteral("4. All versions of Excel are supported")));
    for (const QString& p : paragraphs)
        EXPECT_FALSE(p.contains(QLatin1Char('\n')) || p.contains(QLatin1Char('\r')));
}

// ---- The formula list's handlers ------------------------------------------------------------

struct EditCase
{
    const char* name;
    // Whether the list holds its two rows.
    bool rows;
    // Whether row 1 is passed as the selection.
    bool selected;
    QString typed; // the empty text is Cancel
    QString expected;
    // Whether an input box should appear.
    bool asked;
};

class EditTest : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(EditTest, DoubleClickEdit)
{
    const EditCase& c = GetParam();
    formulas::MemoryFormulaList list;
    ScriptedDialogs dialogs;
    if (c.rows) {
        list.append(row("/w/a.xlsx", "S", "A1", "=A2"));
        list.append(row("/w/a.xlsx", "S", "A2", "=SUM(B1:B9)"));
        // Row 1 already has a replacement, which Cancel and blank input must keep.
        list.setNewFormula(1, QStringLiteral("=earlier"));
    }
    dialogs.typed = {c.typed};
    // The selection is an optional index, with nullopt meaning no row is selected.
    formulas::EditNewFormula(list, c.selected ? std::optional<qsizetype>(1) : std::nullopt, dialogs);

    ASSERT_EQ(dialogs.inputs.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(dialogs.inputs[0].prompt, QStringLiteral("Enter new formula:"));
        EXPECT_EQ(dialogs.inputs[0].title, QStringLiteral("Input New Formula"));
        // The retrieved formula is offered, not the replacement entered before.
        EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("=SUM(B1:B9)"));
        EXPECT_EQ(list.row(1).NewFormula, c.expected);
        EXPECT_EQ(list.row(0).NewFormula, QString());
        // Editing leaves the row unticked.
        EXPECT_FALSE(list.row(1).checked);
    }
}

// Cancel and all-blank input both keep the earlier text. Any other input is stored untrimmed,
// exactly as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditTest,
    ::testing::Values(
        EditCase{"EmptyList", false, true, QStringLiteral("=1"), QString(), false},
        EditCase{"NothingSelected", true, false, QStringLiteral("=1"), QString(), false},
        EditCase{"Cancel", true, true, QString(), QStringLiteral("=earlier"), true},
        EditCase{"OnlySpaces", true, true, QStringLiteral("   "), QStringLiteral("=earlier"), true},
        EditCase{"Replaced", true, true, QStringLiteral("=B1*2"), QStringLiteral("=B1*2"), true},
        EditCase{"KeptUntrimmed", true, true, QStringLiteral("  =B1 "), QStringLiteral("  =B1 "), true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A list whose clearing fails, and dialogs that cannot show a message.
struct FailingList final : formulas::FormulaList
{
    void append(const FormulaRow&) override {}
    qsizetype rowCount() const override { return 0; }
    FormulaRow row(qsizetype) const override { return {}; }
    void setNewFormula(qsizetype, const QString&) override {}
    void setChecked(qsizetype, bool) override {}
    // Throws a Failure carrying the number 91, which ClearFormulaList has to catch and report.
    void clear() override { throw platform::Failure(QStringLiteral("the list is gone"), 91); }
};

struct FailingDialogs final : platform::Dialogs
{
    Answer message(const QString&, Buttons, Icon, const QString&) override
    {
        // Throws on every message, so ShowFormulaHelp has to catch and report the Failure.
        throw platform::Failure(QStringLiteral("no message box"), 5);
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const OpenFilesRequest&) override { return {}; }
    QString browseFolder(const QString&, const QString&) override { return {}; }
};

TEST(FormulaListHandlers, FailuresAreReportedUnderEachButtonsOwnLocation)
{
    RecordingReporter reporter;
    FailingList list;
    // Each handler catches the Failure and reports it under its own location at step 100, keeping
    // the description.
    formulas::ClearFormulaList(reporter, list);
    FailingDialogs dialogs;
    formulas::ShowFormulaHelp(reporter, dialogs);
    ASSERT_EQ(reporter.entries.size(), 2u);
    EXPECT_EQ(reporter.entries[0].location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton2_Click "));
    EXPECT_EQ(reporter.entries[0].step, 100);
    EXPECT_EQ(reporter.entries[0].description, QStringLiteral("the list is gone"));
    EXPECT_EQ(reporter.entries[1].location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton4_Click "));
    EXPECT_EQ(reporter.entries[1].step, 100);
    EXPECT_EQ(reporter.entries[1].description, QStringLiteral("no message box"));
}

TEST(FormulaListHandlers, ClearEmptiesTheListAndHelpShowsTheHint)
{
    RecordingReporter reporter;
    ScriptedDialogs dialogs;
    formulas::MemoryFormulaList list;
    formulas::ClearFormulaList(reporter, list); // an empty list: nothing to report
    list.append(row("/w/a.xlsx", "S", "A1", "=1"));
    // Clearing a list that holds a row leaves zero rows.
    formulas::ClearFormulaList(reporter, list);
    EXPECT_EQ(list.rowCount(), 0);

    formulas::ShowFormulaHelp(reporter, dialogs);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Double click to add new formula."));
    EXPECT_EQ(dialogs.messages[0].buttons, Buttons::Ok);
    EXPECT_TRUE(dialogs.messages[0].title.isEmpty());
    EXPECT_TRUE(reporter.entries.empty());
}

} // namespace
