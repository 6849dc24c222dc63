#pragma once

// Whether a desktop spreadsheet application (LibreOffice, whose process is soffice.bin) of this
// user is running, found by looking through /proc. Never throws: any failure means "not running".

namespace platform::spreadsheet {

bool isDesktopSpreadsheetRunning() noexcept;

// The same, looking through another folder laid out like /proc (tests).
bool isDesktopSpreadsheetRunning(const char* procFolder, unsigned userId) noexcept;

} // namespace platform::spreadsheet
