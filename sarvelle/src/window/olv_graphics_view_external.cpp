/*
 * Shows the main view's scene in a second view with a transform of its own, so zooming or panning
 * here leaves the main view as it is. The zoom starts from fit(), which runs shortly after
 * construction and again on every resize; wheel steps then change it within limits worked out by
 * the main view's static helpers. Background type and tile are read from main_view at each paint
 * rather than kept here, so that pointer must stay valid while this view is in use, or be null.
 */
#include "window/olv_graphics_view_external.h"

#include "window/olv_graphics_view.h"
#include "window/sv_mainwindow.h"
#include "window/sv_settings_table.h"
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


// The base class is initialised before the main_view member, so the scene is chosen from the
// parameter main_view_. With neither a scene nor a main view it stays null, and fit() then does
// nothing.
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
    // The delay lets the constructor finish and the event loop run first. With this view as the
    // timer's context, the call is dropped if the view is destroyed before then.
    QTimer::singleShot(1, this, &olv_graphics_view_external::fit);
}

void olv_graphics_view_external::fit()
{
    if (scene() == nullptr) {
        return;
    }
    const QRectF bounds = scene()->itemsBoundingRect();
    // An explicit rectangle fixes the scrollable area until the next fit(), even if items grow
    // beyond it meanwhile.
    setSceneRect(bounds);
    fitInView(bounds, Qt::KeepAspectRatio);
    setStyleSheet(styleSheet());
}

void olv_graphics_view_external::wheelEvent(QWheelEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    MainWindow* w = MainWindow::instance;

    const int speed =
        w != nullptr ? sv_setting_value(w->settings, "settings_mouse_wheel_speed").toInt() : 100;
    const float f = sv_view::wheel_step_factor(speed, event->angleDelta().y());
    const QPoint cursor = event->position().toPoint();
    const QPointF under_cursor = mapToScene(cursor);

    // The brush smoothness, with Alt as it is held now (Shift means nothing
    // special here).
    if (w != nullptr && olv_graphics_view::brush_tool_checked(w->tool_group)
        && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)
        && w->fader_brush_smoothness != nullptr) {
        olv::fader* fader = w->fader_brush_smoothness;
        // Same conversion as in the main view: a factor of 1.1 adds about 10.
        fader->set_value((f - 1.0f) * 100.0f + fader->current_value(), true);
        viewport()->update();
        return;
    }

    // Zoom about the cursor: the scene point under it is brought back under
    // it after scaling.
    scale(f, f);
    olv_graphics_view::centre_moved(*this, mapFromScene(under_cursor) - cursor);

    // The main view's limits for the image shown.
    olv_graphics_view::limit_zoom(*this, w, main_view != nullptr ? main_view->background_type : 0);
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
    // fitInView replaces the whole transform, so a resize discards any zoom made with the wheel.
    fit();
    QGraphicsView::resizeEvent(event);
}
