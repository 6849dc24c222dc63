#pragma once

#include "platform/Shell.h"

namespace platform::gui {

// Opens addresses with QDesktopServices: the user's browser for a web address, the file manager
// for a local folder.
class QtShell final : public Shell
{
public:
    void openUrl(const QUrl& url) override;
};

} // namespace platform::gui
