#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/image_straighten.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using simple1 = olv::image_unified<olv::image_simple<1, unsigned char>>;
using simple3 = olv::image_unified<olv::image_simple<3, unsigned char>>;
using simple4 = olv::image_unified<olv::image_simple<4, unsigned char>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

// The angle the estimate gives for a typical slope m (float atan, degrees via
// double).
float degrees_of(float m)
{
    return static_cast<float>(static_cast<double>(std::atan(m)) / 3.141592653589793 * 180.0);
}

// ---------------------------------------------------------------------------
// median_average

struct median_case
{
    const char* name;
    std::vector<float> values;
    float expected;
};

TEST(MedianAverage, MeanOfTheSortedMiddleWindow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<median_case> cases = {
        // The window ends at 3 * (n / 4): below the middle when n is not a
        // multiple of 4.
        {"one to ten shuffled", {7, 2, 10, 1, 9, 3, 8, 4, 6, 5}, 4.5f},
        {"four values", {7, 1, 3, 5}, 4.0f},
        {"five values", {50, -1, 2, 3, 4}, 2.5f},
        {"seven values", {70, 60, 50, 40, 30, 20, 10}, 25.0f},
        {"eight values", {8, 7, 6, 5, 4, 3, 2, 1}, 4.5f},
        {"negative values", {-4, -1, -3, -2}, -2.5f},
        {"equal values", {0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, 0.25f},
        // Fewer than four values: the mean of all of them.
        {"none", {}, 0.0f},
        {"one value", {-2.5f}, -2.5f},
        {"two values", {1, 2}, 1.5f},
        {"three values", {6, 1, 2}, 3.0f},
        // NaNs sort after every number.
        {"a NaN among five", {nan, 4, 1, 3, 2}, 2.5f},
    };
    for (const median_case& c : cases) {
        EXPECT_FLOAT_EQ(olv::median_average(c.values), c.expected) << c.name;
    }
}

TEST(MedianAverage, SumsInFloatFromTheLowerEnd)
{
    // Window (indices 2 to 5): 1, 1, 1, 2^24. From the lower end the sum is
    // 3 + 2^24, which rounds to 2^24 + 4; from the upper end every 1 is
    // lost against 2^24.
    const float big = 16777216.0f;
    const std::vector<float> values = {1e30f, 1, -9, 1, big, 1e30f, -10, 1};
    float upwards = 0.0f;
    for (float v : {1.0f, 1.0f, 1.0f, big}) {
        upwards += v;
    }
    float downwards = 0.0f;
    for (float v : {big, 1.0f, 1.0f, 1.0f}) {
        downwards += v;
    }
    ASSERT_NE(upwards, downwards);
    EXPECT_EQ(olv::median_average(values), upwards / 4.0f);
}

TEST(MedianAverage, TakesTheValuesByValue)
{
    const std::vector<float> values = {3, 1, 2, 0};
    EXPECT_FLOAT_EQ(olv::median_average(values), 1.5f);
    EXPECT_EQ(values, (std::vector<float>{3, 1, 2, 0}));
}

// ---------------------------------------------------------------------------
// Image kinds

// Makes images of one kind and paints pixels: colour bytes in memory order
// (the 1-byte kind keeps the first) and an alpha for the 4-byte kinds.
template <typename Image>
struct kind;

template <>
struct kind<simple1>
{
    static simple1 make(int w, int h) { return simple1(w, h, true); }
    static void set(simple1& im, int x, int y, std::array<int, 3> bytes, int)
    {
        im.data[static_cast<std::ptrdiff_t>(y) * im.width + x] = static_cast<unsigned char>(bytes[0]);
    }
};

template <>
struct kind<simple3>
{
    static simple3 make(int w, int h) { return simple3(w, h, true); }
    static void set(simple3& im, int x, int y, std::array<int, 3> bytes, int)
    {
        unsigned char* p = im.data + (static_cast<std::ptrdiff_t>(y) * im.width + x) * 3;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<unsigned char>(bytes[c]);
        }
    }
};

template <>
struct kind<simple4>
{
    static simple4 make(int w, int h) { return simple4(w, h, true); }
    static void set(simple4& im, int x, int y, std::array<int, 3> bytes, int alpha)
    {
        unsigned char* p = im.data + (static_cast<std::ptrdiff_t>(y) * im.width + x) * 4;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<unsigned char>(bytes[c]);
        }
        p[3] = static_cast<unsigned char>(alpha);
    }
};

template <>
struct kind<crossbreed>
{
    static crossbreed make(int w, int h) { return crossbreed(w, h, true); }
    static void set(crossbreed& im, int x, int y, std::array<int, 3> bytes, int alpha)
    {
        unsigned char* p = im.scanLine(y) + static_cast<std::ptrdiff_t>(x) * 4;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<unsigned char>(bytes[c]);
        }
        p[3] = static_cast<unsigned char>(alpha);
    }
};

template <>
struct kind<freeimage>
{
    static freeimage make(int w, int h) { return freeimage(w, h, true); }
    static void set(freeimage& im, int x, int y, std::array<int, 3> bytes, int alpha)
    {
        unsigned char* p = im.data_row(y) + static_cast<std::ptrdiff_t>(x) * 4;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<unsigned char>(bytes[c]);
        }
        p[3] = static_cast<unsigned char>(alpha);
    }
};

// Foreground pixels are white with alpha 0, so that a kind reading the alpha
// would see them differ from the opaque black background.
template <typename Image>
void put_foreground(Image& im, int x, int y)
{
    kind<Image>::set(im, x, y, {255, 255, 255}, 0);
}

template <typename Image>
class CorrectRotation : public testing::Test
{
};

using image_kinds = testing::Types<simple1, simple3, simple4, crossbreed, freeimage>;
TYPED_TEST_SUITE(CorrectRotation, image_kinds);

TYPED_TEST(CorrectRotation, LeaningBandsGiveTheirAngle)
{
    struct band_case
    {
        const char* name;
        int (*first_column)(int y);
        float expected;
    };
    const band_case cases[] = {
        {"one column right per row", [](int y) { return y; }, 45.0f},
        {"one column left per row", [](int y) { return 150 - y; }, -45.0f},
        {"one column right every 15 rows", [](int y) { return 20 + y / 15; }, 3.814f},
        {"vertical bar", [](int) { return 60; }, 0.0f},
    };
    for (const band_case& c : cases) {
        TypeParam im = kind<TypeParam>::make(200, 100);
        for (int y = 0; y < 100; ++y) {
            for (int x = c.first_column(y); x <= c.first_column(y) + 10; ++x) {
                put_foreground(im, x, y);
            }
        }
        EXPECT_NEAR(im.correct_rotation(QRect()), c.expected, 0.0005f) << c.name;
    }
}

// Rows 1, 16, ..., 91 of a 100-row image carry one foreground pixel each (the
// centre); every other row carries foreground that must not count.
TYPED_TEST(CorrectRotation, UsesTheMiddleOfTheSortedSlopesOfTheSampledRows)
{
    const int sampled[] = {1, 16, 31, 46, 61, 76, 91};
    const int centres[] = {10, 25, 55, 55, 100, 103, 110};
    TypeParam im = kind<TypeParam>::make(200, 100);
    for (int y = 0; y < 100; ++y) {
        if (std::find(std::begin(sampled), std::end(sampled), y) == std::end(sampled)) {
            put_foreground(im, (y * 37) % 199, y);
        }
    }
    for (int i = 0; i < 7; ++i) {
        put_foreground(im, centres[i], sampled[i]);
    }
    // Slopes 1, 2, 0, 3, 0.2, 0.4667: sorted, the second and third smallest.
    const float m = (3.0f / 15.0f + 7.0f / 15.0f) / 2.0f;
    EXPECT_FLOAT_EQ(im.correct_rotation(QRect()), degrees_of(m));
}

TYPED_TEST(CorrectRotation, SkippedRowsWidenTheStep)
{
    // Rows 1 and 31 have foreground, row 16 none: one slope over 30 rows.
    TypeParam im = kind<TypeParam>::make(200, 100);
    put_foreground(im, 40, 1);
    put_foreground(im, 50, 31); // centre (50 + 70) / 2 = 60
    put_foreground(im, 70, 31);
    // The one slope is 20 / 30; fewer than four slopes average them all.
    EXPECT_FLOAT_EQ(im.correct_rotation(QRect(0, 0, 200, 40)), degrees_of(20.0f / 30.0f));
}

TYPED_TEST(CorrectRotation, IgnoresTheRegionsRightColumnTopRowAndTwoLowestRows)
{
    // Region columns 10 .. 150, rows 5 .. 82: rows 6, 21, 36, 51, 66 are
    // sampled; row 81 (bottom - 1) would be next.
    const QRect region(QPoint(10, 5), QPoint(150, 82));
    const int sampled[] = {6, 21, 36, 51, 66};
    const int centres[] = {20, 50, 60, 90, 95};
    TypeParam im = kind<TypeParam>::make(200, 100);
    for (int i = 0; i < 5; ++i) {
        put_foreground(im, centres[i], sampled[i]);
    }
    // Slopes 2, 2/3, 2, 1/3: sorted, the second and third smallest.
    const float m = (10.0f / 15.0f + 30.0f / 15.0f) / 2.0f;
    EXPECT_FLOAT_EQ(im.correct_rotation(region), degrees_of(m)) << "without noise";

    // The right column on every row, the top row, the two lowest rows, and
    // everything outside the region.
    for (int y = 0; y < 100; ++y) {
        put_foreground(im, 150, y);
        put_foreground(im, 5, y);
        put_foreground(im, 180, y);
    }
    for (int x = 0; x < 200; ++x) {
        for (int y : {0, 4, 5, 81, 82, 83, 99}) {
            put_foreground(im, x, y);
        }
    }
    EXPECT_FLOAT_EQ(im.correct_rotation(region), degrees_of(m)) << "with noise";
}

TYPED_TEST(CorrectRotation, ClampsTheRegionIntoTheImage)
{
    TypeParam im = kind<TypeParam>::make(200, 100);
    for (int y = 0; y < 100; ++y) {
        // Foreground in the image's last column shifts the centre unless
        // that column is the clamped right edge.
        put_foreground(im, 199, y);
        put_foreground(im, y, y);
    }
    const float whole = im.correct_rotation(QRect());
    EXPECT_FLOAT_EQ(whole, 45.0f);
    EXPECT_FLOAT_EQ(im.correct_rotation(QRect(-50, -50, 400, 400)), whole);
    EXPECT_FLOAT_EQ(im.correct_rotation(QRect(0, 0, 200, 100)), whole);
}

TYPED_TEST(CorrectRotation, GivesZeroWithoutSampledRowsOrForeground)
{
    TypeParam im = kind<TypeParam>::make(200, 100);
    EXPECT_EQ(im.correct_rotation(QRect()), 0.0f) << "no foreground";
    for (int y = 0; y < 100; ++y) {
        put_foreground(im, y, y);
    }
    // Three rows (10 .. 12): the first candidate, row 11, is not below
    // bottom - 1.
    EXPECT_EQ(im.correct_rotation(QRect(0, 10, 200, 3)), 0.0f);
    // Clamped into the last three rows.
    EXPECT_EQ(im.correct_rotation(QRect(0, 97, 200, 50)), 0.0f);
    // One sampled row: a centre but no slope.
    EXPECT_EQ(im.correct_rotation(QRect(0, 10, 200, 4)), 0.0f);
    // A single column: its only column is the never examined right one.
    EXPECT_EQ(im.correct_rotation(QRect(50, 0, 1, 100)), 0.0f);
    // An inverted region: no columns from left to right - 1.
    EXPECT_EQ(im.correct_rotation(QRect(QPoint(150, 0), QPoint(20, 99))), 0.0f);

    TypeParam empty;
    EXPECT_EQ(empty.correct_rotation(QRect()), 0.0f);
    EXPECT_EQ(empty.correct_rotation(QRect(0, 0, 10, 10)), 0.0f);
}

// On every sampled row a clear foreground pixel moves two columns per row
// (63.4 degrees); a borderline pixel in column 0 halves the centres' motion
// (45 degrees) when it counts as foreground.
template <typename Image>
float lean_with_borderline(std::array<int, 3> borderline)
{
    Image im = kind<Image>::make(300, 100);
    for (int y = 0; y < 100; ++y) {
        put_foreground(im, 40 + 2 * y, y);
        kind<Image>::set(im, 0, y, borderline, 255);
    }
    return im.correct_rotation(QRect());
}

TEST(CorrectRotationForeground, ThresholdsByKind)
{
    const float counted = 45.0f;
    const float ignored = degrees_of(2.0f);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple1>({128, 0, 0}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple1>({129, 0, 0}), counted);

    // Byte sums 386 and 387: 386 / 3 = 128 in integer division, 128.67
    // rounded is 129; 385 / 3.0 rounds to 128.
    EXPECT_FLOAT_EQ(lean_with_borderline<simple3>({128, 129, 129}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple3>({129, 129, 129}), counted);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple4>({128, 128, 129}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple4>({128, 129, 129}), counted);
    EXPECT_FLOAT_EQ(lean_with_borderline<crossbreed>({128, 129, 129}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<crossbreed>({129, 129, 129}), counted);
    EXPECT_FLOAT_EQ(lean_with_borderline<freeimage>({128, 129, 129}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<freeimage>({129, 129, 129}), counted);

    // One bright channel is not enough where the mean is taken.
    EXPECT_FLOAT_EQ(lean_with_borderline<simple3>({255, 0, 0}), ignored);
    EXPECT_FLOAT_EQ(lean_with_borderline<simple4>({0, 0, 255}), ignored);
}

TEST(CorrectRotationForeground, AlphaPlaysNoPart)
{
    // Opaque white on transparent black and transparent white on opaque
    // black give the same estimate.
    simple4 a = kind<simple4>::make(200, 100);
    crossbreed b = kind<crossbreed>::make(200, 100);
    std::fill(a.data, a.data + a.size * 4, 0);
    b.fill(0u);
    for (int y = 0; y < 100; ++y) {
        kind<simple4>::set(a, y, y, {255, 255, 255}, 255);
        kind<crossbreed>::set(b, y, y, {255, 255, 255}, 255);
    }
    EXPECT_FLOAT_EQ(a.correct_rotation(QRect()), 45.0f);
    EXPECT_FLOAT_EQ(b.correct_rotation(QRect()), 45.0f);
}

TEST(CorrectRotationForeground, QImageOfAnotherDepthGivesZero)
{
    // Reading 4 bytes per pixel would run past these rows.
    for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_RGB888, QImage::Format_RGB16}) {
        QImage source(200, 100, format);
        source.fill(Qt::black);
        for (int y = 0; y < 100; ++y) {
            source.setPixelColor(y, y, Qt::white);
        }
        crossbreed im;
        static_cast<olv::image_crossbreed&>(im) = source;
        ASSERT_NE(im.bytes_per_pixel(), 4);
        EXPECT_EQ(im.correct_rotation(QRect()), 0.0f) << format;
    }
}

TEST(CorrectRotationForeground, FreeImageBitmapOfAnotherDepthGivesZero)
{
    for (int bytes : {1, 3, 8}) {
        freeimage im = kind<freeimage>::make(200, 100);
        for (int y = 0; y < 100; ++y) {
            put_foreground(im, y, y);
        }
        ASSERT_FLOAT_EQ(im.correct_rotation(QRect()), 45.0f);
        im.set_bytes_per_pixel(bytes);
        ASSERT_EQ(im.bytes_per_pixel(), bytes);
        EXPECT_EQ(im.correct_rotation(QRect()), 0.0f) << bytes << " bytes per pixel";
    }
}

TEST(CorrectRotationForeground, LeavesTheImageUnchangedAndSharedPixelsAlone)
{
    crossbreed im = kind<crossbreed>::make(64, 64);
    for (int y = 0; y < 64; ++y) {
        put_foreground(im, y, y);
    }
    const QImage shared = im;
    const crossbreed before(im);
    EXPECT_FLOAT_EQ(im.correct_rotation(QRect()), 45.0f);
    EXPECT_EQ(static_cast<const QImage&>(im), static_cast<const QImage&>(before));
    EXPECT_EQ(shared.constBits(), static_cast<const QImage&>(im).constBits()) << "no detach for reading";
}

} // namespace
