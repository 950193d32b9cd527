#pragma once

// Test helpers shared by the fill, shift and scaling tests: one adapter per
// image kind that makes patterned images and reads pixel bytes, and a
// fixture that sets "custom_core_count" and restores it.

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "support/mask_test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace kinds {

using simple1 = olv::image_unified<olv::image_simple<1>>;
using simple3 = olv::image_unified<olv::image_simple<3>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using int_store = olv::global_storage<std::string, int>;

using bytes4 = std::array<unsigned char, 4>;
// Byte b of pixel (x, y) of a patterned image.
using pattern = std::function<unsigned char(int x, int y, int b)>;

inline unsigned char default_pattern(int x, int y, int b)
{
    return static_cast<unsigned char>(x * 7 + y * 13 + b * 31 + 1);
}

// Address of pixel (x, y) of any kind.
template <int N>
unsigned char* pixel_address(const olv::image_unified<olv::image_simple<N>>& image, int x, int y)
{
    return image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * N;
}
inline unsigned char* pixel_address(const crossbreed& image, int x, int y)
{
    return const_cast<unsigned char*>(image.constScanLine(y)) + static_cast<std::ptrdiff_t>(x) * image.bytes_per_pixel();
}
inline unsigned char* pixel_address(const freeimage& image, int x, int y)
{
    return image.data_row(y) + static_cast<std::ptrdiff_t>(x) * image.bytes_per_pixel();
}

inline int width_of(const crossbreed& image) { return image.width(); }
inline int height_of(const crossbreed& image) { return image.height(); }
inline int width_of(const freeimage& image) { return image.width(); }
inline int height_of(const freeimage& image) { return image.height(); }
template <int N>
int width_of(const olv::image_unified<olv::image_simple<N>>& image)
{
    return image.width;
}
template <int N>
int height_of(const olv::image_unified<olv::image_simple<N>>& image)
{
    return image.height;
}

// Bytes per pixel of an image read or written through bytes4; wider pixels
// are compared with memcmp by the tests that make them.
template <typename U>
std::size_t narrow_pixel_bytes(const U& image)
{
    const int n = image.bytes_per_pixel();
    if (n < 0 || n > 4) {
        throw std::invalid_argument("at/put take pixels of at most 4 bytes");
    }
    return static_cast<std::size_t>(n);
}

template <typename U>
bytes4 at(const U& image, int x, int y)
{
    bytes4 out{0, 0, 0, 0};
    std::memcpy(out.data(), pixel_address(image, x, y), narrow_pixel_bytes(image));
    return out;
}

template <typename U>
void put(U& image, int x, int y, const bytes4& value)
{
    std::memcpy(pixel_address(image, x, y), value.data(), narrow_pixel_bytes(image));
}

// A new image of the kind (crossbreed ARGB32, FreeImage 32-bit unless bpp
// says otherwise) with pixels from f.
template <typename U>
U make(int width, int height, const pattern& f = default_pattern, int bpp = 4)
{
    U image(width, height, false);
    if constexpr (std::is_same<U, freeimage>::value) {
        if (bpp != 4) {
            image.set_bytes_per_pixel(bpp);
        }
    } else if constexpr (std::is_same<U, crossbreed>::value) {
        image.bits();
    }
    const int n = image.bytes_per_pixel();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::array<unsigned char, 16> v{};
            for (int b = 0; b < n && b < 16; ++b) {
                v[static_cast<std::size_t>(b)] = f(x, y, b);
            }
            std::memcpy(pixel_address(image, x, y), v.data(), static_cast<std::size_t>(n));
        }
    }
    return image;
}

// Every core count a banded result must not depend on.
constexpr int band_counts[] = {1, 2, 3, 7, 8};

using core_count_fixture = mask_test::core_count_test;

} // namespace kinds
