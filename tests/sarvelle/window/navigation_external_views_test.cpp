// The navigation view (the overview that steers the main view and frames
// its visible part), the external view (its own window with its own zoom,
// fitted after construction and on every resize, the main view's background)
// and the refresh hook of the external view's copies.

#include "window/olv_graphics_view.h"
#include "window/olv_graphics_view_external.h"
#include "window/olv_graphics_view_navigation.h"
#include "window/scene_image.h"
#include "window/sv_mainwindow.h"
#include "window/sv_view_geometry.h"

#include "support/window_fixture.h"

#include "olv/widgets/fader.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using sarvelle_test::make_photo;
using sarvelle_test::result_image;

struct background_row
{
    int type;
    QColor colour;
};

// For each row, the main view's background type set and the colour that
// the viewport then shows at `inside`.
void expect_backgrounds(olv_graphics_view& main, QWidget* viewport, QPoint inside,
    std::initializer_list<background_row> rows)
{
    for (const background_row& r : rows) {
        SCOPED_TRACE(r.type);
        main.background_type = static_cast<std::uint8_t>(r.type);
        const QImage image = viewport->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(inside)), r.colour);
    }
}

// One mouse event on the view's viewport at pos (viewport pixels).
void send_mouse(QGraphicsView* view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), button, buttons,
        Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
}

void turn_wheel(QGraphicsView* view, QPoint pos, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), QPoint(0, 0), QPoint(0, delta),
        Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
}

// The scene point in the middle of the view's viewport.
QPointF centre_of(const QGraphicsView* view)
{
    return view->mapToScene(view->viewport()->rect().center());
}

// Whether the rectangle, mapped into the view, spans the viewport's width or
// its height (within a few pixels of the fit's margin).
bool fills_the_view(const QGraphicsView* view, const QRectF& rect)
{
    const QRect shown = view->mapFromScene(rect).boundingRect();
    return std::abs(shown.width() - view->viewport()->width()) <= 6
        || std::abs(shown.height() - view->viewport()->height()) <= 6;
}

bool near_colour(QRgb pixel, int r, int g, int b, int tolerance = 3)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
        && std::abs(qBlue(pixel) - b) <= tolerance;
}

// Waits (bounded) until the condition holds.
template <typename Condition>
bool wait_for(Condition condition)
{
    for (int i = 0; i < 200 && !condition(); ++i) {
        QTest::qWait(5);
    }
    return condition();
}

// The real window, shown, with an 800 x 600 photo whose result is opaque
// grey, and a navigation view of 240 x 150 over its main scene (the window
// holds it as its navigation view while the test runs).
class navigation_view : public sarvelle_test::window_fixture
{
protected:
    navigation_view()
    {
        MainWindow* w = window.get();
        main = w->graphics_view;
        w->image_input_rotated = make_photo(800, 600);
        result_image grey(800, 600, true);
        static_cast<QImage&>(grey).fill(0xff808080u);
        w->image_result = grey;
        w->view_mode = 0;
        main->background_type = 1;
        w->resize(1200, 800);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        main->setSceneRect(QRectF(0, 0, 800, 600));

        nav = new olv_graphics_view_navigation(main);
        w->navigation_view = nav;
        nav->resize(240, 150);
        nav->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(nav));
        nav->setSceneRect(QRectF(0, 0, 800, 600));
        nav->fit();

        // Zoomed in, so that the main view can be centred on many points.
        main->setTransform(QTransform::fromScale(4.0, 4.0));
        main->centerOn(400.0, 300.0);
        QApplication::processEvents();
    }

    ~navigation_view() override
    {
        window->navigation_view = nullptr;
        delete nav;
    }

    // The navigation view's viewport point over the scene point.
    QPoint over(QPointF scene_point) const { return nav->mapFromScene(scene_point); }

    // The main view's centre is the scene point under the navigation view's
    // viewport point (within the rounding of both views).
    void expect_centred_on(QPoint nav_point) const
    {
        const QPointF expected = nav->mapToScene(nav_point);
        const QPointF centre = centre_of(main);
        EXPECT_NEAR(centre.x(), expected.x(), 2.0);
        EXPECT_NEAR(centre.y(), expected.y(), 2.0);
    }

    olv_graphics_view* main = nullptr;
    olv_graphics_view_navigation* nav = nullptr;
};

TEST_F(navigation_view, construction_on_the_main_scene)
{
    EXPECT_EQ(nav->main_view, main);
    EXPECT_EQ(nav->scene(), main->scene());
    EXPECT_EQ(nav->parent(), nullptr);
    EXPECT_EQ(nav->styleSheet(), QStringLiteral("background-color:rgb(0,0,0);"));
    EXPECT_EQ(nav->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(nav->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(fills_the_view(nav, QRectF(0, 0, 800, 600)));

    // Without a main view there is nothing to show or steer, and nothing
    // fails.
    olv_graphics_view_navigation lone(nullptr);
    EXPECT_EQ(lone.scene(), nullptr);
    lone.resize(100, 80);
    lone.fit();
    send_mouse(&lone, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(lone.grab().isNull());
}

TEST_F(navigation_view, a_click_centres_the_main_view_and_a_drag_keeps_it_under_the_mouse)
{
    const QPoint click = over(QPointF(300.0, 250.0));
    send_mouse(nav, QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton);
    expect_centred_on(click);

    // A drag with any button held follows the mouse.
    for (QPointF target : {QPointF(350.0, 280.0), QPointF(420.0, 330.0), QPointF(500.0, 360.0)}) {
        const QPoint to = over(target);
        send_mouse(nav, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        expect_centred_on(to);
    }
    send_mouse(nav, QEvent::MouseButtonRelease, over(QPointF(500.0, 360.0)), Qt::LeftButton, Qt::NoButton);
    const QPoint right_press = over(QPointF(380.0, 300.0));
    send_mouse(nav, QEvent::MouseButtonPress, right_press, Qt::RightButton, Qt::RightButton);
    expect_centred_on(right_press);
    const QPoint right_drag = over(QPointF(440.0, 260.0));
    send_mouse(nav, QEvent::MouseMove, right_drag, Qt::NoButton, Qt::RightButton);
    expect_centred_on(right_drag);
    send_mouse(nav, QEvent::MouseButtonRelease, right_drag, Qt::RightButton, Qt::NoButton);

    // A move without a button leaves the main view where it is.
    const QPointF before = centre_of(main);
    send_mouse(nav, QEvent::MouseMove, over(QPointF(300.0, 250.0)), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(centre_of(main), before);
}

TEST_F(navigation_view, the_frame_of_the_visible_part_in_two_rings)
{
    const QRect visible(QPoint(2, 2), QPoint(main->width() - 9, main->height() - 19));
    const QRect frame = nav->mapFromScene(main->mapToScene(visible).boundingRect()).boundingRect();
    // The frame lies well inside the grey image.
    ASSERT_TRUE(nav->mapFromScene(QRectF(0, 0, 800, 600)).boundingRect().adjusted(8, 8, -8, -8).contains(frame));
    ASSERT_GT(frame.width(), 16);
    ASSERT_GT(frame.height(), 16);

    const QImage image = nav->viewport()->grab().toImage();
    const int mid_y = frame.center().y();
    const int mid_x = frame.center().x();
    // Black at alpha 150 over grey 128 gives 53; white at alpha 150, 203.
    struct row
    {
        const char* name;
        QPoint at;
        int grey;
    };
    const std::vector<row> rows = {
        {"left, dark ring", QPoint(frame.left(), mid_y), 53},
        {"left, light ring", QPoint(frame.left() - 2, mid_y), 203},
        {"top, dark ring", QPoint(mid_x, frame.top()), 53},
        {"top, light ring", QPoint(mid_x, frame.top() - 2), 203},
        {"right, dark ring", QPoint(frame.right(), mid_y), 53},
        {"right, light ring", QPoint(frame.right() + 2, mid_y), 203},
        {"bottom, light ring", QPoint(mid_x, frame.bottom() + 2), 203},
        {"inside", QPoint(frame.left() + 5, mid_y), 128},
        {"outside", QPoint(frame.left() - 6, mid_y), 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QRgb pixel = image.pixel(r.at);
        EXPECT_TRUE(near_colour(pixel, r.grey, r.grey, r.grey))
            << qRed(pixel) << ", " << qGreen(pixel) << ", " << qBlue(pixel);
    }

    // The frame follows the main view.
    main->centerOn(250.0, 200.0);
    const QRect moved = nav->mapFromScene(main->mapToScene(visible).boundingRect()).boundingRect();
    ASSERT_NE(moved.center(), frame.center());
    const QImage after = nav->viewport()->grab().toImage();
    EXPECT_TRUE(near_colour(after.pixel(moved.left(), moved.center().y()), 53, 53, 53));
    EXPECT_TRUE(near_colour(after.pixel(frame.right(), mid_y), 128, 128, 128));
}

TEST_F(navigation_view, the_background_under_the_image_by_the_main_views_type)
{
    // A fully transparent image: the background shows.
    result_image clear(800, 600, true);
    static_cast<QImage&>(clear).fill(0u);
    window->image_result = clear;
    main->resetTransform();
    main->centerOn(400.0, 300.0);
    main->background_tile.fill(0xff2040a0u);
    const QPoint inside = over(QPointF(100.0, 500.0));
    expect_backgrounds(*main, nav->viewport(), inside,
        {{1, QColor(255, 255, 255)}, {2, QColor(0, 0, 0)}, {0, QColor(0x20, 0x40, 0xa0)}, {3, QColor(0x20, 0x40, 0xa0)}});
}

// An external view of its own over a scene with one transparent 1600 x 1200
// rectangle, with the real window's main view.
class external_view : public sarvelle_test::window_fixture
{
protected:
    external_view()
    {
        main = window->graphics_view;
        rect = new QGraphicsRectItem(0, 0, 1600, 1200);
        rect->setPen(Qt::NoPen);
        scene.addItem(rect);
    }

    olv_graphics_view* main = nullptr;
    QGraphicsScene scene;
    QGraphicsRectItem* rect = nullptr;
};

TEST_F(external_view, the_windows_own_view_is_built_hidden_on_its_own_scene)
{
    olv_graphics_view_external* view = window->external_view;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->main_view, main);
    EXPECT_EQ(view->parent(), nullptr);
    EXPECT_FALSE(view->isVisible());
    ASSERT_NE(view->scene(), nullptr);
    EXPECT_NE(view->scene(), main->scene());
    EXPECT_EQ(view->scene()->parent(), view);
    EXPECT_EQ(window->scene_image_external->scene(), view->scene());
    // It draws the same images as the main item.
    EXPECT_FALSE(window->scene_image_external->external);
    EXPECT_EQ(view->size(), QSize(800, 600));
    EXPECT_EQ(view->focusPolicy(), Qt::WheelFocus);
    EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // Without a scene of its own it shows the main view's.
    olv_graphics_view_external on_main(main, nullptr, nullptr);
    EXPECT_EQ(on_main.scene(), main->scene());
}

TEST_F(external_view, fitted_after_its_timer_and_again_on_every_resize)
{
    // Hidden, it gets no resize event: only its timer fits it.
    olv_graphics_view_external view(main, nullptr, &scene);
    EXPECT_TRUE(view.transform().isIdentity());
    EXPECT_TRUE(wait_for([&] { return !view.transform().isIdentity(); }));
    EXPECT_LT(view.transform().m11(), 1.0);
    EXPECT_DOUBLE_EQ(view.transform().m11(), view.transform().m22());

    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.size(), QSize(800, 600));
    EXPECT_TRUE(fills_the_view(&view, QRectF(0, 0, 1600, 1200)));
    EXPECT_EQ(view.sceneRect(), QRectF(0, 0, 1600, 1200));

    // A zoom of the user's is discarded by a resize.
    turn_wheel(&view, QPoint(300, 200), 120);
    turn_wheel(&view, QPoint(300, 200), 120);
    EXPECT_FALSE(fills_the_view(&view, QRectF(0, 0, 1600, 1200)));
    for (QSize size : {QSize(500, 700), QSize(900, 300)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        ASSERT_TRUE(wait_for([&] { return view.viewport()->width() <= size.width(); }));
        QApplication::processEvents();
        EXPECT_TRUE(fills_the_view(&view, QRectF(0, 0, 1600, 1200)));
    }
}

TEST_F(external_view, the_wheel_zooms_within_the_main_views_limits)
{
    window->image_input_rotated = make_photo(4000, 3000);
    window->view_mode = 0;
    rect->setRect(0, 0, 4000, 3000);
    olv_graphics_view_external view(main, nullptr, &scene);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.resetTransform();
    int zoom_calls = 0;
    main->zoom_changed = [&zoom_calls] { ++zoom_calls; };
    const QTransform main_transform = main->transform();

    // Shift means nothing special here: it zooms as well.
    const QPoint cursor(260, 180);
    const QPointF under = view.mapToScene(cursor);
    turn_wheel(&view, cursor, 120, Qt::ShiftModifier);
    EXPECT_NEAR(view.transform().m11(), 1.2, 1e-6);
    EXPECT_NEAR(view.transform().m22(), 1.2, 1e-6);
    const QPoint now = view.mapFromScene(under);
    EXPECT_LE(std::abs(now.x() - cursor.x()), 1);
    EXPECT_LE(std::abs(now.y() - cursor.y()), 1);
    EXPECT_EQ(view.focusWidget(), &view);

    for (int i = 0; i < 40; ++i) {
        turn_wheel(&view, QPoint(200, 150), -120);
        ASSERT_GE(view.transform().m11(), 0.025 - 1e-12);
    }
    EXPECT_DOUBLE_EQ(view.transform().m11(), 0.025);
    EXPECT_DOUBLE_EQ(view.transform().m22(), 0.025);
    for (int i = 0; i < 60; ++i) {
        turn_wheel(&view, QPoint(200, 150), 120);
        ASSERT_LE(view.transform().m11(), 100.0);
    }
    EXPECT_DOUBLE_EQ(view.transform().m11(), 100.0);

    // The image shown decides the lower limit as in the main view: the
    // output in the output view.
    window->view_mode = 4;
    window->image_output = result_image(1000, 20, true);
    view.setTransform(QTransform::fromScale(0.0001, 0.0001));
    turn_wheel(&view, QPoint(200, 150), -120);
    EXPECT_NEAR(view.transform().m11(), 0.1, 1e-12);

    // The main view and its zoom callback are left alone.
    EXPECT_EQ(zoom_calls, 0);
    EXPECT_EQ(main->transform(), main_transform);
    main->zoom_changed = window->zoom_changed;
}

TEST_F(external_view, alt_with_a_brush_tool_steps_the_smoothness_instead_of_zooming)
{
    MainWindow* w = window.get();
    ASSERT_NE(w->tool_group, nullptr);
    ASSERT_NE(w->fader_brush_smoothness, nullptr);
    olv_graphics_view_external view(main, nullptr, &scene);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWindow* handle = view.windowHandle();
    ASSERT_NE(handle, nullptr);
    int changes = 0;
    auto kept_on_change = w->fader_brush_smoothness->on_change;
    w->fader_brush_smoothness->on_change = [&changes](float) { ++changes; };

    // Alt held as the application knows it; a release without modifiers
    // clears it again however the test ends (a release carries the state
    // before it, so a plain release of Alt would leave Alt held).
    struct alt_held
    {
        QWindow* handle;
        explicit alt_held(QWindow* window)
            : handle(window)
        {
            QTest::keyPress(handle, Qt::Key_Alt, Qt::AltModifier);
        }
        ~alt_held()
        {
            if (QGuiApplication::queryKeyboardModifiers() != Qt::NoModifier) {
                QTest::keyRelease(handle, Qt::Key_Alt, Qt::NoModifier);
            }
        }
    };
    std::optional<alt_held> alt;
    alt.emplace(handle);
    ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
    for (int id : {0, 1, 2}) {
        SCOPED_TRACE(id);
        w->tool_group->button(id)->setChecked(true);
        w->fader_brush_smoothness->set_value(750.0f, false);
        view.resetTransform();
        changes = 0;
        turn_wheel(&view, QPoint(200, 150), 120);
        EXPECT_EQ(w->fader_brush_smoothness->value(), 770);
        turn_wheel(&view, QPoint(200, 150), -120);
        turn_wheel(&view, QPoint(200, 150), -120);
        EXPECT_EQ(w->fader_brush_smoothness->value(), 730);
        EXPECT_EQ(changes, 3);
        EXPECT_TRUE(view.transform().isIdentity());
    }

    // A polygon tool with Alt zooms.
    w->tool_group->button(3)->setChecked(true);
    turn_wheel(&view, QPoint(200, 150), 120);
    EXPECT_EQ(w->fader_brush_smoothness->value(), 730);
    EXPECT_NEAR(view.transform().m11(), 1.2, 1e-6);
    alt.reset();
    ASSERT_FALSE(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));

    // A brush tool without Alt zooms.
    w->tool_group->button(0)->setChecked(true);
    view.resetTransform();
    turn_wheel(&view, QPoint(200, 150), 120);
    EXPECT_EQ(w->fader_brush_smoothness->value(), 730);
    EXPECT_NEAR(view.transform().m11(), 1.2, 1e-6);
    w->fader_brush_smoothness->on_change = kept_on_change;
}

TEST_F(external_view, the_background_by_the_main_views_type_and_none_over_an_image)
{
    olv_graphics_view_external view(main, nullptr, &scene);
    view.setStyleSheet(QStringLiteral("background-color:rgb(0,0,255);"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.fit();
    main->background_tile.fill(0xff2040a0u);
    const QPoint inside = view.mapFromScene(QPointF(800.0, 600.0));
    expect_backgrounds(*main, view.viewport(), inside,
        {{2, QColor(0, 0, 0)}, {1, QColor(255, 255, 255)}, {0, QColor(0x20, 0x40, 0xa0)}, {3, QColor(0, 0, 255)}});
}

TEST_F(external_view, every_move_is_reported_with_the_view)
{
    olv_graphics_view_external view(main, nullptr, &scene);
    std::vector<QWidget*> moved;
    QObject::connect(&view, &olv_graphics_view_external::moved, [&moved](QWidget* widget) { moved.push_back(widget); });
    for (QPoint to : {QPoint(40, 50), QPoint(70, 20)}) {
        QMoveEvent event(to, QPoint(0, 0));
        QApplication::sendEvent(&view, &event);
    }
    EXPECT_EQ(moved, (std::vector<QWidget*>{&view, &view}));
}

TEST_F(external_view, the_refresh_hook_copies_only_for_a_shown_colour_managed_view)
{
    MainWindow* w = window.get();
    result_image source(6, 4, true);
    static_cast<QImage&>(source).fill(0xff336699u);

    // Hidden, or shown without the switch (the application never sets it):
    // the call is recorded and the target stays as it was.
    struct row
    {
        const char* name;
        bool shown;
        bool managed;
        bool copied;
    };
    const std::vector<row> rows = {
        {"hidden", false, false, false},
        {"hidden, switched on", false, true, false},
        {"shown", true, false, false},
        {"shown, switched on", true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        w->external_view->setVisible(r.shown);
        w->external_color_managed = r.managed;
        result_image target;
        w->external_image_calls.clear();
        w->update_external_image(source, target);
        ASSERT_EQ(w->external_image_calls.size(), 1u);
        EXPECT_EQ(w->external_image_calls[0].source, &source);
        EXPECT_EQ(w->external_image_calls[0].target, &target);
        if (r.copied) {
            ASSERT_EQ(target.size(), QSize(6, 4));
            EXPECT_EQ(static_cast<const QImage&>(target), static_cast<const QImage&>(source));
            // A copy of its own.
            static_cast<QImage&>(source).setPixel(0, 0, 0xff000000u);
            EXPECT_EQ(static_cast<const QImage&>(target).pixel(0, 0), 0xff336699u);
        } else {
            EXPECT_TRUE(target.isNull());
        }
    }
    w->external_view->hide();
    w->external_color_managed = false;

    // Without an external view only the call is recorded.
    olv_graphics_view_external* kept = w->external_view;
    w->external_view = nullptr;
    result_image target;
    w->update_external_image(source, target);
    EXPECT_TRUE(target.isNull());
    w->external_view = kept;
}

TEST(shown_longest_side, the_image_each_view_mode_shows)
{
    struct row
    {
        const char* name;
        int mode;
        int background_type;
        QSize photo;
        QSize background;
        QSize output;
        int side;
    };
    const std::vector<row> rows = {
        {"photo", 0, 0, QSize(300, 700), QSize(900, 100), QSize(50, 50), 700},
        {"no photo", 0, 0, QSize(), QSize(900, 100), QSize(), 0},
        {"mask view", 1, 3, QSize(300, 200), QSize(900, 100), QSize(), 300},
        {"background view", 2, 0, QSize(300, 200), QSize(900, 100), QSize(), 900},
        {"background view without one", 2, 0, QSize(300, 200), QSize(), QSize(), 0},
        {"composite on the image", 3, 3, QSize(300, 200), QSize(250, 100), QSize(), 300},
        {"composite on a larger image", 3, 3, QSize(300, 200), QSize(100, 900), QSize(), 900},
        {"composite on black", 3, 2, QSize(300, 200), QSize(900, 100), QSize(), 300},
        {"composite without an image", 3, 3, QSize(300, 200), QSize(), QSize(), 300},
        {"output", 4, 0, QSize(300, 200), QSize(), QSize(20, 1000), 1000},
        {"no output", 4, 0, QSize(300, 200), QSize(), QSize(), 300},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sv_view::shown_longest_side(r.mode, r.background_type, r.photo, r.background, r.output), r.side);
    }
}

} // namespace
