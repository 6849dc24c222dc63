#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// The attribute bits the program tests, with the values the Windows file system gives them, so
// that the program's rules (hidden + archive = 34 left out, hidden system folders 22 and 1046 not
// walked) read the same here.
namespace attribute {
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int System = 4;
inline constexpr int Folder = 16;
inline constexpr int Archive = 32;
inline constexpr int ReparsePoint = 1024;
} // namespace attribute

// The longest path and name the folder walk handles, in bytes of the path's narrow (UTF-8) form: a
// path of PathMax bytes or more, or a name of more than NameMax bytes, is too long.
inline constexpr qsizetype PathMax = 4096;
inline constexpr qsizetype NameMax = 255;

// Which folder a path names on disk, whatever way it was reached (symbolic links included).
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One direct sub-folder of a folder: a real folder or a symbolic link to one.
struct SubFolder
{
    QString name;
    qsizetype nameBytes = 0; // length of the name as stored on disk
    bool decodable = true;   // false when the stored name is not valid UTF-8
    FileIdentity identity;   // of the folder it leads to
    bool link = false;       // true when the entry is a symbolic link to the folder
};

// The file-system facilities the workbook intake needs. Every system call of the intake goes
// through here, so that tests can make one path fail the way a real disk does (as root, a 000
// folder is still readable): derive, override one call, and hand the object in.
//
// Failures are platform::Failure with the program's numbers: 70 permission denied, 76 path not
// found (also a name too long or a link loop), 75 any other access error; the description names
// the path and the reason.
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    // The attribute value of a path from its own status (a symbolic link is not followed, except
    // to learn whether it leads to a folder). A final separator is ignored.
    virtual int attributes(const QString& path) const;

    // True for "/" and for a mount point (a folder on another device than its parent).
    virtual bool isRootFolder(const QString& path) const;

    // The folder or file a path leads to, following symbolic links.
    virtual FileIdentity identity(const QString& path) const;

    // The path a path leads to with every symbolic link, "." and ".." resolved, without a final
    // separator. Fails as identity does.
    virtual QString resolvedPath(const QString& path) const;

    // True when the folder lies on a file system that shows the system's own state rather than
    // stored files (proc, sysfs, devtmpfs, debugfs, cgroup and their like). False when it cannot
    // be told. Never fails.
    virtual bool isVirtualFileSystem(const QString& path) const;

    // The direct sub-folders of a folder (symbolic links to folders included), in name order
    // without regard to case, without "." and "..".
    virtual std::vector<SubFolder> subFolders(const QString& folder) const;

    // The wildcard listing: the names of the entries directly in a folder (hidden ones included)
    // that match `pattern` (see matchesWildcard) and lead to a regular file that isExistingFile
    // accepts, in name order without regard to case. A missing folder gives no names.
    virtual QStringList existingFiles(const QString& folder, const QString& pattern) const;

    // True when the path leads to a regular file that the system lets the program open without
    // asking for any access right. Never fails.
    virtual bool isExistingFile(const QString& path) const;

    // The attribute value of a path that isExistingFile accepts, or nothing when it does not, from
    // one look at the path where one suffices. Never fails.
    virtual std::optional<int> existingFileAttributes(const QString& path) const;

    // True when the modification time of the path can be read. Never fails.
    virtual bool hasModificationTime(const QString& path) const;

    // True when this user may create and replace files in the folder (and so save a workbook
    // in it, which goes through a temporary file beside it). Never fails.
    virtual bool isWritableFolder(const QString& path) const;

    // The file system of this computer.
    static const FileSystem& real();
};

// Matches a file name against a wildcard pattern the way the Windows listing does: letters without
// regard to case, "*" any run of characters (none included), "?" exactly one character, and "*.*"
// every name, also one without a dot.
bool matchesWildcard(const QString& name, const QString& pattern);

} // namespace platform
