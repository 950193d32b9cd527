// The artificial drop shadow: both builds against the scalar model in
// support/shadow_model (the 8-bit blur model with the plan of the blur build
// that the 8-bit dispatcher picks, composed with the per-pixel formulas),
// wherever their pixels lie, the members of the image kinds, the refusals,
// the timer reports, a failure inside a pipeline task and two callers at
// once.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_shadow.h"
#include "olv/core/simd_availability.h"

#include "support/address_space.h"
#include "support/filter_model.h"
#include "support/mask_test_support.h"
#include "support/shadow_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fm = filter_model;
namespace sm = shadow_model;

using simple4_image = olv::image_unified<olv::image_simple<4>>;
using mask_image = olv::image_unified<olv::image_simple<1>>;
using crossbreed_image = olv::image_unified<olv::image_crossbreed>;
using freeimage_image = olv::image_unified<olv::image_freeimage>;
using view_type = olv::image_access<olv::pixel_argb>;

using mask_test::have_avx2;

class DropShadow : public mask_test::core_count_test
{
};

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// The defaults of the compute pass.
const sm::parameters defaults{0.88f, 0.015f, 0.00999f, 0.05f, 0.175f};

// ---------------------------------------------------------------------------
// Pixels

// 32-bit pixels whose first pixel lies `offset` pixels past a 64-byte
// boundary, rows `padding` pixels apart beyond the width; the padding pixels
// hold a marker.
class pixel_buffer
{
public:
    static constexpr std::uint32_t marker = 0xA5C3E10Fu;

    pixel_buffer(const fm::plane32& plane, int offset, int padding = 0)
        : width_(plane.width)
        , height_(plane.height)
        , padding_(padding)
        , storage_(
              static_cast<std::size_t>(plane.width + padding) * static_cast<std::size_t>(plane.height) + 48, marker)
    {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage_.data());
        first_ = reinterpret_cast<std::uint32_t*>((base + 63) & ~std::uintptr_t(63)) + offset;
        for (int y = 0; y < height_ && width_ > 0; ++y) {
            std::memcpy(row(y), plane.pixels.data() + static_cast<std::size_t>(y) * width_,
                static_cast<std::size_t>(width_) * 4);
        }
    }

    view_type view() { return view_type{reinterpret_cast<olv::pixel_argb*>(first_), width_, height_, padding_}; }
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(first_); }

    fm::plane32 plane() const
    {
        fm::plane32 result(width_, height_);
        for (int y = 0; y < height_ && width_ > 0; ++y) {
            std::memcpy(result.pixels.data() + static_cast<std::size_t>(y) * width_, row(y),
                static_cast<std::size_t>(width_) * 4);
        }
        return result;
    }

    bool padding_untouched() const
    {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < padding_; ++x) {
                if (row(y)[width_ + x] != marker) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    std::uint32_t* row(int y) const
    {
        return first_ + static_cast<std::ptrdiff_t>(y) * (width_ + padding_);
    }

    int width_;
    int height_;
    int padding_;
    std::vector<std::uint32_t> storage_;
    std::uint32_t* first_ = nullptr;
};

simple4_image to_simple4(const fm::plane32& plane)
{
    simple4_image image(plane.width, plane.height, false);
    if (image.data != nullptr) {
        std::memcpy(image.data, plane.pixels.data(), plane.pixels.size() * 4);
    }
    return image;
}

fm::plane32 from_simple4(const simple4_image& image)
{
    fm::plane32 plane(image.width, image.height);
    if (image.data != nullptr) {
        std::memcpy(plane.pixels.data(), image.data, plane.pixels.size() * 4);
    }
    return plane;
}

crossbreed_image to_crossbreed(const fm::plane32& plane)
{
    crossbreed_image image(plane.width, plane.height, false);
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(image.scanLine(y), &plane.pixels[static_cast<std::size_t>(y) * plane.width],
            static_cast<std::size_t>(plane.width) * 4);
    }
    return image;
}

fm::plane32 from_qimage(const QImage& image)
{
    fm::plane32 plane(image.width(), image.height());
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(&plane.pixels[static_cast<std::size_t>(y) * plane.width], image.constScanLine(y),
            static_cast<std::size_t>(plane.width) * 4);
    }
    return plane;
}

freeimage_image to_freeimage(const fm::plane32& plane)
{
    freeimage_image image(plane.width, plane.height, false);
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(image.data_row(y), &plane.pixels[static_cast<std::size_t>(y) * plane.width],
            static_cast<std::size_t>(plane.width) * 4);
    }
    return image;
}

fm::plane32 from_freeimage(const olv::image_freeimage& image)
{
    fm::plane32 plane(image.width(), image.height());
    for (int y = 0; y < plane.height; ++y) {
        std::memcpy(&plane.pixels[static_cast<std::size_t>(y) * plane.width], image.data_row(y),
            static_cast<std::size_t>(plane.width) * 4);
    }
    return plane;
}

// ---------------------------------------------------------------------------
// Builds and calls

enum class build
{
    sse2,
    avx2,
};

using build_function = void (*)(view_type, float, float, float, float, float);

build_function function_of(build b)
{
    return b == build::avx2 ? &olv::shadow_artificial_avx2 : &olv::shadow_artificial_sse2;
}

const char* name_of(build b)
{
    return b == build::avx2 ? "avx2" : "sse2";
}

// Both builds, where the machine has them.
std::vector<build> builds_here()
{
    std::vector<build> result{build::sse2};
    if (have_avx2()) {
        result.push_back(build::avx2);
    }
    return result;
}

// Runs f with standard output captured; returns what it printed.
std::string printed_by(const std::function<void()>& f)
{
    ::testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

void run_build(build b, view_type view, const sm::parameters& p)
{
    printed_by([&] {
        function_of(b)(view, p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
    });
}

template <typename Image>
void run_member(Image& image, const sm::parameters& p)
{
    printed_by([&] {
        image.shadow_artificial(p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
    });
}

// The plan of the blur build that olv::blur_box_bpp1 picks on this machine.
sm::plan scalar_plan(int bands)
{
    return sm::plan(fm::path_plan(have_avx2() ? fm::build::avx2 : fm::build::sse2, bands));
}

// A ratio whose length for the longer side L is exactly n.
float ratio_for(int n, int longer)
{
    if (n == 0) {
        return 0.0f;
    }
    return (static_cast<float>(n) + (n > 0 ? 0.5f : -0.5f)) / static_cast<float>(longer);
}

struct shadow_case
{
    int shadow_radius;
    int mask_radius;
    int raise;
    int spread_radius;
    float strength;
};

// Radii 1 to 6, raises -5 to +7, strengths below and above 1, blurs off.
const shadow_case model_cases[] = {
    {1, 1, 0, 0, 0.88f},
    {2, 1, 3, 5, 0.88f},
    {3, 2, -5, 2, 0.5f},
    {4, 3, 7, 6, 1.0f},
    {5, 6, -2, 1, 2.5f},
    {6, 4, 1, 3, 0.3f},
    {0, 0, 0, 0, 0.88f},
    {6, 0, 5, 0, 1.7f},
    {0, 5, -4, 4, 1.0f},
};

sm::parameters parameters_of(const shadow_case& c, int width, int height)
{
    const int longer = std::max(width, height);
    return sm::parameters{c.strength, ratio_for(c.shadow_radius, longer), ratio_for(c.mask_radius, longer),
        ratio_for(c.raise, longer), ratio_for(c.spread_radius, longer)};
}

struct size_case
{
    int width;
    int height;
};

const size_case model_sizes[] = {{37, 23}, {64, 48}, {23, 37}};
const int band_counts[] = {1, 2, 3, 7};

bool report(const std::string& difference, int& failures)
{
    if (difference.empty()) {
        return true;
    }
    ADD_FAILURE() << difference;
    return ++failures < 8;
}

// ---------------------------------------------------------------------------
// The pass kernels on their own, against the formulas

// A byte buffer whose element 0 lies `offset` bytes past a 64-byte boundary.
struct byte_run
{
    std::vector<unsigned char> storage;
    unsigned char* first;

    byte_run(std::size_t count, int offset)
        : storage(count + 128)
    {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage.data());
        first = reinterpret_cast<unsigned char*>((base + 63) & ~std::uintptr_t(63)) + offset;
    }
};

std::uint8_t strength_truncated(std::uint8_t s, float strength)
{
    return static_cast<std::uint8_t>(std::trunc(std::min(static_cast<float>(s) * strength, 255.0f)));
}

// Every value with several strengths; runs of many lengths and alignments,
// so that the AVX2 kernel has heads of 1 to 32 bytes, blocks and tails: each
// part truncates as the formula does.
TEST_F(DropShadow, StrengthPassesFollowTheirFormulas)
{
    for (float strength : {0.0f, 0.3f, 0.88f, 1.0f, 1.37f, 2.5f, 255.0f}) {
        for (int offset : {0, 1, 13, 31, 32}) {
            for (std::size_t count : {std::size_t(1), std::size_t(31), std::size_t(33), std::size_t(300)}) {
                byte_run sse2(count, offset);
                byte_run avx2(count, offset);
                for (std::size_t i = 0; i < count; ++i) {
                    sse2.first[i] = avx2.first[i] = static_cast<unsigned char>(i * 97 + 5);
                }
                olv::sse2_kernels::shadow_strength(sse2.first, count, strength);
                if (have_avx2()) {
                    olv::avx2_kernels::shadow_strength(avx2.first, count, strength);
                }
                for (std::size_t i = 0; i < count; ++i) {
                    const auto s = static_cast<std::uint8_t>(i * 97 + 5);
                    ASSERT_EQ(strength_truncated(s, strength), sse2.first[i])
                        << "sse2, strength " << strength << " value " << int(s);
                    if (have_avx2()) {
                        ASSERT_EQ(strength_truncated(s, strength), avx2.first[i])
                            << "avx2, strength " << strength << " offset " << offset << " count " << count
                            << " index " << i;
                    }
                }
            }
        }
    }
}

// Every colour and alpha value, with shadows that do and do not saturate
// the alpha, at alignments that give the AVX2 kernel heads of 8, 7 and 3
// pixels: every pixel takes floor(c * a / 255).
TEST_F(DropShadow, ApplyPassesFollowTheirFormulas)
{
    const std::size_t count = 256 * 256;
    for (int offset : {0, 1, 5}) {
        fm::plane32 pixels(256, 256);
        std::vector<unsigned char> shadow(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t c = static_cast<std::uint32_t>(i & 0xFF);
            const std::uint32_t a = static_cast<std::uint32_t>(i >> 8);
            pixels.pixels[i] = (a << 24) | (c << 16) | ((255 - c) << 8) | ((c * 7) & 0xFF);
            shadow[i] = static_cast<unsigned char>((i * 31) >> 3);
        }
        pixel_buffer sse2(pixels, offset);
        pixel_buffer avx2(pixels, offset);
        olv::sse2_kernels::shadow_apply(reinterpret_cast<unsigned char*>(sse2.view().data), shadow.data(), count);
        if (have_avx2()) {
            olv::avx2_kernels::shadow_apply(reinterpret_cast<unsigned char*>(avx2.view().data), shadow.data(), count);
        }
        const fm::plane32 low = sse2.plane();
        const fm::plane32 high = avx2.plane();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t pixel = pixels.pixels[i];
            const std::uint32_t a = pixel >> 24;
            const std::uint32_t alpha = std::min<std::uint32_t>(255u, a + shadow[i]) << 24;
            std::uint32_t truncated = alpha;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t value = (pixel >> (8 * c)) & 0xFF;
                truncated |= (value * a / 255) << (8 * c);
            }
            ASSERT_EQ(truncated, low.pixels[i]) << "sse2, pixel " << i;
            if (have_avx2()) {
                ASSERT_EQ(truncated, high.pixels[i])
                    << "avx2, offset " << offset << " pixel " << i;
            }
        }
    }
}

// Copy, threshold and combine: the same in both kernel sets, for runs of
// every length up to 70 at several alignments.
TEST_F(DropShadow, CopyThresholdAndCombinePassesFollowTheirFormulas)
{
    for (int offset : {0, 3, 17}) {
        for (std::size_t count = 0; count <= 70; ++count) {
            const fm::plane32 pixels =
                fm::random_plane32(static_cast<int>(count), 1, static_cast<std::uint32_t>(count));
            std::vector<unsigned char> random(count);
            for (std::size_t i = 0; i < count; ++i) {
                random[i] = static_cast<unsigned char>(i % 3 == 0 ? 0 : (i * 53) & 0xFF);
            }
            for (build b : {build::sse2, build::avx2}) {
                if (b == build::avx2 && !have_avx2()) {
                    continue;
                }
                const bool avx2 = b == build::avx2;
                SCOPED_TRACE(::testing::Message() << name_of(b) << " offset " << offset << " count " << count);
                pixel_buffer buffer(pixels, offset);
                byte_run alpha(count, offset);
                (avx2 ? olv::avx2_kernels::shadow_copy_alpha : olv::sse2_kernels::shadow_copy_alpha)(
                    reinterpret_cast<const unsigned char*>(buffer.view().data), alpha.first, count);
                byte_run mask(count, offset);
                std::copy(random.begin(), random.end(), mask.first);
                (avx2 ? olv::avx2_kernels::shadow_threshold : olv::sse2_kernels::shadow_threshold)(mask.first, count);
                byte_run combined(count, offset);
                std::copy(alpha.first, alpha.first + count, combined.first);
                (avx2 ? olv::avx2_kernels::shadow_combine : olv::sse2_kernels::shadow_combine)(
                    combined.first, random.data(), count);
                for (std::size_t i = 0; i < count; ++i) {
                    const int a = static_cast<int>(pixels.pixels[i] >> 24);
                    ASSERT_EQ(a, alpha.first[i]) << i;
                    ASSERT_EQ(random[i] != 0 ? 255 : 0, mask.first[i]) << i;
                    ASSERT_EQ(std::max(0, a - static_cast<int>(random[i])), combined.first[i]) << i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Against the model

TEST_F(DropShadow, LengthsComeFromTheRatios)
{
    for (int n = -7; n <= 7; ++n) {
        for (int longer : {23, 37, 48, 64}) {
            ASSERT_EQ(n, sm::length(longer, ratio_for(n, longer))) << n << " of " << longer;
        }
    }
    // The compute pass's defaults on a 4000-pixel side: 60, 39, 200, 700.
    const sm::lengths l = sm::lengths_for(4000, 3000, defaults);
    EXPECT_EQ(60, l.shadow_radius);
    EXPECT_EQ(39, l.mask_radius);
    EXPECT_EQ(200, l.raise);
    EXPECT_EQ(700, l.spread_radius);
    EXPECT_EQ(INT_MAX, sm::length(10, 1e30f));
    EXPECT_EQ(INT_MIN, sm::length(10, -infinity));
    EXPECT_EQ(0, sm::length(10, nan_value));
}

// Each build on buffers at every offset modulo 32 bytes.
TEST_F(DropShadow, EachBuildMatchesModel)
{
    int failures = 0;
    int call = 0;
    for (build b : builds_here()) {
        for (int bands : band_counts) {
            set_count(bands);
            const sm::plan plan = scalar_plan(bands);
            for (const size_case& size : model_sizes) {
                const fm::plane32 input =
                    sm::subject_image(size.width, size.height, static_cast<std::uint32_t>(size.width + bands));
                for (const shadow_case& c : model_cases) {
                    const sm::parameters p = parameters_of(c, size.width, size.height);
                    SCOPED_TRACE(::testing::Message()
                                 << name_of(b) << ", bands " << bands << " " << size.width << "x" << size.height
                                 << " radii " << c.shadow_radius << "/" << c.mask_radius << " raise " << c.raise
                                 << " spread " << c.spread_radius << " strength " << c.strength);
                    pixel_buffer buffer(input, call++ % 8);
                    run_build(b, buffer.view(), p);
                    if (!report(fm::first_difference(sm::shadow(input, p, plan), buffer.plane()), failures)) {
                        return;
                    }
                }
            }
        }
    }
}

// One picture shadowed in two buffers whose pixels lie 16 bytes apart (8
// bands; the rows where bands start and end hold soft alpha, so that every
// run's first and last pixels take the colour product): each build writes
// the same bytes in both, those of the model.
TEST_F(DropShadow, BuffersSixteenBytesApartGetTheSameBytes)
{
    const int bands = 8;
    set_count(bands);
    const int w = 45;
    const int h = 43;
    fm::plane32 input = sm::subject_image(w, h, 29);
    for (const fm::band& b : fm::split_bands(h, bands)) {
        for (int y : {b.first, b.last}) {
            for (int x = 0; x < w; ++x) {
                std::uint32_t& pixel = input.at(x, y);
                pixel = (pixel & 0x00FFFFFFu) | ((1u + static_cast<std::uint32_t>(x * 37 + y * 11) % 254u) << 24);
            }
        }
    }
    const sm::parameters p = parameters_of(shadow_case{2, 1, 3, 4, 0.88f}, w, h);
    const fm::plane32 expected = sm::shadow(input, p, scalar_plan(bands));
    for (build b : builds_here()) {
        SCOPED_TRACE(name_of(b));
        pixel_buffer first(input, 0);
        pixel_buffer second(input, 4);
        ASSERT_EQ(16u, (second.address() - first.address()) % 32);
        run_build(b, first.view(), p);
        run_build(b, second.view(), p);
        EXPECT_EQ("", fm::first_difference(first.plane(), second.plane()));
        EXPECT_EQ("", fm::first_difference(expected, first.plane()));
        EXPECT_EQ("", fm::first_difference(expected, second.plane()));
    }
}

// Every kind's member reaches the build the record picks, on its own
// pixels.
TEST_F(DropShadow, MembersOfEveryKindMatchModel)
{
    for (int bands : {1, 3}) {
        set_count(bands);
        const fm::plane32 input = sm::subject_image(53, 41, static_cast<std::uint32_t>(bands));
        sm::parameters p = parameters_of(shadow_case{3, 2, 4, 5, 0.88f}, 53, 41);
        const sm::plan plan = scalar_plan(bands);
        SCOPED_TRACE(::testing::Message() << "bands " << bands);

        simple4_image simple = to_simple4(input);
        run_member(simple, p);
        EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, plan), from_simple4(simple)))
            << "image_simple<4>";

        crossbreed_image qt = to_crossbreed(input);
        run_member(qt, p);
        EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, plan), from_qimage(qt)))
            << "image_crossbreed";

        freeimage_image photo = to_freeimage(input);
        run_member(photo, p);
        EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, plan), from_freeimage(photo)))
            << "image_freeimage";
    }
}

// A crossbreed of another 32-bit format (premultiplied, RGBA byte order) is
// shadowed as its ARGB32 conversion and stays ARGB32; RGB32 is shadowed as
// it is.
TEST_F(DropShadow, OtherQImageFormatsAreShadowedAsTheirArgb32Conversion)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(53, 41, 2);
    const sm::parameters p = parameters_of(shadow_case{3, 2, 4, 5, 1.0f}, 53, 41);
    const crossbreed_image argb = to_crossbreed(input);
    const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888,
        QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBX8888, QImage::Format_RGB32};
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(::testing::Message() << "format " << int(format));
        const QImage source = static_cast<const QImage&>(argb).convertToFormat(format);
        const fm::plane32 converted = from_qimage(
            format == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_ARGB32));
        crossbreed_image qt(source);
        run_member(qt, p);
        EXPECT_EQ(qt.format(), format == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        EXPECT_EQ("", fm::first_difference(sm::shadow(converted, p, scalar_plan(2)), from_qimage(qt)));
    }
}

// A crossbreed that shares its pixels with another QImage is detached first:
// the other image keeps its pixels.
TEST_F(DropShadow, SharedCrossbreedPixelsAreDetachedFirst)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(40, 30, 5);
    crossbreed_image image = to_crossbreed(input);
    const QImage other = static_cast<const QImage&>(image);
    ASSERT_EQ(other.constBits(), image.constBits());
    run_member(image, defaults);
    EXPECT_EQ("", fm::first_difference(input, from_qimage(other)));
    EXPECT_NE("", fm::first_difference(input, from_qimage(image)));
}

// Rows that lie further apart than the width: every row as its own run, the
// pixels between rows untouched.
TEST_F(DropShadow, PaddedViewsAreProcessedRowByRow)
{
    const fm::plane32 input = sm::subject_image(37, 23, 8);
    const sm::parameters p = parameters_of(shadow_case{2, 1, 3, 4, 0.9f}, 37, 23);
    for (int bands : {1, 3}) {
        set_count(bands);
        pixel_buffer sse2(input, 1, 5);
        run_build(build::sse2, sse2.view(), p);
        EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, scalar_plan(bands)), sse2.plane())) << bands;
        EXPECT_TRUE(sse2.padding_untouched());
        if (have_avx2()) {
            pixel_buffer avx2(input, 3, 5);
            run_build(build::avx2, avx2.view(), p);
            EXPECT_TRUE(avx2.padding_untouched());
            EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, scalar_plan(bands)), avx2.plane())) << bands;
        }
    }
}

// ---------------------------------------------------------------------------
// The cases the shadow is defined by

TEST_F(DropShadow, OpaqueImagesStayUnchanged)
{
    set_count(3);
    fm::plane32 input = fm::random_plane32(45, 31, 4);
    for (auto& v : input.pixels) {
        v |= 0xFF000000u;
    }
    for (build b : builds_here()) {
        pixel_buffer buffer(input, 2);
        run_build(b, buffer.view(), defaults);
        EXPECT_EQ("", fm::first_difference(input, buffer.plane())) << name_of(b);
    }
    simple4_image simple = to_simple4(input);
    run_member(simple, defaults);
    EXPECT_EQ("", fm::first_difference(input, from_simple4(simple)));
    crossbreed_image qt = to_crossbreed(input);
    run_member(qt, defaults);
    EXPECT_EQ("", fm::first_difference(input, from_qimage(qt)));
    freeimage_image photo = to_freeimage(input);
    run_member(photo, defaults);
    EXPECT_EQ("", fm::first_difference(input, from_freeimage(photo)));
}

TEST_F(DropShadow, TransparentImagesBecomeZero)
{
    set_count(2);
    fm::plane32 input = fm::random_plane32(45, 31, 6);
    for (auto& v : input.pixels) {
        v &= 0x00FFFFFFu;
    }
    for (build b : builds_here()) {
        pixel_buffer buffer(input, 5);
        run_build(b, buffer.view(), defaults);
        EXPECT_EQ("", fm::first_difference(fm::plane32(45, 31, 0), buffer.plane())) << name_of(b);
    }
}

// Alpha 100, colour 130, no shadow left (the mask covers everything):
// 130 * 100 / 255 = 50.98 becomes 50 in every build, at every place of the
// pixels (for the AVX2 build: heads of 8, 5 and 1 pixels, then its 32-byte
// blocks).
TEST_F(DropShadow, ColourTimesAlphaTruncatesInEveryBuild)
{
    set_count(1);
    const fm::plane32 input(64, 4, 0x64828282u);
    const sm::parameters p{0.88f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (build b : builds_here()) {
        for (int offset : {0, 3, 7}) {
            pixel_buffer buffer(input, offset);
            run_build(b, buffer.view(), p);
            EXPECT_EQ("", fm::first_difference(fm::plane32(64, 4, 0x64323232u), buffer.plane()))
                << name_of(b) << " offset " << offset;
        }
    }
}

// Shadow radius 0: the shadow is the capped, scaled alpha minus the mask.
TEST_F(DropShadow, WithoutShadowBlurTheShadowIsTheScaledAlpha)
{
    set_count(2);
    fm::plane32 input = sm::subject_image(30, 20, 3);
    // A raise of 5 rows, nothing else.
    const sm::parameters p{0.7f, 0.0f, 0.0f, ratio_for(5, 30), 0.0f};
    pixel_buffer buffer(input, 0);
    run_build(build::sse2, buffer.view(), p);
    const fm::plane32 result = buffer.plane();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const std::uint32_t a = input.at(x, y) >> 24;
            const int scaled = static_cast<int>(std::trunc(std::min(static_cast<float>(a) * 0.7f, 255.0f)));
            const int raised = y + 5 < 20 ? ((input.at(x, y + 5) >> 24) != 0 ? 255 : 0) : 0;
            const std::uint32_t left = static_cast<std::uint32_t>(std::max(0, scaled - raised));
            const std::uint32_t expected_alpha = std::min<std::uint32_t>(255u, a + left);
            ASSERT_EQ(expected_alpha, result.at(x, y) >> 24) << "(" << x << ", " << y << ")";
        }
    }
}

// No raise, no spread, no mask blur: the mask is 255 wherever alpha is
// above 0, so the shadow shows only on fully transparent pixels, as a dark
// rim round the subject.
TEST_F(DropShadow, WithoutRaiseSpreadAndMaskBlurTheShadowIsARim)
{
    set_count(3);
    const fm::plane32 input = sm::subject_image(60, 50, 11);
    const sm::parameters p{1.0f, ratio_for(3, 60), 0.0f, 0.0f, 0.0f};
    for (build b : builds_here()) {
        pixel_buffer buffer(input, 0);
        run_build(b, buffer.view(), p);
        const fm::plane32 result = buffer.plane();
        int rim = 0;
        for (std::size_t i = 0; i < input.pixels.size(); ++i) {
            const std::uint32_t a = input.pixels[i] >> 24;
            if (a != 0) {
                ASSERT_EQ(a, result.pixels[i] >> 24) << name_of(b) << " pixel " << i;
            } else {
                ASSERT_EQ(0u, result.pixels[i] & 0x00FFFFFFu) << name_of(b) << " pixel " << i;
                rim += (result.pixels[i] >> 24) != 0 ? 1 : 0;
            }
        }
        EXPECT_GT(rim, 0) << name_of(b);
        EXPECT_EQ(0u, result.at(0, 0)) << name_of(b) << ": far from the subject";
    }
}

// A raise of the height or more (either way, infinite, far beyond the int
// range) leaves the mask empty: the whole blurred, scaled alpha is added.
// NaN raises nothing.
TEST_F(DropShadow, RaisesBeyondTheHeightLeaveNoMask)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(37, 23, 12);
    const sm::lengths base{3, 2, 0, 4};
    sm::lengths empty_mask = base;
    empty_mask.raise = 23;
    const fm::plane32 no_mask = sm::shadow(input, 0.88f, empty_mask, scalar_plan(2));
    for (float offset : {23.0f / 37.0f + 0.01f, 1.0f, 5.0f, 1e30f, infinity, -1.0f, -1e30f, -infinity}) {
        sm::parameters p{0.88f, ratio_for(3, 37), ratio_for(2, 37), offset, ratio_for(4, 37)};
        pixel_buffer buffer(input, 1);
        run_build(build::sse2, buffer.view(), p);
        EXPECT_EQ("", fm::first_difference(no_mask, buffer.plane())) << "offset " << offset;
    }
    sm::parameters p{0.88f, ratio_for(3, 37), ratio_for(2, 37), nan_value, ratio_for(4, 37)};
    pixel_buffer buffer(input, 1);
    run_build(build::sse2, buffer.view(), p);
    EXPECT_EQ("", fm::first_difference(sm::shadow(input, 0.88f, base, scalar_plan(2)), buffer.plane()));
}

// Strength above 1 caps the shadow at 255; from 255 on (infinity too) the
// result no longer changes.
TEST_F(DropShadow, StrengthAboveOneIsCapped)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(41, 29, 13);
    const sm::lengths l{2, 1, 3, 3};
    for (build b : builds_here()) {
        std::vector<fm::plane32> results;
        for (float strength : {255.0f, 256.0f, 1000.0f, FLT_MAX, infinity}) {
            const sm::parameters p{strength, ratio_for(2, 41), ratio_for(1, 41), ratio_for(3, 41), ratio_for(3, 41)};
            pixel_buffer buffer(input, 0);
            run_build(b, buffer.view(), p);
            results.push_back(buffer.plane());
        }
        for (std::size_t i = 1; i < results.size(); ++i) {
            EXPECT_EQ("", fm::first_difference(results[0], results[i])) << name_of(b) << " strength " << i;
        }
        if (b == build::sse2) {
            EXPECT_EQ("", fm::first_difference(sm::shadow(input, 255.0f, l, scalar_plan(2)), results[0]));
        }
    }
    // Strength 3 without any blur: the shadow is min(255, 3 a) minus the
    // raised mask.
    const sm::parameters p{3.0f, 0.0f, 0.0f, ratio_for(3, 41), 0.0f};
    pixel_buffer buffer(input, 0);
    run_build(build::sse2, buffer.view(), p);
    EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, scalar_plan(2)), buffer.plane()));
}

// A portrait image takes its lengths from the height.
TEST_F(DropShadow, PortraitImagesTakeTheirLengthsFromTheHeight)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(12, 40, 14);
    // L = 40: radii 4 and 2, raise 3, spread 5 (L = 12 would give 1, 0, 0, 1).
    const sm::parameters p{0.9f, 0.1125f, 0.0625f, 0.0875f, 0.1375f};
    pixel_buffer buffer(input, 0);
    run_build(build::sse2, buffer.view(), p);
    const fm::plane32 expected = sm::shadow(input, 0.9f, sm::lengths{4, 2, 3, 5}, scalar_plan(2));
    EXPECT_EQ("", fm::first_difference(expected, buffer.plane()));
}

// Radii far beyond the image (and beyond the int range) are clamped by the
// blur and read only repeated edge pixels.
TEST_F(DropShadow, HugeRadiiAreClampedByTheBlur)
{
    set_count(3);
    const fm::plane32 input = sm::subject_image(19, 13, 15);
    const sm::parameters p{0.8f, 1e9f, infinity, 0.1f, 1e12f};
    const sm::lengths l = sm::lengths_for(19, 13, p);
    EXPECT_EQ(INT_MAX, l.shadow_radius);
    EXPECT_EQ(INT_MAX, l.mask_radius);
    for (build b : builds_here()) {
        pixel_buffer buffer(input, 0);
        run_build(b, buffer.view(), p);
        if (b == build::sse2) {
            EXPECT_EQ("", fm::first_difference(sm::shadow(input, p, scalar_plan(3)), buffer.plane()));
        }
    }
}

// ---------------------------------------------------------------------------
// What is refused or skipped

// Strength 0, negative or NaN: no effect at all: the pixels stay, nothing is
// printed, a shared QImage stays shared.
TEST_F(DropShadow, NoStrengthDoesNothing)
{
    const fm::plane32 input = sm::subject_image(20, 16, 16);
    for (float strength : {0.0f, -0.0f, -1.0f, -infinity, nan_value}) {
        SCOPED_TRACE(strength);
        const sm::parameters p{strength, 0.1f, 0.1f, 0.1f, 0.1f};
        simple4_image simple = to_simple4(input);
        EXPECT_EQ("", printed_by([&] {
            simple.shadow_artificial(p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
        }));
        EXPECT_EQ("", fm::first_difference(input, from_simple4(simple)));

        crossbreed_image qt = to_crossbreed(input);
        const QImage other = static_cast<const QImage&>(qt);
        ::testing::internal::CaptureStdout();
        qt.shadow_artificial(p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
        EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ(other.constBits(), qt.constBits());
        EXPECT_EQ("", fm::first_difference(input, from_qimage(qt)));

        freeimage_image photo = to_freeimage(input);
        ::testing::internal::CaptureStdout();
        photo.shadow_artificial(p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
        EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
        EXPECT_EQ("", fm::first_difference(input, from_freeimage(photo)));
    }
}

// The assertion text: expression, then the member's signature.
void expect_refusal(const std::function<void()>& call, const std::string& kind)
{
    try {
        call();
        ADD_FAILURE() << "no assertion for " << kind;
    } catch (const std::string& text) {
        EXPECT_EQ(0u, text.find("assert \"bytes_per_pixel()==4\" failed at ")) << text;
        const std::string function = " in void olv::image_unified<olv::" + kind +
                                     ">::shadow_artificial(float, float, float, float, float) [Impl = olv::" + kind +
                                     "]\n";
        ASSERT_GE(text.size(), function.size()) << text;
        EXPECT_EQ(function, text.substr(text.size() - function.size()));
    }
}

TEST_F(DropShadow, ImagesWithoutFourBytesPerPixelAreRefused)
{
    // The 8-bit kind: every call, even without strength.
    const fm::plane8 plane = fm::random_plane8(9, 7, 1);
    for (float strength : {0.88f, 0.0f, -1.0f, nan_value}) {
        mask_image mask = mask_test::to_mask(plane);
        expect_refusal([&] { mask.shadow_artificial(strength, 0.1f, 0.1f, 0.1f, 0.1f); }, "image_simple<1>");
        EXPECT_EQ("", fm::first_difference(plane, mask_test::from_mask(mask)));
    }

    // QImages of other depths, and a null one.
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_RGB16}) {
        QImage source(6, 5, format);
        source.fill(Qt::darkCyan);
        crossbreed_image image(source);
        for (float strength : {0.88f, 0.0f}) {
            expect_refusal([&] { image.shadow_artificial(strength, 0.1f, 0.1f, 0.1f, 0.1f); }, "image_crossbreed");
        }
        EXPECT_EQ(source, static_cast<const QImage&>(image));
    }
    crossbreed_image null_image;
    expect_refusal([&] { null_image.shadow_artificial(1.0f, 0.1f, 0.1f, 0.1f, 0.1f); }, "image_crossbreed");

    // FreeImage bitmaps of other depths, and none at all.
    for (int bpp : {1, 3, 8}) {
        freeimage_image image = to_freeimage(fm::random_plane32(6, 5, 2));
        image.set_bytes_per_pixel(bpp);
        ASSERT_EQ(bpp, image.bytes_per_pixel());
        auto bytes_of = [&image] {
            return std::vector<unsigned char>(image.data_row(0), image.data_row(0) + image.bytes_per_line() * 5);
        };
        const std::vector<unsigned char> before = bytes_of();
        expect_refusal([&] { image.shadow_artificial(0.88f, 0.1f, 0.1f, 0.1f, 0.1f); }, "image_freeimage");
        EXPECT_EQ(before, bytes_of());
    }
    freeimage_image empty;
    expect_refusal([&] { empty.shadow_artificial(0.0f, 0.1f, 0.1f, 0.1f, 0.1f); }, "image_freeimage");
}

// A view the passes cannot walk (pixels missing, rows overlapping) is
// refused before anything is printed or written.
TEST_F(DropShadow, BrokenViewsAreRefused)
{
    const fm::plane32 input = sm::subject_image(10, 6, 2);
    pixel_buffer buffer(input, 0);
    view_type overlapping = buffer.view();
    overlapping.padding = -1;
    const view_type no_pixels{nullptr, 10, 6, 0};
    for (build b : builds_here()) {
        for (const view_type& view : {overlapping, no_pixels}) {
            ::testing::internal::CaptureStdout();
            EXPECT_THROW(function_of(b)(view, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f), std::string) << name_of(b);
            EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
        }
    }
    EXPECT_EQ("", fm::first_difference(input, buffer.plane()));
}

// ---------------------------------------------------------------------------
// Timer reports

struct timer_report
{
    std::string name;
    std::vector<std::string> steps;
    bool ends = false;
};

bool is_number(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789.e+-") == std::string::npos;
}

// "<s> \t<- <label>" with an optional " \t<x> GB/s": true and the label
// when the line has that form.
bool labelled_line(const std::string& line, std::string& label)
{
    const std::string arrow = " \t<- ";
    const std::size_t at = line.find(arrow);
    if (at == std::string::npos || !is_number(line.substr(0, at))) {
        return false;
    }
    std::string rest = line.substr(at + arrow.size());
    const std::size_t tab = rest.find(" \t");
    if (tab != std::string::npos) {
        const std::string rate = rest.substr(tab + 2);
        const std::string unit = " GB/s";
        if (rate.size() <= unit.size() || rate.compare(rate.size() - unit.size(), unit.size(), unit) != 0 ||
            !is_number(rate.substr(0, rate.size() - unit.size()))) {
            return false;
        }
        rest = rest.substr(0, tab);
    }
    if (rest.empty() || rest.find('\t') != std::string::npos) {
        return false;
    }
    label = rest;
    return true;
}

// Reports as step_timer prints them: a line "<s> \t<- <name>[ \t<x> GB/s]",
// step lines "  <s> \t<- <label>[ \t<x> GB/s]" and "  <s> to end". Lines of
// any other form are returned in `unknown`.
std::vector<timer_report> parse_reports(const std::string& text, std::vector<std::string>& unknown)
{
    std::vector<timer_report> reports;
    std::istringstream lines(text);
    std::string line;
    const std::string indent = "  ";
    const std::string end = " to end";
    while (std::getline(lines, line)) {
        std::string label;
        const bool indented = line.compare(0, indent.size(), indent) == 0;
        const std::string body = indented ? line.substr(indent.size()) : line;
        if (!indented && labelled_line(body, label)) {
            reports.push_back(timer_report{label, {}, false});
        } else if (indented && !reports.empty() && !reports.back().ends && labelled_line(body, label)) {
            reports.back().steps.push_back(label);
        } else if (indented && !reports.empty() && body.size() > end.size() &&
                   body.compare(body.size() - end.size(), end.size(), end) == 0 &&
                   is_number(body.substr(0, body.size() - end.size()))) {
            reports.back().ends = true;
        } else {
            unknown.push_back(line);
        }
    }
    return reports;
}

void expect_three_reports(const std::string& printed)
{
    std::vector<std::string> unknown;
    const std::vector<timer_report> reports = parse_reports(printed, unknown);
    EXPECT_TRUE(unknown.empty()) << "unexpected line: " << (unknown.empty() ? "" : unknown.front());
    ASSERT_EQ(3u, reports.size()) << printed;
    const std::vector<std::string> mask_steps{"0 blur mask rows only", "1 mask threshold", "2 blur mask"};
    const std::vector<std::string> shadow_steps{"0 blur shadow", "1 shadow strength", "2 blur shadow"};
    const std::vector<std::string> main_steps{"0 alloc", "1 copy alpha to create shadow image", "2 copy shifted mask",
        "3 blur shadow and mask", "4 combine shadow image with the mask", "5 apply shadow to image"};
    // The tasks' reports come first, in either order; the main report last.
    const bool mask_first = reports[0].name == "artificial shadow sub timer mask";
    const timer_report& mask = reports[mask_first ? 0 : 1];
    const timer_report& shadow = reports[mask_first ? 1 : 0];
    EXPECT_EQ("artificial shadow sub timer mask", mask.name);
    EXPECT_EQ(mask_steps, mask.steps);
    EXPECT_EQ("artificial shadow sub timer shadow", shadow.name);
    EXPECT_EQ(shadow_steps, shadow.steps);
    EXPECT_EQ("shadow_artificial", reports[2].name);
    EXPECT_EQ(main_steps, reports[2].steps);
    for (const timer_report& r : reports) {
        EXPECT_TRUE(r.ends) << r.name;
    }
}

TEST_F(DropShadow, PrintsThreeTimerReportsWithTheirSteps)
{
    set_count(2);
    const fm::plane32 input = sm::subject_image(64, 48, 17);
    simple4_image image = to_simple4(input);
    expect_three_reports(printed_by([&] {
        image.shadow_artificial(defaults.strength, defaults.blur_ratio, defaults.mask_blur_ratio, defaults.offset_ratio,
            defaults.spread_ratio);
    }));
    // Steps are recorded whether or not their blur runs.
    for (build b : builds_here()) {
        pixel_buffer buffer(input, 0);
        expect_three_reports(printed_by([&] { function_of(b)(buffer.view(), 0.5f, 0.0f, 0.0f, 0.0f, 0.0f); }));
    }
}

// Empty views do nothing but the timers.
TEST_F(DropShadow, EmptyImagesOnlyPrintTheTimers)
{
    set_count(3);
    for (build b : builds_here()) {
        for (const view_type& view : {view_type{nullptr, 0, 0, 0}, view_type{nullptr, 0, 7, 0}}) {
            expect_three_reports(printed_by([&] { function_of(b)(view, 1.0f, 0.1f, 0.1f, 0.5f, 0.1f); }));
        }
    }
    simple4_image wide(9, 0, false);
    expect_three_reports(printed_by([&] { wide.shadow_artificial(1.0f, 0.2f, 0.2f, 0.2f, 0.2f); }));
    EXPECT_EQ(9, wide.width);
    EXPECT_EQ(0, wide.height);
}

// ---------------------------------------------------------------------------
// Concurrency and failures

// Two threads calling the member on two images at once get the pixels of
// two calls one after the other, wherever each image's pixels lie.
TEST_F(DropShadow, TwoCallersAtOnceGetTheSequentialResults)
{
    set_count(3);
    const fm::plane32 a = sm::subject_image(150, 90, 21);
    const fm::plane32 b = sm::subject_image(90, 150, 22);
    const sm::parameters pa{1.0f, 0.015f, 0.00999f, 0.05f, 0.175f};
    const sm::parameters pb{1.0f, 0.03f, 0.02f, -0.04f, 0.1f};

    // Sequential calls on buffers at fixed places, by the build the member
    // takes.
    const build chosen = have_avx2() ? build::avx2 : build::sse2;
    auto sequential = [chosen](const fm::plane32& input, const sm::parameters& p) {
        pixel_buffer buffer(input, 0);
        run_build(chosen, buffer.view(), p);
        return buffer.plane();
    };
    const fm::plane32 result_a = sequential(a, pa);
    const fm::plane32 result_b = sequential(b, pb);
    EXPECT_EQ("", fm::first_difference(sm::shadow(a, pa, scalar_plan(3)), result_a));

    std::atomic<int> mismatches{0};
    auto build_worker = [&mismatches](build which, const fm::plane32& input, const fm::plane32& expected,
                            sm::parameters p) {
        for (int i = 0; i < 10; ++i) {
            pixel_buffer buffer(input, 0);
            function_of(which)(
                buffer.view(), p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
            if (!fm::first_difference(expected, buffer.plane()).empty()) {
                ++mismatches;
            }
        }
    };
    // Through the member, on a new image each time.
    auto member_worker = [&mismatches](const fm::plane32& input, sm::parameters p) {
        for (int i = 0; i < 4; ++i) {
            simple4_image image = to_simple4(input);
            image.shadow_artificial(p.strength, p.blur_ratio, p.mask_blur_ratio, p.offset_ratio, p.spread_ratio);
            if (!fm::first_difference(sm::shadow(input, p, scalar_plan(3)), from_simple4(image)).empty()) {
                ++mismatches;
            }
        }
    };

    fm::plane32 sse2_a;
    if (have_avx2()) {
        pixel_buffer reference(a, 0);
        run_build(build::sse2, reference.view(), pa);
        sse2_a = reference.plane();
    }

    ::testing::internal::CaptureStdout();
    {
        std::thread first(build_worker, chosen, std::cref(a), std::cref(result_a), pa);
        std::thread second(build_worker, chosen, std::cref(b), std::cref(result_b), pb);
        first.join();
        second.join();
    }
    {
        std::thread first(member_worker, std::cref(a), pa);
        std::thread second(member_worker, std::cref(b), pb);
        first.join();
        second.join();
    }
    if (have_avx2()) {
        // The two builds at once (each on its own pool).
        std::thread first(build_worker, build::sse2, std::cref(a), std::cref(sse2_a), pa);
        std::thread second(build_worker, build::avx2, std::cref(b), std::cref(result_b), pb);
        first.join();
        second.join();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, mismatches.load());
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space has room for the two working
// images but not for a blur scratch: the blurs inside the pipeline tasks
// throw std::bad_alloc on the pool's threads; the call rethrows it on the
// calling thread after both tasks, the image is unchanged, and the shadow
// works again once memory is back.
void task_failure_child()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        _exit(5);
    }
    // Blocks of a megabyte or more get their own mapping.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    olv::global_storage<std::string, int>::set("custom_core_count", 2);
    // Pools and threads first, while there is room for them.
    {
        simple4_image warm = to_simple4(sm::subject_image(64, 48, 1));
        warm.shadow_artificial(0.88f, 0.015f, 0.00999f, 0.05f, 0.175f);
    }
    // Working images of more than 64 MiB: when a mapping is refused, a
    // thread's malloc arena could still serve a smaller block from the
    // address space it has reserved already.
    const int w = 8192;
    const int h = 8200;
    simple4_image image(w, h, false);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    std::vector<unsigned char> pattern(row_bytes);
    for (std::size_t i = 0; i < row_bytes; ++i) {
        pattern[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
    }
    auto row_of = [&image, row_bytes](int y) { return image.data + static_cast<std::size_t>(y) * row_bytes; };
    for (int y = 0; y < h; ++y) {
        std::memcpy(row_of(y), pattern.data(), row_bytes);
        row_of(y)[3] = static_cast<unsigned char>(y);
    }
    auto unchanged = [&] {
        for (int y = 0; y < h; ++y) {
            if (row_of(y)[3] != static_cast<unsigned char>(y) ||
                std::memcmp(row_of(y) + 4, pattern.data() + 4, row_bytes - 4) != 0) {
                return false;
            }
        }
        return true;
    };
    const std::size_t working = static_cast<std::size_t>(w) * h;
    if (!toolkit_test::limit_address_space(2 * working + (3u << 20))) {
        _exit(3);
    }
    try {
        image.shadow_artificial(0.88f, 0.015f, 0.00999f, 0.05f, 0.175f);
    } catch (const std::bad_alloc&) {
        if (!unchanged()) {
            _exit(1);
        }
        if (!toolkit_test::lift_address_space_limit()) {
            _exit(3);
        }
        const fm::plane32 input = sm::subject_image(33, 21, 2);
        pixel_buffer buffer(input, 0);
        olv::shadow_artificial_sse2(buffer.view(), 0.88f, 0.1f, 0.05f, 0.1f, 0.2f);
        const sm::parameters p{0.88f, 0.1f, 0.05f, 0.1f, 0.2f};
        _exit(fm::first_difference(sm::shadow(input, p, scalar_plan(2)), buffer.plane()).empty() ? 0 : 6);
    } catch (...) {
        _exit(4);
    }
    _exit(2); // nothing failed
}

TEST(DropShadowDeathTest, FailureInsideATaskIsRethrownWithTheImageUnchanged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(task_failure_child(), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
