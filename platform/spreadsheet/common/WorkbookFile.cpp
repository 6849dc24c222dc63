/*
 * Tells what kind of file a path names, so that only regular files are taken as workbooks, and
 * gives a path the absolute, lexically normalised form a workbook is known by.
 */
#include "platform/spreadsheet/common/WorkbookFile.h"

#include <filesystem>

namespace platform::spreadsheet::common {

std::optional<std::string> fileTypeRefusal(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return "it is a folder, not a workbook file";
    if (S_ISFIFO(info.st_mode))
        return "it is a named pipe (FIFO), not a workbook file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "it is a device, not a workbook file";
    if (S_ISSOCK(info.st_mode))
        return "it is a socket, not a workbook file";
    return "it is not a regular file";
}

std::optional<std::string> fileTypeRefusal(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return fileTypeRefusal(info);
}

std::string normalisedPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When absolute fails, the path is normalised as given, and may stay relative.
    if (error)
        absolute = path;
    std::string text = absolute.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/x/a/" stays so); it is dropped, except for
    // "/" itself.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace platform::spreadsheet::common
