// Baseline (SSE2) kernels of the blur next to transparent pixels. This unit
// gets no ISA flag: x86-64's baseline is SSE2, and nothing here may need
// more (clamping and selecting are done with compares and masks).
//
// 8-bit masks: scalar, shared with the AVX2 build (identical results).
// 32-bit rows: every row truncates. 32-bit columns: the first
// 16 * floor(n / 16) columns of a band of n columns go four pixels per vector
// and round; the rest truncate one pixel at a time.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"
#include "olv/mask/mask_transparent_kernels.h"
#include "olv/mask/mask_transparent_kernels_common.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace olv {
namespace sse2_kernels {

namespace {

using transparent_common::row_of;

// Pixel columns of one vector group of the column pass.
constexpr int group_pixels = 16;
// Pixel columns that walk down the rows together (their sums stay in a
// small array), so that every row access uses whole cache lines.
constexpr int strip_pixels = 256;

inline __m128i load4(const unsigned char* address)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(address));
}

inline __m128i alphas_of(__m128i pixels)
{
    return _mm_srli_epi32(pixels, 24);
}

// Rounding stretch of four alpha sums (ties to even under the default MXCSR
// rounding mode), clamped to 0..255.
inline __m128i rounded_stretch(__m128i sums, __m128i offset, __m128 factor)
{
    __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sums, offset)), factor));
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_set1_epi32(-1)));
    const __m128i top = _mm_set1_epi32(255);
    const __m128i over = _mm_cmpgt_epi32(v, top);
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
}

// Pixel columns [begin, end) (end - begin a multiple of 4) of a 32-bit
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
    const __m128i offset = _mm_set1_epi32(k.offset);
    const __m128 factor = _mm_set1_ps(k.factor);
    const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) std::int32_t sums_store[strip_pixels];
    __m128i* const sums = reinterpret_cast<__m128i*>(sums_store);

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_pixels) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(strip_pixels, end - x0));
        const int vectors = count / 4;
        transparent_common::column_start_sums(source, x0, count, 4, 3, radius, sums_store);
        const std::ptrdiff_t first_byte = x0 * 4;
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = row_of(source, std::min<std::ptrdiff_t>(p + radius, last)) + first_byte;
            const unsigned char* sub = row_of(source, std::max<std::ptrdiff_t>(p - radius, 0)) + first_byte;
            const unsigned char* own = row_of(source, p) + first_byte;
            unsigned char* out = row_of(target, p) + first_byte;
            for (int v = 0; v < vectors; ++v) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(v) * 16;
                const __m128i s = _mm_add_epi32(sums[v], alphas_of(load4(add + at)));
                const __m128i stretched = rounded_stretch(s, offset, factor);
                const __m128i result =
                    _mm_or_si128(_mm_and_si128(load4(own + at), colour_mask), _mm_slli_epi32(stretched, 24));
                const __m128i image = load4(out + at);
                const __m128i keep = _mm_cmpeq_epi32(alphas_of(image), zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                    _mm_or_si128(_mm_and_si128(keep, image), _mm_andnot_si128(keep, result)));
                sums[v] = _mm_sub_epi32(s, alphas_of(load4(sub + at)));
            }
        }
    }
}

} // namespace

void transparent_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius, bool)
{
    const transparent_common::w8_constants k = transparent_common::w8_constants_for(radius);
    const int n = source.width;
    for (int y = y1; y <= y2; ++y) {
        const unsigned char* in = row_of(source, y);
        const std::int32_t start = kernel_common::box_start_sum([in](int i) { return in[i]; }, n, radius);
        transparent_common::transparent_row_w8(in, row_of(target, y), n, radius, start, k);
    }
}

void transparent_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    transparent_common::transparent_columns_w8(source, target, x1, x2 + 1, radius);
}

void transparent_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    const transparent_common::argb_constants k = transparent_common::argb_constants_for(radius);
    for (int y = y1; y <= y2; ++y) {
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

} // namespace sse2_kernels
} // namespace olv
