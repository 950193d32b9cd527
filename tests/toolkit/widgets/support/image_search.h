#pragma once
// Finds a kit image drawn unscaled in a screenshot or a widget grab.

#include <QImage>
#include <QPoint>
#include <QRect>

namespace olv_test {

// The top-left corner of the first place inside `area` of `shot` where every
// opaque pixel of `image` appears within `tolerance` per channel (translucent
// pixels are blended and not compared); (-1, -1) when there is none or the
// image is null. A null `area` means the whole shot.
QPoint find_opaque_image(const QImage& shot, const QImage& image, QRect area = QRect(), int tolerance = 0);

} // namespace olv_test
