#pragma once

#include "workbooks/WorkbookList.h"

#include <QCursor>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <functional>
#include <optional>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;

namespace app {

// The upper list of the main window (ListView1): a report list of workbook paths, one column, and
// the workbook list the intake paths append to.
// It passes the raw events the workbook list works with to its window as signals, connected
// directly, so a receiver can read the event and accept or refuse a drag. Item clicks arrive
// through QTreeWidget::itemClicked.
class WorkbookListView : public QTreeWidget, public workbooks::WorkbookList
{
    Q_OBJECT
public:
    explicit WorkbookListView(QWidget* parent = nullptr);

    // Appends a row holding `path`, unchanged.
    QTreeWidgetItem* appendPath(const QString& path);

    // The rows as a workbook list (index from 0).
    qsizetype count() const override { return topLevelItemCount(); }
    QString text(qsizetype index) const override;
    void append(const QString& path) override { appendPath(path); }

    // The row (from 0) of a model index of the list, or -1 for none.
    int rowOf(const QPersistentModelIndex& index) const { return index.isValid() ? index.row() : -1; }
    QPersistentModelIndex rowIndex(int row) const { return model()->index(row, 0); }

    // The list's own mouse pointer: 1 (and 0) the arrow, 99 the given picture (the arrow without one).
    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int value, const std::optional<QCursor>& picture = std::nullopt);

    // The reordering gesture. DraggedItem names the row that holds the dragged path; a removed row
    // leaves it naming none.
    bool DragActive = false;
    QPersistentModelIndex DraggedItem;
    QPersistentModelIndex HoverItem;
    // 0: pressing and moving over rows never drags them out to other programs.
    int OLEDragMode = 0;

    // Where the cursor is on the screen, in pixels from its top left corner; tests put their own.
    std::function<QPoint()> cursorPosition = [] { return QCursor::pos(); };

signals:
    void mousePressed(QMouseEvent* event);
    // Every move over the list, button held or not (the list tracks the mouse).
    void mouseMoved(QMouseEvent* event);
    void mouseReleased(QMouseEvent* event);
    // A double click anywhere on the list, also on the empty space below the rows.
    void doubleClicked();
    void deleteKeyPressed();
    // Drags from other programs. Nothing is taken unless a receiver accepts the event.
    void dragEntered(QDragEnterEvent* event);
    void dragMoved(QDragMoveEvent* event);
    void dropped(QDropEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int m_mousePointer = 0;
};

// Makes a list look and behave as a report list: rows without a tree, whole-row selection of one
// row, fixed column widths the user can drag, no columns until the window adds them.
void setUpReportList(QTreeView& list);

// Appends a column headed `header` after the existing ones.
void addColumn(QTreeWidget& list, const QString& header);

} // namespace app
