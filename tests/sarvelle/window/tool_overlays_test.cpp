// The overlays the main view draws for the active tool: the arithmetic on
// its own, the drawing into an image with probes at the expected pixels,
// and the main view's own paint.
#include "support/window_fixture.h"

#include "window/olv_graphics_view.h"
#include "window/scene_image.h"
#include "window/sv_view_overlays.h"
#include "window/sv_view_tools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QPainter>
#include <QTest>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

using sv_overlay::overlay;

const QColor light(240, 240, 240);

TEST(overlay_choice, the_first_tool_that_applies_draws_and_the_output_view_shows_none)
{
    struct row
    {
        int view_mode;
        bool alignment;
        bool rotation;
        int tool;
        bool polygon;
        overlay expected;
    };
    const row rows[] = {
        {0, true, true, 0, true, overlay::alignment},
        {3, false, true, 1, true, overlay::rotation},
        {1, false, false, 2, true, overlay::brush},
        {0, false, false, 0, false, overlay::brush},
        {0, false, false, 3, true, overlay::polygon},
        {0, false, false, -1, true, overlay::polygon},
        {0, false, false, -1, false, overlay::none},
        {0, false, false, 5, false, overlay::none},
        {4, true, true, 0, true, overlay::none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.expected));
        EXPECT_EQ(sv_overlay::choose(r.view_mode, r.alignment, r.rotation, r.tool, r.polygon), r.expected);
    }
}

TEST(overlay_arithmetic, rings_labels_and_the_shift_line)
{
    EXPECT_EQ(sv_overlay::angle_text(-5.7106f), QString::fromUtf8("-5.71\u00B0"));
    EXPECT_EQ(sv_overlay::angle_text(90.0f), QString::fromUtf8("90.00\u00B0"));

    // At zoom 1 the core is 40 photo pixels: red beyond a smoothness of 40.
    EXPECT_FALSE(sv_overlay::ring_warns(40.0f, 40.0f));
    EXPECT_TRUE(sv_overlay::ring_warns(40.0f, 40.5f));
    // The core diameter is even: 41 counts as 40.
    EXPECT_TRUE(sv_overlay::ring_warns(41.0f, 40.5f));
    EXPECT_FALSE(sv_overlay::ring_warns(std::numeric_limits<float>::infinity(), 5.0f));

    const std::array<float, 4> radii = sv_overlay::brush_ring_radii(5.0f, 2.0f);
    EXPECT_EQ(radii, (std::array<float, 4>{32.0f, 22.0f, 30.0f, 20.0f}));

    struct shown_row
    {
        QPoint c;
        bool shown;
    };
    const shown_row shown[] = {{{2, 2}, true}, {{1, 50}, false}, {{50, 1}, false}, {{397, 297}, true},
        {{398, 100}, false}, {{100, 298}, false}};
    for (const shown_row& r : shown) {
        SCOPED_TRACE(std::to_string(r.c.x()) + ", " + std::to_string(r.c.y()));
        EXPECT_EQ(sv_overlay::brush_rings_shown(r.c, 400, 300), r.shown);
    }

    // The bearing clockwise from straight up.
    struct bearing_row
    {
        QPoint c;
        float bearing;
    };
    const QPoint p(100, 100);
    const bearing_row bearings[] = {{{150, 100}, 90.0f}, {{100, 180}, 180.0f}, {{20, 100}, 270.0f},
        {{100, 40}, 0.0f}, {{150, 150}, 135.0f}};
    for (const bearing_row& r : bearings) {
        SCOPED_TRACE(r.bearing);
        const sv_overlay::shift_preview line = sv_overlay::preview_line(p, r.c, false);
        EXPECT_NEAR(line.bearing, r.bearing, 1e-4);
        EXPECT_EQ(line.end, r.c);
    }
    EXPECT_EQ(sv_overlay::angle_text(sv_overlay::preview_line(p, {100, 40}, false).bearing),
        QString::fromUtf8("0.00\u00B0"));

    // Snapping turns the line to the nearest 15 degrees at the same length.
    const sv_overlay::shift_preview snapped = sv_overlay::preview_line(p, {200, 120}, true);
    // atan2(100, 20) = 78.69 degrees -> 75.
    const float length = std::sqrt(100.0f * 100.0f + 20.0f * 20.0f);
    const float a = 75.0f * 3.14159265f / 180.0f;
    EXPECT_EQ(snapped.end, QPoint(static_cast<int>(100.0f + length * std::sin(a)),
                               static_cast<int>(100.0f + length * std::cos(a))));
    EXPECT_NEAR(snapped.bearing, 105.0f, 1e-4);
}

TEST(overlay_arithmetic, shorten_line_cuts_eleven_at_a_selected_end_and_seven_at_the_others)
{
    struct row
    {
        bool start_selected;
        bool end_selected;
        bool cut_start;
        bool cut_end;
        QLineF expected;
    };
    const row rows[] = {
        {false, false, true, true, {7, 0, 93, 0}},
        {true, false, true, true, {11, 0, 93, 0}},
        {false, true, true, true, {7, 0, 89, 0}},
        {true, true, false, true, {0, 0, 89, 0}},
        {true, true, true, false, {11, 0, 100, 0}},
        {true, true, false, false, {0, 0, 100, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.expected.x1()) + " " + std::to_string(r.expected.x2()));
        const QLineF got = shorten_line(0, 0, 100, 0, r.start_selected, r.end_selected, r.cut_start, r.cut_end);
        EXPECT_NEAR(got.x1(), r.expected.x1(), 1e-4);
        EXPECT_NEAR(got.x2(), r.expected.x2(), 1e-4);
        EXPECT_NEAR(got.y1(), 0.0, 1e-4);
        EXPECT_NEAR(got.y2(), 0.0, 1e-4);
    }
    // Along a diagonal the cut is measured along the line.
    const QLineF diagonal = shorten_line(0, 0, 30, 40, false, true, true, true);
    EXPECT_NEAR(diagonal.p1().x(), 7.0 * 0.6, 1e-4);
    EXPECT_NEAR(diagonal.p1().y(), 7.0 * 0.8, 1e-4);
    EXPECT_NEAR(diagonal.p2().x(), 30.0 - 11.0 * 0.6, 1e-4);
    EXPECT_NEAR(diagonal.p2().y(), 40.0 - 11.0 * 0.8, 1e-4);
}

// The window shown with a 200 x 150 photo in its main view at zoom 1, no
// tool checked.
class tool_overlays : public sarvelle_test::window_fixture
{
protected:
    tool_overlays()
    {
        MainWindow* w = window.get();
        view = w->graphics_view;
        load_photo(200, 150);
        w->image_result = sarvelle_test::result_image(200, 150, true);
        static_cast<QImage&>(w->image_result).fill(0u);
        show_photo_view();
        set_text(&MainWindow::le_brush_smoothness, "0");
    }

    // The overlay alone, drawn without antialiasing on a transparent image
    // of the viewport's size.
    QImage draw(QPoint c, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QImage image(view->viewport()->size(), QImage::Format_ARGB32);
        image.fill(0u);
        QPainter painter(&image);
        sv_overlay::draw_overlays(painter, *view, *window, c, modifiers);
        return image;
    }

    static bool drawn(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) != 0) {
                    return true;
                }
            }
        }
        return false;
    }

    // True when a pixel within one pixel of p has the colour.
    static bool colour_near(const QImage& image, QPoint p, const QColor& colour)
    {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint q = p + QPoint(dx, dy);
                if (image.rect().contains(q) && image.pixel(q) == colour.rgba()) {
                    return true;
                }
            }
        }
        return false;
    }

    static bool light_near(const QImage& image, QPoint p) { return colour_near(image, p, light); }

    olv_graphics_view* view = nullptr;
};

TEST_F(tool_overlays, the_alignment_ring_and_its_label_follow_the_anchor_and_warn_of_a_small_core)
{
    MainWindow* w = window.get();
    set_button(&MainWindow::button_alignment_mode, true);
    const QPoint c(300, 200);

    // Without anchor: the ring around the cursor, light, then red once the
    // smoothness exceeds the core of 40 photo pixels at zoom 1.
    QImage image = draw(c);
    EXPECT_TRUE(light_near(image, c + QPoint(20, 0)));
    EXPECT_TRUE(colour_near(image, c + QPoint(0, -22), Qt::black));
    set_text(&MainWindow::le_brush_smoothness, "41");
    image = draw(c);
    EXPECT_TRUE(colour_near(image, c + QPoint(20, 0), QColor(240, 0, 0)));
    EXPECT_FALSE(light_near(image, c + QPoint(20, 0)));

    // With the anchor at view (100, 100) and the cursor at (200, 110): the
    // ring around the anchor, the line to it, the label -5.71.
    w->alignment_anchor = view->mapToScene(QPoint(100, 100));
    const QPoint cursor(200, 110);
    image = draw(cursor);
    EXPECT_TRUE(light_near(image, QPoint(120, 100)));
    EXPECT_TRUE(light_near(image, QPoint(150, 105)));
    EXPECT_NEAR(sv_tools::alignment_rotation(w->alignment_anchor, view->mapToScene(cursor), 0.0f), -5.71f, 5e-3);
    // The label's dark box right of and below the cursor.
    EXPECT_NEAR(qAlpha(image.pixel(cursor + QPoint(17, 10))), 192, 1);

    // With the rotation mode also checked the alignment overlay wins: no
    // grid line.
    set_button(&MainWindow::button_rotation_mode, true);
    const QImage both = draw(cursor);
    EXPECT_EQ(both, image);
    w->button_alignment_mode->setChecked(false);
    const QImage rotation = draw(cursor);
    EXPECT_NE(rotation, image);
    const int wv = view->width();
    const int hv = view->height();
    EXPECT_TRUE(light_near(rotation, QPoint(3 * (wv / 10), 5 * (hv / 10) + hv / 20)));
    EXPECT_TRUE(light_near(rotation, QPoint(wv / 20, 7 * (hv / 10))));

    // Nothing in the output view.
    w->view_mode = 4;
    EXPECT_FALSE(drawn(draw(cursor)));
}

TEST_F(tool_overlays, the_brush_rings_show_the_core_and_the_smoothness_away_from_the_edges)
{
    MainWindow* w = window.get();
    w->button_brush_black->setChecked(true);
    ASSERT_EQ(w->tool_group->checkedId(), 0);
    zoom_main_view(2.0);
    set_text(&MainWindow::le_brush_smoothness, "5");
    const QPoint c(200, 150);
    const QImage image = draw(c);
    // Outer black 32, outer light 30, inner black 22, inner light 20.
    EXPECT_TRUE(colour_near(image, c + QPoint(32, 0), Qt::black));
    EXPECT_TRUE(light_near(image, c + QPoint(30, 0)));
    EXPECT_TRUE(colour_near(image, c + QPoint(0, 23), Qt::black));
    EXPECT_TRUE(light_near(image, c + QPoint(-20, 0)));
    EXPECT_EQ(qAlpha(image.pixel(c + QPoint(26, 0))), 0);
    EXPECT_EQ(qAlpha(image.pixel(c)), 0);

    // Within 2 pixels of the edge no ring; at 2 pixels they show.
    EXPECT_FALSE(drawn(draw(QPoint(1, 150))));
    EXPECT_FALSE(drawn(draw(QPoint(200, view->height() - 2))));
    EXPECT_TRUE(drawn(draw(QPoint(2, 150))));
}

TEST_F(tool_overlays, the_shift_line_runs_from_the_last_stroke_and_snaps_with_meta)
{
    MainWindow* w = window.get();
    w->button_brush_white->setChecked(true);
    // The cursor 200 pixels left of the stroke end and a little above it.
    const QPoint c = view->mapFromScene(QPointF(150, 120)) + QPoint(-200, -20);

    // No stroke yet: no line even with Shift.
    EXPECT_EQ(draw(c, Qt::ShiftModifier), draw(c));

    // A stroke ending at the photo's top-left pixel is a stroke too.
    view->stroke_photo = w->photo_counter;
    EXPECT_NE(draw(c, Qt::ShiftModifier), draw(c)) << "a stroke ending at (0, 0) shows no line";
    // A position alone is no stroke.
    view->stroke_photo.reset();
    view->stroke_end = QPointF(150, 120);
    EXPECT_EQ(draw(c, Qt::ShiftModifier), draw(c));

    view->stroke_photo = w->photo_counter;
    const QImage image = draw(c, Qt::ShiftModifier);
    ASSERT_NE(image, draw(c));
    // Half way along the line from the stroke end's pixel centre to the
    // cursor's.
    const QPoint start = view->mapFromScene(QPointF(150.5, 120.5));
    const QPoint end = view->mapFromScene(view->mapToScene(c) + QPointF(0.5, 0.5));
    EXPECT_TRUE(light_near(image, (start + end) / 2));

    // With Meta the line snaps: it ends elsewhere than at the cursor.
    const QPoint p = view->mapFromScene(QPointF(150, 120));
    const sv_overlay::shift_preview snapped = sv_overlay::preview_line(p, c, true);
    ASSERT_NE(snapped.end, c);
    const QImage snapped_image = draw(c, Qt::ShiftModifier | Qt::MetaModifier);
    const QPoint snapped_end = view->mapFromScene(view->mapToScene(snapped.end) + QPointF(0.5, 0.5));
    EXPECT_TRUE(light_near(snapped_image, (start + snapped_end) / 2));
    EXPECT_FALSE(light_near(snapped_image, (start + end) / 2));
    // Control alone does not snap the preview, as it does not snap the dab.
    EXPECT_EQ(draw(c, Qt::ShiftModifier | Qt::ControlModifier), image);

    // A stroke drawn on another photo is not continued, so no line shows.
    ++w->photo_counter;
    EXPECT_EQ(draw(c, Qt::ShiftModifier), draw(c));
    view->stroke_photo = w->photo_counter;
    EXPECT_EQ(draw(c, Qt::ShiftModifier), image);
}

TEST_F(tool_overlays, polygon_points_show_rings_of_their_pick_radius_and_the_outlines_between_them)
{
    MainWindow* w = window.get();
    w->button_polygon_black->setChecked(true);
    // One polygon of a single selected point, one of a single other point.
    w->polygons.resize(2);
    w->polygons[0].points = {{0.25f, 0.2f}};
    w->polygons[1].points = {{0.75f, 0.8f}};
    w->selected_polygon = 0;
    w->selected_node = &w->polygons[0].points[0];
    const QPoint selected = view->mapFromScene(QPointF(50, 30));
    const QPoint other = view->mapFromScene(QPointF(150, 120));
    QImage image = draw(QPoint(5, 5));
    const QColor white(255, 255, 255);
    const QColor grey(64, 64, 64);
    // The selected ring 22 across, its grey ring 18; the others 14 and 10.
    EXPECT_TRUE(colour_near(image, selected + QPoint(11, 0), white));
    EXPECT_TRUE(colour_near(image, selected + QPoint(-9, 0), grey));
    EXPECT_FALSE(colour_near(image, selected + QPoint(7, 0), white));
    EXPECT_TRUE(colour_near(image, other + QPoint(0, 7), white));
    EXPECT_TRUE(colour_near(image, other + QPoint(5, 0), grey));
    EXPECT_FALSE(colour_near(image, other + QPoint(11, 0), white));
    // A single point has no edge.
    EXPECT_EQ(qAlpha(image.pixel((selected + other) / 2)), 0);

    // Two points: the rectangle between them.
    w->polygons.resize(1);
    w->polygons[0].points = {{0.25f, 0.2f}, {0.75f, 0.8f}};
    w->selected_node = &w->polygons[0].points[1];
    image = draw(QPoint(5, 5));
    EXPECT_TRUE(light_near(image, QPoint(selected.x(), (selected.y() + other.y()) / 2)));
    EXPECT_TRUE(light_near(image, QPoint((selected.x() + other.x()) / 2, other.y())));
    EXPECT_EQ(qAlpha(image.pixel((selected + other) / 2)), 0);

    // Three points with the first selected: the outline is pulled back 11
    // pixels at both of its edges there; the edge leaving it is dotted.
    w->polygons[0].points = {{0.25f, 0.2f}, {0.75f, 0.2f}, {0.75f, 0.8f}};
    w->selected_node = &w->polygons[0].points[0];
    image = draw(QPoint(5, 5));
    const QPoint right = view->mapFromScene(QPointF(150, 30));
    // The last edge (from the bottom-right back to the first point) is solid
    // up to its cut; the first edge is dotted: some of its pixels are empty.
    const QPoint diagonal_inside = selected + (other - selected) * 0.3;
    EXPECT_TRUE(light_near(image, diagonal_inside));
    int empty = 0;
    for (int x = selected.x() + 14; x < right.x() - 10; ++x) {
        empty += qAlpha(image.pixel(x, selected.y())) == 0 ? 1 : 0;
    }
    EXPECT_GT(empty, 0);
}

TEST_F(tool_overlays, in_the_composite_view_a_point_is_drawn_where_it_was_clicked)
{
    MainWindow* w = window.get();
    w->view_mode = 3;
    view->background_type = 3;
    w->image_background = sarvelle_test::make_photo(400, 300);
    w->scene_image_main->photo_scale = 0.5f;
    w->scene_image_main->photo_offset_shown = QPoint(100, 50);
    const sv_marking::scene_mapping m = sv_marking::window_mapping(*w);
    ASSERT_TRUE(m.converts());
    EXPECT_FLOAT_EQ(m.r, 2.0f);

    // A click at scene (180, 110) is the photo point ((180 - 100) / 2 / 0.5,
    // (110 - 50) / 2 / 0.5) = (80, 60), stored as a fraction of the photo.
    const QPointF click(180, 110);
    const QPointF photo((click.x() - 100) / 2.0 / 0.5, (click.y() - 50) / 2.0 / 0.5);
    EXPECT_EQ(m.to_scene(photo), click);
    w->button_polygon_white->setChecked(true);
    w->polygons.resize(1);
    w->polygons[0].points = {{static_cast<float>(photo.x() / 200.0), static_cast<float>(photo.y() / 150.0)}};
    w->selected_node = nullptr;
    const QPoint at = view->mapFromScene(click);
    const QImage image = draw(QPoint(5, 5));
    EXPECT_TRUE(colour_near(image, at + QPoint(7, 0), QColor(255, 255, 255)));
    EXPECT_TRUE(colour_near(image, at + QPoint(0, -7), QColor(255, 255, 255)));

    // The brush's core is measured in photo pixels: 40 view pixels at zoom
    // 1 are 40 background pixels, 40 / 0.5 / 2 = 40 photo pixels.
    EXPECT_FLOAT_EQ(m.photo_length(40.0f), 40.0f);
    w->scene_image_main->photo_scale = 0.25f;
    EXPECT_FLOAT_EQ(sv_marking::window_mapping(*w).photo_length(40.0f), 80.0f);
    // The Shift line starts at the stroke end's converted pixel centre.
    EXPECT_EQ(sv_overlay::stroke_start_in_scene(QPointF(80.4, 59.6), m), QPointF(180.5, 110.5));

    // Without a loaded background image nothing is converted.
    w->image_background = sarvelle_test::photo_image();
    EXPECT_FALSE(sv_marking::window_mapping(*w).converts());
    EXPECT_EQ(sv_marking::window_mapping(*w).to_scene(photo), photo);
    EXPECT_EQ(sv_overlay::stroke_start_in_scene(QPointF(80.4, 59.6), sv_marking::window_mapping(*w)),
        QPointF(80.5, 60.5));
}

TEST_F(tool_overlays, the_main_view_paints_the_overlay_over_the_scene_and_greys_the_smoothness_label)
{
    MainWindow* w = window.get();
    set_button(&MainWindow::button_rotation_mode, true);
    w->label_brush_smoothness->setStyleSheet(QString());
    const QPoint centre(view->width() / 2, view->height() / 2);
    QCursor::setPos(view->viewport()->mapToGlobal(centre));
    QApplication::processEvents();
    const int wv = view->width();
    const int hv = view->height();
    const QPoint on_grid(3 * (wv / 10), 1 * (hv / 10) + hv / 20);
    QImage shot = view->viewport()->grab().toImage();
    EXPECT_TRUE(light_near(shot.convertToFormat(QImage::Format_ARGB32), on_grid));
    EXPECT_EQ(w->label_brush_smoothness->styleSheet(), QString::fromLatin1(sv_overlay::smoothness_label_style));

    w->view_mode = 4;
    shot = view->viewport()->grab().toImage();
    EXPECT_FALSE(light_near(shot.convertToFormat(QImage::Format_ARGB32), on_grid));
}

} // namespace
