#include "workbooks/CleanPath.h"

namespace workbooks {
namespace {

QString collapsePairs(QStringView text, QChar separator)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.append(text[i]);
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator)
            ++i; // the pair becomes one; scanning goes on after it, so pairs never overlap
    }
    return out;
}

} // namespace

QString CleanPath(const QString& path)
{
    if (!path.contains(QLatin1String("//")))
        return path; // the usual case, without a copy
    return collapsePairs(path, QLatin1Char('/'));
}

QString CleanPathWindows(const QString& path)
{
    const QChar backslash = QLatin1Char('\\');
    if (!path.startsWith(backslash))
        return collapsePairs(path, backslash);
    qsizetype first = 0;
    while (first < path.size() && path[first] == backslash)
        ++first;
    return QStringLiteral("\\\\") + collapsePairs(QStringView(path).mid(first), backslash);
}

} // namespace workbooks
