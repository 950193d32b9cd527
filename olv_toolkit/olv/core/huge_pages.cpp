/*
 * Trims a large block to the whole 2 MiB pages inside it and passes that range to madvise.
 */
#include "olv/core/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace olv {

void advise_huge_pages(void* block, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t(2) << 20;
    if (block == nullptr || bytes < 4 * huge_page) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    // The start rounds up and the end down, keeping neighbouring memory out: 3 to 21 MiB becomes 4
    // to 20 MiB.
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
    if (last > first) {
        // Failure only means ordinary pages.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace olv
