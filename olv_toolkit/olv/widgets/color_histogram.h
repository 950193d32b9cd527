#pragma once

// The 256-bin histogram of the levels editor and its estimate of an
// automatic black and white point.
//
// Bin i holds the share of samples whose 8-bit value is 255 - i: the bins run
// from the highest value down to the lowest, so bin 0 is drawn at the left
// (black) end of the editor's scale. A calculation counts every sample, forms
// the shares and then looks for a valley between two clusters of values:
//
//   1. k, the median bin: the first bin at which the running sum of the
//      shares exceeds 0.5 (255 when none does).
//   2. p, a gap near k: the nearest bin (looking at k + s before k - s for
//      s = 0, 1, ...) whose share is below 0.01, or k when the search reaches
//      bin 254 or bin 1 first. The search runs only when 1 <= k <= 254.
//   3. q, the same search around p with 0.005.
//   4. c = max(q, 128), the start bin.
//   5. With a threshold t from 0.007 upwards in steps of 0.002: the white
//      point is 5 bins back from the first bin i >= c at which the running sum
//      h[c] + ... + h[i] exceeds t, (i - 5) / 255; the black point 5 bins back
//      from the first bin i <= c (down to bin 1; bin 0 is never counted) at
//      which h[c] + ... + h[i] exceeds t, (i + 5) / 255. A search that finds
//      nothing keeps the previous value. When the two are at least 0.1 apart
//      the bins are display-scaled, a black point right of the white point is
//      swapped with it, and the calculation ends. Otherwise t grows; past 100
//      the calculation ends with the bins left as shares.
//
// Display scaling divides every bin by the largest share; results from 0.001
// to the form's minimum bar height m (both inclusive) become m, so that thin
// populations stay visible.
//
// Counting uses 64-bit integers and forms the shares afterwards (one float
// division of the two counts, exactly as float counters would give below
// 2^24 samples), so masks with more than 16.8 million pixels of one value keep
// their true shares. Large images are counted in row bands on the toolkit's
// band runner ("custom_core_count" bands); a band only counts, the totals are
// merged under a lock local to the call, and the result does not depend on
// the band split. The runner refuses calls from its own bands, so do not
// calculate a large histogram inside a band of olv::threaded_process.
//
// A view with a null pointer, or a width or height of 0 or less, counts as
// empty: every bin becomes 0 and the estimates are kept. Rows are walked with
// the view's stride (width + extra pixels per row).
//
// GUI thread (or any single thread): an object is not safe for concurrent
// use. None of the calculations repaints anything.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <array>

namespace olv {

class color_histogram
{
public:
    // Shares (or display-scaled shares) per bin; all 0 after construction.
    std::array<float, 256> bins{};
    // The automatic points on the 0..1 scale. Written only by a calculation
    // that finds them; 0 until then.
    float white_point = 0.0f;
    float black_point = 0.0f;

    // Sample per pixel: the integer brightness (77 R + 150 G + 29 B) >> 8.
    // Timed by the step timer "histogram calculation"; minimum bar height
    // 0.012.
    void calculate_argb32(const image_access<pixel_argb>& view);

    // Sample per pixel: the 8-bit value. Not timed; minimum bar height 0.005.
    void calculate_w8(const image_access<pixel_w>& view);

    // Sample per pixel: the key-colour dominance d = 2 key - other1 - other2
    // of the 8-bit channels (key_channel 1 red, 2 green, any other value
    // blue), 0 when d <= 0, else d / 2 (integer division). The image must
    // have 4 bytes per pixel (B, G, R, A); any other depth changes nothing
    // and logs one warning; an empty image changes nothing. Timed by the step
    // timer "histogram calculation"; minimum bar height 0.003.
    void calculate_chroma(const image_unified<image_freeimage>& image, int key_channel);
};

} // namespace olv
