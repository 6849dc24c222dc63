// The formula list's rows as the model keeps them: a plain cell address is kept as its numbers and
// given back as the same text; any other text a program sets is given back as it was set.
#include "app/FormulaListModel.h"
#include "app/FormulaListView.h"

#include <QHeaderView>

#include <gtest/gtest.h>

namespace {

using app::FormulaListModel;

TEST(FormulaListModel, CellTextsComeBackAsTheyWereGiven)
{
    FormulaListModel model;
    const QStringList texts{"A1", "AB5",  "XFD1048576", "ab5", "$A$1", "A01",
                            "A0", "XFE1", "A1048577",   "",    "Z 9",  "Total"};
    for (const QString& text : texts)
        model.appendRow(QStringLiteral("/b.xlsx"), QStringLiteral("S"), text, QStringLiteral("=1"));
    // By number, as retrieval hands them over.
    model.appendRow(QStringLiteral("/b.xlsx"), QStringLiteral("S"), 5, 28, QStringLiteral("=2"));
    ASSERT_EQ(model.size(), texts.size() + 1);
    for (qsizetype row = 0; row < texts.size(); ++row)
        EXPECT_EQ(model.text(row, FormulaListModel::CellColumn), texts[row]) << row;
    EXPECT_EQ(model.text(texts.size(), FormulaListModel::CellColumn), QStringLiteral("AB5"));
    EXPECT_EQ(model.text(texts.size(), FormulaListModel::FormulaColumn), QStringLiteral("=2"));

    // Set again, each way round.
    model.setText(0, FormulaListModel::CellColumn, QStringLiteral("odd"));
    model.setText(3, FormulaListModel::CellColumn, QStringLiteral("C3"));
    EXPECT_EQ(model.text(0, FormulaListModel::CellColumn), QStringLiteral("odd"));
    EXPECT_EQ(model.text(3, FormulaListModel::CellColumn), QStringLiteral("C3"));

    // A cleared list keeps nothing of the old rows' texts.
    model.clear();
    model.appendRow(QStringLiteral("/b.xlsx"), QStringLiteral("S"), 1, 1, QStringLiteral("=3"));
    EXPECT_EQ(model.text(0, FormulaListModel::CellColumn), QStringLiteral("A1"));
}

// The Formula column, which names each row in the sort tests.
QStringList formulas(const app::FormulaListView& list)
{
    QStringList out;
    for (qsizetype i = 0; i < list.rowCount(); ++i)
        out << list.text(i, FormulaListModel::FormulaColumn);
    return out;
}

class Sorting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* header : {"Filename", "Sheetname", "Cell", "Formula", "New Formula"})
            app::addColumn(list, QString::fromLatin1(header));
        // Formula texts name the rows: r0 to r6 in retrieval order.
        list.appendRow({"/d/b.xlsx", "Data", "A10", "r0", "=x"});
        list.appendRow({"/d/A.xlsx", "Sum", "B2", "r1", ""});
        list.appendRow({"/d/b.xlsx", "data", "A2", "r2", "=Y"});
        list.appendRow({"/d/a.xlsx", "Sum", "A10", "r3", "=y"});
        list.appendRow({"/d/c.xlsx", "Data", "Total", "r4", "=x"});
        list.appendRow({"/d/b.xlsx", "Sum", "AA1", "r5", ""});
        list.rows().appendRow(QStringLiteral("/d/a.xlsx"), QStringLiteral("Sum"), 2, 1, QStringLiteral("r6"));
    }
    app::FormulaListView list;
};

TEST_F(Sorting, AClickSortsStablyAndASecondClickReverses)
{
    struct Case
    {
        int column;
        Qt::SortOrder order;
        QStringList rows;
    };
    // Equal texts (without regard to case) keep their retrieval order both ways.
    const Case cases[] = {
        {0, Qt::AscendingOrder, {"r1", "r3", "r6", "r0", "r2", "r5", "r4"}},
        {0, Qt::DescendingOrder, {"r4", "r0", "r2", "r5", "r1", "r3", "r6"}},
        {1, Qt::AscendingOrder, {"r0", "r2", "r4", "r1", "r3", "r5", "r6"}},
        {1, Qt::DescendingOrder, {"r1", "r3", "r5", "r6", "r0", "r2", "r4"}},
        // Cells by column, then row number; texts that are no address after them.
        {2, Qt::AscendingOrder, {"r2", "r6", "r0", "r3", "r1", "r5", "r4"}},
        {2, Qt::DescendingOrder, {"r4", "r5", "r1", "r0", "r3", "r2", "r6"}},
        {4, Qt::AscendingOrder, {"r1", "r5", "r6", "r0", "r4", "r2", "r3"}},
        {4, Qt::DescendingOrder, {"r2", "r3", "r0", "r4", "r1", "r5", "r6"}},
    };
    for (const Case& c : cases) {
        // From retrieval order, one click ascends; a second on the same column descends.
        list.restoreRetrievalOrder();
        list.clickHeader(c.column);
        if (c.order == Qt::DescendingOrder)
            list.clickHeader(c.column);
        EXPECT_EQ(formulas(list), c.rows) << c.column << " " << c.order;
        EXPECT_EQ(list.header()->sortIndicatorSection(), c.column);
        EXPECT_EQ(list.header()->sortIndicatorOrder(), c.order);
        EXPECT_TRUE(list.header()->isSortIndicatorShown());
    }
    // A third click ascends again; another column starts ascending.
    list.clickHeader(4);
    EXPECT_EQ(formulas(list), cases[6].rows);
    list.clickHeader(3);
    EXPECT_EQ(formulas(list), (QStringList{"r0", "r1", "r2", "r3", "r4", "r5", "r6"}));
    list.clickHeader(3);
    EXPECT_EQ(formulas(list), (QStringList{"r6", "r5", "r4", "r3", "r2", "r1", "r0"}));
}

TEST_F(Sorting, EveryTextTickAndSelectionMovesWithItsRow)
{
    list.setTicked(2, true);
    list.selectRow(3);
    list.setText(4, FormulaListModel::CellColumn, QStringLiteral("odd"));
    list.clickHeader(2);
    list.clickHeader(2);
    ASSERT_EQ(formulas(list), (QStringList{"r4", "r5", "r1", "r0", "r3", "r2", "r6"}));
    const QStringList cells{"odd", "AA1", "B2", "A10", "A10", "A2", "A2"};
    for (int i = 0; i < cells.size(); ++i)
        EXPECT_EQ(list.text(i, FormulaListModel::CellColumn), cells[i]) << i;
    EXPECT_EQ(list.text(4, FormulaListModel::FilenameColumn), QStringLiteral("/d/a.xlsx"));
    EXPECT_EQ(list.text(4, FormulaListModel::NewFormulaColumn), QStringLiteral("=y"));
    for (int i = 0; i < list.rowCount(); ++i)
        EXPECT_EQ(list.isTicked(i), i == 5) << i;
    EXPECT_EQ(list.selectedRow(), 4);

    // Back in retrieval order, with no arrow.
    list.restoreRetrievalOrder();
    EXPECT_EQ(formulas(list), (QStringList{"r0", "r1", "r2", "r3", "r4", "r5", "r6"}));
    EXPECT_EQ(list.text(4, FormulaListModel::CellColumn), QStringLiteral("odd"));
    EXPECT_TRUE(list.isTicked(2));
    EXPECT_EQ(list.selectedRow(), 3);
    EXPECT_FALSE(list.header()->isSortIndicatorShown());
}

TEST_F(Sorting, ClearingStartsAFreshRetrievalOrderAndClicksWaitWhileNotAllowed)
{
    list.clickHeader(0);
    list.clear();
    EXPECT_FALSE(list.header()->isSortIndicatorShown());
    list.appendRow({"/d/z.xlsx", "S", "A1", "n0"});
    list.appendRow({"/d/a.xlsx", "S", "A1", "n1"});
    list.restoreRetrievalOrder();
    EXPECT_EQ(formulas(list), (QStringList{"n0", "n1"}));

    bool allowed = false;
    list.setSortingAllowed([&] { return allowed; });
    list.clickHeader(0);
    EXPECT_EQ(formulas(list), (QStringList{"n0", "n1"}));
    EXPECT_FALSE(list.header()->isSortIndicatorShown());
    allowed = true;
    list.clickHeader(0);
    EXPECT_EQ(formulas(list), (QStringList{"n1", "n0"}));
}

} // namespace
