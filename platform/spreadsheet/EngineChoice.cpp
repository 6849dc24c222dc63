#include "platform/spreadsheet/EngineChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::spreadsheet {

std::optional<EngineChoice> parseEngineChoice(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return EngineChoice::Auto;
    if (lower == "builtin" || lower == "built-in")
        return EngineChoice::BuiltIn;
    if (lower == "libreoffice" || lower == "desktop")
        return EngineChoice::Desktop;
    return std::nullopt;
}

EngineChoice engineChoiceFromEnvironment()
{
    const char* value = std::getenv("QUILLON_ENGINE");
    if (value == nullptr || *value == '\0')
        return EngineChoice::Auto;
    if (auto choice = parseEngineChoice(value))
        return *choice;
    throw EngineError(std::string("QUILLON_ENGINE is set to '") + value +
                      "', which is not an engine: use auto, builtin or libreoffice");
}

} // namespace platform::spreadsheet
