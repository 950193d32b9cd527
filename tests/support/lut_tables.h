#pragma once

// Colour lookup tables built from a rule, for the tests of the table itself
// and of its users.

#include "olv/image/lut_rgba_variable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>

namespace lut_test {

// A complete table of edge e whose grid point (r, g, b) holds make(r, g, b).
inline olv::lut_rgba_variable table_of(
    std::uint32_t e, const std::function<olv::lut_entry(std::uint32_t, std::uint32_t, std::uint32_t)>& make)
{
    olv::lut_rgba_variable table;
    table.edge_length = e;
    table.entries.resize(static_cast<std::size_t>(e) * e * e);
    for (std::uint32_t r = 0; r < e; ++r) {
        for (std::uint32_t g = 0; g < e; ++g) {
            for (std::uint32_t b = 0; b < e; ++b) {
                table.entries[olv::lut_rgba_variable::index(e, r, g, b)] = make(r, g, b);
            }
        }
    }
    return table;
}

// The identity table of edge e: (b, g, r, 1) / (e - 1).
inline olv::lut_rgba_variable identity_table(std::uint32_t e)
{
    const float top = static_cast<float>(e - 1);
    return table_of(e, [top](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return olv::lut_entry{b / top, g / top, r / top, 1.0f};
    });
}

// A table of edge e with independent random components in 0..1.
inline olv::lut_rgba_variable random_table(std::uint32_t e, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return table_of(e, [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        const float b = unit(random);
        const float g = unit(random);
        const float r = unit(random);
        return olv::lut_entry{b, g, r, unit(random)};
    });
}

// An edge-256 table held only in packed form, word i = word(i).
inline olv::lut_rgba_variable packed_table(const std::function<std::uint32_t(std::uint32_t)>& word)
{
    olv::lut_rgba_variable table;
    table.edge_length = 256;
    table.packed = olv::aligned_word_block(olv::lut_rgba_variable::packed_word_count);
    for (std::uint32_t i = 0; i < olv::lut_rgba_variable::packed_word_count; ++i) {
        table.packed.data[i] = word(i);
    }
    return table;
}

} // namespace lut_test
