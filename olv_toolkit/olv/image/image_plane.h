#pragma once

// Where the pixels of an image lie in memory, for the pixel walks of the
// orientation and tone operations: the first byte of row 0 and the distance
// between rows, whatever the kind.

#include "olv/image/image_simple.h"

#include <cstddef>

namespace olv {
namespace detail {

// Row y starts at bits + y * pitch. An image without pixels has null bits.
struct pixel_plane
{
    unsigned char* bits = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;

    unsigned char* row(int y) const { return bits + static_cast<std::ptrdiff_t>(y) * pitch; }
};

template <int N, typename T>
pixel_plane plane_of(image_simple<N, T>& image)
{
    pixel_plane plane;
    plane.bits = reinterpret_cast<unsigned char*>(image.data);
    plane.pitch = static_cast<std::ptrdiff_t>(image.width) * static_cast<std::ptrdiff_t>(N * sizeof(T));
    plane.width = image.width;
    plane.height = image.height;
    return plane;
}

// Reads the address through the read-only bits() and never detaches: writers
// detach the image on the calling thread before they take its plane.
pixel_plane plane_of(image_crossbreed& image);

// FreeImage_GetBits and FreeImage_GetPitch of the bitmap (row 0 is the top
// row); null bits without a bitmap.
pixel_plane plane_of(image_freeimage& image);

} // namespace detail
} // namespace olv
