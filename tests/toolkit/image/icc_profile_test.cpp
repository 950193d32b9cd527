// ICC profile helpers: the compiled-in Adobe RGB (1998) compatible profile,
// the D50 header test, the working sRGB test and the s15Fixed16 helpers.
#include "freeimage_fixtures.h"

#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/monitor_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Pins the conversion to 16.16 fixed point: the value is multiplied by 65536 and rounded to the
// nearest integer, with halves going up. So 0.9642 * 65536 = 63189.8 becomes 63190, which is
// 0xF6D6.
TEST(FixedPoint, DoubleToS15Fixed16)
{
    struct row
    {
        double value;
        int fixed;
    };
    // Halves round towards plus infinity, not away from zero: 0.5 units give 1, but -0.5 units
    // give 0 and only -0.75 units give -1. Values beyond the int range are clamped to INT_MAX or
    // INT_MIN, and NaN gives 0, so no input reaches an undefined double to int cast.
    const row table[] = {{1.0, 65536}, {-1.5, -98304}, {0.0, 0}, {0.9642, 0xF6D6}, {0.8249, 0xD32D},
        {0.5 / 65536.0, 1}, {-0.5 / 65536.0, 0}, {-0.75 / 65536.0, -1}, {32767.0, 32767 * 65536},
        {1e12, INT_MAX}, {-1e12, INT_MIN}, {std::nan(""), 0}};
    for (const row& r : table) {
        EXPECT_EQ(olv::cmsDoubleTo15Fixed16(r.value), r.fixed) << r.value;
    }
}

TEST(FixedPoint, S15Fixed16ToDouble)
{
    struct row
    {
        int fixed;
        double value;
    };
    // The fixture values compare with EXPECT_EQ because every 32-bit integer divided by 65536 is
    // exact in a double. The range is not symmetric: INT_MIN is exactly -32768, while INT_MAX
    // stops one unit short of 32768.
    const row table[] = {{-98304, -1.5}, {65536, 1.0}, {0x8000, 0.5}, {1, 1.0 / 65536.0}, {-1, -1.0 / 65536.0},
        {0, 0.0}, {INT_MIN, -32768.0}, {INT_MAX, 32767.0 + 65535.0 / 65536.0}};
    for (const row& r : table) {
        EXPECT_EQ(olv::cms15Fixed16toDouble(r.fixed), r.value) << r.fixed;
    }
    // Round trip over the D50 words.
    for (std::uint32_t word : olv::d50_illuminant_words) {
        // The words are unsigned, as they stand in a profile header, and the helpers work on int,
        // hence the casts on both sides. A word that came back one unit off would fail an exact
        // D50 comparison.
        EXPECT_EQ(olv::cmsDoubleTo15Fixed16(olv::cms15Fixed16toDouble(static_cast<int>(word))), static_cast<int>(word));
    }
}

TEST(FixedPoint, AdjustEndianess32ReversesTheBytes)
{
    EXPECT_EQ(olv::cmsAdjustEndianess32(0x11223344u), 0x44332211u);
    // A short value is swapped as a full 32-bit word: 0x0000F6D6 turns into 0xD6F60000, so the
    // leading zero bytes move to the end.
    EXPECT_EQ(olv::cmsAdjustEndianess32(0xF6D6u), 0xD6F60000u);
    // The top bit is set after the swap, which would show up a sign extension in the shifts.
    EXPECT_EQ(olv::cmsAdjustEndianess32(0xFF000080u), 0x800000FFu);
    EXPECT_EQ(olv::cmsAdjustEndianess32(olv::cmsAdjustEndianess32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(D50Header, BuiltInProfilesAndPatchedOnes)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    EXPECT_TRUE(olv::header_illuminant_is_d50(srgb.data(), srgb.size()));
    const std::vector<unsigned char> patched = fixtures::non_d50_profile();
    EXPECT_FALSE(olv::header_illuminant_is_d50(patched.data(), patched.size()));
    // The illuminant fills header bytes 68 to 79 as three big-endian words. Offsets 71, 75 and 79
    // are the lowest bytes of X, Y and Z, so flipping bit 0 moves one component by 1/65536. Even
    // that must be refused: the test is exact and has no tolerance.
    for (std::size_t at : {71u, 75u, 79u}) {
        std::vector<unsigned char> off = srgb;
        off[at] ^= 1;
        EXPECT_FALSE(olv::header_illuminant_is_d50(off.data(), off.size())) << at;
    }
    // The illuminant ends at byte 79, so at least 80 bytes are needed; with 79 the answer is false
    // although the bytes present are right.
    EXPECT_FALSE(olv::header_illuminant_is_d50(srgb.data(), 79));
    // A null pointer must be turned down before any read, even when the size claims there is data.
    EXPECT_FALSE(olv::header_illuminant_is_d50(nullptr, 1000));
    EXPECT_TRUE(olv::save_profile_to_memory(nullptr).empty());
}

// The working sRGB is known by its contents: copies saved at other times
// (another date in the header) and with a profile ID count; a change to any
// other byte, a shorter or longer copy and other profiles do not.
TEST(WorkingSrgb, RecognisedByItsContents)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::vector<unsigned char> saved = olv::save_profile_to_memory(srgb);
    cmsCloseProfile(srgb);
    // The offsets changed below reach 90 and, counted from the end, size - 3. A size above 200
    // keeps the latter beyond the 128-byte header, among the tag table and tag data.
    ASSERT_GT(saved.size(), 200u);

    // Each call edits its own copy, so the rows stay independent and saved remains the reference.
    auto changed = [&saved](std::size_t at, unsigned char value) {
        std::vector<unsigned char> copy = saved;
        copy[at] = value;
        return copy;
    };
    // Takes over the handle: it saves the profile and closes it, so callers can pass a freshly
    // created profile straight in.
    auto other = [](cmsHPROFILE profile) {
        std::vector<unsigned char> bytes = olv::save_profile_to_memory(profile);
        cmsCloseProfile(profile);
        return bytes;
    };
    std::vector<unsigned char> longer = saved;
    longer.push_back(0);
    const std::vector<unsigned char> shorter(saved.begin(), saved.end() - 1);
    // One curve serves all three channels, so it is freed once, after the profile has been saved.
    // The look-alike has sRGB's white point and primaries but a plain power curve, and that
    // difference alone must make it another profile.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const std::vector<unsigned char> look_alike = other(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);

    struct row
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool working;
    };
    // The date is six big-endian 16-bit numbers at bytes 24 to 35, so 25 is the low byte of the
    // year and 35 that of the seconds. Byte 90 lies in the profile ID, 84 to 99. These fields are
    // ignored; bytes 67 (rendering intent) and 80 (creator) are header bytes that still count. XOR
    // makes sure the byte really changes, whatever value was saved.
    const row rows[] = {
        {"as saved", saved, true},
        {"another creation year", changed(25, static_cast<unsigned char>(saved[25] ^ 1)), true},
        {"another second", changed(35, static_cast<unsigned char>(saved[35] ^ 7)), true},
        {"a profile ID", changed(90, 0xAB), true},
        {"another rendering intent", changed(67, static_cast<unsigned char>(saved[67] ^ 1)), false},
        {"another creator", changed(80, static_cast<unsigned char>(saved[80] ^ 1)), false},
        {"a changed tag byte", changed(saved.size() - 3, static_cast<unsigned char>(saved[saved.size() - 3] ^ 1)),
            false},
        {"one byte longer", longer, false},
        {"one byte shorter", shorter, false},
        {"sRGB primaries, gamma 2.2", look_alike, false},
        {"Adobe RGB", other(olv::load_adobe_rgb_profile()), false},
        {"empty", {}, false},
    };
    for (const row& r : rows) {
        // The empty row is passed as a null pointer with size 0, which must give false.
        EXPECT_EQ(olv::profile_is_working_srgb(r.bytes.empty() ? nullptr : r.bytes.data(), r.bytes.size()), r.working)
            << r.name;
    }
}

TEST(WorkingSrgb, TheImageKnowsItsEmbeddedProfile)
{
    olv::image_freeimage image(8, 4, olv::pixel_argb(0xFF102030u));
    EXPECT_FALSE(image.has_working_srgb_profile());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The profile is handed over as an open handle and closed right afterwards, so the answer
    // below must not depend on that handle staying open.
    image.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    EXPECT_TRUE(image.has_working_srgb_profile());
    // Copies carry the record.
    const olv::image_freeimage copy(image);
    EXPECT_TRUE(copy.has_working_srgb_profile());
    cmsHPROFILE adobe = olv::load_adobe_rgb_profile();
    ASSERT_NE(adobe, nullptr);
    // Replacing the profile must also replace the answer; one remembered from the sRGB profile
    // would be stale here.
    image.set_icc_profile(static_cast<void*>(adobe));
    cmsCloseProfile(adobe);
    EXPECT_FALSE(image.has_working_srgb_profile());
}

TEST(AdobeRgbResource, IsAnAdobeRgbCompatibleProfile)
{
    const std::vector<unsigned char> bytes = fixtures::adobe_rgb_resource();
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_TRUE(olv::header_illuminant_is_d50(bytes.data(), bytes.size()));
    // The first header word holds the profile's total size, so a truncated or padded resource
    // fails here.
    EXPECT_EQ(fixtures::header_word(bytes, 0), bytes.size());

    cmsHPROFILE profile = olv::load_adobe_rgb_profile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(profile), cmsSigXYZData);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(profile), "Adobe RGB (1998) compatible");

    // Colourants adapted to D50 as published for Adobe RGB (1998).
    struct colourant
    {
        cmsTagSignature tag;
        double x, y, z;
    };
    const colourant expected[] = {{cmsSigRedColorantTag, 0.6097, 0.3111, 0.0195},
        {cmsSigGreenColorantTag, 0.2053, 0.6257, 0.0609}, {cmsSigBlueColorantTag, 0.1492, 0.0632, 0.7446}};
    for (const colourant& c : expected) {
        // The tag data belongs to the profile, so nothing is freed here and the pointers are good
        // only until the profile is closed.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, c.tag));
        ASSERT_NE(xyz, nullptr);
        EXPECT_NEAR(xyz->X, c.x, 0.0006);
        EXPECT_NEAR(xyz->Y, c.y, 0.0006);
        EXPECT_NEAR(xyz->Z, c.z, 0.0006);
    }
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        ASSERT_NE(curve, nullptr);
        // The curve is a pure power of 563/256 = 2.19921875. cmsEstimateGamma returns a negative
        // value if the curve strays from a power law by more than its second argument, so the
        // shape is checked as well as the exponent.
        EXPECT_NEAR(cmsEstimateGamma(curve, 0.001), 563.0 / 256.0, 0.001);
    }

    // sRGB's green lies inside Adobe RGB: less saturated there, with a grey
    // that maps to grey.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, profile, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(transform, nullptr);
    // Two RGB pixels: full sRGB green, then mid grey. The count given to cmsDoTransform is in
    // pixels, not bytes.
    const unsigned char in[6] = {0, 255, 0, 128, 128, 128};
    unsigned char out[6] = {};
    cmsDoTransform(transform, in, out, 2);
    // In linear light sRGB green is about 0.285 red, 1.0 green and 0.041 blue in Adobe RGB.
    // Encoded with 1/2.2 that gives 0.565 * 255 = 144 and 0.235 * 255 = 60; the tolerances leave
    // room for rounding.
    EXPECT_NEAR(out[0], 144, 3);
    EXPECT_NEAR(out[1], 255, 1);
    EXPECT_NEAR(out[2], 60, 3);
    EXPECT_EQ(out[3], out[4]);
    EXPECT_EQ(out[4], out[5]);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
}

TEST(AdobeRgbResource, MissingResourceGivesNullWithTheMessage)
{
    // The path stays in force after the call, so it is put back before the first check; otherwise
    // later tests would load the missing file too.
    olv::detail::set_adobe_rgb_resource_path(QStringLiteral(":/data/icc/not-there.icc"));
    cmsHPROFILE profile = nullptr;
    const fixtures::captured streams = fixtures::capture([&] { profile = olv::load_adobe_rgb_profile(); });
    olv::detail::set_adobe_rgb_resource_path(QString());
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(streams.out, "Couldn't load embedded AdobeRGB profile!\n");

    // Loading again proves that a failed load is not remembered once the path is restored.
    profile = olv::load_adobe_rgb_profile();
    EXPECT_NE(profile, nullptr);
    cmsCloseProfile(profile);
}

} // namespace
