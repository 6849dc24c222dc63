#include "formulas/WorkbookTurn.h"

#include "formulas/JobPass.h"

namespace formulas {

namespace ss = platform::spreadsheet;

namespace {

void setEdit(platform::Guard& g, detail::JobPass& pass, const CellEdit& edit, bool& taken)
{
    pass.sheet = nullptr;
    g(120, [&] { pass.sheet = &pass.requireWorkbook().sheet(edit.sheet.toStdString()); });
    g(122, [&] {
        pass.requireSheet(edit.sheet).setFormula(edit.cell.toStdString(), edit.text.toStdString());
        taken = true;
    });
}

bool saveWorkbook(platform::Guard& g, JobContext& c, detail::JobPass& pass)
{
    bool saved = false;
    g(124, [&] {
        ss::Workbook& workbook = pass.requireWorkbook();
        const QString fullName = QString::fromStdString(workbook.fullName());
        if (c.saveHook)
            c.saveHook->beforeSave(fullName); // no copy, no save
        workbook.save();
        saved = true;
        if (c.saveHook)
            c.saveHook->afterSave(fullName);
    });
    return saved;
}

} // namespace

TurnResult RunWorkbookTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                           const std::function<std::vector<CellEdit>(ss::Workbook&)>& plan)
{
    TurnResult result;
    detail::JobPass pass;
    pass.path = path;
    if (c.problems)
        c.problems->setCurrentFile(path);
    g(110, [&] { c.setMousePointer(PointerHourglass); });
    g(112, [&] {
        pass.session = OpenInNewInstance(path, c.engines);
        result.opened = true;
    });
    if (result.opened) {
        g(114, [&] { pass.requireSession().setDisplayAlerts(false); });
        g(116, [&] { c.setMousePointer(PointerHourglass); });
        g(118, [&] {
            pass.workbook = &pass.requireSession().workbook();
            result.edits = plan(*pass.workbook);
        });
        for (std::size_t i = 0; i < result.edits.size() && pass.workbook != nullptr; ++i) {
            const CellEdit& edit = result.edits[i];
            if (c.observer)
                c.observer->rowStarting(edit.row);
            bool taken = false;
            setEdit(g, pass, edit, taken);
            if (taken)
                result.set.push_back(i);
            if (c.observer)
                c.observer->rowEnded();
        }
        const bool wanted =
            save == SaveWhen::Opened || (save == SaveWhen::SomethingSet && !result.set.empty());
        if (pass.workbook != nullptr && wanted)
            result.saved = saveWorkbook(g, c, pass);
        g(126, [&] { pass.requireSession().quit(); });
        g(128, [&] { pass.release(); });
    }
    g(130, [&] { c.setMousePointer(PointerDefault); });
    if (c.problems)
        c.problems->setCurrentFile(QString());
    return result;
}

} // namespace formulas
