#pragma once

// The link jobs over many workbooks: listing their links, and re-pointing them ("Change Source"
// for many workbooks). Each workbook has its turn as in the apply job (formulas/WorkbookTurn.h):
// several side by side, what each did passed on in the order given, each save after its backup
// copy and among the saves the program waits for when it ends.

#include "formulas/FormulaJobs.h"
#include "platform/spreadsheet/Links.h"

#include <QString>

#include <functional>
#include <vector>

namespace formulas {

inline const QString LinksLocation = QStringLiteral("in Quillon2021/08/31.Form1.Links ");
inline const QString RelinkLocation = QStringLiteral("in Quillon2021/08/31.Form1.ChangeSource ");

// What the job did with one workbook.
struct WorkbookLinks
{
    QString path;     // as given
    QString fullName; // absolute, its dots taken out: as the formula list names it
    bool failed = false;
    std::vector<platform::spreadsheet::WorkbookLink> links;
};

// Reads the links of each workbook, up to `c.workers` at once; `delivered` hears of each in the
// order given, on the calling thread, after its failure (if any) was reported (step 112).
// Returns how many were delivered (fewer when the observer stopped the job).
std::size_t ListLinks(JobContext& c, const QStringList& paths,
                      const std::function<void(WorkbookLinks&)>& delivered);

struct WorkbookRelink
{
    QString path;
    std::vector<platform::spreadsheet::LinkMove> moves;
};

struct RelinkResult
{
    QString path;
    QString fullName;
    bool failed = false;
    bool saved = false;
    std::vector<platform::spreadsheet::RelinkChange> changes; // none: no link matched (or it failed)
};

// Re-points the links of each workbook as its moves say and, unless `dryRun`, saves it once,
// calling the save hook around the save; a refusal is reported at step 112 and changes nothing.
// `delivered` as for ListLinks.
std::size_t RelinkLinks(JobContext& c, const std::vector<WorkbookRelink>& books, bool dryRun,
                        const std::function<void(RelinkResult&)>& delivered);

} // namespace formulas
