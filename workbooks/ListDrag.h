#pragma once

namespace workbooks {

// Screen heights (pixels from the top of the screen) outside which a row swap while dragging
// scrolls the workbook list by one row.
inline constexpr int ScrollUpBelowY = 305;
inline constexpr int ScrollDownAboveY = 364;

// The row (numbered from 1) to make visible after the dragged path was swapped onto row
// `hoverRow` of `rowCount` rows with the cursor at screen height `cursorY`; 0 for none. Above the
// band the row before, below it the row after, where there is one.
int edgeScrollRow(int cursorY, int hoverRow, int rowCount);

} // namespace workbooks
