#include "platform/spreadsheet/common/AtomicSave.h"

#include "platform/spreadsheet/Engine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::spreadsheet::common {

using spreadsheet::EngineError;

int SaveSystem::makeTemporary(std::string& pathTemplate)
{
    return ::mkstemp(pathTemplate.data());
}

ssize_t SaveSystem::write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}

int SaveSystem::fsync(int fd)
{
    return ::fsync(fd);
}

int SaveSystem::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}

int SaveSystem::fchown(int fd, uid_t owner, gid_t group)
{
    return ::fchown(fd, owner, group);
}

int SaveSystem::close(int fd)
{
    return ::close(fd);
}

int SaveSystem::rename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str());
}

int SaveSystem::unlink(const std::string& path)
{
    return ::unlink(path.c_str());
}

SaveSystem& SaveSystem::real()
{
    static SaveSystem system;
    return system;
}

namespace {

// A failed system call inside the save, carrying errno's text.
struct SaveFailure
{
    std::string what;
};

[[noreturn]] void failWithErrno(const char* action)
{
    throw SaveFailure{std::string(action) + ": " + std::strerror(errno)};
}

std::string resolvedTarget(const std::string& path)
{
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) != nullptr)
            return buffer;
    }
    return path;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary's name: ".NAME.quillon-XXXXXX" beside the workbook. A dot-file, so that a
// temporary left by a kill is hidden and never taken for a workbook.
std::string temporaryPrefix(const std::string& target)
{
    const auto slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Within the file system's limit of 255 bytes for a name, however long the workbook's is.
    constexpr std::size_t Room = 255 - std::char_traits<char>::length("..quillon-XXXXXX");
    if (name.size() > Room)
        name.resize(Room);
    return "." + name + ".quillon-";
}

std::string temporaryTemplate(const std::string& target)
{
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return folder + temporaryPrefix(target) + "XXXXXX";
}

void syncFolder(const std::string& folder)
{
    // Makes the rename itself durable; a folder that cannot be opened for this is not an error
    // worth failing a save that already happened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool inGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

// Whether the permission bits let this user write to the file: the owner's bits for the owner,
// else the group's for a member, else the others'. Root's power to write anyway is not used: a
// workbook marked read-only stays as it is, whoever runs the program.
bool bitsAllowWriting(const struct stat& info)
{
    if (::geteuid() == info.st_uid)
        return (info.st_mode & S_IWUSR) != 0;
    if (inGroup(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

std::string permissionLetters(mode_t mode)
{
    std::string letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if ((mode & (0400u >> i)) == 0)
            letters[static_cast<std::size_t>(i)] = '-';
    return letters;
}

void refuseUnsafeTarget(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        throw SaveFailure{"it is not a regular file"};
    if (!bitsAllowWriting(info))
        throw SaveFailure{"the file is read-only (its permissions " + permissionLetters(info.st_mode) +
                          " do not let this user write to it)"};
    if (info.st_nlink > 1)
        throw SaveFailure{"the file has " + std::to_string(info.st_nlink) +
                          " hard links, and replacing it would split them (the other names would keep "
                          "the old content)"};
}

// The owner and group first, since changing them clears the set-user and set-group bits, then the
// permissions. An owner or group that cannot be kept stops the save: the workbook would otherwise
// change hands, or its group lose the access it had.
void keepOwnerAndPermissions(SaveSystem& system, int fd, const struct stat& original)
{
    struct stat made;
    if (::fstat(fd, &made) != 0 || made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
        if (system.fchown(fd, original.st_uid, original.st_gid) != 0)
            failWithErrno("cannot give the new file the workbook's owner and group");
    }
    if (system.fchmod(fd, original.st_mode & 07777) != 0)
        failWithErrno("cannot give the new file the workbook's permissions");
}

bool olderThanAMinute(const struct stat& info)
{
    return std::time(nullptr) - info.st_mtim.tv_sec > 60;
}

// Removes the temporaries of this workbook that a killed save left: named as this program names
// them, older than a minute, and not locked by a save still writing them. Never fails.
void removeStaleTemporaries(const std::string& target)
{
    const std::string prefix = temporaryPrefix(target);
    const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* dir = ::fdopendir(folder);
    if (dir == nullptr) {
        ::close(folder);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.emplace_back(name);
    }
    for (const std::string& name : stale) {
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            !olderThanAMinute(info))
            continue;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            opened.st_ino == info.st_ino && opened.st_dev == info.st_dev)
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// An exclusive advisory lock on the workbook that the path names now, held until destruction.
class WorkbookLock
{
public:
    WorkbookLock(const std::string& target, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            m_fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (m_fd < 0)
                failWithErrno("cannot lock the workbook for the save");
            while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
                // A file system without advisory locks (some network and shared folders): the
                // check before the rename is all there is, as for any other program's save.
                if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS)
                    return;
                if (errno != EWOULDBLOCK && errno != EINTR)
                    failWithErrno("cannot lock the workbook for the save");
                if (std::chrono::steady_clock::now() >= deadline)
                    throw SaveFailure{"another save of the workbook has held it locked for too long"};
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Locked; but the save that held the lock may have replaced the file meanwhile, and
            // its lock was on the old one. Then lock the file the path names now.
            struct stat locked;
            struct stat now;
            if (::fstat(m_fd, &locked) == 0 && ::stat(target.c_str(), &now) == 0 &&
                locked.st_dev == now.st_dev && locked.st_ino == now.st_ino)
                return;
            ::close(m_fd);
            m_fd = -1;
            if (std::chrono::steady_clock::now() >= deadline)
                throw SaveFailure{"another save of the workbook has held it locked for too long"};
        }
    }
    ~WorkbookLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WorkbookLock(const WorkbookLock&) = delete;
    WorkbookLock& operator=(const WorkbookLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace

void SaveOutput::write(std::string_view bytes)
{
    m_offset += bytes.size();
    if (m_buffer.size() + bytes.size() > BufferSize) {
        flush();
        if (bytes.size() >= BufferSize) {
            m_buffer.assign(bytes);
            flush();
            return;
        }
    }
    m_buffer.append(bytes);
}

void SaveOutput::flush()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = m_system.write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(("cannot write " + m_what).c_str());
        }
        if (n == 0) {
            errno = ENOSPC;
            failWithErrno(("cannot write " + m_what).c_str());
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
}

namespace {

const char* const ChangedSinceOpened =
    "the file was changed by another program since it was opened; nothing was saved";

} // namespace

std::string changedSinceOpenedMessage(const std::string& path)
{
    return FileError("save", path, ChangedSinceOpened).description();
}

namespace {

[[noreturn]] void failSave(const std::string& path, const std::string& reason)
{
    throw FileError("save", path, reason + "; the workbook was left as it was");
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names of the files another office program keeps beside a workbook it has open: the owner
// file of the Windows office programs ("~$" before the name, or in place of its first one or two
// characters when the name before the extension is seven or more characters long, as those
// programs shorten it) and LibreOffice's lock file.
std::vector<std::string> lockFileNames(const std::string& name)
{
    std::vector<std::string> names{"~$" + name, ".~lock." + name + "#"};
    const auto dot = name.rfind('.');
    const std::size_t stem = dot == std::string::npos ? name.size() : dot;
    if (stem == 7)
        names.push_back("~$" + name.substr(1));
    else if (stem > 7)
        names.push_back("~$" + name.substr(2));
    return names;
}

// Refuses the save of a workbook that another office program has open: its next save would
// throw this one away, or this one its own. `target` is the file the path leads to; the lock file
// may name either.
void refuseOpenInAnotherProgram(const std::string& path, const std::string& target)
{
    std::vector<std::string> names = lockFileNames(nameOf(target));
    if (nameOf(path) != nameOf(target)) {
        const std::vector<std::string> more = lockFileNames(nameOf(path));
        names.insert(names.end(), more.begin(), more.end());
    }
    const std::string folder = folderOf(target) + "/";
    for (const std::string& name : names) {
        struct stat info;
        if (::lstat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            throw EngineError("cannot save " + path + ": it is open in another program (lock file " + name +
                              "); close it there, or delete the lock file if that program is no longer "
                              "running");
    }
}

// Whether the permission bits of the workbook's folder let this user make and rename files in
// it, judged as for the file itself, so that a folder marked read-only keeps its workbooks as
// they are, whoever runs the program.
void refuseReadOnlyFolder(const std::string& target)
{
    struct stat info;
    if (::stat(folderOf(target).c_str(), &info) != 0)
        failWithErrno("cannot read the permissions of the workbook's folder");
    const bool owner = ::geteuid() == info.st_uid;
    const bool member = !owner && inGroup(info.st_gid);
    const mode_t needed = owner ? (S_IWUSR | S_IXUSR) : member ? (S_IWGRP | S_IXGRP) : (S_IWOTH | S_IXOTH);
    if ((info.st_mode & needed) != needed)
        throw SaveFailure{"the folder is read-only (its permissions " + permissionLetters(info.st_mode) +
                          " do not let this user write to it)"};
}

void statAndRefuseUnsafeTarget(const std::string& path, const std::string& target, struct stat& original)
{
    if (::stat(target.c_str(), &original) != 0)
        failWithErrno("cannot read the workbook's permissions");
    refuseUnsafeTarget(original);
    refuseReadOnlyFolder(target);
    refuseOpenInAnotherProgram(path, target);
}

} // namespace

void checkSaveTarget(const std::string& path)
{
    try {
        struct stat original;
        statAndRefuseUnsafeTarget(path, resolvedTarget(path), original);
    } catch (const SaveFailure& failure) {
        failSave(path, failure.what);
    }
}

std::string scratchFileTemplate(const std::string& path)
{
    return temporaryTemplate(resolvedTarget(path));
}

void atomicSave(const std::string& path, const std::function<void(SaveOutput&)>& writeContent,
                SaveSystem& system, const std::function<bool()>& unchangedSinceOpened)
{
    const std::string target = resolvedTarget(path);
    std::string temporary = temporaryTemplate(target);
    int fd = -1;
    bool created = false;
    try {
        struct stat original;
        statAndRefuseUnsafeTarget(path, target, original);
        removeStaleTemporaries(target);
        fd = system.makeTemporary(temporary);
        if (fd < 0)
            failWithErrno("cannot create a temporary file in the workbook's folder");
        created = true;
        // Marks the temporary as being written, so that no other save takes it for a stale one.
        ::flock(fd, LOCK_EX | LOCK_NB);
        keepOwnerAndPermissions(system, fd, original);
        SaveOutput output(system, fd);
        writeContent(output);
        output.flush();
        if (system.fsync(fd) != 0)
            failWithErrno("cannot flush the new file to the disk");
        const int closing = fd;
        fd = -1;
        if (system.close(closing) != 0)
            failWithErrno("cannot close the new file");
        {
            const WorkbookLock lock(target, system.lockWait());
            if (unchangedSinceOpened && !unchangedSinceOpened())
                throw FileError("save", path, ChangedSinceOpened);
            if (system.rename(temporary, target) != 0)
                failWithErrno("cannot replace the workbook with the new file");
            created = false;
        }
        syncFolder(folderOf(target));
    } catch (...) {
        if (fd >= 0)
            system.close(fd);
        if (created)
            system.unlink(temporary);
        try {
            throw;
        } catch (const SaveFailure& failure) {
            failSave(path, failure.what);
        } catch (const EngineError&) {
            throw;
        } catch (const std::exception& e) {
            failSave(path, e.what());
        }
    }
}

void writeFileAtomically(const std::string& path, const std::string& what, mode_t mode,
                         const std::function<void(SaveOutput&)>& writeContent, SaveSystem& system)
{
    std::string temporary = temporaryTemplate(path);
    int fd = -1;
    bool created = false;
    try {
        fd = system.makeTemporary(temporary);
        if (fd < 0)
            failWithErrno(("cannot create a file in " + folderOf(path)).c_str());
        created = true;
        // Marks the temporary as being written, so that no save's sweep takes it for a stale one.
        ::flock(fd, LOCK_EX | LOCK_NB);
        SaveOutput output(system, fd, what);
        writeContent(output);
        output.flush();
        struct stat made;
        if (::fstat(fd, &made) != 0)
            failWithErrno(("cannot check " + what).c_str());
        if (static_cast<std::uint64_t>(made.st_size) != output.offset())
            throw SaveFailure{what + " holds " + std::to_string(made.st_size) + " bytes instead of " +
                              std::to_string(output.offset())};
        if (system.fchmod(fd, mode) != 0)
            failWithErrno(("cannot set the permissions of " + what).c_str());
        if (system.fsync(fd) != 0)
            failWithErrno(("cannot flush " + what + " to the disk").c_str());
        const int closing = fd;
        fd = -1;
        if (system.close(closing) != 0)
            failWithErrno(("cannot close " + what).c_str());
        if (system.rename(temporary, path) != 0)
            failWithErrno(("cannot put " + what + " in place").c_str());
        created = false;
        syncFolder(folderOf(path));
    } catch (...) {
        if (fd >= 0)
            system.close(fd);
        if (created)
            system.unlink(temporary);
        try {
            throw;
        } catch (const SaveFailure& failure) {
            throw FileError("write", path, failure.what);
        } catch (const FileError&) {
            throw;
        } catch (const std::exception& e) {
            throw FileError("write", path, e.what());
        }
    }
}

mode_t permissionsForFile(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 07777;
    // The mask is read where the system shows it: setting it to read it back would change it for
    // every other thread meanwhile.
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned int value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

} // namespace platform::spreadsheet::common
