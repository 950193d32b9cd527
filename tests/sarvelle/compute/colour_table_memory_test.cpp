// The colour tables cost what they hold: a started window with no LUT and an
// sRGB photo holds neither the LUT expansion nor the photo's colour table
// (each 64 MiB), a photo in another profile gets its table at its first
// pass, and removing a LUT frees its tables.
#include "support/window_fixture.h"

#include "olv/core/system_memory.h"
#include "olv/image/icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>

using namespace sarvelle_test;

namespace {

constexpr std::uint64_t mib = std::uint64_t(1) << 20;

std::uint64_t resident()
{
    return olv::system_memory().resident;
}

class colour_table_memory : public window_fixture
{
protected:
    void attach(cmsHPROFILE profile)
    {
        ASSERT_NE(profile, nullptr);
        window->image_input_rotated.set_icc_profile(static_cast<void*>(profile));
        cmsCloseProfile(profile);
        ASSERT_NE(window->image_input_rotated.get_icc_profile_transform(), nullptr);
    }

    void passes_in_every_view()
    {
        testing::internal::CaptureStderr();
        for (int mode : {0, 1, 3, 4}) {
            window->view_mode = mode;
            run_pass();
        }
        testing::internal::GetCapturedStderr();
    }
};

// The window of a started photo holds no table; once a LUT is expanded and
// a photo in another profile is shown (what every window held from its
// start before: both 64 MiB tables written) it holds at least 120 MiB more,
// and no more again once both are gone.
TEST_F(colour_table_memory, a_started_window_with_an_srgb_photo_and_no_lut_holds_no_table)
{
    load_photo(64, 48);
    attach(cmsCreate_sRGBProfile());
    set_markings(127);
    passes_in_every_view();
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_FALSE(window->lut.has_packed());
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    const std::uint64_t started = resident();
    ASSERT_GT(started, 0u);

    window->calc_lut_full();
    attach(olv::load_adobe_rgb_profile());
    passes_in_every_view();
    ASSERT_NE(window->lut_full.data, nullptr);
    ASSERT_NE(window->icc_profile_lut.data, nullptr);
    const std::uint64_t with_tables = resident();
    EXPECT_GE(with_tables, started + 120 * mib) << (with_tables - started) / mib << " MiB";

    window->load_lut(QString());
    attach(cmsCreate_sRGBProfile());
    passes_in_every_view();
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    const std::uint64_t back = resident();
    EXPECT_GE(with_tables, back + 120 * mib) << (with_tables - back) / mib << " MiB";
}

TEST_F(colour_table_memory, another_profile_builds_its_table_and_an_srgb_photo_frees_it)
{
    load_photo(64, 48);
    set_markings(127);
    attach(olv::load_adobe_rgb_profile());
    passes_in_every_view();
    ASSERT_NE(window->icc_profile_lut.data, nullptr);
    const std::uint64_t with_table = resident();

    attach(cmsCreate_sRGBProfile());
    passes_in_every_view();
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    EXPECT_GT(with_table, resident() + 48 * mib);
}

TEST_F(colour_table_memory, removing_a_lut_frees_its_tables)
{
    window->lut = olv::lut_rgba_variable();
    window->lut.edge_length = olv::lut_rgba_variable::max_edge_length;
    window->lut.packed = olv::aligned_word_block(olv::lut_rgba_variable::packed_word_count);
    for (std::size_t i = 0; i < olv::lut_rgba_variable::packed_word_count; ++i) {
        window->lut.packed.data[i] = 0xFF000000u | static_cast<std::uint32_t>(i ^ 0x00FFFFFFu);
    }
    window->calc_lut_full();
    ASSERT_NE(window->lut_full.data, nullptr);
    const std::uint64_t loaded = resident();

    window->load_lut(QString());
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_FALSE(window->lut.has_packed());
    // Both 64 MiB blocks went back.
    EXPECT_GT(loaded, resident() + 100 * mib);
}

} // namespace
