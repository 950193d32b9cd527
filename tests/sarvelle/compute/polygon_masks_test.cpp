// The polygon mask: rasterising the shape list (and not redrawing an
// unchanged one), points from brush files that are not finite or far out,
// the fill clicks with their scan-line quirks and a fill long enough to drop
// processed queue entries; and the merges of the polygon and stain masks
// with their guards.
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace sarvelle_test;

namespace {

const char* const polygons_timer = "<- void MainWindow::update_polygons()";
const char* const polygon_merge_timer = "<- void MainWindow::merge_polygon_mask(QRect, "
                                        "olv::image_unified<olv::image_simple<1>> &, "
                                        "olv::image_unified<olv::image_simple<1>> &)";
const char* const stain_merge_timer = "<- void MainWindow::merge_stain_mask(QRect)";

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

mask_polygon shape(std::vector<std::pair<float, float>> points, bool white)
{
    mask_polygon s;
    s.points = std::move(points);
    s.white = white;
    return s;
}

class polygon_masks : public window_fixture
{
protected:
    // A photo of w x h (only its size matters here) and a working mask of
    // the same size holding value(x, y).
    void set_photo(int w, int h, const std::function<unsigned char(int, int)>& working)
    {
        window->image_input_rotated = make_photo(w, h);
        window->image_mask_optimized = make_mask(w, h, working);
    }

    std::string update()
    {
        testing::internal::CaptureStdout();
        window->update_polygons();
        return testing::internal::GetCapturedStdout();
    }

    // The centre of pixel (x, y) as the fraction of the photo a click holds.
    std::pair<float, float> click(int x, int y) const
    {
        return {(static_cast<float>(x) + 0.5f) / static_cast<float>(window->image_input_rotated.width()),
            (static_cast<float>(y) + 0.5f) / static_cast<float>(window->image_input_rotated.height())};
    }

    static unsigned char at(const mask_image& mask, int x, int y)
    {
        return mask.data[static_cast<std::size_t>(y) * static_cast<std::size_t>(mask.width) + x];
    }

    // Every pixel of the mask against expected(x, y); stops at the first
    // difference.
    static void expect_mask(const mask_image& mask, const std::function<int(int, int)>& expected)
    {
        for (int y = 0; y < mask.height; ++y) {
            for (int x = 0; x < mask.width; ++x) {
                if (at(mask, x, y) != expected(x, y)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(at(mask, x, y)) << ", expected "
                                  << expected(x, y);
                    return;
                }
            }
        }
    }
};

TEST_F(polygon_masks, rectangles_polygons_and_redraws)
{
    set_photo(400, 200, [](int, int) { return static_cast<unsigned char>(255); });
    // A rectangle becomes the polygon (100, 50) (300, 50) (300, 100) (100,
    // 100): rows 51 to 100, columns 100 to 299.
    window->polygons = {shape({{0.25f, 0.25f}, {0.75f, 0.5f}}, true)};
    const std::string first = update();
    EXPECT_TRUE(has(first, polygons_timer)) << first;
    ASSERT_EQ(window->image_mask_polygon.width, 400);
    ASSERT_EQ(window->image_mask_polygon.height, 200);
    auto rectangle = [](int x, int y) { return x >= 100 && x <= 299 && y >= 51 && y <= 100; };
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return rectangle(x, y) ? 255 : 127; });

    // Nothing changed: nothing is drawn and no timer reports.
    window->image_mask_polygon.data[0] = 9;
    EXPECT_EQ(update(), "");
    EXPECT_EQ(window->image_mask_polygon.data[0], 9);
    // An equal copy of the list counts as unchanged.
    window->polygons = {shape({{0.25f, 0.25f}, {0.75f, 0.5f}}, true)};
    EXPECT_EQ(update(), "");

    // A black four-point polygon added after the rectangle overwrites it
    // where they overlap; the stray 9 is gone with the redraw. Corners (40,
    // 20) (200, 20) (200, 80) (40, 80): rows 21 to 80, columns 40 to 199.
    window->polygons.push_back(shape({{0.1f, 0.1f}, {0.5f, 0.1f}, {0.5f, 0.4f}, {0.1f, 0.4f}}, false));
    EXPECT_TRUE(has(update(), polygons_timer));
    auto box = [](int x, int y) { return x >= 40 && x <= 199 && y >= 21 && y <= 80; };
    expect_mask(window->image_mask_polygon, [&](int x, int y) {
        if (box(x, y)) {
            return 0;
        }
        return rectangle(x, y) ? 255 : 127;
    });
    // The other order: the rectangle lies over the polygon.
    std::swap(window->polygons[0], window->polygons[1]);
    update();
    expect_mask(window->image_mask_polygon, [&](int x, int y) {
        if (rectangle(x, y)) {
            return 255;
        }
        return box(x, y) ? 0 : 127;
    });
    // A flag or a point that differs is a change.
    window->polygons[1].white = false;
    EXPECT_TRUE(has(update(), polygons_timer));
    window->polygons[1].points[1].first = 0.5f;
    EXPECT_TRUE(has(update(), polygons_timer));

    // A photo of another size: a new polygon mask of that size, drawn again.
    window->polygons = {shape({{0.25f, 0.25f}, {0.75f, 0.5f}}, true)};
    update();
    set_photo(40, 20, [](int, int) { return static_cast<unsigned char>(255); });
    EXPECT_TRUE(has(update(), polygons_timer));
    ASSERT_EQ(window->image_mask_polygon.width, 40);
    ASSERT_EQ(window->image_mask_polygon.height, 20);
    expect_mask(window->image_mask_polygon,
        [](int x, int y) { return x >= 10 && x <= 29 && y >= 6 && y <= 10 ? 255 : 127; });
}

TEST_F(polygon_masks, points_that_are_not_finite_or_far_outside)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    set_photo(60, 40, [](int, int) { return static_cast<unsigned char>(0); });
    const mask_image working_before = window->image_mask_optimized;
    // Shapes with a point that is not finite are left out; the rest of the
    // list is drawn.
    window->polygons = {
        shape({{0.1f, 0.1f}, {nan, 0.9f}}, true),
        shape({{0.0f, 0.0f}, {inf, 0.0f}, {0.5f, 0.5f}}, true),
        shape({{-inf, 0.5f}}, true),
        shape({{0.5f, nan}}, true),
        shape({{0.5f, 0.25f}, {0.75f, 0.5f}}, false),
    };
    EXPECT_TRUE(has(update(), polygons_timer));
    // Columns 30 to 44, rows 11 to 20 from the last shape.
    auto last_shape = [](int x, int y) { return x >= 30 && x <= 44 && y >= 11 && y <= 20; };
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return last_shape(x, y) ? 0 : 127; });
    EXPECT_EQ(bytes_of(window->image_mask_optimized), bytes_of(working_before));
    // NaN points compare as unchanged, so the list is not drawn at every
    // call.
    EXPECT_EQ(update(), "");

    // Points far outside, held to 2^30 pixels: the triangle (0, 0)
    // (2^30, 0) (0, 2^30) covers every row below its top edge; the black
    // triangle (-2^30, 20) (30, 20) (30, 2^30) covers columns 0 to 29 of the
    // rows below 20. Fill clicks far out or past an edge are ignored.
    window->polygons = {
        shape({{0.0f, 0.0f}, {1e30f, 0.0f}, {0.0f, 1e30f}}, true),
        shape({{-1e30f, 0.5f}, {0.5f, 0.5f}, {0.5f, 3e38f}}, false),
        shape({{1e30f, 0.5f}}, false),
        shape({{1.0f, 0.5f}}, false),
        shape({{0.5f, -0.1f}}, false),
    };
    EXPECT_TRUE(has(update(), polygons_timer));
    expect_mask(window->image_mask_polygon, [](int x, int y) {
        if (y == 0) {
            return 127;
        }
        return y > 20 && x < 30 ? 0 : 255;
    });
    EXPECT_EQ(bytes_of(window->image_mask_optimized), bytes_of(working_before));
}

TEST_F(polygon_masks, fills_in_holes_and_over_the_subject)
{
    // Subject (255) with a hole of 100s; a white click in the hole.
    auto hole = [](int x, int y) { return x >= 10 && x <= 19 && y >= 8 && y <= 15; };
    set_photo(40, 30, [&](int x, int y) { return static_cast<unsigned char>(hole(x, y) ? 100 : 255); });
    window->polygons = {shape({click(14, 11)}, true)};
    update();
    expect_mask(window->image_mask_optimized, [](int, int) { return 255; });
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return hole(x, y) ? 255 : 127; });

    // A black click over a subject of many values: every connected pixel
    // that is not 0 becomes 0; a separate blob two pixels away stays.
    auto subject = [](int x, int y) { return x >= 5 && x <= 24 && y >= 4 && y <= 20; };
    auto blob = [](int x, int y) { return x >= 27 && x <= 35 && y >= 10 && y <= 14; };
    auto value = [&](int x, int y) {
        if (subject(x, y)) {
            return static_cast<unsigned char>(1 + (x * 7 + y * 13) % 255);
        }
        return static_cast<unsigned char>(blob(x, y) ? 180 : 0);
    };
    set_photo(40, 30, value);
    window->polygons = {shape({click(6, 19)}, false)};
    update();
    expect_mask(window->image_mask_optimized, [&](int x, int y) { return blob(x, y) ? 180 : 0; });
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return subject(x, y) ? 0 : 127; });
}

TEST_F(polygon_masks, fill_quirks_of_the_scan_line)
{
    // A click on a pixel that already has the fill value still runs the
    // left run: row 5 holds 255 at 10 and at 4, and 100 from 5 to 9.
    auto open_run = [](int x, int y) { return y == 5 && x >= 5 && x <= 9; };
    set_photo(20, 12, [&](int x, int y) { return static_cast<unsigned char>(open_run(x, y) ? 100 : 255); });
    window->polygons = {shape({click(10, 5)}, true)};
    update();
    expect_mask(window->image_mask_optimized, [](int, int) { return 255; });
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return open_run(x, y) ? 255 : 127; });

    // Corner contact next to the start of a run: the run from the click at
    // (5, 5) pushes (5, 4) without looking at it, and the left run from
    // there reaches the open pixels (2, 4) to (4, 4), which touch the
    // clicked region only at a corner. (9, 4), diagonal to the run's last
    // pixel, stays open.
    auto clicked = [](int x, int y) { return y == 5 && x >= 5 && x <= 8; };
    auto corner = [](int x, int y) { return y == 4 && x >= 2 && x <= 4; };
    auto apart = [](int x, int y) { return x == 9 && y == 4; };
    set_photo(20, 12, [&](int x, int y) {
        return static_cast<unsigned char>(clicked(x, y) || corner(x, y) || apart(x, y) ? 0 : 255);
    });
    window->polygons = {shape({click(5, 5)}, true)};
    update();
    expect_mask(window->image_mask_optimized, [&](int x, int y) { return apart(x, y) ? 0 : 255; });
    expect_mask(
        window->image_mask_polygon, [&](int x, int y) { return clicked(x, y) || corner(x, y) ? 255 : 127; });
}

TEST_F(polygon_masks, a_fill_longer_than_the_queue_block)
{
    // A comb: row 0 open, then open teeth at every even column down to the
    // bottom. Every tooth pixel is queued once from above (and once more,
    // closed, from below), so about 3 million entries pass through the
    // queue and processed entries are dropped three times; an entry lost on
    // the way leaves the rest of its tooth unfilled.
    const int w = 2048;
    const int h = 1500;
    auto open = [](int x, int y) { return y == 0 || x % 2 == 0; };
    set_photo(w, h, [&](int x, int y) { return static_cast<unsigned char>(open(x, y) ? 0 : 255); });
    window->polygons = {shape({click(0, 0)}, true)};
    update();
    expect_mask(window->image_mask_optimized, [](int, int) { return 255; });
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return open(x, y) ? 255 : 127; });

    // The same fill again from a fresh list gives the same masks (the queue
    // is reused).
    set_photo(w, h, [&](int x, int y) { return static_cast<unsigned char>(open(x, y) ? 0 : 255); });
    window->polygons = {shape({click(1000, 0)}, true)};
    update();
    expect_mask(window->image_mask_polygon, [&](int x, int y) { return open(x, y) ? 255 : 127; });
}

TEST_F(polygon_masks, fills_wait_for_a_working_mask_of_the_photo_size)
{
    set_photo(30, 20, [](int, int) { return static_cast<unsigned char>(0); });
    window->image_mask_optimized = mask_image(10, 10, true);
    // A click outside the photo is ignored; the one inside cannot be decided
    // on a working mask of another size and is left for the next call.
    window->polygons = {shape({{1.5f, 0.5f}}, true), shape({click(3, 3)}, true)};
    EXPECT_TRUE(has(update(), polygons_timer));
    expect_mask(window->image_mask_polygon, [](int, int) { return 127; });
    for (unsigned char v : bytes_of(window->image_mask_optimized)) {
        ASSERT_EQ(v, 0);
    }
    // With the working mask at the photo's size the same list is drawn.
    window->image_mask_optimized = mask_image(30, 20, true);
    EXPECT_TRUE(has(update(), polygons_timer));
    expect_mask(window->image_mask_polygon, [](int, int) { return 255; });
    EXPECT_EQ(update(), "");
}

// Merge values: overlay v over mask m (by hand: m + 2v - 255, clamped;
// nothing for 127). 128 adds 1, 126 takes 3.
struct merge_case
{
    unsigned char overlay;
    unsigned char results[4];
};
const unsigned char merge_masks[4] = {0, 100, 250, 255};
const merge_case merge_cases[] = {
    {127, {0, 100, 250, 255}},
    {255, {255, 255, 255, 255}},
    {0, {0, 0, 0, 0}},
    {200, {145, 245, 255, 255}},
    {128, {1, 101, 251, 255}},
    {126, {0, 97, 247, 252}},
};

TEST_F(polygon_masks, merge_table)
{
    // Rows of one overlay value, columns cycling through the mask values;
    // 37 columns, so rows hold full groups of 16 and a shorter rest.
    const int w = 37;
    const int h = 6;
    auto mask_value = [](int x, int) { return merge_masks[x % 4]; };
    auto overlay_value = [](int, int y) { return merge_cases[y].overlay; };
    auto expected = [](int x, int y) { return static_cast<int>(merge_cases[y].results[x % 4]); };

    mask_image working = make_mask(w, h, mask_value);
    mask_image overlay = make_mask(w, h, overlay_value);
    testing::internal::CaptureStdout();
    window->merge_polygon_mask(QRect(0, 0, w, h), overlay, working);
    EXPECT_TRUE(has(testing::internal::GetCapturedStdout(), polygon_merge_timer));
    {
        SCOPED_TRACE("polygon mask");
        expect_mask(working, expected);
    }

    window->image_mask_optimized = make_mask(w, h, mask_value);
    window->image_mask_stain = make_mask(w, h, overlay_value);
    testing::internal::CaptureStdout();
    window->merge_stain_mask(QRect(0, 0, w, h));
    EXPECT_TRUE(has(testing::internal::GetCapturedStdout(), stain_merge_timer));
    {
        SCOPED_TRACE("stain mask");
        expect_mask(window->image_mask_optimized, expected);
    }
}

TEST_F(polygon_masks, merge_guards)
{
    auto mask_value = [](int x, int y) { return static_cast<unsigned char>(x * 20 + y); };
    auto expect_unchanged = [&](const mask_image& m) { expect_mask(m, mask_value); };
    auto merged = [&](int x, int y) { return std::min(255, mask_value(x, y) + 1); };

    // merge_polygon_mask: the rectangle only decides whether to merge; a
    // merge covers the whole mask.
    struct polygon_row
    {
        const char* name;
        QRect rect;
        int overlay_w;
        int overlay_h;
        bool merges;
    };
    const polygon_row polygon_rows[] = {
        {"one pixel wide", QRect(0, 0, 1, 5), 8, 6, false},
        {"one pixel high", QRect(0, 0, 5, 1), 8, 6, false},
        {"negative left", QRect(-1, 0, 5, 5), 8, 6, false},
        {"negative top", QRect(0, -1, 5, 5), 8, 6, false},
        {"null rectangle", QRect(), 8, 6, false},
        {"2 x 2 in a corner", QRect(6, 4, 2, 2), 8, 6, true},
        {"2 x 2 beyond the mask", QRect(50, 50, 2, 2), 8, 6, true},
        {"overlay of another size", QRect(0, 0, 8, 6), 9, 6, false},
        {"empty overlay", QRect(0, 0, 8, 6), 0, 0, false},
    };
    for (const polygon_row& r : polygon_rows) {
        SCOPED_TRACE(r.name);
        mask_image working = make_mask(8, 6, mask_value);
        mask_image overlay = make_mask(r.overlay_w, r.overlay_h, [](int, int) { return static_cast<unsigned char>(128); });
        testing::internal::CaptureStdout();
        window->merge_polygon_mask(r.rect, overlay, working);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(has(out, polygon_merge_timer), r.merges);
        if (r.merges) {
            expect_mask(working, merged);
        } else {
            expect_unchanged(working);
        }
    }

    // merge_stain_mask: at least 3 x 3, masks of one size, and only the
    // rectangle's pixels inside the mask.
    struct stain_row
    {
        const char* name;
        int w;
        int h;
        int stain_w;
        int stain_h;
        QRect rect;
        std::function<bool(int, int)> merges;
    };
    auto nowhere = [](int, int) { return false; };
    const stain_row stain_rows[] = {
        {"2 x 2 working mask", 2, 2, 2, 2, QRect(0, 0, 2, 2), nowhere},
        {"2 pixels high", 8, 2, 8, 2, QRect(0, 0, 8, 2), nowhere},
        {"stain mask of another size", 8, 6, 8, 5, QRect(0, 0, 8, 6), nowhere},
        {"no stain mask", 8, 6, 0, 0, QRect(0, 0, 8, 6), nowhere},
        {"3 x 3", 3, 3, 3, 3, QRect(0, 0, 3, 3), [](int, int) { return true; }},
        {"the rectangle only", 8, 6, 8, 6, QRect(2, 1, 3, 4),
            [](int x, int y) { return x >= 2 && x <= 4 && y >= 1 && y <= 4; }},
        {"a rectangle reaching out of the mask", 8, 6, 8, 6, QRect(-3, 4, 20, 9),
            [](int, int y) { return y >= 4; }},
        {"a rectangle beside the mask", 8, 6, 8, 6, QRect(9, 0, 4, 4), nowhere},
    };
    for (const stain_row& r : stain_rows) {
        SCOPED_TRACE(r.name);
        window->image_mask_optimized = make_mask(r.w, r.h, mask_value);
        window->image_mask_stain =
            make_mask(r.stain_w, r.stain_h, [](int, int) { return static_cast<unsigned char>(128); });
        testing::internal::CaptureStdout();
        window->merge_stain_mask(r.rect);
        EXPECT_TRUE(has(testing::internal::GetCapturedStdout(), stain_merge_timer));
        expect_mask(window->image_mask_optimized,
            [&](int x, int y) { return r.merges(x, y) ? merged(x, y) : static_cast<int>(mask_value(x, y)); });
    }
}

} // namespace
