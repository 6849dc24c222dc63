#pragma once

// Copies of workbooks taken before an apply run first saves them, so that a run can be undone.
// Each run has its own folder under the backup root, named after the time it started
// (2026-12-12T22-30-05); a copy keeps the workbook's absolute path below that folder
// (/home/ann/Budget.xlsx is kept as <run>/home/ann/Budget.xlsx). A manifest in the run folder
// records each workbook and a fingerprint of the file as the run left it, so that undoing can tell
// which workbooks were changed by someone else since. Only the newest runs are kept.

#include "platform/spreadsheet/common/AtomicSave.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace formulas {

// What the apply job calls around each save of a workbook. beforeSave throws platform::Failure
// when the workbook cannot be backed up: the job must then not save it.
class SaveHook
{
public:
    virtual ~SaveHook() = default;
    virtual void beforeSave(const QString& path) = 0;
    virtual void afterSave(const QString& path) = 0;
    // True when the calls may come from several threads at once (each for its own workbook).
    virtual bool concurrent() const { return false; }
};

inline constexpr int KeptBackupRuns = 20;

class BackupRun;

struct RestoreEntry
{
    QString original;          // the workbook's path
    QString copy;              // its copy in the run folder
    bool changedSince = false; // the workbook differs from what the run saved
    bool missing = false;      // the workbook is no longer there
};

struct RestorePlan
{
    QString runFolder;
    QString runName;
    std::vector<RestoreEntry> entries;

    // The workbooks changed since the run, for the confirmation.
    QStringList changedSince() const;
};

struct RestoreOutcome
{
    QStringList restored;
    QStringList failures; // "path: reason"
};

class BackupStore
{
public:
    // `root` is the folder that holds the run folders; it is made when the first copy is taken.
    // Copies and records are written through `system` (tests make its calls fail), each to a
    // temporary file that is flushed, checked and renamed; restoring goes through the workbook
    // save.
    explicit BackupStore(QString root, platform::spreadsheet::common::SaveSystem& system =
                                           platform::spreadsheet::common::SaveSystem::real());

    // $XDG_DATA_HOME/quillon/backups (~/.local/share/quillon/backups when unset).
    static QString defaultRoot();

    const QString& root() const { return m_root; }
    platform::spreadsheet::common::SaveSystem& system() const { return *m_system; }

    // A run that starts now; nothing is written until its first beforeSave.
    std::unique_ptr<BackupRun> startRun(const QDateTime& now = QDateTime::currentDateTime());

    // The run folders' names, oldest first (only folders named as runs are).
    QStringList runs() const;

    // The newest run that holds copies and has not been undone, with what undoing it would do
    // (the workbooks by path).
    std::optional<RestorePlan> planUndo() const;

    // Puts every copy of the plan back over its workbook (atomically, one by one) and marks the
    // run undone, so that the next undo takes the run before it. A copy is only ever written to
    // the path its own place in the run folder names.
    RestoreOutcome restore(const RestorePlan& plan);

    // Removes all but the newest `keep` runs, never the run named `current`.
    void prune(int keep = KeptBackupRuns, const QString& current = QString());

private:
    QString m_root;
    platform::spreadsheet::common::SaveSystem* m_system;
};

class BackupRun final : public SaveHook
{
public:
    BackupRun(BackupStore& store, QString name);

    // Copies the workbook into the run folder the first time it is about to be saved in this run.
    void beforeSave(const QString& path) override;
    // Records the saved workbook's fingerprint.
    void afterSave(const QString& path) override;
    // Workbooks are copied side by side; the record is written by one call at a time.
    bool concurrent() const override { return true; }

    QString folder() const;
    // The workbooks copied so far, in the order their copies were taken.
    QStringList workbooks() const;

private:
    struct Entry
    {
        QString original;
        QString fingerprint; // of the file as the run left it
    };
    QString writeManifest() const; // the reason it failed, or ""
    // After a failed copy, under the lock: removes the empty folders from `from` up to the run
    // folder, and the run folder too when it holds no copy.
    void removeEmptyFolders(const QString& from);
    Entry* find(const QString& path);

    mutable std::mutex m_mutex;
    BackupStore& m_store;
    QString m_name;
    bool m_started = false;
    int m_copying = 0; // copies being taken outside the lock
    std::vector<Entry> m_entries;
};

} // namespace formulas
