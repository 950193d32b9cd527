// AVX2 kernels of the mask filters.
//
// This unit is compiled with the baseline flags like every other; AVX2 is
// switched on only for the region between the target pragmas below, which
// opens after the last #include. Everything in the region lives in
// olv::avx2_kernels (helpers in an unnamed namespace there), so no shared
// inline or template function can be emitted with AVX2 instructions and
// picked by the linker for baseline callers. Inline helpers from headers
// (mask_kernels_common.h, the standard library) stay baseline; the
// compiler may still inline them here. Nothing in this unit runs unless
// olv::simd_availability reports AVX2.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC takes the target from its pragma, clang from the attribute it applies
// to every function up to the matching pop.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace olv {
namespace avx2_kernels {

namespace {

using kernel_common::row_of;

// ---------------------------------------------------------------------------
// 8-bit row pass: groups of 8 rows advance together, one lane per row.

using kernel_common::block_columns;
using kernel_common::gather_columns;
using kernel_common::group_rows;
using kernel_common::write_columns;

// Rounding conversion of eight sums (ties to even under the default MXCSR
// rounding mode).
inline __m256i round_scaled(__m256i sums, __m256 factor)
{
    return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), factor));
}

inline __m256i column_of(const unsigned char* t, int i)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i * group_rows)));
}

// Rows y0 .. y0 + 7 advanced together (lane k: row y0 + k), rounding. The
// row is taken in chunks: the columns added and the columns subtracted for
// a chunk of positions are gathered (transposed) first, the sums advance
// through the chunk, and the results are transposed back into the rows.
void box_row_group_w8(const kernel_plane& source, const kernel_plane& target, int y0, int radius, float reciprocal)
{
    constexpr int chunk = 128;
    const int n = source.width;
    const unsigned char* rows[group_rows];
    unsigned char* out_rows[group_rows];
    alignas(32) std::int32_t start[group_rows];
    for (int k = 0; k < group_rows; ++k) {
        const unsigned char* row = row_of(source, y0 + k);
        rows[k] = row;
        out_rows[k] = row_of(target, y0 + k);
        start[k] = kernel_common::box_start_sum([row](int i) { return row[i]; }, n, radius);
    }

    const __m256 factor = _mm256_set1_ps(reciprocal);
    // After packing, dword j of lane 0 holds rows 0-3 and dword j of lane 1
    // rows 4-7 of column j: this order makes the 8 bytes of each column
    // adjacent again.
    const __m256i column_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i sums = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    alignas(32) unsigned char added[chunk * group_rows];
    alignas(32) unsigned char subtracted[chunk * group_rows];
    alignas(32) unsigned char results[chunk * group_rows];
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, n - p0));
        gather_columns(rows, n, p0 + radius, count, added);
        gather_columns(rows, n, p0 - radius, count, subtracted);
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            __m256i q[4];
            for (int j = 0; j < 4; ++j) {
                sums = _mm256_add_epi32(sums, column_of(added, i + j));
                q[j] = round_scaled(sums, factor);
                sums = _mm256_sub_epi32(sums, column_of(subtracted, i + j));
            }
            const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
            _mm256_store_si256(reinterpret_cast<__m256i*>(results + i * group_rows),
                _mm256_permutevar8x32_epi32(packed, column_order));
        }
        for (; i < count; ++i) {
            sums = _mm256_add_epi32(sums, column_of(added, i));
            const __m256i q = round_scaled(sums, factor);
            const __m256i words = _mm256_packs_epi32(q, q);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), column_order);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(results + i * group_rows), _mm256_castsi256_si128(bytes));
            sums = _mm256_sub_epi32(sums, column_of(subtracted, i));
        }
        for (int b = 0; b < count; b += block_columns) {
            write_columns(out_rows, results + b * group_rows, p0 + b, std::min(block_columns, count - b));
        }
    }
}

// ---------------------------------------------------------------------------
// Column passes: groups of 32 adjacent byte columns walk down the rows.

constexpr int group_bytes = 32;
// Groups of one strip that walk down the rows together.
constexpr int strip_groups = 16;

inline void add_bytes(__m256i sums[4], const unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i) {
        sums[i] = _mm256_add_epi32(
            sums[i], _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * i))));
    }
}

inline void sub_bytes(__m256i sums[4], const unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i) {
        sums[i] = _mm256_sub_epi32(
            sums[i], _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * i))));
    }
}

// 32 rounded, saturated bytes in column order.
inline __m256i round_to_bytes(const __m256i sums[4], __m256 factor, __m256i order)
{
    const __m256i w01 = _mm256_packs_epi32(round_scaled(sums[0], factor), round_scaled(sums[1], factor));
    const __m256i w23 = _mm256_packs_epi32(round_scaled(sums[2], factor), round_scaled(sums[3], factor));
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order);
}

// Byte columns [begin, end) (end - begin a multiple of 32), every row, in
// groups of 32 adjacent byte columns, rounding.
void box_columns_vector(const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin,
    std::ptrdiff_t end, int radius, float reciprocal)
{
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const __m256 factor = _mm256_set1_ps(reciprocal);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int inside = std::min(radius - 1, height - 1);
    const std::int32_t beyond = radius > height ? radius - height : 0;
    const std::int32_t first_weight = radius + 1;
    alignas(32) std::int32_t sums_store[strip_groups * group_bytes];
    __m256i* const sums = reinterpret_cast<__m256i*>(sums_store);

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_groups * group_bytes) {
        const int groups = static_cast<int>(std::min<std::ptrdiff_t>(strip_groups, (end - x0) / group_bytes));
        {
            const __m256i first_factor = _mm256_set1_epi32(first_weight);
            const __m256i beyond_factor = _mm256_set1_epi32(beyond);
            const unsigned char* first = row_of(source, 0) + x0;
            const unsigned char* final_row = row_of(source, last) + x0;
            for (int i = 0; i < groups * 4; ++i) {
                const __m256i a =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 8 * i)));
                const __m256i b =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(final_row + 8 * i)));
                sums[i] = _mm256_add_epi32(_mm256_mullo_epi32(a, first_factor), _mm256_mullo_epi32(b, beyond_factor));
            }
            for (int k = 1; k <= inside; ++k) {
                const unsigned char* row = row_of(source, k) + x0;
                for (int g = 0; g < groups; ++g) {
                    add_bytes(sums + 4 * g, row + g * group_bytes);
                }
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = row_of(target, p) + x0;
            for (int g = 0; g < groups; ++g) {
                __m256i s[4] = {sums[4 * g], sums[4 * g + 1], sums[4 * g + 2], sums[4 * g + 3]};
                add_bytes(s, add + g * group_bytes);
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(out + g * group_bytes), round_to_bytes(s, factor, order));
                sub_bytes(s, sub + g * group_bytes);
                sums[4 * g] = s[0];
                sums[4 * g + 1] = s[1];
                sums[4 * g + 2] = s[2];
                sums[4 * g + 3] = s[3];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 32-bit row pass: each row by itself, four channels together, rounding,
// streaming stores. Two rows share one 256-bit register (one per lane); the
// values are those of two separate rows.

inline std::int32_t load_word(const unsigned char* address)
{
    std::int32_t value;
    std::memcpy(&value, address, 4);
    return value;
}

inline __m256i load_pixel_pair(const unsigned char* a, const unsigned char* b)
{
    return _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(load_word(a)), _mm_cvtsi32_si128(load_word(b))));
}

inline __m128i load_pixel(const unsigned char* a)
{
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(load_word(a)));
}

void box_row_pair_argb(const unsigned char* in0, unsigned char* out0, const unsigned char* in1, unsigned char* out1,
    int n, int radius, float reciprocal)
{
    alignas(32) std::int32_t start[8];
    kernel_common::box_row_start_argb(in0, n, radius, start);
    kernel_common::box_row_start_argb(in1, n, radius, start + 4);
    __m256i sums = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    const __m256 factor = _mm256_set1_ps(reciprocal);
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        const std::ptrdiff_t a = std::min<std::ptrdiff_t>(p + radius, last) * 4;
        const std::ptrdiff_t s = std::max<std::ptrdiff_t>(p - radius, 0) * 4;
        sums = _mm256_add_epi32(sums, load_pixel_pair(in0 + a, in1 + a));
        const __m256i rounded = round_scaled(sums, factor);
        const __m256i words = _mm256_packs_epi32(rounded, rounded);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_stream_si32(reinterpret_cast<int*>(out0 + p * 4), _mm256_cvtsi256_si32(bytes));
        _mm_stream_si32(reinterpret_cast<int*>(out1 + p * 4), _mm256_extract_epi32(bytes, 4));
        sums = _mm256_sub_epi32(sums, load_pixel_pair(in0 + s, in1 + s));
    }
}

void box_row_argb(const unsigned char* in, unsigned char* out, int n, int radius, float reciprocal)
{
    alignas(16) std::int32_t start[4];
    kernel_common::box_row_start_argb(in, n, radius, start);
    __m128i sums = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    const __m128 factor = _mm_set1_ps(reciprocal);
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        sums = _mm_add_epi32(sums, load_pixel(in + std::min<std::ptrdiff_t>(p + radius, last) * 4));
        const __m128i rounded = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), factor));
        const __m128i words = _mm_packs_epi32(rounded, rounded);
        _mm_stream_si32(reinterpret_cast<int*>(out + p * 4), _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        sums = _mm_sub_epi32(sums, load_pixel(in + std::max<std::ptrdiff_t>(p - radius, 0) * 4));
    }
}

} // namespace

void box_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    const float reciprocal = kernel_common::box_reciprocal(radius);
    // Groups of 8 rows start at y1 and are formed while their first row is
    // at most L = 8 * floor((y2 - 7) / 8) (floor toward minus infinity);
    // every other row of the band goes by itself, truncating.
    const int span = y2 - 7;
    const int limit = 8 * (span >= 0 ? span / 8 : -((-span + 7) / 8));
    int y = y1;
    for (; y <= limit; y += group_rows) {
        box_row_group_w8(source, target, y, radius, reciprocal);
    }
    for (; y <= y2; ++y) {
        kernel_common::box_row_truncating_w8(row_of(source, y), row_of(target, y), source.width, radius, reciprocal);
    }
}

void box_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    const float reciprocal = kernel_common::box_reciprocal(radius);
    const int n = x2 - x1 + 1;
    const int vector_end = x1 + group_bytes * (n / group_bytes);
    box_columns_vector(source, target, x1, vector_end, radius, reciprocal);
    kernel_common::box_columns_truncating_w8(source, target, vector_end, x2 + 1, radius, reciprocal);
}

void box_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    const float reciprocal = kernel_common::box_reciprocal(radius);
    int y = y1;
    for (; y + 1 <= y2; y += 2) {
        box_row_pair_argb(row_of(source, y), row_of(target, y), row_of(source, y + 1), row_of(target, y + 1),
            source.width, radius, reciprocal);
    }
    if (y <= y2) {
        box_row_argb(row_of(source, y), row_of(target, y), source.width, radius, reciprocal);
    }
    // The streaming stores are weakly ordered: make them visible before the
    // band reports completion.
    _mm_sfence();
}

void box_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    // Vector part: the first 32 * floor(n / 32) pixel columns, advancing
    // eight pixels (32 channel values) at a time; the rest divide.
    const float reciprocal = kernel_common::box_reciprocal(radius);
    const int n = x2 - x1 + 1;
    const int vector_end = x1 + group_bytes * (n / group_bytes);
    box_columns_vector(source, target, static_cast<std::ptrdiff_t>(x1) * 4, static_cast<std::ptrdiff_t>(vector_end) * 4,
        radius, reciprocal);
    kernel_common::box_columns_dividing_argb(source, target, vector_end, x2 + 1, radius);
}

} // namespace avx2_kernels
} // namespace olv

// ---------------------------------------------------------------------------
// Drop shadow passes. Every part of every pass gives the scalar formula's
// value; strength, combine and apply split each run into head, 32-byte
// blocks and tail (see mask_kernels.h) only for the blocks' aligned loads and
// streaming stores.

namespace olv {
namespace avx2_kernels {

namespace {

// Pixels of the head of a run of `count` pixels of `pixel_bytes` bytes
// starting at `first`: up to the first 32-byte aligned address strictly
// after `first`, at most the whole run. A run whose start is not a multiple
// of the pixel size has no aligned block at all: it is all head.
inline std::size_t head_pixels(const void* first, std::size_t pixel_bytes, std::size_t count)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(first);
    if (address % pixel_bytes != 0) {
        return count;
    }
    const std::uintptr_t next = (address | std::uintptr_t(31)) + 1;
    return std::min<std::size_t>(static_cast<std::size_t>(next - address) / pixel_bytes, count);
}

// After packing four vectors of eight dwords to bytes, dword j of lane 0
// holds elements 8j .. 8j + 3 and dword j of lane 1 elements 8j + 4 ..
// 8j + 7: this order puts them back in sequence.
inline __m256i byte_order()
{
    return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
}

// Eight values times the factor in single precision, truncated.
inline __m256i strength_eighth(__m128i eight_bytes, __m256 factor)
{
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight_bytes)), factor));
}

// c * a for the sixteen 16-bit channels of four pixels (two per 128-bit
// lane), then floor(x / 255) exactly: for 0 <= x < 65536, floor(x / 255) =
// (x * 0x8081) >> 23.
inline __m256i colour_times_alpha(__m256i words, __m256i reciprocal)
{
    const __m256i alpha =
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(words, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(words, alpha), reciprocal), 7);
}

} // namespace

void shadow_copy_alpha(const unsigned char* argb, unsigned char* alpha, std::size_t count)
{
    const __m256i order = byte_order();
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i a[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = _mm256_srli_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(argb + 4 * (i + 8 * k))), 24);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a[0], a[1]), _mm256_packs_epi32(a[2], a[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(alpha + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < count; ++i) {
        alpha[i] = argb[4 * i + 3];
    }
}

void shadow_threshold(unsigned char* mask, std::size_t count)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_cmpeq_epi8(zero, zero);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(mask + i);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at), zero), ones));
    }
    for (; i < count; ++i) {
        mask[i] = mask[i] != 0 ? 255 : 0;
    }
}

void shadow_strength(unsigned char* shadow, std::size_t count, float strength)
{
    const std::size_t head = head_pixels(shadow, 1, count);
    std::size_t i = 0;
    for (; i < head; ++i) {
        shadow[i] = kernel_common::shadow_strength_one(shadow[i], strength);
    }
    const __m256 factor = _mm256_set1_ps(strength);
    const __m256i order = byte_order();
    for (; i + 32 <= count; i += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(shadow + i);
        const __m256i bytes = _mm256_load_si256(at);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        const __m256i w01 =
            _mm256_packs_epi32(strength_eighth(low, factor), strength_eighth(_mm_srli_si128(low, 8), factor));
        const __m256i w23 =
            _mm256_packs_epi32(strength_eighth(high, factor), strength_eighth(_mm_srli_si128(high, 8), factor));
        // Saturating packs: min(255, x) for the non-negative products, which
        // is trunc(min(product, 255)).
        _mm256_stream_si256(at, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order));
    }
    for (; i < count; ++i) {
        shadow[i] = kernel_common::shadow_strength_one(shadow[i], strength);
    }
    _mm_sfence();
}

void shadow_combine(unsigned char* shadow, const unsigned char* mask, std::size_t count)
{
    const std::size_t head = head_pixels(shadow, 1, count);
    std::size_t i = 0;
    for (; i < head; ++i) {
        shadow[i] = kernel_common::shadow_combine_one(shadow[i], mask[i]);
    }
    for (; i + 32 <= count; i += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(shadow + i);
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
        _mm256_stream_si256(at, _mm256_subs_epu8(_mm256_load_si256(at), m));
    }
    for (; i < count; ++i) {
        shadow[i] = kernel_common::shadow_combine_one(shadow[i], mask[i]);
    }
    _mm_sfence();
}

void shadow_apply(unsigned char* argb, const unsigned char* shadow, std::size_t count)
{
    const std::size_t head = head_pixels(argb, 4, count);
    std::size_t i = 0;
    for (; i < head; ++i) {
        kernel_common::shadow_apply_one(argb + 4 * i, shadow[i]);
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
    const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i colour_mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; i + 8 <= count; i += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(argb + 4 * i);
        const __m256i pixels = _mm256_load_si256(at);
        // Unpacks and packs stay inside the 128-bit lanes: pixels 0-3 and
        // 4-7 come back in their places.
        const __m256i low = colour_times_alpha(_mm256_unpacklo_epi8(pixels, zero), reciprocal);
        const __m256i high = colour_times_alpha(_mm256_unpackhi_epi8(pixels, zero), reciprocal);
        const __m256i colours = _mm256_and_si256(_mm256_packus_epi16(low, high), colour_mask);
        const __m256i s = _mm256_slli_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shadow + i))), 24);
        const __m256i alpha = _mm256_adds_epu8(_mm256_and_si256(pixels, alpha_mask), s);
        _mm256_stream_si256(at, _mm256_or_si256(colours, alpha));
    }
    for (; i < count; ++i) {
        kernel_common::shadow_apply_one(argb + 4 * i, shadow[i]);
    }
    _mm_sfence();
}

} // namespace avx2_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
