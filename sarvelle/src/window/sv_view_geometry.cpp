/*
 * Stateless arithmetic for zooming, compositing and overlay drawing, with inputs passed in as
 * plain values. shown_longest_side yields the length from which lowest_zoom derives a lower bound
 * of the kind limited_transform applies. Results that cannot be represented come back as a null
 * image, an empty optional or a width of 0, which is why floats are range-checked before they
 * become ints.
 */
#include "window/sv_view_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sv_view {

namespace {

// Whether a float value can be truncated to an int without leaving the int
// range (it must be finite and lie strictly between INT_MIN - 1 and
// INT_MAX + 1).
bool truncates_to_int(double value)
{
    // Both bounds are exact in double, so 2147483647.9 passes and truncates to INT_MAX, while
    // 2147483648.0 is refused; converting that to int would be undefined.
    return std::isfinite(value) && value > static_cast<double>(INT_MIN) - 1.0
        && value < static_cast<double>(INT_MAX) + 1.0;
}

void fill_block(QImage& image, int x0, int y0, int size, std::uint32_t colour)
{
    // The block is not clipped, so the caller has to keep it inside the image. The cast relies on
    // four bytes per pixel, as Format_ARGB32 has.
    for (int y = y0; y < y0 + size; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = x0; x < x0 + size; ++x) {
            row[x] = colour;
        }
    }
}

} // namespace

QImage grid_tile(std::uint32_t colour_1, std::uint32_t colour_2, int size)
{
    // Twice the size must be an int; a tile beyond that cannot be made.
    if (size <= 0 || size > INT_MAX / 2) {
        return QImage();
    }
    QImage tile(2 * size, 2 * size, QImage::Format_ARGB32);
    if (tile.isNull()) {
        return tile;
    }
    tile.fill(colour_1);
    fill_block(tile, size, 0, size, colour_2);
    fill_block(tile, 0, size, size, colour_2);
    return tile;
}

float wheel_step_factor(int speed, int delta_y)
{
    // With speed 50, a delta of 120 gives 50 x 0.2 / 100 + 1 = 1.1, and a delta of -120 gives 0.9.
    const float f = static_cast<float>(
        static_cast<double>(speed) * (static_cast<double>(delta_y) / 600.0) / 100.0 + 1.0);
    if (f > 10.0f) {
        return 1.2f;
    }
    if (f < 0.1f) {
        return 0.8f;
    }
    return f;
}

float photo_scale_after_step(float f, float scale, bool shift)
{
    // For f = 1.1 at scale 2, g is 0.05 and the result 2.1; with Shift, g is 0.0025 and the result
    // 2.005.
    const float g = shift ? (f - 1.0f) / 40.0f : (f - 1.0f) * 0.5f;
    float result = (g + 1.0f) * scale;
    if (result < 0.001f) {
        result = 0.001f;
    } else if (result > 1000.0f) {
        result = 1000.0f;
    }
    return result;
}

double lowest_zoom(int longest_side, bool photo_loaded)
{
    if (!photo_loaded || longest_side < 1) {
        return 0.001;
    }
    return 100.0 / static_cast<double>(longest_side);
}

int shown_longest_side(int view_mode, int background_type, QSize photo, QSize background, QSize output)
{
    const int photo_side = photo.isEmpty() ? 0 : std::max(photo.width(), photo.height());
    const int background_side = background.isEmpty() ? 0 : std::max(background.width(), background.height());
    if (view_mode == 2) {
        return background_side;
    }
    if (view_mode == 3 && background_type == 3 && !background.isEmpty()) {
        return std::max(photo_side, background_side);
    }
    if (view_mode == 4 && !output.isEmpty()) {
        return std::max(output.width(), output.height());
    }
    return photo_side;
}

QTransform limited_transform(const QTransform& transform, double lowest)
{
    const double m = transform.m11();
    double limit = 0.0;
    if (m < 0.0) {
        return QTransform();
    }
    if (m < lowest) {
        limit = lowest;
    } else if (m > 100.0) {
        limit = 100.0;
    } else {
        return transform;
    }
    return QTransform(limit, transform.m12(), transform.m13(), transform.m21(), limit, transform.m23(),
        transform.m31(), transform.m32(), transform.m33());
}

int shift_value(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::AltModifier) {
        return 500;
    }
    if (modifiers & Qt::ControlModifier) {
        return 100;
    }
    if (modifiers & Qt::ShiftModifier) {
        return 10;
    }
    return 1;
}

float sanitised_zoom_percent(float percent)
{
    if (std::isnan(percent) || percent > 10000.0f || percent <= 0.01f) {
        return 100.0f;
    }
    return percent;
}

float fit_zoom_percent(double m)
{
    if (m > 100.0) {
        return 10000.0f;
    }
    if (m < 0.1) {
        return 10.0f;
    }
    if (std::isnan(m)) {
        return 100.0f;
    }
    return static_cast<float>(m * 100.0);
}

int pen_width(float s)
{
    // Truncation makes the line cosmetic for s above 2 as well: s = 0.5 gives a width of 4, but s
    // = 3 gives 0.67 and so 0.
    const float width = 2.0f / s;
    if (!truncates_to_int(width)) {
        return 0;
    }
    return static_cast<int>(width);
}

double fine_pen_width(float s)
{
    const float width = 2.0f / s;
    return std::isfinite(width) ? static_cast<double>(width) : 0.0;
}

std::optional<source_corners> composite_source(int bw, int bh, int rw, int rh, QPoint offset, float p)
{
    if (bw <= 0 || bh <= 0 || rw <= 0 || rh <= 0 || !(p > 0.0f) || !std::isfinite(p)) {
        return std::nullopt;
    }
    const float fbw = static_cast<float>(bw);
    const float fbh = static_cast<float>(bh);
    const float frw = static_cast<float>(rw);
    const float frh = static_cast<float>(rh);
    // k is background pixels per main image pixel, by width. Dividing the offset by k and p turns
    // it into main image pixels; the aspect factor reduces h to frw / p x fbh / fbw, so the source
    // has the background's proportions. Background 2000 x 1000, image 1000 x 800, offset (200,
    // 100) and p = 0.5 give k = 2, start (-200, -100), w = 2000, h = 1000 and corners (-200, -100)
    // to (1799, 899).
    const float k = fbw / frw;
    const float x1 = -static_cast<float>(offset.x()) / k / p;
    const float y1 = -static_cast<float>(offset.y()) / k / p;
    const float w = frw / p;
    const float h = frh / p * ((frw / frh) / (fbw / fbh));
    for (float value : {x1, y1, w, h}) {
        if (!truncates_to_int(value)) {
            return std::nullopt;
        }
    }
    // The sums use 64 bits because a start and a size that each fit an int can together exceed it;
    // the - 1 makes the second corner inclusive.
    const std::int64_t ix1 = static_cast<int>(x1);
    const std::int64_t iy1 = static_cast<int>(y1);
    const std::int64_t ix2 = ix1 - 1 + static_cast<int>(w);
    const std::int64_t iy2 = iy1 - 1 + static_cast<int>(h);
    if (ix2 < INT_MIN || ix2 > INT_MAX || iy2 < INT_MIN || iy2 > INT_MAX) {
        return std::nullopt;
    }
    return source_corners{static_cast<int>(ix1), static_cast<int>(iy1), static_cast<int>(ix2),
        static_cast<int>(iy2)};
}

std::array<QLineF, 3> arrow_lines(subject_side side, QPoint point, float s)
{
    const double x = point.x();
    const double y = point.y();
    // Lengths are divided by the scale so that the arrow keeps its size on screen. The 0.5 centres
    // it on the pixel, and the right and bottom sides add 1.0 to start from the pixel's far edge.
    // At s = 2 a rightmost point (10, 5) gets its tip at (11.5, 5.5) and a shaft starting at x =
    // 31.
    const double sd = static_cast<double>(s);
    const double one = 1.0 / sd;
    const double shaft = 40.0 / sd;
    const double back = 20.0 / sd;
    const double wide = 15.0 / sd;
    QPointF tip;
    QPointF start;
    QPointF head_1;
    QPointF head_2;
    switch (side) {
    case subject_side::leftmost:
        tip = QPointF(x - one, y + 0.5);
        start = QPointF(x - shaft, y + 0.5);
        head_1 = QPointF(x - back, y + 0.5 - wide);
        head_2 = QPointF(x - back, y + 0.5 + wide);
        break;
    case subject_side::rightmost:
        tip = QPointF(x + 1.0 + one, y + 0.5);
        start = QPointF(x + 1.0 + shaft, y + 0.5);
        head_1 = QPointF(x + 1.0 + back, y + 0.5 - wide);
        head_2 = QPointF(x + 1.0 + back, y + 0.5 + wide);
        break;
    case subject_side::topmost:
        tip = QPointF(x + 0.5, y - one);
        start = QPointF(x + 0.5, y - shaft);
        head_1 = QPointF(x + 0.5 - wide, y - back);
        head_2 = QPointF(x + 0.5 + wide, y - back);
        break;
    case subject_side::bottommost:
        tip = QPointF(x + 0.5, y + 1.0 + one);
        start = QPointF(x + 0.5, y + 1.0 + shaft);
        head_1 = QPointF(x + 0.5 - wide, y + 1.0 + back);
        head_2 = QPointF(x + 0.5 + wide, y + 1.0 + back);
        break;
    }
    return {QLineF(start, tip), QLineF(head_1, tip), QLineF(head_2, tip)};
}

} // namespace sv_view
