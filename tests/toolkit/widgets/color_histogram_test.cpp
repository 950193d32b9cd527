// The levels histogram: counting of the three sample forms, the estimate of
// the automatic black and white points, display scaling, bad input and the
// band split.
#include "olv/widgets/color_histogram.h"

#include "support/core_count.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using olv::color_histogram;

// An 8-bit mask held with its view (packed unless padding is given; padding
// bytes are filled with pad_value so that counting them would show).
struct w8_image
{
    // Owns the samples that view() points into, so a view must not be used after this vector grows
    // or the struct is gone.
    std::vector<unsigned char> bytes;
    int width = 0;
    int height = 0;
    // Extra bytes after the width samples of each row; the distance from one row to the next is
    // width + padding.
    int padding = 0;

    olv::image_access_w8 view()
    {
        return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(bytes.data()), width, height, padding};
    }
};

// A one-row mask holding counts[v] samples of every value v, in value order.
w8_image from_counts(const std::array<std::uint64_t, 256>& counts)
{
    w8_image image;
    for (int v = 0; v < 256; ++v) {
        // Inserts counts[v] copies of v at the end; a count of zero adds nothing.
        image.bytes.insert(image.bytes.end(), counts[static_cast<std::size_t>(v)], static_cast<unsigned char>(v));
    }
    // The whole image is one row, so the total number of samples must fit in an int.
    image.width = static_cast<int>(image.bytes.size());
    image.height = 1;
    return image;
}

// The same samples in a 32-bit image: grey pixels (brightness v) or, for the
// chroma form, pure red pixels (red dominance v).
olv::image_unified<olv::image_freeimage> bgra_from_counts(const std::array<std::uint64_t, 256>& counts, bool red)
{
    // The total becomes the width of a one-row image, so the write loop below ends exactly at the
    // end of the row.
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) {
        total += n;
    }
    olv::image_unified<olv::image_freeimage> image(static_cast<int>(total), 1, false);
    unsigned char* p = image.data_row(0);
    for (int v = 0; v < 256; ++v) {
        // The pointer is not reset between values: it moves on by one 4-byte pixel per sample and
        // carries over to the next v.
        for (std::uint64_t i = 0; i < counts[static_cast<std::size_t>(v)]; ++i, p += 4) {
            // The bytes lie in the order blue, green, red, alpha. Grey v has brightness v because
            // the weights 77 + 150 + 29 add up to 256, and red v with the others at 0 has the
            // halved dominance 2v / 2 = v.
            p[0] = red ? 0 : static_cast<unsigned char>(v);
            p[1] = red ? 0 : static_cast<unsigned char>(v);
            p[2] = static_cast<unsigned char>(v);
            p[3] = 255;
        }
    }
    return image;
}

// ---------------------------------------------------------------------------
// A literal model of the estimate: every pass walks the bins afresh, the
// threshold runs up to 100.

struct estimate_result
{
    // Bin i belongs to the sample value 255 - i, so the brightest value comes first. The entries
    // are shares of the total until a successful estimate rescales them.
    std::array<float, 256> bins;
    float white;
    float black;
};

// Returns the bin nearest to k whose share is below the threshold, trying the higher index first
// at equal distance. A k outside 1..254 comes back unchanged, as does one with no such bin before
// the search nears either end.
int model_gap(const std::array<float, 256>& h, int k, double threshold)
{
    if (k < 1 || k > 254) {
        return k;
    }
    for (int s = 0;; ++s) {
        if (h[k + s] < threshold) {
            return k + s;
        }
        if (h[k - s] < threshold) {
            return k - s;
        }
        // Stops before the next step could leave 1..254: with k + s at most 253 and k - s at least
        // 2, the next pair is still in range. Bins 0 and 255 are thus not examined.
        if (k + s > 253 || k - s <= 1) {
            return k;
        }
    }
}

// Needs at least one sample, since the counts are divided by their total. The white and black
// arguments are the points before the call; either one survives if its walk does not reach a
// threshold.
estimate_result model(const std::array<std::uint64_t, 256>& counts, float m, float white, float black)
{
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) {
        total += n;
    }
    estimate_result r;
    r.white = white;
    r.black = black;
    float largest = 0;
    for (int i = 0; i < 256; ++i) {
        r.bins[i] = static_cast<float>(static_cast<double>(counts[255 - i]) / static_cast<double>(total));
        largest = std::max(largest, r.bins[i]);
    }
    // The walks need the plain shares, so they read this copy while r.bins is rescaled in place.
    const std::array<float, 256> h = r.bins;
    int k = 255;
    double sum = 0;
    // Finds the bin where the running share first passes one half, the median counted from the
    // bright end.
    for (int i = 0; i < 256; ++i) {
        sum += h[i];
        if (sum > 0.5) {
            k = i;
            break;
        }
    }
    // Both walks start at c. The search moves from the median to a nearby thin bin, first below
    // 0.01 and then below 0.005, and the result is raised to at least 128. A median bin of 62 in a
    // cluster ending at bin 65 moves to 66 and is then raised to 128.
    const int c = std::max(model_gap(h, model_gap(h, k, 0.01), 0.005), 128);
    // The threshold grows until the two points are far enough apart. The points are not reset
    // between passes, so once a threshold is too high for a walk, its last result stays.
    for (double t = 0.007; t <= 100.0; t += 0.002) {
        sum = 0;
        for (int i = c; i <= 255; ++i) {
            sum += h[i];
            if (sum > t) {
                // The walk goes towards higher, darker bins, and the point is set 5 bins back
                // towards the start. The black walk does the same in the other direction, adding
                // 5.
                r.white = static_cast<float>(i - 5) / 255.0f;
                break;
            }
        }
        sum = 0;
        // Ends at bin 1, so samples of value 255, which lie in bin 0, do not count towards the
        // black point.
        for (int i = c; i >= 1; --i) {
            sum += h[i];
            if (sum > t) {
                r.black = static_cast<float>(i + 5) / 255.0f;
                break;
            }
        }
        // Scaling, lifting and ordering of the points happen just in this branch. If the distance
        // of 0.1 is not reached in any pass, the bins stay shares and the points stay in the order
        // found.
        if (std::fabs(r.white - r.black) >= 0.1) {
            for (float& b : r.bins) {
                b /= largest;
                // Lifts thin but visible bars to the minimum height m. Anything under 0.001 of the
                // largest bin is left as it is, so empty bins stay at zero.
                if (b >= 0.001f && b <= m) {
                    b = m;
                }
            }
            if (r.black > r.white) {
                std::swap(r.black, r.white);
            }
            break;
        }
    }
    return r;
}

// Compares floats for exact equality, so a change in the order of arithmetic or in precision can
// fail here. The ASSERT leaves this helper at the first differing bin and does not end the calling
// test.
void expect_matches(const color_histogram& histogram, const estimate_result& expected, const std::string& label)
{
    EXPECT_EQ(histogram.white_point, expected.white) << label;
    EXPECT_EQ(histogram.black_point, expected.black) << label;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(histogram.bins[i], expected.bins[i]) << label << " bin " << i;
    }
}

// ---------------------------------------------------------------------------
// The estimate

TEST(color_histogram_estimate, two_clusters_give_their_inner_edges_in_one_pass)
{
    // 60 % evenly over 190..210, 40 % evenly over 20..40.
    std::array<std::uint64_t, 256> counts{};
    for (int v = 190; v <= 210; ++v) {
        counts[v] = 60;
    }
    for (int v = 20; v <= 40; ++v) {
        counts[v] = 40;
    }
    w8_image image = from_counts(counts);
    color_histogram histogram;
    histogram.calculate_w8(image.view());

    // The clusters fill bins 45..65 and 215..235, and both walks start at 128. A single bin holds
    // 60 / 2100 = 0.029 or 40 / 2100 = 0.019 of the samples, above the first threshold of 0.007,
    // so the walks stop at 215 and 65, giving 210 and 70.
    EXPECT_FLOAT_EQ(histogram.white_point, 210.0f / 255.0f);
    EXPECT_FLOAT_EQ(histogram.black_point, 70.0f / 255.0f);
    // Display-scaled: the larger cluster reaches 1, the smaller 40 / 60.
    EXPECT_FLOAT_EQ(histogram.bins[255 - 200], 1.0f);
    EXPECT_FLOAT_EQ(histogram.bins[255 - 30], 40.0f / 60.0f);
    EXPECT_EQ(histogram.bins[255 - 100], 0.0f);
}

TEST(color_histogram_estimate, even_spread_grows_the_threshold_until_the_edges_are_apart)
{
    std::array<std::uint64_t, 256> counts;
    counts.fill(3);
    w8_image image = from_counts(counts);
    color_histogram histogram;
    histogram.calculate_w8(image.view());

    // Every bin holds 1 / 256 and the walks start at 128. After n bins the points are (122 + n) /
    // 255 and (134 - n) / 255, a distance of (2n - 12) / 255. That first reaches 0.1 at n = 19,
    // which gives 141 and 115.
    EXPECT_FLOAT_EQ(histogram.white_point, 141.0f / 255.0f);
    EXPECT_FLOAT_EQ(histogram.black_point, 115.0f / 255.0f);
    for (float b : histogram.bins) {
        ASSERT_EQ(b, 1.0f); // scaled by the largest share
    }
}

TEST(color_histogram_estimate, one_value_keeps_the_preset_white_point_and_leaves_the_shares)
{
    struct row
    {
        const char* name;
        std::uint64_t at_128;
        std::uint64_t at_129;
        float black;
    };
    // All 128: only the black walk finds a bin (127, value 128). With a few
    // samples at 129 the black walk reaches bin 126 once the threshold passes
    // the share of 128. Either way the points stay closer than 0.1 to the
    // preset white point, so the bins stay unscaled shares.
    const row rows[] = {
        {"all 128", 100, 0, 132.0f / 255.0f},
        {"90 % 128, 10 % 129", 90, 10, 131.0f / 255.0f},
    };
    for (const row& r : rows) {
        std::array<std::uint64_t, 256> counts{};
        counts[128] = r.at_128;
        counts[129] = r.at_129;
        w8_image image = from_counts(counts);
        color_histogram histogram;
        histogram.white_point = 0.5f;
        histogram.calculate_w8(image.view());

        EXPECT_EQ(histogram.white_point, 0.5f) << r.name;
        EXPECT_FLOAT_EQ(histogram.black_point, r.black) << r.name;
        const double total = static_cast<double>(r.at_128 + r.at_129);
        // Value 128 is bin 127 and value 129 is bin 126. In the second row the shares are 0.9 and
        // 0.1; scaled bins would show 1 and 0.11 instead.
        EXPECT_FLOAT_EQ(histogram.bins[127], static_cast<float>(r.at_128 / total)) << r.name;
        EXPECT_FLOAT_EQ(histogram.bins[126], static_cast<float>(r.at_129 / total)) << r.name;
    }
}

TEST(color_histogram_estimate, agrees_with_the_pass_by_pass_walk)
{
    // Random histograms against the literal estimate: mixtures of clusters
    // and noise (mostly ending with a valley), hard masks (spikes at 0 and
    // 255 with a little noise) and single narrow clusters (mostly running
    // out of bins before the points are 0.1 apart).
    std::mt19937 random(7);
    // The seed is fixed and the numbers come straight from the generator through %, without
    // library distributions, so the same 90 histograms arise on each platform. Adding or moving a
    // random() call changes the trials after it.
    for (int trial = 0; trial < 90; ++trial) {
        std::array<std::uint64_t, 256> counts{};
        if (trial % 3 == 0) {
            const int clusters = 1 + static_cast<int>(random() % 3);
            for (int c = 0; c < clusters; ++c) {
                const int centre = static_cast<int>(random() % 256);
                const int spread = static_cast<int>(random() % 30);
                const std::uint64_t weight = 1 + random() % 400;
                // Cutting the cluster off at 0 and 255 keeps the index in range; a centre near an
                // end gives a one-sided cluster.
                for (int v = std::max(0, centre - spread); v <= std::min(255, centre + spread); ++v) {
                    counts[v] += weight;
                }
            }
            const int noise = static_cast<int>(random() % 4);
            for (int v = 0; v < 256; ++v) {
                // The + 1 makes the noise range 0..noise and avoids a remainder by zero when noise
                // is 0.
                counts[v] += static_cast<std::uint64_t>(random() % (noise + 1));
            }
        } else if (trial % 3 == 1) {
            counts[0] = 1000 + random() % 100000;
            counts[255] = 1000 + random() % 100000;
            for (int n = static_cast<int>(random() % 40); n > 0; --n) {
                counts[random() % 256] += 1 + random() % 50;
            }
        } else {
            const int centre = static_cast<int>(random() % 256);
            const int spread = static_cast<int>(random() % 3);
            for (int v = std::max(0, centre - spread); v <= std::min(255, centre + spread); ++v) {
                counts[v] += 1 + random() % 1000;
            }
        }
        // The starting points are random too and may be in either order. They go to both the
        // histogram and the model because they show in the result when a walk finds nothing.
        const float white = static_cast<float>(random() % 256) / 255.0f;
        const float black = static_cast<float>(random() % 256) / 255.0f;

        w8_image image = from_counts(counts);
        color_histogram histogram;
        histogram.white_point = white;
        histogram.black_point = black;
        histogram.calculate_w8(image.view());
        expect_matches(histogram, model(counts, 0.005f, white, black), "trial " + std::to_string(trial));
    }
}

// Thin populations between two clusters, as shares of the largest bin:
// 0.0009, 0.0011, 0.004, 0.008 and 0.015. Each form lifts the scaled ones
// from 0.001 to its minimum bar height m (inclusive) to m.
TEST(color_histogram_estimate, display_scaling_lifts_thin_populations_to_the_forms_minimum)
{
    std::array<std::uint64_t, 256> counts{};
    counts[200] = 10000;
    counts[30] = 5000;
    const int thin_values[] = {100, 110, 120, 130, 140};
    const std::uint64_t thin_counts[] = {9, 11, 40, 80, 150};
    for (int i = 0; i < 5; ++i) {
        counts[thin_values[i]] = thin_counts[i];
    }

    struct form
    {
        const char* name;
        float m;
        int calculate; // 0 w8, 1 argb32, 2 chroma
    };
    // The heights m are the minimum bars expected of the three forms. Equal counts go into each,
    // so the differences between the results come from m.
    const form forms[] = {{"w8", 0.005f, 0}, {"argb32", 0.012f, 1}, {"chroma", 0.003f, 2}};
    for (const form& f : forms) {
        color_histogram histogram;
        w8_image mask = from_counts(counts);
        // The chroma form gets pure red pixels and the brightness form grey ones, so that both
        // yield the same samples as the mask.
        const auto image = bgra_from_counts(counts, f.calculate == 2);
        if (f.calculate == 0) {
            histogram.calculate_w8(mask.view());
        } else if (f.calculate == 1) {
            histogram.calculate_argb32(image.to_image_access_argb32());
        } else {
            histogram.calculate_chroma(image, 1);
        }
        EXPECT_FLOAT_EQ(histogram.bins[255 - 200], 1.0f) << f.name;
        EXPECT_FLOAT_EQ(histogram.bins[255 - 30], 0.5f) << f.name;
        for (int i = 0; i < 5; ++i) {
            const float scaled = static_cast<float>(thin_counts[i]) / 10000.0f;
            // Traced for the five shares: w8 lifts 0.0011 and 0.004 to 0.005, argb32 lifts 0.0011,
            // 0.004 and 0.008 to 0.012, and chroma lifts just 0.0011 to 0.003. The share 0.0009 is
            // below the lower limit in each form.
            const float expected = scaled >= 0.001f && scaled <= f.m ? f.m : scaled;
            // A tolerance is needed because the histogram divides by the total first and by the
            // largest share afterwards, which can round differently from the direct quotient.
            EXPECT_NEAR(histogram.bins[255 - thin_values[i]], expected, 1e-6)
                << f.name << " share " << scaled;
        }
        EXPECT_EQ(histogram.bins[255 - 50], 0.0f) << f.name;
        EXPECT_LT(histogram.black_point, histogram.white_point) << f.name;
    }
}

TEST(color_histogram_estimate, more_than_2_pow_24_samples_of_one_value_keep_their_share)
{
    // 6000 x 4000: 20,000,000 samples of 200 and 4,000,000 of 20. A float
    // counter would stop at 16,777,216 and give the small cluster a scaled
    // height of 0.238 instead of 0.2.
    w8_image image;
    image.width = 6000;
    image.height = 4000;
    image.bytes.assign(static_cast<std::size_t>(image.width) * image.height, 200);
    std::fill(image.bytes.begin(), image.bytes.begin() + 4000000, 20);

    color_histogram histogram;
    histogram.calculate_w8(image.view());
    EXPECT_FLOAT_EQ(histogram.bins[255 - 200], 1.0f);
    // The expected value repeats the two roundings to float of the shares before dividing them;
    // mathematically it is 4 / 20 = 0.2.
    EXPECT_FLOAT_EQ(histogram.bins[255 - 20], static_cast<float>(4.0 / 24.0) / static_cast<float>(20.0 / 24.0));
    // The values 200 and 20 are bins 55 and 235. Either share passes the first threshold at once,
    // so the points are 235 - 5 and 55 + 5.
    EXPECT_FLOAT_EQ(histogram.white_point, 230.0f / 255.0f);
    EXPECT_FLOAT_EQ(histogram.black_point, 60.0f / 255.0f);
}

// ---------------------------------------------------------------------------
// Sample forms

TEST(color_histogram_forms, chroma_sample_is_the_halved_key_dominance)
{
    struct row
    {
        int key;
        unsigned char b, g, r;
        int sample;
    };
    const row rows[] = {
        {1, 30, 50, 200, 160},  // red: 2*200 - 30 - 50 = 320
        {2, 30, 50, 200, 0},    // green: 100 - 230 < 0
        {3, 30, 50, 200, 0},    // blue: 60 - 250 < 0
        {0, 250, 10, 0, 245},   // any other key is blue: 500 - 10
        {7, 250, 10, 0, 245},
        {1, 0, 0, 101, 101},    // d = 202
        {1, 0, 1, 100, 99},     // d = 199, halved downwards
        {1, 0, 0, 255, 255},    // the largest dominance
        {2, 90, 90, 90, 0},     // grey: d = 0
        {2, 0, 255, 0, 255},
    };
    for (const row& r : rows) {
        olv::image_unified<olv::image_freeimage> image(3, 2, false);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                unsigned char* p = image.data_row(y) + 4 * x;
                p[0] = r.b;
                p[1] = r.g;
                p[2] = r.r;
                p[3] = 255;
            }
        }
        color_histogram histogram;
        histogram.calculate_chroma(image, r.key);
        // With one colour in the whole image a single bin has the share 1, which reads the same
        // scaled or unscaled. The test therefore does not depend on where the estimate puts the
        // points.
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(histogram.bins[i], i == 255 - r.sample ? 1.0f : 0.0f)
                << "key " << r.key << " bgr " << int(r.b) << "," << int(r.g) << "," << int(r.r) << " bin " << i;
        }
    }
}

TEST(color_histogram_forms, argb32_counts_the_integer_brightness)
{
    // (77 R + 150 G + 29 B) >> 8; alpha is not read.
    struct row
    {
        // Packed as 0xAARRGGBB. The rows use different alpha values, including 0, to show that
        // alpha has no effect on the sample.
        std::uint32_t argb;
        int sample;
    };
    // The shift rounds down: pure red gives 19635 >> 8 = 76, pure green 149 and pure blue 28. The
    // mixed colour adds up to 7424, which is exactly 29 * 256.
    const row rows[] = {
        {0xFFFFFFFFu, 255},
        {0x00000000u, 0},
        {0xFFFF0000u, (77 * 255) >> 8},
        {0x0000FF00u, (150 * 255) >> 8},
        {0x800000FFu, (29 * 255) >> 8},
        {0xFF102030u, (77 * 0x10 + 150 * 0x20 + 29 * 0x30) >> 8},
    };
    for (const row& r : rows) {
        std::vector<olv::pixel_argb> pixels(6, olv::pixel_argb(r.argb));
        color_histogram histogram;
        histogram.calculate_argb32(olv::image_access_argb32{pixels.data(), 3, 2, 0});
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(histogram.bins[i], i == 255 - r.sample ? 1.0f : 0.0f) << std::hex << r.argb << " bin " << i;
        }
    }
}

TEST(color_histogram_forms, only_the_argb32_and_chroma_forms_are_timed)
{
    std::vector<olv::pixel_argb> pixels(4, olv::pixel_argb(0xFF808080u));
    std::vector<unsigned char> mask(4, 128);
    olv::image_unified<olv::image_freeimage> image(2, 2, true);
    color_histogram histogram;

    // GoogleTest allows one stdout capture at a time, so each capture has to be closed by
    // GetCapturedStdout() before the next one starts.
    testing::internal::CaptureStdout();
    histogram.calculate_w8(olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(mask.data()), 2, 2, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    histogram.calculate_argb32(olv::image_access_argb32{pixels.data(), 2, 2, 0});
    // Looks for the fixed part of the report, so whatever else is printed on the line may vary.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("<- histogram calculation"), std::string::npos);

    testing::internal::CaptureStdout();
    histogram.calculate_chroma(image, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("<- histogram calculation"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Bad input

// A histogram after a two-cluster calculation, to see what a later call
// changes.
color_histogram filled_histogram()
{
    std::array<std::uint64_t, 256> counts{};
    // Shares of 0.6 and 0.4 in bins 55 and 225 are far enough apart for the estimate to succeed,
    // so the result has scaled bins and points worth comparing.
    counts[200] = 6;
    counts[30] = 4;
    w8_image image = from_counts(counts);
    color_histogram histogram;
    histogram.calculate_w8(image.view());
    return histogram;
}

TEST(color_histogram_bad_input, empty_views_clear_the_bins_and_keep_the_points)
{
    // The buffers hold 8 x 8 samples of 7, matching the largest sizes in the rows. If a bad view
    // were counted after all, bin 248 would no longer be zero.
    std::vector<unsigned char> bytes(64, 7);
    std::vector<olv::pixel_argb> pixels(64, olv::pixel_argb(0xFF070707u));
    struct row
    {
        const char* name;
        bool null_pointer;
        int width;
        int height;
    };
    const row rows[] = {
        {"null pointer", true, 8, 8},
        {"width 0", false, 0, 8},
        {"height 0", false, 8, 0},
        {"negative width", false, -8, 8},
        {"negative height", false, 8, -1},
    };
    for (const row& r : rows) {
        for (int form = 0; form < 2; ++form) {
            color_histogram histogram = filled_histogram();
            const float white = histogram.white_point;
            const float black = histogram.black_point;
            // Makes sure there is something to clear; with bins already at zero the loop below
            // would prove nothing.
            ASSERT_GT(histogram.bins[255 - 200], 0.0f);
            if (form == 0) {
                auto* data = r.null_pointer ? nullptr : reinterpret_cast<olv::pixel_w*>(bytes.data());
                histogram.calculate_w8(olv::image_access_w8{data, r.width, r.height, 0});
            } else {
                testing::internal::CaptureStdout(); // the timer's report
                histogram.calculate_argb32(
                    olv::image_access_argb32{r.null_pointer ? nullptr : pixels.data(), r.width, r.height, 0});
                testing::internal::GetCapturedStdout();
            }
            for (float b : histogram.bins) {
                ASSERT_EQ(b, 0.0f) << r.name << " form " << form;
            }
            EXPECT_EQ(histogram.white_point, white) << r.name << " form " << form;
            EXPECT_EQ(histogram.black_point, black) << r.name << " form " << form;
        }
    }
}

// A Qt message handler is a plain function without a user argument, so the list to fill has to be
// reached through a global. It is null while no test is collecting.
QStringList* captured_warnings = nullptr;

// While installed it replaces the previous handler, so messages of other types are dropped and not
// printed.
void capture_warnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && captured_warnings != nullptr) {
        captured_warnings->append(message);
    }
}

TEST(color_histogram_bad_input, chroma_of_an_empty_or_non_32_bit_image_changes_nothing)
{
    struct row
    {
        const char* name;
        olv::image_unified<olv::image_freeimage> image;
        int warnings;
    };
    row rows[] = {
        {"no bitmap", olv::image_unified<olv::image_freeimage>(), 0},
        {"8 bits per pixel", olv::image_unified<olv::image_freeimage>(), 1},
    };
    // This image cannot be finished inside the table, since its pixel size has to be changed after
    // construction; the row starts with an empty image that is replaced here.
    rows[1].image = olv::image_unified<olv::image_freeimage>(4, 3, false);
    rows[1].image.set_bytes_per_pixel(1);
    // The expected warning depends on the image really reporting 1 byte per pixel, so the test
    // stops if the setter did not take effect.
    ASSERT_EQ(rows[1].image.bytes_per_pixel(), 1);

    for (row& r : rows) {
        const color_histogram before = filled_histogram();
        color_histogram histogram = before;
        QStringList warnings;
        // The pointer is set before the handler is installed and cleared after the old one is
        // back. It refers to a local list, so it must not stay set beyond this round of the loop.
        captured_warnings = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler(capture_warnings);
        testing::internal::CaptureStdout();
        histogram.calculate_chroma(r.image, 1);
        testing::internal::GetCapturedStdout();
        qInstallMessageHandler(previous);
        captured_warnings = nullptr;

        // Unlike the empty views above, which clear the bins, a rejected chroma image must leave
        // the earlier bins in place as well as the points.
        EXPECT_EQ(histogram.bins, before.bins) << r.name;
        EXPECT_EQ(histogram.white_point, before.white_point) << r.name;
        EXPECT_EQ(histogram.black_point, before.black_point) << r.name;
        EXPECT_EQ(warnings.size(), r.warnings) << r.name << ": " << warnings.join(" | ").toStdString();
    }
}

// ---------------------------------------------------------------------------
// Rows and bands

class color_histogram_bands : public toolkit_test::core_count_test
{
};

TEST_F(color_histogram_bands, padded_rows_and_every_band_split_count_the_same_samples)
{
    // 701 x 503 with 5 extra bytes per row: large enough to be counted in
    // bands. Runs of equal bytes and noise alternate, so both counting paths
    // of a row are taken; the padding holds a value no pixel has.
    w8_image image;
    image.width = 701;
    image.height = 503;
    image.padding = 5;
    const int stride = image.width + image.padding;
    // Fills the padding along with the pixels; the loop then overwrites just the pixels, so 77
    // remains in the last 5 bytes of each row.
    image.bytes.assign(static_cast<std::size_t>(stride) * image.height, 77);
    std::mt19937 random(3);
    std::array<std::uint64_t, 256> counts{};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Blocks of 64 pixels, of which two in three are runs, and the pattern shifts by one
            // block from row to row. The runs are 255 in even rows and 0 in odd ones.
            const bool run = ((x / 64) + y) % 3 != 0;
            unsigned char v = run ? static_cast<unsigned char>(y % 2 == 0 ? 255 : 0)
                                  : static_cast<unsigned char>(random() % 256);
            // Moves random 77s to 78 before counting, so that any count in the bin of 77 can come
            // from the padding alone.
            if (v == 77) {
                v = 78;
            }
            image.bytes[static_cast<std::size_t>(y) * stride + x] = v;
            ++counts[v];
        }
    }
    const estimate_result expected = model(counts, 0.005f, 0.0f, 0.0f);
    // The height of 503 is prime, so 2, 3 and 7 all leave bands of unequal size. The expected
    // result is the same for each count, as the split must not lose or repeat a row.
    for (int count : {1, 2, 3, 7}) {
        set_count(count);
        color_histogram histogram;
        histogram.calculate_w8(image.view());
        expect_matches(histogram, expected, "bands " + std::to_string(count));
    }
}

TEST_F(color_histogram_bands, argb32_and_chroma_forms_split_alike)
{
    // 640 x 480 grey ramps: the brightness of grey v is v; the red dominance
    // of (v, 0, 0) is v.
    for (int red = 0; red < 2; ++red) {
        olv::image_unified<olv::image_freeimage> image(640, 480, false);
        std::array<std::uint64_t, 256> counts{};
        for (int y = 0; y < image.height(); ++y) {
            unsigned char* p = image.data_row(y);
            for (int x = 0; x < image.width(); ++x, p += 4) {
                // The ramp runs over 0..299 and its top 44 steps become 255, so the brightest
                // value gets far more samples than the others and the shares are uneven.
                const int v = ((x * 7 + y * 3) % 300) < 256 ? (x * 7 + y * 3) % 300 : 255;
                p[0] = red ? 0 : static_cast<unsigned char>(v);
                p[1] = red ? 0 : static_cast<unsigned char>(v);
                p[2] = static_cast<unsigned char>(v);
                p[3] = 255;
                ++counts[v];
            }
        }
        // The minimum bar height differs between the two forms, so the model has to be given the
        // one that belongs to the form under test.
        const float m = red ? 0.003f : 0.012f;
        const estimate_result expected = model(counts, m, 0.0f, 0.0f);
        for (int count : {1, 2, 3, 7}) {
            set_count(count);
            color_histogram histogram;
            // Keeps the timing report of these two forms out of the test output.
            testing::internal::CaptureStdout();
            if (red) {
                histogram.calculate_chroma(image, 1);
            } else {
                histogram.calculate_argb32(image.to_image_access_argb32());
            }
            testing::internal::GetCapturedStdout();
            expect_matches(histogram, expected, std::string(red ? "chroma" : "argb32") + " bands " +
                                                    std::to_string(count));
        }
    }
}

} // namespace
