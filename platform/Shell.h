#pragma once

#include <QUrl>

namespace platform {

// Hands a web address or a local folder to the desktop, the way a user's double-click would: the
// desktop picks the browser or the file manager. Never a command line, so nothing in the address can
// become a command.
class Shell
{
public:
    virtual ~Shell() = default;

    // Throws Failure when the desktop has no handler for the address or refuses it.
    virtual void openUrl(const QUrl& url) = 0;
};

} // namespace platform
