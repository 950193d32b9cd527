#pragma once

// Blur next to transparent pixels, and the soft shrink of 32-bit images.
//
// The blur softens the edge of the opaque area of a mask (or of the alpha of
// a 32-bit image) from the inside: a pixel that is not transparent gets a
// new value from the square of 2r + 1 by 2r + 1 pixels around it, in two
// passes (along its row into a scratch image, then along its column back
// into the image), in which a window sum is stretched so that a window at
// most half opaque gives 0 and a fully opaque window 255. Positions outside
// the image repeat the edge pixel.
//
//   8-bit masks (0 is transparent): the row pass takes the plain mean of
//     the row window (0 where the pixel is 0); the column pass stretches the
//     column window of those means where the mean is not 0 and leaves the
//     pixel alone elsewhere. Both builds and every band split give the same
//     result.
//   32-bit images (alpha 0 is transparent): both passes stretch their window
//     sum of the alphas; the colours are carried through unchanged. A pixel
//     of alpha 0 is never changed. The vector parts of each build round
//     where the rest truncates (see mask_transparent_kernels.h), so the
//     builds and different band counts may differ by one level.
//
// The soft shrink of 32-bit images (shrink_from_transparent_bpp4) is the
// same 32-bit filter under its own name and timer; no member forwards to it
// (the 32-bit kinds' shrink_from_transparent member refuses them).
//
//   member blur_transparent_adjacent(r) (r <= 0: nothing)
//     image_simple<1>: -> blur_transparent_adjacent_bpp1
//     image_simple<4>: -> blur_transparent_adjacent_bpp4
//     image_crossbreed: 4 bytes per pixel -> blur_transparent_adjacent_bpp4;
//       1 byte per pixel -> the rows are blurred through an
//       olv::image_simple<1> copy and copied back
//     image_freeimage: 1 byte per pixel -> blur_transparent_adjacent_bpp1;
//       4 -> blur_transparent_adjacent_bpp4
//     any other depth: olv::exception "ERROR: blur_transparent_adjacent
//       currently only available for a bpp of 4.", image unchanged
//   dispatchers (assert the bytes per pixel, then r <= 0: nothing, then the
//     build by avx2)
//   builds <filter>_<bpp1|bpp4>_<sse2|avx2>_<kind>.
//
// Radii above box_radius_limit (4,210,751; mask_kernels.h) are clamped to it,
// so that every window sum fits 32 bits. A scratch that cannot be allocated
// leaves the image unchanged (image_simple kinds: std::bad_alloc; FreeImage
// and QImage kinds: the call returns without filtering).

#include "olv/image/image_simple.h"

namespace olv {

class image_freeimage;

// ---------------------------------------------------------------------------
// Dispatchers

// olv::image_simple<1>, olv::image_freeimage. Asserts
// "img.bytes_per_pixel()==1".
template <typename Impl>
void blur_transparent_adjacent_bpp1(image_unified<Impl>& img, int radius);
template <>
void blur_transparent_adjacent_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius);
template <>
void blur_transparent_adjacent_bpp1<image_freeimage>(image_unified<image_freeimage>& img, int radius);

// olv::image_simple<4>, olv::image_crossbreed, olv::image_freeimage. Asserts
// "img.bytes_per_pixel()==4".
template <typename Impl>
void blur_transparent_adjacent_bpp4(image_unified<Impl>& img, int radius);
template <>
void blur_transparent_adjacent_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius);
template <>
void blur_transparent_adjacent_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius);
template <>
void blur_transparent_adjacent_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius);

// olv::image_simple<4>, olv::image_crossbreed, olv::image_freeimage. Asserts
// "img.bytes_per_pixel()==4".
template <typename Impl>
void shrink_from_transparent_bpp4(image_unified<Impl>& img, int radius);
template <>
void shrink_from_transparent_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius);
template <>
void shrink_from_transparent_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius);
template <>
void shrink_from_transparent_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius);

// ---------------------------------------------------------------------------
// Builds (radius at least 1; the dispatchers never pass less). The 32-bit
// QImage and FreeImage builds assert 4 bytes per pixel themselves, on the
// calling thread, since their rows would be read past their end otherwise.

void blur_transparent_adjacent_bpp1_sse2_simple1(image_unified<image_simple<1>>& img, int radius);
void blur_transparent_adjacent_bpp1_avx2_simple1(image_unified<image_simple<1>>& img, int radius);
void blur_transparent_adjacent_bpp1_sse2_freeimage(image_unified<image_freeimage>& img, int radius);
void blur_transparent_adjacent_bpp1_avx2_freeimage(image_unified<image_freeimage>& img, int radius);

void blur_transparent_adjacent_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius);
void blur_transparent_adjacent_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius);
void blur_transparent_adjacent_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius);
void blur_transparent_adjacent_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius);
void blur_transparent_adjacent_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius);
void blur_transparent_adjacent_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius);

void shrink_from_transparent_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius);
void shrink_from_transparent_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius);
void shrink_from_transparent_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius);
void shrink_from_transparent_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius);
void shrink_from_transparent_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius);
void shrink_from_transparent_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius);

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void blur_transparent_adjacent_member(image_unified<image_simple<1>>& img, int radius);
void blur_transparent_adjacent_member(image_unified<image_simple<4>>& img, int radius);
void blur_transparent_adjacent_member(image_unified<image_crossbreed>& img, int radius);
void blur_transparent_adjacent_member(image_unified<image_freeimage>& img, int radius);

} // namespace filter_detail

// Explicitly instantiated for the four kinds in mask_transparent_blur.cpp,
// so callers need not include this header.
template <typename Impl>
void image_unified<Impl>::blur_transparent_adjacent(int radius)
{
    filter_detail::blur_transparent_adjacent_member(*this, radius);
}

} // namespace olv
