// The main view: its construction, the checkerboard tile from the settings,
// the background under the image, the wheel (zoom about the cursor within
// the limits, the photo's scale in the composite view, the brush
// smoothness), the Space key; and the window's operations on the views:
// zoom, fit, the drawn photo offset, the arrow step, resizing, moving and
// the key handlers.
#include "support/window_fixture.h"

#include "olv/image/display_platform.h"
#include "olv/image/monitor_profile.h"
#include "olv/widgets/style_scrollbars.h"
#include "window/olv_graphics_view.h"
#include "window/scene_image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QGraphicsScene>
#include <QMoveEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::make_photo;
using sarvelle_test::result_image;

// Sends one wheel event to the view's viewport at pos (viewport pixels).
void turn_wheel(olv_graphics_view* view, QPoint pos, int delta, Qt::MouseButtons buttons = Qt::NoButton,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The delta goes into the angle delta, where 120 is one notch of an ordinary wheel; the pixel
    // delta stays zero. The global position is mapped from the same point, so code reading either
    // position sees one cursor.
    QWheelEvent event(QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), QPoint(0, 0), QPoint(0, delta),
        buttons, modifiers, Qt::NoScrollPhase, false);
    // sendEvent delivers synchronously, so callers can check the view's transform and counters
    // right after this returns.
    QApplication::sendEvent(view->viewport(), &event);
}

// A result image of w x h with every pixel at argb.
result_image filled_result(int width, int height, std::uint32_t argb)
{
    result_image image(width, height, true);
    // The fill goes through the QImage base with an unsigned value, which picks the overload that
    // writes the raw pixel value without colour conversion. An argb of 0 therefore gives fully
    // transparent pixels.
    static_cast<QImage&>(image).fill(argb);
    return image;
}

// Reads one pixel with its alpha, so a comparison with an opaque colour also fails on a
// translucent pixel. The point is in image pixels, which match viewport pixels as long as the grab
// has a device pixel ratio of 1.
QColor probe(const QImage& image, QPoint p)
{
    return QColor::fromRgba(image.pixel(p));
}

// The constructed window with its main scene (the item and the main view)
// and the external scene with its item, shown at 800 x 600, and counters on
// both zoom callbacks.
class main_view : public sarvelle_test::window_fixture
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts from this state: default
    // settings, no zoom, the tile as background and both counters at zero.
    main_view()
    {
        MainWindow* w = window.get();
        // The keys go before a view is built below, because the construction test expects the tile
        // of the default cell size, 40 x 40, and the zoom tests expect the default wheel speed.
        for (const char* key : {"settings_grid_color_1", "settings_grid_color_2", "settings_grid_size",
                 "settings_mouse_wheel_speed"}) {
            w->settings.remove(QString::fromLatin1(key));
        }
        // A view is built here if the window has none. The window owns the scene and the view
        // through their parents, and the scene owns the item once it is added. Building it before
        // the window is shown matters: a child added to a visible window would need its own
        // show().
        if (w->graphics_view == nullptr) {
            auto* main_scene = new QGraphicsScene(w);
            w->scene_image_main = new scene_image;
            main_scene->addItem(w->scene_image_main);
            w->graphics_view = new olv_graphics_view(main_scene);
            w->graphics_view->setParent(w);
            w->graphics_view->setGeometry(0, 0, 400, 300);
            olv::style_scrollbars(w->graphics_view);
        }
        // This scene gets an item but no view; the fit test builds its external view on it, and
        // the photo scale and offset tests check that the item is kept in step with the main one.
        if (w->scene_image_external == nullptr) {
            auto* external_scene = new QGraphicsScene(w);
            w->scene_image_external = new scene_image;
            external_scene->addItem(w->scene_image_external);
        }
        view = w->graphics_view;
        scene = view->scene();
        // A blue viewport, so that every background type shows against it.
        view->setStyleSheet(QStringLiteral("background-color:rgb(0,0,255);border-style:none;"));
        view->background_type = 0;
        // The window and the view each have their own callback, counted apart: a wheel notch
        // reports through the view's, zoom() through the window's, and fit(true) through both.
        w->zoom_changed = [this] { ++window_zoom_calls; };
        view->zoom_changed = [this] { ++view_zoom_calls; };
        w->resize(800, 600);
        w->show();
        // Resizing and showing the window can fit the views and fire the callbacks. The window
        // must be exposed and its pending events handled before the transform and counters are
        // reset, or late events would disturb the first check of a test.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QApplication::processEvents();
        view->resetTransform();
        reset_counts();
    }

    void reset_counts()
    {
        window_zoom_calls = 0;
        view_zoom_calls = 0;
    }

    // A photo of w x h shown in the photo view (its result fully
    // transparent, so that the background under it shows).
    void show_photo(int width, int height)
    {
        // The photo, result and mode are set before the item's bounds are read, so that the scene
        // rectangle is taken from the new picture. The zoom is left as it was; a test that needs a
        // certain scale sets it itself.
        window->image_input_rotated = make_photo(width, height);
        window->image_result = filled_result(width, height, 0u);
        window->view_mode = 0;
        view->setSceneRect(window->scene_image_main->boundingRect());
    }

    // grab() renders the viewport at once into an image, so no paint event has to be awaited after
    // a change to the view's fields.
    QImage grab() const { return view->viewport()->grab().toImage(); }

    // Shortcuts to the window's own objects; the fixture does not own them.
    QGraphicsScene* scene = nullptr;
    olv_graphics_view* view = nullptr;
    int window_zoom_calls = 0;
    int view_zoom_calls = 0;
};

TEST_F(main_view, construction)
{
    // Wheel focus lets a turn of the wheel give the view the keyboard, and mouse tracking delivers
    // moves without a pressed button.
    EXPECT_EQ(view->focusPolicy(), Qt::WheelFocus);
    EXPECT_TRUE(view->hasMouseTracking());
    EXPECT_FALSE(view->crop_edge_right || view->crop_edge_left || view->crop_edge_top || view->crop_edge_bottom);
    EXPECT_FALSE(view->stroke_active);
    EXPECT_EQ(view->background_type, 0);
    EXPECT_FALSE(view->space_pressed);
    EXPECT_EQ(view->last_mouse_pos, QPoint(0, 0));
    EXPECT_EQ(view->stroke_end, QPointF(0, 0));
    EXPECT_EQ(view->stroke_start, QPointF(0, 0));
    EXPECT_EQ(view->stroke_radius, 0.0f);
    EXPECT_EQ(view->stroke_core, 0.0f);
    EXPECT_FALSE(view->recompute_pending);
    EXPECT_TRUE(view->dirty_rect.isNull());
    // The default tile of the settings replaced the resource image.
    EXPECT_EQ(view->background_tile.size(), QSize(40, 40));

    view->crop_edge_left = true;
    view->crop_edge_bottom = true;
    view->clear_crop_edges();
    EXPECT_FALSE(view->crop_edge_right || view->crop_edge_left || view->crop_edge_top || view->crop_edge_bottom);

    // A view of its own has no parent.
    olv_graphics_view own(scene);
    // The constructor takes just the scene, which is why the fixture sets the parent itself. A
    // graphics view does not own its scene, so the scene outlives this local view.
    EXPECT_EQ(own.parent(), nullptr);
    EXPECT_EQ(own.scene(), scene);
}

// Each row stores or removes the three grid settings, rebuilds the tile with init_background() and
// samples one pixel in each quarter. A cell size of 5 gives a 10 x 10 tile: two cells across and
// two down.
TEST_F(main_view, the_tile_follows_the_settings)
{
    struct row
    {
        // An invalid variant in one of these fields means that the key is removed, so the default
        // applies.
        QVariant colour_1;
        QVariant colour_2;
        QVariant size;
        // The expected tile size, twice the cell size in each direction.
        QSize tile;
    };
    const std::vector<row> rows = {
        {QVariant(), QVariant(), QVariant(), QSize(40, 40)},
        {QVariant(0x80102030u), QVariant(0x00ff00ffu), 5, QSize(10, 10)},
        {QVariant(), QVariant(), 100, QSize(200, 200)},
        // Sizes outside the settings dialog's 5..100 give the default 20.
        {QVariant(0x80102030u), QVariant(0x00ff00ffu), 3, QSize(40, 40)},
        {QVariant(), QVariant(), 0, QSize(40, 40)},
        {QVariant(), QVariant(), -3, QSize(40, 40)},
        {QVariant(), QVariant(), 11500, QSize(40, 40)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size.toString().toStdString());
        for (auto [key, value] : {std::pair{"settings_grid_color_1", r.colour_1},
                 std::pair{"settings_grid_color_2", r.colour_2}, std::pair{"settings_grid_size", r.size}}) {
            if (value.isValid()) {
                window->settings.setValue(QString::fromLatin1(key), value);
            } else {
                window->settings.remove(QString::fromLatin1(key));
            }
        }
        view->init_background();
        const QImage& tile = view->background_tile;
        if (r.tile.isEmpty()) {
            EXPECT_TRUE(tile.isNull());
            continue;
        }
        ASSERT_EQ(tile.size(), r.tile);
        // The fallbacks are the default colours, opaque mid grey and white. The stored colours are
        // partly or fully transparent on purpose: 0x00ff00ff reads back unchanged only if the tile
        // keeps straight alpha, since a premultiplied format would turn it into 0.
        const std::uint32_t c1 = r.colour_1.isValid() ? r.colour_1.toUInt() : 0xff808080u;
        const std::uint32_t c2 = r.colour_2.isValid() ? r.colour_2.toUInt() : 0xffffffffu;
        // One cell's side. With a 10 x 10 tile s is 5, so the samples are (0, 0), (5, 0), (0, 5)
        // and (9, 9); cells on the diagonal share the first colour.
        const int s = r.tile.width() / 2;
        EXPECT_EQ(tile.pixel(0, 0), c1);
        EXPECT_EQ(tile.pixel(s, 0), c2);
        EXPECT_EQ(tile.pixel(0, s), c2);
        EXPECT_EQ(tile.pixel(2 * s - 1, 2 * s - 1), c1);
    }
}

TEST_F(main_view, the_background_under_the_image_by_type)
{
    // Two opaque colours that are neither white, black nor the viewport's blue, so the tile cannot
    // be mistaken for another background type or for an unpainted spot.
    window->settings.setValue(QStringLiteral("settings_grid_color_1"), 0xff204060u);
    window->settings.setValue(QStringLiteral("settings_grid_color_2"), 0xffa0c0e0u);
    view->init_background();
    show_photo(100, 80);

    // The bounding rectangle of an integer polygon includes its corner points, so without zoom
    // scene x 100 lies on area.right(). The background then covers the columns left + 0 to left +
    // 98, and left + 99 is still blue.
    const QRect area = view->mapFromScene(QRectF(0, 0, 100, 80)).boundingRect();
    const QPoint inside = view->mapFromScene(QPointF(10, 10));
    // The right edge is moved two pixels inward.
    const QPoint last_painted(area.right() - 2, inside.y());
    const QPoint first_unpainted(area.right() - 1, inside.y());
    const QColor blue(0, 0, 255);

    struct row
    {
        int type;
        // White and black are plain fills; types 0 and 3 both expect the tile in the photo view.
        QColor colour; // invalid: the tile
    };
    for (const row& r : {row{1, QColor(255, 255, 255)}, row{2, QColor(0, 0, 0)}, row{0, QColor()}, row{3, QColor()}}) {
        SCOPED_TRACE(r.type);
        view->background_type = static_cast<std::uint8_t>(r.type);
        const QImage image = grab();
        QColor expected = r.colour;
        // The cell size setting is absent, so cells are 20 pixels wide. A point at (150, 110)
        // falls in column 7 and row 5; the sum 12 is even, which gives the first colour.
        if (!expected.isValid()) {
            // The tile's origin is the viewport's.
            const bool second = ((inside.x() / 20) + (inside.y() / 20)) % 2 == 1;
            expected = QColor::fromRgba(second ? 0xffa0c0e0u : 0xff204060u);
        }
        EXPECT_EQ(probe(image, inside), expected);
        EXPECT_NE(probe(image, last_painted), blue);
        EXPECT_EQ(probe(image, first_unpainted), blue);
    }

    // A scene rectangle narrower than 2: nothing is painted under the image.
    view->background_type = 1;
    // Moving the right edge two pixels inward leaves no width here. The new scene rectangle also
    // shifts the scene within the viewport, so the probe point is mapped again below.
    view->setSceneRect(0, 0, 1.5, 80);
    const QImage narrow = grab();
    EXPECT_EQ(probe(narrow, view->mapFromScene(QPointF(10, 10))), blue);
}

TEST_F(main_view, a_notch_zooms_about_the_cursor)
{
    // The scene has to stay larger than the viewport, because the point under the cursor is held
    // by scrolling. The lowest scale reached is 1.2 * 1.2 * 0.8 * 0.8 * 0.8 = 0.737, where the
    // photo is still about 2949 pixels wide. Starting at its centre keeps clear of the scroll
    // limits.
    show_photo(4000, 3000);
    view->centerOn(2000, 1500);
    for (int delta : {120, 120, -120, -120, -120}) {
        SCOPED_TRACE(delta);
        // The cursor is away from the viewport's centre, so zooming about the centre instead would
        // move the scene point and fail.
        const QPoint cursor(130, 90);
        const QPointF under = view->mapToScene(cursor);
        const double before = view->transform().m11();
        reset_counts();
        turn_wheel(view, cursor, delta);
        // The factor applies to the current scale: 1.2 forward and 0.8 backward. A notch forward
        // and one back therefore gives 0.96, not the old scale.
        EXPECT_NEAR(view->transform().m11(), before * (delta > 0 ? 1.2 : 0.8), 1e-6);
        const QPoint now = view->mapFromScene(under);
        // Scroll bars hold whole pixels, so the scene point may land one pixel off the cursor.
        EXPECT_LE(std::abs(now.x() - cursor.x()), 1);
        EXPECT_LE(std::abs(now.y() - cursor.y()), 1);
        EXPECT_EQ(view_zoom_calls, 1);
        EXPECT_EQ(window->focusWidget(), view);
    }
}

TEST_F(main_view, the_wheel_stays_within_the_zoom_limits)
{
    show_photo(4000, 3000);
    // The lower limit for a 4000 pixel wide photo is 100 / 4000 = 0.025. From 1.0 it is reached at
    // the 17th notch, so the remaining ones test that the scale stays there.
    for (int i = 0; i < 40; ++i) {
        turn_wheel(view, QPoint(200, 150), -120);
        ASSERT_GE(view->transform().m11(), 0.025 - 1e-12);
    }
    EXPECT_DOUBLE_EQ(view->transform().m11(), 0.025);
    EXPECT_DOUBLE_EQ(view->transform().m22(), 0.025);
    // From 0.025 up to 100 takes 46 notches of 1.2; the rest push against the upper limit.
    for (int i = 0; i < 60; ++i) {
        turn_wheel(view, QPoint(200, 150), 120);
        ASSERT_LE(view->transform().m11(), 100.0);
    }
    EXPECT_DOUBLE_EQ(view->transform().m11(), 100.0);

    // A wheel speed of 1 barely changes the zoom but still applies the
    // limits; a stored 0 (outside the field's 1..1000) turns as the default
    // 100 does.
    window->settings.setValue(QStringLiteral("settings_mouse_wheel_speed"), 1);
    // setTransform() bypasses the limits, which lets the test start below the lowest scale. The
    // tiny step at speed 1 could not reach 0.025 by itself, so the result shows the clamp.
    view->setTransform(QTransform::fromScale(0.01, 0.01));
    turn_wheel(view, QPoint(200, 150), 120);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 0.025);
    view->setTransform(QTransform::fromScale(2.0, 2.0));
    turn_wheel(view, QPoint(200, 150), 120);
    EXPECT_NEAR(view->transform().m11(), 2.0, 0.01);
    // The invalid variant stands for a removed key. Both cases must turn 2.0 into 2.0 * 1.2 = 2.4.
    for (const QVariant& speed : {QVariant(0), QVariant()}) {
        if (speed.isValid()) {
            window->settings.setValue(QStringLiteral("settings_mouse_wheel_speed"), speed);
        } else {
            window->settings.remove(QStringLiteral("settings_mouse_wheel_speed"));
        }
        view->setTransform(QTransform::fromScale(2.0, 2.0));
        turn_wheel(view, QPoint(200, 150), 120);
        EXPECT_NEAR(view->transform().m11(), 2.4, 1e-6) << speed.toInt();
    }
    view->setTransform(QTransform::fromScale(2.0, 2.0));

    // A huge delta zooms by 1.2.
    window->settings.remove(QStringLiteral("settings_mouse_wheel_speed"));
    // 6000 is fifty notches in a single event, yet the factor is capped at that of one notch: 2.0
    // becomes 2.4.
    turn_wheel(view, QPoint(200, 150), 6000);
    EXPECT_NEAR(view->transform().m11(), 2.4, 1e-6);
}

// The lowest scale is 100 divided by the longer side of the picture that the mode shows, so that
// side keeps at least 100 pixels. A 1000 x 2000 photo gives 100 / 2000 = 0.05; without a photo the
// limit is 0.001.
TEST_F(main_view, limits_by_the_image_shown)
{
    struct row
    {
        const char* name;
        int mode;
        int background_type;
        QSize photo;      // empty: none
        QSize background; // empty: none
        QSize output;     // empty: none
        // The expected lower limit. In the background row the photo's longer side is 1000, so 0.2
        // instead of 0.1 shows that the 500 pixel background was measured; the empty output row
        // falls back to the photo, 100 / 200.
        double lowest;
    };
    const std::vector<row> rows = {
        {"no photo", 0, 0, QSize(), QSize(), QSize(), 0.001},
        {"photo", 0, 0, QSize(1000, 2000), QSize(), QSize(), 0.05},
        {"background view", 2, 0, QSize(1000, 200), QSize(500, 400), QSize(), 0.2},
        {"composite on the image", 3, 3, QSize(200, 100), QSize(500, 400), QSize(), 0.2},
        {"composite on white", 3, 1, QSize(200, 100), QSize(500, 400), QSize(), 0.5},
        {"output", 4, 0, QSize(200, 100), QSize(), QSize(1000, 20), 0.1},
        {"empty output", 4, 0, QSize(200, 100), QSize(), QSize(), 0.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each image is set or emptied in every row, so no picture of an earlier row can decide
        // the limit.
        window->image_input_rotated = r.photo.isEmpty() ? sarvelle_test::photo_image()
                                                        : make_photo(r.photo.width(), r.photo.height());
        window->image_background_original = r.background.isEmpty()
            ? sarvelle_test::photo_image()
            : make_photo(r.background.width(), r.background.height());
        window->image_output =
            r.output.isEmpty() ? result_image() : result_image(r.output.width(), r.output.height(), true);
        window->view_mode = r.mode;
        view->background_type = static_cast<std::uint8_t>(r.background_type);
        // This start lies below every limit in the table, and the notch goes backward, so the
        // resulting scale is the limit itself.
        view->setTransform(QTransform::fromScale(0.0001, 0.0001));
        turn_wheel(view, QPoint(200, 150), -120);
        EXPECT_NEAR(view->transform().m11(), r.lowest, 1e-12);
    }
}

TEST_F(main_view, a_negative_scale_becomes_the_identity)
{
    show_photo(400, 300);
    // The first entry, m11, is negative and m12 carries a shear of 0.3. The whole matrix is
    // replaced, so the shear goes as well, and the backward notch does not shrink the new scale to
    // 0.8. The callback still fires once.
    view->setTransform(QTransform(-1.0, 0.3, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0));
    turn_wheel(view, QPoint(200, 150), -120);
    EXPECT_TRUE(view->transform().isIdentity());
    EXPECT_EQ(view_zoom_calls, 1);
}

TEST_F(main_view, the_photo_scale_in_the_composite_view)
{
    window->image_input_rotated = make_photo(200, 100);
    window->view_mode = 3;
    view->background_type = 3;
    // Kept to check that scaling the photo leaves the view's zoom untouched.
    const QTransform zoom = view->transform();
    struct row
    {
        const char* name;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        int delta;
        float from;
        float to;
    };
    // The photo's scale is multiplied by 1.1 or 0.9 per notch, and Shift cuts the step to a
    // twentieth, 1.005. The limits follow the multiplication: 99 * 1.1 = 108.9 is held at 100, and
    // 0.001 * 0.9 is held at 0.001.
    const std::vector<row> rows = {
        {"right button", Qt::RightButton, Qt::NoModifier, 120, 1.0f, 1.1f},
        {"right button with Shift", Qt::RightButton, Qt::ShiftModifier, 120, 1.0f, 1.005f},
        {"Meta", Qt::NoButton, Qt::MetaModifier, 120, 1.0f, 1.1f},
        {"backward", Qt::RightButton, Qt::NoModifier, -120, 1.0f, 0.9f},
        // The scale dial's end, 10000 %.
        {"upper limit", Qt::RightButton, Qt::NoModifier, 120, 99.0f, 100.0f},
        {"lower limit", Qt::RightButton, Qt::NoModifier, -120, 0.001f, 0.001f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both items start from the same scale and must end at the same one, so the main and
        // external pictures agree.
        window->scene_image_main->photo_scale = r.from;
        window->scene_image_external->photo_scale = r.from;
        reset_counts();
        turn_wheel(view, QPoint(200, 150), r.delta, r.buttons, r.modifiers);
        EXPECT_FLOAT_EQ(window->scene_image_main->photo_scale, r.to);
        EXPECT_FLOAT_EQ(window->scene_image_external->photo_scale, r.to);
        EXPECT_EQ(view->transform(), zoom);
        EXPECT_EQ(view_zoom_calls, 0);
    }

    // Without the image background, or outside the composite view, the
    // right button zooms.
    for (auto [mode, type] : {std::pair{3, 1}, std::pair{0, 3}}) {
        SCOPED_TRACE(mode * 10 + type);
        window->view_mode = mode;
        view->background_type = static_cast<std::uint8_t>(type);
        window->scene_image_main->photo_scale = 1.0f;
        // The previous pass ended at 1.2, so the zoom goes back to 1.0 before the next notch.
        view->resetTransform();
        turn_wheel(view, QPoint(200, 150), 120, Qt::RightButton);
        EXPECT_FLOAT_EQ(window->scene_image_main->photo_scale, 1.0f);
        EXPECT_NEAR(view->transform().m11(), 1.2, 1e-6);
    }
}

TEST_F(main_view, shift_with_a_brush_tool_steps_the_smoothness)
{
    MainWindow* w = window.get();
    show_photo(400, 300);
    // The button group is exclusive by default: checking one tool unchecks the others, and the
    // checked id tells the wheel which tool is in use. Ids 0 to 2 are the brushes here.
    w->tool_group = new QButtonGroup(w);
    std::vector<QPushButton*> tools;
    for (int id = 0; id < 5; ++id) {
        auto* tool = new QPushButton(w);
        tool->setCheckable(true);
        w->tool_group->addButton(tool, id);
        tools.push_back(tool);
    }
    w->fader_brush_smoothness = new olv::fader_medium(100.0, 2010.0, 750.0, false);
    w->fader_brush_smoothness->setParent(w);
    int changes = 0;
    w->fader_brush_smoothness->on_change = [&changes](float) { ++changes; };

    for (int id : {0, 1, 2}) {
        SCOPED_TRACE(id);
        tools[static_cast<std::size_t>(id)]->setChecked(true);
        // Setting the start value comes before the counter is cleared, so the count below covers
        // the wheel alone.
        w->fader_brush_smoothness->set_value(750.0f, false);
        changes = 0;
        reset_counts();
        turn_wheel(view, QPoint(200, 150), 120, Qt::NoButton, Qt::ShiftModifier);
        // One notch moves the smoothness by 20, from 750 to 770, and calls on_change once. The
        // notch back returns exactly to 750, and the view's zoom does not take part.
        EXPECT_EQ(w->fader_brush_smoothness->value(), 770);
        EXPECT_EQ(changes, 1);
        turn_wheel(view, QPoint(200, 150), -120, Qt::NoButton, Qt::ShiftModifier);
        EXPECT_EQ(w->fader_brush_smoothness->value(), 750);
        EXPECT_DOUBLE_EQ(view->transform().m11(), 1.0);
        EXPECT_EQ(view_zoom_calls, 0);
    }

    // A polygon tool, or a brush without Shift: the wheel zooms.
    tools[3]->setChecked(true);
    turn_wheel(view, QPoint(200, 150), 120, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(w->fader_brush_smoothness->value(), 750);
    EXPECT_NEAR(view->transform().m11(), 1.2, 1e-6);
    tools[0]->setChecked(true);
    turn_wheel(view, QPoint(200, 150), 120);
    EXPECT_EQ(w->fader_brush_smoothness->value(), 750);
    // The zoom builds on the check before: 1.2 * 1.2 = 1.44.
    EXPECT_NEAR(view->transform().m11(), 1.44, 1e-6);
}

TEST_F(main_view, space_sets_and_clears_the_flag)
{
    view->setFocus();
    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_TRUE(view->space_pressed);
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_FALSE(view->space_pressed);

    // Other keys leave it alone.
    QTest::keyPress(view, Qt::Key_Space);
    // Space is still held when A is released, so clearing the flag on just any key release would
    // fail here.
    QTest::keyRelease(view, Qt::Key_A);
    EXPECT_TRUE(view->space_pressed);
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_FALSE(view->space_pressed);
}

TEST_F(main_view, zoom_sets_the_percentage_and_keeps_the_other_entries)
{
    // The scale entries are 3.0, with m12 at 0.3 and m21 at 0.1. zoom() takes a percentage and
    // replaces m11 and m22, 250 becoming 2.5, while the two shear entries stay.
    view->setTransform(QTransform(3.0, 0.3, 0.0, 0.1, 3.0, 0.0, 0.0, 0.0, 1.0));
    window->zoom(250.0f);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 2.5);
    EXPECT_DOUBLE_EQ(view->transform().m22(), 2.5);
    EXPECT_DOUBLE_EQ(view->transform().m12(), 0.3);
    EXPECT_DOUBLE_EQ(view->transform().m21(), 0.1);
    EXPECT_EQ(window_zoom_calls, 1);

    // Values that are not positive, above 10000 % or not a number fall back to 100 %. Returning to
    // 250 before each one makes the change to 1.0 visible, and the callback fires for the fallback
    // too.
    for (float bad : {0.0f, -5.0f, 20000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        window->zoom(250.0f);
        reset_counts();
        window->zoom(bad);
        EXPECT_DOUBLE_EQ(view->transform().m11(), 1.0);
        EXPECT_DOUBLE_EQ(view->transform().m22(), 1.0);
        EXPECT_DOUBLE_EQ(view->transform().m12(), 0.3);
        EXPECT_EQ(window_zoom_calls, 1);
    }
}

TEST_F(main_view, fit_to_the_window_stays_within_10_and_10000_percent)
{
    MainWindow* w = window.get();
    // fit() hands the picture's bounds to these two views, so both must exist for the checks
    // below. The navigation view needs its own show() because the window is already visible.
    if (w->navigation_view == nullptr) {
        w->navigation_view = new olv_graphics_view_navigation(view);
        w->navigation_view->setParent(w);
        w->navigation_view->setGeometry(400, 0, 200, 150);
        w->navigation_view->show();
    }
    if (w->external_view == nullptr) {
        w->external_view = new olv_graphics_view_external(view, w, w->scene_image_external->scene());
        w->external_view->setGeometry(400, 200, 200, 150);
    }

    struct row
    {
        const char* name;
        int mode;
        QSize photo;
        QSize output;
        // The expected scale when a limit applies; 0.0 means that the fit lies between the limits
        // and is measured on screen instead. In a view of about 400 x 300, a 2 x 2 photo would fit
        // at about 150 and is held at 100, while a 20000 pixel output would need about 0.02 and is
        // held at 0.1.
        double scale;
        QRectF bounds;
    };
    const std::vector<row> rows = {
        {"tiny photo", 0, QSize(2, 2), QSize(), 100.0, QRectF(0, 0, 2, 2)},
        {"long output", 4, QSize(2, 2), QSize(20000, 1), 0.1, QRectF(0, 0, 20000, 1)},
        {"photo", 0, QSize(800, 600), QSize(), 0.0, QRectF(0, 0, 800, 600)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        w->image_input_rotated = make_photo(r.photo.width(), r.photo.height());
        w->image_output = r.output.isEmpty() ? result_image() : result_image(r.output.width(), r.output.height(), true);
        w->view_mode = r.mode;
        // The scene already has the picture's size, so the scene-rectangle
        // step keeps the fitted zoom (a new size would rescale the visible
        // part, which the view-mode tests cover).
        view->setSceneRect(r.bounds);
        reset_counts();
        w->fit(true);
        if (r.scale > 0.0) {
            EXPECT_DOUBLE_EQ(view->transform().m11(), r.scale);
            EXPECT_DOUBLE_EQ(view->transform().m22(), r.scale);
        } else {
            // Between the limits the fitted scale is kept: the photo fills
            // the view's width or height.
            const QRect shown = view->mapFromScene(r.bounds).boundingRect();
            // Fitting keeps the aspect ratio, so one side filling the view is enough. The 20
            // pixels leave room for the margin around the fitted picture.
            EXPECT_TRUE(std::abs(shown.width() - view->viewport()->width()) <= 20
                || std::abs(shown.height() - view->viewport()->height()) <= 20)
                << shown.width() << " x " << shown.height();
        }
        EXPECT_EQ(window_zoom_calls, 1);
        EXPECT_EQ(view_zoom_calls, 1);
        EXPECT_EQ(w->navigation_view->sceneRect(), r.bounds);
        EXPECT_EQ(w->external_view->sceneRect(), r.bounds);
    }

    // Without fitting, the zoom stays and the views get the bounds.
    view->setTransform(QTransform::fromScale(3.0, 3.0));
    w->view_mode = 0;
    reset_counts();
    w->fit(false);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 3.0);
    // Without fitting, the zoom is unchanged, so the window's callback stays silent, while the
    // view's still reports once.
    EXPECT_EQ(window_zoom_calls, 0);
    EXPECT_EQ(view_zoom_calls, 1);
    EXPECT_EQ(w->navigation_view->sceneRect(), QRectF(0, 0, 800, 600));

    // A resize of the window fits without fitting to the window.
    w->image_input_rotated = make_photo(30, 20);
    // The scene rectangle is set to the new photo's size first, so the resize finds it unchanged
    // and the scale of 3.0 survives.
    view->setSceneRect(QRectF(0, 0, 30, 20));
    reset_counts();
    w->resize(w->size() + QSize(20, 10));
    QApplication::processEvents();
    EXPECT_EQ(w->navigation_view->sceneRect(), QRectF(0, 0, 30, 20));
    // One resize may lead to more than one fit, hence a lower bound instead of an exact count.
    EXPECT_GE(view_zoom_calls, 1);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 3.0);
}

TEST_F(main_view, fit_works_without_the_other_views)
{
    window->image_input_rotated = make_photo(2, 2);
    window->fit(true);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 100.0);

    // Nor does a window without views or callbacks fail.
    MainWindow bare;
    bare.fit(true);
    bare.fit(false);
    bare.zoom(50.0f);
    bare.update_photo_offset();
    // Creating the second window changed the shared instance pointer, so it is set back to the
    // fixture's window.
    MainWindow::instance = window.get();
}

TEST_F(main_view, update_photo_offset_copies_both_items)
{
    // The two offsets differ, so copying one item's offset to the other would show.
    window->scene_image_main->photo_offset = QPoint(3, 4);
    window->scene_image_external->photo_offset = QPoint(5, -6);
    window->update_photo_offset();
    EXPECT_EQ(window->scene_image_main->photo_offset_shown, QPoint(3, 4));
    EXPECT_EQ(window->scene_image_external->photo_offset_shown, QPoint(5, -6));
}

TEST_F(main_view, shift_value_reads_the_modifiers_held_now)
{
    // Nothing is held on the offscreen platform.
    EXPECT_EQ(window->shift_value(), 1);
}

// A display layer that records what the profile helper asks.
class recording_platform : public olv::display_platform
{
public:
    // The number that every screen lookup returns. Tests change it to pretend that the window has
    // reached another display.
    int screen = 0;
    std::vector<QWidget*> asked;
    int rect_lookups = 0;

    int screen_number(QWidget* widget) override
    {
        asked.push_back(widget);
        return screen;
    }
    std::vector<int> displays_in_rect(const QRect&) override
    {
        ++rect_lookups;
        return {screen};
    }
    int main_display() override { return 0; }
    // No profile data for any display, so the test does not depend on the profiles installed on
    // the machine.
    std::optional<QByteArray> icc_data(int) override { return std::nullopt; }
};

TEST_F(main_view, a_move_reaches_the_profile_helper)
{
    auto platform = std::make_shared<recording_platform>();
    olv::monitor_profile_helper::set_platform(platform);
    // The application's own layer comes back however the test ends.
    struct restore_platform
    {
        ~restore_platform() { olv::monitor_profile_helper::set_platform(nullptr); }
    } restore;

    // The event is sent directly and the window does not really move. The coordinates do not
    // matter, as the recording platform answers with its own screen number.
    QMoveEvent first(QPoint(10, 10), QPoint(0, 0));
    QApplication::sendEvent(window.get(), &first);
    // An assertion, not an expectation, because the next line reads the first element.
    ASSERT_EQ(platform->asked.size(), 1u);
    EXPECT_EQ(platform->asked[0], window.get());
    EXPECT_EQ(window->display_profile_helper.last_screen_number, 0);
    EXPECT_EQ(platform->rect_lookups, 0);

    // The reported screen changes from 0 to 1, which makes the helper store the new number and
    // look up the displays; the first move, still on screen 0, did no such lookup.
    platform->screen = 1;
    QMoveEvent second(QPoint(2000, 10), QPoint(10, 10));
    QApplication::sendEvent(window.get(), &second);
    EXPECT_EQ(platform->asked.size(), 2u);
    EXPECT_EQ(window->display_profile_helper.last_screen_number, 1);
    EXPECT_GE(platform->rect_lookups, 1);
}

// Counts the paint events of a widget.
class paint_counter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false lets the event go on to the widget, so counting does not suppress the
        // painting.
        return false;
    }
};

TEST_F(main_view, window_keys_repaint_the_main_view_under_the_mouse)
{
    paint_counter counter;
    // A scroll area paints on its viewport, so the filter belongs there and not on the view.
    // Handling the pending events next keeps paints left from the setup out of the counts.
    view->viewport()->installEventFilter(&counter);
    QApplication::processEvents();

    for (bool under_mouse : {false, true}) {
        SCOPED_TRACE(under_mouse);
        // Qt's underMouse() reads this attribute. Setting it by hand makes the test independent of
        // where the real cursor is.
        view->setAttribute(Qt::WA_UnderMouse, under_mouse);
        counter.paints = 0;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &release);
        // A repaint requested with update() is just queued, so the events must be processed before
        // the paints are counted.
        QApplication::processEvents();
        if (under_mouse) {
            EXPECT_GE(counter.paints, 1);
        } else {
            EXPECT_EQ(counter.paints, 0);
        }
    }
    view->viewport()->removeEventFilter(&counter);
}

} // namespace
