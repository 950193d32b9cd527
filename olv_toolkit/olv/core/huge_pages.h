#pragma once

#include <cstddef>

namespace olv {

// Asks the kernel to back the whole 2 MiB pages inside [block, block +
// bytes) with transparent huge pages (Linux, "madvise" mode). Call it for a
// large block before its first write: a fresh block of tens of megabytes
// costs thousands of 4 KiB page faults otherwise, and a table read at
// scattered places also misses the address translation cache on nearly
// every read. Blocks below 8 MiB are left alone: a few huge pages do not pay
// for splitting the mapping. Only a hint: nothing changes where the kernel
// declines or elsewhere than on Linux.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

} // namespace olv
