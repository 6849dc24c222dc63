#include "formulas/FormulaJobs.h"
#include "formulas/JobPass.h"
#include "platform/Guard.h"
#include "platform/spreadsheet/CellAddress.h"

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

void retrieveOne(platform::Guard& g, JobContext& c, const workbooks::WorkbookList& workbooks, qsizetype i,
                 qsizetype count, FormulaSink& list)
{
    detail::JobPass pass;
    g(110, [&] {
        pass.path = workbooks.text(i);
        if (c.problems)
            c.problems->setCurrentFile(*pass.path);
    });
    if (c.observer)
        c.observer->workbookStarting(i, count, pass.path.value_or(QString()));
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
        qsizetype listed = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (c.observer && c.observer->cancelRequested())
                break;
            CountingSink counted(list, listed);
            retrieveOne(g, c, workbooks, i, count, counted);
            if (c.observer)
                c.observer->rowsDone(listed);
        }
        if (c.observer)
            c.observer->finished();
        g(132, [&] { c.dialogs.message(DoneText); });
        g(134, [&] { c.setMousePointer(PointerDefault); });
    }
    g(136, [&] { c.Busy = false; });
}

} // namespace formulas
