// The scene item: its bounds by view mode and loaded images, and what it
// paints: the images of each mode, the crop rectangle and the subject box
// with its arrows in the main view only, the composite of the photo on the
// background, and the placeholder card of the empty background view.
#include "support/window_fixture.h"

#include "window/olv_graphics_view.h"
#include "window/scene_image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTest>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::make_photo;
using sarvelle_test::photo_image;
using sarvelle_test::result_image;

result_image filled_result(int width, int height, std::uint32_t argb)
{
    result_image image(width, height, true);
    static_cast<QImage&>(image).fill(argb);
    return image;
}

bool reddish(QColor c)
{
    return c.red() > 90 && c.green() < 40 && c.blue() < 40;
}

bool turquoise(QColor c)
{
    return c.red() < 40 && c.green() > 90 && c.blue() > 90;
}

bool black(QColor c)
{
    return c.red() < 10 && c.green() < 10 && c.blue() < 10;
}

// The constructed window with its main scene shown by the main view (black
// background type, zoom 1) and by a second plain view, and the external
// scene with its item.
class scene_item : public sarvelle_test::window_fixture
{
protected:
    scene_item()
    {
        MainWindow* w = window.get();
        if (w->graphics_view == nullptr) {
            auto* main_scene = new QGraphicsScene(w);
            w->scene_image_main = new scene_image;
            main_scene->addItem(w->scene_image_main);
            w->graphics_view = new olv_graphics_view(main_scene);
            w->graphics_view->setParent(w);
            w->graphics_view->setGeometry(0, 0, 400, 300);
        }
        if (w->scene_image_external == nullptr) {
            auto* external_scene = new QGraphicsScene(w);
            w->scene_image_external = new scene_image;
            external_scene->addItem(w->scene_image_external);
        }
        view = w->graphics_view;
        scene = view->scene();
        view->setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);border-style:none;"));
        view->background_type = 2;
        plain = new QGraphicsView(scene, w);
        plain->setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);border-style:none;"));
        plain->setGeometry(400, 0, 400, 300);
        w->zoom_changed = [this] { ++zoom_calls; };
        w->resize(800, 600);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QApplication::processEvents();
        view->resetTransform();
    }

    // A photo of 100 x 80 with a transparent result, the crop rectangle and
    // the subject box switched on.
    void set_up_overlays(int mode)
    {
        MainWindow* w = window.get();
        w->image_input_rotated = make_photo(100, 80);
        w->image_mask_rotated = make_mask(100, 80, [](int, int) { return static_cast<unsigned char>(0); });
        w->image_result = filled_result(100, 80, 0u);
        w->image_output = filled_result(100, 80, 0u);
        w->view_mode = mode;
        set_check(&MainWindow::cb_shrink_mask, true);
        set_button(&MainWindow::b_border_padding, true);
        w->rect_crop = QRectF(20, 20, 40, 30);
        w->mask_shift = QPoint(5, 3);
        w->subject_rect = QRect(30, 30, 20, 15);
        w->subject_edge_points = {QPoint(60, 70), QPoint(90, 10), QPoint(10, 5), QPoint(70, 75)};
        for (QGraphicsView* v : {static_cast<QGraphicsView*>(view), plain}) {
            v->setSceneRect(0, 0, 100, 80);
        }
    }

    // Scene pixel (x, y) of a grab of the view.
    static QColor at(QGraphicsView* v, const QImage& image, int x, int y)
    {
        return QColor::fromRgba(image.pixel(v->mapFromScene(QPointF(x, y))));
    }

    static QImage grab(QGraphicsView* v) { return v->viewport()->grab().toImage(); }

    QGraphicsScene* scene = nullptr;
    olv_graphics_view* view = nullptr;
    QGraphicsView* plain = nullptr;
    int zoom_calls = 0;
};

TEST_F(scene_item, members_at_construction)
{
    scene_image item;
    EXPECT_EQ(item.photo_scale, 1.0f);
    EXPECT_EQ(item.photo_offset, QPoint(0, 0));
    EXPECT_EQ(item.photo_offset_shown, QPoint(0, 0));
    EXPECT_FALSE(item.external);
    EXPECT_EQ(item.parentItem(), nullptr);
}

TEST_F(scene_item, bounds_by_mode)
{
    struct row
    {
        const char* name;
        int mode;
        int background_type;
        QSize photo;
        QSize mask;
        QSize background;
        QSize output;
        QRectF bounds;
    };
    const QRectF unit(0, 0, 1, 1);
    const std::vector<row> rows = {
        {"photo view without a photo", 0, 0, QSize(), QSize(), QSize(), QSize(), unit},
        {"mask view without a mask", 1, 0, QSize(), QSize(), QSize(), QSize(), unit},
        {"photo view", 0, 0, QSize(30, 20), QSize(), QSize(), QSize(), QRectF(0, 0, 30, 20)},
        {"mask view", 1, 0, QSize(30, 20), QSize(31, 21), QSize(), QSize(), QRectF(0, 0, 31, 21)},
        {"background view without a background", 2, 3, QSize(30, 20), QSize(), QSize(), QSize(),
            QRectF(-80, -40, 160, 80)},
        {"background view", 2, 0, QSize(30, 20), QSize(), QSize(50, 40), QSize(), QRectF(0, 0, 50, 40)},
        {"composite on the image", 3, 3, QSize(30, 20), QSize(), QSize(50, 40), QSize(), QRectF(0, 0, 50, 40)},
        {"composite on white", 3, 1, QSize(30, 20), QSize(), QSize(50, 40), QSize(), QRectF(0, 0, 30, 20)},
        {"composite without a background", 3, 3, QSize(30, 20), QSize(), QSize(), QSize(), QRectF(0, 0, 30, 20)},
        {"output view without output", 4, 0, QSize(30, 20), QSize(), QSize(), QSize(), unit},
        {"output view", 4, 0, QSize(30, 20), QSize(), QSize(), QSize(70, 10), QRectF(0, 0, 70, 10)},
        {"mode beyond 4", 9, 0, QSize(30, 20), QSize(), QSize(), QSize(70, 10), QRectF(0, 0, 70, 10)},
    };
    MainWindow* w = window.get();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        w->image_input_rotated = r.photo.isEmpty() ? photo_image() : make_photo(r.photo.width(), r.photo.height());
        w->image_mask_rotated = r.mask.isEmpty() ? sarvelle_test::mask_image()
                                                 : make_mask(r.mask.width(), r.mask.height(),
                                                       [](int, int) { return static_cast<unsigned char>(0); });
        w->image_background = r.background.isEmpty()
            ? photo_image()
            : make_photo(r.background.width(), r.background.height());
        w->image_output = r.output.isEmpty() ? result_image() : filled_result(r.output.width(), r.output.height(), 0u);
        w->view_mode = r.mode;
        view->background_type = static_cast<std::uint8_t>(r.background_type);
        EXPECT_EQ(w->scene_image_main->boundingRect(), r.bounds);
        EXPECT_EQ(w->scene_image_external->boundingRect(), r.bounds);
    }
}

TEST_F(scene_item, overlays_in_the_photo_view_are_shifted)
{
    set_up_overlays(0);
    const QImage main = grab(view);
    // The crop rectangle's left edge (x 20 - 5) and the box's (x 30 - 5).
    EXPECT_TRUE(reddish(at(view, main, 15, 30)));
    EXPECT_TRUE(reddish(at(view, main, 14, 30)));
    EXPECT_TRUE(black(at(view, main, 20, 30)));
    EXPECT_TRUE(turquoise(at(view, main, 25, 35)));
    EXPECT_TRUE(black(at(view, main, 30, 35)));
    // No arrows in the photo view.
    EXPECT_TRUE(black(at(view, main, 40, 70)));

    // A second view on the same scene shows neither.
    const QImage other = grab(plain);
    EXPECT_FALSE(reddish(at(plain, other, 15, 30)));
    EXPECT_FALSE(turquoise(at(plain, other, 25, 35)));

    // No subject found: the photo view still shows the box.
    window->subject_edge_points[3] = QPoint(-1, -1);
    EXPECT_TRUE(turquoise(at(view, grab(view), 25, 35)));

    // Both controls off: nothing over the image.
    window->cb_shrink_mask->setChecked(false);
    window->b_border_padding->setChecked(false);
    const QImage off = grab(view);
    EXPECT_TRUE(black(at(view, off, 15, 30)));
    EXPECT_TRUE(black(at(view, off, 25, 35)));
}

TEST_F(scene_item, overlays_in_the_mask_and_plain_composite_views)
{
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        set_up_overlays(mode);
        const QImage main = grab(view);
        // The crop rectangle shifted, the box where it is.
        EXPECT_TRUE(reddish(at(view, main, 15, 30)));
        EXPECT_TRUE(turquoise(at(view, main, 30, 35)));
        EXPECT_TRUE(black(at(view, main, 25, 35)));
        // The leftmost point's arrow: its shaft runs at y 70.5 from x 20 to 59.
        EXPECT_TRUE(turquoise(at(view, main, 40, 70)));
        EXPECT_TRUE(black(at(view, main, 40, 66)));

        const QImage other = grab(plain);
        EXPECT_FALSE(turquoise(at(plain, other, 30, 35)));
        EXPECT_FALSE(turquoise(at(plain, other, 40, 70)));

        // No subject found: no box and no arrows; the crop rectangle stays.
        window->subject_edge_points[3] = QPoint(-1, -1);
        const QImage none = grab(view);
        EXPECT_TRUE(reddish(at(view, none, 15, 30)));
        EXPECT_TRUE(black(at(view, none, 30, 35)));
        EXPECT_TRUE(black(at(view, none, 40, 70)));
    }
}

TEST_F(scene_item, the_output_view_has_no_overlays)
{
    set_up_overlays(4);
    const QImage main = grab(view);
    EXPECT_TRUE(black(at(view, main, 15, 30)));
    EXPECT_TRUE(black(at(view, main, 30, 35)));
    EXPECT_TRUE(black(at(view, main, 25, 35)));
    EXPECT_TRUE(black(at(view, main, 40, 70)));
}

TEST_F(scene_item, images_of_each_mode)
{
    MainWindow* w = window.get();
    w->image_input_rotated = make_photo(60, 40);
    w->image_mask_rotated = make_mask(60, 40, [](int, int) { return static_cast<unsigned char>(0); });
    w->image_result = filled_result(60, 40, 0xff102030u);
    w->image_background = make_photo(60, 40);
    w->image_background_view = filled_result(60, 40, 0xff405060u);
    w->image_output = filled_result(60, 40, 0xff708090u);
    view->setSceneRect(0, 0, 60, 40);
    struct row
    {
        int mode;
        QColor colour;
    };
    for (const row& r : {row{0, QColor(0x10, 0x20, 0x30)}, row{1, QColor(0x10, 0x20, 0x30)},
             row{2, QColor(0x40, 0x50, 0x60)}, row{4, QColor(0x70, 0x80, 0x90)}, row{5, QColor(0, 0, 0)}}) {
        SCOPED_TRACE(r.mode);
        w->view_mode = r.mode;
        EXPECT_EQ(at(view, grab(view), 30, 20), r.colour);
    }

    // The external item draws the external copies.
    w->image_external = filled_result(60, 40, 0xffa0b0c0u);
    w->view_mode = 0;
    w->scene_image_main->external = true;
    EXPECT_EQ(at(view, grab(view), 30, 20), QColor(0xa0, 0xb0, 0xc0));
    w->scene_image_main->external = false;
}

TEST_F(scene_item, the_composite_places_the_photo_on_the_background)
{
    MainWindow* w = window.get();
    w->image_input_rotated = make_photo(100, 50);
    w->image_result = filled_result(100, 50, 0xffff0000u);
    w->image_background = make_photo(200, 100);
    w->image_background_view = filled_result(200, 100, 0xff0000ffu);
    w->view_mode = 3;
    view->background_type = 3;
    view->setSceneRect(0, 0, 200, 100);
    for (scene_image* item : {w->scene_image_main, w->scene_image_external}) {
        item->photo_offset_shown = QPoint(50, 25);
        item->photo_scale = 0.5f;
    }
    // The result covers background pixels 50 ... 149 and 25 ... 74.
    const QImage image = grab(view);
    EXPECT_EQ(at(view, image, 40, 20), QColor(0, 0, 255));
    EXPECT_EQ(at(view, image, 55, 30), QColor(255, 0, 0));
    EXPECT_EQ(at(view, image, 145, 70), QColor(255, 0, 0));
    EXPECT_EQ(at(view, image, 155, 80), QColor(0, 0, 255));

    // No overlays in the composite.
    set_check(&MainWindow::cb_shrink_mask, true);
    w->rect_crop = QRectF(100, 40, 10, 10);
    EXPECT_EQ(at(view, grab(view), 100, 45), QColor(255, 0, 0));

    // A scale of 0, or one so small that the part's size leaves the int
    // range: only the background.
    for (float scale : {0.0f, 1e-8f, -1.0f}) {
        SCOPED_TRACE(scale);
        w->scene_image_main->photo_scale = scale;
        EXPECT_EQ(at(view, grab(view), 100, 50), QColor(0, 0, 255));
    }
}

TEST_F(scene_item, the_empty_background_view_shows_the_card_at_zoom_1)
{
    MainWindow* w = window.get();
    w->image_input_rotated = make_photo(60, 40);
    w->view_mode = 2;
    view->setSceneRect(-80, -40, 160, 80);
    view->setTransform(QTransform(3.0, 0.2, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 1.0));
    zoom_calls = 0;
    const QImage image = grab(view);
    EXPECT_DOUBLE_EQ(view->transform().m11(), 1.0);
    EXPECT_DOUBLE_EQ(view->transform().m22(), 1.0);
    EXPECT_DOUBLE_EQ(view->transform().m12(), 0.2);
    EXPECT_GE(zoom_calls, 1);

    // The card was drawn at the zoom of the grab; the next one is at 1:1:
    // its gradient grey between the centre's and the rim's.
    view->setTransform(QTransform());
    const QImage card = grab(view);
    // Above the text, near the top-left corner.
    const QColor rim = at(view, card, -92, -40);
    EXPECT_EQ(rim.red(), rim.green());
    EXPECT_EQ(rim.green(), rim.blue());
    EXPECT_GE(rim.red(), 40);
    EXPECT_LE(rim.red(), 62);
    // The outline.
    const QColor edge = at(view, card, -100, 0);
    EXPECT_GE(edge.red(), 100);
    // Some pixel of the text is bright.
    bool bright = false;
    const QRect text_area = view->mapFromScene(QRectF(-100, -50, 200, 100)).boundingRect();
    for (int y = text_area.top() + 5; y < text_area.bottom() - 5 && !bright; ++y) {
        for (int x = text_area.left() + 5; x < text_area.right() - 5 && !bright; ++x) {
            bright = QColor::fromRgba(card.pixel(x, y)).red() > 200;
        }
    }
    EXPECT_TRUE(bright);
}

} // namespace
