#pragma once

#include "olv/image/lut_rgba_variable.h"

#include <cstddef>
#include <cstdint>

// The colour lookup table expanded for every 24-bit colour: one packed
// 32-bit entry per input colour (R << 16) | (G << 8) | B, in one block that
// starts on a 16-byte boundary.
class lut_full_table
{
public:
    // 2^24 entries.
    static constexpr std::size_t full_count = std::size_t(1) << 24;

    // Allocates count entries (not initialised); throws std::bad_alloc.
    explicit lut_full_table(std::size_t count = full_count);
    ~lut_full_table();

    lut_full_table(const lut_full_table&) = delete;
    lut_full_table& operator=(const lut_full_table&) = delete;

    // Replaces the block by a new one of count entries (not initialised); the
    // old block is released once the new one exists. Throws std::bad_alloc
    // and then keeps the old block.
    void allocate(std::size_t count);

    // Exchanges the blocks of the two tables; allocates nothing.
    void swap(lut_full_table& other) noexcept;

    std::uint32_t* data = nullptr;
    std::size_t count = 0;

private:
    void* raw = nullptr;
};

// One table entry as the packed word 0xAARRGGBB of the expanded table: each
// component limited to 0..1 (NaN as 0) and rounded to its 8-bit level.
std::uint32_t lut_pack_entry(const olv::lut_entry& entry);

// Expands table into full, every 24-bit colour's packed entry, allocating
// full first when it holds another count (std::bad_alloc then, full kept).
void lut_expand(const olv::lut_rgba_variable& table, lut_full_table& full);
