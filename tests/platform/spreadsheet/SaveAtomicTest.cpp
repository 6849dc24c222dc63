// The save seam: a failure at any step, or a kill in the middle of writing, leaves the original
// workbook exactly as it was and no temporary file beside it.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/common/AtomicSave.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"
#include "platform/spreadsheet/ooxml/Package.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace writetest;
using platform::spreadsheet::EngineError;
using platform::spreadsheet::common::SaveSystem;

// The calls a save makes through SaveSystem that FailingSystem can be told to fail; each
// FailureCase names one, so every step is tested failing on its own while the others go to the
// real system.
enum class Step { MakeTemporary, Write, Fsync, Fchmod, Close, Rename };

// Fails one kind of system call with an error number, as a full disk or a broken medium would.
class FailingSystem : public SaveSystem
{
public:
    // Only calls of kind `step` fail, and each of them fails, not just the first; `error` goes
    // into errno, which the save turns into the text after the step's words, e.g. ENOSPC into "No
    // space left on device".
    FailingSystem(Step step, int error) : m_step(step), m_error(error) {}

    // Failing here returns -1 before the base is called, so no temporary is ever made; `t` is the
    // path template the base would fill in.
    int makeTemporary(std::string& t) override
    {
        return fail(Step::MakeTemporary) ? -1 : SaveSystem::makeTemporary(t);
    }
    // A failing write returns -1 without writing any of the `n` bytes, so the save meets the
    // failure with a temporary already created and must remove it.
    ssize_t write(int fd, const void* d, std::size_t n) override
    {
        return fail(Step::Write) ? -1 : SaveSystem::write(fd, d, n);
    }
    // Fails after the data was written, so a whole but unflushed temporary must still be removed.
    int fsync(int fd) override { return fail(Step::Fsync) ? -1 : SaveSystem::fsync(fd); }
    // Fails when the temporary is to get the workbook's permissions; the expected text in
    // FailureCase shows this step's own wording.
    int fchmod(int fd, mode_t m) override { return fail(Step::Fchmod) ? -1 : SaveSystem::fchmod(fd, m); }
    int close(int fd) override
    {
        // The descriptor is closed either way, as close() does even when it reports an error.
        const int r = SaveSystem::close(fd);
        // The failure is reported after the real close, so the save sees an error on a descriptor
        // that is already gone and must still remove the temporary, as the check of the folder's
        // names requires.
        return fail(Step::Close) ? -1 : r;
    }
    // A failing rename leaves the original in place, since the rename never ran, and a complete
    // temporary that the save must remove by itself.
    int rename(const std::string& f, const std::string& t) override
    {
        return fail(Step::Rename) ? -1 : SaveSystem::rename(f, t);
    }

private:
    // Sets errno just before the -1, as a real system call does, so the save reads the chosen
    // error and not one left over from an earlier call.
    bool fail(Step step)
    {
        if (step != m_step)
            return false;
        errno = m_error;
        return true;
    }
    Step m_step;
    int m_error;
};

// `name` becomes each instance's test name through the generator at the end of
// INSTANTIATE_TEST_SUITE_P; `reason` is the text expected between "cannot save PATH: " and "; the
// workbook was left as it was".
struct FailureCase
{
    const char* name;
    Step step;
    int error;
    const char* reason;
};

class SaveFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(SaveFailure, LeavesTheOriginalAndNoTemporary)
{
    TempFolder folder;
    WorkbookLayout layout;
    layout.sheets = {{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><f>1</f><v>1</v></c></row>)")}};
    const std::string path = makeWorkbook(folder, "Book.xlsx", layout);
    // The bytes before any edit, so the comparison after the failed save shows nothing was written
    // over the original.
    const std::string before = readBytes(path);

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(path, false));
    // An edit gives the save new content to write: A1's formula 1 becomes =2.
    workbook.sheet("Sheet1").setFormula("A1", "=2");
    FailingSystem system(GetParam().step, GetParam().error);
    try {
        // The save must throw EngineError; if it returns, FAIL records the test as failed.
        workbook.save(system);
        FAIL() << "the save reported success";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.description()),
                  "cannot save " + path + ": " + GetParam().reason + "; the workbook was left as it was");
    }
    // EXPECT_TRUE on == prints only the given message on failure, not the two whole packages.
    EXPECT_TRUE(readBytes(path) == before) << "the original changed";
    // Any temporary left behind, hidden or not, would show up as a second name in this set.
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

// Six instances, one per Step, named e.g. SaveFailure.LeavesTheOriginalAndNoTemporary/DiskFull;
// each reason ends in the standard strerror text of its error number.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailure,
    testing::Values(
        FailureCase{"NoRoomForTemporary", Step::MakeTemporary, ENOSPC,
                    "cannot create a temporary file in the workbook's folder: No space left on device"},
        FailureCase{"DiskFull", Step::Write, ENOSPC, "cannot write the new file: No space left on device"},
        FailureCase{"FlushFails", Step::Fsync, EIO,
                    "cannot flush the new file to the disk: Input/output error"},
        FailureCase{"PermissionsRefused", Step::Fchmod, EPERM,
                    "cannot give the new file the workbook's permissions: Operation not permitted"},
        FailureCase{"CloseFails", Step::Close, EIO, "cannot close the new file: Input/output error"},
        FailureCase{"RenameFails", Step::Rename, EACCES,
                    "cannot replace the workbook with the new file: Permission denied"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// The writer throws a runtime_error part way through; atomicSave must pass it on as EngineError,
// the type EXPECT_THROW checks, with the original and folder untouched.
TEST(AtomicSave, WriterFailureLeavesTheOriginal)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    EXPECT_THROW(
        platform::spreadsheet::common::atomicSave(path,
                                                  [](platform::spreadsheet::common::SaveOutput& out) {
                                                      // 3 << 20 is 3,145,728 bytes, so the temporary holds
                                                      // real content when the writer throws.
                                                      out.write(std::string(3 << 20, 'x'));
                                                      throw std::runtime_error("boom");
                                                  }),
        EngineError);
    EXPECT_EQ(readBytes(path), "original");
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

// A kill while the new file is half written: the original is untouched, and the temporary left
// behind is a hidden dot-file that no intake takes for a workbook.
class KillingSystem : public SaveSystem
{
public:
    // The second write raises SIGKILL, which cannot be caught or handled, so no cleanup of the
    // save runs and the process dies with the temporary half written.
    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        if (++m_writes == 2)
            ::raise(SIGKILL);
        return SaveSystem::write(fd, data, size);
    }

private:
    int m_writes = 0;
};

TEST(AtomicSave, KillDuringWriteLeavesTheOriginal)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    // The kill must end only a child process; the parent, which runs the test, waits and then
    // inspects the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's branch; _exit skips exit handlers and the test framework's teardown in the
    // child, and is reached only if the kill never came.
    if (child == 0) {
        KillingSystem system;
        try {
            platform::spreadsheet::common::atomicSave(
                path,
                [](platform::spreadsheet::common::SaveOutput& out) {
                    // Five writes of 1 << 20 = 1,048,576 bytes each give the save more than one
                    // write to make, so the second one is reached.
                    for (int i = 0; i < 5; ++i)
                        out.write(std::string(1 << 20, 'x'));
                },
                system);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // True only when a signal ended the child; had the save finished, the child's _exit(0) would
    // make this fail, so the kill is known to have come mid-save.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readBytes(path), "original");
    // A leftover temporary is allowed, but only as a name starting with '.', the hidden dot-file
    // the comment above the class describes.
    for (const auto& name : folder.names())
        EXPECT_TRUE(name == "Book.xlsx" || name.front() == '.') << name;
}

TEST(AtomicSave, WorksForTheLongestFileName)
{
    TempFolder folder;
    // 250 letters plus ".xlsx" make 255 characters, the longest name most Linux file systems
    // allow, so any temporary name longer than the workbook's would not fit.
    const std::string path = folder.file(std::string(250, 'n') + ".xlsx");
    std::ofstream(path) << "original";
    platform::spreadsheet::common::atomicSave(
        path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
    EXPECT_EQ(readBytes(path), "new");
}

TEST(AtomicSave, KeepsPermissionsAndFollowsSymbolicLinks)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    // 0640 differs from the 0644 a new file usually gets under a umask of 022, so keeping it
    // cannot happen by chance.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string link = folder.file("Link.xlsx");
    fs::create_symlink(path, link);

    platform::spreadsheet::common::atomicSave(
        link, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });

    // A rename onto the link's own path would have replaced it with a regular file; the link
    // staying a link shows the save went to its target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(path), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // & 07777 keeps the permission and special bits and drops the file-type bits from st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.names(), (std::set<std::string>{"Book.xlsx", "Link.xlsx"}));
}

// What a save must refuse before it writes anything, each with the file left as it was and
// nothing beside it.
struct RefusedTarget
{
    const char* name;
    // Turns the file just written into the target to be refused; it runs before the names are
    // taken, so files it makes count among the names before.
    std::function<void(const std::string& path)> prepare;
    // Expected text before the "; the workbook was left as it was" the save appends.
    std::string reason;
};

class RefusedSave : public testing::TestWithParam<RefusedTarget>
{
};

TEST_P(RefusedSave, LeavesTheFileAsItWas)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    GetParam().prepare(path);
    const auto namesBefore = folder.names();
    try {
        platform::spreadsheet::common::atomicSave(
            path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
        // A refusal must come as FileError, whose action, path and reason are checked apart below.
        FAIL() << "the save reported success";
    } catch (const platform::spreadsheet::common::FileError& e) {
        // The parts a caller reports apart, and the whole description built from them.
        EXPECT_EQ(e.action(), "save");
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.reason(), GetParam().reason + "; the workbook was left as it was");
        EXPECT_EQ(std::string(e.description()),
                  "cannot save " + path + ": " + GetParam().reason + "; the workbook was left as it was");
    }
    // Unchanged names mean no temporary was made and nothing was removed, hard link included.
    EXPECT_EQ(folder.names(), namesBefore);
    // Only a regular file is read back: opening the FIFO for reading would block with no writer on
    // it.
    if (fs::is_regular_file(path)) {
        EXPECT_EQ(readBytes(path), "original");
    }
}

// 0444 reads r--r--r--; 0466 reads r--rw-rw-, where group and others may write but the owner, this
// user, may not, and it is refused the same way.
INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedSave,
    testing::Values(
        RefusedTarget{"ReadOnlyForItsOwner", [](const std::string& p) { ::chmod(p.c_str(), 0444); },
                      "the file is read-only (its permissions r--r--r-- do not let this user write to it)"},
        RefusedTarget{"WritableOnlyByOthers", [](const std::string& p) { ::chmod(p.c_str(), 0466); },
                      "the file is read-only (its permissions r--rw-rw- do not let this user write to it)"},
        RefusedTarget{
            "HardLinked",
            [](const std::string& p) { fs::create_hard_link(p, fs::path(p).parent_path() / "Copy.xlsx"); },
            "the file has 2 hard links, and replacing it would split them (the other names would "
            "keep the old content)"},
        RefusedTarget{"Fifo",
                      [](const std::string& p) {
                          // The regular file goes first, since mkfifo does not make a FIFO over an
                          // existing name.
                          fs::remove(p);
                          ::mkfifo(p.c_str(), 0644);
                      },
                      "it is not a regular file"}),
    [](const testing::TestParamInfo<RefusedTarget>& param) { return std::string(param.param.name); });

// Root could create files in the folder despite its bits; the test expects the refusal by the bits
// alone, and the same text from checkSaveTarget as from atomicSave.
TEST(AtomicSave, ReadOnlyFolderIsRefusedForEveryUser)
{
    TempFolder folder;
    const fs::path inner = folder.path() / "Locked";
    fs::create_directory(inner);
    const std::string path = (inner / "Book.xlsx").string();
    std::ofstream(path) << "original";
    ::chmod(inner.c_str(), 0555);
    const std::string expected = "cannot save " + path +
                                 ": the folder is read-only (its permissions r-xr-xr-x do not let this user "
                                 "write to it); the workbook was left as it was";
    // Both stay empty if nothing throws, so the comparisons below then fail with an empty string.
    std::string saved, checked;
    try {
        platform::spreadsheet::common::atomicSave(
            path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
    } catch (const EngineError& e) {
        saved = e.description();
    }
    try {
        platform::spreadsheet::common::checkSaveTarget(path);
    } catch (const EngineError& e) {
        checked = e.description();
    }
    // Listed before the folder's write bit comes back, so any temporary made and left would be
    // seen.
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(inner))
            out.insert(e.path().filename().string());
        return out;
    }();
    ::chmod(inner.c_str(), 0755);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(checked, expected);
    EXPECT_EQ(readBytes(path), "original");
    EXPECT_EQ(names, std::set<std::string>{"Book.xlsx"});
}

// Another office program that has the workbook open keeps a lock or owner file beside it; its
// next save would throw ours away (or ours its own).
struct LockFileCase
{
    const char* name;
    // Relative to the folder; may be the symbolic link Link.xlsx.
    std::string workbook; // the name the save is given
    // Its text is never read; only the name beside the workbook counts.
    std::string lockFile; // made beside it; empty for none
    bool refused;
};

class LockFile : public testing::TestWithParam<LockFileCase>
{
};

// Other workbooks and a link are made so that lock files of other names have a workbook of their
// own to belong to.
TEST_P(LockFile, RefusesTheSaveOfAWorkbookOpenElsewhere)
{
    TempFolder folder;
    const std::string original = folder.file("Budget of the year.xlsx");
    std::ofstream(original) << "original";
    for (const char* name : {"Book.xlsx", "Report7.xlsx", "Tabelle.xlsx"})
        std::ofstream(folder.file(name)) << "original";
    // The link's target is the long-named workbook, so a lock named after the target belongs to a
    // save through the link.
    fs::create_symlink(original, folder.file("Link.xlsx"));
    const std::string path = folder.file(GetParam().workbook);
    if (!GetParam().lockFile.empty())
        std::ofstream(folder.file(GetParam().lockFile)) << "owner";
    // The message names the lock file by its bare name, not its path.
    const std::string expected = "cannot save " + path + ": it is open in another program (lock file " +
                                 GetParam().lockFile +
                                 "); close it there, or delete the lock file if that program is no longer "
                                 "running";
    // checkSaveTarget runs first and writes nothing; atomicSave then writes "new" whenever the
    // case is not refused, which the last check reads.
    for (const bool onlyCheck : {true, false}) {
        SCOPED_TRACE(onlyCheck ? "checkSaveTarget" : "atomicSave");
        try {
            if (onlyCheck)
                platform::spreadsheet::common::checkSaveTarget(path);
            else
                platform::spreadsheet::common::atomicSave(
                    path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
            EXPECT_FALSE(GetParam().refused) << "saved";
        } catch (const EngineError& e) {
            EXPECT_TRUE(GetParam().refused) << e.description();
            EXPECT_EQ(std::string(e.description()), expected);
        }
    }
    EXPECT_EQ(readBytes(path), GetParam().refused ? "original" : "new");
}

// By these cases the owner file is "~$" and the name, with its first letter dropped for the
// seven-letter Report7 and its first two for the long name, whose full form is refused as well;
// "~$ok.xlsx" is not taken for Book.xlsx, and a LibreOffice lock needs its closing '#'.
INSTANTIATE_TEST_SUITE_P(
    Names, LockFile,
    testing::Values(
        LockFileCase{"OwnerFile", "Book.xlsx", "~$Book.xlsx", true},
        LockFileCase{"LibreOfficeLock", "Book.xlsx", ".~lock.Book.xlsx#", true},
        LockFileCase{"OwnerFileOfASevenLetterName", "Report7.xlsx", "~$eport7.xlsx", true},
        LockFileCase{"OwnerFileOfALongName", "Budget of the year.xlsx", "~$dget of the year.xlsx", true},
        LockFileCase{"LongNameInFull", "Budget of the year.xlsx", "~$Budget of the year.xlsx", true},
        LockFileCase{"TheLinkedWorkbooksLock", "Link.xlsx", ".~lock.Budget of the year.xlsx#", true},
        LockFileCase{"AnotherWorkbooksOwnerFile", "Book.xlsx", "~$Tabelle.xlsx", false},
        LockFileCase{"ShortNameNotCut", "Book.xlsx", "~$ok.xlsx", false},
        LockFileCase{"LockWithoutItsMark", "Book.xlsx", ".~lock.Book.xlsx", false},
        LockFileCase{"None", "Book.xlsx", "", false}),
    [](const testing::TestParamInfo<LockFileCase>& param) { return std::string(param.param.name); });

TEST(AtomicSave, HardLinkedFileKeepsBothNamesAlike)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    const std::string other = folder.file("Other.xlsx");
    std::ofstream(path) << "original";
    fs::create_hard_link(path, other);
    EXPECT_THROW(platform::spreadsheet::common::atomicSave(
                     path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); }),
                 EngineError);
    // Two links and one file under both names show the refused save split nothing.
    EXPECT_EQ(fs::hard_link_count(path), 2u);
    EXPECT_TRUE(fs::equivalent(path, other));
}

// Root may write any file, but a workbook belongs to its owner: the bits decide for root as for
// anyone, and the owner, group and special bits survive the save.
TEST(AtomicSave, JudgesAndKeepsAnotherUsersFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    constexpr uid_t Nobody = 65534;
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    // With another user as owner and group, root here falls under the "others" bits.
    ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const auto save = [&] {
        platform::spreadsheet::common::atomicSave(
            path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
    };
    // 0644 gives others r--, so the save must be refused even though root could write.
    EXPECT_THROW(save(), EngineError) << "others may not write to a 644 file, root included";
    EXPECT_EQ(readBytes(path), "original");

    // 06757 is set-user-id, set-group-id, rwx, r-x, rwx; others may now write, so the save goes
    // ahead. On Linux a change of owner clears the set-id bits, so they survive only if the mode
    // is given after the owner.
    ASSERT_EQ(::chmod(path.c_str(), 06757), 0);
    save();
    EXPECT_EQ(readBytes(path), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_gid, Nobody);
    EXPECT_EQ(info.st_mode & 07777, 06757u) << "the set-id bits were lost to the change of owner";
}

// Refuses every change of owner with EPERM, as the kernel does for a user who may not give a file
// away.
class OwnerRefused : public SaveSystem
{
public:
    int fchown(int, uid_t, gid_t) override
    {
        errno = EPERM;
        return -1;
    }
};

TEST(AtomicSave, AnOwnerThatCannotBeKeptStopsTheSave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // 0666 lets the write through by the bits, so only keeping the owner can stop the save.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    OwnerRefused system;
    try {
        platform::spreadsheet::common::atomicSave(
            path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); }, system);
        FAIL() << "the save reported success";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.description()),
                  "cannot save " + path +
                      ": cannot give the new file the workbook's owner and group: Operation not permitted; "
                      "the workbook was left as it was");
    }
    EXPECT_EQ(readBytes(path), "original");
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

// utimes takes access time, then modification time; both are set 120 seconds back, old enough for
// the sweep below to count the file as stale, while files just made count as fresh.
void makeOld(const std::string& path)
{
    const struct timeval old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimes(path.c_str(), old), 0);
}

// Of the five temporaries only the stale one is removed: the fresh one is new, the busy one is
// flock-held, one belongs to another workbook, and one has a longer tail than the six characters
// of the others.
TEST(AtomicSave, RemovesOnlyItsOwnStaleTemporaries)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    const std::string stale = folder.file(".Book.xlsx.quillon-AbC123");
    const std::string fresh = folder.file(".Book.xlsx.quillon-Fresh1");
    const std::string busy = folder.file(".Book.xlsx.quillon-Busy12");
    const std::string otherBook = folder.file(".Other.xlsx.quillon-AbC123");
    const std::string notOurs = folder.file(".Book.xlsx.quillon-longer-name");
    for (const auto& p : {stale, fresh, busy, otherBook, notOurs})
        std::ofstream(p) << "half";
    for (const auto& p : {stale, busy, otherBook, notOurs})
        makeOld(p);
    // flock takes an exclusive lock on a read-only descriptor as well; holding it marks the
    // temporary as in use.
    const int holder = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    platform::spreadsheet::common::atomicSave(
        path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); });
    ::close(holder);

    EXPECT_EQ(folder.names(),
              (std::set<std::string>{"Book.xlsx", ".Book.xlsx.quillon-Fresh1", ".Book.xlsx.quillon-Busy12",
                                     ".Other.xlsx.quillon-AbC123", ".Book.xlsx.quillon-longer-name"}));
}

// The program's own files (copies, records, exports) are written as a workbook is saved: a save
// of the same file that sweeps stale temporaries meanwhile leaves the one still being written,
// however old it looks, and a new file is made with the permissions asked for.
TEST(AtomicSave, AFileOfTheProgramsOwnIsWrittenWholeBesideASave)
{
    // Records the temporary's path, then at the first write makes it look old and runs a whole
    // save of the same file, whose sweep must pass over the temporary still being written.
    class SweepWhileWriting : public SaveSystem
    {
    public:
        explicit SweepWhileWriting(std::string path) : m_path(std::move(path)) {}
        int makeTemporary(std::string& pathTemplate) override
        {
            const int fd = SaveSystem::makeTemporary(pathTemplate);
            m_temporary = pathTemplate;
            return fd;
        }
        ssize_t write(int fd, const void* data, std::size_t size) override
        {
            if (!m_swept) {
                m_swept = true;
                makeOld(m_temporary);
                // This inner save writes "saved" and finishes first; the outer write and rename
                // follow, so the file ends as "copied".
                platform::spreadsheet::common::atomicSave(
                    m_path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("saved"); });
            }
            return SaveSystem::write(fd, data, size);
        }

    private:
        std::string m_path;
        std::string m_temporary;
        bool m_swept = false;
    };
    TempFolder folder;
    const std::string path = folder.file("copy.xlsx");
    std::ofstream(path) << "before";
    SweepWhileWriting system(path);
    platform::spreadsheet::common::writeFileAtomically(
        path, "the copy", 0600, [](platform::spreadsheet::common::SaveOutput& out) { out.write("copied"); },
        system);
    // "copied" at the end, with no other name, shows the outer temporary survived the sweep and
    // was renamed into place.
    EXPECT_EQ(readBytes(path), "copied");
    EXPECT_EQ(folder.names(), std::set<std::string>{"copy.xlsx"});

    const std::string made = folder.file("record.json");
    platform::spreadsheet::common::writeFileAtomically(
        made, "the record", 0640, [](platform::spreadsheet::common::SaveOutput& out) { out.write("{}"); });
    struct stat info;
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // & 0777 compares only the permission bits of the new file with the 0640 asked for.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(readBytes(made), "{}");
}

TEST(AtomicSave, GivesUpWhenAnotherSaveHoldsTheLock)
{
    class ShortWait : public SaveSystem
    {
    public:
        // 50 ms instead of the usual wait, so giving up is quick to test.
        std::chrono::milliseconds lockWait() const override { return std::chrono::milliseconds(50); }
    };
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    // Another descriptor on the workbook itself holds the lock a save waits for.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ShortWait system;
    try {
        platform::spreadsheet::common::atomicSave(
            path, [](platform::spreadsheet::common::SaveOutput& out) { out.write("new"); }, system);
        FAIL() << "the save reported success";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.description()),
                  "cannot save " + path +
                      ": another save of the workbook has held it locked for too long; the workbook was left "
                      "as it was");
    }
    ::close(holder);
    EXPECT_EQ(readBytes(path), "original");
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

// Two writers of one workbook, each holding its own edit: whichever saves second must be refused,
// however their steps interleave, and the first one's edit must be in the file.
class TwoWriters : public testing::Test
{
protected:
    // Two independent loads of one file, each with its own edit on a different cell; each editor()
    // saves its own workbook's package.
    void SetUp() override
    {
        WorkbookLayout layout;
        layout.sheets = {{"Sheet1", sheetXml(R"(<row r="1"><c r="A1"><f>1</f><v>1</v></c></row>)")}};
        path = makeWorkbook(folder, "Book.xlsx", layout);
        firstBook = platform::ooxml::OoxmlWorkbook::load(path, platform::ooxml::Package::openFile(path));
        secondBook = platform::ooxml::OoxmlWorkbook::load(path, platform::ooxml::Package::openFile(path));
        firstBook->sheet("Sheet1").setFormula("B1", "=10");
        secondBook->sheet("Sheet1").setFormula("C1", "=20");
        first = &firstBook->editor();
        second = &secondBook->editor();
    }
    // Reopens the file as saved and lists the cells holding an <f> element; A1 is always there
    // from the layout, so {A1, B1} means the first edit alone was saved.
    std::set<std::string> formulaCells() const
    {
        const auto package = platform::ooxml::Package::openFile(path);
        std::set<std::string> cells;
        for (const auto& [address, element] : splitCells(package->read("xl/worksheets/sheet1.xml")).cells)
            if (element.find("<f>") != std::string::npos)
                cells.insert(address);
        return cells;
    }
    // The second save must throw with exactly this text; a return counts as a failure without
    // ending the test.
    void expectRefused(const std::function<void()>& save)
    {
        try {
            save();
            ADD_FAILURE() << "the second save reported success";
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.description()),
                      "cannot save " + path +
                          ": the file was changed by another program since it was opened; nothing was saved");
        }
    }

    TempFolder folder;
    std::string path;
    std::unique_ptr<platform::ooxml::OoxmlWorkbook> firstBook;
    std::unique_ptr<platform::ooxml::OoxmlWorkbook> secondBook;
    platform::ooxml::PackageEditor* first = nullptr;
    platform::ooxml::PackageEditor* second = nullptr;
};

// Runs `during` once, at the first call of the chosen kind.
class Interleaving : public SaveSystem
{
public:
    // `atRename` chooses whether `during` runs at the first write or at the rename, before the
    // real call.
    Interleaving(bool atRename, std::function<void()> during)
        : m_atRename(atRename), m_during(std::move(during))
    {}
    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        if (!m_atRename)
            runOnce();
        return SaveSystem::write(fd, data, size);
    }
    int rename(const std::string& from, const std::string& to) override
    {
        if (m_atRename)
            runOnce();
        return SaveSystem::rename(from, to);
    }

private:
    void runOnce()
    {
        // `during` is moved out and the member set to nullptr before it runs, so it runs once,
        // even if it leads to more calls, and no moved-from function is left to test.
        if (m_during) {
            auto during = std::move(m_during);
            m_during = nullptr;
            during();
        }
    }
    bool m_atRename;
    std::function<void()> m_during;
};

TEST_F(TwoWriters, TheOtherSavesWhileTheSecondWrites)
{
    // The first writer saves in the middle of the second's writing, after the second began; the
    // second must still be refused and its temporary removed.
    Interleaving system(false, [&] { first->save(); });
    expectRefused([&] { second->save(system); });
    EXPECT_EQ(formulaCells(), (std::set<std::string>{"A1", "B1"}));
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

TEST_F(TwoWriters, TheSecondChecksWhileTheFirstIsAboutToRename)
{
    // The first save has passed its check and holds the lock; the second, in another thread,
    // makes its check then. Unless it waits for the lock, it passes and the first save's rename
    // then throws its edit away.
    std::thread other;
    // At the first save's rename, with its check done, the second save starts on another thread;
    // the 300 ms sleep gives it time to reach its check before the rename goes on.
    Interleaving system(true, [&] {
        other = std::thread([&] { expectRefused([&] { second->save(); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // The first save must succeed, its edit B1 in the file and no C1.
    first->save(system);
    // Joined only after the first save ends, so the refused second save has finished and its
    // expectations have run.
    other.join();
    EXPECT_EQ(formulaCells(), (std::set<std::string>{"A1", "B1"}));
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

} // namespace
