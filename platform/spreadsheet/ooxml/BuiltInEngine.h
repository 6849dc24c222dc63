#pragma once

// The built-in engine: reads Office Open XML workbooks itself, no other program needed.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include <memory>
#include <vector>

namespace platform::ooxml {

class BuiltInApplication : public spreadsheet::Application
{
public:
    void setDisplayAlerts(bool on) override { m_displayAlerts = on; }
    spreadsheet::Workbook& open(const std::string& path, bool editable) override;
    std::int32_t workbookCount() const override { return static_cast<std::int32_t>(m_workbooks.size()); }
    spreadsheet::Workbook& workbook(std::int32_t index) override;
    void quit() override;

private:
    std::vector<std::unique_ptr<OoxmlWorkbook>> m_workbooks;
    bool m_displayAlerts = true;
    bool m_quit = false;
};

class BuiltInEngine : public spreadsheet::Engine
{
public:
    std::string name() const override { return "builtin"; }
    std::unique_ptr<spreadsheet::Application> createInstance() override;
    // Whether LibreOffice runs for this user: it may hold the workbooks open.
    bool isRunningInstance() noexcept override;
};

} // namespace platform::ooxml
