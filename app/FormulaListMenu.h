#pragma once

#include "formulas/Backups.h"
#include "formulas/Csv.h"
#include "formulas/EngineProvider.h"
#include "formulas/FindReplace.h"
#include "formulas/Problems.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"
#include "platform/gui/QtFileChooser.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace app {

class FormulaListView;
class LinksDialog;

// The formula list's context menu: bulk work on the rows beside the window's own buttons. It
// changes only New Formula texts and ticks (nothing is written to a workbook until the user
// applies), except "Undo Last Edit Run", which puts back the workbooks as they were before the
// last apply run saved them.
class FormulaListMenu : public QObject
{
    Q_OBJECT
public:
    // Installs the menu on the list, whose child it becomes. `busy` answers true while a job runs:
    // the menu's actions wait for it to end. Copies go under BackupStore::defaultRoot(); files are
    // saved through Qt's save dialog.
    FormulaListMenu(FormulaListView& list, platform::Dialogs& dialogs, std::function<bool()> busy);

    // The menu installed on the list, or nullptr.
    static FormulaListMenu* of(const FormulaListView& list);

    QMenu* menu() const { return m_menu; }

    // Where the apply job keeps its copies, and where the jobs record the workbooks that failed.
    formulas::BackupStore& backups() { return m_backups; }
    formulas::ProblemLog& problems() { return m_problems; }

    void setBackupRoot(const QString& root) { m_backups = formulas::BackupStore(root); }
    void setFileChooser(platform::FileChooser& files) { m_files = &files; }
    // The engines that read workbooks put back by "Undo Last Edit Run" again, so that the Formula
    // column of their rows shows what the workbooks hold; without them the column is left alone.
    void setEngines(formulas::EngineProvider& engines) { m_engines = &engines; }

    void findAndReplace();
    void tickAll();
    void untickAll();
    void exportList();
    void exportWorkbook();
    void importList();
    void undoLastEditRun();
    void showProblems();
    // The links of the workbooks of the list (by their Filename, in list order).
    void showLinks();

    // Shows the Links window; tests drive it here instead of a person.
    std::function<void(LinksDialog&)> runLinks;

    // Shows the Find and Replace dialog over the rows (each with its place, "workbook, sheet!cell")
    // and answers its plan, or nullopt on Cancel. Tests put their own answer here.
    std::function<std::optional<formulas::ReplacePlan>(std::vector<formulas::ReplaceSource>, QStringList)>
        askReplace;

    static const QString CsvFilter;
    static const QString WorkbookFilter;
    static const QString ImportFilter;

private:
    void setAllTicks(bool ticked);
    std::vector<formulas::csv::ListRow> listRows() const;
    void applyUpdates(const std::vector<formulas::RowUpdate>& updates);
    QString refusalLines(const std::vector<formulas::RowRefusal>& refused) const;
    QString placeOf(qsizetype index) const;
    // Where a save dialog starts: the folder of the last file saved from the menu, else the folder
    // of the first listed workbook, with `name` offered in it.
    QString suggestedSavePath(const QString& name) const;
    void rememberSaveFolder(const QString& path);
    // Reads each restored workbook that has rows in the list and sets their Formula column to
    // what its cells hold now. Answers "path: reason" for the workbooks that could not be read.
    QStringList refreshFormulas(const QStringList& restored);

    FormulaListView& m_list;
    platform::Dialogs& m_dialogs;
    std::function<bool()> m_busy;
    formulas::BackupStore m_backups;
    formulas::ProblemLog m_problems;
    platform::gui::QtFileChooser m_qtFiles;
    platform::FileChooser* m_files;
    QMenu* m_menu;
    QString m_lastSaveFolder;
    formulas::EngineProvider* m_engines = nullptr;
};

} // namespace app
