// The photo's place on a background image: fitting it into the background,
// the column titles of the placement controls, and the levels editor's
// histogram of the AI mask.

#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"
#include "window/sv_photo_moved.h"

#include <cmath>

// Scales and centres the photo on the background, shows or hides two placement titles, and feeds
// the AI mask to the levels editor. The fit starts from offset (0, 0) and goes further only when
// both images exist; the scale is set before the offset, which is worked out from it. reset_all
// calls the fit before it empties the images and the histogram update afterwards.
void MainWindow::fit_photo_into_background()
{
    sv_place_photo(*this, QPoint(0, 0));
    controls_changed = true;
    update_photo_offset();

    if (image_input_rotated && image_background) {
        const int pw = image_input_rotated.width();
        const int ph = image_input_rotated.height();
        const int bw = image_background.width();
        const int bh = image_background.height();
        const float r_x = static_cast<float>(pw) / static_cast<float>(bw);
        const float r_y = static_cast<float>(ph) / static_cast<float>(bh);
        const float k = static_cast<float>(bw) / static_cast<float>(pw);
        QPoint offset;
        if (r_y > r_x) {
            // Relatively taller: shrink until the height fits, centre across.
            set_photo_scale(r_x / r_y);
            // Read back after set_photo_scale, so that the offset follows the scale the scene item
            // holds. At 0.25, a 1000x2000 photo on a 2000x1000 background has k = 2 and x = -250 +
            // 1000 = 750.
            const float scale = scene_image_main != nullptr ? scene_image_main->photo_scale : r_x / r_y;
            offset.setX(static_cast<int>(
                std::trunc(k * (static_cast<float>(pw) * scale) * -0.5f + static_cast<float>(bw / 2))));
        } else {
            // Relatively wider: full width, centred down.
            set_photo_scale(1.0f);
            offset.setY(static_cast<int>(
                std::trunc(k * static_cast<float>(ph) * -0.5f + static_cast<float>(bh / 2))));
        }
        sv_place_photo(*this, offset);
    }

    sv_photo_moved(*this);
}

void MainWindow::display_shift_scale(bool display)
{
    const bool shown = display && graphics_view != nullptr && graphics_view->background_type == 3;
    for (olv::label* title : {label_shift, label_scale}) {
        if (title != nullptr) {
            title->setVisible(shown);
        }
    }
}

void MainWindow::display_shift_scale()
{
    display_shift_scale(true);
}

void MainWindow::update_histogram()
{
    if (black_white_point_optimizer == nullptr) {
        return;
    }
    // Without a mask a null view of size 0 is passed on instead of returning early; reset_all
    // comes here with the mask just emptied.
    const olv::image_access_w8 view =
        image_mask_ai.size != 0 ? sv_compute::mask_access(image_mask_ai) : olv::image_access_w8{nullptr, 0, 0, 0};
    black_white_point_optimizer->histogram.calculate_w8(view);
    black_white_point_optimizer->viewport()->update();
    black_white_point_optimizer->update();
}
