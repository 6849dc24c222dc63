#pragma once

// Large buffers that are filled once from end to end (an inflated worksheet part of tens of
// megabytes, its cell records) cost a page fault every 4 KB when first touched: on a sheet of a
// million formulas about a fifth of the listing's time. Where the system backs memory with 2 MB
// pages on request, asking for them saves almost all of those faults.

#include <cstddef>

namespace platform::ooxml {

// Asks for 2 MB pages for the whole 2 MB blocks inside [data, data + size), before the memory is
// first touched. A hint only: nothing happens for small buffers or where the system declines.
void adviseHugePages(void* data, std::size_t size) noexcept;

} // namespace platform::ooxml
