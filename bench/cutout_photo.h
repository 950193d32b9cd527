#pragma once

// The benchmarks' stand-in for a saved cut-out: a 32-bit FreeImage image of
// smooth gradients with some noise, opaque in its middle half (columns w/4
// to 3w/4) and transparent at the sides.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <cstdint>
#include <memory>

namespace olv_bench {

inline std::unique_ptr<olv::image_unified<olv::image_freeimage>> cutout_photo(int w, int h)
{
    auto img = std::make_unique<olv::image_unified<olv::image_freeimage>>(w, h, true);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t noise = (seed >> 28) & 7u;
            const std::uint32_t r = (static_cast<std::uint32_t>(x * 255 / w) + noise) & 0xFF;
            const std::uint32_t g = (static_cast<std::uint32_t>(y * 255 / h) + noise) & 0xFF;
            const std::uint32_t b = (static_cast<std::uint32_t>((x + y) * 127 / (w + h)) + noise) & 0xFF;
            const std::uint32_t a = (x > w / 4 && x < 3 * w / 4) ? 255u : 0u;
            img->get(x, y) = olv::pixel_argb((a << 24) | (r << 16) | (g << 8) | b);
        }
    }
    return img;
}

} // namespace olv_bench
