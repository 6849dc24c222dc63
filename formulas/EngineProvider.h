#pragma once

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/EngineChoice.h"

#include <QString>

#include <optional>

namespace formulas {

// Which spreadsheet engine the jobs use: per workbook for opening, one for the start-up presence
// check and the running-instance probe. The window and the command line use ChosenEngines; tests
// plug in their own.
class EngineProvider
{
public:
    virtual ~EngineProvider() = default;

    // The engine that opens `path`. Throws EngineError when none can (the description says why).
    virtual platform::spreadsheet::Engine& engineFor(const QString& path) = 0;

    // The engine whose instance the start-up presence check creates.
    virtual platform::spreadsheet::Engine& presenceEngine() = 0;

    // Whether a spreadsheet application that may hold the workbooks open is running. Any failure
    // means "not running".
    virtual bool isRunningInstance() noexcept = 0;
};

// The engines of the user's choice: a fixed choice (from the command line), or else the one named
// by QUILLON_ENGINE, read at each use so that a bad value is reported by the step that needs it.
class ChosenEngines final : public EngineProvider
{
public:
    explicit ChosenEngines(std::optional<platform::spreadsheet::EngineChoice> choice = std::nullopt)
        : m_choice(choice)
    {}

    platform::spreadsheet::Engine& engineFor(const QString& path) override;
    platform::spreadsheet::Engine& presenceEngine() override;
    bool isRunningInstance() noexcept override;

private:
    platform::spreadsheet::EngineChoice choice() const;

    std::optional<platform::spreadsheet::EngineChoice> m_choice;
};

} // namespace formulas
