#pragma once

// Shrink of 8-bit masks away from transparent pixels (value 0): a pixel
// becomes 0 when a pixel of value 0 lies inside the image within the square
// |dx| <= r, |dy| <= r around it; every other pixel keeps its value. Two
// passes, rows into a scratch image (255 where the row window holds no 0,
// else 0), then columns back into the image (cleared where the column
// window of the scratch holds a 0). Both builds and every band split give
// the same result.
//
//   member shrink_from_transparent(r) (r <= 0: nothing)
//     image_simple<1>: -> shrink_from_transparent_bpp1
//     image_freeimage: 1 byte per pixel -> shrink_from_transparent_bpp1
//     image_crossbreed: 1 byte per pixel -> the rows are shrunk through an
//       olv::image_simple<1> copy and copied back
//     otherwise (image_simple<4>, other depths): olv::exception
//       "ERROR: shrink_from_transparent currently only available for a bpp of 1."
//   dispatcher shrink_from_transparent_bpp1 (asserts
//     "img.bytes_per_pixel()==1", then r <= 0: nothing, then the build by
//     avx2)
//   builds shrink_from_transparent_bpp1_<sse2|avx2>_<simple1|freeimage>.
//
// Radii beyond max(1, width - 1, height - 1) are clamped to it (the result
// no longer changes there). A scratch that cannot be allocated leaves the
// image unchanged (image_simple<1>: std::bad_alloc; FreeImage: the call
// returns quietly).

#include "olv/image/image_simple.h"

namespace olv {

class image_freeimage;

// ---------------------------------------------------------------------------
// Dispatcher: olv::image_simple<1> and olv::image_freeimage.

template <typename Impl>
void shrink_from_transparent_bpp1(image_unified<Impl>& img, int radius);
template <>
void shrink_from_transparent_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius);
template <>
void shrink_from_transparent_bpp1<image_freeimage>(image_unified<image_freeimage>& img, int radius);

// ---------------------------------------------------------------------------
// Builds (radius at least 1, bytes per pixel 1; neither is checked)

void shrink_from_transparent_bpp1_sse2_simple1(image_unified<image_simple<1>>& img, int radius);
void shrink_from_transparent_bpp1_avx2_simple1(image_unified<image_simple<1>>& img, int radius);
void shrink_from_transparent_bpp1_sse2_freeimage(image_unified<image_freeimage>& img, int radius);
void shrink_from_transparent_bpp1_avx2_freeimage(image_unified<image_freeimage>& img, int radius);

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void shrink_from_transparent_member(image_unified<image_simple<1>>& img, int radius);
void shrink_from_transparent_member(image_unified<image_simple<4>>& img, int radius);
void shrink_from_transparent_member(image_unified<image_crossbreed>& img, int radius);
void shrink_from_transparent_member(image_unified<image_freeimage>& img, int radius);

} // namespace filter_detail

// Explicitly instantiated for the four kinds in mask_shrink.cpp, so callers
// need not include this header.
template <typename Impl>
void image_unified<Impl>::shrink_from_transparent(int radius)
{
    filter_detail::shrink_from_transparent_member(*this, radius);
}

} // namespace olv
