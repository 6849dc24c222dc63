#pragma once

#include <cstdint>
#include <random>

namespace platform {

// Whole seconds elapsed since local midnight, 0 to 86399.
std::uint32_t secondsSinceMidnight();

// A source of fractions 0 <= r < 1 that the caller seeds; tests inject their own answers.
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    virtual void seed(std::uint32_t value) = 0;
    virtual double nextFraction() = 0;
};

// The program's generator: a plain pseudo-random sequence, nothing secret hangs on it.
class TimeSeededRandom final : public RandomSource
{
public:
    TimeSeededRandom() { seed(secondsSinceMidnight()); }
    void seed(std::uint32_t value) override { m_engine.seed(value); }
    double nextFraction() override;

private:
    std::mt19937 m_engine;
};

} // namespace platform
