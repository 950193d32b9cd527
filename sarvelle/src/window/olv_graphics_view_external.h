#pragma once

#include <QGraphicsView>

class QGraphicsScene;
class QMoveEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;
class olv_graphics_view;

// The separate top-level window that mirrors the image of the main view,
// with its own zoom and panning; it takes the background type and the
// checkerboard tile from the main view.
class olv_graphics_view_external : public QGraphicsView
{
    Q_OBJECT

public:
    // A view on scene (on main_view's scene when scene is null) with
    // parent: 800 x 600, wheel focus, panning by dragging, scroll bars as
    // needed, fitted 1 ms after construction.
    olv_graphics_view_external(olv_graphics_view* main_view, QWidget* parent, QGraphicsScene* scene);

    // The main view whose background it draws under the image.
    olv_graphics_view* main_view;

    // Takes the scene's items' bounds as scene rectangle and fits them into
    // the view keeping the aspect ratio; then sets its style sheet again so
    // that a changed one is applied anew.
    void fit();

signals:
    // Every move of the window, with the view itself.
    void moved(QWidget* widget);

protected:
    // The brush smoothness (a brush tool with Alt held), otherwise a zoom
    // about the cursor within the main view's limits.
    void wheelEvent(QWheelEvent* event) override;
    // The main view's background under the image (none over a background
    // image), then the scene.
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Fits first, so the image fills the window whatever the zoom was.
    void resizeEvent(QResizeEvent* event) override;
};
