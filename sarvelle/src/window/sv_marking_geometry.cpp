/*
 * Converts scene points of the main view to photo pixels and does the brush, snap, region and
 * polygon arithmetic on them. window_mapping picks a scene_mapping from the window's state,
 * photo_point and photo_length apply it, and the brush and polygon functions then work in photo
 * pixels. Nothing is kept between calls. Floats are limited before they become ints, because
 * converting an out-of-range float to int is undefined in C++.
 */
#include "window/sv_marking_geometry.h"

#include "compute/sv_compute_pass.h"
#include "window/sv_refinement_field.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace sv_marking {

namespace {

// Coordinates beyond this round to ints safely and lie far outside any
// image, so that drawing there touches nothing.
constexpr float coordinate_limit = 1073741824.0f; // 2^30
constexpr float pi = 3.14159265358979323846f;
// Core radius and smoothness are limited to 2^24 pixels (longer than any
// image's side), which keeps every sum of a coordinate and a radius within
// the int range.
constexpr float radius_limit = 16777216.0f;

// A value within +-2^30; NaN gives 0.
float limited(float v)
{
    // NaN needs its own test: comparisons with it are false, so the min and max below would turn
    // it into -2^30 instead of 0.
    if (std::isnan(v)) {
        return 0.0f;
    }
    return std::max(-coordinate_limit, std::min(v, coordinate_limit));
}

// int(v) toward zero for a value limited to the int range; NaN gives 0.
int truncated(float v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // 2^31 is exact in float; the largest float below it truncates safely.
    if (v >= 2147483648.0f) {
        return 2147483647;
    }
    if (v <= -2147483648.0f) {
        return -2147483647 - 1;
    }
    return static_cast<int>(v);
}

bool positive_finite(float v)
{
    return v > 0.0f && std::isfinite(v);
}

} // namespace

std::optional<QPointF> scene_mapping::photo_point(QPointF scene) const
{
    float x = static_cast<float>(scene.x());
    float y = static_cast<float>(scene.y());
    if (converted) {
        if (!converts()) {
            return std::nullopt;
        }
        // Undoes to_scene: the offset comes off before the scale is divided out. With r = 2, p =
        // 0.25 and an offset of 100, scene x 150 gives 50 / 2 / 0.25 = 100.
        x = (x - static_cast<float>(offset.x())) / r / p;
        y = (y - static_cast<float>(offset.y())) / r / p;
    }
    if (std::isnan(x) || std::isnan(y)) {
        return std::nullopt;
    }
    return QPointF(limited(x), limited(y));
}

bool scene_mapping::converts() const
{
    return converted && positive_finite(r) && positive_finite(p);
}

QPointF scene_mapping::to_scene(QPointF photo) const
{
    if (!converts()) {
        return photo;
    }
    // The product is taken in double, so large coordinates lose less precision on the way back to
    // the scene.
    const double k = static_cast<double>(r) * static_cast<double>(p);
    return QPointF(photo.x() * k + offset.x(), photo.y() * k + offset.y());
}

float scene_mapping::photo_length(float scene_length) const
{
    return converts() ? scene_length / p / r : scene_length;
}

float scene_mapping::view_pixels_per_photo_pixel(float s) const
{
    // Tests converted alone, not converts(), so a mapping whose r is 0 gives 0 here rather than s.
    return converted ? s * r * p : s;
}

scene_mapping composite_mapping(int background_width, int result_width, QPoint offset_shown, float photo_scale)
{
    scene_mapping mapping;
    mapping.converted = true;
    // A result width of 0 would make r infinite: the mapping then places
    // nothing (photo_point gives nothing).
    mapping.r = result_width > 0 ? static_cast<float>(background_width) / static_cast<float>(result_width) : 0.0f;
    mapping.p = photo_scale;
    mapping.offset = QPointF(offset_shown);
    return mapping;
}

scene_mapping window_mapping(const MainWindow& window)
{
    // The pointer test must stay ahead of the background_type read, which dereferences
    // graphics_view.
    const bool composite_on_image = window.view_mode == 3 && window.graphics_view != nullptr &&
                                    window.graphics_view->background_type == 3 &&
                                    static_cast<bool>(window.image_background) && window.image_background.width() > 0;
    if (!composite_on_image) {
        return scene_mapping{};
    }
    const scene_image* item = window.scene_image_main;
    // Without a photo item the photo counts as unshifted and unscaled, so only the width ratio r
    // acts.
    return composite_mapping(window.image_background.width(), window.image_result.width(),
        item != nullptr ? item->photo_offset_shown : QPoint(0, 0), item != nullptr ? item->photo_scale : 1.0f);
}

bool photo_loaded(const MainWindow& window)
{
    return window.image_input_rotated.width() > 0 && window.image_input_rotated.height() > 0;
}

float smoothness_from_text(const QString& text)
{
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok || !std::isfinite(value) || value < 0.0f) {
        return 0.0f;
    }
    return value;
}

float smoothness_of(const QLineEdit* field)
{
    double value = 0.0;
    if (sv_mask_cell::number_in_use(field, value)) {
        return static_cast<float>(value);
    }
    return field != nullptr ? smoothness_from_text(field->text()) : 0.0f;
}

brush_shape brush_shape_for(float width, float smoothness)
{
    brush_shape shape;
    const float half = width * 0.5f;
    if (half > 0.0f && !std::isnan(half)) {
        // The core is cut to whole pixels while the smoothness keeps its fraction. Width 41 gives
        // half 20.5 and core 20; with smoothness 5, outer is 25 and fraction 0.8. A width below 2
        // leaves a core of 0.
        shape.core = static_cast<float>(truncated(std::min(half, radius_limit)));
    }
    const float sm = std::isfinite(smoothness) && smoothness > 0.0f ? std::min(smoothness, radius_limit) : 0.0f;
    shape.outer = shape.core + sm;
    shape.fraction = shape.outer > 0.0f ? shape.core / shape.outer : 0.0f;
    return shape;
}

QPoint snapped_end(QPointF start, QPoint end)
{
    const float sx = limited(static_cast<float>(start.x()));
    const float sy = limited(static_cast<float>(start.y()));
    const float dx = static_cast<float>(end.x()) - sx;
    const float dy = static_cast<float>(end.y()) - sy;
    // With dx as the first argument the angle is measured from the +y axis, which is why x takes
    // the sine and y the cosine below. From (0, 0) to (100, 10) it is about 84.3 degrees, snaps to
    // 90, and the end becomes (100, 0). Equal points give length 0, so the end is the rounded
    // start.
    const float a = std::atan2(dx, dy) * 180.0f / pi;
    const float snapped = 15.0f * static_cast<float>(std::lroundf(a / 15.0f));
    const float length = std::sqrt(dx * dx + dy * dy);
    const float radians = snapped * pi / 180.0f;
    return QPoint(static_cast<int>(std::lroundf(limited(sx + length * std::sin(radians)))),
        static_cast<int>(std::lroundf(limited(sy + length * std::cos(radians)))));
}

QRect segment_region(QPoint end, QPointF start, float outer)
{
    outer = std::isnan(outer) ? 0.0f : std::max(0.0f, std::min(outer, 2.0f * radius_limit));
    const float ex = static_cast<float>(end.x());
    const float ey = static_cast<float>(end.y());
    const float sx = static_cast<float>(start.x());
    const float sy = static_cast<float>(start.y());
    // QRect built from two corners includes both, so it spans one pixel more than the width-based
    // one below: at 10 with radius 3 this covers 7 to 13, the other 7 to 12.
    const QRect around_end(QPoint(truncated(ex - outer), truncated(ey - outer)),
        QPoint(truncated(ex + outer), truncated(ey + outer)));
    const QRect around_start(
        truncated(sx - outer), truncated(sy - outer), truncated(2.0f * outer), truncated(2.0f * outer));
    return around_end.united(around_start);
}

std::pair<float, float> polygon_point(QPointF photo, int w, int h)
{
    auto fraction = [](double v, int size) {
        const float f = static_cast<float>(v) / static_cast<float>(size);
        // A point may lie up to half a photo outside each edge: x = -150 on a width of 200 is
        // -0.75 and becomes -0.5.
        return std::max(-0.5f, std::min(f, 1.5f));
    };
    return {fraction(photo.x(), w), fraction(photo.y(), h)};
}

bool point_hit(const std::pair<float, float>& point, int w, int h, QPointF photo, float radius)
{
    const float dx = point.first * static_cast<float>(w) - static_cast<float>(photo.x());
    const float dy = point.second * static_cast<float>(h) - static_cast<float>(photo.y());
    // Both comparisons are strict, so a point exactly radius away on either axis misses, and a
    // radius of 0 never hits.
    return std::fabs(dx) < radius && std::fabs(dy) < radius;
}

std::unique_ptr<MainWindow::update_images_parameters> region_block(MainWindow& window, const QRect& region)
{
    return sv_compute::window_block(window, &window, region);
}

} // namespace sv_marking
