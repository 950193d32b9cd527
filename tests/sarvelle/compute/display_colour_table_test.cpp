// The photo's colour table: none at construction, without a photo profile
// and for the working sRGB profile (recognised by its contents), and
// otherwise the photo profile's conversion to sRGB of every 24-bit colour,
// equal to Little CMS's; the table follows the photo's profile.
#include "compute/sv_compute_pass.h"
#include "support/window_fixture.h"

#include "../../support/rgb_profile.h"

#include "olv/image/icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

constexpr std::size_t entries = std::size_t(1) << 24;

using table_image = olv::image_unified<olv::image_simple<4, unsigned char>>;

const std::uint32_t* words(const table_image& table)
{
    return reinterpret_cast<const std::uint32_t*>(table.data);
}

// The first entry that is not colour i with alpha 255, or entries.
std::size_t first_non_identity(const table_image& table)
{
    const std::uint32_t* w = words(table);
    for (std::size_t i = 0; i < entries; ++i) {
        if (w[i] != static_cast<std::uint32_t>(i) + 0xFF000000u) {
            return i;
        }
    }
    return entries;
}

// A wide-gamut RGB profile: D50 white, primaries far outside sRGB's, gamma
// 2.2.
cmsHPROFILE wide_gamut_profile()
{
    return olv_test::make_rgb_profile(
        {0.3457, 0.3585, 1.0}, {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}}, 2.2);
}

class display_colour_table : public window_fixture
{
protected:
    // A photo with the given profile (null: none) as the rotated photo.
    void load_photo_with_profile(cmsHPROFILE profile)
    {
        load_photo(16, 12);
        if (profile != nullptr) {
            window->image_input_rotated.set_icc_profile(static_cast<void*>(profile));
            cmsCloseProfile(profile);
        }
    }

    struct streams
    {
        std::string out;
        std::string err;
    };

    streams rebuild()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        window->update_icc_lut();
        streams s;
        s.out = testing::internal::GetCapturedStdout();
        s.err = testing::internal::GetCapturedStderr();
        return s;
    }

    // A table (of an earlier photo) whose every entry is a value no table
    // holds.
    void scramble()
    {
        if (window->icc_profile_lut.data == nullptr) {
            window->icc_profile_lut = table_image(4096, 4097, false);
        }
        std::memset(window->icc_profile_lut.data, 0x5A, entries * 4);
    }
};

TEST_F(display_colour_table, construction_holds_no_table)
{
    EXPECT_EQ(window->icc_profile_lut.data, nullptr);
    EXPECT_EQ(window->icc_profile_lut.size, 0u);
}

TEST_F(display_colour_table, neutral_table_writes_only_its_entries)
{
    // A small table: all of its pixels are entries.
    table_image small(16, 8, false);
    window->neutral_icc_lut(small);
    const std::uint32_t* s = words(small);
    for (std::size_t i = 0; i < small.size; ++i) {
        ASSERT_EQ(s[i], static_cast<std::uint32_t>(i) + 0xFF000000u) << i;
    }

    // The full table: the spare row is left as it is.
    table_image full(4096, 4097, false);
    std::memset(full.data, 0xAB, full.size * 4);
    window->neutral_icc_lut(full);
    EXPECT_EQ(first_non_identity(full), entries);
    const std::uint32_t* f = words(full);
    for (std::size_t i = entries; i < full.size; ++i) {
        ASSERT_EQ(f[i], 0xABABABABu) << i;
    }

    table_image empty;
    window->neutral_icc_lut(empty);
    EXPECT_EQ(empty.data, nullptr);
}

TEST_F(display_colour_table, photos_that_need_no_transform_release_the_table)
{
    // A table from an earlier photo in another profile.
    load_photo_with_profile(wide_gamut_profile());
    rebuild();
    ASSERT_NE(window->icc_profile_lut.data, nullptr);
    EXPECT_TRUE(sv_compute::display_table_current(*window));

    struct row
    {
        const char* name;
        bool has_photo;
        cmsHPROFILE profile;
    };
    const row rows[] = {
        {"no profile", true, nullptr},
        {"the working sRGB", true, cmsCreate_sRGBProfile()},
        {"no photo", false, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_photo_with_profile(wide_gamut_profile());
        rebuild();
        ASSERT_NE(window->icc_profile_lut.data, nullptr);
        if (r.has_photo) {
            load_photo_with_profile(r.profile);
        } else {
            window->image_input_rotated = photo_image();
        }
        EXPECT_FALSE(sv_compute::display_table_current(*window));
        const streams s = rebuild();
        EXPECT_EQ(s.err, "");
        EXPECT_NE(s.out.find("<- calculating icc_profile_lut"), std::string::npos) << s.out;
        EXPECT_EQ(window->icc_profile_lut.data, nullptr);
        EXPECT_TRUE(window->icc_profile_lut_source.empty());
        EXPECT_TRUE(sv_compute::display_table_current(*window));
    }
}

TEST_F(display_colour_table, an_srgb_look_alike_is_not_the_working_srgb)
{
    // sRGB's primaries and white with a plain gamma 2.2 curve: near sRGB,
    // yet not its contents, so the photo keeps its transform.
    load_photo_with_profile(olv_test::make_rgb_profile(
        {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, 2.2));
    EXPECT_FALSE(window->image_input_rotated.has_working_srgb_profile());
    rebuild();
    EXPECT_NE(window->icc_profile_lut.data, nullptr);
    EXPECT_TRUE(sv_compute::display_table_current(*window));
}

TEST_F(display_colour_table, the_table_follows_the_photo_profile)
{
    load_photo_with_profile(wide_gamut_profile());
    rebuild();
    const std::vector<std::uint32_t> wide(words(window->icc_profile_lut), words(window->icc_profile_lut) + entries);
    EXPECT_TRUE(sv_compute::display_table_current(*window));

    // Another profile: the table no longer fits until it is rebuilt.
    load_photo_with_profile(olv_test::make_linear_rgb_profile());
    EXPECT_FALSE(sv_compute::display_table_current(*window));
    rebuild();
    EXPECT_TRUE(sv_compute::display_table_current(*window));
    EXPECT_FALSE(std::equal(wide.begin(), wide.end(), words(window->icc_profile_lut)));

    // A pass builds it by itself when the photo changes profile.
    load_photo_with_profile(wide_gamut_profile());
    testing::internal::CaptureStderr();
    run_pass();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sv_compute::display_table_current(*window));
    EXPECT_TRUE(std::equal(wide.begin(), wide.end(), words(window->icc_profile_lut)));
}

TEST_F(display_colour_table, adobe_rgb_table_equals_little_cms_on_every_colour)
{
    cmsHPROFILE adobe = olv::load_adobe_rgb_profile();
    ASSERT_NE(adobe, nullptr);
    load_photo_with_profile(adobe);
    const cmsHTRANSFORM transform = window->image_input_rotated.get_icc_profile_transform();
    ASSERT_NE(transform, nullptr);
    scramble();
    rebuild();

    // Every 8-bit colour triple through Little CMS in one call, alpha 0x5A
    // (which a transform of these pixels leaves alone), beside the table.
    std::vector<std::uint32_t> colours(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        colours[i] = static_cast<std::uint32_t>(i) | 0x5A000000u;
    }
    std::vector<std::uint32_t> converted(colours);
    cmsDoTransform(transform, colours.data(), converted.data(), static_cast<cmsUInt32Number>(entries));
    const std::uint32_t* table = words(window->icc_profile_lut);
    std::size_t wrong = 0;
    std::size_t first_wrong = entries;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        if ((table[i] & 0xFFFFFFu) != (converted[i] & 0xFFFFFFu)) {
            first_wrong = std::min(first_wrong, i);
            ++wrong;
        }
        changed += (converted[i] & 0xFFFFFFu) != i ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "first at 0x" << std::hex << first_wrong;
    // Adobe RGB shown in sRGB moves most colours.
    EXPECT_GT(changed, entries / 2);
}

TEST_F(display_colour_table, wide_gamut_photo_matches_little_cms_entry_by_entry)
{
    load_photo_with_profile(wide_gamut_profile());
    const cmsHTRANSFORM transform = window->image_input_rotated.get_icc_profile_transform();
    ASSERT_NE(transform, nullptr);
    scramble();
    rebuild();

    const std::uint32_t* w = words(window->icc_profile_lut);
    std::mt19937 random(20261214u);
    std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(entries - 1));
    std::size_t changed = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::uint32_t i = pick(random);
        // One pixel B, G, R, A through the same transform.
        const std::uint32_t in = i | 0xFF000000u;
        std::uint32_t out = in;
        cmsDoTransform(transform, &in, &out, 1);
        ASSERT_EQ(w[i], out) << std::hex << i;
        changed += out != in ? 1 : 0;
    }
    // A wide gamut shown in sRGB moves most colours.
    EXPECT_GT(changed, 5000u);
}

} // namespace
