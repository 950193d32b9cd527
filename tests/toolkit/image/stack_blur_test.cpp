/*
 * Tests an in-place blur of 32-bit pixels by comparing it, bit for bit, with a slow model that
 * writes out the tap weights in 128-bit integers. Pixel words are packed into an image, blurred
 * while standard output is captured, read back as words and held against the model's result for
 * the same words, size and radius. Other cases fix what happens outside plain blurring: row
 * padding, radii of zero or less, empty images, a pixel block shared with another QImage, and
 * pixel sizes that are refused with a message.
 */
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/image_stack_blur.h"

#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using simple1 = olv::image_unified<olv::image_simple<1, unsigned char>>;
using simple3 = olv::image_unified<olv::image_simple<3, unsigned char>>;
using simple4 = olv::image_unified<olv::image_simple<4, unsigned char>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using olv::detail::stack_blur_method;

// 128 bits are needed at the largest radius: for INT_MAX, r + 1 is 2^31 and the divisor 2^62, so a
// sum of up to 255 times that passes 64 bits. __extension__ keeps pedantic builds from warning
// about a type outside ISO C++.
__extension__ typedef unsigned __int128 uint128;

// ---------------------------------------------------------------------------
// Reference model: each output is the truncated tent-weighted mean along the
// column of truncated tent-weighted means along the rows, with the weight of
// every position of a line written out (taps beyond an end pile up on the
// end pixel).

uint128 triangle(std::int64_t n)
{
    // Sum of 1 to n, so triangle(3) is 6. Zero or a negative n means that the window does not
    // reach that end of the line. Widening comes before the multiplication so that the product
    // cannot overflow.
    return n > 0 ? uint128(n) * uint128(n + 1) / 2 : 0;
}

// Total weight of position j in the window centred at x of a line of length
// n, radius r.
uint128 tap_weight(std::int64_t n, std::int64_t r, std::int64_t x, std::int64_t j)
{
    // Tested first because the one pixel is both ends at once; the j == 0 branch alone would give
    // triangle(r + 1) and leave out the weight of the other side.
    if (n == 1) {
        return uint128(r + 1) * uint128(r + 1);
    }
    // The end pixel takes its own weight and those of the taps before it: r + 1 - x, then one less
    // each step down to 1. For n = 5, r = 2, x = 1 the positions weigh 3, 3, 2, 1, 0, which add up
    // to 9 = (r + 1)^2.
    if (j == 0) {
        return triangle(r + 1 - x);
    }
    if (j == n - 1) {
        return triangle(r + 1 - (n - 1 - x));
    }
    const std::int64_t d = j > x ? j - x : x - j;
    return d <= r ? uint128(r + 1 - d) : 0;
}

// values[i * stride] for i in 0 .. n - 1, blurred in place.
void reference_line(std::vector<std::uint32_t>& values, std::size_t first, std::size_t stride, std::int64_t n,
    std::int64_t r)
{
    // The weights of a window add up to exactly this at each x, because taps past an end are moved
    // and not dropped. A sum is therefore at most 255 * divisor, and each quotient fits its byte
    // without carrying into the next channel.
    const uint128 divisor = uint128(r + 1) * uint128(r + 1);
    // Results wait in a separate line because each x reads the whole input; writing straight into
    // values would feed blurred pixels to later positions.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(n));
    for (std::int64_t x = 0; x < n; ++x) {
        std::uint32_t word = 0;
        for (unsigned shift : {0u, 8u, 16u, 24u}) {
            uint128 sum = 0;
            // Visits the whole line and not just the window, so the cost grows with n squared but
            // not with the radius, which lets INT_MAX be modelled.
            for (std::int64_t j = 0; j < n; ++j) {
                sum += tap_weight(n, r, x, j) * ((values[first + j * stride] >> shift) & 0xFFu);
            }
            word |= static_cast<std::uint32_t>(sum / divisor) << shift;
        }
        out[x] = word;
    }
    for (std::int64_t x = 0; x < n; ++x) {
        values[first + x * stride] = out[x];
    }
}

std::vector<std::uint32_t> reference_blur(std::vector<std::uint32_t> words, int width, int height, int radius)
{
    if (radius <= 0) {
        return words;
    }
    // Rows before columns: both passes truncate, so the opposite order could give different low
    // bits.
    for (int y = 0; y < height; ++y) {
        reference_line(words, static_cast<std::size_t>(y) * width, 1, width, radius);
    }
    for (int x = 0; x < width; ++x) {
        reference_line(words, x, width, height, radius);
    }
    return words;
}

std::vector<std::uint32_t> random_words(std::size_t count, unsigned seed)
{
    // The standard fixes the output sequence of mt19937, so a seed stands for the same pixels on
    // each platform and a failing case can be repeated.
    std::mt19937 random(seed);
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t& w : words) {
        w = random();
    }
    return words;
}

simple4 make_simple4(const std::vector<std::uint32_t>& words, int width, int height)
{
    simple4 im(width, height, false);
    // An empty vector's data() may be null, which memcpy does not allow even for a length of zero.
    // Otherwise the length comes from the vector, so words must not hold more than width * height
    // entries.
    if (!words.empty()) {
        std::memcpy(im.data, words.data(), words.size() * 4);
    }
    return im;
}

std::vector<std::uint32_t> words_of(const simple4& im)
{
    std::vector<std::uint32_t> words(im.size);
    if (!words.empty()) {
        std::memcpy(words.data(), im.data, words.size() * 4);
    }
    return words;
}

std::vector<std::uint32_t> words_of(const freeimage& im)
{
    std::vector<std::uint32_t> words(static_cast<std::size_t>(im.width()) * im.height());
    for (int y = 0; y < im.height(); ++y) {
        std::memcpy(&words[static_cast<std::size_t>(y) * im.width()], im.data_row(y), im.width() * 4);
    }
    return words;
}

// Every byte of the bitmap's rows, whatever its depth.
std::vector<unsigned char> bytes_of(const freeimage& im)
{
    std::vector<unsigned char> bytes;
    const std::size_t row_bytes = static_cast<std::size_t>(im.width()) * im.bytes_per_pixel();
    for (int y = 0; y < im.height(); ++y) {
        bytes.insert(bytes.end(), im.data_row(y), im.data_row(y) + row_bytes);
    }
    return bytes;
}

std::vector<std::uint32_t> words_of(const QImage& im)
{
    std::vector<std::uint32_t> words;
    for (int y = 0; y < im.height(); ++y) {
        // Reads width words per row, so the image has to be in a 32-bit format. constScanLine does
        // not detach, so reading leaves a shared pixel block shared.
        const auto* row = reinterpret_cast<const std::uint32_t*>(im.constScanLine(y));
        words.insert(words.end(), row, row + im.width());
    }
    return words;
}

// Runs body and returns what it wrote to standard output.
std::string stdout_of(const std::function<void()>& body)
{
    // googletest allows one stdout capture at a time, so calls must not be nested, and body must
    // not throw, or the capture would stay open for the next call.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// The timer's report: seconds, " \t<- blur", a line end.
const std::regex timer_line("[0-9.e+-]+ \t<- blur\n");

std::string refusal(int bytes)
{
    return "blur does not support images with " + std::to_string(bytes) +
           " bytes per pixel. Only 4 bytes per pixel are supported.\n";
}

// ---------------------------------------------------------------------------
// Behaviour on 4-byte images

TEST(StackBlur, RowAndColumnOfTheWorkedExample)
{
    // Radius 1 on 0, 0, 255, 0, 0 (every byte): weights 1, 2, 1 out of 4,
    // truncated. A single row or column keeps the values of its one pass.
    const std::vector<std::uint32_t> line = {0, 0, 0xFFFFFFFFu, 0, 0};
    // Centre: 2 * 255 / 4 = 127 = 0x7F. Each neighbour: 255 / 4 = 63 = 0x3F. The ends are two
    // away, outside the radius.
    const std::vector<std::uint32_t> expected = {0, 0x3F3F3F3Fu, 0x7F7F7F7Fu, 0x3F3F3F3Fu, 0};
    simple4 row = make_simple4(line, 5, 1);
    simple4 column = make_simple4(line, 1, 5);
    stdout_of([&] {
        row.blur(1);
        column.blur(1);
    });
    EXPECT_EQ(words_of(row), expected);
    EXPECT_EQ(words_of(column), expected);
}

TEST(StackBlur, OpaqueDotLosesOpacity)
{
    // The dot's row gives 0, 63, 127, 63, 0, every other row 0; the columns
    // then weigh these 1, 2, 1 out of 4 again, in every channel.
    std::vector<std::uint32_t> dot(25, 0);
    dot[12] = 0xFFFFFFFFu;
    simple4 im = make_simple4(dot, 5, 5);
    stdout_of([&] { im.blur(1); });
    const std::vector<std::uint32_t> out = words_of(im);
    EXPECT_EQ(out[12], 0x3F3F3F3Fu); // 2 * 127 / 4 = 63 at the centre
    EXPECT_EQ(out[7], 0x1F1F1F1Fu);  // 127 / 4 = 31 above it
    EXPECT_EQ(out[11], 0x1F1F1F1Fu); // 2 * 63 / 4 = 31 beside it
    EXPECT_EQ(out[6], 0x0F0F0F0Fu);  // 63 / 4 = 15 on the diagonal
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out, reference_blur(dot, 5, 5, 1));
}

TEST(StackBlur, UniformImagesStayUnchanged)
{
    // The four bytes differ, so mixed-up channels would show. Weights that add up to the divisor
    // give back a uniform value without rounding loss, whatever the radius.
    const std::vector<std::uint32_t> uniform(9 * 6, 0x80C0FF11u);
    for (int radius : {1, 2, 7, 127, 128, 2900, 2901, 1000000, INT_MAX}) {
        simple4 im = make_simple4(uniform, 9, 6);
        stdout_of([&] { im.blur(radius); });
        EXPECT_EQ(words_of(im), uniform) << "radius " << radius;
    }
    simple4 single = make_simple4({0x12345678u}, 1, 1);
    for (int radius : {1, 5, 3000, INT_MAX}) {
        stdout_of([&] { single.blur(radius); });
        EXPECT_EQ(words_of(single), std::vector<std::uint32_t>{0x12345678u}) << "1 x 1, radius " << radius;
    }
}

TEST(StackBlur, MatchesTheTentModelForEveryShapeAndRadius)
{
    // Radii below, at and beyond the image size, at both sides of the
    // divisor table's limit (127 / 128) and of the ring's (2900 / 2901), and
    // far beyond what 64-bit sums hold.
    const int shapes[][2] = {{13, 9}, {1, 7}, {7, 1}, {1, 1}, {2, 3}, {4, 2}};
    const int radii[] = {1, 2, 3, 6, 12, 30, 127, 128, 2900, 2901, 65535, 1 << 20, 300000000, INT_MAX};
    unsigned seed = 1;
    for (const auto& shape : shapes) {
        const int w = shape[0];
        const int h = shape[1];
        for (int radius : radii) {
            const std::vector<std::uint32_t> source = random_words(static_cast<std::size_t>(w) * h, seed++);
            simple4 im = make_simple4(source, w, h);
            stdout_of([&] { im.blur(radius); });
            EXPECT_EQ(words_of(im), reference_blur(source, w, h, radius))
                << w << " x " << h << ", radius " << radius;
        }
    }
}

TEST(StackBlur, RingAndClosedFormAgreeWithTheModel)
{
    const int w = 17;
    const int h = 11;
    const std::vector<std::uint32_t> source = random_words(w * h, 77);
    std::vector<int> radii;
    for (int r = 1; r <= 40; ++r) {
        radii.push_back(r);
    }
    radii.insert(radii.end(), {126, 127, 128, 129, 500});
    for (int radius : radii) {
        const std::vector<std::uint32_t> expected = reference_blur(source, w, h, radius);
        // Passing the method makes both run at the same radii, where blur() takes none. Each
        // starts from a fresh copy because the words are blurred in place.
        for (stack_blur_method method : {stack_blur_method::ring, stack_blur_method::closed_form}) {
            std::vector<std::uint32_t> words = source;
            olv::detail::stack_blur_words(
                reinterpret_cast<unsigned char*>(words.data()), w * 4, w, h, radius, method);
            EXPECT_EQ(words, expected) << "radius " << radius << ", method " << static_cast<int>(method);
        }
    }
}

TEST(StackBlur, KeepsToTheRowsOfAPaddedImage)
{
    // Rows 3 pixels wider than the image: the padding is neither read into
    // the result nor written.
    const int w = 10;
    const int h = 8;
    const int pitch_words = w + 3;
    const std::vector<std::uint32_t> source = random_words(w * h, 5);
    // The whole buffer starts as the marker; the copies below cover the first 10 of each 13 words,
    // leaving 3 marker words per row.
    std::vector<std::uint32_t> padded(static_cast<std::size_t>(pitch_words) * h, 0xDEADBEEFu);
    for (int y = 0; y < h; ++y) {
        std::memcpy(
            &padded[static_cast<std::size_t>(y) * pitch_words], &source[static_cast<std::size_t>(y) * w], w * 4);
    }
    olv::detail::stack_blur_words(reinterpret_cast<unsigned char*>(padded.data()), pitch_words * 4, w, h, 4);
    const std::vector<std::uint32_t> expected = reference_blur(source, w, h, 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < pitch_words; ++x) {
            const std::uint32_t got = padded[static_cast<std::size_t>(y) * pitch_words + x];
            if (x < w) {
                ASSERT_EQ(got, expected[static_cast<std::size_t>(y) * w + x]) << x << ", " << y;
            } else {
                ASSERT_EQ(got, 0xDEADBEEFu) << "padding at " << x << ", " << y;
            }
        }
    }
}

TEST(StackBlur, ImpossibleBuffersThrowBeforeAnyPixelChanges)
{
    // 2^60 pixels: the planes cannot be had. Only the first row's words
    // exist; they must stay untouched.
    std::vector<std::uint32_t> words(16, 0xA5A5A5A5u);
    // Neither the pitch nor the size fits the 16 words, so the call depends on the allocation
    // failing before the first pixel is read or written.
    EXPECT_THROW(olv::detail::stack_blur_words(
                     reinterpret_cast<unsigned char*>(words.data()), 4, 1 << 30, 1 << 30, 3),
        std::bad_alloc);
    EXPECT_EQ(words, std::vector<std::uint32_t>(16, 0xA5A5A5A5u));
}

TEST(StackBlur, RadiusZeroOrBelowChangesNothingAndStillReports)
{
    const std::vector<std::uint32_t> source = random_words(6 * 4, 9);
    for (int radius : {0, -1, -100, INT_MIN}) {
        simple4 im = make_simple4(source, 6, 4);
        const std::string out = stdout_of([&] { im.blur(radius); });
        EXPECT_EQ(words_of(im), source) << "radius " << radius;
        EXPECT_TRUE(std::regex_match(out, timer_line)) << out;
    }
    simple4 im = make_simple4(source, 6, 4);
    // Counter-check with the same pixels: radius 2 does change them, so the equality above is not
    // met by a blur that never works.
    const std::string out = stdout_of([&] { im.blur(2); });
    EXPECT_TRUE(std::regex_match(out, timer_line)) << out;
    EXPECT_NE(words_of(im), source);
}

TEST(StackBlur, EmptyImagesOnlyReport)
{
    simple4 empty_simple;
    crossbreed empty_crossbreed;
    EXPECT_TRUE(std::regex_match(stdout_of([&] { empty_simple.blur(3); }), timer_line));
    EXPECT_TRUE(std::regex_match(stdout_of([&] { empty_crossbreed.blur(3); }), timer_line));
    EXPECT_TRUE(empty_crossbreed.isNull());
    freeimage empty_freeimage;
    EXPECT_TRUE(std::regex_match(stdout_of([&] { empty_freeimage.blur(3); }), timer_line));
    EXPECT_EQ(empty_freeimage.bitmap, nullptr);
}

// ---------------------------------------------------------------------------
// Image kinds

TEST(StackBlurKinds, CrossbreedBlursLikeTheSimpleImageWithoutTouchingSharedPixels)
{
    const int w = 23;
    const int h = 14;
    const std::vector<std::uint32_t> source = random_words(w * h, 11);
    crossbreed im(w, h, false);
    for (int y = 0; y < h; ++y) {
        // Filled before shared is made: the non-const scanLine detaches a shared QImage, which
        // would end the sharing this test needs.
        std::memcpy(im.scanLine(y), &source[static_cast<std::size_t>(y) * w], w * 4);
    }
    const QImage shared = im; // shares the pixel block
    simple4 plain = make_simple4(source, w, h);
    stdout_of([&] {
        im.blur(5);
        plain.blur(5);
    });
    EXPECT_EQ(words_of(im), words_of(plain));
    EXPECT_EQ(words_of(im), reference_blur(source, w, h, 5));
    // The copy still has the old pixels, so im got a block of its own before it was written.
    EXPECT_EQ(words_of(shared), source);
}

TEST(StackBlurKinds, FreeImageBlursLikeTheSimpleImage)
{
    for (int radius : {1, 6, 40, 3000}) {
        const int w = 19;
        const int h = 12;
        const std::vector<std::uint32_t> source = random_words(w * h, 100 + radius);
        freeimage im(w, h, false);
        for (int y = 0; y < h; ++y) {
            std::memcpy(im.data_row(y), &source[static_cast<std::size_t>(y) * w], w * 4);
        }
        stdout_of([&] { im.blur(radius); });
        EXPECT_EQ(words_of(im), reference_blur(source, w, h, radius)) << "radius " << radius;
    }
}

TEST(StackBlurKinds, RefusesFreeImageBitmapsThatAreNot4BytesWide)
{
    for (int bytes : {1, 3, 8}) {
        freeimage im(9, 7, false);
        const std::vector<std::uint32_t> source = random_words(9 * 7, 200 + bytes);
        for (int y = 0; y < 7; ++y) {
            std::memcpy(im.data_row(y), &source[static_cast<std::size_t>(y) * 9], 9 * 4);
        }
        im.set_bytes_per_pixel(bytes);
        ASSERT_EQ(im.bytes_per_pixel(), bytes);
        // Taken after the conversion, which itself rewrites the pixels; only the blur may lie
        // between the two snapshots.
        const std::vector<unsigned char> before = bytes_of(im);
        const std::string out = stdout_of([&] { im.blur(2); });
        EXPECT_EQ(out.substr(0, refusal(bytes).size()), refusal(bytes));
        EXPECT_TRUE(std::regex_match(out.substr(refusal(bytes).size()), timer_line)) << out;
        EXPECT_EQ(im.bytes_per_pixel(), bytes);
        EXPECT_EQ(bytes_of(im), before) << bytes << " bytes per pixel";
    }
}

TEST(StackBlurKinds, RefusesPixelsThatAreNot4BytesWide)
{
    simple1 grey(7, 5, false);
    simple3 rgb(7, 5, false);
    // size counts pixels, hence the factor 3 for rgb below. 37 and 53 are odd, so i * 37 and i *
    // 53 modulo 256 do not repeat within the 35 and 105 bytes, and a moved byte shows.
    for (std::size_t i = 0; i < grey.size; ++i) {
        grey.data[i] = static_cast<unsigned char>(i * 37);
    }
    for (std::size_t i = 0; i < rgb.size * 3; ++i) {
        rgb.data[i] = static_cast<unsigned char>(i * 53);
    }
    const simple1 grey_before(grey);
    const simple3 rgb_before(rgb);

    std::string out = stdout_of([&] { grey.blur(2); });
    EXPECT_EQ(out.substr(0, refusal(1).size()), refusal(1));
    EXPECT_TRUE(std::regex_match(out.substr(refusal(1).size()), timer_line)) << out;
    EXPECT_EQ(std::memcmp(grey.data, grey_before.data, grey.size), 0);

    out = stdout_of([&] { rgb.blur(2); });
    EXPECT_EQ(out.substr(0, refusal(3).size()), refusal(3));
    EXPECT_TRUE(std::regex_match(out.substr(refusal(3).size()), timer_line)) << out;
    EXPECT_EQ(std::memcmp(rgb.data, rgb_before.data, rgb.size * 3), 0);

    // A QImage of another depth behind the crossbreed kind.
    const struct
    {
        QImage::Format format;
        int bytes;
    } formats[] = {{QImage::Format_Grayscale8, 1}, {QImage::Format_RGB16, 2}, {QImage::Format_RGB888, 3},
        {QImage::Format_RGBA64, 8}};
    for (const auto& f : formats) {
        QImage source(9, 6, f.format);
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                // Components stay within 0 to 255, as QColor requires: x * 25 and y * 40 both end
                // at 200.
                source.setPixelColor(x, y, QColor::fromRgb(x * 25, y * 40, (x * y) % 256));
            }
        }
        crossbreed im;
        // Assigning through the base class puts a QImage of another depth behind im. copy() makes
        // a deep copy, so the later comparison with source is not between two views of one block.
        static_cast<olv::image_crossbreed&>(im) = source.copy();
        ASSERT_EQ(im.bytes_per_pixel(), f.bytes);
        out = stdout_of([&] { im.blur(2); });
        EXPECT_EQ(out.substr(0, refusal(f.bytes).size()), refusal(f.bytes));
        EXPECT_TRUE(std::regex_match(out.substr(refusal(f.bytes).size()), timer_line)) << out;
        EXPECT_EQ(static_cast<const QImage&>(im), source) << f.format;
    }
}

} // namespace
