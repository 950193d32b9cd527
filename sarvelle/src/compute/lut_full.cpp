/*
 * Manages the table's one block through two pointers, raw for freeing and data for the aligned
 * entries, which must change together.
 */
#include "compute/lut_full.h"

#include "olv/image/image_simple.h"

#include <cstdlib>
#include <utility>

lut_full_table::lut_full_table(std::size_t count_)
{
    if (count_ == 0) {
        return;
    }
    raw = olv::detail::allocate_block(count_, sizeof(std::uint32_t), 16);
    data = olv::detail::aligned_start(static_cast<std::uint32_t*>(raw));
    count = count_;
}

void lut_full_table::allocate(std::size_t count_)
{
    // Allocating before the free means a throw here leaves all three members untouched.
    void* const new_raw = count_ == 0 ? nullptr : olv::detail::allocate_block(count_, sizeof(std::uint32_t), 16);
    std::free(raw);
    raw = new_raw;
    data = olv::detail::aligned_start(static_cast<std::uint32_t*>(raw));
    count = count_;
}

void lut_full_table::swap(lut_full_table& other) noexcept
{
    std::swap(raw, other.raw);
    std::swap(data, other.data);
    std::swap(count, other.count);
}

lut_full_table::~lut_full_table()
{
    // Takes raw, as data may lie past the block's start; after a zero count raw is null, which
    // free ignores.
    std::free(raw);
}
