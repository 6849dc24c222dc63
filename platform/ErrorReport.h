#pragma once

#include <QString>

namespace platform {

// The support address that ends every error report.
inline constexpr const char* SupportEmail = "support@quillon-software.example";

// The text of the uniform "Application Error" message: description, CR LF, location, "at line ",
// step, two bare CRs, the support sentence.
QString errorReportText(const QString& description, const QString& location, int step);

// Where guarded handlers send their failures: the window shows a message box, the command line
// prints to stderr, tests record.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;
    virtual void report(const QString& location, int step, const QString& description) = 0;
};

// Swallows every failure: the trap of the routines that turn failures into a plain answer.
class SilentReporter final : public ErrorReporter
{
public:
    void report(const QString&, int, const QString&) override {}
};

} // namespace platform
