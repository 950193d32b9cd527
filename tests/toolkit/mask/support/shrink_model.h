#pragma once

// Scalar model of the shrink of 8-bit masks, written from its definition:
// a pixel becomes 0 when a pixel of value 0 lies inside the image within
// Chebyshev distance r of it (found by scanning the square), and keeps its
// value otherwise. No running counts, no passes.

#include "support/filter_model.h"

#include <cstdint>

namespace shrink_model {

// The shrunk mask; a radius below 1 returns the input.
filter_model::plane8 shrink(const filter_model::plane8& input, int radius);

// Seeded mask: each pixel 0 with probability zero_per_mille / 1000, else a
// value from 1 to 255.
filter_model::plane8 random_mask(int width, int height, int zero_per_mille, std::uint32_t seed);

} // namespace shrink_model
