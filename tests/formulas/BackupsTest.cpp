/*
 * Tests a backup store that copies each workbook into a folder for the current apply run before
 * that workbook is first saved, and later puts the newest run's copies back. A test starts a run
 * with startRun, then calls beforeSave, writes the file and calls afterSave for each save, and
 * finally calls planUndo and restore. The tests check the copies, the entries of the plan and the
 * files that result. FailingDisk is a save system that fails at one chosen step of writing a copy,
 * so the parameterized cases can check that a failed backup leaves nothing behind.
 */
#include "formulas/Backups.h"

#include "platform/Failure.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace formulas;

namespace {

// Truncates and rewrites the file. In a gtest helper a failed ASSERT returns only from this
// helper, so the calling test goes on with the file unwritten.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// An unreadable or absent file reads as a marker rather than as empty bytes, so an EXPECT_EQ on a
// file that was never restored names the cause.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Members are initialised in the order they are declared, so temp exists before root, books and
// store are built from its path. Each test gets its own empty store.
class Backups : public testing::Test
{
protected:
    QTemporaryDir temp;
    QString root = temp.path() + QStringLiteral("/backups");
    QString books = temp.path() + QStringLiteral("/books");
    BackupStore store{root};
    // A fixed start time, so the tests can spell out the run folder names that follow from it.
    QDateTime noon{QDate(2026, 12, 12), QTime(12, 0, 0)};

    // Only the books folder is made here. The backups root is left to the store, which the first
    // test expects to make nothing before a save.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(books)); }

    // One apply run that saves each workbook with new content.
    void saveRun(const QDateTime& when, const QStringList& paths, const QByteArray& content)
    {
        auto run = store.startRun(when);
        for (const QString& path : paths) {
            // The copy must be taken before the write so that it holds the old bytes. afterSave
            // follows the write so that the run records the saved file, which is what changedSince
            // compares against later.
            run->beforeSave(path);
            writeFile(path, content);
            run->afterSave(path);
        }
    }
};

TEST_F(Backups, CopyIsTakenBeforeTheFirstSaveAndUndoPutsItBack)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "original");
    auto run = store.startRun(noon);
    EXPECT_TRUE(store.runs().isEmpty()); // nothing is made before the first save
    run->beforeSave(a);
    writeFile(a, "first save");
    run->afterSave(a);
    run->beforeSave(a); // the second save of the run keeps the first copy
    writeFile(a, "second save");
    run->afterSave(a);

    // The folder name is the run's time with dashes in place of colons, under the backups root.
    EXPECT_EQ(run->folder(), root + QStringLiteral("/2026-12-12T12-00-00"));
    // The copy sits under the run folder at the workbook's absolute path, so concatenating
    // run->folder() and a names it.
    EXPECT_EQ(readFile(run->folder() + a), "original");
    const std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->entries.size(), 1u);
    EXPECT_EQ(plan->entries[0].original, a);
    // Empty because a still holds what afterSave recorded.
    EXPECT_TRUE(plan->changedSince().isEmpty());

    const RestoreOutcome outcome = store.restore(*plan);
    EXPECT_EQ(outcome.restored, QStringList{a});
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(readFile(a), "original");
    // The run is undone: there is nothing left to undo.
    EXPECT_FALSE(store.planUndo());
}

TEST_F(Backups, UndoTellsWhichWorkbooksChangedSince)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    const QString b = books + QStringLiteral("/b.xlsx");
    const QString c = books + QStringLiteral("/c.xlsx");
    for (const QString& path : {a, b, c})
        writeFile(path, "original");
    saveRun(noon, {a, b, c}, "edited");
    writeFile(b, "edited again by hand");
    QFile::remove(c);

    const std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    // b was edited and c was deleted after the run. Both are listed in the plan's order, and a is
    // not.
    EXPECT_EQ(plan->changedSince(), (QStringList{b, c}));
    EXPECT_FALSE(plan->entries[1].missing);
    EXPECT_TRUE(plan->entries[2].missing);
    const RestoreOutcome outcome = store.restore(*plan);
    // changedSince only informs: restore still puts back all three, overwriting b's hand edit and
    // making c again.
    EXPECT_EQ(outcome.restored.size(), 3);
    for (const QString& path : {a, b, c})
        EXPECT_EQ(readFile(path), "original") << path.toStdString();
}

// The apply job saves workbooks side by side: every copy and every fingerprint reaches the record.
TEST_F(Backups, WorkbooksSavedSideBySideAreAllRecorded)
{
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        paths << books + QStringLiteral("/book%1.xlsx").arg(i, 2, 10, QLatin1Char('0'));
        writeFile(paths.back(), "original " + QByteArray::number(i));
    }
    // Four threads each take every fourth path (thread 1 takes 1, 5, 9 and so on), so six
    // workbooks each go through beforeSave and afterSave on one shared run at the same time.
    auto run = store.startRun(noon);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < paths.size(); i += 4) {
                run->beforeSave(paths[i]);
                writeFile(paths[i], "saved " + QByteArray::number(i));
                run->afterSave(paths[i]);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    // Threads finish in no fixed order, so the list is sorted first. The two-digit padding makes
    // book02 sort before book10, which matches the order in which paths was built.
    QStringList copied = run->workbooks();
    copied.sort();
    EXPECT_EQ(copied, paths);
    const std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->entries.size(), 24u);
    EXPECT_TRUE(plan->changedSince().isEmpty()); // every fingerprint is the saved file's
    for (std::size_t i = 0; i < plan->entries.size(); ++i)
        EXPECT_EQ(plan->entries[i].original, paths[static_cast<qsizetype>(i)]); // by path
    EXPECT_EQ(store.restore(*plan).restored.size(), 24);
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readFile(paths[i]), "original " + QByteArray::number(i));
}

TEST_F(Backups, UndoGoesBackOneRunAtATime)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "v1");
    saveRun(noon, {a}, "v2");
    saveRun(noon, {a}, "v3"); // the same second: a folder of its own
    // A second run in the same second gets a "-2" suffix, so neither run's copies overwrite the
    // other's.
    EXPECT_EQ(store.runs(), (QStringList{"2026-12-12T12-00-00", "2026-12-12T12-00-00-2"}));

    // Each restore undoes the newest run still standing: first back to v2, then back to v1.
    store.restore(*store.planUndo());
    EXPECT_EQ(readFile(a), "v2");
    store.restore(*store.planUndo());
    EXPECT_EQ(readFile(a), "v1");
    EXPECT_FALSE(store.planUndo());
}

TEST_F(Backups, AWorkbookWhoseSaveFailedIsNotOfferedToBePutBack)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    const QString b = books + QStringLiteral("/b.xlsx");
    writeFile(a, "v1");
    writeFile(b, "v1");
    saveRun(noon, {a}, "v2");
    // The next run copies both, saves b and fails to save a: only b is offered.
    auto run = store.startRun(noon.addSecs(60));
    run->beforeSave(a);
    run->beforeSave(b);
    writeFile(b, "v2");
    run->afterSave(b);
    std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->runName, QStringLiteral("2026-12-12T12-01-00"));
    ASSERT_EQ(plan->entries.size(), 1u);
    EXPECT_EQ(plan->entries[0].original, b);

    // A run whose only save failed is no run to undo: the one before it is offered.
    store.restore(*plan);
    // This run copies b but records no save, so planUndo passes over it to the earlier run, whose
    // one entry is a.
    auto failed = store.startRun(noon.addSecs(120));
    failed->beforeSave(b);
    plan = store.planUndo();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->runName, QStringLiteral("2026-12-12T12-00-00"));
    EXPECT_EQ(plan->entries.size(), 1u);
}

TEST_F(Backups, KeepsTheNewestTwentyRuns)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "v");
    // Twenty-three runs a minute apart, numbered 0 to 22. Keeping KeptBackupRuns drops runs 0, 1
    // and 2, so the oldest left is minute 3 and the newest is minute 22.
    for (int i = 0; i < 23; ++i)
        saveRun(noon.addSecs(i * 60), {a}, "v");
    const QStringList runs = store.runs();
    ASSERT_EQ(runs.size(), KeptBackupRuns);
    EXPECT_EQ(runs.front(), QStringLiteral("2026-12-12T12-03-00"));
    EXPECT_EQ(runs.back(), QStringLiteral("2026-12-12T12-22-00"));
    // Other things in the backup folder are no runs and are left alone.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/notes")));
    // Only names that read as runs are pruned, so the notes folder survives prune(1).
    store.prune(1);
    EXPECT_EQ(store.runs(), QStringList{QStringLiteral("2026-12-12T12-22-00")});
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/notes")));
}

TEST_F(Backups, RestoresOnlyWhereTheCopysPlaceSays)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "original");
    saveRun(noon, {a}, "edited");
    std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    // A plan naming another target for the copy cannot write there.
    const QString elsewhere = temp.path() + QStringLiteral("/elsewhere.txt");
    writeFile(elsewhere, "keep me");
    // The entry now points at a path other than the one the copy was recorded for. restore reports
    // it as a failure and writes to neither file.
    plan->entries[0].original = elsewhere;
    const RestoreOutcome outcome = store.restore(*plan);
    EXPECT_TRUE(outcome.restored.isEmpty());
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_EQ(readFile(elsewhere), "keep me");
    EXPECT_EQ(readFile(a), "edited");
}

TEST_F(Backups, AWorkbookThatIsNotThereIsNotSaved)
{
    auto run = store.startRun(noon);
    try {
        // beforeSave throws platform::Failure for a path that does not exist. The FAIL line runs
        // only if nothing was thrown.
        run->beforeSave(books + QStringLiteral("/gone.xlsx"));
        FAIL() << "no failure";
    } catch (const platform::Failure& failure) {
        EXPECT_EQ(failure.description(),
                  QStringLiteral("Cannot back up %1/gone.xlsx before saving it: the file is "
                                 "not there")
                      .arg(books));
    }
}

// A disk that fills up or fails at one step of writing a copy.
class FailingDisk : public platform::spreadsheet::common::SaveSystem
{
public:
    // Exactly one Step fails. Every other call passes through to the base SaveSystem.
    enum class Step { MakeTemporary, ShortWrite, Fsync, Rename, RecordRename };
    explicit FailingDisk(Step step) : m_step(step) {}

    int makeTemporary(std::string& t) override
    {
        // Sets errno and returns -1 in the manner of a failing system call, so the store's message
        // carries the system's text for ENOSPC.
        return fail(Step::MakeTemporary, ENOSPC) ? -1 : SaveSystem::makeTemporary(t);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        // The first write stores only half the bytes and returns that short count, so the store
        // must call write again. The next write reports ENOSPC.
        if (m_step == Step::ShortWrite) {
            // Room for half of the first write, then none.
            if (m_written)
                return fail(Step::ShortWrite, ENOSPC) ? -1 : 0;
            m_written = true;
            return SaveSystem::write(fd, data, size / 2);
        }
        return SaveSystem::write(fd, data, size);
    }
    int fsync(int fd) override { return fail(Step::Fsync, EIO) ? -1 : SaveSystem::fsync(fd); }
    int rename(const std::string& f, const std::string& t) override
    {
        // A rename whose target ends in the 16-character record file name counts as the record's
        // rename. Any other rename counts as a copy's rename.
        const bool record = t.size() > 16 && t.compare(t.size() - 16, 16, "quillon-run.json") == 0;
        if (fail(record ? Step::RecordRename : Step::Rename, EACCES))
            return -1;
        return SaveSystem::rename(f, t);
    }

private:
    // errno is set only when the step matches, so each case's expected reason follows from the
    // errno chosen for its step.
    bool fail(Step step, int error)
    {
        if (step != m_step)
            return false;
        errno = error;
        return true;
    }
    Step m_step;
    bool m_written = false;
};

// name becomes the test case's suffix. reason is the expected text, in which {run} and {copies}
// are filled in at the time of the check.
struct DiskFailure
{
    const char* name;
    FailingDisk::Step step;
    const char* reason;
};

class BackupDiskFailure : public testing::TestWithParam<DiskFailure>
{
};

// No copy, no save: a copy that cannot be completely written fails the backup with the system's
// reason, and leaves no partial copy and no record of it.
TEST_P(BackupDiskFailure, StopsTheSaveAndLeavesNoPartialCopy)
{
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/backups");
    const QString a = temp.path() + QStringLiteral("/a.xlsx");
    // 100000 bytes, so that half of the first write still leaves part of the copy unwritten.
    writeFile(a, QByteArray(100000, 'w'));
    FailingDisk disk(GetParam().step);
    BackupStore store(root, disk);
    auto run = store.startRun(QDateTime(QDate(2026, 12, 12), QTime(12, 0, 0)));
    try {
        run->beforeSave(a);
        FAIL() << "the backup reported success";
    } catch (const platform::Failure& failure) {
        // {copies} becomes the run folder followed by the temp path, which is the directory the
        // copy of a would go in.
        const QString reason = QString::fromUtf8(GetParam().reason)
                                   .replace(QStringLiteral("{run}"), run->folder())
                                   .replace(QStringLiteral("{copies}"), run->folder() + temp.path());
        EXPECT_EQ(failure.description(),
                  QStringLiteral("Cannot back up %1 before saving it: %2").arg(a, reason));
    }
    // Nothing at all: no file, and no empty folder of the run or of the copy's path.
    QStringList entries;
    // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot
    // would still show up here.
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        entries << it.next();
    EXPECT_EQ(entries, QStringList());
    // The failed copy must not appear among the run's workbooks, and no run may be offered for
    // undo.
    EXPECT_TRUE(run->workbooks().isEmpty());
    EXPECT_FALSE(store.planUndo());
}

// Each Values entry is one case, named by its name field through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Steps, BackupDiskFailure,
    testing::Values(DiskFailure{"NoRoomForTheCopy", FailingDisk::Step::MakeTemporary,
                                "cannot create a file in {copies}: No space left on device"},
                    DiskFailure{"DiskFillsDuringTheCopy", FailingDisk::Step::ShortWrite,
                                "cannot write the copy: No space left on device"},
                    DiskFailure{"FlushFails", FailingDisk::Step::Fsync,
                                "cannot flush the copy to the disk: Input/output error"},
                    DiskFailure{"RenameFails", FailingDisk::Step::Rename,
                                "cannot put the copy in place: Permission denied"},
                    DiskFailure{
                        "RecordCannotBeWritten", FailingDisk::Step::RecordRename,
                        "the backup record in {run} cannot be written (cannot put the record in place: "
                        "Permission denied)"}),
    [](const testing::TestParamInfo<DiskFailure>& param) { return std::string(param.param.name); });

TEST_F(Backups, CopyKeepsTheWorkbooksPermissions)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "original");
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0640), 0);
    auto run = store.startRun(noon);
    run->beforeSave(a);
    struct stat copy;
    ASSERT_EQ(::stat(QFile::encodeName(run->folder() + a).constData(), &copy), 0);
    // Masking with 0777 keeps only the permission bits, so file-type bits in st_mode do not affect
    // the comparison.
    EXPECT_EQ(copy.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(run->folder() + a), "original");
}

// Undo writes over the workbook the way a save does: a workbook that is read-only now stays as it
// is, and says why.
TEST_F(Backups, UndoRespectsAReadOnlyWorkbook)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "original");
    saveRun(noon, {a}, "edited");
    // Restore must not replace a workbook its user cannot write. a stays edited, and the failure
    // names its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0444), 0);
    const std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    const RestoreOutcome outcome = store.restore(*plan);
    EXPECT_TRUE(outcome.restored.isEmpty());
    EXPECT_EQ(outcome.failures,
              QStringList{a + QStringLiteral(": the file is read-only (its permissions r--r--r-- do not let "
                                             "this user write to it); the workbook was left as it was")});
    EXPECT_EQ(readFile(a), "edited");
}

TEST_F(Backups, UndoMakesAWorkbookThatWasDeletedAnew)
{
    const QString a = books + QStringLiteral("/a.xlsx");
    writeFile(a, "original");
    saveRun(noon, {a}, "edited");
    // A deleted workbook counts as restored once it has been made again from the copy.
    ASSERT_TRUE(QFile::remove(a));
    const std::optional<RestorePlan> plan = store.planUndo();
    ASSERT_TRUE(plan);
    EXPECT_EQ(store.restore(*plan).restored, QStringList{a});
    EXPECT_EQ(readFile(a), "original");
}

} // namespace
