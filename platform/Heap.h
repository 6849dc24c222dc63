#pragma once

namespace platform {

// Sets the allocator up for reading many workbooks on worker threads, once, at the start of a
// program: large blocks (the cells of a big sheet) come from the heap and are reused for the next
// sheet or workbook instead of being handed back to the system and faulted in again page by page,
// and the heap grows 1 MB at a time. This is the state glibc's allocator reaches on its own after
// the first large block is freed, taken from the start.
void keepHeapForReuse();

} // namespace platform
