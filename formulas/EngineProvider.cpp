/*
 * Resolves the engine choice at each call, the fixed one when given and otherwise the
 * environment's, then asks the spreadsheet platform for the matching engine.
 */
#include "formulas/EngineProvider.h"

namespace formulas {

namespace ss = platform::spreadsheet;

ss::EngineChoice ChosenEngines::choice() const
{
    return m_choice ? *m_choice : ss::engineChoiceFromEnvironment();
}

ss::Engine& ChosenEngines::engineFor(const QString& path)
{
    return ss::engineFor(path.toStdString(), choice());
}

ss::Engine& ChosenEngines::presenceEngine()
{
    return ss::presenceEngine(choice());
}

bool ChosenEngines::isRunningInstance() noexcept
{
    // Any exception, a bad engine choice included, reads as "not running", so the noexcept promise
    // holds.
    try {
        return presenceEngine().isRunningInstance();
    } catch (...) {
        return false;
    }
}

} // namespace formulas
