#include "window/olv_graphics_view_external.h"

#include "window/olv_graphics_view.h"
#include "window/sv_mainwindow.h"
#include "window/sv_view_geometry.h"

#include <QBrush>
#include <QButtonGroup>
#include <QColor>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

bool is_brush_tool(const QButtonGroup* tools)
{
    if (tools == nullptr) {
        return false;
    }
    const int id = tools->checkedId();
    return id == 0 || id == 1 || id == 2;
}

QSize size_of(const olv::image_unified<olv::image_freeimage>& image)
{
    return static_cast<bool>(image) ? QSize(image.width(), image.height()) : QSize();
}

} // namespace

olv_graphics_view_external::olv_graphics_view_external(
    olv_graphics_view* main_view_, QWidget* parent, QGraphicsScene* scene)
    : QGraphicsView(scene != nullptr ? scene : (main_view_ != nullptr ? main_view_->scene() : nullptr), parent)
    , main_view(main_view_)
{
    resize(800, 600);
    setFocusPolicy(Qt::WheelFocus);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QTimer::singleShot(1, this, &olv_graphics_view_external::fit);
}

void olv_graphics_view_external::fit()
{
    if (scene() == nullptr) {
        return;
    }
    const QRectF bounds = scene()->itemsBoundingRect();
    setSceneRect(bounds);
    fitInView(bounds, Qt::KeepAspectRatio);
    setStyleSheet(styleSheet());
}

void olv_graphics_view_external::wheelEvent(QWheelEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    MainWindow* w = MainWindow::instance;

    const int speed =
        w != nullptr ? w->settings.value(QStringLiteral("settings_mouse_wheel_speed"), 100).toInt() : 100;
    const float f = sv_view::wheel_step_factor(speed, event->angleDelta().y());
    const QPoint cursor = event->position().toPoint();
    const QPointF under_cursor = mapToScene(cursor);

    // The brush smoothness, with Alt as it is held now (Shift means nothing
    // special here).
    if (w != nullptr && is_brush_tool(w->tool_group)
        && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)
        && w->fader_brush_smoothness != nullptr) {
        olv::fader* fader = w->fader_brush_smoothness;
        fader->set_value((f - 1.0f) * 100.0f + fader->current_value(), true);
        viewport()->update();
        return;
    }

    // Zoom about the cursor: the scene point under it is brought back under
    // it after scaling.
    scale(f, f);
    const QPoint moved_to = mapFromScene(under_cursor);
    const int a = verticalScrollBar()->isVisible() ? 5 : 0;
    const int b = horizontalScrollBar()->isVisible() ? 5 : 0;
    const QPoint centre = QPoint(width() / 2 - a, height() / 2 - b) + (moved_to - cursor);
    centerOn(mapToScene(centre));

    // The main view's limits for the image shown.
    bool photo_loaded = false;
    int side = 0;
    if (w != nullptr) {
        photo_loaded = static_cast<bool>(w->image_input_rotated);
        const int background_type = main_view != nullptr ? main_view->background_type : 0;
        side = sv_view::shown_longest_side(w->view_mode, background_type, size_of(w->image_input_rotated),
            size_of(w->image_background_original), w->image_output.size());
    }
    const QTransform limited = sv_view::limited_transform(transform(), sv_view::lowest_zoom(side, photo_loaded));
    if (limited != transform()) {
        setTransform(limited);
    }
}

void olv_graphics_view_external::paintEvent(QPaintEvent* event)
{
    // No background under a background image: the image shows.
    if (main_view != nullptr && main_view->background_type != 3) {
        olv_graphics_view::paint_background(*this, main_view->background_type, main_view->background_tile);
    }
    QGraphicsView::paintEvent(event);
}

void olv_graphics_view_external::moveEvent(QMoveEvent* event)
{
    QGraphicsView::moveEvent(event);
    emit moved(this);
}

void olv_graphics_view_external::resizeEvent(QResizeEvent* event)
{
    fit();
    QGraphicsView::resizeEvent(event);
}
