// How many workbooks a job works on at once, told by how much their turns wait.
#include "formulas/WorkbookPace.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using formulas::WorkbookPace;

struct Turns
{
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ended; // running, blocked
    std::size_t atOnce;
};

TEST(WorkbookPace, TurnsThatWaitRunSeveralToACoreAndTurnsThatComputeOneToACore)
{
    const Turns cases[] = {
        {"no turn has ended yet", {}, 2},
        {"turns that only compute", {{10, 0}, {10, 0}, {10, 0}}, 2},
        {"turns that wait a little, for each other's locks", {{10, 4}, {10, 4}}, 2},
        {"turns that wait three quarters of their time", {{10, 30}, {10, 30}, {10, 30}}, 8},
        {"one turn that waited starts no crowd", {{1, 1000}}, 2},
        {"now and then a turn that waited", {{10, 0}, {1, 1000}, {10, 0}, {10, 0}, {1, 1000}, {10, 0}}, 2},
        {"turns that wait for a flush and hardly compute",
         {{1, 1000}, {1, 1000}, {1, 1000}, {1, 1000}, {1, 1000}},
         32},
        {"turns that take no time on a core", {{0, 50}, {0, 50}, {0, 50}, {0, 50}, {0, 50}}, 32},
        {"turns that stopped waiting, most recent first", {{1, 1000}, {1000, 0}, {1000, 0}, {1000, 0}}, 2},
    };
    for (const Turns& c : cases) {
        WorkbookPace pace(2);
        for (const auto& [running, blocked] : c.ended)
            pace.turnEnded(running, blocked);
        EXPECT_EQ(pace.atOnce(), c.atOnce) << c.what;
        EXPECT_LE(pace.atOnce(), pace.most());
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
