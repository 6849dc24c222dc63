#pragma once

#include <cstdint>

namespace platform {

// The calling thread's times, in nanoseconds: since an arbitrary start (wall), running on a core,
// and ready to run but waiting for a core (queued; 0 where the system does not tell).
struct ThreadTime
{
    std::uint64_t wall = 0;
    std::uint64_t running = 0;
    std::uint64_t queued = 0;
};

ThreadTime threadTime();

// The cores this process may run on, at least one.
unsigned processorCores();

} // namespace platform
