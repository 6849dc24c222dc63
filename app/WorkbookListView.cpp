/*
 * Provides the workbook list: a flat, single-selection tree widget with no columns until addColumn
 * adds them. Mouse, Delete-key and drag events are passed on as signals for the owner to handle.
 * Drag events are ignored before their signal, so a drop is accepted only if a receiver accepts
 * it. Mouse moves with a button held skip the base class, leaving row moves to the receiver.
 */
#include "app/WorkbookListView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace app {

void setUpReportList(QTreeView& list)
{
    // Makes a tree view look like a flat list: no expand markers, rows selected whole, no editing.
    list.setRootIsDecorated(false);
    list.setItemsExpandable(false);
    list.setUniformRowHeights(true);
    list.setAllColumnsShowFocus(true);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.header()->setStretchLastSection(false);
    list.header()->setSectionsMovable(false);
    // Mouse tracking on both the view and its viewport lets moves arrive without a button held.
    list.setMouseTracking(true);
    list.viewport()->setMouseTracking(true);
}

void addColumn(QTreeWidget& list, const QString& header)
{
    const int column = list.columnCount();
    list.setColumnCount(column + 1);
    list.headerItem()->setText(column, header);
}

WorkbookListView::WorkbookListView(QWidget* parent) : QTreeWidget(parent)
{
    // The list starts with no columns; each one is added through addColumn.
    setColumnCount(0);
    setUpReportList(*this);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    // Rows move by the program's own swap rule, which scrolls by its own thresholds.
    setAutoScroll(false);
}

QString WorkbookListView::text(qsizetype index) const
{
    // An index outside the list gives a null item and so an empty text.
    const QTreeWidgetItem* item = topLevelItem(int(index));
    return item ? item->text(0) : QString();
}

void WorkbookListView::setMousePointer(int value, const std::optional<QCursor>& picture)
{
    m_mousePointer = value;
    // The given cursor is used only for value 99 when a cursor is supplied; every other case gets
    // the arrow.
    viewport()->setCursor(value == 99 && picture ? *picture : QCursor(Qt::ArrowCursor));
}

QTreeWidgetItem* WorkbookListView::appendPath(const QString& path)
{
    auto* item = new QTreeWidgetItem(QStringList{path});
    addTopLevelItem(item);
    return item;
}

void WorkbookListView::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(event);
    QTreeWidget::mousePressEvent(event);
}

void WorkbookListView::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event);
    // With a button held the receiver moves the dragged path itself; the list's own drag
    // selection would move the selection on its own.
    if (event->buttons() == Qt::NoButton)
        QTreeWidget::mouseMoveEvent(event);
}

void WorkbookListView::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseReleased(event);
    QTreeWidget::mouseReleaseEvent(event);
}

void WorkbookListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class runs first, so the item under the pointer is already current when
    // doubleClicked is sent.
    QTreeWidget::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void WorkbookListView::keyPressEvent(QKeyEvent* event)
{
    // Delete is consumed here, so the base class never handles it and the owner decides what to
    // remove.
    if (event->key() == Qt::Key_Delete) {
        emit deleteKeyPressed();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void WorkbookListView::dragEnterEvent(QDragEnterEvent* event)
{
    // The event is ignored first, so a drag is refused unless a receiver of the signal accepts it.
    event->ignore();
    emit dragEntered(event);
}

void WorkbookListView::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
    emit dragMoved(event);
}

void WorkbookListView::dropEvent(QDropEvent* event)
{
    event->ignore();
    emit dropped(event);
}

} // namespace app
