/*
 * Builds the uniform error message text from a description, a location and a step number.
 */
#include "platform/ErrorReport.h"

namespace platform {

QString errorReportText(const QString& description, const QString& location, int step)
{
    // No space is added before "at line ", so any separator has to end the location itself.
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
           QString::number(step) + QStringLiteral("\r\rPlease email screenshot of this message to ") +
           QString::fromLatin1(SupportEmail);
}

} // namespace platform
