#pragma once

#include <QHeaderView>
#include <QObject>

#include <functional>

class QTableWidget;

namespace platform::gui {

// Sorting by a click on a column header, the same in every table of the program: a click sorts
// the rows by that column, ascending; a second click on the same column reverses the order; rows
// whose texts are equal keep their order (the sort is stable). Until the first click, and after
// reset(), the rows are in their own order and the header shows no arrow.
class HeaderSorting final : public QObject
{
    Q_OBJECT
public:
    using Sort = std::function<void(int column, Qt::SortOrder order)>;

    // Becomes a child of `header`. `sort` puts the rows in order; `allowed`, when given, answers
    // false while the rows must not move (a click then does nothing).
    HeaderSorting(QHeaderView& header, Sort sort, std::function<bool()> allowed = {});

    // What a click on the header of `column` does.
    void click(int column);
    // Forgets the sort (the caller has put the rows back in their own order).
    void reset();

    int column() const { return m_column; }
    Qt::SortOrder order() const { return m_order; }

    // Makes a QTableWidget sort this way (its sort is stable). The object is a child of its header.
    static HeaderSorting* install(QTableWidget& table);

private:
    void showIndicator();

    QHeaderView& m_header;
    Sort m_sort;
    std::function<bool()> m_allowed;
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

} // namespace platform::gui
