/*
 * Runs the built-in application. open loads a workbook file into an OoxmlWorkbook that the
 * application owns and answers a reference to it, workbook finds one by its 1-based place in
 * opening order, and quit drops them all. Loading errors of every kind are rethrown as EngineError
 * naming the normalised path. The engine makes a fresh application for each instance.
 */
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"

#include "platform/spreadsheet/RunningInstance.h"
#include "platform/spreadsheet/common/WorkbookFile.h"

#include <new>

namespace platform::ooxml {

using spreadsheet::EngineError;

spreadsheet::Workbook& BuiltInApplication::open(const std::string& path, bool)
{
    // Templates open in place either way: this engine never makes a new workbook from one.
    std::string fullName = spreadsheet::common::normalisedPath(path);
    if (m_quit)
        throw EngineError("cannot open " + fullName + ": the engine instance has already quit");
    try {
        // The workbooks are held by unique_ptr, so references handed out earlier stay valid when
        // the vector grows.
        m_workbooks.push_back(OoxmlWorkbook::load(fullName, Package::openFile(fullName)));
    } catch (const Refusal& refusal) {
        throw EngineError("cannot open " + fullName + ": " + refusal.what());
    } catch (const std::bad_alloc&) {
        throw EngineError("cannot open " + fullName + ": there is not enough memory to read it");
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception& error) {
        throw EngineError("cannot open " + fullName + ": " + error.what());
    }
    return *m_workbooks.back();
}

spreadsheet::Workbook& BuiltInApplication::workbook(std::int32_t index)
{
    // Numbers are 1-based: 1 is m_workbooks[0], and 0 or anything past the count throws.
    if (index < 1 || index > workbookCount())
        throw EngineError("there is no open workbook number " + std::to_string(index));
    return *m_workbooks[static_cast<std::size_t>(index - 1)];
}

void BuiltInApplication::quit()
{
    // References returned by open or workbook dangle after this.
    m_workbooks.clear(); // unsaved changes are dropped
    m_quit = true;
}

std::unique_ptr<spreadsheet::Application> BuiltInEngine::createInstance()
{
    return std::make_unique<BuiltInApplication>();
}

bool BuiltInEngine::isRunningInstance() noexcept
{
    return spreadsheet::isDesktopSpreadsheetRunning();
}

} // namespace platform::ooxml
