/*
 * Decodes a picture in two steps, declared size first and pixels second; the in-memory form wraps
 * its bytes in a buffer and joins the same path.
 */
#include "olv/image/bounded_image_read.h"

#include <QBuffer>
#include <QImageReader>

namespace olv {

bounded_read read_image_within(QIODevice& device, const char* format, image_bound bound)
{
    bounded_read result;
    QImageReader reader(&device, format != nullptr ? QByteArray(format) : QByteArray());
    result.declared = reader.size();
    if (!result.declared.isValid() || result.declared.isEmpty()) {
        return result;
    }
    const int width = result.declared.width();
    const int height = result.declared.height();
    // Widened before multiplying, since 65536 x 65536 overflows an int.
    if ((bound.max_side > 0 && (width > bound.max_side || height > bound.max_side)) ||
        (bound.max_pixels > 0 && std::uint64_t(width) * std::uint64_t(height) > bound.max_pixels)) {
        result.outcome = bounded_read_outcome::too_large;
        return result;
    }
    result.outcome = bounded_read_outcome::read;
    // A failed decode still reports read, so callers must check the image for null.
    if (!reader.read(&result.image)) {
        result.image = QImage();
    }
    return result;
}

bounded_read read_image_within(const QByteArray& bytes, const char* format, image_bound bound)
{
    // QBuffer needs a non-const array; this copy shares the caller's bytes.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return bounded_read();
    }
    return read_image_within(buffer, format, bound);
}

} // namespace olv
