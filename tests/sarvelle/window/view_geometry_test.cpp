// The arithmetic of the main view and its item without painting: the
// checkerboard tile, the wheel's step factor, the photo-scale step, the zoom
// limits, the zoom percentages, the overlay pens, the composite's source
// rectangle and the subject arrows.
#include "window/sv_view_geometry.h"

#include <gtest/gtest.h>

#include <QLineF>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// NaN compares false with everything, so a range check written as below-or-above lets it pass. The
// tables below feed it in to prove that the functions catch it.
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// Reads the stored 32-bit value straight from the scan line, with no colour conversion in between.
// This holds for 32-bit formats only, and x and y must lie inside the image because nothing here
// checks them.
std::uint32_t pixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

TEST(grid_tile, quadrants_of_the_two_colours)
{
    const QImage tile = sv_view::grid_tile(0xff808080u, 0xffffffffu, 20);
    // The size argument is the side of one square, so a tile of two by two squares is 40 pixels
    // wide for 20. The assertion stops the test before the probes index scan lines that a wrong
    // size would not have.
    ASSERT_EQ(tile.size(), QSize(40, 40));
    EXPECT_EQ(tile.format(), QImage::Format_ARGB32);
    struct probe
    {
        int x;
        int y;
        std::uint32_t colour;
    };
    // Each quadrant is probed at its first and last pixel, so a border shifted by one pixel, at 19
    // or 20, fails.
    const std::vector<probe> probes = {
        {0, 0, 0xff808080u}, {19, 19, 0xff808080u},   // top left
        {20, 0, 0xffffffffu}, {39, 19, 0xffffffffu},  // top right
        {0, 20, 0xffffffffu}, {19, 39, 0xffffffffu},  // bottom left
        {20, 20, 0xff808080u}, {39, 39, 0xff808080u}, // bottom right
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        EXPECT_EQ(pixel(tile, p.x, p.y), p.colour);
    }
}

TEST(grid_tile, stored_colours_are_written_as_they_are)
{
    // Half-transparent and odd values are not blended over the first colour.
    const QImage tile = sv_view::grid_tile(0x00000000u, 0x7f123456u, 1);
    ASSERT_EQ(tile.size(), QSize(2, 2));
    EXPECT_EQ(pixel(tile, 0, 0), 0x00000000u);
    EXPECT_EQ(pixel(tile, 1, 0), 0x7f123456u);
    EXPECT_EQ(pixel(tile, 0, 1), 0x7f123456u);
    EXPECT_EQ(pixel(tile, 1, 1), 0x00000000u);
}

TEST(grid_tile, a_size_of_zero_or_less_or_beyond_the_int_range_gives_an_empty_tile)
{
    // The doubled side must fit an int: INT_MAX / 2 + 1 is 1073741824, the first size whose
    // double, 2147483648, no longer does.
    for (int size : {0, -3, INT_MIN, INT_MAX, INT_MAX / 2 + 1}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sv_view::grid_tile(0xff808080u, 0xffffffffu, size).isNull());
    }
}

TEST(wheel_step, factor_by_speed_and_delta)
{
    struct row
    {
        int speed;
        int delta;
        float factor;
    };
    // The expected factor is 1 + speed * delta / 60000: 100 x 120 gives 12000 / 60000 = 0.2, hence
    // 1.2. A result outside 0.1 to 10 is not clamped to the nearest limit but replaced by 1.2 or
    // 0.8, by the direction of the turn. The INT_MAX rows have a product far beyond the int range
    // and must still come out with the right sign.
    const std::vector<row> rows = {
        {100, 120, 1.2f},
        {100, -120, 0.8f},
        {100, 60, 1.1f},
        {200, 120, 1.4f},
        {100, 6000, 1.2f},  // 11 would be far too much
        {100, -6000, 0.8f}, // -9 would turn the view over
        {100, 5400, 10.0f}, // exactly 10 is kept
        {100, -540, 0.1f},  // exactly 0.1 is kept
        {0, 120, 1.0f},
        {100, 0, 1.0f},
        {INT_MAX, INT_MAX, 1.2f},
        {INT_MAX, INT_MIN, 0.8f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.speed) + " x " + std::to_string(r.delta));
        EXPECT_FLOAT_EQ(sv_view::wheel_step_factor(r.speed, r.delta), r.factor);
    }
}

TEST(wheel_step, photo_scale_after_a_step)
{
    struct row
    {
        float f;
        float scale;
        bool shift;
        float expected;
    };
    // Half of the wheel factor's distance from 1 is applied, and with Shift a fortieth: 1.2
    // becomes 1.1 or 1.005. The product is then held within 0.001 and 1000, so 990 * 1.1 = 1089
    // ends at 1000. The lower limit also lifts a scale of 0, which multiplication alone could
    // never leave.
    const std::vector<row> rows = {
        {1.2f, 1.0f, false, 1.1f},
        {1.2f, 1.0f, true, 1.005f},
        {0.8f, 1.0f, false, 0.9f},
        {0.8f, 1.0f, true, 0.995f},
        {1.2f, 2.0f, false, 2.2f},
        {1.2f, 990.0f, false, 1000.0f},
        {0.8f, 0.001f, false, 0.001f},
        {0.8f, 0.0f, false, 0.001f},
        {1.2f, inf_f, false, 1000.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.f) + " on " + std::to_string(r.scale) + (r.shift ? " with Shift" : ""));
        EXPECT_FLOAT_EQ(sv_view::photo_scale_after_step(r.f, r.scale, r.shift), r.expected);
    }
}

TEST(zoom_limits, lowest_zoom_by_the_longest_side)
{
    // With the flag set the limit is 100 / longest side, the zoom at which that side measures 100
    // units: 100 / 4000 = 0.025. Without it the limit is a fixed 0.001.
    EXPECT_DOUBLE_EQ(sv_view::lowest_zoom(4000, true), 0.025);
    EXPECT_DOUBLE_EQ(sv_view::lowest_zoom(100, true), 1.0);
    EXPECT_DOUBLE_EQ(sv_view::lowest_zoom(1, true), 100.0);
    EXPECT_DOUBLE_EQ(sv_view::lowest_zoom(4000, false), 0.001);
    // Nothing to measure (a background view without a background).
    EXPECT_DOUBLE_EQ(sv_view::lowest_zoom(0, true), 0.001);
}

TEST(zoom_limits, the_transform_within_the_limits_keeps_its_other_entries)
{
    const double lowest = 0.025;
    struct row
    {
        const char* name;
        double m;
        double expected_scale; // 0: the identity
        bool kept;
    };
    // The horizontal scale m11 alone decides. In the row at the upper limit m22 is 300, yet the
    // transform is kept because m11 is exactly 100. Both limits are inclusive.
    const std::vector<row> rows = {
        {"inside", 2.0, 2.0, true},
        {"at the lower limit", 0.025, 0.025, true},
        {"at the upper limit", 100.0, 100.0, true},
        {"below", 0.01, 0.025, false},
        {"zero", 0.0, 0.025, false},
        {"above", 150.0, 100.0, false},
        {"negative", -1.0, 0.0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The vertical scale differs from the horizontal one on purpose: the
        // limit sets both.
        const QTransform t(r.m, 0.25, 0.0, -0.5, r.m * 3.0, 0.0, 7.0, -9.0, 1.0);
        const QTransform limited = sv_view::limited_transform(t, lowest);
        if (r.kept) {
            // The whole transform is compared, so a kept one still has its differing vertical
            // scale.
            EXPECT_EQ(limited, t);
        } else if (r.expected_scale == 0.0) {
            // A negative scale is not raised to the lower limit: shear and translation are dropped
            // with it.
            EXPECT_TRUE(limited.isIdentity());
        } else {
            EXPECT_DOUBLE_EQ(limited.m11(), r.expected_scale);
            EXPECT_DOUBLE_EQ(limited.m22(), r.expected_scale);
            EXPECT_DOUBLE_EQ(limited.m12(), 0.25);
            EXPECT_DOUBLE_EQ(limited.m21(), -0.5);
            EXPECT_DOUBLE_EQ(limited.m31(), 7.0);
            EXPECT_DOUBLE_EQ(limited.m32(), -9.0);
            EXPECT_DOUBLE_EQ(limited.m33(), 1.0);
        }
    }
}

TEST(view_steps, shift_value_by_modifiers)
{
    struct row
    {
        Qt::KeyboardModifiers modifiers;
        int value;
    };
    // The order of the checks shows in the pairs: Alt with Control or Shift wins over Control, and
    // Control wins over Shift.
    const std::vector<row> rows = {
        {Qt::AltModifier | Qt::ControlModifier, 500},
        {Qt::AltModifier | Qt::ShiftModifier, 500},
        {Qt::ControlModifier | Qt::ShiftModifier, 100},
        {Qt::ControlModifier, 100},
        {Qt::ShiftModifier, 10},
        {Qt::MetaModifier, 1},
        {Qt::NoModifier, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.modifiers));
        EXPECT_EQ(sv_view::shift_value(r.modifiers), r.value);
    }
}

TEST(view_steps, zoom_percentages)
{
    // A percentage outside the range falls back to 100 and is not clamped, so 20000 does not
    // become 10000. The lower bound is exclusive: 0.01 is refused while 0.02 passes below.
    for (float bad : {0.0f, -5.0f, 20000.0f, nan_f, 0.01f, inf_f, -inf_f}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sv_view::sanitised_zoom_percent(bad), 100.0f);
    }
    for (float good : {250.0f, 10000.0f, 0.02f, 1.0f}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(sv_view::sanitised_zoom_percent(good), good);
    }

    // Here, unlike above, the value is clamped: the scale 150 means 15000 % and ends at 10000, and
    // 0.05 means 5 % and ends at 10. Only NaN, which has no nearest limit, gives 100.
    EXPECT_EQ(sv_view::fit_zoom_percent(150.0), 10000.0f);
    EXPECT_EQ(sv_view::fit_zoom_percent(0.05), 10.0f);
    EXPECT_EQ(sv_view::fit_zoom_percent(std::nan("")), 100.0f);
    EXPECT_FLOAT_EQ(sv_view::fit_zoom_percent(2.5), 250.0f);
    EXPECT_FLOAT_EQ(sv_view::fit_zoom_percent(100.0), 10000.0f);
}

TEST(overlay_pens, widths_by_view_scale)
{
    struct row
    {
        float s;
        int width;
        double fine;
    };
    // Both widths come from 2 / s, which keeps a line about two pixels wide on screen at any zoom.
    // The int width truncates: 2 / 0.3 = 6.67 gives 6, and 2 / 3 gives 0.
    const std::vector<row> rows = {
        {3.0f, 0, 2.0 / 3.0},
        {2.0f, 1, 1.0},
        {1.0f, 2, 2.0},
        {0.5f, 4, 4.0},
        {0.3f, 6, 2.0 / 0.3},
        // A scale of 0 (or one so small that 2 / s leaves the int range)
        // never reaches an int conversion.
        {0.0f, 0, 0.0},
        {-0.0f, 0, 0.0},
        {1e-20f, 0, 2e20},
        {nan_f, 0, 0.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.s);
        EXPECT_EQ(sv_view::pen_width(r.s), r.width);
        // The tolerance is relative because s is a float and 0.3f is not exactly 0.3. For the rows
        // expecting 0 it shrinks to 0, so those must match exactly.
        EXPECT_NEAR(sv_view::fine_pen_width(r.s), r.fine, std::fabs(r.fine) * 1e-6);
    }
}

TEST(composite_source, corners_of_the_main_image_part)
{
    // The ratio is 1000 / (2000 * 0.5) = 1. The first corner is the negated offset times the
    // ratio, -200, and the second is (2000 - 200) * 1 - 1 = 1799, the last pixel inside.
    const auto corners = sv_view::composite_source(2000, 1000, 1000, 500, QPoint(200, 100), 0.5f);
    ASSERT_TRUE(corners.has_value());
    EXPECT_EQ(corners->x1, -200);
    EXPECT_EQ(corners->y1, -100);
    EXPECT_EQ(corners->x2, 1799);
    EXPECT_EQ(corners->y2, 899);

    // At scale 1 without offset the whole result spans the background (the
    // heights follow the widths' ratio).
    const auto whole = sv_view::composite_source(300, 200, 150, 100, QPoint(0, 0), 1.0f);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->x1, 0);
    EXPECT_EQ(whole->y1, 0);
    EXPECT_EQ(whole->x2, 149);
    EXPECT_EQ(whole->y2, 99);

    // Truncation toward zero on both sides of 0.
    const auto odd = sv_view::composite_source(300, 300, 200, 200, QPoint(-5, 5), 1.0f);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->x1, 3);  // 3.33
    EXPECT_EQ(odd->y1, -3); // -3.33
}

TEST(composite_source, scales_and_sizes_that_give_nothing)
{
    struct row
    {
        const char* name;
        int bw, bh, rw, rh;
        QPoint offset;
        float p;
    };
    // The last rows fail through their numbers: the tiny scale has a ratio of 4000 / 0.002 =
    // 2000000, which puts the far corner near 4e9, beyond int. The huge offset is multiplied by
    // 500, and an empty background would mean a division by 0.
    const std::vector<row> rows = {
        {"scale 0", 2000, 1000, 1000, 500, QPoint(0, 0), 0.0f},
        {"negative scale", 2000, 1000, 1000, 500, QPoint(0, 0), -0.5f},
        {"NaN scale", 2000, 1000, 1000, 500, QPoint(0, 0), nan_f},
        {"infinite scale", 2000, 1000, 1000, 500, QPoint(0, 0), inf_f},
        {"tiny scale", 2000, 1000, 4000, 2000, QPoint(0, 0), 1e-6f},
        {"huge offset at a small scale", 2000, 1000, 1000, 500, QPoint(INT_MAX, 0), 0.001f},
        {"empty result", 2000, 1000, 0, 0, QPoint(0, 0), 1.0f},
        {"empty background", 0, 0, 1000, 500, QPoint(0, 0), 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(sv_view::composite_source(r.bw, r.bh, r.rw, r.rh, r.offset, r.p).has_value());
    }
}

TEST(subject_arrows, lines_for_each_side)
{
    using sv_view::subject_side;
    struct row
    {
        subject_side side;
        QPoint point;
        float s;
        QLineF shaft;
        QPointF head_1;
        QPointF head_2;
    };
    // Lengths are divided by s to stay constant on screen: the shaft starts 40 / s from the
    // pixel's edge and stops 1 / s before it, and the head reaches 20 / s back and 15 / s
    // sideways. For rightmost at s = 2 the edge is 11, giving 31, 11.5, 21 and 20.5 -/+ 7.5. Right
    // and bottom measure from the pixel's far edge, hence 11 and 21 instead of 10 and 20.
    const std::vector<row> rows = {
        {subject_side::leftmost, QPoint(10, 20), 1.0f, QLineF(-30, 20.5, 9, 20.5), QPointF(-10, 5.5),
            QPointF(-10, 35.5)},
        {subject_side::rightmost, QPoint(10, 20), 2.0f, QLineF(31, 20.5, 11.5, 20.5), QPointF(21, 13),
            QPointF(21, 28)},
        {subject_side::topmost, QPoint(10, 20), 2.0f, QLineF(10.5, 0, 10.5, 19.5), QPointF(3, 10),
            QPointF(18, 10)},
        {subject_side::bottommost, QPoint(10, 20), 0.5f, QLineF(10.5, 101, 10.5, 23), QPointF(-19.5, 61),
            QPointF(40.5, 61)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.side));
        const std::array<QLineF, 3> lines = sv_view::arrow_lines(r.side, r.point, r.s);
        EXPECT_EQ(lines[0], r.shaft);
        // Both head strokes end at the shaft's second point, so the shaft must run from tail to
        // tip.
        EXPECT_EQ(lines[1], QLineF(r.head_1, r.shaft.p2()));
        EXPECT_EQ(lines[2], QLineF(r.head_2, r.shaft.p2()));
    }
}

} // namespace
