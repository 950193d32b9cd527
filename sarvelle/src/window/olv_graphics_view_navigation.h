#pragma once

#include <QGraphicsView>

class QMouseEvent;
class QPaintEvent;
class QPointF;
class olv_graphics_view;

// The overview of the main view in the Navigator cell: it shows the main
// scene as a whole with a frame around the part the main view shows, and a
// click or drag in it centres the main view there.
class olv_graphics_view_navigation : public QGraphicsView
{
    Q_OBJECT

public:
    // A view on main_view's scene without a parent: black, without scroll
    // bars. A null main view gives a view without a scene that steers
    // nothing.
    explicit olv_graphics_view_navigation(olv_graphics_view* main_view);

    // The view it steers and whose background and visible part it draws.
    olv_graphics_view* main_view;

    // Fits the bounding rectangle of the scene's items into the view,
    // keeping the aspect ratio.
    void fit();

protected:
    // The base handling, then the main view centred on the pressed point.
    void mousePressEvent(QMouseEvent* event) override;
    // The base handling, then, while a button is held, the main view
    // centred on the point under the mouse.
    void mouseMoveEvent(QMouseEvent* event) override;
    // The main view's background under the image, the scene, then the frame
    // of the main view's visible part in two half-transparent rings.
    void paintEvent(QPaintEvent* event) override;

private:
    void centre_main_view(const QPoint& position);
};
