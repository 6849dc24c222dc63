#pragma once

#include "formulas/FindReplace.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace app {

// "Find and Replace" over the formula list: what to find and what to put instead, how to match,
// which rows to search. While the user types it shows how many rows would change and the first
// first PreviewRows of them (workbook, sheet and cell, old -> new), then the rows whose new text
// would not be a valid formula, each list cut with "... and N more". OK is
// possible when at least one row would change; the plan is then the dialog's result.
class FindReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    // `places` names each row's place ("workbook, sheet!cell"), in the order of `rows`.
    FindReplaceDialog(std::vector<formulas::ReplaceSource> rows, QStringList places,
                      QWidget* parent = nullptr);

    // The plan of the current settings (nullopt while they cannot be searched with).
    const std::optional<formulas::ReplacePlan>& plan() const { return m_plan; }

    static constexpr qsizetype PreviewRows = 100;

    // The controls, reachable for tests that drive the dialog.
    QLineEdit* const findEdit;
    QLineEdit* const replaceEdit;
    QCheckBox* const matchCase;
    QCheckBox* const wholeReference;
    QCheckBox* const regularExpression;
    QCheckBox* const inStringLiterals;
    QRadioButton* const allRows;
    QRadioButton* const tickedRows;
    QRadioButton* const selectedRows;
    QLabel* const countLabel;
    QPlainTextEdit* const preview;
    QDialogButtonBox* const buttons;

private:
    void refresh();
    formulas::ReplaceScope scope() const;

    QString placeOf(qsizetype index) const;

    std::vector<formulas::ReplaceSource> m_rows;
    QStringList m_places;
    std::optional<formulas::ReplacePlan> m_plan;
};

} // namespace app
