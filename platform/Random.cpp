#include "platform/Random.h"

#include <QTime>

namespace platform {

double TimeSeededRandom::nextFraction()
{
    // generate_canonical can round up to exactly 1.0 on some libraries; keep the half-open range.
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    const double r = fraction(m_engine);
    return r < 1.0 ? r : 0.0;
}

std::uint32_t secondsSinceMidnight()
{
    return static_cast<std::uint32_t>(QTime::currentTime().msecsSinceStartOfDay() / 1000);
}

} // namespace platform
