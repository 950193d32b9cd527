#pragma once

// A photo file that a reader takes only in part: a noisy 200 x 160 JPEG cut
// after a third of its bytes (it opens as far as it can be read, with the
// reader's "Premature end of JPEG file"); and a PNG cut in half, which its
// reader refuses.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace sarvelle_test {

// A w x h picture of noise (from seed).
inline QImage noise_image(int width, int height, std::uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = 0xFF000000u | (seed >> 8);
        }
    }
    return image;
}

// The first of size_divisor parts of image in format ("JPEG", "PNG").
inline QByteArray cut_file_bytes(const QImage& image, const char* format, int size_divisor)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes.left(bytes.size() / size_divisor);
}

inline QByteArray cut_jpeg_bytes()
{
    return cut_file_bytes(noise_image(200, 160, 99), "JPEG", 3);
}

// A 120 x 90 PNG of noise cut in half, in its picture data: its reader
// refuses it whole.
inline QByteArray cut_png_bytes()
{
    return cut_file_bytes(noise_image(120, 90, 7), "PNG", 2);
}

} // namespace sarvelle_test
