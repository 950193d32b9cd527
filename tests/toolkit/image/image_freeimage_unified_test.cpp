// The unified FreeImage kind: size constructors, copies and moves with the
// metadata, to_crossbreed, apply_icc_profile, and the band runners over
// FreeImage bitmaps.
#include "freeimage_fixtures.h"

#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/core/image_threaded_process.h"
#include "support/core_count.h"

#include <QRect>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fixtures::argb_at;
using fixtures::capture;
using fixtures::captured;
using testing::HasSubstr;

namespace {

using unified = olv::image_unified<olv::image_freeimage>;

// Google Test builds a fresh fixture object for each TEST_F, so no image or bitmap carries over
// from one test to the next.
class UnifiedFreeImage : public testing::Test
{
protected:
    // Runs before each test body, so init() is called repeatedly within one process and has to
    // tolerate that.
    void SetUp() override { olv::image_freeimage::init(); }

    // Sets the core count that the band tests vary. It goes through a static function, so it needs
    // no access to the guard member.
    static void set_count(int count) { toolkit_test::core_count_guard::set(count); }

    // A 32-bit image with distinct pixels, an sRGB profile, tags and flags.
    static unified photo(int width = 5, int height = 4)
    {
        // Alpha is 0x80 everywhere, red is y * 40 and blue is x * 50, so pixel (4, 3) is
        // 0x807800C8. The shift binds tighter than the OR. Sizes stay small because a row of 7 or
        // more would push red into the alpha byte; a column of 6 gives 300, which spills 1 into
        // green but still leaves the pixels distinct.
        unified image(width, height, false);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                image.get(x, y) = olv::pixel_argb(0x80000000u | std::uint32_t(y * 40) << 16 | std::uint32_t(x * 50));
            }
        }
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The handle is closed right after this call, so every test that later reads the profile
        // also relies on the image not needing the caller's handle.
        image.set_icc_profile(static_cast<void*>(srgb));
        cmsCloseProfile(srgb);
        image.exif_tags = {{"Make", "Maker"}, {"Orientation", "1"}};
        image.is_jpeg = true;
        image.is_raw = true;
        return image;
    }

private:
    // Being a member, the guard lives exactly as long as the test object, so it covers SetUp and
    // the whole test body.
    toolkit_test::core_count_guard cores_;
};

// An 8-bit unified image with every pixel set to value.
unified grey_image(int width, int height, unsigned char value)
{
    unified image;
    // Assigns only the base part, through a reference to it. The tags and flags of the unified
    // object keep their default values.
    static_cast<olv::image_freeimage&>(image) = olv::image_freeimage(width, height, olv::pixel_w(value));
    return image;
}

// Shape is checked first because memcmp would otherwise read rows of different lengths. The ASSERT
// macros leave only this helper, so the calling test carries on after a mismatch.
void expect_same_pixels(const olv::image_freeimage& a, const olv::image_freeimage& b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.bytes_per_pixel(), b.bytes_per_pixel());
    // Counts pixel bytes, not the pitch, so padding at the end of a row is ignored: a 7-pixel
    // 8-bit row compares 7 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(a.width()) * a.bytes_per_pixel();
    for (int y = 0; y < a.height(); ++y) {
        EXPECT_EQ(std::memcmp(a.data_row(y), b.data_row(y), row_bytes), 0) << "row " << y;
    }
}

// ---------------------------------------------------------------------------
// Construction, copying, moving

TEST_F(UnifiedFreeImage, SizeConstructors)
{
    const unified opaque(4, 3, true);
    const unified clear(4, 3, false);
    for (const unified* image : {&opaque, &clear}) {
        EXPECT_EQ(image->bytes_per_pixel(), 4);
        EXPECT_EQ(image->width(), 4);
        EXPECT_EQ(image->height(), 3);
        EXPECT_TRUE(image->exif_tags.empty());
        EXPECT_FALSE(image->is_jpeg || image->is_tiff || image->is_raw);
        EXPECT_EQ(image->icc_profile, nullptr);
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The third constructor argument picks the fill: opaque black for true, fully
            // transparent black for false.
            EXPECT_EQ(argb_at(opaque, x, y), 0xFF000000u);
            EXPECT_EQ(argb_at(clear, x, y), 0u);
        }
    }
    // A negative size must give an empty image without a bitmap, the same state as default
    // construction.
    const unified none(-3, 2, true);
    EXPECT_EQ(none.bitmap, nullptr);
    const unified empty;
    EXPECT_EQ(empty.bitmap, nullptr);
    EXPECT_TRUE(empty.exif_tags.empty());
}

TEST_F(UnifiedFreeImage, CopiesCarryPixelsProfileMapAndFlags)
{
    const unified source = photo();
    const unified copy(source);
    // The pixels must be a deep copy, while the transform handle checked below is the same one in
    // both objects.
    EXPECT_NE(copy.bitmap, source.bitmap);
    expect_same_pixels(copy, source);
    EXPECT_EQ(copy.exif_tags, source.exif_tags);
    EXPECT_TRUE(copy.is_jpeg);
    EXPECT_FALSE(copy.is_tiff);
    EXPECT_TRUE(copy.is_raw);
    EXPECT_NE(copy.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(copy.get_icc_profile_transform(), source.get_icc_profile_transform()) << "shared with the source";
    EXPECT_EQ(fixtures::record_bytes(copy.get_icc_profile()), fixtures::record_bytes(source.get_icc_profile()));

    // Assignment between equal shapes reuses the target's bitmap.
    unified target(5, 4, true);
    FIBITMAP* target_bitmap = target.bitmap;
    target = source;
    EXPECT_EQ(target.bitmap, target_bitmap);
    expect_same_pixels(target, source);
    EXPECT_EQ(target.exif_tags, source.exif_tags);
    EXPECT_TRUE(target.is_jpeg && target.is_raw && !target.is_tiff);
    EXPECT_NE(target.icc_profile, nullptr);

    // Self-assignment keeps everything.
    const unified& alias = target;
    target = alias;
    EXPECT_EQ(target.bitmap, target_bitmap);
    // The count of 2 shows that the tags were not cleared before being copied from the same
    // object.
    EXPECT_EQ(target.exif_tags.size(), 2u);
}

TEST_F(UnifiedFreeImage, MovesTakeEverythingAndEmptyTheSource)
{
    unified source = photo();
    // The raw handles are saved before the move, since the source's own fields are null
    // afterwards. Equal handles then prove that ownership was transferred and nothing was
    // duplicated.
    FIBITMAP* bitmap = source.bitmap;
    cmsHPROFILE profile = source.icc_profile;
    cmsHTRANSFORM forward = source.icc_profile_transform;

    unified moved(std::move(source));
    EXPECT_EQ(moved.bitmap, bitmap);
    EXPECT_EQ(moved.icc_profile, profile);
    EXPECT_EQ(moved.icc_profile_transform, forward);
    EXPECT_EQ(moved.exif_tags.size(), 2u);
    EXPECT_TRUE(moved.is_jpeg && moved.is_raw);
    EXPECT_EQ(source.bitmap, nullptr);
    EXPECT_EQ(source.icc_profile, nullptr);
    EXPECT_TRUE(source.exif_tags.empty());

    // The target starts with a bitmap of another size, so the assignment has to replace existing
    // content and cannot pass by copying pixels into it.
    unified target(9, 9, true);
    target = std::move(moved);
    EXPECT_EQ(target.bitmap, bitmap);
    EXPECT_EQ(target.icc_profile_transform, forward);
    EXPECT_EQ(target.exif_tags.size(), 2u);
    EXPECT_TRUE(target.is_jpeg && target.is_raw && !target.is_tiff);
    EXPECT_EQ(moved.bitmap, nullptr);
    EXPECT_EQ(moved.icc_profile_transform, nullptr);
    EXPECT_TRUE(moved.exif_tags.empty());
    // Standard containers such as std::vector move their elements during reallocation only if the
    // move constructor cannot throw; otherwise they copy copyable types, which here would mean
    // duplicating whole bitmaps.
    static_assert(std::is_nothrow_move_constructible<unified>::value, "");
    static_assert(std::is_nothrow_move_assignable<unified>::value, "");
}

// ---------------------------------------------------------------------------
// to_crossbreed

TEST_F(UnifiedFreeImage, ToCrossbreedOfA32BitImageCopiesThePixels)
{
    const unified source = photo(7, 3);
    const olv::image_unified<olv::image_crossbreed> view = source.to_crossbreed();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view.format(), QImage::Format_ARGB32);
    EXPECT_EQ(view.width(), 7);
    EXPECT_EQ(view.height(), 3);
    // The source has two tags and two flags set, so these checks pin down that only the pixels
    // cross over.
    EXPECT_TRUE(view.exif_tags.empty());
    EXPECT_FALSE(view.is_jpeg || view.is_tiff || view.is_raw);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(view.pixel(x, y), argb_at(source, x, y));
        }
    }
}

TEST_F(UnifiedFreeImage, ToCrossbreedOfOtherDepthsUsesThe32BitConversion)
{
    unified deep(3, 2, false);
    deep.convert_to_64_bits();
    ASSERT_EQ(FreeImage_GetImageType(deep.bitmap), FIT_RGBA16);
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<FIRGBA16*>(deep.data_row(y));
        for (int x = 0; x < 3; ++x) {
            // All channels stay within 16 bits for this 3 by 2 image. Pixel (2, 1) gets red 40300,
            // green 63535, blue 777 and alpha 30002.
            row[x] = FIRGBA16{WORD(20000 * x + 300 * y), WORD(65535 - 1000 * x), WORD(777 * y), WORD(30000 + x)};
        }
    }
    const unified before(deep);
    // FreeImage's own conversion supplies the expected values. Scan line y is compared with row y
    // of the view, so the test also fixes the row order.
    fixtures::bitmap_holder reference(FreeImage_ConvertTo32Bits(deep.bitmap));

    const olv::image_unified<olv::image_crossbreed> view = deep.to_crossbreed();
    ASSERT_FALSE(view.isNull());
    for (int y = 0; y < 2; ++y) {
        const auto* expected = reinterpret_cast<const std::uint32_t*>(FreeImage_GetScanLine(reference.bitmap, y));
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(view.pixel(x, y), expected[x]);
        }
    }
    // An independent check of the reduction to 8 bits: the high byte is kept, so 40300 >> 8 gives
    // 157.
    EXPECT_EQ(qRed(view.pixel(2, 1)), (40000 + 300) >> 8);
    // The source is unchanged.
    EXPECT_EQ(FreeImage_GetImageType(deep.bitmap), FIT_RGBA16);
    expect_same_pixels(deep, before);

    const unified grey = grey_image(3, 2, 90);
    const olv::image_unified<olv::image_crossbreed> grey_view = grey.to_crossbreed();
    // 90 is 0x5A, repeated in the three colour channels, with alpha filled in as opaque.
    EXPECT_EQ(grey_view.pixel(2, 1), 0xFF5A5A5Au);

    // An empty image converts to a null view and raises no error.
    EXPECT_TRUE(unified().to_crossbreed().isNull());
}

// ---------------------------------------------------------------------------
// apply_icc_profile

TEST_F(UnifiedFreeImage, ApplyIccProfile)
{
    unified image = photo(4, 2);
    image.get(0, 0) = olv::pixel_argb(0x7F00FF00u); // sRGB green, alpha 127
    const unified before(image);

    // A null transform changes nothing and says so.
    captured streams = capture([&] { image.apply_icc_profile(nullptr); });
    EXPECT_EQ(streams.err, "apply_icc_profile No icc_profile_transform\n");
    expect_same_pixels(image, before);

    // The dummy transform keeps the pixels.
    image.create_dummy_transform();
    image.apply_icc_profile(image.get_icc_profile_transform());
    expect_same_pixels(image, before);

    // sRGB to Adobe RGB: saturated colours change, alpha stays.
    cmsHPROFILE adobe = olv::load_adobe_rgb_profile();
    ASSERT_NE(adobe, nullptr);
    // The profile handle is needed only while the transform is built; Little CMS lets it be closed
    // before the transform is used.
    image.create_transform(adobe);
    cmsCloseProfile(adobe);
    image.apply_icc_profile(image.get_icc_profile_transform());
    const olv::pixel_argb green = image.get(0, 0);
    // Pure sRGB green lies inside the Adobe RGB gamut, so it needs some red and blue there, about
    // (144, 255, 60). The tolerances leave room for rounding in the colour engine.
    EXPECT_NEAR(green.red(), 144, 3);
    EXPECT_NEAR(green.green(), 255, 1);
    EXPECT_NEAR(green.blue(), 60, 3);
    EXPECT_EQ(green.alpha(), 0x7F);
    for (int x = 0; x < 4; ++x) {
        // Row 1 still has the 0x80 alpha from photo(), so a second alpha value is covered besides
        // the 0x7F of pixel (0, 0).
        EXPECT_EQ(image.get(x, 1).alpha(), 0x80);
    }

    // Only 32-bit images.
    unified grey = grey_image(3, 2, 1);
    std::string thrown;
    try {
        // The null transform shows the order of the checks: the depth assertion has to fire before
        // the null test, which would only print a message and return.
        grey.apply_icc_profile(nullptr);
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bytes_per_pixel()==4\" failed at "));
}

// ---------------------------------------------------------------------------
// Band runners

struct range_call
{
    std::ptrdiff_t begin;
    std::ptrdiff_t end;
    unsigned offset;
    bool operator<(const range_call& other) const
    {
        // Orders by begin, then end. The offset is left out, so it has no influence on which band
        // a test looks at.
        return std::make_pair(begin, end) < std::make_pair(other.begin, other.end);
    }
};

// Runs the iterator form once and returns its bands in memory order. An empty image is allowed and
// uses a null base pointer.
std::vector<range_call> record_ranges(unified& image)
{
    std::mutex mutex;
    std::vector<range_call> calls;
    unsigned char* const first = image ? FreeImage_GetBits(image.bitmap) : nullptr;
    olv::image_threaded_process<olv::image_freeimage, 0>(image,
        [&](unified&, olv::unified_pixel_iterator<olv::image_freeimage> begin,
            olv::unified_pixel_iterator<olv::image_freeimage> end, unsigned int offset) {
            // Bands may call back from several threads at once, and push_back on a shared vector
            // needs the lock.
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({begin.pointer - first, end.pointer - first, offset});
        });
    // Bands finish in no fixed order, so sorting is what lets callers treat index i as the i-th
    // band. Reading the vector without the lock relies on the runner having finished all its
    // callbacks.
    std::sort(calls.begin(), calls.end());
    return calls;
}

TEST_F(UnifiedFreeImage, PixelRangeOffsetsFollowThePitch)
{
    // 8-bit, width 7: rows are 8 bytes apart.
    unified grey = grey_image(7, 10, 0);
    // FreeImage pads rows to a multiple of 4 bytes, so 7 pixels take 8. A runner that used width
    // instead of pitch would give wrong offsets from the second band on.
    ASSERT_EQ(grey.bytes_per_line(), 8);
    for (int count : {1, 3, 4, 7}) {
        SCOPED_TRACE(count);
        set_count(count);
        const std::vector<range_call> calls = record_ranges(grey);
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(count));
        // Integer division, with the last band taking the remainder. With 4 cores each band has 2
        // rows and the last covers rows 6 to 9, bytes 48 to 80; with 7 cores the last has 4 rows.
        const int band_rows = 10 / count;
        for (int i = 0; i < count; ++i) {
            const int first_row = i * band_rows;
            const int end_row = i + 1 < count ? (i + 1) * band_rows : 10;
            EXPECT_EQ(calls[i].begin, 8 * first_row);
            EXPECT_EQ(calls[i].end, 8 * end_row);
            EXPECT_EQ(calls[i].offset, 8u * first_row);
        }
    }

    // 8 bytes per pixel: the iterator steps by the pixel size.
    set_count(2);
    unified deep(3, 4, true);
    deep.convert_to_64_bits();
    // Atomic because both bands count into it, possibly at the same time. 3 by 4 pixels must give
    // 12 steps in total.
    std::atomic<int> pixels{0};
    olv::image_threaded_process<olv::image_freeimage, 0>(deep,
        [&](unified& image, olv::unified_pixel_iterator<olv::image_freeimage> begin,
            olv::unified_pixel_iterator<olv::image_freeimage> end, unsigned int offset) {
            EXPECT_EQ(begin.step, 8);
            EXPECT_EQ(begin.first, image.data_row(0));
            // A row is 3 pixels of 8 bytes, so a multiple of 24 means that the band starts at the
            // beginning of a row.
            EXPECT_EQ(offset % 24u, 0u);
            for (auto it = begin; it != end; ++it) {
                ++pixels;
            }
        });
    EXPECT_EQ(pixels.load(), 12);

    // 3 rows in 8 bands: 7 empty calls.
    set_count(8);
    unified small(2, 3, true);
    const std::vector<range_call> calls = record_ranges(small);
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const range_call& c) { return c.begin == c.end; }), 7);

    // Bitmaps below 8 bits per pixel are refused before any band starts.
    set_count(3);
    unified one_bit;
    // The bitmap is put into the field directly, as the size constructors tested above produce
    // 4-byte pixels.
    one_bit.bitmap = FreeImage_Allocate(9, 6, 1);
    std::string thrown;
    try {
        record_ranges(one_bit);
    } catch (const std::string& text) {
        thrown = text;
    }
    EXPECT_THAT(thrown, HasSubstr("assert \"bytes_per_pixel()>=1\" failed at "));
}

TEST_F(UnifiedFreeImage, RectangleFormWritesEveryBandOnce)
{
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        set_count(count);
        unified image(6, 11, false);
        // QRect's right() and bottom() are inclusive, 4 and 9 here, which is why the loops below
        // use <=.
        const QRect rect(1, 2, 4, 8); // columns 1..4, rows 2..9
        // The same image goes through both split directions, each adding 1 to the pixels inside.
        for (bool columns : {false, true}) {
            olv::image_threaded_process<olv::image_freeimage, 0>(
                image, rect,
                [](unified& target, QRect band) {
                    for (int y = band.top(); y <= band.bottom(); ++y) {
                        auto* row = reinterpret_cast<std::uint32_t*>(target.data_row(y));
                        for (int x = band.left(); x <= band.right(); ++x) {
                            // Adding instead of storing makes coverage visible: a pixel visited
                            // twice in one pass ends above 2, a skipped one below it, and a write
                            // outside the rectangle leaves a nonzero value.
                            row[x] += 1;
                        }
                    }
                },
                columns);
        }
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(argb_at(image, x, y), rect.contains(x, y) ? 2u : 0u) << x << "," << y;
            }
        }
    }
}

// Each thread works on its own images, so the only things they share are the runner's internals
// and the failure counter.
TEST_F(UnifiedFreeImage, TwoThreadsUseTheRectangleFormAtOnce)
{
    set_count(3);
    std::atomic<int> failures{0};
    const auto caller = [&failures](std::uint32_t mark) {
        for (int call = 0; call < 100; ++call) {
            // A new zeroed image for every call, so a mark left by an earlier round cannot hide a
            // band that did not run.
            unified image(4, 9, false);
            olv::image_threaded_process<olv::image_freeimage, 0>(image, QRect(0, 0, 4, 9), [mark](unified& target, QRect band) {
                for (int y = band.top(); y <= band.bottom(); ++y) {
                    auto* row = reinterpret_cast<std::uint32_t*>(target.data_row(y));
                    std::fill(row, row + 4, mark);
                }
            });
            for (int y = 0; y < 9; ++y) {
                // Column 3 is the last pixel each fill writes. A zero here means that the runner
                // returned before a band was done, and the other thread's mark means that work was
                // mixed up between the callers.
                if (argb_at(image, 3, y) != mark) {
                    ++failures;
                }
            }
        }
    };
    std::thread a(caller, 0x11111111u);
    std::thread b(caller, 0x22222222u);
    a.join();
    b.join();
    // Read after both joins, when no thread can change the counter any more.
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
