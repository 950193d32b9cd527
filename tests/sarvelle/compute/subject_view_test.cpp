// The cut-out subject of view modes 3 and 4: the alpha from the mask value,
// the floating-point LUT blend, the photo's colour transform and the mirror
// for the window's own result, the AI and the artificial shadow, the
// overlays; and the same images from both builds and every band split.
#include "compute/sv_view_stages.h"
#include "support/window_fixture.h"

#include "../../support/rgb_profile.h"

#include "olv/core/simd_availability.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

// One entry for each 24-bit colour: the index is the pixel without its alpha byte, so 0x646500
// reads entry 0x646500.
constexpr std::uint32_t table_size = 1u << 24;

// Alpha 0x80 and every colour byte raised by 101 (mod 256).
std::uint32_t lut_entry(std::uint32_t i)
{
    std::uint32_t out = 0x80000000u;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        // The sum is masked before it is shifted back, so a carry cannot reach the next byte: 0xFF
        // gives 356 mod 256 = 0x64, and 0x64 gives 0xC9.
        out |= ((((i >> shift) & 0xFFu) + 101u) & 0xFFu) << shift;
    }
    return out;
}

std::uint32_t pixel_at(const result_image& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

struct streams
{
    std::string out;
    std::string err;
};

class subject_view : public window_fixture
{
protected:
    // The photo and its masks (combined mask all subject) at w x h, sized by
    // one pass in mode 3.
    void load_subject(const photo_image& photo)
    {
        window->image_input = photo;
        window->image_input_rotated = photo;
        const int w = photo.width();
        const int h = photo.height();
        // 0 in the combined mask means subject; the working mask is its inverse, so this gives 255
        // there. Tests that need a background put a disc in its place afterwards and run another
        // pass.
        window->image_mask_rotated = make_mask(w, h, [](int, int) { return static_cast<unsigned char>(0); });
        window->image_mask_ai = window->image_mask_rotated;
        window->rect_crop = QRectF(0.0, 0.0, w, h);
        window->view_mode = 3;
        // compose() draws straight into window->image_result, so a whole pass has to come first to
        // give that image the photo's size.
        run_quietly();
    }

    // The table does not depend on the dial, so the 16,777,216 entries are written once per test
    // and set_lut() then changes just the strength of the blend.
    void fill_lut()
    {
        window->lut_full.allocate(table_size);
        for (std::uint32_t i = 0; i < table_size; ++i) {
            window->lut_full.data[i] = lut_entry(i);
        }
    }

    // The dial counts thousandths of a percent: 50000 is 50 %, 100000 the full table colour, and 0
    // leaves the photo's colour as it was. The table itself has to come from fill_lut().
    void set_lut(int dial)
    {
        window->lut_disabled = false;
        set_text(&MainWindow::le_lut, "look.cube");
        set_dial(&MainWindow::dial_lut, dial);
    }

    // A mode-3 block for the stage alone with the working mask given per
    // column.
    std::unique_ptr<MainWindow::update_images_parameters> stage_block(
        const std::function<unsigned char(int, int)>& working)
    {
        const int w = window->image_input_rotated.width();
        const int h = window->image_input_rotated.height();
        // Written directly, so the stage reads exactly these values and not ones worked out from
        // the combined mask. The size comes from image_input_rotated, so a test has to set its
        // photo before it calls this.
        window->image_mask_optimized = make_mask(w, h, working);
        auto block = own_block();
        block->mode = 3;
        block->use_view_options = true;
        block->rect_crop = QRectF(0.0, 0.0, w, h);
        return block;
    }

    // The rotated photo gets a linear-light RGB profile.
    void attach_linear_profile()
    {
        cmsHPROFILE profile = olv_test::make_linear_rgb_profile();
        window->image_input_rotated.set_icc_profile(static_cast<void*>(profile));
        // The test closes its own handle here and still uses the photo's transform later, so it
        // relies on the photo not needing this handle any more.
        cmsCloseProfile(profile);
    }

    // Runs the composing stage of the SSE2 build alone, without the steps of a pass that come
    // before it. What it reads from the window, such as the masks, must therefore already be in
    // place.
    streams compose(MainWindow::update_images_parameters& block, QRect region)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(compose_view_sse2(*window, block, region));
        streams s;
        s.out = testing::internal::GetCapturedStdout();
        s.err = testing::internal::GetCapturedStderr();
        return s;
    }

    // run_pass() hands back the standard output itself, so only stderr is captured here;
    // GoogleTest allows one capture per stream at a time, and a second one would abort. Without a
    // block the pass draws the window's own result.
    streams run_quietly(std::unique_ptr<MainWindow::update_images_parameters> block = nullptr)
    {
        testing::internal::CaptureStderr();
        streams s;
        s.out = run_pass(std::move(block));
        s.err = testing::internal::GetCapturedStderr();
        return s;
    }
};

// The result's alpha is the photo's alpha less (255 - mask), stopped at 0: alpha 128 with mask 200
// gives 128 - 55 = 73 = 0x49, and alpha 40 would fall below 0. The colour bytes stay even where
// the alpha becomes 0.
TEST_F(subject_view, alpha_and_lut_blend)
{
    struct row
    {
        const char* name;
        std::uint32_t photo;
        unsigned char working;
        // 127 leaves the working mask alone; other values add 2 * brush - 255, so 0 takes 255 away
        // and 255 adds 255, clamped to 0..255.
        unsigned char brush;
        bool inside_crop;
        int dial;
        std::uint32_t expected;
    };
    const row rows[] = {
        {"opaque, mask 255", 0xFF123456u, 255, 127, true, 0, 0xFF123456u},
        {"black brush", 0xFF123456u, 255, 0, true, 0, 0x00123456u},
        {"white brush over 0", 0xFF123456u, 0, 255, true, 0, 0xFF123456u},
        {"outside the crop", 0xFF123456u, 255, 127, false, 0, 0x00123456u},
        {"alpha 128, mask 255", 0x80123456u, 255, 127, true, 0, 0x80123456u},
        {"alpha 128, mask 200", 0x80123456u, 200, 127, true, 0, 0x49123456u},
        {"alpha 40, mask 200", 0x28123456u, 200, 127, true, 0, 0x00123456u},
        // f = 0.5: 100 and 201 give rint(150.5) = 150, 101 and 202 give
        // 152, 0 and 101 give 50, alpha 255 and 128 give 192.
        {"LUT at 50 %", 0xFF646500u, 255, 127, true, 50000, 0xC0969832u},
        // Full intensity takes the table's alpha byte too.
        {"LUT at 100 %", 0xFF646500u, 255, 127, true, 100000, 0x80C9CA65u},
        {"LUT at 100 %, mask 200", 0xFF646500u, 200, 127, true, 100000, 0x49C9CA65u},
    };
    load_subject(make_photo(16, 6));
    fill_lut();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->image_input_rotated = make_photo(16, 6, [&r](int, int) { return r.photo; });
        set_lut(r.dial);
        window->image_mask_brush = make_mask(16, 6, [&r](int, int) { return r.brush; });
        auto block = stage_block([&r](int, int) { return r.working; });
        if (!r.inside_crop) {
            // The pixel checked below is in column 9, inside the full crop of 16 columns but
            // outside this one of 4.
            block->rect_crop = QRectF(0.0, 0.0, 4.0, 6.0);
        }
        block->image_input_rotated = window->image_input_rotated.to_image_access_argb32();
        compose(*block, QRect(0, 0, 16, 6));
        EXPECT_EQ(pixel_at(window->image_result, 9, 3), r.expected);
    }

    // Tinting runs on the LUT's colour, before the alpha.
    window->image_input_rotated = make_photo(16, 6, [](int, int) { return 0xFF646500u; });
    // Inverted tables make the order of the steps visible. The LUT turns 0x646500 into 0xC9CA65
    // and the inversion gives 0x36359A; tinting first would end in 0x00FF64. The tables are filled
    // after the pass in load_subject(), and compose() then uses them as they stand.
    for (auto& table : window->gray_adjust_tables) {
        for (int v = 0; v < 256; ++v) {
            table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 - v);
        }
    }
    set_tinting(100);
    set_button(&MainWindow::button_bg_image, true);
    set_lut(100000);
    // Mask 200 takes 55 from the table's alpha of 0x80, which gives 0x49. This counts on the brush
    // mask left by the last row, which is 127 throughout.
    auto block = stage_block([](int, int) { return static_cast<unsigned char>(200); });
    block->image_input_rotated = window->image_input_rotated.to_image_access_argb32();
    compose(*block, QRect(0, 0, 16, 6));
    EXPECT_EQ(pixel_at(window->image_result, 2, 2), 0x4936359Au);
}

// The shadow is black and lies under the subject. With subject alpha a and scaled shadow s the
// alpha becomes a + s * (255 - a) / 255, and the colour is weighted by a over that alpha. For a =
// s = 128 this is 191.75, stored as 0xBF, and red 200 becomes 200 * 128 / 191.75 = 133.5, stored
// as 0x85.
TEST_F(subject_view, ai_shadow_composition)
{
    // Column 0 transparent, column 1 opaque, column 2 alpha 128.
    load_subject(make_photo(3, 2, [](int, int) { return 0xFFC86432u; }));
    // The photo is opaque, so these mask values are also the subject's alpha. The opaque column
    // must keep its colour whatever the shadow, since it covers the shadow completely.
    auto working = [](int x, int) { return static_cast<unsigned char>(x == 0 ? 0 : (x == 1 ? 255 : 128)); };
    struct row
    {
        const char* name;
        // The text of the strength field in percent, kept as text so that unusable input can be
        // tried. The scaled shadow is clamped to 0..255: 200 at 200 % gives 255, while a negative
        // strength and a word both give 0.
        const char* strength;
        unsigned char s0, s1, s2;
        // Expected pixels of columns 0 to 2. Where subject and shadow are both 0 the whole pixel
        // becomes 0, colour included, unlike in a composition without a shadow.
        std::uint32_t e0, e1, e2;
    };
    const row rows[] = {
        {"100 %", "100", 128, 128, 255, 0x80000000u, 0xFFC86432u, 0xFF643219u},
        {"100 %, shadow 128 under alpha 128", "100", 0, 0, 128, 0x00000000u, 0xFFC86432u, 0xBF854221u},
        {"200 % saturates", "200", 200, 200, 200, 0xFF000000u, 0xFFC86432u, 0xFF643219u},
        {"negative strength", "-50", 128, 128, 255, 0x00000000u, 0xFFC86432u, 0x80C86432u},
        {"not a number", "strong", 128, 128, 255, 0x00000000u, 0xFFC86432u, 0x80C86432u},
        {"huge strength", "2000000000", 1, 1, 1, 0xFF000000u, 0xFFC86432u, 0xFF643219u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_text(&MainWindow::le_shadow_strength, r.strength);
        mask_image shadow = make_mask(3, 2, [&r](int x, int) { return x == 0 ? r.s0 : (x == 1 ? r.s1 : r.s2); });
        auto block = stage_block(working);
        // The block holds a plain pointer to this local mask, so the mask has to outlive the
        // compose() call.
        block->image_ai_shadow = &shadow;
        const streams s = compose(*block, QRect(0, 0, 3, 2));
        EXPECT_NE(s.out.find("!!params.image_ai_shadow: 1 \n"), std::string::npos);
        EXPECT_TRUE(has_step(s.out, "init"));
        EXPECT_TRUE(has_step(s.out, "conditional scale"));
        EXPECT_TRUE(has_step(s.out, "composition"));
        EXPECT_EQ(pixel_at(window->image_result, 0, 1), r.e0);
        EXPECT_EQ(pixel_at(window->image_result, 1, 1), r.e1);
        EXPECT_EQ(pixel_at(window->image_result, 2, 1), r.e2);
    }
}

TEST_F(subject_view, a_shadow_of_another_size_is_scaled)
{
    load_subject(make_photo(30, 20));
    set_text(&MainWindow::le_shadow_strength, "150");
    auto working = [](int x, int y) { return static_cast<unsigned char>((x * 9 + y * 5) % 256); };
    mask_image small = make_mask(13, 7, [](int x, int y) { return static_cast<unsigned char>(x * 19 + y * 23); });
    // Scaled beforehand by the same function, so the stage has nothing left to rescale in the
    // second run and both runs must agree to the last bit.
    mask_image scaled = small.scaled_bilinear(30, 20);

    auto block = stage_block(working);
    block->image_ai_shadow = &small;
    compose(*block, QRect(0, 0, 30, 20));
    const std::vector<std::uint32_t> from_small = pixels_of(window->image_result);

    block = stage_block(working);
    block->image_ai_shadow = &scaled;
    compose(*block, QRect(0, 0, 30, 20));
    EXPECT_EQ(from_small, pixels_of(window->image_result));
    // The rescaling must not touch the caller's mask, which is still 13 wide afterwards.
    EXPECT_EQ(small.width, 13);

    // A run without a shadow shows that the shadow changed the image at all; otherwise the
    // equality above would also hold if it were ignored.
    block = stage_block(working);
    compose(*block, QRect(0, 0, 30, 20));
    EXPECT_NE(from_small, pixels_of(window->image_result));
}

TEST_F(subject_view, artificial_shadow)
{
    load_subject(make_photo(64, 48));
    window->image_mask_rotated = make_subject_disc(64, 48);
    set_text(&MainWindow::le_shadow_strength, "88");
    set_check(&MainWindow::cb_artificial_shadow, false);
    run_quietly();
    // The reference for the whole test: the same photo, masks and strength with the box off. The
    // expected images are made by applying shadow_artificial() to a copy of it.
    const result_image unshadowed = window->image_result;

    struct row
    {
        const char* name;
        bool fields;
        const char* strength;
        // The arguments of shadow_artificial() in order. The first is the strength as a fraction,
        // 88 % being 0.88; the other four depend on the blur and offset fields and are 0 when
        // those are missing.
        float values[5];
    };
    const row rows[] = {
        {"the controls' defaults", true, "88", {0.88f, 0.015f, 0.00999f, 0.05f, 0.175f}},
        {"no blur and offset fields", false, "88", {0.88f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.fields) {
            set_text(&MainWindow::le_shadow_blur, "150");
            set_text(&MainWindow::le_shadow_vertical_offset, "50");
        } else {
            // The pointers are not put back, so the row that fills in the fields has to come
            // before this one, and the checks after the loop also run without them.
            window->le_shadow_blur = nullptr;
            window->le_shadow_vertical_offset = nullptr;
        }
        set_text(&MainWindow::le_shadow_strength, r.strength);
        set_check(&MainWindow::cb_artificial_shadow, true);
        const streams s = run_quietly();
        EXPECT_NE(s.out.find("shadow_artificial"), std::string::npos);
        result_image expected = unshadowed;
        // Captured and thrown away, to keep the output of this direct call out of the test's log.
        testing::internal::CaptureStdout();
        expected.shadow_artificial(r.values[0], r.values[1], r.values[2], r.values[3], r.values[4]);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pixels_of(window->image_result), pixels_of(expected));
        // Guards against a shadow that draws nothing, which would satisfy the comparison above
        // just as well.
        EXPECT_NE(pixels_of(window->image_result), pixels_of(unshadowed));
    }

    // Strength 0, or the box off: no shadow.
    set_text(&MainWindow::le_shadow_strength, "0");
    run_quietly();
    EXPECT_EQ(pixels_of(window->image_result), pixels_of(unshadowed));
    set_text(&MainWindow::le_shadow_strength, "88");
    set_check(&MainWindow::cb_artificial_shadow, false);
    run_quietly();
    EXPECT_EQ(pixels_of(window->image_result), pixels_of(unshadowed));

    // An AI shadow takes the place of the artificial one.
    set_check(&MainWindow::cb_artificial_shadow, true);
    // The box is on and the strength is 88, so the artificial shadow would be drawn if this mask
    // did not take precedence.
    window->image_ai_shadow = make_mask(64, 48, [](int x, int) { return static_cast<unsigned char>(x); });
    const streams s = run_quietly();
    EXPECT_EQ(s.out.find("shadow_artificial"), std::string::npos);
    EXPECT_NE(s.out.find("!!params.image_ai_shadow: 1 \n"), std::string::npos);
}

// The AI shadow rescaled to the photo is kept between passes only while its
// source and the photo's size stay: every change gives the image the
// rescaled shadow of that moment gives.
TEST_F(subject_view, the_kept_rescaled_ai_shadow_follows_its_source_and_the_photo_size)
{
    set_text(&MainWindow::le_shadow_strength, "100");
    auto shown_with = [this](const mask_image& shadow) {
        window->image_ai_shadow = shadow;
        run_quietly();
        return pixels_of(window->image_result);
    };
    // The same shadow already at the photo's size: nothing is rescaled or
    // kept.
    auto expected_with = [this, &shown_with](const mask_image& shadow) {
        return shown_with(shadow.scaled_bilinear(window->image_input_rotated.width(),
            window->image_input_rotated.height()));
    };
    load_subject(make_photo(40, 30, [](int, int) { return 0xFFC86432u; }));
    window->image_mask_rotated = make_subject_disc(40, 30);

    const mask_image first = make_mask(13, 10, [](int x, int y) { return static_cast<unsigned char>(x * 19 + y); });
    // The same size as the first mask but other values, so a copy kept by size alone would be
    // wrongly reused.
    const mask_image second =
        make_mask(13, 10, [](int x, int y) { return static_cast<unsigned char>(250 - x * 19 - y * 3); });
    const std::vector<std::uint32_t> with_first = shown_with(first);
    // The second pass with an unchanged source is the one that can use the kept copy, and it must
    // give the same image.
    EXPECT_EQ(shown_with(first), with_first);
    EXPECT_EQ(with_first, expected_with(first));
    const std::vector<std::uint32_t> with_second = shown_with(second);
    EXPECT_NE(with_second, with_first);
    EXPECT_EQ(with_second, expected_with(second));

    // One pixel near a corner, over the background, changed in place.
    window->image_ai_shadow = first;
    // Makes the kept copy that of the first mask again before one byte is changed; without this
    // pass the copy would belong to another source and the change would prove nothing.
    run_quietly();
    // Index 14 is column 1, row 1, where 20 becomes 148. Buffer and size stay the same, so the
    // change can be noticed only from the contents.
    window->image_ai_shadow.data[1 * 13 + 1] = static_cast<unsigned char>(first.data[1 * 13 + 1] ^ 0x80);
    run_quietly();
    const std::vector<std::uint32_t> changed = pixels_of(window->image_result);
    // The argument is the window's own mask. That works because the scaled copy is finished before
    // shown_with() assigns it over that mask.
    EXPECT_EQ(changed, expected_with(window->image_ai_shadow));
    EXPECT_NE(changed, with_first);

    // A photo of another size: the shadow is rescaled to it.
    load_subject(make_photo(50, 20, [](int, int) { return 0xFF3264C8u; }));
    window->image_mask_rotated = make_subject_disc(50, 20);
    // The two calls may run in either order; each sets its own shadow and runs its own pass, so
    // the result does not depend on it.
    EXPECT_EQ(shown_with(first), expected_with(first));
}

TEST_F(subject_view, colour_transform_and_mirror_only_for_the_own_result)
{
    load_subject(make_photo(30, 20));
    window->image_mask_rotated = make_subject_disc(30, 20);

    // Without a profile: colours unchanged, no table.
    window->external_image_calls.clear();
    streams s = run_quietly();
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    EXPECT_NE(s.out.find("!!params.image_ai_shadow: 0 \n"), std::string::npos);
    ASSERT_EQ(window->external_image_calls.size(), 1u);
    EXPECT_EQ(window->external_image_calls[0].source, &window->image_result);
    EXPECT_EQ(window->external_image_calls[0].target, &window->image_external);
    const std::vector<std::uint32_t> plain = pixels_of(window->image_result);

    // The working sRGB that loading gives: no transform at all, the colours
    // stay exactly as they are.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    window->image_input_rotated.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    // The photo has a transform even with sRGB, so its presence alone must not lead to a table.
    ASSERT_NE(window->image_input_rotated.get_icc_profile_transform(), nullptr);
    run_quietly();
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    EXPECT_EQ(pixels_of(window->image_result), plain);

    // A photo with a profile: the own result is converted, a caller's is not
    // and is not mirrored.
    attach_linear_profile();
    cmsHTRANSFORM transform = window->image_input_rotated.get_icc_profile_transform();
    ASSERT_NE(transform, nullptr);
    result_image callers;
    auto block = own_block();
    block->mode = 3;
    // Another target makes this a caller's image. It must come out like the image without a
    // profile, although the photo now has one.
    block->image_result = &callers;
    window->external_image_calls.clear();
    s = run_quietly(std::move(block));
    EXPECT_TRUE(window->external_image_calls.empty());
    EXPECT_EQ(pixels_of(callers), plain);

    // The own result: one table read per pixel, the bytes Little CMS gives.
    s = run_quietly();
    EXPECT_NE(window->icc_profile_lut.data, nullptr);
    // Starts as a copy so that the alpha bytes are already right: Little CMS leaves extra channels
    // alone unless it is told to copy them.
    std::vector<std::uint32_t> converted = plain;
    cmsDoTransform(transform, plain.data(), converted.data(), static_cast<cmsUInt32Number>(plain.size()));
    EXPECT_EQ(pixels_of(window->image_result), converted);
    EXPECT_NE(converted, plain);
    EXPECT_EQ(window->external_image_calls.size(), 1u);

    // A region: only its pixels are composed and converted.
    window->image_result.fill(0x11223344u);
    block = own_block();
    block->mode = 3;
    // QRect made from two corners includes both, so this is columns 3 to 12 and rows 4 to 8, 10 x
    // 5 pixels.
    block->rect = QRect(QPoint(3, 4), QPoint(12, 8));
    s = run_quietly(std::move(block));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 3 && x <= 12 && y >= 4 && y <= 8;
            const std::uint32_t expected = inside ? converted[static_cast<std::size_t>(y) * 30 + x] : 0x11223344u;
            ASSERT_EQ(pixel_at(window->image_result, x, y), expected) << x << ", " << y;
        }
    }
}

// Column 5 averages 0x204060 with red: 0x20 and 0xFF give 0x8F, 0x40 gives 0x20 and 0x60 gives
// 0x30. Column 7 has alpha 0xFE, so it is averaged with magenta as part of the border. Mode 4
// drops both tints but keeps the alpha.
TEST_F(subject_view, overlays_use_the_alpha_and_mode_4_draws_none)
{
    load_subject(make_photo(20, 10, [](int, int) { return 0xFF204060u; }));
    set_button(&MainWindow::b_mask_border, true);
    set_button(&MainWindow::button_highlight_markings, false);
    window->image_mask_brush = make_mask(20, 10, [](int x, int) { return static_cast<unsigned char>(x == 5 ? 255 : 127); });
    // Working mask 254 at column 7 (combined 2), 255 elsewhere.
    window->image_mask_rotated = make_mask(20, 10, [](int x, int) { return static_cast<unsigned char>(x == 7 ? 2 : 0); });
    run_quietly();
    EXPECT_EQ(pixel_at(window->image_result, 5, 3), 0xFF8F2030u);
    EXPECT_EQ(pixel_at(window->image_result, 7, 3), 0xFE8F20AFu);
    EXPECT_EQ(pixel_at(window->image_result, 9, 3), 0xFF204060u);

    window->view_mode = 4;
    run_quietly();
    EXPECT_EQ(pixel_at(window->image_result, 5, 3), 0xFF204060u);
    EXPECT_EQ(pixel_at(window->image_result, 7, 3), 0xFE204060u);
}

// The plain subject (no LUT, no tint) and its overlays, 16 pixels at a
// time, against a per-pixel model of the rules on an odd-sized photo with
// varied alpha, masks and markings, inside and outside a crop, from both
// builds.
TEST_F(subject_view, plain_rows_and_overlays_match_the_per_pixel_rules)
{
    // 53 is three groups of 16 and 5 pixels more, so the end of a row that does not fill a group
    // is covered too.
    const int w = 53;
    const int h = 9;
    auto alpha_of = [](int x, int y) { return static_cast<std::uint32_t>((x * 37 + y * 11) % 7 == 0 ? 0 : (x * 29 + y * 53) & 0xFF); };
    load_subject(make_photo(w, h, [&alpha_of](int x, int y) { return (alpha_of(x, y) << 24) | colour_at(x, y); }));
    window->image_mask_brush = make_mask(w, h, [](int x, int y) {
        return static_cast<unsigned char>((x + 3 * y) % 11 == 0 ? 255 : ((x * y) % 13 == 5 ? 20 : 127));
    });
    window->image_mask_polygon = make_mask(w, h, [](int x, int y) { return static_cast<unsigned char>(x == 40 && y > 2 ? 0 : 127); });
    // Two neighbouring columns, one even and one odd, because the stain colour alternates with the
    // column.
    window->image_mask_stain = make_mask(w, h, [](int x, int) { return static_cast<unsigned char>(x == 18 || x == 19 ? 255 : 127); });
    set_button(&MainWindow::b_mask_border, true);
    // The model below expects markings and stains to be drawn while these two buttons are off.
    set_button(&MainWindow::button_highlight_markings, false);
    set_button(&MainWindow::button_show_stain_remover, false);
    auto working = [](int x, int y) { return static_cast<unsigned char>((x * 71 + y * 17) & 0xFF); };
    const QRectF crop(3.0, 1.0, 41.0, 6.0);

    // Averages the four bytes at once, rounding down. Clearing the low bits first keeps a shifted
    // bit out of the next byte, and the last term restores the 1 lost when both were odd: 0xFF
    // with 0xFF gives 127 + 127 + 1 = 255.
    auto half = [](std::uint32_t p, std::uint32_t t) {
        return ((p & 0xFEFEFEFEu) >> 1) + ((t & 0xFEFEFEFEu) >> 1) + (p & t & 0x01010101u);
    };
    std::vector<std::uint32_t> expected;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Both ends of the crop count as inside: columns 3 to 44 and rows 1 to 7.
            const bool inside = y >= crop.y() && y <= crop.y() + crop.height() && x >= static_cast<int>(crop.x()) &&
                                x <= static_cast<int>(crop.x() + crop.width());
            const int b = window->image_mask_brush.data[y * w + x];
            // The brush moves the mask and the crop then overrides it, so a white brush stroke
            // outside the crop still gives 0. The polygon mask has no part here and shows up only
            // as a marking.
            const int m = inside ? std::min(255, std::max(0, working(x, y) + (b == 127 ? 0 : 2 * b - 255))) : 0;
            const std::uint32_t p = (alpha_of(x, y) << 24) | colour_at(x, y);
            const int a = std::max(0, static_cast<int>(p >> 24) - (255 - m));
            std::uint32_t o = (p & 0xFFFFFFu) | (static_cast<std::uint32_t>(a) << 24);
            // Tests the alpha from before any tint, as averaging changes the alpha byte too: a
            // fully transparent marked pixel ends at 127 and becomes visible. The order of the
            // three tints matters, since each later one takes half the weight.
            if (a >= 1 && a <= 254) {
                o = half(o, 0xFFFF00FFu);
            }
            if (b != 127 || window->image_mask_polygon.data[y * w + x] != 127) {
                o = half(o, 0xFFFF0000u);
            }
            if (window->image_mask_stain.data[y * w + x] != 127) {
                o = half(o, (x & 1) != 0 ? 0xFFFF7F00u : 0xFF7FFF00u);
            }
            expected.push_back(o);
        }
    }
    for (bool avx2 : {false, true}) {
        if (avx2 && !olv::get_simd_capabilities().avx2) {
            continue;
        }
        SCOPED_TRACE(avx2 ? "avx2" : "sse2");
        auto block = stage_block(working);
        block->rect_crop = crop;
        // Wipes the image so that the second build cannot pass on pixels the first one left
        // behind.
        window->image_result.fill(0x12345678u);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(avx2 ? compose_view_avx2(*window, *block, QRect(0, 0, w, h))
                         : compose_view_sse2(*window, *block, QRect(0, 0, w, h)));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pixels_of(window->image_result), expected);
    }
}

// Both builds, and every band split, give the same images in every mode.
TEST_F(subject_view, both_builds_and_every_band_split_agree)
{
    // 83 is not a multiple of 16 and 47 is prime, so neither the pixel groups nor the bands divide
    // the image evenly.
    const int w = 83;
    const int h = 47;
    load_subject(make_photo(w, h));
    window->image_mask_rotated = make_subject_disc(w, h);
    window->image_mask_brush = make_mask(w, h, [](int x, int y) {
        return static_cast<unsigned char>((x + y) % 17 == 0 ? 255 : ((x * y) % 23 == 0 ? 40 : 127));
    });
    window->image_ai_shadow = make_mask(41, 23, [](int x, int y) { return static_cast<unsigned char>(x * 6 + y); });
    attach_linear_profile();
    fill_lut();
    set_lut(61234);
    window->color_average_low = 0x102030u;
    window->color_average_high = 0xE0F0C0u;
    set_tinting(70);
    set_button(&MainWindow::button_bg_image, true);
    set_button(&MainWindow::b_mask_border, true);
    set_button(&MainWindow::button_highlight_markings, false);
    set_button(&MainWindow::button_show_stain_remover, false);
    set_text(&MainWindow::le_shadow_strength, "120");
    set_text(&MainWindow::le_stain_remover, "5");
    set_text(&MainWindow::le_hole_remover, "5");

    auto through = [this](void (*build)(MainWindow::update_images_parameters&, bool), int mode, bool shadow) {
        // Starting from an empty image means that the pass has to size and fill it itself, and
        // nothing from an earlier build or mode can hide a gap.
        window->image_result = result_image();
        auto block = own_block();
        block->mode = mode;
        block->use_view_options = mode != 4;
        // Set on the block in both cases, because the window holds an AI shadow throughout and the
        // rows decide whether it is used.
        block->image_ai_shadow = shadow ? &window->image_ai_shadow : nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        build(*block, false);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return pixels_of(window->image_result);
    };

    struct row
    {
        int mode;
        bool shadow;
    };
    const row rows[] = {{0, false}, {1, false}, {3, true}, {4, true}, {3, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + (r.shadow ? " with the AI shadow" : ""));
        // Set again for each row, as the inner loop leaves the count at 7. The reference is the
        // SSE2 build without any split.
        set_core_count(1);
        const std::vector<std::uint32_t> reference = through(&update_images_sse2, r.mode, r.shadow);
        // Two empty images would compare equal, so the size is checked before anything is compared
        // with the reference.
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(w * h));
        for (int count : {2, 3, 7}) {
            SCOPED_TRACE(count);
            set_core_count(count);
            EXPECT_EQ(through(&update_images_sse2, r.mode, r.shadow), reference);
            if (olv::get_simd_capabilities().avx2) {
                EXPECT_EQ(through(&update_images_avx2, r.mode, r.shadow), reference);
            }
        }
    }
    // Placed last, so the band splits of the SSE2 build have been checked by then, and a failure
    // there still counts as a failure.
    if (!olv::get_simd_capabilities().avx2) {
        GTEST_SKIP() << "this processor has no AVX2: only the SSE2 build was run";
    }
}

} // namespace
