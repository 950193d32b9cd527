#pragma once

// The zoom a fit of a picture of the given size gives in a view: the picture
// fills the viewport less a margin of 2 pixels on each side, keeping its
// aspect ratio. Header-only.

#include <QGraphicsView>
#include <QRect>
#include <QSize>

#include <algorithm>

namespace sarvelle_test {

inline double fit_zoom_of(const QGraphicsView& view, QSize picture)
{
    const QRect viewport = view.viewport()->rect().adjusted(2, 2, -2, -2);
    return std::min(static_cast<double>(viewport.width()) / picture.width(),
        static_cast<double>(viewport.height()) / picture.height());
}

} // namespace sarvelle_test
