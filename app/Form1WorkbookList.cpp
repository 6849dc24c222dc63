// The workbook list: ListView1's events, its buttons and the first-start sample recording.
#include "app/Form1.h"

#include "platform/Failure.h"
#include "platform/gui/CursorFile.h"
#include "workbooks/Intake.h"
#include "workbooks/ListDrag.h"
#include "workbooks/Samples.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace app {
namespace {

const QString AddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
const QString AddFilesFilter = QStringLiteral("Excel Files (*.xl*)|*.xl*");
const QString TooManyFiles =
    QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
const QString ExtensionPrompt =
    QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all "
                   "txt files, doc for all doc files, etc.)");
const QString FolderTitle = QStringLiteral("Please select folder:");

// The local files and folders that dragged data offers, in its order.
QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
    }
    return paths;
}

// Takes dragged local files, always as a copy: the list only reads their paths, and a source told
// that its files were moved may delete them. Anything else is refused, which shows the no-drop
// pointer.
bool acceptAsCopy(QDropEvent* event)
{
    if (localPaths(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// Double-click and the Delete key: the selected row goes, unless a job is running.
void removeSelectedRow(Form1& form)
{
    WorkbookListView& list = *form.ListView1;
    if (form.mousePointer() == 11 || list.count() == 0)
        return;
    const QList<QTreeWidgetItem*> selected = list.selectedItems();
    if (!selected.isEmpty())
        delete list.takeTopLevelItem(list.indexOfTopLevelItem(selected.first()));
}

// A row was clicked: it becomes the dragged row and the list shows the drag icon.
void itemClick(Form1& form)
{
    WorkbookListView& list = *form.ListView1;
    list.setMousePointer(99, platform::gui::loadCursorFile(form.besideProgram(QStringLiteral("drag.ico"))));
    list.OLEDragMode = 0;
    list.setDragEnabled(false);
    const QList<QTreeWidgetItem*> selected = list.selectedItems();
    list.DraggedItem = selected.isEmpty() ? QPersistentModelIndex()
                                          : list.rowIndex(list.indexOfTopLevelItem(selected.first()));
}

// A move with the button held swaps the dragged path with the path under the cursor, so the
// dragged path travels row by row; near the screen's edges the list scrolls along.
void dragMove(WorkbookListView& list, QPoint at)
{
    if (!list.DragActive)
        return;
    QTreeWidgetItem* under = list.itemAt(at);
    list.HoverItem = under ? list.rowIndex(list.indexOfTopLevelItem(under)) : QPersistentModelIndex();
    const int hover = list.rowOf(list.HoverItem);
    const int dragged = list.rowOf(list.DraggedItem);
    if (hover >= 0 && dragged >= 0 && list.text(hover) != list.text(dragged)) {
        const QString kept = list.text(dragged);
        list.topLevelItem(dragged)->setText(0, list.text(hover));
        list.topLevelItem(hover)->setText(0, kept);
        list.setCurrentItem(list.topLevelItem(hover));
        list.DraggedItem = list.rowIndex(hover);
        const int visible = workbooks::edgeScrollRow(list.cursorPosition().y(), hover + 1, int(list.count()));
        if (visible > 0)
            list.scrollToItem(list.topLevelItem(visible - 1));
    }
    list.HoverItem = QPersistentModelIndex();
}

} // namespace

void Form1::wireWorkbookList()
{
    connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
    connect(PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    connect(PushButton8, &QPushButton::clicked, this, [this] { PushButton8_Click(); });

    connect(ListView1, &WorkbookListView::doubleClicked, this, [this] { removeSelectedRow(*this); });
    connect(ListView1, &WorkbookListView::deleteKeyPressed, this, [this] { removeSelectedRow(*this); });
    connect(ListView1, &WorkbookListView::mousePressed, this, [this] { ListView1->DragActive = true; });
    connect(ListView1, &QTreeWidget::itemPressed, this, [this] { itemClick(*this); });
    // The window's pointer rule for moves over the list is connected first, so it runs first.
    connect(ListView1, &WorkbookListView::mouseMoved, this,
            [this](QMouseEvent* event) { dragMove(*ListView1, event->position().toPoint()); });
    connect(ListView1, &WorkbookListView::mouseReleased, this, [this] {
        ListView1->DragActive = false;
        ListView1->setMousePointer(1);
    });

    connect(ListView1, &WorkbookListView::dragEntered, this,
            [](QDragEnterEvent* event) { acceptAsCopy(event); });
    connect(ListView1, &WorkbookListView::dragMoved, this,
            [](QDragMoveEvent* event) { acceptAsCopy(event); });
    connect(ListView1, &WorkbookListView::dropped, this, [this](QDropEvent* event) {
        if (acceptAsCopy(event))
            dropFiles(localPaths(event->mimeData()));
    });
}

void Form1::dropFiles(const QStringList& paths)
{
    workbooks::appendDroppedPaths(paths, *ListView1, report());
}

void Form1::loadStepSamples(platform::Guard& g)
{
    if (g.test(108, [&] {
            return settings().ReadSetting(QLatin1String(workbooks::SnapshotSetting), {}).isEmpty();
        }))
        g(108, [&] { workbooks::RecordSampleFiles(programFolder(), settings()); });
}

void Form1::PushButton3_Click()
{
    platform::Guard g(report(), QStringLiteral("in Quillon2021/08/31.Form1.PushButton3_Click "));
    QString fileName;
    platform::Dialogs::OpenFilesRequest request;
    g(104, [&] { fileName.clear(); });
    g(106, [&] { request.multiSelect = true; });
    g(108, [&] { request.title = AddFilesTitle; });
    g(110, [&] { request.filter = AddFilesFilter; });
    bool tooMany = false;
    g(112, [&] {
        try {
            fileName = dialogs().openFiles(request);
        } catch (const platform::Failure& failure) {
            if (failure.number() != platform::Failure::TooManyFilesSelected)
                throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        dialogs().message(TooManyFiles);
        return;
    }
    if (g.jumpIf(114, [&] { return fileName.isEmpty(); }))
        return;
    QStringList paths;
    g(116, [&] { paths = workbooks::openFilesResultPaths(fileName); });
    if (g.test(118, [&] { return !fileName.contains(QChar(u'\0')); })) {
        // One file: appended exactly as the dialog returned it.
        g(122, [&] { ListView1->append(paths.value(0)); });
        return;
    }
    for (const QString& path : std::as_const(paths)) {
        g.setStep(134);
        g(140, [&] { ListView1->append(path); });
    }
}

void Form1::PushButton5_Click()
{
    platform::Guard g(report(), QStringLiteral("in Quillon2021/08/31.Form1.PushButton5_Click "));
    g(100, [&] {
        if (mousePointer() != 11)
            ListView1->clear();
    });
}

void Form1::PushButton6_Click()
{
    platform::Guard g(report(), QStringLiteral("in Quillon2021/08/31.Form1.PushButton6_Click "));
    QString answer;
    g(100, [&] {
        const QString extension =
            settings().ReadSetting(QStringLiteral("Extension"), QLatin1String(workbooks::DefaultExtension));
        answer = dialogs().input(ExtensionPrompt, QString(), extension);
        if (!answer.isEmpty())
            settings().WriteSetting(QStringLiteral("Extension"), answer);
    });
    if (g.jumpIf(102, [&] { return answer.isEmpty(); }))
        return;
    QString folder;
    g(104, [&] {
        const QString remembered = settings().ReadSetting(QStringLiteral("LastFolder"), QString());
        folder = dialogs().browseFolder(FolderTitle, remembered);
    });
    if (g.jumpIf(106, [&] { return folder.isEmpty(); }))
        return;
    g(334, [&] { settings().WriteSetting(QStringLiteral("LastFolder"), folder); });
    g(112, [&] { setMousePointer(11); });
    workbooks::appendFolderFiles(g, folder, workbooks::folderPattern(answer), *ListView1, report());
    g(136, [&] { setMousePointer(0); });
}

void Form1::PushButton8_Click()
{
    platform::Guard g(report(), QStringLiteral("in Quillon2021/08/31.Form1.PushButton8_Click "));
    g(100, [&] {
        workbooks::LoadSampleFiles(
            *ListView1, settings(), dialogs(),
            // A desktop that refuses the folder (no file manager) is reported like any failure of
            // the step, so that "Yes" never ends in nothing.
            [this](const QString& folder) { shell().openUrl(QUrl::fromLocalFile(folder)); }, programFolder());
    });
}

} // namespace app
