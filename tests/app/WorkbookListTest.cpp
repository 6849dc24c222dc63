/*
 * Drives the main window's workbook list through its buttons, keyboard, mouse drags and file
 * drops. The dialogs, shell and random source are fakes, and failures are recorded instead of
 * shown. The fixture builds and loads a Form1 over those services, with a settings file in a
 * temporary folder and, unless a test rebuilds the form, the executable's own folder as the
 * program folder. Dialog answers are queued on the fake before a button is clicked and are used up
 * in order. The fake also records every request, so prompts, titles and initial folders can be
 * checked. The folder tests build a real file tree, because the walk reads the disk.
 */
#include "app/Form1.h"
#include "app/Main.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"
#include "workbooks/FolderWalk.h"
#include "workbooks/Intake.h"
#include "workbooks/TempTree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using testing_tree::TempTree;

namespace {

// A loaded window with fake dialogs and shell, failures recorded instead of shown, its settings in
// a temporary file and, by default, the files beside the program that the build lays out.
class WorkbookList : public ::testing::Test
{
protected:
    // Each test starts with a loaded, shown window on the build's program folder. Tests that need
    // another folder call makeForm again, which replaces that window.
    void SetUp() override { makeForm(QCoreApplication::applicationDirPath()); }

    void makeForm(const QString& programFolder)
    {
        form = std::make_unique<app::Form1>(
            app::Form1Services{dialogs, report, settings, random, shell, programFolder, [] {}});
        // Form_Load must succeed before anything else. Showing the window gives the list real
        // geometry, which the row-centre and mouse helpers depend on.
        ASSERT_TRUE(form->Form_Load());
        form->show();
        list = form->ListView1;
    }

    void fill(const QStringList& rows)
    {
        list->clear();
        for (const QString& row : rows)
            list->append(row);
    }
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts.append(list->text(i));
        return texts;
    }
    // The row of the first selected item, or -1 when nothing is selected.
    int selectedRow() const
    {
        const auto selected = list->selectedItems();
        return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
    }

    // Sends the mouse event straight to the list's viewport with the held buttons the caller
    // chooses, so a move can carry the left button as a real drag does.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton)
    {
        QWidget* viewport = list->viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    QPoint rowCentre(int row) const { return list->visualItemRect(list->topLevelItem(row)).center(); }
    void press(QPoint at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void press(int row) { press(rowCentre(row)); }
    void moveTo(int row) { mouse(QEvent::MouseMove, rowCentre(row), Qt::LeftButton); }
    // The release is always sent at the same point near the top left; the drag cases show that the
    // rows end up where the moves put them.
    void release() { mouse(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton, Qt::LeftButton); }

    // The temporary folder is declared before the settings store because members are built in
    // declaration order and the store's file path comes from that folder.
    QTemporaryDir home;
    testsupport::FakeDialogs dialogs;
    testsupport::RecordingReporter report;
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    testsupport::FixedRandom random;
    testsupport::FakeShell shell;
    std::unique_ptr<app::Form1> form;
    // Points into the current form's list and is set again each time makeForm builds a form.
    app::WorkbookListView* list = nullptr;
};

// Add Excel File(s)

TEST_F(WorkbookList, AddFilesAsksOnceAndAppendsEveryResultForm)
{
    // Five answers for five clicks, used in order: a cancel, one path, a folder with two names,
    // the root with one name, and the first path again.
    dialogs.answerOpenFiles(QString());                           // cancel
    dialogs.answerOpenFiles(QStringLiteral("/data//Book1.xlsx")); // one file, as returned
    dialogs.answerOpenFiles(QStringLiteral("/data") + QChar(u'\0') + "b.xlsx" + QChar(u'\0') + "a.xls");
    dialogs.answerOpenFiles(QStringLiteral("/") + QChar(u'\0') + "Root.xlsx"); // a root gives one "/"
    dialogs.answerOpenFiles(QStringLiteral("/data//Book1.xlsx"));              // again: a second row
    for (int i = 0; i < 5; ++i)
        form->PushButton3->click();

    // A single path is kept exactly, doubled slash included. A multi-file answer is split into
    // folder plus name, with no doubled slash after the root. A repeated path is added as a second
    // row.
    EXPECT_EQ(rows(), QStringList({"/data//Book1.xlsx", "/data/b.xlsx", "/data/a.xls", "/Root.xlsx",
                                   "/data//Book1.xlsx"}));
    // One request is made per click; only the first request's title, filter and multi-select flag
    // are checked.
    ASSERT_EQ(dialogs.openFilesRequests.size(), 5u);
    EXPECT_EQ(dialogs.openFilesRequests[0].title,
              QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    EXPECT_EQ(dialogs.openFilesRequests[0].filter, QStringLiteral("Excel Files (*.xl*)|*.xl*"));
    EXPECT_TRUE(dialogs.openFilesRequests[0].multiSelect);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(report.entries.empty());
}

TEST_F(WorkbookList, TooManyFilesGetTheirOwnMessageOtherFailuresTheReport)
{
    list->append(QStringLiteral("/kept.xlsx"));
    // TooManyFilesSelected shows its own message, with no title, no icon and an OK button, and it
    // is not reported.
    dialogs.failOpenFiles(platform::Failure::TooManyFilesSelected);
    form->PushButton3_Click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("You've selected too many files to add.\r\rPlease try "
                                                       "adding via the \"Add All\" button."));
    EXPECT_EQ(dialogs.messages[0].buttons, platform::Dialogs::Buttons::Ok);
    EXPECT_EQ(dialogs.messages[0].icon, platform::Dialogs::Icon::None);
    EXPECT_TRUE(dialogs.messages[0].title.isEmpty());
    EXPECT_TRUE(report.entries.empty());

    // Any other failure, here error 5, goes to the report with the handler's location and step
    // 112, and the list keeps its row.
    dialogs.failOpenFiles(5, QStringLiteral("Invalid procedure call"));
    form->PushButton3_Click();
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton3_Click "));
    EXPECT_EQ(report.entries[0].step, 112);
    EXPECT_EQ(rows(), QStringList({"/kept.xlsx"}));
}

// Removal and Clear List

TEST_F(WorkbookList, DoubleClickAndDeleteRemoveTheSelectedRowUnlessBusy)
{
    // Rows 0 and 2 hold the same path; Delete must remove the selected one by position, not by
    // text.
    fill({"/a.xlsx", "/b.xlsx", "/a.xlsx", "/c.xlsx"});
    list->setCurrentItem(list->topLevelItem(2));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(rows(), QStringList({"/a.xlsx", "/b.xlsx", "/c.xlsx"})); // the twin stays

    // A double-click anywhere, also below the rows, removes the selected row.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(rows(), QStringList({"/a.xlsx", "/c.xlsx"}));

    // While the pointer is 11, both Delete and the clear button leave the rows alone.
    form->setMousePointer(11);
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_Delete);
    form->PushButton5->click();
    EXPECT_EQ(rows(), QStringList({"/a.xlsx", "/c.xlsx"}));

    // With no selection, Delete does nothing, while the clear button still empties the list.
    form->setMousePointer(0);
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->count(), 2);
    form->PushButton5->click();
    EXPECT_EQ(list->count(), 0);
    QTest::keyClick(list, Qt::Key_Delete); // an empty list: nothing happens
    EXPECT_TRUE(report.entries.empty());
}

// Reordering by dragging

struct DragCase
{
    // The rows to fill, the row pressed, the rows moved onto in order, and the rows and the
    // selected row expected after the release.
    const char* name;
    QStringList rows;
    int pressed;
    std::vector<int> moves;
    QStringList expected;
    int selected;
    friend void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }
};

class WorkbookListDrag : public WorkbookList, public ::testing::WithParamInterface<DragCase>
{
};

TEST_P(WorkbookListDrag, SwapsTheDraggedPathRowByRow)
{
    const DragCase& c = GetParam();
    fill(c.rows);
    // Fixes the cursor's screen position inside the band where a swap never scrolls, so the row
    // centres stay valid throughout the drag.
    list->cursorPosition = [] { return QPoint(0, 340); };
    press(c.pressed);
    for (int row : c.moves)
        moveTo(row);
    release();
    EXPECT_EQ(rows(), c.expected);
    EXPECT_EQ(selectedRow(), c.selected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkbookListDrag,
    ::testing::Values(DragCase{"SlowDragOfTheFirstToTheLast", {"A", "B", "C"}, 0, {1, 2}, {"B", "C", "A"}, 2},
                      DragCase{"JumpFromTheFirstOntoTheLast", {"A", "B", "C"}, 0, {2}, {"C", "B", "A"}, 2},
                      DragCase{"SecondOneRowUp", {"A", "B", "C"}, 1, {0}, {"B", "A", "C"}, 0},
                      DragCase{"BackAndForth", {"A", "B", "C"}, 0, {1, 0}, {"A", "B", "C"}, 0},
                      DragCase{"EqualTextsDoNotSwap", {"A", "A", "B"}, 0, {1}, {"A", "A", "B"}, 0},
                      DragCase{"AndThePathGoesOnPastThem", {"A", "A", "B"}, 0, {1, 2}, {"B", "A", "A"}, 2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(WorkbookList, TheDraggedRowOutlivesTheMouseUpAndTheListShowsTheDragIcon)
{
    fill({"A", "B", "C"});
    press(0);
    // A press starts a drag: the list reports pointer 99 and shows the drag icon as a bitmap
    // cursor.
    EXPECT_EQ(list->mousePointer(), 99);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::BitmapCursor);
    moveTo(1);
    release();
    // The release sets pointer 1 and brings back the arrow.
    EXPECT_EQ(list->mousePointer(), 1);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(rows(), QStringList({"B", "A", "C"}));

    // A press on empty space and a move drag the last dragged path again.
    press(QPoint(5, list->viewport()->height() - 3));
    moveTo(2);
    release();
    EXPECT_EQ(rows(), QStringList({"B", "C", "A"}));

    // Once its row is removed, nothing is dragged.
    list->setCurrentItem(list->topLevelItem(2));
    QTest::keyClick(list, Qt::Key_Delete);
    press(QPoint(5, list->viewport()->height() - 3));
    moveTo(0);
    release();
    EXPECT_EQ(rows(), QStringList({"B", "C"}));
}

TEST_F(WorkbookList, WithoutTheDragIconTheDragStillWorks)
{
    TempTree bare; // a program folder without "drag.ico"
    makeForm(bare.root());
    fill({"A", "B"});
    press(0);
    // Without drag.ico the drag still starts with pointer 99, but the cursor stays the plain
    // arrow.
    EXPECT_EQ(list->mousePointer(), 99);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::ArrowCursor);
    moveTo(1);
    release();
    EXPECT_EQ(rows(), QStringList({"B", "A"}));
}

TEST_F(WorkbookList, ASwapNearTheScreensEdgesScrollsOneRow)
{
    QStringList many;
    for (int i = 1; i <= 40; ++i)
        many.append(QStringLiteral("Row %1").arg(i));
    fill(many);
    QScrollBar* bar = list->verticalScrollBar();
    // The last row lying wholly inside the viewport, counted from the top.
    const auto lastFullyVisible = [&] {
        int row = 0;
        while (row + 1 < list->count() &&
               list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(row + 1))))
            ++row;
        return row;
    };

    // In the band from 305 to 364 nothing scrolls.
    int last = lastFullyVisible();
    // y 364 is the lowest point of the band in which a swap scrolls nothing; the x coordinate
    // plays no part.
    list->cursorPosition = [] { return QPoint(900, 364); };
    press(last - 1);
    moveTo(last);
    release();
    EXPECT_EQ(bar->value(), 0);

    // Below it, the row after the one swapped onto comes into view.
    list->cursorPosition = [] { return QPoint(0, 365); };
    press(last - 1);
    moveTo(last);
    release();
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(last + 1))));

    // Above it, the row before.
    list->scrollToBottom();
    const int bottom = bar->value();
    int first = 0;
    while (!list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(first))))
        ++first;
    // One pixel above the band, a swap onto the first visible row scrolls up so that the row
    // before it is shown.
    list->cursorPosition = [] { return QPoint(0, 304); };
    press(first + 1);
    moveTo(first);
    release();
    EXPECT_LT(bar->value(), bottom);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(first - 1))));
}

// Add All Excel File(s) In Folder

class WorkbookListFolder : public WorkbookList
{
protected:
    // Lays out a tree under Data with files at three depths: two names starting with ~$ and
    // .~lock., a text file, a non-ASCII name, a tab inside a name, and a link two levels back up
    // that must not yield any file twice.
    void SetUp() override
    {
        WorkbookList::SetUp();
        tree.file(QStringLiteral("Data/Book1.xlsx"));
        tree.file(QStringLiteral("Data/~$Book1.xlsx"));
        tree.file(QStringLiteral("Data/.~lock.Book1.xlsx#"));
        tree.file(QStringLiteral("Data/notes.txt"));
        tree.file(QStringLiteral("Data/Year 2021/Caf\u00e9.XLSM"));
        tree.file(QStringLiteral("Data/Year 2021/Q1/tab\there.xls"));
        tree.link(QStringLiteral("Data/Year 2021/Q1/back"), QStringLiteral("../.."));
    }
    // Reads the stored setting with a default that no real answer uses, so an unset value can be
    // told apart.
    QString extension() const
    {
        return settings.ReadSetting(QStringLiteral("Extension"), QStringLiteral("absent"));
    }
    QString lastFolder() const
    {
        return settings.ReadSetting(QStringLiteral("LastFolder"), QStringLiteral("absent"));
    }

    TempTree tree;
};

TEST_F(WorkbookListFolder, AsksExtensionAndFolderRemembersBothAndAppendsTheTree)
{
    // xl* for the extension prompt and the Data folder for the folder dialog.
    dialogs.inputAnswers.push_back(QStringLiteral("xl*"));
    dialogs.browseFolderAnswers.push_back(tree.path(QStringLiteral("Data")));
    // The walk lets events run: while it works the pointer is busy and the list cannot be cleared.
    int pointerDuringWalk = -1;
    // Queued with the form as context, this fires while the walk lets events run. It records the
    // pointer and tries to clear the list, which must be refused.
    QTimer::singleShot(0, form.get(), [&] {
        pointerDuringWalk = form->mousePointer();
        form->PushButton5_Click();
    });
    // A row from before, to show both that appending keeps it and that the clear attempt during
    // the walk removed nothing.
    list->append(QStringLiteral("/earlier.xlsx"));
    form->PushButton6->click();

    ASSERT_EQ(dialogs.inputs.size(), 1u);
    EXPECT_EQ(dialogs.inputs[0].prompt,
              QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for "
                             "all txt files, doc for all doc files, etc.)"));
    EXPECT_TRUE(dialogs.inputs[0].title.isEmpty());
    // With nothing stored yet, the prompt defaults to xl* and the folder dialog opens with no
    // initial folder.
    EXPECT_EQ(dialogs.inputs[0].defaultText, QStringLiteral("xl*"));
    ASSERT_EQ(dialogs.browseFolders.size(), 1u);
    EXPECT_EQ(dialogs.browseFolders[0].title, QStringLiteral("Please select folder:"));
    EXPECT_EQ(dialogs.browseFolders[0].initialFolder, QString());
    EXPECT_EQ(extension(), QStringLiteral("xl*"));
    EXPECT_EQ(lastFolder(), tree.path(QStringLiteral("Data")));

    EXPECT_EQ(pointerDuringWalk, 11);
    EXPECT_EQ(form->mousePointer(), 0);
    // The extension is matched regardless of case, so XLSM counts for xl*. The ~$ file, the lock
    // file and notes.txt are left out, and the link adds no file twice.
    EXPECT_EQ(rows(), QStringList({"/earlier.xlsx", tree.path("Data/Book1.xlsx"),
                                   tree.path("Data/Year 2021/Café.XLSM"),
                                   tree.path("Data/Year 2021/Q1/tab\there.xls")}));
    EXPECT_TRUE(report.entries.empty());
}

TEST_F(WorkbookListFolder, CancelAtEitherQuestionEndsQuietly)
{
    settings.WriteSetting(QStringLiteral("LastFolder"), QStringLiteral("/before"));
    // No answer is queued, so the fake cancels: nothing is stored and no folder dialog is shown.
    form->PushButton6_Click(); // cancel at the prompt
    EXPECT_EQ(extension(), QStringLiteral("absent"));
    EXPECT_TRUE(dialogs.browseFolders.empty());

    dialogs.inputAnswers.push_back(QStringLiteral("txt"));
    // The extension is stored as soon as it is given, even though the folder dialog is then
    // cancelled; LastFolder keeps its value and the dialog opens at it.
    form->PushButton6_Click(); // cancel in the folder dialog
    EXPECT_EQ(extension(), QStringLiteral("txt"));
    EXPECT_EQ(lastFolder(), QStringLiteral("/before"));
    ASSERT_EQ(dialogs.browseFolders.size(), 1u);
    EXPECT_EQ(dialogs.browseFolders[0].initialFolder, QStringLiteral("/before"));

    dialogs.inputAnswers.push_back(QStringLiteral("txt"));
    dialogs.browseFolderAnswers.push_back(tree.path(QStringLiteral("Data")));
    form->PushButton6_Click();
    // The stored extension becomes the next prompt's default, and txt matches only notes.txt.
    EXPECT_EQ(dialogs.inputs.back().defaultText, QStringLiteral("txt"));
    EXPECT_EQ(rows(), QStringList({tree.path("Data/notes.txt")}));
    EXPECT_EQ(form->mousePointer(), 0);
}

TEST_F(WorkbookListFolder, TheCommandLineListsWhatTheWindowAppends)
{
    dialogs.inputAnswers.push_back(QStringLiteral("xl*"));
    dialogs.browseFolderAnswers.push_back(tree.path(QStringLiteral("Data")));
    form->PushButton6_Click();

    // Runs the command-line program built beside the tests over the same folder. Its output, one
    // path per line ending with a newline, must list the window's rows in the same order.
    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + "/quillon-cli",
              {QStringLiteral("files"), tree.path(QStringLiteral("Data"))});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(cli.readAllStandardOutput()), rows().join('\n') + '\n');
}

// Drops from a file manager

TEST_F(WorkbookListFolder, DropsTakeLocalFilesAndFoldersAsCopies)
{
    QFile::remove(tree.path(QStringLiteral("Data/Year 2021/Q1/back"))); // the link would lead up to Data
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(tree.path("Data/notes.txt")),
                   QUrl::fromLocalFile(tree.path("Data/Year 2021")),
                   QUrl(QStringLiteral("https://example.org/remote.xlsx")),
                   QUrl::fromLocalFile(tree.path("Data/~$Book1.xlsx"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                          Qt::NoModifier);
    // The source offers copy or move and asks for move; the list accepts the drag and turns it
    // into a copy, so the source keeps its files.
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    // The remote URL is ignored, the folder is expanded by the walk in its place, and the ~$ file
    // is kept because it was named directly, although the walk skips it.
    EXPECT_EQ(rows(),
              QStringList({tree.path("Data/notes.txt"), tree.path("Data/Year 2021/Café.XLSM"),
                           tree.path("Data/Year 2021/Q1/tab\there.xls"), tree.path("Data/~$Book1.xlsx")}));
}

TEST_F(WorkbookListFolder, TheFilesTheProgramIsOpenedWithArriveAsADropOnceTheWindowIsUp)
{
    QFile::remove(tree.path(QStringLiteral("Data/Year 2021/Q1/back")));
    app::Form1 opened(app::Form1Services{dialogs, report, settings, random, shell,
                                         QCoreApplication::applicationDirPath(), [] {}});
    // A file, a folder, a ~$ file and a repeated file, as given to the program; start shows the
    // window and queues them.
    opened.start({tree.path("Data/notes.txt"), tree.path("Data/Year 2021"), tree.path("Data/~$Book1.xlsx"),
                  tree.path("Data/notes.txt")});
    EXPECT_TRUE(opened.isVisible());
    EXPECT_EQ(opened.ListView1->count(), 0) << "the files come after the window is shown";
    // The queued files arrive only when events are processed, expanded and with the repeat kept,
    // just as a drop adds them.
    QCoreApplication::processEvents();
    QStringList texts;
    for (int i = 0; i < opened.ListView1->count(); ++i)
        texts.append(opened.ListView1->text(i));
    EXPECT_EQ(texts, QStringList({tree.path("Data/notes.txt"), tree.path("Data/Year 2021/Café.XLSM"),
                                  tree.path("Data/Year 2021/Q1/tab\there.xls"),
                                  tree.path("Data/~$Book1.xlsx"), tree.path("Data/notes.txt")}));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(report.entries.empty());
}

TEST_F(WorkbookListFolder, DragsWithoutLocalFilesShowNoDrop)
{
    QMimeData text;
    text.setText(QStringLiteral("Book1.xlsx"));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/Book1.xlsx"))});
    // Neither plain text nor a remote URL holds a local file, so both the enter and the drop are
    // refused.
    for (QMimeData* data : {&text, &remote}) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &drop);
        EXPECT_FALSE(drop.isAccepted());
    }
    EXPECT_EQ(list->count(), 0);
}

// Load Sample/Example Files

TEST_F(WorkbookList, SamplesRecordedAtStartAreLoadedOnceAndTheirFolderOpenedOnYes)
{
    // The expected rows are the Samples files beside the test executable, in the order
    // ListFolderFiles gives them.
    const QString samples = QCoreApplication::applicationDirPath() + "/Samples/";
    const QStringList expected = [&] {
        QStringList paths;
        for (const QString& name : workbooks::ListFolderFiles(samples, QStringLiteral("*.*")))
            paths.append(samples + name);
        return paths;
    }();
    ASSERT_GE(expected.size(), 3);

    // Answers to the two clicks' questions: No the first time, Yes the second.
    dialogs.messageAnswers.push_back(platform::Dialogs::Answer::No);
    dialogs.messageAnswers.push_back(platform::Dialogs::Answer::Yes);
    form->PushButton8->click();
    EXPECT_EQ(rows(), expected);
    // The second click adds no rows but still asks, and Yes opens the Samples folder through the
    // shell.
    form->PushButton8->click();
    EXPECT_EQ(rows(), expected);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].text,
              QStringLiteral("Would you like this software to open the folder where these "
                             "sample files are stored (so that you can view them before "
                             "working with them)?"));
    EXPECT_EQ(dialogs.messages[1].buttons, platform::Dialogs::Buttons::YesNo);
    EXPECT_EQ(shell.opened, std::vector<QUrl>({QUrl::fromLocalFile(samples)}));

    // The record is made once: a later start leaves it alone.
    const QString record = settings.ReadSetting(QStringLiteral("Snapshot"), QString());
    EXPECT_FALSE(record.isEmpty());
    TempTree elsewhere;
    makeForm(elsewhere.root());
    EXPECT_EQ(settings.ReadSetting(QStringLiteral("Snapshot"), QString()), record);
    EXPECT_TRUE(report.entries.empty());
}

// An installed program: its executables in usr/bin, the files beside the program in
// usr/share/quillon, whose Samples folder the user cannot write.
TEST_F(WorkbookList, AnInstalledProgramFindsItsFilesInShareQuillonAndWritesNothingThere)
{
    // Mimics an installed tree: a bare executable in usr/bin, the cursor files copied from the
    // build, and read-only samples in a read-only folder.
    TempTree installed;
    installed.file(QStringLiteral("usr/bin/quillon"), 0755);
    const QString share = installed.folder(QStringLiteral("usr/share/quillon"));
    for (const char* name : {"HAND-M.CUR", "drag.ico"})
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + '/' + name, share + '/' + name));
    installed.file(QStringLiteral("usr/share/quillon/Samples/Budget.xlsx"), 0444);
    installed.file(QStringLiteral("usr/share/quillon/Samples/Sales.xlsx"), 0444);
    ASSERT_EQ(::chmod((share + "/Samples").toUtf8().constData(), 0555), 0);
    // Gives write permission back on exit so the temporary tree can be deleted.
    const auto writable = qScopeGuard([&] { ::chmod((share + "/Samples").toUtf8().constData(), 0755); });
    // Lists every entry with its size and modification time, sorted, so any file written, changed
    // or added shows up as a difference.
    const auto listing = [&] {
        QStringList entries;
        QDirIterator it(installed.root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries.append(info.filePath() + ' ' + QString::number(info.size()) + ' ' +
                           info.lastModified().toString(Qt::ISODateWithMs));
        }
        entries.sort();
        return entries;
    };
    const QStringList before = listing();

    // Clears the record so that the new form records the samples as it would at a first start.
    settings.WriteSetting(QStringLiteral("Snapshot"), QString());
    // The form gets the folder that ProgramFolder finds from usr/bin, which here is the share
    // folder.
    makeForm(app::ProgramFolder(installed.path(QStringLiteral("usr/bin"))));
    // The hand cursor was found in the share folder.
    EXPECT_TRUE(form->hasHandCursor());
    dialogs.messageAnswers.push_back(platform::Dialogs::Answer::Yes);
    form->PushButton8->click();
    EXPECT_EQ(rows(), QStringList({share + "/Samples/Budget.xlsx", share + "/Samples/Sales.xlsx"}));
    EXPECT_EQ(shell.opened, std::vector<QUrl>({QUrl::fromLocalFile(share + "/Samples/")}));
    EXPECT_TRUE(report.entries.empty());
    EXPECT_EQ(listing(), before);
}

TEST_F(WorkbookList, SamplesFolderTheDesktopRefusesIsReportedAtItsStep)
{
    // Yes to opening the folder, but the shell then fails with a message.
    dialogs.messageAnswers.push_back(platform::Dialogs::Answer::Yes);
    shell.failWith = QStringLiteral("Cannot open /opt/q/Samples/: the desktop has no program for it.");
    form->PushButton8->click();
    // The shell was asked once. Its failure goes to the report at step 100 of the button's
    // handler, with the shell's own text as the description.
    EXPECT_EQ(shell.opened.size(), 1u);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton8_Click "));
    EXPECT_EQ(report.entries[0].step, 100);
    EXPECT_EQ(report.entries[0].description, *shell.failWith);
}

TEST_F(WorkbookList, SampleFailuresAreReportedAtTheirStepsAndTheRestGoesOn)
{
    // Recording at start: names too long for the record's 32,767-byte limit fail load step 108;
    // the start goes on to its last step.
    TempTree program;
    // 130 sample names of 249 characters each; the zero-padded numbers keep them in order.
    for (int i = 0; i < 130; ++i)
        program.file(
            QStringLiteral("Samples/%1-%2.xlsx").arg(i, 3, 10, QLatin1Char('0')).arg(QString(240, u'n')));
    // Clears the record so that loading this program folder records the samples again.
    settings.WriteSetting(QStringLiteral("Snapshot"), QString()); // as at a first start
    report.entries.clear();
    makeForm(program.root());
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].location, QStringLiteral("in Quillon2021/08/31.Form1.Form_Load "));
    EXPECT_EQ(report.entries[0].step, 108);
    EXPECT_EQ(report.entries[0].description, QStringLiteral("Overflow"));
    // After the failure the load still runs to its end: the second list has its five columns and
    // the title is set.
    EXPECT_EQ(form->ListView2->columnCount(), 5);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Software"));

    // Loading: a record too long to read fails step 100 of the button; no question is asked.
    report.entries.clear();
    // A stored record of 40000 characters makes the button fail at step 100 before any question is
    // asked.
    settings.WriteSetting(QStringLiteral("Snapshot"), QString(40000, u'x'));
    form->PushButton8->click();
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].location, QStringLiteral("in Quillon2021/08/31.Form1.PushButton8_Click "));
    EXPECT_EQ(report.entries[0].step, 100);
    EXPECT_EQ(report.entries[0].description, QStringLiteral("Overflow"));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(list->count(), 0);
}

} // namespace
