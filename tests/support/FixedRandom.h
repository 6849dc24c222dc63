#pragma once

#include "platform/Random.h"

#include <cstdint>
#include <vector>

namespace testsupport {

// A random source that always draws `r` and records the seeds it is given.
class FixedRandom : public platform::RandomSource
{
public:
    explicit FixedRandom(double value = 0.5) : r(value) {}

    double r;
    std::vector<std::uint32_t> seeds;

    void seed(std::uint32_t value) override { seeds.push_back(value); }
    double nextFraction() override { return r; }
};

} // namespace testsupport
