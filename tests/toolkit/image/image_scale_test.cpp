// Nearest-neighbour and bilinear scaling of the unified images.

#include "image_kinds_support.h"

#include "olv/core/exception.h"
#include "olv/image/image_scale.h"
#include "olv/image/image_scale_kernels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kinds;

// Every test built on this fixture calls set_count before it scales an image. The kernel tests
// near the end are plain TESTs because they call the kernels directly and involve no band count.
class Scale : public core_count_fixture
{
};

// ---------------------------------------------------------------------------
// Scalar models

int clamp_index(long long v, int n)
{
    // The comparison runs in long long, so a wide product from a caller is limited before it is
    // narrowed to int. The result lies in 0..n-1 for any n of at least 1; with n = 0 it would be
    // -1, so callers pass the size of a non-empty axis.
    return static_cast<int>(std::min<long long>(std::max<long long>(v, 0), n - 1));
}

// Maps result index i on an axis of m pixels to a source index on an axis of n by cutting off the
// fraction. For 13 -> 8 the step is 1.625, so i = 7 gives 11.375 and picks 11.
int truncating(int i, int n, int m)
{
    // The quotient is rounded to float once and then multiplied by i. Integer arithmetic such as i
    // * n / m could pick another pixel where the quotient is inexact, and the tests compare for
    // equality.
    const float k = static_cast<float>(n) / static_cast<float>(m);
    return clamp_index(static_cast<long long>(static_cast<float>(i) * k), n);
}

// Same step as truncating, but a half is added before the fraction is cut. For 4 -> 8 the step is
// 0.5: i = 1 gives 0.5 + 0.5 and picks 1, while i = 7 gives 4, which the clamp brings back to 3.
int rounding(int i, int n, int m)
{
    const float k = static_cast<float>(n) / static_cast<float>(m);
    // The product stays in float but the half is added in double. In float, a product just below
    // one half plus 0.5 could round up to a whole number and move the pick by one pixel.
    return clamp_index(static_cast<long long>(static_cast<double>(static_cast<float>(i) * k) + 0.5), n);
}

// Works in 1024ths of a source pixel with an integer step, and 1536 adds one and a half pixels
// before the division. For 4 -> 2 the step is 2048, so i = 0 gives 1536 / 1024 = 1 and i = 1 gives
// 3584 / 1024 = 3.
int fixed_point(int i, int n, int m)
{
    const long long s = (static_cast<long long>(n) * 1024) / m;
    return clamp_index((i * s + 1536) / 1024, n);
}

using position_rule = int (*)(int, int, int);

// Compares each result pixel with the source pixel that the rule names for its column and row. The
// loops run over the size the result reports, so a caller that cares about the requested size has
// to assert it separately. A failed ASSERT_EQ leaves only this helper, and the calling test goes
// on.
template <typename U>
void expect_picks(const U& source, const U& result, position_rule rule)
{
    const int sw = width_of(source), sh = height_of(source);
    const int dw = width_of(result), dh = height_of(result);
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            ASSERT_EQ(at(result, x, y), at(source, rule(x, sw, dw), rule(y, sh, dh))) << x << "," << y;
        }
    }
}

// The enlarging rule, one pixel, straight from its definition.
struct position
{
    // First of the two neighbouring source pixels that are blended along one axis.
    int index;
    // Share of the following pixel in 256ths, from 0 to 255; the pixel at index gets 256 - weight.
    int weight;
};

// Position in 1024ths of a source pixel, shifted by the whole quotient m / n less 480. For 2 -> 4
// the step is 512: i = 1 gives 512 + 2 - 480 = 34, so index 0 and weight 34 / 4 = 8; i = 2 gives
// 546, so index 0 and weight 136.
position position_8bit(int i, int n, int m)
{
    // The division is done in double and only its result is narrowed to float; the multiplication
    // by i is then a float one. Changing either precision can move p by one unit and so change a
    // weight.
    const float k = static_cast<float>(static_cast<double>(static_cast<long long>(n) * 1024) / m);
    long long p = static_cast<long long>(static_cast<float>(i) * k) + (m / n) - 480;
    // Must come before the split below: the remainder of a negative p would be negative in C++ and
    // give a negative weight.
    if (p <= 0) {
        p = 0;
    }
    // Only the index is clamped; the weight still comes from the unclamped p. That has no effect
    // on the blend, because model_enlarge pairs the last pixel with itself.
    return {static_cast<int>(std::min<long long>(p / 1024, n - 1)), static_cast<int>((p % 1024) / 4)};
}

// Position without any shift, so result pixel 0 lies exactly on source pixel 0. For 2 -> 4 the
// step is 0.5: i = 1 gives u = 0.5, index 0 and weight 128; i = 2 gives u = 1, index 1 and weight
// 0.
position position_32bit(int i, int n, int m)
{
    const float k = static_cast<float>(n) / static_cast<float>(m);
    const float u = static_cast<float>(i) * k;
    const int c = static_cast<int>(u);
    // The fraction is taken against the unclamped c, which keeps it within 0..1 and the weight
    // within 0..255 even when the index is limited to n - 1.
    return {std::min(c, n - 1), static_cast<int>((u - static_cast<float>(c)) * 256.0f)};
}

// Builds the expected picture as out[y][x] with four channels per pixel. The flag chooses the
// position rule for both axes together; the blend itself is the same for either rule.
template <typename U>
std::vector<std::vector<bytes4>> model_enlarge(const U& source, int dw, int dh, bool eight_bit)
{
    const int sw = width_of(source), sh = height_of(source);
    std::vector<std::vector<bytes4>> out(static_cast<std::size_t>(dh), std::vector<bytes4>(static_cast<std::size_t>(dw)));
    for (int y = 0; y < dh; ++y) {
        const position r = eight_bit ? position_8bit(y, sh, dh) : position_32bit(y, sh, dh);
        // The last row has no successor and is blended with itself. Since the two weights add up
        // to 256, the blend then returns the pixel unchanged whatever the weight is. Columns are
        // treated alike below.
        const int r1 = r.index < sh - 1 ? r.index + 1 : r.index;
        for (int x = 0; x < dw; ++x) {
            const position c = eight_bit ? position_8bit(x, sw, dw) : position_32bit(x, sw, dw);
            const int c1 = c.index < sw - 1 ? c.index + 1 : c.index;
            const bytes4 a = at(source, c.index, r.index), b = at(source, c.index, r1);
            const bytes4 d = at(source, c1, r.index), e = at(source, c1, r1);
            bytes4 v{};
            for (int ch = 0; ch < 4; ++ch) {
                // The vertical blend of both columns comes first and is truncated to a whole
                // value, then the horizontal blend is truncated again. Swapping the two directions
                // would drop different fractions and give results that differ by one.
                const int left = (a[ch] * (256 - r.weight) + b[ch] * r.weight) / 256;
                const int right = (d[ch] * (256 - r.weight) + e[ch] * r.weight) / 256;
                v[ch] = static_cast<unsigned char>((left * (256 - c.weight) + right * c.weight) / 256);
            }
            out[y][x] = v;
        }
    }
    return out;
}

// One line of the box average, per the rule's steps.
std::vector<unsigned char> model_box(const std::vector<unsigned char>& in, int m)
{
    // Counts in units of 1/m of a sample, so that a sample is m units wide, an output n units, and
    // the bookkeeping stays in exact integers. For {0, 255, 0} -> 2 outputs, the first takes
    // sample 0 whole and half of sample 1: 127.5 * 2/3 = 85. The second starts with the other half
    // of sample 1 and adds sample 2, again 85. The scheme expects m <= n.
    const int n = static_cast<int>(in.size());
    std::vector<unsigned char> out(static_cast<std::size_t>(m));
    float sum = 0.0f;
    // Units the current output still has to cover. After the split step it is zero or negative,
    // and a negative value is the part of sample k that belongs to the next output.
    long long b = n;
    int k = 0;
    auto sample = [&](int i) { return static_cast<float>(in[static_cast<std::size_t>(std::min(i, n - 1))]); };
    for (int j = 0; j < m; ++j) {
        // Takes samples that fit entirely into the current output.
        while (b >= m) {
            sum += sample(k);
            ++k;
            b -= m;
        }
        // The remainder covers only part of sample k. k is not advanced here, because the rest of
        // the same sample is needed after the output is written.
        if (b > 0) {
            sum += sample(k) * (static_cast<float>(b) / static_cast<float>(m));
            b -= m;
        }
        // Scales by the float m / n instead of dividing by the covered width. The kernels are
        // compared with this model byte for byte, so the order of the float operations counts.
        float v = sum * (static_cast<float>(m) / static_cast<float>(n));
        // Rounds to nearest with halves going away from zero. The constant is the largest float
        // below 0.5: 0.5 plus it rounds to 1.0 in float and yields 1, whereas 0.49999997 plus it
        // stays below 1 and yields 0. Adding a plain 0.5 would turn the latter into 1 as well.
        v = std::trunc(v + std::copysign(0.49999997f, v));
        // The float sum can end slightly outside the byte range, and converting such a value to
        // unsigned char directly would not saturate.
        out[static_cast<std::size_t>(j)] = static_cast<unsigned char>(std::min(std::max(v, 0.0f), 255.0f));
        // Seeds the next output with the rest of the split sample and moves past it. With nothing
        // left over, k already points to an untouched sample and the sum starts at zero.
        if (b != 0) {
            sum = sample(k) * (static_cast<float>(-b) / static_cast<float>(m));
            ++k;
        } else {
            sum = 0.0f;
        }
        b += n;
    }
    return out;
}

// Averages each row into an intermediate picture of the new width and the old height, then each
// column of that. The intermediate values are rounded bytes, so the order of the passes and the
// double rounding are part of the expected result. Each channel is treated on its own, alpha
// included.
template <typename U>
std::vector<std::vector<bytes4>> model_shrink(const U& source, int dw, int dh)
{
    const int sw = width_of(source), sh = height_of(source);
    std::vector<std::vector<bytes4>> middle(static_cast<std::size_t>(sh), std::vector<bytes4>(static_cast<std::size_t>(dw)));
    for (int ch = 0; ch < 4; ++ch) {
        for (int y = 0; y < sh; ++y) {
            std::vector<unsigned char> line;
            for (int x = 0; x < sw; ++x) {
                line.push_back(at(source, x, y)[ch]);
            }
            const std::vector<unsigned char> r = model_box(line, dw);
            for (int x = 0; x < dw; ++x) {
                middle[y][x][ch] = r[x];
            }
        }
    }
    std::vector<std::vector<bytes4>> out(static_cast<std::size_t>(dh), std::vector<bytes4>(static_cast<std::size_t>(dw)));
    for (int ch = 0; ch < 4; ++ch) {
        for (int x = 0; x < dw; ++x) {
            std::vector<unsigned char> line;
            for (int y = 0; y < sh; ++y) {
                line.push_back(middle[y][x][ch]);
            }
            const std::vector<unsigned char> r = model_box(line, dh);
            for (int y = 0; y < dh; ++y) {
                out[y][x][ch] = r[y];
            }
        }
    }
    return out;
}

// Checks the size first, then each pixel. The models carry four channels whatever the source has,
// so the channels from the given count upwards are set to 0 before the comparison, which is what
// at() has to report for them. The model needs at least one row, because its width is read from
// row 0.
template <typename U>
void expect_model(const U& result, const std::vector<std::vector<bytes4>>& model, int channels)
{
    ASSERT_EQ(height_of(result), static_cast<int>(model.size()));
    ASSERT_EQ(width_of(result), static_cast<int>(model[0].size()));
    for (int y = 0; y < height_of(result); ++y) {
        for (int x = 0; x < width_of(result); ++x) {
            bytes4 expected = model[y][x];
            for (int ch = channels; ch < 4; ++ch) {
                expected[ch] = 0;
            }
            ASSERT_EQ(at(result, x, y), expected) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------------------
// scaled_fast

TEST_F(Scale, ScaledFastPicksAsEachKindsRuleSays)
{
    // Besides plain halving and doubling of the 4 x 4 sources, the sizes include steps that are
    // not exact, axes scaled in opposite directions, and a single pixel.
    const int sizes[][2] = {{2, 2}, {8, 8}, {3, 7}, {31, 5}, {1, 1}};
    for (int count : band_counts) {
        set_count(count);
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "bands " << count << " size " << s[0] << "x" << s[1]);
            const simple1 g = make<simple1>(4, 4);
            expect_picks(g, g.scaled_fast(s[0], s[1]), truncating);
            const simple4 c = make<simple4>(13, 9);
            expect_picks(c, c.scaled_fast(s[0], s[1]), truncating);
            const crossbreed q = make<crossbreed>(13, 9);
            expect_picks(q, q.scaled_fast(s[0], s[1]), truncating);
            const freeimage f4 = make<freeimage>(4, 4);
            expect_picks(f4, f4.scaled_fast(s[0], s[1]), fixed_point);
            // The one-byte image follows another rule than the four-byte one of the same kind: it
            // rounds, where the other uses the fixed-point step.
            const freeimage f1 = make<freeimage>(5, 7, default_pattern, 1);
            const freeimage r1 = f1.scaled_fast(s[0], s[1]);
            EXPECT_EQ(r1.bytes_per_pixel(), 1);
            expect_picks(f1, r1, rounding);
            // 16-bit and 24-bit sources copy whole pixels with the fixed-point rule.
            for (int bpp : {2, 3, 6, 8}) {
                // Pixels of 6 and 8 bytes do not fit into bytes4, so these depths are compared as
                // raw memory instead of through expect_picks. The depth of the result is asserted
                // first, since it fixes how many bytes memcmp may read.
                const freeimage fw = make<freeimage>(6, 5, default_pattern, bpp);
                ASSERT_EQ(fw.bytes_per_pixel(), bpp);
                const freeimage rw = fw.scaled_fast(s[0], s[1]);
                ASSERT_EQ(rw.bytes_per_pixel(), bpp);
                for (int y = 0; y < s[1]; ++y) {
                    for (int x = 0; x < s[0]; ++x) {
                        ASSERT_EQ(0, std::memcmp(pixel_address(rw, x, y),
                                         pixel_address(fw, fixed_point(x, 6, s[0]), fixed_point(y, 5, s[1])),
                                         static_cast<std::size_t>(bpp)));
                    }
                }
            }
        }
    }
}

TEST_F(Scale, ScaledFastExamplesAndSizeDefaults)
{
    set_count(3);
    // The value spells out the position, row in the tens and column in the units, so a wrong pick
    // shows at once which pixel was taken.
    const simple1 g = make<simple1>(4, 4, [](int x, int y, int) { return static_cast<unsigned char>(10 * y + x); });
    const simple1 half = g.scaled_fast(2, 2);
    // Truncating with a step of 2 picks rows and columns 0 and 2.
    EXPECT_EQ(at(half, 0, 0)[0], 0);
    EXPECT_EQ(at(half, 1, 0)[0], 2);
    EXPECT_EQ(at(half, 0, 1)[0], 20);
    EXPECT_EQ(at(half, 1, 1)[0], 22);

    const freeimage f4 = make<freeimage>(4, 4, [](int x, int y, int) { return static_cast<unsigned char>(10 * y + x); });
    const freeimage fhalf = f4.scaled_fast(2, 2);
    // The same 4 -> 2 reduction with the fixed-point rule picks rows and columns 1 and 3, hence
    // 11, 13, 31 and 33.
    EXPECT_EQ(at(fhalf, 0, 0)[0], 11);
    EXPECT_EQ(at(fhalf, 1, 0)[0], 13);
    EXPECT_EQ(at(fhalf, 0, 1)[0], 31);
    EXPECT_EQ(at(fhalf, 1, 1)[0], 33);
    const freeimage f1 = make<freeimage>(4, 4, [](int x, int, int) { return static_cast<unsigned char>(x); }, 1);
    const freeimage wide = f1.scaled_fast(8, 4);
    // Rounding with a step of 0.5: x = 3 gives 1.5 + 0.5 = 2, x = 6 gives 3.5, cut to 3, and x = 7
    // gives 4, clamped to 3.
    const int columns[] = {0, 1, 1, 2, 2, 3, 3, 3};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(at(wide, x, 0)[0], columns[x]) << x;
    }

    // Sizes of zero or less are replaced, and the replacement depends on the kind: from 4 x 4
    // sources simple1 yields 1 where freeimage yields 10.
    EXPECT_EQ(g.scaled_fast(0, 0).width, 1);
    EXPECT_EQ(g.scaled_fast(0, -4).height, 1);
    EXPECT_EQ(f4.scaled_fast(0, 0).width(), 10);
    EXPECT_EQ(f4.scaled_fast(0, 0).height(), 10);

    // Narrow FreeImage sources come back unchanged.
    const freeimage narrow = make<freeimage>(2, 100);
    // The result keeps the width of 2 although 20 was asked for. The identity rule below is valid
    // only because source and result have the same size, so the width is asserted before the
    // pixels are compared.
    const freeimage copy = narrow.scaled_fast(20, 20);
    ASSERT_EQ(copy.width(), 2);
    expect_picks(narrow, copy, [](int i, int, int) { return i; });
    EXPECT_EQ(simple4().scaled_fast(5, 5).size, 0u);

    // An 8-bit crossbreed becomes grey ARGB32.
    QImage grey8(4, 4, QImage::Format_Grayscale8);
    grey8.fill(90);
    crossbreed q;
    // The cast selects the assignment of the base class, which puts a QImage of a format of the
    // test's choosing into the unified image.
    static_cast<olv::image_crossbreed&>(q) = grey8;
    const crossbreed big = q.scaled_fast(9, 3);
    EXPECT_EQ(big.depth(), 32);
    EXPECT_EQ(big.width(), 9);
    // The grey value appears in the three colour bytes, and alpha is filled in as opaque.
    expect_model(big, std::vector<std::vector<bytes4>>(3, std::vector<bytes4>(9, bytes4{90, 90, 90, 255})), 4);
}

// ---------------------------------------------------------------------------
// scaled_and_translated_fast

TEST_F(Scale, ScaledAndTranslatedMapsAndLeavesTheRestZero)
{
    for (int count : band_counts) {
        set_count(count);
        SCOPED_TRACE(count);
        // Values start at 1, so source column 0 can be told apart from the zeros of pixels that
        // nothing maps to.
        const simple1 g = make<simple1>(100, 100, [](int x, int, int) { return static_cast<unsigned char>(x + 1); });
        const simple1 shifted = g.scaled_and_translated_fast(-10, 0, 100, 100, 1.0f, false);
        for (int x = 0; x < 100; ++x) {
            // Result column x shows source column x - 10, so the first ten columns lie left of the
            // source and stay 0.
            ASSERT_EQ(at(shifted, x, 50)[0], x < 10 ? 0 : x - 10 + 1) << x;
        }
        const simple4 c = make<simple4>(100, 100, [](int x, int, int) { return static_cast<unsigned char>(x + 1); });
        const simple4 zoomed = c.scaled_and_translated_fast(-1, 0, 10, 10, 0.5f, true);
        // These values follow u = x * 0.5 - 1, so the offset of -1 holds for this kind although
        // the flag is true. x = 0 gives -1, outside; x = 1 gives -0.5, which truncates to column 0
        // with value 1; x = 4 gives 1, column 1 with value 2.
        const int expected[] = {0, 1, 1, 1, 2};
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(at(zoomed, x, 3)[2], expected[x]) << x;
        }
        const crossbreed q = make<crossbreed>(20, 20);
        const crossbreed qs = q.scaled_and_translated_fast(3, -2, 30, 30, 0.7f, false);
        const freeimage f = make<freeimage>(20, 20);
        // The freeimage variant writes a line to stdout on these calls; it is captured here and
        // dropped, and its text is checked in the next test.
        testing::internal::CaptureStdout();
        const freeimage fs = f.scaled_and_translated_fast(3, -2, 30, 30, 0.7f, false);
        const freeimage f1 = make<freeimage>(20, 20, default_pattern, 1);
        const freeimage f1s = f1.scaled_and_translated_fast(3, -2, 30, 30, 0.7f, false);
        testing::internal::GetCapturedStdout();
        for (int y = 0; y < 30; ++y) {
            const float v = static_cast<float>(y) * 0.7f + -2.0f;
            for (int x = 0; x < 30; ++x) {
                const float u = static_cast<float>(x) * 0.7f + 3.0f;
                // The lower bound is -1, not 0, because the conversion to int truncates towards
                // zero and so maps -0.6 to pixel 0. With y = 1 the row is -1.3 and outside, with y
                // = 2 it is -0.6 and selects row 0; x = 24 gives 19.8 and column 19, x = 25 gives
                // 20.5 and is outside.
                const bool inside = v > -1.0f && v < 20.0f && u > -1.0f && u < 20.0f;
                const bytes4 e = inside ? at(q, static_cast<int>(u), static_cast<int>(v)) : bytes4{};
                ASSERT_EQ(at(qs, x, y), e);
                // The expected pixel comes from the crossbreed source, which works because make
                // fills both 20 x 20 sources with the same default pattern.
                ASSERT_EQ(at(fs, x, y), e);
                const bytes4 e1 = inside ? at(f1, static_cast<int>(u), static_cast<int>(v)) : bytes4{};
                ASSERT_EQ(at(f1s, x, y), e1);
            }
        }
    }
}

TEST_F(Scale, ScaledAndTranslatedFreeImageRules)
{
    set_count(2);
    // A negative width is replaced here too, by 2 for this 5 x 5 simple1 and by 10 for the
    // freeimage below, while the valid height of 3 is kept.
    EXPECT_EQ(make<simple1>(5, 5).scaled_and_translated_fast(0, 0, -5, 3, 1.0f, false).width, 2);
    EXPECT_EQ(make<crossbreed>(5, 5).scaled_and_translated_fast(0, 0, -5, 3, 1.0f, false).height(), 3);

    const freeimage f = make<freeimage>(5, 5);
    testing::internal::CaptureStdout();
    const freeimage r = f.scaled_and_translated_fast(0, 0, -5, 3, 1.0f, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.width(), 10);
    EXPECT_EQ(r.height(), 3);
    // The printed line contains the full signature, so a change to the parameter list, the
    // constness or the return type of the method breaks this check. It ends with the size as
    // requested, -5x3, not with the replaced width of 10.
    EXPECT_NE(out.find("<- olv::image_unified<olv::image_freeimage> olv::image_unified<olv::image_freeimage>::"
                       "scaled_and_translated_fast(int, int, int, int, float, bool) const [Impl = "
                       "olv::image_freeimage] -5x3"),
        std::string::npos)
        << out;

    testing::internal::CaptureStdout();
    const freeimage black = make<freeimage>(2, 100).scaled_and_translated_fast(0, 0, 7, 4, 1.0f, false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(black.width(), 7);
    // A source this narrow gives opaque black in the requested size, with alpha 255. Pixels that
    // merely fall outside a source have all four bytes 0.
    expect_model(black, std::vector<std::vector<bytes4>>(4, std::vector<bytes4>(7, bytes4{0, 0, 0, 255})), 4);

    const freeimage rgb = make<freeimage>(5, 5, default_pattern, 3);
    // GoogleTest allows one open capture per stream. Both are therefore ended after the catch
    // block, which is reached whether or not the call throws.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        (void)rgb.scaled_and_translated_fast(0, 0, 4, 4, 1.0f, false);
        ADD_FAILURE() << "a 24-bit source was accepted";
    } catch (const olv::exception& e) {
        EXPECT_STREQ(e.what(), "ERROR: only 1 and 4 BPP supported");
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    // The bool replaces the offsets: (10 div 2) - (20 div 2) * 0.5 = 0.
    const freeimage src = make<freeimage>(20, 20);
    testing::internal::CaptureStdout();
    const freeimage centred = src.scaled_and_translated_fast(7, 7, 10, 10, 0.5f, true);
    testing::internal::GetCapturedStdout();
    // With the offsets of 7 still in force, pixel 0,0 would show source pixel 7,7. With the
    // centring offset of 0, pixel 9,9 lies at 4.5 and shows source pixel 4,4.
    EXPECT_EQ(at(centred, 0, 0), at(src, 0, 0));
    EXPECT_EQ(at(centred, 9, 9), at(src, 4, 4));
}

TEST_F(Scale, CentredScalesOutsideTheIntRangeSelectNothing)
{
    // The centring offset of a NaN, infinite or huge scale is no int; no
    // source pixel lies at any of these scales, so the result stays zero.
    set_count(2);
    const freeimage src = make<freeimage>(20, 20);
    // NaN compares false with any bound, so it needs its own case. lowest() is the most negative
    // float, the counterpart of max(); min() would be a tiny positive number.
    const float scales[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest()};
    for (const float scale : scales) {
        SCOPED_TRACE(scale);
        testing::internal::CaptureStdout();
        const freeimage r = src.scaled_and_translated_fast(3, 3, 9, 6, scale, true);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.width(), 9);
        ASSERT_EQ(r.height(), 6);
        expect_model(r, std::vector<std::vector<bytes4>>(6, std::vector<bytes4>(9, bytes4{0, 0, 0, 0})), 4);
    }
}

// ---------------------------------------------------------------------------
// scaled_bilinear

template <typename U>
void check_bilinear(const U& source, int dw, int dh, int channels)
{
    // Scales the source and compares it with the model that belongs to the size. The output is
    // captured because enlarging prints a message. The channel count also selects the position
    // rule: 1 stands for the 8-bit rule, anything else for the 32-bit one.
    SCOPED_TRACE(testing::Message() << width_of(source) << "x" << height_of(source) << " -> " << dw << "x" << dh);
    testing::internal::CaptureStdout();
    const U result = source.scaled_bilinear(dw, dh);
    testing::internal::GetCapturedStdout();
    // One growing axis is enough to use the enlarging rule for both axes, so 37 x 23 -> 9 x 60 is
    // blended although its width shrinks. Equal sizes take the box average, where every sample is
    // counted once and whole, which makes it a copy.
    const bool enlarge = width_of(source) < dw || height_of(source) < dh;
    if (enlarge) {
        expect_model(result, model_enlarge(source, dw, dh, channels == 1), channels);
    } else {
        expect_model(result, model_shrink(source, dw, dh), channels);
    }
}

TEST_F(Scale, ScaledBilinearMatchesTheModelsForEveryKindAndBandCount)
{
    // The list covers growth on both axes, one axis growing while the other shrinks, shrinking on
    // both, a single pixel, and an unchanged width with the height tripled.
    const int sizes[][2] = {{37, 23}, {100, 50}, {9, 60}, {17, 11}, {5, 3}, {1, 1}, {37, 23 * 3}};
    for (int count : band_counts) {
        set_count(count);
        SCOPED_TRACE(count);
        const simple1 g = make<simple1>(37, 23);
        const simple4 c = make<simple4>(37, 23);
        const crossbreed q = make<crossbreed>(37, 23);
        const freeimage f4 = make<freeimage>(37, 23);
        const freeimage f1 = make<freeimage>(37, 23, default_pattern, 1);
        for (const auto& s : sizes) {
            check_bilinear(g, s[0], s[1], 1);
            check_bilinear(c, s[0], s[1], 4);
            check_bilinear(q, s[0], s[1], 4);
            check_bilinear(f4, s[0], s[1], 4);
            check_bilinear(f1, s[0], s[1], 1);
        }
    }
}

TEST_F(Scale, ScaledBilinearExamples)
{
    set_count(3);
    testing::internal::CaptureStdout();
    const simple1 pair = make<simple1>(2, 1, [](int x, int, int) { return static_cast<unsigned char>(x * 255); });
    const simple1 wide = pair.scaled_bilinear(4, 1);
    const simple4 pair4 = make<simple4>(2, 1, [](int x, int, int) { return static_cast<unsigned char>(x * 255); });
    const simple4 wide4 = pair4.scaled_bilinear(4, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<- upscaling"), std::string::npos) << out;
    // Position 34 gives weight 8 and 255 * 8 / 256 = 7; position 546 gives weight 136 and 135;
    // position 1058 has passed into pixel 1, which is paired with itself and gives 255.
    const int e8[] = {0, 7, 135, 255};
    // Without the shift, x = 1 lies halfway, 255 * 128 / 256 = 127, and x = 2 already falls on
    // pixel 1.
    const int e32[] = {0, 127, 255, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(at(wide, x, 0)[0], e8[x]) << x;
        EXPECT_EQ(at(wide4, x, 0)[1], e32[x]) << x;
    }

    // Rows of the box average.
    struct line_case
    {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
    };
    // Input and expected output of one line. In the last case the step is 5/3: the first output is
    // (10 + 20 * 2/3) * 3/5 = 14, and the second is (20 / 3 + 30 + 40 / 3) * 3/5 = 30.
    const line_case lines[] = {
        {{0, 0, 255, 255}, {0, 255}}, {{0, 255, 0}, {85, 85}}, {{10, 20, 30, 40, 50}, {14, 30, 46}}};
    for (const line_case& l : lines) {
        const int n = static_cast<int>(l.in.size());
        // Each line is scaled once as a row and once as a column, so both passes must give the
        // same bytes; the other axis goes from 1 to 1 and changes nothing.
        const simple1 row = make<simple1>(n, 1, [&](int x, int, int) { return l.in[x]; });
        const simple1 column = make<simple1>(1, n, [&](int, int y, int) { return l.in[y]; });
        const simple1 r = row.scaled_bilinear(static_cast<int>(l.out.size()), 1);
        const simple1 c = column.scaled_bilinear(1, static_cast<int>(l.out.size()));
        for (std::size_t j = 0; j < l.out.size(); ++j) {
            EXPECT_EQ(at(r, static_cast<int>(j), 0)[0], l.out[j]);
            EXPECT_EQ(at(c, 0, static_cast<int>(j))[0], l.out[j]);
        }
        std::vector<unsigned char> direct(l.out.size());
        // The same samples also go straight to the line function, without an image around them.
        olv::detail::box_average_line(l.in.data(), 1, n, direct.data(), 1, static_cast<int>(direct.size()));
        EXPECT_EQ(direct, l.out);
    }

    // 2 x 2 -> 1 x 1: the first pass rounds 0.5 up to 1, so the result is 1
    // where the exact average (0.25) would give 0.
    const simple1 square = make<simple1>(2, 2, [](int x, int y, int) { return static_cast<unsigned char>(y == 0 && x == 1); });
    EXPECT_EQ(at(square.scaled_bilinear(1, 1), 0, 0)[0], 1);

    // One 8-bit pixel enlarged far: every result pixel is the pixel.
    testing::internal::CaptureStdout();
    const simple1 dot = make<simple1>(1, 1, [](int, int, int) { return static_cast<unsigned char>(200); });
    const freeimage fdot = make<freeimage>(1, 1, [](int, int, int) { return static_cast<unsigned char>(200); }, 1);
    // The quotients of 600 and 700 push the 8-bit position beyond the only pixel, so its index
    // must be limited to 0. Both partners of the blend are then the same pixel, and the weights
    // adding up to 256 return exactly 200.
    for (const auto& size : {std::pair<int, int>(600, 1), std::pair<int, int>(1, 600), std::pair<int, int>(700, 3)}) {
        const simple1 r = dot.scaled_bilinear(size.first, size.second);
        const freeimage fr = fdot.scaled_bilinear(size.first, size.second);
        for (int y = 0; y < size.second; ++y) {
            for (int x = 0; x < size.first; ++x) {
                ASSERT_EQ(at(r, x, y)[0], 200);
                ASSERT_EQ(at(fr, x, y)[0], 200);
            }
        }
    }
    // Quotients above 481 clamp to the last column instead of reading past it.
    const simple1 two = make<simple1>(2, 2, [](int x, int, int) { return static_cast<unsigned char>(50 + 100 * x); });
    const simple1 far = two.scaled_bilinear(1200, 2);
    // Column 1199 lies at 2046 + 600 - 480 = 2166, and 2166 / 1024 is 2, one past the last column
    // of the source; the clamp gives column 1 with the value 150.
    EXPECT_EQ(at(far, 1199, 1)[0], 150);
    testing::internal::GetCapturedStdout();

    // Same size: an exact copy for every kind.
    const crossbreed q = make<crossbreed>(33, 17);
    const crossbreed same = q.scaled_bilinear(33, 17);
    EXPECT_EQ(static_cast<const QImage&>(same), static_cast<const QImage&>(q));
}

TEST_F(Scale, ScaledBilinearSizesEmptySourcesAndRefusals)
{
    set_count(2);
    const simple1 g = make<simple1>(20, 20);
    testing::internal::CaptureStdout();
    // A width of 0 becomes 10 for this 20 x 20 source, and the valid height of 5 is kept.
    EXPECT_EQ(g.scaled_bilinear(0, 5).width, 10);
    EXPECT_EQ(g.scaled_bilinear(0, 5).height, 5);
    EXPECT_EQ(g.scaled_bilinear(-3, 0).height, 10);
    testing::internal::GetCapturedStdout();

    // Empty sources do not give empty results here, but the content depends on the kind:
    // crossbreed returns opaque white, freeimage returns zeros with four bytes per pixel.
    const crossbreed white = crossbreed().scaled_bilinear(3, 2);
    ASSERT_EQ(white.width(), 3);
    expect_model(white, std::vector<std::vector<bytes4>>(2, std::vector<bytes4>(3, bytes4{255, 255, 255, 255})), 4);
    const freeimage zero = freeimage().scaled_bilinear(0, 0);
    ASSERT_EQ(zero.width(), 10);
    ASSERT_EQ(zero.bytes_per_pixel(), 4);
    expect_model(zero, std::vector<std::vector<bytes4>>(10, std::vector<bytes4>(10, bytes4{})), 4);
    EXPECT_EQ(simple4().scaled_bilinear(4, 4).width, 4);

    const freeimage rgb = make<freeimage>(5, 5, default_pattern, 3);
    try {
        (void)rgb.scaled_bilinear(4, 4);
        ADD_FAILURE() << "a 24-bit source was accepted";
    } catch (const std::string& report) {
        // rfind with position 0 tests for a prefix. The source location that follows is left out
        // of the check, so moving the assertion does not break the test.
        EXPECT_EQ(report.rfind("assert \"bpp==1||bpp==4\" failed at ", 0), 0u) << report;
        EXPECT_NE(report.find(" in image_unified<Impl> olv::image_unified<olv::image_freeimage>::scaled_bilinear(int, "
                              "int) const [Impl = olv::image_freeimage]\n"),
            std::string::npos)
            << report;
    }
    QImage rgb16(5, 5, QImage::Format_RGB16);
    rgb16.fill(Qt::red);
    crossbreed q16;
    static_cast<olv::image_crossbreed&>(q16) = rgb16;
    EXPECT_THROW((void)q16.scaled_bilinear(10, 10), std::string);

    // An 8-bit crossbreed scales as grey ARGB32.
    QImage grey8(4, 4, QImage::Format_Grayscale8);
    grey8.fill(90);
    crossbreed q8;
    static_cast<olv::image_crossbreed&>(q8) = grey8;
    testing::internal::CaptureStdout();
    const crossbreed big = q8.scaled_bilinear(9, 9);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(big.depth(), 32);
    expect_model(big, std::vector<std::vector<bytes4>>(9, std::vector<bytes4>(9, bytes4{90, 90, 90, 255})), 4);
}

// ---------------------------------------------------------------------------
// Box-average kernels of the shrinking rule (both builds) and random content

using box_rows_kernel = void (*)(const unsigned char*, std::ptrdiff_t, unsigned char*, std::ptrdiff_t, int, int,
    const olv::detail::box_plan&);
using box_columns_kernel = void (*)(const unsigned char*, std::ptrdiff_t, unsigned char*, std::ptrdiff_t, int,
    const olv::detail::box_plan&);

// Random bytes; every other seed is biased to the ends of the range, where
// the rounding and the saturation to 255 matter.
std::vector<unsigned char> random_bytes(std::size_t count, unsigned seed)
{
    // A fixed seed makes mt19937 yield the same sequence on every run, so a failing case can be
    // repeated.
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(count);
    for (unsigned char& b : v) {
        const unsigned r = rng();
        // Odd seeds give 0 to 2 for about a quarter of the bytes and 254 or 255 for the rest; even
        // seeds use the low byte as it is.
        b = (seed % 2 == 0) ? static_cast<unsigned char>(r) : static_cast<unsigned char>((r & 3) == 0 ? r % 3 : 255 - r % 2);
    }
    return v;
}

// Output buffers are filled with this value before a kernel runs, so that a write outside the
// pixels shows up as a changed byte.
constexpr unsigned char untouched = 0xA5;

// Sample counts n -> m: equal, exact and inexact factors, one output, split
// samples at every position.
const int box_sizes[][2] = {
    {1, 1}, {2, 1}, {3, 2}, {5, 3}, {7, 7}, {9, 1}, {13, 4}, {37, 11}, {61, 60}, {100, 33}, {1000, 333}, {1024, 500}};

// Takes the kernels as function pointers, so both builds run through the same cases. One plan per
// size serves rows and columns, and every output is compared with model_box on the same samples.
void check_box_kernels(box_rows_kernel rows_kernel, box_columns_kernel columns_kernel)
{
    // Rises with every case, so neighbouring cases alternate between the biased and the uniform
    // bytes of random_bytes.
    unsigned seed = 1;
    for (const auto& size : box_sizes) {
        const int n = size[0], m = size[1];
        const olv::detail::box_plan plan = olv::detail::make_box_plan(n, m);
        // Rows: every grouping of rows (8, 4, 2 and single rows), 1 and 4
        // channels, padded rows of which only the pixels may change.
        for (int channels : {1, 4}) {
            for (int rows : {1, 2, 3, 5, 8, 9, 17}) {
                SCOPED_TRACE(testing::Message() << "rows " << n << " -> " << m << ", " << rows << " rows of "
                                                << channels << " channels");
                // The padding differs between input and output, 3 and 5 bytes, so a kernel that
                // mixed up the two pitches would read or write the wrong bytes and fail.
                const std::ptrdiff_t in_pitch = static_cast<std::ptrdiff_t>(n) * channels + 3;
                const std::ptrdiff_t out_pitch = static_cast<std::ptrdiff_t>(m) * channels + 5;
                const std::vector<unsigned char> in = random_bytes(static_cast<std::size_t>(in_pitch * rows), seed++);
                std::vector<unsigned char> out(static_cast<std::size_t>(out_pitch * rows), untouched);
                rows_kernel(in.data(), in_pitch, out.data(), out_pitch, rows, channels, plan);
                for (int y = 0; y < rows; ++y) {
                    for (int c = 0; c < channels; ++c) {
                        std::vector<unsigned char> line;
                        for (int i = 0; i < n; ++i) {
                            line.push_back(in[static_cast<std::size_t>(y * in_pitch + i * channels + c)]);
                        }
                        const std::vector<unsigned char> expected = model_box(line, m);
                        for (int j = 0; j < m; ++j) {
                            ASSERT_EQ(out[static_cast<std::size_t>(y * out_pitch + j * channels + c)],
                                expected[static_cast<std::size_t>(j)])
                                << "row " << y << " channel " << c << " output " << j;
                        }
                    }
                    // Checks the padding behind each row, the last one included, where a vector
                    // store that is too wide would spill over.
                    for (std::ptrdiff_t b = static_cast<std::ptrdiff_t>(m) * channels; b < out_pitch; ++b) {
                        ASSERT_EQ(out[static_cast<std::size_t>(y * out_pitch + b)], untouched) << "row " << y;
                    }
                }
            }
        }
        // Columns: lane runs around the vector widths, starting inside a row;
        // the bytes beside the run stay as they were.
        for (int lanes : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 64, 71}) {
            SCOPED_TRACE(testing::Message() << "columns " << n << " -> " << m << ", " << lanes << " lanes");
            // The run starts 3 bytes into the input rows and 4 bytes into the output rows, which
            // leaves 6 and 7 bytes behind it. Both sides of the run can therefore be checked.
            const std::ptrdiff_t in_pitch = lanes + 9;
            const std::ptrdiff_t out_pitch = lanes + 11;
            const std::vector<unsigned char> in = random_bytes(static_cast<std::size_t>(in_pitch * n), seed++);
            std::vector<unsigned char> out(static_cast<std::size_t>(out_pitch * m), untouched);
            columns_kernel(in.data() + 3, in_pitch, out.data() + 4, out_pitch, lanes, plan);
            for (int l = 0; l < lanes; ++l) {
                std::vector<unsigned char> line;
                for (int i = 0; i < n; ++i) {
                    line.push_back(in[static_cast<std::size_t>(i * in_pitch + 3 + l)]);
                }
                const std::vector<unsigned char> expected = model_box(line, m);
                for (int j = 0; j < m; ++j) {
                    ASSERT_EQ(out[static_cast<std::size_t>(j * out_pitch + 4 + l)], expected[static_cast<std::size_t>(j)])
                        << "lane " << l << " output " << j;
                }
            }
            for (int j = 0; j < m; ++j) {
                for (std::ptrdiff_t b = 0; b < out_pitch; ++b) {
                    if (b < 4 || b >= 4 + lanes) {
                        ASSERT_EQ(out[static_cast<std::size_t>(j * out_pitch + b)], untouched) << "row " << j;
                    }
                }
            }
        }
    }
}

TEST(ScaleBoxKernels, Sse2BuildFollowsTheRule)
{
    check_box_kernels(&olv::sse2_kernels::shrink_box_rows, &olv::sse2_kernels::shrink_box_columns);
}

TEST(ScaleBoxKernels, Avx2BuildFollowsTheRule)
{
    // Has to come first: executing AVX2 instructions on a processor without them ends the whole
    // test program.
    SKIP_WITHOUT_AVX2();
    check_box_kernels(&olv::avx2_kernels::shrink_box_rows, &olv::avx2_kernels::shrink_box_columns);
}

// The AVX2 row blend of the 8-bit enlarging rule: every pixel of its whole
// 32-pixel steps is the rule's vertical blend of the two source rows,
// truncated, then the horizontal blend of the pair, truncated; it stops
// before the first step that would pass the width and writes nothing there.
TEST(ScaleEnlargeKernels, Avx2RowBlendFollowsTheRule)
{
    SKIP_WITHOUT_AVX2();
    std::mt19937 random(99);
    for (int width : {1, 31, 32, 33, 64, 95, 100}) {
        for (int fy : {0, 1, 77, 128, 255}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " fy " << fy);
            // Two values per result pixel: the left and the right source sample of its horizontal
            // pair lie next to each other in each row.
            const std::size_t values = 2 * static_cast<std::size_t>(width);
            std::vector<std::int16_t> top(values);
            std::vector<std::int16_t> bottom(values);
            std::vector<std::int16_t> diff(values);
            std::vector<std::int16_t> weights(values);
            for (std::size_t i = 0; i < values; ++i) {
                top[i] = static_cast<std::int16_t>(random() % 256);
                bottom[i] = static_cast<std::int16_t>(random() % 256);
                // The factor of 128 keeps the difference within int16_t, at most 255 * 128 = 32640
                // either way; 256 would overflow it.
                diff[i] = static_cast<std::int16_t>((bottom[i] - top[i]) * 128);
            }
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                const int fx = static_cast<int>(random() % 256);
                // The pair adds up to 256. The left weight reaches 256 when fx is 0, which a byte
                // could not hold.
                weights[2 * x] = static_cast<std::int16_t>(256 - fx);
                weights[2 * x + 1] = static_cast<std::int16_t>(fx);
            }
            std::vector<unsigned char> out(static_cast<std::size_t>(width), 0xA5);
            // With fy = 0 the lower row has no share, and the kernel has to manage without the
            // differences, hence the null pointer.
            const int done = olv::avx2_kernels::enlarge8_blend_row(
                top.data(), fy == 0 ? nullptr : diff.data(), fy, weights.data(), width, out.data());
            // Only whole steps of 32 are done: width 31 gives 0, 95 gives 64 and 100 gives 96. The
            // caller has to fill in the remaining columns.
            ASSERT_EQ(done, width / 32 * 32);
            for (int x = 0; x < width; ++x) {
                const std::size_t i = 2 * static_cast<std::size_t>(x);
                const auto vertical = [&](std::size_t k) { return (top[k] * (256 - fy) + bottom[k] * fy) >> 8; };
                const int expected = x < done ? (vertical(i) * weights[i] + vertical(i + 1) * weights[i + 1]) >> 8 : 0xA5;
                ASSERT_EQ(out[static_cast<std::size_t>(x)], expected) << "column " << x;
            }
        }
    }
}

TEST(ScaleBoxKernels, PlansCoverEverySampleOnce)
{
    // The weights of every sample add up to one whole sample: whole samples
    // once, split samples as tail + head of the next output.
    for (const auto& size : box_sizes) {
        const olv::detail::box_plan plan = olv::detail::make_box_plan(size[0], size[1]);
        // Collects the share of each input sample over all outputs. For 3 -> 2, sample 1 is split,
        // half as the tail of output 0 and half as the head of output 1.
        std::vector<double> weight(static_cast<std::size_t>(size[0]), 0.0);
        for (const olv::detail::box_output& e : plan.outputs) {
            // A negative index marks an output without a split sample at that end.
            if (e.head >= 0) {
                weight[static_cast<std::size_t>(e.head)] += e.head_weight;
            }
            for (int i = e.first; i < e.first + e.count; ++i) {
                weight[static_cast<std::size_t>(i)] += 1.0;
            }
            if (e.tail >= 0) {
                weight[static_cast<std::size_t>(e.tail)] += e.tail_weight;
            }
        }
        for (double w : weight) {
            // Shares such as 1/3 are not exact in binary, so the sums are compared with a small
            // tolerance.
            EXPECT_NEAR(w, 1.0, 1e-6) << size[0] << " -> " << size[1];
        }
    }
}

// Random pixels through every kind's shrinking path, at sizes whose bands
// end inside the kernels' row groups and vector widths.
TEST_F(Scale, ScaledBilinearShrinksRandomPixelsAsTheModel)
{
    // Source width and height, then result width and height. No axis grows, so check_bilinear uses
    // the shrinking model throughout; some entries leave one axis unchanged, and 67 x 45 -> 66 x
    // 44 splits samples in almost every output.
    const int sizes[][4] = {{67, 45, 19, 13}, {67, 45, 66, 44}, {67, 45, 5, 45}, {67, 45, 67, 2}, {130, 9, 33, 9},
        {9, 130, 9, 33}, {41, 41, 40, 1}};
    unsigned seed = 100;
    for (int count : band_counts) {
        set_count(count);
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "bands " << count);
            const std::vector<unsigned char> bytes = random_bytes(static_cast<std::size_t>(s[0] * s[1] * 4), seed++);
            const pattern random = [&](int x, int y, int b) {
                // The mask keeps the byte index within the four bytes stored per pixel. The lambda
                // refers to the local buffer, so the images must be made within the same
                // iteration.
                return bytes[static_cast<std::size_t>((y * s[0] + x) * 4 + (b & 3))];
            };
            check_bilinear(make<freeimage>(s[0], s[1], random), s[2], s[3], 4);
            check_bilinear(make<freeimage>(s[0], s[1], random, 1), s[2], s[3], 1);
            check_bilinear(make<simple4>(s[0], s[1], random), s[2], s[3], 4);
            check_bilinear(make<simple1>(s[0], s[1], random), s[2], s[3], 1);
            check_bilinear(make<crossbreed>(s[0], s[1], random), s[2], s[3], 4);
        }
    }
}

} // namespace
