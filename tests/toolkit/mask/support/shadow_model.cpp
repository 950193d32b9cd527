/*
 * Computes the expected drop shadow pixel by pixel. Ratios become pixel lengths, then the alpha
 * channel feeds two 8-bit planes: a raised, thresholded mask and a blurred, amplified shadow.
 * Their difference is added to the alpha, while the colours are multiplied by the original alpha.
 * A seeded generator supplies reproducible input, and nothing is kept between calls.
 */
#include "shadow_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

namespace shadow_model {

namespace fm = filter_model;

int length(int longer, float ratio)
{
    const float product = static_cast<float>(longer) * ratio;
    if (std::isnan(product)) {
        return 0;
    }
    // A float holds 2^31 exactly but not INT_MAX, and converting a float outside the int range is
    // undefined. -2^31 itself still fits, hence the strict test below.
    if (product >= 2147483648.0f) {
        return INT_MAX;
    }
    if (product < -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(std::trunc(product));
}

lengths lengths_for(int width, int height, const parameters& p)
{
    const int longer = std::max(width, height);
    return lengths{length(longer, p.blur_ratio), length(longer, p.mask_blur_ratio), length(longer, p.offset_ratio),
        length(longer, p.spread_ratio)};
}

namespace {

float capped_strength(float strength)
{
    // Negated so that NaN, which fails every ordered comparison, also gives 0.
    if (!(strength > 0.0f)) {
        return 0.0f;
    }
    return std::min(strength, 255.0f);
}

std::uint8_t strength_scalar(std::uint8_t s, float strength)
{
    // Needs a strength of 0 or more, as capped_strength delivers, to stay in byte range: 100 * 1.5
    // gives 150, 200 * 1.5 stops at 255.
    const float product = static_cast<float>(s) * strength;
    return static_cast<std::uint8_t>(std::trunc(std::min(product, 255.0f)));
}

std::uint32_t channel(std::uint32_t pixel, int c)
{
    return (pixel >> (8 * c)) & 0xFFu;
}

} // namespace

fm::plane32 shadow(const fm::plane32& input, float strength, const lengths& l, const plan& plan)
{
    const int w = input.width;
    const int h = input.height;
    const float factor = capped_strength(strength);

    // Shadow image: the alpha channel; mask: the same raised by d rows.
    fm::plane8 shadow = input.channel(3);
    // A shift of h rows already empties the mask, so the clamp changes no result and keeps y + d
    // from overflowing.
    const int d = std::clamp(l.raise, -h, h);
    fm::plane8 mask(w, h, 0);
    for (int y = 0; y < h; ++y) {
        const int from = y + d;
        if (from < 0 || from >= h) {
            continue;
        }
        for (int x = 0; x < w; ++x) {
            mask.at(x, y) = shadow.at(x, from);
        }
    }

    // Mask pipeline.
    if (l.spread_radius > 0) {
        mask = fm::box_blur_w8(mask, l.spread_radius, true, false, plan.blur);
    }
    // Must follow the spread blur: whatever that left above 0 becomes solid. Without a spread, an
    // alpha of 1 still becomes 255.
    for (auto& v : mask.pixels) {
        v = v != 0 ? 255 : 0;
    }
    if (l.mask_radius > 0) {
        for (int i = 0; i < 3; ++i) {
            mask = fm::box_blur_w8(mask, l.mask_radius, true, true, plan.blur);
        }
    }

    // Shadow pipeline.
    if (l.shadow_radius > 0) {
        shadow = fm::box_blur_w8(shadow, l.shadow_radius, true, true, plan.blur);
        shadow = fm::box_blur_w8(shadow, l.shadow_radius, true, true, plan.blur);
    }
    // The strength saturates, so its place before the last blur matters: with factor 2, a 200 is
    // cut to 255 and only then averaged with its neighbours.
    for (std::size_t i = 0; i < shadow.pixels.size(); ++i) {
        std::uint8_t& s = shadow.pixels[i];
        s = strength_scalar(s, factor);
    }
    if (l.shadow_radius > 0) {
        shadow = fm::box_blur_w8(shadow, l.shadow_radius, true, true, plan.blur);
    }

    // Combine and apply.
    fm::plane32 result(w, h);
    for (std::size_t i = 0; i < input.pixels.size(); ++i) {
        // Shadow 200 over mask 60 leaves 140; over mask 255 it leaves 0.
        const int s = std::max(0, static_cast<int>(shadow.pixels[i]) - static_cast<int>(mask.pixels[i]));
        const std::uint32_t pixel = input.pixels[i];
        const std::uint32_t a = channel(pixel, 3);
        std::uint32_t out = std::min<std::uint32_t>(255u, a + static_cast<std::uint32_t>(s)) << 24;
        for (int c = 0; c < 3; ++c) {
            // Takes the alpha from before the shadow was added: colour 200 at alpha 128 becomes
            // 100, and a fully transparent pixel turns black.
            out |= (channel(pixel, c) * a / 255u) << (8 * c);
        }
        result.pixels[i] = out;
    }
    return result;
}

fm::plane32 shadow(const fm::plane32& input, const parameters& p, const plan& plan)
{
    return shadow(input, p.strength, lengths_for(input.width, input.height, p), plan);
}

fm::plane32 subject_image(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    fm::plane32 image(width, height);
    const double cx = width * 0.5;
    const double body_y = height * 0.62;
    const double rx = width * 0.3;
    const double ry = height * 0.28;
    const double head_y = height * 0.25;
    const double head_r = std::min(width, height) * 0.16;
    const double soft = std::max(1.5, std::min(width, height) * 0.04);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Signed distance-like values, negative inside.
            const double ex = (x - cx) / rx;
            const double ey = (y - body_y) / ry;
            const double body = (std::sqrt(ex * ex + ey * ey) - 1.0) * std::min(rx, ry);
            const double head = std::hypot(x - cx, y - head_y) - head_r;
            const double inside = std::min(body, head);
            // Alpha is 0.5 on the outline and reaches 1 or 0 at half of soft inside or outside it.
            double alpha = 0.5 - inside / soft;
            alpha = std::clamp(alpha, 0.0, 1.0);
            std::uint32_t a = static_cast<std::uint32_t>(std::lround(alpha * 255.0));
            // The draw happens only for opaque pixels, so a change to the shape shifts the later
            // random values of the same seed.
            if (a == 255 && random() % 23 == 0) {
                a = 40 + random() % 200; // semi-transparent spots
            }
            const std::uint32_t colour = random() & 0xFFFFFFu;
            image.at(x, y) = (a << 24) | colour;
        }
    }
    return image;
}

} // namespace shadow_model
