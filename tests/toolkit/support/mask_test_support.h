#pragma once

// Shared pieces of the mask filter tests: the AVX2 skip, a fixture that
// isolates "custom_core_count", and conversions between 8-bit masks and the
// filter model's planes.

#include "olv/global_storage.h"
#include "olv/image_simple.h"
#include "olv/simd_availability.h"
#include "support/core_count.h"
#include "support/filter_model.h"

#include <gtest/gtest.h>

#include <climits>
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
    if (image.data != nullptr) {
        std::memcpy(image.data, plane.pixels.data(), plane.pixels.size());
    }
    return image;
}

inline filter_model::plane8 from_mask(const olv::image_unified<olv::image_simple<1>>& image)
{
    filter_model::plane8 plane(image.width, image.height);
    if (image.data != nullptr) {
        std::memcpy(plane.pixels.data(), image.data, plane.pixels.size());
    }
    return plane;
}

} // namespace mask_test

#define SKIP_WITHOUT_AVX2()                                                                                      \
    do {                                                                                                         \
        if (!::mask_test::have_avx2()) {                                                                         \
            GTEST_SKIP() << "no AVX2 (processor or operating system): the AVX2 build cannot run here";          \
        }                                                                                                        \
    } while (false)
