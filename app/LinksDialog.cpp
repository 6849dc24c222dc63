/*
 * Builds the links dialog and keeps its table in step with a list of rows read from the workbooks.
 * refresh runs the link-listing job and collects one Row per link, plus a "path: reason" text for
 * each workbook that failed; fill then rebuilds the table and summary from those rows. Each table
 * item stores the index of its Row under Qt::UserRole, so sorting and hiding never lose track of
 * the data; showBrokenOnly, selectedLinks and shownRows read the table in its current visual order
 * through that index. changeSource asks for new targets, runs the relink job with a backup run and
 * a problem collector, and then calls refresh.
 */
#include "app/LinksDialog.h"

#include "formulas/EngineProvider.h"
#include "formulas/LinkJobs.h"
#include "formulas/WorkbookTurn.h"
#include "platform/gui/HeaderSorting.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <map>

namespace app {

namespace {

namespace ss = platform::spreadsheet;

// Lists in the summary are cut after this many lines.
constexpr qsizetype ListedLines = 5;

// Keeps the first ListedLines lines and adds a count of the rest, so seven lines become five plus
// "... and 2 more".
QString cutList(const QStringList& lines)
{
    QStringList shown = lines.mid(0, ListedLines);
    if (lines.size() > ListedLines)
        shown << QStringLiteral("... and %1 more").arg(lines.size() - ListedLines);
    return shown.join(u'\n');
}

// Uses the singular word only for exactly one: plural(1, "link", "links") gives "1 link", and 0
// gives "0 links".
QString plural(qsizetype n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// DDE links get an empty cell because their target is never looked up; every other kind shows yes
// or no.
QString foundText(const ss::WorkbookLink& link)
{
    if (link.kind == ss::WorkbookLink::Kind::Dde)
        return QString();
    return link.found ? QStringLiteral("yes") : QStringLiteral("no");
}

// A DDE link is never counted as broken, which matches the empty Found cell from foundText.
bool broken(const ss::WorkbookLink& link)
{
    return link.kind != ss::WorkbookLink::Kind::Dde && !link.found;
}

// The failures of a link job, kept for the summary or counted; the workbooks are listed
// against them by the job's problem collector.
class KeptFailures final : public platform::ErrorReporter
{
public:
    // Only the latest description is kept; the reporter's other two arguments are dropped. refresh
    // reads it right after a workbook fails.
    void report(const QString&, int, const QString& description) override { last = description; }
    QString last;
};

} // namespace

const QStringList LinksDialog::Headers = {QStringLiteral("Filename"), QStringLiteral("Link"),
                                          QStringLiteral("Stored"),   QStringLiteral("Kind"),
                                          QStringLiteral("Found"),    QStringLiteral("Formulas")};

// sorting is built from *table in the initialiser list, so table must stay declared before sorting
// in the class.
LinksDialog::LinksDialog(QStringList workbooks, platform::Dialogs& dialogs, formulas::BackupStore& backups,
                         formulas::ProblemLog& problems, std::function<void()> showProblems, QWidget* parent)
    : QDialog(parent), table(new QTableWidget(0, static_cast<int>(Headers.size()), this)),
      brokenOnly(new QCheckBox(QStringLiteral("Broken links only"), this)), summary(new QLabel(this)),
      copyButton(new QPushButton(QStringLiteral("Copy as Text"), this)),
      changeButton(new QPushButton(QStringLiteral("Change Source..."), this)),
      sorting(platform::gui::HeaderSorting::install(*table)), m_workbooks(std::move(workbooks)),
      m_dialogs(dialogs), m_backups(backups), m_problems(problems), m_showProblems(std::move(showProblems))
{
    setWindowTitle(QStringLiteral("Links"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    table->setHorizontalHeaderLabels(Headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);

    auto* row = new QHBoxLayout;
    row->addWidget(brokenOnly);
    row->addStretch(1);
    row->addWidget(changeButton);
    row->addWidget(copyButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    row->addWidget(buttons);
    layout->addLayout(row);

    connect(brokenOnly, &QCheckBox::toggled, this, [this](bool on) { showBrokenOnly(on); });
    connect(copyButton, &QPushButton::clicked, this, [this] { copyAsText(); });
    connect(changeButton, &QPushButton::clicked, this, [this] { changeSource(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The default size is capped at nine tenths of the screen's available area. For example, an
    // area of 1000×700 gives 900×630, and the result is 900×460.
    QSize size(980, 460);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size);
    // The links are read in the constructor, so the dialog opens already filled, or with its
    // failures in the summary.
    refresh();
}

LinksDialog::~LinksDialog()
{
    setBusyPointer(false);
}

// The flag keeps override-cursor calls paired, one set for each restore, because Qt stacks
// override cursors. A repeated call does nothing.
void LinksDialog::setBusyPointer(bool on)
{
    if (on == m_busyPointer)
        return;
    m_busyPointer = on;
    if (on)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

formulas::JobContext LinksDialog::jobContext(platform::ErrorReporter& reporter, bool& busy)
{
    // This is a function-local static, so every dialog and every job in the process shares the
    // same engine choices.
    static formulas::ChosenEngines engines;
    // The job's pointer requests turn the hourglass into the busy pointer; any other pointer value
    // restores the normal one.
    formulas::JobContext context{reporter, m_dialogs, engines, busy, [this](int pointer) {
                                     setBusyPointer(pointer == formulas::PointerHourglass);
                                 }};
    context.workers = formulas::TurnWorkersForMachine();
    return context;
}

void LinksDialog::refresh()
{
    // Both lists are emptied first, so a workbook that now fails or has lost its links leaves no
    // stale rows.
    m_rows.clear();
    m_unread.clear();
    KeptFailures failures;
    bool busy = false;
    formulas::JobContext context = jobContext(failures, busy);
    // The guard restores the pointer when refresh returns, even if the job left the hourglass on.
    const auto pointerBack = qScopeGuard([this] { setBusyPointer(false); });
    formulas::ListLinks(context, m_workbooks, [&](formulas::WorkbookLinks& book) {
        if (book.failed) {
            // A failed workbook adds the description most recently given to the reporter, and none
            // of its links.
            m_unread << failures.last;
            return;
        }
        for (ss::WorkbookLink& link : book.links)
            m_rows.push_back({book.fullName, std::move(link)});
    });
    fill();
}

// Called after every refresh, so it rebuilds the table from m_rows and does not patch it.
void LinksDialog::fill()
{
    table->clearSelection();
    // Setting the count to zero first deletes every old item before the new rows are created.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(m_rows.size()));
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const Row& row = m_rows[r];
        const QStringList texts = {row.workbook,
                                   QString::fromStdString(row.link.shown),
                                   QString::fromStdString(row.link.stored),
                                   QString::fromLatin1(ss::kindName(row.link.kind)),
                                   foundText(row.link),
                                   QString()};
        for (int c = 0; c < FormulasColumn; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setToolTip(texts[c]);
            // The same index goes into every cell of the row, so any column leads back to its Row
            // after the table is sorted.
            item->setData(Qt::UserRole, static_cast<qulonglong>(r)); // the row it came from
            table->setItem(static_cast<int>(r), c, item);
        }
        // A number, so that 10 sorts after 9.
        auto* count = new QTableWidgetItem;
        count->setData(Qt::DisplayRole, static_cast<qulonglong>(row.link.formulas));
        count->setData(Qt::UserRole, static_cast<qulonglong>(r));
        table->setItem(static_cast<int>(r), FormulasColumn, count);
    }
    // A column below zero means no sort was chosen, so rows stay in the order the job reported
    // them.
    if (sorting->column() >= 0)
        table->sortItems(sorting->column(), sorting->order());
    // The filter runs after the sort because it walks the rows in their visual order.
    showBrokenOnly(brokenOnly->isChecked());
    table->resizeColumnToContents(FilenameColumn);
    // Both text columns fit their contents but are capped at 320 pixels, so long paths don't push
    // the other columns away.
    table->setColumnWidth(FilenameColumn, std::min(table->columnWidth(FilenameColumn), 320));
    table->resizeColumnToContents(LinkColumn);
    table->setColumnWidth(LinkColumn, std::min(table->columnWidth(LinkColumn), 320));

    // Workbooks with no links, or unreadable ones, are not in the set, so the first count can be
    // lower than the number listed.
    QSet<QString> books;
    qsizetype brokenCount = 0;
    for (const Row& row : m_rows) {
        books.insert(row.workbook);
        brokenCount += broken(row.link) ? 1 : 0;
    }
    // With 3 links, 2 linked workbooks, 4 listed and 1 broken this gives "3 links in 2 workbooks
    // of 4 listed; 1 is broken (its target is not found)."
    QString text = QStringLiteral("%1 in %2 of %3 listed; %4.")
                       .arg(plural(static_cast<qsizetype>(m_rows.size()), "link", "links"),
                            plural(books.size(), "workbook", "workbooks"))
                       .arg(m_workbooks.size())
                       .arg(brokenCount == 0 ? QStringLiteral("none is broken")
                                             : plural(brokenCount, "is broken (its target is not found)",
                                                      "are broken (their target is not found)"));
    if (!m_unread.isEmpty())
        text += QStringLiteral("\nThe links of %1 could not be read:\n")
                    .arg(plural(m_unread.size(), "workbook", "workbooks")) +
                cutList(m_unread);
    summary->setText(text);
    // The label shows at most five unreadable workbooks; the tooltip holds all of them.
    summary->setToolTip(m_unread.join(u'\n'));
}

void LinksDialog::showBrokenOnly(bool on)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, FilenameColumn);
        // A row without a Filename item gets an out-of-range index, which keeps it visible
        // whatever the filter says.
        const std::size_t from = item != nullptr ? item->data(Qt::UserRole).toULongLong() : m_rows.size();
        table->setRowHidden(r, on && from < m_rows.size() && !broken(m_rows[from].link));
    }
}

std::vector<QStringList> LinksDialog::shownRows() const
{
    std::vector<QStringList> rows;
    // Hidden rows are skipped, so copying while the filter is on copies only the broken links.
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->isRowHidden(r))
            continue;
        QStringList texts;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            texts << (item != nullptr ? item->text() : QString());
        }
        rows.push_back(texts);
    }
    return rows;
}

QString LinksDialog::shownText() const
{
    platform::Dialogs::Table shown;
    shown.text = QStringLiteral("Links to other workbooks:");
    shown.headers = Headers;
    shown.rows = shownRows();
    return platform::Dialogs::tableText(shown);
}

void LinksDialog::copyAsText()
{
    QGuiApplication::clipboard()->setText(shownText());
}

std::vector<const LinksDialog::Row*> LinksDialog::selectedLinks() const
{
    std::vector<const Row*> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, FilenameColumn);
        // A row counts only if it is visible as well as selected, so links hidden by the filter
        // are never re-pointed.
        if (item == nullptr || table->isRowHidden(r) ||
            !table->selectionModel()->isRowSelected(r, QModelIndex()))
            continue;
        const std::size_t from = item->data(Qt::UserRole).toULongLong();
        if (from < m_rows.size())
            rows.push_back(&m_rows[from]);
    }
    return rows;
}

void LinksDialog::changeSource()
{
    std::vector<const Row*> links;
    // Only links to other workbooks are kept; if DDE or OLE links are the only ones selected, the
    // message below is shown.
    for (const Row* row : selectedLinks())
        if (row->link.kind == ss::WorkbookLink::Kind::Workbook)
            links.push_back(row);
    if (links.empty()) {
        m_dialogs.message(QStringLiteral("Select the links to other workbooks to change (DDE and OLE links "
                                         "are not changed)."));
        return;
    }
    // One question per target, in the order shown; Cancel on any changes nothing.
    std::map<std::string, std::string> newTarget;
    std::vector<std::string> targets;
    // emplace succeeds only for the first row with a given target, so targets lists each target
    // once, in table order.
    for (const Row* row : links)
        if (newTarget.emplace(row->link.shown, std::string()).second)
            targets.push_back(row->link.shown);
    for (const std::string& target : targets) {
        const QString old = QString::fromStdString(target);
        const QString answer =
            m_dialogs
                .input(QStringLiteral("Change the source of the selected links to\n%1\nto (a workbook's "
                                      "path, or a name alone for the same folder):")
                           .arg(old),
                       QStringLiteral("Change Source"), old)
                .trimmed();
        // An empty or blank answer returns before any workbook is touched, even if earlier targets
        // were already answered.
        if (answer.isEmpty())
            return;
        newTarget[target] = answer.toStdString();
    }
    // Each workbook once, with the moves of its selected links.
    std::vector<formulas::WorkbookRelink> books;
    std::map<QString, std::size_t> bookOf;
    for (const Row* row : links) {
        // A target answered with its own text is left out, so a workbook is not saved with nothing
        // to change.
        const std::string& to = newTarget[row->link.shown];
        if (to == row->link.shown)
            continue;
        // Each workbook keeps the slot of its first row. With rows A:x, A:y, B:x and only x
        // re-pointed to z, this gives A {x→z} and B {x→z}.
        const auto [at, added] = bookOf.emplace(row->workbook, books.size());
        if (added)
            books.push_back({row->workbook, {}});
        books[at->second].moves.push_back({row->link.shown, to});
    }
    if (books.empty())
        return;

    // The log is cleared, so afterwards it holds only this run's failures, which the closing
    // message counts.
    m_problems.clear();
    KeptFailures failures;
    formulas::ProblemCollector collector(failures, m_problems);
    bool busy = false;
    formulas::JobContext context = jobContext(collector, busy);
    context.problems = &collector;
    // The backup run must outlive the job: its saveHook is called as each workbook is saved.
    const std::unique_ptr<formulas::BackupRun> backup = m_backups.startRun();
    context.saveHook = backup.get();
    qsizetype linksChanged = 0, workbooksChanged = 0, unmatched = 0;
    QStringList saved;
    {
        // The inner block ends the guard before the message boxes, so they never appear under the
        // hourglass.
        const auto pointerBack = qScopeGuard([this] { setBusyPointer(false); });
        formulas::RelinkLinks(context, books, false, [&](formulas::RelinkResult& result) {
            if (result.failed)
                return;
            if (result.changes.empty()) {
                ++unmatched; // changed elsewhere since the table was read
                return;
            }
            if (result.saved)
                saved << result.fullName;
            ++workbooksChanged;
            linksChanged += static_cast<qsizetype>(result.changes.size());
        });
        // The table is read again from the files, so it shows the links as they were saved.
        refresh();
        if (onSaved && !saved.isEmpty())
            onSaved(saved);
    }
    QString text =
        QStringLiteral("%1 in %2 now point at the new source.")
            .arg(plural(linksChanged, "link", "links"), plural(workbooksChanged, "workbook", "workbooks"));
    if (unmatched > 0)
        text += QStringLiteral("\n\nIn %1 the link was no longer there.")
                    .arg(plural(unmatched, "workbook", "workbooks"));
    if (m_problems.empty()) {
        m_dialogs.message(text);
        return;
    }
    // The failure count is the number of entries in the problem log, reported as workbooks.
    text += QStringLiteral("\n\n%1 could not be changed; the problem table lists them.")
                .arg(plural(static_cast<qsizetype>(m_problems.problems().size()), "workbook", "workbooks"));
    m_dialogs.message(text, platform::Dialogs::Buttons::Ok, platform::Dialogs::Icon::Exclamation);
    if (m_showProblems)
        m_showProblems();
}

} // namespace app
