#pragma once

// The mask filters: members of olv::image_unified, their dispatchers (one
// per pixel format, each checking the image and choosing the build from
// olv::simd_availability) and the SSE2 and AVX2 builds.
//
// Box blur (blur_box): every pixel becomes the mean of the 2r + 1 pixels of
// a window centred on it, first along each row, then along each column;
// positions outside the line repeat its edge pixel. Either pass can be
// switched off. The window sums are exact; the conversion to 8 bits depends
// on the path a pixel takes (see mask_filters.cpp), so the two builds and
// different band counts may differ by one level.
//
//   member (radius <= 0: nothing)
//     -> dispatcher blur_box_bpp1 / blur_box_bpp4 (asserts the bytes per
//        pixel, then radius <= 0: nothing, then the build by avx2)
//     -> build blur_box_bpp1_sse2 / ..._avx2, blur_box_bpp4_<isa>_<kind>.
//
// The builds run the passes through the image band runner with
// "custom_core_count" bands; the kernels they call live in
// mask_kernels_sse2.cpp and mask_kernels_avx2.cpp.
//
// Radii above box_radius_limit (mask_kernels.h) are clamped to it. A
// single pass (rows xor columns) keeps the image's metadata map, load flags
// and (FreeImage) profile. A failed scratch allocation throws std::bad_alloc
// and leaves the image unchanged.

#include "olv/image/image_simple.h"

namespace olv {

class image_freeimage;

// ---------------------------------------------------------------------------
// Dispatchers

// 8-bit box blur: olv::image_simple<1>. Asserts
// "img.bytes_per_pixel()==1||img.bytes_per_pixel()==4".
template <typename Impl>
void blur_box_bpp1(image_unified<Impl>& img, int radius, bool rows, bool columns);
template <>
void blur_box_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns);

// 32-bit box blur: olv::image_simple<4>, olv::image_crossbreed,
// olv::image_freeimage. Asserts "img.bytes_per_pixel()==4".
template <typename Impl>
void blur_box_bpp4(image_unified<Impl>& img, int radius, bool rows, bool columns);
template <>
void blur_box_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns);
template <>
void blur_box_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns);
template <>
void blur_box_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius, bool rows, bool columns);

// ---------------------------------------------------------------------------
// Builds (radius at least 1; the dispatchers never pass less)

void blur_box_bpp1_sse2(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns);
void blur_box_bpp1_avx2(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns);

void blur_box_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns);
void blur_box_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns);
void blur_box_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns);
void blur_box_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns);
void blur_box_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius, bool rows, bool columns);
void blur_box_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius, bool rows, bool columns);

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

// What blur_box does per kind (see image_unified::blur_box):
//   image_simple<1>: radius > 0 -> blur_box_bpp1;
//   image_simple<4>: radius > 0 -> blur_box_bpp4;
//   image_crossbreed, image_freeimage: radius > 0 -> 4 bytes per pixel:
//     blur_box_bpp4; 1 byte per pixel: the rows are copied into an 8-bit
//     image, blurred by blur_box_bpp1 and copied back; any other depth:
//     olv::exception "ERROR: box blur currently only available for a bpp
//     of 1 or 4." with the image unchanged.
void blur_box_member(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns);
void blur_box_member(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns);
void blur_box_member(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns);
void blur_box_member(image_unified<image_freeimage>& img, int radius, bool rows, bool columns);

} // namespace filter_detail

// The members are explicitly instantiated for the four kinds in the filter
// units, so callers need not include this header.
template <typename Impl>
void image_unified<Impl>::blur_box(int radius, bool rows, bool columns)
{
    filter_detail::blur_box_member(*this, radius, rows, columns);
}

} // namespace olv
