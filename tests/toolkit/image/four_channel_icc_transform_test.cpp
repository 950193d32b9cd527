// Colour transforms applied in place to the plain 4-channel image: the whole
// block in one Little CMS call, pixel for pixel what Little CMS gives, the
// fourth byte kept, and the refusals.
#include "freeimage_fixtures.h"

#include "olv/image/image_simple.h"

#include "../../support/rgb_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using fixtures::capture;
using fixtures::captured;

namespace {

using table_image = olv::image_unified<olv::image_simple<4, unsigned char>>;

// 7 x 5 pixels of distinct colours and alpha values.
table_image sample_image()
{
    table_image image(7, 5, false);
    auto* words = reinterpret_cast<std::uint32_t*>(image.data);
    for (std::size_t i = 0; i < image.size; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        // Packs alpha, red, green and blue from high to low byte, which is B, G, R, A in
        // little-endian memory. Pixel 1 is 0x072568FD: 7, 37, 91 + 13 = 104, 53 + 200 = 253. Alpha
        // reaches 34 * 7 = 238 at most, so it never wraps and stays distinct.
        words[i] = ((n * 7u) & 0xFFu) << 24 | ((n * 37u) & 0xFFu) << 16 | ((n * 91u + 13u) & 0xFFu) << 8 |
                   ((n * 53u + 200u) & 0xFFu);
    }
    return image;
}

// Copies the pixels out, so the result stays a valid snapshot when the image is later changed in
// place. size counts pixels, not bytes.
std::vector<std::uint32_t> words_of(const table_image& image)
{
    const auto* words = reinterpret_cast<const std::uint32_t*>(image.data);
    return std::vector<std::uint32_t>(words, words + image.size);
}

TEST(four_channel_icc_transform, converts_every_pixel_as_little_cms_does_and_keeps_the_fourth_byte)
{
    cmsHTRANSFORM transform = olv_test::make_linear_to_srgb_transform(TYPE_BGRA_8);
    ASSERT_NE(transform, nullptr);
    table_image image = sample_image();
    const std::vector<std::uint32_t> before = words_of(image);

    image.apply_icc_profile(transform);

    const std::vector<std::uint32_t> after = words_of(image);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Little CMS leaves the extra byte of the output alone unless told to copy alpha, so
        // expected must start as the original pixel to hold the right fourth byte.
        std::uint32_t expected = before[i];
        cmsDoTransform(transform, &before[i], &expected, 1);
        EXPECT_EQ(after[i], expected) << i;
        EXPECT_EQ(after[i] >> 24, before[i] >> 24) << i;
        changed += after[i] != before[i] ? 1 : 0;
    }
    // Guards against a transform that does nothing, which would pass the comparisons above: more
    // than 17 of the 35 pixels must differ.
    EXPECT_GT(changed, before.size() / 2);
    cmsDeleteTransform(transform);
}

TEST(four_channel_icc_transform, null_transform_reports_and_changes_nothing)
{
    table_image image = sample_image();
    const std::vector<std::uint32_t> before = words_of(image);
    // No exception text is requested, so capture() would also fail the test if the null transform
    // threw instead of only printing.
    const captured streams = capture([&] { image.apply_icc_profile(nullptr); });
    EXPECT_EQ(streams.err, "apply_icc_profile No icc_profile_transform\n");
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(words_of(image), before);

    // An empty image takes any transform without a word.
    cmsHTRANSFORM transform = olv_test::make_linear_to_srgb_transform(TYPE_BGRA_8);
    table_image empty;
    const captured quiet = capture([&] { empty.apply_icc_profile(transform); });
    EXPECT_EQ(quiet.err, "");
    cmsDeleteTransform(transform);
}

// A transform of other pixels would run past the rows: refused before any
// pixel changes.
TEST(four_channel_icc_transform, transforms_of_other_pixel_formats_are_refused)
{
    // These formats take 8 bytes per pixel, 3 bytes per pixel, and 4 bytes split into separate
    // planes. The last shows that the byte count alone doesn't make a format acceptable.
    const cmsUInt32Number formats[] = {TYPE_BGRA_16, TYPE_RGB_8, TYPE_RGBA_8_PLANAR};
    for (cmsUInt32Number format : formats) {
        SCOPED_TRACE(format);
        cmsHTRANSFORM transform = olv_test::make_linear_to_srgb_transform(format);
        ASSERT_NE(transform, nullptr);
        table_image image = sample_image();
        const std::vector<std::uint32_t> before = words_of(image);
        std::string thrown;
        capture([&] { image.apply_icc_profile(transform); }, &thrown);
        // The exception text must name both the failed condition and the function, so renaming
        // either in the image code means changing these strings.
        EXPECT_NE(thrown.find("four_byte_pixels(cmsGetTransformInputFormat(transform))"), std::string::npos)
            << thrown;
        EXPECT_NE(thrown.find("apply_icc_profile(cmsHTRANSFORM)"), std::string::npos) << thrown;
        EXPECT_EQ(words_of(image), before);
        cmsDeleteTransform(transform);
    }
}

} // namespace
