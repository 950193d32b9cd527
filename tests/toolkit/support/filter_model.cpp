/*
 * Works out the expected box blur output pixel by pixel. box_blur_w8 and box_blur_argb clamp the
 * radius and run up to two passes; in each pass a pixel gets its window_sum, the path_plan names
 * the conversion for that position, and convert turns the sum into a byte. Bands and build
 * therefore change only the conversion, not the window. The seeded planes serve as inputs, and
 * first_difference describes a mismatch as text.
 */
#include "support/filter_model.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace filter_model {

std::string build_name(build b)
{
    return b == build::avx2 ? "avx2" : "sse2";
}

const char* conversion_name(conversion c)
{
    switch (c) {
    case conversion::truncating:
        return "truncating";
    case conversion::rounding:
        return "rounding";
    case conversion::dividing:
        return "dividing";
    }
    return "?";
}

std::vector<band> split_bands(int extent, int count)
{
    const int n = count < 1 ? 1 : count;
    std::vector<band> result;
    if (extent <= 0) {
        return result;
    }
    // Ten rows in four bands give size 2 and bands 0-1, 2-3, 4-5 and 6-9. Three rows give size 0,
    // so the first three bands come out empty and only 0-2 remains.
    const int size = extent / n;
    for (int i = 0; i < n; ++i) {
        const int first = i * size;
        const int last = i + 1 < n ? first + size - 1 : extent - 1;
        if (last >= first) {
            result.push_back(band{first, last});
        }
    }
    return result;
}

path_plan::path_plan(build vector_build, int band_count)
    : build_(vector_build)
    , bands_(band_count < 1 ? 1 : band_count)
{
}

band path_plan::band_of(int p, int extent) const
{
    for (const band& b : split_bands(extent, bands_)) {
        if (p >= b.first && p <= b.last) {
            return b;
        }
    }
    // Reached when p lies outside the extent. This band has length 0 in the column methods, and no
    // row group fits into it.
    return band{0, -1};
}

int path_plan::group_columns() const
{
    return build_ == build::avx2 ? 32 : 16;
}

conversion path_plan::box_w8_row(int y, int height) const
{
    if (build_ == build::sse2) {
        return conversion::truncating;
    }
    const band b = band_of(y, height);
    // L = 8 * floor((y2 - 7) / 8), floor toward minus infinity.
    const int limit = 8 * static_cast<int>(std::floor((b.last - 7) / 8.0));
    // A group starts only where all its eight rows fit the band. Twenty rows in two bands: 0-9 has
    // limit 0 and rounds rows 0-7; 10-19 has limit 8, below its first row, so all of it truncates.
    // The floating-point floor matters in short bands: last = 3 gives -8, where integer division
    // would give 0 and admit a group.
    for (int first = b.first; first <= limit; first += 8) {
        if (y >= first && y < first + 8) {
            return conversion::rounding;
        }
    }
    return conversion::truncating;
}

conversion path_plan::box_w8_column(int x, int width) const
{
    // Groups count from the band's first column, not the image's. For AVX2, 70 columns in two
    // bands round 0-31 and 35-66 and truncate 32-34 and 67-69.
    const band b = band_of(x, width);
    const int n = b.last - b.first + 1;
    const int g = group_columns();
    return x < b.first + g * (n / g) ? conversion::rounding : conversion::truncating;
}

conversion path_plan::box_argb_row(int, int) const
{
    return conversion::rounding;
}

conversion path_plan::box_argb_column(int x, int width) const
{
    const band b = band_of(x, width);
    const int n = b.last - b.first + 1;
    const int g = group_columns();
    // With 50 columns in one SSE2 band, columns 0-47 round and the leftover 48 and 49 use integer
    // division.
    return x < b.first + g * (n / g) ? conversion::rounding : conversion::dividing;
}

int box_radius(int radius)
{
    return std::min(radius, 4210751);
}

// For radius 1 and sum 5 the product is about 1.67: truncating and dividing give 1, rounding gives
// 2.
std::uint8_t convert(std::int64_t sum, int radius, conversion c)
{
    const int taps = 2 * radius + 1;
    if (c == conversion::dividing) {
        return static_cast<std::uint8_t>(sum / taps);
    }
    // After box_radius, taps is at most 8421503, below 2^24, so its float is exact. The reciprocal
    // and the product are still rounded, so truncating can differ from dividing.
    const float reciprocal = 1.0f / static_cast<float>(taps);
    const float product = static_cast<float>(static_cast<std::int32_t>(sum)) * reciprocal;
    if (c == conversion::truncating) {
        return static_cast<std::uint8_t>(static_cast<int>(product));
    }
    const float rounded = std::nearbyint(product);
    // The clamp comes before the cast because converting a float outside the target's range is
    // undefined.
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

plane8::plane8(int w, int h, std::uint8_t fill)
    : width(w)
    , height(h)
    , pixels(static_cast<std::size_t>(w) * h, fill)
{
}

plane32::plane32(int w, int h, std::uint32_t fill)
    : width(w)
    , height(h)
    , pixels(static_cast<std::size_t>(w) * h, fill)
{
}

plane8 plane32::channel(int c) const
{
    plane8 result(width, height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        result.pixels[i] = static_cast<std::uint8_t>(pixels[i] >> (8 * c));
    }
    return result;
}

plane8 random_plane8(int width, int height, std::uint32_t seed)
{
    // A seed repeats its plane within one standard library; the distribution's algorithm is left
    // to the library, so another one may give other bytes.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    plane8 result(width, height);
    for (auto& v : result.pixels) {
        v = static_cast<std::uint8_t>(byte(generator));
    }
    return result;
}

plane32 random_plane32(int width, int height, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    plane32 result(width, height);
    for (auto& v : result.pixels) {
        v = static_cast<std::uint32_t>(generator());
    }
    return result;
}

namespace {

// One pass of the 8-bit blur along rows (along_rows) or columns.
plane8 pass_w8(const plane8& in, int radius, bool along_rows, const path_plan& plan)
{
    plane8 out(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            std::int64_t sum;
            conversion c;
            // Bands split the axis the window does not run along, so the row pass picks its
            // conversion by y and the column pass by x. The window is clamped to the whole image
            // and reads across band borders.
            if (along_rows) {
                sum = window_sum([&](int k) { return in.at(k, y); }, in.width, x, radius);
                c = plan.box_w8_row(y, in.height);
            } else {
                sum = window_sum([&](int k) { return in.at(x, k); }, in.height, y, radius);
                c = plan.box_w8_column(x, in.width);
            }
            out.at(x, y) = convert(sum, radius, c);
        }
    }
    return out;
}

plane32 pass_argb(const plane32& in, int radius, bool along_rows, const path_plan& plan)
{
    plane32 out(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const conversion c = along_rows ? plan.box_argb_row(y, in.height) : plan.box_argb_column(x, in.width);
            std::uint32_t value = 0;
            for (int channel = 0; channel < 4; ++channel) {
                const int shift = 8 * channel;
                std::int64_t sum;
                if (along_rows) {
                    sum = window_sum([&](int k) { return (in.at(k, y) >> shift) & 0xFFu; }, in.width, x, radius);
                } else {
                    sum = window_sum([&](int k) { return (in.at(x, k) >> shift) & 0xFFu; }, in.height, y, radius);
                }
                // Each channel is summed alone and converted to one byte, so the shifted results
                // cannot overlap.
                value |= static_cast<std::uint32_t>(convert(sum, radius, c)) << shift;
            }
            out.at(x, y) = value;
        }
    }
    return out;
}

} // namespace

plane8 box_blur_w8(const plane8& input, int radius, bool rows, bool columns, const path_plan& plan)
{
    if (radius < 1 || (!rows && !columns)) {
        return input;
    }
    const int r = box_radius(radius);
    // The column pass reads row results already reduced to 8 bits, so swapping the passes could
    // change pixels.
    plane8 result = rows ? pass_w8(input, r, true, plan) : input;
    if (columns) {
        result = pass_w8(result, r, false, plan);
    }
    return result;
}

plane32 box_blur_argb(const plane32& input, int radius, bool rows, bool columns, const path_plan& plan)
{
    if (radius < 1 || (!rows && !columns)) {
        return input;
    }
    const int r = box_radius(radius);
    plane32 result = rows ? pass_argb(input, r, true, plan) : input;
    if (columns) {
        result = pass_argb(result, r, false, plan);
    }
    return result;
}

std::string first_difference(const plane8& expected, const plane8& actual)
{
    std::ostringstream text;
    // at() does not check its indices, so a size mismatch has to return before any pixel is
    // compared.
    if (expected.width != actual.width || expected.height != actual.height) {
        text << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
             << expected.height;
        return text.str();
    }
    std::size_t count = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (expected.at(x, y) != actual.at(x, y)) {
                if (count == 0) {
                    text << "first difference at (" << x << ", " << y << "): " << int(actual.at(x, y)) << ", expected "
                         << int(expected.at(x, y));
                }
                ++count;
            }
        }
    }
    if (count != 0) {
        text << "; " << count << " pixels differ";
    }
    return text.str();
}

std::string first_difference(const plane32& expected, const plane32& actual)
{
    std::ostringstream text;
    if (expected.width != actual.width || expected.height != actual.height) {
        text << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
             << expected.height;
        return text.str();
    }
    std::size_t count = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (expected.at(x, y) != actual.at(x, y)) {
                if (count == 0) {
                    // std::hex stays in effect on the stream, so the coordinates and the later
                    // pixel count need std::dec.
                    text << std::hex << "first difference at (" << std::dec << x << ", " << y << "): 0x" << std::hex
                         << actual.at(x, y) << ", expected 0x" << expected.at(x, y) << std::dec;
                }
                ++count;
            }
        }
    }
    if (count != 0) {
        text << "; " << count << " pixels differ";
    }
    return text.str();
}

} // namespace filter_model
