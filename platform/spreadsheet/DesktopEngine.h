#pragma once

// The desktop spreadsheet application's engine (LibreOffice Calc through UNO), for the formats
// the built-in engine does not read.

#include "platform/spreadsheet/Engine.h"

namespace platform::spreadsheet {

// The engine, or nullptr when this build does not include it (the LibreOffice SDK was missing at
// build time) or LibreOffice Calc is not installed.
Engine* desktopEngine() noexcept;

} // namespace platform::spreadsheet
