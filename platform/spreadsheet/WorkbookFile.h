#pragma once

// What kind of file a workbook path names. Only regular files are opened as workbooks: opening a
// named pipe waits for a writer that may never come, and a device or socket holds no workbook.

#include <sys/stat.h>

#include <optional>
#include <string>

namespace platform::spreadsheet {

// Why a file of this type cannot be a workbook ("it is a named pipe (FIFO), not a workbook
// file"), or nothing for a regular file.
std::optional<std::string> fileTypeRefusal(const struct stat& info);

// The same for the file a path leads to (symbolic links followed). Nothing when the path cannot
// be looked at: the open that follows says why.
std::optional<std::string> fileTypeRefusal(const std::string& path);

} // namespace platform::spreadsheet
