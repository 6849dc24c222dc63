/*
 * Starts a headless LibreOffice in its own process group, with a fresh profile in a temporary
 * folder and a unique pipe name on which it accepts UNO connections, and ends it again. The
 * constructor makes and seeds the profile, then forks and execs soffice.bin. checkRunning reaps
 * without waiting and restarts the child when a fresh profile's first start asks for it. stop
 * waits out a grace period, kills the whole group, removes the pipe file left behind and deletes
 * the profile. m_pid, m_ended and m_status carry the child's state between these calls, and only
 * reap sets m_ended to true.
 */
#include "platform/spreadsheet/uno/OfficeProcess.h"

#include "platform/spreadsheet/Engine.h"
#include "platform/spreadsheet/uno/RunningOffice.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::libreoffice {

using spreadsheet::EngineError;

namespace {

// The exit status with which a fresh profile's first start asks to be started again.
constexpr int RestartStatus = 81;

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; an unset, empty or relative one falls back to /tmp.
    return folder != nullptr && *folder == '/' ? folder : "/tmp";
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failure shows at the flush, which also covers a file that could not be opened.
    if (!out.flush())
        throw EngineError("cannot start LibreOffice: its profile cannot be written in " + path);
}

std::string configItem(const std::string& path, const std::string& name, const std::string& value)
{
    return "<item oor:path=\"" + path + "\"><prop oor:name=\"" + name + "\" oor:op=\"fuse\"><value>" + value +
           "</value></prop></item>\n";
}

} // namespace

void seedOfficeProfile(const std::string& profile, const OfficeInstallation& installation)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(profile + "/user/extensions", error);
    fs::create_directories(profile + "/tmp", error);
    if (error)
        throw EngineError("cannot start LibreOffice: its profile folder cannot be made in " + profile);
    // The build id and the last setup version are written only when known.
    if (!installation.buildId.empty())
        writeFile(profile + "/user/extensions/buildid", installation.buildId);
    std::string items;
    if (!installation.setupVersion.empty())
        items += configItem("/org.openoffice.Setup/Product", "ooSetupLastVersion", installation.setupVersion);
    // No lock files beside the workbooks: a killed instance would leave them, and the workbook
    // would then read as open in another office program.
    items += configItem("/org.openoffice.Office.Common/Misc", "UseLocking", "false");
    items += configItem("/org.openoffice.Office.Common/Misc", "UseDocumentOOoLockFile", "false");
    items += configItem("/org.openoffice.Office.Common/Misc", "UseDocumentSystemFileLocking", "false");
    items += configItem("/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3");
    items += configItem("/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true");
    items += configItem("/org.openoffice.Office.Recovery/AutoSave", "Enabled", "false");
    items += configItem("/org.openoffice.Office.Recovery/RecoveryInfo", "Enabled", "false");
    writeFile(profile + "/user/registrymodifications.xcu",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
                  items + "</oor:items>\n");
}

namespace {

std::string uniquePipeName()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, "quillon%d_%u_%08x", static_cast<int>(::getpid()), counter++, random());
    return name;
}

} // namespace

std::string fileUrl(const std::string& path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

OfficeProcess::OfficeProcess(const OfficeInstallation& installation) : m_installation(installation)
{
    std::string pattern = temporaryFolder() + "/quillon-office-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the path of the created folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw EngineError("cannot start LibreOffice: no profile folder can be made in " + temporaryFolder() +
                          " (" + std::strerror(errno) + ")");
    m_profile = pattern;
    m_pipeName = uniquePipeName();
    removeStaleInstancePipes();
    try {
        seedOfficeProfile(m_profile, m_installation);
        start();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
        throw;
    }
}

OfficeProcess::~OfficeProcess()
{
    // With zero grace, a still running instance is killed at once.
    stop(std::chrono::milliseconds(0));
}

void OfficeProcess::start()
{
    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<std::string> arguments = {
        m_installation.sofficeBinary(),
        "--headless",
        "--invisible",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "--accept=pipe,name=" + m_pipeName + ";urp;",
        "-env:UserInstallation=" + fileUrl(m_profile),
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        // The child gets this program's environment without TMPDIR and LD_PRELOAD; TMPDIR is then
        // set to the profile's own tmp folder.
        if (variable.rfind("TMPDIR=", 0) != 0 && variable.rfind("LD_PRELOAD=", 0) != 0)
            environment.emplace_back(variable);
    }
    environment.push_back("TMPDIR=" + m_profile + "/tmp"); // its temporary files go with the profile
    std::vector<char*> argv, envp;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC keeps this descriptor out of other programs that are started; the dup2 copies in
    // the child do not carry the flag.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        if (devNull >= 0)
            ::close(devNull);
        throw EngineError(std::string("cannot start LibreOffice: ") + std::strerror(error));
    }
    // The child gets its own process group, so the group kill in stop reaches everything it
    // starts, and SIGKILL once its parent goes away.
    if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the parent ended before the signal was armed
            ::_exit(127);
        // Input and output go to /dev/null; every other descriptor is closed before soffice.bin
        // replaces the child, and 127 is its status when execve fails.
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U); // no descriptor of this program stays open there
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent's copy is closed; the setpgid that follows makes the group whichever process runs
    // first.
    if (devNull >= 0)
        ::close(devNull);
    ::setpgid(child, child); // also here, so that a kill of the group never misses a fresh child
    // m_ended is reset, so a restarted child is reaped afresh.
    m_pid = child;
    m_ended = false;
}

bool OfficeProcess::reap(bool wait)
{
    // Nothing started, or already reaped, counts as ended.
    if (m_pid <= 0 || m_ended)
        return true;
    int status = 0;
    pid_t done;
    do {
        // EINTR retries the call; with WNOHANG a running child makes waitpid return 0, and reap
        // then returns false.
        done = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // ECHILD means there is no child left to wait for; it is marked ended with the status left at
    // 0.
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_status = status;
        m_ended = true;
        return true;
    }
    return false;
}

bool OfficeProcess::checkRunning()
{
    if (!reap(false))
        return true;
    // Status 81 is answered by starting again, at most three times for the object, since
    // m_restarts is never lowered.
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == RestartStatus && m_restarts < 3) {
        ++m_restarts;
        start();
        return true;
    }
    return false;
}

std::string OfficeProcess::endDescription() const
{
    if (!m_ended)
        return "it is still running";
    if (WIFEXITED(m_status)) {
        // 127 is the status of the child's _exit after a failed execve.
        if (WEXITSTATUS(m_status) == 127)
            return "it could not be started (" + m_installation.sofficeBinary() + ")";
        return "it ended with exit status " + std::to_string(WEXITSTATUS(m_status));
    }
    if (WIFSIGNALED(m_status))
        return "it was ended by signal " + std::to_string(WTERMSIG(m_status));
    return "it ended";
}

void OfficeProcess::stop(std::chrono::milliseconds grace)
{
    if (m_pid > 0 && !m_ended) {
        auto deadline = std::chrono::steady_clock::now() + grace;
        // Polls every 10 ms until the child ends or the grace period runs out.
        while (!reap(false) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A negative pid sends SIGKILL to the child's whole process group; the blocking reap then
        // collects it.
        if (!m_ended) {
            ::kill(-m_pid, SIGKILL);
            reap(true);
        }
    }
    if (m_pid > 0) {
        // Killed, the office leaves its pipe behind; a clean end removes it itself.
        std::error_code ignored;
        // The socket file is looked for at /tmp/OSL_PIPE_<uid>_<pipe name>; errors, such as its
        // absence, are ignored.
        std::filesystem::remove("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + m_pipeName, ignored);
    }
    // Clearing m_profile makes a later stop, such as the destructor's, skip the removal.
    if (!m_profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
        m_profile.clear();
    }
}

} // namespace platform::libreoffice
