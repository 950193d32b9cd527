#pragma once
// FreeImage's filtered rescale (FreeImage_Rescale, FreeImage_RescaleRect)
// with the bilinear filter, computed in bands of destination rows on the
// toolkit's pool: the same pixels, bit for bit, as FreeImage's single-threaded
// engine, which the task worker used before (and still uses for everything
// this does not cover).
//
// The engine it reproduces: a separable filter whose weights are built per
// destination column (row) from the bilinear kernel, widened by the
// reduction factor when shrinking, normalised to sum 1 and trimmed of zero
// weights at the right; two passes, horizontal first unless the width
// grows, each weighted sum taken in double precision in tap order and
// rounded to a byte as (int)(sum + 0.5) limited to 0..255, also between the
// passes. Rows are FreeImage's scanlines (bottom-up), as the engine indexes
// them.
//
// Covered: FILTER_BILINEAR on standard bitmaps of 24 or 32 bits per pixel,
// and of 8 bits with a plain greyscale palette (black to white) and no
// transparency. Anything else is handed to FreeImage unchanged.

#include <FreeImage.h>

namespace olv_ml {

// FreeImage_RescaleRect(src, dst_width, dst_height, left, top, right, bottom,
// filter, 0): the rectangle [left, right) x [top, bottom) (top measured from
// the image's top row) scaled to dst_width x dst_height. A rectangle that
// does not lie inside the image, an empty one or sizes below 1 give null.
// bands: the band count (below 1: "custom_core_count").
FIBITMAP* rescale_rect(FIBITMAP* src, int dst_width, int dst_height, int left, int top, int right, int bottom,
                       FREE_IMAGE_FILTER filter, int bands = 0);

// FreeImage_Rescale(src, dst_width, dst_height, filter).
FIBITMAP* rescale(FIBITMAP* src, int dst_width, int dst_height, FREE_IMAGE_FILTER filter, int bands = 0);

// Writes what rescale(src, width, height, filter) gives into dst at (left,
// top) (top measured from dst's top row), as FreeImage_Paste of that result
// with alpha above 255 would: the rescale without the intermediate bitmap.
// False when the area does not lie inside dst or the depths differ (dst
// unchanged), or when memory runs out (the area may be partly written).
bool rescale_into(FIBITMAP* src, FIBITMAP* dst, int left, int top, int width, int height, FREE_IMAGE_FILTER filter,
                  int bands = 0);

} // namespace olv_ml
