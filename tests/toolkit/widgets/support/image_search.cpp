/*
 * Tries each position in the search area row by row, compares the image there pixel by pixel and
 * returns the first position where nothing differs.
 */
#include "widgets/support/image_search.h"

#include <cstdlib>

namespace olv_test {

QPoint find_opaque_image(const QImage& shot, const QImage& image, QRect area, int tolerance)
{
    const QImage s = shot.convertToFormat(QImage::Format_ARGB32);
    const QImage m = image.convertToFormat(QImage::Format_ARGB32);
    // Clipping to the shot keeps the pixel reads below in range.
    area = area.isNull() ? s.rect() : area.intersected(s.rect());
    // Without this a null image, having no pixels to compare, would match at the first position.
    if (m.isNull()) {
        return QPoint(-1, -1);
    }
    const auto same = [tolerance](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
               && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    // QRect::bottom() is the last row inside, hence the + 1: a 16-pixel image in rows 0 to 99 is
    // tried down to row 84.
    for (int oy = area.top(); oy + m.height() <= area.bottom() + 1; ++oy) {
        for (int ox = area.left(); ox + m.width() <= area.right() + 1; ++ox) {
            bool match = true;
            for (int y = 0; y < m.height() && match; ++y) {
                for (int x = 0; x < m.width() && match; ++x) {
                    const QRgb p = m.pixel(x, y);
                    match = qAlpha(p) < 255 || same(s.pixel(ox + x, oy + y), p);
                }
            }
            if (match) {
                return QPoint(ox, oy);
            }
        }
    }
    return QPoint(-1, -1);
}

} // namespace olv_test
