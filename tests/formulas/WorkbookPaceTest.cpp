// How many workbooks a job works on at once, told by how much their turns wait and by how many
// end a second.
#include "formulas/WorkbookPace.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using formulas::WorkbookPace;

constexpr std::uint64_t Ms = 1'000'000;

// Storage as a job meets it: what a turn costs with `atOnce` turns at once (running, blocked),
// and how long after the last one the next turn ends.
struct Storage
{
    const char* what;
    std::function<void(std::size_t atOnce, std::uint64_t& running, std::uint64_t& blocked,
                       std::uint64_t& between)>
        turn;
    std::size_t settles; // the pace after 300 turns
};

TEST(WorkbookPace, TurnsRunAtOnceWhereTheirWaitsOverlapAndOneACoreWhereTheyDoNot)
{
    const Storage cases[] = {
        {"turns that only compute",
         [](std::size_t, std::uint64_t& r, std::uint64_t& b, std::uint64_t& d) { r = 2 * Ms, b = 0, d = Ms; },
         2},
        {"turns that wait a little, for each other's locks",
         [](std::size_t n, std::uint64_t& r, std::uint64_t& b, std::uint64_t& d) {
             r = 2 * Ms, b = Ms, d = 3 * Ms / n;
         },
         2},
        {"now and then a turn that waits (a busy machine)",
         [k = 0](std::size_t n, std::uint64_t& r, std::uint64_t& b, std::uint64_t& d) mutable {
             r = 2 * Ms, b = ++k % 4 == 0 ? 20 * Ms : 0, d = (r + b) / n;
         },
         2},
        {"flushes that wait side by side (a network share)",
         [](std::size_t n, std::uint64_t& r, std::uint64_t& b, std::uint64_t& d) {
             r = Ms, b = 100 * Ms, d = (r + b) / n;
         },
         64},
        {"one disk that flushes for all: more at once only wait longer",
         [](std::size_t n, std::uint64_t& r, std::uint64_t& b, std::uint64_t& d) {
             r = Ms, b = 5 * Ms * n, d = 5 * Ms;
         },
         4},
    };
    for (const Storage& c : cases) {
        WorkbookPace pace(2);
        std::uint64_t now = 1;
        std::size_t most = 0;
        for (int k = 0; k < 300; ++k) {
            std::uint64_t running = 0, blocked = 0, between = 0;
            c.turn(pace.atOnce(), running, blocked, between);
            now += between;
            pace.turnEnded(running, blocked, now);
            most = std::max(most, pace.atOnce());
        }
        EXPECT_EQ(pace.atOnce(), c.settles) << c.what;
        EXPECT_LE(most, pace.most()) << c.what;
    }
}

// A thread that sleeps is blocked, not running: the time the pace learns from.
TEST(WorkbookPace, ASleepingTurnIsTimedAsBlocked)
{
    const formulas::TurnTime time;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::uint64_t running = 0, blocked = 0;
    time.elapsed(running, blocked);
    EXPECT_GE(blocked, 25'000'000u);
    EXPECT_LT(running, blocked);
}

} // namespace
