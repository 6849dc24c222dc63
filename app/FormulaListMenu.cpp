/*
 * Backs the formula list's context menu, built once in the constructor: each action reads the rows
 * of the list view, hands them to the formulas layer (a find-and-replace plan, CSV matching, the
 * backup store) and writes back only New Formula texts and ticks through applyUpdates, then
 * reports through m_dialogs. The actions are enabled or disabled together each time the menu
 * opens, from the busy callback. The two exports share a remembered save folder. Undo restores the
 * backed-up workbooks and then, if engines were set, reads their Formula column back from the
 * files.
 */
#include "app/FormulaListMenu.h"

#include "app/FindReplaceDialog.h"
#include "app/FormulaListView.h"
#include "formulas/Csv.h"
#include "formulas/FormulaJobs.h"
#include "formulas/ListWorkbook.h"
#include "formulas/SpreadsheetSession.h"
#include "platform/Failure.h"
#include "platform/spreadsheet/common/AtomicSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QSet>

#include <algorithm>

namespace app {

namespace {

// Column numbers come from the model, so the texts read and written here land in the same columns
// the view shows.
constexpr int FilenameColumn = FormulaListModel::FilenameColumn;
constexpr int SheetnameColumn = FormulaListModel::SheetnameColumn;
constexpr int CellColumn = FormulaListModel::CellColumn;
constexpr int FormulaColumn = FormulaListModel::FormulaColumn;
constexpr int NewFormulaColumn = FormulaListModel::NewFormulaColumn;

// Long lists in a message box are cut after this many lines.
constexpr qsizetype ListedLines = 20;

// Keeps the first 20 lines and counts the rest, so 25 lines become 20 plus "... and 5 more";
// exactly 20 lines get no tail, and an empty list gives an empty string.
QString cutList(const QStringList& lines)
{
    QStringList shown = lines.mid(0, ListedLines);
    if (lines.size() > ListedLines)
        shown << QStringLiteral("... and %1 more").arg(lines.size() - ListedLines);
    return shown.join(u'\n');
}

// "2026-12-12T22-30-05" as "2026-12-12 22:30:05".
QString runTime(const QString& runName)
{
    // Only the first 19 characters are used; a shorter name is returned as it is, without the
    // replacements. In the example, positions 10, 13 and 16 hold the 'T' and the two dashes of the
    // time part.
    QString time = runName.left(19);
    if (time.size() == 19) {
        time[10] = u' ';
        time[13] = u':';
        time[16] = u':';
    }
    return time;
}

} // namespace

const QString FormulaListMenu::CsvFilter = QStringLiteral("CSV Files (*.csv)|*.csv");
const QString FormulaListMenu::WorkbookFilter = QStringLiteral("Excel Workbook (*.xlsx)|*.xlsx");
const QString FormulaListMenu::ImportFilter =
    QStringLiteral("Formula Lists|*.csv;*.xlsx;*.ods|CSV Files (*.csv)|*.csv|Workbooks|*.xlsx;*.ods");

// The list becomes the parent, so the menu object lives as long as the list. m_files starts at the
// Qt chooser until setFileChooser replaces it.
FormulaListMenu::FormulaListMenu(FormulaListView& list, platform::Dialogs& dialogs,
                                 std::function<bool()> busy)
    : QObject(&list), m_list(list), m_dialogs(dialogs), m_busy(std::move(busy)),
      m_backups(formulas::BackupStore::defaultRoot()), m_files(&m_qtFiles), m_menu(new QMenu(&list))
{
    // of() finds the menu by this name among the list's direct children, so the name must not
    // change.
    setObjectName(QStringLiteral("FormulaListMenu"));
    m_qtFiles.setParent(list.window());
    m_menu->addAction(QStringLiteral("Find and Replace..."), this, [this] { findAndReplace(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Tick All"), this, [this] { tickAll(); });
    m_menu->addAction(QStringLiteral("Untick All"), this, [this] { untickAll(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Export List to CSV..."), this, [this] { exportList(); });
    m_menu->addAction(QStringLiteral("Export List to Workbook..."), this, [this] { exportWorkbook(); });
    m_menu->addAction(QStringLiteral("Import New Formulas from CSV..."), this, [this] { importList(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Undo Last Edit Run"), this, [this] { undoLastEditRun(); });
    m_menu->addAction(QStringLiteral("Show Problems..."), this, [this] { showProblems(); });
    // Enablement is decided each time the menu opens: with no busy callback every action stays
    // enabled, and while it answers true all of them are disabled, including the ones that only
    // touch ticks.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        const bool idle = !m_busy || !m_busy();
        for (QAction* action : m_menu->actions())
            action->setEnabled(idle);
    });

    // With this policy the view emits customContextMenuRequested with a viewport position, which
    // is mapped to global coordinates for exec.
    m_list.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_menu->exec(m_list.viewport()->mapToGlobal(pos)); });

    // The default answer runs the dialog modally over the window; a rejected dialog means no plan
    // and no change.
    askReplace = [this](std::vector<formulas::ReplaceSource> rows,
                        QStringList places) -> std::optional<formulas::ReplacePlan> {
        FindReplaceDialog dialog(std::move(rows), std::move(places), m_list.window());
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.plan();
    };
}

// Searches only direct children, which is where the constructor puts the menu; a list that never
// got a menu answers nullptr.
FormulaListMenu* FormulaListMenu::of(const FormulaListView& list)
{
    return list.findChild<FormulaListMenu*>(QStringLiteral("FormulaListMenu"), Qt::FindDirectChildrenOnly);
}

// A row's place as "file, sheet!cell", for example "Book.xlsx, Data!B4", used both in the find
// dialog and in messages.
QString FormulaListMenu::placeOf(qsizetype index) const
{
    return QStringLiteral("%1, %2!%3")
        .arg(m_list.text(index, FilenameColumn), m_list.text(index, SheetnameColumn),
             m_list.text(index, CellColumn));
}

// One "place: new formula (reason)" line per refused row, cut to 20 lines.
QString FormulaListMenu::refusalLines(const std::vector<formulas::RowRefusal>& refused) const
{
    QStringList lines;
    for (const formulas::RowRefusal& row : refused)
        lines << QStringLiteral("%1: %2 (%3)").arg(placeOf(row.index), row.newFormula, row.reason);
    return cutList(lines);
}

// Indexes are checked against the current row count, and an update outside it is skipped silently.
// Only the New Formula text and the tick of a row change.
void FormulaListMenu::applyUpdates(const std::vector<formulas::RowUpdate>& updates)
{
    for (const formulas::RowUpdate& update : updates) {
        if (update.index < 0 || update.index >= m_list.rowCount())
            continue; // the list was cleared meanwhile
        m_list.setText(update.index, NewFormulaColumn, update.newFormula);
        m_list.setTicked(update.index, update.tick);
    }
}

// Rows and places are built in the same index order, so the indexes in the plan's updates and
// refusals refer straight to list rows. Updates are applied before the refusals are shown, and
// refused rows keep their texts.
void FormulaListMenu::findAndReplace()
{
    std::vector<formulas::ReplaceSource> rows;
    rows.reserve(static_cast<std::size_t>(m_list.rowCount()));
    for (qsizetype i = 0; i < m_list.rowCount(); ++i)
        rows.push_back({m_list.text(i, FormulaColumn), m_list.text(i, NewFormulaColumn), m_list.isTicked(i),
                        m_list.isRowSelected(i)});
    QStringList places;
    places.reserve(m_list.rowCount());
    for (qsizetype i = 0; i < m_list.rowCount(); ++i)
        places << placeOf(i);
    const std::optional<formulas::ReplacePlan> plan = askReplace(std::move(rows), std::move(places));
    if (!plan)
        return;
    applyUpdates(plan->updates);
    if (!plan->refused.empty())
        m_dialogs.message(
            QStringLiteral("These rows stay as they are, since their new formula would not be valid:\n\n") +
            refusalLines(plan->refused));
}

// One model call sets every row's tick rather than a loop over rows.
void FormulaListMenu::setAllTicks(bool ticked)
{
    m_list.rows().setAllTicked(ticked);
}

void FormulaListMenu::tickAll()
{
    setAllTicks(true);
}

void FormulaListMenu::untickAll()
{
    setAllTicks(false);
}

// Rows in list order with all five columns as std::string; both exports use it, so the CSV and the
// workbook carry the same rows.
std::vector<formulas::csv::ListRow> FormulaListMenu::listRows() const
{
    std::vector<formulas::csv::ListRow> rows;
    rows.reserve(static_cast<std::size_t>(m_list.rowCount()));
    for (qsizetype i = 0; i < m_list.rowCount(); ++i)
        rows.push_back({m_list.text(i, FilenameColumn).toStdString(),
                        m_list.text(i, SheetnameColumn).toStdString(),
                        m_list.text(i, CellColumn).toStdString(), m_list.text(i, FormulaColumn).toStdString(),
                        m_list.text(i, NewFormulaColumn).toStdString(), 0});
    return rows;
}

// For example, with nothing saved yet and a first row "/data/a.xlsx", the CSV export offers
// "/data/Formulas.csv"; an empty list or a relative filename offers the bare name.
QString FormulaListMenu::suggestedSavePath(const QString& name) const
{
    QString folder = m_lastSaveFolder;
    if (folder.isEmpty() && m_list.rowCount() > 0) {
        const QFileInfo first(m_list.text(0, FilenameColumn));
        if (first.isAbsolute())
            folder = first.absolutePath();
    }
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// Called as soon as the dialog answers, before writing, so a failed write still moves the next
// dialog to that folder.
void FormulaListMenu::rememberSaveFolder(const QString& path)
{
    m_lastSaveFolder = QFileInfo(path).absolutePath();
}

// An empty path means the dialog was cancelled, and nothing is written.
void FormulaListMenu::exportList()
{
    const QString path = m_files->saveFile(QStringLiteral("Export List to CSV"), CsvFilter,
                                           suggestedSavePath(QStringLiteral("Formulas.csv")));
    if (path.isEmpty())
        return;
    rememberSaveFolder(path);
    const std::string text = formulas::csv::listText(listRows());
    namespace common = platform::spreadsheet::common;
    // The path is converted with QFile::encodeName for the local file system. Only FileError is
    // caught here; any other exception propagates to the caller.
    const std::string file = QFile::encodeName(path).toStdString();
    try {
        common::writeFileAtomically(file, "the list", common::permissionsForFile(file),
                                    [&](common::SaveOutput& out) { out.write(text); });
    } catch (const common::FileError& error) {
        m_dialogs.message(
            QStringLiteral("Cannot write %1: %2").arg(path, QString::fromStdString(error.reason())),
            platform::Dialogs::Buttons::Ok, platform::Dialogs::Icon::Exclamation);
        return;
    }
    m_dialogs.message(
        QStringLiteral("The list is in %1. To open it in a spreadsheet without evaluating the "
                       "formulas, import its columns as text (or use \"Export List to Workbook...\").")
            .arg(path));
}

// Only EngineError is caught and reported; on success no message is shown, unlike the CSV export.
void FormulaListMenu::exportWorkbook()
{
    const QString path = m_files->saveFile(QStringLiteral("Export List to Workbook"), WorkbookFilter,
                                           suggestedSavePath(QStringLiteral("Formulas.xlsx")));
    if (path.isEmpty())
        return;
    rememberSaveFolder(path);
    try {
        formulas::writeListWorkbook(path.toStdString(), listRows());
    } catch (const platform::spreadsheet::EngineError& error) {
        m_dialogs.message(
            QStringLiteral("The list was not exported: %1").arg(QString::fromUtf8(error.description())),
            platform::Dialogs::Buttons::Ok, platform::Dialogs::Icon::Exclamation);
    }
}

// Asks for a single file; a cancelled dialog ends the import with no change.
void FormulaListMenu::importList()
{
    platform::Dialogs::OpenFilesRequest request;
    request.title = QStringLiteral("Import New Formulas from CSV");
    request.filter = ImportFilter;
    request.multiSelect = false;
    const QString path = m_dialogs.openFiles(request);
    if (path.isEmpty())
        return;
    const auto fail = [&](const QString& reason) {
        m_dialogs.message(QStringLiteral("Cannot read %1: %2").arg(path, reason),
                          platform::Dialogs::Buttons::Ok, platform::Dialogs::Icon::Exclamation);
    };
    // A workbook's rows are sheet rows; a CSV file's records begin on lines.
    const bool workbook = formulas::isListWorkbook(path.toStdString());
    // A read error ends the import before any list row changes.
    const formulas::csv::ListFile list = formulas::readListFile(path.toStdString());
    if (!list.error.isEmpty())
        return fail(list.error);

    // Keys are built in list order, so the indexes of the matched updates refer to list rows.
    std::vector<formulas::csv::ListKey> keys;
    for (qsizetype i = 0; i < m_list.rowCount(); ++i)
        keys.push_back(
            {m_list.text(i, FilenameColumn), m_list.text(i, SheetnameColumn), m_list.text(i, CellColumn)});
    const formulas::csv::ImportResult result = formulas::csv::matchImport(list, keys);
    applyUpdates(result.updates);

    // A file row with an empty New Formula clears the list row's, which is no formula taken.
    const auto took =
        std::count_if(result.updates.begin(), result.updates.end(),
                      [](const formulas::RowUpdate& update) { return !update.newFormula.isEmpty(); });
    // Counts only updates with a non-empty formula: three matched rows of which one has an empty
    // New Formula give "2 rows".
    QString text = QStringLiteral("%1 rows of the list took their New Formula from %2.")
                       .arg(static_cast<qsizetype>(took))
                       .arg(path);
    // Unmatched file rows are numbered as "row" for a workbook and "line" for a CSV file, with the
    // count before the cut list.
    if (!result.unmatched.empty()) {
        QStringList lines;
        for (const formulas::csv::ListRow& row : result.unmatched)
            lines << QStringLiteral("%1 %2: %3, %4!%5")
                         .arg(workbook ? QStringLiteral("row") : QStringLiteral("line"))
                         .arg(row.line)
                         .arg(QString::fromStdString(row.filename), QString::fromStdString(row.sheetname),
                              QString::fromStdString(row.cell));
        text += QStringLiteral("\n\n%1 rows of the file match no row of the list:\n")
                    .arg(static_cast<qsizetype>(result.unmatched.size())) +
                cutList(lines);
    }
    if (!result.refused.empty())
        text +=
            QStringLiteral("\n\nThese rows stay as they are, since their new formula would not be valid:\n") +
            refusalLines(result.refused);
    m_dialogs.message(text);
}

// Nothing is restored until the user answers Yes, and with no recorded run only a message appears.
void FormulaListMenu::undoLastEditRun()
{
    const std::optional<formulas::RestorePlan> plan = m_backups.planUndo();
    if (!plan) {
        m_dialogs.message(QStringLiteral("There is no edit run to undo."));
        return;
    }
    QStringList workbooks;
    for (const formulas::RestoreEntry& entry : plan->entries)
        workbooks << entry.original;
    const QString when = runTime(plan->runName);
    QString question =
        (workbooks.size() == 1
             ? QStringLiteral("Put back this workbook as it was before the edit run of %1?\n\n").arg(when)
             : QStringLiteral("Put back these %1 workbooks as they were before the edit run of %2?\n\n")
                   .arg(workbooks.size())
                   .arg(when)) +
        cutList(workbooks);
    // The workbooks changed after the run are listed too, and their presence switches the question
    // to default No.
    const QStringList changed = plan->changedSince();
    if (!changed.isEmpty())
        question +=
            (changed.size() == 1
                 ? QStringLiteral(
                       "\n\nThis workbook was changed since that run; those changes will be lost:\n")
                 : QStringLiteral(
                       "\n\nThese workbooks were changed since that run; those changes will be lost:\n")) +
            cutList(changed);
    // Where later changes would be lost, Enter answers No.
    const platform::Dialogs::Buttons buttons =
        changed.isEmpty() ? platform::Dialogs::Buttons::YesNo : platform::Dialogs::Buttons::YesNoDefaultNo;
    if (m_dialogs.message(question, buttons) != platform::Dialogs::Answer::Yes)
        return;
    // Only the workbooks actually put back are read again. The final message shows the exclamation
    // icon if any restore failed or any workbook could not be read.
    const formulas::RestoreOutcome outcome = m_backups.restore(*plan);
    const QStringList unread = refreshFormulas(outcome.restored);
    QString text = outcome.restored.size() == 1
                       ? QStringLiteral("1 workbook was put back.")
                       : QStringLiteral("%1 workbooks were put back.").arg(outcome.restored.size());
    if (!outcome.failures.isEmpty())
        text += QStringLiteral("\n\nThese could not be put back:\n") + cutList(outcome.failures);
    if (!unread.isEmpty())
        text += QStringLiteral("\n\nThe Formula column of these workbooks could not be read again:\n") +
                cutList(unread);
    m_dialogs.message(text, platform::Dialogs::Buttons::Ok,
                      outcome.failures.isEmpty() && unread.isEmpty() ? platform::Dialogs::Icon::None
                                                                     : platform::Dialogs::Icon::Exclamation);
}

// Without engines it returns an empty list and leaves the Formula column as it was.
QStringList FormulaListMenu::refreshFormulas(const QStringList& restored)
{
    QStringList unread;
    if (m_engines == nullptr)
        return unread;
    // Rows match a restored path only if their Filename text is the same string, and each workbook
    // is opened once for all of its rows.
    const QSet<QString> wanted(restored.begin(), restored.end());
    // The rows of each workbook put back, workbooks in the order of their first row.
    QStringList order;
    QHash<QString, std::vector<qsizetype>> rowsOf;
    for (qsizetype i = 0; i < m_list.rowCount(); ++i) {
        const QString filename = m_list.text(i, FilenameColumn);
        if (!wanted.contains(filename))
            continue;
        std::vector<qsizetype>& rows = rowsOf[filename];
        if (rows.empty())
            order << filename;
        rows.push_back(i);
    }
    // The key joins sheet and cell with a unit separator and upper-cases the cell, so a row "a1"
    // finds a cell listed as "A1"; the sheet name must match exactly.
    const auto place = [](const QString& sheet, const QString& cell) {
        return sheet + QChar(u'\x1f') + cell.toUpper();
    };
    for (const QString& path : order) {
        QHash<QString, QString> formulaAt;
        try {
            const std::unique_ptr<formulas::SpreadsheetSession> session =
                formulas::OpenInNewInstance(path, *m_engines);
            session->setDisplayAlerts(false);
            formulas::MemoryFormulaList found;
            formulas::ListWorkbookFormulas(session->workbook(), found);
            session->quit();
            for (const formulas::FormulaRow& row : found.rows())
                formulaAt.insert(place(row.Sheetname, row.Cell), row.Formula);
        } catch (const platform::Failure& failure) {
            unread << QStringLiteral("%1: %2").arg(path, failure.description());
            continue;
        } catch (const std::exception& error) {
            unread << QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what()));
            continue;
        }
        // A cell that holds no formula any more shows none.
        for (const qsizetype i : rowsOf.value(path))
            m_list.setText(
                i, FormulaColumn,
                formulaAt.value(place(m_list.text(i, SheetnameColumn), m_list.text(i, CellColumn))));
    }
    return unread;
}

// The problems recorded by the last run are shown as a two-column table of workbook and reason;
// with none a plain message appears.
void FormulaListMenu::showProblems()
{
    if (m_problems.empty()) {
        m_dialogs.message(QStringLiteral("No workbook failed in the last retrieval or edit run."));
        return;
    }
    platform::Dialogs::Table table;
    table.text = QStringLiteral("These workbooks could not be dealt with:");
    table.headers = QStringList{QStringLiteral("Workbook"), QStringLiteral("Reason")};
    for (const formulas::Problem& problem : m_problems.problems())
        table.rows.push_back({problem.file, problem.reason});
    m_dialogs.showTable(table);
}

} // namespace app
