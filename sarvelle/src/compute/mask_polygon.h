#pragma once

#include <utility>
#include <vector>

// One shape of the polygon tool. Each point holds x as a fraction of the
// photo's width and y as a fraction of its height (0..1 covers the photo).
// The number of points decides the kind: 1 a fill click, 2 the opposite
// corners of a rectangle, 3 or more a polygon.
struct mask_polygon
{
    std::vector<std::pair<float, float>> points;
    // White shapes make the mask opaque, black ones transparent.
    bool white = false;
};
