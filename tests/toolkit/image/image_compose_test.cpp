// The alpha blend of 32-bit images and the crop of the 32-bit kinds.

#include "image_kinds_support.h"

#include "olv/core/simd_availability.h"
#include "olv/image/image_compose.h"
#include "olv/image/image_compose_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace kinds;

// Checks the alpha blend and the crop of 32-bit images against results worked out pixel by pixel
// in plain integer arithmetic. Small tables with literal expected values first pin down
// model_blend, and the later blend tests then use it as their reference on random pixels. The
// blends run into both output kinds, and the row kernels are also called directly, so a mismatch
// can be placed in the kernel or in the code around it. The crop tests compare each result with
// its source through word_at, which reads raw words.
class Compose : public core_count_fixture
{
};

// Returns the stored word with no bounds check and no format conversion. Callers must keep x and y
// inside the image and make sure that its pixels are 32 bits wide.
std::uint32_t word_at(const crossbreed& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

std::uint32_t word_at(const freeimage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.data_row(y))[x];
}

// The rule written out per channel, as the blend must compute it.
std::uint32_t model_blend(std::uint32_t f, std::uint32_t b)
{
    const std::uint32_t fa = f >> 24;
    const std::uint32_t ba = b >> 24;
    // Both divisions truncate, and the kernels must match that exactly. Alphas 128 and 128 give
    // 127 * 127 / 255 = 63, so the result is 255 - 63 = 192 (0xC0).
    std::uint32_t out = (255u - ((255u - fa) * (255u - ba)) / 255u) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t fc = (f >> shift) & 0xFFu;
        const std::uint32_t bc = (b >> shift) & 0xFFu;
        // The two weights add up to 255, so the quotient never exceeds 255 and cannot spill into
        // the next channel. The background's alpha has no part in the colour: even a fully
        // transparent background contributes its colour by 255 - fa.
        out |= ((fc * fa + bc * (255u - fa)) / 255u) << shift;
    }
    return out;
}

freeimage one_pixel(std::uint32_t value)
{
    freeimage image(1, 1, false);
    *reinterpret_cast<std::uint32_t*>(image.data_row(0)) = value;
    return image;
}

freeimage random_image(int width, int height, std::uint32_t seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same pixels on every run.
    // Alpha is random too, as the whole word is taken.
    std::mt19937 generator(seed);
    freeimage image(width, height, false);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<std::uint32_t>(generator());
        }
    }
    return image;
}

TEST_F(Compose, BlendOfSinglePixelsFollowsTheRule)
{
    struct row
    {
        const char* what;
        std::uint32_t foreground;
        std::uint32_t background;
        std::uint32_t expected;
    };
    // The background has alpha 0, yet its 40 still counts: 30680 / 255 truncates to 120.
    const std::uint32_t c128 = (200u * 128u + 40u * 127u) / 255u; // 120
    const row rows[] = {
        {"transparent over opaque keeps the background, alpha 255", 0x00FF00FFu, 0xFF102030u, 0xFF102030u},
        {"opaque gives the foreground", 0xFFA0B0C0u, 0xFF102030u, 0xFFA0B0C0u},
        {"opaque over transparent", 0xFFA0B0C0u, 0x00102030u, 0xFFA0B0C0u},
        {"alpha 128 over transparent", 0x80C8C8C8u, 0x00282828u, 0x80000000u | c128 << 16 | c128 << 8 | c128},
        {"alpha 128, f = 100 over opaque white", 0x80646464u, 0xFFFFFFFFu, 0xFFB1B1B1u},
        {"both transparent", 0x00000000u, 0x00000000u, 0x00000000u},
        {"alphas combine", 0x80FFFFFFu, 0x80000000u, 0xC0808080u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        crossbreed q;
        // The blend takes the background first, while model_blend takes the foreground first.
        olv::image_blend_alpha<olv::policy_alpha_mul>(one_pixel(r.background), one_pixel(r.foreground), q);
        ASSERT_EQ(q.width(), 1);
        EXPECT_EQ(word_at(q, 0, 0), r.expected);
        // The model is held to the same literal values, because the other blend tests trust it as
        // their reference.
        EXPECT_EQ(model_blend(r.foreground, r.background), r.expected);
        freeimage f;
        olv::image_blend_alpha<olv::policy_alpha_mul>(one_pixel(r.background), one_pixel(r.foreground), f);
        EXPECT_EQ(word_at(f, 0, 0), r.expected);
    }
}

TEST_F(Compose, BlendMatchesTheRuleOnEveryPixelAndBandSplit)
{
    // Widths around the four-pixel steps of the row kernel.
    for (int width : {1, 3, 4, 5, 17}) {
        // The seeds of the two images never coincide for these widths, so foreground and
        // background differ.
        const freeimage background = random_image(width, 13, 1u + width);
        const freeimage foreground = random_image(width, 13, 100u + width);
        // The 13 rows do not divide evenly by 2, 3 or 7, so the bands have unequal heights.
        for (int count : {1, 2, 3, 7}) {
            set_count(count);
            SCOPED_TRACE(testing::Message() << "width " << width << ", bands " << count);
            crossbreed q;
            freeimage f;
            olv::image_blend_alpha<olv::policy_alpha_mul>(background, foreground, q);
            olv::image_blend_alpha<olv::policy_alpha_mul>(background, foreground, f);
            ASSERT_EQ(q.width(), width);
            ASSERT_EQ(f.height(), 13);
            EXPECT_EQ(q.format(), QImage::Format_ARGB32);
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t expected = model_blend(word_at(foreground, x, y), word_at(background, x, y));
                    ASSERT_EQ(word_at(q, x, y), expected) << x << "," << y;
                    ASSERT_EQ(word_at(f, x, y), expected) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Compose, BlendOverColourRowsFollowTheirRules)
{
    // 23 pixels are five steps of four and a tail of three.
    const freeimage pixels = random_image(23, 1, 7u);
    const auto* p = reinterpret_cast<const std::uint32_t*>(pixels.data_row(0));
    std::vector<std::uint32_t> opaque(23);
    std::vector<std::uint32_t> kept(23);
    // The colour is passed with alpha 0 but the expectation uses 0xFFFFFFFF: without the keep flag
    // the colour counts as opaque, and so does every result.
    olv::detail::blend_over_colour_row(p, 0x00FFFFFFu, opaque.data(), 23, false);
    olv::detail::blend_over_colour_row(p, 0xFF000000u, kept.data(), 23, true);
    for (int i = 0; i < 23; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(opaque[i], model_blend(p[i], 0xFFFFFFFFu));
        EXPECT_EQ(opaque[i] >> 24, 255u);
        // With the flag set, the colour is blended but the pixel's own alpha stays. For example,
        // 0x80646464 over black gives 100 * 128 / 255 = 50, hence 0x80323232.
        EXPECT_EQ(kept[i], (model_blend(p[i], 0xFF000000u) & 0x00FFFFFFu) | (p[i] & 0xFF000000u));
    }
}

TEST_F(Compose, BothKernelBuildsFollowTheRuleForEveryAlphaPair)
{
    using olv::compose_kernels::blend_mode;
    // Every pair of foreground and background alphas, random colours, and a
    // length that leaves a tail for both builds.
    const std::size_t n = 256 * 256 + 5;
    std::mt19937 generator(42);
    std::vector<std::uint32_t> f(n);
    std::vector<std::uint32_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The low byte of i is the foreground alpha and the next byte the background alpha, so i =
        // 0x1280 pairs 0x80 with 0x12. The five extra pixels wrap round to foreground alphas 0 to
        // 4 over background alpha 0.
        f[i] = (static_cast<std::uint32_t>(i & 0xFF) << 24) | (generator() & 0x00FFFFFFu);
        b[i] = (static_cast<std::uint32_t>((i >> 8) & 0xFF) << 24) | (generator() & 0x00FFFFFFu);
    }
    const std::uint32_t colour = 0xFF3C7FD2u;
    struct row
    {
        const char* what;
        blend_mode mode;
        std::function<std::uint32_t(std::size_t)> expected;
    };
    const row rows[] = {
        {"over a row", blend_mode::blend_with_row, [&](std::size_t i) { return model_blend(f[i], b[i]); }},
        {"over a colour", blend_mode::blend_with_colour, [&](std::size_t i) { return model_blend(f[i], colour); }},
        {"over a colour, alpha kept", blend_mode::keep_with_colour,
            [&](std::size_t i) { return (model_blend(f[i], colour) & 0x00FFFFFFu) | (f[i] & 0xFF000000u); }},
    };
    // The AVX2 build may run only where the processor has those instructions. Elsewhere wide stays
    // zero and is not compared.
    const bool avx2 = olv::use_avx2_body();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint32_t> sse2(n);
        std::vector<std::uint32_t> wide(n);
        olv::compose_kernels::blend_row_sse2(f.data(), b.data(), colour, sse2.data(), n, r.mode);
        if (avx2) {
            olv::compose_kernels::blend_row_avx2(f.data(), b.data(), colour, wide.data(), n, r.mode);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t expected = r.expected(i);
            ASSERT_EQ(sse2[i], expected) << i;
            // blend_pixel takes a single background, whereas the row kernels get both the row and
            // the colour and choose by mode.
            const std::uint32_t background = r.mode == blend_mode::blend_with_row ? b[i] : colour;
            ASSERT_EQ(olv::compose_kernels::blend_pixel(f[i], background, r.mode), expected) << i;
            if (avx2) {
                ASSERT_EQ(wide[i], expected) << i;
            }
        }
    }
}

TEST_F(Compose, BlendScalesTheForegroundAndReplacesTheOutput)
{
    const freeimage background = random_image(8, 6, 3u);
    const freeimage foreground = random_image(4, 3, 4u);
    const freeimage scaled = foreground.scaled_bilinear(8, 6);

    // The outputs start out with stale contents: q has another size, f already has the right size
    // but holds other pixels. Neither old pixels nor old metadata may survive the blend.
    crossbreed q(2, 2, true);
    q.exif_tags["Make"] = "x";
    q.is_jpeg = true;
    freeimage f = random_image(8, 6, 5u);
    f.exif_tags["Make"] = "x";
    olv::image_blend_alpha<olv::policy_alpha_mul>(background, foreground, q);
    olv::image_blend_alpha<olv::policy_alpha_mul>(background, foreground, f);
    ASSERT_EQ(q.width(), 8);
    ASSERT_EQ(q.height(), 6);
    EXPECT_TRUE(q.exif_tags.empty());
    EXPECT_FALSE(q.is_jpeg);
    EXPECT_TRUE(f.exif_tags.empty());
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::uint32_t expected = model_blend(word_at(scaled, x, y), word_at(background, x, y));
            ASSERT_EQ(word_at(q, x, y), expected);
            ASSERT_EQ(word_at(f, x, y), expected);
        }
    }

    // An empty background leaves an empty output.
    olv::image_blend_alpha<olv::policy_alpha_mul>(freeimage(), foreground, q);
    // q still held the 8 x 6 result of the blend above, so a null image shows that it was cleared
    // and not merely left alone.
    EXPECT_TRUE(q.isNull());
}

TEST_F(Compose, BlendRefusesImagesOfAnotherDepthBeforeAnyBand)
{
    freeimage grey(4, 4, false);
    grey.set_bytes_per_pixel(1);
    const freeimage colour = random_image(4, 4, 9u);
    crossbreed q;
    // The grey image is tried in each position, so checking the depth of just one input would not
    // pass.
    EXPECT_ANY_THROW(olv::image_blend_alpha<olv::policy_alpha_mul>(grey, colour, q));
    EXPECT_ANY_THROW(olv::image_blend_alpha<olv::policy_alpha_mul>(colour, grey, q));
}

template <typename U>
void check_crop(const U& source, int x, int y, int w, int h, int expected_w, int expected_h)
{
    const olv::pixel_argb fill(0xFF000000u);
    const U crop = source.cropped(x, y, w, h, fill);
    ASSERT_EQ(width_of(crop), expected_w);
    ASSERT_EQ(height_of(crop), expected_h);
    EXPECT_TRUE(crop.exif_tags.empty());
    EXPECT_FALSE(crop.is_jpeg || crop.is_tiff || crop.is_raw);
    for (int i = 0; i < expected_h; ++i) {
        for (int j = 0; j < expected_w; ++j) {
            const int sx = x + j;
            const int sy = y + i;
            const bool inside = sx >= 0 && sy >= 0 && sx < width_of(source) && sy < height_of(source);
            // Outside the source the condition picks the fill before word_at could read out of
            // range. With x = -3 and y = -2, crop pixel (3, 2) is source pixel (0, 0), and the
            // columns and rows before it are fill.
            ASSERT_EQ(word_at(crop, j, i), inside ? word_at(source, sx, sy) : fill.value) << j << "," << i;
        }
    }
}

TEST_F(Compose, CropOfBothKindsTakesInsidePixelsAndFillsOutside)
{
    freeimage f = random_image(9, 7, 11u);
    // Converted before the tags and flags are set, so each kind then gets metadata of its own for
    // the crop to drop.
    crossbreed q = f.to_crossbreed();
    f.exif_tags["Make"] = "x";
    f.is_jpeg = true;
    q.exif_tags["Make"] = "x";
    q.is_tiff = true;
    struct row
    {
        const char* what;
        int x, y, w, h, expected_w, expected_h;
    };
    // A size of zero or less stands for the source's full size, not for what remains after the
    // offset: width 0 at x = 1 gives 9 columns, the last of them fill.
    const row rows[] = {
        {"inside", 2, 1, 4, 3, 4, 3},
        {"over the top-left corner", -3, -2, 5, 4, 5, 4},
        {"over the bottom-right corner", 6, 5, 6, 6, 6, 6},
        {"wholly outside", 20, 20, 3, 2, 3, 2},
        {"width 0 takes the source's", 1, 1, 0, 2, 9, 2},
        {"negative height takes the source's", 1, -1, 3, -5, 3, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        check_crop(f, r.x, r.y, r.w, r.h, r.expected_w, r.expected_h);
        check_crop(q, r.x, r.y, r.w, r.h, r.expected_w, r.expected_h);
    }
}

TEST_F(Compose, CropOfAPremultipliedCrossbreedReadsItAsArgb32)
{
    QImage premultiplied(3, 2, QImage::Format_ARGB32_Premultiplied);
    // fill stores this word as it is, so 100, 50 and 20 are already multiplied by alpha 128. Read
    // as plain ARGB32, red becomes about 100 * 255 / 128 = 199, which a crop that copied raw words
    // would miss.
    premultiplied.fill(qRgba(100, 50, 20, 128));
    const crossbreed source(premultiplied);
    const crossbreed crop = source.cropped(0, 0, 2, 2, olv::pixel_argb(0u));
    const QImage expected = premultiplied.convertToFormat(QImage::Format_ARGB32);
    // Must hold before the next check, since word_at ignores the format and would compare words of
    // different meaning.
    ASSERT_EQ(crop.format(), QImage::Format_ARGB32);
    EXPECT_EQ(word_at(crop, 1, 1), expected.pixel(1, 1));
}

} // namespace
