/*
 * Finds the neighbouring zoom preset in one pass: from 100 in the list 50, 100, 200, in gives 200
 * and out gives 50.
 */
#include "window/sv_zoom_steps.h"

std::optional<int> sv_zoom_step(const std::vector<int>& levels, float z, bool in)
{
    const float bound = in ? z + 0.1f : z - 0.1f;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (static_cast<float>(levels[i]) > bound) {
            if (in) {
                return levels[i];
            }
            return levels[i == 0 ? 0 : i - 1];
        }
    }
    return std::nullopt;
}
