#pragma once

// Inputs shared by the mask filter benchmarks.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace olv_bench {

// A w x h mask of round blobs of 255 on 0 (fixed seed), like a hard working
// mask: `blobs` blobs of radius 1 .. largest_radius. With `soft`, the low
// three bits of every pixel are then flipped at random, like a soft mask.
inline std::vector<std::uint8_t> blob_mask(int w, int h, int blobs, int largest_radius, bool soft)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h, 0);
    std::mt19937 random(42);
    for (int blob = 0; blob < blobs; ++blob) {
        const int cx = static_cast<int>(random() % static_cast<unsigned>(w));
        const int cy = static_cast<int>(random() % static_cast<unsigned>(h));
        const int radius = 1 + static_cast<int>(random() % static_cast<unsigned>(std::max(2, largest_radius)));
        for (int y = std::max(0, cy - radius); y < std::min(h, cy + radius); ++y) {
            for (int x = std::max(0, cx - radius); x < std::min(w, cx + radius); ++x) {
                const int dx = x - cx;
                const int dy = y - cy;
                if (dx * dx + dy * dy < radius * radius) {
                    p[static_cast<std::size_t>(y) * w + x] = 255;
                }
            }
        }
    }
    if (soft) {
        for (auto& v : p) {
            v = static_cast<std::uint8_t>(v ^ (random() & 7));
        }
    }
    return p;
}

// Transparency of an ellipse-shaped subject with a soft edge in a w x h
// photo, as the combined mask holds it (0 subject, 255 background).
inline unsigned char subject_ellipse_transparency(int x, int y, int w, int h)
{
    const double dx = (x + 0.5 - w / 2.0) / (w * 0.35);
    const double dy = (y + 0.5 - h / 2.0) / (h * 0.35);
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d <= 1.0) {
        return 0;
    }
    if (d >= 1.05) {
        return 255;
    }
    return static_cast<unsigned char>((d - 1.0) / 0.05 * 255.0);
}

} // namespace olv_bench
