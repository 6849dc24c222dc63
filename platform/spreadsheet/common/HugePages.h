#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace platform::spreadsheet::common {

// Asks for the pages of a large block not yet touched (reserved for the cells of a sheet, or a
// workbook file about to be read into it) to come as 2 MB pages where the system allows it: a
// few page faults instead of one per 4 KB page, each of which costs more than clearing the page
// it brings. Only the 2 MB pages lying wholly inside the block are affected; a block under 4 MB,
// or a system without such pages, is left as it is.
inline void adviseHugePages(const void* data, std::size_t size)
{
    constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
    if (size < 2 * HugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (start + size) & ~(HugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice: may fail
}

} // namespace platform::spreadsheet::common
