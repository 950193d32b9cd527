#pragma once

// A shown top-level window with a cell grid layout on it, for tests that drive
// layout passes by resizing the window.

#include "olv/widgets/qt_layout.h"

#include <QApplication>
#include <QRect>
#include <QWidget>

#include <memory>
#include <ostream>

inline void PrintTo(const QRect& rect, std::ostream* os)
{
    *os << "QRect(" << rect.x() << ", " << rect.y() << " " << rect.width() << "x" << rect.height() << ")";
}

namespace olv_test {

class grid_window
{
public:
    grid_window(int wrap, bool vertical)
        : window(std::make_unique<QWidget>())
        , grid(new olv::qt::layout(window.get(), wrap, vertical))
    {
    }

    // Shows the window at width x height and flushes the passes that showing
    // queues; afterwards the widgets stand where a pass at that size puts them.
    void show(int width, int height)
    {
        window->resize(width, height);
        window->show();
        QApplication::processEvents();
    }

    // Resizes the shown window: exactly one layout pass at the new size.
    void resize(int width, int height)
    {
        window->resize(width, height);
    }

    std::unique_ptr<QWidget> window;
    olv::qt::layout* grid;
};

} // namespace olv_test
