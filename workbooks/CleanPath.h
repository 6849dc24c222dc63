#pragma once

#include <QString>

namespace workbooks {

// Collapses doubled separators: every pair, scanned left to right without overlap, becomes one
// ("/data//Book1.xlsx" -> "/data/Book1.xlsx", "a///b" -> "a//b").
QString CleanPath(const QString& path);

// The same rule for Windows paths with backslashes, keeping a network share's leading pair:
// a path that begins with backslashes gets exactly two in front of the cleaned rest.
QString CleanPathWindows(const QString& path);

} // namespace workbooks
