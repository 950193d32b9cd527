/*
 * Gives a brute-force reference for shrinking a mask, plus seeded masks to feed it. Each pixel's
 * square is clipped to the image and searched in the input until a 0 turns up.
 */
#include "shrink_model.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace shrink_model {

filter_model::plane8 shrink(const filter_model::plane8& input, int radius)
{
    if (radius < 1) {
        return input;
    }
    // Zeros are written to a copy and looked up in the input; in place, a fresh zero would spread
    // on to later pixels.
    filter_model::plane8 output = input;
    // In 64 bits, y + r cannot overflow even for a radius of INT_MAX.
    const std::int64_t r = radius;
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            const int y0 = static_cast<int>(std::max<std::int64_t>(0, y - r));
            const int y1 = static_cast<int>(std::min<std::int64_t>(input.height - 1, y + r));
            const int x0 = static_cast<int>(std::max<std::int64_t>(0, x - r));
            const int x1 = static_cast<int>(std::min<std::int64_t>(input.width - 1, x + r));
            bool zero_near = false;
            for (int v = y0; v <= y1 && !zero_near; ++v) {
                for (int u = x0; u <= x1; ++u) {
                    if (input.at(u, v) == 0) {
                        zero_near = true;
                        break;
                    }
                }
            }
            if (zero_near) {
                output.at(x, y) = 0;
            }
        }
    }
    return output;
}

filter_model::plane8 random_mask(int width, int height, int zero_per_mille, std::uint32_t seed)
{
    filter_model::plane8 mask(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> chance(0, 999);
    std::uniform_int_distribution<int> value(1, 255);
    for (auto& pixel : mask.pixels) {
        // With zero_per_mille = 300, draws 0 to 299 give 0; only the other pixels use up a second
        // draw.
        pixel = chance(random) < zero_per_mille ? 0 : static_cast<std::uint8_t>(value(random));
    }
    return mask;
}

} // namespace shrink_model
