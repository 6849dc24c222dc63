#pragma once

// The one way a workbook is written: into a temporary file beside it, flushed to the disk, then
// renamed over the original, so that a crash, a kill or a full disk never leaves a half-written
// workbook behind. The original keeps its owner, group and permissions.
//
// Every save of a workbook holds an advisory lock (flock) on it from its last check to the
// rename, so that two saves of one workbook, in this process or another, never both pass the
// "changed since it was opened" check and lose an edit.

#include "platform/spreadsheet/Engine.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::spreadsheet::common {

// A failure on a file, its parts kept apart: what was being done ("save"), the file, and the
// reason. The description is "cannot ACTION PATH: REASON", as every failure of the engines reads.
class FileError : public spreadsheet::EngineError
{
public:
    FileError(std::string action, std::string path, std::string reason)
        : EngineError("cannot " + action + " " + path + ": " + reason), m_action(std::move(action)),
          m_path(std::move(path)), m_reason(std::move(reason))
    {}

    const std::string& action() const { return m_action; }
    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_action;
    std::string m_path;
    std::string m_reason;
};

// The system calls a save makes. Tests derive from it to make any one of them fail, since a
// read-only file or folder does not fail for root (the CI user). Each returns what the POSIX
// call returns and leaves errno set on failure.
class SaveSystem
{
public:
    virtual ~SaveSystem() = default;

    virtual int makeTemporary(std::string& pathTemplate); // mkstemp; fills in the name
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int close(int fd);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);

    // How long a save waits for another save of the same workbook to let go of its lock.
    virtual std::chrono::milliseconds lockWait() const { return std::chrono::seconds(10); }

    // The real system.
    static SaveSystem& real();
};

// The temporary file as the content writer sees it: buffered writes that throw on failure.
class SaveOutput
{
public:
    // `what` names the file in a failure: "cannot write the new file: REASON".
    SaveOutput(SaveSystem& system, int fd, std::string what = "the new file")
        : m_system(system), m_fd(fd), m_what(std::move(what))
    {
        m_buffer.reserve(BufferSize);
    }

    void write(std::string_view bytes);
    std::uint64_t offset() const { return m_offset; }
    void flush();

private:
    static constexpr std::size_t BufferSize = 1 << 20;
    SaveSystem& m_system;
    int m_fd;
    std::string m_what;
    std::string m_buffer;
    std::uint64_t m_offset = 0;
};

// Replaces the file at `path` (a symbolic link is followed: the file it points to is replaced)
// with what `writeContent` writes. On any failure, the writer's exceptions included, the
// temporary file is removed, the original is left exactly as it was, and EngineError is thrown
// with a description naming the file and the reason (a FileError, unless the writer threw an
// EngineError of its own).
//
// Refused before anything is written: a file that is not a regular file, one whose permission
// bits do not let this user write to it, one in a folder whose bits do not let this user write
// to it (both judged from the bits alone, so root is refused too), one with more than one hard
// link (renaming over it would leave the other names with the old content; writing it in place
// would not be atomic), and one that another office program has open, as the lock or owner file
// it keeps beside the workbook shows ("cannot save PATH: it is open in another program (lock file
// NAME); close it there, or delete the lock file if that program is no longer running").
// `unchangedSinceOpened`, when given, is asked again under the lock just before the rename; when it answers
// false nothing is saved.
//
// Temporaries that a killed save of the same workbook left behind (older than a minute, and no
// save still writing them) are removed.
void atomicSave(const std::string& path, const std::function<void(SaveOutput&)>& writeContent,
                SaveSystem& system = SaveSystem::real(),
                const std::function<bool()>& unchangedSinceOpened = nullptr);

// Writes a file of the program's own (a copy, a record, an export), new or in place of the one at
// `path`, the way a workbook is saved: into a temporary beside it named as a save's and locked
// while it is written (so that no save's sweep takes it for a stale one, and one a killed program
// left is swept), checked to hold every byte written, flushed to the disk, and renamed over
// `path` with the permission bits `mode`. On any failure the temporary is removed, `path` is left
// as it was, and FileError("write", path, reason) is thrown; `what` names the file in the reason:
// "cannot create a file in FOLDER: R", "cannot write WHAT: R", "cannot set the permissions of
// WHAT: R", "WHAT holds N bytes instead of M", "cannot flush WHAT to the disk: R", "cannot close
// WHAT: R", "cannot put WHAT in place: R", or what the writer's own exception says.
void writeFileAtomically(const std::string& path, const std::string& what, mode_t mode,
                         const std::function<void(SaveOutput&)>& writeContent,
                         SaveSystem& system = SaveSystem::real());

// The permission bits for writing a file of the program's own at `path`: those of the file that
// is there, or for a new one what the user's file-creation mask leaves of rw-rw-rw-.
mode_t permissionsForFile(const std::string& path);

// Refuses, with the words atomicSave would use, a save of `path` that must not happen whatever is
// written: the file is missing, not a regular file, read-only by its permission bits or its
// folder's, hard linked, or open in another office program. A caller whose content is costly to make asks
// this before making it; atomicSave checks again all the same.
void checkSaveTarget(const std::string& path);

// A template for mkstemp of a scratch file beside the workbook at `path`, named as the save's own
// temporaries, so that one a killed program left is removed by the workbook's next save. Whoever
// makes one holds flock on it while it is in use.
std::string scratchFileTemplate(const std::string& path);

// The description of a save refused because the file changed since it was opened.
std::string changedSinceOpenedMessage(const std::string& path);

} // namespace platform::spreadsheet::common
