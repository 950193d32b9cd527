/*
 * Handles the wheel, the keys and the painting of the main image view. A wheel step takes the
 * first path that fits: the photo's scale, the brush smoothness, or a zoom. The first two return
 * early, so only a zoom goes on to centre_moved, limit_zoom and the zoom_changed callback.
 * Painting goes from back to front: background, scene, then the active tool's overlay. The static
 * helpers take the view as an argument and keep no state, which lets another QGraphicsView use
 * them on itself. The key handlers keep space_pressed, which the mouse handlers read to decide
 * between panning and drawing.
 */
#include "window/olv_graphics_view.h"

#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"
#include "window/sv_view_geometry.h"
#include "window/sv_view_overlays.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Reads a setting of the settings table (held to its range) from the main
// window's store; without a window, from a store of the same names.
QVariant setting(const char* key)
{
    if (MainWindow::instance != nullptr) {
        return sv_setting_value(MainWindow::instance->settings, key);
    }
    QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
    return sv_setting_value(store, key);
}

// An image that isn't loaded gives a default QSize, which is -1 by -1 and so invalid, rather than
// 0 by 0.
QSize size_of(const olv::image_unified<olv::image_freeimage>& image)
{
    return static_cast<bool>(image) ? QSize(image.width(), image.height()) : QSize();
}

} // namespace

olv_graphics_view::olv_graphics_view(QGraphicsScene* scene)
    : QGraphicsView(scene)
{
    setFocusPolicy(Qt::WheelFocus);
    setMouseTracking(true);
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WidgetShortcut);
    // A shortcut that matches takes the key press before keyPressEvent sees it, so the flag has to
    // be set here as well. The release is no shortcut and still reaches keyReleaseEvent, which
    // clears the flag.
    connect(space, &QShortcut::activated, this, [this] { space_pressed = true; });
    // A missing image leaves the tile null; init_background replaces it.
    background_tile = QImage(QStringLiteral(":/gui/graphics_view/background.png"));
    init_background();
}

void olv_graphics_view::init_background()
{
    const std::uint32_t colour_1 = setting("settings_grid_color_1").toUInt();
    const std::uint32_t colour_2 = setting("settings_grid_color_2").toUInt();
    const int size = setting("settings_grid_size").toInt();
    background_tile = sv_view::grid_tile(colour_1, colour_2, size);
}

void olv_graphics_view::wheelEvent(QWheelEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    MainWindow* w = MainWindow::instance;

    const int speed = setting("settings_mouse_wheel_speed").toInt();
    const float f = sv_view::wheel_step_factor(speed, event->angleDelta().y());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);

    if (w != nullptr) {
        // The photo's scale on the background image.
        const bool placing = event->buttons().testFlag(Qt::RightButton) || modifiers.testFlag(Qt::MetaModifier);
        // In the composite view over a background image this gesture never zooms: the return is
        // taken even when there is no main image to scale. In other views the same button or key
        // has no effect here and the step falls through.
        if (placing && w->view_mode == 3 && background_type == 3) {
            if (w->scene_image_main != nullptr) {
                w->set_photo_scale(sv_view::photo_scale_after_step(f, w->scene_image_main->photo_scale, shift));
            }
            return;
        }
        // The brush smoothness.
        if (brush_tool_checked(w->tool_group) && shift && w->fader_brush_smoothness != nullptr) {
            olv::fader* fader = w->fader_brush_smoothness;
            // The zoom factor becomes an additive change in percent: 1.1 raises the smoothness by
            // about 10, 0.9 lowers it by about 10.
            fader->set_value((f - 1.0f) * 100.0f + fader->current_value(), true);
            viewport()->update();
            return;
        }
    }

    // Zoom about the cursor: the scene point under it is brought back under
    // it after scaling.
    const QPoint cursor = event->position().toPoint();
    const QPointF under_cursor = mapToScene(cursor);
    scale(f, f);
    // The difference is how far scaling pushed the scene point away from the cursor. Moving the
    // view's centre by the same amount cancels it, so under_cursor must be taken before scale().
    centre_moved(*this, mapFromScene(under_cursor) - cursor);
    limit_zoom(*this, w, background_type);

    if (zoom_changed) {
        zoom_changed();
    }
}

void olv_graphics_view::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        space_pressed = true;
    }
    QGraphicsView::keyPressEvent(event);
    viewport()->update();
}

void olv_graphics_view::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        space_pressed = false;
    }
    QGraphicsView::keyReleaseEvent(event);
    viewport()->update();
}

void olv_graphics_view::paint_background(QGraphicsView& view, std::uint8_t type, const QImage& tile)
{
    if (view.scene() == nullptr || view.sceneRect().width() < 2.0) {
        return;
    }
    // This painter ends with the function. That matters to callers, because
    // QGraphicsView::paintEvent opens its own painter on the same viewport and a widget takes only
    // one at a time.
    QPainter painter(view.viewport());
    painter.setPen(Qt::NoPen);
    switch (type) {
    case 1:
        painter.setBrush(QColor(255, 255, 255));
        break;
    case 2:
        painter.setBrush(QColor(0, 0, 0));
        break;
    default:
        painter.setBrush(QBrush(tile));
        break;
    }
    QRect area = view.mapFromScene(view.scene()->itemsBoundingRect()).boundingRect();
    area.adjust(0, 0, -2, -2);
    painter.drawRect(area);
}

void olv_graphics_view::paintEvent(QPaintEvent* event)
{
    paint_background(*this, background_type, background_tile);
    QGraphicsView::paintEvent(event);

    // The overlay of the active tool, in view pixels over the image.
    MainWindow* w = MainWindow::instance;
    // Overlays belong to the one view the window has registered; any other instance stops after
    // its scene.
    if (w == nullptr || w->graphics_view != this) {
        return;
    }
    sv_overlay::style_smoothness_label(*w);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing, true);
    sv_overlay::draw_overlays(
        painter, *this, *w, viewport()->mapFromGlobal(QCursor::pos()), QGuiApplication::queryKeyboardModifiers());
}

bool olv_graphics_view::brush_tool_checked(const QButtonGroup* tools)
{
    if (tools == nullptr) {
        return false;
    }
    const int id = tools->checkedId();
    // With no button checked checkedId() is -1, which also counts as no brush.
    return id == 0 || id == 1 || id == 2;
}

// A positive delta moves the content left and up. In an 800 x 600 view with both scroll bars
// showing, a delta of (10, 0) centres on view point (400 - 5 + 10, 300 - 5) = (405, 295), so the
// image shifts 10 pixels left, as far as the scroll range allows.
void olv_graphics_view::centre_moved(QGraphicsView& view, QPoint delta)
{
    const int a = view.verticalScrollBar()->isVisible() ? 5 : 0;
    const int b = view.horizontalScrollBar()->isVisible() ? 5 : 0;
    const QPoint centre = QPoint(view.width() / 2 - a, view.height() / 2 - b) + delta;
    view.centerOn(view.mapToScene(centre));
}

void olv_graphics_view::limit_zoom(QGraphicsView& view, const MainWindow* w, std::uint8_t background_type)
{
    bool photo_loaded = false;
    int side = 0;
    if (w != nullptr) {
        photo_loaded = static_cast<bool>(w->image_input_rotated);
        side = sv_view::shown_longest_side(w->view_mode, background_type, size_of(w->image_input_rotated),
            size_of(w->image_background_original), w->image_output.size());
    }
    const QTransform limited = sv_view::limited_transform(view.transform(), sv_view::lowest_zoom(side, photo_loaded));
    // The transform is set only when the limit really changed it; without a window the limit is
    // worked out from side 0 and no photo.
    if (limited != view.transform()) {
        view.setTransform(limited);
    }
}
