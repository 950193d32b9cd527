#pragma once

// Scalar building blocks of the shrink kernels, shared by both builds (the
// one-line paths must give the same result in both).
//
// Include this header before any target pragma: everything here is inline,
// a template or constant data, and so has to be baseline code in every unit
// that emits it.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace olv {
namespace shrink_common {

// Row y of a plane (pointer-sized arithmetic).
inline unsigned char* line(const kernel_plane& plane, std::ptrdiff_t y)
{
    return plane.data + y * plane.stride;
}

// Number of zeros among positions -r .. r-1 of a line of n values, each
// position clamped into 0 .. n-1: position 0 counts r + 1 times, positions
// 1 .. r-1 once each (those beyond the end read position n-1). Costs
// O(min(r, n)). is_zero(k) tells whether position k is 0.
template <typename IsZero>
std::int32_t start_count(const IsZero& is_zero, int n, int radius)
{
    const int inside = std::min(radius - 1, n - 1);
    std::int32_t count = is_zero(0) ? radius + 1 : 0;
    for (int k = 1; k <= inside; ++k) {
        count += is_zero(k) ? 1 : 0;
    }
    if (radius > n && is_zero(n - 1)) {
        count += radius - n;
    }
    return count;
}

// The zeros of positions 0 .. r-1 beyond position 0 plus the clamped
// repeats, given the count of zeros among positions 1 .. min(r-1, n-1)
// (`inner`): the same value as start_count.
inline std::int32_t start_count_from(std::int32_t inner, bool first_zero, bool last_zero, int n, int radius)
{
    std::int32_t count = inner + (first_zero ? radius + 1 : 0);
    if (radius > n && last_zero) {
        count += radius - n;
    }
    return count;
}

// One row of n bytes: out[p] = 255 when no 0 lies in in[p - r .. p + r]
// (clamped), else 0. A running count of the zeros in the window.
inline void shrink_row(const unsigned char* in, unsigned char* out, int n, int radius)
{
    std::int32_t count = start_count([in](int k) { return in[k] == 0; }, n, radius);
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        count += in[std::min<std::ptrdiff_t>(p + radius, last)] == 0 ? 1 : 0;
        out[p] = count != 0 ? 0 : 255;
        count -= in[std::max<std::ptrdiff_t>(p - radius, 0)] == 0 ? 1 : 0;
    }
}

// Columns x_begin .. x_end - 1 of target, each with its own running count
// of the zeros in its window of source; a pixel is cleared while its count
// is above 0 and left as it is otherwise. The columns of a chunk walk down
// the rows together, so every row is read in order.
inline void shrink_columns(
    const kernel_plane& source, const kernel_plane& target, int x_begin, int x_end, int radius)
{
    constexpr int chunk = 64;
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    std::int32_t counts[chunk];
    for (int x0 = x_begin; x0 < x_end; x0 += chunk) {
        const int width = std::min(chunk, x_end - x0);
        for (int c = 0; c < width; ++c) {
            const unsigned char* column = source.data + x0 + c;
            const std::ptrdiff_t stride = source.stride;
            counts[c] = start_count([column, stride](int k) { return column[k * stride] == 0; }, height, radius);
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = line(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = line(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = line(target, p) + x0;
            for (int c = 0; c < width; ++c) {
                counts[c] += add[c] == 0 ? 1 : 0;
                out[c] = counts[c] != 0 ? 0 : out[c];
                counts[c] -= sub[c] == 0 ? 1 : 0;
            }
        }
    }
}

// Radii up to this one take the direct window: every output is the
// minimum of its 2r + 1 window bytes, read straight from the lines (2r + 1
// vector loads and minimums per vector of outputs). Beyond it the running
// counts cost less. Both ways clear the same pixels.
constexpr int direct_radius_limit = 8;

// Positions begin .. end - 1 of one row by the direct window, each position
// clamped into 0 .. n - 1: out[p] = 255 when no 0 lies in the window, else 0.
inline void shrink_row_direct(const unsigned char* in, unsigned char* out, int n, int radius, int begin, int end)
{
    for (int p = begin; p < end; ++p) {
        unsigned char least = 255;
        for (int k = -radius; k <= radius; ++k) {
            least = std::min(least, in[std::clamp(p + k, 0, n - 1)]);
        }
        out[p] = least == 0 ? 0 : 255;
    }
}

// The first and one past the last row-window position that the direct row
// kernels handle with whole vectors of `lanes` outputs: windows that need
// no clamping. Empty (first >= end) when the row is too short.
inline void direct_vector_span(int n, int radius, int lanes, int* first, int* end)
{
    *first = radius;
    *end = n - radius - lanes + 1;
}

// Clamped source rows y - r .. y + r of the column window of row y.
inline void window_rows(const kernel_plane& source, std::ptrdiff_t y, int radius, const unsigned char** rows)
{
    const std::ptrdiff_t last = source.height - 1;
    for (int k = 0; k <= 2 * radius; ++k) {
        rows[k] = line(source, std::clamp<std::ptrdiff_t>(y - radius + k, 0, last));
    }
}

// Columns x .. x_end - 1 of one target row by the direct window over the
// given source rows: set to 0 when a 0 lies in the window, else left.
inline void shrink_column_direct_tail(
    const unsigned char* const* rows, int radius, unsigned char* out, std::ptrdiff_t x, std::ptrdiff_t x_end)
{
    for (; x < x_end; ++x) {
        unsigned char least = 255;
        for (int k = 0; k <= 2 * radius; ++k) {
            least = std::min(least, rows[k][x]);
        }
        if (least == 0) {
            out[x] = 0;
        }
    }
}

// Positions handled per chunk by the 8-row groups of the row passes.
constexpr int group_chunk = 128;
// Bytes of the gather buffer of an 8-row group: two gathers of up to
// group_chunk + 1 positions.
constexpr int group_buffer_bytes = 2 * (group_chunk + 1) * kernel_common::group_rows;

// For positions p0 .. p0 + count - 1 (count at most group_chunk + 1) of the
// 8 rows of a group: the columns p + r (added to the windows) and p - r
// (removed), each clamped, transposed (8 bytes per position, row k at byte
// k). For small radii one gather of the columns p0 - r .. p0 + count - 1 + r
// serves both; otherwise the two are gathered apart. `buffer` holds
// group_buffer_bytes.
inline void gather_window_columns(const unsigned char* const rows[kernel_common::group_rows], int n,
    std::ptrdiff_t p0, int count, int radius, unsigned char* buffer, const unsigned char** added,
    const unsigned char** removed)
{
    constexpr int g = kernel_common::group_rows;
    if (count + 2 * static_cast<std::ptrdiff_t>(radius) <= 2 * group_chunk) {
        kernel_common::gather_columns(rows, n, p0 - radius, count + 2 * radius, buffer);
        *removed = buffer;
        *added = buffer + static_cast<std::ptrdiff_t>(2 * radius) * g;
    } else {
        kernel_common::gather_columns(rows, n, p0 + radius, count, buffer);
        kernel_common::gather_columns(rows, n, p0 - radius, count, buffer + (group_chunk + 1) * g);
        *added = buffer;
        *removed = buffer + (group_chunk + 1) * g;
    }
}

// Byte masks for 8 lanes: entry m has byte k = 0xFF when bit k of m is set,
// else 0 (turns an 8-bit lane mask into 8 bytes).
struct lane_byte_masks
{
    std::uint64_t entry[256];

    constexpr lane_byte_masks()
        : entry()
    {
        for (int m = 0; m < 256; ++m) {
            std::uint64_t bytes = 0;
            for (int k = 0; k < 8; ++k) {
                if ((m >> k) & 1) {
                    bytes |= std::uint64_t(0xFF) << (8 * k);
                }
            }
            entry[m] = bytes;
        }
    }
};

inline constexpr lane_byte_masks lane_bytes{};

} // namespace shrink_common
} // namespace olv
