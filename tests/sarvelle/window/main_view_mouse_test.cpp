// The main view's mouse: brush dabs and strokes on the brush mask, the Shift
// join and the 15-degree snap, polygon points (add, insert, pick, drag,
// delete), panning, the smoothness drag, the recompute after each change,
// the composite view over a background image, and the arithmetic behind it.
#include "support/window_fixture.h"

#include "window/olv_graphics_view.h"
#include "window/scene_image.h"
#include "window/sv_marking_geometry.h"
#include "workflow/sv_photo_transition.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using sarvelle_test::make_photo;
using sarvelle_test::mask_image;

// One call of the compute pass as the entry observer saw it.
struct pass_call
{
    bool has_block;
    QRect rect;
    bool fast;
    bool has_shadow;
};

class main_view_mouse : public sarvelle_test::window_fixture
{
protected:
    main_view_mouse()
    {
        MainWindow* w = window.get();
        view = w->graphics_view;
        w->resize(1200, 900);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QApplication::processEvents();
        w->update_images_observer = [this](const MainWindow::update_images_parameters* params, bool fast) {
            passes.push_back(pass_call{params != nullptr, params != nullptr ? params->rect : QRect(), fast,
                params != nullptr && params->image_ai_shadow != nullptr});
        };
        w->le_brush_smoothness->setText(QStringLiteral("0"));
    }

    ~main_view_mouse() override
    {
        // No press, move or release of this test is still held.
        QApplication::processEvents();
    }

    // A photo of w x h with untouched markings, shown in the photo view at
    // zoom s, centred on the scene point centre.
    void show_photo(int width, int height, double s, QPointF centre)
    {
        load_photo(width, height);
        set_markings(127);
        window->image_result = sarvelle_test::result_image(width, height, true);
        window->view_mode = 0;
        view->setSceneRect(0, 0, width, height);
        zoom_to(s, centre);
        passes.clear();
    }

    void zoom_to(double s, QPointF centre)
    {
        view->setTransform(QTransform::fromScale(s, s));
        view->centerOn(centre);
        QApplication::processEvents();
    }

    // Unchecks every tool, then clicks the given one (none for null).
    void choose_tool(QAbstractButton* tool)
    {
        window->cancel_tools();
        if (tool != nullptr) {
            tool->click();
        }
    }

    QWidget* port() const { return view->viewport(); }

    // The view position of a scene point (rounded to whole pixels).
    QPoint at(QPointF scene) const { return view->mapFromScene(scene); }

    // The photo pixel (rounded) under a view position in the photo view.
    QPoint photo_under(QPoint pos) const
    {
        const QPointF s = view->mapToScene(pos);
        return QPoint(static_cast<int>(std::lround(s.x())), static_cast<int>(std::lround(s.y())));
    }

    void press(QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(port(), button, mods, pos);
    }
    void release(QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseRelease(port(), button, mods, pos);
    }
    void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(pos, button, mods);
        release(pos, button, mods);
    }
    // A move with the given buttons held, delivered as the platform would
    // (the application's button and modifier state follow it).
    void move(QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(port()->mapToGlobal(pos)), Qt::NoButton,
            buttons, mods);
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(port(), &event);
    }

    // A 400 x 300 photo at zoom 1, where view pixels map onto whole photo
    // pixels, and the black brush with no smoothness; pos_of gives the view
    // position of a photo pixel.
    void hard_brush_at_zoom_1()
    {
        show_photo(400, 300, 1.0, QPointF(200, 150));
        choose_tool(window->button_brush_black);
        window->le_brush_smoothness->setText(QStringLiteral("0"));
        origin = at(QPointF(200, 150));
        ASSERT_EQ(photo_under(origin), QPoint(200, 150));
    }
    QPoint pos_of(QPoint photo) const { return origin + (photo - QPoint(200, 150)); }

    unsigned char brush(int x, int y) const
    {
        const mask_image& m = window->image_mask_brush;
        return m.data[static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width) + static_cast<std::size_t>(x)];
    }

    std::vector<unsigned char> brush_bytes() const { return sarvelle_test::bytes_of(window->image_mask_brush); }

    olv_graphics_view* view = nullptr;
    QPoint origin;
    std::vector<pass_call> passes;
};

TEST_F(main_view_mouse, a_dab_has_a_core_of_40_view_pixels)
{
    struct row
    {
        double zoom;
        int core;
    };
    for (const row& r : {row{1.0, 20}, row{2.0, 10}, row{0.25, 80}}) {
        SCOPED_TRACE(r.zoom);
        show_photo(400, 300, r.zoom, QPointF(200, 150));
        choose_tool(window->button_brush_black);
        const QPoint pos = at(QPointF(200, 150));
        const QPoint e = photo_under(pos);
        click(pos);
        EXPECT_EQ(view->stroke_end, QPointF(e));
        EXPECT_EQ(view->stroke_start, QPointF(e));
        EXPECT_FLOAT_EQ(view->stroke_radius, static_cast<float>(r.core));
        EXPECT_FLOAT_EQ(view->stroke_core, 1.0f);
        for (const QPoint& d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            SCOPED_TRACE(d.x() * 10 + d.y());
            const QPoint inside = e + d * (r.core - 1);
            const QPoint outside = e + d * (r.core + 1);
            EXPECT_EQ(brush(inside.x(), inside.y()), 0);
            EXPECT_EQ(brush(outside.x(), outside.y()), 127);
        }
        const int rad = r.core;
        EXPECT_EQ(view->dirty_rect, QRect(e.x() - rad, e.y() - rad, 2 * rad + 1, 2 * rad + 1));
        EXPECT_TRUE(window->brush_markings_changed);
        window->brush_markings_changed = false;
    }
}

TEST_F(main_view_mouse, each_tool_writes_its_value)
{
    struct row
    {
        const char* name;
        olv::button_dark* tool;
        unsigned char before;
        unsigned char value;
    };
    MainWindow* w = window.get();
    const std::vector<row> rows = {{"black", w->button_brush_black, 127, 0},
        {"white", w->button_brush_white, 127, 255}, {"eraser", w->button_brush_eraser, 0, 127}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        show_photo(400, 300, 1.0, QPointF(200, 150));
        std::memset(w->image_mask_brush.data, r.before, w->image_mask_brush.size);
        choose_tool(r.tool);
        const QPoint pos = at(QPointF(200, 150));
        const QPoint e = photo_under(pos);
        click(pos);
        EXPECT_EQ(brush(e.x(), e.y()), r.value);
        EXPECT_EQ(brush(e.x() + 19, e.y()), r.value);
        EXPECT_EQ(brush(e.x() + 30, e.y()), r.before);
    }
}

TEST_F(main_view_mouse, the_smoothness_widens_the_rim)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    choose_tool(window->button_brush_black);
    window->le_brush_smoothness->setText(QStringLiteral("5"));
    const QPoint pos = at(QPointF(200, 150));
    const QPoint e = photo_under(pos);
    click(pos);
    EXPECT_FLOAT_EQ(view->stroke_radius, 25.0f);
    EXPECT_FLOAT_EQ(view->stroke_core, 20.0f / 25.0f);
    EXPECT_EQ(brush(e.x() + 19, e.y()), 0);
    // The rim fades between the core and R = 20 + 5.
    const unsigned char rim = brush(e.x() + 23, e.y());
    EXPECT_GT(rim, 0);
    EXPECT_LT(rim, 127);
    EXPECT_EQ(brush(e.x() + 26, e.y()), 127);
    EXPECT_EQ(view->dirty_rect, QRect(e.x() - 25, e.y() - 25, 51, 51));

    // A text that is not a number counts as 0.
    show_photo(400, 300, 1.0, QPointF(200, 150));
    window->le_brush_smoothness->setText(QStringLiteral("soft"));
    click(pos);
    EXPECT_FLOAT_EQ(view->stroke_radius, 20.0f);
    EXPECT_EQ(brush(e.x() + 21, e.y()), 127);
}

// A press refused while the window is busy draws nothing, and neither does
// the drag that follows it once the step has ended, though the last stroke's
// end is on this photo: at every kind of step that refuses strokes.
TEST_F(main_view_mouse, a_drag_after_a_refused_press_marks_nothing)
{
    ASSERT_NO_FATAL_FAILURE(hard_brush_at_zoom_1());

    click(pos_of(QPoint(100, 100)));
    ASSERT_EQ(view->stroke_end, QPointF(100, 100));
    const std::vector<unsigned char> before = brush_bytes();
    int refusing = 0;
    for (const sv_busy_kind kind : sv_all_busy_kinds()) {
        if (sv_input_rule(sv_input::stroke, kind) != sv_input_answer::refused) {
            continue;
        }
        ++refusing;
        SCOPED_TRACE(static_cast<int>(kind));
        {
            const sv_transition_guard step(*window, kind);
            press(pos_of(QPoint(300, 200)));
            move(pos_of(QPoint(310, 210)), Qt::LeftButton);
        }
        move(pos_of(QPoint(320, 220)), Qt::LeftButton);
        release(pos_of(QPoint(320, 220)));
        EXPECT_TRUE(brush_bytes() == before) << "the drag marked the photo";
        EXPECT_EQ(view->stroke_end, QPointF(100, 100));
    }
    EXPECT_GT(refusing, 0);

    // Once the window is idle the drag marks again, from its own press.
    press(pos_of(QPoint(300, 200)));
    move(pos_of(QPoint(320, 220)), Qt::LeftButton);
    release(pos_of(QPoint(320, 220)));
    EXPECT_EQ(view->stroke_end, QPointF(320, 220));
    EXPECT_EQ(brush(310, 210), 0);
    EXPECT_EQ(brush(200, 150), 127) << "the drag did not continue the old stroke";
}

TEST_F(main_view_mouse, shift_joins_the_last_stroke_and_meta_snaps_to_15_degrees)
{
    ASSERT_NO_FATAL_FAILURE(hard_brush_at_zoom_1());

    // Without Shift a click is a dab: start and end are the clicked point.
    click(pos_of(QPoint(100, 100)));
    EXPECT_EQ(view->stroke_start, QPointF(100, 100));
    EXPECT_EQ(view->stroke_end, QPointF(100, 100));
    EXPECT_EQ(brush(160, 100), 127);

    // With Shift: a straight segment from the last end.
    click(pos_of(QPoint(220, 100)), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(view->stroke_start, QPointF(100, 100));
    EXPECT_EQ(view->stroke_end, QPointF(220, 100));
    EXPECT_EQ(brush(160, 100), 0);
    EXPECT_EQ(brush(160, 118), 0);
    EXPECT_EQ(brush(160, 122), 127);
    // The region covers both ends.
    EXPECT_EQ(view->dirty_rect, QRect(QPoint(80, 80), QPoint(240, 120)));

    // With Shift and Meta the end snaps to the nearest multiple of 15
    // degrees around the start, the length kept.
    struct row
    {
        QPoint start;
        QPoint clicked;
        QPoint snapped;
    };
    const std::vector<row> rows = {
        {QPoint(200, 150), QPoint(250, 162), QPoint(250, 163)}, // 76.5 degrees -> 75
        {QPoint(200, 150), QPoint(260, 170), QPoint(261, 166)}, // 71.6 -> 75
        {QPoint(200, 150), QPoint(190, 230), QPoint(200, 231)}, // -7.1 -> 0
        {QPoint(200, 150), QPoint(241, 109), QPoint(241, 109)}, // 135 stays
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.clicked.x() * 1000 + r.clicked.y());
        click(pos_of(r.start));
        ASSERT_EQ(view->stroke_end, QPointF(r.start));
        click(pos_of(r.clicked), Qt::LeftButton, Qt::ShiftModifier | Qt::MetaModifier);
        EXPECT_EQ(view->stroke_start, QPointF(r.start));
        EXPECT_EQ(view->stroke_end, QPointF(r.snapped));
        // The same formula, worked in double precision.
        const double dx = r.clicked.x() - r.start.x();
        const double dy = r.clicked.y() - r.start.y();
        const double a = 15.0 * std::round(std::atan2(dx, dy) * 180.0 / M_PI / 15.0) * M_PI / 180.0;
        const double length = std::hypot(dx, dy);
        EXPECT_EQ(r.snapped, QPoint(static_cast<int>(std::lround(r.start.x() + length * std::sin(a))),
                                 static_cast<int>(std::lround(r.start.y() + length * std::cos(a)))));
    }

    // Meta without Shift: a dab, so there is nothing to snap.
    click(pos_of(QPoint(150, 60)), Qt::LeftButton, Qt::MetaModifier);
    EXPECT_EQ(view->stroke_start, QPointF(150, 60));
    EXPECT_EQ(view->stroke_end, QPointF(150, 60));
}

TEST_F(main_view_mouse, a_stroke_recomputes_regions_in_fast_mode_and_once_fully)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    choose_tool(window->button_brush_white);
    const QPoint a = at(QPointF(100, 150));
    press(a);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].has_block);
    EXPECT_FALSE(passes[0].fast);
    EXPECT_EQ(passes[0].rect, view->dirty_rect);
    EXPECT_TRUE(view->recompute_pending);

    // Each move adds one segment from the previous end.
    std::vector<QRect> regions;
    for (int step = 1; step <= 3; ++step) {
        const QPoint p = a + QPoint(30 * step, 0);
        move(p, Qt::LeftButton);
        EXPECT_TRUE(view->stroke_active);
        EXPECT_EQ(view->stroke_end, QPointF(photo_under(p)));
        EXPECT_EQ(view->stroke_start, QPointF(photo_under(a + QPoint(30 * (step - 1), 0))));
        regions.push_back(view->dirty_rect);
    }
    ASSERT_EQ(passes.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(passes[i].has_block);
        EXPECT_TRUE(passes[i].fast);
        EXPECT_EQ(passes[i].rect, regions[i - 1]);
    }
    // The stroke is painted between the dabs.
    const QPoint e = photo_under(a);
    for (int x = e.x(); x <= e.x() + 90; x += 15) {
        EXPECT_EQ(brush(x, e.y()), 255) << x;
    }

    release(a + QPoint(90, 0));
    ASSERT_EQ(passes.size(), 5u);
    EXPECT_FALSE(passes[4].has_block);
    EXPECT_FALSE(passes[4].fast);
    EXPECT_FALSE(view->recompute_pending);

    // A move without a button paints nothing and runs no pass.
    const std::vector<unsigned char> before = brush_bytes();
    move(at(QPointF(300, 60)), Qt::NoButton);
    EXPECT_EQ(passes.size(), 5u);
    EXPECT_EQ(brush_bytes(), before);
}

// The photo's top-left pixel is a place like any other: a drag through it,
// from it or a Shift join from a dab on it marks every segment.
TEST_F(main_view_mouse, strokes_through_the_top_left_pixel_mark_every_segment)
{
    struct row
    {
        const char* name;
        // The press, then the moves of the drag (or the Shift click).
        std::vector<QPoint> path;
        bool shift_click;
        // Pixels on the line; those beyond the core of 20 around (0, 0),
        // such as (30, 0), only a segment after the top-left pixel reaches.
        std::vector<QPoint> marked;
    };
    const std::vector<row> rows = {
        {"a drag from (40, 40) through (0, 0) to (40, 0)",
            {QPoint(40, 40), QPoint(20, 20), QPoint(0, 0), QPoint(20, 0), QPoint(40, 0)}, false,
            {QPoint(20, 20), QPoint(0, 0), QPoint(30, 0), QPoint(40, 0)}},
        {"a drag in one move through (0, 0)", {QPoint(40, 40), QPoint(0, 0), QPoint(60, 0)}, false,
            {QPoint(20, 20), QPoint(30, 0), QPoint(60, 0)}},
        {"a drag from (0, 0)", {QPoint(0, 0), QPoint(60, 0), QPoint(60, 60)}, false,
            {QPoint(30, 0), QPoint(60, 30), QPoint(60, 60)}},
        {"a Shift click after a dab on (0, 0)", {QPoint(0, 0), QPoint(60, 0)}, true, {QPoint(30, 0)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(hard_brush_at_zoom_1());
        ASSERT_EQ(photo_under(pos_of(QPoint(0, 0))), QPoint(0, 0));
        for (const QPoint& p : r.marked) {
            ASSERT_EQ(brush(p.x(), p.y()), 127);
        }
        if (r.shift_click) {
            click(pos_of(r.path[0]));
            click(pos_of(r.path[1]), Qt::LeftButton, Qt::ShiftModifier);
        } else {
            press(pos_of(r.path[0]));
            for (std::size_t i = 1; i < r.path.size(); ++i) {
                move(pos_of(r.path[i]), Qt::LeftButton);
            }
            release(pos_of(r.path.back()));
        }
        EXPECT_EQ(view->stroke_end, QPointF(r.path.back()));
        for (const QPoint& p : r.marked) {
            EXPECT_EQ(brush(p.x(), p.y()), 0) << p.x() << ", " << p.y();
        }
    }
}

TEST_F(main_view_mouse, the_region_pass_names_the_ai_shadow_only_when_it_varies)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    choose_tool(window->button_brush_black);
    for (bool varied : {false, true}) {
        SCOPED_TRACE(varied);
        window->image_ai_shadow = sarvelle_test::make_mask(
            400, 300, [varied](int x, int) { return static_cast<unsigned char>(varied && x > 200 ? 40 : 0); });
        passes.clear();
        click(at(QPointF(100, 100)));
        ASSERT_EQ(passes.size(), 2u);
        EXPECT_TRUE(passes[0].has_block);
        EXPECT_EQ(passes[0].has_shadow, varied);
    }
}

TEST_F(main_view_mouse, a_move_with_meta_or_in_the_rotation_mode_paints_nothing)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    choose_tool(window->button_brush_black);
    const QPoint a = at(QPointF(100, 100));
    const QPoint b = at(QPointF(300, 100));

    // Meta held during the move.
    press(a);
    move(b, Qt::LeftButton, Qt::MetaModifier);
    release(b);
    EXPECT_EQ(brush(photo_under(b).x(), photo_under(b).y()), 127);
    EXPECT_EQ(brush(200, 100), 127);

    // The rotation mode: the move neither strokes nor pans by the left
    // button. Both points lie on one ray from the view's centre, so that a
    // rotation drag turns by nothing.
    set_button(&MainWindow::button_rotation_mode, true);
    const QPoint centre = port()->mapFrom(view, QPoint(view->width() / 2, view->height() / 2));
    const QPoint near = centre + QPoint(40, 0);
    const QPoint far = centre + QPoint(150, 0);
    const QPoint middle = photo_under(centre + QPoint(95, 0));
    const int scroll = view->horizontalScrollBar()->value();
    press(near);
    move(far, Qt::LeftButton);
    release(far);
    EXPECT_EQ(brush(photo_under(far).x(), photo_under(far).y()), 127);
    EXPECT_EQ(brush(middle.x(), middle.y()), 127);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll);
    window->button_rotation_mode->setChecked(false);
}

TEST_F(main_view_mouse, meta_and_alt_drag_the_smoothness)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    choose_tool(window->button_brush_black);
    olv::fader_medium* fader = window->fader_brush_smoothness;
    fader->set_value(700.0f, false);
    const QString text_before = window->le_brush_smoothness->text();
    const QPoint a = at(QPointF(200, 150));
    press(a, Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier);
    move(a + QPoint(0, -4), Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_FLOAT_EQ(fader->current_value(), 720.0f);
    // With notification: the field follows.
    EXPECT_NE(window->le_brush_smoothness->text(), text_before);
    move(a + QPoint(0, 2), Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_FLOAT_EQ(fader->current_value(), 690.0f);
    release(a + QPoint(0, 2), Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier);
}

TEST_F(main_view_mouse, polygon_points_are_added_and_inserted_after_the_selected_one)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    MainWindow* w = window.get();
    choose_tool(w->button_polygon_white);
    // Zoom 1 maps view pixels onto whole photo pixels.
    ASSERT_EQ(view->mapToScene(at(QPointF(100, 60))), QPointF(100, 60));

    click(at(QPointF(100, 60)));
    ASSERT_EQ(w->polygons.size(), 1u);
    EXPECT_TRUE(w->polygons[0].white);
    EXPECT_EQ(w->selected_polygon, 0);
    ASSERT_EQ(w->polygons[0].points.size(), 1u);
    EXPECT_FLOAT_EQ(w->polygons[0].points[0].first, 0.25f);
    EXPECT_FLOAT_EQ(w->polygons[0].points[0].second, 0.2f);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[0]);
    EXPECT_TRUE(w->brush_markings_changed);

    click(at(QPointF(300, 60)));
    ASSERT_EQ(w->polygons[0].points.size(), 2u);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[1]);

    // Picking the first point selects it and adds nothing; the next point
    // goes right after it.
    click(at(QPointF(100, 60)));
    ASSERT_EQ(w->polygons[0].points.size(), 2u);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[0]);
    click(at(QPointF(200, 240)));
    const std::vector<std::pair<float, float>> expected = {{0.25f, 0.2f}, {0.5f, 0.8f}, {0.75f, 0.2f}};
    EXPECT_EQ(w->polygons[0].points, expected);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[1]);

    // Far outside the photo the point is kept half a photo beyond it.
    zoom_to(0.25, QPointF(200, 150));
    click(at(QPointF(-900, 800)));
    ASSERT_EQ(w->polygons[0].points.size(), 4u);
    EXPECT_EQ(w->polygons[0].points[2], std::make_pair(-0.5f, 1.5f));
    // At zoom 0.25 a view pixel is 4 photo pixels: the point is the scene
    // point under the click.
    auto fraction_under = [&](QPointF scene) {
        const QPointF under = view->mapToScene(at(scene));
        return std::make_pair(static_cast<float>(under.x()) / 400.0f, static_cast<float>(under.y()) / 300.0f);
    };

    // With a white polygon selected the black tool adds to it.
    choose_tool(w->button_polygon_black);
    w->selected_polygon = 0;
    w->selected_node = nullptr;
    click(at(QPointF(200, 150)));
    ASSERT_EQ(w->polygons.size(), 1u);
    EXPECT_EQ(w->polygons[0].points.size(), 5u);
    EXPECT_EQ(w->polygons[0].points.back(), fraction_under(QPointF(200, 150)));

    // With none selected the black tool starts a black polygon.
    w->selected_polygon = -1;
    click(at(QPointF(50, 250)));
    ASSERT_EQ(w->polygons.size(), 2u);
    EXPECT_FALSE(w->polygons[1].white);
    EXPECT_EQ(w->selected_polygon, 1);
}

TEST_F(main_view_mouse, the_pick_is_a_square_of_11_or_7_view_pixels)
{
    struct row
    {
        double zoom;
        bool selected;
        QPoint offset; // view pixels from the point
        bool hit;
    };
    const std::vector<row> rows = {
        {1.0, true, QPoint(10, 0), true},
        {1.0, true, QPoint(10, 10), true},
        {1.0, true, QPoint(12, 0), false},
        {1.0, false, QPoint(6, -6), true},
        {1.0, false, QPoint(0, 8), false},
        {2.0, true, QPoint(-10, 10), true},
        {2.0, true, QPoint(0, -12), false},
        {2.0, false, QPoint(6, 0), true},
        {2.0, false, QPoint(-8, 0), false},
    };
    MainWindow* w = window.get();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.zoom << (r.selected ? " selected " : " other ") << r.offset.x() << ","
                                        << r.offset.y());
        show_photo(400, 300, r.zoom, QPointF(100, 100));
        choose_tool(nullptr);
        w->polygons = {mask_polygon{{{0.25f, 1.0f / 3.0f}, {0.75f, 2.0f / 3.0f}}, true}};
        w->selected_polygon = 0;
        w->selected_node = &w->polygons[0].points[r.selected ? 0 : 1];
        // A right click on a hit deletes the point.
        click(at(QPointF(100, 100)) + r.offset, Qt::RightButton);
        ASSERT_EQ(w->polygons.size(), 1u);
        EXPECT_EQ(w->polygons[0].points.size(), r.hit ? 1u : 2u);
        EXPECT_EQ(passes.size(), r.hit ? 1u : 0u);
    }
}

TEST_F(main_view_mouse, a_right_click_deletes_with_the_neighbour_rule)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    MainWindow* w = window.get();
    choose_tool(w->button_polygon_black);
    w->polygons = {mask_polygon{{{0.25f, 0.2f}, {0.5f, 0.2f}, {0.75f, 0.2f}}, false},
        mask_polygon{{{0.5f, 0.8f}}, true}};
    w->selected_polygon = 1;
    w->selected_node = &w->polygons[1].points[0];
    w->brush_markings_changed = false;

    // The middle point: the one before it becomes the selection.
    click(at(QPointF(200, 60)), Qt::RightButton);
    ASSERT_EQ(w->polygons[0].points.size(), 2u);
    EXPECT_EQ(w->selected_polygon, 0);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[0]);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_FALSE(passes[0].has_block);
    EXPECT_FALSE(passes[0].fast);
    EXPECT_TRUE(w->brush_markings_changed);

    // The first point: the last remaining one becomes the selection.
    click(at(QPointF(100, 60)), Qt::RightButton);
    ASSERT_EQ(w->polygons[0].points.size(), 1u);
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[0]);
    EXPECT_EQ(w->polygons[0].points[0], std::make_pair(0.75f, 0.2f));

    // The only point of a polygon: the polygon goes, nothing is selected.
    click(at(QPointF(200, 240)), Qt::RightButton);
    ASSERT_EQ(w->polygons.size(), 1u);
    EXPECT_EQ(w->selected_polygon, -1);
    EXPECT_EQ(w->selected_node, nullptr);

    // The next polygon click starts a new polygon.
    click(at(QPointF(40, 40)));
    ASSERT_EQ(w->polygons.size(), 2u);
    EXPECT_EQ(w->selected_polygon, 1);
    EXPECT_EQ(w->polygons[1].points.size(), 1u);
}

TEST_F(main_view_mouse, polygon_clicks_and_drags_recompute_as_they_should)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    MainWindow* w = window.get();
    choose_tool(w->button_polygon_white);

    // A click: the region pass over the whole photo, then one full pass.
    click(at(QPointF(100, 100)));
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_TRUE(passes[0].has_block);
    EXPECT_EQ(passes[0].rect, QRect(0, 0, 400, 300));
    EXPECT_FALSE(passes[0].fast);
    EXPECT_FALSE(passes[1].has_block);
    EXPECT_FALSE(passes[1].fast);

    // A drag of the point: a full pass in fast mode per move, the point
    // following the mouse.
    passes.clear();
    press(at(QPointF(100, 100)));
    EXPECT_TRUE(passes.empty());
    move(at(QPointF(120, 90)), Qt::LeftButton);
    move(at(QPointF(140, 75)), Qt::LeftButton);
    ASSERT_EQ(passes.size(), 2u);
    for (const pass_call& call : passes) {
        EXPECT_FALSE(call.has_block);
        EXPECT_TRUE(call.fast);
    }
    EXPECT_EQ(w->polygons[0].points[0], std::make_pair(140.0f / 400.0f, 75.0f / 300.0f));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    release(at(QPointF(140, 75)));
    EXPECT_EQ(w->polygons[0].points.size(), 1u);
}

TEST_F(main_view_mouse, panning_moves_the_view_and_paints_nothing)
{
    show_photo(3000, 2000, 1.0, QPointF(1500, 1000));
    MainWindow* w = window.get();
    struct row
    {
        const char* name;
        olv::button_dark* tool;
        Qt::MouseButton button;
        bool space;
        Qt::CursorShape cursor_while_dragging;
    };
    const std::vector<row> rows = {
        {"Space and the left button", w->button_brush_black, Qt::LeftButton, true, Qt::ClosedHandCursor},
        {"the middle button", w->button_brush_white, Qt::MiddleButton, false, Qt::ArrowCursor},
        {"no tool", nullptr, Qt::LeftButton, false, Qt::ArrowCursor},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        zoom_to(1.0, QPointF(1500, 1000));
        choose_tool(r.tool);
        view->space_pressed = r.space;
        const std::vector<unsigned char> before = brush_bytes();
        const int h0 = view->horizontalScrollBar()->value();
        const int v0 = view->verticalScrollBar()->value();
        const QPoint start = view->viewport()->rect().center();
        press(start, r.button);
        move(start + QPoint(-40, -25), r.button);
        EXPECT_EQ(view->viewport()->cursor().shape(), r.cursor_while_dragging);
        move(start + QPoint(-80, -50), r.button);
        release(start + QPoint(-80, -50), r.button);
        // The photo follows the mouse: the view scrolls the other way.
        EXPECT_NEAR(view->horizontalScrollBar()->value() - h0, 80, 12);
        EXPECT_NEAR(view->verticalScrollBar()->value() - v0, 50, 12);
        EXPECT_EQ(brush_bytes(), before);
        // Without a button Space shows the open hand.
        move(start, Qt::NoButton);
        EXPECT_EQ(view->viewport()->cursor().shape(), r.space ? Qt::OpenHandCursor : Qt::ArrowCursor);
        view->space_pressed = false;
    }
}

TEST_F(main_view_mouse, the_output_view_ignores_every_tool)
{
    show_photo(400, 300, 1.0, QPointF(200, 150));
    MainWindow* w = window.get();
    w->polygons = {mask_polygon{{{0.25f, 0.2f}}, true}};
    w->selected_polygon = 0;
    w->selected_node = &w->polygons[0].points[0];
    w->view_mode = 4;
    const std::vector<unsigned char> before = brush_bytes();
    olv::button_dark* const tools[] = {w->button_brush_black, w->button_polygon_white, nullptr};
    for (olv::button_dark* tool : tools) {
        choose_tool(tool);
        w->selected_polygon = 0;
        w->selected_node = &w->polygons[0].points[0];
        const QPoint on_point = at(QPointF(100, 60));
        click(on_point, Qt::RightButton);
        click(on_point);
        press(at(QPointF(200, 150)));
        move(at(QPointF(220, 150)), Qt::LeftButton);
        release(at(QPointF(220, 150)));
    }
    EXPECT_EQ(brush_bytes(), before);
    ASSERT_EQ(w->polygons.size(), 1u);
    EXPECT_EQ(w->polygons[0].points.size(), 1u);
    EXPECT_FALSE(view->recompute_pending);
}

TEST_F(main_view_mouse, the_composite_view_over_a_background_maps_to_the_photo)
{
    MainWindow* w = window.get();
    show_photo(400, 300, 1.0, QPointF(300, 250));
    // A background twice the result's width: r = 2; the photo at (100, 50)
    // and half its size.
    w->image_background_original = make_photo(800, 600);
    w->image_background = w->image_background_original;
    view->background_type = 3;
    w->view_mode = 3;
    for (scene_image* item : {w->scene_image_main, w->scene_image_external}) {
        item->photo_offset = QPoint(100, 50);
        item->photo_scale = 0.5f;
    }
    w->update_photo_offset();
    view->setSceneRect(0, 0, 800, 600);
    zoom_to(1.0, QPointF(300, 250));
    ASSERT_EQ(view->mapToScene(at(QPointF(300, 250))), QPointF(300, 250));

    // The brush lands at ((300 - 100) / 2 / 0.5, (250 - 50) / 2 / 0.5) and
    // is 40 view pixels wide there too: 40 / 0.5 / 2 = 40 photo pixels.
    choose_tool(w->button_brush_black);
    click(at(QPointF(300, 250)));
    EXPECT_EQ(view->stroke_end, QPointF(200, 200));
    EXPECT_FLOAT_EQ(view->stroke_radius, 20.0f);
    EXPECT_EQ(brush(200, 200), 0);
    EXPECT_EQ(brush(300, 250), 127);

    // A polygon point at the same photo point, and a click on it picks it.
    choose_tool(w->button_polygon_white);
    click(at(QPointF(300, 250)));
    ASSERT_EQ(w->polygons.size(), 1u);
    ASSERT_EQ(w->polygons[0].points.size(), 1u);
    EXPECT_EQ(w->polygons[0].points[0], std::make_pair(0.5f, 200.0f / 300.0f));
    // The pick radius is 7 view pixels: 7 photo pixels at s x r x p = 1.
    w->selected_node = nullptr;
    click(at(QPointF(306, 244)));
    EXPECT_EQ(w->selected_node, &w->polygons[0].points[0]);
    EXPECT_EQ(w->polygons[0].points.size(), 1u);
    click(at(QPointF(306, 250)), Qt::RightButton);
    EXPECT_TRUE(w->polygons.empty());

    // Without a loaded background image the scene is in photo pixels.
    w->image_background = sarvelle_test::photo_image();
    w->image_background_original = sarvelle_test::photo_image();
    view->setSceneRect(0, 0, 400, 300);
    zoom_to(1.0, QPointF(200, 150));
    choose_tool(w->button_brush_white);
    click(at(QPointF(150, 120)));
    EXPECT_EQ(view->stroke_end, QPointF(150, 120));
    EXPECT_EQ(brush(150, 120), 255);
}

TEST_F(main_view_mouse, without_a_photo_nothing_is_marked_but_the_view_pans)
{
    MainWindow* w = window.get();
    w->image_input = sarvelle_test::photo_image();
    w->image_input_rotated = sarvelle_test::photo_image();
    w->image_mask_brush = mask_image();
    view->setSceneRect(0, 0, 3000, 2000);
    zoom_to(1.0, QPointF(1500, 1000));
    passes.clear();

    for (olv::button_dark* tool : {w->button_polygon_white, w->button_polygon_black, w->button_brush_black}) {
        choose_tool(tool);
        click(view->viewport()->rect().center());
    }
    EXPECT_TRUE(w->polygons.empty());
    EXPECT_EQ(w->selected_polygon, -1);
    EXPECT_FALSE(view->recompute_pending);
    EXPECT_TRUE(passes.empty());

    choose_tool(nullptr);
    const int h0 = view->horizontalScrollBar()->value();
    const QPoint start = view->viewport()->rect().center();
    press(start);
    move(start + QPoint(-60, 0), Qt::LeftButton);
    release(start + QPoint(-60, 0));
    EXPECT_NEAR(view->horizontalScrollBar()->value() - h0, 60, 12);
}

TEST_F(main_view_mouse, a_dab_at_zoom_50_without_smoothness_has_no_rim)
{
    show_photo(400, 300, 50.0, QPointF(200.3, 150.3));
    choose_tool(window->button_brush_black);
    const QPoint pos = at(QPointF(200.3, 150.3));
    const QPoint e = photo_under(pos);
    click(pos);
    // 40 view pixels are 0.8 photo pixels: core 0, R 0, core fraction 0.
    EXPECT_FLOAT_EQ(view->stroke_radius, 0.0f);
    EXPECT_FLOAT_EQ(view->stroke_core, 0.0f);
    EXPECT_FALSE(std::isnan(view->stroke_core));
    EXPECT_EQ(view->dirty_rect, QRect(e, e));
    EXPECT_EQ(brush(e.x() + 2, e.y()), 127);
}

TEST(marking_geometry, the_brush_shape)
{
    struct row
    {
        float width;
        float smoothness;
        float core;
        float outer;
        float fraction;
    };
    const std::vector<row> rows = {
        {40.0f, 0.0f, 20.0f, 20.0f, 1.0f},
        {41.9f, 5.0f, 20.0f, 25.0f, 0.8f},
        {0.8f, 0.0f, 0.0f, 0.0f, 0.0f},  // R = 0: no 0 / 0
        {0.8f, 3.0f, 0.0f, 3.0f, 0.0f},
        {-10.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {std::nanf(""), 2.0f, 0.0f, 2.0f, 0.0f},
        {1e30f, 0.0f, 16777216.0f, 16777216.0f, 1.0f},
        {40.0f, -4.0f, 20.0f, 20.0f, 1.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << " " << r.smoothness);
        const sv_marking::brush_shape shape = sv_marking::brush_shape_for(r.width, r.smoothness);
        EXPECT_FLOAT_EQ(shape.core, r.core);
        EXPECT_FLOAT_EQ(shape.outer, r.outer);
        EXPECT_FLOAT_EQ(shape.fraction, r.fraction);
    }

    for (auto [text, value] : {std::pair{"5", 5.0f}, std::pair{"2.5", 2.5f}, std::pair{"", 0.0f},
             std::pair{"abc", 0.0f}, std::pair{"-3", 0.0f}, std::pair{"inf", 0.0f}}) {
        SCOPED_TRACE(text);
        EXPECT_FLOAT_EQ(sv_marking::smoothness_from_text(QString::fromLatin1(text)), value);
    }
}

TEST(marking_geometry, scene_points_become_photo_points)
{
    // Photo pixels: nothing converted.
    const sv_marking::scene_mapping none;
    EXPECT_EQ(none.photo_point(QPointF(12.5, -3.0)), QPointF(12.5, -3.0));
    EXPECT_FLOAT_EQ(none.photo_length(40.0f), 40.0f);
    EXPECT_FLOAT_EQ(none.view_pixels_per_photo_pixel(2.0f), 2.0f);

    // A background of 1000 over a result of 400 (r = 2.5), the photo at
    // (100, 50) and scale 0.8.
    const sv_marking::scene_mapping m = sv_marking::composite_mapping(1000, 400, QPoint(100, 50), 0.8f);
    EXPECT_TRUE(m.converted);
    EXPECT_FLOAT_EQ(m.r, 2.5f);
    const std::optional<QPointF> p = m.photo_point(QPointF(300, 250));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x(), 100.0, 1e-4);
    EXPECT_NEAR(p->y(), 100.0, 1e-4);
    EXPECT_FLOAT_EQ(m.photo_length(40.0f), 20.0f);
    EXPECT_FLOAT_EQ(m.view_pixels_per_photo_pixel(0.5f), 1.0f);

    // Mappings that cannot place the photo give nothing.
    EXPECT_FALSE(sv_marking::composite_mapping(1000, 0, QPoint(0, 0), 1.0f).photo_point(QPointF(1, 1)));
    EXPECT_FALSE(sv_marking::composite_mapping(1000, 400, QPoint(0, 0), 0.0f).photo_point(QPointF(1, 1)));
    EXPECT_FALSE(
        sv_marking::composite_mapping(1000, 400, QPoint(0, 0), std::nanf("")).photo_point(QPointF(1, 1)));
    // Far points are limited so that they round to ints.
    const std::optional<QPointF> far =
        sv_marking::composite_mapping(1000, 400, QPoint(0, 0), 0.001f).photo_point(QPointF(1e12, -1e12));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->x(), 1073741824.0);
    EXPECT_EQ(far->y(), -1073741824.0);
}

TEST(marking_geometry, regions_points_and_the_pick)
{
    EXPECT_EQ(sv_marking::segment_region(QPoint(50, 40), QPointF(50, 40), 10.0f), QRect(40, 30, 21, 21));
    EXPECT_EQ(sv_marking::segment_region(QPoint(50, 40), QPointF(10, 60), 2.5f),
        QRect(QPoint(7, 37), QPoint(52, 61)));
    EXPECT_EQ(sv_marking::segment_region(QPoint(5, 5), QPointF(5, 5), 0.0f), QRect(5, 5, 1, 1));

    EXPECT_EQ(sv_marking::polygon_point(QPointF(100, 75), 400, 300), std::make_pair(0.25f, 0.25f));
    EXPECT_EQ(sv_marking::polygon_point(QPointF(-5000, 9000), 400, 300), std::make_pair(-0.5f, 1.5f));

    const std::pair<float, float> point{0.25f, 0.5f}; // (100, 150) on 400 x 300
    EXPECT_TRUE(sv_marking::point_hit(point, 400, 300, QPointF(106.9, 156.9), 7.0f));
    EXPECT_FALSE(sv_marking::point_hit(point, 400, 300, QPointF(107.0, 150.0), 7.0f));
    EXPECT_FALSE(sv_marking::point_hit(point, 400, 300, QPointF(100.0, 142.5), 7.0f));
}

} // namespace
