/*
 * Shows the program's message, text-input, open-file, folder and table dialogs modally with Qt
 * Widgets, and turns each answer into the program's own result form. Each dialog opens over the
 * window that parent() gives, and its texts pass through shownText so that every line break the
 * program writes is kept. The free functions translate between the program's forms and Qt's: file
 * filters going in, and chosen files and folders coming out. In the table window, every cell keeps
 * the index of the row it came from, so copying can follow the order the view shows after sorting.
 */
#include "platform/gui/QtDialogs.h"

#include "platform/gui/HeaderSorting.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace platform::gui {

namespace {

// An empty title takes the application's name; any other title is kept as it is.
QString titleOrApplicationTitle(const QString& title)
{
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

} // namespace

// The QPointer turns null once the widget is destroyed, so a deleted or hidden parent gives
// nullptr and the dialog opens as a top-level window.
QWidget* QtDialogs::parent() const
{
    return m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
}

Dialogs::Answer QtDialogs::message(const QString& text, Buttons buttons, Icon icon, const QString& title)
{
    // Every Buttons value other than Ok shows Yes and No.
    const bool yesNo = buttons != Buttons::Ok;
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    titleOrApplicationTitle(title), shownText(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent());
    // Descriptions carry file names and workbook texts: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the window counts as No.
    if (yesNo)
        box.setEscapeButton(QMessageBox::No);
    if (buttons == Buttons::YesNoDefaultNo)
        box.setDefaultButton(QMessageBox::No);
    const int pressed = box.exec();
    // With only Ok shown, the answer is Ok however the box was closed.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString QtDialogs::input(const QString& prompt, const QString& title, const QString& defaultText)
{
    QInputDialog dialog(parent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(titleOrApplicationTitle(title));
    dialog.setLabelText(shownText(prompt));
    dialog.setTextValue(defaultText);
    // Wide enough for a long formula: the default text's width, at least InputBoxWidth pixels and
    // at most nine tenths of the screen.
    const QScreen* screen = parent() != nullptr ? parent()->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, 1200 pixels is the upper bound.
    const int widest = screen != nullptr ? screen->availableSize().width() * 9 / 10 : 1200;
    const int wanted = QFontMetrics(dialog.font()).horizontalAdvance(defaultText) + 60;
    // Example: a default text 300 pixels wide wants 360, which is below InputBoxWidth, so the box
    // is 520 wide; one 2000 wide on a 1920-pixel screen is capped at 1728. InputBoxWidth wins even
    // when the screen bound is smaller.
    dialog.resize(std::max(InputBoxWidth, std::min(wanted, widest)), dialog.sizeHint().height());
    // Cancel gives the empty text.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.textValue();
}

QString QtDialogs::openFiles(const OpenFilesRequest& request)
{
    const QString filter = qtFileFilter(request.filter);
    QStringList paths;
    // A cancelled single-file dialog gives an empty path, which is left out so that paths stays
    // empty.
    if (request.multiSelect) {
        paths = QFileDialog::getOpenFileNames(parent(), titleOrApplicationTitle(request.title), QString(),
                                              filter);
    } else {
        const QString path =
            QFileDialog::getOpenFileName(parent(), titleOrApplicationTitle(request.title), QString(), filter);
        if (!path.isEmpty())
            paths << path;
    }
    return openFilesResult(paths);
}

const char* const FolderHelp =
    "The workbooks of this folder and of every folder below it are taken. A link to a folder is "
    "followed only when it leads to a folder inside the chosen one; a link that leads out of it is "
    "left out, and the system's virtual file systems (/proc, /sys, /dev and their like) are never "
    "entered.";

QString QtDialogs::browseFolder(const QString& title, const QString& initialFolder)
{
    // A missing path, or one that is not a folder, leaves the start folder to Qt's default.
    const QString start =
        !initialFolder.isEmpty() && QFileInfo(initialFolder).isDir() ? initialFolder : QString();
    // Qt's own dialog, not the desktop's: only it has room for the help below the folders.
    QFileDialog dialog(parent(), titleOrApplicationTitle(title), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The dialog owns the label and deletes it with itself.
    auto* help = new QLabel(QString::fromUtf8(FolderHelp), &dialog);
    help->setObjectName(QStringLiteral("help"));
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    // In a grid layout the help takes a new last row across every column; any other layout gets it
    // appended; without a layout it is not placed.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(help, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog.layout() != nullptr)
        dialog.layout()->addWidget(help);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    // Example: "/home/u/data/" comes back as "/home/u/data".
    return folderResult(chosen.isEmpty() ? QString() : chosen.front());
}

void QtDialogs::showTable(const Table& table)
{
    QDialog dialog(parent());
    dialog.setWindowTitle(titleOrApplicationTitle(table.title));
    dialog.setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(shownText(table.text), &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);

    // The headers set the column count: cells beyond the headers are dropped, and a short row
    // leaves empty cells.
    auto* view = new QTableWidget(static_cast<int>(table.rows.size()), static_cast<int>(table.headers.size()),
                                  &dialog);
    view->setObjectName(QStringLiteral("table"));
    view->setHorizontalHeaderLabels(table.headers);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideMiddle);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    // Each cell records its source row, because the sorting installed below may reorder the view's
    // rows.
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        for (qsizetype c = 0; c < table.rows[r].size() && c < table.headers.size(); ++c) {
            auto* item = new QTableWidgetItem(shownText(table.rows[r][c]));
            item->setToolTip(item->text());
            item->setData(Qt::UserRole, static_cast<qulonglong>(r)); // the row it came from
            view->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    // The first column fits its contents up to 420 pixels; the last column stretches over the
    // rest.
    view->resizeColumnToContents(0);
    view->setColumnWidth(0, std::min(view->columnWidth(0), 420));
    layout->addWidget(view, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy as Text"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copy"));
    HeaderSorting::install(*view);
    // The rows as they came, in the order the table shows them.
    QObject::connect(copy, &QPushButton::clicked, &dialog, [&table, view] {
        // The lambda holds table by reference; it can run only inside dialog.exec(), while the
        // reference is still valid.
        Table shown = table;
        shown.rows.clear();
        for (int r = 0; r < view->rowCount(); ++r) {
            const QTableWidgetItem* item = view->item(r, 0);
            // A row without an item in column 0 falls back to its place in the view.
            const std::size_t from =
                item != nullptr ? item->data(Qt::UserRole).toULongLong() : std::size_t(r);
            if (from < table.rows.size())
                shown.rows.push_back(table.rows[from]);
        }
        QGuiApplication::clipboard()->setText(tableText(shown));
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);

    // As large as the rows need, never beyond the screen's free area.
    QSize size(760, 420);
    // Example: a free area of 800 by 400 bounds the size to 720 by 360, so both sides shrink; a
    // 1366 by 768 area leaves 760 by 420 unchanged.
    if (const QScreen* screen = parent() != nullptr ? parent()->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog.resize(size);
    dialog.exec();
}

QString qtFileFilter(const QString& filter)
{
    // Example: "Workbooks|*.xlsx;*.xlsm" gives "Workbooks (*.xlsx *.xlsm)"; "Workbooks
    // (*.xlsx)|*.xlsx" is kept as it is. A last description without a pattern is dropped by the
    // loop bound.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parenthesised part at the end of the description.
        filters << (description.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

QString openFilesResult(const QStringList& paths)
{
    if (paths.isEmpty())
        return QString();
    if (paths.size() == 1)
        return paths.front();
    // A dialog may return files of several folders (a recent-files or search view): a file outside
    // the first file's folder keeps its own full path as its name.
    const QString folder = QFileInfo(paths.front()).absolutePath();
    QString result = folder;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        result += QChar(0) + (file.absolutePath() == folder ? file.fileName() : file.absoluteFilePath());
    }
    return result;
}

QString shownText(const QString& text)
{
    QString shown = text;
    // CR LF is replaced first, so it becomes one break and not two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString folderResult(const QString& chosen)
{
    if (chosen.isEmpty())
        return QString();
    // cleanPath drops a final separator, doubled separators and "." and ".." parts, and keeps "/"
    // for the root.
    return QDir::cleanPath(chosen);
}

} // namespace platform::gui
