// Colour transforms applied in place to a rectangle of an ARGB32 image: the
// line on standard error, pixel for pixel what Little CMS gives inside the
// rectangle, nothing outside it, the same result on every band split, and
// the refusals.
#include "freeimage_fixtures.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_simple.h"

#include "../../support/rgb_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>
#include <QRect>

#include <cstdint>
#include <string>
#include <vector>

using fixtures::capture;
using fixtures::captured;

namespace {

using result_image = olv::image_unified<olv::image_crossbreed>;

// Computes a pixel from its position alone, so the tests can work out the original word again
// without keeping a copy of the image. The factors are odd, so within 256 consecutive values of n
// no level repeats in a channel. Alpha varies as well, which shows a transform that disturbs it.
std::uint32_t sample(int x, int y)
{
    const auto n = static_cast<std::uint32_t>(y * 131 + x);
    return ((n * 7u) & 0xFFu) << 24 | ((n * 37u) & 0xFFu) << 16 | ((n * 91u + 13u) & 0xFFu) << 8 |
           ((n * 53u + 200u) & 0xFFu);
}

result_image sample_image(int w, int h)
{
    // Every pixel is written below, so the contents the new image starts with do not matter.
    result_image image(w, h, false);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            row[x] = sample(x, y);
        }
    }
    return image;
}

std::uint32_t pixel(const result_image& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

class crossbreed_icc_transform : public ::testing::Test
{
protected:
    // The core count is global and would carry over into later tests. Erasing it in the destructor
    // also covers a test that an ASSERT ends early.
    ~crossbreed_icc_transform() override { olv::global_storage<std::string, int>::erase("custom_core_count"); }
};

TEST_F(crossbreed_icc_transform, converts_the_rectangle_only)
{
    // In memory a 0xAARRGGBB word is blue, green, red, alpha on a little-endian machine, which is
    // the order TYPE_BGRA_8 describes.
    cmsHTRANSFORM transform = olv_test::make_linear_to_srgb_transform(TYPE_BGRA_8);
    ASSERT_NE(transform, nullptr);
    struct row
    {
        const char* name;
        QRect rect;
        const char* line;
        // The part of rect that lies inside the 23 x 11 image, while the printed line keeps the
        // rectangle as requested. QRect(-4, 8, 40, 9) covers columns -4 to 35 and rows 8 to 16, so
        // columns 0 to 22 and rows 8 to 10 remain: 23 x 3.
        QRect converted;
    };
    const row rows[] = {
        {"inside", QRect(3, 2, 10, 5), "apply_icc_profile 3:2 10x5\n", QRect(3, 2, 10, 5)},
        {"whole image", QRect(0, 0, 23, 11), "apply_icc_profile 0:0 23x11\n", QRect(0, 0, 23, 11)},
        {"partly outside", QRect(-4, 8, 40, 9), "apply_icc_profile -4:8 40x9\n", QRect(0, 8, 23, 3)},
        {"outside", QRect(30, 0, 5, 5), "apply_icc_profile 30:0 5x5\n", QRect()},
    };
    // The counts include splits that do not come out even, and 7 is more than the 3 rows left of
    // the partly outside rectangle.
    for (int cores : {1, 2, 3, 7}) {
        olv::global_storage<std::string, int>::set("custom_core_count", cores);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", cores " + std::to_string(cores));
            // A fresh image for each run, because the transform works in place and a second pass
            // would convert converted pixels.
            result_image image = sample_image(23, 11);
            const captured streams = capture([&] { image.apply_icc_profile(transform, r.rect); });
            EXPECT_EQ(streams.err, r.line);
            EXPECT_EQ(streams.out, "");
            int changed = 0;
            for (int y = 0; y < 11; ++y) {
                for (int x = 0; x < 23; ++x) {
                    std::uint32_t expected = sample(x, y);
                    if (r.converted.contains(x, y)) {
                        // The input needs its own copy because expected is the output. Since
                        // expected starts as the original word, bytes that the transform does not
                        // write, such as alpha, keep their original value.
                        const std::uint32_t before = expected;
                        cmsDoTransform(transform, &before, &expected, 1);
                    }
                    ASSERT_EQ(pixel(image, x, y), expected) << x << ", " << y;
                    changed += expected != sample(x, y) ? 1 : 0;
                }
            }
            // Guards against a comparison that passes because the transform altered nothing. At
            // least one pixel must change when the rectangle meets the image, and none when it
            // does not.
            EXPECT_EQ(changed > 0, !r.converted.isEmpty());
        }
    }
    cmsDeleteTransform(transform);
}

TEST_F(crossbreed_icc_transform, null_transform_reports_and_changes_nothing)
{
    result_image image = sample_image(9, 4);
    // The rectangle is still reported, with the reason after it on the same line, and the call
    // returns without throwing.
    const captured streams = capture([&] { image.apply_icc_profile(nullptr, QRect(1, 2, 5, 2)); });
    EXPECT_EQ(streams.err, "apply_icc_profile 1:2 5x2 No icc_profile_transform\n");
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(pixel(image, x, y), sample(x, y));
        }
    }
}

// Another depth, or a transform of other pixels: refused on the calling
// thread before any pixel changes.
TEST_F(crossbreed_icc_transform, refusals)
{
    cmsHTRANSFORM transform = olv_test::make_linear_to_srgb_transform(TYPE_BGRA_8);
    result_image grey;
    // Assigning through the base class puts a QImage with one byte per pixel into the object,
    // which the check for four bytes must refuse.
    static_cast<olv::image_crossbreed&>(grey) = QImage(6, 3, QImage::Format_Grayscale8);
    std::string thrown;
    capture([&] { grey.apply_icc_profile(transform, QRect(0, 0, 6, 3)); }, &thrown);
    EXPECT_NE(thrown.find("\"bytes_per_pixel()==4\""), std::string::npos) << thrown;
    EXPECT_NE(thrown.find("apply_icc_profile(cmsHTRANSFORM, QRect)"), std::string::npos) << thrown;
    cmsDeleteTransform(transform);

    // One pixel size above four bytes and one below: BGRA_16 takes 8 bytes and RGB_8 takes 3. The
    // image itself is valid here, so the refusal has to come from the transform.
    for (cmsUInt32Number format : {TYPE_BGRA_16, TYPE_RGB_8}) {
        SCOPED_TRACE(format);
        cmsHTRANSFORM other = olv_test::make_linear_to_srgb_transform(format);
        ASSERT_NE(other, nullptr);
        result_image image = sample_image(5, 5);
        // Without this, a call that did not throw could be judged by the message left from the
        // previous refusal.
        thrown.clear();
        capture([&] { image.apply_icc_profile(other, QRect(0, 0, 5, 5)); }, &thrown);
        EXPECT_NE(thrown.find("four_byte_pixels(cmsGetTransformInputFormat(transform))"), std::string::npos)
            << thrown;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(pixel(image, x, y), sample(x, y));
            }
        }
        cmsDeleteTransform(other);
    }
}

} // namespace
