#pragma once

#include <QGraphicsView>
#include <QImage>
#include <cstdint>

// The main view in the middle of the main window.
class olv_graphics_view : public QGraphicsView
{
    Q_OBJECT

public:
    using QGraphicsView::QGraphicsView;

    // 0 transparent, 1 white, 2 black, 3 the loaded background image.
    std::uint8_t background_type = 0;
    // The checkerboard drawn under the image for background types 0 and 3.
    QImage background_tile;
};
