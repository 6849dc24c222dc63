/*
 * StderrReporter turns a job's failures into stderr lines and shows workbook progress on one
 * rewritten line, only when stderr is a terminal. Every failure clears that progress line before
 * printing, so the two never share a line, and marks the run failed. existingPaths keeps the given
 * paths that exist and reports each other one.
 */
#include "cli/CliReport.h"

#include "workbooks/FolderWalk.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

// Whether stderr is a terminal is checked once here; workbookStarting relies on it for the whole
// run.
StderrReporter::StderrReporter(std::string command, Style style)
    : m_command(std::move(command)), m_style(style), m_terminal(::isatty(STDERR_FILENO) == 1)
{}

StderrReporter::~StderrReporter()
{
    // Erases a progress line still on screen, so later output starts on a clean line.
    endProgress();
}

void StderrReporter::report(const QString& location, int step, const QString& description)
{
    endProgress();
    const QByteArray text = description.toUtf8();
    if (m_style == Style::CommandAndLocation)
        std::fprintf(stderr, "quillon-cli %s: %s (%sat line %d)\n", m_command.c_str(), text.constData(),
                     location.toUtf8().constData(), step);
    else if (m_row >= 0 && rowPlace)
        std::fprintf(stderr, "%s: %s\n", rowPlace(m_row).c_str(), text.constData());
    else
        std::fprintf(stderr, "%s\n", text.constData());
    failed = true;
}

void StderrReporter::workbookStarting(qsizetype index, qsizetype count, const QString& path)
{
    if (!m_terminal)
        return;
    // The carriage return and ANSI erase overwrite the previous progress; index is 0-based, so
    // index 0 of 200 shows [1/200].
    std::fprintf(stderr, "\r\033[K[%lld/%lld] %s", static_cast<long long>(index + 1),
                 static_cast<long long>(count), path.toUtf8().constData());
    std::fflush(stderr);
    m_progressShown = true;
}

void StderrReporter::endProgress()
{
    if (!m_progressShown)
        return;
    std::fputs("\r\033[K", stderr);
    m_progressShown = false;
}

QStringList existingPaths(const std::string& command, const std::vector<std::string>& paths,
                          StderrReporter& reporter)
{
    QStringList existing;
    for (const std::string& name : paths) {
        const QString path = QString::fromStdString(name);
        if (workbooks::IsExistingFolder(path) || workbooks::IsExistingFile(path)) {
            existing.append(path);
        } else {
            std::fprintf(stderr, "quillon-cli %s: %s: no such file or folder\n", command.c_str(),
                         path.toUtf8().constData());
            reporter.failed = true;
        }
    }
    return existing;
}

} // namespace cli
