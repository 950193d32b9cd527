#include "olv/image/color_space.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

// The float conversions depend on every step being rounded to single
// precision in the order written, without contraction or reassociation.
#if defined(__FAST_MATH__)
#error "color_space.cpp must not be compiled with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "color_space.cpp needs float expressions evaluated in single precision"
#endif

namespace olv {

namespace {

using i64 = std::int64_t;

// Brings any hue into 0 .. full - 1: a negative hue first gains enough whole
// turns to become positive. In 64-bit arithmetic this is exact for every int,
// INT_MIN included, and gives what the unsigned 32-bit form gives.
i64 reduce_hue(int h, i64 full)
{
    i64 x = h;
    if (x < 0) {
        x += full * (-x / full + 1);
    }
    return x % full;
}

// The low 8 bits of an integer, as two's complement.
unsigned char low_byte(i64 x)
{
    return static_cast<unsigned char>(static_cast<std::uint64_t>(x) & 0xFFu);
}

// The low 8 bits of a float truncated toward zero. Every float of magnitude
// 2^31 or more is a multiple of 256, so its low byte is 0; values that are
// not finite store 0 as well.
unsigned char low_byte(float x)
{
    if (!(std::fabs(x) < 0x1p63f)) {
        return 0;
    }
    return low_byte(static_cast<i64>(x));
}

template <typename T>
T make_pixel(unsigned char red, unsigned char green, unsigned char blue)
{
    T result{};
    result.r = red;
    result.g = green;
    result.b = blue;
    return result;
}

// (red, green, blue) = one of (high, mid, low) by HSV sector.
template <typename V>
void arrange_hsv(int sector, V high, V mid, V low, V& red, V& green, V& blue)
{
    switch (sector) {
    case 0: red = high; green = mid; blue = low; break;
    case 1: red = mid; green = high; blue = low; break;
    case 2: red = low; green = high; blue = mid; break;
    case 3: red = low; green = mid; blue = high; break;
    case 4: red = mid; green = low; blue = high; break;
    default: red = high; green = low; blue = mid; break;
    }
}

constexpr i64 hcl_full = 100000;
constexpr i64 hcl_sector = 60000;
constexpr i64 hcl_turn = 360000;

i64 clamp_hcl(int x)
{
    return x < 0 ? 0 : (x > hcl_full ? hcl_full : x);
}

// HCL with c and l already in 0-100,000. Cuts the chroma to what the
// luminance allows, interpolates the middle channel and scales each channel by
// scale / 100,000, at most top.
void hcl_core(int h, i64 c, i64 l, i64 scale, i64 top, i64& red, i64& green, i64& blue)
{
    const i64 e = std::abs(l - hcl_full / 2);
    if (c + 2 * e > hcl_full) {
        c = hcl_full - 2 * e;
    }
    const i64 half = c / 2;
    i64 high = l + half;
    i64 low = l - half;

    const i64 hue = reduce_hue(h, hcl_turn);
    const i64 sector = hue / hcl_sector;
    const i64 f = hue % hcl_sector;
    const bool even = sector % 2 == 0;
    const i64 a = even ? low : high;
    const i64 b = even ? high : low;
    i64 mid = (a * (hcl_sector - f) + b * f) / hcl_sector;

    const auto scaled = [scale, top](i64 x) {
        const i64 y = x * scale / hcl_full;
        return y > top ? top : y;
    };
    high = scaled(high);
    mid = scaled(mid);
    low = scaled(low);

    // The ranges include their upper ends; there the interpolated channel
    // already equals its neighbour, so both arrangements agree.
    if (hue <= 60000) {
        red = high; green = mid; blue = low;
    } else if (hue <= 120000) {
        red = mid; green = high; blue = low;
    } else if (hue <= 180000) {
        red = low; green = high; blue = mid;
    } else if (hue <= 240000) {
        red = low; green = mid; blue = high;
    } else if (hue <= 300000) {
        red = mid; green = low; blue = high;
    } else {
        red = high; green = low; blue = mid;
    }
}

// Largest/smallest channel, hue, chroma and luminance for channels of full
// scale F (255 or 65,535).
void rgb_to_hcl_core(i64 r, i64 g, i64 b, i64 full_scale, int& h, int& c, int& l)
{
    i64 largest = 0;
    i64 smallest = 0;
    i64 base = 0;
    i64 numerator = 0;
    if (b > r && b < g) {
        largest = g;
        smallest = r;
        base = 120000;
        numerator = b - r;
    } else if (b > r) {
        largest = b;
        smallest = r < g ? r : g;
        base = 240000;
        numerator = r - g;
    } else if (r < g) {
        largest = g;
        smallest = b;
        base = 120000;
        numerator = b - r;
    } else if (g > b) {
        largest = r;
        smallest = b;
        base = 0;
        numerator = g - b;
    } else {
        largest = r;
        smallest = g;
        base = hcl_turn;
        numerator = g - b;
    }

    const i64 chroma = largest - smallest;
    i64 hue = 0;
    if (chroma != 0) {
        hue = base + numerator * hcl_sector / chroma;
        if (hue >= hcl_turn) {
            hue = 0;
        }
    }
    h = static_cast<int>(hue);
    c = static_cast<int>(chroma * hcl_full / full_scale);
    l = static_cast<int>((largest + smallest) * hcl_full / (2 * full_scale));
}

// Shared part of the two RGB to HSV forms: value R, chroma and hue fraction
// of a turn, all in single precision.
void rgb_to_hsv_core(unsigned char r, unsigned char g, unsigned char b, float& value, float& chroma, float& fraction)
{
    float red = static_cast<float>(r / 255.0);
    float green = static_cast<float>(g / 255.0);
    float blue = static_cast<float>(b / 255.0);
    float k = 0.0f;
    if (blue > green) {
        std::swap(green, blue);
        k = -1.0f;
    }
    if (green > red) {
        std::swap(red, green);
        k = -1.0f / 3.0f - k;
    }
    const float smaller = green < blue ? green : blue;
    chroma = red - smaller;
    const float denominator = 6.0f * chroma + 1e-20f;
    fraction = std::fabs(k + (green - blue) / denominator);
    value = red;
}

} // namespace

template <typename T>
T pixel_hsv(int h, int s, int v)
{
    const i64 value = i64{v} * 255 / 100;
    if (s <= 0) {
        const unsigned char grey = low_byte(value);
        return make_pixel<T>(grey, grey, grey);
    }

    const i64 hue = reduce_hue(h, 360);
    const i64 saturation = i64{s} * 255 / 100;
    const int sector = static_cast<int>(hue / 60);
    const i64 f = hue % 60;

    const i64 p = (255 - saturation) * value / 255;
    const i64 x = (sector % 2 != 0) ? f : 60 - f;
    const i64 t = (255 - saturation * x / 60) * value / 255;

    i64 red = 0;
    i64 green = 0;
    i64 blue = 0;
    arrange_hsv<i64>(sector, value, t, p, red, green, blue);
    return make_pixel<T>(low_byte(red), low_byte(green), low_byte(blue));
}

template <typename T>
T pixel_hsv_float(float h, float s, float v)
{
    const float value = v * 255.0f;
    if (s <= 0.0f) {
        const unsigned char grey = low_byte(value);
        return make_pixel<T>(grey, grey, grey);
    }

    if (h < 0.0f) {
        h = std::fmod(h, 360.0f) + 360.0f;
    }
    const float hue = std::fmod(h, 360.0f);
    const float sector_position = hue / 60.0f;
    // A hue that is not a number falls to the last sector, as any sector
    // value outside 0-4 does.
    const int sector = (sector_position >= 0.0f && sector_position < 6.0f) ? static_cast<int>(sector_position) : 5;
    const float f = std::fmod(hue, 60.0f);

    const float saturation = s * 255.0f;
    const float p = (255.0f - saturation) * value / 255.0f;
    const float x = (sector % 2 != 0) ? f : 60.0f - f;
    const float t = (255.0f - saturation * x / 60.0f) * value / 255.0f;

    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    arrange_hsv<float>(sector, value, t, p, red, green, blue);
    return make_pixel<T>(low_byte(std::round(red)), low_byte(std::round(green)), low_byte(std::round(blue)));
}

template <typename T>
void hcl_to_rgb_8(int h, int c, int l, T& r, T& g, T& b)
{
    i64 red = 0;
    i64 green = 0;
    i64 blue = 0;
    hcl_core(h, clamp_hcl(c), clamp_hcl(l), 256, 255, red, green, blue);
    r = static_cast<T>(red);
    g = static_cast<T>(green);
    b = static_cast<T>(blue);
}

template <typename T>
void hcl_to_rgb_16(int h, int c, int l, T& r, T& g, T& b)
{
    i64 red = 0;
    i64 green = 0;
    i64 blue = 0;
    hcl_core(h, clamp_hcl(c), clamp_hcl(l), 65536, 65535, red, green, blue);
    r = static_cast<T>(red);
    g = static_cast<T>(green);
    b = static_cast<T>(blue);
}

template <typename T>
void hcl_to_rgb_16_adapt_luminance(int h, int c, int l, T& r, T& g, T& b)
{
    const i64 chroma = clamp_hcl(c);
    i64 luminance = clamp_hcl(l);
    if (chroma + 2 * std::abs(luminance - hcl_full / 2) > hcl_full) {
        luminance = luminance <= hcl_full / 2 ? chroma / 2 : hcl_full - chroma / 2;
    }
    i64 red = 0;
    i64 green = 0;
    i64 blue = 0;
    hcl_core(h, chroma, luminance, 65536, 65535, red, green, blue);
    r = static_cast<T>(red);
    g = static_cast<T>(green);
    b = static_cast<T>(blue);
}

void rgb_to_hsv(unsigned char r, unsigned char g, unsigned char b, int& h, int& s, int& v)
{
    float value = 0.0f;
    float chroma = 0.0f;
    float fraction = 0.0f;
    rgb_to_hsv_core(r, g, b, value, chroma, fraction);
    h = static_cast<int>(fraction * 360.0f);
    s = static_cast<int>(chroma / (value + 1e-20f) * 100.0f);
    v = static_cast<int>(value * 100.0f);
}

void rgb_to_hsv_float(unsigned char r, unsigned char g, unsigned char b, float& h, float& s, float& v)
{
    float value = 0.0f;
    float chroma = 0.0f;
    float fraction = 0.0f;
    rgb_to_hsv_core(r, g, b, value, chroma, fraction);
    h = fraction * 360.0f;
    s = chroma / (value + 1e-20f);
    v = value;
}

void rgb_to_hcl(unsigned char r, unsigned char g, unsigned char b, int& h, int& c, int& l)
{
    rgb_to_hcl_core(r, g, b, 255, h, c, l);
}

void rgb_to_hcl(unsigned short r, unsigned short g, unsigned short b, int& h, int& c, int& l)
{
    rgb_to_hcl_core(r, g, b, 65535, h, c, l);
}

template pixel<3, unsigned char> pixel_hsv<pixel<3, unsigned char>>(int, int, int);
template pixel<4, unsigned char> pixel_hsv<pixel<4, unsigned char>>(int, int, int);
template pixel<3, unsigned char> pixel_hsv_float<pixel<3, unsigned char>>(float, float, float);
template pixel<4, unsigned char> pixel_hsv_float<pixel<4, unsigned char>>(float, float, float);
template void hcl_to_rgb_8<int>(int, int, int, int&, int&, int&);
template void hcl_to_rgb_8<unsigned char>(int, int, int, unsigned char&, unsigned char&, unsigned char&);
template void hcl_to_rgb_16<unsigned short>(int, int, int, unsigned short&, unsigned short&, unsigned short&);
template void hcl_to_rgb_16<int>(int, int, int, int&, int&, int&);
template void hcl_to_rgb_16<float>(int, int, int, float&, float&, float&);
template void hcl_to_rgb_16_adapt_luminance<unsigned short>(int, int, int, unsigned short&, unsigned short&,
                                                            unsigned short&);

} // namespace olv
