/*
 * Checks the main window built from fakes: its fixed size and window buttons, where each control
 * sits, with its caption, font and tab order, and what Form_Load sets up. It also covers the
 * chance visit to the web site, how failing load steps are reported while start-up goes on, the
 * pointer rules driven by mouse moves, and how showing and closing the window reach the
 * end-of-program callback. Each test builds its own form through makeForm, and most call Form_Load
 * before checking. The fake dialogs and shell record messages and opened addresses instead of
 * showing them, so the tests read those records.
 */
#include "app/Form1.h"
#include "app/ErrorReport.h"
#include "app/Main.h"
#include "platform/ErrorReport.h"
#include "support/FakeDialogs.h"
#include "support/FixedRandom.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

namespace {

// A window with fake dialogs, shell and random source, its settings in a temporary file, and the
// files beside the program taken from `programFolder` (by default the folder the build fills).
class Form1Test : public ::testing::Test
{
protected:
    // Every service is a fixture member, so a test reads what the form did through
    // dialogs.messages, shell.opened and ended; the last callback counts requests to end the
    // program. Passing another folder changes where the form looks for files beside the program,
    // such as the hand cursor file.
    std::unique_ptr<app::Form1>
    makeForm(const QString& programFolder = QCoreApplication::applicationDirPath())
    {
        return std::make_unique<app::Form1>(
            app::Form1Services{dialogs, report, settings, random, shell, programFolder, [this] { ++ended; }});
    }

    // Sends a move with no button straight to the widget, so the form's pointer rules run without
    // a real mouse or a shown window; the global position is mapped from the widget so both
    // positions in the event agree.
    static void moveMouse(QWidget* widget, QPoint at = QPoint(5, 5))
    {
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    }

    // Declared before settings, so the temporary folder outlives the settings file written into
    // it, since members are destroyed in reverse order.
    QTemporaryDir home;
    testsupport::FakeDialogs dialogs;
    // Takes dialogs by reference, so dialogs must be declared above it and is constructed first.
    app::ErrorReport report{dialogs};
    // The settings file lives in the temporary folder, so no test reads or writes the user's real
    // settings.
    platform::SettingsStore settings{home.filePath(QStringLiteral("Orvane.conf"))};
    testsupport::FixedRandom random;
    testsupport::FakeShell shell;
    // Incremented by the end-of-program callback; tests compare it to 0 or 1.
    int ended = 0;
};

TEST_F(Form1Test, ClientAreaIsFixedWithMinimiseButNoMaximise)
{
    auto form = makeForm();
    // 536 by 478 is the client size, and equal minimum and maximum sizes keep the window from
    // being resized.
    EXPECT_EQ(form->size(), QSize(536, 478));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(Form1Test, ControlsSitAtTheirPlacesWithTheirCaptionsInTabOrder)
{
    auto form = makeForm();
    // Each control's expected geometry and button caption; the order of the table is also the
    // expected tab order.
    struct Control
    {
        QWidget* widget;
        const char* caption;
        QRect pixels;
    } controls[] = {
        {form->ListView1, nullptr, {8, 8, 520, 109}},
        {form->PushButton3, "Add Excel File(s)", {8, 124, 256, 27}},
        {form->PushButton6, "Add All Excel File(s) In Folder", {272, 124, 256, 27}},
        {form->PushButton5, "Clear List", {8, 158, 256, 27}},
        {form->PushButton8, "Load Sample/Example Files", {272, 158, 256, 27}},
        {form->PushButton7, "1. Retrieving Formulas", {8, 192, 520, 27}},
        {form->ListView2, nullptr, {8, 226, 520, 177}},
        {form->PushButton1, "2. Edit Selected Formula", {8, 409, 520, 27}},
        {form->PushButton2, "Clear List", {8, 443, 256, 27}},
        {form->PushButton4, "Help", {272, 443, 256, 27}},
    };
    QList<QWidget*> order;
    for (const Control& c : controls) {
        order << c.widget;
        // Streaming the class name and caption names the control that failed.
        EXPECT_EQ(c.widget->geometry(), c.pixels) << c.widget->metaObject()->className() << " " << c.caption;
        const QFont font = c.widget->font();
        EXPECT_EQ(font.family(), QStringLiteral("Arial"));
        EXPECT_TRUE(font.bold());
        // qobject_cast gives null for the two list views, so they take the else branch with the
        // smaller font.
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
            EXPECT_DOUBLE_EQ(font.pointSizeF(), 11.25);
            EXPECT_TRUE(button->toolTip().isEmpty());
        } else {
            EXPECT_DOUBLE_EQ(font.pointSizeF(), 9.0);
        }
    }
    // The form's own font is 9 points, the size the list views also use.
    EXPECT_DOUBLE_EQ(form->font().pointSizeF(), 9.0);

    // Walking the focus chain from the first control meets the ten controls in tab order.
    QList<QWidget*> met;
    // Walks until all ten controls are met or the chain comes back to the first control, so a
    // control missing from the chain cannot loop forever; other widgets in the chain are skipped.
    for (QWidget* w = order.front(); met.size() < order.size(); w = w->nextInFocusChain()) {
        if (order.contains(w) && !met.contains(w))
            met << w;
        if (w->nextInFocusChain() == order.front())
            break;
    }
    // QList equality also compares order, so this checks the tab sequence and not just membership.
    EXPECT_EQ(met, order);
}

TEST_F(Form1Test, ListsCarryTheirTooltips)
{
    auto form = makeForm();
    EXPECT_EQ(form->ListView1->toolTip(),
              QStringLiteral(
                  "Drag and drop files here. Double-click item to remove it. Move | line to right and out "
                  "of window to reveal full names."));
    EXPECT_EQ(form->ListView2->toolTip(),
              QStringLiteral("Move | line to right and out of window to reveal full names."));
}

TEST_F(Form1Test, LoadStepsSetCaptionTitleIconAndColumnsSilently)
{
    auto form = makeForm();
    // No columns before loading proves Form_Load adds them.
    EXPECT_EQ(form->ListView1->columnCount(), 0) << "the columns come with the load steps";
    // ASSERT because every later check depends on loading having run.
    ASSERT_TRUE(form->Form_Load());

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Software"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quillon"));
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    // The icon must offer each of these sizes.
    for (int size : {32, 48, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // The build puts the cursor file beside the program, so loading finds it.
    EXPECT_TRUE(form->hasHandCursor());

    ASSERT_EQ(form->ListView1->columnCount(), 1);
    EXPECT_EQ(form->ListView1->headerItem()->text(0), QStringLiteral("Excel File(s)"));
    EXPECT_EQ(form->ListView1->columnWidth(0), 467);
    const QStringList headers{QStringLiteral("Filename"), QStringLiteral("Sheetname"), QStringLiteral("Cell"),
                              QStringLiteral("Formula"), QStringLiteral("New Formula")};
    const int widths[] = {133, 80, 67, 100, 100};
    ASSERT_EQ(form->ListView2->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form->ListView2->headerText(i), headers[i]);
        EXPECT_EQ(form->ListView2->columnWidth(i), widths[i]) << i;
    }
    // Appending a row checks that new rows get a checkbox in the first column, starting unchecked.
    const qsizetype row = form->ListView2->appendRow(
        {QStringLiteral("/a.xlsx"), QStringLiteral("Sheet1"), QStringLiteral("A1"), QStringLiteral("=1")});
    const QModelIndex first = form->ListView2->model()->index(static_cast<int>(row), 0);
    EXPECT_TRUE(first.flags().testFlag(Qt::ItemIsUserCheckable));
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // With the fixed random source left at its default, loading shows nothing and opens nothing.
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_FALSE(form->Busy);
    // After loading, the form is not busy and the pointer rule is 0, the arrow.
    EXPECT_EQ(form->mousePointer(), 0);
}

TEST_F(Form1Test, OneStartInAHundredVisitsTheWebSite)
{
    // With this draw the form makes its web visit, which is the case this test expects.
    random.r = 0.06;
    auto form = makeForm();
    form->Form_Load();
    ASSERT_EQ(shell.opened.size(), 1u);
    // The opened address must equal app::WebSiteAddress exactly.
    EXPECT_EQ(shell.opened[0], QUrl(QString::fromLatin1(app::WebSiteAddress)));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Form1Test, AFailedVisitIsReportedAsStep108AndStartUpGoesOn)
{
    random.r = 0.06;
    // The fake shell fails with this text, which becomes the first line of the report.
    shell.failWith = QStringLiteral("Cannot open the web site.");
    auto form = makeForm();
    // Form_Load still returns true: a failed visit does not stop loading.
    EXPECT_TRUE(form->Form_Load());

    ASSERT_EQ(dialogs.messages.size(), 1u);
    const auto& box = dialogs.messages[0];
    // The report is the error text, CRLF, the location naming the method and load step, then a
    // request to send a screenshot to the support address.
    EXPECT_EQ(box.text,
              QStringLiteral("Cannot open the web site.\r\nin Quillon2021/08/31.Form1.Form_Load at line "
                             "108\r\rPlease email screenshot of this message to ") +
                  QString::fromLatin1(platform::SupportEmail));
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, platform::Dialogs::Icon::Exclamation);
    EXPECT_EQ(box.buttons, platform::Dialogs::Buttons::Ok);
    // Steps after the visit still ran: the title and the five formula columns are there.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Software"));
    EXPECT_EQ(form->ListView2->columnCount(), 5);
}

TEST_F(Form1Test, WithoutAHandCursorFileTheHandPointerIsTheArrowAndNothingIsSaid)
{
    // An empty folder has no cursor file.
    QTemporaryDir empty;
    auto form = makeForm(empty.path());
    form->Form_Load();
    EXPECT_TRUE(dialogs.messages.empty());
    // A missing cursor file is no error: nothing is shown, the hand rule still sets pointer 99,
    // but the shape stays the arrow.
    EXPECT_FALSE(form->hasHandCursor());
    form->pointerRuleHand();
    EXPECT_EQ(form->mousePointer(), 99);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Form1Test, FailingLoadStepsAreReportedInTheirOrderAndStartUpGoesOn)
{
    QTemporaryDir folder;
    // A file with the cursor's name but unreadable content makes the cursor step fail, unlike a
    // missing file.
    QFile bad(folder.filePath(QStringLiteral("HAND-M.CUR")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a cursor");
    bad.close();
    random.r = 0.06;
    shell.failWith = QStringLiteral("no browser");
    auto form = makeForm(folder.path());
    EXPECT_TRUE(form->Form_Load());

    // Two reports, in step order: the cursor step before the web visit.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    // The cursor report names the full path of the bad file.
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Invalid picture: ") + bad.fileName()));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("Form_Load at line 106\r\r")));
    EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("no browser\r\n")));
    EXPECT_TRUE(dialogs.messages[1].text.contains(QStringLiteral("Form_Load at line 108\r\r")));
    // After a bad cursor file the form has no hand cursor, and the later load steps still ran.
    EXPECT_FALSE(form->hasHandCursor());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillon Software"));
    EXPECT_EQ(form->ListView1->columnCount(), 1);
    EXPECT_EQ(form->ListView2->columnCount(), 5);
}

TEST_F(Form1Test, PointerRulesFollowTheMouseAndLeaveTheBusyPointerAlone)
{
    auto form = makeForm();
    form->Form_Load();
    QWidget* background = form.get();
    // Checked empty so the move lands on the form itself and not on a control.
    const QPoint gap(300, 120); // between "Add Excel File(s)" and the list above it: no control there
    ASSERT_EQ(form->childAt(gap), nullptr);

    // The pointer rule set before each move and the one expected after it.
    struct Move
    {
        QWidget* over;
        QPoint at;
        int before;
        int after;
    } moves[] = {
        {form->PushButton3, {5, 5}, 0, 99},
        {background, gap, 99, 0},
        {form->PushButton4, {5, 5}, 0, 99},
        {form->ListView1->viewport(), {5, 5}, 99, 0},
        {form->PushButton7, {5, 5}, 0, 99},
        {form->ListView2->viewport(), {5, 5}, 99, 0},
        {form->PushButton1, {5, 5}, 11, 11},
        {background, gap, 11, 11},
        {form->ListView1->viewport(), {5, 5}, 11, 11},
        {form->ListView2->viewport(), {5, 5}, 11, 11},
        {form->PushButton2, {5, 5}, 1, 99},
    };
    // Buttons switch the pointer to 99 and the background and list viewports switch it to 0. While
    // it is 11 no move changes it. Starting from 1, which is not 11, a button still gives 99.
    for (const Move& m : moves) {
        form->setMousePointer(m.before);
        moveMouse(m.over, m.at);
        // The message names the widget and the starting rule.
        EXPECT_EQ(form->mousePointer(), m.after)
            << m.over->objectName().toStdString() << " from " << m.before;
    }

    // Rule 11 shows the wait cursor, 99 the bitmap hand cursor with its hotspot at (9, 1), and 0
    // the arrow.
    form->setMousePointer(11);
    EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
    form->setMousePointer(99);
    EXPECT_EQ(form->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(form->cursor().hotSpot(), QPoint(9, 1));
    form->setMousePointer(0);
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Form1Test, StartShowsTheWindowCentredAndClosingEndsTheProgram)
{
    auto form = makeForm();
    // start shows the window but does not end anything, so ended stays 0 until the close.
    form->start();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ended, 0);
    const QRect screen = form->screen()->availableGeometry();
    // The frame's centre must be within one pixel of the available screen's centre, which allows
    // for rounding when a size is odd.
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 1);

    // Closing the window calls the end callback exactly once.
    form->close();
    EXPECT_EQ(ended, 1);
}

TEST_F(Form1Test, ClosingDuringAJobThatLetsEventsRunEndsTheProgramInsideTheJob)
{
    auto form = makeForm();
    form->start();
    // -1 shows that the job never reached its read.
    int endedInsideTheJob = -1;
    // A job that lets pending events run, as the folder walk does: the close arrives inside it.
    auto job = [&] {
        // Sets the busy pointer, as a running job does.
        form->setMousePointer(11);
        // Queued, so the close waits in the event queue until processEvents runs it inside the
        // job.
        QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        // Read after processEvents, so 1 here means the end callback ran inside the job and not
        // after it returned.
        endedInsideTheJob = ended;
    };
    job();
    EXPECT_EQ(endedInsideTheJob, 1);
}

} // namespace
