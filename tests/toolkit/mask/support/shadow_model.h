#pragma once

// Scalar model of the artificial drop shadow, written from its definition:
// the 8-bit working images are built step by step with the 8-bit box blur
// of filter_model (given the path plan of the blur build that the 8-bit
// dispatcher picks) and the per-pixel formulas, which both builds take at
// every pixel.

#include "support/filter_model.h"

#include <cstdint>

namespace shadow_model {

// The five parameters of a call.
struct parameters
{
    float strength;
    float blur_ratio;
    float mask_blur_ratio;
    float offset_ratio;
    float spread_ratio;
};

// The lengths derived from the parameters for a longer side L.
struct lengths
{
    int shadow_radius;
    int mask_radius;
    int raise;
    int spread_radius;
};

// trunc(L * ratio) in single precision, saturated to the int range (NaN: 0).
int length(int longer, float ratio);

lengths lengths_for(int width, int height, const parameters& p);

struct plan
{
    // The blur's plan: the build blur_box_bpp1 picks and the band count.
    filter_model::path_plan blur;

    explicit plan(const filter_model::path_plan& blur_plan)
        : blur(blur_plan)
    {
    }
};

// The shadow of a 32-bit image (0xAARRGGBB values) with the given lengths
// and strength (the strength used capped to 0 .. 255, NaN as 0).
filter_model::plane32 shadow(const filter_model::plane32& input, float strength, const lengths& l, const plan& plan);

// The same with the lengths derived from the parameters (L = the longer
// side).
filter_model::plane32 shadow(const filter_model::plane32& input, const parameters& p, const plan& plan);

// Seeded test image: a subject (an ellipse body and a round head, opaque
// inside, a soft edge, a few semi-transparent spots) on a transparent
// background; colours random.
filter_model::plane32 subject_image(int width, int height, std::uint32_t seed);

} // namespace shadow_model
