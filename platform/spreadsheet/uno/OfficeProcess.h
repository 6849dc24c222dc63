#pragma once

// One hidden LibreOffice process made for one session: started with its own throw-away user
// profile (never the user's: with the user's profile the request would go to the user's running
// office, and ending it would close the user's work), listening for UNO connections on a pipe of
// its own, and ended and cleaned away with the session. No UNO here.
//
// The process gets its own process group and a parent-death signal, so that it ends with this
// program even when this program is killed. The parent-death signal follows the thread that
// started the process: a session lives on the thread that made it.

#include "platform/spreadsheet/uno/OfficeInstallation.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform::libreoffice {

class OfficeProcess
{
public:
    // Makes the profile and starts soffice.bin. Throws spreadsheet::EngineError.
    explicit OfficeProcess(const OfficeInstallation& installation);
    // Ends the process if it still runs and removes the profile.
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // The name of the pipe to connect to: "uno:pipe,name=" + pipeName() + ";urp;...".
    const std::string& pipeName() const { return m_pipeName; }
    pid_t pid() const { return m_pid; }
    const std::string& profileFolder() const { return m_profile; }

    // Whether the process still runs. A first start in a fresh profile may end with the exit
    // status 81, asking to be started again: that is done here, a few times at most.
    bool checkRunning();
    // A description of how the process ended ("it ended with exit status 1"), for messages.
    std::string endDescription() const;

    // Waits up to `grace` for the process to end by itself (after the office was told to
    // terminate), then kills its whole process group, reaps it and removes the profile.
    void stop(std::chrono::milliseconds grace);

private:
    void start();
    bool reap(bool wait);

    OfficeInstallation m_installation;
    std::string m_profile;
    std::string m_pipeName;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
    int m_restarts = 0;
};

// Fills a new profile folder so that an office starts in it without the first-start restart (the
// extension cache carries the build id, the configuration the version), runs no macros, saves
// nothing in the background and leaves no lock files beside the workbooks it opens. Throws
// spreadsheet::EngineError.
void seedOfficeProfile(const std::string& profile, const OfficeInstallation& installation);

// The file: URL of a local path, every byte outside the unreserved set percent-encoded.
std::string fileUrl(const std::string& path);

} // namespace platform::libreoffice
