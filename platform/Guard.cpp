/*
 * Turns an exception that escapes a guarded step into a report and lets the handler go on. Each
 * Guard call stores its step before running the body, so the report names that step, and the two
 * free helpers rethrow the exception being handled to sort it by kind.
 */
#include "platform/Guard.h"

#include "platform/Failure.h"

#include <exception>
#include <new>

namespace platform {

QString describeCurrentException()
{
    try {
        // Rethrowing needs an exception in flight, so these helpers belong inside catch blocks;
        // with none active the program terminates.
        throw;
    } catch (const Failure& failure) {
        return failure.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

int currentFailureNumber()
{
    try {
        throw;
    } catch (const Failure& failure) {
        return failure.number();
    } catch (...) {
        return 0;
    }
}

void Guard::reportCurrentException()
{
    m_reporter.report(m_location, m_step, describeCurrentException());
}

void Guard::operator()(int step, const std::function<void()>& body)
{
    m_step = step;
    try {
        body();
    } catch (...) {
        reportCurrentException();
    }
}

bool Guard::test(int step, const std::function<bool()>& condition)
{
    m_step = step;
    try {
        return condition();
    } catch (...) {
        reportCurrentException();
        return true;
    }
}

bool Guard::jumpIf(int step, const std::function<bool()>& condition)
{
    m_step = step;
    try {
        return condition();
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

} // namespace platform
