/*
 * Computes the expected blur of masks and 32-bit images whose zero pixels are treated specially.
 * Both forms run a row pass into a scratch plane and then a column pass over it, summing each
 * window afresh. The mask form always truncates, while the 32-bit form asks path_plan for each row
 * and column whether to round. The row pass must be complete before the columns start, since they
 * read scratch rows above and below.
 */
#include "transparent_blur_model.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace transparent_blur_model {

namespace fm = filter_model;

int radius_used(int radius)
{
    // At this limit full_window gives 2,147,483,265, just inside the int range; a radius one
    // larger would overflow it.
    return std::min(radius, 4210751);
}

path_plan::path_plan(build vector_build, int band_count)
    : build_(vector_build)
    , bands_(band_count < 1 ? 1 : band_count)
{
}

fm::band path_plan::band_of(int p, int extent) const
{
    for (const fm::band& b : fm::split_bands(extent, bands_)) {
        if (p >= b.first && p <= b.last) {
            return b;
        }
    }
    // An empty band makes both rounding queries answer false for a position outside the image.
    return fm::band{0, -1};
}

bool path_plan::row_rounds(int y, int height) const
{
    if (build_ == build::sse2) {
        return false;
    }
    const fm::band b = band_of(y, height);
    // The limit counts from row 0 but the groups start at the band's first row. Band 5 to 20 gives
    // limit 8, so rows 5 to 12 round and 13 to 20 truncate; band 0 to 7 gives -8 and no row
    // rounds.
    const int limit = 8 * (b.last / 8) - 8;
    for (int first = b.first; first <= limit; first += 8) {
        if (y >= first && y < first + 8) {
            return true;
        }
    }
    return false;
}

bool path_plan::column_rounds(int x, int width) const
{
    const fm::band b = band_of(x, width);
    const int m = b.last - b.first + 1;
    const int g = build_ == build::avx2 ? 32 : 16;
    // band_of already ensures x >= b.first. A single band of 50 columns rounds the first 48 with
    // SSE2 and the first 32 with AVX2.
    return x < b.first + g * (m / g);
}

namespace {

// c = 255 * (2r + 1) as the filters compute it.
std::int32_t full_window(int radius)
{
    return static_cast<std::int32_t>(radius) * 510 + 255;
}

std::uint8_t clamped_truncation(float value)
{
    // The clamp keeps the cast in range, as stretched values fall below 0 for weak windows.
    const float t = std::trunc(value);
    return static_cast<std::uint8_t>(std::clamp(t, 0.0f, 255.0f));
}

} // namespace

plane8 blur_w8(const plane8& input, int radius)
{
    if (radius < 1 || input.width <= 0 || input.height <= 0) {
        return input;
    }
    const int r = radius_used(radius);
    // For r = 1: c = 765, a = 1/3, h = 382.5, f = 2/3. A uniform 200 has row mean 200, then (600 -
    // 382.5) * 2/3 = 145.
    const float c = static_cast<float>(full_window(r));
    const float a = 255.0f / c;
    const float h = c * 0.5f;
    const float f = 255.0f / (c - h);

    plane8 means(input.width, input.height);
    for (int y = 0; y < input.height; ++y) {
        for (int x = 0; x < input.width; ++x) {
            if (input.at(x, y) == 0) {
                means.at(x, y) = 0;
                continue;
            }
            const std::int64_t sum = fm::window_sum([&](int k) { return input.at(k, y); }, input.width, x, r);
            means.at(x, y) = clamped_truncation(static_cast<float>(static_cast<std::int32_t>(sum)) * a);
        }
    }
    // Starting from the input lets a pixel whose mean truncated to 0 keep its old value: a lone 4
    // with r = 2 has mean 4/5, so it stays 4.
    plane8 result = input;
    for (int x = 0; x < input.width; ++x) {
        for (int y = 0; y < input.height; ++y) {
            if (means.at(x, y) == 0) {
                continue;
            }
            const std::int64_t sum = fm::window_sum([&](int k) { return means.at(x, k); }, input.height, y, r);
            result.at(x, y) = clamped_truncation((static_cast<float>(static_cast<std::int32_t>(sum)) - h) * f);
        }
    }
    return result;
}

std::uint8_t stretch(std::int64_t sum, int radius, bool rounding)
{
    const std::int32_t c = full_window(radius);
    // The half is cut to an integer here, unlike in blur_w8. For r = 1, d = 382 and e = 255 / 383,
    // so a sum of 500 gives 78.56: 78 truncated, 79 rounded.
    const std::int32_t d = static_cast<std::int32_t>(static_cast<float>(c) * 0.5f);
    const float e = 255.0f / static_cast<float>(c - d);
    const float product = static_cast<float>(static_cast<std::int32_t>(sum) - d) * e;
    if (!rounding) {
        return clamped_truncation(product);
    }
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(product), 0.0f, 255.0f));
}

plane32 rows_argb(const plane32& input, int radius, const path_plan& plan)
{
    const int r = radius_used(radius);
    plane32 scratch(input.width, input.height);
    for (int y = 0; y < input.height; ++y) {
        const bool rounding = plan.row_rounds(y, input.height);
        for (int x = 0; x < input.width; ++x) {
            const std::uint32_t pixel = input.at(x, y);
            // A transparent pixel is copied whole, so it adds 0 to the column sums whatever its
            // neighbours are.
            if ((pixel >> 24) == 0) {
                scratch.at(x, y) = pixel;
                continue;
            }
            const std::int64_t sum = fm::window_sum([&](int k) { return input.at(k, y) >> 24; }, input.width, x, r);
            // The stretch is already applied in this pass, not just a mean as in blur_w8, so weak
            // alphas can drop to 0 before the columns are summed.
            scratch.at(x, y) = (pixel & 0x00FFFFFFu) | (static_cast<std::uint32_t>(stretch(sum, r, rounding)) << 24);
        }
    }
    return scratch;
}

plane32 blur_argb(const plane32& input, int radius, const path_plan& plan)
{
    if (radius < 1 || input.width <= 0 || input.height <= 0) {
        return input;
    }
    const int r = radius_used(radius);
    const plane32 scratch = rows_argb(input, r, plan);
    plane32 result = input;
    for (int x = 0; x < input.width; ++x) {
        const bool rounding = plan.column_rounds(x, input.width);
        for (int y = 0; y < input.height; ++y) {
            // Tests the input's alpha, not the scratch one. A pixel that the row pass took to 0 is
            // still recomputed: with r = 1 and 255 above and below it, the sum 510 gives 85.
            if ((input.at(x, y) >> 24) == 0) {
                continue;
            }
            const std::int64_t sum =
                fm::window_sum([&](int k) { return scratch.at(x, k) >> 24; }, input.height, y, r);
            result.at(x, y) = (scratch.at(x, y) & 0x00FFFFFFu) |
                              (static_cast<std::uint32_t>(stretch(sum, r, rounding)) << 24);
        }
    }
    return result;
}

plane32 random_alpha_image(int width, int height, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> run(1, 12);
    std::uniform_int_distribution<int> level(1, 254);
    plane32 result(width, height);
    int left = 0;
    int current = 0;
    for (auto& pixel : result.pixels) {
        // Runs follow the pixel order and carry on across row ends; their length is 1 to 12.
        if (left == 0) {
            current = kind(generator);
            left = run(generator);
        }
        --left;
        // Mostly opaque and transparent runs, some partial alphas.
        std::uint32_t alpha = 0;
        if (current < 5) {
            alpha = 255;
        } else if (current < 8) {
            alpha = 0;
        } else {
            // Drawn anew for each pixel of the run and never 0 or 255, so partial runs vary
            // inside.
            alpha = static_cast<std::uint32_t>(level(generator));
        }
        // Transparent pixels get random colours too, which lets a comparison notice if a filter
        // alters them.
        pixel = (alpha << 24) | (static_cast<std::uint32_t>(generator()) & 0x00FFFFFFu);
    }
    return result;
}

} // namespace transparent_blur_model
