/*
 * Picks a neighbouring row to reveal when a drag swap happens outside the screen band; 0 for none.
 */
#include "workbooks/ListDrag.h"

namespace workbooks {

int edgeScrollRow(int cursorY, int hoverRow, int rowCount)
{
    if (cursorY < ScrollUpBelowY)
        return hoverRow >= 2 ? hoverRow - 1 : 0;
    if (cursorY > ScrollDownAboveY)
        return hoverRow + 1 <= rowCount ? hoverRow + 1 : 0;
    return 0;
}

} // namespace workbooks
