// The user's own LibreOffice: the running-instance probe and the lock files beside workbooks. No
// LibreOffice needed.

#include "TestPackage.h"

#include "platform/spreadsheet/uno/RunningOffice.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::libreoffice::findOfficeLock;
using platform::libreoffice::isUserOfficeRunning;
using testpackage::TempFolder;

// Builds a fake /proc/<pid> under the temporary folder. comm ends in a newline as the kernel
// writes it, and cmdline is written raw so that embedded NUL separators survive.
void fakeProcess(const TempFolder& proc, const std::string& pid, const std::string& command,
                 const std::string& commandLine)
{
    std::filesystem::create_directories(proc.path(pid));
    std::ofstream(proc.path(pid) / "comm") << command << "\n";
    std::ofstream(proc.path(pid) / "cmdline") << commandLine;
}

// The fake /proc holds a non-numeric self entry, a shell, a hidden instance with a quillon-office-
// profile and, later, a plain soffice.bin; only the plain one should count.
TEST(RunningOffice, CountsTheUsersOfficeButNotThisProgramsHiddenInstances)
{
    TempFolder proc;
    std::filesystem::create_directories(proc.path("self"));
    fakeProcess(proc, "10", "bash", "bash");
    // Arguments are separated by NULs, as in a real cmdline.
    const char hidden[] = "/usr/lib/libreoffice/program/soffice.bin\0--headless\0"
                          "-env:UserInstallation=file:///tmp/quillon-office-a1B2c3";
    // sizeof hidden - 1 keeps the embedded NULs and drops only the literal's terminator; a string
    // built from the bare pointer would stop at the first NUL.
    fakeProcess(proc, "11", "soffice.bin", std::string(hidden, sizeof hidden - 1));
    // So far the only soffice.bin is the hidden instance, so nothing counts.
    EXPECT_FALSE(isUserOfficeRunning(proc.path("").string(), "/nonexistent"));
    fakeProcess(proc, "12", "soffice.bin", "/usr/lib/libreoffice/program/soffice.bin");
    EXPECT_TRUE(isUserOfficeRunning(proc.path("").string(), "/nonexistent"));
    EXPECT_FALSE(isUserOfficeRunning("/nonexistent", "/nonexistent")) << "any failure means not running";
}

// A Unix socket at `path`, listening or not (bound, then closed: the file stays, as a killed
// office leaves its pipe); returns the listening descriptor, or -1.
int makeSocket(const std::string& path, bool listening)
{
    // The address is zero-initialised, so copying at most sizeof sun_path - 1 bytes always leaves
    // a terminating NUL; a longer path would be cut short.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    }
    ::close(fd);
    return -1;
}

void makeOld(const std::string& path)
{
    // Both the access and the modification time are set one hour back, so the file looks older
    // than a freshly started instance.
    const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(RunningOffice, RemovesOnlyStalePipesOfThisProgramsInstances)
{
    TempFolder folder;
    // Pipes are named OSL_PIPE_<uid>_ followed by the instance name; the quillon names are this
    // program's, and SingleOfficeIPC is the user's office.
    const std::string prefix = folder.path("").string() + "/OSL_PIPE_" + std::to_string(::getuid()) + "_";
    const std::string stale = prefix + "quillon101_0_0a0b0c0d";
    const std::string listening = prefix + "quillon102_0_0a0b0c0e";
    const std::string young = prefix + "quillon103_0_0a0b0c0f";
    const std::string users = prefix + "SingleOfficeIPC_0123";
    makeSocket(stale, false);
    const int live = makeSocket(listening, true);
    makeSocket(young, false);
    makeSocket(users, false);
    std::ofstream(prefix + "quillon104_notasocket") << "x";
    // Every file but young is aged, so young differs from stale only in its time.
    for (const std::string& path : {stale, listening, users, prefix + "quillon104_notasocket"})
        makeOld(path);

    platform::libreoffice::removeStaleInstancePipes(folder.path("").string());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(listening)) << "an instance that listens is alive";
    EXPECT_TRUE(std::filesystem::exists(young)) << "an instance starting now may not listen yet";
    EXPECT_TRUE(std::filesystem::exists(users)) << "the user's own office is not ours to clean";
    // A regular file with a matching name is not a socket, so it stays.
    EXPECT_TRUE(std::filesystem::exists(prefix + "quillon104_notasocket"));
    ::close(live);
}

TEST(RunningOffice, FindsTheLockFileBesideAWorkbookAndWhoHoldsIt)
{
    TempFolder folder;
    std::string book = folder.path("Q1 budget.xls").string();
    // Without a lock file beside it, the workbook has no lock.
    EXPECT_EQ(findOfficeLock(book), std::nullopt);
    std::ofstream(folder.path(".~lock.Q1 budget.xls#"))
        << "Ann Smith,office-pc,ann,12.12.2026 10:00,file:///x;";
    auto lock = findOfficeLock(book);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->path, folder.path(".~lock.Q1 budget.xls#").string());
    // The owner joins the first field and the second with "on"; the remaining fields are not part
    // of it.
    EXPECT_EQ(lock->owner, "Ann Smith on office-pc");
}

} // namespace
