// The view images of the compute pass: the photo view through the LUT, the
// display colour table and the tint curves; the mask view with its
// overlays; the dispatch by mode and the mirror to the external view.
#include "compute/sv_compute_pass.h"
#include "compute/sv_view_stages.h"
#include "support/window_fixture.h"

#include "../../support/rgb_profile.h"

#include "olv/widgets/button_dark.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

constexpr std::uint32_t table_size = 1u << 24;

// Test tables: a LUT whose colours are a bijection of the input and whose
// alpha bytes vary, and a display table with alpha bytes 128..255.
std::uint32_t lut_entry(std::uint32_t i)
{
    return ((0xC0u | (i & 0x3Fu)) << 24) | ((i * 0x9E3779B1u) & 0xFFFFFFu);
}

std::uint32_t icc_entry(std::uint32_t i)
{
    return ((0x80u + (i & 0x7Fu)) << 24) | (i ^ 0x3C5A96u);
}

std::uint32_t byte_of(std::uint32_t word, unsigned shift)
{
    return (word >> shift) & 0xFFu;
}

std::uint32_t with_alpha(std::uint32_t colour, std::uint32_t alpha)
{
    return (colour & 0xFFFFFFu) | (alpha << 24);
}

// The photo view's alpha rule: int(q.a x p.a x 0.003921569), single precision.
std::uint32_t alpha_rule(std::uint32_t q, std::uint32_t p)
{
    return static_cast<std::uint32_t>(
        static_cast<int>(static_cast<float>(q >> 24) * static_cast<float>(p >> 24) * 0.003921569f));
}

enum class lut_case
{
    off,
    full,
    partial
};

// The photo view of one pixel, without tinting.
std::uint32_t photo_model(std::uint32_t p, lut_case lut, std::uint32_t k)
{
    if (lut == lut_case::off) {
        return with_alpha(icc_entry(p & 0xFFFFFFu), p >> 24);
    }
    const std::uint32_t l = lut_entry(p & 0xFFFFFFu);
    std::uint32_t u = l;
    if (lut == lut_case::partial) {
        u = 0;
        for (unsigned shift = 0; shift < 32; shift += 8) {
            u |= std::min(255u, ((k * byte_of(l, shift)) >> 8) + (((256 - k) * byte_of(p, shift)) >> 8)) << shift;
        }
    }
    const std::uint32_t q = icc_entry(u & 0xFFFFFFu);
    return with_alpha(q, alpha_rule(q, p));
}

std::uint32_t tint_model(const MainWindow& window, std::uint32_t c)
{
    return (c & 0xFF000000u) | (std::uint32_t(window.gray_adjust_tables[0][byte_of(c, 16)]) << 16) |
           (std::uint32_t(window.gray_adjust_tables[1][byte_of(c, 8)]) << 8) |
           window.gray_adjust_tables[2][byte_of(c, 0)];
}

std::uint32_t pixel_at(const result_image& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

class view_modes : public window_fixture
{
protected:
    // The LUT expansion and a display table of made-up entries. The table
    // is built first for a photo profile that needs one, so that the pass
    // keeps it as the photo's.
    void fill_tables()
    {
        window->lut_full.allocate(table_size);
        cmsHPROFILE profile = olv_test::make_linear_rgb_profile();
        window->image_input_rotated.set_icc_profile(static_cast<void*>(profile));
        cmsCloseProfile(profile);
        window->update_icc_lut();
        auto* icc = reinterpret_cast<std::uint32_t*>(window->icc_profile_lut.data);
        for (std::uint32_t i = 0; i < table_size; ++i) {
            window->lut_full.data[i] = lut_entry(i);
            icc[i] = icc_entry(i);
        }
    }

    // The photo's pixels through model.
    template <typename Model>
    std::vector<std::uint32_t> expected_photo(int w, int h, Model model) const
    {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                pixels.push_back(model(colour_at(x, y)));
            }
        }
        return pixels;
    }

    // LUT controls: the eye, the path text and the intensity dial.
    void set_lut(bool eye_on, const QString& path, int dial)
    {
        window->lut_disabled = !eye_on;
        set_text(&MainWindow::le_lut, path);
        set_dial(&MainWindow::dial_lut, dial);
    }

    // The window's images, sized by a pass in mode 1, with the given masks
    // and a block for the stage alone.
    std::unique_ptr<MainWindow::update_images_parameters> mask_block(
        unsigned char working, unsigned char brush, unsigned char polygon, unsigned char stain)
    {
        const int w = window->image_input_rotated.width();
        const int h = window->image_input_rotated.height();
        window->image_mask_optimized = make_mask(w, h, [=](int, int) { return working; });
        window->image_mask_brush = make_mask(w, h, [=](int, int) { return brush; });
        window->image_mask_polygon = make_mask(w, h, [=](int, int) { return polygon; });
        window->image_mask_stain = make_mask(w, h, [=](int, int) { return stain; });
        auto block = own_block();
        block->mode = 1;
        block->use_view_options = true;
        block->rect_crop = QRectF(0.0, 0.0, w, h);
        return block;
    }

    bool compose(MainWindow::update_images_parameters& block, QRect region)
    {
        testing::internal::CaptureStdout();
        const bool go_on = compose_view_sse2(*window, block, region);
        testing::internal::GetCapturedStdout();
        return go_on;
    }
};

TEST_F(view_modes, photo_view_through_the_tables)
{
    const int w = 37;
    const int h = 23;
    load_photo(w, h);
    fill_tables();
    auto off = [](std::uint32_t p) { return photo_model(p, lut_case::off, 0); };
    auto full = [](std::uint32_t p) { return photo_model(p, lut_case::full, 0); };

    struct row
    {
        const char* name;
        bool eye;
        const char* path;
        int dial;
        bool short_table;
        lut_case expected;
        std::uint32_t k;
    };
    const row rows[] = {
        {"eye off", false, "look.cube", 100000, false, lut_case::off, 0},
        {"no path", true, "", 100000, false, lut_case::off, 0},
        {"intensity 0", true, "look.cube", 0, false, lut_case::off, 0},
        {"intensity below one step", true, "look.cube", 39, false, lut_case::off, 0},
        {"negative dial", true, "look.cube", -5000, false, lut_case::off, 0},
        {"expanded table of another size", true, "look.cube", 100000, true, lut_case::off, 0},
        {"100 %", true, "look.cube", 100000, false, lut_case::full, 0},
        {"beyond 100 %", true, "look.cube", 150000, false, lut_case::full, 0},
        {"50 %", true, "look.cube", 50000, false, lut_case::partial, 128},
        {"25.1 %", true, "look.cube", 25100, false, lut_case::partial, 64},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.short_table) {
            window->lut_full.allocate(16);
        }
        set_lut(r.eye, r.path, r.dial);
        const std::string out = run_pass();
        EXPECT_NE(out.find("update input view"), std::string::npos);
        EXPECT_EQ(pixels_of(window->image_result),
            expected_photo(w, h, [&r](std::uint32_t p) { return photo_model(p, r.expected, r.k); }));
        if (r.short_table) {
            fill_tables();
        }
    }

    // 50 %: each byte is (L >> 1) + (p >> 1) before the display table.
    set_lut(true, "look.cube", 50000);
    run_pass();
    const std::uint32_t p = colour_at(5, 7);
    const std::uint32_t l = lut_entry(p & 0xFFFFFFu);
    std::uint32_t u = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        u |= ((byte_of(l, shift) >> 1) + (byte_of(p, shift) >> 1)) << shift;
    }
    const std::uint32_t q = icc_entry(u);
    EXPECT_EQ(pixel_at(window->image_result, 5, 7), with_alpha(q, alpha_rule(q, p)));

    // 99.999 % is k = 256 on the partial rule: the LUT's colour, the same
    // image as 100 %.
    set_lut(true, "look.cube", 99999);
    run_pass();
    EXPECT_EQ(pixels_of(window->image_result), expected_photo(w, h, full));

    // The alpha rule: 255 and 255 give 255, and the display table's alpha
    // scales the photo's.
    EXPECT_EQ(alpha_rule(0xFF000000u, 0xFF000000u), 255u);
    EXPECT_EQ(alpha_rule(0x80000000u, 0xC8000000u), 100u);

    // Without the LUT the photo's alpha is kept whatever the table holds.
    set_lut(false, "look.cube", 100000);
    run_pass();
    EXPECT_EQ(pixels_of(window->image_result), expected_photo(w, h, off));
}

TEST_F(view_modes, photo_view_tinting)
{
    const int w = 29;
    const int h = 13;
    load_photo(w, h);
    window->color_average_low = 0x302010u;
    window->color_average_high = 0xF0D0A0u;
    set_tinting(100);
    set_button(&MainWindow::button_bg_image, true);
    run_pass();
    // The curves the driver made for this pass are not the identity.
    ASSERT_NE(window->gray_adjust_tables[0][128], 128);
    const MainWindow& shown = *window;
    std::vector<std::uint32_t> identity = expected_photo(w, h, [](std::uint32_t p) { return p; });
    EXPECT_EQ(pixels_of(window->image_result),
        expected_photo(w, h, [&shown](std::uint32_t p) { return tint_model(shown, p); }));

    struct row
    {
        const char* name;
        int fader;
        bool image_button;
    };
    const row untinted[] = {{"background image off", 100, false}, {"tint fader at 0", 0, true}};
    for (const row& r : untinted) {
        SCOPED_TRACE(r.name);
        set_tinting(r.fader);
        // The type buttons are exclusive: the image is left by choosing
        // another type.
        set_button(r.image_button ? &MainWindow::button_bg_image : &MainWindow::button_bg_transparent, true);
        run_pass();
        EXPECT_EQ(pixels_of(window->image_result), identity);
    }

    // With a LUT at full intensity, the tint follows the display table.
    fill_tables();
    set_tinting(60);
    set_button(&MainWindow::button_bg_image, true);
    set_lut(true, "look.cube", 100000);
    run_pass();
    EXPECT_EQ(pixels_of(window->image_result), expected_photo(w, h, [&shown](std::uint32_t p) {
        return tint_model(shown, photo_model(p, lut_case::full, 0));
    }));
}

// A display table without 2^24 entries counts as the identity.
TEST_F(view_modes, photo_view_with_a_short_display_table)
{
    load_photo(21, 9);
    window->icc_profile_lut = olv::image_unified<olv::image_simple<4, unsigned char>>(10, 10, true);
    run_pass();
    EXPECT_EQ(pixels_of(window->image_result), expected_photo(21, 9, [](std::uint32_t p) { return p; }));
}

TEST_F(view_modes, mask_view_terms_and_overlays)
{
    load_photo(24, 8);
    window->view_mode = 1;
    run_pass();

    enum button_state
    {
        absent,
        off,
        on
    };
    struct row
    {
        const char* name;
        unsigned char working, brush, polygon, stain;
        button_state border, highlight, stain_button;
        bool view_options;
        std::uint32_t expected;
    };
    const row rows[] = {
        {"white stroke over 0", 0, 255, 127, 127, absent, absent, absent, true, 0xFFFFFFFFu},
        {"black stroke over 255", 255, 0, 127, 127, absent, absent, absent, true, 0xFF000000u},
        {"untouched brush keeps the grey", 100, 127, 127, 127, absent, absent, absent, true, 0xFF646464u},
        {"soft white brush", 100, 200, 127, 127, absent, absent, absent, true, 0xFFF5F5F5u},
        {"soft black brush", 200, 60, 127, 127, absent, absent, absent, true, 0xFF414141u},
        {"border at 254", 254, 127, 127, 127, on, absent, absent, true, 0xFFFE7FFEu},
        {"border at 1", 1, 127, 127, 127, on, absent, absent, true, 0xFF800080u},
        {"no border at 255", 255, 127, 127, 127, on, absent, absent, true, 0xFFFFFFFFu},
        {"no border at 0", 0, 127, 127, 127, on, absent, absent, true, 0xFF000000u},
        {"border button off", 254, 127, 127, 127, off, absent, absent, true, 0xFFFEFEFEu},
        {"polygon marking", 100, 127, 200, 127, absent, off, absent, true, 0xFFB13232u},
        {"brush marking", 0, 255, 127, 127, absent, off, absent, true, 0xFFFF7F7Fu},
        {"highlight on hides markings", 100, 127, 200, 127, absent, on, absent, true, 0xFF646464u},
        {"no highlight button", 100, 127, 200, 127, absent, absent, absent, true, 0xFF646464u},
        {"stain, even column", 100, 127, 127, 0, absent, absent, off, true, 0xFF71B132u},
        {"stain button on", 100, 127, 127, 0, absent, absent, on, true, 0xFF646464u},
        {"no stain button", 100, 127, 127, 0, absent, absent, absent, true, 0xFF646464u},
        {"all three in order", 254, 127, 200, 0, on, off, off, true, 0xFFBE9F3Fu},
        {"view options off", 254, 127, 200, 0, on, off, off, false, 0xFFFEFEFEu},
    };
    auto set_state = [this](olv::button_dark* MainWindow::*member, button_state state) {
        if (state == absent) {
            window.get()->*member = nullptr;
        } else {
            set_button(member, state == on);
        }
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_state(&MainWindow::b_mask_border, r.border);
        set_state(&MainWindow::button_highlight_markings, r.highlight);
        set_state(&MainWindow::button_show_stain_remover, r.stain_button);
        auto block = mask_block(r.working, r.brush, r.polygon, r.stain);
        block->use_view_options = r.view_options;
        ASSERT_TRUE(compose(*block, QRect(0, 0, 24, 8)));
        EXPECT_EQ(pixel_at(window->image_result, 4, 3), r.expected);
    }
}

TEST_F(view_modes, mask_view_crop_and_stain_parity)
{
    load_photo(40, 8);
    window->view_mode = 1;
    run_pass();

    // Crop x 10.7, width 20.2: columns 10 to 30; y 2.5, height 3: rows 3 to 5.
    auto block = mask_block(100, 127, 127, 127);
    block->rect_crop = QRectF(10.7, 2.5, 20.2, 3.0);
    ASSERT_TRUE(compose(*block, QRect(0, 0, 40, 8)));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 10 && x <= 30 && y >= 3 && y <= 5;
            ASSERT_EQ(pixel_at(window->image_result, x, y), inside ? 0xFF646464u : 0xFF000000u) << x << ", " << y;
        }
    }

    // Stains alternate from the left edge of the band's rectangle: a region
    // that starts at the odd column 5 starts with the even colour there.
    set_button(&MainWindow::button_show_stain_remover, false);
    const std::uint32_t even = 0xFF71B132u;
    const std::uint32_t odd = 0xFFB17132u;
    for (int cores : {1, 2, 3, 7}) {
        SCOPED_TRACE(cores);
        set_core_count(cores);
        window->image_result.fill(0x12345678u);
        auto stained = mask_block(100, 127, 127, 0);
        ASSERT_TRUE(compose(*stained, QRect(QPoint(5, 1), QPoint(33, 6))));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool inside = x >= 5 && x <= 33 && y >= 1 && y <= 6;
                const std::uint32_t expected = !inside ? 0x12345678u : ((x - 5) % 2 == 0 ? even : odd);
                ASSERT_EQ(pixel_at(window->image_result, x, y), expected) << x << ", " << y;
            }
        }
        auto whole = mask_block(100, 127, 127, 0);
        ASSERT_TRUE(compose(*whole, QRect(0, 0, 40, 8)));
        EXPECT_EQ(pixel_at(window->image_result, 5, 2), odd);
        EXPECT_EQ(pixel_at(window->image_result, 6, 2), even);
    }
}

// A pass whose stain removal finds a speck and a hole shows both in the
// stain colours of the mask view.
TEST_F(view_modes, a_full_pass_shows_removed_stains_in_the_mask_view)
{
    const int w = 40;
    const int h = 30;
    load_photo(w, h);
    set_markings(127);
    window->image_mask_rotated = make_speck_and_hole(w, h);
    set_text(&MainWindow::le_hole_remover, "2");
    set_text(&MainWindow::le_stain_remover, "3");
    set_button(&MainWindow::button_show_stain_remover, false);
    window->view_mode = 1;
    run_pass();
    const result_image& shown = window->image_result;
    EXPECT_EQ(pixel_at(shown, 30, 25), 0xFF3F7F00u);
    EXPECT_EQ(pixel_at(shown, 31, 25), 0xFF7F3F00u);
    EXPECT_EQ(pixel_at(shown, 32, 25), 0xFF3F7F00u);
    EXPECT_EQ(pixel_at(shown, 10, 10), 0xFFBFFF7Fu);
    EXPECT_EQ(pixel_at(shown, 11, 10), 0xFFFFBF7Fu);
    EXPECT_EQ(pixel_at(shown, 29, 25), 0xFF000000u);
    EXPECT_EQ(pixel_at(shown, 12, 12), 0xFFFFFFFFu);

    set_button(&MainWindow::button_show_stain_remover, true);
    run_pass();
    EXPECT_EQ(pixel_at(window->image_result, 31, 25), 0xFF000000u);
    EXPECT_EQ(pixel_at(window->image_result, 10, 10), 0xFFFFFFFFu);
}

TEST_F(view_modes, dispatch_and_mirror)
{
    load_photo(30, 20);
    auto mirrored_own = [this]() {
        return !window->external_image_calls.empty() &&
               window->external_image_calls.back().source == &window->image_result &&
               window->external_image_calls.back().target == &window->image_external;
    };

    // Modes 0 and 1 always mirror the window's own result, also for a
    // caller's block; modes 3 and 4 only for the own result.
    struct row
    {
        int mode;
        bool own;
        bool mirrored;
    };
    const row rows[] = {{0, true, true}, {0, false, true}, {1, true, true}, {1, false, true}, {3, true, true},
        {3, false, false}, {4, true, true}, {4, false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + (r.own ? " own" : " caller's"));
        window->external_image_calls.clear();
        result_image callers;
        auto block = own_block();
        block->mode = r.mode;
        block->use_view_options = r.mode != 4;
        if (!r.own) {
            block->image_result = &callers;
        }
        testing::internal::CaptureStderr();
        run_pass(std::move(block));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(mirrored_own(), r.mirrored);
        EXPECT_EQ((r.own ? window->image_result : callers).width(), 30);
    }

    // Mode 2 and unknown modes: the result and the external copy are emptied.
    for (int mode : {2, 5, -1}) {
        SCOPED_TRACE(mode);
        window->image_external = result_image(4, 4, true);
        window->external_image_calls.clear();
        auto block = own_block();
        block->mode = mode;
        run_pass(std::move(block));
        EXPECT_TRUE(window->image_result.isNull());
        EXPECT_TRUE(window->image_external.isNull());
        EXPECT_TRUE(window->external_image_calls.empty());
    }

    // The stage alone: a combined mask of another size ends the pass in
    // modes 3 and 4 with both images empty; an empty combined mask empties
    // mode 1 and lets the pass go on.
    window->view_mode = 3;
    run_pass();
    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        window->image_result = result_image(30, 20, true);
        window->image_external = result_image(4, 4, true);
        window->image_mask_rotated = make_mask(29, 20, [](int, int) { return static_cast<unsigned char>(0); });
        auto block = own_block();
        block->mode = mode;
        EXPECT_FALSE(compose(*block, QRect(0, 0, 30, 20)));
        EXPECT_TRUE(window->image_result.isNull());
        EXPECT_TRUE(window->image_external.isNull());
    }
    window->image_result = result_image(30, 20, true);
    window->image_external = result_image(4, 4, true);
    window->image_mask_rotated = mask_image();
    auto block = own_block();
    block->mode = 1;
    EXPECT_TRUE(compose(*block, QRect(0, 0, 30, 20)));
    EXPECT_TRUE(window->image_result.isNull());
    EXPECT_TRUE(window->image_external.isNull());
}

} // namespace
