// The save seam: a failure at any step, or a kill in the middle of writing, leaves the original
// workbook exactly as it was and no temporary file beside it.

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/ooxml/AtomicSave.h"
#include "platform/spreadsheet/ooxml/BuiltInEngine.h"
#include "platform/spreadsheet/ooxml/OoxmlWorkbook.h"

#include "WriteFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace writetest;
using platform::ooxml::SaveSystem;
using platform::spreadsheet::EngineError;

enum class Step { MakeTemporary, Write, Fsync, Fchmod, Close, Rename };

// Fails one kind of system call with an error number, as a full disk or a broken medium would.
class FailingSystem : public SaveSystem
{
public:
    FailingSystem(Step step, int error) : m_step(step), m_error(error) {}

    int makeTemporary(std::string& t) override
    {
        return fail(Step::MakeTemporary) ? -1 : SaveSystem::makeTemporary(t);
    }
    ssize_t write(int fd, const void* d, std::size_t n) override
    {
        return fail(Step::Write) ? -1 : SaveSystem::write(fd, d, n);
    }
    int fsync(int fd) override { return fail(Step::Fsync) ? -1 : SaveSystem::fsync(fd); }
    int fchmod(int fd, mode_t m) override { return fail(Step::Fchmod) ? -1 : SaveSystem::fchmod(fd, m); }
    int close(int fd) override
    {
        // The descriptor is closed either way, as close() does even when it reports an error.
        const int r = SaveSystem::close(fd);
        return fail(Step::Close) ? -1 : r;
    }
    int rename(const std::string& f, const std::string& t) override
    {
        return fail(Step::Rename) ? -1 : SaveSystem::rename(f, t);
    }

private:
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
    const std::string before = readBytes(path);

    platform::ooxml::BuiltInEngine engine;
    auto application = engine.createInstance();
    auto& workbook = dynamic_cast<platform::ooxml::OoxmlWorkbook&>(application->open(path, false));
    workbook.sheet("Sheet1").setFormula("A1", "=2");
    FailingSystem system(GetParam().step, GetParam().error);
    try {
        workbook.save(system);
        FAIL() << "the save reported success";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.description()),
                  "cannot save " + path + ": " + GetParam().reason + "; the workbook was left as it was");
    }
    EXPECT_TRUE(readBytes(path) == before) << "the original changed";
    EXPECT_EQ(folder.names(), std::set<std::string>{"Book.xlsx"});
}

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

TEST(AtomicSave, WriterFailureLeavesTheOriginal)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    EXPECT_THROW(platform::ooxml::atomicSave(path,
                                             [](platform::ooxml::SaveOutput& out) {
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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KillingSystem system;
        try {
            platform::ooxml::atomicSave(
                path,
                [](platform::ooxml::SaveOutput& out) {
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
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readBytes(path), "original");
    for (const auto& name : folder.names())
        EXPECT_TRUE(name == "Book.xlsx" || name.front() == '.') << name;
}

TEST(AtomicSave, WorksForTheLongestFileName)
{
    TempFolder folder;
    const std::string path = folder.file(std::string(250, 'n') + ".xlsx");
    std::ofstream(path) << "original";
    platform::ooxml::atomicSave(path, [](platform::ooxml::SaveOutput& out) { out.write("new"); });
    EXPECT_EQ(readBytes(path), "new");
}

TEST(AtomicSave, KeepsPermissionsAndFollowsSymbolicLinks)
{
    TempFolder folder;
    const std::string path = folder.file("Book.xlsx");
    std::ofstream(path) << "original";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string link = folder.file("Link.xlsx");
    fs::create_symlink(path, link);

    platform::ooxml::atomicSave(link, [](platform::ooxml::SaveOutput& out) { out.write("new"); });

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(path), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.names(), (std::set<std::string>{"Book.xlsx", "Link.xlsx"}));
}

} // namespace
