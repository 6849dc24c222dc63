#pragma once

#include <QTreeWidget>

class QMouseEvent;

namespace app {

// The lower list of the main window (ListView2): a report list of formula rows, five columns and
// a check box per row. Passes the events the formula list works with to its window as signals.
class FormulaListView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit FormulaListView(QWidget* parent = nullptr);

    // Appends a row with these column texts and a clear check box.
    QTreeWidgetItem* appendRow(const QStringList& texts);

signals:
    // Every move over the list (the list tracks the mouse).
    void mouseMoved(QMouseEvent* event);
    // A double click anywhere on the list, also on the empty space below the rows.
    void doubleClicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace app
