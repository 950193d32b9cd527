// The compute pass driver: the blocked and no-photo paths, the trace lines,
// the fixed-aspect crop, the crop switch, bad control texts and crops, and
// the thumbnail refresh.
#include "compute/sv_compute_pass.h"
#include "support/window_fixture.h"

#include "../../support/message_recorder.h"

#include "olv/widgets/checkbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace sarvelle_test;

namespace {

class compute_driver : public window_fixture
{
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void expect_rect(const QRectF& got, double x, double y, double w, double h)
{
    EXPECT_NEAR(got.x(), x, 1e-9);
    EXPECT_NEAR(got.y(), y, 1e-9);
    EXPECT_NEAR(got.width(), w, 1e-9);
    EXPECT_NEAR(got.height(), h, 1e-9);
}

TEST(compute_rules, fixed_aspect_table)
{
    struct row
    {
        const char* name;
        QRectF m, p;
        double n, d;
        int w, h, wp;
        QRectF m_after, p_after;
    };
    const row rows[] = {
        // Too wide for the photo once at 4:3: moved left, width kept.
        {"moves left", {900, 100, 200, 300}, {900, 100, 200, 300}, 4, 3, 1000, 800, 1000, {600, 100, 400, 300},
            {600, 100, 400, 300}},
        // Above and left of the photo: M is cut at the top first, then at the
        // left; the block's copy keeps its top and is cut only at the left.
        {"cut top and left", {-50, -20, 100, 300}, {-50, -20, 100, 300}, 4, 3, 1000, 800, 1000,
            {0, 0, 280.0 * 4 / 3 - 50, 280}, {0, -20, 350, 300}},
        // The copy's bottom edge stays at most at H - 1; M is not cut there.
        {"copy bottom", {0, 700, 100, 200}, {0, 700, 100, 200}, 1, 1, 1000, 800, 1000, {0, 700, 200, 200},
            {0, 700, 99, 99}},
        // The copy is kept inside the block's photo view, M inside the photo.
        {"view narrower", {500, 0, 100, 300}, {500, 0, 100, 300}, 2, 1, 1000, 800, 800, {400, 0, 600, 300},
            {200, 0, 600, 300}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sv_compute::crop_box m = sv_compute::crop_box::from(r.m);
        sv_compute::crop_box p = sv_compute::crop_box::from(r.p);
        sv_compute::apply_fixed_aspect(m, p, r.n, r.d, r.w, r.h, r.wp);
        expect_rect(m.to_rect(), r.m_after.x(), r.m_after.y(), r.m_after.width(), r.m_after.height());
        expect_rect(p.to_rect(), r.p_after.x(), r.p_after.y(), r.p_after.width(), r.p_after.height());
    }
}

TEST_F(compute_driver, fixed_aspect_through_the_controls)
{
    load_photo(1000, 800);
    set_check(&MainWindow::cb_shrink_mask, true);
    set_check(&MainWindow::cb_aspect_ratio, true);

    set_text(&MainWindow::le_aspect_ratio_numerator, "4");
    set_text(&MainWindow::le_aspect_ratio_denominator, " 3 ");
    window->rect_crop = QRectF(900, 100, 200, 300);
    run_pass();
    expect_rect(window->rect_crop, 600, 100, 400, 300);

    // Texts that are not a finite number above 0 switch the rule off.
    const char* bad[] = {"", "0", "abc", "-3", "nan", "inf", "-inf"};
    for (const char* text : bad) {
        for (bool in_numerator : {true, false}) {
            SCOPED_TRACE(std::string(in_numerator ? "numerator " : "denominator ") + "'" + text + "'");
            set_text(&MainWindow::le_aspect_ratio_numerator, in_numerator ? text : "4");
            set_text(&MainWindow::le_aspect_ratio_denominator, in_numerator ? "3" : text);
            window->rect_crop = QRectF(900, 100, 200, 300);
            run_pass();
            expect_rect(window->rect_crop, 900, 100, 200, 300);
        }
    }

    // Aspect box off: the crop is left as it is.
    set_text(&MainWindow::le_aspect_ratio_numerator, "4");
    set_check(&MainWindow::cb_aspect_ratio, false);
    window->rect_crop = QRectF(900, 100, 200, 300);
    run_pass();
    expect_rect(window->rect_crop, 900, 100, 200, 300);

    // Crop switched off: the whole photo, also with the aspect rule on.
    set_check(&MainWindow::cb_aspect_ratio, true);
    set_check(&MainWindow::cb_shrink_mask, false);
    window->rect_crop = QRectF(900, 100, 200, 300);
    run_pass();
    expect_rect(window->rect_crop, 0, 0, 1000, 800);
    // No crop box at all counts as off.
    delete window->cb_shrink_mask;
    window->cb_shrink_mask = nullptr;
    window->rect_crop = QRectF(10, 10, 20, 20);
    run_pass();
    expect_rect(window->rect_crop, 0, 0, 1000, 800);
}

TEST_F(compute_driver, crops_that_are_not_finite_or_far_outside_are_sanitised)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expect_rect(sv_compute::sanitised_crop(QRectF(nan, 0, 10, 10), 40, 30), 0, 0, 40, 30);
    expect_rect(sv_compute::sanitised_crop(QRectF(0, 0, inf, 10), 40, 30), 0, 0, 40, 30);
    expect_rect(sv_compute::sanitised_crop(QRectF(-1e300, 1e300, 1e300, 5), 40, 30), -268435456.0, 268435456.0,
        268435456.0, 5);
    expect_rect(sv_compute::sanitised_crop(QRectF(3.5, 4, 10, 20), 40, 30), 3.5, 4, 10, 20);

    // Through the driver, with the crop and the aspect rule on, a restored
    // crop holding NaN becomes the whole photo and the pass runs.
    load_photo(40, 30);
    set_check(&MainWindow::cb_shrink_mask, true);
    set_check(&MainWindow::cb_aspect_ratio, true);
    set_text(&MainWindow::le_aspect_ratio_numerator, "1");
    set_text(&MainWindow::le_aspect_ratio_denominator, "1");
    window->rect_crop = QRectF(nan, nan, inf, -inf);
    const std::string out = run_pass();
    EXPECT_TRUE(has(out, "1189: 1189"));
    EXPECT_TRUE(std::isfinite(window->rect_crop.width()));
    EXPECT_TRUE(std::isfinite(window->rect_crop.x()));
    EXPECT_EQ(window->image_result.width(), 40);
}

TEST_F(compute_driver, blocked_calls_without_a_block_do_nothing)
{
    load_photo(40, 30);
    window->image_result = result_image(7, 5, true);
    // Construction's first pass made the output placeholder.
    window->image_output = result_image();
    const std::vector<std::uint32_t> before = pixels_of(window->image_result);
    int observed = 0;
    const MainWindow::update_images_parameters* seen = nullptr;
    bool seen_fast = false;
    window->update_images_observer = [&](const MainWindow::update_images_parameters* p, bool fast) {
        ++observed;
        seen = p;
        seen_fast = fast;
    };

    window->updates_suspended = true;
    EXPECT_EQ(run_pass(true), "");
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(seen_fast);
    EXPECT_EQ(pixels_of(window->image_result), before);
    EXPECT_EQ(window->image_result.width(), 7);
    EXPECT_TRUE(window->image_output.isNull());

    // The same call with a block runs the pass.
    auto block = own_block();
    const MainWindow::update_images_parameters* given = block.get();
    const std::string out = run_pass(std::move(block));
    EXPECT_EQ(observed, 2);
    EXPECT_EQ(seen, given);
    EXPECT_FALSE(seen_fast);
    EXPECT_TRUE(has(out, "!!params->image_ai_shadow: 0 1129: 1129 \n"));
    EXPECT_TRUE(has(out, "!!params->image_ai_shadow: 0 1170: 1170 \n"));
    EXPECT_TRUE(has(out, "!!params->image_ai_shadow: 0 1189: 1189 \n"));
    EXPECT_TRUE(has(out, "17: 17 fast_mode: 0 \n"));
    EXPECT_EQ(window->image_result.width(), 40);
    EXPECT_EQ(window->image_result.height(), 30);
    // A caller's block never refreshes the thumbnail.
    EXPECT_TRUE(window->thumbnail_cache.empty());
}

TEST_F(compute_driver, no_photo_empties_the_result_and_touches_nothing_else)
{
    window->image_result = result_image(7, 5, true);
    window->photo_file.path = "/photos/p.jpg";
    const std::string out = run_pass();
    EXPECT_TRUE(window->image_result.isNull());
    EXPECT_TRUE(has(out, "1129: 1129"));
    EXPECT_FALSE(has(out, "1170"));
    EXPECT_FALSE(has(out, "update_images"));
    EXPECT_TRUE(window->thumbnail_cache.empty());
    EXPECT_TRUE(window->external_image_calls.empty());
    // The output preview exists from the first call on: 100 x 100 opaque black.
    ASSERT_EQ(window->image_output.width(), 100);
    ASSERT_EQ(window->image_output.height(), 100);
    for (std::uint32_t p : pixels_of(window->image_output)) {
        ASSERT_EQ(p, 0xFF000000u);
    }
}

TEST_F(compute_driver, unusable_rotated_photos_count_as_no_photo)
{
    struct row
    {
        const char* name;
        photo_image rotated;
    };
    row rows[] = {
        {"empty", photo_image()},
        {"8 bits per pixel", photo_image()},
        {"zero width", photo_image()},
    };
    static_cast<olv::image_freeimage&>(rows[1].rotated) = olv::image_freeimage(20, 10, olv::pixel_w(3));
    static_cast<olv::image_freeimage&>(rows[2].rotated) = olv::image_freeimage(0, 10, olv::pixel_argb(0));
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        load_photo(20, 10);
        window->image_input_rotated = r.rotated;
        window->image_result = result_image(7, 5, true);
        olv_test::message_recorder messages;
        const std::string out = run_pass();
        EXPECT_TRUE(window->image_result.isNull());
        EXPECT_TRUE(has(out, "1129: 1129"));
        EXPECT_FALSE(has(out, "1170"));
        EXPECT_EQ(messages.count("rotated photo is empty or not 32 bits per pixel"), 1);
        EXPECT_TRUE(window->thumbnail_cache.empty());
    }
}

TEST_F(compute_driver, the_block_carries_only_a_shadow_with_pixels_that_differ)
{
    load_photo(20, 10);
    struct row
    {
        const char* name;
        mask_image shadow;
        bool expected;
    };
    row rows[] = {
        {"none", mask_image(), false},
        {"uniform", make_mask(20, 10, [](int, int) { return static_cast<unsigned char>(9); }), false},
        {"one pixel differs", make_mask(20, 10, [](int x, int y) { return static_cast<unsigned char>(x == 19 && y == 9); }),
            true},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        window->image_ai_shadow = r.shadow;
        const std::string out = run_pass();
        EXPECT_EQ(has(out, "!!params->image_ai_shadow: 1 1129: 1129 "), r.expected);
        EXPECT_EQ(has(out, "!!params->image_ai_shadow: 1 1189: 1189 "), r.expected);
    }
}

TEST(compute_rules, thumbnail_size_and_key)
{
    struct size_row
    {
        int w, h, tw, th;
    };
    const size_row sizes[] = {
        {300, 100, 75, 25}, {100, 100, 50, 50}, {150, 100, 75, 50}, {151, 100, 75, 49}, {100, 300, 16, 50},
        {10000, 1, 75, 1}, {1, 10000, 1, 50}};
    for (const size_row& r : sizes) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        EXPECT_EQ(sv_compute::thumbnail_size(r.w, r.h), QSize(r.tw, r.th));
    }
    EXPECT_EQ(sv_compute::thumbnail_key("/a/b/photo.jpg"), "/a/b/photo");
    EXPECT_EQ(sv_compute::thumbnail_key("/a/b/photo.tar.gz"), "/a/b/photo.tar");
    EXPECT_EQ(sv_compute::thumbnail_key("/a/b/photo"), "/a/b/photo");
    // A "." of a folder is not the file's: the photo keeps its own key.
    EXPECT_EQ(sv_compute::thumbnail_key("/a/v1.2/photo"), "/a/v1.2/photo");
}

TEST_F(compute_driver, thumbnail_refresh)
{
    load_photo(300, 100);
    window->photo_file.path = "/photos/first.png";
    run_pass();
    ASSERT_EQ(window->thumbnail_cache.count("/photos/first"), 1u);
    const QImage& thumb = window->thumbnail_cache["/photos/first"];
    EXPECT_EQ(thumb.size(), QSize(75, 25));
    const result_image expected = window->image_result.scaled_fast(75, 25);
    EXPECT_EQ(pixels_of(result_image(thumb)), pixels_of(expected));

    // The key whose thumbnail the brush-file writer stored is left alone.
    QImage marker(3, 3, QImage::Format_ARGB32);
    marker.fill(0xFF112233u);
    window->thumbnail_cache["/photos/first"] = marker;
    window->thumbnail_cache_key = "/photos/first";
    run_pass();
    EXPECT_EQ(window->thumbnail_cache["/photos/first"].size(), QSize(3, 3));
    // A key that was never stored is not inserted either.
    window->photo_file.path = "/photos/first.jpg.bak";
    window->thumbnail_cache_key = "/photos/first.jpg";
    run_pass();
    EXPECT_EQ(window->thumbnail_cache.count("/photos/first.jpg"), 0u);
    EXPECT_EQ(window->thumbnail_cache.size(), 1u);

    // Another saved key: the pass refreshes the entry again.
    window->photo_file.path = "/photos/first.png";
    window->thumbnail_cache_key = "/photos/other";
    run_pass();
    EXPECT_EQ(window->thumbnail_cache["/photos/first"].size(), QSize(75, 25));

    // A null result (background view) makes no entry.
    window->view_mode = 2;
    window->photo_file.path = "/photos/second.png";
    run_pass();
    EXPECT_TRUE(window->image_result.isNull());
    EXPECT_EQ(window->thumbnail_cache.count("/photos/second"), 0u);
}

} // namespace
