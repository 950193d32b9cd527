// The steps of the compute pass: the region, the sizes and fills of its
// images, the shrink and blur of the working mask, the background refresh,
// the equality of the two builds and of every band split, and the mask shift.
#include "compute/sv_compute_pass.h"
#include "support/window_fixture.h"

#include "olv/core/simd_availability.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace sarvelle_test;

namespace {

// Drives whole passes over small generated photos and compares the window's images with ones the
// tests work out themselves, pixel by pixel. A test loads a photo, sets the controls, and calls
// run_pass, whose returned text shows which steps ran. Two tests call a build directly on a block
// from own_block, which skips the driver's own handling. The window's images carry over from one
// pass to the next inside a test, so tests either rely on that or clear an image first to force it
// to be made again.
class compute_steps : public window_fixture
{
};

// Matches anywhere in the text, so a short part can also be found inside a longer trace entry; an
// empty part is found in every text.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The working mask's value of a combined-mask value under the default
// levels: opacity 255 - u, raised by one from 127 to 254.
unsigned char working_value(unsigned char u)
{
    const int t = 255 - u;
    // No input gives 127: 129 becomes 126 and stays, 128 becomes 127 and is raised to 128, and the
    // neutral fill 127 becomes 128 and ends as 129. The min keeps u = 0 at 255 instead of wrapping
    // to 0 in the cast.
    return static_cast<unsigned char>(t < 127 ? t : std::min(255, t + 1));
}

// True for a mask without bytes as well, so callers check width and height beside it.
bool all_equal(const mask_image& mask, unsigned char value)
{
    for (unsigned char v : bytes_of(mask)) {
        if (v != value) {
            return false;
        }
    }
    return true;
}

TEST(compute_rules, region_normalisation)
{
    struct row
    {
        const char* name;
        QRect in;
        int w, h;
        QRect out;
    };
    // Corners are inclusive, so a 100 wide photo ends at 99. A left edge of -10 moves the whole
    // rectangle by 10: a right edge of 20 becomes 30, while 120 becomes 130 and is then cut to 99.
    // The extreme row would overflow a 32-bit int if that same move were computed in int, since
    // its right edge would go past 4 billion.
    const row rows[] = {
        {"null is the whole photo", QRect(), 100, 80, QRect(QPoint(0, 0), QPoint(99, 79))},
        {"shifted, not cut", QRect(QPoint(-10, 5), QPoint(20, 30)), 100, 100, QRect(QPoint(0, 5), QPoint(30, 30))},
        {"shifted and cut to the photo", QRect(QPoint(-10, 5), QPoint(120, 30)), 100, 100,
            QRect(QPoint(0, 5), QPoint(99, 30))},
        {"negative top", QRect(QPoint(3, -4), QPoint(8, 2)), 100, 100, QRect(QPoint(3, 0), QPoint(8, 6))},
        {"inside stays", QRect(QPoint(10, 20), QPoint(30, 40)), 100, 100, QRect(QPoint(10, 20), QPoint(30, 40))},
        {"beyond the right edge", QRect(QPoint(150, 10), QPoint(160, 20)), 100, 100,
            QRect(QPoint(99, 10), QPoint(99, 20))},
        {"reversed corners", QRect(QPoint(30, 40), QPoint(10, 20)), 100, 100, QRect(QPoint(10, 20), QPoint(30, 40))},
        {"extreme corners", QRect(QPoint(-2147483647, -2147483647), QPoint(2147483646, 2147483646)), 50, 40,
            QRect(QPoint(0, 0), QPoint(49, 39))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sv_compute::normalised_region(r.in, r.w, r.h), r.out);
    }
}

TEST_F(compute_steps, sizes_and_fills)
{
    load_photo(40, 30);
    // With no combined mask the pass has to make one filled with 0, and the working mask made from
    // it is 255 throughout. The brush mask on the next line has the wrong size and a value of 9,
    // so it shows that a mismatched mask is replaced, not stretched or kept.
    window->image_mask_rotated = mask_image();
    window->image_mask_brush = make_mask(5, 5, [](int, int) { return static_cast<unsigned char>(9); });
    const std::string out = run_pass();
    EXPECT_EQ(window->image_result.width(), 40);
    EXPECT_EQ(window->image_result.height(), 30);
    struct row
    {
        const char* name;
        const mask_image& mask;
        unsigned char fill;
    };
    // The rows hold references to the window's masks, not copies, so the same table checks the new
    // images again after the photo changes size below.
    const row fresh[] = {{"brush", window->image_mask_brush, 127}, {"polygon", window->image_mask_polygon, 127},
        {"stain", window->image_mask_stain, 127}, {"combined", window->image_mask_rotated, 0},
        {"working (from the empty combined mask)", window->image_mask_optimized, 255}};
    for (const row& r : fresh) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.mask.width, 40);
        EXPECT_EQ(r.mask.height, 30);
        EXPECT_TRUE(all_equal(r.mask, r.fill));
    }
    EXPECT_TRUE(has(out, "71: 71 params.image_mask_brush.size(): 40x30 \n"));
    EXPECT_TRUE(has(out, "params.image_mask_optimized.size(): 40x30 params.image_mask_rotated.size(): 40x30 "
                         "params.image_input_rotated.size(): 40x30 params.image_result.size(): 40x30 \n"));
    EXPECT_TRUE(has_step(out, "init"));

    // Same size: nothing is made afresh, contents and blocks stay.
    window->image_mask_brush.data[7] = 3;
    window->image_mask_stain.data[8] = 250;
    window->image_mask_polygon.data[9] = 0;
    window->image_mask_rotated.data[10] = 200;
    const unsigned char* brush_block = window->image_mask_brush.data;
    const unsigned char* combined_block = window->image_mask_rotated.data;
    const uchar* result_block = window->image_result.constBits();
    run_pass();
    EXPECT_EQ(window->image_mask_brush.data, brush_block);
    EXPECT_EQ(window->image_mask_rotated.data, combined_block);
    EXPECT_EQ(window->image_result.constBits(), result_block);
    EXPECT_EQ(window->image_mask_brush.data[7], 3);
    // The stain search starts every pass from 127 in the same block.
    EXPECT_EQ(window->image_mask_stain.data[8], 127);
    EXPECT_EQ(window->image_mask_polygon.data[9], 0);
    EXPECT_EQ(window->image_mask_rotated.data[10], 200);

    // A photo of another size: every image is made afresh.
    window->image_input = make_photo(25, 12);
    // The pass takes its sizes from the rotated photo, so it has to follow the new input; the
    // marks set above must vanish with the old blocks.
    window->image_input_rotated = window->image_input;
    run_pass();
    for (const row& r : fresh) {
        SCOPED_TRACE(std::string("new size: ") + r.name);
        EXPECT_EQ(r.mask.width, 25);
        EXPECT_EQ(r.mask.height, 12);
        EXPECT_TRUE(all_equal(r.mask, r.fill));
    }
}

// With the tables the window starts with (no LUT, the identity display
// table) and no tinting, the photo view is the photo itself.
TEST_F(compute_steps, photo_view_with_the_start_tables_is_the_photo)
{
    load_photo(33, 17);
    run_pass();
    // Filled row by row from the top left, the order in which pixels_of is compared below.
    std::vector<std::uint32_t> expected;
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 33; ++x) {
            expected.push_back(colour_at(x, y));
        }
    }
    EXPECT_EQ(pixels_of(window->image_result), expected);
    // Stops the test here when no call was recorded, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(window->external_image_calls.empty());
    EXPECT_EQ(window->external_image_calls.back().source, &window->image_result);
    EXPECT_EQ(window->external_image_calls.back().target, &window->image_external);
}

TEST_F(compute_steps, shrink_and_blur_sequence)
{
    struct row
    {
        const char* name;
        const char* blur;
        const char* enlarge;
        bool alternate;
        bool fast;
        int shrink;
        int radius;
        int blurs;
    };
    // A normal pass blurs three times at a reduced radius (10 gives 4, 5 gives 2), except that a
    // blur of 1 runs once at 1; a fast pass blurs once at the full number. The alternate switch
    // adds the blur to the shrink: blur 5 with enlarge 3 shrinks by 8, while without it the shrink
    // is the enlarge value alone. Texts that are negative or not whole numbers count as 0.
    const row rows[] = {
        {"blur 10", "10", "0", false, false, 0, 4, 3},
        {"blur 10, fast", "10", "0", false, true, 0, 10, 1},
        {"blur 1", "1", "0", false, false, 0, 1, 1},
        {"blur 1, fast", "1", "0", false, true, 0, 1, 1},
        {"blur 2", "2", "0", false, false, 0, 1, 3},
        {"blur 5, alternate, enlarge 3", "5", "3", true, false, 8, 2, 3},
        {"enlarge 4 only", "0", "4", false, false, 4, 0, 0},
        {"blur 5 alternate, fast", "5", "0", true, true, 5, 5, 1},
        {"nothing", "0", "0", true, false, 0, 0, 0},
        {"texts that are not whole numbers", "2.5", "abc", false, false, 0, 0, 0},
        {"negative texts", "-4", "-2", true, false, 0, 0, 0},
    };
    load_photo(64, 48);
    // Taken before the first pass and converted once. Every row is then held against this same
    // start, so a pass that worked on the previous row's working mask would fail.
    mask_image expected_start = window->image_mask_rotated;
    for (std::size_t i = 0; i < expected_start.size; ++i) {
        expected_start.data[i] = working_value(expected_start.data[i]);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_text(&MainWindow::le_mask_blur, r.blur);
        set_text(&MainWindow::le_mask_enlarge, r.enlarge);
        set_check(&MainWindow::cb_mask_blur_alt, r.alternate);
        const std::string out = run_pass(r.fast);

        mask_image expected = expected_start;
        // Shrinking comes before blurring; the two do not commute, so swapping them changes the
        // bytes.
        expected.shrink_from_transparent(r.shrink);
        for (int k = 0; k < r.blurs; ++k) {
            expected.blur_box(r.radius, true, true);
        }
        EXPECT_EQ(bytes_of(window->image_mask_optimized), bytes_of(expected));
        // These two steps appear in the trace only when they have work to do, unlike the ones
        // checked below, which appear for every row.
        EXPECT_EQ(has_step(out, "mask_shrink"), r.shrink > 0);
        EXPECT_EQ(has_step(out, "mask_blur"), r.blurs > 0);
        EXPECT_TRUE(has_step(out, "update_mask"));
        EXPECT_TRUE(has_step(out, "merge_stain_mask"));
        EXPECT_TRUE(has_step(out, "border shrink"));
        EXPECT_TRUE(has(out, std::string("fast_mode: ") + (r.fast ? "1" : "0")));
    }
}

TEST_F(compute_steps, background_refresh)
{
    load_photo(30, 20);
    photo_image background = make_photo(24, 16);
    // Counts the calls by the addresses of both images, so copies of the result image to its
    // external image are not counted. Each comparison adds 0 or 1.
    auto refreshes = [this]() {
        int n = 0;
        for (const MainWindow::external_image_call& call : window->external_image_calls) {
            n += call.source == &window->image_background_view && call.target == &window->image_background_external;
        }
        return n;
    };

    // Without a background the step never runs and the last radius stays.
    set_background_blur(3);
    // The radius is read through a free function and not from the window, so the test compares
    // with the value found here instead of assuming a start value.
    const int last_before = sv_compute::last_background_radius();
    std::string out = run_pass();
    EXPECT_FALSE(has_step(out, "update background"));
    EXPECT_EQ(sv_compute::last_background_radius(), last_before);
    EXPECT_EQ(refreshes(), 0);

    window->image_background_original = background;
    set_background_blur(5);
    out = run_pass();
    EXPECT_TRUE(has_step(out, "update background"));
    EXPECT_FALSE(window->background_changed);
    EXPECT_EQ(sv_compute::last_background_radius(), 5);
    // Later counts are relative to this one, so only the refreshes caused by the changes below
    // matter.
    const int after_first = refreshes();

    // The fader moves to 6: copied, blurred five times, mirrored.
    set_background_blur(6);
    out = run_pass();
    EXPECT_EQ(refreshes(), after_first + 1);
    photo_image expected = background;
    // Five separate passes at radius 6, because one pass at a larger radius gives other bytes.
    for (int i = 0; i < 5; ++i) {
        expected.blur_box(6, true, true);
    }
    ASSERT_EQ(window->image_background.width(), 24);
    // Compared row by row over 24 pixels of 4 bytes, which leaves out any padding at the end of a
    // row.
    for (int y = 0; y < 16; ++y) {
        ASSERT_EQ(std::memcmp(window->image_background.data_row(y), expected.data_row(y), 24 * 4), 0) << "row " << y;
    }
    EXPECT_EQ(pixels_of(window->image_background_view), pixels_of(expected.to_crossbreed()));

    // A second pass at 6 leaves the background alone, but records the step.
    out = run_pass();
    // The trace alone cannot tell a refresh from a skipped one, as the step is recorded in both
    // cases; the count of external calls can.
    EXPECT_EQ(refreshes(), after_first + 1);
    EXPECT_TRUE(has_step(out, "update background"));

    // A new background waits: refreshed at the same radius.
    window->background_changed = true;
    run_pass();
    EXPECT_EQ(refreshes(), after_first + 2);
    EXPECT_FALSE(window->background_changed);

    // A pass on a caller's own result never touches the background.
    set_background_blur(7);
    window->background_changed = true;
    result_image own;
    auto block = own_block();
    // The block points at this local image, so it has to outlive the pass. The flag and the radius
    // of 6 checked below stay as they were, so the pending refresh is not lost to this pass.
    block->image_result = &own;
    out = run_pass(std::move(block));
    EXPECT_FALSE(has_step(out, "update background"));
    EXPECT_EQ(refreshes(), after_first + 2);
    EXPECT_TRUE(window->background_changed);
    EXPECT_EQ(sv_compute::last_background_radius(), 6);
    EXPECT_EQ(own.width(), 30);
}

// The working mask and the result of one pass through the given build.
struct pass_output
{
    std::vector<unsigned char> working;
    std::vector<std::uint32_t> result;
};

TEST_F(compute_steps, both_builds_and_every_band_split_give_the_same_images)
{
    load_photo(97, 61);
    set_text(&MainWindow::le_mask_blur, "7");
    set_text(&MainWindow::le_mask_enlarge, "2");
    set_check(&MainWindow::cb_mask_blur_alt, false);

    // Clears the working mask and the result first, so that output left by the other build cannot
    // pass for this one's. The build is called directly, so its trace is captured here to keep it
    // out of the test's output.
    auto through = [this](void (*build)(MainWindow::update_images_parameters&, bool), bool fast) {
        window->image_mask_optimized = mask_image();
        window->image_result = result_image();
        auto block = own_block();
        testing::internal::CaptureStdout();
        build(*block, fast);
        testing::internal::GetCapturedStdout();
        return pass_output{bytes_of(window->image_mask_optimized), pixels_of(window->image_result)};
    };

    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "normal");
        const pass_output sse2 = through(&update_images_sse2, fast);
        // Two builds that both wrote nothing would compare equal, so empty output stops the test.
        ASSERT_FALSE(sse2.working.empty());
        ASSERT_FALSE(sse2.result.empty());
        // Running the AVX2 build on a processor without it would end in an illegal instruction.
        if (!olv::get_simd_capabilities().avx2) {
            continue;
        }
        const pass_output avx2 = through(&update_images_avx2, fast);
        EXPECT_EQ(avx2.working, sse2.working);
        EXPECT_EQ(avx2.result, sse2.result);
    }

    // Every band split gives the same images. The toolkit's box blur rounds
    // by a pixel's place in its band (a level at most), so with a blur the
    // working mask is held against the same filter calls at the same count,
    // and without one it must not change at all.
    mask_image start = window->image_mask_rotated;
    for (std::size_t i = 0; i < start.size; ++i) {
        start.data[i] = working_value(start.data[i]);
    }
    pass_output reference;
    pass_output reference_unblurred;
    // 97 and 61 are both prime, so none of the counts above 1 divides the photo evenly in either
    // direction and the bands differ in size.
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        set_core_count(count);
        set_text(&MainWindow::le_mask_blur, "7");
        window->image_mask_optimized = mask_image();
        run_pass();
        const pass_output now{bytes_of(window->image_mask_optimized), pixels_of(window->image_result)};
        // Built inside the loop, after the core count is set, so the filter calls round the same
        // way as the pass. Enlarge 2 gives the shrink of 2, as the alternate switch is off, and
        // blur 7 gives three passes at radius 3.
        mask_image expected = start;
        expected.shrink_from_transparent(2);
        for (int k = 0; k < 3; ++k) {
            expected.blur_box(3, true, true);
        }
        EXPECT_EQ(now.working, bytes_of(expected));

        set_text(&MainWindow::le_mask_blur, "0");
        window->image_mask_optimized = mask_image();
        run_pass();
        const pass_output unblurred{bytes_of(window->image_mask_optimized), pixels_of(window->image_result)};
        // The single-band run is the reference for the other counts. Its blurred working mask is
        // not compared with theirs, since that may differ by a level; the results and the
        // unblurred mask must match exactly.
        if (count == 1) {
            reference = now;
            reference_unblurred = unblurred;
            continue;
        }
        EXPECT_EQ(now.result, reference.result);
        EXPECT_EQ(unblurred.working, reference_unblurred.working);
        EXPECT_EQ(unblurred.result, reference_unblurred.result);
    }
    // Placed last so that the band checks still run without AVX2; the test is then reported as
    // skipped, which shows that the builds were not compared.
    if (!olv::get_simd_capabilities().avx2) {
        GTEST_SKIP() << "this processor has no AVX2: only the SSE2 build was run";
    }
}

TEST_F(compute_steps, a_restored_mask_shift_does_not_change_the_working_mask)
{
    load_photo(40, 30);
    set_text(&MainWindow::le_mask_blur, "3");
    window->mask_shift = QPoint(5, -7);
    run_pass();
    EXPECT_EQ(window->mask_shift, QPoint(0, 0));
    // Copied before the second pass writes the mask again. The first pass started with a shift and
    // the second with none, so equal bytes mean the shift had no effect.
    const std::vector<unsigned char> first = bytes_of(window->image_mask_optimized);
    run_pass();
    EXPECT_EQ(bytes_of(window->image_mask_optimized), first);
}

TEST_F(compute_steps, an_empty_photo_view_empties_the_result_without_writing)
{
    load_photo(10, 10);
    // Starts with a 3 x 3 result, so that a null image afterwards shows it was emptied by the
    // call.
    window->image_result = result_image(3, 3, true);
    auto block = own_block();
    // Only the block's view is emptied; the window still has its 10 x 10 photo. Calling the build
    // directly tests its own early return, which comes before the trace is written and before the
    // brush mask is given a size.
    block->image_input_rotated = olv::image_access_argb32{nullptr, 0, 0, 0};
    testing::internal::CaptureStdout();
    update_images_sse2(*block, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(window->image_result.isNull());
    EXPECT_FALSE(has(out, "update_images"));
    EXPECT_EQ(window->image_mask_brush.width, 0);
}

} // namespace
