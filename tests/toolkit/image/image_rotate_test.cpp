// Rotation by an angle: both band builds and the member of all five image
// kinds against a scalar model of the per-pixel definition (bit for bit), and
// the member's copies, refusals, timer line and edge cases.
//
// The two builds compute the same results (they differ only in how many
// pixels a step handles), so one model serves both.

#include "freeimage_fixtures.h"
#include "support/rotate_model.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/image_rotate.h"
#include "olv/image/image_rotate_kernels.h"
#include "olv/image/image_simple.h"
#include "olv/core/simd_availability.h"
#include "support/core_count.h"

#include <FreeImage.h>
#include <QImage>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using simple1 = olv::image_unified<olv::image_simple<1>>;
using simple3 = olv::image_unified<olv::image_simple<3>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;

// Decides at run time whether the AVX2 code may be executed on this processor. The skip macro and
// the path list of BandsWriteOnlyTheirRectangle both ask here.
bool avx2_available()
{
    return olv::simd_availability::instance().avx2;
}

// A macro and not a function because GTEST_SKIP returns from the function it is written in. It
// therefore has to stand directly in the test body, ahead of the first AVX2 call; inside a helper
// it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_AVX2()                                                                                        \
    if (!avx2_available()) {                                                                                       \
        GTEST_SKIP() << "this processor (or its operating system) has no AVX2: the AVX2 build cannot run here";    \
    }

// ---------------------------------------------------------------------------
// The five kinds as the tests reach them

template <typename Image>
struct kind;

// Common part of the three image_simple kinds. Their rows follow each other without padding, so
// the stride is width * N: 13 pixels of 3 bytes give 39. Each specialisation of kind adds only its
// two texts.
template <int N>
struct simple_kind
{
    using image = olv::image_unified<olv::image_simple<N>>;
    static constexpr int bytes = N;
    static image make(int width, int height) { return image(width, height, false); }
    // The returned plane owns nothing and is valid only while the image lives and keeps its block.
    // Its pointer permits writing even though the image is const, because constness of the object
    // does not reach the bytes behind its data pointer.
    static olv::rotate_plane plane(const image& im)
    {
        return olv::rotate_plane{im.data, im.width, im.height, static_cast<std::ptrdiff_t>(im.width) * N, N};
    }
    // The same plane as for reading, since no preparation is needed here. The separate name exists
    // for kinds such as crossbreed, where writing needs a step first, so generic code should call
    // this one before it changes pixels.
    static olv::rotate_plane writable(image& im) { return plane(im); }
};

template <>
struct kind<simple1> : simple_kind<1>
{
    static constexpr const char* name = "image_simple<1>";
    // Searched for literally in the member's output by check_timer_line, so every space and the
    // spelling of the template arguments count. The two adjacent literals join into one string
    // without anything between them.
    static constexpr const char* timer = "olv::image_unified<Impl> olv::image_unified<olv::image_simple<1>>::rotated("
                                         "float, bool) const [Impl = olv::image_simple<1>]";
};

template <>
struct kind<simple3> : simple_kind<3>
{
    static constexpr const char* name = "image_simple<3>";
    static constexpr const char* timer = "olv::image_unified<Impl> olv::image_unified<olv::image_simple<3>>::rotated("
                                         "float, bool) const [Impl = olv::image_simple<3>]";
};

template <>
struct kind<simple4> : simple_kind<4>
{
    static constexpr const char* name = "image_simple<4>";
    static constexpr const char* timer = "olv::image_unified<Impl> olv::image_unified<olv::image_simple<4>>::rotated("
                                         "float, bool) const [Impl = olv::image_simple<4>]";
};

// FreeImage rows may be longer than their pixels, so the stride comes from bytes_per_line and not
// from the width. The 4 is fixed here: planes of this kind describe 32-bit bitmaps only, and tests
// with other depths read the rows through the image itself.
template <>
struct kind<freeimage>
{
    static constexpr int bytes = 4;
    static constexpr const char* name = "image_freeimage";
    static constexpr const char* timer = "olv::image_unified<Impl> olv::image_unified<olv::image_freeimage>::rotated("
                                         "float, bool) const [Impl = olv::image_freeimage]";
    static freeimage make(int width, int height) { return freeimage(width, height, false); }
    static olv::rotate_plane plane(const freeimage& im)
    {
        // An image without a bitmap gives a plane with a null pointer, so data_row is not called
        // when there is no row to ask for.
        return olv::rotate_plane{im.bitmap != nullptr ? im.data_row(0) : nullptr, im.width(), im.height(),
            static_cast<std::ptrdiff_t>(im.bytes_per_line()), 4};
    }
    static olv::rotate_plane writable(freeimage& im) { return plane(im); }
};

// QImage shares pixels between copies until one of them is written, which is why this is the kind
// where plane and writable differ.
template <>
struct kind<crossbreed>
{
    static constexpr int bytes = 4;
    static constexpr const char* name = "image_crossbreed";
    static constexpr const char* timer = "olv::image_unified<Impl> olv::image_unified<olv::image_crossbreed>::"
                                         "rotated(float, bool) const [Impl = olv::image_crossbreed]";
    static crossbreed make(int width, int height) { return crossbreed(width, height, false); }
    static olv::rotate_plane plane(const crossbreed& im)
    {
        // constBits hands out the pixels without detaching, so taking a plane for reading leaves
        // any sharing intact. The const_cast only satisfies the pointer type of rotate_plane; code
        // that writes has to come through writable.
        return olv::rotate_plane{const_cast<unsigned char*>(im.constBits()), im.width(), im.height(),
            static_cast<std::ptrdiff_t>(im.bytesPerLine()), 4};
    }
    static olv::rotate_plane writable(crossbreed& im)
    {
        // Called for its side effect: the non-const bits() detaches the image from any QImage
        // sharing its pixels. It must come before plane(), which then picks up the address of the
        // private copy; in the other order the plane could point at the shared pixels.
        im.bits();
        return plane(im);
    }
};

// ---------------------------------------------------------------------------
// Plane helpers

unsigned char* row_of(const olv::rotate_plane& p, int y)
{
    // The row number is widened before the multiplication, so the product is computed in
    // ptrdiff_t. It also makes negative strides work: row 2 with a stride of -8 lies 16 bytes
    // before data.
    return p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
}

// Counts pixel bytes only. Padding up to the stride is left out, so the helpers below neither
// read, write nor compare it.
std::size_t row_bytes(const olv::rotate_plane& p)
{
    return static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.bytes_per_pixel);
}

// The pixel bytes, rows packed.
std::vector<unsigned char> packed(const olv::rotate_plane& p)
{
    // Dropping the padding lets images with different strides be compared byte by byte. Rows come
    // out in the order of the plane's y, so a bottom-up plane yields its own first row first.
    std::vector<unsigned char> bytes;
    bytes.reserve(row_bytes(p) * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        bytes.insert(bytes.end(), row_of(p, y), row_of(p, y) + row_bytes(p));
    }
    return bytes;
}

// Writes packed bytes into the plane.
void unpack(const olv::rotate_plane& p, const std::vector<unsigned char>& bytes)
{
    // Inverse of packed for a plane of the same size: bytes must hold at least row_bytes * height
    // values. Padding in the target keeps whatever it held.
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(row_of(p, y), bytes.data() + static_cast<std::size_t>(y) * row_bytes(p), row_bytes(p));
    }
}

// Keeps the low 8 bits of each draw, one draw per byte. Callers seed the generator with a
// constant, so a failing case shows the same pixels on the next run.
void fill_random(const olv::rotate_plane& p, std::mt19937& random)
{
    for (int y = 0; y < p.height; ++y) {
        for (std::size_t i = 0; i < row_bytes(p); ++i) {
            row_of(p, y)[i] = static_cast<unsigned char>(random());
        }
    }
}

// Passes the same pixels and stride on without copying, so the model reads exactly what the build
// under test reads, including rows stored bottom up.
rotate_model::plane model_plane(const olv::rotate_plane& p)
{
    return rotate_model::plane{p.data, p.width, p.height, p.stride, p.bytes_per_pixel};
}

// Empty when equal, else where and how the first difference shows.
std::string first_difference(
    const std::vector<unsigned char>& expected, const std::vector<unsigned char>& actual, int width, int bytes)
{
    // Compared first because the loop below indexes both vectors with the positions of expected.
    if (expected.size() != actual.size()) {
        return "sizes differ: " + std::to_string(expected.size()) + " expected, " + std::to_string(actual.size());
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            // Turns the byte index back into a position. With 5 pixels per row and 3 bytes per
            // pixel, byte 50 is pixel 16, channel 2, and pixel 16 is (1, 3).
            const std::size_t pixel = i / static_cast<std::size_t>(bytes);
            std::ostringstream text;
            text << "pixel (" << pixel % static_cast<std::size_t>(width) << ", "
                 << pixel / static_cast<std::size_t>(width) << ") channel " << i % static_cast<std::size_t>(bytes)
                 << ": model " << int(expected[i]) << ", got " << int(actual[i]);
            return text.str();
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// The table of the band builds

enum class path
{
    // Not four separate kernels: sse2_bottom_up calls the same function as sse2 and differs only
    // in the planes check_build_table passes in, while avx2_wide_offsets calls the kernel behind
    // the AVX2 build with a flag set.
    sse2,
    sse2_bottom_up,
    avx2,
    avx2_wide_offsets,
};

const char* path_name(path p)
{
    switch (p) {
    case path::sse2:
        return "sse2";
    case path::sse2_bottom_up:
        return "sse2 (rows stored bottom up)";
    case path::avx2:
        return "avx2";
    case path::avx2_wide_offsets:
        return "avx2 (64-bit offsets)";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can still warn when a new path lacks its name.
    return "?";
}

// Runs one band over the full width. Both corners are inclusive, hence the last column is width -
// 1, and y1 and y2 are the first and the last row written. For sse2_bottom_up the caller has
// already turned the planes round.
void run_band(path p, const olv::rotate_plane& source, const olv::rotate_plane& target, int y1, int y2,
    float radians, bool bilinear)
{
    const int x2 = source.width - 1;
    switch (p) {
    case path::sse2:
    case path::sse2_bottom_up:
        olv::rotate_rows_sse2(source, target, 0, y1, x2, y2, radians, bilinear);
        break;
    case path::avx2:
        olv::rotate_rows_avx2(source, target, 0, y1, x2, y2, radians, bilinear);
        break;
    case path::avx2_wide_offsets:
        // Goes past the entry function so that the last argument can force the 64-bit offsets on a
        // tiny image. The sine and cosine have to be supplied here, taken in float from the same
        // radians, since the result is compared bit for bit.
        olv::avx2_kernels::rotate_rows(
            source, target, 0, y1, x2, y2, std::sin(radians), std::cos(radians), bilinear, true);
        break;
    }
}

// Widths 1 to 17 contain every remainder modulo 4, 8 and 16, so the split of a row into vector
// steps and leftover pixels is met in each form; 31, 32 and 33 do the same around a longer run of
// full steps.
std::vector<int> table_widths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w) {
        widths.push_back(w);
    }
    widths.insert(widths.end(), {31, 32, 33});
    return widths;
}

// Heights 1 and 2 are smaller than the three bands asked for below, so splitting into more bands
// than rows is covered as well. The member's table uses these heights too.
const int table_heights[] = {1, 2, 5};
// In degrees. Zero is missing because the member answers it with a copy and does not turn. The
// quarter turns are not exact in float: the cosine of 90 degrees comes out near -4e-8, so source
// positions there fall right beside whole pixels.
const float table_angles[] = {0.001f, 1.0f, -7.5f, 33.3f, 45.0f, 90.0f, 180.0f, 270.0f, 359.9f};
const int table_band_counts[] = {1, 3};

// The same rows addressed from the last one upwards (a negative stride).
olv::rotate_plane bottom_up(const olv::rotate_plane& p)
{
    // Moves data to the last row and negates the stride. With 5 rows of 16 bytes, data moves by 64
    // and row 4 lands at 64 - 64 = 0, the first row in memory. Needs a height of at least 1.
    return olv::rotate_plane{p.data + static_cast<std::ptrdiff_t>(p.height - 1) * p.stride, p.width, p.height,
        -p.stride, p.bytes_per_pixel};
}

// Every case of the table through the build: random pixels of the kind, the
// result rows written band by band as the band runner splits them, compared
// with the model. Stops after a few failing cases.
template <typename Image>
void check_build_table(path p)
{
    using k = kind<Image>;
    // A fixed seed, with one generator for the whole table: the pixels of a case depend on the
    // cases before it, so removing a width or height changes the pixels of those that follow.
    std::mt19937 random(1234);
    int failures = 0;
    for (int width : table_widths()) {
        for (int height : table_heights) {
            Image source = k::make(width, height);
            Image target = k::make(width, height);
            const bool upward = p == path::sse2_bottom_up;
            // Source and target are turned round together, and the model below also reads through
            // this plane. The comparison therefore stays between equal views, and the memory order
            // of the rows must not show in the result.
            const olv::rotate_plane from = upward ? bottom_up(k::writable(source)) : k::writable(source);
            const olv::rotate_plane to = upward ? bottom_up(k::writable(target)) : k::writable(target);
            fill_random(from, random);
            for (float angle : table_angles) {
                for (bool bilinear : {false, true}) {
                    // One float value goes to both the model and the build. Converting the angle
                    // separately for each could differ in the last bit and change a sampled pixel.
                    const float radians = rotate_model::radians(angle);
                    const std::vector<unsigned char> expected
                        = rotate_model::rotate(model_plane(from), radians, bilinear);
                    // Every byte starts as the complement of the expected one, 0xC3 where 0x3C is
                    // due. A pixel the build skips is then certain to differ, while a constant
                    // filler could match the right value by chance.
                    std::vector<unsigned char> unwritten(expected);
                    for (unsigned char& b : unwritten) {
                        b = static_cast<unsigned char>(~b);
                    }
                    for (int bands : table_band_counts) {
                        SCOPED_TRACE(::testing::Message()
                                     << path_name(p) << " " << k::name << " " << width << " x " << height << " angle "
                                     << angle << (bilinear ? " bilinear" : " nearest") << " bands " << bands);
                        // Needed again for each band count: otherwise the run with three bands
                        // would begin on the correct result of the single band, and rows it left
                        // out would pass unnoticed.
                        unpack(to, unwritten);
                        // Each pair is the first and last row of a band and goes straight into the
                        // inclusive y1 and y2. Gaps between bands show up through the filler.
                        for (const auto& band : rotate_model::split_rows(height, bands)) {
                            run_band(p, from, to, band.first, band.second, radians, bilinear);
                        }
                        const std::string difference = first_difference(expected, packed(to), width, k::bytes);
                        if (!difference.empty()) {
                            ADD_FAILURE() << difference;
                            // The counter belongs to one kind and one path, so giving up here
                            // still lets check_all_kinds go on with the next kind.
                            if (++failures >= 5) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

void check_all_kinds(path p)
{
    check_build_table<simple1>(p);
    check_build_table<simple3>(p);
    check_build_table<simple4>(p);
    check_build_table<freeimage>(p);
    check_build_table<crossbreed>(p);
}

TEST(RotateBuilds, Sse2EqualsModel)
{
    check_all_kinds(path::sse2);
}

// Rows whose byte offsets cannot be computed in the vector lanes (here a
// negative stride) take the one-by-one fetches of every step.
TEST(RotateBuilds, Sse2WithBottomUpRowsEqualsModel)
{
    // Only the planes differ from the previous test; the function called is the same.
    check_all_kinds(path::sse2_bottom_up);
}

TEST(RotateBuilds, Avx2EqualsModel)
{
    // Has to come before any kernel call, since executing an AVX2 instruction on a processor
    // without it ends the whole test program and not just this test.
    SKIP_WITHOUT_AVX2();
    check_all_kinds(path::avx2);
}

// The 64-bit offsets serve sources beyond 2 GiB; they must fetch the same
// pixels as the 32-bit ones.
TEST(RotateBuilds, Avx2WithWideOffsetsEqualsModel)
{
    SKIP_WITHOUT_AVX2();
    check_all_kinds(path::avx2_wide_offsets);
}

// A band covering only some columns writes exactly those, for every column
// range of a row (so every split into vector steps and single pixels), and a
// band with y2 < y1 writes nothing.
template <typename Image>
void check_band_rectangles(path p)
{
    using k = kind<Image>;
    SCOPED_TRACE(::testing::Message() << path_name(p) << " " << k::name);
    std::mt19937 random(99);
    // Rows 2 to 4 are written below, which leaves two untouched rows above and two below in which
    // a stray write would be seen.
    const int width = 27;
    const int height = 7;
    Image source = k::make(width, height);
    Image target = k::make(width, height);
    const olv::rotate_plane from = k::writable(source);
    const olv::rotate_plane to = k::writable(target);
    fill_random(from, random);
    const float radians = rotate_model::radians(21.0f);
    for (bool bilinear : {false, true}) {
        // The model turns the whole image, and a band must reproduce its part of that picture.
        // This also proves that the rotation centre depends on the image and not on the rectangle
        // given.
        const std::vector<unsigned char> model = rotate_model::rotate(model_plane(from), radians, bilinear);
        // With x2 running up to column 26, the three starts give rectangles 1 to 27, 1 to 24 and 1
        // to 19 columns wide.
        for (int x1 : {0, 3, 8}) {
            for (int x2 = x1; x2 < width; ++x2) {
                // Refilled for each range, so bytes written for the previous, narrower range
                // cannot hide what this one does.
                unpack(to, std::vector<unsigned char>(model.size(), 0x5A));
                // Only sse2 and avx2 are told apart here: any other path would run the plain AVX2
                // build, so callers should pass just these two.
                if (p == path::sse2) {
                    olv::rotate_rows_sse2(from, to, x1, 2, x2, 4, radians, bilinear);
                    // First row 5, last row 4: an empty band over the full width. It runs after
                    // the real band and before the check, so anything it wrote outside the
                    // rectangle breaks the comparison.
                    olv::rotate_rows_sse2(from, to, 0, 5, width - 1, 4, radians, bilinear);
                } else {
                    olv::rotate_rows_avx2(from, to, x1, 2, x2, 4, radians, bilinear);
                    olv::rotate_rows_avx2(from, to, 0, 5, width - 1, 4, radians, bilinear);
                }
                const std::vector<unsigned char> after = packed(to);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const bool inside = y >= 2 && y <= 4 && x >= x1 && x <= x2;
                        for (int c = 0; c < k::bytes; ++c) {
                            // Index into the packed bytes: with 3 bytes per pixel, channel 1 of
                            // pixel (3, 2) is (2 * 27 + 3) * 3 + 1 = 172. The filler vector and
                            // the model use the same layout.
                            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * k::bytes + c;
                            ASSERT_EQ(after[i], inside ? model[i] : 0x5A)
                                << "columns " << x1 << " to " << x2 << ", pixel (" << x << ", " << y << ")";
                        }
                    }
                }
            }
        }
    }
}

TEST(RotateBuilds, BandsWriteOnlyTheirRectangle)
{
    // The AVX2 path is added when available instead of skipping the test, so the SSE2 half runs on
    // every processor.
    std::vector<path> paths{path::sse2};
    if (avx2_available()) {
        paths.push_back(path::avx2);
    }
    for (path p : paths) {
        check_band_rectangles<simple1>(p);
        check_band_rectangles<simple3>(p);
        check_band_rectangles<simple4>(p);
        check_band_rectangles<freeimage>(p);
        check_band_rectangles<crossbreed>(p);
    }
}

// The 8-bit AVX2 gather reads 32-bit words at the last pixel of an
// image_simple<1> block, so the block must keep spare bytes after it, in every
// way such a block is made.
TEST(RotateBuilds, SimpleBlocksKeepSpareBytesAfterTheLastPixel)
{
    for (int width : {1, 3, 7, 13, 16, 33, 100}) {
        for (int height : {1, 2, 5}) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            olv::image_simple<1> made(width, height);
            olv::image_simple<1> copied(made);
            // Starts as a 1 x 1 block, so for all larger sizes the assignment has to provide room
            // for more pixels than the target had.
            olv::image_simple<1> assigned(1, 1);
            assigned = made;
            for (const olv::image_simple<1>* block : {&made, &copied, &assigned}) {
                // malloc_usable_size accepts only the address the allocator returned, so it is
                // given raw and not data, which may start later in the block.
                const std::size_t usable = malloc_usable_size(block->raw);
                // Bytes up to the end of the last pixel, counted from raw. If data began 8 bytes
                // in and the image were 13 x 5, this would be 8 + 65 = 73, and at least 89 bytes
                // would have to be usable.
                const std::size_t used = static_cast<std::size_t>(block->data - block->raw) + block->size;
                ASSERT_GE(usable, used + 16);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The member

// Every test starts with "custom_core_count" unset and puts back what it
// found.
class RotateMember : public toolkit_test::core_count_test
{
};

// Pixel ids: 1 byte x + width * y (small images), otherwise x and y in the
// first two bytes and 0x77 in the others.
template <typename Image>
Image identified(int width, int height)
{
    using k = kind<Image>;
    // The ids are unique only within limits: with 1 byte per pixel width * height may not exceed
    // 256, otherwise neither side may. The callers' sizes respect this; 8 x 6 uses ids 0 to 47.
    Image image = k::make(width, height);
    const olv::rotate_plane p = k::writable(image);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = row_of(p, y) + static_cast<std::ptrdiff_t>(x) * k::bytes;
            if (k::bytes == 1) {
                pixel[0] = static_cast<unsigned char>(x + width * y);
            } else {
                // Fills the whole pixel first, then the next two lines replace bytes 0 and 1. The
                // constant in the remaining channels reveals a result that mixes up or drops a
                // channel.
                std::memset(pixel, 0x77, static_cast<std::size_t>(k::bytes));
                pixel[0] = static_cast<unsigned char>(x);
                pixel[1] = static_cast<unsigned char>(y);
            }
        }
    }
    return image;
}

const unsigned char* pixel_of(const olv::rotate_plane& p, int x, int y)
{
    return row_of(p, y) + static_cast<std::ptrdiff_t>(x) * p.bytes_per_pixel;
}

// The number of bytes compared comes from the first plane, so both planes must have the same pixel
// size.
bool same_pixel(const olv::rotate_plane& a, int ax, int ay, const olv::rotate_plane& b, int bx, int by)
{
    return std::memcmp(pixel_of(a, ax, ay), pixel_of(b, bx, by), static_cast<std::size_t>(a.bytes_per_pixel)) == 0;
}

// An 8-bit FreeImage bitmap with every pixel set to value.
freeimage grey_freeimage(int width, int height, unsigned char value)
{
    // kind<freeimage>::make is used for 32-bit images, so the 8-bit bitmap is built as the plain
    // base class and assigned through the base part of the object. The tags and flags of the outer
    // type stay as constructed.
    freeimage image;
    static_cast<olv::image_freeimage&>(image)
        = olv::image_freeimage(width, height, olv::pixel<1, unsigned char>{value});
    return image;
}

bool has_profile(const freeimage& image)
{
    // A profile can show in two places, the member pointer and the record returned by
    // get_icc_profile. Either one counts, so a result passes as free of a profile only when both
    // are empty.
    return image.icc_profile != nullptr || !fixtures::record_bytes(image.get_icc_profile()).empty();
}

template <typename Image>
void check_member_table()
{
    using k = kind<Image>;
    std::mt19937 random(77);
    int failures = 0;
    for (int width : {1, 4, 5, 8, 9, 17, 33}) {
        for (int height : table_heights) {
            Image source = k::make(width, height);
            fill_random(k::writable(source), random);
            // Set on the source so that the checks for empty tags and cleared flags on the result
            // mean something; on a bare source they would hold even if the member copied
            // everything.
            source.exif_tags = {{"Orientation", "Horizontal (normal)"}};
            source.is_jpeg = true;
            source.is_tiff = true;
            source.is_raw = true;
            const olv::rotate_plane from = k::plane(source);
            for (float angle : table_angles) {
                for (bool bilinear : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << k::name << " " << width << " x " << height << " angle "
                                                      << angle << (bilinear ? " bilinear" : " nearest"));
                    // Kept in a variable because the plane taken from it only points into its
                    // pixels.
                    const Image result = source.rotated(angle, bilinear);
                    const olv::rotate_plane to = k::plane(result);
                    ASSERT_EQ(to.width, width);
                    ASSERT_EQ(to.height, height);
                    EXPECT_TRUE(result.exif_tags.empty());
                    EXPECT_FALSE(result.is_jpeg || result.is_tiff || result.is_raw);
                    // The member receives degrees, so this also checks its own conversion to
                    // radians, its choice of build and its split into bands, which the build
                    // tables bypass.
                    const std::string difference = first_difference(
                        rotate_model::rotate(model_plane(from), rotate_model::radians(angle), bilinear), packed(to),
                        width, k::bytes);
                    if (!difference.empty()) {
                        ADD_FAILURE() << difference;
                        if (++failures >= 5) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// Whichever build the processor gets, every kind equals the model, with the
// rows split into one band or into three.
TEST_F(RotateMember, EveryKindEqualsModel)
{
    // The member prints a timer line per call, and this test makes 3780 calls: 7 widths, 3
    // heights, 9 angles, 2 modes, 5 kinds and 2 counts. GoogleTest allows one capture of stdout at
    // a time, so the closing GetCapturedStdout belongs to it.
    testing::internal::CaptureStdout();
    for (int count : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "custom_core_count " << count);
        set_count(count);
        check_member_table<simple1>();
        check_member_table<simple3>();
        check_member_table<simple4>();
        check_member_table<freeimage>();
        check_member_table<crossbreed>();
    }
    testing::internal::GetCapturedStdout();
}

// At 180 degrees result pixel (x, y) is source pixel (width - x, height - y)
// clamped: columns 0 and 1 both show the last column, rows 0 and 1 the last
// row, and the first column and row of the source are gone.
template <typename Image>
void check_half_turn(int width, int height)
{
    SCOPED_TRACE(::testing::Message() << kind<Image>::name << " " << width << " x " << height);
    const Image source = identified<Image>(width, height);
    const Image result = source.rotated(180.0f, false);
    const olv::rotate_plane from = kind<Image>::plane(source);
    const olv::rotate_plane to = kind<Image>::plane(result);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For a width of 7, x = 0 asks for column 7 and is clamped to 6, x = 1 gives 6 again,
            // and x = 6 gives 1. Column 0 is never reached; rows behave alike.
            const int sx = std::min(width - x, width - 1);
            const int sy = std::min(height - y, height - 1);
            ASSERT_TRUE(same_pixel(to, x, y, from, sx, sy)) << "pixel (" << x << ", " << y << ")";
            // Unique pixel ids make this search conclusive: a match could only come from the first
            // row itself. The same holds for the column search below.
            for (int i = 0; i < width; ++i) {
                ASSERT_FALSE(same_pixel(to, x, y, from, i, 0)) << "first row shows at (" << x << ", " << y << ")";
            }
            for (int j = 0; j < height; ++j) {
                ASSERT_FALSE(same_pixel(to, x, y, from, 0, j)) << "first column shows at (" << x << ", " << y << ")";
            }
        }
        // Compares the result with itself, independent of the formula above. Together with the row
        // check after the loop it needs a width and height of at least 2.
        ASSERT_TRUE(same_pixel(to, 0, y, to, 1, y));
    }
    for (int x = 0; x < width; ++x) {
        ASSERT_TRUE(same_pixel(to, x, 0, to, x, 1));
    }
}

TEST_F(RotateMember, HalfTurnNearestTakesTheMirroredPixel)
{
    testing::internal::CaptureStdout();
    for (int count : {1, 3}) {
        set_count(count);
        // Gives 7 x 5 and 8 x 6, so the centre is tried for odd and for even sides.
        for (int size : {0, 1}) {
            const int width = 7 + size;
            const int height = 5 + size;
            check_half_turn<simple1>(width, height);
            check_half_turn<simple3>(width, height);
            check_half_turn<simple4>(width, height);
            check_half_turn<freeimage>(width, height);
            check_half_turn<crossbreed>(width, height);
        }
        // Wide enough for full vector steps of both builds.
        check_half_turn<simple4>(37, 6);
        check_half_turn<freeimage>(37, 6);
    }
    testing::internal::GetCapturedStdout();
}

// +90 degrees on 200 x 100: the picture turns clockwise into the 100 x 100
// square of columns 51 to 150 (source (50 + y, 150 - x)); left and right of
// it the source's last and first rows repeat. The top-centre pixel lands at
// the right-centre.
template <typename Image>
void check_quarter_turn(bool bilinear)
{
    SCOPED_TRACE(::testing::Message() << kind<Image>::name << (bilinear ? " bilinear" : " nearest"));
    const Image source = identified<Image>(200, 100);
    const Image result = source.rotated(90.0f, bilinear);
    const olv::rotate_plane from = kind<Image>::plane(source);
    const olv::rotate_plane to = kind<Image>::plane(result);
    ASSERT_EQ(to.width, 200);
    ASSERT_EQ(to.height, 100);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            // Column 51 reads source row 99 and column 150 reads row 0; column 10 would read 140
            // and is clamped to 99, column 199 would read -49 and is clamped to 0. Source columns
            // 50 + y stay within 50 to 149 and need no clamp.
            const int sy = std::max(0, std::min(99, 150 - x));
            // The same expectation serves both modes: in bilinear mode the sampled points must
            // count as whole pixels, without a trace of a neighbour blended in, although the float
            // cosine is not exactly 0.
            ASSERT_TRUE(same_pixel(to, x, y, from, 50 + y, sy)) << "pixel (" << x << ", " << y << ")";
        }
    }
    // Already covered by the loop, but written out to pin the direction: x = 199 clamps to row 0
    // and y = 50 gives column 100. A turn the other way would show a different pixel here.
    EXPECT_TRUE(same_pixel(to, 199, 50, from, 100, 0));
}

TEST_F(RotateMember, QuarterTurnFillsTheMiddleSquare)
{
    testing::internal::CaptureStdout();
    set_count(3);
    for (bool bilinear : {false, true}) {
        // image_simple<1> is left out because its one-byte ids would repeat many times over 200 x
        // 100 pixels.
        check_quarter_turn<simple3>(bilinear);
        check_quarter_turn<simple4>(bilinear);
        check_quarter_turn<freeimage>(bilinear);
        check_quarter_turn<crossbreed>(bilinear);
    }
    testing::internal::GetCapturedStdout();
}

// A uniform image stays uniform in nearest-neighbour mode, and in bilinear
// mode for 1 and 4 bytes per pixel. With 3 bytes per pixel white stays white,
// another value may come out one level higher at single pixels.
template <typename Image>
void check_uniform(unsigned char value)
{
    using k = kind<Image>;
    Image source = k::make(37, 23);
    const olv::rotate_plane from = k::writable(source);
    for (int y = 0; y < from.height; ++y) {
        // Row by row, since the stride may be larger than the pixel bytes.
        std::memset(row_of(from, y), value, row_bytes(from));
    }
    for (float angle : {1.0f, 33.3f, 90.0f, -217.5f}) {
        for (bool bilinear : {false, true}) {
            SCOPED_TRACE(::testing::Message() << k::name << " value " << int(value) << " angle " << angle
                                              << (bilinear ? " bilinear" : " nearest"));
            const Image result = source.rotated(angle, bilinear);
            const std::vector<unsigned char> bytes = packed(k::plane(result));
            const bool exact = !bilinear || k::bytes != 3 || value == 255;
            for (unsigned char b : bytes) {
                if (exact) {
                    ASSERT_EQ(b, value);
                } else {
                    // value + 1 is computed as int, so it cannot wrap round to 0.
                    ASSERT_TRUE(b == value || b == value + 1) << int(b);
                }
            }
            if (!exact) {
                // The tolerance above would accept a raised value anywhere. Comparing with the
                // model fixes exactly which bytes may be one level higher.
                EXPECT_EQ(bytes, rotate_model::rotate(model_plane(from), rotate_model::radians(angle), true));
            }
        }
    }
}

TEST_F(RotateMember, UniformImagesStayUniform)
{
    testing::internal::CaptureStdout();
    for (unsigned char value : {0, 77, 255}) {
        check_uniform<simple1>(value);
        check_uniform<simple3>(value);
        check_uniform<simple4>(value);
        check_uniform<freeimage>(value);
        check_uniform<crossbreed>(value);
    }
    testing::internal::GetCapturedStdout();
}

// 0, -0 and angles that are not finite numbers return a full copy: pixels,
// metadata, flags and (FreeImage) the ICC profile.
template <typename Image>
void check_copies(Image& source)
{
    using k = kind<Image>;
    // The orientation tag is kept on purpose: an image that was not turned must still carry it.
    // is_tiff stays false, so a copy that simply set all flags would be caught.
    source.exif_tags = {{"Make", "Maker"}, {"Orientation", "Rotate 90 CW"}};
    source.is_jpeg = true;
    source.is_raw = true;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // -0.0f compares equal to 0.0f, while NaN compares unequal to everything including itself, so
    // a plain test for zero would not cover the whole list.
    for (float angle : {0.0f, -0.0f, nan, inf, -inf}) {
        for (bool bilinear : {false, true}) {
            SCOPED_TRACE(::testing::Message() << k::name << " angle " << angle);
            const Image copy = source.rotated(angle, bilinear);
            EXPECT_EQ(copy.exif_tags, source.exif_tags);
            EXPECT_TRUE(copy.is_jpeg);
            EXPECT_FALSE(copy.is_tiff);
            EXPECT_TRUE(copy.is_raw);
            EXPECT_EQ(packed(k::plane(copy)), packed(k::plane(source)));
        }
    }
}

TEST_F(RotateMember, ZeroAndNonFiniteAnglesCopyEverything)
{
    testing::internal::CaptureStdout();
    std::mt19937 random(5);
    simple1 s1 = kind<simple1>::make(13, 4);
    fill_random(kind<simple1>::writable(s1), random);
    check_copies(s1);
    simple3 s3 = kind<simple3>::make(13, 4);
    fill_random(kind<simple3>::writable(s3), random);
    check_copies(s3);
    simple4 s4 = kind<simple4>::make(13, 4);
    fill_random(kind<simple4>::writable(s4), random);
    check_copies(s4);
    crossbreed cb = kind<crossbreed>::make(13, 4);
    fill_random(kind<crossbreed>::writable(cb), random);
    check_copies(cb);

    freeimage photo = kind<freeimage>::make(13, 4);
    fill_random(kind<freeimage>::writable(photo), random);
    const std::vector<unsigned char> profile = fixtures::linear_rgb_profile();
    // The record only borrows the vector's bytes, so profile has to outlive the call. The
    // const_cast is there because the data field of FIICCPROFILE is not a pointer to const.
    FIICCPROFILE record{0, static_cast<DWORD>(profile.size()), const_cast<unsigned char*>(profile.data())};
    photo.set_icc_profile(&record);
    // Confirms that the profile really arrived in the source; without it the checks on the copies
    // would say nothing about copying.
    ASSERT_EQ(fixtures::record_bytes(photo.get_icc_profile()), profile);
    check_copies(photo);
    // check_copies knows nothing of profiles, so they are checked separately here: the bytes, the
    // member pointer and the transform must all be present in the copy.
    for (float angle : {0.0f, -0.0f}) {
        const freeimage copy = photo.rotated(angle, true);
        EXPECT_EQ(fixtures::record_bytes(copy.get_icc_profile()), profile);
        EXPECT_NE(copy.icc_profile, nullptr);
        EXPECT_NE(copy.get_icc_profile_transform(), nullptr);
    }

    // Other depths are copied too.
    freeimage grey = grey_freeimage(9, 3, 0x42);
    // The copying path must not go through the 4-byte pixel access that refuses this depth when
    // the angle really turns.
    const freeimage grey_copy = grey.rotated(0.0f, false);
    EXPECT_EQ(grey_copy.bytes_per_pixel(), 1);
    EXPECT_EQ(grey_copy.width(), 9);
    EXPECT_EQ(*grey_copy.get_w(4, 1), 0x42);
    freeimage deep = kind<freeimage>::make(6, 2);
    deep.set_bytes_per_pixel(8);
    ASSERT_EQ(deep.bytes_per_pixel(), 8);
    EXPECT_EQ(deep.rotated(-0.0f, true).bytes_per_pixel(), 8);
    testing::internal::GetCapturedStdout();
}

// A turned image is new: no metadata, flags false, no ICC profile.
TEST_F(RotateMember, TurnedImageIsNew)
{
    testing::internal::CaptureStdout();
    freeimage photo = kind<freeimage>::make(12, 7);
    const std::vector<unsigned char> profile = fixtures::srgb_profile();
    FIICCPROFILE record{0, static_cast<DWORD>(profile.size()), const_cast<unsigned char*>(profile.data())};
    photo.set_icc_profile(&record);
    photo.exif_tags = {{"Make", "Maker"}};
    photo.is_jpeg = photo.is_tiff = photo.is_raw = true;
    // Makes sure has_profile can return true for this image, so its false for the turned one is
    // meaningful.
    ASSERT_TRUE(has_profile(photo));
    const freeimage turned = photo.rotated(3.7f, true);
    EXPECT_EQ(turned.bytes_per_pixel(), 4);
    EXPECT_FALSE(has_profile(turned));
    EXPECT_EQ(turned.get_icc_profile_transform(), nullptr);
    EXPECT_TRUE(turned.exif_tags.empty());
    EXPECT_FALSE(turned.is_jpeg || turned.is_tiff || turned.is_raw);
    // The source keeps everything.
    EXPECT_TRUE(has_profile(photo));
    EXPECT_EQ(photo.exif_tags.size(), 1u);
    testing::internal::GetCapturedStdout();
}

// A FreeImage bitmap without 4 bytes per pixel cannot be turned: the pixel
// accessor's assertion, on the calling thread, with the source unchanged.
TEST_F(RotateMember, FreeImageOfOtherDepthsIsRefused)
{
    freeimage grey = grey_freeimage(9, 3, 0x42);
    freeimage deep = kind<freeimage>::make(6, 2);
    deep.set_bytes_per_pixel(8);
    ASSERT_EQ(deep.bytes_per_pixel(), 8);
    for (freeimage* image : {&grey, &deep}) {
        SCOPED_TRACE(::testing::Message() << image->bytes_per_pixel() << " bytes per pixel");
        // Takes the block as stored, line padding included, because the plane of this kind assumes
        // 4 bytes per pixel and would describe these depths wrongly.
        const std::vector<unsigned char> before(
            image->data_row(0), image->data_row(0) + image->bytes_per_line() * image->height());
        std::string thrown;
        // The message of the exception ends up in thrown. If nothing is thrown the string stays
        // without the expected text and the next check fails.
        fixtures::capture([&] { (void)image->rotated(12.5f, true); }, &thrown);
        // rfind with position 0 can match only at the start, so this tests for a prefix. The place
        // that follows "failed at" is left unchecked, and the function name is looked up
        // separately.
        EXPECT_EQ(thrown.rfind("assert \"bpp_==4\" failed at ", 0), 0u) << thrown;
        EXPECT_NE(thrown.find(" in olv::pixel_argb &olv::image_freeimage::get(int, int) const\n"), std::string::npos)
            << thrown;
        EXPECT_EQ(std::vector<unsigned char>(
                      image->data_row(0), image->data_row(0) + image->bytes_per_line() * image->height()),
            before);
    }
}

// A crossbreed whose QImage is not 32 bits deep is refused on the calling
// thread instead of being read past its end.
TEST_F(RotateMember, CrossbreedOfOtherDepthIsRefused)
{
    // A row of 10 such pixels takes 12 bytes, as QImage aligns rows to 4 bytes, while 32-bit
    // pixels would need 40.
    QImage grey(10, 4, QImage::Format_Grayscale8);
    grey.fill(9);
    crossbreed image;
    // Assigned through the base class, because make() is used for 32-bit images.
    static_cast<olv::image_crossbreed&>(image) = grey;
    ASSERT_EQ(image.bytes_per_pixel(), 1);
    std::string thrown;
    fixtures::capture([&] { (void)image.rotated(30.0f, false); }, &thrown);
    EXPECT_EQ(thrown.rfind("assert \"bytes_per_pixel()==4\" failed at ", 0), 0u) << thrown;
    // The refusal must name the member itself, so the signature from the timer text is reused. For
    // FreeImage it names the pixel accessor instead.
    EXPECT_NE(thrown.find(std::string(" in ") + kind<crossbreed>::timer + "\n"), std::string::npos) << thrown;
}

// The source of a crossbreed is only read: a QImage sharing its pixels keeps
// them, and the result shares nothing with either.
TEST_F(RotateMember, CrossbreedSourceIsOnlyRead)
{
    testing::internal::CaptureStdout();
    std::mt19937 random(8);
    crossbreed image = kind<crossbreed>::make(21, 6);
    fill_random(kind<crossbreed>::writable(image), random);
    // Made after the random fill: this copy shares the pixels, and calling writable afterwards
    // would detach the image and end the sharing the test is about.
    const QImage sharer = static_cast<const QImage&>(image);
    const std::vector<unsigned char> before = packed(kind<crossbreed>::plane(image));
    const crossbreed result = image.rotated(10.0f, true);
    EXPECT_EQ(packed(kind<crossbreed>::plane(image)), before);
    // Equal addresses after the call show that the member did not detach the source; equal pixels
    // alone would also hold for a detached copy.
    EXPECT_EQ(sharer.constBits(), image.constBits());
    EXPECT_NE(result.constBits(), image.constBits());
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    testing::internal::GetCapturedStdout();
}

// A width or height of 0 gives an empty result of the same size, also for
// the angles that turn.
TEST_F(RotateMember, EmptyImagesGiveEmptyResults)
{
    testing::internal::CaptureStdout();
    // Empty in width only, then in height only, then default-constructed images: the size that is
    // not 0 must survive in the result.
    const simple1 narrow(0, 5, false);
    const simple1 turned = narrow.rotated(10.0f, true);
    EXPECT_EQ(turned.width, 0);
    EXPECT_EQ(turned.height, 5);
    EXPECT_EQ(turned.data, nullptr);
    const simple3 flat(4, 0, false);
    const simple3 turned3 = flat.rotated(-3.0f, false);
    EXPECT_EQ(turned3.width, 4);
    EXPECT_EQ(turned3.height, 0);
    EXPECT_EQ(simple4().rotated(45.0f, true).size, 0u);
    // Holds no bitmap at all, so the member has to return before it reaches the pixel accessor
    // that refuses other depths.
    const freeimage none;
    const freeimage none_turned = none.rotated(45.0f, true);
    EXPECT_EQ(none_turned.bitmap, nullptr);
    EXPECT_TRUE(crossbreed().rotated(45.0f, true).isNull());
    testing::internal::GetCapturedStdout();
}

// The member reports its time on standard output under its full signature,
// on both paths.
template <typename Image>
void check_timer_line()
{
    using k = kind<Image>;
    SCOPED_TRACE(k::name);
    const Image image = identified<Image>(12, 5);
    const std::string line_start = std::string(" \t<- ") + k::timer;
    for (float angle : {33.3f, 0.0f}) {
        // This helper captures the output itself, so the test has no CaptureStdout around it.
        const fixtures::captured out = fixtures::capture([&] { (void)image.rotated(angle, true); });
        const std::size_t at = out.out.find(line_start);
        // Fatal, because the position is used as an index right after.
        ASSERT_NE(at, std::string::npos) << out.out;
        // Shows that the signature ends here and is not just the beginning of a longer one. If the
        // output stopped at this point, the index would equal the length and std::string would
        // return a zero character, which fails the check.
        const char after = out.out[at + line_start.size()];
        EXPECT_TRUE(after == '\n' || after == ' ') << out.out;
        // Searching on from one character past the first hit finds a second timer line if there is
        // one.
        EXPECT_EQ(out.out.find(line_start, at + 1), std::string::npos) << "one line per call: " << out.out;
    }
}

TEST_F(RotateMember, TimerLineNamesTheMember)
{
    check_timer_line<simple1>();
    check_timer_line<simple3>();
    check_timer_line<simple4>();
    check_timer_line<freeimage>();
    check_timer_line<crossbreed>();
}

// Two threads turning two images at once each get their own correct result.
TEST_F(RotateMember, TwoCallersAtOnce)
{
    testing::internal::CaptureStdout();
    set_count(3);
    std::mt19937 random(31);
    // The two images differ in size, angle and mode, so a result or working state mixed up between
    // the calls cannot pass as correct.
    simple1 first = kind<simple1>::make(64, 40);
    simple1 second = kind<simple1>::make(50, 61);
    fill_random(kind<simple1>::plane(first), random);
    fill_random(kind<simple1>::plane(second), random);
    // Both models are computed before the threads start, so the threads only read them.
    const std::vector<unsigned char> first_model
        = rotate_model::rotate(model_plane(kind<simple1>::plane(first)), rotate_model::radians(12.0f), true);
    const std::vector<unsigned char> second_model
        = rotate_model::rotate(model_plane(kind<simple1>::plane(second)), rotate_model::radians(-40.0f), false);
    // Each flag is written by one thread only and read after the joins, so neither needs a lock.
    // The results are collected this way and checked on the main thread.
    bool first_ok = true;
    bool second_ok = true;
    std::thread a([&] {
        for (int i = 0; i < 20; ++i) {
            // The turned image is a temporary that lives to the end of the full expression, long
            // enough for packed to copy its pixels. Once the flag is false, the && skips the
            // remaining rotations.
            first_ok = first_ok && packed(kind<simple1>::plane(first.rotated(12.0f, true))) == first_model;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i) {
            second_ok = second_ok && packed(kind<simple1>::plane(second.rotated(-40.0f, false))) == second_model;
        }
    });
    // Both joins come before the capture ends, so no timer line is still being printed then and
    // the flags are final.
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(first_ok);
    EXPECT_TRUE(second_ok);
}

} // namespace
