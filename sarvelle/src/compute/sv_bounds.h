#pragma once

// The subject's bounds in the working mask (the scan behind
// MainWindow::border_shrink), the rotation angle of the photo and its masks,
// and the process-wide state of border_shrink with the clock it reads.

#include "olv/image/image_simple.h"

#include <QPoint>
#include <QRectF>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

class MainWindow;

namespace sv_bounds {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// Subject value of a pixel from its working-mask, brush and stain values:
// o + a(b) + a(s), a(u) = 0 for u = 127 and 2u - 255 otherwise. The pixel
// belongs to the subject when the value is above 0.
inline int subject_value(unsigned char working, unsigned char brush, unsigned char stain)
{
    const int b = brush == 127 ? 0 : 2 * static_cast<int>(brush) - 255;
    const int s = stain == 127 ? 0 : 2 * static_cast<int>(stain) - 255;
    return static_cast<int>(working) + b + s;
}

// What a scan found: the leftmost, rightmost, topmost and bottommost
// column or row, and the pixel of each (left, right, top, bottom point;
// (-1, -1) where none was recorded). Before anything is found left is the
// mask width, right 0, top the mask height and bottom 0; a value moves only
// when a pixel lies strictly further out, so a subject only in column 0
// leaves the right point at (-1, -1) (and one only in row 0 the bottom
// point).
struct extremes
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    std::array<QPoint, 4> points{{QPoint(-1, -1), QPoint(-1, -1), QPoint(-1, -1), QPoint(-1, -1)}};

    // Nothing found yet on a mask of width x height.
    static extremes none_found(int width, int height)
    {
        extremes e;
        e.left = width;
        e.top = height;
        return e;
    }

    // A subject pixel was found: the box (left, top)-(right, bottom) holds.
    bool found() const { return left <= right && top <= bottom; }

    // Takes each of other's four values, with its point, that lies strictly
    // further out than this one's.
    void take_further(const extremes& other)
    {
        const bool further[4] = {other.left < left, other.right > right, other.top < top, other.bottom > bottom};
        int* const values[4] = {&left, &right, &top, &bottom};
        const int others[4] = {other.left, other.right, other.top, other.bottom};
        for (int i = 0; i < 4; ++i) {
            if (further[i]) {
                *values[i] = others[i];
                points[static_cast<std::size_t>(i)] = other.points[static_cast<std::size_t>(i)];
            }
        }
    }
};

// Scans the working mask with its brush and stain masks (all three of one
// size) for subject pixels in row bands ("custom_core_count" of them) and
// merges the bands' results. The scan area is the crop rectangle moved by
// -shift: rows from the crop's top (nearest integer in single precision,
// halves away from zero, at least the band's first row) while the row is
// at most top + height; columns from the crop's left (the same rounding, at
// least 0) to the last mask column while the column is at most left + width
// (coarse: below it). The full scan visits every pixel of that area, the
// coarse scan every tenth column of every tenth row of each band. A crop
// with a value that is not finite scans the whole mask; values far outside
// the mask are limited first. Masks of different sizes or without pixels
// give the empty result.
//
// Within a band the left and right points are the topmost pixels of their
// columns and the top and bottom points the leftmost pixels of their rows;
// of several bands with the same extreme column or row, the one merged
// first keeps its point.
extremes scan_subject(const mask_image& working, const mask_image& brush, const mask_image& stain, const QRectF& crop,
    QPoint shift, bool coarse);

// The rotation of the photo and its masks in degrees: the rotation dial's
// value / 1000 (0 without the dial) plus the correction angle.
float rotation_angle(const MainWindow& window);

// True when the image holds pixels and not all of them are equal.
bool holds_varied_pixels(const mask_image& image);

// The AI mask ai turned by angle for the window's combined rotated mask
// (bilinear when cb_rotation_bilinear is checked; a copy at 0). Nothing of
// the window changes; throws std::bad_alloc where memory cannot hold it.
mask_image combined_rotated(const MainWindow& window, const mask_image& ai, float angle);

// Makes rotated (the window's AI mask turned by the angle in force) its
// combined rotated mask, with the readiness of the AI mask and shadow and
// the AI progress they give, asking for no memory.
void take_combined_rotated(MainWindow& window, mask_image&& rotated);

// The state border_shrink keeps for the whole process. GUI thread only, but
// the busy flag is exchanged atomically.
struct shrink_state
{
    std::atomic<bool> busy{false};
    // When the last run ended.
    std::chrono::steady_clock::time_point last_end{};
    // True until the first run starts.
    bool first_run = true;
    // The clock of the throttle; empty means std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock;

    std::chrono::steady_clock::time_point now() const
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }
};

shrink_state& state();

} // namespace sv_bounds
