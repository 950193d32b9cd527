#pragma once

// Row kernels of the alpha blend (image_compose.cpp): the scalar rule and the
// SSE2 and AVX2 builds, which give the same bytes. The AVX2 build lives in
// image_compose_avx2.cpp and runs only when olv::simd_availability reports
// AVX2.
//
// Modes:
//   blend_with_row     f over the background row b, alphas multiplied;
//   blend_with_colour  f over the constant colour (alphas multiplied; the
//                      callers pass an opaque colour, giving alpha 255);
//   keep_with_colour   f over the constant colour, f's alpha kept.
// Every channel is computed in 16 bits with exact truncating division by
// 255: floor(x / 255) = (x + 1 + (x >> 8)) >> 8 for 0 <= x <= 65279. The
// alpha of the multiply rule, 255 - ((255 - fa)(255 - ba)) / 255, is the
// same division of 255 * fa + ba * (255 - fa) + 254, so all four channels
// take one multiply-add: the foreground's alpha lane is taken as 255.

#include <cstddef>
#include <cstdint>

namespace olv {
namespace compose_kernels {

enum class blend_mode
{
    blend_with_row,
    blend_with_colour,
    keep_with_colour,
};

inline std::uint32_t blend_pixel(std::uint32_t f, std::uint32_t b, blend_mode mode)
{
    const std::uint32_t fa = f >> 24;
    const std::uint32_t inverse = 255u - fa;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t fc = (f >> shift) & 0xFFu;
        const std::uint32_t bc = (b >> shift) & 0xFFu;
        out |= ((fc * fa + bc * inverse) / 255u) << shift;
    }
    const std::uint32_t alpha
        = mode == blend_mode::keep_with_colour ? fa : 255u - (inverse * (255u - (b >> 24))) / 255u;
    return out | (alpha << 24);
}

// n pixels; b is read only in blend_with_row, colour only in the colour
// modes. out may be f or b.
void blend_row_sse2(
    const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out, std::size_t n, blend_mode mode);
void blend_row_avx2(
    const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out, std::size_t n, blend_mode mode);

} // namespace compose_kernels
} // namespace olv
