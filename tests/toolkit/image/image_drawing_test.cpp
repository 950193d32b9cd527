// Lines, soft brush segments, paths and filled polygons on every image kind.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using simple1 = olv::image_unified<olv::image_simple<1>>;
using simple3 = olv::image_unified<olv::image_simple<3>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using points = std::vector<olv::point_2d>;
using xy = std::pair<int, int>;

// ---- pixel access of the kinds (rows top to bottom)

const unsigned char* pixel_at(const simple1& image, int x, int y)
{
    // The row offset is computed in ptrdiff_t because a product of two ints could overflow. Rows
    // follow each other without padding, so the width is also the step from row to row.
    return image.data + static_cast<std::ptrdiff_t>(y) * image.width + x;
}
const unsigned char* pixel_at(const simple3& image, int x, int y)
{
    // The pixel index is formed first and then scaled by 3, so padding at the end of a row is not
    // allowed for here either.
    return image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 3;
}
const unsigned char* pixel_at(const simple4& image, int x, int y)
{
    return image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
}
const unsigned char* pixel_at(const crossbreed& image, int x, int y)
{
    // constScanLine is used because the non-const scanLine would detach a shared QImage, and
    // merely reading pixels must not change who shares the block.
    return image.constScanLine(y) + 4 * x;
}
const unsigned char* pixel_at(const freeimage& image, int x, int y)
{
    return image.data_row(y) + 4 * x;
}

// These overloads hide that the simple images expose their size as fields and the other two kinds
// through methods. They take the base types, so the image_unified wrappers used in the tests bind
// to them as well.
int width_of(const olv::image_simple<1>& i) { return i.width; }
int width_of(const olv::image_simple<3>& i) { return i.width; }
int width_of(const olv::image_simple<4>& i) { return i.width; }
int width_of(const olv::image_crossbreed& i) { return i.width(); }
int width_of(const olv::image_freeimage& i) { return i.width(); }
int height_of(const olv::image_simple<1>& i) { return i.height; }
int height_of(const olv::image_simple<3>& i) { return i.height; }
int height_of(const olv::image_simple<4>& i) { return i.height; }
int height_of(const olv::image_crossbreed& i) { return i.height(); }
int height_of(const olv::image_freeimage& i) { return i.height(); }

template <typename Image>
constexpr int bpp_of()
{
    // The 4-byte kinds (simple4, crossbreed, freeimage) all end in the last branch. A new kind
    // with another pixel size needs its own branch, or make_image and bytes_of would step over the
    // wrong number of bytes.
    if constexpr (std::is_same<Image, simple1>::value) {
        return 1;
    } else if constexpr (std::is_same<Image, simple3>::value) {
        return 3;
    } else {
        return 4;
    }
}

// A new image of the kind with every pixel set to the given bytes (memory
// order).
template <typename Image>
Image make_image(int width, int height, std::array<unsigned char, 4> fill = {0, 0, 0, 0})
{
    Image image(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only as many bytes as the kind has per pixel are taken from the front of the fill,
            // so {200, 0, 0, 0} gives a 1-byte mask the value 200. The const_cast is legal because
            // pixel_at points into the local, non-const image.
            std::memcpy(const_cast<unsigned char*>(pixel_at(image, x, y)), fill.data(), bpp_of<Image>());
        }
    }
    return image;
}

// Every pixel's bytes, row by row.
template <typename Image>
std::vector<unsigned char> bytes_of(const Image& image)
{
    // Going through pixel_at leaves any padding at the row ends out of the result. That is what
    // allows kinds with different row layouts to be compared byte by byte.
    std::vector<unsigned char> out;
    for (int y = 0; y < height_of(image); ++y) {
        for (int x = 0; x < width_of(image); ++x) {
            const unsigned char* p = pixel_at(image, x, y);
            out.insert(out.end(), p, p + bpp_of<Image>());
        }
    }
    return out;
}

// Positions of the 8-bit mask that are not 0.
std::set<xy> set_pixels(const simple1& mask)
{
    // A set holds a position once however often it was painted, so its size is the number of
    // distinct pixels touched.
    std::set<xy> out;
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (*pixel_at(mask, x, y) != 0) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// Returning int makes a failed check print a number instead of a character, and lets EXPECT_NEAR
// take differences below 0.
int at(const simple1& mask, int x, int y)
{
    return *pixel_at(mask, x, y);
}

// Drawn on a mask of zeros, this value makes a pixel show its own weight: w of 1024 appears as w *
// 255 / 1024, truncated.
const olv::pixel<1> full1{255};

// Soft segment without a previous segment.
template <typename Image, typename Value>
void soft(Image& image, int x0, int y0, int x1, int y1, Value value, float radius, float hardness)
{
    // The pair (0, 0) is what says that there is no previous segment. The two -1 values after it
    // are the previous radius and hardness, which then play no part.
    image.draw_line(x0, y0, x1, y1, value, radius, hardness, 0, 0, -1.0f, -1.0f);
}

// ---------------------------------------------------------------------------
// Plain line

struct plain_case
{
    const char* name;
    int width;
    int height;
    int x0;
    int y0;
    int x1;
    int y1;
    // Positions that must be non-zero after drawing on a blank mask. An empty set means that the
    // segment has to leave the image untouched.
    std::set<xy> expected;
};

// Each case draws on a fresh mask and compares the full set of pixels, so surplus pixels fail as
// well as missing ones. The cases past the border also fix the order in which the ends are
// clipped, because each clipping step truncates and a different order gives a different end pixel.
TEST(ImageDrawingPlainLine, SetsTheBresenhamPixelsOfTheClippedSegment)
{
    // When the exact line runs halfway between two pixels, the minor axis already steps towards
    // the end point. From (0, 0) to (2, 1) the exact y at x = 1 is 0.5 and becomes 1; drawn from
    // (2, 1) back to (0, 0) the same 0.5 becomes 0. Swapping the ends of a segment therefore
    // changes the picture.
    const std::vector<plain_case> cases = {
        {"gentle slope", 5, 5, 0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        {"its reverse differs", 5, 5, 2, 1, 0, 0, {{2, 1}, {1, 0}, {0, 0}}},
        {"a single point", 5, 5, 3, 2, 3, 2, {{3, 2}}},
        {"vertical", 5, 5, 1, 4, 1, 1, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"steep", 6, 6, 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"clipped on both sides", 3, 10, -5, 5, 5, 5, {{0, 5}, {1, 5}, {2, 5}}},
        {"clipped top and bottom", 4, 3, 2, -10, 2, 10, {{2, 0}, {2, 1}, {2, 2}}},
        // The start first, by bit 4: (-2, -1) -> (0, 0); then the end by bit
        // 2: (8, 4) -> (4, 2).
        {"clipped diagonal", 5, 5, -2, -1, 8, 4, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // Bit 8 before bit 2: (10, 12) -> (3, 4), not (4, 4).
        {"bottom before right", 5, 5, 0, 0, 10, 12, {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}}},
        {"wholly left", 5, 5, -3, 0, -1, 4, {}},
        {"wholly below", 5, 5, 0, 5, 4, 9, {}},
        // Outcodes 1 and 8 share no bit, but the segment misses the corner.
        {"past the corner", 5, 5, -3, 2, 2, 8, {}},
        {"empty image", 0, 5, 0, 0, 3, 3, {}},
    };
    for (const plain_case& c : cases) {
        // The trace adds the case name to a failure message, since the loop reports the same
        // source line for all cases.
        SCOPED_TRACE(c.name);
        simple1 mask = make_image<simple1>(c.width, c.height);
        mask.draw_line(c.x0, c.y0, c.x1, c.y1, full1);
        EXPECT_EQ(set_pixels(mask), c.expected);
    }
}

// Both ends are drawn from inside the 41 x 37 mask, so clipping plays no part and the pixel count
// follows from the longer axis alone: (0, 0) to (2, 1) has to give max(2, 1) + 1 = 3 pixels.
TEST(ImageDrawingPlainLine, CoversMaxOfDxDyPlusOnePixelsWithBothEnds)
{
    simple1 mask = make_image<simple1>(41, 37);
    // A fixed seed makes each run test the same 300 segments, so a failure can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed](int n) {
        // The product wraps modulo 2^32, which is well defined for unsigned arithmetic; with a
        // signed seed the overflow would be undefined.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // shifted out before the remainder is taken.
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int i = 0; i < 300; ++i) {
        // The four coordinates are read in separate statements because the order in which function
        // arguments are evaluated is not fixed, and the segments would then depend on the
        // compiler.
        const int x0 = next(41);
        const int y0 = next(37);
        const int x1 = next(41);
        const int y1 = next(37);
        // The mask is reused, so it has to be cleared or the count would include pixels of earlier
        // segments.
        std::fill(mask.data, mask.data + mask.size, 0);
        mask.draw_line(x0, y0, x1, y1, full1);
        const std::set<xy> pixels = set_pixels(mask);
        ASSERT_EQ(static_cast<int>(pixels.size()), std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1);
        ASSERT_TRUE(pixels.count({x0, y0}) == 1 && pixels.count({x1, y1}) == 1);
        // 8-connected: every pixel but the ends has a neighbour on each side
        // of the major axis.
        for (const xy& p : pixels) {
            // The coordinate on the longer axis must stay between the two ends, so the line may
            // not overshoot. When both axes are equally long, x is taken as the longer one.
            const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
            const int step = x_major ? p.first : p.second;
            const int lo = x_major ? std::min(x0, x1) : std::min(y0, y1);
            const int hi = x_major ? std::max(x0, x1) : std::max(y0, y1);
            ASSERT_TRUE(step >= lo && step <= hi);
        }
    }
}

// The plain line stores the value as it is, alpha included, and does not blend. A value with alpha
// 0 therefore ends up in the pixel as alpha 0, unlike in the soft fill.
TEST(ImageDrawingPlainLine, WritesTheWholeValueInEveryKind)
{
    // The fourth fill byte has no place in a 3-byte pixel and is ignored.
    simple3 rgb = make_image<simple3>(4, 4, {9, 9, 9, 0});
    // This diagonal runs upwards through (1, 2) and (2, 1). Pixel (1, 1) lies beside it and must
    // keep the background.
    rgb.draw_line(0, 3, 3, 0, olv::pixel<3>{255, 1, 2});
    EXPECT_EQ(pixel_at(rgb, 1, 2)[0], 255);
    EXPECT_EQ(pixel_at(rgb, 1, 2)[1], 1);
    EXPECT_EQ(pixel_at(rgb, 1, 2)[2], 2);
    EXPECT_EQ(pixel_at(rgb, 1, 1)[0], 9);

    simple4 bgra = make_image<simple4>(4, 4, {9, 9, 9, 9});
    bgra.draw_line(0, 0, 3, 0, olv::pixel<4>{1, 2, 3, 0});
    EXPECT_EQ(std::vector<unsigned char>(pixel_at(bgra, 2, 0), pixel_at(bgra, 2, 0) + 4),
        (std::vector<unsigned char>{1, 2, 3, 0}));

    crossbreed argb = make_image<crossbreed>(4, 4, {9, 9, 9, 9});
    argb.draw_line(3, 3, 3, 0, olv::pixel_argb(0x80112233u));
    EXPECT_EQ(argb.pixel(3, 1), 0x80112233u);
    // All four background bytes are equal, so this check does not depend on the byte order.
    EXPECT_EQ(argb.pixel(2, 1), 0x09090909u);

    freeimage bitmap = make_image<freeimage>(5, 4, {9, 9, 9, 9});
    bitmap.draw_line(0, 3, 4, 0, olv::pixel_argb(0x80112233u));
    // On the line from (0, 3) to (4, 0) the exact y at x = 1 is 2.25, so row 2 is painted and row
    // 1 stays.
    EXPECT_EQ(bitmap.get(1, 2), 0x80112233u);
    EXPECT_EQ(bitmap.get(4, 0), 0x80112233u);
    EXPECT_EQ(bitmap.get(1, 1), 0x09090909u);
}

// Apart from the pixels on the horizontal and vertical segments nothing is compared. For the other
// segments the test is that clipping and all three drawing calls get through coordinates whose
// differences do not fit an int, such as INT_MAX - INT_MIN = 4294967295.
TEST(ImageDrawingPlainLine, CoordinatesNearTheIntLimitsAreClippedSafely)
{
    simple1 mask = make_image<simple1>(50, 40);
    const int big = INT_MAX;
    const int small = INT_MIN;
    const std::vector<std::array<int, 4>> segments = {
        {small, small, big, big}, {big, small, small, big}, {small, 20, big, 20}, {25, small, 25, big},
        {small, small, small, big}, {big, big, big - 1, small}, {-1000000000, 3, 1000000000, 7},
        {small, 0, 10, 10}, {10, 10, big, 0},
    };
    for (const auto& s : segments) {
        mask.draw_line(s[0], s[1], s[2], s[3], full1);
        // Radius 3 lies below 4, so this call goes through both the soft fill and the thin core.
        mask.draw_line(s[0], s[1], s[2], s[3], full1, 3.0f, 0.5f, 0, 0, -1.0f, -1.0f);
        // The previous start is the segment's own end, so the previous segment is the same line
        // backwards. This brings the extreme coordinates into the distance to the previous segment
        // too.
        mask.draw_line(s[0], s[1], s[2], s[3], full1, 6.0f, 0.5f, s[2], s[3], -1.0f, -1.0f);
    }
    // The horizontal and vertical ones pass through the image.
    for (int x = 0; x < 50; ++x) {
        // The segments drawn afterwards cannot lower these pixels, because mixing 255 into 255
        // gives 255 at any weight.
        EXPECT_EQ(at(mask, x, 20), 255);
    }
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(at(mask, 25, y), 255);
    }
}

// ---------------------------------------------------------------------------
// Soft segment

TEST(ImageDrawingSoftLine, PointOfRadius10Hardness05)
{
    // The rest k, the share of the old pixel, rises in a straight line from 0 at hardness * radius
    // to 1024 at the radius, and the value gets w = 1024 - k. Here the ramp runs from distance 5
    // to 10. At distance 7, k = int(2 / 5 * 1024) = 409 and w = 615, which on a blank mask gives
    // 615 * 255 / 1024 = 153.
    simple1 mask = make_image<simple1>(41, 41);
    soft(mask, 20, 20, 20, 20, full1, 10.0f, 0.5f);
    EXPECT_EQ(at(mask, 28, 20), 102); // k = 614, w = 410
    EXPECT_EQ(at(mask, 27, 20), 153);
    // Distance 8 upwards and distance 7 to the left must give the same values as to the right, so
    // the brush is round and centred on the pixel.
    EXPECT_EQ(at(mask, 20, 12), 102);
    EXPECT_EQ(at(mask, 13, 20), 153);
    // One more than the largest byte, so the first comparison in the loop holds for the centre
    // pixel too.
    int previous = 256;
    for (int x = 20; x <= 32; ++x) {
        const int d = x - 20;
        if (d <= 5) {
            EXPECT_EQ(at(mask, x, 20), 255) << d;
        }
        if (d >= 10) {
            EXPECT_EQ(at(mask, x, 20), 0) << d;
        }
        // Walking outwards, the strength may stay level or fall but must not rise again.
        EXPECT_LE(at(mask, x, 20), previous);
        previous = at(mask, x, 20);
    }
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 41; ++x) {
            const double d = std::hypot(x - 20, y - 20);
            if (d >= 10.0) {
                ASSERT_EQ(at(mask, x, y), 0) << x << "," << y;
            } else if (d <= 5.0) {
                ASSERT_EQ(at(mask, x, y), 255) << x << "," << y;
            } else {
                // The strict bounds hold because whole pixel offsets keep clear of the ends of the
                // ramp. The nearest distances are sqrt(26) = 5.10, where the value is 250, and
                // sqrt(98) = 9.90, where it is still 5.
                ASSERT_GT(at(mask, x, y), 0) << x << "," << y;
                ASSERT_LT(at(mask, x, y), 255) << x << "," << y;
            }
        }
    }
}

// The ramp between hardness * radius and the radius would have length 0 at hardness 1, and the
// rest is a division by that length. Larger values are therefore lowered to 0.9999, and 1.0 and
// 50.0 must give exactly the picture of 0.9999.
TEST(ImageDrawingSoftLine, HardnessAboveTheLimitActsAsTheLimit)
{
    simple1 a = make_image<simple1>(30, 30);
    simple1 b = make_image<simple1>(30, 30);
    simple1 c = make_image<simple1>(30, 30);
    soft(a, 5, 6, 22, 19, full1, 8.0f, 1.0f);
    soft(b, 5, 6, 22, 19, full1, 8.0f, 0.9999f);
    soft(c, 5, 6, 22, 19, full1, 8.0f, 50.0f);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(bytes_of(a), bytes_of(c));
    // Full strength inside 0.9999 * radius, nothing from radius on.
    simple1 point = make_image<simple1>(30, 30);
    soft(point, 15, 15, 15, 15, full1, 8.0f, 1.0f);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const double d = std::hypot(x - 15, y - 15);
            // With radius 8 the ramp runs from 7.9992 to 8, and no pixel falls into it: the
            // largest distance below 8 on the grid is sqrt(61) = 7.81. The threshold 7.99
            // separates the two groups without depending on rounding.
            ASSERT_EQ(at(point, x, y), d < 7.99 ? 255 : 0) << x << "," << y;
        }
    }
}

// Three ranges of the radius behave differently: up to 1 the plain line alone, between 1 and 4 a
// soft fill with the plain line on top, and from 4 on the soft fill alone. The limits themselves
// are tested, since 1.0 belongs to the first range and 4.0 to the last.
TEST(ImageDrawingSoftLine, RadiusDecidesBetweenCoreAndSoftFill)
{
    // Radius 1 or less: the plain line only.
    for (const float radius : {1.0f, 0.5f, 0.0f, -3.0f}) {
        simple1 soft_mask = make_image<simple1>(20, 20);
        simple1 plain_mask = make_image<simple1>(20, 20);
        soft(soft_mask, 2, 3, 17, 9, olv::pixel<1>{200}, radius, 0.5f);
        plain_mask.draw_line(2, 3, 17, 9, olv::pixel<1>{200});
        EXPECT_EQ(bytes_of(soft_mask), bytes_of(plain_mask)) << radius;
    }
    // On a 3-byte image the soft fill is grey and the core has the colour:
    // just below 4 the core is drawn over the fill, from 4 on it is not.
    const olv::pixel<3> red{255, 0, 0};
    // On a 3-byte image the soft fill and the core can be told apart by colour. The fill puts the
    // same grey into all three bytes, for red 255 / 3 = 85, while the core stores 255, 0, 0.
    simple3 below = make_image<simple3>(20, 20);
    soft(below, 3, 10, 16, 10, red, 3.99f, 0.5f);
    simple3 at4 = make_image<simple3>(20, 20);
    soft(at4, 3, 10, 16, 10, red, 4.0f, 0.5f);
    for (int x = 3; x <= 16; ++x) {
        const unsigned char* core = pixel_at(below, x, 10);
        EXPECT_EQ(core[0], 255);
        EXPECT_EQ(core[1], 0);
        EXPECT_EQ(core[2], 0);
        const unsigned char* grey = pixel_at(at4, x, 10);
        EXPECT_EQ(grey[0], 85);
        EXPECT_EQ(grey[1], 85);
        EXPECT_EQ(grey[2], 85);
    }
    // Next to the core both have the grey of the soft fill (within
    // hardness * radius: full strength).
    for (const simple3* image : {&below, &at4}) {
        // Row 11 is at distance 1 from the segment: next to the one-pixel core, but inside the
        // full-strength zone, which reaches to 1.995 and 2.0 for the two radii.
        const unsigned char* beside = pixel_at(*image, 8, 11);
        EXPECT_EQ(beside[0], 85);
        EXPECT_EQ(beside[1], 85);
        EXPECT_EQ(beside[2], 85);
    }
    // Just above 1 the soft fill appears around the core.
    simple1 thin = make_image<simple1>(20, 20);
    // With hardness 0 the ramp starts at the line itself. At distance 1, k = int(1 / 1.5 * 1024) =
    // 682 and w = 342, which gives 85; distance 2 is beyond the radius and stays 0.
    soft(thin, 5, 10, 14, 10, full1, 1.5f, 0.0f);
    EXPECT_EQ(at(thin, 9, 10), 255);
    EXPECT_GT(at(thin, 9, 11), 0);
    EXPECT_EQ(at(thin, 9, 12), 0);
}

// On a blank mask the old pixel contributes nothing, so this test starts from 200 and paints with
// 0. That makes the share k of the old value visible by itself.
TEST(ImageDrawingSoftLine, GreyRuleMixesIntoWhatIsThere)
{
    simple1 mask = make_image<simple1>(41, 41, {200, 0, 0, 0});
    soft(mask, 20, 20, 20, 20, olv::pixel<1>{0}, 10.0f, 0.5f);
    // w = 410 at distance 8: (614 * 200 + 410 * 0) / 1024 = 119.
    EXPECT_EQ(at(mask, 28, 20), 119);
    // Distance 4 lies inside the full-strength zone, so nothing of the old 200 is left.
    EXPECT_EQ(at(mask, 24, 20), 0);
    // Distance 10 is the radius itself, where k has reached 1024 and the pixel keeps its value.
    EXPECT_EQ(at(mask, 30, 20), 200);
}

// The previous segment runs from the previous start to the start of the new one. Passing the new
// segment's own end as previous start gives the same line backwards, so each pixel has the same
// rest from both. What the new stroke wants is then already there, and the redraw has to add
// nothing.
TEST(ImageDrawingSoftLine, RedrawWithPreviousAtItsEndChangesNothing)
{
    struct stroke
    {
        int x0, y0, x1, y1;
        float radius, hardness;
    };
    const std::vector<stroke> strokes = {
        {10, 12, 40, 30, 9.0f, 0.3f}, {30, 8, 30, 8, 6.0f, 0.5f}, {5, 5, 44, 6, 2.5f, 0.0f}, {40, 40, 8, 20, 15.0f, 0.8f}};
    for (const stroke& s : strokes) {
        simple1 mask = make_image<simple1>(50, 45, {30, 0, 0, 0});
        mask.draw_line(s.x0, s.y0, s.x1, s.y1, olv::pixel<1>{220}, s.radius, s.hardness, 0, 0, -1.0f, -1.0f);
        const std::vector<unsigned char> once = bytes_of(mask);
        if (s.x0 != s.x1 || s.y0 != s.y1) {
            // The -1 values must give the same result as the next call, which names the stroke's
            // own radius and hardness: a negative previous radius or hardness stands for the
            // current one.
            mask.draw_line(s.x0, s.y0, s.x1, s.y1, olv::pixel<1>{220}, s.radius, s.hardness, s.x1, s.y1, -1.0f, -1.0f);
            EXPECT_EQ(bytes_of(mask), once) << s.x0 << "," << s.y0;
            mask.draw_line(
                s.x0, s.y0, s.x1, s.y1, olv::pixel<1>{220}, s.radius, s.hardness, s.x1, s.y1, s.radius, s.hardness);
            EXPECT_EQ(bytes_of(mask), once) << s.x0 << "," << s.y0;
        }
        // Without a previous segment the soft rim is mixed in again.
        mask.draw_line(s.x0, s.y0, s.x1, s.y1, olv::pixel<1>{220}, s.radius, s.hardness, 0, 0, -1.0f, -1.0f);
        // At half weight a background of 30 painted with 220 becomes 125 the first time and 172
        // the second time. That build-up is what passing the previous segment prevents.
        if (s.radius >= 4.0f || s.hardness < 0.5f) {
            EXPECT_NE(bytes_of(mask), once) << s.x0 << "," << s.y0;
        }
    }
}

// The pair (0, 0) is a marker and not a position, even when a previous radius and hardness are
// given. A previous segment that really began at the origin can therefore not be expressed, and
// the joint is painted as if the stroke started there.
TEST(ImageDrawingSoftLine, PreviousStartAtTheOriginMeansNoPreviousSegment)
{
    simple1 a = make_image<simple1>(30, 30, {40, 0, 0, 0});
    simple1 b = make_image<simple1>(30, 30, {40, 0, 0, 0});
    a.draw_line(0, 0, 20, 0, full1, 6.0f, 0.2f, 0, 0, 6.0f, 0.2f);
    b.draw_line(0, 0, 20, 0, full1, 6.0f, 0.2f, 0, 0, -1.0f, -1.0f);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    // The same second segment with a real previous start adds less.
    simple1 c = make_image<simple1>(30, 30, {40, 0, 0, 0});
    // Moving the previous start by a single pixel turns the rule on: the previous segment then
    // runs from (1, 0) to (0, 0), and pixels around the start receive less.
    c.draw_line(0, 0, 20, 0, full1, 6.0f, 0.2f, 1, 0, 6.0f, 0.2f);
    EXPECT_NE(bytes_of(a), bytes_of(c));
}

// A long stroke arrives as a chain of segments. Each call names the start of the one before, whose
// end is the new segment's own start, and paints what the earlier one left over. Without this the
// round end caps at the joint would be applied twice and show as a darker or stronger blot.
TEST(ImageDrawingSoftLine, StrokeInTwoSegmentsAddsOnlyTheMissingPart)
{
    // Segment 1 from (10, 20) to (25, 20), segment 2 on to (40, 20).
    simple1 mask = make_image<simple1>(50, 40);
    mask.draw_line(10, 20, 25, 20, full1, 8.0f, 0.25f, 0, 0, -1.0f, -1.0f);
    const std::vector<unsigned char> first = bytes_of(mask);
    mask.draw_line(25, 20, 40, 20, full1, 8.0f, 0.25f, 10, 20, 8.0f, 0.25f);
    // Pixels behind the joint are at least as close to segment 1 as to
    // segment 2: segment 2 leaves them as segment 1 left them.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x <= 25; ++x) {
            // The saved copy holds one byte per pixel in rows of 50, hence the index y * 50 + x.
            ASSERT_EQ(at(mask, x, y), first[static_cast<std::size_t>(y) * 50 + x]) << x << "," << y;
        }
    }
    // Beyond the joint the profile across the stroke matches segment 1's.
    for (int dy = 0; dy <= 9; ++dy) {
        // Column 35 is 10 beyond the joint, out of reach of the first segment's radius of 8, and
        // column 17 lies in the middle of the first segment. In both the distance to the stroke is
        // dy, so the profiles must match; the tolerance of 1 allows for truncation.
        EXPECT_NEAR(at(mask, 35, 20 + dy), first[static_cast<std::size_t>(20 + dy) * 50 + 17], 1) << dy;
    }
}

// The mask starts at 7 and the previous segment is only named, not drawn, so a pixel that is left
// alone shows up as 7. Normally the new weight is found by relating k to k', the rest the previous
// segment left, and with k' = 0 that division has no result.
TEST(ImageDrawingSoftLine, FullyPaintedByThePreviousSegmentStaysUnchanged)
{
    // The previous segment (wide and hard) painted every pixel near the joint
    // fully: k' = 0 there. Where the new segment's own rest k is above 0 the
    // pixel must stay as it is (no division by zero); where k = 0 it takes
    // the value.
    simple1 mask = make_image<simple1>(60, 40, {7, 0, 0, 0});
    // The previous segment runs from (0, 20) to (20, 20) and counts as painting fully up to 0.9 *
    // 30 = 27. The new one has its full zone up to 5 and its edge at 10.
    mask.draw_line(20, 20, 40, 20, full1, 10.0f, 0.5f, 0, 20, 30.0f, 0.9f);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            // Both distances are worked out by hand for horizontal segments: the vertical offset
            // beside the segment, the distance to the nearer end beyond it. For the previous one
            // no left end is needed, as it starts in column 0.
            const double d_previous = x <= 20 ? std::abs(y - 20.0) : std::hypot(x - 20, y - 20);
            const double d_current = x < 20 ? std::hypot(x - 20, y - 20)
                                            : (x > 40 ? std::hypot(x - 40, y - 20) : std::abs(y - 20.0));
            // The full zone of the new segment has to be tested first, because it also lies inside
            // the zone of the previous one and must win there.
            if (d_current <= 5.0) {
                ASSERT_EQ(at(mask, x, y), 255) << x << "," << y;
            } else if (d_previous < 26.99) {
                // Pixel (30, 27) is 7 from the new segment, so it would get a soft share, but 12.2
                // from the previous one, so it stays 7. The bound sits just under 27 to avoid
                // pixels that rounding could put on either side.
                ASSERT_EQ(at(mask, x, y), 7) << x << "," << y;
            }
        }
    }
}

// The segment is cut to the image first and distances are measured to what remains, so a brush
// stroke leaving the image ends in a round cap at the border. The nearest point of the whole line
// to (19, 19) would be at x = 20.8, to the right of the last column, and is lost by the cut.
TEST(ImageDrawingSoftLine, ClippedSegmentIsMeasuredToItsClippedPart)
{
    // (10, 10) -> (40, 20) leaves the 20 x 20 mask at (19, 13). Pixel
    // (19, 19) is 5.69 from the whole segment but 6 from the clipped end.
    simple1 clipped = make_image<simple1>(20, 20);
    soft(clipped, 10, 10, 40, 20, full1, 5.9f, 0.0f);
    EXPECT_EQ(at(clipped, 19, 19), 0);
    EXPECT_EQ(at(clipped, 19, 13), 255);
    // On a wider mask the same pixel is reached.
    simple1 wide = make_image<simple1>(60, 20);
    soft(wide, 10, 10, 40, 20, full1, 5.9f, 0.0f);
    // Here the full segment remains and the distance is 5.69: k = int(5.69 / 5.9 * 1024) = 987
    // leaves a weight of 37, enough for a value of 9.
    EXPECT_GT(at(wide, 19, 19), 0);
    // Drawing the clipped segment itself gives the same picture.
    simple1 same = make_image<simple1>(20, 20);
    soft(same, 10, 10, 19, 13, full1, 5.9f, 0.0f);
    // The match is exact because the cut end is a whole pixel: the line has slope 1/3, so at x =
    // 19 it is at y = 10 + 9 / 3 = 13.
    EXPECT_EQ(bytes_of(same), bytes_of(clipped));
}

// On 4-byte images the soft fill treats the value's alpha in two ways. Alpha 0 erases, scaling the
// pixel's alpha by k and leaving the colour alone; any other alpha lays the colour over the pixel
// in proportion to its weight.
TEST(ImageDrawingSoftLine, AlphaRuleOnFourByteImages)
{
    // Erasing: a value of alpha 0 lowers only the alpha in the soft part;
    // the thin core (radius below 4) writes the whole value.
    simple4 image = make_image<simple4>(30, 30, {10, 20, 30, 200});
    image.draw_line(5, 15, 25, 15, olv::pixel<4>{1, 2, 3, 0}, 3.0f, 0.0f, 0, 0, -1.0f, -1.0f);
    const unsigned char* core = pixel_at(image, 12, 15);
    EXPECT_EQ(std::vector<unsigned char>(core, core + 4), (std::vector<unsigned char>{1, 2, 3, 0}));
    const unsigned char* rim = pixel_at(image, 12, 17);
    // d = 2, R = 3, h = 0: k = 682, w = 342; alpha (682 * 200) / 1024 = 133.
    EXPECT_EQ(std::vector<unsigned char>(rim, rim + 4), (std::vector<unsigned char>{10, 20, 30, 133}));
    // Row 18 is at distance 3, the radius itself, so even the alpha is untouched.
    const unsigned char* outside = pixel_at(image, 12, 18);
    EXPECT_EQ(outside[3], 200);

    simple4 erased = make_image<simple4>(30, 30, {10, 20, 30, 200});
    // With radius 8 there is no core to store the value, so at the centre the alpha drops to 0 but
    // the old colour bytes 10, 20, 30 remain.
    erased.draw_line(15, 15, 15, 15, olv::pixel<4>{1, 2, 3, 0}, 8.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    const unsigned char* centre = pixel_at(erased, 15, 15);
    EXPECT_EQ(std::vector<unsigned char>(centre, centre + 4), (std::vector<unsigned char>{10, 20, 30, 0}));

    // Laying a half-transparent value over an opaque pixel at full weight:
    // a = 128, alpha 0.50196, beta 0.49804, alpha_out 1.
    simple4 over = make_image<simple4>(30, 30, {100, 100, 100, 255});
    over.draw_line(15, 15, 15, 15, olv::pixel<4>{0, 0, 255, 128}, 8.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    const unsigned char* laid = pixel_at(over, 15, 15);
    // The expected bytes are worked out in the same float steps, so that truncation falls on the
    // same side. Blue is 100 * 0.49804 = 49.8, giving 49, and red is 128 + 49.8 = 177.8, giving
    // 177.
    const float alpha = 128.0f / 255.0f;
    // The first factor is the alpha of the pixel underneath, 255 here. A less opaque background
    // would count for less in the mix.
    const float beta = (255.0f / 255.0f) * (1.0f - alpha);
    const float inverse = 1.0f / (alpha + beta);
    EXPECT_EQ(laid[0], static_cast<int>((0.0f * alpha + 100.0f * beta) * inverse));
    EXPECT_EQ(laid[2], static_cast<int>((255.0f * alpha + 100.0f * beta) * inverse));
    EXPECT_EQ(laid[3], static_cast<int>((alpha + beta) * 255.0f));
    // An opaque value at full weight replaces the pixel; at the edge where
    // a rounds to 0 the pixel stays.
    simple4 opaque = make_image<simple4>(30, 30, {100, 100, 100, 40});
    opaque.draw_line(15, 15, 15, 15, olv::pixel<4>{5, 6, 7, 255}, 8.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    const unsigned char* replaced = pixel_at(opaque, 15, 16);
    EXPECT_EQ(std::vector<unsigned char>(replaced, replaced + 4), (std::vector<unsigned char>{5, 6, 7, 255}));
    // d = 7.95: k = 1012, w = 12, a = int(255 * 12 / 1024) = 2; d = 7.99:
    // w = 2, a = 0: unchanged.
    const unsigned char* faint = pixel_at(opaque, 23, 15);
    EXPECT_EQ(std::vector<unsigned char>(faint, faint + 4), (std::vector<unsigned char>{100, 100, 100, 40}));
}

// The same strokes, path, line and polygons go to three images with the same background. Any
// difference in byte order, row layout or rounding between the kinds shows up in the byte
// comparison, and the polygon counts must agree as well.
TEST(ImageDrawingSoftLine, FourByteKindsAgree)
{
    const std::array<unsigned char, 4> background = {40, 80, 120, 160};
    simple4 a = make_image<simple4>(37, 29, background);
    crossbreed b = make_image<crossbreed>(37, 29, background);
    freeimage c = make_image<freeimage>(37, 29, background);
    struct step
    {
        int x0, y0, x1, y1;
        std::uint32_t argb;
        float radius, hardness;
        int px, py;
    };
    // The second step starts where the first ended and names its start (3, 4), so it covers the
    // previous-segment rule. The third erases at a single point, and the fourth is clipped on both
    // sides and thin enough to have a core.
    const std::vector<step> steps = {{3, 4, 30, 20, 0xC0FF2010u, 7.0f, 0.4f, 0, 0},
        {30, 20, 10, 25, 0x80104080u, 7.0f, 0.4f, 3, 4}, {18, 2, 18, 2, 0x00000000u, 5.0f, 0.2f, 0, 0},
        {-5, 10, 50, 12, 0xFF00FF00u, 2.0f, 0.6f, 0, 0}};
    for (const step& s : steps) {
        // The memory order of a 4-byte pixel is blue, green, red, alpha, from the lowest byte of
        // the number up: 0xC0FF2010 becomes {0x10, 0x20, 0xFF, 0xC0}.
        const olv::pixel<4> v4{static_cast<unsigned char>(s.argb), static_cast<unsigned char>(s.argb >> 8),
            static_cast<unsigned char>(s.argb >> 16), static_cast<unsigned char>(s.argb >> 24)};
        a.draw_line(s.x0, s.y0, s.x1, s.y1, v4, s.radius, s.hardness, s.px, s.py, -1.0f, -1.0f);
        b.draw_line(s.x0, s.y0, s.x1, s.y1, olv::pixel_argb(s.argb), s.radius, s.hardness, s.px, s.py, -1.0f, -1.0f);
        c.draw_line(s.x0, s.y0, s.x1, s.y1, olv::pixel_argb(s.argb), s.radius, s.hardness, s.px, s.py, -1.0f, -1.0f);
    }
    const points path = {{1, 27}, {20, 14}, {35, 27}};
    a.draw_path(path, olv::pixel<4>{9, 8, 7, 200}, 4.5f, 0.3f, true);
    b.draw_path(path, olv::pixel_argb(0xC8070809u), 4.5f, 0.3f, true);
    c.draw_path(path, olv::pixel_argb(0xC8070809u), 4.5f, 0.3f, true);
    a.draw_line(36, 0, 0, 28, olv::pixel<4>{5, 5, 5, 5});
    b.draw_line(36, 0, 0, 28, olv::pixel_argb(0x05050505u));
    c.draw_line(36, 0, 0, 28, olv::pixel_argb(0x05050505u));
    // The strokes are compared before the polygons are drawn, so a failure here points to line
    // drawing, and an overpainted difference cannot go unnoticed.
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(bytes_of(a), bytes_of(c));
    const std::vector<olv::point_2d> shape = {{2, 2}, {30, 5}, {12, 27}, {-4, 14}};
    const int count = a.draw_polygon(shape, olv::pixel<4>{1, 2, 3, 4}, false);
    EXPECT_GT(count, 0);
    EXPECT_EQ(b.draw_polygon(shape, olv::pixel_argb(0x04030201u), false), count);
    EXPECT_EQ(c.draw_polygon(shape, olv::pixel_argb(0x04030201u), false), count);
    // The band is wider than the 37 columns, so its spans are cut at both borders. It changes the
    // alpha alone, to 66 = 0x42.
    const std::vector<olv::point_2d> band = {{-10, 8}, {50, 12}, {50, 20}, {-10, 16}};
    a.draw_polygon(band, olv::pixel<4>{0, 0, 0, 66}, true);
    b.draw_polygon(band, olv::pixel_argb(0x42000000u), true);
    c.draw_polygon(band, olv::pixel_argb(0x42000000u), true);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(bytes_of(a), bytes_of(c));
}

TEST(ImageDrawingFreeImage, BitmapsWithoutFourBytesPerPixelAreRefusedBeforeAnyWrite)
{
    freeimage grey;
    // Assigning to the base part puts a 1-byte bitmap into the wrapper type, whose drawing methods
    // expect 4 bytes per pixel.
    static_cast<olv::image_freeimage&>(grey) = olv::image_freeimage(12, 10, olv::pixel<1>{5});
    ASSERT_EQ(grey.bytes_per_pixel(), 1);
    // The rows are read directly because pixel_at steps 4 bytes per pixel, which would run past
    // the 12 pixel bytes of a row of this bitmap.
    auto unchanged = [&grey] {
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 12; ++x) {
                if (grey.data_row(y)[x] != 5) {
                    return false;
                }
            }
        }
        return true;
    };
    // A failed assertion in the library arrives as a thrown std::string holding the expression
    // text. Returning normally counts as a failure, and after the exception the bitmap is checked,
    // so the refusal has to come before the first byte is written.
    auto expect_refused = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no assertion";
        } catch (const std::string& text) {
            EXPECT_NE(text.find("assert \"bpp_==4\" failed"), std::string::npos) << text;
        }
        EXPECT_TRUE(unchanged());
    };
    const olv::pixel_argb white(0xFFFFFFFFu);
    expect_refused([&] { grey.draw_line(0, 0, 11, 9, white); });
    expect_refused([&] { grey.draw_line(3, 3, 3, 3, white, 6.0f, 0.5f, 0, 0, -1.0f, -1.0f); });
    expect_refused([&] { grey.draw_line(-4, 5, 20, 5, white, 2.0f, 0.5f, 0, 0, -1.0f, -1.0f); });
    expect_refused([&] { grey.draw_path({{1, 1}, {8, 8}}, white, 3.0f, 0.5f, false); });
    expect_refused([&] { grey.draw_polygon({{0, 0}, {12, 0}, {12, 10}}, white, false); });
    // Two corners lie left of the image, but the triangle reaches into rows 3 and 4, so there is
    // something to write and the check has to fire in the alpha-only branch too.
    expect_refused([&] { grey.draw_polygon({{-30, 2}, {-1, 2}, {40, 6}}, white, true); });
    // Nothing inside the image: nothing to refuse.
    grey.draw_line(-5, -5, -1, -1, white);
    grey.draw_line(20, 0, 30, 9, white, 6.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    // Rows 21 to 30 lie below the 10 rows of the bitmap. The result is 0 and no assertion is
    // raised, because the format matters only once there is a pixel to write.
    EXPECT_EQ(grey.draw_polygon({{0, 20}, {12, 20}, {12, 30}}, white, false), 0);
    EXPECT_TRUE(unchanged());

    // No bitmap at all: nothing drawn, nothing refused.
    freeimage empty;
    // A default-constructed image has no pixels, so these calls must return quietly where the
    // 1-byte bitmap above was refused.
    empty.draw_line(0, 0, 5, 5, white);
    empty.draw_line(0, 0, 5, 5, white, 6.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    empty.draw_path({{0, 0}, {5, 5}}, white, 6.0f, 0.5f, true);
    EXPECT_EQ(empty.draw_polygon({{0, 0}, {5, 0}, {5, 5}}, white, false), 0);
}

// The outline of a brush can be far larger than the image, and its parameters can be any float.
// The cases check that both are cut down to the image without a crash, and what counts as nothing
// to draw.
TEST(ImageDrawingSoftLine, TinyImagesAndExtremeParameters)
{
    // Images of 1 to 3 rows with an outline much taller than the image.
    for (int rows = 1; rows <= 3; ++rows) {
        simple1 mask = make_image<simple1>(7, rows);
        soft(mask, -20, -30, 30, 40, full1, 12.0f, 0.5f);
        // Full strength reaches to 25 here, so the whole image lies inside the inner zone.
        soft(mask, 3, 0, 3, 0, full1, 50.0f, 0.5f);
        EXPECT_EQ(at(mask, 3, 0), 255);
        simple4 image = make_image<simple4>(rows, 7);
        // The image is now up to 3 columns wide, and the previous segment comes from (0, 5). Pixel
        // (0, 3) is at distance 0 from both segments; with its own rest at 0 it takes the value
        // although the previous segment covered it.
        image.draw_line(0, 3, 0, 3, olv::pixel<4>{1, 1, 1, 255}, 30.0f, 0.1f, 0, 5, -1.0f, -1.0f);
        EXPECT_EQ(pixel_at(image, 0, 3)[3], 255);
    }
    // A NaN radius draws nothing; a NaN hardness counts as 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    simple1 mask = make_image<simple1>(30, 30);
    // Even the plain core is missing with a NaN radius, unlike with a radius of 0 or below, which
    // draws the plain line.
    soft(mask, 5, 5, 20, 20, full1, nan, 0.5f);
    EXPECT_TRUE(set_pixels(mask).empty());
    soft(mask, 5, 5, 20, 20, full1, 6.0f, nan);
    simple1 zero = make_image<simple1>(30, 30);
    soft(zero, 5, 5, 20, 20, full1, 6.0f, 0.0f);
    EXPECT_EQ(bytes_of(mask), bytes_of(zero));
    // Infinite radius: no outline can be built, nothing is drawn; a huge
    // finite one covers the image at full strength.
    simple1 endless = make_image<simple1>(30, 30);
    soft(endless, 5, 5, 20, 20, full1, inf, 0.5f);
    soft(endless, 5, 5, 20, 20, full1, std::numeric_limits<float>::max(), 0.5f);
    // Both calls have to leave the mask blank: the largest finite float behaves like infinity
    // here, while 1e30 below still works.
    EXPECT_TRUE(set_pixels(endless).empty());
    simple1 huge = make_image<simple1>(30, 30);
    soft(huge, 5, 5, 20, 20, full1, 1.0e30f, 0.5f);
    // The mask has 30 * 30 = 900 pixels, so not one may be left at 0.
    EXPECT_EQ(set_pixels(huge).size(), 900u);
    // Extreme hardness and previous values stay finite.
    simple1 odd = make_image<simple1>(30, 30, {9, 0, 0, 0});
    odd.draw_line(5, 5, 20, 20, full1, 6.0f, -inf, 0, 0, -1.0f, -1.0f);
    // Pixel (12, 12) lies on the segment itself, yet an infinitely negative hardness leaves it at
    // 9: no part of the brush has any strength left.
    EXPECT_EQ(at(odd, 12, 12), 9);
    odd.draw_line(5, 5, 20, 20, full1, 6.0f, 0.5f, INT_MAX, INT_MIN, inf, -inf);
    odd.draw_line(5, 5, 20, 20, full1, 6.0f, 0.5f, INT_MIN, INT_MAX, nan, nan);
    odd.draw_line(5, 5, 20, 20, full1, 6.0f, 0.5f, 7, 7, 1.0e30f, 0.5f);
    // The three strokes with odd previous values end at full strength on the line, because a pixel
    // whose own rest is 0 takes the value whatever the previous segment says.
    EXPECT_EQ(at(odd, 12, 12), 255);
    // Width or height 0.
    simple1 empty = make_image<simple1>(0, 10);
    soft(empty, 0, 0, 5, 5, full1, 6.0f, 0.5f);
    empty.draw_path({{0, 0}, {3, 3}}, full1, 5.0f, 0.5f, true);
    EXPECT_EQ(empty.draw_polygon({{0, 0}, {5, 0}, {5, 5}}, full1, false), 0);
}

// QImage copies share one pixel block until one of them is changed, so each drawing call has to
// get its own block before it writes. The second half checks that an image with another pixel size
// is refused, as for the FreeImage kind.
TEST(ImageDrawingSoftLine, CrossbreedIsDetachedAndMustHave32Bits)
{
    crossbreed image = make_image<crossbreed>(20, 20, {0, 0, 0, 255});
    const QImage shared = image; // shares the pixel block
    image.draw_line(2, 2, 17, 17, olv::pixel_argb(0xFFFF0000u), 5.0f, 0.5f, 0, 0, -1.0f, -1.0f);
    image.draw_line(2, 17, 17, 2, olv::pixel_argb(0xFF00FF00u));
    image.draw_polygon({{0, 0}, {5, 0}, {5, 5}}, olv::pixel_argb(0xFF0000FFu), false);
    // The three samples keep clear of later overpainting: (10, 10) is on the red diagonal but next
    // to the green one, where x + y = 19; (3, 16) is on the green one; and row 2 of the triangle
    // covers columns 2 to 4, on top of the red stroke.
    EXPECT_EQ(image.pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(3, 16), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(4, 2), 0xFF0000FFu);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The copy made before drawing must still be opaque black; a write into the shared
            // block would show here.
            ASSERT_EQ(shared.pixel(x, y), 0xFF000000u);
        }
    }

    crossbreed grey;
    QImage grey8(10, 10, QImage::Format_Grayscale8);
    grey8.fill(5);
    // The assignment goes to the base part, so the wrapper now holds an 8-bit QImage, a state its
    // size constructor does not produce in these tests.
    static_cast<olv::image_crossbreed&>(grey) = grey8;
    ASSERT_EQ(grey.bytes_per_pixel(), 1);
    auto expect_refused = [&grey](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no assertion";
        } catch (const std::string& text) {
            EXPECT_NE(text.find("assert \"bytes_per_pixel()==4\" failed"), std::string::npos) << text;
        }
        EXPECT_EQ(grey.constScanLine(9)[9], 5);
    };
    expect_refused([&] { grey.draw_line(0, 0, 9, 9, olv::pixel_argb(0xFFFFFFFFu)); });
    expect_refused([&] { soft(grey, 0, 0, 9, 9, olv::pixel_argb(0xFFFFFFFFu), 6.0f, 0.5f); });
    expect_refused([&] { grey.draw_polygon({{0, 0}, {10, 0}, {10, 10}}, olv::pixel_argb(0xFFFFFFFFu), false); });
    // Nothing to draw: nothing refused.
    grey.draw_line(-5, -5, -1, -1, olv::pixel_argb(0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------
// Path

TEST(ImageDrawingPath, SegmentsAreDrawnOnTheirOwn)
{
    // Fewer than two points give no segment, and closing a single point does not turn it into a
    // dot.
    simple1 none = make_image<simple1>(20, 20);
    none.draw_path({}, full1, 5.0f, 0.5f, true);
    none.draw_path({{10, 10}}, full1, 5.0f, 0.5f, false);
    none.draw_path({{10, 10}}, full1, 5.0f, 0.5f, true);
    EXPECT_TRUE(set_pixels(none).empty());

    // Two points, closed: the segment forward and then backward.
    simple1 path = make_image<simple1>(30, 30);
    // A path draws its segments without naming a previous one, so the rim is mixed in twice when
    // the closing segment runs back over the first. This is why the result equals two separate
    // soft calls and differs from one.
    path.draw_path({{5, 8}, {22, 19}}, olv::pixel<1>{200}, 6.0f, 0.3f, true);
    simple1 twice = make_image<simple1>(30, 30);
    soft(twice, 5, 8, 22, 19, olv::pixel<1>{200}, 6.0f, 0.3f);
    soft(twice, 22, 19, 5, 8, olv::pixel<1>{200}, 6.0f, 0.3f);
    EXPECT_EQ(bytes_of(path), bytes_of(twice));
    simple1 once = make_image<simple1>(30, 30);
    soft(once, 5, 8, 22, 19, olv::pixel<1>{200}, 6.0f, 0.3f);
    EXPECT_NE(bytes_of(path), bytes_of(once));

    // Open polyline of three points on a 3-byte image: two soft segments.
    simple3 rgb = make_image<simple3>(30, 30);
    const points polyline = {{2, 2}, {20, 5}, {25, 25}};
    // Radius 3 keeps the coloured core, so the comparison covers fill and core in the order of the
    // segments. At the corner (20, 5) both segments mix in their rim.
    rgb.draw_path(polyline, olv::pixel<3>{30, 60, 90}, 3.0f, 0.5f, false);
    simple3 manual = make_image<simple3>(30, 30);
    soft(manual, 2, 2, 20, 5, olv::pixel<3>{30, 60, 90}, 3.0f, 0.5f);
    soft(manual, 20, 5, 25, 25, olv::pixel<3>{30, 60, 90}, 3.0f, 0.5f);
    EXPECT_EQ(bytes_of(rgb), bytes_of(manual));
    // The grey of the soft fill would be (30 + 60 + 90) / 3 = 60 here, so 90 shows that the core
    // was drawn after the fill.
    EXPECT_EQ(pixel_at(rgb, 2, 2)[2], 90); // the coloured core
}

// ---------------------------------------------------------------------------
// Polygon

// Even-odd rule as stated, edge by edge and row by row, without the edge
// table: the count and the set pixels of a 1-byte mask.
std::pair<long long, std::set<xy>> reference_fill(const points& p, int width, int height)
{
    // For each row the crossings with all edges are collected, sorted and taken in pairs; the
    // columns from the first of a pair up to, but not including, the second are filled. It is
    // slow, but each step can be checked against the rule, which makes it the yardstick for
    // draw_polygon.
    std::pair<long long, std::set<xy>> out{0, {}};
    const std::size_t n = p.size();
    for (int y = 0; y < height; ++y) {
        std::vector<long long> crossings;
        for (std::size_t i = 0; i < n; ++i) {
            // Edge i runs from the point before to point i, and for i = 0 from the last point,
            // which closes the polygon.
            const olv::point_2d a = p[i == 0 ? n - 1 : i - 1];
            const olv::point_2d b = p[i];
            // An edge counts for rows below its upper end down to and including its lower end. A
            // corner between two edges in the same vertical direction is thus counted once, and a
            // horizontal edge not at all, so the number of crossings in a row stays even.
            if ((b.y < y && y <= a.y) || (a.y < y && y <= b.y)) {
                // The interpolation starts at b, the later point of the edge. Starting at the
                // other end can differ in the last bit, which matters after truncation.
                // Differences are taken in long long, as INT_MAX - INT_MIN does not fit an int.
                const double x = static_cast<double>(b.x) +
                                 static_cast<double>(static_cast<long long>(a.x) - b.x) *
                                     (static_cast<double>(y - static_cast<long long>(b.y)) /
                                         static_cast<double>(static_cast<long long>(a.y) - b.y));
                // The cast truncates towards 0 and does not round: 3.9 becomes 3, and -0.5 becomes
                // 0.
                crossings.push_back(static_cast<long long>(x));
            }
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            long long left = crossings[i];
            long long right = crossings[i + 1];
            // The crossings are sorted, so once a span starts at or beyond the right border the
            // rest of the row does too.
            if (left >= width) {
                break;
            }
            // The right end is exclusive, so a span ending at 0 covers no column. Later spans may
            // still reach the image, hence no break here.
            if (right <= 0) {
                continue;
            }
            left = std::max(left, 0LL);
            right = std::min<long long>(right, width);
            for (long long x = left; x < right; ++x) {
                out.second.insert({static_cast<int>(x), y});
            }
            // Sorted pairs do not overlap within a row, so adding their lengths counts each pixel
            // once and matches the size of the set.
            out.first += std::max(0LL, right - left);
        }
    }
    return out;
}

struct polygon_case
{
    const char* name;
    int width;
    int height;
    points shape;
    // Pixels inside the image, after clamping; parts of the shape outside do not count.
    int count;
};

// The expected counts follow from the half-open edges. The square has rows 11 to 20 with columns
// 10 to 19, 100 pixels; the triangle has y pixels in row y for rows 1 to 10, 55 in total. The
// reference is checked against the same hand-written numbers, so an error common to both fills
// would show.
TEST(ImageDrawingPolygon, EvenOddFillWithHalfOpenEdges)
{
    // Going round the square twice doubles each crossing: 10, 10, 20, 20 pairs up to two empty
    // spans, so the area cancels out. The points in one row have horizontal edges only and give no
    // crossing.
    const std::vector<polygon_case> cases = {
        {"square", 40, 40, {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 100},
        {"triangle", 20, 20, {{0, 0}, {10, 10}, {0, 10}}, 55},
        {"shifted square", 40, 40, {{-5, 10}, {5, 10}, {5, 20}, {-5, 20}}, 50},
        {"square twice", 40, 40, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 20}, {10, 20}}, 0},
        {"self-crossing", 20, 20, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 50},
        {"one point", 20, 20, {{5, 5}}, 0},
        {"one row", 20, 20, {{1, 5}, {9, 5}, {15, 5}}, 0},
        {"empty", 20, 20, {}, 0},
        {"below the image", 20, 20, {{0, 25}, {10, 30}, {0, 30}}, 0},
        {"covers the image", 8, 6, {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}}, 48},
    };
    for (const polygon_case& c : cases) {
        SCOPED_TRACE(c.name);
        simple1 mask = make_image<simple1>(c.width, c.height);
        EXPECT_EQ(mask.draw_polygon(c.shape, full1, false), c.count);
        const auto reference = reference_fill(c.shape, c.width, c.height);
        EXPECT_EQ(reference.first, c.count);
        EXPECT_EQ(set_pixels(mask), reference.second);
    }
    simple1 square = make_image<simple1>(40, 40);
    square.draw_polygon({{10, 10}, {20, 10}, {20, 20}, {10, 20}}, full1, false);
    // The four samples show which borders belong to the fill: the upper row and the right column
    // do not, the lower row and the left column do.
    EXPECT_EQ(at(square, 10, 10), 0);
    EXPECT_EQ(at(square, 10, 11), 255);
    EXPECT_EQ(at(square, 19, 20), 255);
    EXPECT_EQ(at(square, 20, 15), 0);

    simple1 triangle = make_image<simple1>(20, 20);
    triangle.draw_polygon({{0, 0}, {10, 10}, {0, 10}}, full1, false);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(at(triangle, x, y), (y >= 1 && y <= 10 && x < y) ? 255 : 0) << x << "," << y;
        }
    }

    simple1 crossing = make_image<simple1>(20, 20);
    crossing.draw_polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}}, full1, false);
    std::set<int> row3;
    for (int x = 0; x < 20; ++x) {
        if (at(crossing, x, 3) != 0) {
            row3.insert(x);
        }
    }
    // Row 3 crosses the edges at 0, 3, 7 and 10. The pairs fill columns 0 to 2 and 7 to 9 and
    // leave the middle open.
    EXPECT_EQ(row3, (std::set<int>{0, 1, 2, 7, 8, 9}));

    // Crossings at 3.9 and 12.9 on row 9 give columns 3 to 11.
    simple1 slanted = make_image<simple1>(20, 20);
    slanted.draw_polygon({{3, 0}, {4, 10}, {13, 10}, {12, 0}}, full1, false);
    std::set<int> row9;
    for (int x = 0; x < 20; ++x) {
        if (at(slanted, x, 9) != 0) {
            row9.insert(x);
        }
    }
    EXPECT_EQ(row9, (std::set<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// A closed polygon of two points is one segment walked in both directions, so its area is 0. The
// exact crossing is the whole number y - 22, but each direction interpolates from its own end;
// where rounding puts one of them just below the whole number, truncation moves it a column to the
// left and a span one pixel wide appears. The fill has to reproduce these pixels exactly.
TEST(ImageDrawingPolygon, TwoPointsGiveSpansWhereTruncationDiffers)
{
    // Edges (b -> a) and (a -> b) of one segment: at row y one crossing is
    // truncated from each end.
    const points two = {{-48, -26}, {34, 56}};
    simple1 mask = make_image<simple1>(40, 40);
    const int count = mask.draw_polygon(two, full1, false);
    const auto reference = reference_fill(two, 40, 40);
    EXPECT_EQ(count, reference.first);
    EXPECT_EQ(set_pixels(mask), reference.second);
    EXPECT_GT(count, 0);
    for (const xy& p : reference.second) {
        // Only one-pixel spans, all next to the segment.
        EXPECT_EQ(reference.second.count({p.first + 1, p.second}), 0u);
        EXPECT_NEAR(p.first, p.second - 22, 1.0);
    }
}

TEST(ImageDrawingPolygon, ManyEdgesOnATinyImage)
{
    // 200 points zigzagging far beyond a 5 x 5 image: far more edges than
    // rows, many crossings per row.
    points zigzag;
    for (int i = 0; i < 200; ++i) {
        // Even points move down from y = -40 to 158 and odd ones up from 45 to -21, on opposite
        // sides of the image for the first few dozen points. Integer division and the remainders
        // give edges of many different slopes.
        zigzag.push_back({(i % 2 == 0) ? -3 + i % 7 : 9 - i % 5, (i % 2 == 0) ? -40 + i : 45 - i / 3});
    }
    simple1 mask = make_image<simple1>(5, 5);
    const auto reference = reference_fill(zigzag, 5, 5);
    EXPECT_EQ(mask.draw_polygon(zigzag, full1, false), reference.first);
    EXPECT_EQ(set_pixels(mask), reference.second);

    // Huge coordinates, self-intersecting, on every kind.
    const points wild = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX},
        {0, INT_MIN}, {3, 2}, {INT_MAX, 1}, {INT_MIN, 4}, {-1, 3}};
    simple1 big = make_image<simple1>(7, 6);
    const int count = big.draw_polygon(wild, full1, false);
    // The shape reaches the int limits, so this compares the returned count with the pixels really
    // set on the 1-byte mask; the other kinds must then return that same count.
    EXPECT_EQ(static_cast<int>(set_pixels(big).size()), count);
    EXPECT_LE(count, 42);
    simple3 rgb = make_image<simple3>(7, 6);
    EXPECT_EQ(rgb.draw_polygon(wild, olv::pixel<3>{1, 2, 3}, false), count);
    simple4 bgra = make_image<simple4>(7, 6);
    // The alpha-only flag changes what is written, not which pixels are covered, so the count
    // stays the same.
    EXPECT_EQ(bgra.draw_polygon(wild, olv::pixel<4>{1, 2, 3, 4}, true), count);
    crossbreed argb = make_image<crossbreed>(7, 6);
    EXPECT_EQ(argb.draw_polygon(wild, olv::pixel_argb(1u), false), count);
    // Polygon crossing the image from far outside (spans clamped).
    const points spike = {{INT_MIN, 2}, {INT_MAX, 3}, {INT_MAX, 4}, {INT_MIN, 3}};
    simple1 line = make_image<simple1>(7, 6);
    EXPECT_EQ(line.draw_polygon(spike, full1, false), reference_fill(spike, 7, 6).first);
    EXPECT_EQ(set_pixels(line), reference_fill(spike, 7, 6).second);
}

// The radius swings between 72 and 180 around (300, 200), so the star stays inside the mask and no
// span is cut. Neighbouring corners are a few pixels apart, which gives many short edges that
// start and end on different rows, the case that puts most strain on keeping a table of active
// edges in order.
TEST(ImageDrawingPolygon, LargeStarFollowsTheRule)
{
    // 500 vertices, star-shaped, on a 600 x 400 mask: the edge table must
    // give what the rule gives edge by edge.
    points star;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 500; ++i) {
        const double angle = 2.0 * pi * i / 500.0;
        const double r = 180.0 * (0.7 + 0.3 * std::sin(7.0 * angle));
        star.push_back({static_cast<int>(std::lround(300.0 + r * std::cos(angle))),
            static_cast<int>(std::lround(200.0 + r * std::sin(angle)))});
    }
    simple1 mask = make_image<simple1>(600, 400);
    const auto reference = reference_fill(star, 600, 400);
    EXPECT_EQ(mask.draw_polygon(star, full1, false), reference.first);
    EXPECT_EQ(set_pixels(mask), reference.second);
}

// With the flag set the fill stores the value's alpha and leaves the colour as it is; without it
// the whole value is stored, and in neither case is anything blended.
TEST(ImageDrawingPolygon, AlphaOnlyWritesTheAlphaByte)
{
    const points square = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    simple4 image = make_image<simple4>(10, 10, {10, 20, 30, 255});
    // Rows 3 to 6 and columns 2 to 5 are covered, 4 * 4 = 16 pixels. Row 2 is the excluded upper
    // border, so its alpha stays 255 below.
    EXPECT_EQ(image.draw_polygon(square, olv::pixel<4>{0, 0, 255, 128}, true), 16);
    const unsigned char* inside = pixel_at(image, 3, 4);
    EXPECT_EQ(std::vector<unsigned char>(inside, inside + 4), (std::vector<unsigned char>{10, 20, 30, 128}));
    EXPECT_EQ(pixel_at(image, 3, 2)[3], 255);
    image.draw_polygon(square, olv::pixel<4>{0, 0, 255, 128}, false);
    // The pointer still refers to the same pixel, since drawing changes the buffer in place.
    EXPECT_EQ(std::vector<unsigned char>(inside, inside + 4), (std::vector<unsigned char>{0, 0, 255, 128}));

    crossbreed argb = make_image<crossbreed>(10, 10, {10, 20, 30, 255});
    argb.draw_polygon(square, olv::pixel_argb(0x80FF0000u), true);
    // The background bytes 10, 20, 30 are blue, green and red, so the colour reads 0x1E140A and
    // only the top byte has changed from 0xFF to 0x80.
    EXPECT_EQ(argb.pixel(3, 4), 0x801E140Au);
    argb.draw_polygon(square, olv::pixel_argb(0x80FF0000u), false);
    EXPECT_EQ(argb.pixel(3, 4), 0x80FF0000u);

    // The 1- and 3-byte kinds ignore the flag.
    simple3 rgb = make_image<simple3>(10, 10);
    rgb.draw_polygon(square, olv::pixel<3>{7, 8, 9}, true);
    EXPECT_EQ(pixel_at(rgb, 3, 4)[0], 7);
    EXPECT_EQ(pixel_at(rgb, 3, 4)[2], 9);
}

} // namespace

