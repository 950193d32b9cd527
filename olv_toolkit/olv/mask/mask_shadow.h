#pragma once

// Artificial drop shadow of a cut-out subject held as a 32-bit image whose
// alpha channel is the cut-out mask. The shadow is made from the alpha alone
// and written into the same image:
//
//   shadow = alpha, blurred twice, times strength (capped at 255), blurred
//            once more;
//   mask   = alpha raised by d rows, spread along the rows, made solid (every
//            value above 0 becomes 255) and softened by three blurs;
//   shadow = max(0, shadow - mask);
//   image  : B, G, R = floor(c * a / 255), A = min(255, a + shadow).
//
// With L the longer side of the image, every length is trunc(L * ratio) in
// single precision, saturated to the int range (NaN gives 0): the shadow and
// mask blur radii, the raise d and the spread radius. Radii of 0 or less skip
// their blurs; a raise of the image height or more (either way) leaves the
// mask empty. The blurs are the 8-bit box blur (blur_box_bpp1), whose radius
// limit applies.
//
// The mask and the shadow pipelines run at the same time as two tasks on a
// two-worker pool of the build (one pool per build, for the life of the
// process); the band passes run on the image band runner with
// "custom_core_count" bands. Three timer reports are printed on standard
// output: "artificial shadow sub timer mask", "artificial shadow sub timer
// shadow" (as each task ends) and "shadow_artificial".
//
//   member shadow_artificial(strength, blur_ratio, mask_blur_ratio,
//                            offset_ratio, spread_ratio)
//     asserts "bytes_per_pixel()==4" (image_simple<1>: always fails), then
//     strength <= 0 or NaN: nothing at all, then the build by avx2 on a view
//     of the whole image (the QImage kind is detached first).
//   builds shadow_artificial_sse2 / shadow_artificial_avx2 (the AVX2 build
//     rounds in the 32-byte blocks of its strength and apply passes; its
//     results are the SSE2 results or one above, channel by channel).
//
// Failures: the caller's pixels are written by the last pass only. A failure
// before it (a working image or blur scratch that cannot be allocated, an
// exception inside either task) is rethrown on the calling thread after both
// tasks have finished, with the image unchanged.

#include "olv/image/image_simple.h"

namespace olv {

class image_freeimage;

// ---------------------------------------------------------------------------
// Builds. The view's rows start at data + y * (width + padding); a view with
// width or height 0 (or less) only prints the timers. A non-empty view needs
// pixels and a padding of 0 or more (asserted before anything happens). The
// strength is used capped to 0 .. 255 (NaN as 0).

void shadow_artificial_sse2(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio);
void shadow_artificial_avx2(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio);

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void shadow_artificial_member(image_unified<image_simple<1>>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio);
void shadow_artificial_member(image_unified<image_simple<4>>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio);
void shadow_artificial_member(image_unified<image_crossbreed>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio);
void shadow_artificial_member(image_unified<image_freeimage>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio);

} // namespace filter_detail

// Explicitly instantiated for the four kinds in mask_shadow.cpp, so callers
// need not include this header.
template <typename Impl>
void image_unified<Impl>::shadow_artificial(
    float strength, float blur_ratio, float mask_blur_ratio, float offset_ratio, float spread_ratio)
{
    filter_detail::shadow_artificial_member(*this, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
}

} // namespace olv
