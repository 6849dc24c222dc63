#pragma once

#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/SettingsStore.h"
#include "workbooks/WorkbookList.h"

#include <QString>

#include <functional>

namespace workbooks {

// The setting that records the sample workbooks, scrambled with SampleKey. The key is part of
// the setting's format, not a secret: the record only holds the paths of the shipped samples.
inline constexpr const char* SnapshotSetting = "Snapshot";
inline constexpr const char* SampleKey = "marigold";

// The question asked every time the samples have been loaded.
extern const QString OpenSamplesQuestion;

// A keyed shift over the UTF-8 bytes of the text: byte c under key byte k becomes c + k, less 255
// when that passes 255; each result is stored as the character with that code (1 to 255), so
// every text comes back intact from UnscrambleText. The key starts again after its last byte.
// Pending user-interface events are processed once per byte. A text of more than 32,767 bytes
// fails with an overflow.
QString ScrambleText(const QString& text, const QString& key);
QString UnscrambleText(const QString& text, const QString& key);

// The "Samples" folder beside the program.
QString samplesFolder(const QString& programFolder);

// Where the samples are copied when the program's own Samples folder cannot be written (an
// installed program): $XDG_DATA_HOME/quillon/Samples, by default ~/.local/share/quillon/Samples.
QString userSamplesFolder();

// Records the files directly in the Samples folder, as full paths joined by "|" in listing order,
// scrambled, in the "Snapshot" setting (the empty text when there are none). When that folder
// cannot be written, so that a sample could not be saved after an edit, the files are first
// copied into `copyFolder` (made when missing; a file of the same name already there is kept, as
// it may hold the user's edits) and the copies are recorded instead. A copy that fails throws
// platform::Failure naming both paths, and nothing is recorded.
void RecordSampleFiles(const QString& programFolder, platform::SettingsStore& settings,
                       const platform::FileSystem& fs = platform::FileSystem::real(),
                       const QString& copyFolder = userSamplesFolder());

// Appends every recorded sample that still exists and that the list does not hold yet, then asks
// OpenSamplesQuestion; on Yes hands the folder of the samples (with a final "/") to `openFolder`:
// `copyFolder` when the samples recorded are copies there, else the Samples folder.
// Failures come out to the caller's guard.
void LoadSampleFiles(WorkbookList& list, const platform::SettingsStore& settings, platform::Dialogs& dialogs,
                     const std::function<void(const QString&)>& openFolder, const QString& programFolder,
                     const platform::FileSystem& fs = platform::FileSystem::real(),
                     const QString& copyFolder = userSamplesFolder());

} // namespace workbooks
