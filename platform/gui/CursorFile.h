#pragma once

#include <QCursor>
#include <QString>

#include <optional>

namespace platform::gui {

// Loads a Windows cursor (.cur, with its hot spot) or icon (.ico, hot spot in the middle) file as a
// mouse pointer. Nothing when the file cannot be read or holds no picture.
std::optional<QCursor> loadCursorFile(const QString& path);

} // namespace platform::gui
