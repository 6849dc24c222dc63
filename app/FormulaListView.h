#pragma once

#include "app/FormulaListModel.h"
#include "platform/gui/HeaderSorting.h"

#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <optional>

class QKeyEvent;
class QMouseEvent;

namespace app {

// A path as it fits `width` pixels: whole when it fits; else its folder cut in the middle and the
// file's own name whole ("/home/ana/…/2026/Budget.xlsx"); else the name alone, cut in the middle.
QString shortenedPath(const QString& path, const QFontMetrics& metrics, int width);

// Draws a column of paths shortened so that the file's own name at their end stays in sight.
class PathDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The lower list of the main window (ListView2): a report list of formula rows, five columns and
// a check box per row, shown from FormulaListModel. Passes the events the formula list works with
// to its window as signals. Rows are addressed by number, from 0.
class FormulaListView : public QTreeView
{
    Q_OBJECT
public:
    explicit FormulaListView(QWidget* parent = nullptr);

    FormulaListModel& rows() { return m_rows; }
    const FormulaListModel& rows() const { return m_rows; }

    // Appends a row with these column texts and a clear check box; returns its number.
    qsizetype appendRow(const QStringList& texts);
    qsizetype appendRow(const QString& filename, const QString& sheetname, const QString& cell,
                        const QString& formula)
    {
        return m_rows.appendRow(filename, sheetname, cell, formula);
    }

    qsizetype rowCount() const { return m_rows.size(); }
    int columnCount() const { return m_rows.columnCount(); }
    QString headerText(int column) const;
    QString text(qsizetype row, int column) const { return m_rows.text(row, column); }
    void setText(qsizetype row, int column, const QString& text) { m_rows.setText(row, column, text); }
    bool isTicked(qsizetype row) const { return m_rows.isTicked(row); }
    void setTicked(qsizetype row, bool ticked) { m_rows.setTicked(row, ticked); }
    // Removes every row; the rows that come next are in retrieval order.
    void clear();

    // A click on a column's header sorts the rows by it (see FormulaListModel::sortRows); a second
    // click on it reverses the order. `allowed` answers false while the rows must not move (a
    // job addresses them by number): clicks then do nothing.
    void setSortingAllowed(std::function<bool()> allowed);
    // What a click on the header of `column` does.
    void clickHeader(int column);
    // Puts the rows back in retrieval order, as no sort.
    void restoreRetrievalOrder();

    // The selected row (the first one when a program selected several), or none.
    std::optional<qsizetype> selectedRow() const;
    bool isRowSelected(qsizetype row) const;
    // Adds the row to the selection and makes it the current one.
    void selectRow(qsizetype row);
    // Where the row is drawn in the viewport.
    QRect rowRect(qsizetype row) const;

signals:
    // Every move over the list (the list tracks the mouse).
    void mouseMoved(QMouseEvent* event);
    // A double click anywhere on the list, also on the empty space below the rows; Enter and F2
    // on a row do the same.
    void doubleClicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    FormulaListModel m_rows;
    std::function<bool()> m_sortingAllowed;
    platform::gui::HeaderSorting* m_sorting;
};

// Appends a column headed `header` after the existing ones.
void addColumn(FormulaListView& list, const QString& header);

} // namespace app
