#pragma once

// Fill, shift and resampling of the unified images (members declared in
// image_simple.h; defined in image_fill_shift.cpp and image_scale.cpp).
//
// fill(value): every pixel of the image becomes value, in bands of rows. The
//   1-byte kind writes the byte, the 3-byte kind the three bytes in order,
//   the 4-byte kinds the 32-bit value (at the QImage's bytes per line, or
//   the bitmap's pitch). A crossbreed or FreeImage image that is not 4 bytes
//   per pixel is left unchanged after one line on standard output
//   ("fill does not support images with N bytes per pixel. ...").
//
// translated(dx, dy, fill): dx = dy = 0 gives a copy with metadata and flags.
//   Otherwise a new image of the same kind and size (crossbreed: ARGB32,
//   FreeImage: 32-bit, no profile; empty map, false flags) filled with fill,
//   in which result pixel (x, y) shows source pixel (x - dx, y - dy) where
//   that lies in the source: positive dx moves the content right, positive
//   dy moves it down. A crossbreed or FreeImage source that is not 4 bytes
//   per pixel prints one line and gives an unchanged copy.
//
// scaled_fast(w, h): nearest neighbour.
//   image_simple<1>, image_simple<4>, image_crossbreed: sizes below 1 become
//     1; an empty source is copied; c = trunc(x * (sw / dw)) in single
//     precision, limited to the source (rows alike). A crossbreed source that
//     is not 32 bits deep is converted to ARGB32 first (grey goes into the
//     three colour channels, alpha 255); the result is ARGB32.
//   image_freeimage: sizes below 1 become 10; a source narrower or lower
//     than 3 pixels (or without addressable pixels) is copied. 1 byte per
//     pixel rounds (trunc(x * kx + 0.5)); every other depth (4, and also 2, 3,
//     6 and 8 bytes per pixel, copying whole pixels of that size) uses fixed
//     point: c = (x * ((sw * 1024) div dw) + 1536) div 1024, limited to the
//     source. The result has the source's bytes per pixel.
//
// scaled_and_translated_fast(ox, oy, w, h, scale, centre): result pixel
//   (x, y) shows source pixel (trunc(x * scale + ox), trunc(y * scale + oy))
//   when that lies in the source, else 0. Sizes of 0 or less become 2 (10 for
//   FreeImage). FreeImage only: a printing step timer named after the member
//   and the requested size; a source below 3 pixels in either direction gives
//   an opaque black 32-bit image; sources other than 1 or 4 bytes per pixel
//   throw olv::exception "ERROR: only 1 and 4 BPP supported"; with centre
//   true the offsets become (dw div 2) - (sw div 2) * scale and
//   (dh div 2) - (sh div 2) * scale, truncated (this does not put the
//   source's centre at the result's centre). The other kinds ignore centre;
//   a crossbreed source that is not 32 bits deep is converted to ARGB32
//   first.
//
// scaled_bilinear(w, h): sizes below 1 become 10. An empty source gives the
//   new image as created (crossbreed: 0xFFFFFFFF, FreeImage: zero). Then
//   the source must be 1 or 4 bytes per pixel (assertion "bpp==1||bpp==4").
//   When the result is larger in either direction, the enlarging rule
//   (2 x 2 neighbours, 8-bit weights, vertical blend first, truncating; 8-bit
//   images with 10-bit fixed-point positions offset by (dw div sw) - 480,
//   32-bit images with single-precision positions) runs under a printing
//   "upscaling" timer; otherwise the shrinking rule (exact box average in
//   two separable passes, rows then columns, float sums, rounded to 8 bits
//   between the passes). Positions are kept in 64 bits and limited to the
//   source, so large quotients and sources wider than 32767 or 65535 pixels
//   never read outside it. A crossbreed source of 8 bits per pixel is
//   converted to ARGB32 first (grey into the colour channels, alpha 255).
//
// Every check runs on the calling thread before the first band.

#include "olv/image/image_simple.h"

#include <cstddef>

namespace olv {
namespace detail {

// One channel run of the one-dimensional box average of the shrinking rule:
// n samples (sample i at in[i * in_step]) reduced to m outputs (output j at
// out[j * out_step]), m <= n. Exposed for tests.
void box_average_line(const unsigned char* in, std::ptrdiff_t in_step, int n, unsigned char* out,
    std::ptrdiff_t out_step, int m);

} // namespace detail
} // namespace olv
