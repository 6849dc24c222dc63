/*
 * Checks `workbooks::edgeScrollRow`, which picks the row to bring into view from the cursor's y
 * position, the hovered row and the row count, with 0 meaning no scroll.
 */
#include "workbooks/ListDrag.h"

#include <gtest/gtest.h>

namespace {

struct ScrollCase
{
    int cursorY, hoverRow, rowCount, visibleRow;
    friend void PrintTo(const ScrollCase& c, std::ostream* os)
    {
        *os << "y " << c.cursorY << " row " << c.hoverRow << " of " << c.rowCount;
    }
};

class EdgeScroll : public ::testing::TestWithParam<ScrollCase>
{
};

TEST_P(EdgeScroll, ScrollsOneRowOutsideTheBandWhereThereIsOne)
{
    const ScrollCase c = GetParam();
    EXPECT_EQ(workbooks::edgeScrollRow(c.cursorY, c.hoverRow, c.rowCount), c.visibleRow)
        << "y " << c.cursorY << ", row " << c.hoverRow << " of " << c.rowCount;
}

// From y 305 to 364 inclusive, the result is 0. Above that band, the row before the hovered one is
// chosen, for example y 0 on row 5 gives 4. Below it, the row after is chosen, for example y 365
// on row 3 gives 4. Where that row does not exist, before row 1 or after the last, the result is
// 0.
INSTANTIATE_TEST_SUITE_P(Cases, EdgeScroll,
                         ::testing::Values(ScrollCase{304, 1, 10, 0}, // no row 0
                                           ScrollCase{304, 2, 10, 1}, ScrollCase{0, 5, 10, 4},
                                           ScrollCase{305, 5, 10, 0}, // the band, inclusive
                                           ScrollCase{364, 5, 10, 0}, ScrollCase{340, 1, 1, 0},
                                           ScrollCase{365, 3, 10, 4},  // the row after
                                           ScrollCase{365, 10, 10, 0}, // no row after the last
                                           ScrollCase{2000, 9, 10, 10}));

} // namespace
