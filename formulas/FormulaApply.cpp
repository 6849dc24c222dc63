#include "formulas/FormulaJobs.h"
#include "formulas/JobPass.h"
#include "platform/Guard.h"

namespace formulas {

namespace {

// Whether the row is to be written: ticked, and with a replacement to write.
bool applies(const FormulaRow& row)
{
    return row.checked && !row.NewFormula.isEmpty();
}

void applyOne(platform::Guard& g, JobContext& c, const FormulaList& list, qsizetype i)
{
    std::optional<FormulaRow> row;
    const auto requireRow = [&]() -> const FormulaRow& {
        if (!row)
            row = list.row(i);
        return *row;
    };
    if (g.jumpIf(108, [&] { return !applies(requireRow()); }))
        return;
    detail::JobPass pass;
    g(110, [&] { c.setMousePointer(PointerHourglass); });
    g(112, [&] {
        pass.path = requireRow().Filename;
        pass.session = OpenInNewInstance(*pass.path, c.engines);
    });
    g(114, [&] { pass.requireSession().setDisplayAlerts(false); });
    g(116, [&] { c.setMousePointer(PointerHourglass); });
    g(118, [&] { pass.workbook = &pass.requireSession().workbook(); });
    g(120, [&] { pass.sheet = &pass.requireWorkbook().sheet(requireRow().Sheetname.toStdString()); });
    g(122, [&] {
        const FormulaRow& r = requireRow();
        pass.requireSheet(r.Sheetname).setFormula(r.Cell.toStdString(), r.NewFormula.toStdString());
    });
    g(124, [&] { pass.requireWorkbook().save(); });
    g(126, [&] { pass.requireSession().quit(); });
    g(128, [&] { pass.release(); });
    g(130, [&] { c.setMousePointer(PointerDefault); });
}

} // namespace

void ApplyEdits(JobContext& c, const FormulaList& list)
{
    platform::Guard g(c.reporter, ApplyLocation);
    if (g.jumpIf(100, [&] { return c.Busy; }))
        return;
    g(102, [&] { c.Busy = true; });
    if (!g.jumpIf(104, [&] { return list.rowCount() == 0; })) {
        qsizetype count = 0;
        g(106, [&] { count = list.rowCount(); });
        for (qsizetype i = 0; i < count; ++i)
            applyOne(g, c, list, i);
        g(134, [&] { c.dialogs.message(DoneText); });
    }
    g(136, [&] { c.Busy = false; });
}

} // namespace formulas
