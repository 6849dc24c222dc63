/*
 * Shows the formula rows in a tree view, with a delegate that shortens the paths in the filename
 * column so that each file's own name stays in sight. The view owns its model as a member and
 * hands header clicks to HeaderSorting, which sorts the model only while the allow callback, if
 * one is set, says yes. Clearing the rows and restoring retrieval order both reset the header's
 * sort state along with the model. Mouse moves, double clicks, Enter and F2 go on to the window as
 * signals, and Space toggles the selected row's check box.
 */
#include "app/FormulaListView.h"

#include "app/WorkbookListView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace app {

QString shortenedPath(const QString& path, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    // Example: "/data/q/Budget.xlsx" too wide gives the name "/Budget.xlsx" whole, and the folder
    // "/data/q" is elided into the width left over.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QString name = path.mid(slash); // with its "/"
    const int nameWidth = metrics.horizontalAdvance(name);
    const QString folder = metrics.elidedText(path.left(slash), Qt::ElideMiddle, width - nameWidth);
    // When the name alone fills the width, or nothing of the folder fits, only the name without
    // its slash is shown, elided in the middle.
    if (nameWidth < width && !folder.isEmpty())
        return folder + name;
    return metrics.elidedText(name.mid(1), Qt::ElideMiddle, width);
}

void PathDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
    // With no room or no text, the text stays as the base class set it.
    if (option->rect.isEmpty() || !option->features.testFlag(QStyleOptionViewItem::HasDisplay))
        return;
    // The room the style leaves for the text beside the check box, less its margins.
    const QStyle* style = option->widget != nullptr ? option->widget->style() : QApplication::style();
    // The text rectangle is narrowed by a margin on each side, so the shortened path fits the
    // space that is actually drawn.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
    const int room =
        style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width() - 2 * margin;
    option->text = shortenedPath(option->text, option->fontMetrics, room);
}

FormulaListView::FormulaListView(QWidget* parent) : QTreeView(parent), m_rows(this)
{
    setModel(&m_rows);
    setUpReportList(*this);
    setItemDelegateForColumn(FormulaListModel::FilenameColumn, new PathDelegate(this));
    // The lambda reads m_sortingAllowed at each call, so a later setSortingAllowed takes effect;
    // with none set, header clicks always sort.
    m_sorting = new platform::gui::HeaderSorting(
        *header(), [this](int column, Qt::SortOrder order) { m_rows.sortRows(column, order); },
        [this] { return !m_sortingAllowed || m_sortingAllowed(); });
}

void FormulaListView::clear()
{
    m_rows.clear();
    // The model forgets its sort column on clear, so the header's sort state is reset to match.
    m_sorting->reset();
}

void FormulaListView::setSortingAllowed(std::function<bool()> allowed)
{
    m_sortingAllowed = std::move(allowed);
}

void FormulaListView::clickHeader(int column)
{
    m_sorting->click(column);
}

void FormulaListView::restoreRetrievalOrder()
{
    m_rows.restoreAppendOrder();
    m_sorting->reset();
}

qsizetype FormulaListView::appendRow(const QStringList& texts)
{
    // Texts beyond the fifth are ignored; missing ones are empty.
    const auto at = [&](int i) { return i < texts.size() ? texts[i] : QString(); };
    return m_rows.appendRow(at(0), at(1), at(2), at(3), at(4));
}

QString FormulaListView::headerText(int column) const
{
    return m_rows.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

std::optional<qsizetype> FormulaListView::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    // The lowest row number is taken, whatever order the selection lists the rows in.
    int first = selected.front().row();
    for (const QModelIndex& index : selected)
        first = std::min(first, index.row());
    return first;
}

bool FormulaListView::isRowSelected(qsizetype row) const
{
    return selectionModel()->isRowSelected(static_cast<int>(row), QModelIndex());
}

void FormulaListView::selectRow(qsizetype row)
{
    const QModelIndex index = m_rows.index(static_cast<int>(row), 0);
    // The Rows flag selects the whole row from its first column; a row out of range gives an
    // invalid index.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QRect FormulaListView::rowRect(qsizetype row) const
{
    const QModelIndex first = m_rows.index(static_cast<int>(row), 0);
    const QModelIndex last = m_rows.index(static_cast<int>(row), m_rows.columnCount() - 1);
    // Joining the first and last columns gives the row's full width in the viewport.
    return visualRect(first).united(visualRect(last));
}

void FormulaListView::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event);
    QTreeView::mouseMoveEvent(event);
}

void FormulaListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class handles the click first; the signal is emitted wherever the click lands.
    QTreeView::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void FormulaListView::keyPressEvent(QKeyEvent* event)
{
    const std::optional<qsizetype> row = selectedRow();
    // The keypad modifier is masked off, so keypad Enter counts as plain Enter; any other
    // modifier, or no selected row, leaves the key to the tree view.
    if (row && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            emit doubleClicked();
            event->accept();
            return;
        case Qt::Key_Space:
            // Space toggles only the first selected row.
            setTicked(*row, !isTicked(*row));
            event->accept();
            return;
        default:
            break;
        }
    }
    QTreeView::keyPressEvent(event);
}

void addColumn(FormulaListView& list, const QString& header)
{
    list.rows().addColumn(header);
}

} // namespace app
