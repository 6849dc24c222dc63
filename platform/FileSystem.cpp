#include "platform/FileSystem.h"

#include "platform/Failure.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

// The narrow form of a path for the system calls, without final separators ("/" stays "/").
QByteArray nativePath(const QString& path)
{
    QByteArray bytes = path.toUtf8();
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

Failure failureFor(int error, const QString& path)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return Failure(QStringLiteral("Permission denied: %1").arg(path), Failure::PermissionDenied);
    case ENOENT:
        return Failure(QStringLiteral("Path not found: %1").arg(path), Failure::PathNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return Failure(QStringLiteral("Path not found: %1 (%2)").arg(path, qt_error_string(error)),
                       Failure::PathNotFound);
    default:
        return Failure(QStringLiteral("Path/File access error: %1 (%2)").arg(path, qt_error_string(error)),
                       75);
    }
}

FileIdentity identityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An open directory stream, closed on every way out.
class Directory
{
public:
    explicit Directory(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            m_error = errno;
            return;
        }
        m_dir = ::fdopendir(fd);
        if (!m_dir) {
            m_error = errno;
            ::close(fd);
        }
    }
    ~Directory()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    int openError() const { return m_error; }
    int fd() const { return ::dirfd(m_dir); }

    // The next entry other than "." and "..", or nullptr at the end; a read error throws.
    const dirent* next(const QString& path)
    {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(m_dir);
            if (!entry) {
                if (errno != 0)
                    throw failureFor(errno, path);
                return nullptr;
            }
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                continue;
            return entry;
        }
    }

private:
    DIR* m_dir = nullptr;
    int m_error = 0;
};

// Whether an entry that the listing could not type by itself (a link, or a file system that
// gives no type) leads to a folder; fills `st` from the followed status when it does.
bool leadsToFolder(const Directory& dir, const dirent* entry, struct stat& st)
{
    return ::fstatat(dir.fd(), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool foldedEqual(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

} // namespace

namespace {

// The attribute value of a path from its own status `st` (from lstat).
// The order in which a folder lists its names on the file system the program was made for: each
// character compared in its upper-case form (so "_" comes after the letters); names that differ in
// case alone keep one fixed order.
bool nameOrder(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char32_t x = QChar::toUpper(char32_t(a[i].unicode()));
        const char32_t y = QChar::toUpper(char32_t(b[i].unicode()));
        if (x != y)
            return x < y;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

int attributesOf(const QByteArray& native, const struct stat& st)
{
    int value = 0;
    if (S_ISLNK(st.st_mode)) {
        value |= attribute::ReparsePoint;
        struct stat target;
        if (::stat(native.constData(), &target) == 0 && S_ISDIR(target.st_mode))
            value |= attribute::Folder;
    } else if (S_ISDIR(st.st_mode)) {
        value |= attribute::Folder;
    } else if (S_ISREG(st.st_mode)) {
        value |= attribute::Archive;
    }
    if (!(st.st_mode & S_IWUSR))
        value |= attribute::ReadOnly;
    const qsizetype slash = native.lastIndexOf('/');
    if (native.size() > slash + 1 && native[slash + 1] == '.')
        value |= attribute::Hidden;
    return value;
}

} // namespace

int FileSystem::attributes(const QString& path) const
{
    const QByteArray native = nativePath(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        throw failureFor(errno, path);
    return attributesOf(native, st);
}

std::optional<int> FileSystem::existingFileAttributes(const QString& path) const
{
    const QByteArray native = path.toUtf8();
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        // A link is an existing file when it leads to one; its attributes are the link's own.
        struct stat target;
        if (::stat(native.constData(), &target) != 0 || !S_ISREG(target.st_mode))
            return std::nullopt;
    } else if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return attributesOf(nativePath(path), st);
}

bool FileSystem::isRootFolder(const QString& path) const
{
    const QByteArray native = nativePath(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        throw failureFor(errno, path);
    if (!S_ISDIR(st.st_mode))
        return false;
    struct stat parent;
    if (::stat((native + "/..").constData(), &parent) != 0)
        throw failureFor(errno, path);
    // "/" is its own parent; a mount point's parent lies on another device.
    return parent.st_dev != st.st_dev || parent.st_ino == st.st_ino;
}

FileIdentity FileSystem::identity(const QString& path) const
{
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0)
        throw failureFor(errno, path);
    return identityOf(st);
}

QString FileSystem::resolvedPath(const QString& path) const
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(nativePath(path).constData(), nullptr), &std::free);
    if (!resolved)
        throw failureFor(errno, path);
    return QString::fromUtf8(resolved.get());
}

namespace {

// The file-system types that hold no stored files, by the magic numbers statfs gives them.
bool isVirtualMagic(unsigned long magic)
{
    switch (magic) {
    case 0x9fa0UL:     // proc
    case 0x62656572UL: // sysfs
    case 0x64626720UL: // debugfs
    case 0x74726163UL: // tracefs
    case 0x73636673UL: // securityfs
    case 0x27e0ebUL:   // cgroup
    case 0x63677270UL: // cgroup2
    case 0x6165676cUL: // pstore
    case 0xcafe4a11UL: // bpf
    case 0x62656570UL: // configfs
    case 0x1cd1UL:     // devpts
    case 0x19800202UL: // mqueue
    case 0x958458f6UL: // hugetlbfs
    case 0x42494e4dUL: // binfmt_misc
    case 0x65735543UL: // fusectl
    case 0xf97cff8cUL: // selinuxfs
    case 0xde5e81e4UL: // efivarfs
    case 0x6e736673UL: // nsfs
        return true;
    default:
        return false;
    }
}

// One field of /proc/self/mounts with its octal escapes ("\040" for a space) undone.
QByteArray unescapedMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out.append(
                char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return out;
}

// The type /proc/self/mounts gives the mount that holds `path` (a resolved path), or empty.
QByteArray mountTypeOf(const QByteArray& path)
{
    std::FILE* file = std::fopen("/proc/self/mounts", "re");
    if (!file)
        return {};
    QByteArray best;
    qsizetype bestLength = -1;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) {
        const QList<QByteArray> fields = QByteArray(line).split(' ');
        if (fields.size() < 3)
            continue;
        const QByteArray point = unescapedMountField(fields[1]);
        const bool holds = point == "/" || path == point || path.startsWith(point + '/');
        if (holds && point.size() >= bestLength) {
            best = fields[2];
            bestLength = point.size();
        }
    }
    std::fclose(file);
    return best;
}

} // namespace

bool FileSystem::isVirtualFileSystem(const QString& path) const
{
    struct statfs fs;
    if (::statfs(nativePath(path).constData(), &fs) != 0)
        return false;
    const auto magic = static_cast<unsigned long>(fs.f_type);
    if (isVirtualMagic(magic))
        return true;
    // devtmpfs gives the magic number of tmpfs, which also holds ordinary files (/tmp): only the
    // mount table tells them apart.
    if (magic != 0x01021994UL)
        return false;
    try {
        return mountTypeOf(resolvedPath(path).toUtf8()) == "devtmpfs";
    } catch (...) {
        return false;
    }
}

std::vector<SubFolder> FileSystem::subFolders(const QString& folder) const
{
    Directory dir(nativePath(folder));
    if (dir.openError() != 0)
        throw failureFor(dir.openError(), folder);
    std::vector<SubFolder> result;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    while (const dirent* entry = dir.next(folder)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (!leadsToFolder(dir, entry, st))
            continue;
        const QByteArrayView raw(entry->d_name);
        SubFolder sub;
        sub.name = decoder.decode(raw);
        sub.decodable = !decoder.hasError();
        decoder.resetState();
        sub.nameBytes = raw.size();
        sub.identity = identityOf(st);
        struct stat own;
        sub.link =
            entry->d_type == DT_LNK ||
            (entry->d_type == DT_UNKNOWN &&
             ::fstatat(dir.fd(), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode));
        result.push_back(std::move(sub));
    }
    std::sort(result.begin(), result.end(),
              [](const SubFolder& a, const SubFolder& b) { return nameOrder(a.name, b.name); });
    return result;
}

QStringList FileSystem::existingFiles(const QString& folder, const QString& pattern) const
{
    Directory dir(nativePath(folder));
    if (dir.openError() == ENOENT || dir.openError() == ENOTDIR)
        return {};
    if (dir.openError() != 0)
        throw failureFor(dir.openError(), folder);
    QStringList names;
    names.reserve(100);
    while (const dirent* entry = dir.next(folder)) {
        if (entry->d_type == DT_DIR)
            continue;
        const QString name = QString::fromUtf8(entry->d_name);
        if (!matchesWildcard(name, pattern))
            continue;
        // The existence test of isExistingFile, made on the folder being listed: the name is
        // looked up in it alone instead of along the whole path again.
        struct stat st;
        if (::fstatat(dir.fd(), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            names.append(name);
    }
    std::sort(names.begin(), names.end(), nameOrder);
    return names;
}

bool FileSystem::isExistingFile(const QString& path) const
{
    // The status of the path answers exactly what open(path, O_PATH) would: both follow links and
    // need only search permission on the folders on the way, and neither asks any right on the
    // file itself. One call instead of open, fstat and close keeps a large folder intake quick.
    struct stat st;
    return ::stat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileSystem::hasModificationTime(const QString& path) const
{
    struct stat st;
    return ::stat(path.toUtf8().constData(), &st) == 0;
}

bool FileSystem::isWritableFolder(const QString& path) const
{
    struct stat st;
    const QByteArray narrow = path.toUtf8();
    return ::stat(narrow.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(narrow.constData(), W_OK | X_OK) == 0;
}

const FileSystem& FileSystem::real()
{
    static const FileSystem fileSystem;
    return fileSystem;
}

bool matchesWildcard(const QString& name, const QString& pattern)
{
    if (pattern == QLatin1String("*.*"))
        return true;
    // Greedy match with one point of return: the last "*" seen and where its run would resume.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || foldedEqual(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace platform
