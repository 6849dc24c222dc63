#include "formulas/WorkbookTurn.h"

#include "formulas/JobPass.h"
#include "formulas/WorkbookPace.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace formulas {

namespace ss = platform::spreadsheet;

namespace {

// A row the workbook refuses (no such sheet, a formula refused for its cell) is that row's
// failure, not its workbook's: it goes to the context's side reporter when there is one, and the
// workbook's other rows are saved.
void setEdit(platform::Guard& g, JobContext& c, detail::JobPass& pass, const CellEdit& edit, bool& taken)
{
    platform::Guard row(c.aside ? *c.aside : c.reporter, g.location());
    platform::Guard& rg = c.aside ? row : g;
    pass.sheet = nullptr;
    rg(120, [&] { pass.sheet = &pass.requireWorkbook().sheet(edit.sheet.toStdString()); });
    rg(122, [&] {
        pass.requireSheet(edit.sheet).setFormula(edit.cell.toStdString(), edit.text.toStdString());
        taken = true;
    });
}

// The saves under way, and whether the program is ending.
struct SaveGate
{
    std::mutex mutex;
    std::condition_variable changed;
    int underWay = 0;
    bool ending = false;

    static SaveGate& instance()
    {
        static SaveGate gate;
        return gate;
    }
};

bool saveWorkbook(platform::Guard& g, JobContext& c, detail::JobPass& pass)
{
    bool saved = false;
    g(124, [&] {
        const SaveUnderWay underWay;
        ss::Workbook& workbook = pass.requireWorkbook();
        const QString fullName = QString::fromStdString(workbook.fullName());
        if (c.saveHook)
            c.saveHook->beforeSave(fullName); // no copy, no save
        workbook.save();
        saved = true;
        if (c.saveHook)
            c.saveHook->afterSave(fullName);
    });
    return saved;
}

} // namespace

SaveUnderWay::SaveUnderWay()
{
    SaveGate& gate = SaveGate::instance();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return !gate.ending; });
    ++gate.underWay;
}

SaveUnderWay::~SaveUnderWay()
{
    SaveGate& gate = SaveGate::instance();
    const std::lock_guard<std::mutex> lock(gate.mutex);
    --gate.underWay;
    gate.changed.notify_all();
}

namespace {

TurnResult runTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                   const std::function<std::vector<CellEdit>(ss::Workbook&)>* plan,
                   std::vector<CellEdit>* known)
{
    TurnResult result;
    detail::JobPass pass;
    pass.path = path;
    if (c.problems)
        c.problems->setCurrentFile(path);
    g(110, [&] { c.setMousePointer(PointerHourglass); });
    g(112, [&] {
        pass.session = OpenInNewInstance(path, c.engines);
        result.opened = true;
    });
    if (result.opened) {
        g(114, [&] { pass.requireSession().setDisplayAlerts(false); });
        g(116, [&] { c.setMousePointer(PointerHourglass); });
        if (known != nullptr)
            result.edits = std::move(*known);
        g(118, [&] {
            pass.workbook = &pass.requireSession().workbook();
            if (plan != nullptr)
                result.edits = (*plan)(*pass.workbook);
        });
        // Known edits are gone through without their workbook too, each failing at its steps.
        const bool editsWithoutWorkbook = known != nullptr;
        for (std::size_t i = 0; i < result.edits.size() && (pass.workbook != nullptr || editsWithoutWorkbook);
             ++i) {
            const CellEdit& edit = result.edits[i];
            if (c.observer)
                c.observer->rowStarting(edit.row);
            bool taken = false;
            setEdit(g, c, pass, edit, taken);
            if (taken)
                result.set.push_back(i);
            if (c.observer)
                c.observer->rowEnded();
        }
        const bool wanted =
            save == SaveWhen::Opened || (save == SaveWhen::SomethingSet && !result.set.empty());
        if (pass.workbook != nullptr && wanted)
            result.saved = saveWorkbook(g, c, pass);
        g(126, [&] { pass.requireSession().quit(); });
        g(128, [&] { pass.release(); });
    }
    g(130, [&] { c.setMousePointer(PointerDefault); });
    if (c.problems)
        c.problems->setCurrentFile(QString());
    return result;
}

} // namespace

TurnResult RunWorkbookTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                           const std::function<std::vector<CellEdit>(ss::Workbook&)>& plan)
{
    return runTurn(g, c, path, save, &plan, nullptr);
}

TurnResult RunWorkbookTurn(platform::Guard& g, JobContext& c, const QString& path, SaveWhen save,
                           std::vector<CellEdit> edits)
{
    return runTurn(g, c, path, save, nullptr, &edits);
}

namespace {

// What a turn on a worker thread told: its failures, its rows and its mouse pointer, in the order
// told, to be passed on to the job's own context when the turn's place in the list comes.
class TurnRecord final : public platform::ErrorReporter, public JobObserver
{
public:
    void report(const QString& location, int step, const QString& description) override
    {
        m_events.push_back({Event::Report, step, -1, location, description});
    }
    void rowStarting(qsizetype row) override { m_events.push_back({Event::RowStarting, 0, row, {}, {}}); }
    void rowEnded() override { m_events.push_back({Event::RowEnded, 0, -1, {}, {}}); }
    void pointer(int value) { m_events.push_back({Event::Pointer, value, -1, {}, {}}); }
    // The reporter for the context's side reports.
    platform::ErrorReporter& aside() { return m_aside; }

    void passOn(JobContext& c, const QString& path) const
    {
        if (c.problems)
            c.problems->setCurrentFile(path);
        for (const Event& event : m_events) {
            switch (event.kind) {
            case Event::Report:
                c.reporter.report(event.location, event.number, event.text);
                break;
            case Event::Aside:
                (c.aside ? *c.aside : c.reporter).report(event.location, event.number, event.text);
                break;
            case Event::RowStarting:
                if (c.observer)
                    c.observer->rowStarting(event.row);
                break;
            case Event::RowEnded:
                if (c.observer)
                    c.observer->rowEnded();
                break;
            case Event::Pointer:
                c.setMousePointer(event.number);
                break;
            }
        }
        if (c.problems)
            c.problems->setCurrentFile(QString());
    }

private:
    struct Event
    {
        enum Kind { Report, Aside, RowStarting, RowEnded, Pointer } kind;
        int number; // the step, or the pointer
        qsizetype row;
        QString location;
        QString text;
    };
    class AsideReporter final : public platform::ErrorReporter
    {
    public:
        explicit AsideReporter(std::vector<Event>& events) : m_events(events) {}
        void report(const QString& location, int step, const QString& description) override
        {
            m_events.push_back({Event::Aside, step, -1, location, description});
        }

    private:
        std::vector<Event>& m_events;
    };

    std::vector<Event> m_events;
    AsideReporter m_aside{m_events};
};

// A save hook that is not made for several threads, called by one turn at a time.
class SerialSaveHook final : public SaveHook
{
public:
    explicit SerialSaveHook(SaveHook& next) : m_next(next) {}
    void beforeSave(const QString& path) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_next.beforeSave(path);
    }
    void afterSave(const QString& path) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_next.afterSave(path);
    }

private:
    SaveHook& m_next;
    std::mutex m_mutex;
};

// The file a path names, the same for every spelling of it and for links to it: its device and
// inode, or (when it cannot be looked at) its absolute path with the dots taken out. `size` is
// its length in bytes (0 when it is no regular file).
QString fileIdentity(const QString& path, std::uint64_t& size)
{
    struct stat info
    {
    };
    size = 0;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISREG(info.st_mode))
            size = static_cast<std::uint64_t>(info.st_size);
        return QStringLiteral("%1:%2")
            .arg(static_cast<qulonglong>(info.st_dev))
            .arg(static_cast<qulonglong>(info.st_ino));
    }
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The turns on worker threads: each worker takes the next turn in list order, at most a few past
// the one the calling thread passes on, and records what it did. How many turns run at once is
// the pace's: one per core while they compute, more while they wait for storage; and the
// workbooks in their turns add up to at most TurnBudget bytes (a larger one has its turn alone).
class TurnPipeline
{
public:
    TurnPipeline(JobContext& c, const QString& location, const WorkbookTurns& turns, std::size_t cores)
        : m_context(c), m_location(location), m_turns(turns), m_count(turns.paths.size()), m_pace(cores),
          m_ahead(2 * m_pace.most()), m_done(m_count, false), m_records(m_count), m_after(m_count, NoTurn),
          m_sizes(m_count, 0)
    {
        if (c.saveHook && !c.saveHook->concurrent())
            m_saveHook = std::make_unique<SerialSaveHook>(*c.saveHook);
        QHash<QString, std::size_t> last;
        for (std::size_t k = 0; k < m_count; ++k) {
            const QString identity = fileIdentity(turns.paths[k], m_sizes[k]);
            if (const auto found = last.constFind(identity); found != last.constEnd())
                m_after[k] = *found;
            last.insert(identity, k);
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        addWorkers();
    }

    ~TurnPipeline()
    {
        stop();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    TurnPipeline(const TurnPipeline&) = delete;
    TurnPipeline& operator=(const TurnPipeline&) = delete;

    // No turn begins any more; returns how many had begun.
    std::size_t stop()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_workerWake.notify_all();
        return m_next;
    }

    // Waits for turn k (which has begun, or will) and passes it on. While it waits, the
    // observer is called every few hundredths of a second.
    void passOn(std::size_t k)
    {
        std::unique_ptr<TurnRecord> record;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_passWake.wait_for(lock, WaitingEvery, [&] { return bool(m_done[k]); })) {
                if (m_context.observer) {
                    lock.unlock();
                    m_context.observer->waiting();
                    lock.lock();
                }
            }
            record = std::move(m_records[k]);
        }
        record->passOn(m_context, m_turns.paths[k]);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_passed = k + 1;
        m_workerWake.notify_all();
    }

private:
    static constexpr std::size_t NoTurn = static_cast<std::size_t>(-1);
    static constexpr std::chrono::milliseconds WaitingEvery{30};
    static constexpr std::uint64_t TurnBudget = 32ull << 20; // bytes of workbook files in turns at once

    // Threads for as many turns as the pace allows now, while turns remain; more come when the
    // pace rises (with the lock held).
    void addWorkers()
    {
        while (!m_stopping &&
               m_workers.size() < std::min(m_pace.atOnce(), m_count - std::min(m_count, m_next)))
            m_workers.emplace_back([this] { work(); });
    }

    // Whether the next turn may begin now (with the lock held).
    bool roomForNext() const
    {
        return m_next < m_passed + m_ahead && m_running < m_pace.atOnce() &&
               (m_running == 0 || m_inTurns + m_sizes[m_next] <= TurnBudget);
    }

    void work()
    {
        for (;;) {
            std::size_t k;
            bool concurrent = true;
            std::uint64_t running = 0, blocked = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_workerWake.wait(lock, [&] { return m_stopping || m_next >= m_count || roomForNext(); });
                if (m_stopping || m_next >= m_count)
                    return;
                k = m_next++;
                ++m_running;
                m_inTurns += m_sizes[k];
                // The earlier turn on the same file ends first.
                if (m_after[k] != NoTurn)
                    m_workerWake.wait(lock, [&] { return bool(m_done[m_after[k]]); });
                try {
                    concurrent = &m_context.engines.engineFor(m_turns.paths[k]) ==
                                 &platform::spreadsheet::builtInEngine();
                } catch (...) {
                    // The open fails at once, as the turn will report.
                }
            }
            auto record = std::make_unique<TurnRecord>();
            {
                // LibreOffice instances are heavy and not made to run side by side.
                std::unique_lock<std::mutex> desktop(m_desktopTurn, std::defer_lock);
                if (!concurrent)
                    desktop.lock();
                const TurnTime time;
                bool busy = false;
                TurnRecord& told = *record;
                JobContext c{told, m_context.dialogs, m_context.engines, busy,
                             [&told](int p) { told.pointer(p); }};
                c.saveHook = m_saveHook ? m_saveHook.get() : m_context.saveHook;
                c.observer = record.get();
                if (m_context.aside)
                    c.aside = &told.aside();
                platform::Guard g(told, m_location);
                try {
                    m_turns.work(k, g, c);
                } catch (...) {
                    g.reportCurrentException();
                }
                time.elapsed(running, blocked);
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_pace.turnEnded(running, blocked);
            addWorkers();
            --m_running;
            m_inTurns -= m_sizes[k];
            m_records[k] = std::move(record);
            m_done[k] = true;
            m_passWake.notify_one();
            m_workerWake.notify_all();
        }
    }

    JobContext& m_context;
    const QString& m_location;
    const WorkbookTurns& m_turns;
    const std::size_t m_count;
    WorkbookPace m_pace; // with the lock held
    const std::size_t m_ahead;
    std::unique_ptr<SerialSaveHook> m_saveHook;

    std::mutex m_mutex;
    std::condition_variable m_workerWake;
    std::condition_variable m_passWake;
    std::mutex m_desktopTurn;
    std::size_t m_next = 0;   // the next turn to begin
    std::size_t m_passed = 0; // turns passed on
    bool m_stopping = false;
    std::vector<bool> m_done;
    std::vector<std::unique_ptr<TurnRecord>> m_records;
    std::vector<std::size_t> m_after;   // the earlier turn on the same file, or NoTurn
    std::vector<std::uint64_t> m_sizes; // of each turn's workbook file
    std::size_t m_running = 0;          // turns begun and not ended
    std::uint64_t m_inTurns = 0;        // the sizes of their files
    std::vector<std::thread> m_workers;
};

} // namespace

void EndSavesForExit()
{
    SaveGate& gate = SaveGate::instance();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.ending = true;
    gate.changed.wait(lock, [&] { return gate.underWay == 0; });
}

int TurnWorkersForMachine()
{
    return static_cast<int>(std::clamp<unsigned>(platform::processorCores(), 2, MaxTurnWorkers));
}

std::size_t RunWorkbookTurns(JobContext& job, const QString& location, int workers,
                             const WorkbookTurns& turns)
{
    // The hourglass, once set by the first turn, stays until the last turn has ended.
    bool held = false;
    JobContext c = job;
    c.setMousePointer = [&](int pointer) {
        if (pointer == PointerHourglass)
            held = true;
        else if (held)
            return;
        job.setMousePointer(pointer);
    };
    const auto release = qScopeGuard([&] {
        if (held && !turns.keepHourglass)
            job.setMousePointer(PointerDefault);
    });
    const std::size_t count = turns.paths.size();
    const std::size_t cores = static_cast<std::size_t>(std::clamp(workers, 1, MaxTurnWorkers));
    if (cores <= 1 || count <= 1) {
        platform::Guard g(c.reporter, location);
        for (std::size_t k = 0; k < count; ++k) {
            if (turns.stop && turns.stop())
                return k;
            if (c.observer)
                c.observer->workbookStarting(static_cast<qsizetype>(k), static_cast<qsizetype>(count),
                                             turns.paths[k]);
            turns.work(k, g, c);
            if (turns.delivered)
                turns.delivered(k);
        }
        return count;
    }
    // The first turn begins at once on a worker: its hourglass shows from here, not only once the
    // turn is passed on.
    if (count > 0)
        c.setMousePointer(PointerHourglass);
    TurnPipeline pipeline(c, location, turns, cores);
    std::size_t limit = count;
    bool stopped = false;
    std::size_t k = 0;
    for (; k < limit; ++k) {
        if (!stopped && turns.stop && turns.stop()) {
            stopped = true;
            limit = pipeline.stop(); // the turns begun are finished and passed on
            if (k >= limit)
                break;
        }
        if (c.observer)
            c.observer->workbookStarting(static_cast<qsizetype>(k), static_cast<qsizetype>(count),
                                         turns.paths[k]);
        pipeline.passOn(k);
        if (turns.delivered)
            turns.delivered(k);
    }
    return k;
}

} // namespace formulas
