/*
 * Keeps the largest failed allocation's size and the address space mapped at that time in two
 * atomics, using plain system calls and a stack buffer because the noting runs inside malloc
 * itself.
 */
#include "tools/image_decoder/failed_allocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace olv {

namespace {

std::atomic<std::uint64_t> largest_bytes{0};
std::atomic<std::uint64_t> largest_in_use{0};

} // namespace

std::uint64_t mapped_bytes_now() noexcept
{
    // The first field of /proc/self/statm is the mapped size in pages.
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[64];
    const ssize_t got = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    std::uint64_t pages = 0;
    // A failed read leaves got at -1, so pages stays 0; "2500 310" stops at the space, giving 2500
    // pages.
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        pages = pages * 10 + std::uint64_t(text[i] - '0');
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages * std::uint64_t(page > 0 ? page : 4096);
}

void note_failed_allocation(std::size_t bytes) noexcept
{
    std::uint64_t before = largest_bytes.load();
    // A failed exchange reloads before, so the loop ends once another thread has noted a block at
    // least as large.
    while (bytes > before) {
        if (largest_bytes.compare_exchange_weak(before, bytes)) {
            largest_in_use.store(mapped_bytes_now());
            return;
        }
    }
}

failed_allocation largest_failed_allocation() noexcept
{
    return failed_allocation{largest_bytes.load(), largest_in_use.load()};
}

void forget_failed_allocations() noexcept
{
    largest_bytes.store(0);
    largest_in_use.store(0);
}

} // namespace olv
