// AVX2 kernels of the blur next to transparent pixels.
//
// Compiled with the baseline flags like every other unit; AVX2 is switched
// on only between the target pragmas below, after the last #include.
// Everything in the region lives in olv::avx2_kernels (helpers in an unnamed
// namespace there), so no shared inline or template function is emitted
// with AVX2 instructions. Nothing here runs unless olv::simd_availability
// reports AVX2.
//
// 8-bit masks: the scalar paths shared with the SSE2 build (identical
// results); long first windows of a row may be summed 32 bytes at a time.
// 32-bit rows: groups of 8 rows advance together (one lane per row) and
// round; the other rows truncate one pixel at a time. The alphas a group
// adds to and removes from its windows are collected per chunk of positions
// into small transposed buffers (plain byte reads at pointer-sized offsets,
// so rows far apart in a large image are no problem).
// 32-bit columns: the first 32 * floor(n / 32) columns of a band go eight
// pixels per vector and round; the rest truncate one pixel at a time.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"
#include "olv/mask/mask_transparent_kernels.h"
#include "olv/mask/mask_transparent_kernels_common.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

using transparent_common::row_of;

// First windows of at least this many positions are summed with vectors.
constexpr int vector_start_minimum = 32;

// Sum of the bytes p[0 .. n-1].
inline std::int32_t sum_bytes(const unsigned char* p, std::ptrdiff_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = _mm256_setzero_si256();
    std::ptrdiff_t i = 0;
    for (; i + 32 <= n; i += 32) {
        total = _mm256_add_epi64(
            total, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    std::int64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<std::int32_t>(sum);
}

// Positions -r .. r-1 of an 8-bit row (the same value as
// kernel_common::box_start_sum), the inner part summed with vectors when it
// is long enough.
inline std::int32_t row_start_sum_w8(const unsigned char* row, int n, int radius, bool vector_start)
{
    const int inside = std::min(radius - 1, n - 1);
    if (!vector_start || inside < vector_start_minimum) {
        return kernel_common::box_start_sum([row](int i) { return row[i]; }, n, radius);
    }
    std::int32_t sum = (radius + 1) * static_cast<std::int32_t>(row[0]) + sum_bytes(row + 1, inside);
    if (radius > n) {
        sum += (radius - n) * static_cast<std::int32_t>(row[n - 1]);
    }
    return sum;
}

// Rounding stretch of eight alpha sums (ties to even under the default MXCSR
// rounding mode), clamped to 0..255.
inline __m256i rounded_stretch(__m256i sums, __m256i offset, __m256 factor)
{
    const __m256i v = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sums, offset)), factor));
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

constexpr int group_rows = 8;
// Positions per chunk of an 8-row group.
constexpr int row_chunk = 128;

// Rows y0 .. y0 + 7 of a 32-bit image, rounding; lane k is row y0 + k. A
// pixel of alpha 0 is copied, any other keeps its colour and takes the
// rounded stretch of its row window of alphas.
void row_group_argb(const kernel_plane& source, const kernel_plane& target, int y0, int radius,
    const transparent_common::argb_constants& k)
{
    const int n = source.width;
    const std::ptrdiff_t last = n - 1;
    const unsigned char* rows[group_rows];
    unsigned char* out_rows[group_rows];
    alignas(32) std::int32_t start[group_rows];
    for (int j = 0; j < group_rows; ++j) {
        rows[j] = row_of(source, static_cast<std::ptrdiff_t>(y0) + j);
        out_rows[j] = row_of(target, static_cast<std::ptrdiff_t>(y0) + j);
        start[j] = transparent_common::alpha_start_sum(rows[j], n, radius);
    }
    const __m256i offset = _mm256_set1_epi32(k.offset);
    const __m256 factor = _mm256_set1_ps(k.factor);
    __m256i sums = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    // added[i * 8 + j]: the alpha of row j at position p0 + i + r (clamped);
    // removed: at p0 + i - r (clamped); levels: the result of row j at
    // p0 + i.
    alignas(32) unsigned char added[row_chunk * group_rows];
    alignas(32) unsigned char removed[row_chunk * group_rows];
    alignas(32) std::int32_t levels[row_chunk * group_rows];
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += row_chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(row_chunk, n - p0));
        for (int j = 0; j < group_rows; ++j) {
            const unsigned char* row = rows[j];
            for (int i = 0; i < count; ++i) {
                const std::ptrdiff_t p = p0 + i;
                added[i * group_rows + j] = row[std::min<std::ptrdiff_t>(p + radius, last) * 4 + 3];
                removed[i * group_rows + j] = row[std::max<std::ptrdiff_t>(p - radius, 0) * 4 + 3];
            }
        }
        for (int i = 0; i < count; ++i) {
            sums = _mm256_add_epi32(sums,
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(added + i * group_rows))));
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(levels + i * group_rows), rounded_stretch(sums, offset, factor));
            sums = _mm256_sub_epi32(sums,
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(removed + i * group_rows))));
        }
        for (int j = 0; j < group_rows; ++j) {
            const unsigned char* in = rows[j] + p0 * 4;
            unsigned char* out = out_rows[j] + p0 * 4;
            for (int i = 0; i < count; ++i) {
                const std::uint32_t pixel = transparent_common::load_pixel(in + static_cast<std::ptrdiff_t>(i) * 4);
                const std::uint32_t level = static_cast<std::uint32_t>(levels[i * group_rows + j]);
                transparent_common::store_pixel(out + static_cast<std::ptrdiff_t>(i) * 4,
                    (pixel >> 24) == 0 ? pixel : (pixel & 0x00FFFFFFu) | (level << 24));
            }
        }
    }
}

// Pixel columns of one vector group of the column pass.
constexpr int group_pixels = 32;
// Pixel columns that walk down the rows together.
constexpr int strip_pixels = 256;

inline __m256i load8(const unsigned char* address)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(address));
}

inline __m256i alphas_of(__m256i pixels)
{
    return _mm256_srli_epi32(pixels, 24);
}

// Pixel columns [begin, end) (end - begin a multiple of 8) of a 32-bit
// image, rounding. The rule of transparent_common::transparent_columns_argb:
// a pixel whose own alpha (in the image, still the original) is 0 stays as
// it is; every other pixel takes the row result's colour and the stretch of
// its column window, also where the row result's alpha is 0.
void columns_vector_argb(const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin,
    std::ptrdiff_t end, int radius)
{
    const transparent_common::argb_constants k = transparent_common::argb_constants_for(radius);
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const __m256i offset = _mm256_set1_epi32(k.offset);
    const __m256 factor = _mm256_set1_ps(k.factor);
    const __m256i colour_mask = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i zero = _mm256_setzero_si256();
    alignas(32) std::int32_t sums_store[strip_pixels];
    __m256i* const sums = reinterpret_cast<__m256i*>(sums_store);

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_pixels) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(strip_pixels, end - x0));
        const int vectors = count / 8;
        transparent_common::column_start_sums(source, x0, count, 4, 3, radius, sums_store);
        const std::ptrdiff_t first_byte = x0 * 4;
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + first_byte;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + first_byte;
            const unsigned char* own = row_of(source, p) + first_byte;
            unsigned char* out = row_of(target, p) + first_byte;
            for (int v = 0; v < vectors; ++v) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(v) * 32;
                const __m256i s = _mm256_add_epi32(sums[v], alphas_of(load8(add + at)));
                const __m256i stretched = rounded_stretch(s, offset, factor);
                const __m256i result = _mm256_or_si256(
                    _mm256_and_si256(load8(own + at), colour_mask), _mm256_slli_epi32(stretched, 24));
                const __m256i image = load8(out + at);
                const __m256i keep = _mm256_cmpeq_epi32(alphas_of(image), zero);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_blendv_epi8(result, image, keep));
                sums[v] = _mm256_sub_epi32(s, alphas_of(load8(sub + at)));
            }
        }
    }
}

} // namespace

void transparent_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start)
{
    const transparent_common::w8_constants k = transparent_common::w8_constants_for(radius);
    const int n = source.width;
    for (int y = y1; y <= y2; ++y) {
        const unsigned char* in = row_of(source, y);
        transparent_common::transparent_row_w8(
            in, row_of(target, y), n, radius, row_start_sum_w8(in, n, radius, vector_start), k);
    }
}

void transparent_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    transparent_common::transparent_columns_w8(source, target, x1, x2 + 1, radius);
}

void transparent_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    const transparent_common::argb_constants k = transparent_common::argb_constants_for(radius);
    // Groups of 8 rows start at y1 and are formed while their first row is
    // at most 8 * floor(y2 / 8) - 8 (so a group never reaches y2's block of
    // 8); every other row of the band truncates by itself.
    const int limit = 8 * (y2 / 8) - 8;
    int y = y1;
    for (; y <= limit; y += group_rows) {
        row_group_argb(source, target, y, radius, k);
    }
    for (; y <= y2; ++y) {
        transparent_common::transparent_row_argb(row_of(source, y), row_of(target, y), source.width, radius, k);
    }
}

// Column pass of a band of 32-bit columns; for which pixels are written see
// transparent_common::transparent_columns_argb (the same rule in the vector
// part and in the remaining columns).
void transparent_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    const int n = x2 - x1 + 1;
    const int vector_end = x1 + group_pixels * (n / group_pixels);
    columns_vector_argb(source, target, x1, vector_end, radius);
    transparent_common::transparent_columns_argb(source, target, vector_end, x2 + 1, radius);
}

} // namespace avx2_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
