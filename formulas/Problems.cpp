/*
 * Keeps one reason per failed file and prints them as a padded two-column table; ProblemCollector
 * forwards every failure and also logs it against the file the job has announced.
 */
#include "formulas/Problems.h"

#include <QStringList>

#include <algorithm>

namespace formulas {

void ProblemLog::add(const QString& file, const QString& reason)
{
    // Files match only by exact text, so the first reason added for a file is the one kept and
    // later ones are dropped.
    const bool known = std::any_of(m_problems.begin(), m_problems.end(),
                                   [&](const Problem& problem) { return problem.file == file; });
    if (!known)
        m_problems.push_back({file, reason});
}

QString ProblemLog::table() const
{
    if (m_problems.empty())
        return QString();
    const QString fileHeader = QStringLiteral("File");
    // For a longest name "a.xlsx" the width is 6 and every file column is 8 characters wide; the
    // header "File" sets the least width, 4.
    qsizetype width = fileHeader.size();
    for (const Problem& problem : m_problems)
        width = std::max(width, problem.file.size());
    // A reason can span lines; each line after the first is indented under the reason column.
    const QString indent(width + 2, u' ');
    QString out = fileHeader.leftJustified(width + 2) + QStringLiteral("Reason\n");
    for (const Problem& problem : m_problems) {
        QString reason = problem.reason;
        // "\r\n" is replaced before a lone '\r', so a Windows line break becomes one break rather
        // than two.
        reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        out += problem.file.leftJustified(width + 2) + reason.split(u'\n').join(u'\n' + indent) + u'\n';
    }
    return out;
}

void ProblemCollector::report(const QString& location, int step, const QString& description)
{
    // With no file announced the failure is not logged, but it is still passed on below.
    if (!m_current.isEmpty())
        m_log.add(m_current, description);
    m_next.report(location, step, description);
}

} // namespace formulas
