#pragma once

#include <cstddef>

namespace sv_tables {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages. The 2^24-entry colour tables are read at scattered
// places for every pixel of a view; with 4 KiB pages nearly every read
// also misses the address translation cache. Call it before the block is
// first written. Only a hint: nothing changes where the kernel declines.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace sv_tables
