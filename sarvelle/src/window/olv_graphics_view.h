#pragma once

#include <QGraphicsView>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>

class MainWindow;
class QButtonGroup;
class QGraphicsScene;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QWheelEvent;

// The main view in the middle of the main window: it shows the main scene
// over a background of its own, zooms with the wheel about the cursor and
// follows the Space key for panning. The mouse tools read the main window
// through MainWindow::instance.
class olv_graphics_view : public QGraphicsView
{
    Q_OBJECT

public:
    // A view on the scene without a parent: wheel focus, mouse tracking, the
    // Space shortcut and the checkerboard tile from the settings.
    explicit olv_graphics_view(QGraphicsScene* scene);

    // Crop-rectangle edges grabbed by the left button; cleared together.
    alignas(4) bool crop_edge_right = false;
    bool crop_edge_left = false;
    bool crop_edge_top = false;
    bool crop_edge_bottom = false;
    // A brush dab or a polygon point drag happened in the current event.
    bool stroke_active = false;
    // Called after every wheel zoom.
    std::function<void()> zoom_changed;
    // 0 transparent, 1 white, 2 black, 3 the loaded background image.
    std::uint8_t background_type = 0;
    // Drawn under the image for the transparent and image background types.
    QImage background_tile;
    // The Space key is held.
    bool space_pressed = false;
    // View position of the previous press or move.
    QPoint last_mouse_pos{0, 0};
    // End and start of the last brush segment in photo pixels (any pixel,
    // the top-left one included); they mean something only while
    // stroke_photo is set.
    QPointF stroke_end{0.0, 0.0};
    QPointF stroke_start{0.0, 0.0};
    // The photo the last brush segment was drawn on (the window's
    // photo_counter then); none before the first segment. The ends mean
    // nothing on another photo.
    std::optional<std::uint64_t> stroke_photo;
    // The last press of a marking tool was refused (a save or a folder run
    // writes the markings): its drag draws nothing.
    bool press_refused = false;
    // Outer radius and core fraction of the last brush segment.
    float stroke_radius = 0.0f;
    float stroke_core = 0.0f;
    // Markings changed since the last full compute pass.
    bool recompute_pending = false;
    // Region of the last marking change in photo pixels.
    QRect dirty_rect;

    // A last brush segment exists on w's current photo: Shift continues it
    // and shows the line it would draw.
    bool has_last_stroke(const MainWindow& w) const;

    // Clears the four crop-edge flags at once.
    void clear_crop_edges()
    {
        crop_edge_right = false;
        crop_edge_left = false;
        crop_edge_top = false;
        crop_edge_bottom = false;
    }

    // Fills the part of `view` that its scene's items cover, less two
    // pixels at the right and bottom, by background type: white (1), black
    // (2), else the tile. Nothing while the scene is narrower than 2.
    static void paint_background(QGraphicsView& view, std::uint8_t type, const QImage& tile);

    // True when the group's checked tool is one of the three brushes.
    static bool brush_tool_checked(const QButtonGroup* tools);

    // Centres `view` on its view point (width / 2 - a, height / 2 - b) +
    // delta, a and b being 5 while the vertical or horizontal scroll bar
    // shows.
    static void centre_moved(QGraphicsView& view, QPoint delta);

    // Keeps the zoom of `view` at or above the lowest zoom of the image the
    // window shows (by its view mode and the background type).
    static void limit_zoom(QGraphicsView& view, const MainWindow* w, std::uint8_t background_type);

    // Rebuilds background_tile from "settings_grid_color_1",
    // "settings_grid_color_2" and "settings_grid_size".
    void init_background();

protected:
    // Brush strokes, polygon points and panning, with the crop, placement,
    // rotation and alignment steps between them (olv_graphics_view_mouse.cpp).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The photo's scale in the composite view (right button or Meta), the
    // brush smoothness (a brush tool with Shift), otherwise a zoom about the
    // cursor within the limits of the image shown.
    void wheelEvent(QWheelEvent* event) override;
    // Space sets and clears space_pressed; every key repaints the view.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // The background under the image, then the scene.
    void paintEvent(QPaintEvent* event) override;

    // The crop, placement, rotation and alignment steps of the mouse
    // handlers (olv_graphics_view_tools.cpp).
    // Last step of a press: grabs crop edges near the pointer or shapes the
    // cursor over them, then clears the grab flags unless the left button
    // keeps them. press_modifiers are those remembered at the press.
    void press_crop_edges(QMouseEvent* event, Qt::KeyboardModifiers press_modifiers);
    // The rotation drag of a move; true when it ran.
    bool move_rotation(QMouseEvent* event);
    // Crop hover, late grab and edge drag, then the photo drag over a
    // background image; true when the event was handled. cursor_set tells
    // whether a crop band chose the cursor.
    bool move_crop_or_offset(QMouseEvent* event, Qt::KeyboardModifiers modifiers, bool& cursor_set);
    // The alignment mode's click at a release.
    void release_alignment(QMouseEvent* event);
};
