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
//   builds shadow_artificial_sse2 / shadow_artificial_avx2 (the same
//     pixels, wherever the view's pixels and the working images lie: one
//     image and one call give one result).
//
// Failures: the caller's pixels are written by the last pass only. A failure
// before it (a working image or blur scratch that cannot be allocated, an
// exception inside either task) is rethrown on the calling thread after both
// tasks have finished, with the image unchanged.

#include "olv/image/image_simple.h"

#include <QPoint>
#include <QRect>
#include <QSize>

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
// Region build: the shadow of a part of the view, pixel for pixel what the
// build the member chooses gives there on the whole view.
//
// A change of alpha at one pixel changes the shadowed pixels around it up to
// the shadow's reach (its blurs, raise and spread). A caller that changed
// the view's pixels inside `changed` recomposes (without shadow) the pixels
// of shadow_artificial_area(), then hands shadow_artificial_region() those
// pixels in `view` and the unshadowed alpha of the view over
// shadow_artificial_source() of that area. Only the pixels of the area are
// written. Every blur takes at each pixel the conversion it takes in the
// whole build under the same band count and build (olv/mask/mask_window.h),
// and the strength and apply passes are exact, so the two agree byte for
// byte.
//
// One timer report, "shadow_artificial", with the whole build's steps. The
// area is cut into horizontal strips of at least 32 rows, half as many as
// "custom_core_count" bands (at least one); each strip has a mask job and a
// shadow job, each over its own window, run as bands of the image band
// runner (with one band: both pipelines over the whole area on the calling
// thread). The blurs are the window box blur on the job's thread.

struct shadow_artificial_lengths
{
    int shadow_radius = 0; // 0 when the shadow is not blurred
    int mask_radius = 0;   // 0 when the mask is not blurred
    int spread_radius = 0; // 0 when the mask is not spread
    int raise = 0;         // in -height .. height

    // The lengths of the build for a view of `size` (radii held to the box
    // blur's limit).
    static shadow_artificial_lengths of(
        QSize size, float blur_ratio, float mask_blur_ratio, float offset_ratio, float spread_ratio);

    // A result pixel at (x, y) reads the alpha of columns x - sideways ..
    // x + sideways and rows y - above .. y + below.
    int sideways() const;
    int above() const;
    int below() const;
};

// The pixels of a view of `size` whose shadowed value can change when the
// alpha changes inside `changed` (clipped to the view).
QRect shadow_artificial_area(QSize size, QRect changed, const shadow_artificial_lengths& lengths);

// The alpha that shadow_artificial_region reads for `area` (clipped to the
// view).
QRect shadow_artificial_source(QSize size, QRect area, const shadow_artificial_lengths& lengths);

// Shadows the pixels of `area` (inside the view) of `view`, whose pixels
// there hold the view without shadow; `alpha` holds the unshadowed alpha of
// the view over a rectangle at `alpha_origin` that contains
// shadow_artificial_source(area) (asserted, as the member's preconditions,
// before anything happens). Strength as the member takes it (nothing at all
// when not above 0).
void shadow_artificial_region(image_access<pixel_argb> view, QRect area, const image_unified<image_simple<1>>& alpha,
    QPoint alpha_origin, float strength, float blur_ratio, float mask_blur_ratio, float offset_ratio,
    float spread_ratio);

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
