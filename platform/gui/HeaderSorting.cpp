/*
 * Turns clicks on a header into calls of the sort callback, keeping the sorted column and order
 * itself and setting the header's arrow from them after every click and every reset, so what the
 * header shows always matches the last sort.
 */
#include "platform/gui/HeaderSorting.h"

#include <QTableWidget>

namespace platform::gui {

HeaderSorting::HeaderSorting(QHeaderView& header, Sort sort, std::function<bool()> allowed)
    : QObject(&header), m_header(header), m_sort(std::move(sort)), m_allowed(std::move(allowed))
{
    setObjectName(QStringLiteral("HeaderSorting"));
    m_header.setSectionsClickable(true);
    showIndicator();
    // The header flips its own arrow before it tells of the click; the arrow shown is set again
    // from what the click did.
    connect(&m_header, &QHeaderView::sectionClicked, this, [this](int column) { click(column); });
}

void HeaderSorting::click(int column)
{
    // A click outside any section (negative column) or a refused click sorts nothing, but the
    // arrow is still set back, undoing the header's own flip.
    if (column >= 0 && (!m_allowed || m_allowed())) {
        // Clicks on column 2 give ascending, then descending, then ascending again; a new column
        // always starts ascending.
        m_order =
            column == m_column && m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        m_column = column;
        m_sort(m_column, m_order);
    }
    showIndicator();
}

void HeaderSorting::reset()
{
    m_column = -1;
    m_order = Qt::AscendingOrder;
    showIndicator();
}

void HeaderSorting::showIndicator()
{
    m_header.setSortIndicatorShown(m_column >= 0);
    m_header.setSortIndicator(m_column, m_order);
}

HeaderSorting* HeaderSorting::install(QTableWidget& table)
{
    return new HeaderSorting(*table.horizontalHeader(),
                             [&table](int column, Qt::SortOrder order) { table.sortItems(column, order); });
}

} // namespace platform::gui
