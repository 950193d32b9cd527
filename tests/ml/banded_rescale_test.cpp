// The banded bilinear rescale gives FreeImage's own rescale, bit for bit,
// whatever the band split; what it does not cover goes to FreeImage.
#include "ml/banded_rescale.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

// Takes ownership of a bitmap straight from the call that made it. A null from a refused or failed
// call can be held too, since unique_ptr runs its deleter only on a non-null pointer; the refusal
// tests below rely on that.
bitmap hold(FIBITMAP* image)
{
    return bitmap(image, &FreeImage_Unload);
}

// Noise over gradients: every rounding of the weighted sums shows.
bitmap photo(int width, int height, int bpp, unsigned seed)
{
    // FreeImage is set up by the first toolkit image.
    static const olv::image_unified<olv::image_freeimage> set_up(1, 1, true);
    // The masks matter only to depths that have colour masks; the 8-bit pictures are used as masks
    // or, in one test, with a palette of their own.
    bitmap image = hold(FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    // The seed alone decides the noise, so two calls with the same size, depth and seed give
    // identical pictures. The rescale_into tests build their expected and actual destinations that
    // way.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    const int bytes = bpp / 8;
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(image.get(), y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bytes; ++c) {
                // Even channels run across, odd ones upwards by scanline, each offset by 30 per
                // channel. The remainder wraps the sum: channel 3 at y 89 of 90 gives 252 + 90 =
                // 342, so 86, which adds a hard step of its own. The clamp comes after the noise,
                // so 250 + 40 stays 255 and does not wrap to a dark value.
                const int base = (c % 2 == 0 ? x * 255 / width : y * 255 / height) + c * 30;
                line[x * bytes + c] = BYTE(std::clamp(base % 256 + noise(random), 0, 255));
            }
        }
    }
    // Hard edges as a mask has them.
    for (int y = height / 3; y < 2 * height / 3; ++y) {
        // Sets all channels of the middle third of the rows to 255. A 128 x 128 mask gets rows 42
        // to 84 and columns 32 to 73. The block ends at most 7/12 across, so it stays inside the
        // line, and for a 1 x 1 picture the loop does not run.
        std::memset(FreeImage_GetScanLine(image.get(), y) + (width / 4) * bytes, 255, size_t(width / 3) * bytes);
    }
    return image;
}

// The first difference of two bitmaps' pixels as text; empty when equal.
std::string difference(FIBITMAP* expected, FIBITMAP* actual)
{
    // Two nulls count as equal, so a caller that needs a real picture has to check for one itself.
    if (expected == nullptr || actual == nullptr) {
        return expected == actual ? std::string() : "one result is null";
    }
    if (FreeImage_GetWidth(expected) != FreeImage_GetWidth(actual)
        || FreeImage_GetHeight(expected) != FreeImage_GetHeight(actual)
        || FreeImage_GetBPP(expected) != FreeImage_GetBPP(actual)) {
        return "sizes or depths differ";
    }
    const size_t row = size_t(FreeImage_GetWidth(expected)) * FreeImage_GetBPP(expected) / 8;
    for (unsigned y = 0; y < FreeImage_GetHeight(expected); ++y) {
        // FreeImage stores the bottom row first, so scanline 0 in a reported difference is the
        // lowest row of the picture.
        const BYTE* a = FreeImage_GetScanLine(expected, int(y));
        const BYTE* b = FreeImage_GetScanLine(actual, int(y));
        for (size_t i = 0; i < row; ++i) {
            if (a[i] != b[i]) {
                return "scanline " + std::to_string(y) + " byte " + std::to_string(i) + ": FreeImage "
                    + std::to_string(a[i]) + ", banded " + std::to_string(b[i]);
            }
        }
    }
    return std::string();
}

// Every test starts with "custom_core_count" unset and puts back what it
// found.
class banded_rescale : public ::testing::Test {
protected:
    using store = olv::global_storage<std::string, int>;
    // INT_MIN stands for "was not set", which lets the destructor tell an absent entry from a
    // stored count.
    banded_rescale()
        : saved_(store::get("custom_core_count", INT_MIN))
    {
        store::erase("custom_core_count");
    }
    // Runs after a failed ASSERT as well, so a count set inside a loop does not leak into later
    // tests of the same process through the global store.
    ~banded_rescale() override
    {
        if (saved_ == INT_MIN) {
            store::erase("custom_core_count");
        } else {
            store::set("custom_core_count", saved_);
        }
    }
    static void set_count(int count) { store::set("custom_core_count", count); }

    // Neither 3 nor 7 divides a height of 128 evenly, and the one-row case has fewer rows than
    // every count but 1.
    static constexpr int counts[] = {1, 2, 3, 7};

private:
    int saved_;
};

// One rescale to compare. Right and bottom are exclusive: 37 to 611 is 574 columns. A case with
// right 0 must keep left and top at 0, because they are still passed to rescale_rect, while its
// bottom is ignored.
struct rescale_case {
    const char* what;
    int bpp;
    int width, height;             // the source
    int left, top, right, bottom;  // the rectangle; right 0: the whole image
    int dst_width, dst_height;
};

// The cases mix shrinking and enlarging per axis, because the two directions weight the source
// differently, and include unchanged sizes, single pixels and boxes inside the source at the three
// depths 8, 24 and 32.
const rescale_case cases[] = {
    {"shrunk both ways, wide photo", 32, 600, 400, 0, 0, 0, 0, 128, 128},
    {"shrunk both ways, tall photo", 32, 300, 640, 0, 0, 0, 0, 128, 128},
    {"reduced about six times, as a photo to the network", 32, 1500, 1000, 0, 0, 0, 0, 256, 256},
    {"shrunk by a fraction", 32, 130, 97, 0, 0, 0, 0, 128, 96},
    {"a box cut and scaled, as the high-definition request", 32, 640, 480, 37, 21, 611, 463, 128, 128},
    {"a small box enlarged", 32, 300, 200, 100, 50, 140, 81, 128, 128},
    {"wider and lower", 32, 90, 120, 0, 0, 0, 0, 200, 33},
    {"same size", 32, 64, 48, 0, 0, 0, 0, 64, 48},
    {"one column and one row", 32, 50, 40, 0, 0, 0, 0, 1, 1},
    {"from one pixel", 32, 1, 1, 0, 0, 0, 0, 7, 5},
    {"24 bits, shrunk", 24, 333, 251, 0, 0, 0, 0, 128, 128},
    {"24 bits, a box", 24, 333, 251, 3, 5, 300, 250, 96, 96},
    {"mask enlarged to a wide box", 8, 128, 128, 0, 0, 0, 0, 611, 443},
    {"mask enlarged to a tall box", 8, 128, 128, 0, 0, 0, 0, 250, 700},
    {"mask shrunk", 8, 128, 128, 0, 0, 0, 0, 50, 77},
    {"narrower and higher", 8, 120, 90, 0, 0, 0, 0, 33, 200},
    {"same width, lower", 32, 64, 48, 0, 0, 0, 0, 64, 20},
    {"same height, wider", 24, 64, 48, 0, 0, 0, 0, 150, 48},
    {"mask of odd size enlarged", 8, 37, 53, 0, 0, 0, 0, 401, 398},
};

TEST_F(banded_rescale, equals_freeimage_for_every_band_count)
{
    unsigned seed = 1;
    for (const rescale_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bitmap src = photo(c.width, c.height, c.bpp, seed++);
        const int right = c.right == 0 ? c.width : c.right;
        const int bottom = c.right == 0 ? c.height : c.bottom;
        // The reference is computed once per case, outside the loop, so every count is measured
        // against the same FreeImage result.
        const bitmap expected =
            hold(FreeImage_RescaleRect(src.get(), c.dst_width, c.dst_height, c.left, c.top, right, bottom, FILTER_BILINEAR, 0));
        // Without this, a null reference and a null banded result would compare as equal below.
        ASSERT_NE(expected.get(), nullptr);
        for (const int count : counts) {
            SCOPED_TRACE("custom_core_count " + std::to_string(count));
            set_count(count);
            const bitmap actual = hold(olv_ml::rescale_rect(src.get(), c.dst_width, c.dst_height, c.left, c.top, right,
                                                            bottom, FILTER_BILINEAR));
            EXPECT_EQ(difference(expected.get(), actual.get()), "");
            // Whole-image cases also go through rescale, which takes no rectangle and must agree
            // with rescale_rect over the full source.
            if (c.right == 0) {
                const bitmap whole = hold(olv_ml::rescale(src.get(), c.dst_width, c.dst_height, FILTER_BILINEAR));
                EXPECT_EQ(difference(expected.get(), whole.get()), "");
            }
        }
    }
}

// The mask enlarged straight into the photo-sized mask equals the rescale
// pasted there; the rest of the destination is left as it was.
TEST_F(banded_rescale, rescale_into_equals_rescale_and_paste)
{
    const bitmap mask = photo(128, 128, 8, 11);
    // The areas are the whole destination, one inside it, the single pixel in the last column and
    // row, and a full-height strip that narrows the mask from 128 to 37 while raising it to 500.
    // The second leaves 29 rows above and 28 below, so counting top from the wrong end would show.
    const struct {
        int left, top, width, height;
    } areas[] = {{0, 0, 700, 500}, {13, 29, 611, 443}, {699, 499, 1, 1}, {100, 0, 37, 500}};
    for (const auto& area : areas) {
        SCOPED_TRACE(std::to_string(area.left) + "," + std::to_string(area.top) + " " + std::to_string(area.width) + "x"
                     + std::to_string(area.height));
        const bitmap expected = photo(700, 500, 8, 12);
        const bitmap scaled = hold(FreeImage_Rescale(mask.get(), area.width, area.height, FILTER_BILINEAR));
        // With an alpha above 255 FreeImage_Paste copies instead of blending, so the area holds
        // exactly the scaled bytes.
        ASSERT_TRUE(FreeImage_Paste(expected.get(), scaled.get(), area.left, area.top, 9001));
        for (const int count : counts) {
            SCOPED_TRACE("custom_core_count " + std::to_string(count));
            set_count(count);
            // Made anew for each count, since rescale_into writes in place and an earlier count's
            // correct result could hide a wrong one. Its seed is that of the expected picture, so
            // any byte changed outside the area is found too.
            const bitmap actual = photo(700, 500, 8, 12);
            ASSERT_TRUE(olv_ml::rescale_into(mask.get(), actual.get(), area.left, area.top, area.width, area.height,
                                             FILTER_BILINEAR));
            EXPECT_EQ(difference(expected.get(), actual.get()), "");
        }
    }
}

// Filters, depths and palettes it does not cover give FreeImage's result.
TEST_F(banded_rescale, hands_what_it_does_not_cover_to_freeimage)
{
    const bitmap colour = photo(120, 90, 32, 21);
    const bitmap bicubic = hold(FreeImage_Rescale(colour.get(), 50, 40, FILTER_BICUBIC));
    EXPECT_EQ(difference(bicubic.get(), hold(olv_ml::rescale(colour.get(), 50, 40, FILTER_BICUBIC)).get()), "");

    bitmap palette = photo(120, 90, 8, 22);
    RGBQUAD* entries = FreeImage_GetPalette(palette.get());
    for (int i = 0; i < 256; ++i) {
        // Three unlike ramps make the palette neither grey nor linear in brightness: index 100 is
        // red 155, green 50, blue 100. Weighting the indices as if they were grey values would
        // give another result.
        entries[i].rgbRed = BYTE(255 - i);
        entries[i].rgbGreen = BYTE(i / 2);
        entries[i].rgbBlue = BYTE(i);
    }
    const bitmap from_palette = hold(FreeImage_Rescale(palette.get(), 50, 40, FILTER_BILINEAR));
    EXPECT_EQ(difference(from_palette.get(), hold(olv_ml::rescale(palette.get(), 50, 40, FILTER_BILINEAR)).get()), "");

    const bitmap mask = photo(40, 40, 8, 23);
    const bitmap expected = photo(100, 100, 8, 24);
    const bitmap actual = photo(100, 100, 8, 24);
    // The fallback of rescale_into has to do both steps, scale with the other filter and place the
    // result, so the reference does them one by one.
    const bitmap scaled = hold(FreeImage_Rescale(mask.get(), 70, 60, FILTER_CATMULLROM));
    ASSERT_TRUE(FreeImage_Paste(expected.get(), scaled.get(), 5, 30, 9001));
    ASSERT_TRUE(olv_ml::rescale_into(mask.get(), actual.get(), 5, 30, 70, 60, FILTER_CATMULLROM));
    EXPECT_EQ(difference(expected.get(), actual.get()), "");
}

TEST_F(banded_rescale, refuses_areas_outside_the_images_and_empty_sizes)
{
    const bitmap src = photo(100, 80, 32, 31);
    // In turn: left below 0, right one past the width of 100, top equal to bottom, a width whose
    // 4-byte pixels overflow an int, a zero width and a null source.
    EXPECT_EQ(hold(olv_ml::rescale_rect(src.get(), 10, 10, -1, 0, 50, 50, FILTER_BILINEAR)).get(), nullptr);
    EXPECT_EQ(hold(olv_ml::rescale_rect(src.get(), 10, 10, 0, 0, 101, 50, FILTER_BILINEAR)).get(), nullptr);
    EXPECT_EQ(hold(olv_ml::rescale_rect(src.get(), 10, 10, 0, 30, 50, 30, FILTER_BILINEAR)).get(), nullptr);
    EXPECT_EQ(hold(olv_ml::rescale_rect(src.get(), 10, 10, 0, 0, INT_MAX, 50, FILTER_BILINEAR)).get(), nullptr);
    EXPECT_EQ(hold(olv_ml::rescale(src.get(), 0, 10, FILTER_BILINEAR)).get(), nullptr);
    EXPECT_EQ(hold(olv_ml::rescale(nullptr, 10, 10, FILTER_BILINEAR)).get(), nullptr);

    const bitmap mask = photo(20, 20, 8, 32);
    const bitmap dst = photo(50, 50, 8, 33);
    // A copy taken before the calls, because a refusal must come before the first write to the
    // destination.
    const bitmap before = hold(FreeImage_Clone(dst.get()));
    // 10 + 41 is 51, one column past the destination's 50.
    EXPECT_FALSE(olv_ml::rescale_into(mask.get(), dst.get(), 10, 10, 41, 20, FILTER_BILINEAR));
    EXPECT_FALSE(olv_ml::rescale_into(mask.get(), dst.get(), -1, 10, 20, 20, FILTER_BILINEAR));
    EXPECT_FALSE(olv_ml::rescale_into(mask.get(), dst.get(), 10, 10, 0, 20, FILTER_BILINEAR));
    EXPECT_FALSE(olv_ml::rescale_into(src.get(), dst.get(), 0, 0, 20, 20, FILTER_BILINEAR)); // depths differ
    EXPECT_EQ(difference(before.get(), dst.get()), "");
}

} // namespace
