#pragma once

// Scalar model of the blur next to transparent pixels (8-bit masks and
// 32-bit images) and of the soft 32-bit shrink (the same 32-bit filter),
// written from their definitions: every window sum is computed on its own
// from the clamped window (no running sums, no vectors), and whether a
// 32-bit result rounds or truncates is looked up in a path plan that knows
// the band split of the band runner and the grouping rules of each build.

#include "support/filter_model.h"

#include <cstdint>

namespace transparent_blur_model {

using filter_model::build;
using filter_model::plane32;
using filter_model::plane8;

// The radius the filters work with: at most 4,210,751 (the largest r for
// which 255 * (2r + 1) fits a signed 32-bit sum).
int radius_used(int radius);

// Which 32-bit results of one build and one band count round to nearest
// (ties to even); all others truncate.
class path_plan
{
public:
    path_plan(build vector_build, int band_count);

    build vector_build() const { return build_; }
    int band_count() const { return bands_; }

    // Row pass, row y of an image of `height` rows. SSE2: never. AVX2: rows
    // of the groups of 8 that start at the band's first row y0 and step by
    // 8 while a group's first row is at most 8 * floor(y1 / 8) - 8, y1 being
    // the band's last row.
    bool row_rounds(int y, int height) const;
    // Column pass, column x of an image of `width` columns: the first
    // G * floor(m / G) columns of a band of m columns (G = 16 SSE2, 32
    // AVX2).
    bool column_rounds(int x, int width) const;

private:
    filter_model::band band_of(int p, int extent) const;

    build build_;
    int bands_;
};

// 8-bit masks: the row mean S * (255 / c) where the pixel is not 0, then
// (S - c / 2) * 255 / (c - c / 2) of the column window of the means where the
// mean is not 0 (elsewhere the pixel keeps its value); single precision,
// truncated, clamped. The same for every build and band count. A radius
// below 1 returns the input.
plane8 blur_w8(const plane8& input, int radius);

// The 32-bit stretch of an alpha window sum for radius r (already clamped):
// (S - d) * e in single precision with c = 255 * (2r + 1),
// d = int(c * 0.5f), e = 255 / (c - d), rounded or truncated, clamped.
std::uint8_t stretch(std::int64_t sum, int radius, bool rounding);

// The row pass of the 32-bit filter alone (the scratch image).
plane32 rows_argb(const plane32& input, int radius, const path_plan& plan);

// The 32-bit filter: the row pass, then the column pass, in which a pixel
// whose own alpha is 0 keeps its value and every other pixel takes the row
// result's colour and the stretch of its column window. A radius below 1
// returns the input.
plane32 blur_argb(const plane32& input, int radius, const path_plan& plan);

// Seeded 32-bit content whose alphas come in runs of 0, 255 and other values
// (so that windows of every kind occur: empty, full, mixed), with random
// colours.
plane32 random_alpha_image(int width, int height, std::uint32_t seed);

} // namespace transparent_blur_model
