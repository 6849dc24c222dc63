#pragma once

#include "platform/ErrorReport.h"
#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

namespace workbooks {

// Extends a list of folders (each ending in "/") by every folder below them, level by level: the
// entries it held, then the included folders one level below them (grouped by parent, in list
// order), then two levels below, and so on. With `recurse` false only one level is added.
//
// Left out: hidden system folders (attribute value 22 or 1046) that are not a root, with their
// subtrees; folders whose names are too long or unusable; folders already reached by another path
// (a symbolic link to a folder met before, which is how link cycles end); a symbolic link whose
// target does not lie inside one of the starting folders (the walk never leaves the chosen folders
// through a link); folders on a file system of the system's own state (proc, sysfs, devtmpfs and
// their like). A folder that cannot be
// read (permission denied, not found) is removed from the list without a message. Every other
// failure is reported to `reporter`, and the walk goes on.
//
// Pending user-interface events are processed before each folder is examined and for each folder
// found, so the window stays responsive during a long walk.
void GetSubDirectories2016(QStringList& folders, bool recurse, platform::ErrorReporter& reporter,
                           const platform::FileSystem& fs = platform::FileSystem::real());

// True when the attributes of the path can be read and include the folder bit. Never fails.
bool IsExistingFolder(const QString& path, const platform::FileSystem& fs = platform::FileSystem::real());

// True when the name holds a character the program cannot hand to the system as a narrow
// (UTF-8) name: a control character (below 32, or 127 to 159) or "?".
bool HasUnusableCharacters(const QString& name);

// The names (without folder) of the existing files directly in `folder` (with or without a final
// "/") that match the wildcard `pattern`, in the listing's order. Fails when the folder cannot be
// listed; a missing folder gives no names.
QStringList ListFolderFiles(const QString& folder, const QString& pattern,
                            const platform::FileSystem& fs = platform::FileSystem::real());

// True when the path names an existing file (not a folder) that can be opened without any access
// right. Never fails.
bool IsExistingFile(const QString& path, const platform::FileSystem& fs = platform::FileSystem::real());

} // namespace workbooks
