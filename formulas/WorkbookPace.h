#pragma once

// How many workbooks a job opens or saves at once. A workbook's turn is part computing and part
// waiting for storage: an open over a network share, a flush to a busy disk. While one turn waits,
// others can compute or wait beside it, so the number of turns at once is set by how much they
// wait, not by the cores. The pace learns this from the turns that have ended (the time each
// turn's thread ran, and the time it was blocked, not counting the time it waited for a core). It
// starts at one turn per core; while most recent turns waited longer than they ran, it doubles
// as long as that makes more turns end a second (waits that overlap, as on a network share or
// with a flush that waits for others), up to as many as keep the cores busy and never beyond
// `most`; where more at once only makes each wait longer (one disk that flushes for all), it holds
// or goes back. Memory is bounded by the callers, who admit a turn only while the workbooks in
// their turns add up to less than a budget.

#include "platform/ThreadTime.h"

#include <cstddef>
#include <cstdint>

namespace formulas {

class WorkbookPace
{
public:
    // The most turns at once, whatever they wait for.
    static constexpr std::size_t MostAtOnce = 64;

    explicit WorkbookPace(std::size_t cores, std::size_t most = MostAtOnce);

    // How many turns may run at once now.
    std::size_t atOnce() const { return m_atOnce; }
    std::size_t most() const { return m_most; }

    // A turn ended: nanoseconds its thread ran on a core, and nanoseconds it was blocked
    // (waiting for storage, not for a core); `now` on a steady clock, in nanoseconds.
    void turnEnded(std::uint64_t running, std::uint64_t blocked);
    void turnEnded(std::uint64_t running, std::uint64_t blocked, std::uint64_t now);

private:
    std::size_t m_cores;
    std::size_t m_most;
    std::size_t m_atOnce;
    double m_running = 0; // recent turns weigh more than old ones
    double m_blocked = 0;
    double m_waiting = 0; // the share of recent turns blocked longer than they ran
    // The turns ended since the window began, and the turns a nanosecond of the last window
    // that changed the pace.
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowTurns = 0;
    double m_lastRate = 0;
};

// A turn's time on the thread that runs it, for WorkbookPace::turnEnded. Made and read on that
// thread only.
class TurnTime
{
public:
    TurnTime();
    // Nanoseconds since this was made: running on a core, and blocked (not waiting for a core).
    void elapsed(std::uint64_t& running, std::uint64_t& blocked) const;

private:
    platform::ThreadTime m_start;
};

} // namespace formulas
