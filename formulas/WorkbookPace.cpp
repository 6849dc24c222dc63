#include "formulas/WorkbookPace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace formulas {

namespace {

// How much the turns that ended before weigh against the one that just ended.
constexpr double Memory = 0.8;
// Below this many turns a core, the turns are taken to compute.
constexpr double LittleWaiting = 1.5;
// The share of recent turns (the last one weighs half) that must have waited more than they ran.
constexpr double MostWaited = 0.6;
// A rise in the turns ended a second that counts as a gain, and a fall that counts as a loss.
constexpr double Gain = 1.15;
constexpr double Loss = 0.8;
constexpr double Overlap = 1.7;

} // namespace

WorkbookPace::WorkbookPace(std::size_t cores, std::size_t most)
    : m_cores(std::max<std::size_t>(cores, 1)), m_most(std::max(most, m_cores)), m_atOnce(m_cores)
{}

void WorkbookPace::turnEnded(std::uint64_t running, std::uint64_t blocked)
{
    turnEnded(running, blocked,
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count()));
}

void WorkbookPace::turnEnded(std::uint64_t running, std::uint64_t blocked, std::uint64_t now)
{
    m_running = m_running * Memory + static_cast<double>(running);
    m_blocked = m_blocked * Memory + static_cast<double>(blocked);
    // Most recent turns must have waited longer than they ran: on a busy machine a turn now and
    // then waits for what is not storage (memory, a throttled processor), and a thread more per
    // such turn costs the others their caches. Turns blocked for less than a third of their time
    // (a lock, a page read in) keep to one a core.
    m_waiting = m_waiting * 0.5 + (blocked > running ? 0.5 : 0.0);
    const double turnsPerCore =
        m_running <= 0 ? static_cast<double>(m_most) : (m_running + m_blocked) / m_running;
    if (turnsPerCore < LittleWaiting || m_waiting < MostWaited) {
        m_atOnce = m_cores;
        m_windowStart = now;
        m_windowTurns = 0;
        m_lastRate = 0;
        return;
    }
    // The turns of a few rounds at this pace are timed together: a turn ended a second more than
    // at the pace before means the waits overlap, and the pace doubles, up to what keeps the
    // cores busy (a turn that runs a fraction f of its time keeps a core busy 1/f turns at a
    // time). No more turns a second means the storage itself is the limit (one disk flushing for
    // all): the pace holds, and it halves where more turns at once made each slower still.
    if (m_windowStart == 0) // the first window began with the first turn
        m_windowStart = now > running + blocked ? now - running - blocked : 1;
    if (++m_windowTurns < std::max<std::size_t>(m_atOnce, 2) || now <= m_windowStart)
        return;
    const double rate = static_cast<double>(m_windowTurns) / static_cast<double>(now - m_windowStart);
    m_windowStart = now;
    m_windowTurns = 0;
    if (m_lastRate <= 0 || rate > m_lastRate * Gain) {
        // Twice as many ending a second for twice as many at once: the waits overlap whole, and
        // the pace goes straight to what keeps the cores busy.
        const bool overlapping = m_lastRate > 0 && rate > m_lastRate * Overlap;
        m_lastRate = rate;
        const double busy = std::round(static_cast<double>(m_cores) * turnsPerCore);
        const double wanted = overlapping ? busy : std::min(busy, 2.0 * static_cast<double>(m_atOnce));
        m_atOnce = wanted >= static_cast<double>(m_most)
                       ? m_most
                       : std::clamp(static_cast<std::size_t>(wanted), m_cores, m_most);
    } else if (rate < m_lastRate * Loss) {
        m_lastRate = rate;
        m_atOnce = std::max(m_cores, m_atOnce / 2);
    }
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
