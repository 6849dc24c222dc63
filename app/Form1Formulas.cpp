// The formula list: ListView2's events, its buttons, the two spreadsheet jobs and the start-up
// presence check of the engine.
#include "app/Form1.h"

#include "app/FormulaListMenu.h"
#include "app/JobProgress.h"
#include "formulas/FormulaJobs.h"
#include "formulas/SpreadsheetSession.h"
#include "formulas/WorkbookTurn.h"
#include "platform/Failure.h"

namespace app {

namespace {

// ListView2 as the jobs see it: the list is the only store of the rows.
class FormulaRows final : public formulas::FormulaList
{
public:
    explicit FormulaRows(FormulaListView& view) : m_view(view) {}

    void append(const formulas::FormulaRow& row) override
    {
        m_view.appendRow(row.Filename, row.Sheetname, row.Cell, row.Formula);
    }
    void appendFound(const QString& filename, const QString& sheetname, std::int32_t row, std::int32_t column,
                     const QString& formula) override
    {
        m_view.rows().appendRow(filename, sheetname, row, column, formula);
    }
    qsizetype rowCount() const override { return m_view.rowCount(); }
    formulas::FormulaRow row(qsizetype index) const override
    {
        check(index);
        const FormulaListModel& rows = m_view.rows();
        return formulas::FormulaRow{rows.text(index, FormulaListModel::FilenameColumn),
                                    rows.text(index, FormulaListModel::SheetnameColumn),
                                    rows.text(index, FormulaListModel::CellColumn),
                                    rows.text(index, FormulaListModel::FormulaColumn),
                                    rows.text(index, FormulaListModel::NewFormulaColumn),
                                    rows.isTicked(index)};
    }
    void setNewFormula(qsizetype index, const QString& text) override
    {
        check(index);
        m_view.setText(index, FormulaListModel::NewFormulaColumn, text);
    }
    void setChecked(qsizetype index, bool checked) override
    {
        check(index);
        m_view.setTicked(index, checked);
    }
    void clear() override { m_view.clear(); }
    void expectRows(qsizetype more) override { m_view.rows().expectRows(more); }

    std::optional<qsizetype> selectedRow() const { return m_view.selectedRow(); }

private:
    void check(qsizetype index) const
    {
        if (index < 0 || index >= rowCount())
            throw platform::Failure(QStringLiteral("The formula list has no row %1.").arg(index + 1), 35600);
    }

    FormulaListView& m_view;
};

} // namespace

formulas::EngineProvider& Form1::engines()
{
    // The user's choice of engine is read at each use; the object holds nothing else.
    static formulas::ChosenEngines chosen;
    return m_services.engines != nullptr ? *m_services.engines : chosen;
}

void Form1::wireFormulaList()
{
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    FormulaListMenu* menu = new FormulaListMenu(*ListView2, dialogs(), [this] { return Busy; });
    menu->setEngines(engines());
    // The jobs address the rows by number: they stay where they are while one runs.
    ListView2->setSortingAllowed([this] { return !Busy; });
    connect(ListView2, &FormulaListView::doubleClicked, this, [this] {
        // No report for the list's own events; a row that vanished under the click is no edit.
        try {
            FormulaRows rows(*ListView2);
            formulas::EditNewFormula(rows, rows.selectedRow(), dialogs());
        } catch (...) {
        }
    });
}

void Form1::PushButton7_Click()
{
    // The workbooks that fail are listed for "Show Problems..." of the list's menu.
    FormulaListMenu& menu = *FormulaListMenu::of(*ListView2);
    if (!Busy) {
        menu.problems().clear();
        // The list comes back in the order of retrieval, the new rows after the others.
        ListView2->restoreRetrievalOrder();
    }
    formulas::ProblemCollector collector(report(), menu.problems());
    formulas::JobContext context{collector, dialogs(), engines(), Busy,
                                 [this](int p) { setMousePointer(p); }};
    context.problems = &collector;
    context.workers = formulas::TurnWorkersForMachine(); // workbooks read side by side, listed in order
    JobProgress progress(*this, QStringLiteral("Retrieving Formulas"));
    context.observer = &progress;
    FormulaRows rows(*ListView2);
    // The list learns of the rows a batch at a time, whenever the job lets events through.
    struct HeldRows
    {
        FormulaListModel& model;
        explicit HeldRows(FormulaListModel& m) : model(m) { model.holdNewRows(); }
        ~HeldRows() { model.showNewRows(); }
    } held(ListView2->rows());
    formulas::RetrieveFormulas(context, *ListView1, rows);
}

void Form1::PushButton1_Click()
{
    // Each workbook is copied before its first save of the run, for "Undo Last Edit Run".
    FormulaListMenu& menu = *FormulaListMenu::of(*ListView2);
    if (!Busy)
        menu.problems().clear();
    formulas::ProblemCollector collector(report(), menu.problems());
    const std::unique_ptr<formulas::BackupRun> backup = menu.backups().startRun();
    formulas::JobContext context{collector, dialogs(), engines(), Busy,
                                 [this](int p) { setMousePointer(p); }};
    context.problems = &collector;
    context.aside = &report(); // a refused row is shown, but its workbook has not failed
    context.saveHook = backup.get();
    context.workers = formulas::TurnWorkersForMachine(); // workbooks side by side, reported in order
    JobProgress progress(*this, QStringLiteral("Editing Formulas"));
    context.observer = &progress;
    FormulaRows rows(*ListView2);
    formulas::ApplyEdits(context, rows);
}

void Form1::PushButton2_Click()
{
    FormulaRows rows(*ListView2);
    formulas::ClearFormulaList(report(), rows);
}

void Form1::PushButton4_Click()
{
    formulas::ShowFormulaHelp(report(), dialogs());
}

bool Form1::loadStepPresenceCheck(platform::Guard& g)
{
    bool present = true;
    g(152, [&] {
        present = formulas::SpreadsheetEnginePresent(engines());
        if (!present) {
            const QString cause = engineChoiceProblem();
            dialogs().message(formulas::EngineMissingText() +
                              (cause.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + cause));
        }
    });
    return present;
}

} // namespace app
