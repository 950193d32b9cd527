#pragma once

// Stack blur of 32-bit pixels.
//
// image_unified<Impl>::blur(int radius) (declared with the image template,
// defined in image_stack_blur.cpp for every image kind) softens an image of
// 4-byte pixels in place: each of the four bytes of a pixel (alpha included)
// becomes the truncated tent-weighted mean of the same byte of its
// neighbours along the row (taps at offsets -r .. r, weight r + 1 - |k|, taps
// outside the row take the edge pixel), and the result, truncated, the same
// mean along the column. The cost per pixel does not depend on the radius.
//
// Every call runs a "blur" step timer that reports on standard output when
// the call returns. A radius of 0 or below changes nothing. Images whose
// pixels are not 4 bytes wide (image_simple<1>, image_simple<3>, FreeImage
// bitmaps and QImages of other depths) are left unchanged after the line
// "blur does not support images with N bytes per pixel. Only 4 bytes per
// pixel are supported." on standard output. Buffers are allocated before the
// first pixel is written; a failed allocation throws std::bad_alloc with the
// image unchanged. Runs on the calling thread only.

#include <cstddef>

namespace olv {
namespace detail {

// How the window sums are kept:
//   automatic:   ring for radii up to 2900, closed_form above;
//   ring:        a ring of 2r + 1 taps filled tap by tap, 64-bit sums
//                (radii above 2900 take closed_form);
//   closed_form: the ring's taps read back from the line itself and the
//                first window summed in closed form, 128-bit sums, so any
//                int radius is exact and costs no memory or time in r.
// Both give the same result for every radius. Means whose divisor table
// would have more than 2^22 entries (radius above 127) are divided directly.
enum class stack_blur_method
{
    automatic,
    ring,
    closed_form
};

// Blurs width x height 32-bit pixels in place; row y starts at
// first_row + y * row_stride bytes (4-byte aligned). Nothing happens for a
// radius below 1 or an empty image.
void stack_blur_words(unsigned char* first_row, std::ptrdiff_t row_stride, int width, int height, int radius,
    stack_blur_method method = stack_blur_method::automatic);

} // namespace detail
} // namespace olv
