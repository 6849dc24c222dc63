// quillon-cli list: every formula cell of every worksheet as CSV, in the order the window's
// retrieval lists them (paths in order, worksheets in tab order, cells in reading order).

#include "cli/CliReport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/StandardOutput.h"

#include "formulas/Csv.h"
#include "formulas/EngineProvider.h"
#include "formulas/ListWorkbook.h"
#include "formulas/Problems.h"
#include "formulas/SpreadsheetSession.h"

#include "platform/ErrorReport.h"
#include "platform/spreadsheet/CellAddress.h"
#include "platform/spreadsheet/EngineChoice.h"
#include "workbooks/Intake.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cli {

namespace {

namespace ss = platform::spreadsheet;

const char* const ListUsage =
    "Usage: quillon-cli list [--pattern P] [--engine E] [--output FILE.xlsx] PATH...\n"
    "\n"
    "Lists every formula cell of every worksheet of the workbooks as CSV on stdout:\n"
    "Filename,Sheetname,Cell,Formula,New Formula (the last column empty).\n"
    "A folder is walked with its subfolders for files matching the pattern.\n"
    "To open the CSV in a spreadsheet without evaluating the formulas, import its columns as text.\n"
    "\n"
    "Options:\n"
    "  --pattern P   the extension to take from folders (default xl*; * for every file)\n"
    "  --engine E    auto (default), builtin or libreoffice; also QUILLON_ENGINE\n"
    "  --output FILE.xlsx\n"
    "                write the list as a workbook instead, every formula a text cell that a\n"
    "                spreadsheet shows as typed; edit its New Formula column, then 'apply' it\n"
    "  --help        show this text\n"
    "\n"
    "Failures go to stderr, one line each; the run goes on. Exit status: 0 when every workbook\n"
    "was read, 1 when something failed, 2 for usage errors.\n";

struct Options
{
    std::string pattern = "xl*";
    std::optional<ss::EngineChoice> engine;
    std::string output; // a workbook to write instead of stdout
    std::vector<std::string> paths;
};

// One workbook's rows as CSV, handed on in chunks of about 60 KB: small enough for the allocator
// to reuse freed ones, where larger blocks would be fresh pages from the system every time.
class CsvRows
{
public:
    explicit CsvRows(std::function<void(std::string&&)> deliver) : m_deliver(std::move(deliver))
    {
        m_buffer.reserve(ChunkSize + 4096);
    }

    // The file and sheet fields are the same for a whole sheet: `prefix` is both, already
    // quoted where needed, with their commas.
    static std::string prefix(const std::string& file, const std::string& sheet)
    {
        std::string text;
        formulas::csv::appendField(text, file);
        text += ',';
        formulas::csv::appendField(text, sheet);
        text += ',';
        return text;
    }

    void row(const std::string& prefix, std::int32_t row, std::int32_t column, const std::string& formula)
    {
        m_buffer += prefix;
        platform::spreadsheet::appendColumnLetters(m_buffer, column);
        char digits[16];
        m_buffer.append(digits, std::to_chars(digits, digits + sizeof digits, row).ptr);
        m_buffer += ',';
        formulas::csv::appendField(m_buffer, formula);
        m_buffer += ",\r\n";
        if (m_buffer.size() > ChunkSize)
            flush();
    }

    // The rows not yet handed on.
    std::string take() { return std::exchange(m_buffer, std::string()); }

    void flush()
    {
        if (m_buffer.empty())
            return;
        std::string chunk;
        chunk.reserve(ChunkSize + 4096);
        chunk.swap(m_buffer);
        m_deliver(std::move(chunk));
    }

private:
    static constexpr std::size_t ChunkSize = 60 * 1024;
    std::function<void(std::string&&)> m_deliver;
    std::string m_buffer;
};

// Returns nullopt when the options are usable, else the exit status after the usage or the error.
std::optional<int> parseOptions(const Arguments& args, Options& options)
{
    const CommandLine line{
        "list",
        ListUsage,
        {patternOption(options.pattern), engineOption(options.engine),
         valueOption("--output", [&](const std::string& value) -> std::optional<std::string> {
             std::string extension = value.size() < 5 ? std::string() : value.substr(value.size() - 5);
             std::transform(extension.begin(), extension.end(), extension.begin(),
                            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
             if (extension != ".xlsx")
                 return "--output writes an .xlsx workbook; for CSV, redirect stdout (> FILE.csv)";
             options.output = value;
             return std::nullopt;
         })}};
    if (const auto status = readArguments(line, args, options.paths))
        return status;
    if (options.paths.empty())
        return usageError(line, "no workbook given", true);
    return std::nullopt;
}

// A workbook to list, and the size of its file (0 when it is no regular file, which its open
// then reports).
struct WorkbookFile
{
    std::string path;
    std::uint64_t size = 0;
};

std::uint64_t regularFileSize(const struct stat& info)
{
    return S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The workbooks the paths stand for: a file itself, a folder walked as the folder intake walks
// it with the pattern, in argument order.
std::vector<WorkbookFile> workbooksOf(const std::vector<std::string>& paths, const std::string& pattern,
                                      bool& failed)
{
    StderrReporter reporter("list", StderrReporter::Style::CommandAndLocation);
    std::vector<WorkbookFile> files;
    files.reserve(paths.size());
    for (const std::string& path : paths) {
        // A path that is not a folder (or a link to one) is taken as it is; only folders need
        // the intake's walk (a run over thousands of named files saves the conversions).
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0) {
            files.push_back({path, 0});
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            files.push_back({path, regularFileSize(info)});
            continue;
        }
        for (const QString& file : workbooks::expandPaths(QStringList{QString::fromStdString(path)},
                                                          QString::fromStdString(pattern), reporter)) {
            WorkbookFile found{file.toStdString(), 0};
            if (::stat(found.path.c_str(), &info) == 0)
                found.size = regularFileSize(info);
            files.push_back(std::move(found));
        }
    }
    failed = failed || reporter.failed;
    return files;
}

// One workbook, one engine instance, opened as the window's retrieval opens it.
void listWorkbook(const std::string& path, ss::EngineChoice choice, CsvRows& out)
{
    formulas::ChosenEngines engines(choice);
    const QString file = QString::fromStdString(path);
    ss::Engine& engine = engines.engineFor(file);
    // LibreOffice instances are heavy: one at a time, as without the worker threads.
    static std::mutex desktopTurn;
    std::unique_lock<std::mutex> turn(desktopTurn, std::defer_lock);
    if (&engine != &ss::builtInEngine())
        turn.lock();
    const std::unique_ptr<formulas::SpreadsheetSession> session = formulas::OpenInNewInstance(file, engine);
    session->setDisplayAlerts(false);
    ss::Workbook& workbook = session->workbook();
    const std::string fullName = workbook.fullName();
    workbook.readWorksheetsAhead();
    for (std::int32_t i = 1; i <= workbook.worksheetCount(); ++i) {
        ss::Worksheet& sheet = workbook.worksheet(i);
        const std::string prefix = CsvRows::prefix(fullName, sheet.name());
        sheet.forEachFormulaCell([&](const ss::FormulaCell& cell) {
            out.row(prefix, cell.row, cell.column, cell.formula);
            return true;
        });
    }
    session->quit();
}

// Reads the workbooks on several threads, a few ahead of the one being written, and writes their
// rows and failures in the order of the list, so the output is what reading them one after the
// other gives; on a machine with several cores a folder of workbooks lists in a fraction of the
// time. There is no writer thread to hand rows to: whichever thread holds rows of the workbook
// whose turn it is writes them, then every workbook after it that is already read, so a folder
// of small workbooks costs no thread switch per workbook. Memory stays bounded: a workbook not
// yet at its turn holds at most a few megabytes of rows, and workbooks are admitted in list
// order while the files being read add up to less than a few megabytes (a larger one is read
// alone).
class ListPipeline
{
public:
    ListPipeline(const std::vector<WorkbookFile>& files, ss::EngineChoice choice)
        : m_files(files), m_choice(choice), m_slots(files.size())
    {}

    // Writes every workbook's rows in order through `write`. `starting(i)` is called before
    // workbook i is written, `failed(i, reason)` after its rows when it failed. The calls come
    // from any of the threads, one at a time, in list order.
    void run(const std::function<void(const std::string&)>& write,
             const std::function<void(std::size_t)>& starting,
             const std::function<void(std::size_t, const std::string&)>& failed)
    {
        if (m_files.empty())
            return;
        m_write = &write;
        m_starting = &starting;
        m_failed = &failed;
        starting(0);
        std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min({threads, MaxThreads, m_files.size()});
        // This thread reads workbooks too.
        std::vector<std::thread> others;
        for (std::size_t t = 1; t < threads; ++t)
            others.emplace_back([this] { work(); });
        work();
        for (std::thread& other : others)
            other.join();
    }

private:
    static constexpr std::size_t MaxThreads = 8;
    static constexpr std::size_t MaxPendingChunks = 64;        // about 4 MB of rows
    static constexpr std::uint64_t ReadingBudget = 8ull << 20; // bytes of workbook files
    static constexpr std::size_t Ahead = 2 * MaxThreads;       // workbooks past the one written

    struct Slot
    {
        std::vector<std::string> chunks; // not a deque, which allocates even when empty
        bool done = false;
        std::optional<std::string> failure;
    };

    template <typename Ready> void wait(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        ++m_waiting;
        m_wake.wait(lock, ready);
        --m_waiting;
    }
    void wakeAll() // with the lock held
    {
        if (m_waiting > 0)
            m_wake.notify_all();
    }

    void work()
    {
        for (;;) {
            std::size_t index;
            std::uint64_t size;
            {
                // Taken in list order, so the workbook whose turn it is never waits for later ones.
                std::unique_lock<std::mutex> lock(m_mutex);
                wait(lock, [&] {
                    if (m_next >= m_files.size())
                        return true;
                    const std::uint64_t next = m_files[m_next].size;
                    return m_next < m_current + Ahead &&
                           (m_reading == 0 || m_reading + next <= ReadingBudget);
                });
                if (m_next >= m_files.size())
                    return;
                index = m_next++;
                size = m_files[index].size;
                m_reading += size;
            }
            read(index, size);
        }
    }

    void read(std::size_t index, std::uint64_t size)
    {
        Slot& slot = m_slots[index];
        CsvRows rows([&](std::string&& chunk) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                wait(lock, [&] { return slot.chunks.size() < MaxPendingChunks || index == m_current; });
                slot.chunks.push_back(std::move(chunk));
            }
            writeReady();
        });
        std::optional<std::string> failure;
        try {
            listWorkbook(m_files[index].path, m_choice, rows);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "cannot read " + m_files[index].path + ": an unexpected error";
        }
        std::string rest = rows.take();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!rest.empty())
                slot.chunks.push_back(std::move(rest));
            slot.failure = std::move(failure);
            slot.done = true;
            m_reading -= size;
            wakeAll();
        }
        writeReady();
    }

    // Writes the rows of the workbook whose turn it is, and of each one after it already read,
    // unless another thread is at it: that one sees, before it stops, whatever was added while it
    // wrote.
    void writeReady()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_writing)
            return;
        m_writing = true;
        while (m_current < m_slots.size()) {
            Slot& slot = m_slots[m_current];
            if (slot.chunks.empty() && !slot.done)
                break;
            std::vector<std::string> chunks;
            chunks.swap(slot.chunks);
            const bool done = slot.done;
            wakeAll(); // room for the workbook's next chunks
            lock.unlock();
            for (const std::string& chunk : chunks)
                (*m_write)(chunk);
            if (done) {
                if (slot.failure)
                    (*m_failed)(m_current, *slot.failure);
                if (m_current + 1 < m_slots.size())
                    (*m_starting)(m_current + 1);
            }
            lock.lock();
            if (done) {
                ++m_current;
                wakeAll();
            }
        }
        m_writing = false;
    }

    const std::vector<WorkbookFile>& m_files;
    const ss::EngineChoice m_choice;
    std::vector<Slot> m_slots;
    const std::function<void(const std::string&)>* m_write = nullptr;
    const std::function<void(std::size_t)>* m_starting = nullptr;
    const std::function<void(std::size_t, const std::string&)>* m_failed = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_waiting = 0;
    bool m_writing = false;    // a thread is writing
    std::size_t m_current = 0; // the workbook whose turn it is to be written
    std::size_t m_next = 0;    // the next workbook a thread takes
    std::uint64_t m_reading = 0;
};

} // namespace

int listCommand(const Arguments& args)
{
    Options options;
    if (const auto status = parseOptions(args, options))
        return *status;
    const std::optional<ss::EngineChoice> engine = chosenEngine({"list", ListUsage, {}}, options.engine);
    if (!engine)
        return 2;
    const ss::EngineChoice choice = *engine;

    formulas::ProblemLog problems;
    bool failed = false;
    const std::vector<WorkbookFile> files = workbooksOf(options.paths, options.pattern, failed);

    const bool progress = ::isatty(STDERR_FILENO) == 1;
    // The rows go to stdout, or into the workbook --output names.
    std::optional<formulas::CsvListWorkbook> workbook;
    // Rows go out in large writes, unless someone watches them come.
    StandardOutput out(options.output.empty() && ::isatty(STDOUT_FILENO) != 1);
    if (options.output.empty())
        out.write(formulas::csv::ListHeader);
    else
        workbook.emplace(options.output);
    ListPipeline pipeline(files, choice);
    pipeline.run(
        [&](const std::string& chunk) {
            if (workbook)
                workbook->write(chunk);
            else
                out.write(chunk);
        },
        [&](std::size_t i) {
            if (progress) {
                out.flush();
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, files.size(), files[i].path.c_str());
            }
        },
        [&](std::size_t i, const std::string& reason) {
            // The rows of the workbooks before come first, wherever both streams go.
            out.flush();
            if (progress)
                std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "%s\n", reason.c_str());
            problems.add(QString::fromStdString(files[i].path), QString::fromStdString(reason));
            failed = true;
        });
    if (!out.finish("list"))
        failed = true;
    if (progress)
        std::fputs("\r\033[K", stderr);
    if (const std::string error = workbook ? workbook->finish() : std::string(); !error.empty()) {
        std::fprintf(stderr, "quillon-cli list: %s\n", error.c_str());
        failed = true;
    }
    // A batch over hundreds of workbooks ends with the few that failed, so they can be dealt with.
    if (!problems.empty())
        std::fprintf(stderr, "\nWorkbooks that failed:\n%s", problems.table().toUtf8().constData());
    return failed ? 1 : 0;
}

} // namespace cli
