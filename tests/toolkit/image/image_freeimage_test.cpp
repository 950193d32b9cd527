// The FreeImage-backed image: construction, accessors, conversions, copying,
// loading with the profile decision and the non-D50 conversion, the message
// hooks, and the 8-bit containers made from it. Every fixture is written by
// the tests into a temporary folder.
#include "freeimage_fixtures.h"

#include "olv/core/exception.h"
#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/monitor_profile.h"
#include "olv/image/png_iccp.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>

using fixtures::argb_at;
using fixtures::capture;
using fixtures::captured;
using fixtures::rgba16_at;
using testing::HasSubstr;
using testing::Not;

namespace {

// Exercises the FreeImage-backed image through pixels, row pitch, conversions, copies and the
// colour profile that goes with a bitmap. A typical test writes a fixture into the temporary
// folder, loads it inside capture, then compares the pixels and the printed text with expected
// values. The profile exists in three forms: the record embedded in the bitmap, the opened handle,
// and a forward and reverse transform. These can change independently, and many tests pin down
// which of them an operation touches. The profile settings and the Adobe RGB path are
// process-wide, so the fixture resets them around tests.
class FreeImageTest : public testing::Test
{
protected:
    // gtest calls this once for the suite, before the first SetUp, so the tests can rely on init
    // having run.
    static void SetUpTestSuite() { olv::image_freeimage::init(); }

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test writes its fixtures into
        // a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        // Both settings are static members that load reads, so a value left by one test would
        // change the messages and pixels of the next.
        olv::image_freeimage::non_d50_profile_fallback = 0;
        olv::image_freeimage::ignore_non_d50_profile = false;
    }

    void TearDown() override
    {
        olv::image_freeimage::non_d50_profile_fallback = 0;
        olv::image_freeimage::ignore_non_d50_profile = false;
        // Some tests point this path at a file that does not exist. Without the reset, later tests
        // in the same process would fail to find the profile.
        olv::detail::set_adobe_rgb_resource_path(QString());
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // A PNG written by Qt (row 0 is the top row): pixel (x, y) is
    // 0xAARRGGBB colour(x, y).
    QString qt_png(const QString& name, int width, int height, const std::function<QRgb(int, int)>& colour,
        QImage::Format format = QImage::Format_ARGB32)
    {
        // Drawn in ARGB32 whatever format is asked for, so that colour can return plain 0xAARRGGBB
        // values. The conversion happens once, just before saving.
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                image.setPixel(x, y, colour(x, y));
            }
        }
        const QString file = path(name);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a QString.
        EXPECT_TRUE(image.convertToFormat(format).save(file, "PNG"));
        return file;
    }

    // A 32-bit TIFF carrying profile (none when empty).
    QString tiff_with_profile(const QString& name, const std::vector<unsigned char>& profile,
        const std::function<std::uint32_t(int, int)>& colour, int width = 4, int height = 3)
    {
        fixtures::bitmap_holder bitmap(fixtures::make_bgra(width, height, colour));
        // With empty bytes nothing is embedded, which gives a file without a profile record.
        if (!profile.empty()) {
            fixtures::embed(bitmap.bitmap, profile);
        }
        const QString file = path(name);
        EXPECT_TRUE(fixtures::save(bitmap.bitmap, FIF_TIFF, file));
        return file;
    }

    QTemporaryDir dir;
};

// Alpha runs 40, 90, 140, 190 for columns 0 to 3. Column 4 would still fit in a byte with 240, but
// column 5 would give 290 and spill out of the alpha field.
std::uint32_t mid_grey(int x, int)
{
    // Alpha varies so the tests see it survive.
    return (std::uint32_t(40 + 50 * x) << 24) | 0x808080u;
}

// ---------------------------------------------------------------------------
// Construction and accessors

TEST_F(FreeImageTest, SizeConstructorsFillEveryPixel)
{
    const olv::image_freeimage blank(5, 3, true);
    ASSERT_TRUE(static_cast<bool>(blank));
    EXPECT_EQ(blank.width(), 5);
    EXPECT_EQ(blank.height(), 3);
    EXPECT_EQ(blank.bytes_per_pixel(), 4);
    // Five pixels of 4 bytes make 20, already a multiple of the 4-byte row alignment, so there is
    // no padding and the size is 20 * 3 = 60.
    EXPECT_EQ(blank.bytes_per_line(), 20);
    EXPECT_EQ(blank.size(), 60u);
    EXPECT_EQ(blank.number_of_bitplanes(), 1);
    EXPECT_EQ(blank.icc_profile, nullptr);
    EXPECT_EQ(blank.get_icc_profile_transform(), nullptr);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(argb_at(blank, x, y), 0u);
        }
    }
    // Made where a freed image of the same shape left set pixels: the heap
    // hands the same block back, and every pixel is still 0.
    for (int round = 0; round < 3; ++round) {
        {
            // The inner block ends the life of dirty before again is allocated, which is what lets
            // the heap reuse the block.
            const olv::image_freeimage dirty(5, 3, olv::pixel_argb(0xFFFFFFFFu));
        }
        const olv::image_freeimage again(5, 3, true);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(argb_at(again, x, y), 0u);
            }
        }
    }

    const olv::image_freeimage filled(3, 2, olv::pixel_argb(0x80112233u));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(argb_at(filled, x, y), 0x80112233u);
        }
    }

    // 8-bit images of width 7 have a row pitch of 8; every pixel is set.
    const olv::image_freeimage grey(7, 3, olv::pixel_w(9));
    const olv::image_freeimage grey1(7, 3, olv::pixel<1, unsigned char>{11});
    for (const auto* image : {&grey, &grey1}) {
        EXPECT_EQ(image->bytes_per_pixel(), 1);
        EXPECT_EQ(image->bytes_per_line(), 8);
        // size counts pixel bytes, 7 * 3 = 21, and leaves out the padding. The memory from the
        // first row to the end of the last spans 8 * 3 = 24 bytes, so size is no bound for walking
        // rows by pitch.
        EXPECT_EQ(image->size(), 21u);
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(grey.data_row(y)[x], 9);
            EXPECT_EQ(grey1.data_row(y)[x], 11);
        }
    }
}

// A default-constructed image and images with a negative or zero width must be indistinguishable.
// The accessors answer 0 or nullptr instead of passing a null bitmap on or computing an address
// from it.
TEST_F(FreeImageTest, EmptyImagesAnswerZero)
{
    const olv::image_freeimage empty;
    const olv::image_freeimage negative(-4, 3, true);
    const olv::image_freeimage zero(0, 3, olv::pixel_argb(0xFFFFFFFFu));
    for (const auto* image : {&empty, &negative, &zero}) {
        EXPECT_EQ(image->bitmap, nullptr);
        EXPECT_FALSE(static_cast<bool>(*image));
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_EQ(image->bytes_per_pixel(), 0);
        EXPECT_EQ(image->bytes_per_line(), 0);
        EXPECT_EQ(image->number_of_bitplanes(), 0);
        EXPECT_EQ(image->data(), nullptr);
        // A row index above 0 must not add an offset to the null base pointer, since callers test
        // the result against nullptr.
        EXPECT_EQ(image->data_row(2), nullptr);
        EXPECT_EQ(image->size(), 0u);
        EXPECT_EQ(image->get_w(0, 0), nullptr);
        EXPECT_EQ(image->get_icc_profile(), nullptr);
        EXPECT_FALSE(image->profile_is_d50());
        const olv::image_access_argb32 view = image->to_image_access_argb32();
        EXPECT_EQ(view.data, nullptr);
        EXPECT_EQ(view.width, 0);
        EXPECT_EQ(view.height, 0);
        const olv::image_access_w8 view8 = image->to_image_access_w8();
        EXPECT_EQ(view8.data, nullptr);
        EXPECT_EQ(view8.height, 0);
    }
}

TEST_F(FreeImageTest, RowsAndClampedPixelAccess)
{
    olv::image_freeimage image(4, 3, true);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(image.data_row(y), FreeImage_GetScanLine(image.bitmap, y));
        for (int x = 0; x < 4; ++x) {
            // The low byte is y * 16 + x, so its two hex digits give the row and the column.
            image.get(x, y) = olv::pixel_argb(0xFF000000u | std::uint32_t(y * 16 + x));
        }
    }
    EXPECT_EQ(image.data(), image.data_row(0));
    EXPECT_EQ(image.data_ptr(), image.data_row(0));
    // Coordinates are clamped to the 4 by 3 image: (-5, 100) becomes (0, 2) and reads 0x20, and
    // (100, -1) becomes (3, 0) and reads 0x03.
    EXPECT_EQ(std::uint32_t(image.get(-5, 100)), 0xFF000000u | 0x20u);
    EXPECT_EQ(std::uint32_t(image.get(100, -1)), 0xFF000000u | 0x03u);
    EXPECT_EQ(&image.get(2, 1), reinterpret_cast<olv::pixel_argb*>(image.data_row(1)) + 2);
    // get_w returns a pointer to a one-byte pixel but steps by the real pixel size. (9, 9) clamps
    // to (3, 2), which is 3 * 4 = 12 bytes into row 2.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(image.get_w(9, 9)), image.data_row(2) + 12);

    const olv::image_freeimage grey(7, 2, olv::pixel_w(5));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(grey.get_w(-1, 1)), grey.data_row(1));
    // The same method on an 8-bit image steps one byte per pixel, so column 6 is byte 6 of the
    // row.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(grey.get_w(6, 0)), grey.data_row(0) + 6);
    EXPECT_EQ(unsigned(*grey.get_w(3, 1)), 5u);
}

// A method that assumes a depth refuses other depths by throwing a std::string, so the catch
// clauses name that type. An exception derived from std::exception would pass them by and fail the
// test.
TEST_F(FreeImageTest, GetAndViewsAssertTheirDepth)
{
    const olv::image_freeimage grey(7, 2, olv::pixel_w(5));
    std::string thrown;
    try {
        grey.get(0, 0);
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bpp_==4\" failed at "));
    // The message contains the full signature of the failing method, so a change to its name,
    // parameters or return type changes the text expected here.
    EXPECT_THAT(thrown, HasSubstr(" in olv::pixel_argb &olv::image_freeimage::get(int, int) const\n"));

    thrown.clear();
    try {
        grey.to_image_access_argb32();
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bytes_per_pixel()==4\" failed at "));
    EXPECT_THAT(thrown, HasSubstr(" in olv::image_access_argb32 olv::image_freeimage::to_image_access_argb32()\n"));

    const olv::image_freeimage colour(3, 2, true);
    thrown.clear();
    try {
        colour.to_image_access_w8();
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bytes_per_pixel()==1\" failed at "));
}

TEST_F(FreeImageTest, ViewsMatchTheBitmapRows)
{
    const olv::image_freeimage colour(5, 3, olv::pixel_argb(0xFF010203u));
    const olv::image_access_argb32 view = colour.to_image_access_argb32();
    // The view points at the bitmap's own pixels and holds no copy, so it can be used only while
    // the image keeps that bitmap.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(view.data), colour.data());
    EXPECT_EQ(view.width, 5);
    EXPECT_EQ(view.height, 3);
    EXPECT_EQ(view.padding, 0);

    // Width 7: each bitmap row has one byte of padding, and the view says so.
    olv::image_freeimage grey(7, 4, olv::pixel_w(0));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x) {
            grey.data_row(y)[x] = static_cast<unsigned char>(10 * y + x);
        }
    }
    const olv::image_access_w8 view8 = grey.to_image_access_w8();
    EXPECT_EQ(view8.width, 7);
    EXPECT_EQ(view8.height, 4);
    // Seven one-byte pixels in a pitch of 8 leave one byte over. The view has to carry this
    // number, because stepping by the width alone would drift one byte further with each row.
    EXPECT_EQ(view8.padding, 1);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(reinterpret_cast<unsigned char*>(view8.row(y)), grey.data_row(y));
        // Column 6 is the last pixel before the padding byte. In row 3 it holds 10 * 3 + 6 = 36.
        EXPECT_EQ(unsigned(view8.row(y)[6]), unsigned(10 * y + 6));
    }
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(FreeImageTest, ConvertTo8BitsAveragesTheColourChannels)
{
    olv::image_freeimage colour(2, 2, olv::pixel_argb(0xFF1F140Au)); // r 31, g 20, b 10
    // Passing a null handle to an image that has no profile must be accepted, and the real profile
    // set next must still take effect.
    colour.set_icc_profile(static_cast<void*>(nullptr));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    colour.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    cmsHTRANSFORM forward = colour.get_icc_profile_transform();
    cmsHPROFILE profile = colour.icc_profile;
    ASSERT_NE(forward, nullptr);
    colour.convert_to_8_bits();
    EXPECT_EQ(colour.bytes_per_pixel(), 1);
    // (31 + 20 + 10) / 3 = 61 / 3, truncated to 20. The channels carry equal weight, so this is
    // not a luminance formula.
    EXPECT_EQ(colour.data_row(1)[1], 20);
    EXPECT_TRUE(fixtures::record_bytes(colour.get_icc_profile()).empty());
    EXPECT_EQ(colour.get_icc_profile_transform(), forward);
    EXPECT_EQ(colour.icc_profile, profile);

    // 16-bit channels: (r + g + b) / 768.
    olv::image_freeimage deep(2, 1, olv::pixel_argb(0xFFFF0000u));
    deep.convert_to_64_bits();
    ASSERT_EQ(deep.bytes_per_pixel(), 8);
    auto* pixels = reinterpret_cast<FIRGBA16*>(deep.data_row(0));
    // The struct holds red, green, blue, alpha in that order. The small alpha of 5 makes it
    // visible if alpha were counted in the sum.
    pixels[1] = FIRGBA16{65535, 65535, 30000, 5};
    deep.convert_to_8_bits();
    EXPECT_EQ(deep.data_row(0)[0], 85);                          // 65535 / 768
    // 768 is 3 * 256, so one division both averages the channels and brings 16 bits down to 8.
    // Here 161070 / 768 is 209.7, truncated to 209.
    EXPECT_EQ(deep.data_row(0)[1], (65535 + 65535 + 30000) / 768); // alpha ignored

    // Below 16 bits per pixel nothing happens.
    olv::image_freeimage grey(3, 1, olv::pixel_w(7));
    FIBITMAP* before = grey.bitmap;
    grey.convert_to_8_bits();
    // The same pointer proves that no new bitmap was made, so row pointers taken earlier remain
    // usable.
    EXPECT_EQ(grey.bitmap, before);

    // 3 bytes per pixel are refused.
    olv::image_freeimage rgb(3, 1, olv::pixel_argb(0xFF102030u));
    rgb.set_bytes_per_pixel(3);
    ASSERT_EQ(rgb.bytes_per_pixel(), 3);
    std::string thrown;
    try {
        rgb.convert_to_8_bits();
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bpp==4||bpp==8\" failed at "));
    // The depth assertion fires before the bitmap is replaced, so a refused conversion leaves the
    // image as it was.
    EXPECT_EQ(rgb.bytes_per_pixel(), 3);
}

// A byte count alone selects the bitmap type: 1, 3 and 4 are standard bitmaps, while 2, 6 and 8
// are FreeImage's 16-bit-per-channel types.
TEST_F(FreeImageTest, SetBytesPerPixelPicksTheFreeImageType)
{
    // One case: the bytes per pixel asked for, then the image type and bit depth that FreeImage
    // must report afterwards.
    struct row
    {
        int n;
        FREE_IMAGE_TYPE type;
        unsigned bits;
    };
    const row table[] = {{1, FIT_BITMAP, 8}, {2, FIT_UINT16, 16}, {3, FIT_BITMAP, 24}, {4, FIT_BITMAP, 32},
        {6, FIT_RGB16, 48}, {8, FIT_RGBA16, 64}};
    for (const row& r : table) {
        olv::image_freeimage image(3, 2, olv::pixel_argb(0xFF406080u));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // Each image starts with a profile, as otherwise the check for an empty record below would
        // pass without showing that anything was dropped.
        image.set_icc_profile(static_cast<void*>(srgb));
        cmsCloseProfile(srgb);
        image.set_bytes_per_pixel(r.n);
        EXPECT_EQ(FreeImage_GetImageType(image.bitmap), r.type) << r.n;
        EXPECT_EQ(FreeImage_GetBPP(image.bitmap), r.bits) << r.n;
        EXPECT_EQ(image.width(), 3);
        // For 4 the image already has the requested depth, so the loss of the record is checked
        // for the real conversions alone.
        if (r.n != 4) {
            // The profile record is not carried over.
            EXPECT_TRUE(fixtures::record_bytes(image.get_icc_profile()).empty()) << r.n;
        }
    }
    olv::image_freeimage image(3, 2, true);
    FIBITMAP* before = image.bitmap;
    // Byte counts without a matching type are ignored: no exception is expected and the bitmap
    // pointer stays the same.
    for (int n : {0, 5, 7, 9}) {
        image.set_bytes_per_pixel(n);
        EXPECT_EQ(image.bitmap, before) << n;
    }
}

// Unlike set_bytes_per_pixel and convert_to_8_bits, these widening conversions must copy the
// embedded profile into the new bitmap.
TEST_F(FreeImageTest, WidthConversionsCarryTheProfile)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    olv::image_freeimage grey(3, 2, olv::pixel_w(100));
    // embed gets the bare bitmap, not the image object, so it adds a record without opening a
    // handle or building transforms.
    fixtures::embed(grey.bitmap, srgb);
    grey.convert_to_32_bits();
    EXPECT_EQ(grey.bytes_per_pixel(), 4);
    // Grey 100 is 0x64. It is repeated in the three colour channels, and alpha becomes opaque.
    EXPECT_EQ(argb_at(grey, 2, 1), 0xFF646464u);
    EXPECT_EQ(fixtures::record_bytes(grey.get_icc_profile()), srgb);

    FIBITMAP* before = grey.bitmap;
    grey.convert_to_32_bits();
    EXPECT_EQ(grey.bitmap, before);

    grey.convert_to_64_bits();
    EXPECT_EQ(FreeImage_GetImageType(grey.bitmap), FIT_RGBA16);
    // 100 << 8 is 25600. Scaling by 257, which maps 255 to 65535, would give 25700, so white
    // widened this way ends at 65280.
    EXPECT_EQ(rgba16_at(grey, 1, 1).green, 100 << 8); // FreeImage widens 8-bit values by 256
    EXPECT_EQ(fixtures::record_bytes(grey.get_icc_profile()), srgb);
    before = grey.bitmap;
    grey.convert_to_64_bits();
    EXPECT_EQ(grey.bitmap, before);
}

TEST_F(FreeImageTest, SimpleContainersFromFreeImage)
{
    // 8-bit source of width 7: rows copied past the bitmap's padding.
    olv::image_freeimage grey(7, 3, olv::pixel_w(0));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            // The values run 0 to 20 in reading order, so the tightly packed container must hold i
            // at index i. A straight copy of 21 bytes would put the first row's padding byte at
            // index 7.
            grey.data_row(y)[x] = static_cast<unsigned char>(y * 7 + x);
        }
    }
    const olv::image_simple<1, unsigned char> mask(grey);
    ASSERT_EQ(mask.width, 7);
    ASSERT_EQ(mask.height, 3);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(mask.data[i], i);
    }

    // 32-bit and RGBA16 sources go through convert_to_8_bits.
    const olv::image_freeimage colour(2, 2, olv::pixel_argb(0xFF1F140Au));
    const olv::image_simple<1, unsigned char> from_colour(colour);
    // Index 3 is the last of the four pixels: (31 + 20 + 10) / 3 gives 20, the same result as
    // converting the image itself.
    EXPECT_EQ(from_colour.data[3], 20);
    olv::image_freeimage deep(2, 1, olv::pixel_argb(0xFFFF0000u));
    deep.convert_to_64_bits();
    const olv::image_simple<1, unsigned char> from_deep(deep);
    EXPECT_EQ(from_deep.data[1], 85);
    // The reduction to 8 bits must work on a copy, since the constructor is given a source that
    // the caller goes on using.
    EXPECT_EQ(FreeImage_GetImageType(deep.bitmap), FIT_RGBA16); // the source is unchanged

    // 3 bytes per pixel fail in the conversion.
    olv::image_freeimage rgb(2, 1, olv::pixel_argb(0xFF102030u));
    rgb.set_bytes_per_pixel(3);
    using grey_container = olv::image_simple<1, unsigned char>;
    // The alias is needed because the comma between the template arguments would otherwise be read
    // as a separator of macro arguments.
    EXPECT_THROW(grey_container{rgb}, std::string);

    // image_simple<3> keeps FreeImage's blue, green, red order.
    const olv::image_simple<3, unsigned char> triple(rgb);
    ASSERT_EQ(triple.width, 2);
    // The source colour is 0x102030, red 0x10 to blue 0x30, so the container's first byte is the
    // lowest byte of the colour.
    EXPECT_EQ(triple.data[0], 0x30); // blue
    EXPECT_EQ(triple.data[1], 0x20); // green
    EXPECT_EQ(triple.data[2], 0x10); // red
    std::string what;
    // The three-channel container does not convert other depths. Its refusal arrives twice: as the
    // text of the exception, and as a line on stderr.
    captured streams = capture([&] {
        try {
            olv::image_simple<3, unsigned char> refused(colour);
        } catch (const olv::exception& error) {
            what = error.what();
        }
    });
    EXPECT_EQ(what, "ERROR: unsupported image conversion.");
    EXPECT_EQ(streams.err, "ERROR: unsupported image conversion.\n");

    // image_simple<4>: rows of 32-bit pixels, other depths converted.
    const olv::image_simple<4, unsigned char> quad(colour);
    EXPECT_EQ(quad.width, 2);
    // Byte 12 starts pixel 3 at 4 bytes each and is its blue 0x0A. Byte 15 is the same pixel's
    // alpha.
    EXPECT_EQ(quad.data[12], 0x0A);
    EXPECT_EQ(quad.data[15], 0xFF);
    const olv::image_simple<4, unsigned char> quad_from_grey(grey);
    // Pixel 8 is (1, 1) in the 7-wide source, with the value 1 * 7 + 1 = 8. It is spread over the
    // colour channels and given alpha 255.
    EXPECT_EQ(quad_from_grey.data[4 * 8 + 0], 8);
    EXPECT_EQ(quad_from_grey.data[4 * 8 + 2], 8);
    EXPECT_EQ(quad_from_grey.data[4 * 8 + 3], 255);
    const olv::image_simple<4, unsigned char> quad_empty{olv::image_freeimage()};
    EXPECT_EQ(quad_empty.size, 0u);
}

// ---------------------------------------------------------------------------
// Copying and moving

TEST_F(FreeImageTest, CopySharesTheTransformsToSrgb)
{
    const QString file = tiff_with_profile("srgb.tif", fixtures::srgb_profile(), mid_grey);
    olv::image_freeimage source;
    capture([&] { source.load(file); });
    ASSERT_NE(source.get_icc_profile_transform(), nullptr);

    const olv::image_freeimage copy(source);
    EXPECT_NE(copy.bitmap, source.bitmap);
    EXPECT_NE(copy.icc_profile, nullptr);
    // A separate handle lets either image close its profile without invalidating the other's.
    EXPECT_NE(copy.icc_profile, source.icc_profile);
    EXPECT_NE(copy.get_icc_profile_transform(), nullptr);
    EXPECT_NE(copy.get_icc_profile_transform_reverse(), nullptr);
    // Same profile bytes, same pixel format: the pair is shared.
    EXPECT_EQ(copy.get_icc_profile_transform(), source.get_icc_profile_transform());
    EXPECT_EQ(copy.get_icc_profile_transform_reverse(), source.get_icc_profile_transform_reverse());
    EXPECT_EQ(fixtures::record_bytes(copy.get_icc_profile()), fixtures::record_bytes(source.get_icc_profile()));
    EXPECT_EQ(argb_at(copy, 3, 2), argb_at(source, 3, 2));

    // Without an embedded profile the copy has no profile and no transforms.
    const olv::image_freeimage plain(2, 2, true);
    const olv::image_freeimage plain_copy(plain);
    EXPECT_NE(plain_copy.bitmap, nullptr);
    EXPECT_EQ(plain_copy.icc_profile, nullptr);
    EXPECT_EQ(plain_copy.get_icc_profile_transform(), nullptr);

    const olv::image_freeimage empty_copy{olv::image_freeimage()};
    EXPECT_EQ(empty_copy.bitmap, nullptr);
}

// When width, height and depth agree, assignment writes into the target's existing bitmap.
// Otherwise it replaces the bitmap with a clone, which makes pointers into the old pixels invalid.
TEST_F(FreeImageTest, AssignmentBetweenEqualShapesCopiesRows)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    olv::image_freeimage source(5, 3, olv::pixel_argb(0xFF445566u));
    source.get(4, 2) = olv::pixel_argb(0x01020304u);
    // The record is put into the source bitmap alone, so the handle and transforms found in the
    // target later must have been created by the assignment.
    fixtures::embed(source.bitmap, srgb);

    olv::image_freeimage target(5, 3, true);
    FIBITMAP* target_bitmap = target.bitmap;
    target = source;
    // Keeping the bitmap pointer is the observable sign of the row copy. The pixel checks alone
    // would also pass with a clone.
    EXPECT_EQ(target.bitmap, target_bitmap);
    EXPECT_EQ(argb_at(target, 4, 2), 0x01020304u);
    EXPECT_EQ(argb_at(target, 0, 0), 0xFF445566u);
    EXPECT_EQ(fixtures::record_bytes(target.get_icc_profile()), srgb);
    EXPECT_NE(target.icc_profile, nullptr);
    EXPECT_NE(target.get_icc_profile_transform(), nullptr);

    // 8-bit images of width 5 (pitch 8): every row is copied.
    olv::image_freeimage grey_source(5, 4, olv::pixel_w(0));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Values run from 1 to 20 and none is 0, while the target starts as all zeros, so a
            // row that was not copied cannot pass unnoticed.
            grey_source.data_row(y)[x] = static_cast<unsigned char>(1 + y * 5 + x);
        }
    }
    olv::image_freeimage grey_target(5, 4, olv::pixel_w(0));
    grey_target = grey_source;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(grey_target.data_row(y)[x], 1 + y * 5 + x);
        }
    }

    // Another shape or depth: the target gets a clone.
    olv::image_freeimage other(2, 2, true);
    other = source;
    EXPECT_EQ(other.width(), 5);
    EXPECT_EQ(argb_at(other, 4, 2), 0x01020304u);
    olv::image_freeimage deeper(5, 3, true);
    // Width and height match the source but the depth is 8 bytes instead of 4. Comparing the
    // dimensions alone would wrongly choose the row copy.
    deeper.convert_to_64_bits();
    deeper = source;
    EXPECT_EQ(deeper.bytes_per_pixel(), 4);
    EXPECT_EQ(argb_at(deeper, 4, 2), 0x01020304u);

    // Self-assignment changes nothing.
    FIBITMAP* before = target.bitmap;
    // Assigning through a reference keeps compilers from warning about a plain self-assignment.
    // The operator must notice the equal addresses before it releases anything.
    const olv::image_freeimage& alias = target;
    target = alias;
    EXPECT_EQ(target.bitmap, before);
    EXPECT_EQ(fixtures::record_bytes(target.get_icc_profile()), srgb);
}

TEST_F(FreeImageTest, AssignmentFromAnImageWithoutProfileDropsTheProfileOnly)
{
    olv::image_freeimage target(3, 3, true);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    target.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    cmsHTRANSFORM forward = target.get_icc_profile_transform();
    ASSERT_NE(forward, nullptr);

    const olv::image_freeimage plain(3, 3, olv::pixel_argb(0xFF000001u));
    target = plain;
    EXPECT_EQ(target.icc_profile, nullptr);
    EXPECT_TRUE(fixtures::record_bytes(target.get_icc_profile()).empty());
    // The transforms outlive the profile they were made from, so a non-null transform does not
    // show that the image still has a profile.
    EXPECT_EQ(target.get_icc_profile_transform(), forward);
    EXPECT_EQ(argb_at(target, 1, 1), 0xFF000001u);
}

// A move hands over the four pointers themselves. The source must be nulled, or both destructors
// would release the same bitmap and handles.
TEST_F(FreeImageTest, MovesLeaveTheSourceEmpty)
{
    olv::image_freeimage source(3, 2, true);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    source.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    FIBITMAP* bitmap = source.bitmap;
    cmsHPROFILE profile = source.icc_profile;
    cmsHTRANSFORM forward = source.icc_profile_transform;
    cmsHTRANSFORM reverse = source.icc_profile_transform_reverse;

    olv::image_freeimage moved(std::move(source));
    EXPECT_EQ(moved.bitmap, bitmap);
    EXPECT_EQ(moved.icc_profile, profile);
    EXPECT_EQ(moved.icc_profile_transform, forward);
    EXPECT_EQ(moved.icc_profile_transform_reverse, reverse);
    // Reading a moved-from image is deliberate here: its members are expected to be null, as in an
    // image constructed empty.
    EXPECT_EQ(source.bitmap, nullptr);
    EXPECT_EQ(source.icc_profile, nullptr);
    EXPECT_EQ(source.icc_profile_transform, nullptr);
    EXPECT_EQ(source.icc_profile_transform_reverse, nullptr);

    olv::image_freeimage target(8, 8, true);
    // The target already owns an 8 by 8 bitmap, so move assignment has something to replace,
    // unlike the move constructor above.
    target = std::move(moved);
    EXPECT_EQ(target.bitmap, bitmap);
    EXPECT_EQ(target.icc_profile, profile);
    EXPECT_EQ(target.icc_profile_transform, forward);
    EXPECT_EQ(moved.bitmap, nullptr);
    EXPECT_EQ(moved.icc_profile_transform_reverse, nullptr);
    // A std::vector moves its elements on growth only if the move constructor cannot throw; for a
    // copyable type it copies otherwise, which would clone each bitmap.
    static_assert(std::is_nothrow_move_constructible<olv::image_freeimage>::value, "");
    static_assert(std::is_nothrow_move_assignable<olv::image_freeimage>::value, "");
}

TEST_F(FreeImageTest, CopyImplDetailsTakesTheProfileOnly)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    olv::image_freeimage source(2, 2, olv::pixel_argb(0xFF0000FFu));
    fixtures::embed(source.bitmap, srgb);
    olv::image_freeimage target(3, 1, true);
    target.copy_impl_details(source);
    EXPECT_EQ(target.width(), 3);
    // The source is blue and the target was cleared, so a pixel still at 0 shows that only profile
    // data crossed over.
    EXPECT_EQ(argb_at(target, 0, 0), 0u);
    EXPECT_EQ(fixtures::record_bytes(target.get_icc_profile()), srgb);
    EXPECT_NE(target.get_icc_profile_transform(), nullptr);
    // With itself: the same bytes again.
    target.copy_impl_details(target);
    EXPECT_EQ(fixtures::record_bytes(target.get_icc_profile()), srgb);
    EXPECT_NE(target.icc_profile, nullptr);
}

// ---------------------------------------------------------------------------
// Loading: forms

TEST_F(FreeImageTest, LoadTable)
{
    // 8-bit grey PNG -> 32-bit g,g,g,255; rows top-down.
    const QString grey_png =
        qt_png("grey.png", 3, 2, [](int x, int y) { return qRgb(10 + x + 100 * y, 10 + x + 100 * y, 10 + x + 100 * y); },
            QImage::Format_Grayscale8);
    // 16-bit RGB TIFF -> FIT_RGBA16 with alpha 65535.
    {
        fixtures::bitmap_holder rgb16(FreeImage_AllocateT(FIT_RGB16, 2, 2));
        for (int y = 0; y < 2; ++y) {
            // FreeImage numbers scan lines from the bottom, so the fixture goes through top_row to
            // address rows in the order the loaded image uses.
            auto* row = reinterpret_cast<FIRGB16*>(fixtures::top_row(rgb16.bitmap, y));
            for (int x = 0; x < 2; ++x) {
                // Red varies with the row and green with the column, so a flipped or transposed
                // result gives different numbers.
                row[x] = FIRGB16{WORD(1000 + y), WORD(2000 + x), 3000};
            }
        }
        ASSERT_TRUE(fixtures::save(rgb16.bitmap, FIF_TIFF, path("rgb16.tif")));
    }
    // 16-bit RGBA PNG stays RGBA16.
    {
        fixtures::bitmap_holder rgba16(FreeImage_AllocateT(FIT_RGBA16, 2, 2));
        for (int y = 0; y < 2; ++y) {
            auto* row = reinterpret_cast<FIRGBA16*>(fixtures::top_row(rgba16.bitmap, y));
            for (int x = 0; x < 2; ++x) {
                row[x] = FIRGBA16{WORD(40000 + y), 500, 600, WORD(1234 + x)};
            }
        }
        ASSERT_TRUE(fixtures::save(rgba16.bitmap, FIF_PNG, path("rgba16.png")));
    }
    // RGBF EXR: times 65535, truncated and clamped.
    {
        fixtures::bitmap_holder rgbf(FreeImage_AllocateT(FIT_RGBF, 2, 2));
        for (int y = 0; y < 2; ++y) {
            auto* row = reinterpret_cast<FIRGBF*>(fixtures::top_row(rgbf.bitmap, y));
            // The first pixel tests both clamps: 1.5 must end at 65535 and -0.2 at 0. For 0.5,
            // 32767.5 is truncated to 32767.
            row[0] = FIRGBF{1.5f, -0.2f, 0.5f};
            // 0.25 * 65535 = 16383.75 becomes 16383, and 0.75 * 65535 = 49151.25 becomes 49151.
            // The two rows differ so that their order is checked as well.
            row[1] = FIRGBF{y == 0 ? 0.25f : 0.75f, 0.0f, 1.0f};
        }
        ASSERT_TRUE(fixtures::save(rgbf.bitmap, FIF_EXR, path("float.exr"), EXR_FLOAT | EXR_NONE));
    }

    // One object is loaded four times, so each load also has to replace the bitmap and depth left
    // by the previous one.
    olv::image_freeimage image;
    captured streams = capture([&] { EXPECT_TRUE(image.load(grey_png)); });
    EXPECT_EQ(streams.err, "");
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(argb_at(image, 0, 0), 0xFF0A0A0Au);
    // Pixel (2, 1) was drawn as 10 + 2 + 100 = 112, which is 0x70.
    EXPECT_EQ(argb_at(image, 2, 1), 0xFF707070u);

    capture([&] { EXPECT_TRUE(image.load(path("rgb16.tif"))); });
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    EXPECT_EQ(rgba16_at(image, 1, 0).red, 1000);
    EXPECT_EQ(rgba16_at(image, 1, 1).red, 1001);
    EXPECT_EQ(rgba16_at(image, 1, 1).green, 2001);
    EXPECT_EQ(rgba16_at(image, 1, 1).blue, 3000);
    EXPECT_EQ(rgba16_at(image, 0, 1).alpha, 65535);

    capture([&] { EXPECT_TRUE(image.load(path("rgba16.png"))); });
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    EXPECT_EQ(rgba16_at(image, 0, 0).red, 40000);
    EXPECT_EQ(rgba16_at(image, 0, 1).red, 40001);
    EXPECT_EQ(rgba16_at(image, 1, 1).alpha, 1235);

    capture([&] { EXPECT_TRUE(image.load(path("float.exr"))); });
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    EXPECT_EQ(rgba16_at(image, 0, 0).red, 65535);
    EXPECT_EQ(rgba16_at(image, 0, 0).green, 0);
    EXPECT_EQ(rgba16_at(image, 0, 0).blue, 32767);
    EXPECT_EQ(rgba16_at(image, 0, 0).alpha, 65535);
    EXPECT_EQ(rgba16_at(image, 1, 0).red, 16383);
    EXPECT_EQ(rgba16_at(image, 1, 1).red, 49151);
    EXPECT_EQ(rgba16_at(image, 1, 1).blue, 65535);
    // The EXR was saved without a profile, yet the image ends up with a transform because loading
    // falls back to an assumed one.
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST_F(FreeImageTest, LoadedRowZeroIsTheTopRow)
{
    const QString png = qt_png("top.png", 2, 3, [](int, int y) { return y == 0 ? 0xFFFF0000u : 0xFF0000FFu; });
    const QImage qt_view(png);
    // Confirms through Qt that the file really has red at the top. A failure further down then
    // points to the loader and not to the fixture.
    ASSERT_EQ(qt_view.pixel(0, 0), 0xFFFF0000u);

    olv::image_freeimage image;
    capture([&] { image.load(png); });
    EXPECT_EQ(argb_at(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(argb_at(image, 1, 2), 0xFF0000FFu);

    // The same through a JPEG and from memory.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(0xFF0000FFu);
    // White fills rows 0 to 7 and blue rows 8 to 15. The samples at rows 1 and 14 lie away from
    // the border, and they are compared with limits because JPEG is lossy.
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 8; ++y) {
            picture.setPixel(x, y, 0xFFFFFFFFu);
        }
    }
    ASSERT_TRUE(picture.save(path("top.jpg"), "JPEG", 95));
    capture([&] { EXPECT_TRUE(image.loadFromData(fixtures::read_file(path("top.jpg")))); });
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_GT(image.get(8, 1).red(), 240);
    EXPECT_GT(image.get(8, 1).blue(), 240);
    EXPECT_LT(image.get(8, 14).red(), 30);
    EXPECT_GT(image.get(8, 14).blue(), 200);
    EXPECT_EQ(image.get(8, 14).alpha(), 255);
}

TEST_F(FreeImageTest, LowBitDepthsAreRefusedWithTheMessage)
{
    for (unsigned bits : {1u, 4u}) {
        fixtures::bitmap_holder low(FreeImage_Allocate(9, 5, static_cast<int>(bits)));
        const QString file = path(QString("low%1.png").arg(bits));
        ASSERT_TRUE(fixtures::save(low.bitmap, FIF_PNG, file));

        // The image starts out valid so the test can show that a refused load does not keep the
        // previous picture.
        olv::image_freeimage image(2, 2, true);
        bool result = true;
        captured streams = capture([&] { result = image.load(file); });
        EXPECT_FALSE(result);
        // The number in the message is 0 for 1-bit and 4-bit files alike, so it does not report
        // the depth of the file. The actual depth is read from the bitmap below.
        EXPECT_EQ(streams.err, "Can't load " + file.toStdString() + ". Unsupported bits per pixel 0\n");
        EXPECT_EQ(streams.out, "");
        EXPECT_FALSE(static_cast<bool>(image));
        // The refused bitmap stays in the object although the image converts to false. Testing the
        // bitmap pointer is therefore no substitute for testing the image or the result of load.
        ASSERT_NE(image.bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetBPP(image.bitmap), bits);
        EXPECT_EQ(image.icc_profile, nullptr);
        EXPECT_EQ(image.get_icc_profile_transform(), nullptr);

        streams = capture([&] { result = image.loadFromData(fixtures::read_file(file)); });
        EXPECT_FALSE(result);
        EXPECT_EQ(streams.err, "Can't load image. Unsupported bits per pixel 0\n");
    }
}

// Input that is absent or in no known format gives false with nothing on either stream, and all
// four pointers are cleared. This differs from low bit depths, which print a message and keep the
// bitmap.
TEST_F(FreeImageTest, UnreadableInputClearsTheImageSilently)
{
    ASSERT_TRUE(fixtures::write_file(path("empty.png"), QByteArray()));
    // A folder with an image extension exists as a path but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    const QString good = tiff_with_profile("good.tif", fixtures::srgb_profile(), mid_grey);

    // Fills an image with pixels, profile and transforms first, so that finding them null
    // afterwards proves that they were cleared. The ASSERT macros leave only the lambda.
    const auto loaded = [&](olv::image_freeimage& image) {
        capture([&] { ASSERT_TRUE(image.load(good)); });
        ASSERT_NE(image.icc_profile, nullptr);
        ASSERT_NE(image.get_icc_profile_transform(), nullptr);
    };
    const auto expect_cleared = [](const olv::image_freeimage& image, const char* what) {
        EXPECT_EQ(image.bitmap, nullptr) << what;
        EXPECT_EQ(image.icc_profile, nullptr) << what;
        EXPECT_EQ(image.icc_profile_transform, nullptr) << what;
        EXPECT_EQ(image.icc_profile_transform_reverse, nullptr) << what;
    };

    for (const QString& file : {path("missing.png"), path("empty.png"), path("folder.png")}) {
        olv::image_freeimage image;
        loaded(image);
        bool result = true;
        const captured streams = capture([&] { result = image.load(file); });
        EXPECT_FALSE(result);
        EXPECT_EQ(streams.out, "");
        EXPECT_EQ(streams.err, "");
        expect_cleared(image, file.toUtf8().constData());
    }
    // The second entry has content but no image signature, so it fails at recognising the format
    // and not for being empty.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("plain text, no image format at all")}) {
        olv::image_freeimage image;
        loaded(image);
        bool result = true;
        const captured streams = capture([&] { result = image.loadFromData(bytes); });
        EXPECT_FALSE(result);
        EXPECT_EQ(streams.out, "");
        EXPECT_EQ(streams.err, "");
        expect_cleared(image, bytes.constData());
    }
}

TEST_F(FreeImageTest, FilesTooLargeForOneByteArrayAreNotRead)
{
    QFile huge(path("huge.png"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 3 << 30 is 3221225472 bytes, above the int limit of 2147483647. The cast comes before the
    // shift because the shift would overflow in int. Where the resize fails, the test is skipped.
    if (!huge.resize(qint64(3) << 30)) {
        GTEST_SKIP() << "no sparse files here";
    }
    huge.close();
    olv::image_freeimage image(3, 3, true);
    bool result = true;
    const captured streams = capture([&] { result = image.load(path("huge.png")); });
    EXPECT_FALSE(result);
    // The earlier 3 by 3 image is gone too: an oversized file is handled like an unreadable one,
    // with no message.
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_EQ(streams.out, "");
    EXPECT_EQ(streams.err, "");
    QFile::remove(path("huge.png"));
}

TEST_F(FreeImageTest, CorruptedFilesReportFreeImagesMessage)
{
    const QString png = qt_png("broken.png", 8, 8, [](int x, int y) { return qRgb(x * 30, y * 30, 7); });
    QByteArray bytes = fixtures::read_file(png);
    // The PNG signature takes 8 bytes and the chunk length and type another 8, so IHDR data starts
    // at offset 16. Bytes 16 to 19 are the width, and offset 20 is the first byte of the height.
    bytes[20] = static_cast<char>(bytes[20] ^ 0x55); // inside IHDR: the CRC no longer matches
    // The text outlives a load, so it is cleared to make sure that what is checked below came from
    // this one.
    olv::last_freeimage_error.clear();

    olv::image_freeimage image(2, 2, true);
    bool result = true;
    const captured streams = capture([&] { result = image.loadFromData(bytes); });
    EXPECT_FALSE(result);
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_THAT(streams.err, testing::StartsWith("\nFreeImage Error (fif=13, format=PNG Format): '"));
    EXPECT_FALSE(olv::last_freeimage_error.isEmpty());
    // The text kept for callers and the text printed must be the same message, so the expected
    // output is built from the stored one.
    EXPECT_THAT(streams.err, HasSubstr(olv::last_freeimage_error.toStdString() + "'\n"));
}

TEST_F(FreeImageTest, NonAsciiPathsAreTakenAsUtf8)
{
    // The name is spelled as UTF-8 byte escapes, which makes it independent of the encoding in
    // which the compiler reads the source.
    const QString png =
        qt_png(QString::fromUtf8("bild_\xC3\xA4\xC3\xB6\xC3\xBC_\xE9\x9B\xAA.png"), 2, 2, [](int, int) { return 0xFF123456u; });
    const std::string utf8 = png.toUtf8().toStdString();
    std::string out;
    capture([&] {
        // The char pointer and std::string forms are passed bytes and must decode them as UTF-8.
        // The QString form is already decoded and here takes EXIF tags as well.
        const olv::image_freeimage from_chars(utf8.c_str());
        const olv::image_freeimage from_string(utf8);
        const olv::image_freeimage from_qstring(png, false, olv::exif_tag_map{{"ColorSpace", "sRGB"}});
        EXPECT_TRUE(static_cast<bool>(from_chars));
        EXPECT_TRUE(static_cast<bool>(from_string));
        EXPECT_TRUE(static_cast<bool>(from_qstring));
        EXPECT_EQ(argb_at(from_chars, 1, 1), 0xFF123456u);
        EXPECT_EQ(argb_at(from_string, 0, 1), 0xFF123456u);
    });
    const captured streams = capture([&] { olv::image_freeimage image(png); });
    // The message repeats the path in UTF-8, so it is compared with the encoded bytes and not with
    // the QString.
    EXPECT_EQ(streams.out, utf8 +
                               " has no embedded ICC profile. Trying EXIF... EXIF profile detection failed or not "
                               "available. Assuming sRGB\n");
}

// ---------------------------------------------------------------------------
// Loading: the profile decision

TEST_F(FreeImageTest, ProfileDecisionFromTheExifTags)
{
    const QString png = qt_png("plain.png", 3, 2, [](int, int) { return 0xFF808080u; });
    const std::string p = png.toStdString();
    const std::string prefix = p + " has no embedded ICC profile. Trying EXIF... ";
    const std::vector<unsigned char> adobe = fixtures::adobe_rgb_resource();
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    ASSERT_FALSE(adobe.empty());

    // One case: the tags given to load, the text expected after the common prefix, and the profile
    // that must be embedded. profile points at one of the two vectors above, so its address also
    // tells which was chosen.
    struct row
    {
        olv::exif_tag_map tags;
        std::string message;
        const std::vector<unsigned char>* profile;
    };
    // ColorSpace is looked at first and compared with exact case. InteropIndex matters only beside
    // Uncalibrated, and R03 counts with or without the text after it. R03 on its own therefore
    // ends at sRGB, as does Uncalibrated with R98.
    const row table[] = {
        {{}, "EXIF profile detection failed or not available. Assuming sRGB\n", &srgb},
        {{{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03 - DCF option file (Adobe RGB)"}},
            "AdobeRGB profile detected\n", &adobe},
        {{{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03"}}, "AdobeRGB profile detected\n", &adobe},
        {{{"ColorSpace", "Uncalibrated"}}, "Can't figure out color profile via EXIF! Assuming sRGB\n", &srgb},
        {{{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R98 - DCF basic file (sRGB)"}},
            "Can't figure out color profile via EXIF! Assuming sRGB\n", &srgb},
        {{{"ColorSpace", "uncalibrated"}, {"InteropIndex", "R03"}},
            "Can't figure out color profile via EXIF! Assuming sRGB\n", &srgb},
        {{{"ColorSpace", "srgb"}}, "Can't figure out color profile via EXIF! Assuming sRGB\n", &srgb},
        {{{"ColorSpace", "sRGB"}}, "sRGB profile detected\n", &srgb},
        {{{"InteropIndex", "R03"}}, "EXIF profile detection failed or not available. Assuming sRGB\n", &srgb},
    };
    for (const row& r : table) {
        olv::image_freeimage image;
        bool result = false;
        const captured streams = capture([&] { result = image.load(png, r.tags); });
        EXPECT_TRUE(result);
        EXPECT_EQ(streams.out, prefix + r.message);
        EXPECT_EQ(streams.err, "");
        EXPECT_NE(image.icc_profile, nullptr);
        EXPECT_NE(image.get_icc_profile_transform(), nullptr);
        EXPECT_NE(image.get_icc_profile_transform_reverse(), nullptr);
        EXPECT_TRUE(image.profile_is_d50());
        const std::vector<unsigned char> embedded = fixtures::record_bytes(image.get_icc_profile());
        // Profiles are matched by description in general. Adobe RGB comes from a fixed resource,
        // so its bytes can be compared as well.
        EXPECT_EQ(fixtures::description_of(embedded), fixtures::description_of(*r.profile)) << r.message;
        if (r.profile == &adobe) {
            EXPECT_EQ(embedded, adobe);
        }
    }

    // From memory the messages say "Image".
    olv::image_freeimage image;
    // There is no file name when loading from memory, so the word Image takes its place while the
    // decision stays the same.
    const captured streams = capture([&] { image.loadFromData(fixtures::read_file(png), {{"ColorSpace", "sRGB"}}); });
    EXPECT_EQ(streams.out, "Image has no embedded ICC profile. Trying EXIF... sRGB profile detected\n");
}

TEST_F(FreeImageTest, EmbeddedProfilesWinOverTheTags)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    // These tags alone would select Adobe RGB. The files embed sRGB, so the result shows which
    // source has priority.
    const olv::exif_tag_map adobe_tags{{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03"}};

    // TIFF and JPEG written by FreeImage with the profile.
    const QString tiff = tiff_with_profile("srgb.tif", srgb, mid_grey);
    {
        // A 24-bit bitmap is used because FreeImage's JPEG writer does not take 32-bit pixels.
        fixtures::bitmap_holder rgb(FreeImage_Allocate(8, 8, 24));
        fixtures::embed(rgb.bitmap, srgb);
        ASSERT_TRUE(fixtures::save(rgb.bitmap, FIF_JPEG, path("srgb.jpg")));
    }
    // PNG whose iCCP chunk carries the profile: this platform's FreeImage
    // does not report it, the image model reads the chunk itself.
    const QString plain = qt_png("plain.png", 3, 2, [](int, int) { return 0xFF808080u; });
    const QByteArray png_bytes = olv::png_with_iccp(fixtures::read_file(plain), srgb);
    ASSERT_FALSE(png_bytes.isEmpty());
    ASSERT_TRUE(fixtures::write_file(path("srgb.png"), png_bytes));

    for (const QString& file : {tiff, path("srgb.jpg"), path("srgb.png")}) {
        olv::image_freeimage image;
        const captured streams = capture([&] { EXPECT_TRUE(image.load(file, adobe_tags)); });
        EXPECT_EQ(streams.out, file.toStdString() + " has embedded ICC profile. Description: sRGB built-in\n");
        // The bytes must match exactly, which shows that the embedded profile is kept as found and
        // not replaced by a newly built sRGB profile.
        EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), srgb);
        EXPECT_NE(image.get_icc_profile_transform(), nullptr);
        EXPECT_TRUE(image.profile_is_d50());
    }
    olv::image_freeimage image;
    const captured streams = capture([&] { image.loadFromData(png_bytes); });
    EXPECT_EQ(streams.out, "Image has embedded ICC profile. Description: sRGB built-in\n");
    EXPECT_EQ(streams.err, "");
    EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), srgb);
}

TEST_F(FreeImageTest, AProfileLittleCmsRefusesDoesNotStopTheLoad)
{
    // 300 bytes is more than the 128-byte ICC header, so the data is refused for its content and
    // not because a header would not fit.
    std::vector<unsigned char> garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    const QString tiff = tiff_with_profile("garbage.tif", garbage, mid_grey);
    olv::image_freeimage image;
    bool result = false;
    const captured streams = capture([&] { result = image.load(tiff); });
    EXPECT_TRUE(result);
    // Having a record is enough to count as embedded. The description stays blank because the
    // profile could not be opened.
    EXPECT_EQ(streams.out, tiff.toStdString() + " has embedded ICC profile. Description: \n");
    EXPECT_THAT(streams.err, HasSubstr("LCMS2 Error ("));
    EXPECT_THAT(streams.err, HasSubstr("create_transform from_profile is nullptr. Can't create transform!\n"));
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.get_icc_profile_transform_reverse(), nullptr);
    EXPECT_EQ(argb_at(image, 2, 1), mid_grey(2, 1));
    // The unusable bytes stay in the bitmap while the handle and transforms are null. A caller has
    // to check the handle, not the presence of a record.
    EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), garbage);
}

TEST_F(FreeImageTest, MissingAdobeResourceDuringTheExifDecisionThrows)
{
    olv::detail::set_adobe_rgb_resource_path(path("no-such-profile.icc"));
    const QString png = qt_png("plain.png", 3, 2, [](int, int) { return 0xFF808080u; });
    olv::image_freeimage image(2, 2, true);
    std::string thrown;
    // capture takes a second argument here that receives the text of what was thrown, so the
    // output written before the throw can still be examined.
    const captured streams = capture(
        [&] { image.load(png, {{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03"}}); }, &thrown);
    EXPECT_THAT(streams.out, HasSubstr("AdobeRGB profile detected\nCouldn't load embedded AdobeRGB profile!\n"));
    EXPECT_THAT(thrown, HasSubstr("assert \"false\" failed at "));
    // Nothing half-loaded is left behind.
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_EQ(image.icc_profile, nullptr);
}

// ---------------------------------------------------------------------------
// Loading: profiles without a D50 illuminant

TEST_F(FreeImageTest, NonD50ProfilesAreConvertedToTheFallback)
{
    const std::vector<unsigned char> patched = fixtures::non_d50_profile();
    // An ICC header stores the illuminant at bytes 68 to 79 as three 16.16 fixed-point numbers.
    // D50 has 0xF6D6 for X, so 0xF6D5 is off by a single unit of 1/65536 and must already count as
    // not D50.
    ASSERT_EQ(fixtures::header_word(patched, 68), 0xF6D5u);
    const QString tiff = tiff_with_profile("linear.tif", patched, mid_grey);
    const std::vector<unsigned char> adobe = fixtures::adobe_rgb_resource();

    // One case: the fallback setting, the exact stdout, a part of stderr, the description of the
    // profile embedded afterwards, and the grey value expected after conversion.
    struct row
    {
        int fallback;
        std::string out;
        std::string err;
        QString description;
        int grey; // linear 0x80 in the target's tone curve
    };
    const std::string head = tiff.toStdString() + " has embedded ICC profile. Description: " +
                             fixtures::description_of(patched).toStdString() +
                             "\nProfile does NOT have a D50 illuminant. ";
    // 0x80 is 128 / 255 = 0.502 in linear light. The sRGB curve gives 1.055 * 0.502^(1/2.4) -
    // 0.055 = 0.737, or 188 of 255. The Adobe RGB gamma of about 2.2 gives 0.731, or 186. The
    // value 7 stands for any unknown setting and ends at sRGB.
    const row table[] = {
        {0, head + "Converting to sRGB.\n", "", "sRGB built-in", 188},
        {1, head + "Converting to AdobeRGB.\n", "", fixtures::description_of(adobe), 186},
        {7, head, "Unknown fallback profile selected. Fallback to sRGB!!!\n", "sRGB built-in", 188},
    };
    for (const row& r : table) {
        olv::image_freeimage::non_d50_profile_fallback = r.fallback;
        olv::image_freeimage image;
        const captured streams = capture([&] { EXPECT_TRUE(image.load(tiff)); });
        EXPECT_EQ(streams.out, r.out) << r.fallback;
        if (r.err.empty()) {
            // Stderr is not required to be empty for the known settings, only to lack the fallback
            // message.
            EXPECT_THAT(streams.err, Not(HasSubstr("Fallback"))) << r.fallback;
        } else {
            EXPECT_THAT(streams.err, HasSubstr(r.err)) << r.fallback;
        }
        // The pixels changed, the alpha did not.
        for (int x = 0; x < 4; ++x) {
            const olv::pixel_argb pixel = image.get(x, 1);
            // The tolerance of 2 allows for rounding in the colour engine. The next two checks are
            // exact, because a neutral grey must stay neutral.
            EXPECT_NEAR(pixel.red(), r.grey, 2) << r.fallback;
            EXPECT_EQ(pixel.red(), pixel.green());
            EXPECT_EQ(pixel.red(), pixel.blue());
            EXPECT_EQ(pixel.alpha(), 40 + 50 * x) << r.fallback;
        }
        // The fallback profile is embedded and the image is D50 now.
        const std::vector<unsigned char> embedded = fixtures::record_bytes(image.get_icc_profile());
        // The last header word read below starts at byte 76 and ends at byte 79, so 80 bytes are
        // needed before it is read.
        ASSERT_GE(embedded.size(), 80u);
        EXPECT_EQ(fixtures::header_word(embedded, 68), 0xF6D6u);
        EXPECT_EQ(fixtures::header_word(embedded, 72), 0x10000u);
        EXPECT_EQ(fixtures::header_word(embedded, 76), 0xD32Du);
        EXPECT_EQ(fixtures::description_of(embedded), r.description);
        // The handle must describe the same profile as the record. Replacing one without the other
        // would leave the image tagged inconsistently.
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(image.icc_profile), r.description);
        EXPECT_TRUE(image.profile_is_d50());
        EXPECT_NE(image.get_icc_profile_transform(), nullptr);
        EXPECT_NE(image.get_icc_profile_transform_reverse(), nullptr);
    }

    // Skipped on request: pixels and profile stay.
    olv::image_freeimage::ignore_non_d50_profile = true;
    olv::image_freeimage image;
    const captured streams = capture([&] { image.load(tiff); });
    // With the setting on, the illuminant is not mentioned at all. The profile still gets its
    // transforms, so the pixels can be converted later.
    EXPECT_THAT(streams.out, Not(HasSubstr("D50")));
    EXPECT_EQ(argb_at(image, 1, 1), mid_grey(1, 1));
    EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), patched);
    EXPECT_FALSE(image.profile_is_d50());
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST_F(FreeImageTest, SixteenBitNonD50ImagesKeepTheirChannelOrder)
{
    // The same colour as an 8-bit and as a 16-bit picture, both with the
    // patched profile, converted to Adobe RGB: the results must agree.
    const std::vector<unsigned char> patched = fixtures::non_d50_profile();
    // Red, green and blue are far apart, 0xE0, 0x3C and 0x14, so swapping two channels moves the
    // result well beyond the tolerance used below.
    const QString tiff8 = tiff_with_profile("colour8.tif", patched, [](int, int) { return 0xFFE03C14u; });
    {
        fixtures::bitmap_holder deep(FreeImage_AllocateT(FIT_RGBA16, 4, 3));
        for (int y = 0; y < 3; ++y) {
            auto* row = reinterpret_cast<FIRGBA16*>(fixtures::top_row(deep.bitmap, y));
            for (int x = 0; x < 4; ++x) {
                // Multiplying by 257 maps 8 bits onto 16 exactly: 0xE0 becomes 0xE0E0 and 255
                // becomes 65535. Alpha depends on the column so that its survival can be checked.
                row[x] = FIRGBA16{0xE0 * 257, 0x3C * 257, 0x14 * 257, WORD(1000 * x)};
            }
        }
        fixtures::embed(deep.bitmap, patched);
        ASSERT_TRUE(fixtures::save(deep.bitmap, FIF_TIFF, path("colour16.tif")));
    }
    olv::image_freeimage::non_d50_profile_fallback = 1;
    olv::image_freeimage eight;
    olv::image_freeimage sixteen;
    capture([&] {
        eight.load(tiff8);
        sixteen.load(path("colour16.tif"));
    });
    ASSERT_EQ(FreeImage_GetImageType(sixteen.bitmap), FIT_RGBA16);
    const olv::pixel_argb reference = eight.get(1, 1);
    const FIRGBA16& deep = rgba16_at(sixteen, 1, 1);
    // Guards the comparison: if neither picture had been converted, the two would agree as well.
    EXPECT_NE(reference.red(), 0xE0); // converted
    // Dividing by 257 returns to the 8-bit scale. The margin of 1.5 covers the rounding of the
    // 8-bit result, which has much coarser steps.
    EXPECT_NEAR(deep.red / 257.0, reference.red(), 1.5);
    EXPECT_NEAR(deep.green / 257.0, reference.green(), 1.5);
    EXPECT_NEAR(deep.blue / 257.0, reference.blue(), 1.5);
    EXPECT_EQ(deep.alpha, 1000);
    EXPECT_TRUE(sixteen.profile_is_d50());
}

// A missing Adobe RGB resource is not fatal on this path, unlike in the EXIF decision, where load
// throws. The pixels are converted to sRGB and the image is tagged to match.
TEST_F(FreeImageTest, MissingAdobeResourceFallsBackToSrgbWhenConverting)
{
    const QString tiff = tiff_with_profile("linear.tif", fixtures::non_d50_profile(), mid_grey);
    olv::detail::set_adobe_rgb_resource_path(path("no-such-profile.icc"));
    olv::image_freeimage::non_d50_profile_fallback = 1;
    olv::image_freeimage image;
    const captured streams = capture([&] { EXPECT_TRUE(image.load(tiff)); });
    EXPECT_THAT(streams.out, HasSubstr("Converting to AdobeRGB.\nCouldn't load embedded AdobeRGB profile!\n"));
    EXPECT_THAT(streams.err, HasSubstr("AdobeRGB profile not available. Fallback to sRGB!!!\n"));
    // 188 is the sRGB encoding of linear 0x80. It shows that the pixels followed the fallback and
    // were not left linear under an sRGB tag.
    EXPECT_NEAR(image.get(0, 0).red(), 188, 2);
    EXPECT_EQ(fixtures::description_of(fixtures::record_bytes(image.get_icc_profile())), "sRGB built-in");
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST_F(FreeImageTest, SrgbAndTheAdobeResourcePassTheD50Test)
{
    for (const std::vector<unsigned char>& profile : {fixtures::srgb_profile(), fixtures::adobe_rgb_resource()}) {
        ASSERT_FALSE(profile.empty());
        const QString tiff = tiff_with_profile("d50.tif", profile, mid_grey);
        // Adobe RGB is selected as the fallback so that an unwanted conversion of the sRGB file
        // would alter its embedded profile and be noticed.
        olv::image_freeimage::non_d50_profile_fallback = 1;
        olv::image_freeimage image;
        const captured streams = capture([&] { image.load(tiff); });
        EXPECT_THAT(streams.out, Not(HasSubstr("D50")));
        EXPECT_TRUE(image.profile_is_d50());
        EXPECT_EQ(argb_at(image, 2, 2), mid_grey(2, 2));
        EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), profile);
    }
}

// ---------------------------------------------------------------------------
// Profiles and transforms

TEST_F(FreeImageTest, SetIccProfileWithAnEmptyRecordKeepsTheTransforms)
{
    olv::image_freeimage image(3, 3, true);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.set_icc_profile(static_cast<void*>(srgb));
    cmsHTRANSFORM forward = image.get_icc_profile_transform();
    cmsHTRANSFORM reverse = image.get_icc_profile_transform_reverse();
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(reverse, nullptr);
    // The image holds its own copy: the caller's handle may go.
    cmsCloseProfile(srgb);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(image.icc_profile), "sRGB built-in");

    FIICCPROFILE empty{0, 0, nullptr};
    image.set_icc_profile(&empty);
    // The handle is dropped together with the record, so no opened profile remains that the bitmap
    // does not carry.
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_TRUE(fixtures::record_bytes(image.get_icc_profile()).empty());
    EXPECT_EQ(image.get_icc_profile_transform(), forward);
    EXPECT_EQ(image.get_icc_profile_transform_reverse(), reverse);
    EXPECT_FALSE(image.profile_is_d50());

    // A null handle likewise.
    const std::vector<unsigned char> bytes = fixtures::srgb_profile();
    // The record only points at the vector's bytes. The const_cast is needed because the struct's
    // data pointer is not const.
    FIICCPROFILE record{0, static_cast<DWORD>(bytes.size()), const_cast<unsigned char*>(bytes.data())};
    image.set_icc_profile(&record);
    ASSERT_NE(image.icc_profile, nullptr);
    // Setting a new profile may have made a new pair, so the pointer is read again before the null
    // handle is tried.
    forward = image.get_icc_profile_transform();
    image.set_icc_profile(static_cast<void*>(nullptr));
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_TRUE(fixtures::record_bytes(image.get_icc_profile()).empty());
    EXPECT_EQ(image.get_icc_profile_transform(), forward);
}

// The argument is owned by the image being changed. set_icc_profile must take what it needs from
// it before releasing the old record or handle, or it would read freed memory.
TEST_F(FreeImageTest, SetIccProfileAcceptsTheImagesOwnProfile)
{
    olv::image_freeimage image(2, 2, true);
    const std::vector<unsigned char> bytes = fixtures::srgb_profile();
    FIICCPROFILE record{0, static_cast<DWORD>(bytes.size()), const_cast<unsigned char*>(bytes.data())};
    image.set_icc_profile(&record);
    image.set_icc_profile(image.get_icc_profile());
    EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), bytes);
    // The second form passes the opened handle. Its bytes have to come out equal to the original
    // record after saving the profile again.
    image.set_icc_profile(static_cast<void*>(image.icc_profile));
    EXPECT_EQ(fixtures::record_bytes(image.get_icc_profile()), bytes);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(image.icc_profile), "sRGB built-in");
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST_F(FreeImageTest, CreateTransformMessages)
{
    olv::image_freeimage image(2, 2, true);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.set_icc_profile(static_cast<void*>(srgb));
    ASSERT_NE(image.get_icc_profile_transform(), nullptr);

    // The old pair is dropped even though no new one can be made, so a failed call does not leave
    // a transform for a different profile in place.
    captured streams = capture([&] { image.create_transform(nullptr, srgb, 0); });
    EXPECT_EQ(streams.err, "create_transform from_profile is nullptr. Can't create transform!\n");
    EXPECT_EQ(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.get_icc_profile_transform_reverse(), nullptr);

    // Restores a working pair, so that the next failing call again has something to clear.
    image.create_transform(srgb);
    ASSERT_NE(image.get_icc_profile_transform(), nullptr);
    streams = capture([&] { image.create_transform(srgb, nullptr, 0); });
    EXPECT_EQ(streams.err, "create_transform to_profile is nullptr. Can't create transform!\n");
    EXPECT_EQ(image.get_icc_profile_transform(), nullptr);

    // A grey profile cannot serve the BGRA pixel format.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The curve can be freed at once because Little CMS stores its own copy in the profile.
    cmsFreeToneCurve(curve);
    streams = capture([&] { image.create_transform(grey, srgb, 0); });
    EXPECT_THAT(streams.err, HasSubstr("create_transform failed to create icc_profile_transform!\n"));
    // Both directions are attempted and reported: failure of the forward transform does not stop
    // the attempt at the reverse one.
    EXPECT_THAT(streams.err, HasSubstr("create_transform failed to create icc_profile_transform_reverse!\n"));
    EXPECT_THAT(streams.err, HasSubstr("LCMS2 Error ("));
    EXPECT_EQ(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.get_icc_profile_transform_reverse(), nullptr);

    image.create_transform(srgb);
    image.destroy_transforms();
    EXPECT_EQ(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.get_icc_profile_transform_reverse(), nullptr);
    cmsCloseProfile(grey);
    // The sRGB handle stays open until here because the create_transform calls above use it
    // directly.
    cmsCloseProfile(srgb);
}

TEST_F(FreeImageTest, DummyTransformsKeepThePixels)
{
    // Alpha, red and blue change with position and green is fixed at 0x5A, so an identity
    // transform has to preserve many different values. The largest alpha is 30 + 60 * 3 = 210.
    const QString tiff = tiff_with_profile("linear.tif", fixtures::linear_rgb_profile(), [](int x, int y) {
        return (std::uint32_t(30 + 60 * x) << 24) | (std::uint32_t(20 * y) << 16) | 0x5A00u | std::uint32_t(x * 40);
    });
    olv::image_freeimage image;
    capture([&] { image.load(tiff); });
    olv::image_freeimage before(image);
    image.create_dummy_transform();
    ASSERT_NE(image.get_icc_profile_transform(), nullptr);
    ASSERT_NE(image.get_icc_profile_transform_reverse(), nullptr);
    // Input and output are the same buffer. The line strides are the image's pitch, so the
    // transform works row by row, and the two final plane strides matter only for planar formats.
    cmsDoTransformLineStride(image.get_icc_profile_transform(), image.data(), image.data(), image.width(),
        image.height(), image.bytes_per_line(), image.bytes_per_line(), 1, 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            EXPECT_EQ(argb_at(image, x, y), argb_at(before, x, y));
        }
    }

    // The real transform to sRGB changes mid-tones but not alpha.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.create_transform(srgb);
    cmsCloseProfile(srgb);
    cmsDoTransformLineStride(image.get_icc_profile_transform(), image.data(), image.data(), image.width(),
        image.height(), image.bytes_per_line(), image.bytes_per_line(), 1, 1);
    // Pixel (1, 1) has red 20, green 90 and blue 40, dark to middle values that the step from
    // linear to the sRGB curve changes clearly. Pure 0 or 255 would hardly show it.
    EXPECT_NE(argb_at(image, 1, 1), argb_at(before, 1, 1));
    EXPECT_EQ(image.get(1, 1).alpha(), before.get(1, 1).alpha());
}

TEST_F(FreeImageTest, ProfileIsD50NeedsAProfileAndAFullHeader)
{
    olv::image_freeimage image(2, 2, true);
    EXPECT_FALSE(image.profile_is_d50());
    std::vector<unsigned char> bytes = fixtures::srgb_profile();
    FIICCPROFILE record{0, static_cast<DWORD>(bytes.size()), bytes.data()};
    image.set_icc_profile(&record);
    EXPECT_TRUE(image.profile_is_d50());

    // The embedded record decides, not the opened handle.
    std::vector<unsigned char> patched = bytes;
    // Byte 79 is the last byte of the illuminant's Z value. Flipping its lowest bit turns 0xD32D
    // into 0xD32C, which is enough to fail the exact comparison.
    patched[79] ^= 1;
    // Only the bitmap's record is replaced. The handle opened by set_icc_profile still describes
    // the unpatched profile.
    fixtures::embed(image.bitmap, patched);
    EXPECT_FALSE(image.profile_is_d50());
    // A record too short for a header.
    std::vector<unsigned char> shortened(bytes.begin(), bytes.begin() + 70);
    fixtures::embed(image.bitmap, shortened);
    EXPECT_FALSE(image.profile_is_d50());
}

// ---------------------------------------------------------------------------
// Hooks

TEST_F(FreeImageTest, FreeImageHookFormatAndPerThreadText)
{
    // Starts with a known text so that the check below proves the handler replaced it and did not
    // append to it.
    olv::last_freeimage_error = QStringLiteral("before");
    captured streams = capture([] { olv::FreeImageErrorHandler(FIF_PNG, "bad chunk"); });
    EXPECT_EQ(streams.err, "\nFreeImage Error (fif=13, format=PNG Format): 'bad chunk'\n");
    EXPECT_EQ(olv::last_freeimage_error, QStringLiteral("bad chunk"));

    streams = capture([] { olv::FreeImageErrorHandler(FIF_UNKNOWN, "who knows"); });
    EXPECT_EQ(streams.err, "\nFreeImage Error (fif=-1, format=Unknown Format): 'who knows'\n");

    // Another thread has its own text.
    QString seen_there;
    // The thread is joined inside capture, so its stderr line is collected too, and seen_there is
    // complete before this thread reads it.
    capture([&] {
        std::thread other([&] {
            seen_there = olv::last_freeimage_error;
            olv::FreeImageErrorHandler(FIF_JPEG, "elsewhere");
        });
        other.join();
    });
    EXPECT_TRUE(seen_there.isEmpty());
    // The other thread stored its own message in the meantime, yet this thread still sees its last
    // one. An error text must therefore be read on the thread that did the loading.
    EXPECT_EQ(olv::last_freeimage_error, QStringLiteral("who knows"));

    // FreeImage's own messages come through the installed hook.
    streams = capture([] { FreeImage_OutputMessageProc(FIF_TIFF, "from %s", "FreeImage"); });
    EXPECT_EQ(streams.err, "\nFreeImage Error (fif=18, format=TIFF Format): 'from FreeImage'\n");
}

TEST_F(FreeImageTest, LittleCmsHookFormat)
{
    captured streams = capture([] { olv::LCMS2ErrorHandler(nullptr, 5, "something odd"); });
    EXPECT_EQ(streams.err, "LCMS2 Error (5): something odd\n");

    // Little CMS's own errors come through the installed hook.
    const unsigned char garbage[40] = {1, 2, 3};
    streams = capture([&] {
        cmsHPROFILE profile = cmsOpenProfileFromMem(garbage, sizeof(garbage));
        EXPECT_EQ(profile, nullptr);
    });
    // Only the prefix is compared, because the number and the wording after it come from Little
    // CMS itself.
    EXPECT_THAT(streams.err, testing::StartsWith("LCMS2 Error ("));
}

} // namespace
