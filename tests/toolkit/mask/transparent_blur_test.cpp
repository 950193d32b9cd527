// The blur next to transparent pixels (8-bit masks and 32-bit images) and
// the soft 32-bit shrink: every build against the scalar model in
// support/transparent_blur_model (which knows, for a build and a band count,
// which 32-bit results round and which truncate), the worked numbers of the
// filter, the rule that a pixel of alpha 0 is never changed, the members,
// their messages and the dispatcher assertions.

#include "olv/core/exception.h"
#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_shrink.h"
#include "olv/mask/mask_transparent_blur.h"
#include "olv/core/simd_availability.h"

#include "support/address_space.h"
#include "support/filter_model.h"
#include "support/mask_test_support.h"
#include "support/transparent_blur_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fm = filter_model;
namespace tbm = transparent_blur_model;

using mask_image = olv::image_unified<olv::image_simple<1>>;
using simple4_image = olv::image_unified<olv::image_simple<4>>;
using crossbreed_image = olv::image_unified<olv::image_crossbreed>;
using freeimage_image = olv::image_unified<olv::image_freeimage>;
using int_store = olv::global_storage<std::string, int>;

const char* const core_key = "custom_core_count";
const char* const depth_message = "ERROR: blur_transparent_adjacent currently only available for a bpp of 4.";

using mask_test::from_freeimage32;
using mask_test::from_mask;
using mask_test::from_qimage;
using mask_test::from_simple4;
using mask_test::have_avx2;
using mask_test::to_crossbreed;
using mask_test::to_freeimage32;
using mask_test::to_mask;
using mask_test::to_simple4;

class TransparentBlur : public mask_test::core_count_test
{
};

const fm::build all_builds[] = {fm::build::sse2, fm::build::avx2};
const int all_band_counts[] = {1, 2, 3, 7};

// ---------------------------------------------------------------------------
// Conversions between the images and the model's planes

const unsigned char padding_byte = 0xAB;

// An 8-bit FreeImage bitmap (rows padded to 4 bytes) holding the plane; the
// padding bytes are set to padding_byte.
freeimage_image to_freeimage8(const fm::plane8& plane)
{
    freeimage_image image(plane.width, plane.height, false);
    image.set_bytes_per_pixel(1);
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(image.data_row(y), &plane.pixels[static_cast<std::size_t>(y) * plane.width],
            static_cast<std::size_t>(plane.width));
        std::memset(image.data_row(y) + plane.width, padding_byte,
            static_cast<std::size_t>(image.bytes_per_line() - plane.width));
    }
    return image;
}

// The pixels of an 8-bit FreeImage bitmap; counts padding bytes that
// changed.
fm::plane8 from_freeimage8(const freeimage_image& image, int* changed_padding)
{
    fm::plane8 plane(image.width(), image.height());
    int changed = 0;
    for (int y = 0; y < plane.height; ++y) {
        const unsigned char* row = image.data_row(y);
        std::memcpy(&plane.pixels[static_cast<std::size_t>(y) * plane.width], row, static_cast<std::size_t>(plane.width));
        for (int x = plane.width; x < image.bytes_per_line(); ++x) {
            changed += row[x] != padding_byte ? 1 : 0;
        }
    }
    *changed_padding = changed;
    return plane;
}

// ---------------------------------------------------------------------------
// Builds by name

enum class kind8
{
    simple1,
    freeimage,
};

const char* kind8_name(kind8 k)
{
    return k == kind8::simple1 ? "simple1" : "freeimage";
}

// The 8-bit build of one kind, called directly; checks that the padding of
// a FreeImage bitmap stays as it was.
fm::plane8 blur_w8(kind8 k, fm::build b, const fm::plane8& input, int radius)
{
    const bool avx2 = b == fm::build::avx2;
    if (k == kind8::simple1) {
        mask_image image = to_mask(input);
        (avx2 ? olv::blur_transparent_adjacent_bpp1_avx2_simple1 : olv::blur_transparent_adjacent_bpp1_sse2_simple1)(
            image, radius);
        return from_mask(image);
    }
    freeimage_image image = to_freeimage8(input);
    (avx2 ? olv::blur_transparent_adjacent_bpp1_avx2_freeimage : olv::blur_transparent_adjacent_bpp1_sse2_freeimage)(
        image, radius);
    int changed = 0;
    fm::plane8 result = from_freeimage8(image, &changed);
    EXPECT_EQ(0, changed) << "row padding changed";
    return result;
}

enum class kind32
{
    simple4,
    crossbreed,
    freeimage,
};

const char* kind32_name(kind32 k)
{
    return k == kind32::simple4 ? "simple4" : (k == kind32::crossbreed ? "crossbreed" : "freeimage");
}

const kind32 all_kinds32[] = {kind32::simple4, kind32::crossbreed, kind32::freeimage};

enum class filter32
{
    blur,
    shrink,
};

// The 32-bit build of one kind and filter, called directly.
fm::plane32 run_argb(kind32 k, fm::build b, filter32 f, const fm::plane32& input, int radius)
{
    const bool avx2 = b == fm::build::avx2;
    const bool blur = f == filter32::blur;
    if (k == kind32::simple4) {
        simple4_image image = to_simple4(input);
        if (blur) {
            (avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_simple4 : olv::blur_transparent_adjacent_bpp4_sse2_simple4)(
                image, radius);
        } else {
            (avx2 ? olv::shrink_from_transparent_bpp4_avx2_simple4 : olv::shrink_from_transparent_bpp4_sse2_simple4)(
                image, radius);
        }
        return from_simple4(image);
    }
    if (k == kind32::crossbreed) {
        crossbreed_image image = to_crossbreed(input);
        if (blur) {
            (avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_crossbreed
                  : olv::blur_transparent_adjacent_bpp4_sse2_crossbreed)(image, radius);
        } else {
            (avx2 ? olv::shrink_from_transparent_bpp4_avx2_crossbreed
                  : olv::shrink_from_transparent_bpp4_sse2_crossbreed)(image, radius);
        }
        return from_qimage(image);
    }
    freeimage_image image = to_freeimage32(input);
    if (blur) {
        (avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_freeimage : olv::blur_transparent_adjacent_bpp4_sse2_freeimage)(
            image, radius);
    } else {
        (avx2 ? olv::shrink_from_transparent_bpp4_avx2_freeimage : olv::shrink_from_transparent_bpp4_sse2_freeimage)(
            image, radius);
    }
    return from_freeimage32(image);
}

// Reports a difference; returns false once too many cases have failed, so
// that a broken build does not flood the log.
bool report(const std::string& difference, int& failures)
{
    if (difference.empty()) {
        return true;
    }
    ADD_FAILURE() << difference;
    return ++failures < 8;
}

// Masks with runs of 0, 255 and partial values.
fm::plane8 run_mask(int width, int height, std::uint32_t seed)
{
    return tbm::random_alpha_image(width, height, seed).channel(3);
}

// Every alpha 255, random colours.
fm::plane32 opaque_image(int width, int height, std::uint32_t seed)
{
    fm::plane32 image = fm::random_plane32(width, height, seed);
    for (auto& pixel : image.pixels) {
        pixel |= 0xFF000000u;
    }
    return image;
}

// The colours of every pixel stay as they were.
void expect_colours_kept(const fm::plane32& input, const fm::plane32& result)
{
    for (std::size_t i = 0; i < input.pixels.size(); ++i) {
        ASSERT_EQ(input.pixels[i] & 0x00FFFFFFu, result.pixels[i] & 0x00FFFFFFu) << "colour of pixel " << i;
    }
}

// ---------------------------------------------------------------------------
// 8-bit model tables: the same result for both builds, both kinds and every
// band count.

void check_mask_table(fm::build b)
{
    int failures = 0;
    std::uint32_t seed = 1;
    std::vector<std::pair<int, int>> sizes;
    for (int w : {1, 2, 7, 16, 33, 67}) {
        for (int h : {1, 2, 7, 9, 16, 23}) {
            sizes.push_back({w, h});
        }
    }
    sizes.push_back({300, 9});
    sizes.push_back({41, 90});
    for (const auto& size : sizes) {
        for (int radius : {1, 2, 5, 20, 41, 70}) {
            for (int content = 0; content < 3; ++content) {
                fm::plane8 input;
                if (content == 0) {
                    input = run_mask(size.first, size.second, seed++);
                } else if (content == 1) {
                    input = fm::random_plane8(size.first, size.second, seed++);
                } else {
                    input = fm::plane8(size.first, size.second, 255);
                }
                const fm::plane8 expected = tbm::blur_w8(input, radius);
                for (int bands : all_band_counts) {
                    int_store::set(core_key, bands);
                    for (kind8 k : {kind8::simple1, kind8::freeimage}) {
                        SCOPED_TRACE(::testing::Message()
                                     << kind8_name(k) << " " << fm::build_name(b) << " bands " << bands << " "
                                     << size.first << "x" << size.second << " r " << radius << " content " << content);
                        if (!report(fm::first_difference(expected, blur_w8(k, b, input, radius)), failures)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(TransparentBlur, MaskSse2MatchesModel)
{
    check_mask_table(fm::build::sse2);
}

TEST_F(TransparentBlur, MaskAvx2MatchesModel)
{
    SKIP_WITHOUT_AVX2();
    check_mask_table(fm::build::avx2);
}

// ---------------------------------------------------------------------------
// 32-bit model tables: every kind against the model of its build and band
// count; the soft shrink gives exactly the blur's pixels.

void check_colour_table(fm::build b)
{
    int failures = 0;
    std::uint32_t seed = 100;
    std::vector<std::pair<int, int>> sizes;
    for (int w : {1, 10, 16, 20, 31, 32, 33, 40, 67, 100}) {
        for (int h : {1, 5, 8, 13, 16, 17, 24, 30}) {
            sizes.push_back({w, h});
        }
    }
    sizes.push_back({517, 21});
    sizes.push_back({300, 70});
    for (const auto& size : sizes) {
        for (int radius : {1, 2, 5, 9, 20}) {
            for (int content = 0; content < 2; ++content) {
                const fm::plane32 input = content == 0 ? tbm::random_alpha_image(size.first, size.second, seed++)
                                                       : opaque_image(size.first, size.second, seed++);
                for (int bands : all_band_counts) {
                    int_store::set(core_key, bands);
                    const tbm::path_plan plan(b, bands);
                    const fm::plane32 expected = tbm::blur_argb(input, radius, plan);
                    for (kind32 k : all_kinds32) {
                        SCOPED_TRACE(::testing::Message()
                                     << kind32_name(k) << " " << fm::build_name(b) << " bands " << bands << " "
                                     << size.first << "x" << size.second << " r " << radius
                                     << (content == 0 ? " runs" : " opaque"));
                        const fm::plane32 blurred = run_argb(k, b, filter32::blur, input, radius);
                        if (!report(fm::first_difference(expected, blurred), failures)) {
                            return;
                        }
                        const fm::plane32 shrunk = run_argb(k, b, filter32::shrink, input, radius);
                        if (!report(fm::first_difference(blurred, shrunk), failures)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(TransparentBlur, ColourSse2MatchesModel)
{
    check_colour_table(fm::build::sse2);
}

TEST_F(TransparentBlur, ColourAvx2MatchesModel)
{
    SKIP_WITHOUT_AVX2();
    check_colour_table(fm::build::avx2);
}

// The vector parts in numbers, r = 1, 40 x 20, one band: rows alternate
// alpha 161 (even) and 255 (odd); the row pass gives 67 and 255 in every
// build. A column window then sums 67 + 255 + 67 = 389 (stretch 4.66) around
// an odd row and 255 + 67 + 255 = 577 (129.83) around an even one (the first
// and last rows repeat themselves). Columns 0-31 are the vector part of both
// builds and round; columns 32-39 truncate.
TEST_F(TransparentBlur, ColourVectorPartsRoundAndTheRestTruncates)
{
    set_count(1);
    fm::plane32 input = fm::random_plane32(40, 20, 5);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            input.at(x, y) = (input.at(x, y) & 0x00FFFFFFu) | (y % 2 == 0 ? 161u << 24 : 255u << 24);
        }
    }
    for (fm::build b : all_builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        const fm::plane32 rows = tbm::rows_argb(input, 1, tbm::path_plan(b, 1));
        ASSERT_EQ(67u, rows.at(0, 0) >> 24);
        ASSERT_EQ(255u, rows.at(0, 1) >> 24);
        for (kind32 k : all_kinds32) {
            SCOPED_TRACE(::testing::Message() << kind32_name(k) << " " << fm::build_name(b));
            const fm::plane32 result = run_argb(k, b, filter32::blur, input, 1);
            for (int y = 0; y < 20; ++y) {
                const bool low = y == 0 || (y % 2 == 1 && y != 19);
                for (int x = 0; x < 40; ++x) {
                    const std::uint32_t expected = low ? (x < 32 ? 5u : 4u) : (x < 32 ? 130u : 129u);
                    ASSERT_EQ(expected, result.at(x, y) >> 24) << "(" << x << ", " << y << ")";
                }
            }
            expect_colours_kept(input, result);
        }
    }
}

// AVX2 rows in numbers, r = 9, opaque 40 x 20, one band: a full window
// gives 254.99998, so the groups of 8 rows at 0 and 8 (8 * floor(19 / 8) - 8
// = 8) round to 255 and rows 16-19 truncate to 254.
TEST_F(TransparentBlur, ColourAvx2RowGroups)
{
    SKIP_WITHOUT_AVX2();
    set_count(1);
    const fm::plane32 input = opaque_image(40, 20, 6);
    const fm::plane32 rows = tbm::rows_argb(input, 9, tbm::path_plan(fm::build::avx2, 1));
    for (int y = 0; y < 20; ++y) {
        ASSERT_EQ(y < 16 ? 255u : 254u, rows.at(0, y) >> 24) << "model row pass, row " << y;
    }
    const fm::plane32 sse2_rows = tbm::rows_argb(input, 9, tbm::path_plan(fm::build::sse2, 1));
    ASSERT_EQ(254u, sse2_rows.at(0, 0) >> 24);
    const fm::plane32 expected = tbm::blur_argb(input, 9, tbm::path_plan(fm::build::avx2, 1));
    EXPECT_NE("", fm::first_difference(tbm::blur_argb(input, 9, tbm::path_plan(fm::build::sse2, 1)), expected));
    for (kind32 k : all_kinds32) {
        SCOPED_TRACE(kind32_name(k));
        EXPECT_EQ("", fm::first_difference(expected, run_argb(k, fm::build::avx2, filter32::blur, input, 9)));
    }
}

// ---------------------------------------------------------------------------
// Worked numbers of the 8-bit form, through the member and both builds of
// both kinds (all give the same result).

struct mask_case
{
    std::string name;
    fm::plane8 input;
    int radius;
    fm::plane8 expected;
};

std::vector<mask_case> mask_cases()
{
    std::vector<mask_case> cases;
    {
        // A single 255 in a mask of 0: row mean 85, column stretch below 0.
        fm::plane8 input(7, 7, 0);
        input.at(3, 3) = 255;
        cases.push_back({"single pixel, r = 1", input, 1, fm::plane8(7, 7, 0)});
    }
    for (int r : {1, 2}) {
        // Left half 0, right half 255: 85, 255 (r = 1); 51, 153, 255 (r = 2).
        const int profile_1[] = {85, 255, 255, 255, 255, 255};
        const int profile_2[] = {51, 153, 255, 255, 255, 255};
        fm::plane8 input(12, 9, 0);
        fm::plane8 expected(12, 9, 0);
        fm::plane8 input_t(9, 12, 0);
        fm::plane8 expected_t(9, 12, 0);
        for (int y = 0; y < 9; ++y) {
            for (int x = 6; x < 12; ++x) {
                const int level = r == 1 ? profile_1[x - 6] : profile_2[x - 6];
                input.at(x, y) = 255;
                expected.at(x, y) = static_cast<std::uint8_t>(level);
                input_t.at(y, x) = 255;
                expected_t.at(y, x) = static_cast<std::uint8_t>(level);
            }
        }
        cases.push_back({"vertical edge, r = " + std::to_string(r), input, r, expected});
        cases.push_back({"horizontal edge, r = " + std::to_string(r), input_t, r, expected_t});
    }
    for (int r : {1, 2}) {
        // Uniform v without zeros becomes 2v - 255, clamped.
        cases.push_back({"uniform 200, r = " + std::to_string(r), fm::plane8(9, 5, 200), r, fm::plane8(9, 5, 145)});
        cases.push_back({"uniform 128, r = " + std::to_string(r), fm::plane8(9, 5, 128), r, fm::plane8(9, 5, 1)});
        cases.push_back({"uniform 127, r = " + std::to_string(r), fm::plane8(9, 5, 127), r, fm::plane8(9, 5, 0)});
    }
    for (int r : {1, 5, 100}) {
        cases.push_back({"all 0, r = " + std::to_string(r), fm::plane8(6, 6, 0), r, fm::plane8(6, 6, 0)});
    }
    for (int r : {1, 2, 3, 10, 21}) {
        cases.push_back({"opaque, r = " + std::to_string(r), fm::plane8(35, 9, 255), r, fm::plane8(35, 9, 255)});
    }
    for (int r : {20, 23, 27, 30, 41}) {
        // The row product is just below 255 (254), the column pass gives 252.
        cases.push_back({"opaque, r = " + std::to_string(r), fm::plane8(35, 9, 255), r, fm::plane8(35, 9, 252)});
    }
    {
        // A vertical line of 255 one pixel wide: row mean 51, then 0.
        fm::plane8 input(9, 8, 0);
        for (int y = 0; y < 8; ++y) {
            input.at(4, y) = 255;
        }
        cases.push_back({"vertical line, r = 2", input, 2, fm::plane8(9, 8, 0)});
    }
    {
        // A 2 between zeros: row mean 0, so it keeps its value.
        fm::plane8 input(5, 5, 0);
        input.at(2, 2) = 2;
        cases.push_back({"mean truncated to 0, r = 1", input, 1, input});
    }
    {
        // One row: 2v - 255 for a uniform row of v.
        cases.push_back({"one row of 200, r = 1", fm::plane8(30, 1, 200), 1, fm::plane8(30, 1, 145)});
        cases.push_back({"one row of 100, r = 1", fm::plane8(30, 1, 100), 1, fm::plane8(30, 1, 0)});
    }
    return cases;
}

TEST_F(TransparentBlur, MaskWorkedNumbers)
{
    const std::vector<mask_case> cases = mask_cases();
    for (const mask_case& c : cases) {
        ASSERT_EQ("", fm::first_difference(c.expected, tbm::blur_w8(c.input, c.radius))) << "model: " << c.name;
    }
    for (int bands : {1, 3, 7}) {
        set_count(bands);
        for (const mask_case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", bands " << bands);
            mask_image member = to_mask(c.input);
            member.blur_transparent_adjacent(c.radius);
            EXPECT_EQ("", fm::first_difference(c.expected, from_mask(member)));
            for (fm::build b : all_builds) {
                if (b == fm::build::avx2 && !have_avx2()) {
                    continue;
                }
                for (kind8 k : {kind8::simple1, kind8::freeimage}) {
                    SCOPED_TRACE(::testing::Message() << kind8_name(k) << " " << fm::build_name(b));
                    EXPECT_EQ("", fm::first_difference(c.expected, blur_w8(k, b, c.input, c.radius)));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Worked numbers and the alpha-0 rule of the 32-bit form, for both builds,
// every kind, both filters and every band count: the results below do not
// depend on the rounding.

void expect_every_path(const fm::plane32& input, int radius, const std::function<void(const fm::plane32&)>& check)
{
    for (fm::build b : all_builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        for (int bands : all_band_counts) {
            int_store::set(core_key, bands);
            for (kind32 k : all_kinds32) {
                for (filter32 f : {filter32::blur, filter32::shrink}) {
                    SCOPED_TRACE(::testing::Message() << kind32_name(k) << " " << fm::build_name(b) << " bands "
                                                      << bands << (f == filter32::blur ? " blur" : " shrink"));
                    const fm::plane32 result = run_argb(k, b, f, input, radius);
                    EXPECT_EQ("", fm::first_difference(tbm::blur_argb(input, radius, tbm::path_plan(b, bands)), result));
                    check(result);
                }
            }
        }
    }
}

TEST_F(TransparentBlur, ColourFullWindowsStayOpaqueForRadiusOne)
{
    const fm::plane32 input = opaque_image(45, 18, 7);
    expect_every_path(input, 1, [&](const fm::plane32& result) {
        for (std::size_t i = 0; i < result.pixels.size(); ++i) {
            ASSERT_EQ(0xFFu, result.pixels[i] >> 24) << "pixel " << i;
        }
        expect_colours_kept(input, result);
    });
}

// Left half alpha 0, right half alpha 255, r = 2: the row pass gives 51,
// 153, 255, ..., the column pass 0, 51, 255, ... from the first opaque
// column; the transparent half and every colour stay as they were.
TEST_F(TransparentBlur, ColourEdgeProfile)
{
    fm::plane32 input = fm::random_plane32(40, 11, 8);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 40; ++x) {
            input.at(x, y) = (input.at(x, y) & 0x00FFFFFFu) | (x < 20 ? 0u : 0xFF000000u);
        }
    }
    const fm::plane32 rows = tbm::rows_argb(input, 2, tbm::path_plan(fm::build::sse2, 1));
    EXPECT_EQ(51u, rows.at(20, 3) >> 24);
    EXPECT_EQ(153u, rows.at(21, 3) >> 24);
    EXPECT_EQ(255u, rows.at(22, 3) >> 24);
    expect_every_path(input, 2, [&](const fm::plane32& result) {
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 40; ++x) {
                const std::uint32_t expected = x < 20 ? input.at(x, y) >> 24 : (x == 20 ? 0u : (x == 21 ? 51u : 255u));
                ASSERT_EQ(expected, result.at(x, y) >> 24) << "(" << x << ", " << y << ")";
            }
        }
        expect_colours_kept(input, result);
    });
}

// A pixel of alpha 0 inside an opaque area keeps alpha 0 and its colour
// although its column window is well above half opaque, whether its column
// is in a vector part (x = 5) or not (x = 36 with one band).
TEST_F(TransparentBlur, TransparentPixelBetweenOpaqueOnesStaysUnchanged)
{
    fm::plane32 input = opaque_image(40, 12, 9);
    input.at(5, 6) = 0x00123456u;
    input.at(36, 6) = 0x00654321u;
    // Its column window: four rows of 255 and its own 0, 1020 > d = 637.
    EXPECT_GT(tbm::stretch(4 * 255, 2, false), 0);
    expect_every_path(input, 2, [&](const fm::plane32& result) {
        EXPECT_EQ(0x00123456u, result.at(5, 6));
        EXPECT_EQ(0x00654321u, result.at(36, 6));
        EXPECT_EQ(0xFFu, result.at(20, 1) >> 24);
    });
}

// A vertical line of alpha 255, one pixel wide, in an image of alpha 0,
// r = 2: its row sum 255 is below d = 637, so the row pass gives it alpha 0,
// and the column pass (its own alpha is 255) gives it stretch(0) = 0, in a
// vector column (x = 3) and in a remaining column (x = 37 with one band)
// alike. The colours stay.
TEST_F(TransparentBlur, OnePixelLineBecomesTransparentInEveryColumn)
{
    fm::plane32 input = fm::random_plane32(40, 10, 10);
    for (auto& pixel : input.pixels) {
        pixel &= 0x00FFFFFFu;
    }
    for (int y = 0; y < 10; ++y) {
        input.at(3, y) |= 0xFF000000u;
        input.at(37, y) |= 0xFF000000u;
    }
    expect_every_path(input, 2, [&](const fm::plane32& result) {
        EXPECT_EQ("", fm::first_difference(input.channel(0), result.channel(0)));
        for (std::size_t i = 0; i < result.pixels.size(); ++i) {
            ASSERT_EQ(0u, result.pixels[i] >> 24) << "pixel " << i;
        }
        expect_colours_kept(input, result);
    });
}

// An image one pixel high is processed in every column, its only row
// included; so is one pixel wide.
TEST_F(TransparentBlur, ColourSingleRowAndColumn)
{
    fm::plane32 row = opaque_image(50, 1, 11);
    for (int x = 0; x < 50; ++x) {
        row.at(x, 0) = (row.at(x, 0) & 0x00FFFFFFu) | (static_cast<std::uint32_t>(100 + 3 * x) << 24);
    }
    expect_every_path(row, 1, [&](const fm::plane32& result) {
        for (int x = 0; x < 50; ++x) {
            ASSERT_NE(row.at(x, 0) >> 24, result.at(x, 0) >> 24) << "column " << x;
        }
    });
    fm::plane32 column(1, 30);
    for (int y = 0; y < 30; ++y) {
        column.at(0, y) = (static_cast<std::uint32_t>(90 + 5 * y) << 24) | 0x00ABCDEFu;
    }
    expect_every_path(column, 3, [&](const fm::plane32& result) { expect_colours_kept(column, result); });
}

// ---------------------------------------------------------------------------
// Radii and sizes

// Radii far beyond the image are clamped to 4,210,751 (every window sum
// still fits 32 bits) and cost O(line) per line.
TEST_F(TransparentBlur, HugeRadiiAreClamped)
{
    set_count(2);
    const fm::plane8 mask = run_mask(37, 19, 12);
    const fm::plane32 colour = tbm::random_alpha_image(37, 19, 13);
    for (fm::build b : all_builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        const tbm::path_plan plan(b, 2);
        for (int r : {100, 4210751, 4210752, INT_MAX}) {
            SCOPED_TRACE(::testing::Message() << fm::build_name(b) << " r " << r);
            const fm::plane8 expected_mask = tbm::blur_w8(mask, r);
            EXPECT_EQ("", fm::first_difference(expected_mask, blur_w8(kind8::simple1, b, mask, r)));
            EXPECT_EQ("", fm::first_difference(expected_mask, blur_w8(kind8::freeimage, b, mask, r)));
            const fm::plane32 expected = tbm::blur_argb(colour, r, plan);
            for (kind32 k : all_kinds32) {
                SCOPED_TRACE(kind32_name(k));
                EXPECT_EQ("", fm::first_difference(expected, run_argb(k, b, filter32::blur, colour, r)));
            }
        }
        EXPECT_EQ("", fm::first_difference(tbm::blur_argb(colour, 4210751, plan),
                          run_argb(kind32::simple4, b, filter32::shrink, colour, INT_MAX)));
    }
}

// Empty images: nothing happens, nothing is thrown.
TEST_F(TransparentBlur, EmptyImagesAreLeftAlone)
{
    for (fm::build b : all_builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        const bool avx2 = b == fm::build::avx2;
        SCOPED_TRACE(fm::build_name(b));
        mask_image empty_mask;
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp1_avx2_simple1
                              : olv::blur_transparent_adjacent_bpp1_sse2_simple1)(empty_mask, 3));
        mask_image flat(0, 7, false);
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp1_avx2_simple1
                              : olv::blur_transparent_adjacent_bpp1_sse2_simple1)(flat, 3));
        EXPECT_EQ(7, flat.height);
        simple4_image empty4(5, 0, false);
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_simple4
                              : olv::blur_transparent_adjacent_bpp4_sse2_simple4)(empty4, 3));
        EXPECT_NO_THROW((avx2 ? olv::shrink_from_transparent_bpp4_avx2_simple4
                              : olv::shrink_from_transparent_bpp4_sse2_simple4)(empty4, 3));
        crossbreed_image null_image;
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_crossbreed
                              : olv::blur_transparent_adjacent_bpp4_sse2_crossbreed)(null_image, 3));
        EXPECT_TRUE(null_image.isNull());
        freeimage_image no_bitmap;
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp4_avx2_freeimage
                              : olv::blur_transparent_adjacent_bpp4_sse2_freeimage)(no_bitmap, 3));
        EXPECT_NO_THROW((avx2 ? olv::blur_transparent_adjacent_bpp1_avx2_freeimage
                              : olv::blur_transparent_adjacent_bpp1_sse2_freeimage)(no_bitmap, 3));
    }
    mask_image empty_mask;
    EXPECT_NO_THROW(empty_mask.blur_transparent_adjacent(2));
    EXPECT_EQ(0, empty_mask.width);
}

// ---------------------------------------------------------------------------
// Members, messages and dispatch

// Radius 0 or less: nothing at all, for every member and kind, also for
// depths the member refuses otherwise.
TEST_F(TransparentBlur, RadiusBelowOneDoesNothing)
{
    const fm::plane8 mask = run_mask(10, 6, 14);
    const fm::plane32 colour = tbm::random_alpha_image(10, 6, 15);
    for (int r : {0, -1, INT_MIN}) {
        SCOPED_TRACE(r);
        mask_image m = to_mask(mask);
        EXPECT_NO_THROW(m.blur_transparent_adjacent(r));
        EXPECT_NO_THROW(olv::blur_transparent_adjacent_bpp1(m, r));
        EXPECT_EQ("", fm::first_difference(mask, from_mask(m)));

        simple4_image s = to_simple4(colour);
        EXPECT_NO_THROW(s.blur_transparent_adjacent(r));
        EXPECT_NO_THROW(olv::blur_transparent_adjacent_bpp4(s, r));
        EXPECT_NO_THROW(olv::shrink_from_transparent_bpp4(s, r));
        EXPECT_EQ("", fm::first_difference(colour, from_simple4(s)));

        crossbreed_image q = to_crossbreed(colour);
        EXPECT_NO_THROW(q.blur_transparent_adjacent(r));
        EXPECT_NO_THROW(olv::shrink_from_transparent_bpp4(q, r));
        EXPECT_EQ("", fm::first_difference(colour, from_qimage(q)));

        freeimage_image f = to_freeimage32(colour);
        EXPECT_NO_THROW(f.blur_transparent_adjacent(r));
        EXPECT_NO_THROW(olv::shrink_from_transparent_bpp4(f, r));
        EXPECT_EQ("", fm::first_difference(colour, from_freeimage32(f)));

        freeimage_image rgb(4, 4, false);
        rgb.set_bytes_per_pixel(3);
        EXPECT_NO_THROW(rgb.blur_transparent_adjacent(r));
        crossbreed_image rgb_q(QImage(4, 4, QImage::Format_RGB888));
        EXPECT_NO_THROW(rgb_q.blur_transparent_adjacent(r));
    }
}

// Depths other than 1 and 4 bytes per pixel throw the member's message
// (also on standard error) and keep their pixels.
TEST_F(TransparentBlur, OtherDepthsThrowTheMessage)
{
    auto expect_message = [](const char* what, const std::function<void()>& call) {
        SCOPED_TRACE(what);
        ::testing::internal::CaptureStderr();
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const olv::exception& e) {
            EXPECT_EQ(std::string(depth_message), e.what());
        }
        EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(std::string(depth_message) + "\n"));
    };

    for (int bpp : {3, 2, 8}) {
        freeimage_image image = to_freeimage32(tbm::random_alpha_image(6, 5, 16));
        image.set_bytes_per_pixel(bpp);
        ASSERT_EQ(bpp, image.bytes_per_pixel());
        auto bytes_of = [&image] {
            return std::vector<unsigned char>(image.data_row(0), image.data_row(0) + image.bytes_per_line() * 5);
        };
        const std::vector<unsigned char> before = bytes_of();
        expect_message(("FreeImage bpp " + std::to_string(bpp)).c_str(), [&] { image.blur_transparent_adjacent(2); });
        EXPECT_EQ(before, bytes_of());
    }
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB16}) {
        crossbreed_image image(QImage(6, 4, format));
        image.fill(Qt::green);
        const QImage before = image.copy();
        expect_message("crossbreed", [&] { image.blur_transparent_adjacent(1); });
        EXPECT_EQ(before, static_cast<const QImage&>(image));
    }
    // The 32-bit kinds' shrink member keeps refusing them.
    simple4_image colour(3, 3, false);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(colour.shrink_from_transparent(1), olv::exception);
    ::testing::internal::GetCapturedStderr();
}

void expect_assertion(const std::function<void()>& call, const std::string& expression, const std::string& function)
{
    try {
        call();
        ADD_FAILURE() << "no assertion";
    } catch (const std::string& text) {
        EXPECT_EQ(0u, text.find("assert \"" + expression + "\" failed at ")) << text;
        const std::string tail = " in " + function + "\n";
        ASSERT_GE(text.size(), tail.size()) << text;
        EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
    }
}

// A direct dispatcher call on an image of the wrong depth fails its
// assertion, before the radius is tested.
TEST_F(TransparentBlur, DispatcherAssertionsNameTheDispatcher)
{
    freeimage_image photo(4, 4, false);
    freeimage_image grey_photo(4, 4, false);
    grey_photo.set_bytes_per_pixel(1);
    crossbreed_image grey(QImage(4, 4, QImage::Format_Grayscale8));
    for (int r : {3, 0}) {
        SCOPED_TRACE(r);
        expect_assertion([&] { olv::blur_transparent_adjacent_bpp1(photo, r); }, "img.bytes_per_pixel()==1",
            "void olv::blur_transparent_adjacent_bpp1(olv::image_unified<olv::image_freeimage> &, int)");
        expect_assertion([&] { olv::blur_transparent_adjacent_bpp4(grey_photo, r); }, "img.bytes_per_pixel()==4",
            "void olv::blur_transparent_adjacent_bpp4(olv::image_unified<olv::image_freeimage> &, int)");
        expect_assertion([&] { olv::blur_transparent_adjacent_bpp4(grey, r); }, "img.bytes_per_pixel()==4",
            "void olv::blur_transparent_adjacent_bpp4(olv::image_unified<olv::image_crossbreed> &, int)");
        expect_assertion([&] { olv::shrink_from_transparent_bpp4(grey, r); }, "img.bytes_per_pixel()==4",
            "void olv::shrink_from_transparent_bpp4(olv::image_unified<olv::image_crossbreed> &, int)");
        expect_assertion([&] { olv::shrink_from_transparent_bpp4(grey_photo, r); }, "img.bytes_per_pixel()==4",
            "void olv::shrink_from_transparent_bpp4(olv::image_unified<olv::image_freeimage> &, int)");
    }
}

// Called directly with an image of another depth, the 32-bit QImage and
// FreeImage builds refuse it on the calling thread instead of reading past
// its rows; the pixels stay as they were.
TEST_F(TransparentBlur, ColourBuildsRefuseNarrowerImages)
{
    QImage grey_pixels(5, 3, QImage::Format_Grayscale8);
    grey_pixels.fill(200);
    crossbreed_image grey(grey_pixels);
    expect_assertion([&] { olv::blur_transparent_adjacent_bpp4_sse2_crossbreed(grey, 2); },
        "img.bytes_per_pixel()==4",
        "void olv::blur_transparent_adjacent_bpp4_sse2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
    expect_assertion([&] { olv::shrink_from_transparent_bpp4_avx2_crossbreed(grey, 2); }, "img.bytes_per_pixel()==4",
        "void olv::shrink_from_transparent_bpp4_avx2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
    EXPECT_EQ(grey_pixels, static_cast<const QImage&>(grey));

    const fm::plane8 mask = run_mask(6, 4, 17);
    freeimage_image grey_photo = to_freeimage8(mask);
    expect_assertion([&] { olv::blur_transparent_adjacent_bpp4_sse2_freeimage(grey_photo, 2); }, "bpp_==4",
        "olv::pixel_argb &olv::image_freeimage::get(int, int) const");
    expect_assertion([&] { olv::shrink_from_transparent_bpp4_avx2_freeimage(grey_photo, 2); }, "bpp_==4",
        "olv::pixel_argb &olv::image_freeimage::get(int, int) const");
    int changed = 0;
    EXPECT_EQ("", fm::first_difference(mask, from_freeimage8(grey_photo, &changed)));
    EXPECT_EQ(0, changed);
}

// The members take the processor's build: the same pixels as that build
// called directly, for every kind; the timers print nothing.
TEST_F(TransparentBlur, MembersUseTheProcessorsBuild)
{
    set_count(3);
    const fm::build b = have_avx2() ? fm::build::avx2 : fm::build::sse2;
    const fm::plane8 mask = run_mask(70, 33, 18);
    const fm::plane32 colour = tbm::random_alpha_image(70, 33, 19);
    const fm::plane8 expected_mask = tbm::blur_w8(mask, 4);
    const fm::plane32 expected = tbm::blur_argb(colour, 4, tbm::path_plan(b, 3));

    ::testing::internal::CaptureStdout();
    mask_image m = to_mask(mask);
    m.blur_transparent_adjacent(4);
    freeimage_image grey_photo = to_freeimage8(mask);
    grey_photo.blur_transparent_adjacent(4);
    simple4_image s = to_simple4(colour);
    s.blur_transparent_adjacent(4);
    crossbreed_image q = to_crossbreed(colour);
    q.blur_transparent_adjacent(4);
    freeimage_image f = to_freeimage32(colour);
    f.blur_transparent_adjacent(4);
    simple4_image shrunk = to_simple4(colour);
    olv::shrink_from_transparent_bpp4(shrunk, 4);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());

    EXPECT_EQ("", fm::first_difference(expected_mask, from_mask(m)));
    int changed = 0;
    EXPECT_EQ("", fm::first_difference(expected_mask, from_freeimage8(grey_photo, &changed)));
    EXPECT_EQ(0, changed);
    EXPECT_EQ("", fm::first_difference(expected, from_simple4(s)));
    EXPECT_EQ("", fm::first_difference(expected, from_qimage(q)));
    EXPECT_EQ("", fm::first_difference(expected, from_freeimage32(f)));
    EXPECT_EQ("", fm::first_difference(expected, from_simple4(shrunk)));
    EXPECT_NE("", fm::first_difference(colour, expected));
}

// An 8-bit QImage is blurred like a mask; another QImage sharing its pixels
// keeps them. The same holds for a shared 32-bit QImage.
TEST_F(TransparentBlur, CrossbreedPixelsSharedWithAnotherImageStay)
{
    const fm::plane8 mask = run_mask(13, 9, 20);
    QImage grey(13, 9, QImage::Format_Grayscale8);
    ASSERT_GT(grey.bytesPerLine(), 13);
    for (int y = 0; y < 9; ++y) {
        std::memcpy(grey.scanLine(y), &mask.pixels[static_cast<std::size_t>(y) * 13], 13);
    }
    crossbreed_image image(grey);
    const QImage other = image;
    image.blur_transparent_adjacent(2);
    fm::plane8 actual(13, 9);
    fm::plane8 untouched(13, 9);
    for (int y = 0; y < 9; ++y) {
        std::memcpy(&actual.pixels[static_cast<std::size_t>(y) * 13], image.constScanLine(y), 13);
        std::memcpy(&untouched.pixels[static_cast<std::size_t>(y) * 13], other.constScanLine(y), 13);
    }
    const fm::plane8 expected = tbm::blur_w8(mask, 2);
    EXPECT_NE("", fm::first_difference(mask, expected));
    EXPECT_EQ("", fm::first_difference(expected, actual));
    EXPECT_EQ("", fm::first_difference(mask, untouched));
    EXPECT_EQ(QImage::Format_Grayscale8, image.format());

    const fm::plane32 colour = tbm::random_alpha_image(21, 8, 21);
    for (filter32 f : {filter32::blur, filter32::shrink}) {
        crossbreed_image argb = to_crossbreed(colour);
        const QImage shared = argb;
        ASSERT_EQ(shared.constBits(), argb.constBits());
        if (f == filter32::blur) {
            olv::blur_transparent_adjacent_bpp4(argb, 3);
        } else {
            olv::shrink_from_transparent_bpp4(argb, 3);
        }
        EXPECT_EQ("", fm::first_difference(colour, from_qimage(shared)));
        EXPECT_NE("", fm::first_difference(colour, from_qimage(argb)));
    }
}

// Two threads filtering two images at once give the results of one after
// the other.
TEST_F(TransparentBlur, ConcurrentCallsAreIndependent)
{
    set_count(3);
    const fm::build b = have_avx2() ? fm::build::avx2 : fm::build::sse2;
    const fm::plane32 a = tbm::random_alpha_image(97, 41, 22);
    const fm::plane8 m = run_mask(64, 77, 23);
    const fm::plane32 expected_a = tbm::blur_argb(a, 4, tbm::path_plan(b, 3));
    const fm::plane8 expected_m = tbm::blur_w8(m, 9);
    for (int round = 0; round < 10; ++round) {
        simple4_image image_a = to_simple4(a);
        mask_image image_m = to_mask(m);
        std::thread other([&image_m] { image_m.blur_transparent_adjacent(9); });
        image_a.blur_transparent_adjacent(4);
        other.join();
        ASSERT_EQ("", fm::first_difference(expected_a, from_simple4(image_a)));
        ASSERT_EQ("", fm::first_difference(expected_m, from_mask(image_m)));
    }
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space has no room for a second image of
// the same size: the in-memory kinds throw std::bad_alloc, the FreeImage
// kind returns without filtering; the image is unchanged either way.
void scratch_allocation_failure_child(int which)
{
    const int w = 4096;
    const int h = 2048; // 8 MiB of mask, 32 MiB of colour
    if (which == 0) {
        mask_image image(w, h, false);
        for (std::size_t i = 0; i < image.size; ++i) {
            image.data[i] = static_cast<unsigned char>(i * 7);
        }
        if (!toolkit_test::limit_address_space(4u << 20)) {
            _exit(3);
        }
        try {
            image.blur_transparent_adjacent(5);
        } catch (const std::bad_alloc&) {
            for (std::size_t i = 0; i < image.size; ++i) {
                if (image.data[i] != static_cast<unsigned char>(i * 7)) {
                    _exit(1);
                }
            }
            _exit(0);
        } catch (...) {
            _exit(4);
        }
        _exit(2); // the allocation did not fail
    }
    if (which == 1) {
        simple4_image image(w, h, false);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(image.data);
        for (std::size_t i = 0; i < image.size * 4; ++i) {
            bytes[i] = static_cast<unsigned char>(i * 7);
        }
        if (!toolkit_test::limit_address_space(4u << 20)) {
            _exit(3);
        }
        try {
            olv::shrink_from_transparent_bpp4(image, 5);
        } catch (const std::bad_alloc&) {
            for (std::size_t i = 0; i < image.size * 4; ++i) {
                if (bytes[i] != static_cast<unsigned char>(i * 7)) {
                    _exit(1);
                }
            }
            _exit(0);
        } catch (...) {
            _exit(4);
        }
        _exit(2);
    }
    freeimage_image image(w, h, false);
    if (image.width() != w) {
        _exit(5);
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* row = image.data_row(y);
        for (int x = 0; x < w * 4; ++x) {
            row[x] = static_cast<unsigned char>((x + y) * 7);
        }
    }
    if (!toolkit_test::limit_address_space(4u << 20)) {
        _exit(3);
    }
    try {
        image.blur_transparent_adjacent(5);
    } catch (...) {
        _exit(4);
    }
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = image.data_row(y);
        for (int x = 0; x < w * 4; ++x) {
            if (row[x] != static_cast<unsigned char>((x + y) * 7)) {
                _exit(1);
            }
        }
    }
    _exit(0);
}

TEST(TransparentBlurDeathTest, ScratchAllocationFailureLeavesTheImageUnchanged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scratch_allocation_failure_child(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(scratch_allocation_failure_child(1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(scratch_allocation_failure_child(2), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
