#include "workbooks/FolderWalk.h"

#include "platform/Failure.h"
#include "platform/Guard.h"

#include <QCoreApplication>

#include <unordered_set>

namespace workbooks {
namespace {

const QString WalkLocation = QStringLiteral("in Marrowby2021/08/31.AddFolder.GetSubDirectories2016 ");

struct IdentityHash
{
    std::size_t operator()(const platform::FileIdentity& id) const noexcept
    {
        return std::hash<std::uint64_t>()(id.inode) ^ (std::hash<std::uint64_t>()(id.device) << 1);
    }
};
using IdentitySet = std::unordered_set<platform::FileIdentity, IdentityHash>;

// What the levels of one walk share. Folders are known by device and inode, so that a folder
// reached a second time (through a symbolic link, possibly into a cycle) is neither taken nor
// listed again: without this a link to an ancestor would make the walk run until the paths grow
// too long, listing the same files again at every turn.
struct Walk
{
    platform::ErrorReporter& reporter;
    const platform::FileSystem& fs;
    IdentitySet taken;  // every folder in a list of the walk
    IdentitySet listed; // every folder whose sub-folders have been listed
    QStringList chosen; // the starting folders, resolved, each ending in "/"
};

// True when a resolved path is one of the chosen folders or lies below one.
bool liesInside(const QString& resolved, const QStringList& chosen)
{
    const QString folder = resolved.endsWith(QLatin1Char('/')) ? resolved : resolved + QLatin1Char('/');
    for (const QString& root : chosen) {
        if (folder.startsWith(root))
            return true;
    }
    return false;
}

// Whether the walk may enter a sub-folder of `parent`: a symbolic link only when it leads into one
// of the chosen folders (so that a link never takes the walk, and a later save, out of the folder
// the user picked), and never a folder on a file system of the system's own state (/proc, /sys,
// /dev), whose entries are not files and can be endless.
bool mayEnter(const QString& path, const platform::SubFolder& sub, const platform::FileIdentity& parent,
              const Walk& walk)
{
    try {
        if (sub.link && !liesInside(walk.fs.resolvedPath(path), walk.chosen))
            return false;
    } catch (...) {
        return false;
    }
    return sub.identity.device == parent.device || !walk.fs.isVirtualFileSystem(path);
}

bool isHiddenSystemFolder(int attributes)
{
    return attributes == 22 || attributes == 1046;
}

bool isUsableName(const platform::SubFolder& sub)
{
    return sub.nameBytes <= platform::NameMax && sub.decodable && !HasUnusableCharacters(sub.name) &&
           !sub.name.contains(QLatin1Char('?')) && sub.name != QLatin1String(".") &&
           sub.name != QLatin1String("..");
}

// Examines one folder of the list and appends its usable sub-folders to `found`. Failures come
// out to the caller, which decides whether the folder is dropped.
void listSubFolders(const QString& folder, QStringList& found, Walk& walk, platform::Guard& g)
{
    g.setStep(112);
    const platform::FileIdentity identity = walk.fs.identity(folder);
    g.setStep(114);
    QCoreApplication::processEvents();
    g.setStep(116);
    if (isHiddenSystemFolder(walk.fs.attributes(folder)) && !walk.fs.isRootFolder(folder))
        return;
    if (walk.listed.contains(identity))
        return;
    g.setStep(118);
    const std::vector<platform::SubFolder> subFolders = walk.fs.subFolders(folder);
    walk.listed.insert(identity);
    for (const platform::SubFolder& sub : subFolders) {
        g.setStep(120);
        QCoreApplication::processEvents();
        g.setStep(124);
        if (!isUsableName(sub))
            continue;
        if (walk.taken.contains(sub.identity) || !mayEnter(folder + sub.name, sub, identity, walk))
            continue;
        walk.taken.insert(sub.identity);
        g.setStep(132);
        found.append(folder + sub.name + QLatin1Char('/'));
    }
}

void walkLevel(QStringList& folders, bool recurse, Walk& walk)
{
    platform::Guard g(walk.reporter, WalkLocation);
    g.setStep(104);
    QStringList found;
    g.setStep(106);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        g.setStep(108);
        if (!IsExistingFolder(folder, walk.fs))
            continue;
        g.setStep(110);
        if (folder.toUtf8().size() >= platform::PathMax)
            continue;
        try {
            listSubFolders(folder, found, walk, g);
        } catch (const platform::Failure& failure) {
            // A folder that cannot be read is dropped with everything below it; any other
            // failure only ends its listing. Sub-folders found before the failure stay.
            if (failure.number() == platform::Failure::PermissionDenied ||
                failure.number() == platform::Failure::PathNotFound) {
                g.setStep(142);
                const qsizetype first = folders.indexOf(folder);
                g.setStep(148);
                folders.removeAt(first);
                if (first <= i)
                    --i;
            }
        } catch (...) {
        }
    }
    g(150, [&] {
        if (recurse && !found.isEmpty())
            walkLevel(found, true, walk);
    });
    for (const QString& sub : std::as_const(found)) {
        g.setStep(152);
        if (g.test(154, [&] { return IsExistingFolder(sub, walk.fs); })) {
            g(156, [] { QCoreApplication::processEvents(); });
            if (g.test(158, [&] {
                    return !isHiddenSystemFolder(walk.fs.attributes(sub)) || walk.fs.isRootFolder(sub);
                }))
                g(160, [&] { folders.append(sub); });
        }
    }
}

} // namespace

void GetSubDirectories2016(QStringList& folders, bool recurse, platform::ErrorReporter& reporter,
                           const platform::FileSystem& fs)
{
    Walk walk{reporter, fs, {}, {}, {}};
    // The starting folders count as reached: a link back to one of them is not taken.
    for (const QString& folder : std::as_const(folders)) {
        try {
            walk.taken.insert(fs.identity(folder));
            const QString resolved = fs.resolvedPath(folder);
            walk.chosen.append(resolved.endsWith(QLatin1Char('/')) ? resolved : resolved + QLatin1Char('/'));
        } catch (...) {
        }
    }
    walkLevel(folders, recurse, walk);
}

bool IsExistingFolder(const QString& path, const platform::FileSystem& fs)
{
    try {
        return (fs.attributes(path) & platform::attribute::Folder) != 0;
    } catch (...) {
        return false;
    }
}

bool HasUnusableCharacters(const QString& name)
{
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        // A character above 255 is a multi-byte character of the narrow form, and usable.
        if (code < 32 || (code >= 127 && code <= 159) || code == u'?')
            return true;
    }
    return false;
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern, const platform::FileSystem& fs)
{
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return fs.existingFiles(prefix, pattern);
}

bool IsExistingFile(const QString& path, const platform::FileSystem& fs)
{
    try {
        return fs.isExistingFile(path);
    } catch (...) {
        return false;
    }
}

} // namespace workbooks
