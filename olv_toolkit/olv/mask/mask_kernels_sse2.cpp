// Baseline (SSE2) kernels of the mask filters. This unit gets no ISA flag:
// x86-64's baseline is SSE2, and nothing here may need more. Where a newer
// instruction would be the obvious choice, an exact SSE2 sequence stands in:
// zero extension by unpacking with zero, and signed 32->16 packing followed
// by unsigned 16->8 packing for the saturating narrowing (results are never
// negative and at most 256, so the signed step loses nothing).

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {
namespace sse2_kernels {

namespace {

using kernel_common::row_of;

// Byte columns handled side by side by one vector group.
constexpr int group_bytes = 16;
// Groups of one strip that walk down the rows together (their sums stay in
// a small array), so that every row access uses whole cache lines.
constexpr int strip_groups = 32;

inline void add_bytes(__m128i sums[4], __m128i bytes, __m128i zero)
{
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    sums[0] = _mm_add_epi32(sums[0], _mm_unpacklo_epi16(low, zero));
    sums[1] = _mm_add_epi32(sums[1], _mm_unpackhi_epi16(low, zero));
    sums[2] = _mm_add_epi32(sums[2], _mm_unpacklo_epi16(high, zero));
    sums[3] = _mm_add_epi32(sums[3], _mm_unpackhi_epi16(high, zero));
}

inline void sub_bytes(__m128i sums[4], __m128i bytes, __m128i zero)
{
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    sums[0] = _mm_sub_epi32(sums[0], _mm_unpacklo_epi16(low, zero));
    sums[1] = _mm_sub_epi32(sums[1], _mm_unpackhi_epi16(low, zero));
    sums[2] = _mm_sub_epi32(sums[2], _mm_unpacklo_epi16(high, zero));
    sums[3] = _mm_sub_epi32(sums[3], _mm_unpackhi_epi16(high, zero));
}

// Rounding conversion of four int32 sums (ties to even under the default
// MXCSR rounding mode).
inline __m128i round_scaled(__m128i sums, __m128 reciprocal)
{
    return _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), reciprocal));
}

// Sixteen rounded, saturated bytes from sixteen sums.
inline __m128i round_to_bytes(const __m128i sums[4], __m128 reciprocal)
{
    const __m128i w0 = _mm_packs_epi32(round_scaled(sums[0], reciprocal), round_scaled(sums[1], reciprocal));
    const __m128i w1 = _mm_packs_epi32(round_scaled(sums[2], reciprocal), round_scaled(sums[3], reciprocal));
    return _mm_packus_epi16(w0, w1);
}

// Byte columns [begin, end) (end - begin a multiple of 16), every row, in
// groups of 16 adjacent byte columns, rounding.
void box_columns_vector(const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin,
    std::ptrdiff_t end, int radius, float reciprocal_value)
{
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const __m128 reciprocal = _mm_set1_ps(reciprocal_value);
    const __m128i zero = _mm_setzero_si128();
    // Rows 1 .. inside read themselves in the start sum; `beyond` more
    // positions read the last row.
    const int inside = std::min(radius - 1, height - 1);
    const std::int32_t beyond = radius > height ? radius - height : 0;
    const std::int32_t first_weight = radius + 1;
    alignas(16) std::int32_t sums_store[strip_groups * group_bytes];
    __m128i* const sums = reinterpret_cast<__m128i*>(sums_store);

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_groups * group_bytes) {
        const int groups = static_cast<int>(std::min<std::ptrdiff_t>(strip_groups, (end - x0) / group_bytes));
        const int bytes = groups * group_bytes;
        // Start sums: the edge rows with their repeat counts, then the
        // rows inside the window.
        {
            const unsigned char* first = row_of(source, 0) + x0;
            const unsigned char* final_row = row_of(source, last) + x0;
            for (int c = 0; c < bytes; ++c) {
                sums_store[c] = first_weight * first[c] + beyond * final_row[c];
            }
            for (int k = 1; k <= inside; ++k) {
                const unsigned char* row = row_of(source, k) + x0;
                for (int g = 0; g < groups; ++g) {
                    add_bytes(sums + 4 * g,
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + g * group_bytes)), zero);
                }
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = row_of(target, p) + x0;
            for (int g = 0; g < groups; ++g) {
                __m128i s[4] = {sums[4 * g], sums[4 * g + 1], sums[4 * g + 2], sums[4 * g + 3]};
                add_bytes(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + g * group_bytes)), zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * group_bytes), round_to_bytes(s, reciprocal));
                sub_bytes(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + g * group_bytes)), zero);
                sums[4 * g] = s[0];
                sums[4 * g + 1] = s[1];
                sums[4 * g + 2] = s[2];
                sums[4 * g + 3] = s[3];
            }
        }
    }
}

inline __m128i load_pixel(const unsigned char* address)
{
    std::int32_t value;
    __builtin_memcpy(&value, address, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(value), zero), zero);
}

inline std::int32_t round_pixel(__m128i sums, __m128 reciprocal)
{
    const __m128i rounded = round_scaled(sums, reciprocal);
    const __m128i words = _mm_packs_epi32(rounded, rounded);
    return _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
}

// One 32-bit row, its four channels together, rounding, streaming stores.
void box_row_argb(const unsigned char* in, unsigned char* out, int n, int radius, __m128 reciprocal)
{
    alignas(16) std::int32_t start[4];
    kernel_common::box_row_start_argb(in, n, radius, start);
    __m128i sums = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        sums = _mm_add_epi32(sums, load_pixel(in + std::min<std::ptrdiff_t>(p + radius, last) * 4));
        _mm_stream_si32(reinterpret_cast<int*>(out + p * 4), round_pixel(sums, reciprocal));
        sums = _mm_sub_epi32(sums, load_pixel(in + std::max<std::ptrdiff_t>(p - radius, 0) * 4));
    }
}

// Two 32-bit rows of the same width advanced together: the same results as
// two calls of box_row_argb, with two independent dependency chains.
void box_row_pair_argb(const unsigned char* in0, unsigned char* out0, const unsigned char* in1, unsigned char* out1,
    int n, int radius, __m128 reciprocal)
{
    alignas(16) std::int32_t start0[4];
    alignas(16) std::int32_t start1[4];
    kernel_common::box_row_start_argb(in0, n, radius, start0);
    kernel_common::box_row_start_argb(in1, n, radius, start1);
    __m128i sums0 = _mm_load_si128(reinterpret_cast<const __m128i*>(start0));
    __m128i sums1 = _mm_load_si128(reinterpret_cast<const __m128i*>(start1));
    const std::ptrdiff_t last = n - 1;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
        const std::ptrdiff_t a = std::min<std::ptrdiff_t>(p + radius, last) * 4;
        const std::ptrdiff_t s = std::max<std::ptrdiff_t>(p - radius, 0) * 4;
        sums0 = _mm_add_epi32(sums0, load_pixel(in0 + a));
        sums1 = _mm_add_epi32(sums1, load_pixel(in1 + a));
        _mm_stream_si32(reinterpret_cast<int*>(out0 + p * 4), round_pixel(sums0, reciprocal));
        _mm_stream_si32(reinterpret_cast<int*>(out1 + p * 4), round_pixel(sums1, reciprocal));
        sums0 = _mm_sub_epi32(sums0, load_pixel(in0 + s));
        sums1 = _mm_sub_epi32(sums1, load_pixel(in1 + s));
    }
}

// Eight rows y0 .. y0 + 7, truncating: the same values as eight calls of
// box_row_truncating_w8, computed with the rows side by side (rows 0-3 and
// 4-7 in two vectors of sums) from transposed chunks of columns.
void box_row_group_w8(const kernel_plane& source, const kernel_plane& target, int y0, int radius, float reciprocal)
{
    using kernel_common::group_rows;
    constexpr int chunk = 128;
    const int n = source.width;
    const unsigned char* rows[group_rows];
    unsigned char* out_rows[group_rows];
    alignas(16) std::int32_t start[group_rows];
    for (int k = 0; k < group_rows; ++k) {
        const unsigned char* row = row_of(source, y0 + k);
        rows[k] = row;
        out_rows[k] = row_of(target, y0 + k);
        start[k] = kernel_common::box_start_sum([row](int i) { return row[i]; }, n, radius);
    }
    const __m128 factor = _mm_set1_ps(reciprocal);
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(start + 4));
    alignas(16) unsigned char added[chunk * group_rows];
    alignas(16) unsigned char subtracted[chunk * group_rows];
    alignas(16) unsigned char results[chunk * group_rows];
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, n - p0));
        kernel_common::gather_columns(rows, n, p0 + radius, count, added);
        kernel_common::gather_columns(rows, n, p0 - radius, count, subtracted);
        for (int i = 0; i < count; ++i) {
            const __m128i a = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(added + i * group_rows)), zero);
            low = _mm_add_epi32(low, _mm_unpacklo_epi16(a, zero));
            high = _mm_add_epi32(high, _mm_unpackhi_epi16(a, zero));
            const __m128i q_low = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(low), factor));
            const __m128i q_high = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(high), factor));
            const __m128i words = _mm_packs_epi32(q_low, q_high);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(results + i * group_rows), _mm_packus_epi16(words, words));
            const __m128i b = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(subtracted + i * group_rows)), zero);
            low = _mm_sub_epi32(low, _mm_unpacklo_epi16(b, zero));
            high = _mm_sub_epi32(high, _mm_unpackhi_epi16(b, zero));
        }
        for (int b = 0; b < count; b += kernel_common::block_columns) {
            kernel_common::write_columns(
                out_rows, results + b * group_rows, p0 + b, std::min(kernel_common::block_columns, count - b));
        }
    }
}

} // namespace

void box_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    // Every row truncates; rows are taken eight at a time where the band has
    // them (the results do not depend on it).
    const float reciprocal = kernel_common::box_reciprocal(radius);
    int y = y1;
    for (; y + 7 <= y2; y += 8) {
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
    const __m128 reciprocal = _mm_set1_ps(kernel_common::box_reciprocal(radius));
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
    // Vector part: the first 16 * floor(n / 16) pixel columns, advancing
    // four pixels (16 channel values) at a time; the rest divide.
    const float reciprocal = kernel_common::box_reciprocal(radius);
    const int n = x2 - x1 + 1;
    const int vector_end = x1 + group_bytes * (n / group_bytes);
    box_columns_vector(source, target, static_cast<std::ptrdiff_t>(x1) * 4, static_cast<std::ptrdiff_t>(vector_end) * 4,
        radius, reciprocal);
    kernel_common::box_columns_dividing_argb(source, target, vector_end, x2 + 1, radius);
}

} // namespace sse2_kernels
} // namespace olv

// ---------------------------------------------------------------------------
// Drop shadow passes. Every vector path here gives exactly the scalar value
// of its formula, so the results do not depend on alignment or run length.

namespace olv {
namespace sse2_kernels {

namespace {

// Four 32-bit sums of four bytes each to single precision, times the
// factor, capped at 255, truncated.
inline __m128i strength_quarter(__m128i dwords, __m128 factor, __m128 cap)
{
    return _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(dwords), factor), cap));
}

// c * a for the eight 16-bit channels of two pixels, then floor(x / 255)
// exactly: for 0 <= x < 65536, floor(x / 255) = (x * 0x8081) >> 23.
inline __m128i colour_times_alpha(__m128i words, __m128i reciprocal)
{
    const __m128i alpha =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(words, alpha), reciprocal), 7);
}

} // namespace

void shadow_copy_alpha(const unsigned char* argb, unsigned char* alpha, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i a[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + 4 * (i + 4 * k))), 24);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a[0], a[1]), _mm_packs_epi32(a[2], a[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + i), bytes);
    }
    for (; i < count; ++i) {
        alpha[i] = argb[4 * i + 3];
    }
}

void shadow_threshold(unsigned char* mask, std::size_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_cmpeq_epi8(zero, zero);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(mask + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_cmpeq_epi8(_mm_loadu_si128(at), zero), ones));
    }
    for (; i < count; ++i) {
        mask[i] = mask[i] != 0 ? 255 : 0;
    }
}

void shadow_strength(unsigned char* shadow, std::size_t count, float strength)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128 factor = _mm_set1_ps(strength);
    const __m128 cap = _mm_set1_ps(255.0f);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(shadow + i);
        const __m128i bytes = _mm_loadu_si128(at);
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i w0 = _mm_packs_epi32(strength_quarter(_mm_unpacklo_epi16(low, zero), factor, cap),
            strength_quarter(_mm_unpackhi_epi16(low, zero), factor, cap));
        const __m128i w1 = _mm_packs_epi32(strength_quarter(_mm_unpacklo_epi16(high, zero), factor, cap),
            strength_quarter(_mm_unpackhi_epi16(high, zero), factor, cap));
        _mm_storeu_si128(at, _mm_packus_epi16(w0, w1));
    }
    for (; i < count; ++i) {
        shadow[i] = kernel_common::shadow_strength_one(shadow[i], strength);
    }
}

void shadow_combine(unsigned char* shadow, const unsigned char* mask, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(shadow + i);
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        _mm_storeu_si128(at, _mm_subs_epu8(_mm_loadu_si128(at), m));
    }
    for (; i < count; ++i) {
        shadow[i] = kernel_common::shadow_combine_one(shadow[i], mask[i]);
    }
}

void shadow_apply(unsigned char* argb, const unsigned char* shadow, std::size_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(argb + 4 * i);
        const __m128i pixels = _mm_loadu_si128(at);
        const __m128i low = colour_times_alpha(_mm_unpacklo_epi8(pixels, zero), reciprocal);
        const __m128i high = colour_times_alpha(_mm_unpackhi_epi8(pixels, zero), reciprocal);
        const __m128i colours = _mm_and_si128(_mm_packus_epi16(low, high), colour_mask);
        std::int32_t four;
        std::memcpy(&four, shadow + i, 4);
        __m128i s = _mm_cvtsi32_si128(four);
        s = _mm_unpacklo_epi8(s, s);
        s = _mm_unpacklo_epi16(s, s);
        const __m128i alpha = _mm_adds_epu8(_mm_and_si128(pixels, alpha_mask), _mm_and_si128(s, alpha_mask));
        _mm_storeu_si128(at, _mm_or_si128(colours, alpha));
    }
    for (; i < count; ++i) {
        kernel_common::shadow_apply_one(argb + 4 * i, shadow[i]);
    }
}

} // namespace sse2_kernels
} // namespace olv
