/*
 * Makes small test pictures from per-pixel functions, reads single pixels back, encodes images,
 * and runs the Qt event loop for a bounded time. The FreeImage makers and readers flip rows in the
 * same way, so what is written at (x, y) is read back at (x, y).
 */
#include "ml_images.h"

#include "olv/image/image_freeimage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace ml_test {

void set_up_freeimage()
{
    // The object is built on the first call and kept until the program exits, so later calls do
    // nothing more.
    static const olv::image_freeimage first(1, 1, false);
    (void)first;
}

FIBITMAP* make_photo(int width, int height, const std::function<std::uint32_t(int x, int y)>& argb)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 32);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = argb(x, y);
            // 0x80FF0010 stores blue 0x10, green 0x00, red 0xFF and alpha 0x80; the FI_RGBA
            // indices hide the platform's byte order.
            row[4 * x + FI_RGBA_BLUE] = BYTE(v);
            row[4 * x + FI_RGBA_GREEN] = BYTE(v >> 8);
            row[4 * x + FI_RGBA_RED] = BYTE(v >> 16);
            row[4 * x + FI_RGBA_ALPHA] = BYTE(v >> 24);
        }
    }
    // The bitmap passes to the caller, who frees it with FreeImage_Unload.
    return bitmap;
}

std::uint32_t photo_pixel(FIBITMAP* bitmap, int x, int y)
{
    const BYTE* p = FreeImage_GetScanLine(bitmap, int(FreeImage_GetHeight(bitmap)) - 1 - y) + 4 * x;
    return std::uint32_t(p[FI_RGBA_ALPHA]) << 24 | std::uint32_t(p[FI_RGBA_RED]) << 16
        | std::uint32_t(p[FI_RGBA_GREEN]) << 8 | p[FI_RGBA_BLUE];
}

FIBITMAP* make_mask(int width, int height, const std::function<int(int x, int y)>& value)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            row[x] = BYTE(value(x, y));
        }
    }
    return bitmap;
}

int mask_value(FIBITMAP* bitmap, int x, int y)
{
    return FreeImage_GetScanLine(bitmap, int(FreeImage_GetHeight(bitmap)) - 1 - y)[x];
}

QImage grey_image(int width, int height, const std::function<int(int x, int y)>& value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        // QImage pads rows to a multiple of 4 bytes, so a width of 5 takes 8 bytes; asking for
        // each row's start skips the padding.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x] = uchar(value(x, y));
        }
    }
    return image;
}

QByteArray encoded_as(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png_of(const QImage& image)
{
    return encoded_as(image, "PNG");
}

QString base64_of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

bool wait_for(const std::function<bool()>& done, int bound_ms)
{
    QElapsedTimer timer;
    timer.start();
    // done() is tested before the clock, so a condition that already holds succeeds without
    // processing events.
    while (!done()) {
        if (timer.elapsed() > bound_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace ml_test
