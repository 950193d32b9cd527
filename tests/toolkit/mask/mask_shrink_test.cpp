// The shrink of 8-bit masks away from transparent pixels: both builds and
// both image kinds against the scalar model in support/shrink_model (a
// pixel becomes 0 when a 0 lies within Chebyshev distance r inside the
// image), for several band counts; the members, their messages and the
// dispatcher assertions.

#include "olv/core/exception.h"
#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_shrink.h"
#include "olv/core/simd_availability.h"

#include "support/address_space.h"
#include "support/filter_model.h"
#include "support/mask_test_support.h"
#include "support/shrink_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fm = filter_model;
namespace sm = shrink_model;

using mask_image = olv::image_unified<olv::image_simple<1>>;
using simple4_image = olv::image_unified<olv::image_simple<4>>;
using crossbreed_image = olv::image_unified<olv::image_crossbreed>;
using freeimage_image = olv::image_unified<olv::image_freeimage>;
using int_store = olv::global_storage<std::string, int>;

const char* const core_key = "custom_core_count";
const char* const depth_message = "ERROR: shrink_from_transparent currently only available for a bpp of 1.";

using mask_test::have_avx2;

class MaskShrink : public mask_test::core_count_test
{
};

using mask_test::from_mask;
using mask_test::to_mask;

const unsigned char padding_byte = 0xAB;

// An 8-bit FreeImage bitmap (rows padded to 4 bytes) holding the plane; the
// padding bytes are set to padding_byte.
freeimage_image to_freeimage(const fm::plane8& plane)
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
fm::plane8 from_freeimage(const freeimage_image& image, int* changed_padding = nullptr)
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
    if (changed_padding != nullptr) {
        *changed_padding = changed;
    }
    return plane;
}

using simple_build = void (*)(mask_image&, int);
using freeimage_build = void (*)(freeimage_image&, int);

struct size_case
{
    int width;
    int height;
};

// Widths around the 8-column groups and the 16-column transposes, heights
// around the 8-row groups, and wider masks that cross the row chunks and
// column strips (121 columns with r = 70: an odd chunk gathered in two
// parts).
const std::vector<size_case>& table_sizes()
{
    static const std::vector<size_case> sizes = [] {
        std::vector<size_case> s;
        for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 24, 33, 67}) {
            for (int h : {1, 2, 7, 8, 9, 16, 23}) {
                s.push_back({w, h});
            }
        }
        s.push_back({300, 9});
        s.push_back({131, 17});
        s.push_back({121, 9});
        return s;
    }();
    return sizes;
}

const int table_radii[] = {1, 2, 5, 8, 9, 40, 70};
const int table_bands[] = {1, 2, 3, 7};
// Zeros per thousand pixels: sparse, and dense enough to clear most.
const int table_densities[] = {15, 120};

// Runs the whole table through one build of the in-memory kind (or, with a
// FreeImage build, through 8-bit bitmaps) and compares with the model. Each
// model result is computed once and checked for every band count.
void check_table(simple_build simple, freeimage_build freeimage)
{
    int failures = 0;
    std::uint32_t seed = 1;
    for (const size_case& size : table_sizes()) {
        for (int radius : table_radii) {
            for (int density : table_densities) {
                const fm::plane8 input = sm::random_mask(size.width, size.height, density, seed++);
                const fm::plane8 expected = sm::shrink(input, radius);
                for (int bands : table_bands) {
                    int_store::set(core_key, bands);
                    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", r = " << radius
                                                      << ", zeros " << density << "/1000, bands " << bands);
                    fm::plane8 actual;
                    int changed_padding = 0;
                    if (simple != nullptr) {
                        mask_image image = to_mask(input);
                        simple(image, radius);
                        actual = from_mask(image);
                    } else {
                        freeimage_image image = to_freeimage(input);
                        freeimage(image, radius);
                        actual = from_freeimage(image, &changed_padding);
                    }
                    const std::string difference = fm::first_difference(expected, actual);
                    EXPECT_EQ("", difference);
                    EXPECT_EQ(0, changed_padding);
                    if (!difference.empty() && ++failures > 5) {
                        FAIL() << "stopping after 5 differences";
                    }
                }
            }
        }
    }
}

TEST_F(MaskShrink, Sse2BuildMatchesModel)
{
    check_table(&olv::shrink_from_transparent_bpp1_sse2_simple1, nullptr);
}

TEST_F(MaskShrink, Avx2BuildMatchesModel)
{
    SKIP_WITHOUT_AVX2();
    check_table(&olv::shrink_from_transparent_bpp1_avx2_simple1, nullptr);
}

TEST_F(MaskShrink, Sse2FreeImageBuildMatchesModel)
{
    check_table(nullptr, &olv::shrink_from_transparent_bpp1_sse2_freeimage);
}

TEST_F(MaskShrink, Avx2FreeImageBuildMatchesModel)
{
    SKIP_WITHOUT_AVX2();
    check_table(nullptr, &olv::shrink_from_transparent_bpp1_avx2_freeimage);
}

// ---------------------------------------------------------------------------
// Edge cases, through the member (the processor's build) and both builds.

struct named_simple_build
{
    const char* name;
    std::function<void(mask_image&, int)> run;
    bool needs_avx2;
};

std::vector<named_simple_build> simple_runners()
{
    return {
        {"member", [](mask_image& image, int radius) { image.shrink_from_transparent(radius); }, false},
        {"sse2", &olv::shrink_from_transparent_bpp1_sse2_simple1, false},
        {"avx2", &olv::shrink_from_transparent_bpp1_avx2_simple1, true},
    };
}

fm::plane8 filled(int width, int height, std::uint8_t value)
{
    return fm::plane8(width, height, value);
}

TEST_F(MaskShrink, EdgeCases)
{
    struct edge_case
    {
        const char* name;
        fm::plane8 input;
        int radius;
        fm::plane8 expected;
    };
    std::vector<edge_case> cases;

    {
        // A single 0 at the centre clears the 3 x 3 block around it.
        fm::plane8 input = filled(5, 5, 255);
        input.at(2, 2) = 0;
        fm::plane8 expected = filled(5, 5, 255);
        for (int y = 1; y <= 3; ++y) {
            for (int x = 1; x <= 3; ++x) {
                expected.at(x, y) = 0;
            }
        }
        cases.push_back({"centre zero, r = 1", input, 1, expected});
    }
    {
        // A 0 in a corner clears an (r + 1) x (r + 1) block there.
        fm::plane8 input = filled(9, 7, 255);
        input.at(8, 6) = 0;
        fm::plane8 expected = filled(9, 7, 255);
        for (int y = 4; y <= 6; ++y) {
            for (int x = 6; x <= 8; ++x) {
                expected.at(x, y) = 0;
            }
        }
        cases.push_back({"corner zero, r = 2", input, 2, expected});
    }
    {
        // No 0: nothing changes; the border is not transparent.
        fm::plane8 input = sm::random_mask(37, 19, 0, 5);
        cases.push_back({"no zeros, r = 3", input, 3, input});
        cases.push_back({"no zeros, r = 1000", input, 1000, input});
    }
    {
        // Values far from every 0 are kept exactly; a 1 next to a 0 becomes 0.
        fm::plane8 input(20, 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 20; ++x) {
                input.at(x, y) = static_cast<std::uint8_t>(1 + (x * 13 + y * 7) % 254);
            }
        }
        input.at(0, 0) = 0;
        input.at(1, 0) = 1;
        fm::plane8 expected = input;
        for (int y = 0; y <= 2; ++y) {
            for (int x = 0; x <= 2; ++x) {
                expected.at(x, y) = 0;
            }
        }
        cases.push_back({"values kept, r = 2", input, 2, expected});
    }
    {
        // A radius at or beyond the size clears the whole mask when it holds
        // a 0 (huge radii are clamped, not overflowed).
        fm::plane8 input = sm::random_mask(11, 6, 0, 8);
        input.at(3, 5) = 0;
        const fm::plane8 cleared = filled(11, 6, 0);
        cases.push_back({"r = width", input, 11, cleared});
        cases.push_back({"r = 4096", input, 4096, cleared});
        cases.push_back({"r = INT_MAX", input, INT_MAX, cleared});
        const fm::plane8 opaque = sm::random_mask(11, 6, 0, 9);
        cases.push_back({"no zeros, r = INT_MAX", opaque, INT_MAX, opaque});
    }
    {
        // A 0 in a single-pixel mask, a 1 x n column and an n x 1 row.
        fm::plane8 pixel = filled(1, 1, 0);
        cases.push_back({"1 x 1 zero", pixel, 3, pixel});
        fm::plane8 column = filled(1, 12, 200);
        column.at(0, 5) = 0;
        fm::plane8 column_expected = column;
        for (int y = 3; y <= 7; ++y) {
            column_expected.at(0, y) = 0;
        }
        cases.push_back({"1 x 12, r = 2", column, 2, column_expected});
        fm::plane8 row = filled(40, 1, 9);
        row.at(39, 0) = 0;
        fm::plane8 row_expected = row;
        for (int x = 34; x < 40; ++x) {
            row_expected.at(x, 0) = 0;
        }
        cases.push_back({"40 x 1, r = 5", row, 5, row_expected});
    }

    for (const named_simple_build& runner : simple_runners()) {
        if (runner.needs_avx2 && !have_avx2()) {
            continue;
        }
        for (int bands : {1, 3}) {
            set_count(bands);
            for (const edge_case& c : cases) {
                SCOPED_TRACE(::testing::Message() << runner.name << ", " << c.name << ", bands " << bands);
                ASSERT_EQ("", fm::first_difference(c.expected, sm::shrink(c.input, c.radius))) << "model";
                mask_image image = to_mask(c.input);
                runner.run(image, c.radius);
                EXPECT_EQ("", fm::first_difference(c.expected, from_mask(image)));
            }
        }
    }
}

// Radii whose window counts no longer fit 16-bit lanes (2r + 1 > 32767),
// on long thin masks in both directions. With few zeros the expected mask
// follows from the zeros' positions alone.
TEST_F(MaskShrink, RadiiBeyondSixteenBitCounts)
{
    struct zero_at
    {
        int x;
        int y;
    };
    struct long_case
    {
        int width;
        int height;
        int radius;
        std::vector<zero_at> zeros;
    };
    const std::vector<long_case> cases = {
        {40000, 11, 17000, {{1000, 4}, {39990, 0}}},
        {11, 40000, 16500, {{3, 20}, {10, 39000}}},
        {35000, 3, 16384, {{17500, 1}}},
    };
    for (const long_case& c : cases) {
        fm::plane8 input(c.width, c.height);
        for (std::size_t i = 0; i < input.pixels.size(); ++i) {
            input.pixels[i] = static_cast<std::uint8_t>(1 + i % 251);
        }
        fm::plane8 expected = input;
        for (const zero_at& z : c.zeros) {
            input.at(z.x, z.y) = 0;
            for (int y = std::max(0, z.y - c.radius); y <= std::min(c.height - 1, z.y + c.radius); ++y) {
                for (int x = std::max(0, z.x - c.radius); x <= std::min(c.width - 1, z.x + c.radius); ++x) {
                    expected.at(x, y) = 0;
                }
            }
        }
        for (const named_simple_build& runner : simple_runners()) {
            if (runner.needs_avx2 && !have_avx2()) {
                continue;
            }
            for (int bands : {1, 3}) {
                set_count(bands);
                SCOPED_TRACE(::testing::Message() << runner.name << ", " << c.width << " x " << c.height << ", r = "
                                                  << c.radius << ", bands " << bands);
                mask_image image = to_mask(input);
                runner.run(image, c.radius);
                EXPECT_EQ("", fm::first_difference(expected, from_mask(image)));
            }
        }
    }
}

// Radius 0 or below: nothing, for every kind and depth, before the depth is
// looked at.
TEST_F(MaskShrink, RadiusBelowOneDoesNothing)
{
    const fm::plane8 input = sm::random_mask(10, 6, 100, 3);
    for (int radius : {0, -1, INT_MIN}) {
        SCOPED_TRACE(radius);
        mask_image mask = to_mask(input);
        EXPECT_NO_THROW(mask.shrink_from_transparent(radius));
        EXPECT_EQ("", fm::first_difference(input, from_mask(mask)));
        EXPECT_NO_THROW(olv::shrink_from_transparent_bpp1(mask, radius));
        EXPECT_EQ("", fm::first_difference(input, from_mask(mask)));

        simple4_image colour(4, 4, false);
        EXPECT_NO_THROW(colour.shrink_from_transparent(radius));
        freeimage_image photo(4, 4, false);
        EXPECT_NO_THROW(photo.shrink_from_transparent(radius));
        freeimage_image grey = to_freeimage(input);
        EXPECT_NO_THROW(grey.shrink_from_transparent(radius));
        EXPECT_EQ("", fm::first_difference(input, from_freeimage(grey)));
        crossbreed_image argb(4, 4, false);
        EXPECT_NO_THROW(argb.shrink_from_transparent(radius));
        crossbreed_image rgb(QImage(4, 4, QImage::Format_RGB888));
        EXPECT_NO_THROW(rgb.shrink_from_transparent(radius));
    }
}

// Kinds and depths other than one byte per pixel throw the member's message
// (also on standard error) and keep their pixels.
TEST_F(MaskShrink, OtherDepthsThrowTheMessage)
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
        EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(depth_message));
    };

    simple4_image colour(3, 3, false);
    std::memset(colour.data, 0x5A, 3 * 3 * 4);
    expect_message("image_simple<4>", [&] { colour.shrink_from_transparent(1); });
    for (int i = 0; i < 3 * 3 * 4; ++i) {
        ASSERT_EQ(0x5A, reinterpret_cast<unsigned char*>(colour.data)[i]);
    }

    freeimage_image photo(6, 3, false);
    expect_message("FreeImage 32-bit", [&] { photo.shrink_from_transparent(2); });
    freeimage_image rgb_photo(6, 3, false);
    rgb_photo.set_bytes_per_pixel(3);
    ASSERT_EQ(3, rgb_photo.bytes_per_pixel());
    expect_message("FreeImage 24-bit", [&] { rgb_photo.shrink_from_transparent(2); });

    crossbreed_image argb(5, 5, false);
    argb.QImage::fill(0);
    expect_message("crossbreed ARGB32", [&] { argb.shrink_from_transparent(1); });
    EXPECT_EQ(0u, reinterpret_cast<const std::uint32_t*>(argb.constBits())[12]);
    crossbreed_image rgb(QImage(5, 5, QImage::Format_RGB888));
    expect_message("crossbreed depth 24", [&] { rgb.shrink_from_transparent(1); });
    crossbreed_image rgb16(QImage(5, 5, QImage::Format_RGB16));
    expect_message("crossbreed depth 16", [&] { rgb16.shrink_from_transparent(1); });
}

// A direct dispatcher call on a bitmap that is not 8-bit fails its
// assertion, before the radius is tested.
TEST_F(MaskShrink, DispatcherAssertionNamesTheDispatcher)
{
    freeimage_image photo(4, 4, false);
    for (int radius : {3, 0}) {
        try {
            olv::shrink_from_transparent_bpp1(photo, radius);
            ADD_FAILURE() << "no assertion for radius " << radius;
        } catch (const std::string& text) {
            EXPECT_EQ(0u, text.find("assert \"img.bytes_per_pixel()==1\" failed at ")) << text;
            const std::string function =
                " in void olv::shrink_from_transparent_bpp1(olv::image_unified<olv::image_freeimage> &, int)\n";
            ASSERT_GE(text.size(), function.size());
            EXPECT_EQ(function, text.substr(text.size() - function.size())) << text;
        }
    }
}

// An 8-bit FreeImage bitmap whose pitch is not its width (width 5, pitch 8)
// gives the in-memory mask's result, through the member and both builds,
// and its padding bytes stay as they were.
TEST_F(MaskShrink, FreeImageMaskWithPaddedRowsMatchesMemoryMask)
{
    const fm::plane8 input = sm::random_mask(5, 13, 60, 21);
    {
        const freeimage_image probe = to_freeimage(input);
        ASSERT_EQ(1, probe.bytes_per_pixel());
        ASSERT_EQ(8, probe.bytes_per_line());
    }
    std::vector<std::pair<const char*, freeimage_build>> builds = {
        {"sse2", &olv::shrink_from_transparent_bpp1_sse2_freeimage}};
    if (have_avx2()) {
        builds.push_back({"avx2", &olv::shrink_from_transparent_bpp1_avx2_freeimage});
    }
    for (int radius : {1, 3, 12}) {
        mask_image memory = to_mask(input);
        memory.shrink_from_transparent(radius);
        const fm::plane8 expected = from_mask(memory);
        ASSERT_EQ("", fm::first_difference(sm::shrink(input, radius), expected));
        for (int bands : {1, 2, 7}) {
            set_count(bands);
            SCOPED_TRACE(::testing::Message() << "r = " << radius << ", bands " << bands);
            freeimage_image member = to_freeimage(input);
            member.shrink_from_transparent(radius);
            int changed = -1;
            EXPECT_EQ("", fm::first_difference(expected, from_freeimage(member, &changed)));
            EXPECT_EQ(0, changed);
            for (const auto& build : builds) {
                SCOPED_TRACE(build.first);
                freeimage_image image = to_freeimage(input);
                build.second(image, radius);
                EXPECT_EQ("", fm::first_difference(expected, from_freeimage(image, &changed)));
                EXPECT_EQ(0, changed);
            }
        }
    }
}

// An 8-bit QImage is shrunk like a mask; another QImage sharing its pixels
// keeps them.
TEST_F(MaskShrink, EightBitCrossbreedIsShrunkAsAMask)
{
    const fm::plane8 input = sm::random_mask(13, 9, 40, 33);
    QImage grey(13, 9, QImage::Format_Grayscale8);
    ASSERT_GT(grey.bytesPerLine(), 13);
    for (int y = 0; y < 9; ++y) {
        std::memcpy(grey.scanLine(y), &input.pixels[static_cast<std::size_t>(y) * 13], 13);
    }
    crossbreed_image image(grey);
    const QImage other = image;
    image.shrink_from_transparent(2);
    const fm::plane8 expected = sm::shrink(input, 2);
    fm::plane8 actual(13, 9);
    fm::plane8 untouched(13, 9);
    for (int y = 0; y < 9; ++y) {
        std::memcpy(&actual.pixels[static_cast<std::size_t>(y) * 13], image.constScanLine(y), 13);
        std::memcpy(&untouched.pixels[static_cast<std::size_t>(y) * 13], other.constScanLine(y), 13);
    }
    EXPECT_EQ("", fm::first_difference(expected, actual));
    EXPECT_EQ("", fm::first_difference(input, untouched));
}

// Empty masks: nothing happens, nothing is thrown.
TEST_F(MaskShrink, EmptyImagesStayEmpty)
{
    for (const named_simple_build& runner : simple_runners()) {
        if (runner.needs_avx2 && !have_avx2()) {
            continue;
        }
        SCOPED_TRACE(runner.name);
        mask_image empty;
        EXPECT_NO_THROW(runner.run(empty, 4));
        EXPECT_EQ(0, empty.width);
        EXPECT_EQ(nullptr, empty.data);
    }
}

// Two threads shrinking two masks at once give the results of one after
// the other.
TEST_F(MaskShrink, ConcurrentCallsAreIndependent)
{
    set_count(3);
    const fm::plane8 a = sm::random_mask(97, 41, 10, 70);
    const fm::plane8 b = sm::random_mask(64, 77, 30, 71);
    const fm::plane8 expected_a = sm::shrink(a, 4);
    const fm::plane8 expected_b = sm::shrink(b, 9);
    for (int round = 0; round < 10; ++round) {
        mask_image image_a = to_mask(a);
        mask_image image_b = to_mask(b);
        std::thread other([&image_b] { image_b.shrink_from_transparent(9); });
        image_a.shrink_from_transparent(4);
        other.join();
        ASSERT_EQ("", fm::first_difference(expected_a, from_mask(image_a)));
        ASSERT_EQ("", fm::first_difference(expected_b, from_mask(image_b)));
    }
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space has no room for a second mask of
// the same size: the scratch allocation throws std::bad_alloc and the mask is
// unchanged.
void scratch_allocation_failure_child(void (*shrink)(mask_image&, int))
{
    const int w = 4096;
    const int h = 4096; // 16 MiB
    mask_image image(w, h, false);
    for (std::size_t i = 0; i < image.size; ++i) {
        image.data[i] = static_cast<unsigned char>(i * 7);
    }
    if (!toolkit_test::limit_address_space((4u << 20))) {
        _exit(3);
    }
    try {
        shrink(image, 5);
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

void shrink_member(mask_image& image, int radius)
{
    image.shrink_from_transparent(radius);
}

TEST(MaskShrinkDeathTest, ScratchAllocationFailureLeavesTheMaskUnchanged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scratch_allocation_failure_child(&olv::shrink_from_transparent_bpp1_sse2_simple1),
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(scratch_allocation_failure_child(&shrink_member), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
