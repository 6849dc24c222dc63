/*
 * Owns one engine Application per session and forwards calls to it; the free functions pick an
 * engine, create an instance and open the path in it, or only check that an instance can be made.
 */
#include "formulas/SpreadsheetSession.h"

namespace formulas {

namespace ss = platform::spreadsheet;

SpreadsheetSession::SpreadsheetSession(std::unique_ptr<ss::Application> application)
    : m_application(std::move(application))
{}

SpreadsheetSession::~SpreadsheetSession() = default;

void SpreadsheetSession::setDisplayAlerts(bool on)
{
    m_application->setDisplayAlerts(on);
}

ss::Workbook& SpreadsheetSession::workbook()
{
    // The index is the count, so with three workbooks open this returns workbook(3).
    return m_application->workbook(m_application->workbookCount());
}

void SpreadsheetSession::quit()
{
    m_application->quit();
}

void SpreadsheetSession::release()
{
    m_application->release();
}

bool OpensEditable(const QString& path)
{
    // "book.XLT" is not opened editable, and any name merely ending in "xlt" is.
    return path.endsWith(QStringLiteral("xlt"), Qt::CaseSensitive);
}

std::unique_ptr<SpreadsheetSession> OpenInNewInstance(const QString& path, EngineProvider& engines)
{
    return OpenInNewInstance(path, engines.engineFor(path));
}

std::unique_ptr<SpreadsheetSession> OpenInNewInstance(const QString& path, ss::Engine& engine)
{
    std::unique_ptr<ss::Application> application = engine.createInstance();
    // Should the open throw, `application` is destroyed on the way out: released, never quit.
    application->open(path.toStdString(), OpensEditable(path));
    return std::make_unique<SpreadsheetSession>(std::move(application));
}

bool SpreadsheetEnginePresent(EngineProvider& engines) noexcept
{
    try {
        // The created instance is a temporary, destroyed at the end of this expression. An
        // exception from presenceEngine() or createInstance() also gives false.
        return engines.presenceEngine().createInstance() != nullptr;
    } catch (...) {
        return false;
    }
}

} // namespace formulas
