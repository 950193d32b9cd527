// The scale of the photo on the background image.

#include "window/sv_mainwindow.h"
#include "window/sv_photo_moved.h"

#include <cmath>

namespace {

// The photo's extent along one axis, at one scale, in background pixels,
// truncated toward zero.
int scaled_extent(int result_extent, float scale, float factor)
{
    return static_cast<int>(static_cast<float>(result_extent) * scale * factor);
}

// The distance both items move along one axis so that the photo keeps its
// centre when its scale goes from old_scale to new_scale.
int centre_shift(int result_extent, float old_scale, float new_scale, float factor)
{
    return (scaled_extent(result_extent, old_scale, factor) - scaled_extent(result_extent, new_scale, factor)) / 2;
}

// Whether the extent at this scale is a number an int holds.
bool fits_int(int result_extent, float scale, float factor)
{
    const double extent = static_cast<double>(static_cast<float>(result_extent) * scale * factor);
    return std::isfinite(extent) && std::fabs(extent) < 2147483647.0;
}

} // namespace

void MainWindow::set_photo_scale(float scale)
{
    // Held to the scale dial's range, its default where the scale is no
    // finite number (a brush file's, a fit on an extreme background): the
    // dial, its field, the view and the brush file then hold one value.
    const double percent = 100.0 * static_cast<double>(scale);
    if (dial_scale != nullptr && !(dial_scale->value_min <= percent && percent <= dial_scale->value_max)) {
        scale = dial_scale->in_range(percent) / 100.0f;
    } else if (!std::isfinite(scale)) {
        scale = 1.0f;
    }
    // A NaN on either side compares as different and goes on.
    const float old_scale = scene_image_main != nullptr ? scene_image_main->photo_scale : 1.0f;
    if (scene_image_main != nullptr && old_scale == scale) {
        return;
    }

    controls_changed = true;
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->photo_scale = scale;
        }
    }
    if (dial_scale != nullptr) {
        dial_scale->setValue_float(100.0f * scale, true);
    }

    if (image_background && !image_result.isNull()) {
        const float width_factor =
            static_cast<float>(image_background.width()) / static_cast<float>(image_result.width());
        const float height_factor =
            static_cast<float>(image_background.height()) / static_cast<float>(image_result.height());
        const int w = image_result.width();
        const int h = image_result.height();
        // A scale that is not a number (or too large to place) leaves the
        // offsets where they are rather than moving them to an undefined place.
        if (fits_int(w, old_scale, width_factor) && fits_int(w, scale, width_factor)
            && fits_int(h, old_scale, height_factor) && fits_int(h, scale, height_factor)) {
            const QPoint shift(
                centre_shift(w, old_scale, scale, width_factor), centre_shift(h, old_scale, scale, height_factor));
            for (scene_image* item : {scene_image_main, scene_image_external}) {
                if (item != nullptr) {
                    item->photo_offset += shift;
                }
            }
        }
        sv_photo_moved(*this);
    }

    // After the move, so that the labels and the saved offsets are the
    // photo's new place.
    sv_show_photo_offset(*this);
    save_settings();
}
