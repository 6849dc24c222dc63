/*
 * Tells whether the user's own LibreOffice runs, clears pipes that this program's killed instances
 * left behind, and finds the lock file another office keeps beside a workbook. When a process list
 * is present, the running check scans it for soffice.bin processes of this user whose command line
 * lacks this program's profile marker. When the list is hidden, it instead probes this user's
 * single-instance sockets with acceptsConnection. Both scans, and the stale-pipe cleanup, read
 * folders through folderNames. Any folder that cannot be read counts as empty.
 */
#include "platform/spreadsheet/uno/RunningOffice.h"

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform::libreoffice {

namespace {

// This program's own instances run with a profile in a folder named so.
constexpr std::string_view OwnProfileMarker = "/quillon-office-";

std::string fileText(const std::string& path)
{
    // A file that cannot be opened yields an empty string, which then matches no check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isOfficeProcessOfUser(const std::string& procFolder, const std::string& pid, uid_t user)
{
    std::string base = procFolder + "/" + pid;
    struct stat info
    {
    };
    if (::stat(base.c_str(), &info) != 0 || info.st_uid != user)
        return false;
    std::string command = fileText(base + "/comm");
    // The trailing newline is optional, so that a comm file written without it still matches.
    if (command != "soffice.bin\n" && command != "soffice.bin")
        return false;
    // This program's own instances carry the marker in their profile argument, so only processes
    // without it count.
    return fileText(base + "/cmdline").find(OwnProfileMarker) == std::string::npos;
}

// The names in a folder; none when it cannot be read.
std::vector<std::string> folderNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(folder))
            names.emplace_back(entry->d_name);
        ::closedir(folder);
    }
    return names;
}

bool anyOfficeProcess(const std::string& procFolder, uid_t user)
{
    // Only all-digit names are process folders, which skips entries such as "self".
    for (const std::string& name : folderNames(procFolder))
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
            isOfficeProcessOfUser(procFolder, name, user))
            return true;
    return false;
}

bool acceptsConnection(const std::string& socketPath)
{
    sockaddr_un address{};
    // The path plus its terminating zero must fit in sun_path; a longer path is rejected, not
    // truncated. The zeroed address supplies the terminator.
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file whose listener has gone refuses the connection, so only a live office answers.
    bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// The single-instance pipe of an office of this user that accepts a connection (this program's
// own instances have one too, which cannot be told apart here).
bool anyOfficePipe(const std::string& pipeFolder, uid_t user)
{
    // For uid 1000 the prefix is "OSL_PIPE_1000_SingleOfficeIPC_".
    const std::string prefix = "OSL_PIPE_" + std::to_string(user) + "_SingleOfficeIPC_";
    for (const std::string& name : folderNames(pipeFolder))
        if (name.rfind(prefix, 0) == 0 && acceptsConnection(pipeFolder + "/" + name))
            return true;
    return false;
}

} // namespace

void removeStaleInstancePipes(const std::string& pipeFolder) noexcept
{
    try {
        const uid_t user = ::getuid();
        const std::string prefix = "OSL_PIPE_" + std::to_string(user) + "_quillon";
        const std::time_t now = std::time(nullptr);
        for (const std::string& name : folderNames(pipeFolder)) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            const std::string path = pipeFolder + "/" + name;
            struct stat info
            {
            };
            // lstat does not follow links. A socket last changed 61 seconds ago that refuses
            // connections is unlinked, while one 30 seconds old is kept.
            if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == user &&
                now - info.st_mtime > 60 && !acceptsConnection(path))
                ::unlink(path.c_str());
        }
    } catch (...) {
    }
}

bool isUserOfficeRunning(const std::string& procFolder, const std::string& pipeFolder) noexcept
{
    try {
        uid_t user = ::getuid();
        // Without a process list (a sandbox that hides it), only the pipe can tell.
        if (::access((procFolder + "/self").c_str(), F_OK) == 0)
            return anyOfficeProcess(procFolder, user);
        return anyOfficePipe(pipeFolder, user);
    } catch (...) {
        return false;
    }
}

std::optional<OfficeLock> findOfficeLock(const std::string& workbookPath)
{
    std::size_t slash = workbookPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : workbookPath.substr(0, slash);
    std::string name = slash == std::string::npos ? workbookPath : workbookPath.substr(slash + 1);
    OfficeLock lock;
    // "/home/a/Book.xls" gives "/home/a/.~lock.Book.xls#", and a bare "Book.xls" gives
    // "./.~lock.Book.xls#".
    lock.path = folder + "/.~lock." + name + "#";
    if (::access(lock.path.c_str(), F_OK) != 0)
        return std::nullopt;
    // "user name,host,user folder,date,profile;" : the first two say who holds it.
    std::string text = fileText(lock.path);
    std::size_t first = text.find(',');
    std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    // "user,box,..." gives the owner "user on box". With fewer than two commas or an empty first
    // field, owner stays empty, but the lock is still returned.
    if (second != std::string::npos && first > 0)
        lock.owner = text.substr(0, first) + " on " + text.substr(first + 1, second - first - 1);
    return lock;
}

} // namespace platform::libreoffice
