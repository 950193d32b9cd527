// The image decoder program's allocation functions: the C library's own,
// with every allocation that finds no memory noted (failed_allocation.h),
// so that a reader's memory failure is told by what it asked for: a block
// far beyond the picture its file declares is the file's damage, one within
// it is memory the machine did not have or a limit that kept it. Linked
// into the program alone; the sanitizer builds keep their runtime's.
//
// Built with OLV_DECODER_REFUSAL_SEAM (a program of the tests only), the
// functions also refuse every block of at least the bytes the environment
// variable OLV_TEST_DECODER_REFUSES_FROM gives, as a machine refuses what it
// cannot commit (strict overcommit, memory taken by other programs) however
// much address space is left.

#include "olv/core/sanitizer_build.h"
#include "tools/image_decoder/failed_allocation.h"

#ifndef OLV_SANITIZED_BUILD

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

#ifdef OLV_DECODER_REFUSAL_SEAM
// 0: no block is refused. Read once, before main.
std::size_t refused_from = 0;

__attribute__((constructor)) void read_refusal()
{
    const char* text = std::getenv("OLV_TEST_DECODER_REFUSES_FROM");
    refused_from = text != nullptr ? std::size_t(std::strtoull(text, nullptr, 10)) : 0;
}

bool refused(std::size_t bytes)
{
    return refused_from > 0 && bytes >= refused_from;
}
#else
constexpr bool refused(std::size_t)
{
    return false;
}
#endif

// block as the allocation of bytes gave it, the failure noted. ENOMEM is
// what the caller finds in errno after a null.
void* noted(void* block, std::size_t bytes)
{
    if (block == nullptr && bytes > 0) {
        olv::note_failed_allocation(bytes);
        errno = ENOMEM;
    }
    return block;
}

} // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t bytes)
{
    return noted(refused(bytes) ? nullptr : __libc_malloc(bytes), bytes);
}

void* calloc(std::size_t count, std::size_t size)
{
    const std::size_t bytes =
        size != 0 && count > std::size_t(-1) / size ? std::size_t(-1) : count * size;
    return noted(refused(bytes) ? nullptr : __libc_calloc(count, size), bytes);
}

void* realloc(void* block, std::size_t bytes)
{
    return noted(refused(bytes) ? nullptr : __libc_realloc(block, bytes), bytes);
}

void* memalign(std::size_t alignment, std::size_t bytes)
{
    return noted(refused(bytes) ? nullptr : __libc_memalign(alignment, bytes), bytes);
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    return noted(refused(bytes) ? nullptr : __libc_memalign(alignment, bytes), bytes);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t bytes)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* taken = noted(refused(bytes) ? nullptr : __libc_memalign(alignment, bytes), bytes);
    if (taken == nullptr && bytes > 0) {
        return ENOMEM;
    }
    *block = taken;
    return 0;
}
}

#endif
