#pragma once

#include "formulas/Backups.h"
#include "formulas/FindReplace.h"
#include "formulas/Problems.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace app {

class FormulaListView;

struct FormulaListMenuServices
{
    platform::Dialogs& dialogs;
    platform::FileChooser& files;
    formulas::BackupStore& backups;
    // The workbooks the last retrieval or apply job could not deal with.
    const formulas::ProblemLog& problems;
    // True while a job runs: the menu's actions wait for it to end.
    std::function<bool()> busy;
};

// The formula list's context menu: bulk work on the rows beside the window's own buttons. It
// changes only New Formula texts and ticks (nothing is written to a workbook until the user
// applies), except "Undo Last Edit Run", which puts back the workbooks as they were before the
// last apply run saved them.
class FormulaListMenu : public QObject
{
    Q_OBJECT
public:
    FormulaListMenu(FormulaListView& list, FormulaListMenuServices services);

    QMenu* menu() const { return m_menu; }

    void findAndReplace();
    void tickAll();
    void untickAll();
    void exportList();
    void importList();
    void undoLastEditRun();
    void showProblems();

    // Shows the Find and Replace dialog over the rows and answers its plan, or nullopt on Cancel.
    // Tests put their own answer here.
    std::function<std::optional<formulas::ReplacePlan>(std::vector<formulas::ReplaceSource>)> askReplace;

    static const QString CsvFilter;

private:
    void setAllTicks(bool ticked);
    void applyUpdates(const std::vector<formulas::RowUpdate>& updates);
    QString refusalLines(const std::vector<formulas::RowRefusal>& refused) const;
    QString placeOf(qsizetype index) const;

    FormulaListView& m_list;
    FormulaListMenuServices m_services;
    QMenu* m_menu;
};

} // namespace app
