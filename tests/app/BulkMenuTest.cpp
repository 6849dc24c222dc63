// The formula list's context menu and the Find and Replace dialog, driven offscreen: the dialog
// through its controls, the menu's other dialogs through the fakes.

#include "app/FindReplaceDialog.h"
#include "app/FormulaListMenu.h"
#include "app/FormulaListView.h"
#include "formulas/EngineProvider.h"
#include "formulas/XlsxFixture.h"
#include "support/FakeDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// Records each name suggested to the save dialog and answers with answer; an empty answer stands
// for Cancel.
struct FakeFileChooser : platform::FileChooser
{
    QString answer;
    QStringList suggested;
    QString saveFile(const QString&, const QString&, const QString& suggestedName) override
    {
        suggested << suggestedName;
        return answer;
    }
};

// Column 3 is Formula and column 4 is New Formula, following the order in which SetUp adds the
// headers.
QStringList rowTexts(const app::FormulaListView& list, int column)
{
    QStringList texts;
    for (int i = 0; i < list.rowCount(); ++i)
        texts << list.text(i, column);
    return texts;
}

QList<bool> ticks(const app::FormulaListView& list)
{
    QList<bool> out;
    for (int i = 0; i < list.rowCount(); ++i)
        out << (list.isTicked(i));
    return out;
}

class BulkMenu : public testing::Test
{
protected:
    QTemporaryDir temp;
    app::FormulaListView list;
    testsupport::FakeDialogs dialogs;
    FakeFileChooser files;
    bool busy = false;
    // The lambda reads busy each time it is called, so a test changes what the menu sees just by
    // setting busy. The menu is declared after list and dialogs, which it is built on, and before
    // the two references taken from it.
    app::FormulaListMenu menu{list, dialogs, [this] { return busy; }};
    formulas::BackupStore& backups = menu.backups();
    formulas::ProblemLog& problems = menu.problems();

    void SetUp() override
    {
        // Backups go under the temporary folder and are removed with it.
        menu.setBackupRoot(temp.path() + QStringLiteral("/backups"));
        menu.setFileChooser(files);
        for (const char* header : {"Filename", "Sheetname", "Cell", "Formula", "New Formula"})
            app::addColumn(list, QString::fromLatin1(header));
        // Rows 0 and 2 hold whole 'Q1' sheet references. Row 1 holds Q1 only inside a string, and
        // row 3 holds a bare Q1 with no sheet.
        list.appendRow({"/d/a.xlsx", "Summary", "A1", "='Q1'!A1+'Q10'!A1"});
        list.appendRow({"/d/a.xlsx", "Summary", "A2", "=\"Q1\"&B2"});
        list.appendRow({"/d/b.xlsx", "Data", "C3", "=SUM('Q1'!C1:C9)"});
        list.appendRow({"/d/b.xlsx", "Data", "C4", "=Q1"});
    }
};

TEST_F(BulkMenu, OffersItsActionsAndWaitsWhileAJobRuns)
{
    QStringList texts;
    // Separators are skipped, so the nine texts are the actions alone.
    for (QAction* action : menu.menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Find and Replace...", "Tick All", "Untick All", "Export List to CSV...",
                                  "Export List to Workbook...", "Import New Formulas from CSV...",
                                  "Undo Last Edit Run", "Show Problems...", "Links..."}));
    EXPECT_EQ(list.contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(app::FormulaListMenu::of(list), &menu);
    busy = true;
    // Emitting aboutToShow runs the menu's check without opening the menu. With busy set, the
    // first action (Find and Replace) is disabled, and it is enabled again once busy is cleared.
    emit menu.menu()->aboutToShow();
    EXPECT_FALSE(menu.menu()->actions().front()->isEnabled());
    busy = false;
    emit menu.menu()->aboutToShow();
    EXPECT_TRUE(menu.menu()->actions().front()->isEnabled());
}

TEST_F(BulkMenu, DialogShowsTheMatchesAndOkSetsNewFormulasAndTicks)
{
    list.setText(3, 4, QStringLiteral("='Q1'!D4")); // a typed New Formula is searched
    menu.askReplace = [](std::vector<formulas::ReplaceSource> rows,
                         QStringList places) -> std::optional<formulas::ReplacePlan> {
        app::FindReplaceDialog dialog(std::move(rows), std::move(places));
        QPushButton* ok = dialog.buttons->button(QDialogButtonBox::Ok);
        // With an empty Find box there is nothing to replace, so OK starts disabled.
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(dialog.countLabel->text(), QStringLiteral("Enter the text to find."));
        EXPECT_FALSE(dialog.tickedRows->isEnabled()); // nothing is ticked
        dialog.findEdit->setText(QStringLiteral("Q1"));
        dialog.replaceEdit->setText(QStringLiteral("Quarter 1"));
        dialog.wholeReference->setChecked(true);
        // Rows 0, 2 and 3 match, row 3 through its typed New Formula. Row 1's Q1 sits inside a
        // string and is no reference.
        EXPECT_EQ(dialog.countLabel->text(), QStringLiteral("3 of 4 rows match."));
        EXPECT_TRUE(dialog.preview->toPlainText().startsWith(
            QStringLiteral("/d/a.xlsx, Summary!A1: ='Q1'!A1+'Q10'!A1  ->  ='Quarter 1'!A1+'Q10'!A1\n")))
            << dialog.preview->toPlainText().toStdString();
        EXPECT_TRUE(ok->isEnabled());
        // A bad pattern says why and cannot be taken.
        dialog.regularExpression->setChecked(true);
        dialog.findEdit->setText(QStringLiteral("Q("));
        EXPECT_TRUE(dialog.countLabel->text().startsWith(QStringLiteral("The regular expression")));
        EXPECT_FALSE(ok->isEnabled());
        // Group 1 captures "1", so "Quarter $1" gives "Quarter 1", the same result as the
        // plain-text replace.
        dialog.findEdit->setText(QStringLiteral("Q(1)"));
        dialog.replaceEdit->setText(QStringLiteral("Quarter $1"));
        ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.plan();
    };
    menu.findAndReplace();
    // Row 1 matched nothing, so its New Formula stays empty and it stays unticked, while the
    // matching rows are ticked.
    EXPECT_EQ(rowTexts(list, 4),
              (QStringList{"='Quarter 1'!A1+'Q10'!A1", "", "=SUM('Quarter 1'!C1:C9)", "='Quarter 1'!D4"}));
    EXPECT_EQ(ticks(list), (QList<bool>{true, false, true, true}));
    // Every new formula parses, so the menu has nothing to say.
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(BulkMenu, RowsThatWouldNotParseAreListedAndLeftAlone)
{
    // Only rows 2 (C3) and 3 (C4) are selected, and the dialog is set to work on the selected
    // rows.
    list.selectRow(2);
    list.selectRow(3);
    menu.askReplace = [](std::vector<formulas::ReplaceSource> rows,
                         QStringList places) -> std::optional<formulas::ReplacePlan> {
        app::FindReplaceDialog dialog(std::move(rows), std::move(places));
        dialog.selectedRows->setChecked(true);
        dialog.findEdit->setText(QStringLiteral("Q1"));
        // Row 2 becomes =SUM('Q1+'!C1:C9), which parses because the sheet name is quoted. Row 3
        // becomes =Q1+, which does not parse.
        dialog.replaceEdit->setText(QStringLiteral("Q1+"));
        EXPECT_EQ(dialog.countLabel->text(),
                  QStringLiteral(
                      "2 of 2 rows match. 1 of them would not be a valid formula and stay as they are."));
        EXPECT_TRUE(dialog.preview->toPlainText().endsWith(
            QStringLiteral("Not valid: /d/b.xlsx, Data!C4: =Q1  ->  =Q1+ (") +
            *formulas::formulaProblem(QStringLiteral("=Q1+")) + u')'))
            << dialog.preview->toPlainText().toStdString();
        // Replacing C9 with Q1) matches only row 2 and gives =SUM('Q1'!C1:Q1)), which has one
        // closing parenthesis too many.
        dialog.replaceEdit->setText(QStringLiteral("Q1)"));
        dialog.findEdit->setText(QStringLiteral("C9"));
        // Only a row that would not parse: nothing to take.
        EXPECT_FALSE(dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled());
        // The plan is returned without OK, and the menu still lists its unparsed row.
        return dialog.plan();
    };
    menu.findAndReplace();
    // Nothing is written into the list. The one message names the row together with the formula it
    // would have had.
    EXPECT_EQ(rowTexts(list, 4), (QStringList{"", "", "", ""}));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(
        QStringLiteral("These rows stay as they are, since their new formula would not be valid:\n\n"
                       "/d/b.xlsx, Data!C3: =SUM('Q1'!C1:Q1)) (")))
        << dialogs.messages[0].text.toStdString();
}

TEST_F(BulkMenu, TickAllAndUntickAll)
{
    // tickAll and untickAll set every row, whatever tick it held before.
    menu.tickAll();
    EXPECT_EQ(ticks(list), (QList<bool>{true, true, true, true}));
    menu.untickAll();
    EXPECT_EQ(ticks(list), (QList<bool>{false, false, false, false}));
}

TEST_F(BulkMenu, ExportAndImportRoundTrip)
{
    // A New Formula with a comma, doubled quotes and a line break tests the CSV quoting in both
    // directions.
    list.setText(1, 4, QStringLiteral("=\"Q1, \"\"draft\"\"\n\"&B2"));
    files.answer = temp.path() + QStringLiteral("/list.csv");
    menu.exportList();
    // Where the list went, and how to open it in a spreadsheet as it is.
    ASSERT_EQ(
        dialogs.messageTexts(),
        QStringList{QStringLiteral("The list is in %1. To open it in a spreadsheet without evaluating the "
                                   "formulas, import its columns as text (or use \"Export List to "
                                   "Workbook...\").")
                        .arg(files.answer)});
    dialogs.messages.clear();

    // Edit the file as a user would in another program: one formula changed, one row of a
    // workbook the list does not hold.
    QFile file(files.answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // The line for C4 gets =Q2 as its New Formula.
    text.replace("/d/b.xlsx,Data,C4,=Q1,", "/d/b.xlsx,Data,C4,=Q1,=Q2");
    text.append("/d/c.xlsx,S,A1,=1,=2\r\n");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    // Cleared first, so the value that comes back for row 1 is read from the file.
    list.setText(1, 4, QString());
    dialogs.answerOpenFiles(files.answer);
    menu.importList();
    EXPECT_EQ(rowTexts(list, 4), (QStringList{"", "=\"Q1, \"\"draft\"\"\n\"&B2", "", "=Q2"}));
    EXPECT_EQ(ticks(list), (QList<bool>{false, true, false, true}));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // Rows 1 and 4 took a formula; rows 2 and 3 were only cleared, as the file has them empty.
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("2 rows of the list took their New Formula from %1.\n\n"
                             "1 rows of the file match no row of the list:\nline 7: /d/c.xlsx, S!A1")
                  .arg(files.answer));
}

TEST_F(BulkMenu, WorkbookExportAndImportRoundTrip)
{
    list.setText(1, 4, QStringLiteral("=\"Q1\"&B3"));
    files.answer = temp.path() + QStringLiteral("/list.xlsx");
    menu.exportWorkbook();
    // If the export fails, the first message is printed.
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();

    // Saved by a spreadsheet: one New Formula turned into a live formula, one row of a workbook
    // the list does not hold.
    const std::string path = files.answer.toStdString();
    // The list sits in the first sheet: a header on row 1, the four list rows on rows 2 to 5, and
    // New Formula in column E.
    const std::string sheet = xlsxfixture::readEntry(path, "xl/worksheets/sheet1.xml");
    // Inserted where the last row closes: a live formula Q2 in E5 (list row 3), which comes back
    // as =Q2, and a row 7 naming a workbook the list lacks.
    std::string edited =
        xlsxfixture::replaced(sheet, "</row></sheetData>",
                              "<c r=\"E5\"><f>Q2</f><v>0</v></c></row>"
                              "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t>/d/c.xlsx</t></is></c>"
                              "<c r=\"B7\" t=\"inlineStr\"><is><t>S</t></is></c>"
                              "<c r=\"C7\" t=\"inlineStr\"><is><t>A1</t></is></c></row></sheetData>");
    xlsxfixture::replaceEntry(path, "xl/worksheets/sheet1.xml", edited);

    list.setText(1, 4, QString());
    dialogs.answerOpenFiles(files.answer);
    menu.importList();
    // The open dialog offers CSV files and workbooks together, and each kind alone.
    EXPECT_EQ(
        dialogs.openFilesRequests.back().filter,
        QStringLiteral("Formula Lists|*.csv;*.xlsx;*.ods|CSV Files (*.csv)|*.csv|Workbooks|*.xlsx;*.ods"));
    EXPECT_EQ(rowTexts(list, 4), (QStringList{"", "=\"Q1\"&B3", "", "=Q2"}));
    EXPECT_EQ(ticks(list), (QList<bool>{false, true, false, true}));
    // The unmatched row is named by its sheet row, where the CSV import names a file line instead.
    EXPECT_EQ(
        dialogs.messageTexts(),
        QStringList{QStringLiteral("2 rows of the list took their New Formula from %1.\n\n"
                                   "1 rows of the file match no row of the list:\nrow 7: /d/c.xlsx, S!A1")
                        .arg(files.answer)});

    // A place it cannot be written: said, and nothing left there.
    dialogs.messages.clear();
    // The folder named missing does not exist, so the workbook cannot be written and the warning
    // carries the reason.
    files.answer = temp.path() + QStringLiteral("/missing/list.xlsx");
    menu.exportWorkbook();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(
        QStringLiteral("The list was not exported: cannot write %1: ").arg(files.answer)))
        << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(dialogs.messages[0].icon, platform::Dialogs::Icon::Exclamation);
}

// The CSV export replaces a file whole, as a save does: it keeps the file's permissions, and a
// place it cannot write is said with the reason and leaves nothing there.
TEST_F(BulkMenu, ExportReplacesAFileWholeOrSaysWhyNot)
{
    // An earlier file with mode 0640 is replaced by the export.
    const QString path = temp.path() + QStringLiteral("/list.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    files.answer = path;
    menu.exportList();
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The replaced file keeps its 0640 mode.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("Filename,Sheetname,Cell,Formula,New Formula\r\n"));
    // Hidden files included, only list.csv is in the folder after the export.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.csv"});

    dialogs.messages.clear();
    files.answer = temp.path() + QStringLiteral("/missing/list.csv");
    menu.exportList();
    // The reason names the folder that is missing, and that folder is not created.
    EXPECT_EQ(
        dialogs.messageTexts(),
        QStringList{QStringLiteral("Cannot write %1: cannot create a file in %2/missing: No such file or "
                                   "directory")
                        .arg(files.answer, temp.path())});
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/missing")));
}

TEST_F(BulkMenu, SaveDialogsStartInTheFolderOfTheFirstWorkbookThenInTheLastFolderUsed)
{
    files.answer.clear(); // Cancel
    // The first two suggestions come from /d, the folder of row 0's workbook. The save to out does
    // not change its own suggestion but moves the later ones to out, and a cancelled dialog moves
    // nothing. Every suggestion is named Formulas, not the name last saved under.
    menu.exportList();
    menu.exportWorkbook();
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("out")));
    files.answer = temp.path() + QStringLiteral("/out/mine.csv");
    menu.exportList();
    files.answer.clear();
    menu.exportWorkbook();
    menu.exportList();
    EXPECT_EQ(files.suggested, (QStringList{"/d/Formulas.csv", "/d/Formulas.xlsx", "/d/Formulas.csv",
                                            temp.path() + QStringLiteral("/out/Formulas.xlsx"),
                                            temp.path() + QStringLiteral("/out/Formulas.csv")}));

    // An empty list and no save yet: the name alone.
    app::FormulaListView empty;
    // A list with no rows and no save yet gives no folder to start from.
    app::FormulaListMenu other{empty, dialogs, [] { return false; }};
    FakeFileChooser otherFiles;
    other.setFileChooser(otherFiles);
    other.exportList();
    EXPECT_EQ(otherFiles.suggested, QStringList{"Formulas.csv"});
}

TEST_F(BulkMenu, ImportCountsOnlyTheRowsThatTookAFormulaAndTheFileRowsThatMatchedNone)
{
    const QString path = temp.path() + QStringLiteral("/in.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Filename,Sheetname,Cell,Formula,New Formula\r\n"
               "/d/a.xlsx,Summary,A1,x,\r\n"
               "/d/a.xlsx,Summary,A2,x,   \r\n"
               "/d/b.xlsx,Data,C3,x,=Q2\r\n"
               "/d/b.xlsx,Data,C9,x,=Q3\r\n"
               "/d/z.xlsx,Data,C3,x,\r\n");
    file.close();
    list.setText(0, 4, QStringLiteral("=1"));
    list.setTicked(0, true);
    dialogs.answerOpenFiles(path);
    menu.importList();
    EXPECT_EQ(rowTexts(list, 4), (QStringList{"", "", "=Q2", ""}));
    EXPECT_EQ(ticks(list), (QList<bool>{false, false, true, false}));
    // Only row 2 counts as taking a formula; the rows that were cleared are not counted.
    EXPECT_EQ(dialogs.messageTexts(),
              QStringList{QStringLiteral("1 rows of the list took their New Formula from %1.\n\n"
                                         "2 rows of the file match no row of the list:\n"
                                         "line 5: /d/b.xlsx, Data!C9\nline 6: /d/z.xlsx, Data!C3")
                              .arg(path)});
}

TEST_F(BulkMenu, UndoShowsWhatTheWorkbooksPutBackHoldInTheFormulaColumn)
{
    // The built-in engine reads the workbooks put back, so their formulas can be shown in the
    // Formula column again.
    formulas::ChosenEngines engines(platform::spreadsheet::EngineChoice::BuiltIn);
    menu.setEngines(engines);
    const QString book = temp.path() + QStringLiteral("/Book.xlsx");
    // A null a1 leaves A1 without a formula, so the state saved by the run can be told apart from
    // the state before it.
    const auto write = [&](const char* a1, const char* b1) {
        std::string cells = "<row r=\"1\">";
        if (a1 != nullptr)
            cells += std::string("<c r=\"A1\"><f>") + a1 + "</f></c>";
        cells += std::string("<c r=\"B1\"><f>") + b1 + "</f></c></row>";
        xlsxfixture::writeXlsx(book.toStdString(), {{"Sheet1", cells}});
    };
    write("1+1", "A1*2");
    // The run gets a fixed time stamp, and beforeSave and afterSave around the write record the
    // workbook before and after the run's save.
    auto run = backups.startRun(QDateTime(QDate(2026, 12, 12), QTime(22, 30, 5)));
    run->beforeSave(book);
    write(nullptr, "A1*9");
    run->afterSave(book);
    // Retrieved again after the run: the list shows what the run wrote.
    list.clear();
    list.appendRow({book, "Sheet1", "B1", "=A1*9"});
    list.appendRow({"/d/a.xlsx", "Summary", "A1", "=5"});
    list.appendRow({book, "Sheet1", "A1", "=1+1"});
    list.appendRow({book, "Sheet1", "b1", "=A1*9"});

    dialogs.messageAnswers = {platform::Dialogs::Answer::Yes};
    menu.undoLastEditRun();
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("1 workbook was put back."));
    // Both B1 rows show =A1*2 again, whatever the case of the cell name. Row 2 keeps =1+1, and the
    // other workbook's row is untouched.
    EXPECT_EQ(rowTexts(list, 3), (QStringList{"=A1*2", "=5", "=1+1", "=A1*2"}));

    // A workbook put back that cannot be read: its rows stay as they were, and that is said.
    {
        // The bytes saved before the second run are no workbook, so undoing that run puts back a
        // file that cannot be read.
        QFile damaged(book);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not a workbook");
    }
    auto second = backups.startRun(QDateTime(QDate(2026, 12, 12), QTime(23, 0, 0)));
    second->beforeSave(book);
    write(nullptr, "A1*7");
    second->afterSave(book);
    // Row 0 shows what the second run wrote, and it keeps that value because the workbook put back
    // cannot be read.
    list.setText(0, 3, QStringLiteral("=A1*7"));
    dialogs.messageAnswers = {platform::Dialogs::Answer::Yes};
    menu.undoLastEditRun();
    const QString text = dialogs.messages.back().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("1 workbook was put back.\n\nThe Formula column of these "
                                               "workbooks could not be read again:\n%1: ")
                                    .arg(book)))
        << text.toStdString();
    EXPECT_EQ(dialogs.messages.back().icon, platform::Dialogs::Icon::Exclamation);
    EXPECT_EQ(rowTexts(list, 3), (QStringList{"=A1*7", "=5", "=1+1", "=A1*2"}));
}

TEST_F(BulkMenu, UndoAsksFirstAndSaysWhatChangedSince)
{
    // With no run recorded the menu only says so, and this message stays first in the list.
    menu.undoLastEditRun();
    ASSERT_EQ(dialogs.messageTexts(), QStringList{"There is no edit run to undo."});

    const QString book = temp.path() + QStringLiteral("/Book.xlsx");
    const auto write = [&](const QByteArray& bytes) {
        QFile f(book);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write("before");
    auto run = backups.startRun(QDateTime(QDate(2026, 12, 12), QTime(22, 30, 5)));
    run->beforeSave(book);
    write("saved by the run");
    run->afterSave(book);
    // A change made after the run's save makes the undo warn that the change will be lost.
    write("changed by hand since");

    dialogs.messageAnswers = {platform::Dialogs::Answer::No};
    menu.undoLastEditRun();
    // The list holds the earlier message plus the question. Answering No stops there, with nothing
    // written.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // Later changes would be lost: Enter answers No.
    EXPECT_EQ(dialogs.messages[1].buttons, platform::Dialogs::Buttons::YesNoDefaultNo);
    EXPECT_EQ(
        dialogs.messages[1].text,
        QStringLiteral("Put back this workbook as it was before the edit run of 2026-12-12 22:30:05?\n\n"
                       "%1\n\nThis workbook was changed since that run; those changes will be lost:\n%1")
            .arg(book));
    QFile f(book);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "changed by hand since");
    f.close();

    dialogs.messageAnswers = {platform::Dialogs::Answer::Yes};
    menu.undoLastEditRun();
    EXPECT_EQ(dialogs.messages.back().text, QStringLiteral("1 workbook was put back."));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "before");
    f.close();

    // Two workbooks, neither changed since: the plural, and Yes stays the default.
    const QString other = temp.path() + QStringLiteral("/Other.xlsx");
    // Other starts as a copy of Book, which is now back to its state before the first run.
    QFile(book).copy(other);
    auto second = backups.startRun(QDateTime(QDate(2026, 12, 12), QTime(23, 0, 0)));
    for (const QString& path : {book, other}) {
        second->beforeSave(path);
        QFile g(path);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write("saved again");
        g.close();
        second->afterSave(path);
    }
    dialogs.messageAnswers = {platform::Dialogs::Answer::No};
    menu.undoLastEditRun();
    // Neither workbook changed after the second run's save, so the question has plain Yes and No.
    // Answered No, nothing is put back.
    EXPECT_EQ(dialogs.messages.back().buttons, platform::Dialogs::Buttons::YesNo);
    EXPECT_EQ(dialogs.messages.back().text,
              QStringLiteral(
                  "Put back these 2 workbooks as they were before the edit run of 2026-12-12 23:00:00?\n\n"
                  "%1\n%2")
                  .arg(book, other));
}

TEST_F(BulkMenu, ShowProblemsListsTheFailedWorkbooks)
{
    // An empty log gives a message, and each later call with entries gives a table.
    menu.showProblems();
    problems.add(QStringLiteral("/d/locked.xlsx"), QStringLiteral("it is encrypted"));
    menu.showProblems();
    problems.add(QStringLiteral("/d/odd.xlsx"), QStringLiteral("line one\r\nline two"));
    menu.showProblems();
    EXPECT_EQ(dialogs.messageTexts(), QStringList{"No workbook failed in the last retrieval or edit run."});
    ASSERT_EQ(dialogs.tables.size(), 2u);
    const platform::Dialogs::Table& table = dialogs.tables[1];
    EXPECT_EQ(table.text, QStringLiteral("These workbooks could not be dealt with:"));
    EXPECT_EQ(table.headers, QStringList({"Workbook", "Reason"}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0], QStringList({"/d/locked.xlsx", "it is encrypted"}));
    // In the text form the reason's CR LF becomes a space, so each workbook keeps to one line.
    EXPECT_EQ(platform::Dialogs::tableText(table),
              QStringLiteral("These workbooks could not be dealt with:\n\nWorkbook\tReason\n"
                             "/d/locked.xlsx\tit is encrypted\n/d/odd.xlsx\tline one line two\n"));
}

} // namespace

namespace {

// A list long enough for the preview to be worked out beside the typing.
struct LongList
{
    std::vector<formulas::ReplaceSource> sources;
    QStringList places;
    // Even rows hold =Q1+A<n> and odd rows hold =B1, so half of the rows match Q1 and the other
    // half match B1.
    explicit LongList(qsizetype rows)
    {
        for (qsizetype i = 0; i < rows; ++i) {
            sources.push_back({i % 2 == 0 ? QStringLiteral("=Q1+A%1").arg(i + 1) : QStringLiteral("=B1"),
                               QString(), false, false});
            places << QStringLiteral("/d/b.xlsx, Data!A%1").arg(i + 1);
        }
    }
};

TEST(FindReplacePreview, KeysAreHandledWhileAPreviewRunsAndThePreviewFollowsTheLastText)
{
    // Three times ImmediateRows, so the preview is not worked out while the typing is handled.
    constexpr qsizetype Rows = 3 * app::FindReplaceDialog::ImmediateRows;
    LongList list(Rows);
    app::FindReplaceDialog dialog(std::move(list.sources), list.places);
    // The first preview holds on until the keys typed after it have been handled.
    std::atomic<bool> release = false;
    std::atomic<int> previews = 0;
    // Only the first preview waits, until release is set; later previews run at once.
    dialog.beforePreview = [&] {
        if (previews++ == 0)
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool runningWhileTyping = false;
    // When the box reaches Q1+, records whether the held preview was still running, then lets it
    // go.
    QObject::connect(dialog.findEdit, &QLineEdit::textChanged, [&](const QString& text) {
        if (text == QStringLiteral("Q1+")) {
            runningWhileTyping = dialog.previewRunning();
            release = true;
        }
    });
    dialog.show();
    QTest::keyClicks(dialog.findEdit, QStringLiteral("Q1"));
    // Typed, and not yet counted: the count line says so.
    EXPECT_EQ(dialog.findEdit->text(), QStringLiteral("Q1"));
    EXPECT_TRUE(dialog.previewPending());
    EXPECT_EQ(dialog.countLabel->text(), app::FindReplaceDialog::CountingText);
    // Waits up to 10 s until the first preview has begun and is being held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.previewRunning(); }, 10000));

    // Keys come through the event loop while that preview works.
    for (const QChar c : QStringLiteral("+"))
        QCoreApplication::postEvent(
            dialog.findEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QString(c)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findEdit->text() == QStringLiteral("Q1+"); }, 10000));
    EXPECT_TRUE(runningWhileTyping);
    // Released here as well, in case the handler was not reached.
    release = true;
    // The replace text changes too, so the preview for Q1+ and Q2+ must win over the held one.
    dialog.replaceEdit->setText(QStringLiteral("Q2+"));

    // The preview of the last settings, not the abandoned one, is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.previewPending(); }, 20000));
    // Rows / 2 rows, the even ones, hold Q1. The first turns =Q1+A1 into =Q2+A1.
    EXPECT_EQ(dialog.countLabel->text(), QStringLiteral("%1 of %2 rows match.").arg(Rows / 2).arg(Rows));
    EXPECT_TRUE(
        dialog.preview->toPlainText().startsWith(QStringLiteral("/d/b.xlsx, Data!A1: =Q1+A1  ->  =Q2+A1\n")))
        << dialog.preview->toPlainText().toStdString();
    ASSERT_TRUE(dialog.plan().has_value());
    EXPECT_EQ(dialog.plan()->updates.size(), static_cast<std::size_t>(Rows / 2));
}

TEST(FindReplacePreview, OkBeforeThePreviewIsInTakesItOnceItComes)
{
    constexpr qsizetype Rows = 3 * app::FindReplaceDialog::ImmediateRows;
    LongList list(Rows);
    app::FindReplaceDialog dialog(std::move(list.sources), list.places);
    std::atomic<int> previews = 0;
    dialog.beforePreview = [&] { ++previews; };
    dialog.show();
    dialog.findEdit->setText(QStringLiteral("B1"));
    dialog.replaceEdit->setText(QStringLiteral("C1"));
    // The two edits come one right after the other, so a preview is still waiting when OK is
    // clicked.
    EXPECT_TRUE(dialog.previewPending());
    dialog.buttons->button(QDialogButtonBox::Ok)->click(); // at once, before the pause is over
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000));
    // One preview runs for both edits, and OK is taken once that preview is in.
    EXPECT_EQ(previews, 1);
    ASSERT_TRUE(dialog.plan().has_value());
    EXPECT_EQ(dialog.plan()->updates.size(), static_cast<std::size_t>(Rows / 2));
    // The odd rows hold =B1, so Rows / 2 updates come, and the first is =C1.
    EXPECT_EQ(dialog.plan()->updates.front().newFormula, QStringLiteral("=C1"));
}

TEST(FindReplacePreview, ListsEveryRowUpToItsLimitThenCountsTheRest)
{
    // Six rows more than the preview lists.
    const qsizetype rows = app::FindReplaceDialog::PreviewRows + 6;
    std::vector<formulas::ReplaceSource> sources;
    QStringList places;
    for (qsizetype i = 0; i < rows; ++i) {
        sources.push_back({QStringLiteral("=Q1"), QString(), false, false});
        places << QStringLiteral("/d/b.xlsx, Data!A%1").arg(i + 1);
    }
    app::FindReplaceDialog dialog(std::move(sources), places);
    dialog.findEdit->setText(QStringLiteral("Q1"));
    dialog.replaceEdit->setText(QStringLiteral("Q1+")); // never a valid formula
    const QStringList lines = dialog.preview->toPlainText().split(u'\n');
    // The preview has PreviewRows lines, one per row, then one line counting the six rows left
    // out.
    ASSERT_EQ(lines.size(), app::FindReplaceDialog::PreviewRows + 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("Not valid: /d/b.xlsx, Data!A1: =Q1  ->  =Q1+ (")))
        << lines.front().toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("... and 6 more"));
}

} // namespace

namespace {

// The menu's own dialog over a list of 100,000 rows: typing goes on while the preview works, and
// OK writes the preview's result into the list.
TEST_F(BulkMenu, TypingOverALongListIsHandledWhileItsPreviewRuns)
{
    // Every fourth row holds =Q1*i, so 25,000 of the 100,000 rows match Q1.
    constexpr int Rows = 100'000;
    list.clear();
    list.rows().holdNewRows();
    for (int i = 0; i < Rows; ++i)
        list.appendRow({QStringLiteral("/d/big.xlsx"), QStringLiteral("Data"),
                        QStringLiteral("A%1").arg(i + 1),
                        i % 4 == 0 ? QStringLiteral("=Q1*%1").arg(i) : QStringLiteral("=B1")});
    list.rows().showNewRows();
    bool keysWhileRunning = false;
    int previewsSeen = 0;
    menu.askReplace = [&](std::vector<formulas::ReplaceSource> rows,
                          QStringList places) -> std::optional<formulas::ReplacePlan> {
        app::FindReplaceDialog dialog(std::move(rows), std::move(places));
        // The first preview holds on until a key typed after it began has been handled.
        std::atomic<bool> keyHandled = false;
        std::atomic<int> previews = 0;
        // The first preview waits until a key typed after it began has been handled, but for at
        // most 5,000 waits of 1 ms, so the test cannot hang.
        dialog.beforePreview = [&] {
            if (previews++ == 0)
                for (int waited = 0; !keyHandled && waited < 5000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // A key that arrives once a preview has begun sets keyHandled, and keysWhileRunning
        // records whether a preview was running at that moment.
        QObject::connect(dialog.findEdit, &QLineEdit::textChanged, [&] {
            if (previews > 0) {
                keysWhileRunning = keysWhileRunning || dialog.previewRunning();
                keyHandled = true;
            }
        });
        dialog.show();
        QTest::keyClicks(dialog.findEdit, QStringLiteral("Q"));
        EXPECT_EQ(dialog.countLabel->text(), app::FindReplaceDialog::CountingText);
        EXPECT_TRUE(QTest::qWaitFor([&] { return previews > 0; }, 10000));
        // Typed while that preview runs: each key is in the box before the preview ends.
        for (const auto& [key, text] : {std::pair{Qt::Key_1, "1"}, std::pair{Qt::Key_Asterisk, "*"}})
            QCoreApplication::postEvent(dialog.findEdit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier,
                                                                       QString::fromLatin1(text)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.findEdit->text() == QStringLiteral("Q1*"); }, 10000));
        dialog.replaceEdit->setText(QStringLiteral("Q2*"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.previewPending(); }, 20000));
        previewsSeen = previews;
        // Rows / 4 rows match: 25,000 of the 100,000.
        EXPECT_EQ(dialog.countLabel->text(), QStringLiteral("%1 of %2 rows match.").arg(Rows / 4).arg(Rows));
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.plan();
    };
    menu.findAndReplace();
    EXPECT_TRUE(keysWhileRunning);
    EXPECT_GE(previewsSeen, 2); // the first, abandoned, and the one of the last settings
    // Row 0 held =Q1*0, which becomes =Q2*0. Row 99,996 is a multiple of 4 and matches, while row
    // 99,997 does not match and stays unticked.
    EXPECT_EQ(list.text(0, 4), QStringLiteral("=Q2*0"));
    EXPECT_EQ(list.text(Rows - 4, 4), QStringLiteral("=Q2*%1").arg(Rows - 4));
    EXPECT_EQ(list.text(1, 4), QString());
    EXPECT_TRUE(list.isTicked(Rows - 4));
    EXPECT_FALSE(list.isTicked(Rows - 3));
}

} // namespace
