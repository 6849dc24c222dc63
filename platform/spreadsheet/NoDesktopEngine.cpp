// Built in place of the desktop engine where the LibreOffice SDK was not found.

#include "platform/spreadsheet/DesktopEngine.h"

namespace platform::spreadsheet {

Engine* desktopEngine() noexcept
{
    return nullptr;
}

} // namespace platform::spreadsheet
