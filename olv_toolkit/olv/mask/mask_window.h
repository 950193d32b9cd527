#pragma once

// The box blur of a window of an 8-bit mask, pixel for pixel as the blur of
// the whole mask gives it.
//
// blur_box on a whole mask converts each window sum to 8 bits by rounding
// or by truncating, and which pixel takes which depends on the build and on
// the band split of the mask (mask_filters.cpp). A caller that needs only a
// small part of a blurred mask copies that part with a margin into a window
// image, blurs the window here and keeps the inner part: the sums are the
// same, and every pixel takes the conversion it would take in the whole
// mask's blur under the same band count and build.
//
// A pixel of the window gets the whole-mask value when its box lies inside
// the window or reaches past the window only where the window ends at the
// mask's edge. Pixels closer than the radius to any other window edge get
// values of no use (the window's edge pixel stands in for the pixels beyond
// it). So after k blurs of radius r, the pixels at least k x r from every
// inner window edge hold the whole mask's values.

#include "olv/image/image_simple.h"

#include <QPoint>
#include <QSize>

namespace olv {

// Which conversion each pixel of an 8-bit box blur takes on a mask of a
// given size: the band counts of the row and the column pass and the build.
struct box_blur_paths
{
    QSize mask_size;
    int band_count = 1;
    bool avx2 = false;

    // The current rules: "custom_core_count" bands (olv::resolved_core_count)
    // and the build the dispatcher picks (olv::use_avx2_body).
    static box_blur_paths current(QSize mask_size);

    // True when row y's row pass rounds (else it truncates).
    bool row_rounds(int y) const;
    // True when column x's column pass rounds (else it truncates).
    bool column_rounds(int x) const;

    // The band (first row y1, last row y2) that holds row y when the
    // mask's rows are cut into band_count bands by the image band runner.
    void row_band(int y, int& y1, int& y2) const;
};

// One blur_box(radius, rows, columns) of the mask of paths.mask_size, over
// the window whose top-left pixel sits at `origin` of that mask. The window
// must lie inside the mask; a radius of 0 or less does nothing, a radius
// above box_radius_limit is clamped to it. Runs on the calling thread.
void blur_box_window(image_unified<image_simple<1>>& window, QPoint origin, const box_blur_paths& paths, int radius,
    bool rows = true, bool columns = true);

} // namespace olv
