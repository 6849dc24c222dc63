/*
 * Runs the "Find and Replace" dialog over a fixed list of formula rows and previews the plan of
 * the current settings. Every change of text, option or scope goes through refresh(), which bumps
 * m_generation, drops the old plan and replacer, and either plans at once for short lists or marks
 * the preview pending and arms the settle timer. The timer starts a worker thread that plans with
 * its own copies of the rows, replacer, scope and generation, then posts the result back.
 * previewDone() keeps only a result whose generation is still current. OK pressed while pending
 * waits in a progress window, and the destructor cancels and joins the worker before the members
 * go.
 */
#include "app/FindReplaceDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// One line of the preview: the text as it would be shown in the list, line breaks as spaces.
QString oneLine(QString text)
{
    // "\r\n" is replaced first so that a Windows line break becomes one space, not two: "a\r\nb"
    // gives "a b".
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(u'\n', u' ')
        .replace(u'\r', u' ');
}

} // namespace

// The count line while a preview is pending; the progress window that OK opens uses it too.
const QString FindReplaceDialog::CountingText = QStringLiteral("Counting the rows that match...");

// The rows go into a shared_ptr to a const vector so that each worker thread can hold a copy of
// the pointer while the dialog keeps its own.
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
      m_rows(std::make_shared<const std::vector<formulas::ReplaceSource>>(std::move(rows))),
      m_places(std::move(places))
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
    // The ticked and selected scopes can only be chosen when at least one row is ticked or
    // selected.
    tickedRows->setEnabled(
        std::any_of(m_rows->begin(), m_rows->end(), [](const auto& r) { return r.ticked; }));
    selectedRows->setEnabled(
        std::any_of(m_rows->begin(), m_rows->end(), [](const auto& r) { return r.selected; }));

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

    // The timer is single-shot and restarted by every refresh(), so a preview starts only after
    // SettleMs of no changes.
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { startPreview(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { okClicked(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QLineEdit* edit : {findEdit, replaceEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    for (QCheckBox* box : {matchCase, wholeReference, regularExpression, inStringLiterals})
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(scopeGroup, &QButtonGroup::buttonToggled, this, [this] { refresh(); });
    // Sets the first state: with the find text empty, the count line asks for it and OK stays
    // disabled.
    refresh();
}

QString FindReplaceDialog::placeOf(qsizetype index) const
{
    // QStringList::value gives an empty string for an index out of range, so a row without a place
    // shows a blank place.
    return m_places.value(index);
}

formulas::ReplaceScope FindReplaceDialog::scope() const
{
    if (tickedRows->isChecked())
        return formulas::ReplaceScope::TickedRows;
    if (selectedRows->isChecked())
        return formulas::ReplaceScope::SelectedRows;
    // All rows is the fallback when neither of the other two is checked.
    return formulas::ReplaceScope::AllRows;
}

FindReplaceDialog::~FindReplaceDialog()
{
    // Sets the cancel flag and joins, so a running worker's capture of `this` is never used after
    // the dialog goes.
    stopWorker();
}

std::optional<formulas::ReplaceOptions> FindReplaceDialog::options() const
{
    // An empty find text has no options; refresh() shows a prompt instead of a plan.
    if (findEdit->text().isEmpty())
        return std::nullopt;
    formulas::ReplaceOptions options;
    options.find = findEdit->text();
    options.replacement = replaceEdit->text();
    options.matchCase = matchCase->isChecked();
    options.wholeReference = wholeReference->isChecked();
    options.regularExpression = regularExpression->isChecked();
    options.inStringLiterals = inStringLiterals->isChecked();
    return options;
}

void FindReplaceDialog::stopWorker()
{
    // m_cancel is null until the first threaded preview.
    if (m_cancel)
        m_cancel->store(true);
    if (m_worker.joinable())
        m_worker.join();
}

void FindReplaceDialog::refresh()
{
    // Any result still on its way carries the old generation and is dropped by previewDone().
    ++m_generation;
    m_plan.reset();
    m_replacer.reset();
    m_pending = false;
    // A pending start for the old settings must not fire; the long-list branch below restarts the
    // timer.
    m_settle.stop();
    // A preview under way is for settings that are gone: it stops at its next look.
    if (m_cancel)
        m_cancel->store(true);
    preview->clear();
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK stays disabled until a plan with changes is shown, or until the pending branch enables
    // it.
    ok->setEnabled(false);
    const std::optional<formulas::ReplaceOptions> settings = options();
    if (!settings) {
        countLabel->setText(QStringLiteral("Enter the text to find."));
        return;
    }
    // A replacer the settings cannot build throws ReplaceError; its description takes the count
    // line, and m_replacer stays empty, so startPreview() does nothing.
    try {
        m_replacer = std::make_shared<const formulas::FormulaReplacer>(*settings);
    } catch (const formulas::ReplaceError& error) {
        countLabel->setText(error.description());
        return;
    }
    // Lists of up to ImmediateRows rows are planned here on the GUI thread: 2000 rows are planned
    // at once, and 2001 go to a worker.
    if (static_cast<qsizetype>(m_rows->size()) <= ImmediateRows) {
        m_plan = formulas::planReplace(*m_replacer, *m_rows, scope());
        showPlan();
        return;
    }
    m_pending = true;
    countLabel->setText(CountingText);
    // Enabled while pending so that a click can wait for the count; showPlan() then sets it from
    // the result.
    ok->setEnabled(true); // OK waits for the count
    m_settle.start();
}

void FindReplaceDialog::startPreview()
{
    // Stops the timer when okClicked() calls this before the pause is over, so it does not fire a
    // second start.
    m_settle.stop();
    // Nothing to start when refresh() has since planned inline, or has failed to build a replacer.
    if (!m_pending || !m_replacer)
        return;
    // The previous worker was already flagged by refresh(); joining here blocks only until it sees
    // the flag.
    stopWorker(); // abandoned already: it ends at its next look at the flag
    // Fresh flags for each thread; the thread holds its own pointers, so the flags outlive
    // m_cancel being replaced.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    m_workerDone = done;
    // The scope is read here on the GUI thread, and the rows and replacer are shared pointers, so
    // the thread reads no widget and no member.
    m_worker = std::thread([this, cancel, done, rows = m_rows, replacer = m_replacer, scope = scope(),
                            generation = m_generation, hook = beforePreview] {
        if (hook)
            hook();
        formulas::ReplacePlan plan = formulas::planReplace(*replacer, *rows, scope, cancel.get());
        // The dialog waits for this thread before it goes, so `this` is still there; a result
        // posted to it is dropped if it goes first.
        if (!cancel->load())
            QMetaObject::invokeMethod(
                this,
                [this, generation, plan = std::move(plan)]() mutable {
                    previewDone(generation, std::move(plan));
                },
                Qt::QueuedConnection);
        // Set after the post, so previewRunning() turns false only once the thread has nothing
        // left to do.
        done->store(true);
    });
}

void FindReplaceDialog::previewDone(quint64 generation, formulas::ReplacePlan plan)
{
    // A result for older settings, or one that arrives when nothing is pending, is ignored.
    if (generation != m_generation || !m_pending)
        return;
    m_pending = false;
    m_plan = std::move(plan);
    showPlan();
    // OK was pressed while waiting: the progress window closes, and the dialog accepts only if
    // some row changes; otherwise it stays open with the count shown.
    if (m_acceptWhenDone) {
        m_acceptWhenDone = false;
        delete m_waiting;
        if (!m_plan->updates.empty())
            accept();
    }
}

void FindReplaceDialog::okClicked()
{
    // Nothing pending: accept needs a plan with at least one update; with no plan (empty find or
    // bad settings) the click does nothing.
    if (!m_pending) {
        if (m_plan && !m_plan->updates.empty())
            accept();
        return;
    }
    // The preview of these settings is not in yet: start it now if it waits for the pause, and
    // take it when it comes.
    m_acceptWhenDone = true;
    // An active timer means no worker has started yet, so the preview starts now instead of after
    // the pause.
    if (m_settle.isActive())
        startPreview();
    // Pressing OK again while waiting opens no second progress window.
    if (!m_waiting) {
        // A range of 0 to 0 shows a busy indicator, and a minimum duration of 0 shows the window
        // at once.
        m_waiting = new QProgressDialog(CountingText, QStringLiteral("Cancel"), 0, 0, this);
        m_waiting->setWindowTitle(windowTitle());
        m_waiting->setWindowModality(Qt::WindowModal);
        m_waiting->setMinimumDuration(0);
        // Cancel only stops the wait: the preview goes on and is shown in the dialog when it
        // comes, without accepting.
        connect(m_waiting, &QProgressDialog::canceled, this, [this] {
            m_acceptWhenDone = false;
            m_waiting->deleteLater();
        });
        m_waiting->show();
    }
}

void FindReplaceDialog::showPlan()
{
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    const auto changing = static_cast<qsizetype>(m_plan->updates.size());
    const auto refused = static_cast<qsizetype>(m_plan->refused.size());
    // Matching rows are those that change plus those refused: 3 updates and 1 refusal out of 50
    // searched read "4 of 50 rows match. 1 of them would not be a valid formula...".
    QString count = QStringLiteral("%1 of %2 rows match.").arg(changing + refused).arg(m_plan->searched);
    if (refused > 0)
        count +=
            QStringLiteral(" %1 of them would not be a valid formula and stay as they are.").arg(refused);
    countLabel->setText(count);

    QStringList lines;
    // Each list is cut at PreviewRows: 250 updates show 100 lines and then "... and 150 more".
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
    // Refused rows alone do not enable OK, because only updates would change anything.
    ok->setEnabled(changing > 0);
}

} // namespace app
