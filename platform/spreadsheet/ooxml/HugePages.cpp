/*
 * Advises the kernel to back the whole 2 MB blocks of a large buffer with huge pages.
 */
#include "platform/spreadsheet/ooxml/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform::ooxml {

void adviseHugePages(void* data, std::size_t size) noexcept
{
    constexpr std::uintptr_t HugePage = 2u << 20;
    if (data == nullptr || size < 2 * HugePage)
        return;
    // Begin rounds up and end rounds down, so only whole 2 MB blocks lying inside the buffer are
    // advised.
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + HugePage - 1) & ~(HugePage - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HugePage - 1);
    if (begin < end)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace platform::ooxml
