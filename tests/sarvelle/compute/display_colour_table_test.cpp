// The photo's display colour table: the identity at construction and
// without a photo profile, and the photo profile's conversion to sRGB of
// every 24-bit colour.
#include "support/window_fixture.h"

#include "../../support/rgb_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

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

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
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

    // Every entry set to a value no table holds.
    void scramble()
    {
        std::memset(window->icc_profile_lut.data, 0x5A, entries * 4);
    }
};

TEST_F(display_colour_table, construction_holds_the_identity_and_a_zero_spare_row)
{
    const table_image& table = window->icc_profile_lut;
    ASSERT_EQ(table.size, std::size_t(4096) * 4097);
    EXPECT_EQ(first_non_identity(table), entries);
    const std::uint32_t* w = words(table);
    for (std::size_t i = entries; i < table.size; ++i) {
        ASSERT_EQ(w[i], 0u) << i;
    }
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

TEST_F(display_colour_table, photo_without_profile_gives_the_identity_and_one_error_line_per_rebuild)
{
    load_photo_with_profile(nullptr);
    ASSERT_EQ(window->image_input_rotated.get_icc_profile_transform(), nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        scramble();
        const streams s = rebuild();
        EXPECT_EQ(count_of(s.err, "apply_icc_profile No icc_profile_transform\n"), 1u) << s.err;
        EXPECT_NE(s.out.find("<- calculating icc_profile_lut"), std::string::npos) << s.out;
        EXPECT_EQ(first_non_identity(window->icc_profile_lut), entries);
    }

    // No photo at all: the same.
    window->image_input_rotated = photo_image();
    scramble();
    const streams s = rebuild();
    EXPECT_EQ(count_of(s.err, "apply_icc_profile No icc_profile_transform\n"), 1u) << s.err;
    EXPECT_EQ(first_non_identity(window->icc_profile_lut), entries);
}

TEST_F(display_colour_table, srgb_photo_stays_within_one_of_the_identity)
{
    load_photo_with_profile(cmsCreate_sRGBProfile());
    ASSERT_NE(window->image_input_rotated.get_icc_profile_transform(), nullptr);
    scramble();
    const streams s = rebuild();
    EXPECT_EQ(s.err, "");
    EXPECT_NE(s.out.find("<- calculating icc_profile_lut"), std::string::npos) << s.out;

    const std::uint32_t* w = words(window->icc_profile_lut);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t e = w[i];
        ASSERT_EQ(e >> 24, 0xFFu) << i;
        for (int shift : {0, 8, 16}) {
            const int got = static_cast<int>((e >> shift) & 0xFFu);
            const int want = static_cast<int>((i >> shift) & 0xFFu);
            ASSERT_LE(std::abs(got - want), 1) << std::hex << i;
        }
    }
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
