/*
 * Checks the GUI layer's helpers and its Qt dialogs: cursor files read from beside the executable,
 * conversion of filters and message text, and the string forms that a file or folder selection is
 * returned in. The dialog tests run a real modal dialog. A zero-delay timer queued before the
 * blocking call fires inside that dialog's event loop, finds the dialog as the active modal
 * widget, checks it and accepts it so the call returns. Each such test sets a flag in the timer
 * callback and checks it afterwards, so the checks are known to have run.
 */
#include "platform/gui/CursorFile.h"
#include "platform/gui/QtDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Builds the path of a file in the folder of the running test executable, where the build lays out
// the program's side files.
QString beside(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
}

// Each cursor must come with the hot spot stored in its file, not a default one; the hand cursor's
// image is also checked for its 32 by 32 size.
TEST(CursorFile, LoadsTheFilesBesideTheProgramWithTheirHotSpots)
{
    const auto hand = platform::gui::loadCursorFile(beside("HAND-M.CUR"));
    ASSERT_TRUE(hand.has_value());
    EXPECT_EQ(hand->hotSpot(), QPoint(9, 1));
    EXPECT_EQ(hand->pixmap().size(), QSize(32, 32));

    const auto drag = platform::gui::loadCursorFile(beside("drag.ico"));
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->hotSpot(), QPoint(16, 16));
}

// A missing file and three contents that are not a cursor file must each give an empty optional.
// The three contents are another image format's header, a run of zero bytes and a run of repeated
// bytes, each written over the same temporary file.
TEST(CursorFile, NothingForAMissingOrForeignFile)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::gui::loadCursorFile(dir.filePath(QStringLiteral("missing.cur"))).has_value());
    for (const QByteArray& bytes :
         {QByteArray("GIF89a..."), QByteArray(22, '\0'), QByteArray(2000, '\x02')}) {
        QFile file(dir.filePath(QStringLiteral("bad.cur")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The first eight bytes in hex name the failing content in the failure message.
        EXPECT_FALSE(platform::gui::loadCursorFile(file.fileName()).has_value())
            << bytes.left(8).toHex().constData();
    }
}

TEST(QtDialogs, FilterPairsBecomeQtFilters)
{
    // A pair whose description already ends with its pattern in brackets does not get the pattern
    // a second time.
    EXPECT_EQ(platform::gui::qtFileFilter(QStringLiteral("Excel Files (*.xl*)|*.xl*")),
              QStringLiteral("Excel Files (*.xl*)"));
    // The several patterns of one pair, split by semicolons, become one space-separated list in
    // brackets, and the pairs are joined with double semicolons as Qt expects.
    EXPECT_EQ(platform::gui::qtFileFilter(QStringLiteral("Workbooks|*.xlsx;*.xlsm|All Files|*.*")),
              QStringLiteral("Workbooks (*.xlsx *.xlsm);;All Files (*.*)"));
    // Empty input stays empty.
    EXPECT_EQ(platform::gui::qtFileFilter(QString()), QString());
}

TEST(QtDialogs, EveryLineBreakOfAMessageShowsAsOne)
{
    // A CR LF pair and a lone CR each become one LF, so the two CRs before Please give an empty
    // line rather than a single break.
    EXPECT_EQ(platform::gui::shownText(QStringLiteral("Boom\r\nin X at line 1\r\rPlease")),
              QStringLiteral("Boom\nin X at line 1\n\nPlease"));
    // Text that already uses LF is left unchanged.
    EXPECT_EQ(platform::gui::shownText(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
}

TEST(QtDialogs, SelectionsTakeTheResultForms)
{
    using platform::gui::openFilesResult;
    // No selection gives an empty string, and one file gives its path unchanged, spaces included.
    EXPECT_EQ(openFilesResult({}), QString());
    EXPECT_EQ(openFilesResult({QStringLiteral("/data/a b.xlsx")}), QStringLiteral("/data/a b.xlsx"));
    // Several files give their common folder and then each name, all separated by NUL characters.
    EXPECT_EQ(openFilesResult({QStringLiteral("/data/a.xlsx"), QStringLiteral("/data/b.xlsm")}),
              QStringLiteral("/data") + QChar(0) + QStringLiteral("a.xlsx") + QChar(0) +
                  QStringLiteral("b.xlsm"));
    // Files in the root give the folder as a single slash, not as an empty string.
    EXPECT_EQ(openFilesResult({QStringLiteral("/a.xlsx"), QStringLiteral("/b.xlsx")}),
              QStringLiteral("/") + QChar(0) + QStringLiteral("a.xlsx") + QChar(0) +
                  QStringLiteral("b.xlsx"));
    // Files of several folders (a recent-files view): each keeps its own folder, even where a file
    // of the same name lies in the first file's folder.
    EXPECT_EQ(openFilesResult({QStringLiteral("/data/a.xlsx"), QStringLiteral("/home/ana/b.xlsx"),
                               QStringLiteral("/data/c.xlsx"), QStringLiteral("/data/old/a.xlsx")}),
              QStringLiteral("/data") + QChar(0) + QStringLiteral("a.xlsx") + QChar(0) +
                  QStringLiteral("/home/ana/b.xlsx") + QChar(0) + QStringLiteral("c.xlsx") + QChar(0) +
                  QStringLiteral("/data/old/a.xlsx"));

    using platform::gui::folderResult;
    // A folder answer loses its trailing slash, except for the root, which would otherwise become
    // empty.
    EXPECT_EQ(folderResult(QString()), QString());
    EXPECT_EQ(folderResult(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(folderResult(QStringLiteral("/data/books/")), QStringLiteral("/data/books"));
}

// The folder dialog says which folders the walk after it takes, opens at the remembered folder
// and answers with the chosen one.
TEST(QtDialogs, TheFolderDialogSaysWhatTheWalkLeavesOut)
{
    // A real Books folder is needed because the dialog is checked to open at it. cleanPath on both
    // sides makes the comparison ignore separators and trailing slashes.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Books")));
    const QString books = QDir::cleanPath(dir.path() + QStringLiteral("/Books"));
    platform::gui::QtDialogs dialogs;
    bool seen = false;
    // Runs once the modal file dialog's event loop is going. An ASSERT here only leaves the
    // lambda, so seen records whether the checks were reached.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Please select folder:"));
        auto* help = dialog->findChild<QLabel*>(QStringLiteral("help"));
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisibleTo(dialog));
        EXPECT_EQ(help->text(), QString::fromUtf8(platform::gui::FolderHelp));
        // Besides matching the constant exactly, the help text is spot-checked for the phrases
        // that describe what the walk skips.
        for (const char* said : {"link", "inside the chosen one", "/proc", "/sys", "never"})
            EXPECT_TRUE(help->text().contains(QLatin1String(said))) << said;
        EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), books);
        static_cast<QDialog*>(dialog)->accept(); // as the Choose button does
    });
    // The accepted dialog answers with the folder it opened at, because nothing else was chosen in
    // it.
    EXPECT_EQ(dialogs.browseFolder(QStringLiteral("Please select folder:"), books), books);
    EXPECT_TRUE(seen);
}

TEST(QtDialogs, ATableSortsByAClickedHeaderAndCopiesItsRowsInTheOrderShown)
{
    platform::gui::QtDialogs dialogs;
    platform::Dialogs::Table table;
    table.text = QStringLiteral("These workbooks could not be dealt with:");
    table.headers = QStringList{QStringLiteral("Workbook"), QStringLiteral("Reason")};
    // The rows are c, a, b with the reasons encrypted, locked, encrypted; the two equal reasons
    // test that sorting keeps their order.
    table.rows = {
        {"/d/c.xlsx", "it is encrypted"}, {"/d/a.xlsx", "it is locked"}, {"/d/b.xlsx", "it is encrypted"}};
    // Presses the dialog's copy button and reads back the clipboard, so each check sees the rows
    // in their current on-screen order.
    const auto copied = [](QDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("copy"))->click();
        return QGuiApplication::clipboard()->text();
    };
    // Builds the text expected for a given row order with the same tableText the dialog uses,
    // keeping the table's text and headers.
    const auto textOf = [&](std::vector<QStringList> rows) {
        platform::Dialogs::Table shown = table;
        shown.rows = std::move(rows);
        return platform::Dialogs::tableText(shown);
    };
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        auto* view = dialog->findChild<QTableWidget*>(QStringLiteral("table"));
        ASSERT_NE(view, nullptr);
        QHeaderView* header = view->horizontalHeader();
        // Before any click, the rows are shown and copied in the order given.
        EXPECT_EQ(copied(*dialog), platform::Dialogs::tableText(table));
        // Equal reasons keep their order: c before b ascending and descending.
        emit header->sectionClicked(1);
        // The first click on Reason sorts ascending: encrypted c, encrypted b, locked a.
        EXPECT_EQ(copied(*dialog), textOf({table.rows[0], table.rows[2], table.rows[1]}));
        emit header->sectionClicked(1);
        // A second click on the same header flips to descending: locked a comes first, then c
        // before b as before.
        EXPECT_EQ(copied(*dialog), textOf({table.rows[1], table.rows[0], table.rows[2]}));
        emit header->sectionClicked(0);
        // A click on another column starts ascending again, here by path: a, b, c.
        EXPECT_EQ(copied(*dialog), textOf({table.rows[1], table.rows[2], table.rows[0]}));
        EXPECT_EQ(header->sortIndicatorSection(), 0);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
        dialog->accept();
    });
    dialogs.showTable(table);
    EXPECT_TRUE(seen);
}

TEST(QtDialogs, ATableScrollsInAWindowThatFitsTheScreenAndCopiesAsText)
{
    platform::gui::QtDialogs dialogs;
    platform::Dialogs::Table table;
    table.text = QStringLiteral("These workbooks could not be dealt with:");
    table.headers = QStringList{QStringLiteral("Workbook"), QStringLiteral("Reason")};
    // Sixty rows are more than fit on the screen, so the table must scroll inside the dialog
    // rather than the dialog growing past the screen.
    for (int i = 0; i < 60; ++i)
        table.rows.push_back(
            {QStringLiteral("/home/ana/Budgets/book%1.xlsx").arg(i), QStringLiteral("it is encrypted")});
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        const auto* view = dialog->findChild<QTableWidget*>(QStringLiteral("table"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->rowCount(), 60);
        EXPECT_EQ(view->horizontalHeaderItem(1)->text(), QStringLiteral("Reason"));
        EXPECT_EQ(view->item(59, 0)->text(), QStringLiteral("/home/ana/Budgets/book59.xlsx"));
        EXPECT_TRUE(dialog->isSizeGripEnabled());
        // The window's height stays within the available screen height, and the size grip lets the
        // user enlarge it afterwards.
        EXPECT_LE(dialog->height(), dialog->screen()->availableSize().height());
        dialog->findChild<QPushButton*>(QStringLiteral("copy"))->click();
        // Copy gives all sixty rows, not only the visible ones.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), platform::Dialogs::tableText(table));
        dialog->accept();
    });
    dialogs.showTable(table);
    EXPECT_TRUE(seen);
}

TEST(QtDialogs, TheInputBoxIsWideEnoughForALongFormula)
{
    platform::gui::QtDialogs dialogs;
    // One equals sign, thirty repeats of a 15-character term and a final digit make a
    // 452-character default text.
    const QString longFormula = QStringLiteral("=") + QStringLiteral("'Q1 Budget'!A1+").repeated(30) + u'1';
    for (const QString& defaultText : {QStringLiteral("=1+1"), longFormula}) {
        int width = 0;
        // The width is read while the default text is still shown, before the answer replaces it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            width = dialog->width();
            EXPECT_EQ(dialog->labelText(), QStringLiteral("Enter new formula:"));
            EXPECT_EQ(dialog->textValue(), defaultText);
            dialog->setTextValue(QStringLiteral("=2"));
            dialog->accept();
        });
        EXPECT_EQ(dialogs.input(QStringLiteral("Enter new formula:"), QStringLiteral("Input New Formula"),
                                defaultText),
                  QStringLiteral("=2"));
        const int screenWidth = QGuiApplication::primaryScreen()->availableSize().width();
        // Every input box is at least InputBoxWidth wide, or as wide as the available screen where
        // the screen is narrower.
        EXPECT_GE(width, std::min(platform::gui::InputBoxWidth, screenWidth)) << defaultText.toStdString();
        if (defaultText == longFormula) {
            // The long default must widen the box to at least nine tenths of the available width;
            // the minus one allows for the integer rounding of that product.
            EXPECT_GE(width, screenWidth * 9 / 10 - 1);
        }
    }
}

} // namespace
