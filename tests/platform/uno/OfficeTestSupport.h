#pragma once

// What the desktop engine's tests need around a real LibreOffice: workbooks in its formats made
// from the tests' own .xlsx fixtures, and the hidden instances found by their profile folders.

#include "platform/spreadsheet/DesktopEngine.h"
#include "platform/spreadsheet/uno/OfficeInstallation.h"
#include "platform/spreadsheet/uno/OfficeProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace officetest {

// Skips the test where the desktop engine is not there.
#define QUILLON_REQUIRE_DESKTOP_ENGINE()                                                                     \
    do {                                                                                                     \
        if (platform::spreadsheet::desktopEngine() == nullptr)                                               \
            GTEST_SKIP() << "LibreOffice Calc is not installed";                                             \
    } while (false)

// Runs a program with an argument list (no shell) and returns its exit status, -1 when it
// could not run.
inline int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The workbook `xlsx` converted by LibreOffice into `extension` ("xls", "ods", "xls:MS Excel 95"), beside it;
// a profile of its own, made once per test program, keeps the user's profile out of it.
inline std::string convert(const std::string& xlsx, const std::string& extension)
{
    struct Profile
    {
        Profile()
        {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "quillon-convert-XXXXXX").string();
            folder = ::mkdtemp(pattern.data());
            platform::libreoffice::seedOfficeProfile(folder, platform::libreoffice::findOfficeInstallation());
        }
        ~Profile()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::string folder;
    };
    static const Profile profile;
    std::filesystem::path source(xlsx);
    // "xls:MS Excel 95" names the filter too
    std::string target =
        (source.parent_path() / source.stem()).string() + "." + extension.substr(0, extension.find(':'));
    std::filesystem::remove(target);
    int status =
        run({platform::libreoffice::findOfficeInstallation().sofficeBinary(), "--headless", "--norestore",
             "-env:UserInstallation=" + platform::libreoffice::fileUrl(profile.folder), "--convert-to",
             extension, "--outdir", source.parent_path().string(), xlsx});
    EXPECT_EQ(status, 0) << "soffice --convert-to " << extension << " " << xlsx;
    EXPECT_TRUE(std::filesystem::exists(target)) << target;
    return target;
}

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The soffice.bin processes of this user whose command line mentions `marker` (a profile
// folder), as pgrep -u $USER -f finds them.
inline std::vector<pid_t> officeProcesses(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = fileText(entry.path() / "stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue; // gone, only not yet reaped
        if (fileText(entry.path() / "comm") != "soffice.bin\n")
            continue;
        if (fileText(entry.path() / "cmdline").find(marker) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Points TMPDIR (where the engine makes its profiles) at a folder of the test's own while it
// lives, so that the test finds exactly its own instances.
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder(const std::string& folder) : m_folder(folder)
    {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr)
            m_old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTemporaryFolder()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::optional<std::string> m_old;
};

} // namespace officetest
