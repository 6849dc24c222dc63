#include "platform/spreadsheet/RunningInstance.h"

#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::spreadsheet {

bool isDesktopSpreadsheetRunning(const char* procFolder, unsigned userId) noexcept
{
    try {
        DIR* folder = ::opendir(procFolder);
        if (folder == nullptr)
            return false;
        bool found = false;
        while (const dirent* entry = ::readdir(folder)) {
            std::string name = entry->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string base = std::string(procFolder) + "/" + name;
            struct stat info
            {
            };
            if (::stat(base.c_str(), &info) != 0 || info.st_uid != userId)
                continue;
            std::ifstream comm(base + "/comm");
            std::string command;
            if (std::getline(comm, command) && command == "soffice.bin") {
                found = true;
                break;
            }
        }
        ::closedir(folder);
        return found;
    } catch (...) {
        return false;
    }
}

bool isDesktopSpreadsheetRunning() noexcept
{
    return isDesktopSpreadsheetRunning("/proc", ::getuid());
}

} // namespace platform::spreadsheet
