#pragma once

#include "formulas/Backups.h"
#include "formulas/FormulaJobs.h"
#include "formulas/Problems.h"
#include "platform/Dialogs.h"
#include "platform/spreadsheet/Links.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace platform::gui {
class HeaderSorting;
}

namespace app {

// The links of a set of workbooks to other workbooks, DDE servers and OLE objects, one row per
// link with the columns of `quillon-cli links`: sortable by a click on a header, filtered to the
// broken links on request, copied as text, and re-pointed ("Change Source...") for the selected
// links as `quillon-cli relink` does it: each workbook saved once and atomically after its backup
// copy (so that "Undo Last Edit Run" puts it back), the workbooks that fail listed in the
// problem table, the table read again afterwards.
class LinksDialog final : public QDialog
{
    Q_OBJECT
public:
    // `workbooks` by their full paths; their links are read at once. The dialogs answer the
    // questions (the new target of Change Source) and show the problem table.
    // `showProblems` shows the problem table after a Change Source that some workbooks failed.
    LinksDialog(QStringList workbooks, platform::Dialogs& dialogs, formulas::BackupStore& backups,
                formulas::ProblemLog& problems, std::function<void()> showProblems,
                QWidget* parent = nullptr);
    ~LinksDialog() override;

    enum Column { FilenameColumn, LinkColumn, StoredColumn, KindColumn, FoundColumn, FormulasColumn };
    static const QStringList Headers;

    // Reads the links of the workbooks again, keeping the order the table is sorted in.
    void refresh();
    // Puts the rows shown, in the order shown, on the clipboard as tab-separated text.
    void copyAsText();
    // Asks the new target of each target among the selected links, then re-points them.
    void changeSource();
    // Shows only the links whose target is not found, or every link.
    void showBrokenOnly(bool on);

    // The rows shown, in the order shown, each as its column texts.
    std::vector<QStringList> shownRows() const;
    // The rows as copyAsText puts them on the clipboard.
    QString shownText() const;

    // Told the workbooks a Change Source saved, by their full paths.
    std::function<void(const QStringList& saved)> onSaved;

    QTableWidget* const table;
    QCheckBox* const brokenOnly;
    QLabel* const summary;
    QPushButton* const copyButton;
    QPushButton* const changeButton;
    platform::gui::HeaderSorting* const sorting;

private:
    struct Row
    {
        QString workbook;
        platform::spreadsheet::WorkbookLink link;
    };
    // The rows behind the selected, shown rows of the table, in the order shown.
    std::vector<const Row*> selectedLinks() const;
    void fill();
    // The hourglass while a job works.
    void setBusyPointer(bool on);
    formulas::JobContext jobContext(platform::ErrorReporter& reporter, bool& busy);

    QStringList m_workbooks;
    platform::Dialogs& m_dialogs;
    formulas::BackupStore& m_backups;
    formulas::ProblemLog& m_problems;
    std::function<void()> m_showProblems;
    std::vector<Row> m_rows;
    QStringList m_unread; // "path: reason" of the workbooks whose links could not be read
    bool m_busyPointer = false;
};

} // namespace app
