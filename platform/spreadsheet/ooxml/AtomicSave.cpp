/*
 * Saves a workbook by writing a temporary file beside it and renaming that over it, so the
 * workbook holds either its old content or the complete new content. SaveSystem puts each system
 * call behind a member, and real() gives one shared instance that calls the operating system.
 * atomicSave runs every step on the temporary through the SaveSystem it is given. It resolves a
 * symbolic link, creates the temporary, copies permissions and owner, and lets the caller write
 * through a buffered SaveOutput. It then flushes, syncs, closes and renames, and finally syncs the
 * folder. A failure closes and removes the temporary and surfaces as an EngineError naming the
 * path.
 */
#include "platform/spreadsheet/ooxml/AtomicSave.h"

#include "platform/spreadsheet/Engine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ooxml {

using spreadsheet::EngineError;

int SaveSystem::makeTemporary(std::string& pathTemplate)
{
    // mkstemp overwrites the trailing XXXXXX of the template in place, which is why the string is
    // taken by reference; the filled-in name is later renamed or unlinked.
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
    // A function-local static is created on first use and shared by every caller.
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
    // errno is read when the exception is built, so nothing may run between the failing call and
    // this one.
    throw SaveFailure{std::string(action) + ": " + std::strerror(errno)};
}

std::string resolvedTarget(const std::string& path)
{
    struct stat link;
    // Only a symbolic link is resolved. realpath follows the whole chain, so the rename replaces
    // the linked file and the link stays a link; if realpath fails, the path is used as given.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) != nullptr)
            return buffer;
    }
    return path;
}

std::string folderOf(const std::string& path)
{
    // "book.xlsx" gives ".", "/book.xlsx" gives "/", and "a/b.xlsx" gives "a".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporaryTemplate(const std::string& target)
{
    // A dot-file, so that a temporary left by a kill is hidden and never taken for a workbook.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Within the file system's limit of 255 bytes for a name, however long the workbook's is.
    constexpr std::size_t Room = 255 - std::char_traits<char>::length("..quillon-XXXXXX");
    if (name.size() > Room)
        name.resize(Room);
    return folder + "." + name + ".quillon-XXXXXX";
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

void keepPermissions(SaveSystem& system, int fd, const struct stat& original)
{
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    if (system.fchmod(fd, original.st_mode & 07777) != 0)
        failWithErrno("cannot give the new file the workbook's permissions");
    // The owner can only be kept where the system permits it (as root, or the group when the
    // user belongs to it); a plain user's file keeps its owner anyway.
    if (system.fchown(fd, original.st_uid, original.st_gid) != 0)
        system.fchown(fd, static_cast<uid_t>(-1), original.st_gid);
}

} // namespace

void SaveOutput::write(std::string_view bytes)
{
    // The offset counts every byte accepted, whether buffered or already written.
    m_offset += bytes.size();
    if (m_buffer.size() + bytes.size() > BufferSize) {
        flush();
        // A chunk of BufferSize bytes or more is written on its own, right after the earlier
        // bytes, so output order is kept.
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
        // write may take only part of the buffer, so the loop continues from where it stopped.
        const ssize_t n = m_system.write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno("cannot write the new file");
        }
        if (n == 0) {
            // A write of zero bytes would otherwise repeat forever, so it is reported as out of
            // space.
            errno = ENOSPC;
            failWithErrno("cannot write the new file");
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
}

void atomicSave(const std::string& path, const std::function<void(SaveOutput&)>& writeContent,
                SaveSystem& system)
{
    const std::string target = resolvedTarget(path);
    std::string temporary = temporaryTemplate(target);
    int fd = -1;
    bool created = false;
    try {
        struct stat original;
        // The workbook must already exist: a missing file fails the save before any temporary is
        // created.
        if (::stat(target.c_str(), &original) != 0)
            failWithErrno("cannot read the workbook's permissions");
        fd = system.makeTemporary(temporary);
        if (fd < 0)
            failWithErrno("cannot create a temporary file in the workbook's folder");
        created = true;
        keepPermissions(system, fd, original);
        SaveOutput output(system, fd);
        writeContent(output);
        output.flush();
        if (system.fsync(fd) != 0)
            failWithErrno("cannot flush the new file to the disk");
        const int closing = fd;
        // fd is cleared before close, so the catch never closes the descriptor a second time when
        // close itself fails.
        fd = -1;
        if (system.close(closing) != 0)
            failWithErrno("cannot close the new file");
        // The temporary lies in the target's folder, so the rename replaces the file within one
        // file system.
        if (system.rename(temporary, target) != 0)
            failWithErrno("cannot replace the workbook with the new file");
        // After the rename the temporary's name no longer exists, so the cleanup must not unlink
        // it.
        created = false;
        syncFolder(folderOf(target));
    } catch (...) {
        if (fd >= 0)
            system.close(fd);
        if (created)
            system.unlink(temporary);
        // Rethrowing inside a nested try sorts the failure by type. SaveFailure and other
        // std::exception become EngineError, EngineError passes through, and anything else
        // propagates as it was.
        try {
            throw;
        } catch (const SaveFailure& failure) {
            throw EngineError("cannot save " + path + ": " + failure.what +
                              "; the workbook was left as it was");
        } catch (const EngineError&) {
            throw;
        } catch (const std::exception& e) {
            throw EngineError("cannot save " + path + ": " + e.what() + "; the workbook was left as it was");
        }
    }
}

} // namespace platform::ooxml
