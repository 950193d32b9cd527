#pragma once

// The arithmetic of the main view and its scene item, kept apart from the
// widgets so that it can be checked without painting: the checkerboard tile,
// the wheel's step factor and limits, the zoom percentages, the overlay pen
// widths, the composite's source rectangle and the subject arrows.

#include <QImage>
#include <QLineF>
#include <QPoint>
#include <QSize>
#include <QTransform>
#include <Qt>

#include <array>
#include <cstdint>
#include <optional>

namespace sv_view {

// A 2s x 2s ARGB32 tile filled with colour_1, the top-right and bottom-left
// s x s quadrants with colour_2. The colours are written as given (no
// blending). A size of 0 or less, or one whose tile cannot be made, gives an
// empty image.
QImage grid_tile(std::uint32_t colour_1, std::uint32_t colour_2, int size);

// The wheel's step factor: speed x (delta_y / 600) / 100 + 1 in double
// precision, kept as a float; above 10 it is 1.2, else below 0.1 it is 0.8.
float wheel_step_factor(int speed, int delta_y);

// The photo's new scale on the background after a wheel step of factor f:
// (g + 1) x scale with g = (f - 1) / 40 while Shift is held, else
// (f - 1) x 0.5; limited to 0.001 ... 1000.
float photo_scale_after_step(float f, float scale, bool shift);

// The lowest zoom of the main view: 100 / longest_side, so that the longest
// side of the image shown spans 100 screen pixels. Without a photo, or
// without an image to measure (longest_side below 1), 0.001.
double lowest_zoom(int longest_side, bool photo_loaded);

// The longest side of the image a view shows, which lowest_zoom takes: the
// background as read in view mode 2; the longer of the photo's and the
// background's longest sides in mode 3 over a loaded background image
// (background type 3); the output in mode 4 when there is one; else the
// photo. An empty size stands for an image that is not there.
int shown_longest_side(int view_mode, int background_type, QSize photo, QSize background, QSize output);

// The view's transform within the zoom limits: the identity when its
// horizontal scale m is negative; both scale entries at lowest when m is
// below it, at 100 when m is above 100, every other entry kept; else as it
// is.
QTransform limited_transform(const QTransform& transform, double lowest);

// The step of the offset and mask-shift arrows for the held modifiers: 500
// with Alt, else 100 with Control, else 10 with Shift, else 1.
int shift_value(Qt::KeyboardModifiers modifiers);

// The percentage MainWindow::zoom sets: 100 for a value that is not a
// number, above 10000, or 0.01 or less; else the value.
float sanitised_zoom_percent(float percent);

// The percentage that follows a fit to the window at horizontal scale m:
// 10000 above 100, 10 below 0.1, 100 when m is not a number, else m x 100.
float fit_zoom_percent(double m);

// The overlay pen width int(2 / s) in scene pixels; 0 (Qt's cosmetic
// one-pixel line) when 2 / s is not finite or beyond the int range.
int pen_width(float s);
// The fractional pen width 2 / s; 0 when it is not finite.
double fine_pen_width(float s);

// Corners (inclusive) of the part of the main image that the composite
// stretches over the whole background.
struct source_corners
{
    int x1;
    int y1;
    int x2;
    int y2;
};

// The composite's source corners for a background of bw x bh, a main image
// of rw x rh, the photo's offset on the background and its scale p (single
// precision, truncation toward zero). Nothing when a size or the scale is 0
// or less, the scale is not finite, or a value is not finite or lies
// outside the int range (a tiny restored scale, a huge offset, ...): the
// composite then draws only the background.
std::optional<source_corners> composite_source(int bw, int bh, int rw, int rh, QPoint offset, float p);

// The subject edge points in the order MainWindow::subject_edge_points
// keeps them.
enum class subject_side
{
    leftmost = 0,
    rightmost = 1,
    topmost = 2,
    bottommost = 3,
};

// The three lines of the arrow that points at the subject pixel from outside
// at view scale s, in drawing order: the shaft, then the two head strokes
// (the one toward smaller coordinates first). Each line runs to the tip.
std::array<QLineF, 3> arrow_lines(subject_side side, QPoint point, float s);

} // namespace sv_view
