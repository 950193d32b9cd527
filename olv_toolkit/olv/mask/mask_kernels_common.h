#pragma once

// Scalar building blocks of the mask filter kernels: the one-pixel paths
// that both kernel builds share (they must give the same result in both),
// and the start sums of the running windows.
//
// Include this header before any target pragma: everything here is inline
// or a template and so may be emitted as one shared (COMDAT) copy for the
// whole program; it has to be baseline code in every unit that emits it.
// Functions compiled for AVX2 may still inline these.

#include "olv/mask/mask_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {
namespace kernel_common {

// 1 / (2r + 1) in single precision, the factor of the float conversions.
inline float box_reciprocal(int radius)
{
    return 1.0f / static_cast<float>(2 * radius + 1);
}

// The truncating conversion: the float product, truncated toward zero.
inline unsigned char truncating(std::int32_t sum, float reciprocal)
{
    return static_cast<unsigned char>(static_cast<int>(static_cast<float>(sum) * reciprocal));
}

// Address of row y of a plane (pointer-sized arithmetic).
inline unsigned char* row_of(const kernel_plane& plane, std::ptrdiff_t y)
{
    return plane.data + y * plane.stride;
}

// Sum of positions -r .. r-1 of a line of n values, each position clamped
// into 0 .. n-1: position 0 r + 1 times, positions 1 .. r-1 (those beyond the
// end read position n-1). Costs O(min(r, n)). value(k) gives position k.
template <typename Value>
std::int32_t box_start_sum(const Value& value, int n, int radius)
{
    const int inside = std::min(radius - 1, n - 1);
    std::int32_t sum = (radius + 1) * static_cast<std::int32_t>(value(0));
    for (int k = 1; k <= inside; ++k) {
        sum += static_cast<std::int32_t>(value(k));
    }
    if (radius > n) {
        sum += (radius - n) * static_cast<std::int32_t>(value(n - 1));
    }
    return sum;
}

// One 8-bit row (n bytes, `in` to `out`), one pixel at a time, truncating.
// The running sums of a stretch of the row are collected first and then
// converted 16 at a time (the same float product, truncated by cvttps2dq).
inline void box_row_truncating_w8(const unsigned char* in, unsigned char* out, int n, int radius, float reciprocal)
{
    constexpr int chunk = 64;
    alignas(16) std::int32_t sums[chunk];
    const __m128 factor = _mm_set1_ps(reciprocal);
    std::int32_t sum = box_start_sum([in](int k) { return in[k]; }, n, radius);
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, n - p0));
        for (int i = 0; i < count; ++i) {
            const std::ptrdiff_t p = p0 + i;
            sum += in[std::min<std::ptrdiff_t>(p + radius, last)];
            sums[i] = sum;
            sum -= in[std::max<std::ptrdiff_t>(p - radius, 0)];
        }
        int i = 0;
        for (; i + 16 <= count; i += 16) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k) {
                const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + i + 4 * k));
                q[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s), factor));
            }
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p0 + i), bytes);
        }
        for (; i < count; ++i) {
            out[p0 + i] = truncating(sums[i], reciprocal);
        }
    }
}

// ---------------------------------------------------------------------------
// Groups of 8 rows read column by column (the 8-bit row passes that advance
// several rows together): 16-column blocks transposed with SSE2 unpacks.

constexpr int group_rows = 8;
constexpr int block_columns = 16;

// 8 rows x 16 columns (a[k] = 16 bytes of row k) to 16 columns x 8 rows:
// t[c * 8 + k] = a[k][c] (t needs no particular alignment).
inline void transpose_rows_to_columns(const __m128i a[8], unsigned char* t)
{
    const __m128i b0l = _mm_unpacklo_epi8(a[0], a[1]);
    const __m128i b0h = _mm_unpackhi_epi8(a[0], a[1]);
    const __m128i b1l = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b1h = _mm_unpackhi_epi8(a[2], a[3]);
    const __m128i b2l = _mm_unpacklo_epi8(a[4], a[5]);
    const __m128i b2h = _mm_unpackhi_epi8(a[4], a[5]);
    const __m128i b3l = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i b3h = _mm_unpackhi_epi8(a[6], a[7]);
    // Columns 0-3 / 4-7 / 8-11 / 12-15, rows 0-3 and rows 4-7.
    const __m128i c03_lo = _mm_unpacklo_epi16(b0l, b1l);
    const __m128i c47_lo = _mm_unpackhi_epi16(b0l, b1l);
    const __m128i c03_hi = _mm_unpacklo_epi16(b2l, b3l);
    const __m128i c47_hi = _mm_unpackhi_epi16(b2l, b3l);
    const __m128i c811_lo = _mm_unpacklo_epi16(b0h, b1h);
    const __m128i c1215_lo = _mm_unpackhi_epi16(b0h, b1h);
    const __m128i c811_hi = _mm_unpacklo_epi16(b2h, b3h);
    const __m128i c1215_hi = _mm_unpackhi_epi16(b2h, b3h);
    __m128i* out = reinterpret_cast<__m128i*>(t);
    _mm_storeu_si128(out + 0, _mm_unpacklo_epi32(c03_lo, c03_hi));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(c03_lo, c03_hi));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(c47_lo, c47_hi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(c47_lo, c47_hi));
    _mm_storeu_si128(out + 4, _mm_unpacklo_epi32(c811_lo, c811_hi));
    _mm_storeu_si128(out + 5, _mm_unpackhi_epi32(c811_lo, c811_hi));
    _mm_storeu_si128(out + 6, _mm_unpacklo_epi32(c1215_lo, c1215_hi));
    _mm_storeu_si128(out + 7, _mm_unpackhi_epi32(c1215_lo, c1215_hi));
}

// The inverse: t[c * 8 + k] (16 columns x 8 rows) to rows[k] (16 bytes of
// row k).
inline void transpose_columns_to_rows(const unsigned char* t, __m128i rows[8])
{
    __m128i c[16];
    for (int i = 0; i < 16; ++i) {
        c[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i * 8));
    }
    __m128i p[8];
    for (int m = 0; m < 8; ++m) {
        p[m] = _mm_unpacklo_epi8(c[2 * m], c[2 * m + 1]);
    }
    __m128i q_lo[4];
    __m128i q_hi[4];
    for (int j = 0; j < 4; ++j) {
        q_lo[j] = _mm_unpacklo_epi16(p[2 * j], p[2 * j + 1]);
        q_hi[j] = _mm_unpackhi_epi16(p[2 * j], p[2 * j + 1]);
    }
    const __m128i r01_a = _mm_unpacklo_epi32(q_lo[0], q_lo[1]);
    const __m128i r01_b = _mm_unpacklo_epi32(q_lo[2], q_lo[3]);
    const __m128i r23_a = _mm_unpackhi_epi32(q_lo[0], q_lo[1]);
    const __m128i r23_b = _mm_unpackhi_epi32(q_lo[2], q_lo[3]);
    const __m128i r45_a = _mm_unpacklo_epi32(q_hi[0], q_hi[1]);
    const __m128i r45_b = _mm_unpacklo_epi32(q_hi[2], q_hi[3]);
    const __m128i r67_a = _mm_unpackhi_epi32(q_hi[0], q_hi[1]);
    const __m128i r67_b = _mm_unpackhi_epi32(q_hi[2], q_hi[3]);
    rows[0] = _mm_unpacklo_epi64(r01_a, r01_b);
    rows[1] = _mm_unpackhi_epi64(r01_a, r01_b);
    rows[2] = _mm_unpacklo_epi64(r23_a, r23_b);
    rows[3] = _mm_unpackhi_epi64(r23_a, r23_b);
    rows[4] = _mm_unpacklo_epi64(r45_a, r45_b);
    rows[5] = _mm_unpackhi_epi64(r45_a, r45_b);
    rows[6] = _mm_unpacklo_epi64(r67_a, r67_b);
    rows[7] = _mm_unpackhi_epi64(r67_a, r67_b);
}

// Columns x0 .. x0 + count - 1 of the 8 rows of a group, each position
// clamped into 0 .. n - 1, transposed: t[i * 8 + k] = row k at x0 + i.
// Runs of 16 columns inside the rows go through the vector transpose.
inline void gather_columns(
    const unsigned char* const rows[group_rows], int n, std::ptrdiff_t x0, int count, unsigned char* t)
{
    std::uint64_t first = 0;
    std::uint64_t final_column = 0;
    for (int k = 0; k < group_rows; ++k) {
        first |= static_cast<std::uint64_t>(rows[k][0]) << (8 * k);
        final_column |= static_cast<std::uint64_t>(rows[k][n - 1]) << (8 * k);
    }
    int i = 0;
    for (; i < count && x0 + i < 0; ++i) {
        std::memcpy(t + i * group_rows, &first, group_rows);
    }
    while (i < count && x0 + i < n) {
        const std::ptrdiff_t x = x0 + i;
        if (i + block_columns <= count && x + block_columns <= n) {
            __m128i a[group_rows];
            for (int k = 0; k < group_rows; ++k) {
                a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            }
            transpose_rows_to_columns(a, t + i * group_rows);
            i += block_columns;
        } else {
            for (int k = 0; k < group_rows; ++k) {
                t[i * group_rows + k] = rows[k][x];
            }
            ++i;
        }
    }
    for (; i < count; ++i) {
        std::memcpy(t + i * group_rows, &final_column, group_rows);
    }
}

// Writes `count` (1 to 16) result columns, starting at column x0, into the
// 8 rows from the transposed buffer t.
inline void write_columns(
    unsigned char* const out_rows[group_rows], const unsigned char* t, std::ptrdiff_t x0, int count)
{
    __m128i rows[group_rows];
    transpose_columns_to_rows(t, rows);
    if (count == block_columns) {
        for (int k = 0; k < group_rows; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out_rows[k] + x0), rows[k]);
        }
    } else {
        for (int k = 0; k < group_rows; ++k) {
            alignas(16) unsigned char tail[block_columns];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), rows[k]);
            std::memcpy(out_rows[k] + x0, tail, static_cast<std::size_t>(count));
        }
    }
}

// Columns x_begin .. x_end - 1 (bytes) of an 8-bit plane, each column by
// itself, truncating. The columns are walked together row by row (each keeps
// its own sum), which reads the rows in order.
inline void box_columns_truncating_w8(
    const kernel_plane& source, const kernel_plane& target, int x_begin, int x_end, int radius, float reciprocal)
{
    constexpr int chunk = 64;
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    std::int32_t sums[chunk];
    for (int x0 = x_begin; x0 < x_end; x0 += chunk) {
        const int count = std::min(chunk, x_end - x0);
        for (int c = 0; c < count; ++c) {
            const unsigned char* column = source.data + x0 + c;
            const std::ptrdiff_t stride = source.stride;
            sums[c] = box_start_sum([column, stride](int k) { return column[k * stride]; }, height, radius);
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = row_of(target, p) + x0;
            for (int c = 0; c < count; ++c) {
                sums[c] += add[c];
                out[c] = truncating(sums[c], reciprocal);
                sums[c] -= sub[c];
            }
        }
    }
}

// Columns x_begin .. x_end - 1 (pixels) of a 32-bit plane, each column by
// itself with its four channels as separate sums (bits 24-31, 16-23, 8-15,
// 0-7 of the pixel value), each converted by integer division by 2r + 1.
inline void box_columns_dividing_argb(
    const kernel_plane& source, const kernel_plane& target, int x_begin, int x_end, int radius)
{
    constexpr int chunk = 32;
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const std::int32_t divisor = 2 * radius + 1;
    std::int32_t sums[chunk][4];
    auto pixel_at = [](const unsigned char* row, int x) {
        std::uint32_t value;
        const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * 4;
        value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        return value;
    };
    for (int x0 = x_begin; x0 < x_end; x0 += chunk) {
        const int count = std::min(chunk, x_end - x0);
        for (int c = 0; c < count; ++c) {
            for (int channel = 0; channel < 4; ++channel) {
                const int shift = 24 - 8 * channel;
                sums[c][channel] = box_start_sum(
                    [&](int k) { return (pixel_at(row_of(source, k), x0 + c) >> shift) & 0xFFu; }, height, radius);
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last));
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0));
            unsigned char* out = row_of(target, p);
            for (int c = 0; c < count; ++c) {
                const std::uint32_t a = pixel_at(add, x0 + c);
                const std::uint32_t s = pixel_at(sub, x0 + c);
                std::uint32_t result = 0;
                for (int channel = 0; channel < 4; ++channel) {
                    const int shift = 24 - 8 * channel;
                    sums[c][channel] += static_cast<std::int32_t>((a >> shift) & 0xFFu);
                    result |= static_cast<std::uint32_t>(sums[c][channel] / divisor) << shift;
                    sums[c][channel] -= static_cast<std::int32_t>((s >> shift) & 0xFFu);
                }
                unsigned char* q = out + static_cast<std::ptrdiff_t>(x0 + c) * 4;
                q[0] = static_cast<unsigned char>(result);
                q[1] = static_cast<unsigned char>(result >> 8);
                q[2] = static_cast<unsigned char>(result >> 16);
                q[3] = static_cast<unsigned char>(result >> 24);
            }
        }
    }
}

// Start sums of the four channels of a 32-bit row: r times the first pixel
// plus positions 0 .. r-1, each clamped to n - 1 (the same value as
// box_start_sum). Channels in memory order (byte 0 first).
inline void box_row_start_argb(const unsigned char* row, int n, int radius, std::int32_t sums[4])
{
    const int inside = std::min(radius - 1, n - 1);
    for (int channel = 0; channel < 4; ++channel) {
        std::int32_t sum = radius * static_cast<std::int32_t>(row[channel]);
        for (int k = 0; k <= inside; ++k) {
            sum += row[static_cast<std::ptrdiff_t>(k) * 4 + channel];
        }
        if (radius > n) {
            sum += (radius - n) * static_cast<std::int32_t>(row[static_cast<std::ptrdiff_t>(n - 1) * 4 + channel]);
        }
        sums[channel] = sum;
    }
}

// Scalar formulas of the drop shadow passes (the SSE2 build everywhere, the
// AVX2 build in heads and tails).

// s = trunc(min(s * strength, 255)), the product in single precision.
inline unsigned char shadow_strength_one(unsigned char s, float strength)
{
    const float product = static_cast<float>(s) * strength;
    return static_cast<unsigned char>(static_cast<int>(product < 255.0f ? product : 255.0f));
}

// max(0, shadow - mask).
inline unsigned char shadow_combine_one(unsigned char shadow, unsigned char mask)
{
    return shadow > mask ? static_cast<unsigned char>(shadow - mask) : 0;
}

// The 32-bit pixel at `argb`: each colour floor(c * a / 255), alpha
// min(255, a + s).
inline void shadow_apply_one(unsigned char* argb, unsigned char s)
{
    std::uint32_t pixel;
    std::memcpy(&pixel, argb, 4);
    const std::uint32_t a = pixel >> 24;
    const std::uint32_t b = (pixel & 0xFFu) * a / 255u;
    const std::uint32_t g = ((pixel >> 8) & 0xFFu) * a / 255u;
    const std::uint32_t r = ((pixel >> 16) & 0xFFu) * a / 255u;
    const std::uint32_t alpha = std::min<std::uint32_t>(255u, a + s);
    pixel = b | (g << 8) | (r << 16) | (alpha << 24);
    std::memcpy(argb, &pixel, 4);
}

} // namespace kernel_common
} // namespace olv
