/*
 * Narrows a block to its whole 2 MiB pages before calling madvise.
 */
#include "compute/sv_table_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace sv_tables {

void advise_huge_pages(void* data, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Both ends round inwards: a block from 1 MiB to 5 MiB gives 2 to 4 MiB, one page.
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
    if (data == nullptr || last <= first) {
        return;
    }
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace sv_tables
