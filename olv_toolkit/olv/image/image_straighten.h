#pragma once

// Straightening estimate.
//
// image_unified<Impl>::correct_rotation(QRect region) const (declared with the
// image template, defined in image_straighten.cpp for image_simple<1>,
// image_simple<3>, image_simple<4>, image_freeimage and image_crossbreed)
// estimates by how many degrees the foreground inside region leans away from
// the vertical:
//
//   - a null region stands for the whole image; the corners are clamped into
//     the image;
//   - rows top + 1, top + 16, top + 31, ... while y < bottom - 1 are sampled,
//     each over the columns left to right - 1; the foreground's centre on a
//     row is (first + last) / 2 of its leftmost and rightmost foreground
//     pixels (integer division), rows without foreground are skipped;
//   - the slopes between consecutive centres (in float) are reduced with
//     median_average and turned into degrees: positive when the centre moves
//     right while going down, 45 for one column per row.
//
// Foreground: image_simple<1> value > 128; image_simple<3>, image_freeimage
// and image_crossbreed (byte 0 + byte 1 + byte 2) / 3 > 128 in integer
// division; image_simple<4> the same mean rounded to the nearest integer
// > 128. Alpha plays no part.
//
// An empty image, a region without sampled rows and a region without
// foreground on its sampled rows give 0, and so do FreeImage and QImage
// images whose pixels are not 4 bytes wide. The image is only read, on the
// caller's thread.

#include <vector>

namespace olv {

// The mean of the middle half of the values: sorted ascending, q = n / 4, the
// values at indices q to 3q - 1 summed in float from index q upwards and
// divided by 2q. With fewer than four values the window would be empty; the
// mean of all values is returned instead (0 for none). NaNs sort after every
// number.
float median_average(std::vector<float> values);

} // namespace olv
