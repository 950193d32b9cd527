// The combined rotated mask, the subject's bounds and the default crop box.

#include "window/sv_mainwindow.h"

#include "compute/sv_bounds.h"
#include "compute/sv_control_values.h"
#include "workflow/sv_photo_loading.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

bool at_least_3x3(const mask_image& mask)
{
    return mask.width >= 3 && mask.height >= 3;
}

bool same_size(const mask_image& a, const mask_image& b)
{
    return a.width == b.width && a.height == b.height;
}

// Clears the busy flag when the run ends, also when it ends by an exception.
class busy_scope
{
public:
    explicit busy_scope(std::atomic<bool>& flag)
        : flag_(flag)
    {
    }
    ~busy_scope() { flag_.store(false); }
    busy_scope(const busy_scope&) = delete;
    busy_scope& operator=(const busy_scope&) = delete;

private:
    std::atomic<bool>& flag_;
};

void repaint_view(olv_graphics_view* view)
{
    if (view != nullptr) {
        view->viewport()->update();
    }
}

} // namespace

mask_image sv_bounds::combined_rotated(const MainWindow& window, const mask_image& ai, float angle)
{
    if (angle == 0.0f) {
        return ai;
    }
    return ai.rotated(angle, sv_controls::is_on(window.cb_rotation_bilinear));
}

// Where a shadow mask can be generated, each mask is worth 50, so one ready mask shows 50 and both
// show 100. Otherwise the shadow counts as ready and image_mask_ai alone moves the bar from 0 to
// 100.
void sv_bounds::take_combined_rotated(MainWindow& window, mask_image&& rotated)
{
    window.image_mask_rotated = std::move(rotated);
    window.ai_mask_ready = holds_varied_pixels(window.image_mask_ai);
    int progress = 0;
    if (window.ml_integration.generate_shadow_mask_available()) {
        // A shadow stops counting as ready when the window's total angle no longer equals the
        // current rotation, even if it holds varied pixels.
        window.ai_shadow_ready = holds_varied_pixels(window.image_ai_shadow) &&
                                 window.rotation_total_angle == rotation_angle(window);
        progress = (static_cast<int>(window.ai_mask_ready) + static_cast<int>(window.ai_shadow_ready)) * 50;
    } else {
        window.ai_shadow_ready = true;
        progress = static_cast<int>(window.ai_mask_ready) * 100;
    }
    if (window.show_ai_progress && window.progress_ai != nullptr) {
        window.progress_ai->setValue(progress);
    }
}

void MainWindow::update_image_mask_combined_rotated()
{
    sv_bounds::take_combined_rotated(
        *this, sv_bounds::combined_rotated(*this, image_mask_ai, sv_bounds::rotation_angle(*this)));
}

void MainWindow::border_shrink(bool fast, bool force)
{
    // 1. Masks to scan.
    if (image_mask_optimized.size == 0 || image_mask_brush.size == 0) {
        return;
    }
    if (!at_least_3x3(image_mask_brush) || !at_least_3x3(image_mask_stain) || !at_least_3x3(image_mask_optimized) ||
        !same_size(image_mask_brush, image_mask_optimized) || !same_size(image_mask_stain, image_mask_optimized)) {
        return;
    }

    // 2. and 3. Not while a run is going on, and at most one run per 0.1 s
    // unless fast or forced.
    sv_bounds::shrink_state& state = sv_bounds::state();
    if (state.busy.load()) {
        return;
    }
    // The pause is counted from the end of the last run, so a slow run is not followed at once by
    // the next. A call that comes too early is dropped, not queued.
    if (!fast && !force && !state.first_run && state.now() - state.last_end < std::chrono::milliseconds(100)) {
        return;
    }
    state.first_run = false;

    // 4.
    if (state.busy.exchange(true)) {
        // The load above is just an early way out: two callers can both pass it, but exchange
        // returns false to one of them alone.
        return;
    }
    // Made after the flag is won; made earlier, a call that returns above would clear the flag of
    // the run that holds it.
    busy_scope busy(state.busy);
    olv::step_timer timer("border_shrink", true, 0);

    // 5. The rotated photo and the combined mask.
    if (!fast) {
        sv_make_rotated_photo(*this);
        update_image_mask_combined_rotated();
        // Counted in 64 bits and held to the int the timer takes: 30000 x 20000 pixels of 4 bytes
        // are 2400000000, above INT_MAX.
        const long long bytes = static_cast<long long>(image_input_rotated.width()) *
                                image_input_rotated.height() * image_input_rotated.bytes_per_pixel();
        timer.add_step("rotate images", static_cast<int>(std::min<long long>(bytes, INT_MAX)));
    }

    // 6.
    subject_edge_points.fill(QPoint(-1, -1));

    // 7. A fast run keeps the crop inside the brush mask.
    if (fast) {
        // The corner stays and the far edge moves in: x 900 and width 200 on a mask 1000 wide
        // leave width 100.
        if (rect_crop.x() + rect_crop.width() > image_mask_brush.width) {
            rect_crop.setWidth(image_mask_brush.width - rect_crop.x());
        }
        if (rect_crop.y() + rect_crop.height() > image_mask_brush.height) {
            rect_crop.setHeight(image_mask_brush.height - rect_crop.y());
        }
    }

    // 8. and 9.
    const sv_bounds::extremes found = sv_bounds::scan_subject(
        image_mask_optimized, image_mask_brush, image_mask_stain, rect_crop, mask_shift, fast);
    subject_edge_points = found.points;
    // Without a find subject_rect keeps its last value, while subject_box falls back to the whole
    // photo. Both corners belong to the rectangle, so left 10 and right 19 make it 10 wide.
    if (found.found()) {
        subject_rect = QRect(QPoint(found.left, found.top), QPoint(found.right, found.bottom));
    }

    // 10. A fast run leaves a full run 200 ms later; the timer goes with
    // the window.
    state.last_end = state.now();
    if (fast) {
        // The follow-up is neither fast nor forced, so it queues no further run and obeys the 100
        // ms limit. When a burst of fast runs has queued several, those that fire just after a
        // finished run return early.
        QTimer::singleShot(200, this, [this] {
            border_shrink(false, false);
            repaint_view(graphics_view);
        });
    }

    // 11.
    state.busy.store(false);
    repaint_view(graphics_view);
}

// Scans in full mode, without the busy flag, the pause or the rotation step of border_shrink, so
// the rotated photo and the masks must be up to date before the call.
QRect MainWindow::subject_box()
{
    const QSize photo(image_input_rotated.width(), image_input_rotated.height());
    const auto fits = [photo](const mask_image& mask) {
        return mask.width == photo.width() && mask.height == photo.height();
    };
    sv_bounds::extremes found = sv_bounds::extremes::none_found(photo.width(), photo.height());
    if (photo.isEmpty()) {
        subject_edge_points = found.points;
        subject_rect = QRect();
        return subject_rect;
    }
    if (fits(image_mask_optimized) && fits(image_mask_brush) && fits(image_mask_stain)) {
        found = sv_bounds::scan_subject(
            image_mask_optimized, image_mask_brush, image_mask_stain, rect_crop, mask_shift, false);
    }
    subject_edge_points = found.points;
    subject_rect = found.found() ? QRect(QPoint(found.left, found.top), QPoint(found.right, found.bottom))
                                 : QRect(QPoint(0, 0), photo);
    return subject_rect;
}

void MainWindow::mask_shrink()
{
    if (image_mask_rotated.size == 0 || image_mask_brush.size == 0) {
        return;
    }
    rect_crop_manual = false;
    olv::step_timer timer("mask_shrink", true, 0);

    // The box of columns and rows 51 .. 447 of a 500 x 500 grid, widened by
    // 5 pixels on every side.
    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    // Scale from the grid to the photo. For 1000 x 1500 pixels sx is 2 and sy is 3, the inner box
    // is 794 x 1191, and the crop starts at (97, 148) and measures 804 x 1201.
    const float sx = static_cast<float>(w) / 500.0f;
    const float sy = static_cast<float>(h) / 500.0f;
    const int box_h = static_cast<int>(397.0f * sy);
    const int box_w = static_cast<int>(397.0f * sx);
    if (box_h < 2 || box_w < 2) {
        rect_crop = QRectF(0.0, 0.0, w, h);
        return;
    }
    const int width = std::min(box_w + 10, w);
    const int height = std::min(box_h + 10, h);
    // At least 5, so that taking off the margin cannot give a negative corner: a width of 40 gives
    // 4, raised to 5, and the crop starts at 0.
    const int px = std::max(static_cast<int>(51.0f * sx), 5);
    const int py = std::max(static_cast<int>(51.0f * sy), 5);
    rect_crop = QRectF(px - 5, py - 5, width, height);
}
