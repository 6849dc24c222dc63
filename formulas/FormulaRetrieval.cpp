#include "formulas/FormulaJobs.h"
#include "formulas/JobPass.h"
#include "formulas/WorkbookTurn.h"
#include "platform/Guard.h"
#include "platform/spreadsheet/CellAddress.h"

#include <mutex>
#include <optional>
#include <vector>

namespace formulas {

namespace ss = platform::spreadsheet;

QString ExcelOpenWarningText()
{
    return QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                          "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                          "Would you like to proceed anyway?");
}

bool ExcelOpenWarning(platform::Dialogs& dialogs, EngineProvider& engines)
{
    if (!engines.isRunningInstance())
        return false;
    return dialogs.message(ExcelOpenWarningText(), platform::Dialogs::Buttons::YesNo) !=
           platform::Dialogs::Answer::Yes;
}

void ListWorkbookFormulas(ss::Workbook& workbook, FormulaSink& sink)
{
    // The full name cannot change during the walk; read once, every row shares the text.
    const QString filename = QString::fromStdString(workbook.fullName());
    const std::int32_t sheets = workbook.worksheetCount();
    workbook.readWorksheetsAhead();
    for (std::int32_t s = 1; s <= sheets; ++s) {
        ss::Worksheet& sheet = workbook.worksheet(s);
        const QString sheetname = QString::fromStdString(sheet.name());
        sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
            sink.appendFound(filename, sheetname, cell.row, cell.column,
                             QString::fromStdString(cell.formula));
            return true;
        });
    }
}

namespace {

// Passes rows on and counts them, for the progress shown while the job runs.
class CountingSink final : public FormulaSink
{
public:
    CountingSink(FormulaSink& next, qsizetype& count) : m_next(next), m_count(count) {}
    void append(const FormulaRow& row) override
    {
        m_next.append(row);
        ++m_count;
    }
    void appendFound(const QString& filename, const QString& sheetname, std::int32_t row, std::int32_t column,
                     const QString& formula) override
    {
        m_next.appendFound(filename, sheetname, row, column, formula);
        ++m_count;
    }

private:
    FormulaSink& m_next;
    qsizetype& m_count;
};

// A row found on a worker thread. The texts are shared, not copied: a row costs a few pointers.
struct HeldRow
{
    QString filename;
    QString sheetname;
    QString formula;
    QString cell; // only for a row given whole (column 0)
    std::int32_t row;
    std::int32_t column;
};

// Row buffers used again from workbook to workbook: a buffer filled on a worker thread and freed
// on the window's would make the worker's heap give its memory back and take fresh pages again
// at every workbook.
class HeldRowBuffers
{
public:
    std::vector<HeldRow> take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            return {};
        std::vector<HeldRow> rows = std::move(m_free.back());
        m_free.pop_back();
        return rows;
    }
    void give(std::vector<HeldRow>&& rows)
    {
        rows.clear();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(rows));
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<HeldRow>> m_free;
};

// The rows of a workbook read on a worker thread, kept until the workbook's turn in the list
// comes.
class HeldRows final : public FormulaSink
{
public:
    explicit HeldRows(HeldRowBuffers& buffers) : m_buffers(&buffers) {}
    void append(const FormulaRow& row) override
    {
        take();
        m_rows.push_back({row.Filename, row.Sheetname, row.Formula, row.Cell, 0, 0});
    }
    void appendFound(const QString& filename, const QString& sheetname, std::int32_t row, std::int32_t column,
                     const QString& formula) override
    {
        take();
        m_rows.push_back({filename, sheetname, formula, QString(), row, column});
    }
    // Hands every row on in the order found, and lets go of them.
    void passOn(FormulaSink& sink)
    {
        for (const HeldRow& held : m_rows) {
            if (held.column == 0)
                sink.append(
                    FormulaRow{held.filename, held.sheetname, held.cell, held.formula, QString(), false});
            else
                sink.appendFound(held.filename, held.sheetname, held.row, held.column, held.formula);
        }
        if (m_taken)
            m_buffers->give(std::move(m_rows));
        m_rows = {};
        m_taken = false;
    }

private:
    void take()
    {
        if (!m_taken) {
            m_rows = m_buffers->take();
            m_taken = true;
        }
    }

    HeldRowBuffers* m_buffers;
    std::vector<HeldRow> m_rows;
    bool m_taken = false;
};

void retrieveOne(platform::Guard& g, JobContext& c, const std::optional<QString>& path, FormulaSink& list)
{
    detail::JobPass pass;
    pass.path = path;
    if (c.problems && path)
        c.problems->setCurrentFile(*path);
    g(112, [&] { c.setMousePointer(PointerHourglass); });
    g(114, [&] { pass.session = OpenInNewInstance(pass.requirePath(), c.engines); });
    g(116, [&] { pass.requireSession().setDisplayAlerts(false); });
    g(118, [&] { c.setMousePointer(PointerHourglass); });
    g(120, [&] { pass.workbook = &pass.requireSession().workbook(); });
    g(122, [&] { c.setMousePointer(PointerHourglass); });
    g(124, [&] { ListWorkbookFormulas(pass.requireWorkbook(), list); });
    g(126, [&] { pass.requireSession().quit(); });
    g(128, [&] { pass.release(); });
    if (c.problems)
        c.problems->setCurrentFile(QString());
}

} // namespace

void RetrieveFormulas(JobContext& c, const workbooks::WorkbookList& workbooks, FormulaList& list)
{
    platform::Guard g(c.reporter, RetrievalLocation);
    if (g.jumpIf(100, [&] { return c.Busy; }))
        return;
    g(102, [&] { c.Busy = true; });
    if (!g.jumpIf(104, [&] { return workbooks.count() == 0; }) &&
        !g.jumpIf(106, [&] { return ExcelOpenWarning(c.dialogs, c.engines); })) {
        qsizetype count = 0;
        g(108, [&] { count = workbooks.count(); });
        // The paths are read first: the workbooks may be read side by side, each reported in its
        // turn. A path that cannot be read leaves its pass without one, as its steps then say.
        std::vector<std::optional<QString>> paths(static_cast<std::size_t>(count));
        WorkbookTurns turns;
        turns.paths.reserve(paths.size());
        for (qsizetype i = 0; i < count; ++i) {
            g(110, [&] { paths[static_cast<std::size_t>(i)] = workbooks.text(i); });
            turns.paths.push_back(paths[static_cast<std::size_t>(i)].value_or(QString()));
        }
        qsizetype listed = 0;
        CountingSink counted(list, listed);
        // One after another, the rows go straight to the list; side by side, each workbook's rows
        // wait for its turn.
        const bool sideBySide = c.workers > 1 && count > 1;
        HeldRowBuffers buffers;
        std::vector<HeldRows> held;
        if (sideBySide)
            held.resize(paths.size(), HeldRows(buffers));
        turns.work = [&](std::size_t k, platform::Guard& tg, JobContext& tc) {
            retrieveOne(tg, tc, paths[k], sideBySide ? static_cast<FormulaSink&>(held[k]) : counted);
        };
        turns.stop = [&] { return c.observer && c.observer->cancelRequested(); };
        turns.delivered = [&](std::size_t k) {
            if (sideBySide)
                held[k].passOn(counted);
            // The workbooks still to come will likely hold about as many rows as those listed.
            const qsizetype after = count - static_cast<qsizetype>(k) - 1;
            if (after > 0 && listed > 0)
                list.expectRows(listed / static_cast<qsizetype>(k + 1) * after);
            if (c.observer)
                c.observer->rowsDone(listed);
        };
        // The hourglass stays up until the closing message has been answered.
        turns.keepHourglass = true;
        RunWorkbookTurns(c, RetrievalLocation, c.workers, turns);
        if (c.observer)
            c.observer->finished();
        g(132, [&] { c.dialogs.message(DoneText); });
        g(134, [&] { c.setMousePointer(PointerDefault); });
    }
    g(136, [&] { c.Busy = false; });
}

} // namespace formulas
