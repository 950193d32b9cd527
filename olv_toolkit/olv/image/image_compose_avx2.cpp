// AVX2 build of the alpha blend's row kernel (image_compose_kernels.h).
//
// This unit is compiled with the baseline flags like every other; AVX2 is
// switched on only for the region between the target pragmas below, which
// opens after the last #include. Everything in the region lives in
// olv::compose_kernels (helpers in an unnamed namespace there); the scalar
// rule comes from the header, compiled before the region. Nothing here runs
// unless olv::simd_availability reports AVX2.

#include "olv/image/image_compose_kernels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace olv {
namespace compose_kernels {

namespace {

inline __m256i div255_epu16(__m256i x)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

inline __m256i blend_four(__m256i f16, __m256i b16, __m256i alpha_lanes, __m256i bias)
{
    const __m256i fa
        = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(f16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), fa);
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_or_si256(f16, alpha_lanes), fa), _mm256_mullo_epi16(b16, inverse)),
        bias);
    return div255_epu16(sum);
}

template <bool Row>
void blend_pixels(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out,
    std::size_t n, bool keep_alpha)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha_lanes = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
    const __m256i bias
        = keep_alpha ? zero : _mm256_set_epi16(254, 0, 0, 0, 254, 0, 0, 0, 254, 0, 0, 0, 254, 0, 0, 0);
    const std::uint32_t lanes_colour = keep_alpha ? (colour & 0x00FFFFFFu) : colour;
    const __m256i colour16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(lanes_colour)), zero);
    std::size_t i = 0;
    // Unpacking and packing work within each 128-bit half, so the pixels
    // come back in their order.
    for (; i + 8 <= n; i += 8) {
        const __m256i f8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i));
        __m256i b_low = colour16;
        __m256i b_high = colour16;
        if constexpr (Row) {
            const __m256i b8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            b_low = _mm256_unpacklo_epi8(b8, zero);
            b_high = _mm256_unpackhi_epi8(b8, zero);
        }
        const __m256i low = blend_four(_mm256_unpacklo_epi8(f8, zero), b_low, alpha_lanes, bias);
        const __m256i high = blend_four(_mm256_unpackhi_epi8(f8, zero), b_high, alpha_lanes, bias);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
    }
    const blend_mode mode
        = Row ? blend_mode::blend_with_row : (keep_alpha ? blend_mode::keep_with_colour : blend_mode::blend_with_colour);
    for (; i < n; ++i) {
        out[i] = blend_pixel(f[i], Row ? b[i] : colour, mode);
    }
}

} // namespace

void blend_row_avx2(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out,
    std::size_t n, blend_mode mode)
{
    if (mode == blend_mode::blend_with_row) {
        blend_pixels<true>(f, b, 0, out, n, false);
    } else {
        blend_pixels<false>(f, nullptr, colour, out, n, mode == blend_mode::keep_with_colour);
    }
}

} // namespace compose_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
