/*
 * Opens an address through QDesktopServices and turns a refusal into a Failure naming the local
 * path or the address.
 */
#include "platform/gui/QtShell.h"

#include "platform/Failure.h"

#include <QDesktopServices>

namespace platform::gui {

void QtShell::openUrl(const QUrl& url)
{
    if (!QDesktopServices::openUrl(url)) {
        throw Failure(QStringLiteral("Cannot open %1: the desktop has no program for it.")
                          .arg(url.isLocalFile() ? url.toLocalFile() : url.toString()));
    }
}

} // namespace platform::gui
