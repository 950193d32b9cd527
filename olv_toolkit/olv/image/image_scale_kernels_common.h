#pragma once

// Scalar pieces shared by the box-average kernels (image_scale_kernels_*.cpp)
// and image_scale.cpp. Included before any target pragma, so they are always
// compiled for the baseline.

#include "olv/image/image_scale_kernels.h"

#include <cmath>
#include <cstddef>

namespace olv {
namespace detail {

// Rounds a non-negative or negative value half away from zero (adds
// 0.49999997 with the value's sign, truncates) and limits it to 0 .. 255.
inline unsigned char box_round(float value)
{
    const float t = std::trunc(value + std::copysign(0.49999997f, value));
    return static_cast<unsigned char>(t <= 0.0f ? 0.0f : (t >= 255.0f ? 255.0f : t));
}

// One output of one lane: sample i at in[i * step].
inline unsigned char box_output_at(const unsigned char* in, std::ptrdiff_t step, const box_output& e, float scale)
{
    float sum = 0.0f;
    if (e.head >= 0) {
        sum = static_cast<float>(in[static_cast<std::ptrdiff_t>(e.head) * step]) * e.head_weight;
    }
    const unsigned char* p = in + static_cast<std::ptrdiff_t>(e.first) * step;
    for (int i = 0; i < e.count; ++i, p += step) {
        sum += static_cast<float>(*p);
    }
    if (e.tail >= 0) {
        sum += static_cast<float>(in[static_cast<std::ptrdiff_t>(e.tail) * step]) * e.tail_weight;
    }
    return box_round(sum * scale);
}

// One whole line of one lane: output j goes to out[j * out_step].
inline void box_line(
    const unsigned char* in, std::ptrdiff_t in_step, unsigned char* out, std::ptrdiff_t out_step, const box_plan& plan)
{
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j) {
        out[static_cast<std::ptrdiff_t>(j) * out_step] = box_output_at(in, in_step, e[j], plan.scale);
    }
}

} // namespace detail
} // namespace olv
