#pragma once
// Images for the task worker's tests: FreeImage bitmaps made in memory
// (addressed by displayed rows, top first, while FreeImage keeps them bottom
// row first), result images as Base64 PNG text, and a bounded wait on the
// event loop.

#include <FreeImage.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace ml_test {

// Initialises FreeImage and its message handler (the first image does it).
void set_up_freeimage();

// A 32-bit bitmap whose displayed pixel (x, y) is argb(x, y) (0xAARRGGBB).
FIBITMAP* make_photo(int width, int height, const std::function<std::uint32_t(int x, int y)>& argb);
// The 0xAARRGGBB value of the displayed pixel (x, y) of a 32-bit bitmap.
std::uint32_t photo_pixel(FIBITMAP* bitmap, int x, int y);
// An 8-bit bitmap whose displayed pixel (x, y) is value(x, y).
FIBITMAP* make_mask(int width, int height, const std::function<int(int x, int y)>& value);
// The value of the displayed pixel (x, y) of an 8-bit bitmap.
int mask_value(FIBITMAP* bitmap, int x, int y);

// A grey image of the size with every pixel value(x, y).
QImage grey_image(int width, int height, const std::function<int(int x, int y)>& value);
// The image written in the format ("PNG", "JPEG").
QByteArray encoded_as(const QImage& image, const char* format);
// The image written as PNG.
QByteArray png_of(const QImage& image);
// The bytes as Base64 text, as a service puts its "image".
QString base64_of(const QByteArray& bytes);

// Processes events until done() holds, for at most about bound_ms
// milliseconds (ten seconds unless given).
bool wait_for(const std::function<bool()>& done, int bound_ms = 10000);
// Processes events for about ms milliseconds: the bounded wait in which
// something must not happen.
void settle(int ms);

} // namespace ml_test
