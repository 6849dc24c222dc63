#pragma once

#include "platform/ErrorReport.h"

#include <QString>

#include <functional>

namespace platform {

// The guard of one run of a handler. Each step records its number, runs, and any failure that
// escapes it is reported with the handler's location and the current step; the handler then goes
// on with its next statement. A failure inside a routine called from a step abandons the rest of
// that routine (it unwinds to here) and is reported with the caller's step.
class Guard
{
public:
    Guard(ErrorReporter& reporter, QString location) : m_reporter(reporter), m_location(std::move(location))
    {}

    // A plain step.
    void operator()(int step, const std::function<void()>& body);

    // The test of a conditional block: true when the block is to run. A failing test enters the
    // block, as if it had passed.
    bool test(int step, const std::function<bool()>& condition);

    // The test of a one-line conditional jump ("if Busy, return"): true when the jump is to be
    // taken. A failing test does not jump; execution goes on after it.
    bool jumpIf(int step, const std::function<bool()>& condition);

    // Records a step number for statements that run outside a guarded body.
    void setStep(int step) { m_step = step; }
    int step() const { return m_step; }
    const QString& location() const { return m_location; }

    // Reports the exception being handled (call from a catch block only).
    void reportCurrentException();

private:
    ErrorReporter& m_reporter;
    QString m_location;
    int m_step = 0;
};

// Describes the exception being handled, for reporting: a Failure's own description, what() of a
// standard exception (UTF-8), or a generic text.
QString describeCurrentException();

// The error number of the exception being handled: a Failure's number, else 0.
int currentFailureNumber();

} // namespace platform
