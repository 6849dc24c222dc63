#pragma once

#include "formulas/EngineProvider.h"
#include "platform/spreadsheet/Engine.h"

#include <QString>

#include <memory>

namespace formulas {

// One hidden spreadsheet instance made for one job on one workbook: never shown, never reused,
// closing no workbook itself. Destroying it releases the instance (without quitting it).
class SpreadsheetSession
{
public:
    explicit SpreadsheetSession(std::unique_ptr<platform::spreadsheet::Application> application);
    ~SpreadsheetSession();
    SpreadsheetSession(const SpreadsheetSession&) = delete;
    SpreadsheetSession& operator=(const SpreadsheetSession&) = delete;

    void setDisplayAlerts(bool on);

    // Workbooks(Workbooks.Count): the workbook opened last.
    platform::spreadsheet::Workbook& workbook();

    // Ends the instance; unsaved changes are dropped.
    void quit();

    // Lets the instance go; a failure is passed on. Destroying the session frees it either way.
    void release();

private:
    std::unique_ptr<platform::spreadsheet::Application> m_application;
};

// A path is opened as editable exactly when its last three characters are "xlt" (case matters):
// a template is then changed in place rather than used as the pattern of a new workbook.
bool OpensEditable(const QString& path);

// Creates a fresh instance of the engine for `path` and opens the workbook in it. When the open
// fails the instance is released without being told to quit, and the failure passes on.
std::unique_ptr<SpreadsheetSession> OpenInNewInstance(const QString& path, EngineProvider& engines);
// The same with the engine already chosen for `path`.
std::unique_ptr<SpreadsheetSession> OpenInNewInstance(const QString& path,
                                                      platform::spreadsheet::Engine& engine);

// Whether an instance of the configured engine can be created at all: creates one and releases it
// at once, opening nothing. Every failure means "no".
bool SpreadsheetEnginePresent(EngineProvider& engines) noexcept;

} // namespace formulas
