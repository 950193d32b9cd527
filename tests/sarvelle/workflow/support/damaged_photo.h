#pragma once

// A photo file that a reader takes only in part: a noisy 200 x 160 JPEG cut
// after a third of its bytes (it opens as far as it can be read, with the
// reader's "Premature end of JPEG file").

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace sarvelle_test {

inline QByteArray cut_jpeg_bytes()
{
    QImage image(200, 160, QImage::Format_RGB32);
    std::uint32_t seed = 99;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = 0xFF000000u | (seed >> 8);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes.left(bytes.size() / 3);
}

} // namespace sarvelle_test
