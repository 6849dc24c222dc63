#include "platform/ThreadTime.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

std::uint64_t nanoseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The thread's scheduler statistics ("running queued slices"), opened once per thread and read
// again from its start each time: a job that times every turn must not pay an open each time
// (where opening files is what is slow).
class SchedulerStatistics
{
public:
    SchedulerStatistics() : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~SchedulerStatistics()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SchedulerStatistics(const SchedulerStatistics&) = delete;
    SchedulerStatistics& operator=(const SchedulerStatistics&) = delete;

    bool read(std::uint64_t& running, std::uint64_t& queued) const // "running queued slices"
    {
        if (m_fd < 0)
            return false;
        char text[96];
        const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
        if (n <= 0)
            return false;
        text[n] = '\0';
        unsigned long long run = 0, queue = 0;
        if (std::sscanf(text, "%llu %llu", &run, &queue) != 2)
            return false;
        running = run;
        queued = queue;
        return true;
    }

private:
    int m_fd;
};

} // namespace

ThreadTime threadTime()
{
    thread_local const SchedulerStatistics statistics;
    ThreadTime out;
    out.wall = nanoseconds(CLOCK_MONOTONIC);
    // The statistics' running time of a thread that is running now lags up to a scheduler tick;
    // the thread's clock does not.
    out.running = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    std::uint64_t ran = 0;
    if (!statistics.read(ran, out.queued))
        out.queued = 0;
    return out;
}

unsigned processorCores()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

} // namespace platform
