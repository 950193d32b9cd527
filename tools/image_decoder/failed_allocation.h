#pragma once

// The largest allocation of a decode that found no memory, as the image
// decoder program sees it: its allocation functions (allocation_watch.cpp)
// note each one that fails, whichever reader or library asked. A process
// that does not watch its allocations (the fuzz targets and the tests that
// decode in their own process, the sanitizer builds, whose runtime owns the
// allocation functions) notes none: the decoding then tells a memory failure
// as it did without the size.

#include <cstddef>
#include <cstdint>

namespace olv {

struct failed_allocation
{
    // The bytes asked for; 0 when no allocation failed or none is watched.
    std::uint64_t bytes = 0;
    // The address space the process had mapped when it failed
    // (/proc/self/statm); 0 where that could not be read.
    std::uint64_t in_use = 0;
};

// Notes an allocation of bytes that found no memory. Safe inside the
// allocation functions themselves: it allocates nothing.
void note_failed_allocation(std::size_t bytes) noexcept;

// The largest allocation noted since the last forget_failed_allocations.
failed_allocation largest_failed_allocation() noexcept;

void forget_failed_allocations() noexcept;

// Bytes of address space this process has mapped now, read without
// allocating; 0 when they cannot be read.
std::uint64_t mapped_bytes_now() noexcept;

} // namespace olv
