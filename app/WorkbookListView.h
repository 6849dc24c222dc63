#pragma once

#include <QTreeWidget>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;

namespace app {

// The upper list of the main window (ListView1): a report list of workbook paths, one column.
// It passes the raw events the workbook list works with to its window as signals, connected
// directly, so a receiver can read the event and accept or refuse a drag. Item clicks arrive
// through QTreeWidget::itemClicked.
class WorkbookListView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit WorkbookListView(QWidget* parent = nullptr);

    // Appends a row holding `path`, unchanged.
    QTreeWidgetItem* appendPath(const QString& path);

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
};

// Makes a list look and behave as a report list: rows without a tree, whole-row selection of one
// row, fixed column widths the user can drag, no columns until the window adds them.
void setUpReportList(QTreeWidget& list);

// Appends a column headed `header` after the existing ones.
void addColumn(QTreeWidget& list, const QString& header);

} // namespace app
