/*
 * Writes the New Formula texts of ticked rows into their workbooks. The rows are read once and
 * grouped by workbook, and each workbook gets one turn in which its cells are set and the file is
 * saved. Results are delivered per workbook, and the indexes of rows that were actually saved are
 * collected. The Busy flag keeps a second apply from starting while one runs. On cancel, the rows
 * already written are unticked, so the rows still ticked are exactly the ones not written.
 */
#include "formulas/FormulaJobs.h"
#include "formulas/WorkbookTurn.h"
#include "platform/Guard.h"

#include <QHash>

#include <utility>

namespace formulas {

// The default observer ignores every event and never asks to cancel, so a subclass overrides only
// the events it needs.
void JobObserver::workbookStarting(qsizetype, qsizetype, const QString&) {}
void JobObserver::rowStarting(qsizetype) {}
void JobObserver::rowEnded() {}
void JobObserver::rowsDone(qsizetype) {}
bool JobObserver::cancelRequested()
{
    return false;
}
void JobObserver::waiting() {}
void JobObserver::finished() {}

// Workbooks keep the order in which they first appear, and rows keep list order within each
// workbook: rows on book1, book2, book1 give [book1: {0, 2}, book2: {1}]. Paths are compared
// exactly, and a row with an empty New Formula is skipped unless withEmpty is set.
std::vector<WorkbookEdits> GroupByWorkbook(const std::vector<FormulaRow>& rows, bool withEmpty)
{
    std::vector<WorkbookEdits> books;
    QHash<QString, std::size_t> byPath;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FormulaRow& row = rows[i];
        if (!row.checked || (row.NewFormula.isEmpty() && !withEmpty))
            continue;
        const auto found = byPath.constFind(row.Filename);
        std::size_t at = found == byPath.constEnd() ? books.size() : *found;
        if (at == books.size()) {
            byPath.insert(row.Filename, at);
            books.push_back({row.Filename, {}});
        }
        books[at].rows.push_back(static_cast<qsizetype>(i));
    }
    return books;
}

QString ApplyStoppedText(const ApplyOutcome& outcome)
{
    return QStringLiteral("Stopped after %1 of %2 workbooks. The %3 rows written are no longer ticked; "
                          "the rows still ticked were not written.")
        .arg(outcome.workbooksDone)
        .arg(outcome.workbookCount)
        .arg(static_cast<qsizetype>(outcome.written.size()));
}

namespace {

// One workbook: its rows set in list order, saved once.
TurnResult applyWorkbook(platform::Guard& g, JobContext& c, const std::vector<FormulaRow>& rows,
                         const WorkbookEdits& book)
{
    std::vector<CellEdit> edits;
    edits.reserve(book.rows.size());
    for (const qsizetype i : book.rows) {
        const FormulaRow& row = rows[static_cast<std::size_t>(i)];
        // The list index travels with each edit, so delivered results map back to list rows.
        edits.push_back({row.Sheetname, row.Cell, row.NewFormula, i});
    }
    return RunWorkbookTurn(g, c, book.path, SaveWhen::Opened, std::move(edits));
}

} // namespace

ApplyOutcome ApplyEdits(JobContext& c, FormulaList& list, bool withEmpty)
{
    ApplyOutcome outcome;
    platform::Guard g(c.reporter, ApplyLocation);
    // When a job is already busy, this one returns at once and leaves Busy as the running job set
    // it.
    if (g.jumpIf(100, [&] { return c.Busy; }))
        return outcome;
    g(102, [&] { c.Busy = true; });
    // An empty list goes straight to clearing Busy.
    if (!g.jumpIf(104, [&] { return list.rowCount() == 0; })) {
        // The rows are read once, here: the user may go on working in the list while the job runs.
        std::vector<FormulaRow> rows;
        std::vector<WorkbookEdits> books;
        g(106, [&] {
            rows = list.rows();
            books = GroupByWorkbook(rows, withEmpty);
        });
        outcome.workbookCount = static_cast<qsizetype>(books.size());
        std::vector<TurnResult> results(books.size());
        WorkbookTurns turns;
        turns.paths.reserve(books.size());
        for (const WorkbookEdits& book : books)
            turns.paths.push_back(book.path);
        // Each turn writes only its own results slot, and delivery later takes that slot out with
        // exchange, freeing it.
        turns.work = [&](std::size_t k, platform::Guard& tg, JobContext& tc) {
            results[k] = applyWorkbook(tg, tc, rows, books[k]);
        };
        turns.stop = [&] {
            return g.jumpIf(108, [&] { return c.observer && c.observer->cancelRequested(); });
        };
        turns.delivered = [&](std::size_t k) {
            const TurnResult turn = std::exchange(results[k], {});
            // Only the edits in turn.set of a saved workbook count as written; turn.set holds
            // positions in turn.edits.
            if (turn.saved)
                for (const std::size_t i : turn.set)
                    outcome.written.push_back(turn.edits[i].row);
            ++outcome.workbooksDone;
            if (c.observer)
                c.observer->rowsDone(static_cast<qsizetype>(outcome.written.size()));
        };
        // Fewer delivered workbooks than were grouped means the run was stopped.
        outcome.cancelled = RunWorkbookTurns(c, ApplyLocation, c.workers, turns) < books.size();
        if (c.observer)
            c.observer->finished();
        if (outcome.cancelled) {
            g(132, [&] {
                // Unticks only the rows that were written, which is what ApplyStoppedText tells
                // the user.
                for (const qsizetype i : outcome.written)
                    if (i < list.rowCount()) // the list may have been cleared meanwhile
                        list.setChecked(i, false);
            });
            g(134, [&] { c.dialogs.message(ApplyStoppedText(outcome)); });
        } else {
            g(134, [&] { c.dialogs.message(DoneText); });
        }
    }
    // Reached on both the empty-list path and the finished path.
    g(136, [&] { c.Busy = false; });
    return outcome;
}

} // namespace formulas
