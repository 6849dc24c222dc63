#pragma once

// The desktop engine: LibreOffice Calc, one fresh hidden instance per session, driven through UNO.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/uno/OfficeInstallation.h"
#include "platform/spreadsheet/uno/OfficeProcess.h"
#include "platform/spreadsheet/uno/UnoWorkbook.h"

#include <com/sun/star/frame/XDesktop2.hpp>

#include <memory>
#include <vector>

namespace platform::libreoffice {

class UnoApplication : public spreadsheet::Application
{
public:
    // Starts the instance and connects to it. Throws spreadsheet::EngineError.
    explicit UnoApplication(const OfficeInstallation& installation);
    // Quits when that was not done: the instance never outlives its session.
    ~UnoApplication() override;

    void setDisplayAlerts(bool) override {} // a hidden instance never asks anything
    spreadsheet::Workbook& open(const std::string& path, bool editable) override;
    std::int32_t workbookCount() const override { return static_cast<std::int32_t>(m_workbooks.size()); }
    spreadsheet::Workbook& workbook(std::int32_t index) override;
    void quit() override;

    pid_t processId() const { return m_process ? m_process->pid() : -1; }

private:
    css::uno::Reference<css::lang::XComponent> load(const std::string& fullName, bool readOnly,
                                                    const rtl::OUString& filter = rtl::OUString());

    OfficeInstallation m_installation;
    std::unique_ptr<OfficeProcess> m_process;
    css::uno::Reference<css::uno::XComponentContext> m_context;
    css::uno::Reference<css::frame::XDesktop2> m_desktop;
    std::vector<std::unique_ptr<UnoWorkbook>> m_workbooks;
    bool m_quit = false;
};

class UnoEngine : public spreadsheet::Engine
{
public:
    explicit UnoEngine(OfficeInstallation installation) : m_installation(std::move(installation)) {}

    std::string name() const override { return "libreoffice"; }
    std::unique_ptr<spreadsheet::Application> createInstance() override;
    // Whether the user's own LibreOffice runs (this program's hidden instances do not count).
    bool isRunningInstance() noexcept override;

    const OfficeInstallation& installation() const { return m_installation; }

private:
    OfficeInstallation m_installation;
};

} // namespace platform::libreoffice
