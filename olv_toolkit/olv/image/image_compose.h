#pragma once

// Alpha blending of 32-bit images (colours not premultiplied by alpha).
//
// image_blend_alpha<policy_alpha_mul>(background, foreground, output): the
//   foreground over the background. When the two sizes differ the
//   foreground is first scaled bilinearly (scaled_bilinear) to the
//   background's size. The output is replaced by an image of the
//   background's size (crossbreed: ARGB32; FreeImage: 32-bit, no profile),
//   empty metadata and false flags; every pixel, from the background pixel b
//   and the foreground pixel f at its position, in integer arithmetic with
//   truncating division:
//     R, G, B: (f.c * f.a + b.c * (255 - f.a)) / 255
//     alpha:   255 - ((255 - f.a) * (255 - b.a)) / 255
//   in row bands of the pixel-range runner ("custom_core_count" bands).
//   An empty background gives an empty output. Both inputs must be 32-bit
//   (checked on the calling thread: "background.bytes_per_pixel()==4",
//   "foreground.bytes_per_pixel()==4"). An output that cannot be allocated
//   throws std::bad_alloc (the crossbreed kind reports it first) and leaves
//   the output empty.
//
// Built for output kinds image_crossbreed and image_freeimage.
//
// The row kernels below (SSE2, with a scalar tail) are the per-pixel rules;
// the cropped members of the 32-bit kinds are defined in the same unit.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <cstddef>
#include <cstdint>

namespace olv {

// The blend rule above: colours weighted by the foreground's alpha, alphas
// combined as 1 - (1 - a_f)(1 - a_b).
struct policy_alpha_mul
{
};

template <typename Policy, typename OutImpl>
void image_blend_alpha(const image_unified<image_freeimage>& background, const image_unified<image_freeimage>& foreground,
    image_unified<OutImpl>& output);

namespace detail {

// out[i] = f[i] over b[i] by policy_alpha_mul, for n pixels 0xAARRGGBB.
// out may be f or b.
void blend_alpha_mul_row(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t* out, std::size_t n);

// out[i] = p[i] over the colour c (its alpha is not read): each of R, G, B
// becomes (p.c * p.a + c.c * (255 - p.a)) / 255, truncating; alpha becomes
// 255, or p.a when keep_alpha is true. out may be p.
void blend_over_colour_row(const std::uint32_t* p, std::uint32_t colour, std::uint32_t* out, std::size_t n,
    bool keep_alpha);

} // namespace detail

} // namespace olv
