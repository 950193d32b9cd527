#pragma once

// The thresholds of the background's colour statistics, apart from the
// window so that they can be checked on their own.

#include <array>

namespace sv_colour {

// Where the darkest and the brightest fifth of a grey histogram end, found
// in single precision: total is the sum of all bins (bin 0 upwards), target
// 0.2 of it. From bin 0 upwards, low is the first bin at which the running
// sum reaches the target; low_fraction is the part of that bin needed to
// reach it, (target - s) / (S - s) with S the running sum at low and s the
// sum below it (0 when low is 255). From bin 255 downwards the same gives
// high, high_fraction (0 when high is 0) and collected_high, the running sum
// at high. A fraction that cannot be formed (no bin reaches the target, or
// S - s is not above 0) is 0, so no fraction is ever NaN or infinite.
struct fifth_thresholds
{
    float total = 0.0f;
    float target = 0.0f;
    int low = 255;
    float low_fraction = 0.0f;
    int high = 0;
    float high_fraction = 0.0f;
    float collected_high = 0.0f;
};

fifth_thresholds find_fifths(const std::array<float, 256>& histogram);

} // namespace sv_colour
