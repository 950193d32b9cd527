#pragma once

#include <QGraphicsView>

// The separate top-level window that mirrors the main view.
class olv_graphics_view_external : public QGraphicsView
{
    Q_OBJECT

public:
    using QGraphicsView::QGraphicsView;

    // Fits the scene's items into the window, keeping the aspect ratio.
    void fit();
};
