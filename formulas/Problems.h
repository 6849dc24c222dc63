#pragma once

// The workbooks a job could not deal with, one line each, so that a batch over hundreds of files
// can be finished and the few failures dealt with afterwards: the command line prints them as a
// table at the end, the window shows them on request ("Show Problems...").

#include "platform/ErrorReport.h"

#include <QString>

#include <vector>

namespace formulas {

struct Problem
{
    QString file;
    QString reason;

    friend bool operator==(const Problem&, const Problem&) = default;
};

class ProblemLog
{
public:
    // Records the first reason a file failed for; later failures of the same file in the same
    // job are what follows from the first (the steps after a failed open fail in turn).
    void add(const QString& file, const QString& reason);
    void clear() { m_problems.clear(); }

    bool empty() const { return m_problems.empty(); }
    const std::vector<Problem>& problems() const { return m_problems; }

    // A plain-text table: a header line "File  Reason", then one line per problem, the file
    // column padded to the longest name. Empty when there is nothing to report.
    QString table() const;

private:
    std::vector<Problem> m_problems;
};

// Passes every failure on to the job's own reporter and records it against the workbook the job
// is working on, as the job announces it. A failure while no workbook is announced is passed on
// only.
class ProblemCollector final : public platform::ErrorReporter
{
public:
    ProblemCollector(platform::ErrorReporter& next, ProblemLog& log) : m_next(next), m_log(log) {}

    // The workbook the next failures belong to; the empty text for none.
    void setCurrentFile(const QString& file) { m_current = file; }

    void report(const QString& location, int step, const QString& description) override;

private:
    platform::ErrorReporter& m_next;
    ProblemLog& m_log;
    QString m_current;
};

} // namespace formulas
