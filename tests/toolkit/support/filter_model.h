#pragma once

// Scalar reference model of the mask filters, written from their
// definitions: every output pixel is computed on its own from its window
// (no running sums, no vectors), and the conversion it takes is looked up in
// a path_plan that knows the band split of the band runner and the grouping
// rules of each build. Tests compare the filters bit for bit with it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filter_model {

// The vector width of a build: the SSE2 build works on 128-bit vectors, the
// AVX2 build on 256-bit vectors.
enum class build : int
{
    sse2 = 128,
    avx2 = 256,
};

std::string build_name(build b);

// How a window sum S of 2r + 1 values becomes an 8-bit value.
enum class conversion
{
    truncating, // float(S) * (1.0f / float(2r + 1)), truncated toward zero
    rounding,   // the same product rounded to nearest (ties to even), saturated to 0..255
    dividing,   // S / (2r + 1), integer division
};

const char* conversion_name(conversion c);

// One band of the band runner: positions first .. last (inclusive).
struct band
{
    int first;
    int last;
};

// The band runner's split of `extent` rows or columns into `count` bands:
// count - 1 bands of extent / count, the last band the rest; empty bands are
// skipped (count below 1 counts as 1).
std::vector<band> split_bands(int extent, int count);

// Which conversion each pixel of a filter takes, for one build and one band
// count.
class path_plan
{
public:
    path_plan(build vector_build, int band_count);

    build vector_build() const { return build_; }
    int band_count() const { return bands_; }

    // The band (of the split of extent) that holds position p.
    band band_of(int p, int extent) const;

    // 8-bit box blur, row pass: row y of an image of `height` rows.
    //   SSE2: truncating. AVX2: rows in groups of 8 (from the band's first
    //   row y1, while the group's first row is at most
    //   L = 8 * floor((y2 - 7) / 8)) rounding, the others truncating.
    conversion box_w8_row(int y, int height) const;
    // 8-bit box blur, column pass: column x of an image of `width` columns.
    //   The first G * floor(n / G) columns of a band of n columns rounding
    //   (G = 16 SSE2, 32 AVX2), the rest truncating.
    conversion box_w8_column(int x, int width) const;
    // 32-bit box blur, row pass: rounding in both builds.
    conversion box_argb_row(int y, int height) const;
    // 32-bit box blur, column pass: pixel column x: the first
    //   G * floor(n / G) pixel columns of a band rounding (G = 16 SSE2, 32
    //   AVX2), the rest dividing.
    conversion box_argb_column(int x, int width) const;

private:
    int group_columns() const;

    build build_;
    int bands_;
};

// The radius the box blur works with: at most 4,210,751 (the largest r for
// which 255 * (2r + 1) fits a signed 32-bit sum).
int box_radius(int radius);

// The conversion of a window sum for radius r (already clamped).
std::uint8_t convert(std::int64_t sum, int radius, conversion c);

// Sum of the window p - r .. p + r of a line of n values, each position
// clamped into 0 .. n - 1. value(k) is position k.
template <typename Value>
std::int64_t window_sum(const Value& value, int n, int p, int radius)
{
    const std::int64_t lo = static_cast<std::int64_t>(p) - radius;
    const std::int64_t hi = static_cast<std::int64_t>(p) + radius;
    std::int64_t sum = 0;
    // Positions below 0 read position 0, positions above n - 1 read n - 1.
    if (lo < 0) {
        sum += (-lo) * static_cast<std::int64_t>(value(0));
    }
    if (hi > n - 1) {
        sum += (hi - (n - 1)) * static_cast<std::int64_t>(value(n - 1));
    }
    const std::int64_t from = lo < 0 ? 0 : lo;
    const std::int64_t to = hi > n - 1 ? n - 1 : hi;
    for (std::int64_t k = from; k <= to; ++k) {
        sum += value(static_cast<int>(k));
    }
    return sum;
}

// An 8-bit plane, rows packed.
struct plane8
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    plane8() = default;
    plane8(int w, int h, std::uint8_t fill = 0);
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A 32-bit plane (0xAARRGGBB values, bytes B, G, R, A in memory), rows
// packed.
struct plane32
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    plane32() = default;
    plane32(int w, int h, std::uint32_t fill = 0);
    std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // Channel c of every pixel (0: bits 0-7, ..., 3: bits 24-31).
    plane8 channel(int c) const;
};

// Seeded contents.
plane8 random_plane8(int width, int height, std::uint32_t seed);
plane32 random_plane32(int width, int height, std::uint32_t seed);

// The box blur: the row pass (when rows) on the input, then the column pass
// (when columns) on the row pass result, or on the input when rows is
// false. The radius is clamped by box_radius; a radius below 1 or both
// passes off return the input.
plane8 box_blur_w8(const plane8& input, int radius, bool rows, bool columns, const path_plan& plan);
plane32 box_blur_argb(const plane32& input, int radius, bool rows, bool columns, const path_plan& plan);

// First difference of two planes as text ("" when equal): position, both
// values; for test messages.
std::string first_difference(const plane8& expected, const plane8& actual);
std::string first_difference(const plane32& expected, const plane32& actual);

} // namespace filter_model
