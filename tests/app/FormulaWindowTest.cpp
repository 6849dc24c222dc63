// The formula jobs through the real main window, offscreen: real workbooks in a temporary folder,
// the built-in engine, the dialogs answered by a fake.
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/FormulaListMenu.h"
#include "formulas/EngineProvider.h"
#include "formulas/FormulaJobs.h"
#include "formulas/XlsxFixture.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"
#include "support/WrappedEngine.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>

namespace ss = platform::spreadsheet;

namespace {

// The built-in engine behind a seam that can make saving a chosen workbook fail (tests run as
// root, where a read-only file would still be written) or find no engine at all.
class TestEngines final : public testsupport::WrappedBuiltInEngine
{
public:
    // Full names of workbooks whose save throws; a test may fill this between runs.
    std::set<std::string> readOnly;
    // When true, createInstance throws, as if no engine could be found.
    bool missing = false;

    std::string name() const override { return "test"; }
    std::unique_ptr<ss::Application> createInstance() override
    {
        // Throws before any instance is made, so the form's start-up check for an engine fails.
        if (missing)
            throw ss::EngineError("no engine");
        return WrappedBuiltInEngine::createInstance();
    }

private:
    // Compares inner.fullName() with the set, so entries must match exactly the name the engine
    // reports. Other workbooks are saved normally.
    void save(ss::Workbook& inner) override
    {
        if (readOnly.count(inner.fullName()) != 0)
            throw ss::EngineError("cannot save " + inner.fullName() + ": permission denied");
        inner.save();
    }
};

// The message of a start without an engine, every paragraph of it.
const QString StartUpMessage = QStringLiteral(
    "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
    "1. Please make sure Excel is installed on this computer.\r\n\r\n"
    "2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
    "interrupting window (such as an Excel file recovery window).\r\n\r\n"
    "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
    "without any interrupting messages.\r\n\r\n"
    "4. All versions of Excel are supported by this software except for the rare Excel Starter and "
    "Student editions.");

// Builds the form with the test engines, loads it, drops the load's messages, and writes two
// workbooks for each test.
class FormulaWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The trailing &engines gives the form this engine seam, unlike the form built in
        // Form1Test.
        form = std::make_unique<app::Form1>(app::Form1Services{dialogs, report, settings, random, shell,
                                                               QCoreApplication::applicationDirPath(),
                                                               [this] { ++ended; }, &engines});
        ASSERT_TRUE(form->Form_Load());
        // Messages from loading are dropped, so each test sees only those its own actions raise.
        dialogs.messages.clear();
        // first.xlsx has three formulas on two sheets: B1 and AB2 on Sheet1, C3 on Other. A1 holds
        // a plain value and is not listed.
        first = write("first.xlsx",
                      {{"Sheet1", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f></c></row>)"
                                  R"(<row r="2"><c r="AB2"><f>SUM(A1:B1)</f></c></row>)"},
                       {"Other", R"(<row r="3"><c r="C3"><f>Sheet1!A1+1</f></c></row>)"}});
        // second.xlsx holds one formula, =1+1 in A1 of the sheet Only.
        second = write("second.xlsx", {{"Only", R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)"}});
    }

    // Also used with an existing name to replace a workbook, as the apply test does.
    QString write(const char* name, const std::vector<xlsxfixture::Sheet>& sheets)
    {
        const QString path = home.filePath(QString::fromUtf8(name));
        xlsxfixture::writeXlsx(path.toStdString(), sheets);
        return path;
    }
    // The five columns are Filename, Sheetname, Cell, Formula and New Formula.
    QStringList rowTexts(int row) const
    {
        QStringList texts;
        for (int c = 0; c < 5; ++c)
            texts << form->ListView2->text(row, c);
        return texts;
    }
    // Double-clicks the centre of the row in the viewport, so the real event path opens the edit
    // dialog.
    void doubleClickRow(int row)
    {
        const QRect rect = form->ListView2->rowRect(row);
        QTest::mouseDClick(form->ListView2->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    void tick(int row) { form->ListView2->setTicked(row, true); }
    // Reads through a fresh built-in engine instance, not the form's, so it sees what was saved on
    // disk. Row and column start at 1: B1 is (1, 2) and AB2 is (2, 28).
    std::string formulaIn(const QString& path, const std::string& sheet, std::int32_t row,
                          std::int32_t column)
    {
        auto app = ss::builtInEngine().createInstance();
        return app->open(path.toStdString(), false).sheet(sheet).formula(row, column);
    }
    // The report texts shown, each cut to the location line.
    QStringList reportLines() const
    {
        QStringList lines;
        for (const auto& m : dialogs.messages)
            if (m.title == QStringLiteral("Application Error"))
                lines << m.text.section(QStringLiteral("\r\n"), 1).section(QLatin1Char('\r'), 0, 0);
        return lines;
    }

    QTemporaryDir home;
    testsupport::FakeDialogs dialogs;
    app::ErrorReport report{dialogs};
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    testsupport::FixedRandom random;
    testsupport::FakeShell shell;
    // Declared before form, so the engines outlive the form that points to them.
    TestEngines engines;
    int ended = 0;
    // Declared last, so it is destroyed first, before the services it refers to.
    std::unique_ptr<app::Form1> form;
    QString first, second;
};

TEST_F(FormulaWindowTest, ASortedListGoesBackToRetrievalOrderAtANewRetrievalAndAtClearList)
{
    // Column 3 is the Formula column.
    const auto formulasShown = [&] {
        QStringList texts;
        for (int i = 0; i < form->ListView2->rowCount(); ++i)
            texts << form->ListView2->text(i, 3);
        return texts;
    };
    form->ListView1->appendPath(first);
    form->PushButton7->click();
    // One click sorts Formula ascending, ignoring case: "=A1*2", then "=Sheet1…" ('h' before 'u'),
    // then "=SUM…".
    form->ListView2->clickHeader(3);
    EXPECT_EQ(formulasShown(), (QStringList{"=A1*2", "=Sheet1!A1+1", "=SUM(A1:B1)"}));
    // While a job runs the rows stay where they are.
    form->Busy = true;
    form->ListView2->clickHeader(3);
    EXPECT_EQ(formulasShown(), (QStringList{"=A1*2", "=Sheet1!A1+1", "=SUM(A1:B1)"}));
    form->Busy = false;

    // A new retrieval: the rows listed before in their order, the new ones after them.
    form->ListView1->clear();
    form->ListView1->appendPath(second);
    form->PushButton7->click();
    // The new retrieval puts the earlier rows back in retrieval order, removes the sort arrow and
    // adds the new row last.
    EXPECT_EQ(formulasShown(), (QStringList{"=A1*2", "=SUM(A1:B1)", "=Sheet1!A1+1", "=1+1"}));
    EXPECT_FALSE(form->ListView2->header()->isSortIndicatorShown());

    form->ListView2->clickHeader(3);
    // Two clicks on the same column sort it descending.
    form->ListView2->clickHeader(3);
    EXPECT_EQ(formulasShown(), (QStringList{"=SUM(A1:B1)", "=Sheet1!A1+1", "=A1*2", "=1+1"}));
    // Clear List empties the rows and removes the arrow. The next retrieval, with only second.xlsx
    // left in the workbook list, lists just its row.
    form->PushButton2->click(); // Clear List
    EXPECT_EQ(form->ListView2->rowCount(), 0);
    EXPECT_FALSE(form->ListView2->header()->isSortIndicatorShown());
    form->PushButton7->click();
    EXPECT_EQ(formulasShown(), (QStringList{"=1+1"}));
}

TEST_F(FormulaWindowTest, RetrieveEditTickApplyAndReadTheSavedWorkbookBack)
{
    form->ListView1->appendPath(first);
    form->ListView1->appendPath(second);
    // Retrieval lists the formulas of each workbook sheet by sheet, in the order the cells appear.
    form->PushButton7->click();

    ASSERT_EQ(form->ListView2->rowCount(), 4);
    EXPECT_EQ(rowTexts(0), (QStringList{first, "Sheet1", "B1", "=A1*2", ""}));
    EXPECT_EQ(rowTexts(1), (QStringList{first, "Sheet1", "AB2", "=SUM(A1:B1)", ""}));
    EXPECT_EQ(rowTexts(2), (QStringList{first, "Other", "C3", "=Sheet1!A1+1", ""}));
    EXPECT_EQ(rowTexts(3), (QStringList{second, "Only", "A1", "=1+1", ""}));
    EXPECT_FALSE(form->ListView2->isTicked(0));
    // Retrieval ends with one "Done." and the pointer back at 0.
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"Done."});
    EXPECT_EQ(form->mousePointer(), 0);

    // The fake answers the next input dialog with this text.
    dialogs.inputAnswers = {QStringLiteral("=A1*3")};
    // The dialog's default text is the row's current formula, and the answer goes to New Formula.
    doubleClickRow(1);
    ASSERT_EQ(dialogs.inputs.size(), 1u);
    EXPECT_EQ(dialogs.inputs[0].prompt, QStringLiteral("Enter new formula:"));
    EXPECT_EQ(dialogs.inputs[0].title, QStringLiteral("Input New Formula"));
    EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("=SUM(A1:B1)"));
    EXPECT_EQ(rowTexts(1).at(4), QStringLiteral("=A1*3"));

    // Only ticked rows are applied, so AB2, at (2, 28), changes while B1 keeps its formula.
    tick(1);
    dialogs.messages.clear();
    form->PushButton1->click();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"Done."});
    EXPECT_EQ(formulaIn(first, "Sheet1", 2, 28), "=A1*3");
    EXPECT_EQ(formulaIn(first, "Sheet1", 1, 2), "=A1*2");
    // Applying writes the workbook but leaves the Formula column showing the old text.
    EXPECT_EQ(rowTexts(1).at(3), QStringLiteral("=SUM(A1:B1)")); // the list keeps the old formula
}

TEST_F(FormulaWindowTest, MissingWorkbookIsReportedStepByStepAndTheNextIsStillListed)
{
    // A workbook that does not exist, listed before one that does.
    form->ListView1->appendPath(home.filePath(QStringLiteral("gone.xlsx")));
    form->ListView1->appendPath(second);
    form->PushButton7->click();

    const QString at = QStringLiteral("in Quillon2021/08/31.Form1.PushButton7_Click at line %1");
    // Five reports for the one missing workbook, each at a different step of the retrieval, in the
    // order those steps ran.
    EXPECT_EQ(reportLines(), (QStringList{at.arg(114), at.arg(116), at.arg(120), at.arg(124), at.arg(126)}));
    EXPECT_TRUE(dialogs.messages.front().text.contains(QStringLiteral("gone.xlsx")));
    // The run still ends with "Done.", and the workbook after the missing one is listed.
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("Done."));
    ASSERT_EQ(form->ListView2->rowCount(), 1);
    EXPECT_EQ(rowTexts(0).at(0), second);
}

TEST_F(FormulaWindowTest, ApplyFailuresAreReportedStepByStep)
{
    form->ListView1->appendPath(first);
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 3);
    // Row 0: the formula is refused. Row 2: its sheet vanishes. Then a save that fails.
    form->ListView2->setText(0, 4, QStringLiteral("=SUM(("));
    form->ListView2->setText(2, 4, QStringLiteral("=1"));
    tick(0);
    tick(2);
    // Rewritten with Sheet1 only, so the sheet of the C3 row is gone and B1 keeps its formula.
    write("first.xlsx", {{"Sheet1", R"(<row r="1"><c r="B1"><f>A1*2</f></c></row>)"}});
    dialogs.messages.clear();
    form->PushButton1->click();
    const QString at = QStringLiteral("in Quillon2021/08/31.Form1.PushButton1_Click at line %1");
    // Three reports in row order, each naming the step its failure reached, and the workbook's B1
    // is unchanged.
    EXPECT_EQ(reportLines(), (QStringList{at.arg(122), at.arg(120), at.arg(122)}));
    EXPECT_EQ(formulaIn(first, "Sheet1", 1, 2), "=A1*2");

    form->ListView2->setText(0, 4, QStringLiteral("=A1*5"));
    form->ListView2->setTicked(2, false);
    // Second run: a valid formula in row 0, row 2 unticked, and saving first.xlsx made to fail,
    // which gives one report at the save step.
    engines.readOnly = {first.toStdString()};
    dialogs.messages.clear();
    form->PushButton1->click();
    EXPECT_EQ(reportLines(), QStringList{at.arg(124)});
    // The report begins with the engine's own error text, and the file keeps its old formula.
    EXPECT_TRUE(dialogs.messages.front().text.startsWith(QStringLiteral("cannot save ")));
    EXPECT_EQ(formulaIn(first, "Sheet1", 1, 2), "=A1*2");
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("Done."));
}

TEST_F(FormulaWindowTest, ASecondClickWhileAJobRunsReturnsAtOnce)
{
    form->ListView1->appendPath(second);
    // -1 marks that the hook never acted.
    int rowsWhileDone = -1;
    int pointerWhileDone = -1;
    // whileOpen runs while each message box is shown, so it acts in the middle of the job.
    dialogs.whileOpen = [&] {
        // Acts once, at the first "Done." box.
        if (dialogs.messages.back().text != QStringLiteral("Done.") || rowsWhileDone >= 0)
            return;
        pointerWhileDone = form->mousePointer();
        // Both buttons are clicked while the retrieval job is still open; each returns at once
        // without adding rows or showing a message.
        form->PushButton7->click();
        form->PushButton1->click();
        rowsWhileDone = form->ListView2->rowCount();
    };
    form->PushButton7->click();
    // The pointer is still 11 while "Done." shows, so the message comes before the pointer is
    // reset.
    EXPECT_EQ(pointerWhileDone, 11);
    EXPECT_EQ(rowsWhileDone, 1);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"Done."});
    // After the job, Busy is cleared again.
    EXPECT_FALSE(form->Busy);
}

TEST_F(FormulaWindowTest, DoneRulesAndRunningTwiceDoublesTheRows)
{
    // With an empty list, neither button shows anything, not even "Done.".
    form->PushButton1->click(); // empty formula list: nothing at all
    form->PushButton7->click(); // empty workbook list: nothing at all
    EXPECT_TRUE(dialogs.messages.empty());

    form->ListView1->appendPath(second);
    form->PushButton7->click();
    // A second retrieval of the same workbook appends again; duplicate rows are kept.
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 2);
    EXPECT_EQ(rowTexts(0), rowTexts(1));

    dialogs.messages.clear();
    // With rows but none ticked, only "Done." is shown.
    form->PushButton1->click(); // rows, none ticked: Done only
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"Done."});

    form->PushButton2->click();
    EXPECT_EQ(form->ListView2->rowCount(), 0);
    // Help shows one line with an empty title.
    form->PushButton4->click();
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("Double click to add new formula."));
    EXPECT_TRUE(dialogs.messages.back().title.isEmpty());
}

// A retrieval hands its rows to the view in a few insertions, not one per row (a million
// insertions cost more than the reading); when it ends, the view shows every row the list holds.
// Rows appended outside a retrieval are shown at once.
TEST_F(FormulaWindowTest, RetrievedRowsReachTheViewInAFewInsertions)
{
    // The view's model is what the view shows, so counting rowsInserted on it counts view
    // insertions.
    QAbstractItemModel& shown = *form->ListView2->model();
    QSignalSpy inserted(&shown, &QAbstractItemModel::rowsInserted);
    form->ListView1->appendPath(first);
    form->ListView1->appendPath(second);
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 4);
    EXPECT_EQ(shown.rowCount(), 4);
    // Four rows from two workbooks arrive in one or two insertions.
    EXPECT_GE(inserted.count(), 1);
    EXPECT_LE(inserted.count(), 2); // at most once per workbook, when events come between them
    // Each shown cell matches the list's own text.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(shown.index(row, 3).data().toString(), form->ListView2->text(row, 3)) << row;

    // A row appended outside a retrieval appears in the view at once.
    form->ListView2->appendRow(
        QStringList{first, QStringLiteral("Sheet1"), QStringLiteral("Z9"), QStringLiteral("=1")});
    EXPECT_EQ(shown.rowCount(), 5);
    EXPECT_EQ(shown.index(4, 2).data().toString(), QStringLiteral("Z9"));
}

TEST_F(FormulaWindowTest, NoCopyNoSave)
{
    // The backup folder would lie under a plain file: no copy can be taken, so nothing is saved.
    const QString blocker = home.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // FormulaListMenu::of finds the menu attached to the list, and its backup root is pointed
    // under the plain file.
    app::FormulaListMenu::of(*form->ListView2)->setBackupRoot(blocker + QStringLiteral("/backups"));
    form->ListView1->appendPath(second);
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 1);
    form->ListView2->setText(0, 4, QStringLiteral("=5"));
    tick(0);
    QFile book(second);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    // The bytes before applying, compared afterwards to prove the file was not rewritten at all.
    const QByteArray before = book.readAll();
    book.close();

    dialogs.messages.clear();
    form->PushButton1->click();
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(book.readAll(), before);
    EXPECT_EQ(formulaIn(second, "Only", 1, 1), "=1+1");
    const QStringList texts = dialogs.messageTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
        // Some message must say the workbook could not be backed up before saving.
        return text.contains(QStringLiteral("Cannot back up %1 before saving it: ").arg(second));
    })) << texts.join(u'|').toStdString();
}

TEST_F(FormulaWindowTest, CellsAreNamedWithTheirColumnLettersAtEveryCarry)
{
    // Columns 26, 27, 52, 53, 702, 703 and 16,384: where a letter wraps or one is added.
    const QString wide =
        write("wide.xlsx", {{"S", R"(<row r="1"><c r="Z1"><f>1</f></c><c r="AA1"><f>2</f></c>)"
                                  R"(<c r="AZ1"><f>3</f></c><c r="BA1"><f>4</f></c><c r="ZZ1"><f>5</f></c>)"
                                  R"(<c r="AAA1"><f>6</f></c><c r="XFD1"><f>7</f></c></row>)"}});
    form->ListView1->appendPath(wide);
    form->PushButton7->click();
    QStringList cells;
    for (qsizetype row = 0; row < form->ListView2->rowCount(); ++row)
        cells << form->ListView2->text(row, 2);
    EXPECT_EQ(cells, QStringList({"Z1", "AA1", "AZ1", "BA1", "ZZ1", "AAA1", "XFD1"}));
}

TEST_F(FormulaWindowTest, KeysEditAndTickTheSelectedRow)
{
    // Shown, so the key presses reach the list.
    form->show();
    form->ListView1->appendPath(second);
    // second.xlsx comes first, so row 2 is first.xlsx's AB2 holding =SUM(A1:B1).
    form->ListView1->appendPath(first);
    form->PushButton7->click();
    ASSERT_EQ(form->ListView2->rowCount(), 4);
    QWidget* list = form->ListView2;
    // Without a selected row the keys do nothing.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(dialogs.inputs.empty());
    EXPECT_FALSE(form->ListView2->isTicked(0));

    form->ListView2->selectRow(2);
    // Return, F2 and keypad Enter each open the editor. The first answer sets the new formula, and
    // the two empty answers change nothing.
    dialogs.inputAnswers = {QStringLiteral("=A1*3"), QString(), QString()};
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_F2);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(dialogs.inputs.size(), 3u);
    EXPECT_EQ(dialogs.inputs[0].prompt, QStringLiteral("Enter new formula:"));
    EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("=SUM(A1:B1)"));
    EXPECT_EQ(form->ListView2->text(2, 4), QStringLiteral("=A1*3"));

    // Space toggles the tick of the selected row.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(form->ListView2->isTicked(2));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(form->ListView2->isTicked(2));
    // The arrow keys still move the selection; Space then ticks the row moved to.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(form->ListView2->isTicked(3));
    EXPECT_FALSE(form->ListView2->isTicked(2));
}

TEST_F(FormulaWindowTest, FilenamesAreCutInTheMiddleAndShownWholeInTheirTooltip)
{
    form->show();
    form->ListView1->appendPath(first);
    form->PushButton7->click();
    const QModelIndex cell = form->ListView2->model()->index(0, 0);
    // The Filename cell's tooltip is the full path; column 1 has no tooltip at all.
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), first);
    EXPECT_FALSE(form->ListView2->model()->index(0, 1).data(Qt::ToolTipRole).isValid());
    // Initialised from the list, so the rectangle is the whole list. The elide mode is set to
    // right so the test can see the delegate change it to middle.
    QStyleOptionViewItem option;
    option.initFrom(form->ListView2);
    option.textElideMode = Qt::ElideRight;
    // The Filename column must use a PathDelegate.
    auto* delegate = dynamic_cast<app::PathDelegate*>(form->ListView2->itemDelegateForIndex(cell));
    ASSERT_NE(delegate, nullptr);
    delegate->initStyleOption(&option, cell);
    EXPECT_EQ(option.textElideMode, Qt::ElideMiddle);
    EXPECT_EQ(option.text, first); // the option's rectangle, the whole list, has room for it

    // In the column's own width the file's name stays whole and the folder gives way.
    option.rect = form->ListView2->visualRect(cell);
    ASSERT_EQ(option.rect.width(), 133);
    delegate->initStyleOption(&option, cell);
    EXPECT_TRUE(option.text.endsWith(QStringLiteral("/first.xlsx"))) << option.text.toStdString();
    // U+2026 is the ellipsis character.
    EXPECT_TRUE(option.text.contains(QChar(0x2026))) << option.text.toStdString();
}

TEST(ShortenedPath, KeepsTheFileNameWholeWhileItFits)
{
    // A fixed font, so the widths measured here match those passed to shortenedPath.
    const QFontMetrics metrics(QFont(QStringLiteral("Liberation Sans"), 9, QFont::Bold));
    const QString path = QStringLiteral("/home/ana/Budgets/2026/Quarterly Sales.xlsx");
    // The name's width includes its leading slash.
    const int nameWidth = metrics.horizontalAdvance(QStringLiteral("/Quarterly Sales.xlsx"));
    // Given the path's full width, the path comes back unchanged.
    EXPECT_EQ(app::shortenedPath(path, metrics, metrics.horizontalAdvance(path)), path);
    // At 40 and 90 pixels above the name's width, the start of the path stays, an ellipsis
    // replaces the middle, and the whole name with its slash ends the text, all within the width.
    for (const int width : {nameWidth + 40, nameWidth + 90}) {
        const QString shown = app::shortenedPath(path, metrics, width);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("/h"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("/Quarterly Sales.xlsx"))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
    }
    // Too narrow for the name: the name alone, cut in the middle.
    const QString narrow = app::shortenedPath(path, metrics, nameWidth - 20);
    EXPECT_FALSE(narrow.contains(u'/')) << narrow.toStdString();
    EXPECT_TRUE(narrow.startsWith(QStringLiteral("Quarter"))) << narrow.toStdString();
    EXPECT_TRUE(narrow.endsWith(QStringLiteral("xlsx"))) << narrow.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(narrow), nameWidth - 20);
}

TEST_F(FormulaWindowTest, DoubleClickOnAnEmptyListAsksNothingAndBlankAnswersChangeNothing)
{
    // On an empty list the double-click hits no row, so no dialog opens.
    QTest::mouseDClick(form->ListView2->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(dialogs.inputs.empty());

    form->ListView1->appendPath(second);
    form->PushButton7->click();
    // " =2 " is stored with its spaces. A blank answer and an empty answer leave it as it is.
    dialogs.inputAnswers = {QStringLiteral(" =2 "), QStringLiteral("   "), QString()};
    for (int i = 0; i < 3; ++i)
        doubleClickRow(0);
    ASSERT_EQ(dialogs.inputs.size(), 3u);
    // The third dialog still defaults to the Formula column's =1+1, not to the new formula.
    EXPECT_EQ(dialogs.inputs[2].defaultText, QStringLiteral("=1+1"));
    EXPECT_EQ(rowTexts(0).at(4), QStringLiteral(" =2 ")); // stored as typed
}

TEST_F(FormulaWindowTest, WithoutAnEngineTheProgramEndsAfterItsMessage)
{
    // Makes createInstance throw, so start-up finds no engine.
    engines.missing = true;
    // A separate form that has not been loaded; start does the whole start-up itself.
    auto lonely = std::make_unique<app::Form1>(app::Form1Services{dialogs, report, settings, random, shell,
                                                                  QCoreApplication::applicationDirPath(),
                                                                  [this] { ++ended; }, &engines});
    lonely->start();
    // The end callback ran once, the window was never shown, and the only message has no title and
    // no icon.
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(lonely->isVisible());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, StartUpMessage);
    EXPECT_EQ(dialogs.messages[0].buttons, platform::Dialogs::Buttons::Ok);
    EXPECT_EQ(dialogs.messages[0].icon, platform::Dialogs::Icon::None);
    EXPECT_TRUE(dialogs.messages[0].title.isEmpty());
}

TEST_F(FormulaWindowTest, ABadEngineChoiceIsNamedUnderTheStartUpMessage)
{
    // Saves the value and whether it was set, so an unset variable is restored as unset rather
    // than as empty.
    const QByteArray kept = qgetenv("QUILLON_ENGINE");
    const bool wasSet = qEnvironmentVariableIsSet("QUILLON_ENGINE");
    qputenv("QUILLON_ENGINE", "excel");
    // Without an engines pointer, the form chooses its engine from QUILLON_ENGINE, here set to a
    // name that is not an engine.
    auto chosen = std::make_unique<app::Form1>(app::Form1Services{dialogs, report, settings, random, shell,
                                                                  QCoreApplication::applicationDirPath(),
                                                                  [this] { ++ended; }});
    chosen->start();
    // Restored before the checks, so a failing ASSERT cannot leave the variable changed for later
    // tests.
    if (wasSet)
        qputenv("QUILLON_ENGINE", kept);
    else
        qunsetenv("QUILLON_ENGINE");
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The start-up message plus a paragraph naming the bad value and the allowed choices.
    EXPECT_EQ(dialogs.messages[0].text,
              StartUpMessage + QStringLiteral("\r\n\r\nQUILLON_ENGINE is set to 'excel', which is not an "
                                              "engine: use auto, builtin or libreoffice."));
}

} // namespace
