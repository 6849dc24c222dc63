#include "platform/spreadsheet/RunningInstance.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::spreadsheet {

namespace {

// The hidden instances this program starts for its desktop engine run with a throw-away profile in
// a folder named so; they hold no workbook of the user's and must not count as the user's office.
constexpr const char* OwnProfileMarker = "/quillon-office-";

bool isOwnHiddenInstance(const std::string& processFolder)
{
    std::ifstream in(processFolder + "/cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return arguments.find(OwnProfileMarker) != std::string::npos;
}

} // namespace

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
            if (std::getline(comm, command) && command == "soffice.bin" && !isOwnHiddenInstance(base)) {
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
