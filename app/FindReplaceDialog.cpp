#include "app/FindReplaceDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// One line of the preview: the text as it would be shown in the list, line breaks as spaces.
QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(u'\n', u' ')
        .replace(u'\r', u' ');
}

} // namespace

FindReplaceDialog::FindReplaceDialog(std::vector<formulas::ReplaceSource> rows, QStringList places,
                                     QWidget* parent)
    : QDialog(parent), findEdit(new QLineEdit(this)), replaceEdit(new QLineEdit(this)),
      matchCase(new QCheckBox(QStringLiteral("Match case"), this)),
      wholeReference(
          new QCheckBox(QStringLiteral("Whole reference (sheet, workbook, name or function)"), this)),
      regularExpression(new QCheckBox(QStringLiteral("Regular expression ($1 in the replacement)"), this)),
      inStringLiterals(new QCheckBox(QStringLiteral("Also inside text in quotes"), this)),
      allRows(new QRadioButton(QStringLiteral("All rows"), this)),
      tickedRows(new QRadioButton(QStringLiteral("Ticked rows"), this)),
      selectedRows(new QRadioButton(QStringLiteral("Selected rows"), this)), countLabel(new QLabel(this)),
      preview(new QPlainTextEdit(this)),
      buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_rows(std::move(rows)), m_places(std::move(places))
{
    setWindowTitle(QStringLiteral("Find and Replace"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Find:"), findEdit);
    form->addRow(QStringLiteral("Replace with:"), replaceEdit);

    auto* scopeBox = new QGroupBox(QStringLiteral("Search in"), this);
    auto* scopeLayout = new QVBoxLayout(scopeBox);
    auto* scopeGroup = new QButtonGroup(this);
    for (QRadioButton* button : {allRows, tickedRows, selectedRows}) {
        scopeGroup->addButton(button);
        scopeLayout->addWidget(button);
    }
    allRows->setChecked(true);
    tickedRows->setEnabled(std::any_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r.ticked; }));
    selectedRows->setEnabled(
        std::any_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r.selected; }));

    preview->setReadOnly(true);
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    countLabel->setTextFormat(Qt::PlainText);
    countLabel->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QCheckBox* box : {matchCase, wholeReference, regularExpression, inStringLiterals})
        layout->addWidget(box);
    layout->addWidget(scopeBox);
    layout->addWidget(countLabel);
    layout->addWidget(preview, 1);
    layout->addWidget(buttons);
    resize(760, 520);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QLineEdit* edit : {findEdit, replaceEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    for (QCheckBox* box : {matchCase, wholeReference, regularExpression, inStringLiterals})
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(scopeGroup, &QButtonGroup::buttonToggled, this, [this] { refresh(); });
    refresh();
}

QString FindReplaceDialog::placeOf(qsizetype index) const
{
    return m_places.value(index);
}

formulas::ReplaceScope FindReplaceDialog::scope() const
{
    if (tickedRows->isChecked())
        return formulas::ReplaceScope::TickedRows;
    if (selectedRows->isChecked())
        return formulas::ReplaceScope::SelectedRows;
    return formulas::ReplaceScope::AllRows;
}

void FindReplaceDialog::refresh()
{
    m_plan.reset();
    preview->clear();
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    if (findEdit->text().isEmpty()) {
        countLabel->setText(QStringLiteral("Enter the text to find."));
        return;
    }
    formulas::ReplaceOptions options;
    options.find = findEdit->text();
    options.replacement = replaceEdit->text();
    options.matchCase = matchCase->isChecked();
    options.wholeReference = wholeReference->isChecked();
    options.regularExpression = regularExpression->isChecked();
    options.inStringLiterals = inStringLiterals->isChecked();
    try {
        m_plan = formulas::planReplace(formulas::FormulaReplacer(options), m_rows, scope());
    } catch (const formulas::ReplaceError& error) {
        countLabel->setText(error.description());
        return;
    }
    const auto changing = static_cast<qsizetype>(m_plan->updates.size());
    const auto refused = static_cast<qsizetype>(m_plan->refused.size());
    QString count = QStringLiteral("%1 of %2 rows match.").arg(changing + refused).arg(m_plan->searched);
    if (refused > 0)
        count +=
            QStringLiteral(" %1 of them would not be a valid formula and stay as they are.").arg(refused);
    countLabel->setText(count);

    QStringList lines;
    for (qsizetype i = 0; i < changing && i < PreviewRows; ++i) {
        const formulas::RowUpdate& update = m_plan->updates[static_cast<std::size_t>(i)];
        lines << QStringLiteral("%1: %2  ->  %3")
                     .arg(placeOf(update.index), oneLine(update.oldFormula), oneLine(update.newFormula));
    }
    if (changing > PreviewRows)
        lines << QStringLiteral("... and %1 more").arg(changing - PreviewRows);
    for (qsizetype i = 0; i < refused && i < PreviewRows; ++i) {
        const formulas::RowRefusal& row = m_plan->refused[static_cast<std::size_t>(i)];
        lines << QStringLiteral("Not valid: %1: %2  ->  %3 (%4)")
                     .arg(placeOf(row.index), oneLine(row.oldFormula), oneLine(row.newFormula), row.reason);
    }
    if (refused > PreviewRows)
        lines << QStringLiteral("... and %1 more").arg(refused - PreviewRows);
    preview->setPlainText(lines.join(u'\n'));
    ok->setEnabled(changing > 0);
}

} // namespace app
