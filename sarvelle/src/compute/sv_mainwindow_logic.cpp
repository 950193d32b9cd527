// The compute pass driver: MainWindow::update_images settles the parameter
// block and the crop, picks the build of the pass, composes the output
// preview and refreshes the views and the photo's thumbnail. Also the
// control readers and the helpers that both builds of the pass share.

#include "compute/sv_compute_pass.h"
#include "compute/sv_control_values.h"
#include "window/sv_refinement_field.h"
#include "workflow/sv_brush_file.h"

#include "olv/core/debug_output.h"
#include "olv/core/simd_availability.h"
#include "olv/mask/mask_filters.h"
#include "olv/widgets/fader.h"

#include <QAbstractButton>
#include <QGraphicsScene>
#include <QLayout>
#include <QLayoutItem>
#include <QLineEdit>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

// ---------------------------------------------------------------------------
// Control readers

namespace sv_controls {

bool is_on(const QAbstractButton* button)
{
    return button != nullptr && button->isChecked();
}

int field_count(const QLineEdit* field)
{
    if (field == nullptr) {
        return 0;
    }
    bool ok = false;
    // A number beyond the int range also clears ok, so "99999999999" reads as 0 just as "12.5"
    // does.
    const int value = field->text().trimmed().toInt(&ok);
    return ok && value > 0 ? value : 0;
}

int refinement_count(const QLineEdit* field)
{
    int value = 0;
    return sv_mask_cell::value_in_use(field, value) ? value : field_count(field);
}

bool ratio_term(const QLineEdit* field, double& value)
{
    return sv_mask_cell::number_in_use(field, value) || field_positive_float(field, value);
}

bool field_positive_float(const QLineEdit* field, double& value)
{
    if (field == nullptr) {
        return false;
    }
    bool ok = false;
    // Read in float precision and widened afterwards, so "1.1" arrives as the nearest float, not
    // the nearest double. On failure value is left untouched.
    const float read = field->text().trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(read) || !(read > 0.0f)) {
        return false;
    }
    value = static_cast<double>(read);
    return true;
}

int fader_value(const olv::fader* fader)
{
    if (fader == nullptr) {
        return 0;
    }
    const float value = fader->current_value();
    // lround takes halves away from zero (2.5 gives 3) and has no defined result for NaN or
    // infinity, hence the test first.
    return std::isfinite(value) ? static_cast<int>(std::lround(value)) : 0;
}

} // namespace sv_controls

// ---------------------------------------------------------------------------
// Shared helpers

namespace sv_compute {

// Fits the window's crop m and the block's crop p to the ratio, in place. The height leads and the
// width follows from it, so the vertical trims must come before the widths are formed. The two
// boxes are trimmed differently: p at the bottom edge, m at the top.
void apply_fixed_aspect(crop_box& m, crop_box& p, double numerator, double denominator, int w, int h, int wp)
{
    const double width = w;
    const double height = h;
    // A box that just touches the bottom is trimmed too: y 100 and height 750 in a photo 800 high
    // leave height 699, ending at 799.
    if (p.y + p.height >= height) {
        p.height = height - 1.0 - p.y;
    }
    if (m.y < 0.0) {
        m.height = m.height + m.y;
        m.y = 0.0;
    }
    // Height 600 at 3:2 gives width 900.
    m.width = m.height * numerator / denominator;
    p.width = numerator * p.height / denominator;
    // A box past the right edge is moved, not narrowed, which keeps the ratio: x 300 and width 900
    // in a photo 1000 wide give x 100.
    if (m.x + m.width > width) {
        m.x = width - m.width;
    }
    // The block may carry a photo of its own, so p is held to that photo's width wp and not to w.
    if (p.x + p.width > static_cast<double>(wp)) {
        p.x = static_cast<double>(wp) - p.width;
    }
    // Must follow the shift above, which can push x below 0: width 1200 in a photo 1000 wide gives
    // x -200, then x 0 and width 1000.
    if (m.x < 0.0) {
        m.width = m.width + m.x;
        m.x = 0.0;
    }
    if (p.x < 0.0) {
        p.width = p.width + p.x;
        p.x = 0.0;
    }
    if (m.width > width) {
        m.width = width;
        m.height = static_cast<double>(
            static_cast<float>(denominator) * static_cast<float>(w) / static_cast<float>(numerator));
    }
}

// One value that is not finite discards the whole rectangle, since the other three mean little
// without it. Finite values are held to plus or minus 2^28, so that a corner plus a size still
// fits an int.
QRectF sanitised_crop(const QRectF& crop, int w, int h)
{
    const double values[4] = {crop.x(), crop.y(), crop.width(), crop.height()};
    for (double v : values) {
        if (!std::isfinite(v)) {
            return QRectF(0.0, 0.0, w, h);
        }
    }
    constexpr double limit = static_cast<double>(1 << 28);
    auto limited = [limit](double v) { return std::min(limit, std::max(-limit, v)); };
    return QRectF(limited(values[0]), limited(values[1]), limited(values[2]), limited(values[3]));
}

QRect normalised_region(const QRect& rect, int w, int h)
{
    // isNull is true for a default QRect, with width and height both 0; such a rect stands for the
    // whole photo.
    if (rect.isNull()) {
        return QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
    }
    // 64-bit: the corners may be anywhere in the int range.
    long long left = rect.left();
    long long top = rect.top();
    long long right = rect.right();
    long long bottom = rect.bottom();
    long long width = right - left + 1;
    long long height = bottom - top + 1;
    // The size was taken before the corner moves, so a rect that starts outside is shifted in
    // rather than cut: columns -10 .. 20 (31 wide) become 0 .. 30 if the photo is wide enough.
    left = std::max(0LL, left);
    top = std::max(0LL, top);
    width = std::min(width, w - left);
    height = std::min(height, h - top);
    right = left + width - 1;
    bottom = top + height - 1;
    // A rect wholly to the right of the photo comes out reversed. Columns 120 .. 129 at w 100 give
    // width -20 and right 99; the swap makes 99 .. 120 and the limit below leaves column 99.
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    auto limit = [](long long v, int last) { return std::max(0LL, std::min(v, static_cast<long long>(last))); };
    left = limit(left, w - 1);
    right = limit(right, w - 1);
    top = limit(top, h - 1);
    bottom = limit(bottom, h - 1);
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
        QPoint(static_cast<int>(right), static_cast<int>(bottom)));
}

QString thumbnail_key(const QString& path)
{
    return sv_brush_file::key_for(path);
}

// Fits the photo into 75 x 50, whose own ratio is 1.5. 6000 x 3000 has ratio 2 and gives 75 x 37;
// 3000 x 4000 has 0.75 and gives 37 x 50. Very long photos would reach 0 on the short side, so
// each side is at least 1.
QSize thumbnail_size(int w, int h)
{
    const double a = static_cast<double>(w) / static_cast<double>(h);
    int tw = 75;
    int th = 50;
    if (a > 1.5) {
        th = static_cast<int>(75.0 / a);
    } else {
        tw = static_cast<int>(a * 50.0);
    }
    return QSize(std::max(1, tw), std::max(1, th));
}

// Returns true when the mask was replaced. Its old pixels are then gone and each byte holds fill;
// a mask that already has the size keeps its content.
bool bring_mask_to_size(olv::image_unified<olv::image_simple<1, unsigned char>>& mask, int w, int h,
    unsigned char fill)
{
    if (mask.width == w && mask.height == h) {
        return false;
    }
    olv::image_unified<olv::image_simple<1, unsigned char>> fresh(w, h, false);
    if (fresh.size != 0) {
        std::memset(fresh.data, fill, fresh.size);
    }
    mask = std::move(fresh);
    return true;
}

// Returns true when the image was replaced. The new pixels are not set here, so after true the
// caller has to write them before they are read.
bool bring_result_to_size(olv::image_unified<olv::image_crossbreed>& result, int w, int h)
{
    if (result.width() == w && result.height() == h) {
        return false;
    }
    // The QImage is taken over, not copied (the crossbreed's move copies).
    const QImage fresh = w > 0 && h > 0 ? QImage(w, h, QImage::Format_ARGB32) : QImage();
    // QImage reports a failed allocation by being null, not by throwing; without this test the
    // failure would pass for an empty result.
    if (w > 0 && h > 0 && fresh.isNull()) {
        throw std::bad_alloc();
    }
    // The assignment goes through the base type and brings in just the QImage, so the tags and
    // format flags of the earlier image are reset by hand below.
    static_cast<olv::image_crossbreed&>(result) = fresh;
    result.exif_tags.clear();
    result.is_jpeg = false;
    result.is_tiff = false;
    result.is_raw = false;
    return true;
}

// One value for the whole process, handed out by reference so that callers can change it. The
// start value -1 differs from any real radius, so the first refresh does its work.
int& last_background_radius()
{
    static int radius = -1;
    return radius;
}

void refresh_background(MainWindow& window, int radius)
{
    int& last = last_background_radius();
    if (radius != last || window.background_changed) {
        // Each rebuild starts from the original, so blur does not pile up when the radius changes.
        // The colour transform is applied before the blur, and the repeated box passes approach a
        // Gaussian blur.
        window.image_background = window.image_background_original;
        if (cmsHTRANSFORM transform = window.image_background_original.get_icc_profile_transform()) {
            window.image_background.apply_icc_profile(transform);
        }
        for (int i = 0; i < 5; ++i) {
            window.image_background.blur_box(radius, true, true);
        }
        window.image_background_view = window.image_background.to_crossbreed();
        window.update_external_image(window.image_background_view, window.image_background_external);
    }
    // The radius and the flag are settled after the work, so a rebuild that ends by an exception
    // is tried again on the next call.
    last = radius;
    window.background_changed = false;
}

void trace_driver(bool has_shadow, int tag)
{
    olv::debug_out() << "!!params->image_ai_shadow" << ": " << (has_shadow ? 1 : 0) << " " << tag << ": " << tag << " "
              << std::endl;
}

} // namespace sv_compute

// ---------------------------------------------------------------------------
// Driver

namespace sv_compute {

// Tells whether the mask carries any information: it compares with the first byte and stops at the
// first difference. An empty mask and one filled with a single value both give false.
bool mask_non_uniform(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    if (mask.size == 0 || mask.data == nullptr ||
        static_cast<long long>(mask.width) * static_cast<long long>(mask.height) <= 0) {
        return false;
    }
    const unsigned char* begin = mask.data;
    const unsigned char* end = begin + mask.size;
    const unsigned char first = *begin;
    return std::find_if(begin, end, [first](unsigned char v) { return v != first; }) != end;
}

// The block gets pointers to the window's masks, not copies, so it must not outlive the window,
// and what the pass writes through them lands in the window. A uniform shadow is passed as null,
// which the driver reads as no shadow.
void point_at_window_masks(MainWindow::update_images_parameters& params, MainWindow& window)
{
    params.image_mask_rotated = &window.image_mask_rotated;
    params.image_mask_stain = &window.image_mask_stain;
    params.image_mask_optimized = &window.image_mask_optimized;
    params.image_mask_brush = &window.image_mask_brush;
    params.image_mask_polygon = &window.image_mask_polygon;
    params.image_ai_shadow = mask_non_uniform(window.image_ai_shadow) ? &window.image_ai_shadow : nullptr;
}

// A view without ownership, and a writable one although the mask is const. Take it after
// bring_mask_to_size, which can replace the pixels it points to.
olv::image_access_w8 mask_access(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(mask.data), mask.width, mask.height, 0};
}

olv::image_access_argb32 photo_access(const olv::image_unified<olv::image_freeimage>& photo)
{
    if (photo.width() > 0 && photo.height() > 0 && photo.bytes_per_pixel() == 4) {
        return photo.to_image_access_argb32();
    }
    // An unusable photo keeps its size but has null data, so callers must test the pointer and not
    // just the dimensions.
    return olv::image_access_argb32{nullptr, std::max(photo.width(), 0), std::max(photo.height(), 0), 0};
}

// The data comes from window, while main_window is merely the pointer stored in the block; the
// driver passes instance there when it is set. A photo that cannot be used leaves the block's view
// as constructed, and update_images then stops at its own check.
std::unique_ptr<MainWindow::update_images_parameters> window_block(
    MainWindow& window, MainWindow* main_window, const QRect& rect)
{
    auto params = std::make_unique<MainWindow::update_images_parameters>();
    params->rect = rect;
    params->main_window = main_window;
    // The rotated photo feeds the pass when it holds 4-byte pixels and is
    // not empty.
    const auto& photo = window.image_input_rotated;
    if (static_cast<bool>(photo) && photo.bytes_per_pixel() == 4 && photo.width() > 0 && photo.height() > 0) {
        params->image_input_rotated = photo.to_image_access_argb32();
    }
    point_at_window_masks(*params, window);
    params->image_result = &window.image_result;
    params->rect_crop = window.rect_crop;
    params->use_view_options = true;
    params->mode = window.view_mode;
    return params;
}

} // namespace sv_compute

// Takes over the block; a null one asks for the default pass on the window's own images. The
// thumbnail and the brush settings note belong to that default pass alone.
void MainWindow::update_images(std::unique_ptr<update_images_parameters> params, bool fast_mode)
{
    // Called before any early return, so it also sees suspended calls, and the block it gets can
    // be null.
    if (update_images_observer) {
        update_images_observer(params.get(), fast_mode);
    }

    // 1. While suspended, only callers with a block of their own get a pass.
    if (updates_suspended && !params) {
        return;
    }

    // 2. The default block. Its pass draws the current photo into the view
    // (or, without one, nothing): strokes land on what the view shows.
    const bool built_block = !params;
    if (built_block) {
        busy_state.set_view_behind(false);
        if (image_mask_optimized.width != image_input_rotated.width() ||
            image_mask_optimized.height != image_input_rotated.height()) {
            olv::image_unified<olv::image_simple<1, unsigned char>> fresh(
                image_result.width(), image_result.height(), false);
            if (fresh.size != 0) {
                std::memset(fresh.data, 255, fresh.size);
            }
            image_mask_optimized = std::move(fresh);
        }
        params = sv_compute::window_block(*this, instance != nullptr ? instance : this, QRect());
    }
    const bool has_shadow = params->image_ai_shadow != nullptr;

    // 3.
    sv_compute::trace_driver(has_shadow, 1129);

    // 4.
    if (view_mode == 4) {
        // The result of this pass goes into the output composed in step 12, so the view options
        // are switched off for it.
        params->use_view_options = false;
    }

    // 5.
    if (image_output.isNull()) {
        image_output = olv::image_unified<olv::image_crossbreed>(100, 100, true);
    }

    // 6. No photo, or nothing a pass can read: an empty result.
    if (!image_input) {
        *params->image_result = olv::image_unified<olv::image_crossbreed>();
        return;
    }
    const olv::image_access_argb32& view = params->image_input_rotated;
    if (view.data == nullptr || view.width <= 0 || view.height <= 0) {
        qWarning("update_images: the rotated photo is empty or not 32 bits per pixel (%dx%d, %d bytes per pixel); "
                 "no pass",
            image_input_rotated.width(), image_input_rotated.height(), image_input_rotated.bytes_per_pixel());
        *params->image_result = olv::image_unified<olv::image_crossbreed>();
        return;
    }

    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    // Both crops are cleaned before the ratio step, whose comparisons are false for NaN and would
    // let it through.
    rect_crop = sv_compute::sanitised_crop(rect_crop, w, h);
    params->rect_crop = sv_compute::sanitised_crop(params->rect_crop, w, h);

    // 7. Fixed aspect ratio.
    double numerator = 0.0;
    double denominator = 0.0;
    // Both terms must read; while one of them cannot be read, the two crops stay as they are.
    if (sv_controls::is_on(cb_aspect_ratio) && sv_controls::is_on(cb_shrink_mask) &&
        sv_controls::ratio_term(le_aspect_ratio_numerator, numerator) &&
        sv_controls::ratio_term(le_aspect_ratio_denominator, denominator)) {
        sv_compute::crop_box m = sv_compute::crop_box::from(rect_crop);
        sv_compute::crop_box p = sv_compute::crop_box::from(params->rect_crop);
        sv_compute::apply_fixed_aspect(m, p, numerator, denominator, w, h, view.width);
        rect_crop = m.to_rect();
        params->rect_crop = p.to_rect();
    }

    // 8.
    sv_compute::trace_driver(has_shadow, 1170);

    // 9.
    if (!sv_controls::is_on(cb_shrink_mask)) {
        // Widens the window's crop alone; the block keeps the rect_crop it already holds.
        rect_crop = QRectF(0.0, 0.0, w, h);
    }

    // 10.
    calculate_gray_adjust();

    // 11. The build chosen by the processor, once per process.
    static const olv::simd_capabilities& capabilities = olv::get_simd_capabilities();
    if (capabilities.avx2) {
        update_images_avx2(*params, fast_mode);
    } else {
        update_images_sse2(*params, fast_mode);
    }
    sv_compute::trace_driver(has_shadow, 1189);

    // 12. Output preview.
    if (view_mode == 4) {
        QString name;
        if (graphics_view != nullptr && graphics_view->background_type == 3) {
            save_with_background(image_output, name, image_result);
        } else {
            save_without_background(image_output, name, image_result);
        }
        const QRectF preview(0.0, 0.0, image_output.width(), image_output.height());
        set_main_scene_rect(preview);
        if (navigation_view != nullptr) {
            navigation_view->setSceneRect(preview);
        }
        // The item's scene is null until it is added to one, and first() needs a list that is not
        // empty.
        if (scene_image_external != nullptr && scene_image_external->scene() != nullptr &&
            !scene_image_external->scene()->views().isEmpty()) {
            scene_image_external->scene()->views().first()->setSceneRect(preview);
        }
        // Follows the new scene rectangle, because fitInView can scroll only within it.
        if (navigation_view != nullptr && scene_image_main != nullptr) {
            navigation_view->fitInView(scene_image_main->boundingRect(), Qt::KeepAspectRatio);
        }
        if (scene_image_main != nullptr) {
            scene_image_main->update();
        }
        if (graphics_view != nullptr) {
            graphics_view->viewport()->update();
        }
        if (external_view != nullptr) {
            external_view->fit();
        }
    }

    // 13.
    if (scene_image_external != nullptr) {
        scene_image_external->update();
    }

    if (built_block) {
        note_brush_settings_shown();
    }

    // 14. Thumbnail of the current photo.
    if (!built_block || image_result.isNull()) {
        // The null test also keeps a 0 x 0 image from reaching the division in thumbnail_size.
        return;
    }
    const QString key = sv_compute::thumbnail_key(photo_file.path);
    // While the photo's key equals thumbnail_cache_key the stored thumbnail is left alone; this
    // method reads that key but does not set it.
    if (key == thumbnail_cache_key) {
        return;
    }
    const QSize size = sv_compute::thumbnail_size(image_result.width(), image_result.height());
    thumbnail_cache[key] = image_result.scaled_fast(size.width(), size.height());
    repaint_thumbnails();
}
