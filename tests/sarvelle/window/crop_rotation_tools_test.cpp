// The main view's crop, placement, rotation and alignment tools: the
// arithmetic of the crop drag, the photo step, the rotation and the
// alignment line on their own, and the steps of the mouse handlers over a
// real main view with a photo made in memory.
#include "support/window_fixture.h"

#include "window/olv_dial.h"
#include "window/olv_graphics_view.h"
#include "window/scene_image.h"
#include "window/sv_view_tools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using sv_tools::aspect_ratio;
using sv_tools::crop_edges;

crop_edges edges(bool right, bool left, bool top, bool bottom)
{
    crop_edges e;
    e.right = right;
    e.left = left;
    e.top = top;
    e.bottom = bottom;
    return e;
}

std::string describe(crop_edges e)
{
    std::string s;
    s += e.right ? "R" : "";
    s += e.left ? "L" : "";
    s += e.top ? "T" : "";
    s += e.bottom ? "B" : "";
    return s.empty() ? "-" : s;
}

std::string describe(const QRectF& r)
{
    return std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", " +
        std::to_string(r.height());
}

void expect_rect(const QRectF& got, double x, double y, double w, double h)
{
    SCOPED_TRACE(describe(got));
    EXPECT_NEAR(got.x(), x, 1e-3);
    EXPECT_NEAR(got.y(), y, 1e-3);
    EXPECT_NEAR(got.width(), w, 1e-3);
    EXPECT_NEAR(got.height(), h, 1e-3);
}

bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

const aspect_ratio four_three{4.0f, 3.0f};

// ---- The crop drag on its own

TEST(crop_drag, single_edges_stop_five_pixels_before_the_opposite_one_without_a_ratio)
{
    const QRectF crop(20, 30, 100, 80);
    struct row
    {
        const char* name;
        crop_edges e;
        QPointF target;
        QRectF expected;
    };
    const row rows[] = {
        {"right left of the left edge", edges(true, false, false, false), {10, 50}, {20, 30, 5, 80}},
        {"right outward", edges(true, false, false, false), {150, 50}, {20, 30, 130, 80}},
        {"left beyond the right edge", edges(false, true, false, false), {200, 50}, {115, 30, 5, 80}},
        {"left outward", edges(false, true, false, false), {5, 50}, {5, 30, 115, 80}},
        {"bottom above the top", edges(false, false, false, true), {50, 0}, {20, 30, 100, 5}},
        {"top below the bottom", edges(false, false, true, false), {50, 140}, {20, 105, 100, 5}},
        {"top outward", edges(false, false, true, false), {50, 10}, {20, 10, 100, 100}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QRectF got = sv_tools::drag_crop(crop, r.e, r.target, false, four_three, 400, 300);
        expect_rect(got, r.expected.x(), r.expected.y(), r.expected.width(), r.expected.height());
    }
}

TEST(crop_drag, single_edges_with_the_ratio_follow_down_to_zero_and_keep_the_opposite_edge)
{
    const QRectF crop(20, 30, 100, 75);
    // The right edge dragged left follows down to a width of 0, the height
    // from the ratio.
    expect_rect(sv_tools::drag_crop(crop, edges(true, false, false, false), {80, 50}, true, four_three, 400, 300), 20,
        30, 60, 45);
    expect_rect(sv_tools::drag_crop(crop, edges(true, false, false, false), {10, 50}, true, four_three, 400, 300), 20,
        30, 0, 0);
    // The left edge keeps the right one and stops there.
    expect_rect(sv_tools::drag_crop(crop, edges(false, true, false, false), {60, 50}, true, four_three, 400, 300), 60,
        30, 60, 45);
    expect_rect(sv_tools::drag_crop(crop, edges(false, true, false, false), {300, 50}, true, four_three, 400, 300),
        120, 30, 0, 0);
    // The bottom edge; the width from the ratio.
    expect_rect(sv_tools::drag_crop(crop, edges(false, false, false, true), {50, 90}, true, four_three, 400, 300), 20,
        30, 80, 60);
    // The top edge keeps the bottom one.
    expect_rect(sv_tools::drag_crop(crop, edges(false, false, true, false), {50, 45}, true, four_three, 400, 300), 20,
        45, 80, 60);
    // A height that runs off the photo's bottom moves the rectangle up.
    expect_rect(sv_tools::drag_crop(QRectF(20, 250, 40, 30), edges(true, false, false, false), {100, 50}, true,
                    four_three, 400, 300),
        20, 240, 80, 60);
    // A width that runs off the photo's right moves the rectangle left.
    expect_rect(sv_tools::drag_crop(QRectF(350, 20, 40, 30), edges(false, false, false, true), {50, 80}, true,
                    four_three, 400, 300),
        320, 20, 80, 60);
}

TEST(crop_drag, corners_with_the_ratio_cut_the_longer_side_and_keep_the_opposite_corner)
{
    // Bottom-right too wide: the width becomes 4/3 of the height.
    expect_rect(sv_tools::drag_crop(QRectF(0, 0, 40, 30), edges(true, false, false, true), {200, 60}, true,
                    four_three, 400, 300),
        0, 0, 80, 60);
    // Bottom-right too tall: the height becomes 3/4 of the width.
    expect_rect(sv_tools::drag_crop(QRectF(0, 0, 40, 30), edges(true, false, false, true), {60, 200}, true,
                    four_three, 400, 300),
        0, 0, 60, 45);

    struct row
    {
        const char* name;
        crop_edges e;
        QPointF target;
        QPointF kept;  // The corner that stays.
        bool kept_right;
        bool kept_bottom;
    };
    const QRectF crop(100, 100, 80, 60);
    const row rows[] = {
        {"top-left too wide", edges(false, true, true, false), {40, 80}, {180, 160}, true, true},
        {"top-left too tall", edges(false, true, true, false), {90, 20}, {180, 160}, true, true},
        {"top-right too wide", edges(true, false, true, false), {300, 80}, {100, 160}, false, true},
        {"top-right too tall", edges(true, false, true, false), {190, 10}, {100, 160}, false, true},
        {"bottom-left too wide", edges(false, true, false, true), {10, 170}, {180, 100}, true, false},
        {"bottom-left too tall", edges(false, true, false, true), {90, 290}, {180, 100}, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QRectF got = sv_tools::drag_crop(crop, r.e, r.target, true, four_three, 400, 300);
        SCOPED_TRACE(describe(got));
        EXPECT_NEAR(got.width() * 3.0, got.height() * 4.0, 1e-3);
        EXPECT_NEAR(r.kept_right ? got.x() + got.width() : got.x(), r.kept.x(), 1e-3);
        EXPECT_NEAR(r.kept_bottom ? got.y() + got.height() : got.y(), r.kept.y(), 1e-3);
        EXPECT_GT(got.width(), 60.0);
    }

    // Top-left without the ratio moves both edges.
    expect_rect(sv_tools::drag_crop(crop, edges(false, true, true, false), {40, 80}, false, four_three, 400, 300), 40,
        80, 140, 80);
}

TEST(crop_drag, a_positive_mask_shift_lets_the_right_edge_pass_the_photo_and_the_ratio_limits_it)
{
    const QPoint shift(50, 0);
    // The scene point beyond the photo is clamped to its last column, then
    // shifted into mask pixels.
    const QPointF target = sv_tools::crop_target(QPointF(900, 40), 400, 300, shift);
    EXPECT_FLOAT_EQ(static_cast<float>(target.x()), 449.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(target.y()), 40.0f);
    EXPECT_EQ(sv_tools::crop_target(QPointF(-20, -5), 400, 300, QPoint(-3, 7)), QPointF(-3, 7));

    // Without the aspect box the fields' ratio still sets the height once
    // the width is limited to the photo's.
    expect_rect(sv_tools::drag_crop(QRectF(0, 0, 200, 100), edges(true, false, false, false), target, false,
                    four_three, 400, 300),
        0, 0, 400, 300);
    // A height then beyond the photo is limited as well, the width from the
    // ratio.
    expect_rect(sv_tools::drag_crop(QRectF(0, 0, 200, 100), edges(true, false, false, false), target, false,
                    four_three, 400, 200),
        0, 0, 266.6667, 200);
}

TEST(crop_drag, a_ratio_part_of_zero_or_not_a_number_drags_as_without_the_ratio)
{
    const aspect_ratio bad[] = {
        sv_tools::read_ratio("0", "3"),
        sv_tools::read_ratio("4", "0"),
        sv_tools::read_ratio("abc", "3"),
        sv_tools::read_ratio("-4", "3"),
        sv_tools::read_ratio("inf", "3"),
        sv_tools::read_ratio("", ""),
    };
    const crop_edges every[] = {edges(true, false, false, false), edges(false, true, false, false),
        edges(false, false, true, false), edges(false, false, false, true), edges(true, false, false, true),
        edges(true, false, true, false), edges(false, true, false, true), edges(false, true, true, false)};
    const QPointF targets[] = {{60, 50}, {399, 299}, {0, 0}, {449, 10}};
    const QRectF crop(100, 100, 80, 60);
    for (const aspect_ratio& ratio : bad) {
        SCOPED_TRACE(std::to_string(ratio.n) + " : " + std::to_string(ratio.d));
        EXPECT_FALSE(ratio.valid());
        for (const crop_edges e : every) {
            SCOPED_TRACE(describe(e));
            for (const QPointF& target : targets) {
                const QRectF plain = sv_tools::drag_crop(crop, e, target, false, aspect_ratio{}, 400, 300);
                for (const bool checked : {false, true}) {
                    const QRectF got = sv_tools::drag_crop(crop, e, target, checked, ratio, 400, 300);
                    EXPECT_TRUE(finite(got)) << describe(got);
                    EXPECT_EQ(got, plain) << describe(got);
                }
            }
        }
    }
    // Only finite parts above 0 make a ratio.
    EXPECT_TRUE(sv_tools::read_ratio(" 16 ", "9").valid());
    EXPECT_FLOAT_EQ(sv_tools::ratio_part("2.5"), 2.5f);
    EXPECT_FLOAT_EQ(sv_tools::ratio_part("x"), 0.0f);

    // Keeping within the photo without a valid ratio only clamps.
    expect_rect(sv_tools::keep_within_photo(QRectF(30, 40, 500, 350), sv_tools::read_ratio("0", "3"), 400, 300), 0,
        0, 400, 300);
    expect_rect(sv_tools::keep_within_photo(QRectF(30, 40, 50, 60), four_three, 400, 300), 30, 40, 50, 60);
}

// ---- Bands and cursors on their own

TEST(crop_bands, a_point_within_the_band_grabs_right_before_left_and_top_before_bottom)
{
    const sv_tools::crop_bands bands = sv_tools::bands_around(QRectF(0, 0, 100, 80), 10);
    struct row
    {
        QPointF q;
        bool near;
        const char* press;
        const char* late;
        Qt::CursorShape cursor;
    };
    const row rows[] = {
        {{100, 40}, true, "R", "R", Qt::SizeHorCursor},
        {{-10, 40}, true, "L", "L", Qt::SizeHorCursor},
        {{50, 5}, true, "T", "T", Qt::SizeVerCursor},
        {{50, 85}, true, "B", "B", Qt::SizeVerCursor},
        {{105, -5}, true, "RT", "R", Qt::SizeBDiagCursor},
        {{-5, 85}, true, "LB", "L", Qt::SizeBDiagCursor},
        {{5, 5}, true, "LT", "L", Qt::SizeFDiagCursor},
        {{95, 75}, true, "RB", "R", Qt::SizeFDiagCursor},
        {{50, 40}, false, "-", "-", Qt::ArrowCursor},
        {{111, 40}, false, "-", "-", Qt::ArrowCursor},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.q.x()) + ", " + std::to_string(r.q.y()));
        EXPECT_EQ(bands.near_edge(r.q), r.near);
        if (!r.near) {
            continue;
        }
        EXPECT_EQ(describe(sv_tools::grab_at_press(bands, r.q, crop_edges{})), r.press);
        EXPECT_EQ(describe(sv_tools::grab_late(bands, r.q, crop_edges{})), r.late);
        EXPECT_EQ(sv_tools::edge_cursor(sv_tools::bands_holding(bands, r.q)), r.cursor);
    }
    // A held edge keeps the late grab from adding another; the press adds
    // the other pair's edge.
    EXPECT_EQ(describe(sv_tools::grab_late(bands, {105, -5}, edges(false, false, true, false))), "T");
    EXPECT_EQ(describe(sv_tools::grab_at_press(bands, {105, -5}, edges(false, false, true, false))), "RT");
}

TEST(crop_bands, a_rectangle_narrower_than_two_bands_is_grabbed_anywhere_within_the_outer_band)
{
    // A zero-width rectangle (the ratio drag goes down to 0) stays grabbable.
    const sv_tools::crop_bands bands = sv_tools::bands_around(QRectF(50, 50, 0, 0), 10);
    EXPECT_TRUE(bands.near_edge({50, 50}));
    EXPECT_EQ(describe(sv_tools::grab_at_press(bands, {50, 50}, crop_edges{})), "RT");
    EXPECT_FALSE(bands.near_edge({61, 50}));
}

// ---- Photo step, rotation and alignment on their own

TEST(photo_drag_step, slow_drags_move_by_at_least_one_pixel_beyond_a_tenth)
{
    struct row
    {
        const char* name;
        int mouse_dx;
        double zoom;
        bool shift;
        int expected;
    };
    const row rows[] = {
        {"zoom 20, one pixel", 1, 20.0, false, 0},
        {"zoom 5, one pixel", 1, 5.0, false, -1},
        {"zoom 5, one pixel back", -1, 5.0, false, 1},
        {"zoom 1 with Shift, one pixel", 1, 1.0, true, 0},
        {"zoom 1 with Shift, two pixels", 2, 1.0, true, -1},
        {"zoom 1, seven pixels", 7, 1.0, false, -7},
        {"zoom 0.5, three pixels", 3, 0.5, false, -6},
        {"zoom 2, five pixels", 5, 2.0, false, -2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QPoint step = sv_tools::photo_drag_step(QPoint(100, 100), QPoint(100 + r.mouse_dx, 100 - r.mouse_dx),
            r.zoom, r.shift);
        EXPECT_EQ(step.x(), r.expected);
        EXPECT_EQ(step.y(), -r.expected);
    }
    EXPECT_EQ(sv_tools::drag_pixels(std::nan("")), 0);
    EXPECT_EQ(sv_tools::drag_pixels(1e300), INT_MAX);
}

TEST(rotation_drag, turning_clockwise_around_the_centre_raises_the_angle_by_the_turn)
{
    const QPoint centre(200, 150);
    // From right of the centre to below it: a quarter turn clockwise.
    EXPECT_NEAR(sv_tools::rotation_after_drag({300, 150}, {200, 250}, centre, 0.0), 90.0, 1e-9);
    // From below to left: another quarter, added to the current angle.
    EXPECT_NEAR(sv_tools::rotation_after_drag({200, 250}, {100, 150}, centre, 10.5), 100.5, 1e-9);
    // Counter-clockwise lowers it.
    EXPECT_NEAR(sv_tools::rotation_after_drag({200, 250}, {300, 150}, centre, 0.0), -90.0, 1e-9);
    // A small step of 45 degrees.
    EXPECT_NEAR(sv_tools::rotation_after_drag({300, 150}, {300, 250}, centre, -3.0), 42.0, 1e-9);
}

TEST(alignment_line, the_correction_turns_the_line_to_the_nearest_horizontal_or_vertical)
{
    struct row
    {
        QPointF anchor;
        QPointF point;
        float rotation;
        float expected;
    };
    const row rows[] = {
        {{10, 10}, {110, 11}, 0.0f, -0.5729f},
        {{110, 11}, {10, 10}, 0.0f, -0.5729f},
        {{10, 10}, {110, 9}, 0.0f, 0.5729f},
        {{10, 10}, {11, 110}, 0.0f, 0.5729f},
        {{10, 10}, {10, 10}, 0.0f, 0.0f},
        // The current rotation counts in the result.
        {{10, 10}, {110, 11}, 5.0f, 4.4271f},
        {{0, 0}, {100, 20}, 0.0f, -11.3099f},
        {{0, 0}, {100, 30}, 0.0f, -16.6992f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.point.x()) + ", " + std::to_string(r.point.y()));
        EXPECT_NEAR(sv_tools::alignment_rotation(r.anchor, r.point, r.rotation), r.expected, 1e-3);
    }
    EXPECT_FALSE(sv_tools::anchor_set({0.0, 0.0}));
    EXPECT_FALSE(sv_tools::anchor_set({1e-13, -1e-13}));
    EXPECT_TRUE(sv_tools::anchor_set({0.0, 1e-6}));
    EXPECT_NEAR(sv_tools::into_turn(-269.43f), 90.57f, 1e-4);
    EXPECT_FLOAT_EQ(sv_tools::into_turn(720.5f), 0.5f);
    EXPECT_FALSE(std::signbit(sv_tools::into_turn(-360.0f)));
}

// ---- The steps over a real main view

// A test-only way to the view's protected steps: the using-declarations
// name the base's members, which are then called on the window's own view.
struct view_steps : olv_graphics_view
{
    using olv_graphics_view::move_crop_or_offset;
    using olv_graphics_view::move_rotation;
    using olv_graphics_view::press_crop_edges;
    using olv_graphics_view::release_alignment;
};

// The window shown with a 200 x 150 photo in its main view, Shrink Mask
// checked and the crop rectangle at (40, 30, 100, 80).
class view_tools : public sarvelle_test::window_fixture
{
protected:
    view_tools()
    {
        MainWindow* w = window.get();
        view = w->graphics_view;
        load_photo(200, 150);
        set_markings(127);
        // Whole view pixels map to whole scene pixels at zoom 1 and to
        // quarters at zoom 4.
        show_photo_view();
        set_check(&MainWindow::cb_shrink_mask, true);
        set_check(&MainWindow::cb_aspect_ratio, false);
        w->rect_crop = QRectF(40, 30, 100, 80);
        w->update_images_observer = [this](const MainWindow::update_images_parameters* block, bool fast) {
            passes.push_back({block != nullptr, fast, window->rect_crop});
        };
    }

    ~view_tools() override
    {
        // A button left down by a test must not reach the next one.
        if (pressed_) {
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        }
    }

    // The view point of a scene point, moved by (dx, dy) view pixels.
    QPoint at(QPointF scene, int dx = 0, int dy = 0) const { return view->mapFromScene(scene) + QPoint(dx, dy); }

    QMouseEvent press_event(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return QMouseEvent(QEvent::MouseButtonPress, QPointF(pos), button, button, modifiers);
    }

    QMouseEvent move_event(QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return QMouseEvent(QEvent::MouseMove, QPointF(pos), Qt::NoButton, buttons, modifiers);
    }

    void press(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event = press_event(pos, button, modifiers);
        (view->*(&view_steps::press_crop_edges))(&event, modifiers);
    }

    // The move's crop and photo step; true when it handled the event.
    bool move(QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, bool& cursor_set)
    {
        QMouseEvent event = move_event(pos, buttons, modifiers);
        return (view->*(&view_steps::move_crop_or_offset))(&event, modifiers, cursor_set);
    }

    void release(QPoint pos, Qt::MouseButton button)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(pos), button, Qt::NoButton, Qt::NoModifier);
        (view->*(&view_steps::release_alignment))(&event);
    }

    // A real press on the viewport, so that the application's button state
    // holds the left button (released when the test ends).
    void hold_left_button()
    {
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        pressed_ = true;
        ASSERT_NE(QGuiApplication::mouseButtons(), Qt::NoButton);
    }

    crop_edges held() const { return edges(view->crop_edge_right, view->crop_edge_left, view->crop_edge_top,
        view->crop_edge_bottom); }

    Qt::CursorShape cursor() const { return view->viewport()->cursor().shape(); }

    struct pass
    {
        bool block;
        bool fast;
        QRectF crop;
    };
    std::vector<pass> passes;
    olv_graphics_view* view = nullptr;

private:
    bool pressed_ = false;
};

TEST_F(view_tools, a_press_within_ten_view_pixels_of_an_edge_grabs_it_at_every_zoom)
{
    struct row
    {
        const char* name;
        QPointF edge;  // Scene point on the rectangle's outline.
        int dx;
        int dy;
        const char* expected;
    };
    const row rows[] = {
        {"right, outside", {140, 70}, 8, 0, "R"},
        {"right, inside", {140, 70}, -8, 0, "R"},
        {"right, beyond the band", {140, 70}, 12, 0, "-"},
        {"deeper inside", {140, 70}, -12, 0, "-"},
        {"left", {40, 70}, -8, 0, "L"},
        {"top", {90, 30}, 0, -8, "T"},
        {"bottom", {90, 110}, 0, 8, "B"},
        {"top-right corner", {140, 30}, 4, -4, "RT"},
        {"bottom-left corner", {40, 110}, -4, 4, "LB"},
        {"middle", {90, 70}, 0, 0, "-"},
    };
    for (const double zoom : {1.0, 4.0}) {
        SCOPED_TRACE(zoom);
        zoom_main_view(zoom);
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            const QPoint pos = at(r.edge, r.dx, r.dy);
            // The steps are whole scene pixels at both zooms.
            ASSERT_EQ(view->mapToScene(at(r.edge)), r.edge);
            view->clear_crop_edges();
            press(pos, Qt::LeftButton);
            EXPECT_EQ(describe(held()), r.expected);
        }
    }
}

TEST_F(view_tools, without_the_left_button_a_press_only_shapes_the_cursor_and_clears_the_grab)
{
    struct row
    {
        QPointF edge;
        int dx;
        int dy;
        Qt::CursorShape shape;
    };
    const row rows[] = {
        {{140, 30}, 3, -3, Qt::SizeBDiagCursor},
        {{40, 110}, -3, 3, Qt::SizeBDiagCursor},
        {{40, 30}, -3, -3, Qt::SizeFDiagCursor},
        {{140, 110}, 3, 3, Qt::SizeFDiagCursor},
        {{90, 30}, 0, 5, Qt::SizeVerCursor},
        {{140, 70}, -5, 0, Qt::SizeHorCursor},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shape);
        view->viewport()->setCursor(Qt::ArrowCursor);
        view->crop_edge_right = true;
        press(at(r.edge, r.dx, r.dy), Qt::RightButton);
        EXPECT_EQ(cursor(), r.shape);
        EXPECT_EQ(describe(held()), "-");
    }
}

TEST_F(view_tools, the_crop_cannot_be_grabbed_in_the_forbidden_cases)
{
    MainWindow* w = window.get();
    const QPoint corner = at({140, 30}, 4, -4);
    struct row
    {
        const char* name;
        std::function<void()> set;
        std::function<void()> undo;
        Qt::KeyboardModifiers modifiers;
    };
    const row rows[] = {
        {"background view", [w] { w->view_mode = 2; }, [w] { w->view_mode = 0; }, Qt::NoModifier},
        {"output view", [w] { w->view_mode = 4; }, [w] { w->view_mode = 0; }, Qt::NoModifier},
        {"composite over an image",
            [this, w] {
                w->view_mode = 3;
                view->background_type = 3;
                w->image_background = sarvelle_test::make_photo(300, 200);
            },
            [this, w] {
                w->view_mode = 0;
                view->background_type = 0;
                w->image_background = sarvelle_test::photo_image();
            },
            Qt::NoModifier},
        {"black brush", [w] { w->button_brush_black->setChecked(true); },
            [w] { w->button_brush_black->setChecked(false); }, Qt::NoModifier},
        {"white polygon", [w] { w->button_polygon_white->setChecked(true); },
            [w] { w->button_polygon_white->setChecked(false); }, Qt::NoModifier},
        {"shrink off", [w] { w->cb_shrink_mask->setChecked(false); }, [w] { w->cb_shrink_mask->setChecked(true); },
            Qt::NoModifier},
        {"stroke", [this] { view->stroke_active = true; }, [this] { view->stroke_active = false; }, Qt::NoModifier},
        {"Meta at the press", [] {}, [] {}, Qt::MetaModifier},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.set();
        view->clear_crop_edges();
        press(corner, Qt::LeftButton, r.modifiers);
        EXPECT_EQ(describe(held()), "-");
        bool cursor_set = true;
        view->viewport()->setCursor(Qt::ArrowCursor);
        EXPECT_FALSE(move(corner, Qt::NoButton, r.modifiers, cursor_set));
        EXPECT_FALSE(cursor_set);
        EXPECT_EQ(cursor(), Qt::ArrowCursor);
        r.undo();
    }
    // The composite view without a background image is in photo pixels:
    // the crop can be grabbed there.
    w->view_mode = 3;
    view->background_type = 3;
    press(corner, Qt::LeftButton);
    EXPECT_EQ(describe(held()), "RT");
}

TEST_F(view_tools, a_press_keeps_the_grab_only_with_the_left_button_and_shrink_mask)
{
    MainWindow* w = window.get();
    const QPoint inside = at({90, 70});
    view->crop_edge_left = true;
    press(inside, Qt::LeftButton);
    EXPECT_EQ(describe(held()), "L");
    // A grab held by an earlier press is not replaced by another edge.
    press(at({140, 70}, 5, 0), Qt::LeftButton);
    EXPECT_EQ(describe(held()), "L");
    press(inside, Qt::MiddleButton);
    EXPECT_EQ(describe(held()), "-");
    view->crop_edge_top = true;
    w->cb_shrink_mask->setChecked(false);
    press(inside, Qt::LeftButton);
    EXPECT_EQ(describe(held()), "-");
}

TEST_F(view_tools, hovering_shapes_the_cursor_and_a_drag_entering_a_corner_grabs_one_edge)
{
    bool cursor_set = false;
    // Hover over the top-right corner.
    EXPECT_FALSE(move(at({140, 30}, 3, -3), Qt::NoButton, Qt::NoModifier, cursor_set));
    EXPECT_TRUE(cursor_set);
    EXPECT_EQ(cursor(), Qt::SizeBDiagCursor);
    EXPECT_EQ(describe(held()), "-");
    // Hover deep inside: the step leaves the cursor to the others.
    EXPECT_FALSE(move(at({90, 70}), Qt::NoButton, Qt::NoModifier, cursor_set));
    EXPECT_FALSE(cursor_set);
    // With the Meta key no hover.
    EXPECT_FALSE(move(at({140, 30}, 3, -3), Qt::NoButton, Qt::MetaModifier, cursor_set));
    EXPECT_FALSE(cursor_set);
    EXPECT_TRUE(passes.empty());

    // A left drag from inside enters the corner's bands: one edge, the
    // right, and the drag follows at once.
    const QPoint into_corner = at({140, 30}, 4, -4);
    EXPECT_TRUE(move(into_corner, Qt::LeftButton, Qt::NoModifier, cursor_set));
    EXPECT_EQ(describe(held()), "R");
    EXPECT_TRUE(cursor_set);
    EXPECT_EQ(cursor(), Qt::SizeHorCursor);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_FALSE(passes[0].block);
    EXPECT_FALSE(passes[0].fast);
    expect_rect(passes[0].crop, 40, 30, 104, 80);
    MainWindow* w = window.get();
    EXPECT_EQ(w->rect_crop_user, passes[0].crop);
    EXPECT_TRUE(w->rect_crop_manual);
    EXPECT_TRUE(w->brush_markings_changed);

    // The rotation mode turns the whole step off.
    set_button(&MainWindow::button_rotation_mode, true);
    EXPECT_FALSE(move(at({150, 30}), Qt::LeftButton, Qt::NoModifier, cursor_set));
    EXPECT_EQ(passes.size(), 1u);
}

TEST_F(view_tools, a_grabbed_corner_drags_with_the_mask_shift_and_clamped_to_the_photo)
{
    MainWindow* w = window.get();
    w->mask_shift = QPoint(10, 5);
    // The view shows the rectangle at (30, 25); its bottom-right corner is at
    // (130, 105) there.
    press(at({130, 105}, 3, 3), Qt::LeftButton);
    ASSERT_EQ(describe(held()), "RB");
    bool cursor_set = false;
    EXPECT_TRUE(move(at({160, 120}), Qt::LeftButton, Qt::NoModifier, cursor_set));
    EXPECT_EQ(cursor(), Qt::SizeFDiagCursor);
    ASSERT_EQ(passes.size(), 1u);
    // Target (160 + 10, 120 + 5) in mask pixels.
    expect_rect(passes.back().crop, 40, 30, 130, 95);

    // Far beyond the photo: the target is its last pixel plus the shift.
    // Every pass sets the shift back to 0; the drag reads it at each move.
    w->mask_shift = QPoint(10, 5);
    EXPECT_TRUE(move(at({900, 900}), Qt::LeftButton, Qt::NoModifier, cursor_set));
    expect_rect(passes.back().crop, 40, 30, 169, 124);

    // With the aspect box and a ratio of 0 the drag has no ratio; nothing
    // infinite reaches the rectangle.
    set_check(&MainWindow::cb_aspect_ratio, true);
    set_text(&MainWindow::le_aspect_ratio_numerator, "0");
    w->rect_crop = QRectF(40, 30, 100, 80);
    w->mask_shift = QPoint(10, 5);
    EXPECT_TRUE(move(at({120, 60}), Qt::LeftButton, Qt::NoModifier, cursor_set));
    expect_rect(passes.back().crop, 40, 30, 90, 35);
    EXPECT_TRUE(finite(w->rect_crop));
}

TEST_F(view_tools, the_photo_drag_moves_both_items_by_whole_pixels_in_the_composite_view)
{
    MainWindow* w = window.get();
    w->view_mode = 3;
    view->background_type = 3;
    w->image_background = sarvelle_test::make_photo(300, 200);
    w->controls_changed = false;
    struct row
    {
        const char* name;
        double zoom;
        int mouse_dx;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        int moved;
    };
    const row rows[] = {
        {"zoom 20, one pixel", 20.0, 1, Qt::RightButton, Qt::NoModifier, 0},
        {"zoom 5, one pixel", 5.0, 1, Qt::RightButton, Qt::NoModifier, 1},
        {"zoom 1 with Shift, one pixel", 1.0, 1, Qt::RightButton, Qt::ShiftModifier, 0},
        {"zoom 1 with Shift, two pixels", 1.0, 2, Qt::RightButton, Qt::ShiftModifier, 1},
        {"zoom 1, Meta with the left button", 1.0, -3, Qt::LeftButton, Qt::MetaModifier, -3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        zoom_main_view(r.zoom);
        w->scene_image_main->photo_offset = QPoint(10, 20);
        w->scene_image_external->photo_offset = QPoint(10, 20);
        w->scene_image_main->photo_offset_shown = QPoint(0, 0);
        view->last_mouse_pos = QPoint(200, 200);
        bool cursor_set = true;
        EXPECT_TRUE(move(QPoint(200 + r.mouse_dx, 200 + r.mouse_dx), r.buttons, r.modifiers, cursor_set));
        EXPECT_FALSE(cursor_set);
        const QPoint expected(10 + r.moved, 20 + r.moved);
        EXPECT_EQ(w->scene_image_main->photo_offset, expected);
        EXPECT_EQ(w->scene_image_external->photo_offset, expected);
        EXPECT_EQ(w->scene_image_main->photo_offset_shown, expected);
        EXPECT_EQ(w->label_offset_x->text(), QString::number(expected.x()));
        EXPECT_EQ(w->label_offset_y->text(), QString::number(expected.y()));
        EXPECT_TRUE(w->controls_changed);
    }
    EXPECT_TRUE(passes.empty());

    // Not in the photo view, not with the left button alone, not in the
    // rotation mode.
    bool cursor_set = false;
    zoom_main_view(1.0);
    view->last_mouse_pos = QPoint(200, 200);
    EXPECT_FALSE(move(QPoint(210, 200), Qt::LeftButton, Qt::NoModifier, cursor_set));
    w->view_mode = 0;
    EXPECT_FALSE(move(QPoint(210, 200), Qt::RightButton, Qt::NoModifier, cursor_set));
    w->view_mode = 3;
    set_button(&MainWindow::button_rotation_mode, true);
    EXPECT_FALSE(move(QPoint(210, 200), Qt::RightButton, Qt::NoModifier, cursor_set));
    EXPECT_EQ(w->scene_image_main->photo_offset, QPoint(7, 17));
}

TEST_F(view_tools, the_rotation_drag_turns_the_dial_clockwise_and_always_sets_the_move_cursor)
{
    MainWindow* w = window.get();
    set_button(&MainWindow::button_rotation_mode, true);
    set_dial(&MainWindow::dial_rotation, 0);
    const QPoint centre(view->width() / 2, view->height() / 2);

    // Without a button held in the application nothing turns.
    view->last_mouse_pos = centre + QPoint(100, 0);
    QMouseEvent idle = move_event(centre + QPoint(0, 100), Qt::LeftButton);
    EXPECT_TRUE((view->*(&view_steps::move_rotation))(&idle));
    EXPECT_EQ(cursor(), Qt::SizeAllCursor);
    EXPECT_EQ(w->dial_rotation->value(), 0);

    hold_left_button();
    // The real press moved the last position.
    view->last_mouse_pos = centre + QPoint(100, 0);
    QMouseEvent quarter = move_event(centre + QPoint(0, 100), Qt::LeftButton);
    EXPECT_TRUE((view->*(&view_steps::move_rotation))(&quarter));
    EXPECT_EQ(w->dial_rotation->value(), 90000);
    // The dial's own handler ran: it keeps the angle in the settings.
    EXPECT_FLOAT_EQ(w->settings.value("dial_rotation").toFloat(), 90.0f);

    // Another eighth from the current angle.
    view->last_mouse_pos = centre + QPoint(0, 100);
    QMouseEvent eighth = move_event(centre + QPoint(-100, 100), Qt::LeftButton);
    EXPECT_TRUE((view->*(&view_steps::move_rotation))(&eighth));
    EXPECT_EQ(w->dial_rotation->value(), 135000);

    // Not in the output view, not without the left button, not with the
    // mode off.
    w->view_mode = 4;
    EXPECT_FALSE((view->*(&view_steps::move_rotation))(&eighth));
    w->view_mode = 0;
    QMouseEvent right = move_event(centre + QPoint(-100, 100), Qt::RightButton);
    EXPECT_FALSE((view->*(&view_steps::move_rotation))(&right));
    w->button_rotation_mode->setChecked(false);
    EXPECT_FALSE((view->*(&view_steps::move_rotation))(&eighth));
    EXPECT_EQ(w->dial_rotation->value(), 135000);
}

TEST_F(view_tools, two_alignment_clicks_set_the_rotation_that_levels_their_line)
{
    MainWindow* w = window.get();
    set_button(&MainWindow::button_alignment_mode, true);
    set_dial(&MainWindow::dial_rotation, 0);

    ASSERT_EQ(view->mapToScene(at({10, 10})), QPointF(10, 10));
    release(at({10, 10}), Qt::LeftButton);
    EXPECT_EQ(w->alignment_anchor, QPointF(10, 10));
    EXPECT_EQ(w->dial_rotation->value(), 0);
    release(at({110, 11}), Qt::LeftButton);
    EXPECT_EQ(w->alignment_anchor, QPointF(0, 0));
    // -0.5729 degrees, on the dial's nearest position.
    EXPECT_EQ(w->dial_rotation->value(), -573);
    // The dial's own handler ran: it keeps the angle in the settings.
    EXPECT_NEAR(w->settings.value("dial_rotation").toFloat(), -0.573f, 1e-4);

    // A first click at (0, 0) leaves no anchor; the next click becomes it.
    set_dial(&MainWindow::dial_rotation, 0);
    release(at({0, 0}), Qt::LeftButton);
    EXPECT_EQ(w->alignment_anchor, QPointF(0, 0));
    release(at({50, 40}), Qt::LeftButton);
    EXPECT_EQ(w->alignment_anchor, QPointF(50, 40));
    // A second click on the first sets 0.
    release(at({50, 40}), Qt::LeftButton);
    EXPECT_EQ(w->dial_rotation->value(), 0);
    EXPECT_EQ(w->settings.value("dial_rotation").toFloat(), 0.0f);
    EXPECT_EQ(w->alignment_anchor, QPointF(0, 0));

    // The right button, the output view and the mode off add no anchor.
    release(at({50, 40}), Qt::RightButton);
    w->view_mode = 4;
    release(at({50, 40}), Qt::LeftButton);
    w->view_mode = 0;
    w->button_alignment_mode->setChecked(false);
    release(at({50, 40}), Qt::LeftButton);
    EXPECT_EQ(w->alignment_anchor, QPointF(0, 0));
}

} // namespace

namespace {

// ---- The same tools through real mouse events on the main view

// A move event with the given buttons held, sent to the main view's
// viewport (the press before it set the application's button state).
void send_move(QWidget* viewport, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::NoButton, buttons,
        Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

TEST_F(view_tools, mouse_events_drag_the_crop_corner_and_release_the_grab)
{
    MainWindow* w = window.get();
    QWidget* viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at({140, 110}, 3, 3));
    EXPECT_EQ(describe(held()), "RB");
    send_move(viewport, at({170, 130}), Qt::LeftButton);
    EXPECT_EQ(cursor(), Qt::SizeFDiagCursor);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at({170, 130}));
    EXPECT_EQ(describe(held()), "-");
    expect_rect(w->rect_crop_user, 40, 30, 130, 100);
    EXPECT_TRUE(w->rect_crop_manual);
    ASSERT_FALSE(passes.empty());
    expect_rect(passes.front().crop, 40, 30, 130, 100);
    EXPECT_FALSE(passes.front().fast);

    // After the release a move with no button only hovers.
    const QRectF kept = w->rect_crop;
    send_move(viewport, at({90, 30}, 0, 4), Qt::NoButton);
    EXPECT_EQ(cursor(), Qt::SizeVerCursor);
    EXPECT_EQ(w->rect_crop, kept);
}

TEST_F(view_tools, mouse_events_drag_the_photo_with_the_right_button_on_the_background)
{
    MainWindow* w = window.get();
    w->view_mode = 3;
    view->background_type = 3;
    w->image_background = sarvelle_test::make_photo(300, 200);
    w->scene_image_main->photo_offset = QPoint(10, 20);
    w->scene_image_external->photo_offset = QPoint(10, 20);
    QWidget* viewport = view->viewport();
    const QPoint start(200, 200);
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, start);
    send_move(viewport, start + QPoint(5, -3), Qt::RightButton);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, start + QPoint(5, -3));
    EXPECT_EQ(w->scene_image_main->photo_offset, QPoint(15, 17));
    EXPECT_EQ(w->scene_image_external->photo_offset, QPoint(15, 17));
    EXPECT_EQ(w->label_offset_x->text(), "15");
    EXPECT_EQ(w->label_offset_y->text(), "17");
    // The settings were saved after the labels changed.
    EXPECT_EQ(w->settings.value("settings_file_last_offset_x").toInt(), 15);
    EXPECT_EQ(w->settings.value("settings_file_last_offset_y").toInt(), 17);
}

// While the window is busy, each drag in the view does what the input table
// says for its input at each kind of step: it changes nothing and says why
// in the window's note, or it works. Space with a marking tool pans even
// while strokes are refused, and marks nothing.
TEST_F(view_tools, mouse_drags_during_each_kind_of_step_do_what_the_input_table_says)
{
    MainWindow* w = window.get();
    QWidget* viewport = view->viewport();
    const QPoint centre(view->width() / 2, view->height() / 2);
    const auto scroll = [this] { return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()); };
    struct row
    {
        const char* name;
        sv_input input;
        std::function<void()> set;
        std::function<void()> drag;
        std::function<bool()> changed;
        std::function<void()> undo;
    };
    QRectF crop_before;
    QPoint scroll_before;
    const row rows[] = {
        {"crop corner", sv_input::crop, [&] { crop_before = w->rect_crop; },
            [&] {
                QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at({140, 110}, 3, 3));
                send_move(viewport, at({170, 130}), Qt::LeftButton);
                QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at({170, 130}));
            },
            [&] { return w->rect_crop != crop_before; }, [&] { w->rect_crop = QRectF(40, 30, 100, 80); }},
        {"photo on the background", sv_input::photo_position,
            [&] {
                w->view_mode = 3;
                view->background_type = 3;
                w->image_background = sarvelle_test::make_photo(300, 200);
                w->scene_image_main->photo_offset = QPoint(10, 20);
            },
            [&] {
                QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, centre);
                send_move(viewport, centre + QPoint(5, -3), Qt::RightButton);
                QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, centre + QPoint(5, -3));
            },
            [&] { return w->scene_image_main->photo_offset != QPoint(10, 20); },
            [&] {
                w->view_mode = 0;
                view->background_type = 0;
                w->image_background = sarvelle_test::photo_image();
            }},
        {"rotation drag", sv_input::rotation,
            [&] {
                w->dial_rotation->setValue_float(0.0f, false);
                set_button(&MainWindow::button_rotation_mode, true);
            },
            [&] {
                QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centre + QPoint(100, 0));
                send_move(viewport, centre + QPoint(0, 100), Qt::LeftButton);
                QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centre + QPoint(0, 100));
            },
            [&] { return w->dial_rotation->value() != 0; },
            [&] {
                w->button_rotation_mode->setChecked(false);
                w->dial_rotation->setValue_float(0.0f, false);
            }},
        {"alignment clicks", sv_input::rotation,
            [&] {
                w->dial_rotation->setValue_float(0.0f, false);
                set_button(&MainWindow::button_alignment_mode, true);
            },
            [&] {
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at({10, 10}));
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at({110, 11}));
            },
            [&] { return w->dial_rotation->value() != 0; },
            [&] {
                w->button_alignment_mode->setChecked(false);
                w->alignment_anchor = QPointF(0, 0);
                w->dial_rotation->setValue_float(0.0f, false);
            }},
        {"Space and a brush", sv_input::view_control,
            [&] {
                zoom_main_view(4.0);
                set_markings(127);
                w->button_brush_black->setChecked(true);
                QTest::keyPress(view, Qt::Key_Space);
                scroll_before = scroll();
            },
            [&] {
                QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centre);
                send_move(viewport, centre + QPoint(30, 20), Qt::LeftButton);
                QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, 20));
            },
            [&] { return scroll() != scroll_before; },
            [&] {
                QTest::keyRelease(view, Qt::Key_Space);
                w->button_brush_black->setChecked(false);
                zoom_main_view(1.0);
            }},
    };
    const auto note_names = [w](sv_input input) {
        return w->busy_note != nullptr && !w->busy_note->isHidden() &&
               w->busy_note->text().contains(sv_input_name(input));
    };
    for (const row& r : rows) {
        for (const sv_busy_kind kind : sv_all_busy_kinds()) {
            SCOPED_TRACE(std::string(r.name) + ", busy kind " + std::to_string(static_cast<int>(kind)));
            if (w->busy_note != nullptr) {
                w->busy_note->hide();
            }
            r.set();
            const bool taken = sv_input_rule(r.input, kind) == sv_input_answer::taken;
            {
                const sv_transition_guard step(*w, kind);
                r.drag();
                EXPECT_EQ(r.changed(), taken);
                EXPECT_EQ(note_names(r.input), !taken);
                if (r.input == sv_input::view_control) {
                    // The pan marked nothing and was not told as a refused
                    // stroke.
                    EXPECT_TRUE(std::all_of(w->image_mask_brush.data,
                        w->image_mask_brush.data + w->image_mask_brush.size, [](unsigned char v) { return v == 127; }));
                    EXPECT_FALSE(note_names(sv_input::stroke));
                }
            }
            r.undo();
        }
    }
}

TEST_F(view_tools, mouse_events_turn_the_dial_in_the_rotation_and_alignment_modes)
{
    MainWindow* w = window.get();
    set_dial(&MainWindow::dial_rotation, 0);
    set_button(&MainWindow::button_rotation_mode, true);
    QWidget* viewport = view->viewport();
    const QPoint centre(view->width() / 2, view->height() / 2);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, centre + QPoint(100, 0));
    send_move(viewport, centre + QPoint(0, 100), Qt::LeftButton);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centre + QPoint(0, 100));
    EXPECT_EQ(w->dial_rotation->value(), 90000);
    EXPECT_EQ(cursor(), Qt::SizeAllCursor);

    w->button_rotation_mode->setChecked(false);
    set_button(&MainWindow::button_alignment_mode, true);
    set_dial(&MainWindow::dial_rotation, 0);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at({10, 10}));
    EXPECT_EQ(w->alignment_anchor, QPointF(10, 10));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at({110, 11}));
    EXPECT_EQ(w->alignment_anchor, QPointF(0, 0));
    EXPECT_EQ(w->dial_rotation->value(), -573);
}

} // namespace
