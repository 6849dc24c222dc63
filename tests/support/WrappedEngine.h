/*
 * Puts the built-in spreadsheet engine behind a seam so that tests can change only a workbook's
 * save or the making of an instance, while every other call passes straight through to the
 * built-in engine. createInstance wraps a built-in instance in an App. The App builds one Book
 * wrapper for each workbook index it is asked for, and keeps the wrappers in a deque. Each Book
 * forwards every call to its inner workbook, except save, which goes back to the owning engine's
 * virtual save. Instances and books refer to the engine by reference, so the engine must outlive
 * them.
 */
#pragma once

// The built-in engine behind a seam, for tests of the jobs and the window: a test engine overrides
// what it changes (a workbook's save, the making of an instance) and the rest passes through.

#include "formulas/EngineProvider.h"

#include "platform/spreadsheet/EngineChoice.h"

#include <deque>
#include <memory>
#include <string>

namespace testsupport {

// The class is both the provider and the one engine it hands out, so every path a test takes
// through the provider reaches these overrides.
class WrappedBuiltInEngine : public formulas::EngineProvider, public platform::spreadsheet::Engine
{
public:
    // Every workbook name maps to this same engine, whatever the name is.
    platform::spreadsheet::Engine& engineFor(const QString&) override { return *this; }
    platform::spreadsheet::Engine& presenceEngine() override { return *this; }
    // Reports that no instance is running.
    bool isRunningInstance() noexcept override { return false; }
    std::unique_ptr<platform::spreadsheet::Application> createInstance() override
    {
        // The inner instance is the built-in engine's own. The wrapper holds `*this` by reference,
        // so every book it hands out can reach `save`.
        return std::make_unique<App>(*this, platform::spreadsheet::builtInEngine().createInstance());
    }

protected:
    // Saves `inner`, the built-in engine's workbook: as it would, unless a test says otherwise.
    virtual void save(platform::spreadsheet::Workbook& inner) { inner.save(); }

private:
    // A Book owns nothing: it only refers to its owner and to the inner workbook, which stays
    // owned by the inner application.
    class Book final : public platform::spreadsheet::Workbook
    {
    public:
        Book(WrappedBuiltInEngine& owner, platform::spreadsheet::Workbook& inner)
            : m_owner(owner), m_inner(inner)
        {}
        std::string fullName() const override { return m_inner.fullName(); }
        std::int32_t worksheetCount() const override { return m_inner.worksheetCount(); }
        platform::spreadsheet::Worksheet& worksheet(std::int32_t index) override
        {
            return m_inner.worksheet(index);
        }
        platform::spreadsheet::Worksheet& sheet(const std::string& name) override
        {
            return m_inner.sheet(name);
        }
        // This is the one call not forwarded to `m_inner`. It goes through the owner's virtual
        // `save`, so a test's override sees the inner workbook.
        void save() override { m_owner.save(m_inner); }

    private:
        WrappedBuiltInEngine& m_owner;
        platform::spreadsheet::Workbook& m_inner;
    };

    class App final : public platform::spreadsheet::Application
    {
    public:
        App(WrappedBuiltInEngine& owner, std::unique_ptr<platform::spreadsheet::Application> inner)
            : m_owner(owner), m_inner(std::move(inner))
        {}
        void setDisplayAlerts(bool on) override { m_inner->setDisplayAlerts(on); }
        // After the inner open, this returns the wrapper at the last index. For example, with two
        // books open, the open makes the count 3 and wrapper 3 comes back.
        platform::spreadsheet::Workbook& open(const std::string& path, bool editable) override
        {
            m_inner->open(path, editable);
            return workbook(workbookCount());
        }
        std::int32_t workbookCount() const override { return m_inner->workbookCount(); }
        // Indices start at 1. Missing wrappers are built up to `index`; for example, index 3 with
        // one wrapper adds wrappers for inner books 2 and 3 and returns `m_books.at(2)`.
        platform::spreadsheet::Workbook& workbook(std::int32_t index) override
        {
            while (static_cast<std::int32_t>(m_books.size()) < index)
                m_books.emplace_back(m_owner,
                                     m_inner->workbook(static_cast<std::int32_t>(m_books.size()) + 1));
            return m_books.at(static_cast<std::size_t>(index - 1));
        }
        void quit() override { m_inner->quit(); }
        void release() override { m_inner->release(); }

    private:
        WrappedBuiltInEngine& m_owner;
        std::unique_ptr<platform::spreadsheet::Application> m_inner;
        // A deque is used because `emplace_back` leaves references to earlier Books valid, and
        // `workbook` hands those references out.
        std::deque<Book> m_books;
    };
};

} // namespace testsupport
