// Colour-space conversions between RGB, HSV and HCL.
#include "olv/image/color_space.h"
#include "olv/image/image_simple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using rgb3 = olv::pixel<3, unsigned char>;
using bgra4 = olv::pixel<4, unsigned char>;
using triple = std::array<int, 3>;

// Reads the channels by member name, so the result is in red, green, blue order however the pixel
// type lays out its bytes, and widens them to int to match the expected triples.
triple channels(const rgb3& p)
{
    return {p.r, p.g, p.b};
}

// The tests compare these strings instead of separate channels, so a failure shows all three
// values at once and int, unsigned char and unsigned short outputs can share one expected triple.
std::string text(const triple& t)
{
    return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ")";
}

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// HSV to pixel, integer

struct hsv_int_case
{
    int h, s, v;
    triple rgb;
};

TEST(PixelHsv, Table)
{
    // The expected rows follow truncating integer steps. For {210, 40, 60}, V = 60 * 255 / 100 =
    // 153 and S = 102. The hue lies 30 into sector 3, so the middle channel is (255 - 102 * 30 /
    // 60) * 153 / 255 = 122, and the smallest is (255 - 102) * 153 / 255 = 91. For {0, 0, 200}, V
    // is 510, whose low 8 bits are 254.
    const hsv_int_case cases[] = {
        {30, 100, 100, {255, 128, 0}},
        {120, 50, 100, {128, 255, 128}},
        {-30, 100, 100, {255, 0, 128}},
        {0, 0, 50, {127, 127, 127}},
        {45, 100, 100, {255, 192, 0}},
        {240, 100, 100, {0, 0, 255}},
        {300, 100, 100, {255, 0, 255}},
        // V 206, S 94, sector 3, f 20: t = 224 * 206 / 255, p = 161 * 206 / 255.
        {200, 37, 81, {130, 180, 206}},
        {210, 40, 60, {91, 122, 153}},
        {720, 60, 70, {178, 71, 71}},
        // Saturation 0 or below: a grey of the value.
        {77, -5, 100, {255, 255, 255}},
        // Inputs outside 0-100 keep the low 8 bits of each channel.
        {0, 0, 200, {254, 254, 254}},
        {0, 100, 101, {1, 0, 0}},
        {0, 0, -1, {254, 254, 254}},
        {0, 100, -100, {1, 0, 0}},
        {30, 1000000, 100, {255, 135, 15}},
        // Products that need 64 bits: v * 255 and (255 - S) * V above 2^31.
        {0, 0, 10000000, {96, 96, 96}},
        {30, 10000000, 100, {255, 79, 159}},
    };
    for (const auto& c : cases) {
        const rgb3 p = olv::pixel_hsv<rgb3>(c.h, c.s, c.v);
        EXPECT_EQ(text(channels(p)), text(c.rgb)) << "hsv " << c.h << ", " << c.s << ", " << c.v;

        // The four-channel pixel must hold the same colour by member name. Its alpha is 0, so a
        // caller that needs an opaque pixel has to set alpha itself.
        const bgra4 q = olv::pixel_hsv<bgra4>(c.h, c.s, c.v);
        EXPECT_EQ(text({q.r, q.g, q.b}), text(c.rgb)) << "hsv " << c.h << ", " << c.s << ", " << c.v;
        EXPECT_EQ(q.a, 0);
    }
}

TEST(PixelHsv, FourChannelMemoryOrder)
{
    // Hue 30 gives 255, 128 and 0, three different values, so a swap of two channels cannot go
    // unseen. Copying the bytes out checks the layout itself: blue, green, red, alpha for the
    // four-channel pixel and red, green, blue for the three-channel one. Code that hands these
    // pixels over as raw memory depends on that order.
    const bgra4 q = olv::pixel_hsv<bgra4>(30, 100, 100);
    unsigned char bytes[4];
    std::memcpy(bytes, &q, sizeof bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 128);
    EXPECT_EQ(bytes[2], 255);
    EXPECT_EQ(bytes[3], 0);

    const rgb3 p = olv::pixel_hsv<rgb3>(30, 100, 100);
    unsigned char rgb_bytes[3];
    std::memcpy(rgb_bytes, &p, sizeof rgb_bytes);
    EXPECT_EQ(rgb_bytes[0], 255);
    EXPECT_EQ(rgb_bytes[1], 128);
    EXPECT_EQ(rgb_bytes[2], 0);
}

TEST(PixelHsv, HueWrap)
{
    // Pairs of hues that name the same colour. INT_MIN reduces to 232 and
    // INT_MAX to 127 (2,147,483,520 is a multiple of 360).
    const std::array<int, 2> pairs[] = {
        {-1, 359}, {-360, 0}, {360, 0}, {720, 0}, {-721, 359}, {INT_MIN, 232}, {INT_MAX, 127}, {INT_MIN + 1, 233},
    };
    for (const auto& pair : pairs) {
        // Full saturation drives the smallest channel to 0. Saturation 63 keeps it above 0, so the
        // wrap is also checked where all three channels depend on the value and the saturation.
        for (const int s : {100, 63}) {
            EXPECT_EQ(olv::pixel_hsv<rgb3>(pair[0], s, 100), olv::pixel_hsv<rgb3>(pair[1], s, 100))
                << pair[0] << " vs " << pair[1];
        }
    }
    // Fixed colours anchor the wrap, because the pairs above would still agree if both sides were
    // wrong in the same way. Hue 232 lies 52 into sector 3: 255 - 255 * 52 / 60 = 34. Hue 359 lies
    // 59 into sector 5: 255 - 250 = 5, with the quotient truncated.
    EXPECT_EQ(text(channels(olv::pixel_hsv<rgb3>(INT_MIN, 100, 100))), text({0, 34, 255}));
    EXPECT_EQ(text(channels(olv::pixel_hsv<rgb3>(-1, 100, 100))), text({255, 0, 5}));

    // Every hue over three turns either way agrees with its reduction.
    for (int h = -1080; h <= 1080; ++h) {
        // The remainder takes the sign of the dividend in C++, so a second step is needed to reach
        // 0-359: -1 % 360 is -1, and adding 360 gives 359. For 725 the first remainder is 5, the
        // sum 365 and the result 5.
        const int reduced = ((h % 360) + 360) % 360;
        ASSERT_EQ(olv::pixel_hsv<rgb3>(h, 73, 88), olv::pixel_hsv<rgb3>(reduced, 73, 88)) << h;
    }
}

// ---------------------------------------------------------------------------
// HSV to pixel, float

struct hsv_float_case
{
    float h, s, v;
    triple rgb;
};

TEST(PixelHsvFloat, Table)
{
    // The unrounded channels explain the rows. For {0, 0.5, 0.5} the value is 127.5 and rounds to
    // 128, while the smallest channel, 127.5 * 0.5 = 63.75, rounds to 64. A value of -1 gives
    // -255, whose low 8 bits are 1, and 300 gives 76,500, which leaves 212. The value 1e9 gives
    // 255 * 10^9, a multiple of 256, hence 0.
    const hsv_float_case cases[] = {
        // Saturation 0 truncates the value; any other saturation rounds it.
        {0.0f, 0.0f, 0.5f, {127, 127, 127}},
        {0.0f, 0.5f, 0.5f, {128, 64, 64}},
        {30.0f, 1.0f, 1.0f, {255, 128, 0}},
        {120.0f, 0.5f, 1.0f, {128, 255, 128}},
        {-30.0f, 1.0f, 1.0f, {255, 0, 128}},
        {90.0f, 1.0f, 1.0f, {128, 255, 0}},
        // V 206.55, S 94.35, sector 3, f 20: p 130.13, t 180.79.
        {200.0f, 0.37f, 0.81f, {130, 181, 207}},
        {45.5f, 0.25f, 0.75f, {191, 180, 143}},
        // Rounded where the integer form truncates (178 there).
        {720.0f, 0.6f, 0.7f, {179, 71, 71}},
        // Values outside 0-1 keep the low 8 bits.
        {0.0f, 0.0f, 2.0f, {254, 254, 254}},
        {0.0f, 1.0f, 2.0f, {254, 0, 0}},
        {0.0f, 0.0f, -1.0f, {1, 1, 1}},
        {0.0f, 0.0f, 300.0f, {212, 212, 212}},
        {0.0f, 1.0f, 1e9f, {0, 0, 0}},
        // Channels that are not finite store 0; a hue that is not a number
        // takes the last sector.
        {0.0f, 1.0f, nan_value, {0, 0, 0}},
        {0.0f, 0.0f, infinity, {0, 0, 0}},
        {0.0f, nan_value, 0.5f, {128, 0, 0}},
        {nan_value, 1.0f, 1.0f, {255, 0, 0}},
        {infinity, 1.0f, 1.0f, {255, 0, 0}},
        {-infinity, 1.0f, 1.0f, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        const rgb3 p = olv::pixel_hsv_float<rgb3>(c.h, c.s, c.v);
        EXPECT_EQ(text(channels(p)), text(c.rgb)) << "hsv " << c.h << ", " << c.s << ", " << c.v;

        const bgra4 q = olv::pixel_hsv_float<bgra4>(c.h, c.s, c.v);
        EXPECT_EQ(text({q.r, q.g, q.b}), text(c.rgb)) << "hsv " << c.h << ", " << c.s << ", " << c.v;
        EXPECT_EQ(q.a, 0);
    }
}

TEST(PixelHsvFloat, HueWrap)
{
    // 359 gives t = 4.25 here where the integer form truncates S * X / 60.
    EXPECT_EQ(text(channels(olv::pixel_hsv_float<rgb3>(-1.0f, 1.0f, 1.0f))), text({255, 0, 4}));
    // The fractions .5 and .25 are exact in binary, so the reduced hue is exact too (-360.5 + 720
    // = 359.5) and the pixels can be compared without a tolerance. Negative zero must behave as
    // hue 0.
    const std::array<float, 2> pairs[] = {
        {-1.0f, 359.0f}, {-360.5f, 359.5f}, {-360.0f, 0.0f}, {360.0f, 0.0f}, {1080.25f, 0.25f}, {-0.0f, 0.0f},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(olv::pixel_hsv_float<rgb3>(pair[0], 0.8f, 0.9f), olv::pixel_hsv_float<rgb3>(pair[1], 0.8f, 0.9f))
            << pair[0] << " vs " << pair[1];
    }
}

// ---------------------------------------------------------------------------
// HCL to RGB

struct hcl_case
{
    // Hue counts thousandths of a degree, so a turn is 360,000. Chroma and luminance run from 0 to
    // 100,000. One input row serves three conversions, whose expected results follow.
    int h, c, l;
    triple rgb8;
    triple rgb16;
    triple adapt16;
};

TEST(HclToRgb, Table)
{
    // The largest and smallest channels are the luminance plus and minus half the chroma, and the
    // plain forms first cut the chroma to what the luminance allows. For {0, 100000, 90000} the
    // chroma becomes 20,000 and the channels 100,000 and 80,000. Scaling by 256 / 100,000
    // truncates 204.8 to 204, and the top end, 256, is held at 255. The 16-bit scale works alike
    // with 65,536: 52,428.8 becomes 52,428 and the top end 65,535.
    const hcl_case cases[] = {
        {0, 100000, 50000, {255, 0, 0}, {65535, 0, 0}, {65535, 0, 0}},
        {0, 0, 50000, {128, 128, 128}, {32768, 32768, 32768}, {32768, 32768, 32768}},
        // Luminance 100,000 is white whatever the chroma; the adapting form
        // keeps the chroma and moves the luminance to 75,000.
        {0, 50000, 100000, {255, 255, 255}, {65535, 65535, 65535}, {65535, 32768, 32768}},
        // Chroma cut to 20,000 against luminance moved to 50,000.
        {0, 100000, 90000, {255, 204, 204}, {65535, 52428, 52428}, {65535, 0, 0}},
        {0, 100000, 10000, {51, 0, 0}, {13107, 0, 0}, {65535, 0, 0}},
        {0, 100000, 0, {0, 0, 0}, {0, 0, 0}, {65535, 0, 0}},
        // An odd chroma: the luminance moves to 50,001 and the limit then cuts
        // the chroma to 99,998, so the smallest channel is 2 / 100,000.
        {0, 99999, 90000, {255, 204, 204}, {65535, 52428, 52428}, {65535, 1, 1}},
        {45000, 99999, 90000, {255, 243, 204}, {65535, 62259, 52428}, {65535, 49152, 1}},
        // The sector boundaries take the arrangement of the range below.
        {30000, 100000, 50000, {255, 128, 0}, {65535, 32768, 0}, {65535, 32768, 0}},
        {60000, 100000, 50000, {255, 255, 0}, {65535, 65535, 0}, {65535, 65535, 0}},
        {120000, 100000, 50000, {0, 255, 0}, {0, 65535, 0}, {0, 65535, 0}},
        {180000, 100000, 50000, {0, 255, 255}, {0, 65535, 65535}, {0, 65535, 65535}},
        {240000, 100000, 50000, {0, 0, 255}, {0, 0, 65535}, {0, 0, 65535}},
        {300000, 100000, 50000, {255, 0, 255}, {65535, 0, 65535}, {65535, 0, 65535}},
        // max 70,000, min 10,000, mid 40,000 (sector 1 halfway).
        {90000, 60000, 40000, {102, 179, 25}, {26214, 45875, 6553}, {26214, 45875, 6553}},
        {200000, 30000, 70000, {140, 192, 217}, {36044, 49152, 55705}, {36044, 49152, 55705}},
        {330000, 80000, 45000, {217, 12, 115}, {55705, 3276, 29491}, {55705, 3276, 29491}},
        {12345, 40000, 30000, {128, 46, 25}, {32768, 11947, 6553}, {32768, 11947, 6553}},
        // The HCL of the 8-bit (0, 230, 1): mid = 90,196 * 260 / 60,000 = 390,
        // which the 8-bit scale truncates to 0.
        {120260, 90196, 45098, {0, 230, 0}, {0, 59110, 255}, {0, 59110, 255}},
        // Chroma and luminance clamp into 0-100,000.
        {0, -5, -5, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {0, 200000, 50000, {255, 0, 0}, {65535, 0, 0}, {65535, 0, 0}},
        {0, 100000, 200000, {255, 255, 255}, {65535, 65535, 65535}, {65535, 0, 0}},
        {0, INT_MAX, INT_MIN, {0, 0, 0}, {0, 0, 0}, {65535, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string where = "hcl " + text({c.h, c.c, c.l});

        // No conversion in the table yields -1, so an output that is left unwritten fails the
        // comparison.
        int ri = -1, gi = -1, bi = -1;
        olv::hcl_to_rgb_8(c.h, c.c, c.l, ri, gi, bi);
        EXPECT_EQ(text({ri, gi, bi}), text(c.rgb8)) << where;

        // The type of the outputs must not change the scale or the truncation, so the unsigned
        // char form shares its expected triple with the int form.
        unsigned char rc = 0, gc = 0, bc = 0;
        olv::hcl_to_rgb_8(c.h, c.c, c.l, rc, gc, bc);
        EXPECT_EQ(text({rc, gc, bc}), text(c.rgb8)) << where;

        unsigned short rs = 0, gs = 0, bs = 0;
        olv::hcl_to_rgb_16(c.h, c.c, c.l, rs, gs, bs);
        EXPECT_EQ(text({rs, gs, bs}), text(c.rgb16)) << where;

        // The int outputs still hold the 8-bit results here. Those differ from the 16-bit ones
        // wherever the 16-bit channel is not 0, so a missed write shows.
        olv::hcl_to_rgb_16(c.h, c.c, c.l, ri, gi, bi);
        EXPECT_EQ(text({ri, gi, bi}), text(c.rgb16)) << where;

        float rf = -1.0f, gf = -1.0f, bf = -1.0f;
        olv::hcl_to_rgb_16(c.h, c.c, c.l, rf, gf, bf);
        // Exact comparison is sound because a float holds whole numbers up to 65,535 without loss.
        // It also fixes that float outputs receive the truncated number: 52,428 and not 52,428.8.
        EXPECT_EQ(rf, static_cast<float>(c.rgb16[0])) << where;
        EXPECT_EQ(gf, static_cast<float>(c.rgb16[1])) << where;
        EXPECT_EQ(bf, static_cast<float>(c.rgb16[2])) << where;

        // This form keeps the chroma and moves the luminance to where that chroma fits, the
        // opposite of the plain forms. At chroma 100,000 and luminance 10,000 it gives full red,
        // where the plain form gives the dark red 13,107.
        olv::hcl_to_rgb_16_adapt_luminance(c.h, c.c, c.l, rs, gs, bs);
        EXPECT_EQ(text({rs, gs, bs}), text(c.adapt16)) << where;
    }
}

TEST(HclToRgb, HueWrap)
{
    // INT_MIN reduces to 276,352 and INT_MAX to 83,647.
    const std::array<int, 2> pairs[] = {
        {-1, 359999}, {-360000, 0}, {360000, 0}, {-420000, 300000}, {INT_MIN, 276352}, {INT_MAX, 83647},
    };
    for (const auto& pair : pairs) {
        // Luminance 40,000 allows a chroma of up to 80,000, so 70,000 is not cut. The largest
        // channel is 75,000 and the smallest 5,000, away from both ends of the range, so clamping
        // cannot hide a difference in hue.
        int a8[3], b8[3];
        olv::hcl_to_rgb_8(pair[0], 70000, 40000, a8[0], a8[1], a8[2]);
        olv::hcl_to_rgb_8(pair[1], 70000, 40000, b8[0], b8[1], b8[2]);
        EXPECT_EQ(text({a8[0], a8[1], a8[2]}), text({b8[0], b8[1], b8[2]})) << pair[0] << " vs " << pair[1];

        int a16[3], b16[3];
        olv::hcl_to_rgb_16(pair[0], 70000, 40000, a16[0], a16[1], a16[2]);
        olv::hcl_to_rgb_16(pair[1], 70000, 40000, b16[0], b16[1], b16[2]);
        EXPECT_EQ(text({a16[0], a16[1], a16[2]}), text({b16[0], b16[1], b16[2]})) << pair[0] << " vs " << pair[1];
    }
    int r = 0, g = 0, b = 0;
    // An absolute check beside the pairs. Hue 276,352 lies 36,352 into sector 4, so the middle
    // channel is 100,000 * 36,352 / 60,000 = 60,586, which scales to 39,705 for red, with green
    // smallest and blue largest.
    olv::hcl_to_rgb_16(INT_MIN, 100000, 50000, r, g, b);
    EXPECT_EQ(text({r, g, b}), text({39705, 0, 65535}));
}

// ---------------------------------------------------------------------------
// RGB to HSV

struct rgb_hsv_case
{
    int r, g, b;
    triple hsv;
    // The float results use other ranges than the integer ones: the hue is in degrees, but
    // saturation and value run from 0 to 1 instead of 0 to 100.
    float h, s, v;
};

TEST(RgbToHsv, Table)
{
    // The integer column is the float result scaled and truncated, not rounded. For (10, 20, 30)
    // the hue 209.99997 becomes 209, the saturation 0.6667 becomes 66 and the value 0.1176 becomes
    // 11. An edit that rounds would change these rows.
    const rgb_hsv_case cases[] = {
        {255, 255, 0, {60, 100, 100}, 60.0f, 1.0f, 1.0f},
        {128, 128, 128, {0, 0, 50}, 0.0f, 0.0f, 128.0f / 255.0f},
        {0, 0, 0, {0, 0, 0}, 0.0f, 0.0f, 0.0f},
        {255, 255, 255, {0, 0, 100}, 0.0f, 0.0f, 1.0f},
        {255, 0, 0, {0, 100, 100}, 0.0f, 1.0f, 1.0f},
        {0, 255, 0, {120, 100, 100}, 120.0f, 1.0f, 1.0f},
        {255, 0, 255, {300, 100, 100}, 300.0f, 1.0f, 1.0f},
        // Both exchanges: K = 1 - (1/3 in single precision), so the hue
        // fraction is just below 2/3 and blue truncates to 239.
        {0, 0, 255, {239, 100, 100}, 239.99998474121094f, 1.0f, 1.0f},
        {10, 20, 30, {209, 66, 11}, 209.99996948242188f, 0.6666666269302368f, 0.11764705926179886f},
        {255, 0, 1, {359, 100, 100}, 359.76470947265625f, 1.0f, 1.0f},
        {0, 255, 128, {150, 100, 100}, 150.11764526367188f, 1.0f, 1.0f},
        {255, 128, 0, {30, 100, 100}, 30.117647171020508f, 1.0f, 1.0f},
        {200, 100, 150, {330, 50, 78}, 330.0f, 0.5f, 0.7843137383460999f},
        {128, 255, 128, {120, 49, 100}, 120.0f, 0.498039186000824f, 1.0f},
        {250, 1, 0, {0, 100, 98}, 0.24000002443790436f, 1.0f, 0.9803921580314636f},
        {0, 1, 1, {180, 100, 0}, 180.0f, 1.0f, 0.003921568859368563f},
    };
    for (const auto& c : cases) {
        const auto r = static_cast<unsigned char>(c.r);
        const auto g = static_cast<unsigned char>(c.g);
        const auto b = static_cast<unsigned char>(c.b);
        const std::string where = "rgb " + text({c.r, c.g, c.b});

        int h = -1, s = -1, v = -1;
        olv::rgb_to_hsv(r, g, b, h, s, v);
        EXPECT_EQ(text({h, s, v}), text(c.hsv)) << where;

        float hf = -1.0f, sf = -1.0f, vf = -1.0f;
        olv::rgb_to_hsv_float(r, g, b, hf, sf, vf);
        // These comparisons have no tolerance. The expected numbers include the single-precision
        // error, as in 239.99998 for pure blue, so reordering the arithmetic or doing it in double
        // can fail here even when the result is closer to the true hue.
        EXPECT_EQ(hf, c.h) << where;
        EXPECT_EQ(sf, c.s) << where;
        EXPECT_EQ(vf, c.v) << where;
    }
}

TEST(RgbToHsv, RangesAndGreys)
{
    // A step of 3 reaches both 0 and 255, since 255 = 3 * 85, and gives 86 levels per channel.
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) {
                int h = 0, s = 0, v = 0;
                olv::rgb_to_hsv(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                static_cast<unsigned char>(b), h, s, v);
                ASSERT_TRUE(h >= 0 && h <= 359 && s >= 0 && s <= 100 && v >= 0 && v <= 100)
                    << text({r, g, b}) << " -> " << text({h, s, v});
                float hf = 0, sf = 0, vf = 0;
                olv::rgb_to_hsv_float(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                      static_cast<unsigned char>(b), hf, sf, vf);
                // The hue must stay strictly below 360. Reds with a little blue come close: (255,
                // 0, 1) has hue 359.76, so a rounded-up result would leave the range.
                ASSERT_TRUE(hf >= 0.0f && hf < 360.0f && sf >= 0.0f && sf <= 1.0f && vf >= 0.0f && vf <= 1.0f)
                    << text({r, g, b});
            }
        }
    }
    // The grid above meets just one grey in three, so this loop takes all 256. With equal channels
    // the difference is 0, and black has a largest channel of 0 as well, so plain quotients for
    // hue and saturation would divide by zero.
    for (int grey = 0; grey < 256; ++grey) {
        const auto x = static_cast<unsigned char>(grey);
        int h = -1, s = -1, v = -1;
        olv::rgb_to_hsv(x, x, x, h, s, v);
        EXPECT_EQ(h, 0) << grey;
        EXPECT_EQ(s, 0) << grey;
    }
}

// The float forms invert each other exactly on every 8-bit colour of a
// grid that includes the extremes and the half-way values.
TEST(RgbToHsv, FloatRoundTrip)
{
    // Returns a plain bool because an ASSERT needs a function returning void. The callers assert
    // on it and print the colour.
    const auto check = [](int r, int g, int b) {
        float h = 0, s = 0, v = 0;
        olv::rgb_to_hsv_float(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                              static_cast<unsigned char>(b), h, s, v);
        const rgb3 p = olv::pixel_hsv_float<rgb3>(h, s, v);
        return channels(p) == triple{r, g, b};
    };
    // The steps differ so that the channels do not move together. Red and green reach 255, but
    // blue stops at 252, the last multiple of 7, so the loop below has to supply blue at 255.
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 7) {
                ASSERT_TRUE(check(r, g, b)) << text({r, g, b});
            }
        }
    }
    // Equal x and y make greys in check(x, x, y). Their saturation is 0, where pixel_hsv_float
    // truncates instead of rounding, so value * 255 must not fall even slightly below the channel.
    // The other arrangements move the largest and smallest values between the channels.
    for (const int x : {1, 127, 128, 254, 255}) {
        for (const int y : {0, 1, 127, 128, 254, 255}) {
            ASSERT_TRUE(check(x, y, 0) && check(0, x, y) && check(y, 0, x) && check(x, x, y) && check(y, x, x))
                << x << ", " << y;
        }
    }
}

// ---------------------------------------------------------------------------
// RGB to HCL

struct rgb_hcl_case
{
    // The channels are 0-255 in the 8-bit table and 0-65,535 in the 16-bit one. The expected HCL
    // has the same units in both.
    int r, g, b;
    triple hcl;
};

TEST(RgbToHcl, Table8)
{
    // The divisions truncate. For (10, 20, 30) the chroma is 20 * 100,000 / 255 = 7,843, the
    // luminance 40 * 100,000 / 510 = 7,843 and the hue 240,000 - 60,000 * 10 / 20 = 210,000. The
    // hue offset truncates toward zero before it is added: (255, 0, 1) has an offset of -235.29,
    // which becomes -235 and gives 359,765, not 359,764.
    const rgb_hcl_case cases[] = {
        {255, 0, 0, {0, 100000, 50000}},
        {255, 255, 0, {60000, 100000, 50000}},
        {0, 255, 0, {120000, 100000, 50000}},
        {0, 0, 255, {240000, 100000, 50000}},
        {255, 0, 255, {300000, 100000, 50000}},
        {0, 1, 1, {180000, 392, 196}},
        {0, 0, 0, {0, 0, 0}},
        {255, 255, 255, {0, 0, 100000}},
        {128, 128, 128, {0, 0, 50196}},
        // Red with g = b: 360,000 + 0 wraps to 0.
        {200, 50, 50, {0, 58823, 49019}},
        {255, 0, 1, {359765, 100000, 50000}},
        {255, 128, 0, {30117, 100000, 50000}},
        {0, 255, 128, {150117, 100000, 50000}},
        {10, 20, 30, {210000, 7843, 7843}},
        {200, 100, 150, {330000, 39215, 58823}},
        {250, 1, 0, {240, 98039, 49019}},
        {1, 0, 0, {0, 392, 196}},
        {0, 230, 1, {120260, 90196, 45098}},
    };
    for (const auto& c : cases) {
        int h = -1, ch = -1, l = -1;
        olv::rgb_to_hcl(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                        static_cast<unsigned char>(c.b), h, ch, l);
        EXPECT_EQ(text({h, ch, l}), text(c.hcl)) << "rgb " << text({c.r, c.g, c.b});
    }
}

TEST(RgbToHcl, Table16)
{
    // For (40000, 65535, 0) the offset is -60,000 * 40,000 / 65,535, truncated to -36,621, so the
    // hue is 120,000 - 36,621 = 83,379. For (65535, 1, 0) the offset is below 1 and the hue
    // becomes 0.
    const rgb_hcl_case cases[] = {
        {65535, 0, 0, {0, 100000, 50000}},
        {65535, 1, 0, {0, 100000, 50000}},
        {0, 65535, 32768, {150000, 100000, 50000}},
        {65535, 65535, 65535, {0, 0, 100000}},
        {0, 0, 65535, {240000, 100000, 50000}},
        {65535, 0, 65535, {300000, 100000, 50000}},
        {1000, 2000, 3000, {210000, 3051, 3051}},
        // 40,000 * 60,000 and 65,535 * 100,000 exceed 32 bits.
        {40000, 65535, 0, {83379, 100000, 50000}},
        {12345, 54321, 33333, {150000, 64051, 50862}},
        // Blue largest with r = g: the smaller of the two is g.
        {30000, 30000, 65535, {240000, 54222, 72888}},
    };
    for (const auto& c : cases) {
        int h = -1, ch = -1, l = -1;
        // The argument type selects the scale, so the cast is part of the test: full red is 255 as
        // unsigned char and 65,535 as unsigned short, and both give chroma 100,000.
        olv::rgb_to_hcl(static_cast<unsigned short>(c.r), static_cast<unsigned short>(c.g),
                        static_cast<unsigned short>(c.b), h, ch, l);
        EXPECT_EQ(text({h, ch, l}), text(c.hcl)) << "rgb " << text({c.r, c.g, c.b});
    }
}

// A 16-bit colour with channels x * 257 has exactly the HCL of the 8-bit
// colour x, because 65,535 = 255 * 257. Through hcl_to_rgb_8 the 8-bit colour
// comes back within one step (the 256 / 100,000 scale makes up for the
// truncations; (0, 230, 1) comes back as (0, 230, 0)).
TEST(RgbToHcl, EightAndSixteenBitAgreeAndEightBitRoundTrip)
{
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; ++b) {
                int h8 = 0, c8 = 0, l8 = 0;
                olv::rgb_to_hcl(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                static_cast<unsigned char>(b), h8, c8, l8);
                ASSERT_TRUE(h8 >= 0 && h8 < 360000 && c8 >= 0 && c8 <= 100000 && l8 >= 0 && l8 <= 100000)
                    << text({r, g, b});

                int h16 = 0, c16 = 0, l16 = 0;
                // The largest product is 255 * 257 = 65,535, so the cast to unsigned short loses
                // nothing.
                olv::rgb_to_hcl(static_cast<unsigned short>(r * 257), static_cast<unsigned short>(g * 257),
                                static_cast<unsigned short>(b * 257), h16, c16, l16);
                // Equality is exact because the factor 257 appears in both the numerator and the
                // denominator of the ratios, which leaves the truncated quotients unchanged.
                ASSERT_EQ(text({h8, c8, l8}), text({h16, c16, l16})) << text({r, g, b});

                int rr = -1, gg = -1, bb = -1;
                olv::hcl_to_rgb_8(h8, c8, l8, rr, gg, bb);
                const int d = std::max({std::abs(rr - r), std::abs(gg - g), std::abs(bb - b)});
                ASSERT_LE(d, 1) << text({r, g, b}) << " -> hcl " << text({h8, c8, l8}) << " -> "
                                << text({rr, gg, bb});
            }
        }
    }
}

// 16-bit colours come back within 3 steps: chroma and luminance are held in
// steps of about 0.66 of a 16-bit step, and halving the chroma, interpolating
// the middle channel and rescaling each truncate.
TEST(RgbToHcl, SixteenBitRoundTrip)
{
    // The steps are odd, so the low byte changes from one sample to the next instead of staying at
    // a few values. The grid ends at 65,504, 65,344 and 65,152; channels at the full 65,535 are
    // left to the table.
    for (int r = 0; r < 65536; r += 2047) {
        for (int g = 0; g < 65536; g += 1021) {
            for (int b = 0; b < 65536; b += 509) {
                int h = 0, c = 0, l = 0;
                olv::rgb_to_hcl(static_cast<unsigned short>(r), static_cast<unsigned short>(g),
                                static_cast<unsigned short>(b), h, c, l);
                int rr = 0, gg = 0, bb = 0;
                olv::hcl_to_rgb_16(h, c, l, rr, gg, bb);
                const int d = std::max({std::abs(rr - r), std::abs(gg - g), std::abs(bb - b)});
                ASSERT_LE(d, 3) << text({r, g, b}) << " -> " << text({rr, gg, bb});
            }
        }
    }
}

} // namespace
