#pragma once

// What the user's own LibreOffice is doing: whether it runs, and whether it holds a workbook
// open. The instances this program starts for itself do not count. No UNO here.

#include <optional>
#include <string>

namespace platform::libreoffice {

// Whether a LibreOffice of this user runs: a soffice.bin process of this user that is not one of
// this program's own hidden instances, or an office's single-instance pipe that accepts a
// connection. `procFolder` and `pipeFolder` are /proc and /tmp but for tests. Never throws.
bool isUserOfficeRunning(const std::string& procFolder = "/proc",
                         const std::string& pipeFolder = "/tmp") noexcept;

// Removes the pipes this program's hidden instances left behind when they were killed with it
// (a clean end removes its own): this user's sockets named like ours in `pipeFolder` that accept
// no connection and are older than a minute (an instance starting at this moment has bound its
// pipe but may not listen yet). Never throws.
void removeStaleInstancePipes(const std::string& pipeFolder = "/tmp") noexcept;

// The lock file another office keeps beside a workbook it holds open (".~lock.Book.xls#" beside
// "Book.xls"): its path when it exists, with whom it names when readable ("Ann Smith on host").
struct OfficeLock
{
    std::string path;
    std::string owner;
};
std::optional<OfficeLock> findOfficeLock(const std::string& workbookPath);

} // namespace platform::libreoffice
