#pragma once

// What the commands share to run a job of formulas/ without a window: one reporter that prints
// each failure on a line of stderr (clearing the progress line first), progress (workbook k of n)
// on stderr only when it is a terminal, and dialogs that show nothing.

#include "cli/StandardOutput.h"
#include "formulas/FormulaJobs.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// A workbook's failure on a line of stderr, as "quillon-cli COMMAND: reason", after the output
// written so far.
class WorkbookFailures final : public platform::ErrorReporter
{
public:
    WorkbookFailures(const char* command, StandardOutput& output) : m_command(command), m_output(output) {}
    void report(const QString&, int, const QString& description) override
    {
        m_output.flush();
        std::fprintf(stderr, "quillon-cli %s: %s\n", m_command, description.toUtf8().constData());
        failed = true;
    }
    bool failed = false;

private:
    const char* m_command;
    StandardOutput& m_output;
};

class StderrReporter final : public platform::ErrorReporter, public formulas::JobObserver
{
public:
    enum class Style {
        Description,        // the description alone
        CommandAndLocation, // "quillon-cli COMMAND: description (location at line step)"
    };
    explicit StderrReporter(std::string command, Style style = Style::Description);
    ~StderrReporter() override;

    // The start of the line for failures of a row (while the job works on it); none by default.
    std::function<std::string(qsizetype row)> rowPlace;

    void report(const QString& location, int step, const QString& description) override;

    void workbookStarting(qsizetype index, qsizetype count, const QString& path) override;
    void rowStarting(qsizetype row) override { m_row = row; }
    void rowEnded() override { m_row = -1; }

    // Clears the progress line, if one is shown.
    void endProgress();

    bool failed = false;

private:
    std::string m_command;
    Style m_style;
    bool m_terminal;
    bool m_progressShown = false;
    qsizetype m_row = -1;
};

// The paths that name a file or a folder here. Each other one is told on stderr ("quillon-cli
// COMMAND: PATH: no such file or folder") and marks the run failed.
QStringList existingPaths(const std::string& command, const std::vector<std::string>& paths,
                          StderrReporter& reporter);

// For the jobs' closing messages, which the command line does not show.
class NoDialogs final : public platform::Dialogs
{
public:
    Answer message(const QString&, Buttons buttons, Icon, const QString&) override
    {
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Yes;
    }
    QString input(const QString&, const QString&, const QString&) override { return QString(); }
    QString openFiles(const OpenFilesRequest&) override { return QString(); }
    QString browseFolder(const QString&, const QString&) override { return QString(); }
};

} // namespace cli
