/*
 * Shows the main view's scene in small and steers the main view from it. Presses and drags share
 * one helper, which maps the mouse position to scene coordinates and centres the main view there.
 * Painting goes in layers: background, scene items, then a frame found by mapping the main view's
 * visible rectangle into the scene and from there into this view.
 */
#include "window/olv_graphics_view_navigation.h"

#include "window/olv_graphics_view.h"

#include <QBrush>
#include <QColor>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

olv_graphics_view_navigation::olv_graphics_view_navigation(olv_graphics_view* main_view_)
    : QGraphicsView(main_view_ != nullptr ? main_view_->scene() : nullptr)
    , main_view(main_view_)
{
    setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void olv_graphics_view_navigation::fit()
{
    if (scene() != nullptr) {
        // This sets a fixed transform, so a resize or changed items need another call.
        fitInView(scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
    }
}

void olv_graphics_view_navigation::centre_main_view(const QPoint& position)
{
    if (main_view != nullptr) {
        main_view->centerOn(mapToScene(position));
    }
}

void olv_graphics_view_navigation::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
    centre_main_view(event->localPos().toPoint());
}

void olv_graphics_view_navigation::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) {
        centre_main_view(event->localPos().toPoint());
    }
}

void olv_graphics_view_navigation::paintEvent(QPaintEvent* event)
{
    if (main_view != nullptr) {
        // Has to run before the base paint, or it would cover the scene.
        olv_graphics_view::paint_background(*this, main_view->background_type, main_view->background_tile);
    }

    QGraphicsView::paintEvent(event);

    if (main_view == nullptr) {
        return;
    }
    // The main view's visible part: its rectangle (2, 2) - (W - 9, H - 19).
    const QRect visible(QPoint(2, 2), QPoint(main_view->width() - 9, main_view->height() - 19));
    // Below a width of 11 or a height of 21 no frame is drawn: a width of 10 puts the right edge
    // at 1, left of 2.
    if (!visible.isValid()) {
        return;
    }
    const QRectF shown = main_view->mapToScene(visible).boundingRect();
    const QRect frame = mapFromScene(shown).boundingRect();
    QPainter painter(viewport());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 150), 2));
    painter.drawRect(frame);
    painter.setPen(QPen(QColor(255, 255, 255, 150), 2));
    // Moved out by the pen's width, so the light ring lies around the dark one and not over it.
    painter.drawRect(frame.adjusted(-2, -2, 2, 2));
}
