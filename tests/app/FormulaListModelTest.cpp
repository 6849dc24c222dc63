// The formula list's rows as the model keeps them: a plain cell address is kept as its numbers and
// given back as the same text; any other text a program sets is given back as it was set.
#include "app/FormulaListModel.h"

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

} // namespace
