#include "failing_allocations.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OLV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OLV_TEST_SANITIZED 1
#endif
#endif

namespace {

std::atomic<std::size_t> min_bytes_{0};
// Allocations of at least min_bytes_ still to go before the one that fails;
// 0 when none is armed.
std::atomic<long> countdown_{0};
std::atomic<bool> failed_{false};
// Every allocation from the armed one on fails, not that one alone.
std::atomic<bool> from_then_on_{false};

// Whether this allocation is the one to fail. Unused in the sanitizer
// builds, whose runtime keeps the allocation functions.
[[maybe_unused]] bool fails(std::size_t bytes)
{
    if (countdown_.load(std::memory_order_relaxed) <= 0 || bytes < min_bytes_.load(std::memory_order_relaxed)) {
        return false;
    }
    if (from_then_on_.load()) {
        // The count stays at 1 once it is reached.
        long left = countdown_.load();
        while (left > 1 && !countdown_.compare_exchange_weak(left, left - 1)) {
        }
        if (left != 1) {
            return false;
        }
    } else if (countdown_.fetch_sub(1) != 1) {
        return false;
    }
    failed_.store(true);
    errno = ENOMEM;
    return true;
}

} // namespace

namespace olv_test {

bool failing_allocations_available()
{
#ifdef OLV_TEST_SANITIZED
    return false;
#else
    return true;
#endif
}

void fail_allocation(std::size_t min_bytes, long count)
{
    failed_.store(false);
    from_then_on_.store(false);
    min_bytes_.store(min_bytes);
    countdown_.store(count);
}

void fail_allocations_from(std::size_t min_bytes, long count)
{
    failed_.store(false);
    from_then_on_.store(true);
    min_bytes_.store(min_bytes);
    countdown_.store(count);
}

bool stop_failing_allocations()
{
    countdown_.store(0);
    return failed_.exchange(false);
}

} // namespace olv_test

#ifndef OLV_TEST_SANITIZED

// The C library's own allocators, which the functions below hand on to.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t bytes)
{
    return fails(bytes) ? nullptr : __libc_malloc(bytes);
}

void* calloc(std::size_t count, std::size_t size)
{
    const std::size_t bytes = size != 0 && count > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1)
                                                                                        : count * size;
    return fails(bytes) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t bytes)
{
    return fails(bytes) ? nullptr : __libc_realloc(block, bytes);
}

void* memalign(std::size_t alignment, std::size_t bytes)
{
    return fails(bytes) ? nullptr : __libc_memalign(alignment, bytes);
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    return fails(bytes) ? nullptr : __libc_memalign(alignment, bytes);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t bytes)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    if (fails(bytes)) {
        return ENOMEM;
    }
    void* taken = __libc_memalign(alignment, bytes);
    if (taken == nullptr) {
        return ENOMEM;
    }
    *block = taken;
    return 0;
}
}

#endif
