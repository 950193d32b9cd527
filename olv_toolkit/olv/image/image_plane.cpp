/*
 * Describes Qt and FreeImage pixels in place; a plane holds only while its image keeps that
 * buffer.
 */
#include "olv/image/image_plane.h"

#include "olv/image/image_freeimage.h"

#include <FreeImage.h>

namespace olv {
namespace detail {

pixel_plane plane_of(image_crossbreed& image)
{
    pixel_plane plane;
    // Writes through this pointer would reach every QImage that shares the buffer.
    plane.bits = const_cast<unsigned char*>(image.constBits());
    plane.pitch = static_cast<std::ptrdiff_t>(image.bytesPerLine());
    plane.width = image.width();
    plane.height = image.height();
    return plane;
}

pixel_plane plane_of(image_freeimage& image)
{
    pixel_plane plane;
    // A header-only bitmap also yields the zero-sized default plane.
    if (image.bitmap == nullptr || !FreeImage_HasPixels(image.bitmap)) {
        return plane;
    }
    plane.bits = FreeImage_GetBits(image.bitmap);
    // Includes row padding: 5 pixels of 24 bits fill 15 bytes, the pitch is 16.
    plane.pitch = static_cast<std::ptrdiff_t>(FreeImage_GetPitch(image.bitmap));
    plane.width = static_cast<int>(FreeImage_GetWidth(image.bitmap));
    plane.height = static_cast<int>(FreeImage_GetHeight(image.bitmap));
    return plane;
}

} // namespace detail
} // namespace olv
