#pragma once

#include <QGraphicsView>
#include <cstdint>
#include <functional>

// The main view in the middle of the main window.
class olv_graphics_view : public QGraphicsView
{
    Q_OBJECT

public:
    using QGraphicsView::QGraphicsView;

    // Re-reads the transparency grid's settings.
    void init_background();

    // 0 transparent, 1 white, 2 black, 3 the loaded background image.
    std::uint8_t background_type = 0;
    // Called whenever the zoom changes.
    std::function<void()> zoom_changed;
};
