/*
 * Runs the two link jobs over a list of workbook paths through RunWorkbookTurns. runLinkTurns
 * keeps one result slot per path. For each workbook it fills in the path and absolute name, points
 * the problem collector at that file and puts up the hourglass. It then runs the job's own step
 * and hands the result to `delivered` when that workbook's turn is delivered. ListLinks reads the
 * links; RelinkLinks re-points them and tells the save hook about each save.
 */
#include "formulas/LinkJobs.h"

#include "formulas/Backups.h"
#include "formulas/Problems.h"
#include "formulas/WorkbookTurn.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace formulas {

namespace ss = platform::spreadsheet;

namespace {

// Relative paths resolve against the current directory, and cleanPath collapses "." and ".."
// segments, so "books/../a.xlsx" ends in "/a.xlsx".
QString fullNameOf(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The turns of a link job: the hourglass from the first to the end of the last, each workbook's
// failures listed against it.
template <typename Result>
std::size_t runLinkTurns(JobContext& c, const QString& location, const QStringList& paths,
                         const std::function<void(std::size_t, platform::Guard&, JobContext&, Result&)>& work,
                         const std::function<void(Result&)>& delivered)
{
    // Turn k writes only results[k] and its delivery reads only results[k], so the vector is never
    // resized while the turns run.
    std::vector<Result> results(static_cast<std::size_t>(paths.size()));
    WorkbookTurns turns;
    turns.paths.assign(paths.begin(), paths.end());
    turns.work = [&](std::size_t k, platform::Guard& g, JobContext& tc) {
        Result& result = results[k];
        result.path = paths[static_cast<qsizetype>(k)];
        result.fullName = fullNameOf(result.path);
        if (tc.problems)
            tc.problems->setCurrentFile(result.path);
        g(110, [&] { tc.setMousePointer(PointerHourglass); });
        // Only the last statement of a job's step 112 clears this. A step that throws therefore
        // leaves the result marked failed.
        result.failed = true;
        work(k, g, tc, result);
        g(130, [&] { tc.setMousePointer(PointerDefault); });
        if (tc.problems)
            tc.problems->setCurrentFile(QString());
    };
    turns.stop = [&] { return c.observer && c.observer->cancelRequested(); };
    turns.delivered = [&](std::size_t k) {
        // The result is moved out of its slot, so `delivered` gets a result it may change, and the
        // slot keeps nothing after delivery.
        Result result = std::move(results[k]);
        if (delivered)
            delivered(result);
    };
    return RunWorkbookTurns(c, location, c.workers, turns);
}

} // namespace

std::size_t ListLinks(JobContext& c, const QStringList& paths,
                      const std::function<void(WorkbookLinks&)>& delivered)
{
    return runLinkTurns<WorkbookLinks>(
        c, LinksLocation, paths,
        [](std::size_t, platform::Guard& g, JobContext&, WorkbookLinks& result) {
            g(112, [&] {
                // The engine is given the absolute name, not the path as typed.
                result.links = ss::readLinks(result.fullName.toStdString());
                result.failed = false;
            });
        },
        delivered);
}

std::size_t RelinkLinks(JobContext& c, const std::vector<WorkbookRelink>& books, bool dryRun,
                        const std::function<void(RelinkResult&)>& delivered)
{
    // Paths are taken in book order, so turn k matches books[k] in the worker lambda.
    QStringList paths;
    for (const WorkbookRelink& book : books)
        paths << book.path;
    return runLinkTurns<RelinkResult>(
        c, RelinkLocation, paths,
        [&books, dryRun](std::size_t k, platform::Guard& g, JobContext& tc, RelinkResult& result) {
            g(112, [&] {
                // From the backup copy to the rename, the save is one the program waits for.
                std::optional<SaveUnderWay> underWay;
                result.changes = ss::relinkLinks(
                    result.fullName.toStdString(), books[k].moves, dryRun,
                    [&](const std::string& name) {
                        underWay.emplace();
                        if (tc.saveHook)
                            tc.saveHook->beforeSave(QString::fromStdString(name)); // no copy, no save
                    },
                    [&](const std::string& name) {
                        // This is set only from the after-save callback, so a save that throws
                        // before it leaves saved false.
                        result.saved = true;
                        if (tc.saveHook)
                            tc.saveHook->afterSave(QString::fromStdString(name));
                    });
                // This is reached only when relinkLinks returns, so `changes` and `failed` are set
                // together.
                result.failed = false;
            });
        },
        delivered);
}

} // namespace formulas
