#pragma once

// Which engine handles which workbook. `auto` sends Office Open XML packages (.xlsx, .xlsm,
// .xltx, .xltm) to the built-in engine and the other workbook formats (.xls, .xlt, .xlsb, .ods,
// .ots, .fods) to a desktop spreadsheet application's engine where one is installed; a file of
// no workbook format is refused as such. `--engine NAME` or QUILLON_ENGINE forces one.

#include "platform/spreadsheet/Engine.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::spreadsheet {

enum class EngineChoice { Auto, BuiltIn, Desktop };

// "auto", "builtin", "libreoffice" (case-insensitive); nullopt for anything else.
std::optional<EngineChoice> parseEngineChoice(std::string_view name);

// QUILLON_ENGINE, or Auto when unset. Throws EngineError naming the bad value.
EngineChoice engineChoiceFromEnvironment();

// The engine that opens `path` under `choice`. Throws EngineError when the format needs an
// engine that is not installed (the description names what to install).
Engine& engineFor(const std::string& path, EngineChoice choice);

// The engine the start-up presence check creates an instance of: the built-in engine unless a
// desktop engine is forced.
Engine& presenceEngine(EngineChoice choice);

// The built-in engine, always present.
Engine& builtInEngine();

} // namespace platform::spreadsheet
