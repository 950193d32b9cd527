// The working mask: the levels mapping of the combined mask, the crop and
// its reset, the mask shift, views with extra pixels per row, and the same
// masks for every band split (with the marking merges after it).
#include "support/window_fixture.h"

#include "olv/widgets/black_white_point_optimizer.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace sarvelle_test;

namespace {

class working_mask : public window_fixture
{
protected:
    static olv::image_access_w8 view(mask_image& mask)
    {
        return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(mask.data), mask.width, mask.height, 0};
    }

    // update_mask with a photo view of photo_w x photo_h (only its size is
    // read); returns what it printed.
    std::string run(mask_image& combined, mask_image& working, int photo_w, int photo_h, QRect rect = QRect())
    {
        testing::internal::CaptureStdout();
        window->update_mask(rect, olv::image_access_argb32{nullptr, photo_w, photo_h, 0}, view(combined),
            view(working), false);
        return testing::internal::GetCapturedStdout();
    }

    unsigned char at(const mask_image& mask, int x, int y) const
    {
        return mask.data[static_cast<std::size_t>(y) * mask.width + x];
    }

    // A levels editor built offscreen and given to the window.
    olv::black_white_point_optimizer& editor()
    {
        if (window->black_white_point_optimizer == nullptr) {
            window->black_white_point_optimizer = new olv::black_white_point_optimizer(true);
            window->black_white_point_optimizer->setParent(window.get());
        }
        return *window->black_white_point_optimizer;
    }

    void set_levels(float black, float white, float midrange)
    {
        olv::black_white_point_optimizer& e = editor();
        e.value_black = black;
        e.value_white = white;
        e.value_midrange = midrange;
    }
};

// The default levels (black 0, white 1, midrange 0.5) by hand: opacities
// below 127 stay, 127 to 254 gain one, 255 stays.
int default_levels(int t)
{
    return t < 127 ? t : std::min(255, t + 1);
}

TEST_F(working_mask, levels_table)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row
    {
        const char* name;
        bool with_editor;
        float black;
        float white;
        float midrange;
        // (opacity T, expected value); empty: the default levels for every T.
        std::vector<std::pair<int, int>> checks;
    };
    const row rows[] = {
        {"no editor", false, 0.0f, 1.0f, 0.5f, {}},
        {"editor at black 0, white 1, midrange 0.5", true, 0.0f, 1.0f, 0.5f, {}},
        // B = Wt = M = 102.
        {"black equals white", true, 0.4f, 0.4f, 0.5f,
            {{0, 0}, {50, 0}, {101, 0}, {102, 128}, {103, 255}, {200, 255}, {255, 255}}},
        // B 25, Wt 229, M 127; scales 127/102 and 128/102.
        {"black 0.1, white 0.9, midrange 0.5", true, 0.1f, 0.9f, 0.5f,
            {{0, 0}, {25, 0}, {26, 1}, {100, 93}, {126, 126}, {127, 128}, {128, 129}, {200, 220}, {227, 253},
                {228, 255}, {229, 255}, {230, 255}, {255, 255}}},
        // M 254: the lower scale is exactly 0.5, so odd T give halves,
        // which go to the even neighbour.
        {"halves go to even", true, 0.0f, 1.0f, 0.9962f,
            {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {253, 126}, {254, 128}, {255, 255}}},
        {"points outside 0..1 and a NaN midrange", true, -0.5f, 1.7f, nan, {}},
        {"infinite points", true, -inf, inf, 0.5f, {}},
        // NaN black and white are 0 and 1; midrange 2 is 1, so M = 255 and
        // the lower scale 127/255.
        {"NaN points and a midrange above 1", true, nan, nan, 2.0f,
            {{0, 0}, {1, 0}, {2, 1}, {128, 64}, {254, 127}, {255, 128}}},
        // White below black: B 204, Wt 51, M 127; everything up to the white
        // level is 0, everything above it 255.
        {"white below black", true, 0.8f, 0.2f, 0.5f, {{0, 0}, {51, 0}, {52, 255}, {126, 255}, {127, 255},
                                                          {203, 255}, {204, 255}, {255, 255}}},
    };

    // Pixel x of the combined mask holds transparency 255 - x, so its
    // opacity is x.
    mask_image combined = make_mask(256, 1, [](int x, int) { return static_cast<unsigned char>(255 - x); });
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.with_editor) {
            set_levels(r.black, r.white, r.midrange);
        } else {
            delete window->black_white_point_optimizer;
            window->black_white_point_optimizer = nullptr;
        }
        mask_image working(256, 1, true);
        window->rect_crop = QRectF(0.0, 0.0, 256.0, 1.0);
        const std::string out = run(combined, working, 256, 1);
        EXPECT_NE(out.find("<- update_mask"), std::string::npos) << out;
        if (r.checks.empty()) {
            for (int t = 0; t < 256; ++t) {
                SCOPED_TRACE(t);
                EXPECT_EQ(at(working, t, 0), default_levels(t));
            }
            continue;
        }
        for (const std::pair<int, int>& check : r.checks) {
            SCOPED_TRACE(check.first);
            EXPECT_EQ(at(working, check.first, 0), check.second);
        }
    }
}

TEST_F(working_mask, crop_columns_rows_and_reset)
{
    // Combined mask all subject: 255 inside the crop, 0 outside.
    mask_image combined(40, 10, true);
    mask_image working(40, 10, true);

    // x 10.7, width 20.2: columns trunc(10.7) = 10 to trunc(30.9) = 30;
    // y 2.5, height 3: rows 3 to 5 (compared as doubles, both ends in).
    window->rect_crop = QRectF(10.7, 2.5, 20.2, 3.0);
    run(combined, working, 40, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 40; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = x >= 10 && x <= 30 && y >= 3 && y <= 5;
            EXPECT_EQ(at(working, x, y), inside ? 255 : 0);
        }
    }

    // An empty crop becomes the photo's size and stays so; the photo is
    // smaller than the masks here, and both ends are inclusive.
    const QRectF empty_crops[] = {QRectF(0.0, 0.0, 0.0, 0.0), QRectF(3.0, 4.0, -5.0, 2.0),
        QRectF(1.0, 1.0, 8.0, std::numeric_limits<double>::quiet_NaN())};
    for (const QRectF& crop : empty_crops) {
        SCOPED_TRACE("empty crop");
        window->rect_crop = crop;
        run(combined, working, 8, 6);
        EXPECT_EQ(window->rect_crop, QRectF(0.0, 0.0, 8.0, 6.0));
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 40; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                EXPECT_EQ(at(working, x, y), x <= 8 && y <= 6 ? 255 : 0);
            }
        }
    }

    // Crops restored with values that are not finite or far outside: the
    // whole photo, or everything, without an undefined conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct odd_crop
    {
        const char* name;
        QRectF crop;
        unsigned char expected;
    };
    const odd_crop odd[] = {{"NaN x", QRectF(nan, 0.0, 5.0, 5.0), 255},
        {"infinite y", QRectF(0.0, -inf, 5.0, 5.0), 255}, {"huge size", QRectF(0.0, 0.0, 1e19, 1e300), 255},
        {"far to the left", QRectF(-1e300, 0.0, 50.0, 10.0), 0}};
    for (const odd_crop& o : odd) {
        SCOPED_TRACE(o.name);
        window->rect_crop = o.crop;
        run(combined, working, 40, 10);
        for (int i = 0; i < 400; ++i) {
            ASSERT_EQ(working.data[i], o.expected) << i;
        }
    }
}

TEST_F(working_mask, the_pass_rectangle_is_ignored_and_a_missing_combined_mask_reads_as_background)
{
    mask_image combined = make_subject_disc(30, 20);
    mask_image working = make_mask(30, 20, [](int, int) { return static_cast<unsigned char>(77); });
    window->rect_crop = QRectF(0.0, 0.0, 30.0, 20.0);
    run(combined, working, 30, 20, QRect(2, 2, 1, 1));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            ASSERT_EQ(at(working, x, y), default_levels(255 - at(combined, x, y))) << x << "," << y;
        }
    }

    // No combined mask at all: transparency 255 everywhere, so 0.
    mask_image none;
    working = make_mask(30, 20, [](int, int) { return static_cast<unsigned char>(77); });
    run(none, working, 30, 20);
    for (unsigned char v : bytes_of(working)) {
        ASSERT_EQ(v, 0);
    }
}

TEST_F(working_mask, mask_shift)
{
    // Transparency 10 x (column) + row; opacity under default levels by hand.
    mask_image combined = make_mask(20, 8, [](int x, int y) { return static_cast<unsigned char>(10 * x + y); });
    mask_image working(20, 8, true);
    window->rect_crop = QRectF(0.0, 0.0, 20.0, 8.0);

    struct row
    {
        const char* name;
        QPoint shift;
    };
    const row rows[] = {{"right by 5", QPoint(5, 0)}, {"up by 3", QPoint(0, -3)}, {"both", QPoint(-4, 2)},
        {"far away", QPoint(2000000000, -2000000000)}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->mask_shift = r.shift;
        run(combined, working, 20, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 20; ++x) {
                const long long sx = static_cast<long long>(x) + r.shift.x();
                const long long sy = static_cast<long long>(y) + r.shift.y();
                // Beyond the mask the source is background: 0.
                int expected = 0;
                if (sx >= 0 && sx < 20 && sy >= 0 && sy < 8) {
                    expected = default_levels(255 - static_cast<int>(10 * sx + sy));
                }
                ASSERT_EQ(at(working, x, y), expected) << x << "," << y;
            }
        }
    }
    // The crop is taken at the shifted position: with shift (5, 0) and
    // source columns 10 to 30 inside, output columns 5 to 14 are written
    // (15 and beyond fall off the mask's right edge).
    window->mask_shift = QPoint(5, 0);
    window->rect_crop = QRectF(10.0, 0.0, 20.0, 8.0);
    run(combined, working, 20, 8);
    for (int x = 0; x < 20; ++x) {
        SCOPED_TRACE(x);
        const int expected = x >= 5 && x <= 14 ? default_levels(255 - (10 * (x + 5) + 3)) : 0;
        EXPECT_EQ(at(working, x, 3), expected);
    }
}

TEST_F(working_mask, views_with_extra_pixels_per_row)
{
    const int w = 21;
    const int h = 7;
    const int combined_extra = 3;
    const int working_extra = 5;
    std::vector<olv::pixel_w> combined(static_cast<std::size_t>((w + combined_extra) * h));
    std::vector<olv::pixel_w> working(static_cast<std::size_t>((w + working_extra) * h), olv::pixel_w(99));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w + combined_extra; ++x) {
            // The extra pixels hold subject, so reading them would show.
            combined[static_cast<std::size_t>(y * (w + combined_extra) + x)] =
                x < w ? static_cast<unsigned char>(200 - 9 * x - y) : 0;
        }
    }
    window->rect_crop = QRectF(0.0, 0.0, w, h);
    window->mask_shift = QPoint(2, 0);
    window->update_mask(QRect(), olv::image_access_argb32{nullptr, w, h, 0},
        olv::image_access_w8{combined.data(), w, h, combined_extra},
        olv::image_access_w8{working.data(), w, h, working_extra}, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w + working_extra; ++x) {
            const unsigned char got = working[static_cast<std::size_t>(y * (w + working_extra) + x)];
            if (x >= w) {
                ASSERT_EQ(got, 99) << "extra pixel " << x << "," << y << " written";
                continue;
            }
            const int sx = x + 2;
            const int expected = sx < w ? default_levels(255 - (200 - 9 * sx - y)) : 0;
            ASSERT_EQ(got, expected) << x << "," << y;
        }
    }
}

TEST_F(working_mask, every_band_split_gives_the_same_masks)
{
    const int w = 97;
    const int h = 61;
    const mask_image combined = make_subject_disc(w, h);
    const mask_image polygon = make_mask(w, h, [](int x, int y) {
        const unsigned char values[] = {127, 255, 0, 200, 128, 126, 127, 30};
        return values[(x / 5 + y / 3) % 8];
    });
    window->image_mask_stain = make_mask(w, h, [](int x, int y) { return static_cast<unsigned char>((x * y) % 256); });
    set_levels(0.1f, 0.9f, 0.4f);

    std::vector<unsigned char> reference;
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        set_core_count(count);
        mask_image source = combined;
        mask_image overlay = polygon;
        window->image_mask_optimized = mask_image(w, h, true);
        window->mask_shift = QPoint(3, -2);
        window->rect_crop = QRectF(4.5, 3.0, 80.0, 50.0);
        testing::internal::CaptureStdout();
        window->update_mask(QRect(), olv::image_access_argb32{nullptr, w, h, 0}, view(source),
            view(window->image_mask_optimized), false);
        window->merge_polygon_mask(QRect(0, 0, w, h), overlay, window->image_mask_optimized);
        window->merge_stain_mask(QRect(10, 5, 60, 40));
        testing::internal::GetCapturedStdout();
        const std::vector<unsigned char> now = bytes_of(window->image_mask_optimized);
        if (reference.empty()) {
            reference = now;
            continue;
        }
        EXPECT_EQ(now, reference);
    }
    // The masks were not all one value: the split had something to show.
    ASSERT_FALSE(reference.empty());
    EXPECT_NE(std::count(reference.begin(), reference.end(), reference.front()),
        static_cast<std::ptrdiff_t>(reference.size()));
}

} // namespace
