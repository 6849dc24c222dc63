#pragma once

#include "platform/ErrorReport.h"
#include "platform/FileSystem.h"
#include "platform/Guard.h"
#include "workbooks/WorkbookList.h"

#include <QString>
#include <QStringList>

namespace workbooks {

// The extension the folder intake proposes the first time.
inline constexpr const char* DefaultExtension = "xl*";

// The wildcard pattern for the user's extension answer: "*." followed by the answer exactly as
// typed ("xl*" -> "*.xl*", "*" -> "*.*", ".xls" -> "*..xls"). The pattern is only ever matched
// against names inside the chosen folders, so an answer holding "/" matches nothing.
QString folderPattern(const QString& extension);

// The folder intake after its two questions, as steps 114 to 134 under the caller's guard: walks
// `folder` (a folder without final "/", or "/") with every folder below it and appends, folder by
// folder in walk order and within a folder in listing order, every existing file matching
// `pattern`, except names beginning with "~" and files that are exactly hidden + archive (34).
// Each path goes through CleanPath. The walk reports its own failures to `walkReporter`.
void appendFolderFiles(platform::Guard& g, const QString& folder, const QString& pattern, WorkbookList& list,
                       platform::ErrorReporter& walkReporter,
                       const platform::FileSystem& fs = platform::FileSystem::real());

// A drop of files and folders on the list: a file (anything that is not a folder) is appended as
// given; each folder is walked on its own and its files are appended as the folder intake does
// with the pattern "*.*". Shows nothing; only the walk reports its own failures.
void appendDroppedPaths(const QStringList& paths, WorkbookList& list, platform::ErrorReporter& walkReporter,
                        const platform::FileSystem& fs = platform::FileSystem::real());

// The paths that the add-files dialog's result stands for: none for the empty text (cancel); the
// path unchanged for one file; for folder, NUL, name, NUL, name ... each folder + "/" + name,
// through CleanPath, in the dialog's order; a name that is a full path itself (a file outside the
// folder) stands for itself.
QStringList openFilesResultPaths(const QString& fileName);

// The command line's view of its PATH arguments: each folder expanded to the files the folder
// intake would append for it with the extension answer `extension` (see folderPattern), each
// other argument kept as given, all in argument order. Failures are reported to `reporter`.
QStringList expandPaths(const QStringList& paths, const QString& extension, platform::ErrorReporter& reporter,
                        const platform::FileSystem& fs = platform::FileSystem::real());

} // namespace workbooks
