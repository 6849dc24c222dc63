#pragma once

// Which engine handles which workbook. `auto` sends Office Open XML packages (.xlsx, .xlsm,
// .xltx, .xltm) to the built-in engine, Excel 97-2003 workbooks (.xls, .xlt: told by their
// content) to the program's own engine of that format, and the other workbook formats (Excel
// 5.0/95 .xls, .xlsb, .ods, .ots, .fods) to a desktop spreadsheet application's engine where one
// is installed; a file of no workbook format is refused as such. `--engine NAME` or
// QUILLON_ENGINE forces one (`libreoffice` also for Excel 97-2003 workbooks).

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

// The engine of Excel 97-2003 workbooks (.xls, .xlt), always present.
Engine& xlsEngine();

} // namespace platform::spreadsheet
