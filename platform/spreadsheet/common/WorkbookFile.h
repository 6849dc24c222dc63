#pragma once

// Workbook files as every engine sees them: the name an engine gives one, and why one cannot be
// read.
//
// What kind of file a workbook path names. Only regular files are opened as workbooks: opening a
// named pipe waits for a writer that may never come, and a device or socket holds no workbook.

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace platform::spreadsheet::common {

// Why a workbook file cannot be read, in words for the user ("it is encrypted
// (password-protected)"). The engine puts "cannot open PATH: " in front.
class Refusal : public std::runtime_error
{
public:
    explicit Refusal(const std::string& reason) : std::runtime_error(reason) {}
};

// Why a file of this type cannot be a workbook ("it is a named pipe (FIFO), not a workbook
// file"), or nothing for a regular file.
std::optional<std::string> fileTypeRefusal(const struct stat& info);

// The same for the file a path leads to (symbolic links followed). Nothing when the path cannot
// be looked at: the open that follows says why.
std::optional<std::string> fileTypeRefusal(const std::string& path);

// The absolute, lexically normalised form of a path ("a/./b/../c" from /x gives "/x/a/c"): the
// name every engine gives a workbook it opens.
std::string normalisedPath(const std::string& path);

} // namespace platform::spreadsheet::common
