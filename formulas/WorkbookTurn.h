#pragma once

// One workbook's turn in a job that writes: open it in its own session, find what to write, set
// each cell, save once (after its backup copy), end the session. The window's apply job and the
// command line's apply and replace run this one routine, so opening, saving, backups and the
// reporting of failures live in one place.

#include "formulas/FormulaJobs.h"
#include "platform/Guard.h"
#include "platform/spreadsheet/Engine.h"

#include <QString>

#include <functional>
#include <vector>

namespace formulas {

// One cell to write: its sheet and address, the text, and the list row it comes from (or -1).
struct CellEdit
{
    QString sheet;
    QString cell;
    QString text;
    qsizetype row = -1;
};

enum class SaveWhen {
    Opened,       // always once the workbook is open (the window's apply, as the design has it)
    SomethingSet, // only when at least one cell was set
    Never,        // a trial run: every cell is set as for real, and nothing is saved
};

struct TurnResult
{
    std::vector<CellEdit> edits;  // what the plan asked for
    std::vector<std::size_t> set; // the edits the engine took, as positions in `edits`
    bool opened = false;
    bool saved = false;
};

// The steps, as the apply job numbers them: 110 pointer, 112 open, 114 alerts off, 116 pointer,
// 118 the workbook, then per edit 120 its sheet and 122 its cell, 124 the save, 126 quit,
// 128 release, 130 pointer back. A workbook that cannot be opened is reported once (112) and its
// turn ends there; an edit's failures are reported at 120 and 122 and the next edit follows; a
// failed save (its backup copy included) is reported once at 124. `plan` runs on the open
// workbook (step 118) and gives the edits; the observer is told each edit's row.
TurnResult
RunWorkbookTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                const std::function<std::vector<CellEdit>(platform::spreadsheet::Workbook&)>& plan);

// The same with the edits known before the workbook is open (the window's apply). When the open
// workbook cannot be taken (step 118) every edit is still gone through, so that each row's
// failure is reported at its steps 120 and 122 instead of the rows passing unreported.
TurnResult RunWorkbookTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                           std::vector<CellEdit> edits);

// The workbooks of a job, worked on one after another or several at once.
struct WorkbookTurns
{
    // The workbook of each turn, in list order.
    std::vector<QString> paths;
    // One workbook's turn. With workers it runs on a worker thread with a context of its own,
    // whose failures, mouse pointer and row announcements are recorded and passed on later; it
    // may only touch what belongs to its own turn.
    std::function<void(std::size_t index, platform::Guard& g, JobContext& c)> work;
    // Asked on the calling thread before each turn is passed on: true stops the job. Turns that
    // have already begun are finished and passed on; no other begins.
    std::function<bool()> stop;
    // The turn's failures were passed on: on the calling thread, in list order.
    std::function<void(std::size_t index)> delivered;
    // Leaves the hourglass the turns set for the caller to take down (after its closing message);
    // otherwise it goes when the last turn has been passed on.
    bool keepHourglass = false;
};

// The most cores a job keeps busy.
inline constexpr int MaxTurnWorkers = 8;

// Runs the turns, several at once on worker threads (with `workers` 1: on the calling thread,
// each turn as it comes). `workers` is the number of cores to keep busy: while turns compute,
// that many run at once; while they wait for storage (slow opens, flushes to a slow disk), more
// run at once, as many as keep those cores busy (WorkbookPace.h), and the workbooks in their turns
// add up to at most a few tens of megabytes (a larger workbook has its turn alone). It
// passes on what each did in list order on the calling thread, so that the reports, the
// observer's calls and the problems listed are those of one turn after the other: before each
// turn the observer hears workbookStarting, then the turn's failures follow. A workbook that
// appears under two spellings of its path (or through a link) never has two turns at once, and
// its turns keep their list order; workbooks of the LibreOffice engine have one turn at a time.
// The mouse pointer is the hourglass from the first turn to the end of the last (each turn's own
// "back to the default" is held until then), one after another as several at once, so that
// nothing that waits for the hourglass to go runs between two turns.
// The save hook is called by one turn at a time, unless it is made for several threads. Returns how
// many turns were passed on.
std::size_t RunWorkbookTurns(JobContext& c, const QString& location, int workers, const WorkbookTurns& turns);

// Workers for a job on this machine: one per core, at most MaxTurnWorkers, and at least two, so
// that turns that wait overlap on a machine of one core too.
int TurnWorkersForMachine();

// One save under way, from before its backup copy to after its rename: EndSavesForExit waits
// for it. When the program is ending, none begins (the constructor waits for the end).
class SaveUnderWay
{
public:
    SaveUnderWay();
    ~SaveUnderWay();
    SaveUnderWay(const SaveUnderWay&) = delete;
    SaveUnderWay& operator=(const SaveUnderWay&) = delete;
};

// For ending the program at once in the middle of a job: waits for the saves under way (their
// backup copies included) to end, and lets no other begin; the program must then end without
// returning to a job. So no workbook is left half written and no temporary file is left beside it.
void EndSavesForExit();

} // namespace formulas
