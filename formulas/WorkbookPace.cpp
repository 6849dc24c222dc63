#include "formulas/WorkbookPace.h"

#include <algorithm>
#include <cmath>

namespace formulas {

namespace {

// How much the turns that ended before weigh against the one that just ended.
constexpr double Memory = 0.8;
// Below this many turns a core, the turns are taken to compute.
constexpr double LittleWaiting = 1.5;
// The share of recent turns (the last one weighs half) that must have waited more than they ran.
constexpr double MostWaited = 0.6;

} // namespace

WorkbookPace::WorkbookPace(std::size_t cores, std::size_t most)
    : m_cores(std::max<std::size_t>(cores, 1)), m_most(std::max(most, m_cores)), m_atOnce(m_cores)
{}

void WorkbookPace::turnEnded(std::uint64_t running, std::uint64_t blocked)
{
    m_running = m_running * Memory + static_cast<double>(running);
    m_blocked = m_blocked * Memory + static_cast<double>(blocked);
    // A turn that runs a fraction f of its time keeps a core busy 1/f turns at a time. Turns
    // blocked for less than a third of their time (a lock, a page read in) keep to one a core:
    // more threads would only wait for each other.
    const double turnsPerCore =
        m_running <= 0 ? static_cast<double>(m_most) : (m_running + m_blocked) / m_running;
    // Most recent turns must have waited longer than they ran: on a busy machine a turn now and
    // then waits for what is not storage (memory, a throttled processor), and a thread more per
    // such turn costs the others their caches.
    m_waiting = m_waiting * 0.5 + (blocked > running ? 0.5 : 0.0);
    if (turnsPerCore < LittleWaiting || m_waiting < MostWaited) {
        m_atOnce = m_cores;
        return;
    }
    // At most four times as many as before at each turn's end: a job that keeps waiting reaches
    // the most within a few turns, a burst of waits does not.
    const double wanted = std::min(std::round(static_cast<double>(m_cores) * turnsPerCore),
                                   4.0 * static_cast<double>(m_atOnce));
    m_atOnce = wanted >= static_cast<double>(m_most)
                   ? m_most
                   : std::clamp(static_cast<std::size_t>(wanted), m_cores, m_most);
}

TurnTime::TurnTime() : m_start(platform::threadTime()) {}

void TurnTime::elapsed(std::uint64_t& running, std::uint64_t& blocked) const
{
    const platform::ThreadTime now = platform::threadTime();
    running = now.running - m_start.running;
    const std::uint64_t wall = now.wall - m_start.wall;
    const std::uint64_t busy = running + (now.queued - m_start.queued);
    blocked = wall > busy ? wall - busy : 0;
}

} // namespace formulas
