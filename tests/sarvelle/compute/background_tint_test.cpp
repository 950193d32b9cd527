// The background's colour statistics (histogram, thresholds of the darkest
// and brightest fifth, average colours) and the tint curves made from them.
#include "compute/sv_colour_statistics.h"
#include "support/window_fixture.h"

#include "../../support/message_recorder.h"

#include "olv/widgets/fader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace sarvelle_test;

namespace {

using curve = std::array<std::uint8_t, 256>;

// Puts an opaque alpha in the top byte. The channels are not masked, so each has to be within 0 to
// 255; a green of 256 would set a bit of red.
std::uint32_t rgb(unsigned r, unsigned g, unsigned b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// A 32-bit background of width x height holding the runs of (count, colour)
// in row order, the last colour filling what is left.
photo_image make_background(int width, int height, const std::vector<std::pair<int, std::uint32_t>>& runs)
{
    photo_image image(width, height, true);
    std::vector<std::uint32_t> pixels;
    for (const auto& run : runs) {
        pixels.insert(pixels.end(), static_cast<std::size_t>(run.first), run.second);
    }
    // Also cuts the picture off if the runs hold more than width x height pixels. At least one run
    // is needed, since back() is undefined on an empty vector.
    pixels.resize(static_cast<std::size_t>(width) * height, runs.back().second);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < width; ++x) {
            row[x] = pixels[static_cast<std::size_t>(y) * width + x];
        }
    }
    return image;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

curve identity()
{
    curve table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        table[v] = static_cast<std::uint8_t>(v);
    }
    return table;
}

// A test either stores a picture and calls measure(), which goes on to rebuild the curves, or
// skips the measuring and hands two average colours to curves_for(). set_tinting() has to come
// before either, since the strength takes effect while the curves are built.
class background_tint : public window_fixture
{
protected:
    // The "Tinting: " fader with the given range and value.
    void set_tinting(float value, double minimum = 0.0, double maximum = 100.0)
    {
        // The old fader goes first because its pointer is about to be overwritten. Deleting a null
        // pointer does nothing, so this also works when there is no fader.
        delete window->fader_tinting;
        window->fader_tinting = new olv::fader_normal(minimum, maximum, 0.0, false, false);
        window->fader_tinting->setParent(window.get());
        window->fader_tinting->set_value(value, false);
    }

    std::string measure()
    {
        // Each capture has to be ended before the next one starts, as GoogleTest allows a single
        // stdout capture at a time.
        testing::internal::CaptureStdout();
        window->update_lo_hi_colors();
        return testing::internal::GetCapturedStdout();
    }

    std::string curves_for(std::uint32_t dark, std::uint32_t bright)
    {
        window->color_average_low = dark;
        window->color_average_high = bright;
        testing::internal::CaptureStdout();
        window->calculate_gray_adjust();
        return testing::internal::GetCapturedStdout();
    }

    void expect_identity() const
    {
        for (std::size_t table = 0; table < window->gray_adjust_tables.size(); ++table) {
            EXPECT_EQ(window->gray_adjust_tables[table], identity()) << "table " << table;
        }
    }

    const curve& red() const { return window->gray_adjust_tables[0]; }
    const curve& green() const { return window->gray_adjust_tables[1]; }
    const curve& blue() const { return window->gray_adjust_tables[2]; }
};

// The curve's values at the given inputs.
void expect_points(const curve& table, const std::vector<std::pair<int, int>>& points)
{
    for (const auto& p : points) {
        EXPECT_EQ(table[static_cast<std::size_t>(p.first)], p.second) << "at " << p.first;
    }
}

// ---------------------------------------------------------------------------
// Statistics

struct statistics_case
{
    const char* name;
    int width;
    int height;
    std::vector<std::pair<int, std::uint32_t>> runs;
    int low;
    // The share of bin low that is needed to reach a fifth of the histogram's sum. It is also the
    // weight, in the dark colour, of the wider set that reaches one bin further.
    float low_fraction;
    int high;
    float high_fraction;
    std::uint32_t colour_low;
    std::uint32_t colour_high;
    // Parts of the two trace lines.
    std::vector<std::string> trace;
};

TEST_F(background_tint, statistics_of_hand_made_backgrounds)
{
    // In "interpolated ends" the target is 3.375 / 5 = 0.675. From below, bin 0 gives 0.25 and bin
    // 60 supplies 0.425 of its 0.5, hence 0.85; from above, bin 200 gives 0.375 and bin 199
    // supplies 0.3 of its 0.75, hence 0.4. Dark green is then 40 x 0.15 + 45.25 x 0.85 = 44.46,
    // expected as 0x2C, and dark blue, 28.71, is rounded to 0x1D.
    const std::vector<statistics_case> cases = {
        // Red (grey 85), grey 128 and white: the target is met exactly at
        // the red and the white bin.
        {"red grey white", 10, 10, {{20, rgb(255, 0, 0)}, {60, rgb(128, 128, 128)}, {20, rgb(255, 255, 255)}}, 85,
            1.0f, 255, 1.0f, 0xFF0000u, 0xFFFFFFu,
            {"values_area_high: 255 ", "color_average_low: (255,0,0,0) ", "color_average_high: (255,255,255,0) ",
                "sum_low_r: 5100 count_low: 20 sum_high_r: 5100 count_high: 20 ", "values_factor_high: 0.2 "}},
        // Both ends interpolate between the exact set and the wider one:
        // histogram 0.25, 0.5, 0.25, 1, 0.25, 0.75, 0.375 at 0, 60, 61, 128,
        // 198, 199, 200; target 0.675. Dark means (60, 40, 20) and (60.25,
        // 45.25, 30.25) at 0.85; bright means (202.67, 199.33, 196) and
        // (201.82, 199.09, 196.36) at 0.4.
        {"interpolated ends", 12, 9,
            {{8, rgb(0, 0, 0)}, {16, rgb(90, 60, 30)}, {8, rgb(61, 61, 61)}, {32, rgb(128, 128, 128)},
                {8, rgb(198, 198, 198)}, {24, rgb(199, 199, 199)}, {12, rgb(210, 200, 190)}},
            60, 0.85f, 199, 0.4f, 0x3C2C1Du, 0xCAC7C4u,
            {"total_value: 3.375 ", "values_area_low: 60 values_area_high: 199 ", "interpolation_factor_high: 0.4 ",
                "sum_low_r: 1440 count_low: 24 sum_high_r: 7296 count_high: 36 "}},
        // One grey level of 100.33 (bin 100): no pixel is at or below 100,
        // so the dark colour comes from the wider set alone.
        {"empty dark set", 4, 4, {{16, rgb(101, 100, 100)}}, 100, 0.2f, 100, 0.2f, 0x656464u, 0x656464u,
            {"count_low: 0 ", "count_high: 16 "}},
    };
    for (const statistics_case& c : cases) {
        SCOPED_TRACE(c.name);
        window->image_background_original = make_background(c.width, c.height, c.runs);
        const std::string out = measure();

        EXPECT_EQ(window->values_area_low, static_cast<float>(c.low));
        EXPECT_EQ(window->values_area_high, static_cast<float>(c.high));
        const sv_colour::fifth_thresholds fifths = sv_colour::find_fifths(window->input_histogram);
        EXPECT_EQ(fifths.low, c.low);
        EXPECT_EQ(fifths.high, c.high);
        EXPECT_NEAR(fifths.low_fraction, c.low_fraction, 1e-6);
        EXPECT_NEAR(fifths.high_fraction, c.high_fraction, 1e-6);
        EXPECT_EQ(window->color_average_low, c.colour_low);
        EXPECT_EQ(window->color_average_high, c.colour_high);
        float largest = 0.0f;
        for (float bin : window->input_histogram) {
            largest = std::max(largest, bin);
        }
        EXPECT_EQ(largest, 1.0f);
        for (const std::string& part : c.trace) {
            EXPECT_TRUE(has(out, part)) << part << "\n" << out;
        }
        EXPECT_TRUE(has(out, "<- update_lo_hi_colors")) << out;
        for (const char* step : {"calculate input histogram", "calculate low and high average color",
                 "calculate_gray_adjust"}) {
            EXPECT_TRUE(has_step(out, step)) << step << "\n" << out;
        }
    }
}

TEST_F(background_tint, histogram_is_normalised_to_its_largest_bin)
{
    window->image_background_original =
        make_background(10, 10, {{20, rgb(255, 0, 0)}, {60, rgb(128, 128, 128)}, {20, rgb(255, 255, 255)}});
    measure();
    std::array<float, 256> expected{};
    expected[85] = 20.0f / 60.0f;
    expected[128] = 1.0f;
    expected[255] = 20.0f / 60.0f;
    // The floats are compared exactly: a bin has to be its count divided once by the largest
    // count, here 20 / 60. Multiplying by a reciprocal instead could differ in the last bit.
    EXPECT_EQ(window->input_histogram, expected);
}

TEST_F(background_tint, measuring_rebuilds_the_curves)
{
    set_tinting(100.0f);
    window->image_background_original =
        make_background(10, 10, {{20, rgb(255, 0, 0)}, {60, rgb(128, 128, 128)}, {20, rgb(255, 255, 255)}});
    measure();
    for (int v : {0, 85, 200, 255}) {
        EXPECT_EQ(red()[static_cast<std::size_t>(v)], 255) << v;
    }
    EXPECT_EQ(green()[85], 0);
    // Grey 170 lies halfway between 85 and 255, so green is halfway between 0 and 255: 127.5,
    // rounded to 128.
    EXPECT_EQ(green()[170], 128);
}

TEST_F(background_tint, unusable_backgrounds_keep_the_statistics)
{
    set_tinting(100.0f);
    photo_image rgb24 = make_background(6, 5, {{30, rgb(10, 20, 30)}});
    rgb24.set_bytes_per_pixel(3);
    // If the change of format did not take, the second case would be an ordinary usable picture,
    // so the test stops here.
    ASSERT_EQ(rgb24.bytes_per_pixel(), 3);
    std::vector<std::pair<const char*, photo_image>> backgrounds;
    backgrounds.emplace_back("empty", photo_image());
    backgrounds.emplace_back("24 bits per pixel", std::move(rgb24));

    for (auto& background : backgrounds) {
        SCOPED_TRACE(background.first);
        window->image_background_original = std::move(background.second);
        // These values differ from what the measuring would be likely to store, so an overwrite
        // shows. The two colours also feed the curves checked at the end.
        window->color_average_low = 0xFF0000u;
        window->color_average_high = 0xFFFFFFu;
        window->values_area_low = 12.0f;
        window->values_area_high = 240.0f;
        window->input_histogram.fill(0.0f);
        window->input_histogram[7] = 1.0f;
        const std::array<float, 256> histogram = window->input_histogram;
        // A flat red table of 9 cannot result from these colours, so red()[0] turning to 255 shows
        // that the curves were rebuilt.
        window->gray_adjust_tables[0].fill(9);

        olv_test::message_recorder messages;
        const std::string out = measure();
        EXPECT_EQ(messages.count("update_lo_hi_colors"), 1) << messages.all().join("\n").toStdString();
        EXPECT_EQ(window->color_average_low, 0xFF0000u);
        EXPECT_EQ(window->color_average_high, 0xFFFFFFu);
        EXPECT_EQ(window->values_area_low, 12.0f);
        EXPECT_EQ(window->values_area_high, 240.0f);
        EXPECT_EQ(window->input_histogram, histogram);
        // The curves still follow the stored colours.
        EXPECT_EQ(red()[0], 255);
        EXPECT_EQ(green()[170], 128);
        EXPECT_TRUE(has_step(out, "calculate_gray_adjust")) << out;
    }
}

// The histogram, thresholds and colours do not depend on the band split.
TEST_F(background_tint, statistics_do_not_depend_on_the_band_split)
{
    // 61 and 47 are both prime, so neither columns nor rows divide evenly among 2, 3 or 7 cores,
    // and uneven bands are covered as well.
    const int w = 61;
    const int h = 47;
    photo_image background(w, h, true);
    std::uint32_t state = 12345u;
    std::array<std::uint64_t, 256> counts{};
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(background.data_row(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // Mostly mid greys with a spread, so both fifths hold many levels.
            const std::uint32_t r = (state >> 8) & 0xFFu;
            const std::uint32_t g = ((state >> 16) & 0x7Fu) + 64u;
            const std::uint32_t b = (state >> 24) & 0xFFu;
            row[x] = rgb(r, g, b);
            // The bin is the rounded mean of the channels. Their sum is at most 255 + 191 + 255 =
            // 701, which keeps the index at or below 234.
            ++counts[static_cast<std::size_t>(std::lround(static_cast<float>(r + g + b) / 3.0f))];
        }
    }
    std::array<float, 256> expected{};
    const float largest = static_cast<float>(*std::max_element(counts.begin(), counts.end()));
    for (std::size_t i = 0; i < counts.size(); ++i) {
        expected[i] = static_cast<float>(counts[i]) / largest;
    }

    struct result
    {
        std::array<float, 256> histogram;
        float low;
        float high;
        std::uint32_t colour_low;
        std::uint32_t colour_high;
    };
    std::vector<result> results;
    for (int cores : {1, 2, 3, 7}) {
        SCOPED_TRACE(cores);
        set_core_count(cores);
        window->image_background_original = background;
        measure();
        // Compared with counts made in this test, so an error shared by all the core counts is
        // caught too.
        EXPECT_EQ(window->input_histogram, expected);
        results.push_back({window->input_histogram, window->values_area_low, window->values_area_high,
            window->color_average_low, window->color_average_high});
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].low, results[0].low);
        EXPECT_EQ(results[i].high, results[0].high);
        EXPECT_EQ(results[i].colour_low, results[0].colour_low);
        EXPECT_EQ(results[i].colour_high, results[0].colour_high);
    }
    // With both thresholds in one bin, agreement between the runs would say little about the
    // split.
    EXPECT_LT(results[0].low, results[0].high);
}

TEST(background_fifths, histograms_without_a_reachable_target_give_finite_fractions)
{
    // All zero: the target 0 is met at once, with nothing to divide by.
    const sv_colour::fifth_thresholds zero = sv_colour::find_fifths(std::array<float, 256>{});
    EXPECT_EQ(zero.low, 0);
    EXPECT_EQ(zero.high, 255);
    EXPECT_EQ(zero.low_fraction, 0.0f);
    EXPECT_EQ(zero.high_fraction, 0.0f);

    // One bin at either end: the fraction of bin 255 (low) and of bin 0
    // (high) is 0.
    std::array<float, 256> top{};
    top[255] = 1.0f;
    const sv_colour::fifth_thresholds at_top = sv_colour::find_fifths(top);
    EXPECT_EQ(at_top.low, 255);
    // The target is 0.2 of the single bin, yet the fraction is 0, because widening the dark set
    // would need a bin 256. From above the same bin gives 0.2, since there is a bin 254 to widen
    // to.
    EXPECT_EQ(at_top.low_fraction, 0.0f);
    EXPECT_EQ(at_top.high, 255);
    EXPECT_NEAR(at_top.high_fraction, 0.2f, 1e-7);
    std::array<float, 256> bottom{};
    bottom[0] = 1.0f;
    const sv_colour::fifth_thresholds at_bottom = sv_colour::find_fifths(bottom);
    EXPECT_EQ(at_bottom.high, 0);
    EXPECT_EQ(at_bottom.high_fraction, 0.0f);
    EXPECT_NEAR(at_bottom.low_fraction, 0.2f, 1e-7);
}

// ---------------------------------------------------------------------------
// Tint curves

TEST_F(background_tint, red_to_white_at_full_strength)
{
    set_tinting(100.0f);
    const std::string out = curves_for(0xFF0000u, 0xFFFFFFu);
    // Red is 255 in both averages, which leaves its curve flat at the top, while green is already
    // 0 at grey 85 and has nowhere lower to go.
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(red()[static_cast<std::size_t>(v)], 255) << v;
        if (v <= 85) {
            ASSERT_EQ(green()[static_cast<std::size_t>(v)], 0) << v;
        }
    }
    EXPECT_EQ(green(), blue());
    // Inner points: 127.5 x 15 / 85 = 22.5 and 127.5 + 127.5 x 30 / 85 =
    // 172.5 round away from zero.
    const std::vector<std::pair<int, int>> points = {
        {86, 2}, {100, 23}, {128, 65}, {170, 128}, {200, 173}, {254, 254}, {255, 255}};
    expect_points(green(), points);
    // The "before" points are the greys of the two averages, (255 + 0 + 0) / 3 = 85 for red, and
    // the "after" points are the averages themselves. The curves lead from the one to the other.
    EXPECT_TRUE(has(out, "p_highest_before: (255,255,255,0) p_lowest_before: (85,85,85,0) "
                         "p_highest_before.v(): 255 p_lowest_before.v(): 85 \n"))
        << out;
    EXPECT_TRUE(has(out, "p_highest_after: (255,255,255,0) p_lowest_after: (255,0,0,0) "
                         "p_highest_after .v(): 255 p_lowest_after .v(): 85 \n"))
        << out;
}

TEST_F(background_tint, fader_blends_with_the_identity)
{
    set_tinting(50.0f);
    curves_for(0xFF0000u, 0xFFFFFFu);
    // The integer part of (full + v) / 2.
    const std::vector<std::pair<int, int>> red_points = {{0, 127}, {1, 128}, {100, 177}, {255, 255}};
    // The blend starts from the rounded full curve: at 170 it is (128 + 170) / 2 = 149, where the
    // unrounded 127.5 would give 148. At 100, (23 + 100) / 2 = 61.5 is cut to 61.
    const std::vector<std::pair<int, int>> green_points = {{0, 0}, {85, 42}, {100, 61}, {170, 149}, {255, 255}};
    expect_points(red(), red_points);
    expect_points(green(), green_points);

    set_tinting(0.0f);
    curves_for(0xFF0000u, 0xFFFFFFu);
    expect_identity();
}

TEST_F(background_tint, tint_strength_outside_its_range_is_clamped)
{
    set_tinting(100.0f);
    curves_for(0xFF0000u, 0xFFFFFFu);
    // A copy rather than a reference, since the next curves_for() overwrites the window's tables.
    const auto full = window->gray_adjust_tables;

    // Restored settings may hold any value: above 100 acts as 100, below 0
    // as 0.
    set_tinting(150.0f, 0.0, 200.0);
    curves_for(0xFF0000u, 0xFFFFFFu);
    EXPECT_EQ(window->gray_adjust_tables, full);
    // The fader's range contains -60, so a limit inside the fader cannot account for the result.
    // The same goes for 150 in a range up to 200.
    set_tinting(-60.0f, -100.0, 100.0);
    curves_for(0xFF0000u, 0xFFFFFFu);
    expect_identity();

    // No fader: no tint.
    delete window->fader_tinting;
    // Has to be set before curves_for() runs, as the pointer would otherwise still name the
    // deleted fader.
    window->fader_tinting = nullptr;
    curves_for(0xFF0000u, 0xFFFFFFu);
    expect_identity();
}

TEST_F(background_tint, bright_channel_below_the_dark_one)
{
    set_tinting(100.0f);
    // Dark (200, 50, 50) of grey 100, bright (100, 250, 250) of grey 200: the
    // red middle after point stays at the dark value.
    curves_for(0xC83232u, 0x64FAFAu);
    // Red falls from 200 to 100, and an ordinary middle point would be 150 at grey 150. Held at
    // 200, it leaves the curve flat from 100 to 150 and puts the whole drop between 150 and 200,
    // with 150 at 175. Outside the averages the points move by one per input step: 250 at 50 and
    // 45 at 255. At 0 that would be 300, so 255 is expected.
    const std::vector<std::pair<int, int>> red_points = {
        {0, 255}, {50, 250}, {100, 200}, {120, 200}, {150, 200}, {175, 150}, {200, 100}, {255, 45}};
    expect_points(red(), red_points);
    // Green rises from 50 through 150 to 250.
    const std::vector<std::pair<int, int>> green_points = {{0, 0}, {100, 50}, {125, 100}, {150, 150}, {200, 250}};
    expect_points(green(), green_points);
}

TEST_F(background_tint, curves_that_stay_the_identity)
{
    set_tinting(100.0f);
    // Black to white maps 0 to 0 and 255 to 255, which already is the identity. In the last pair
    // 0x5A3C1E is (90, 60, 30), whose mean of 60 equals that of 0x3C3C3C, so there is no span
    // between the two greys to lay a curve over.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> colours = {
        {0x000000u, 0xFFFFFFu}, // black to white
        {0x000000u, 0x000000u}, // the start state
        {0x5A3C1Eu, 0x3C3C3Cu}, // equal greys (60) of different colours
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.first);
        // Spoils one table, so a calculation that returned without writing the identity would be
        // noticed.
        window->gray_adjust_tables[1].fill(3);
        curves_for(c.first, c.second);
        expect_identity();
    }
}

} // namespace
