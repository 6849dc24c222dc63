#pragma once

// Test doubles for the formula jobs: a scripted spreadsheet engine whose workbooks live in memory
// and that logs every call, a dialogs stand-in that answers from a queue, and a reporter that
// records. The engine double is for the jobs' step sequences and injected failures; the real
// engine's behaviour is tested against real files elsewhere.

#include "formulas/EngineProvider.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/spreadsheet/Engine.h"
#include "support/RecordingReporter.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace jobfakes {

namespace ss = platform::spreadsheet;

struct FakeSheet
{
    std::string name;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> cells; // (row, column) -> "=..."
};

struct FakeBook
{
    std::string fullName;
    std::vector<FakeSheet> sheets;
};

class FakeEngine;

class FakeWorksheet final : public ss::Worksheet
{
public:
    FakeWorksheet(FakeEngine& engine, FakeSheet& sheet) : m_engine(engine), m_sheet(sheet) {}
    std::string name() const override { return m_sheet.name; }
    std::int32_t lastRow() const override
    {
        std::int32_t last = 0;
        for (const auto& [at, text] : m_sheet.cells)
            last = std::max(last, at.first);
        return last;
    }
    std::int32_t lastColumn() const override
    {
        std::int32_t last = 0;
        for (const auto& [at, text] : m_sheet.cells)
            last = std::max(last, at.second);
        return last;
    }
    bool hasFormula(std::int32_t row, std::int32_t column) const override
    {
        auto it = m_sheet.cells.find({row, column});
        return it != m_sheet.cells.end() && !it->second.empty() && it->second[0] == '=';
    }
    std::string formula(std::int32_t row, std::int32_t column) const override
    {
        auto it = m_sheet.cells.find({row, column});
        return it == m_sheet.cells.end() ? std::string() : it->second;
    }
    void setFormula(const std::string& address, const std::string& text) override;
    void forEachFormulaCell(const std::function<bool(const ss::FormulaCell&)>& visit) const override;

private:
    FakeEngine& m_engine;
    FakeSheet& m_sheet;
};

class FakeWorkbook final : public ss::Workbook
{
public:
    FakeWorkbook(FakeEngine& engine, std::string path, FakeBook book)
        : m_engine(engine), m_path(std::move(path)), m_book(std::move(book))
    {
        for (FakeSheet& sheet : m_book.sheets)
            m_views.emplace_back(engine, sheet);
    }
    std::string fullName() const override { return m_book.fullName; }
    std::int32_t worksheetCount() const override { return static_cast<std::int32_t>(m_views.size()); }
    ss::Worksheet& worksheet(std::int32_t index) override
    {
        if (index < 1 || index > worksheetCount())
            throw ss::EngineError("no worksheet " + std::to_string(index));
        return m_views[static_cast<std::size_t>(index - 1)];
    }
    ss::Worksheet& sheet(const std::string& name) override;
    void save() override;

private:
    FakeEngine& m_engine;
    std::string m_path;
    FakeBook m_book; // the open copy: changes reach the engine's store only through save()
    std::deque<FakeWorksheet> m_views;
};

class FakeApplication final : public ss::Application
{
public:
    explicit FakeApplication(FakeEngine& engine);
    ~FakeApplication() override;
    void setDisplayAlerts(bool on) override;
    ss::Workbook& open(const std::string& path, bool editable) override;
    std::int32_t workbookCount() const override { return static_cast<std::int32_t>(m_books.size()); }
    ss::Workbook& workbook(std::int32_t index) override;
    void quit() override;
    void release() override;

private:
    // Throws when the engine is told to fail `call` for the workbook opened last.
    void failIfAsked(const std::string& call) const;

    FakeEngine& m_engine;
    std::deque<FakeWorkbook> m_books;
    std::string m_opened; // the path opened last
};

// Workbooks by path, a log of every call, and switches that make calls fail.
class FakeEngine final : public ss::Engine, public formulas::EngineProvider
{
public:
    std::map<std::string, FakeBook> books;
    std::vector<std::string> log;
    bool logging = true;

    bool running = false;
    bool failCreate = false;
    std::set<std::string> readOnly; // paths whose save fails
    int walkFailsAfter = -1;        // cells visited before the walk throws; -1 never
    std::set<std::string> rejectedFormulas;
    // Calls of an instance that fail for the workbook it opened: "alerts PATH" (turning alerts
    // off), "workbook PATH" (taking the open workbook), "quit PATH" and "release PATH" (the
    // instance is freed all the same).
    std::set<std::string> failingCalls;

    // Held by the calls that touch `log` and `books`, so that a job may work on several
    // workbooks at once (the log's order is then that of the threads).
    std::recursive_mutex mutex;

    void record(std::string entry)
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (logging)
            log.push_back(std::move(entry));
    }
    std::size_t count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    // ss::Engine
    std::string name() const override { return "fake"; }
    std::unique_ptr<ss::Application> createInstance() override
    {
        if (failCreate)
            throw ss::EngineError("no spreadsheet engine can be started");
        return std::make_unique<FakeApplication>(*this);
    }
    bool isRunningInstance() noexcept override { return running; }

    // formulas::EngineProvider
    ss::Engine& engineFor(const QString&) override { return *this; }
    ss::Engine& presenceEngine() override { return *this; }
};

inline void FakeWorksheet::setFormula(const std::string& address, const std::string& text)
{
    if (m_engine.rejectedFormulas.count(text) != 0)
        throw ss::EngineError("The formula " + text + " contains an error.");
    m_engine.record("set " + m_sheet.name + "!" + address + " " + text);
    // Addresses in these tests are one letter and a row.
    const std::int32_t column = address[0] - 'A' + 1;
    const std::int32_t row = std::stoi(address.substr(1));
    m_sheet.cells[{row, column}] = text;
}

inline void FakeWorksheet::forEachFormulaCell(const std::function<bool(const ss::FormulaCell&)>& visit) const
{
    int visited = 0;
    for (const auto& [at, text] : m_sheet.cells) {
        if (text.empty() || text[0] != '=')
            continue;
        if (visited++ == m_engine.walkFailsAfter)
            throw ss::EngineError("cannot read sheet " + m_sheet.name + ": damaged");
        if (!visit(ss::FormulaCell{at.first, at.second, text}))
            return;
    }
}

inline ss::Worksheet& FakeWorkbook::sheet(const std::string& name)
{
    const auto lower = [](std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (FakeWorksheet& view : m_views)
        if (lower(view.name()) == lower(name))
            return view;
    throw ss::EngineError("there is no sheet named " + name);
}

inline void FakeWorkbook::save()
{
    const std::lock_guard<std::recursive_mutex> lock(m_engine.mutex);
    if (m_engine.readOnly.count(m_path) != 0)
        throw ss::EngineError("cannot save " + m_path + ": the file is read-only");
    m_engine.record("save " + m_path);
    m_engine.books[m_path] = m_book;
}

inline FakeApplication::FakeApplication(FakeEngine& engine) : m_engine(engine)
{
    m_engine.record("create");
}

inline FakeApplication::~FakeApplication()
{
    m_engine.record("release");
}

inline void FakeApplication::failIfAsked(const std::string& call) const
{
    if (m_engine.failingCalls.count(call + " " + m_opened) != 0)
        throw ss::EngineError(call + " failed for " + m_opened);
}

inline void FakeApplication::setDisplayAlerts(bool on)
{
    failIfAsked("alerts");
    m_engine.record(on ? "alerts on" : "alerts off");
}

inline ss::Workbook& FakeApplication::workbook(std::int32_t index)
{
    failIfAsked("workbook");
    if (index < 1 || index > workbookCount())
        throw ss::EngineError("no workbook " + std::to_string(index));
    return m_books[static_cast<std::size_t>(index - 1)];
}

inline ss::Workbook& FakeApplication::open(const std::string& path, bool editable)
{
    const std::lock_guard<std::recursive_mutex> lock(m_engine.mutex);
    m_engine.record("open " + path + (editable ? " editable" : ""));
    m_opened = path;
    auto it = m_engine.books.find(path);
    if (it == m_engine.books.end())
        throw ss::EngineError("cannot open " + path + ": no such file");
    return m_books.emplace_back(m_engine, path, it->second);
}

inline void FakeApplication::quit()
{
    failIfAsked("quit");
    m_engine.record("quit");
}

inline void FakeApplication::release()
{
    failIfAsked("release");
}

// Dialogs answered from a queue; every message and input box is recorded.
class ScriptedDialogs final : public platform::Dialogs
{
public:
    struct Shown
    {
        QString text;
        Buttons buttons;
        Icon icon;
        QString title;
    };
    std::vector<Shown> messages;
    std::deque<Answer> answers; // for Yes/No boxes; Yes when empty

    struct Asked
    {
        QString prompt, title, defaultText;
    };
    std::vector<Asked> inputs;
    std::deque<QString> typed; // answers of input boxes; Cancel (empty) when empty

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& title) override
    {
        messages.push_back({text, buttons, icon, title});
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (answers.empty())
            return Answer::Yes;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    QString input(const QString& prompt, const QString& title, const QString& defaultText) override
    {
        inputs.push_back({prompt, title, defaultText});
        if (typed.empty())
            return QString();
        QString t = typed.front();
        typed.pop_front();
        return t;
    }
    QString openFiles(const OpenFilesRequest&) override { return QString(); }
    QString browseFolder(const QString&, const QString&) override { return QString(); }
};

using testsupport::RecordingReporter;

} // namespace jobfakes
