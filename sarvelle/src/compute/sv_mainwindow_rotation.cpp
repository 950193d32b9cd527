// Rotation correction: how far the subject leans, from the drift of the
// middle between its left and right edges down the photo.
//
// The subject's outline is the loaded mask image mapped through the working
// mask step into a scratch mask of the unrotated photo's size, with the
// polygon mask merged over it; the AI mask plays no part. Every 100th row of
// the subject box (from its top + 1) gives a sample, the middle column of
// the subject in that row; the slopes between consecutive samples are
// reduced with median_average and turned into degrees (positive when the
// middle moves right going down). The estimate runs on the GUI thread; the
// working mask and polygon steps run their own bands.

#include "compute/sv_compute_pass.h"
#include "compute/sv_rotation.h"
#include "window/sv_mainwindow.h"

#include "olv/core/debug_output.h"
#include "olv/image/image_straighten.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

namespace sv_rotation {

float median_average(std::vector<float> values)
{
    // The toolkit's middle mean is this one from four values on; below four
    // it averages everything, where the rotation correction wants nothing.
    if (values.size() < 4) {
        return 0.0f;
    }
    return olv::median_average(std::move(values));
}

} // namespace sv_rotation

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// The 8-bit view of the loaded mask image. A mask image of another depth is
// left out (one warning line) rather than tripping the view's depth check;
// no mask image gives the empty view.
olv::image_access_w8 loaded_mask_view(const olv::image_unified<olv::image_freeimage>& image)
{
    if (image.width() <= 0 || image.height() <= 0) {
        return olv::image_access_w8{nullptr, 0, 0, 0};
    }
    if (image.bytes_per_pixel() != 1) {
        std::cerr << "rotation_correction: the mask image has " << image.bytes_per_pixel()
                  << " bytes per pixel instead of 1 and is not used" << std::endl;
        return olv::image_access_w8{nullptr, 0, 0, 0};
    }
    return image.to_image_access_w8();
}

} // namespace

void MainWindow::correct_rotation()
{
    const int w = image_input.width();
    const int h = image_input.height();
    if (w <= 0 || h <= 0) {
        return;
    }

    subject_rect.setLeft(std::clamp(subject_rect.left(), 0, w - 1));
    subject_rect.setRight(std::clamp(subject_rect.right(), 0, w - 1));
    subject_rect.setTop(std::clamp(subject_rect.top(), 0, h - 1));
    subject_rect.setBottom(std::clamp(subject_rect.bottom(), 0, h - 1));

    mask_image scratch(w, h, false);
    update_mask(QRect(0, 0, w, h), sv_compute::photo_access(image_input), loaded_mask_view(image_mask),
        olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(scratch.data), w, h, 0}, false);
    merge_polygon_mask(subject_rect, image_mask_polygon, scratch);

    const int left = subject_rect.left();
    const int right = subject_rect.right();
    const int top = subject_rect.top();
    const int bottom = subject_rect.bottom();
    const int row_end = std::min(bottom - 1, h - 1);
    const int column_begin = std::max(left, 0);
    const int column_end = std::min(right, w - 1);

    std::vector<int> middles;
    std::vector<int> rows;
    // Rows lie below h, so stepping in long long cannot overflow.
    for (long long y = static_cast<long long>(top) + 1; y < row_end; y += 100) {
        const unsigned char* const row = scratch.data + static_cast<std::ptrdiff_t>(y) * w;
        int smallest = -1;
        int largest = -1;
        for (int x = column_begin; x < column_end; ++x) {
            if (row[x] != 0) {
                if (smallest < 0) {
                    smallest = x;
                }
                largest = x;
            }
        }
        if (smallest >= 0) {
            middles.push_back((smallest + largest) / 2);
            rows.push_back(static_cast<int>(y));
        }
    }

    std::vector<float> slopes;
    for (std::size_t k = 0; k + 1 < middles.size(); ++k) {
        slopes.push_back(
            static_cast<float>(middles[k + 1] - middles[k]) / static_cast<float>(rows[k + 1] - rows[k]));
    }
    // Fewer than four slopes have no middle part to average: the angle stays
    // as it is, as when no row held any subject.
    if (slopes.size() < 4) {
        return;
    }

    const float radians = std::atan(sv_rotation::median_average(std::move(slopes)));
    rotation_correction_angle = static_cast<float>(static_cast<double>(radians) / 3.141592653589793 * 180.0);
    olv::debug_out() << "rotation_correction" << ": " << rotation_correction_angle << " " << std::endl;
}
