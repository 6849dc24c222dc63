// The user's own LibreOffice: the running-instance probe and the lock files beside workbooks. No
// LibreOffice needed.

#include "TestPackage.h"

#include "platform/spreadsheet/uno/RunningOffice.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using platform::libreoffice::findOfficeLock;
using platform::libreoffice::isUserOfficeRunning;
using testpackage::TempFolder;

void fakeProcess(const TempFolder& proc, const std::string& pid, const std::string& command,
                 const std::string& commandLine)
{
    std::filesystem::create_directories(proc.path(pid));
    std::ofstream(proc.path(pid) / "comm") << command << "\n";
    std::ofstream(proc.path(pid) / "cmdline") << commandLine;
}

TEST(RunningOffice, CountsTheUsersOfficeButNotThisProgramsHiddenInstances)
{
    TempFolder proc;
    std::filesystem::create_directories(proc.path("self"));
    fakeProcess(proc, "10", "bash", "bash");
    const char hidden[] = "/usr/lib/libreoffice/program/soffice.bin\0--headless\0"
                          "-env:UserInstallation=file:///tmp/quillon-office-a1B2c3";
    fakeProcess(proc, "11", "soffice.bin", std::string(hidden, sizeof hidden - 1));
    EXPECT_FALSE(isUserOfficeRunning(proc.path("").string(), "/nonexistent"));
    fakeProcess(proc, "12", "soffice.bin", "/usr/lib/libreoffice/program/soffice.bin");
    EXPECT_TRUE(isUserOfficeRunning(proc.path("").string(), "/nonexistent"));
    EXPECT_FALSE(isUserOfficeRunning("/nonexistent", "/nonexistent")) << "any failure means not running";
}

TEST(RunningOffice, FindsTheLockFileBesideAWorkbookAndWhoHoldsIt)
{
    TempFolder folder;
    std::string book = folder.path("Q1 budget.xls").string();
    EXPECT_EQ(findOfficeLock(book), std::nullopt);
    std::ofstream(folder.path(".~lock.Q1 budget.xls#"))
        << "Ann Smith,office-pc,ann,12.12.2026 10:00,file:///x;";
    auto lock = findOfficeLock(book);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->path, folder.path(".~lock.Q1 budget.xls#").string());
    EXPECT_EQ(lock->owner, "Ann Smith on office-pc");
}

} // namespace
