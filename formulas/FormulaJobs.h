#pragma once

// The two spreadsheet jobs of the main window ("1. Retrieving Formulas" and "2. Edit Selected
// Formula") and the formula list's small handlers, written against the window's parts they need
// so that the window, the command line and tests run the same code.

#include "formulas/EngineProvider.h"
#include "formulas/FormulaList.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/spreadsheet/Engine.h"
#include "workbooks/WorkbookList.h"

#include <QString>

#include <functional>
#include <optional>

namespace formulas {

// Mouse pointer values of the main window that the jobs set.
inline constexpr int PointerDefault = 0;
inline constexpr int PointerHourglass = 11;

// What a job needs of the main window.
struct JobContext
{
    platform::ErrorReporter& reporter;
    platform::Dialogs& dialogs;
    EngineProvider& engines;
    bool& Busy; // shared by both jobs: a click on either while one runs returns at once
    std::function<void(int)> setMousePointer;
};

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

// "2. Edit Selected Formula": every ticked row, in list order, in its own session: the cell gets
// the row's New Formula and the workbook is saved in place. A ticked row without a New Formula is
// passed over: writing the empty text would empty a formula cell the user never edited.
void ApplyEdits(JobContext& context, const FormulaList& list);

// The double-click edit: asks for a new formula for the selected row, offering the retrieved one.
// Cancel or a blank answer changes nothing; any other text is stored exactly as typed.
void EditNewFormula(FormulaList& list, std::optional<qsizetype> selected, platform::Dialogs& dialogs);

// "Clear List" of the formula list and its "Help".
void ClearFormulaList(platform::ErrorReporter& reporter, FormulaList& list);
void ShowFormulaHelp(platform::ErrorReporter& reporter, platform::Dialogs& dialogs);

} // namespace formulas
