/*
 * Carries pixels between the reference planes and the image types the filters work on, so a test
 * can build an input from a plane, run a filter and bring the result back for comparison. The
 * image_simple kinds are copied as one block, which relies on their rows being packed like the
 * plane's; the other kinds are copied row by row through their own row accessors.
 */
#pragma once

// Shared pieces of the mask filter tests: the AVX2 skip, a fixture that
// isolates "custom_core_count", and conversions between 8-bit masks and the
// filter model's planes.

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/core/simd_availability.h"
#include "support/core_count.h"
#include "support/filter_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstddef>
#include <cstring>
#include <string>

namespace mask_test {

inline bool have_avx2()
{
    return olv::simd_availability::instance().avx2;
}

// Every test starts with "custom_core_count" unset and puts back what it
// found.
using core_count_test = toolkit_test::core_count_test;

inline olv::image_unified<olv::image_simple<1>> to_mask(const filter_model::plane8& plane)
{
    olv::image_unified<olv::image_simple<1>> image(plane.width, plane.height, false);
    // Without pixel memory the copy is skipped and the image is returned as it is, so a test that
    // needs pixels has to check data itself.
    if (image.data != nullptr) {
        std::memcpy(image.data, plane.pixels.data(), plane.pixels.size());
    }
    return image;
}

inline filter_model::plane8 from_mask(const olv::image_unified<olv::image_simple<1>>& image)
{
    filter_model::plane8 plane(image.width, image.height);
    // When data is null the plane keeps the image's size and stays filled with zeros.
    if (image.data != nullptr) {
        std::memcpy(plane.pixels.data(), image.data, plane.pixels.size());
    }
    return plane;
}

// 32-bit images of every kind from and to the model's planes (rows copied
// at each kind's own pitch).
inline olv::image_unified<olv::image_simple<4>> to_simple4(const filter_model::plane32& plane)
{
    olv::image_unified<olv::image_simple<4>> image(plane.width, plane.height, false);
    if (image.data != nullptr) {
        // size() counts pixels, not bytes: a 5 x 2 plane has 10 elements and copies 40 bytes.
        std::memcpy(image.data, plane.pixels.data(), plane.pixels.size() * 4);
    }
    return image;
}

inline filter_model::plane32 from_simple4(const olv::image_unified<olv::image_simple<4>>& image)
{
    filter_model::plane32 plane(image.width, image.height);
    if (image.data != nullptr) {
        std::memcpy(plane.pixels.data(), image.data, plane.pixels.size() * 4);
    }
    return plane;
}

inline olv::image_unified<olv::image_crossbreed> to_crossbreed(const filter_model::plane32& plane)
{
    olv::image_unified<olv::image_crossbreed> image(plane.width, plane.height, false);
    for (int y = 0; y < plane.height; ++y) {
        // Only the 4 * width pixel bytes are copied, so any padding at the end of an image row is
        // left untouched.
        std::memcpy(image.scanLine(y), &plane.pixels[static_cast<std::size_t>(y) * plane.width],
            static_cast<std::size_t>(plane.width) * 4);
    }
    return image;
}

// The image must have 32 bits per pixel: the format is not checked, and four bytes are read for
// each pixel whatever it is.
inline filter_model::plane32 from_qimage(const QImage& image)
{
    filter_model::plane32 plane(image.width(), image.height());
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(&plane.pixels[static_cast<std::size_t>(y) * plane.width], image.constScanLine(y),
            static_cast<std::size_t>(plane.width) * 4);
    }
    return plane;
}

inline olv::image_unified<olv::image_freeimage> to_freeimage32(const filter_model::plane32& plane)
{
    olv::image_unified<olv::image_freeimage> image(plane.width, plane.height, false);
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(image.data_row(y), &plane.pixels[static_cast<std::size_t>(y) * plane.width],
            static_cast<std::size_t>(plane.width) * 4);
    }
    return image;
}

// Rows are addressed through data_row(y) as in to_freeimage32, so a round trip keeps their order.
// The image must have 32 bits per pixel here too.
inline filter_model::plane32 from_freeimage32(const olv::image_freeimage& image)
{
    filter_model::plane32 plane(image.width(), image.height());
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(&plane.pixels[static_cast<std::size_t>(y) * plane.width], image.data_row(y),
            static_cast<std::size_t>(plane.width) * 4);
    }
    return plane;
}

} // namespace mask_test

// GTEST_SKIP returns from the function it stands in, so use this directly in a test body or SetUp;
// in a helper it would leave only the helper. The do/while makes the macro one statement that
// takes a semicolon, also under an if.
#define SKIP_WITHOUT_AVX2()                                                                                      \
    do {                                                                                                         \
        if (!::mask_test::have_avx2()) {                                                                         \
            GTEST_SKIP() << "no AVX2 (processor or operating system): the AVX2 build cannot run here";          \
        }                                                                                                        \
    } while (false)
