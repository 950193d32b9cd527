// The main window's operations on the views as a whole: the zoom, the fit,
// the drawn photo offset, the arrow step, and the handlers of resizing,
// moving and keys.

#include "window/sv_mainwindow.h"
#include "window/sv_view_geometry.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>

#include <cmath>

void MainWindow::zoom(float percent)
{
    const double factor = static_cast<double>(sv_view::sanitised_zoom_percent(percent)) / 100.0;
    if (graphics_view != nullptr) {
        const QTransform t = graphics_view->transform();
        graphics_view->setTransform(
            QTransform(factor, t.m12(), t.m13(), t.m21(), factor, t.m23(), t.m31(), t.m32(), t.m33()));
    }
    if (zoom_changed) {
        zoom_changed();
    }
}

void MainWindow::fit(bool fit_to_window)
{
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->update();
        }
    }
    const QRectF bounds = scene_image_main != nullptr ? scene_image_main->boundingRect() : QRectF();

    // The scene rectangles go first. Giving the main scene a rectangle of
    // another size keeps the part of the picture that was visible (it scales
    // the view by the change of the diagonal), and a view fitted before it
    // would be scaled again: a large photo after a small one would end at a
    // tenth of its fit. The navigation view likewise fits inside the scene
    // it already has.
    if (scene_image_main != nullptr) {
        set_main_scene_rect(bounds);
        if (external_view != nullptr) {
            external_view->setSceneRect(bounds);
        }
        if (navigation_view != nullptr) {
            navigation_view->setSceneRect(bounds);
        }
    }
    if (fit_to_window && graphics_view != nullptr && scene_image_main != nullptr) {
        if (scene_image::picture_bounds()) {
            // Fitted against the viewport without scroll bars: the fitted
            // picture needs none, and a bar still shown for the previous
            // zoom would leave the fit a little smaller than the next one.
            const Qt::ScrollBarPolicy horizontal = graphics_view->horizontalScrollBarPolicy();
            const Qt::ScrollBarPolicy vertical = graphics_view->verticalScrollBarPolicy();
            graphics_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            graphics_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            graphics_view->fitInView(bounds, Qt::KeepAspectRatio);
            graphics_view->setHorizontalScrollBarPolicy(horizontal);
            graphics_view->setVerticalScrollBarPolicy(vertical);
            zoom(sv_view::fit_zoom_percent(graphics_view->transform().m11()));
        } else {
            // Nothing to show: fitting the empty item's unit rectangle would
            // give the highest zoom.
            zoom(100.0f);
        }
    }
    if (navigation_view != nullptr && scene_image_main != nullptr) {
        navigation_view->fitInView(bounds, Qt::KeepAspectRatio);
    }
    for (QGraphicsView* view : std::initializer_list<QGraphicsView*>{graphics_view, external_view, navigation_view}) {
        if (view != nullptr) {
            view->viewport()->update();
        }
    }
    if (graphics_view != nullptr && graphics_view->zoom_changed) {
        graphics_view->zoom_changed();
    }
}

void MainWindow::update_photo_offset() const
{
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset_shown = item->photo_offset;
        }
    }
}

int MainWindow::shift_value() const
{
    return sv_view::shift_value(QGuiApplication::queryKeyboardModifiers());
}

void MainWindow::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    fit(false);
}

void MainWindow::moveEvent(QMoveEvent*)
{
    display_profile_helper.window_moved(this);
}

void MainWindow::keyPressEvent(QKeyEvent* e)
{
    QWidget::keyPressEvent(e);
    if (graphics_view != nullptr && graphics_view->testAttribute(Qt::WA_UnderMouse)) {
        graphics_view->viewport()->update();
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent* e)
{
    QWidget::keyReleaseEvent(e);
    if (graphics_view != nullptr && graphics_view->testAttribute(Qt::WA_UnderMouse)) {
        graphics_view->viewport()->update();
    }
}
