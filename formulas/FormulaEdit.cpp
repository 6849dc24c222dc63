/*
 * Holds the formula list's small handlers and the start-up text shown when no spreadsheet engine
 * instance can be made. The double-click edit stores a typed replacement for the selected row.
 * Clear List and Help each run their one action as a step of a platform::Guard, which passes any
 * failure to the error reporter.
 */
#include "formulas/FormulaJobs.h"
#include "platform/Guard.h"

namespace formulas {

namespace {

// Blank means nothing but spaces; other white space counts as text, as in the input box's own
// trimming.
bool isBlank(const QString& text)
{
    // Empty text has no characters, so it counts as blank too; only the space character is
    // checked.
    for (QChar ch : text)
        if (ch != QLatin1Char(' '))
            return false;
    return true;
}

} // namespace

QString EngineMissingText()
{
    return QStringLiteral(
        "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
        "1. Please make sure Excel is installed on this computer.\r\n\r\n"
        "2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
        "interrupting window (such as an Excel file recovery window).\r\n\r\n"
        "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
        "without any interrupting messages.\r\n\r\n"
        "4. All versions of Excel are supported by this software except for the rare Excel Starter and "
        "Student editions.");
}

void EditNewFormula(FormulaList& list, std::optional<qsizetype> selected, platform::Dialogs& dialogs)
{
    // The index is not checked against rowCount here; list.row() throws platform::Failure for a
    // row that does not exist.
    if (list.rowCount() == 0 || !selected)
        return;
    // The retrieved Formula is offered as the default answer, not a replacement typed earlier.
    const QString text = dialogs.input(EditPrompt, EditTitle, list.row(*selected).Formula);
    // An answer of "   " is dropped, but " =A1" or a tab is stored unchanged.
    if (isBlank(text))
        return;
    list.setNewFormula(*selected, text);
}

void ClearFormulaList(platform::ErrorReporter& reporter, FormulaList& list)
{
    platform::Guard g(reporter, ClearListLocation);
    g(100, [&] { list.clear(); });
}

void ShowFormulaHelp(platform::ErrorReporter& reporter, platform::Dialogs& dialogs)
{
    platform::Guard g(reporter, HelpLocation);
    g(100, [&] { dialogs.message(HelpText); });
}

} // namespace formulas
