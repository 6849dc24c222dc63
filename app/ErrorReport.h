#pragma once

#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"

namespace app {

// The "Application Error" message box of every guarded handler: the report text, the exclamation
// icon, OK only. Returns when the user has pressed OK.
class ErrorReport final : public platform::ErrorReporter
{
public:
    explicit ErrorReport(platform::Dialogs& dialogs) : m_dialogs(dialogs) {}

    void report(const QString& location, int step, const QString& description) override
    {
        m_dialogs.message(platform::errorReportText(description, location, step),
                          platform::Dialogs::Buttons::Ok, platform::Dialogs::Icon::Exclamation,
                          QStringLiteral("Application Error"));
    }

private:
    platform::Dialogs& m_dialogs;
};

} // namespace app
