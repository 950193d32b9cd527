#pragma once

// Scalar building blocks of the kernels of the blur next to transparent
// pixels, shared by both builds: the constants of a radius, the truncating
// conversions and the one-pixel-at-a-time paths (these must give the same
// result in both builds).
//
// Include this header before any target pragma: everything here is inline
// and so may be emitted as one shared (COMDAT) copy for the whole program;
// it has to be baseline code in every unit that emits it.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {
namespace transparent_common {

using kernel_common::row_of;

// Sum of a window of 255s for radius r, 255 * (2r + 1), computed as
// r * 510 + 255 (fits an int for r up to box_radius_limit).
inline std::int32_t full_window(int radius)
{
    return static_cast<std::int32_t>(radius) * 510 + 255;
}

// 8-bit masks: the row factor 255 / c, the column offset c / 2 (not rounded)
// and the column factor 255 / (c - c / 2), all in single precision.
struct w8_constants
{
    float row_factor;
    float half;
    float column_factor;
};

inline w8_constants w8_constants_for(int radius)
{
    const float c = static_cast<float>(full_window(radius));
    w8_constants k;
    k.row_factor = 255.0f / c;
    k.half = c * 0.5f;
    k.column_factor = 255.0f / (c - k.half);
    return k;
}

// 32-bit images: stretch(S) = (S - offset) * factor, offset = int(c * 0.5f)
// ((c - 1) / 2 while c is exact in single precision), factor =
// 255 / (c - offset) in single precision.
struct argb_constants
{
    std::int32_t offset;
    float factor;
};

inline argb_constants argb_constants_for(int radius)
{
    const std::int32_t c = full_window(radius);
    argb_constants k;
    k.offset = static_cast<std::int32_t>(static_cast<float>(c) * 0.5f);
    k.factor = 255.0f / static_cast<float>(c - k.offset);
    return k;
}

// A product truncated toward zero and clamped to 0..255. The products of
// these filters lie within about -256 .. 256, far inside the int range.
inline std::uint32_t truncated_level(float value)
{
    const int t = static_cast<int>(value);
    return static_cast<std::uint32_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

// The truncating stretch of an alpha window sum.
inline std::uint32_t truncated_stretch(std::int32_t sum, const argb_constants& k)
{
    return truncated_level(static_cast<float>(sum - k.offset) * k.factor);
}

inline std::uint32_t load_pixel(const unsigned char* address)
{
    std::uint32_t value;
    std::memcpy(&value, address, 4);
    return value;
}

inline void store_pixel(unsigned char* address, std::uint32_t value)
{
    std::memcpy(address, &value, 4);
}

// Sum of positions -r .. r-1 of the alphas of a 32-bit row of n pixels.
inline std::int32_t alpha_start_sum(const unsigned char* row, int n, int radius)
{
    return kernel_common::box_start_sum(
        [row](int k) { return row[static_cast<std::ptrdiff_t>(k) * 4 + 3]; }, n, radius);
}

// Start sums of the columns x0 .. x0 + count - 1 of a plane (pixels of
// `bytes` bytes, the value at byte `channel` of each): positions -r .. r-1
// of each column, clamped, accumulated row by row so that every row is read
// in order. Gives the same values as kernel_common::box_start_sum.
inline void column_start_sums(const kernel_plane& plane, std::ptrdiff_t x0, int count, int bytes, int channel,
    int radius, std::int32_t* sums)
{
    const int height = plane.height;
    const int inside = std::min(radius - 1, height - 1);
    const std::int32_t beyond = radius > height ? radius - height : 0;
    const std::int32_t first_weight = radius + 1;
    const unsigned char* first = row_of(plane, 0) + x0 * bytes + channel;
    const unsigned char* final_row = row_of(plane, height - 1) + x0 * bytes + channel;
    for (int c = 0; c < count; ++c) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * bytes;
        sums[c] = first_weight * first[at] + beyond * final_row[at];
    }
    for (int k = 1; k <= inside; ++k) {
        const unsigned char* row = row_of(plane, k) + x0 * bytes + channel;
        for (int c = 0; c < count; ++c) {
            sums[c] += row[static_cast<std::ptrdiff_t>(c) * bytes];
        }
    }
}

// ---------------------------------------------------------------------------
// 8-bit masks (the same in both builds)

// One row of n bytes from its start sum: out[p] = 0 where in[p] is 0, else
// the window sum times the row factor, truncated.
inline void transparent_row_w8(
    const unsigned char* in, unsigned char* out, int n, int radius, std::int32_t start, const w8_constants& k)
{
    std::int32_t sum = start;
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        sum += in[std::min<std::ptrdiff_t>(p + radius, last)];
        out[p] = in[p] == 0 ? 0 : static_cast<unsigned char>(truncated_level(static_cast<float>(sum) * k.row_factor));
        sum -= in[std::max<std::ptrdiff_t>(p - radius, 0)];
    }
}

// Columns x_begin .. x_end - 1 of an 8-bit mask: where the row result
// (source) is 0 the image (target) keeps its value; elsewhere it becomes
// (S - half) * column factor, truncated and clamped, S being the column
// window sum of the row results. The columns of a chunk walk down the rows
// together, so every row is read in order.
inline void transparent_columns_w8(
    const kernel_plane& source, const kernel_plane& target, int x_begin, int x_end, int radius)
{
    constexpr int chunk = 64;
    const w8_constants k = w8_constants_for(radius);
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    std::int32_t sums[chunk];
    for (int x0 = x_begin; x0 < x_end; x0 += chunk) {
        const int count = std::min(chunk, x_end - x0);
        column_start_sums(source, x0, count, 1, 0, radius, sums);
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            const unsigned char* own = row_of(source, p) + x0;
            unsigned char* out = row_of(target, p) + x0;
            for (int c = 0; c < count; ++c) {
                sums[c] += add[c];
                if (own[c] != 0) {
                    out[c] = static_cast<unsigned char>(
                        truncated_level((static_cast<float>(sums[c]) - k.half) * k.column_factor));
                }
                sums[c] -= sub[c];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 32-bit images, one pixel at a time (truncating)

// One row of n pixels: a pixel of alpha 0 is copied; any other keeps its
// colour and takes the truncating stretch of its row window of alphas.
inline void transparent_row_argb(const unsigned char* in, unsigned char* out, int n, int radius,
    const argb_constants& k)
{
    std::int32_t sum = alpha_start_sum(in, n, radius);
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        sum += in[std::min<std::ptrdiff_t>(p + radius, last) * 4 + 3];
        const std::uint32_t pixel = load_pixel(in + p * 4);
        store_pixel(out + p * 4,
            (pixel >> 24) == 0 ? pixel : (pixel & 0x00FFFFFFu) | (truncated_stretch(sum, k) << 24));
        sum -= in[std::max<std::ptrdiff_t>(p - radius, 0) * 4 + 3];
    }
}

// Columns x_begin .. x_end - 1 of a 32-bit image (target), truncating.
//
// Which pixels the column pass writes: the decision is taken by the image's
// own alpha at (x, y), which is still the original there because every pixel
// is written once, by its own column, after it has been read. A pixel of
// alpha 0 stays exactly as it is; every other pixel takes the colour of the
// row result (source) at (x, y) and the alpha stretch(S) of the column window
// of the row result's alphas, also where the row result's alpha is 0. The
// vector columns of both builds follow the same rule, so the result depends
// on the band split only through the rounding.
inline void transparent_columns_argb(
    const kernel_plane& source, const kernel_plane& target, int x_begin, int x_end, int radius)
{
    constexpr int chunk = 32;
    const argb_constants k = argb_constants_for(radius);
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    std::int32_t sums[chunk];
    for (int x0 = x_begin; x0 < x_end; x0 += chunk) {
        const int count = std::min(chunk, x_end - x0);
        const std::ptrdiff_t first_byte = static_cast<std::ptrdiff_t>(x0) * 4;
        column_start_sums(source, x0, count, 4, 3, radius, sums);
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + first_byte;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + first_byte;
            const unsigned char* own = row_of(source, p) + first_byte;
            unsigned char* out = row_of(target, p) + first_byte;
            for (int c = 0; c < count; ++c) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * 4;
                sums[c] += add[at + 3];
                if (out[at + 3] != 0) {
                    store_pixel(out + at,
                        (load_pixel(own + at) & 0x00FFFFFFu) | (truncated_stretch(sums[c], k) << 24));
                }
                sums[c] -= sub[at + 3];
            }
        }
    }
}

} // namespace transparent_common
} // namespace olv
