#pragma once

#include <QGraphicsView>

// The overview of the main view in the Navigator cell.
class olv_graphics_view_navigation : public QGraphicsView
{
    Q_OBJECT

public:
    using QGraphicsView::QGraphicsView;

    // Fits the whole scene into the view.
    void fit();
};
