#include "app/FormulaListView.h"

#include "app/WorkbookListView.h"

#include <QMouseEvent>

namespace app {

FormulaListView::FormulaListView(QWidget* parent) : QTreeWidget(parent)
{
    setUpReportList(*this);
}

QTreeWidgetItem* FormulaListView::appendRow(const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(texts);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    addTopLevelItem(item);
    return item;
}

void FormulaListView::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event);
    QTreeWidget::mouseMoveEvent(event);
}

void FormulaListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

} // namespace app
