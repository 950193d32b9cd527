#pragma once
// The classical backend of the local direct ML service: a subject in front
// of a backdrop, found without a network. It models the backdrop from a
// ring along the image border (a fitted plane per channel, so uniform,
// gradient and vignetted backdrops work, and a subject may touch one edge),
// marks as background what is close to that model and connected to the
// border, and feathers the rest by one pixel. A backdrop that does not reach
// the border, a cluttered background or a subject of the backdrop's colour
// gives a poor mask, but a valid one.

#include "tools/ml_service/direct_server.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace olv_standin {

// Largest image side the segmenters take.
constexpr int max_segmentation_edge = 16384;

// The 8-bit grey alpha mask (255 = subject) of the image's size with its
// precise and expanded boxes (image pixels, exclusive ends). An empty
// subject gives an all-0 mask and both boxes covering the whole image.
// Throws std::invalid_argument for a null image or a side over
// max_segmentation_edge.
direct_result classic_alpha_mask(const QImage& rgb);

// The boxes of an 8-bit alpha mask (Format_Grayscale8): precise is the
// tight box of the values >= 128, expanded is precise grown on every side
// by max(8, a tenth of its width or height), clamped to the image. Without
// any such value both boxes are [0, 0, width, height].
void set_subject_boxes(direct_result& result);

// The flood fill from the border over a w x h image (rows top to bottom):
// the backdrop is every pixel marked 1 in backdrop_like that is
// 4-connected, through pixels so marked, to a border pixel so marked. The
// result holds 1 for the subject (everything else) and 0 for the backdrop.
std::vector<std::uint8_t> subject_inside_border_backdrop(const std::vector<std::uint8_t>& backdrop_like, int w,
                                                         int h);

} // namespace olv_standin
