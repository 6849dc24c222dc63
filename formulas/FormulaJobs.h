#pragma once

// The two spreadsheet jobs of the main window ("1. Retrieving Formulas" and "2. Edit Selected
// Formula") and the formula list's small handlers, written against the window's parts they need
// so that the window, the command line and tests run the same code.

#include "formulas/Backups.h"
#include "formulas/EngineProvider.h"
#include "formulas/FormulaList.h"
#include "formulas/Problems.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/spreadsheet/Engine.h"
#include "workbooks/WorkbookList.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace formulas {

// Mouse pointer values of the main window that the jobs set.
inline constexpr int PointerDefault = 0;
inline constexpr int PointerHourglass = 11;

// What a job tells as it goes, and what it asks between workbooks: the window keeps itself alive
// and shows its progress, the command line prints progress on a terminal and formats failures by
// the row they belong to. Every member has a default that does nothing.
class JobObserver
{
public:
    virtual ~JobObserver() = default;

    // Workbook `index` (from 0) of `count` is next.
    virtual void workbookStarting(qsizetype index, qsizetype count, const QString& path);
    // The failures reported until rowEnded() belong to this row of the list (from 0).
    virtual void rowStarting(qsizetype row);
    virtual void rowEnded();
    // Called after each workbook, with the rows done so far (apply: written; retrieval: listed).
    virtual void rowsDone(qsizetype rows);
    // Asked between workbooks: true stops the job there.
    virtual bool cancelRequested();
    // Called every few hundredths of a second while the job waits for a workbook being worked
    // on by another thread.
    virtual void waiting();
    // The job's work is over; its closing message follows.
    virtual void finished();
};

// What a job needs of the main window.
struct JobContext
{
    platform::ErrorReporter& reporter;
    platform::Dialogs& dialogs;
    EngineProvider& engines;
    bool& Busy; // shared by both jobs: a click on either while one runs returns at once
    std::function<void(int)> setMousePointer;
    // When set: told before and after each save of the apply job (the copies for undoing).
    SaveHook* saveHook = nullptr;
    // When set: told which workbook each pass works on, so that failures are listed per workbook.
    ProblemCollector* problems = nullptr;
    // When set: told the job's progress and asked whether to stop.
    JobObserver* observer = nullptr;
    // When set: takes the failures that belong to one change rather than to its workbook (they
    // are not listed among the workbooks' problems).
    platform::ErrorReporter* aside = nullptr;
    // How many workbooks the apply job may work on at once, each on a thread of its own; what
    // they report is still passed on in list order on the calling thread. 1: one after another.
    int workers = 1;
};

// The rows of one workbook an apply job writes: positions in the list, in list order.
struct WorkbookEdits
{
    QString path;
    std::vector<qsizetype> rows;
};

// The ticked rows with a replacement (and, with `withEmpty`, those without), grouped by workbook
// (the Filename text, compared exactly): workbooks in the order of their first such row, each
// workbook's rows in list order.
std::vector<WorkbookEdits> GroupByWorkbook(const std::vector<FormulaRow>& rows, bool withEmpty = false);

// What an apply job did: the rows written (set, and their workbook saved), in list order, and
// whether it was stopped before its last workbook.
struct ApplyOutcome
{
    std::vector<qsizetype> written;
    qsizetype workbooksDone = 0;
    qsizetype workbookCount = 0;
    bool cancelled = false;
};

// Shown when an apply job was stopped between workbooks; the written rows are then unticked.
QString ApplyStoppedText(const ApplyOutcome& outcome);

inline const QString RetrievalLocation = QStringLiteral("in Quillon2021/08/31.Form1.PushButton7_Click ");
inline const QString ApplyLocation = QStringLiteral("in Quillon2021/08/31.Form1.PushButton1_Click ");
inline const QString ClearListLocation = QStringLiteral("in Quillon2021/08/31.Form1.PushButton2_Click ");
inline const QString HelpLocation = QStringLiteral("in Quillon2021/08/31.Form1.PushButton4_Click ");

inline const QString DoneText = QStringLiteral("Done.");
inline const QString HelpText = QStringLiteral("Double click to add new formula.");
inline const QString EditPrompt = QStringLiteral("Enter new formula:");
inline const QString EditTitle = QStringLiteral("Input New Formula");

// Asked before retrieval when a spreadsheet application is already running.
QString ExcelOpenWarningText();

// Shown at start-up when no instance of the spreadsheet engine can be created; the program then
// ends.
QString EngineMissingText();

// True means stop: a spreadsheet application is running and the user chose not to go on.
bool ExcelOpenWarning(platform::Dialogs& dialogs, EngineProvider& engines);

// Appends one row per formula cell of every worksheet of `workbook`: sheets in order, cells in
// reading order. A failure ends the walk there; the rows already appended stay.
void ListWorkbookFormulas(platform::spreadsheet::Workbook& workbook, FormulaSink& sink);

// "1. Retrieving Formulas": every workbook of the list in its own session, its formula cells
// appended to `list`.
void RetrieveFormulas(JobContext& context, const workbooks::WorkbookList& workbooks, FormulaList& list);

// "2. Edit Selected Formula": the ticked rows grouped by workbook (GroupByWorkbook); each workbook
// is opened once in its own session, every row of it set in list order, saved once in place and
// the session ended. A ticked row without a New Formula is passed over (unless `withEmpty`):
// writing the empty text would empty a formula cell the user never edited. A row's own failures
// (its sheet, its formula) are reported at its steps; a workbook that cannot be opened or saved
// is reported once, at that step. When the observer asks to stop, the job stops before the next
// workbook, unticks the rows written and says so instead of "Done.".
ApplyOutcome ApplyEdits(JobContext& context, FormulaList& list, bool withEmpty = false);

// The double-click edit: asks for a new formula for the selected row, offering the retrieved one.
// Cancel or a blank answer changes nothing; any other text is stored exactly as typed.
void EditNewFormula(FormulaList& list, std::optional<qsizetype> selected, platform::Dialogs& dialogs);

// "Clear List" of the formula list and its "Help".
void ClearFormulaList(platform::ErrorReporter& reporter, FormulaList& list);
void ShowFormulaHelp(platform::ErrorReporter& reporter, platform::Dialogs& dialogs);

} // namespace formulas
