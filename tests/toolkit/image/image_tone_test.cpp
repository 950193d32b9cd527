// Tone operations: gamma tables at both depths, alpha kept, refusals and
// the timer report on standard output; automatic black and white points on
// hand-computed pictures, the last-bin rule, pictures left unchanged, the
// 16-bit histogram merged across bands; the colour multiplication of a
// QImage.
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/image_tone.h"
#include "support/core_count.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using simple1 = olv::image_unified<olv::image_simple<1>>;
using simple3 = olv::image_unified<olv::image_simple<3>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

// Close to 1 / 2.2, an exponent below one, so the middle tones get brighter: byte 128 becomes 255
// * (128 / 255)^0.4545 = 186.4, stored as 186.
const float display_gamma = 0.45454544f;

using toolkit_test::core_count_guard;

// Lines of captured standard output.
std::vector<std::string> lines_of(const std::string& text)
{
    // Empty lines between two line ends are kept, so an index into the result matches the position
    // in the printed text.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last line end still counts as a line, while text that ends in a line end adds
    // no empty one. Empty text therefore gives an empty vector, which the callers rule out before
    // they read the first line.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Checks the timer report: "<seconds> \t<- <name>", one line per step
// ("  <seconds> \t<- <index> <text>") and "  <seconds> to end"; no steps,
// no end line.
void expect_report(const std::vector<std::string>& lines, std::size_t first, const std::string& name,
    const std::vector<std::string>& steps)
{
    // One header line, one line per step and one end line, so two steps need four lines. The count
    // is exact, which means an extra message printed anywhere makes the check fail.
    const std::size_t expected = steps.empty() ? 1 : steps.size() + 2;
    // The assertion comes before any indexing. It leaves only this function on failure, so the
    // calling test goes on with its own checks.
    ASSERT_EQ(lines.size(), first + expected);
    // The name and the step texts go into the pattern unescaped and must not contain regular
    // expression characters. The pattern has to match the whole line, not just a part of it.
    EXPECT_THAT(lines[first], MatchesRegex("[0-9.e+-]+ \t<- " + name));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_THAT(lines[first + 1 + i],
            MatchesRegex("  [0-9.e+-]+ \t<- " + std::to_string(i) + " " + steps[i]));
    }
    if (!steps.empty()) {
        EXPECT_THAT(lines.back(), MatchesRegex("  [0-9.e+-]+ to end"));
    }
}

// The caller has to supply exactly width * height pixels: the copy takes its length from the
// vector and doesn't compare it with the image.
simple4 simple4_of(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    simple4 image(width, height, false);
    // An empty vector may hand out a null pointer, which memcpy must not get even for a length of
    // zero.
    if (!pixels.empty()) {
        std::memcpy(image.data, pixels.data(), pixels.size() * 4);
    }
    return image;
}

std::vector<std::uint32_t> pixels_of(const simple4& image)
{
    // The size member counts pixels, not bytes, hence the factor of 4 in the copy below.
    std::vector<std::uint32_t> pixels(image.size);
    if (!pixels.empty()) {
        std::memcpy(pixels.data(), image.data, pixels.size() * 4);
    }
    return pixels;
}

// Bytes 0, 1, 2, 3 of a 4-byte pixel.
std::uint32_t bytes4(unsigned b0, unsigned b1, unsigned b2, unsigned b3)
{
    // On a little-endian machine b0 lands first in memory, which is what the copies in simple4_of
    // and pixels_of rely on. Arguments above 255 would spill into the next byte. For example
    // bytes4(1, 128, 255, 1) is 0x01FF8001.
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// A 16-bit RGBA crossbreed (QImage::Format_RGBA64: words red, green, blue,
// alpha, 8 bytes per pixel).
crossbreed rgba64_of(int width, int height, const std::vector<std::uint16_t>& words)
{
    QImage q(width, height, QImage::Format_RGBA64);
    // Each row is copied to the address the QImage gives for it, so the result doesn't depend on
    // the distance between its rows. The source is packed: with a width of 13, row 1 starts at
    // word 52.
    for (int y = 0; y < height; ++y) {
        std::memcpy(q.scanLine(y), words.data() + static_cast<std::size_t>(y) * width * 4,
            static_cast<std::size_t>(width) * 8);
    }
    crossbreed image;
    // The assignment goes to the base class part, which takes a QImage, while the object stays the
    // unified type that has the tone methods.
    static_cast<olv::image_crossbreed&>(image) = q;
    return image;
}

std::vector<std::uint16_t> words_of(const crossbreed& image)
{
    // The result is packed, four words per pixel, so index i holds channel i % 4 and the alpha
    // words are those with i % 4 == 3. Several tests pick them out that way.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(words.data() + static_cast<std::size_t>(y) * image.width() * 4, image.constScanLine(y),
            static_cast<std::size_t>(image.width()) * 8);
    }
    return words;
}

// The standard fixes the sequence of mt19937 for a given seed, so a failure can be repeated with
// the same words. The cast keeps the low 16 bits of each draw.
std::vector<std::uint16_t> random_words(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint16_t> words(count);
    for (std::uint16_t& w : words) {
        w = static_cast<std::uint16_t>(random());
    }
    return words;
}

// ---------------------------------------------------------------------------
// gamma

TEST(Gamma, EightBitTableSpotValuesOnEveryByteOfAOneByteImage)
{
    core_count_guard cores;
    cores.set(2);
    simple1 image(4, 2, false);
    // The value 128 stands in both rows, at index 2 and index 7, so that both rows of the 4 by 2
    // picture are seen to be mapped.
    const unsigned char in[8] = {0, 1, 128, 255, 77, 2, 254, 128};
    std::memcpy(image.data, in, 8);
    ::testing::internal::CaptureStdout();
    image.gamma(display_gamma);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(image.data[0], 0);
    // 255 * (1 / 255)^0.4545 = 20.54, so the table entry is rounded; truncation would give 20.
    EXPECT_EQ(image.data[1], 21);
    EXPECT_EQ(image.data[2], 186);
    EXPECT_EQ(image.data[3], 255);
    EXPECT_EQ(image.data[4], 148);
    // Index 7 would be an alpha byte in a picture of 4-byte pixels. With one byte per pixel it is
    // a grey value and has to change like the others.
    EXPECT_EQ(image.data[7], 186);
}

TEST(Gamma, EightBitTableOnColourBytesOnlyAndTimerReport)
{
    core_count_guard cores;
    cores.set(3);
    // The alphas 1 and 128 are also values that the table changes, to 21 and 186, so running them
    // through it by mistake would show. The 2 rows are fewer than the 3 cores set above.
    simple4 image = simple4_of(2, 2,
        {bytes4(1, 128, 255, 1), bytes4(0, 77, 128, 128), bytes4(255, 255, 255, 0), bytes4(128, 1, 0, 255)});
    ::testing::internal::CaptureStdout();
    image.gamma(display_gamma);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(21, 186, 255, 1), bytes4(0, 148, 186, 128),
                                    bytes4(255, 255, 255, 0), bytes4(186, 21, 0, 255)}));
    expect_report(lines, 0, "gamma", {"calc gamma lut 8bit", "apply lut"});
}

TEST(Gamma, SixteenBitTableOnColourWordsOnly)
{
    core_count_guard cores;
    cores.set(2);
    // Again the alpha words, 1 and 32768, are values that the table would turn into 424 and 47824.
    crossbreed image = rgba64_of(2, 1, {1, 32768, 65535, 1, 0, 1000, 32768, 32768});
    ::testing::internal::CaptureStdout();
    image.gamma(display_gamma);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    // Entries are scaled to 65535 and rounded: 65535 * (1 / 65535)^0.4545 = 423.9 gives 424, and
    // 32768 gives 47823.7, stored as 47824.
    EXPECT_EQ(words_of(image), (std::vector<std::uint16_t>{424, 47824, 65535, 1, 0, 9790, 47824, 32768}));
    expect_report(lines, 0, "gamma", {"calc gamma lut 16bit", "apply lut"});
}

TEST(Gamma, ExponentOneKeepsEveryValueAtBothDepths)
{
    core_count_guard cores;
    cores.set(7);
    simple4 image(256, 3, false);
    for (std::size_t i = 0; i < image.size * 4; ++i) {
        image.data[i] = static_cast<unsigned char>(i % 256);
    }
    const std::vector<std::uint32_t> before = pixels_of(image);
    ::testing::internal::CaptureStdout();
    // Both calls below print a report. One capture spans them and its text is dropped, since only
    // the pixels matter here.
    image.gamma(1.0f);
    const std::vector<std::uint16_t> words = random_words(64 * 5 * 4, 3);
    crossbreed deep = rgba64_of(64, 5, words);
    deep.gamma(1.0f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pixels_of(image), before);
    EXPECT_EQ(words_of(deep), words);
}

TEST(Gamma, ResultDoesNotDependOnTheBandCount)
{
    core_count_guard cores;
    // The 11 rows don't divide evenly by 2, 3 or 7, so bands of unequal height are covered too.
    const std::vector<std::uint16_t> words = random_words(13 * 11 * 4, 5);
    std::vector<std::vector<std::uint16_t>> results;
    for (int count : {1, 2, 3, 7}) {
        cores.set(count);
        // gamma works in place, so each band count starts from a fresh picture made of the same
        // words.
        crossbreed deep = rgba64_of(13, 11, words);
        ::testing::internal::CaptureStdout();
        deep.gamma(2.2f);
        ::testing::internal::GetCapturedStdout();
        results.push_back(words_of(deep));
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, results.front());
    }
    // Equal results alone would also come from a gamma that does nothing; this rules that out.
    EXPECT_NE(results.front(), words);
}

// Exponents of 0 and below give entries at or beyond the top of the scale;
// they are clamped instead of wrapping.
TEST(Gamma, ExponentsOfZeroAndBelowClampToTheTop)
{
    // An exponent of 0 gives 1 for each entry, 0 included. With -1, value 128 gives 255 * 255 /
    // 128 = 508, which would wrap to 252 in a byte, and value 0 gives infinity, which has no
    // defined conversion to an integer. The clamp therefore has to come before the conversion.
    for (float exponent : {0.0f, -1.0f, -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(exponent);
        simple4 image = simple4_of(2, 1, {bytes4(0, 1, 200, 9), bytes4(255, 128, 7, 10)});
        crossbreed deep = rgba64_of(2, 1, {0, 1, 50000, 9, 65535, 32768, 7, 10});
        ::testing::internal::CaptureStdout();
        image.gamma(exponent);
        deep.gamma(exponent);
        ::testing::internal::GetCapturedStdout();
        for (std::uint32_t p : pixels_of(image)) {
            // The mask drops the top byte, the alpha, and asks for 255 in the three colour bytes
            // at once.
            EXPECT_EQ(p & 0xFFFFFFu, 0xFFFFFFu);
        }
        EXPECT_EQ(pixels_of(image)[0] >> 24, 9u);
        const std::vector<std::uint16_t> w = words_of(deep);
        for (std::size_t i = 0; i < w.size(); ++i) {
            // Index 3 is the alpha of the first pixel, 9, and index 7 that of the second, 10. The
            // other six words are colour and sit at the top.
            EXPECT_EQ(w[i], i % 4 == 3 ? (i == 3 ? 9 : 10) : 65535) << i;
        }
    }
    // A large exponent sends all but the top to 0.
    simple1 grey(3, 1, false);
    grey.data[0] = 0;
    grey.data[1] = 128;
    grey.data[2] = 255;
    ::testing::internal::CaptureStdout();
    // (128 / 255)^1000 is about 1e-299, which ends up as 0, while 0 stays 0 and 1 to any power
    // stays 1.
    grey.gamma(1000.0f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(grey.data[0], 0);
    EXPECT_EQ(grey.data[1], 0);
    EXPECT_EQ(grey.data[2], 255);
}

TEST(Gamma, NotANumberLeavesTheImageWithOneLine)
{
    simple4 image = simple4_of(2, 1, {bytes4(1, 2, 3, 4), bytes4(200, 100, 50, 25)});
    ::testing::internal::CaptureStdout();
    image.gamma(std::numeric_limits<float>::quiet_NaN());
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(1, 2, 3, 4), bytes4(200, 100, 50, 25)}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "gamma: exponent is not a number, image left unchanged");
    expect_report(lines, 1, "gamma", {});
}

// The format decides the depth the tone methods see: 3 bytes per pixel for RGB888, 1 for
// Grayscale8 and 2 for RGB16.
crossbreed grey_of_format(QImage::Format format)
{
    QImage q(3, 2, format);
    q.fill(Qt::gray);
    crossbreed image;
    static_cast<olv::image_crossbreed&>(image) = q;
    return image;
}

// One refused call. The label in what is more than a trace text: the tests look for "gamma" in it
// to choose the name expected in the timer report, so a new label has to keep to that.
struct refusal_case
{
    const char* what;
    // The lambdas stored here capture the test's images by reference, so those images have to
    // outlive the list of cases.
    std::function<void()> call;
    std::string line;
};

// Refused depths: the exact line, then the timer's report without steps; no
// exception, no change.
TEST(ToneRefusals, UnsupportedDepthsPrintOneLineAndChangeNothing)
{
    // The two operations accept different depths: gamma takes one byte per pixel, the black and
    // white adjustment doesn't. That is why the 1-byte kinds appear below only in the cases for
    // levels.
    const std::string gamma_tail = " bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.";
    const std::string levels_tail = " bytes per pixel. Only 4 or 8 bytes per pixel are supported.";

    simple3 rgb(2, 2, false);
    // 12 bytes are 2 * 2 pixels of 3 bytes. The value 100 would become 167 under this gamma, so a
    // change couldn't go unnoticed.
    std::memset(rgb.data, 100, 12);
    simple1 grey(3, 1, false);
    std::memset(grey.data, 100, 3);
    crossbreed rgb888 = grey_of_format(QImage::Format_RGB888);
    crossbreed grey8 = grey_of_format(QImage::Format_Grayscale8);
    crossbreed rgb16 = grey_of_format(QImage::Format_RGB16);
    crossbreed null_image;

    const std::vector<refusal_case> cases = {
        {"simple3 gamma", [&] { rgb.gamma(display_gamma); }, "gamma does not support images with 3" + gamma_tail},
        {"simple3 levels", [&] { rgb.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 3" + levels_tail},
        {"simple1 levels", [&] { grey.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 1" + levels_tail},
        {"rgb888 gamma", [&] { rgb888.gamma(display_gamma); }, "gamma does not support images with 3" + gamma_tail},
        {"rgb16 gamma", [&] { rgb16.gamma(display_gamma); }, "gamma does not support images with 2" + gamma_tail},
        {"grey8 levels", [&] { grey8.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 1" + levels_tail},
        {"null gamma", [&] { null_image.gamma(display_gamma); }, "gamma does not support images with 0" + gamma_tail},
    };
    // copy() makes a deep copy. A plain assignment would share the pixels, and a write that
    // bypassed the detach would then change the expected picture as well.
    const QImage rgb888_before = rgb888.copy();
    const QImage grey8_before = grey8.copy();
    const QImage rgb16_before = rgb16.copy();
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        // The call runs inside the capture, and the check for exceptions lets the capture be ended
        // even if it throws.
        EXPECT_NO_THROW(c.call());
        const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.line);
        const std::string name = std::string(c.what).find("gamma") != std::string::npos ? "gamma"
                                                                                         : "adjust_black_white";
        expect_report(lines, 1, name, {});
    }
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(rgb.data[i], 100);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(grey.data[i], 100);
    }
    EXPECT_EQ(static_cast<const QImage&>(rgb888), rgb888_before);
    EXPECT_EQ(static_cast<const QImage&>(grey8), grey8_before);
    EXPECT_EQ(static_cast<const QImage&>(rgb16), rgb16_before);
}

// ---------------------------------------------------------------------------
// adjust_black_white

// Two pixels of brightness 60 and 350, 0.1 per cent: budget 0, black bin 59,
// white bin 351, levels 19.67 and 117, factor 2.6199.
TEST(AdjustBlackWhite, TwoPixelPicture)
{
    core_count_guard cores;
    cores.set(2);
    simple4 image = simple4_of(2, 1, {bytes4(10, 20, 30, 200), bytes4(200, 100, 50, 77)});
    ::testing::internal::CaptureStdout();
    image.adjust_black_white(0.1f);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    // Channels are mapped to (v - 19.67) * 2.6199, clamped and truncated: 30 gives 27.07 and so
    // 27, 100 gives 210.46 and so 210, 20 gives 0.87 and so 0. 10 falls below the black level and
    // 200 would reach 472, so they clamp to 0 and 255.
    EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(0, 0, 27, 200), bytes4(255, 210, 79, 77)}));
    expect_report(lines, 0, "adjust_black_white",
        {"count pixel brightness", "calculate black and white point", "adjust image"});
}

// 1000 pixels: one black, one white, the rest grey 90..110. The budget is
// one pixel at each end, so the outliers are clipped away: black bin 269,
// white bin 331.
TEST(AdjustBlackWhite, OutliersOfAThousandPixelsAreClipped)
{
    // Greys 90 to 110 have brightness 270 to 330. The levels are 269 / 3 = 89.67 and 331 / 3 =
    // 110.33, the factor is 255 / 20.67 = 12.34. So 90 gives 0.33 * 12.34 = 4.1, stored as 4, and
    // 110 gives 250.9, stored as 250.
    const std::vector<int> expected_grey = {
        4, 16, 28, 41, 53, 65, 78, 90, 102, 115, 127, 139, 152, 164, 176, 189, 201, 213, 226, 238, 250};
    std::vector<std::uint32_t> pixels(1000);
    std::vector<std::uint32_t> expected(1000);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const unsigned v = 90 + static_cast<unsigned>(i % 21);
        pixels[i] = bytes4(v, v, v, 255);
        const unsigned e = static_cast<unsigned>(expected_grey[i % 21]);
        expected[i] = bytes4(e, e, e, 255);
    }
    // The outliers replace two of the greys. Both lie outside the levels and clamp to the ends, so
    // they come out as they went in, although they no longer set the range.
    pixels[0] = bytes4(0, 0, 0, 255);
    expected[0] = bytes4(0, 0, 0, 255);
    pixels[999] = bytes4(255, 255, 255, 255);
    expected[999] = bytes4(255, 255, 255, 255);
    core_count_guard cores;
    for (int count : {1, 3, 7}) {
        cores.set(count);
        simple4 image = simple4_of(40, 25, pixels);
        ::testing::internal::CaptureStdout();
        image.adjust_black_white(0.1f);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(pixels_of(image), expected) << count << " bands";
    }
}

// Black and white halves: levels 0 and 764 / 3, every channel maps back to
// 0 or 255.
TEST(AdjustBlackWhite, BlackAndWhiteHalvesAndAllBlackStayAsTheyAre)
{
    std::vector<std::uint32_t> halves(200);
    for (std::size_t i = 0; i < halves.size(); ++i) {
        halves[i] = i % 2 ? bytes4(255, 255, 255, 255) : bytes4(0, 0, 0, 128);
    }
    simple4 image = simple4_of(20, 10, halves);
    simple4 black = simple4_of(3, 3, std::vector<std::uint32_t>(9, bytes4(0, 0, 0, 99)));
    ::testing::internal::CaptureStdout();
    image.adjust_black_white(0.1f);
    black.adjust_black_white(0.1f);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pixels_of(image), halves);
    EXPECT_EQ(pixels_of(black), std::vector<std::uint32_t>(9, bytes4(0, 0, 0, 99)));
    // With all pixels in bin 0 there is no bin below it, so the black bin stays 0 while the white
    // bin is 1. The points differ, and the all-black picture goes through the normal mapping,
    // where 0 stays 0.
    EXPECT_THAT(out, ::testing::Not(HasSubstr("coincide")));
}

// The brightest pixel (765) counts in the last bin, 764: with a pixel of 250
// per channel beside it and nothing clipped, the white level is 764 / 3 and
// 250 stays 250 (a white bin of 751, from skipping the 765 pixel, would
// make it 254).
TEST(AdjustBlackWhite, LargestBrightnessCountsInTheLastBin)
{
    simple4 image = simple4_of(3, 1, {bytes4(0, 0, 0, 255), bytes4(250, 250, 250, 255), bytes4(255, 255, 255, 255)});
    ::testing::internal::CaptureStdout();
    // A percentage of 0 makes the budget 0, so a single pixel at either end is enough to set the
    // level there.
    image.adjust_black_white(0.0f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(0, 0, 0, 255), bytes4(250, 250, 250, 255),
                                    bytes4(255, 255, 255, 255)}));

    // The same at 16 bits: 196605 counts in bin 196604.
    crossbreed deep = rgba64_of(3, 1, {0, 0, 0, 7, 64000, 64000, 64000, 8, 65535, 65535, 65535, 9});
    ::testing::internal::CaptureStdout();
    // Three words of 65535 add up to 196605, one more than the last index, just as 765 is at 8
    // bits.
    deep.adjust_black_white(0.0f);
    ::testing::internal::GetCapturedStdout();
    // 64000 * 65535 / 65534.667 = 64000.33 -> 64000.
    EXPECT_EQ(words_of(deep),
        (std::vector<std::uint16_t>{0, 0, 0, 7, 64000, 64000, 64000, 8, 65535, 65535, 65535, 9}));
}

// Two 16-bit pixels of brightness 6000 and 100000: black bin 5999, white
// bin 100001; alpha words untouched.
TEST(AdjustBlackWhite, SixteenBitTwoPixelPicture)
{
    core_count_guard cores;
    cores.set(2);
    crossbreed deep = rgba64_of(2, 1, {1000, 2000, 3000, 11, 60000, 30000, 10000, 65535});
    ::testing::internal::CaptureStdout();
    deep.adjust_black_white(0.1f);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    // The levels are 5999 / 3 = 1999.67 and 100001 / 3 = 33333.67, the factor is 65535 / 31334 =
    // 2.0915. So 3000 gives 2092.2 and is stored as 2092; 30000 gives 58562.6 and is stored as
    // 58562, which shows that the result is truncated. 60000 clamps to 65535.
    EXPECT_EQ(words_of(deep), (std::vector<std::uint16_t>{0, 0, 2092, 11, 65535, 58562, 16732, 65535}));
    expect_report(lines, 0, "adjust_black_white",
        {"count pixel brightness", "calculate black and white point", "adjust image"});
}

// The 16-bit histogram is counted per band and merged: one band and four
// bands (and more bands than rows) give the same picture.
TEST(AdjustBlackWhite, SixteenBitResultDoesNotDependOnTheBandCount)
{
    core_count_guard cores;
    std::vector<std::uint16_t> words = random_words(37 * 29 * 4, 9);
    // A few extremes so that the clipping matters.
    for (std::size_t i = 0; i < 12; ++i) {
        // Twelve words are three whole pixels at each end of the picture, alpha included. At 5 per
        // cent the budget is 53 of the 1073 pixels, so these extremes are clipped.
        words[i] = 0;
        words[words.size() - 1 - i] = 65535;
    }
    std::vector<std::vector<std::uint16_t>> results;
    // 64 is more than the 29 rows, so some bands would have no row to work on.
    for (int count : {1, 4, 64}) {
        cores.set(count);
        crossbreed deep = rgba64_of(37, 29, words);
        ::testing::internal::CaptureStdout();
        deep.adjust_black_white(5.0f);
        ::testing::internal::GetCapturedStdout();
        results.push_back(words_of(deep));
    }
    EXPECT_NE(results[0], words);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    // Starting at 3 in steps of 4 visits the alpha words alone, which must equal the input.
    for (std::size_t i = 3; i < words.size(); i += 4) {
        EXPECT_EQ(results[0][i], words[i]);
    }
}

// Budgets of half the pixels and more put the white level at or below the
// black level: the picture stays, with one line.
TEST(AdjustBlackWhite, CoincidingPointsLeaveThePictureWithOneLine)
{
    // At 50 per cent the budget is one of the two pixels. From below it is passed only at
    // brightness 350, from above only at 60, so the white point ends up under the black one. The
    // last two percentages ask for budgets larger than an integer can hold.
    for (float percent : {50.0f, 75.0f, 100.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(percent);
        simple4 image = simple4_of(2, 1, {bytes4(10, 20, 30, 200), bytes4(200, 100, 50, 77)});
        crossbreed deep = rgba64_of(2, 1, {1000, 2000, 3000, 11, 60000, 30000, 10000, 65535});
        ::testing::internal::CaptureStdout();
        image.adjust_black_white(percent);
        deep.adjust_black_white(percent);
        const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
        EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(10, 20, 30, 200), bytes4(200, 100, 50, 77)}));
        EXPECT_EQ(words_of(deep), (std::vector<std::uint16_t>{1000, 2000, 3000, 11, 60000, 30000, 10000, 65535}));
        // Per call: the line, then the report with its three steps.
        ASSERT_EQ(lines.size(), 12u);
        // Each call prints six lines: the message, the header, three steps and the end line. The
        // second call therefore starts at index 6.
        EXPECT_EQ(lines[0], "adjust_black_white: black and white point coincide, image left unchanged");
        EXPECT_EQ(lines[6], "adjust_black_white: black and white point coincide, image left unchanged");
        // The steps are reported although the picture stays, because the points have to be
        // calculated before they can be found to coincide. The slice leaves out the first call, as
        // expect_report wants the report to end with the last line.
        expect_report(std::vector<std::string>(lines.begin() + 6, lines.end()), 1, "adjust_black_white",
            {"count pixel brightness", "calculate black and white point", "adjust image"});
    }
}

// A negative percentage clips nothing: black bin 0, white bin 764.
TEST(AdjustBlackWhite, NegativeAndNotANumberPercentages)
{
    simple4 image = simple4_of(2, 1, {bytes4(10, 20, 30, 200), bytes4(200, 100, 50, 77)});
    ::testing::internal::CaptureStdout();
    // Even an empty bin exceeds a negative budget, so the search stops at the outermost bins. A
    // budget of 0 needs a pixel to stop it and would give bins 59 and 351 for this picture.
    image.adjust_black_white(-std::numeric_limits<float>::infinity());
    image.adjust_black_white(std::numeric_limits<float>::quiet_NaN());
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    // v * 255 / 254.667, truncated.
    EXPECT_EQ(pixels_of(image), (std::vector<std::uint32_t>{bytes4(10, 20, 30, 200), bytes4(200, 100, 50, 77)}));
    // The first call prints five lines, header, three steps and end. The second prints its message
    // at index 5 and a header without steps.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "adjust_black_white: percentage is not a number, image left unchanged");
}

TEST(AdjustBlackWhite, ImageWithoutPixelsStillReports)
{
    // A default simple4 has no pixels but its type still fixes 4 bytes per pixel, so the depth is
    // accepted and all steps run. The exact line count in expect_report also means that no message
    // is printed ahead of the report.
    simple4 empty;
    ::testing::internal::CaptureStdout();
    empty.adjust_black_white(0.1f);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    expect_report(lines, 0, "adjust_black_white",
        {"count pixel brightness", "calculate black and white point", "adjust image"});
    simple1 none;
    ::testing::internal::CaptureStdout();
    none.gamma(2.0f);
    expect_report(lines_of(::testing::internal::GetCapturedStdout()), 0, "gamma", {"calc gamma lut 8bit", "apply lut"});
}

// The budget is p / 100 of the pixels at each end: 1000 of a million at
// 0.1 per cent.
TEST(AdjustBlackWhite, BudgetOfAThousandInAMillion)
{
    // The search for the levels is called directly on a histogram, so that a million pixels can be
    // tested without making a picture. The counts have to add up to the total passed in.
    std::vector<std::int64_t> histogram(765, 0);
    histogram[10] = 1000;   // exactly the budget: not beyond it
    histogram[20] = 998000; // the rest
    histogram[700] = 1000;
    // 1000 pixels in bin 10 equal the budget and don't exceed it, so the search goes on to bin 20
    // from both sides. The results lie one bin outside it, at 19 and 21.
    const olv::detail::tone_levels at_budget = olv::detail::find_tone_levels(histogram.data(), 765, 1000000, 0.1f, 255.f);
    EXPECT_EQ(at_budget.black_bin, 19);
    EXPECT_EQ(at_budget.white_bin, 21);
    // One pixel more at each end exceeds the budget, so bins 10 and 700 stop the search and the
    // results are 9 and 701. The middle bin gives up two pixels to keep the total at a million.
    histogram[10] = 1001;
    histogram[20] = 997998;
    histogram[700] = 1001;
    const olv::detail::tone_levels beyond = olv::detail::find_tone_levels(histogram.data(), 765, 1000000, 0.1f, 255.f);
    EXPECT_EQ(beyond.black_bin, 9);
    EXPECT_EQ(beyond.white_bin, 701);
}

// ---------------------------------------------------------------------------
// The FreeImage kind

// A 16-bit RGBA FreeImage bitmap (words red, green, blue, alpha), as the
// loader makes for 16-bit files and camera raw.
freeimage rgba16_of(int width, int height, const std::vector<std::uint16_t>& words)
{
    freeimage image;
    // The bitmap is allocated here because the constructor with width and height, as used further
    // down, gives 32-bit pixels.
    image.bitmap = FreeImage_AllocateT(FIT_RGBA16, width, height, 64);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.data_row(y), words.data() + static_cast<std::size_t>(y) * width * 4,
            static_cast<std::size_t>(width) * 8);
    }
    return image;
}

// Rows are read through data_row with the same numbering that rgba16_of writes, so the words come
// back in their order however the bitmap stores its rows.
std::vector<std::uint16_t> words_of(const freeimage& image)
{
    std::vector<std::uint16_t> words(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(words.data() + static_cast<std::size_t>(y) * image.width() * 4, image.data_row(y),
            static_cast<std::size_t>(image.width()) * 8);
    }
    return words;
}

TEST(ToneFreeImage, SixteenBitGammaAndLevelsOnTheLoadersDeepPixels)
{
    core_count_guard cores;
    cores.set(3);
    // Input and expected words are those of the QImage tests above: both kinds have to give the
    // same numbers for the same pixels.
    freeimage deep = rgba16_of(2, 1, {1, 32768, 65535, 1, 0, 1000, 32768, 32768});
    ::testing::internal::CaptureStdout();
    deep.gamma(display_gamma);
    const std::vector<std::string> gamma_lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(words_of(deep), (std::vector<std::uint16_t>{424, 47824, 65535, 1, 0, 9790, 47824, 32768}));
    expect_report(gamma_lines, 0, "gamma", {"calc gamma lut 16bit", "apply lut"});

    freeimage levels = rgba16_of(2, 1, {1000, 2000, 3000, 11, 60000, 30000, 10000, 65535});
    ::testing::internal::CaptureStdout();
    levels.adjust_black_white(0.1f);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(words_of(levels), (std::vector<std::uint16_t>{0, 0, 2092, 11, 65535, 58562, 16732, 65535}));
    expect_report(lines, 0, "adjust_black_white",
        {"count pixel brightness", "calculate black and white point", "adjust image"});
}

TEST(ToneFreeImage, SixteenBitLevelsDoNotDependOnTheBandCount)
{
    core_count_guard cores;
    std::vector<std::uint16_t> words = random_words(23 * 17 * 4, 13);
    // The first pixel is made black in its three colour words; its alpha stays random.
    words[0] = words[1] = words[2] = 0;
    std::vector<std::vector<std::uint16_t>> results;
    for (int count : {1, 4, 7}) {
        cores.set(count);
        freeimage deep = rgba16_of(23, 17, words);
        ::testing::internal::CaptureStdout();
        deep.adjust_black_white(2.0f);
        ::testing::internal::GetCapturedStdout();
        results.push_back(words_of(deep));
    }
    EXPECT_NE(results[0], words);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
}

// 32-bit bitmaps: bytes 0 to 2 change, alpha stays.
TEST(ToneFreeImage, ThirtyTwoBitGammaAndLevels)
{
    freeimage image(2, 1, false);
    reinterpret_cast<std::uint32_t*>(image.data_row(0))[0] = bytes4(10, 20, 30, 200);
    reinterpret_cast<std::uint32_t*>(image.data_row(0))[1] = bytes4(200, 100, 50, 77);
    ::testing::internal::CaptureStdout();
    image.adjust_black_white(0.1f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(image.data_row(0))[0], bytes4(0, 0, 27, 200));
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(image.data_row(0))[1], bytes4(255, 210, 79, 77));
    ::testing::internal::CaptureStdout();
    image.gamma(display_gamma);
    ::testing::internal::GetCapturedStdout();
    // gamma runs on the output of the adjustment, not on the first pixels: 27 gives 255 * (27 /
    // 255)^0.4545 = 91.9, stored as 92, and the two zeros stay 0.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(image.data_row(0))[0], bytes4(0, 0, 92, 200));
}

// An 8-bit mask 5 pixels wide has 3 bytes of row padding: every pixel
// changes, the padding is not walked.
TEST(ToneFreeImage, OneByteMaskChangesEveryPixelAndNoPadding)
{
    core_count_guard cores;
    cores.set(2);
    freeimage mask;
    static_cast<olv::image_freeimage&>(mask) = olv::image_freeimage(5, 3, olv::pixel<1, unsigned char>{128});
    // FreeImage pads rows to a multiple of 4 bytes, so 5 pixels take 8. The loops below depend on
    // this.
    ASSERT_EQ(mask.bytes_per_line(), 8);
    for (int y = 0; y < 3; ++y) {
        // The padding is set to 1, which the table would turn into 21, so a walk over the whole
        // row would be seen.
        std::memset(mask.data_row(y) + 5, 1, 3);
    }
    ::testing::internal::CaptureStdout();
    mask.gamma(display_gamma);
    ::testing::internal::GetCapturedStdout();
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(mask.data_row(y)[x], 186) << x << ", " << y;
        }
        for (int x = 5; x < 8; ++x) {
            EXPECT_EQ(mask.data_row(y)[x], 1) << x << ", " << y;
        }
    }
}

TEST(ToneFreeImage, OtherDepthsAreRefused)
{
    const std::string gamma_tail = " bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.";
    const std::string levels_tail = " bytes per pixel. Only 4 or 8 bytes per pixel are supported.";
    freeimage rgb;
    // 24 bits per pixel make 9 bytes of pixels in a row of 3, the part that is filled here and
    // compared at the end.
    rgb.bitmap = FreeImage_Allocate(3, 2, 24);
    std::memset(rgb.data_row(0), 40, 9);
    freeimage grey16;
    grey16.bitmap = FreeImage_AllocateT(FIT_UINT16, 3, 2, 16);
    freeimage mask;
    static_cast<olv::image_freeimage&>(mask) = olv::image_freeimage(3, 2, olv::pixel<1, unsigned char>{9});
    // This image has no bitmap and reports a depth of 0. Unlike the empty simple4, it is refused
    // by both operations.
    freeimage none;
    const std::vector<refusal_case> cases = {
        {"gamma 24", [&] { rgb.gamma(display_gamma); }, "gamma does not support images with 3" + gamma_tail},
        {"levels 24", [&] { rgb.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 3" + levels_tail},
        {"gamma 16", [&] { grey16.gamma(display_gamma); }, "gamma does not support images with 2" + gamma_tail},
        {"levels 8", [&] { mask.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 1" + levels_tail},
        {"gamma none", [&] { none.gamma(display_gamma); }, "gamma does not support images with 0" + gamma_tail},
        {"levels none", [&] { none.adjust_black_white(0.1f); },
            "adjust_black_white does not support images with 0" + levels_tail},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        EXPECT_NO_THROW(c.call());
        const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.line);
        // rfind with position 0 finds the word only at the very start of the label, so the labels
        // of this list have to begin with the operation.
        expect_report(lines, 1, std::string(c.what).rfind("gamma", 0) == 0 ? "gamma" : "adjust_black_white", {});
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rgb.data_row(0)[i], 40);
    }
    EXPECT_EQ(mask.data_row(1)[2], 9);
}

// ---------------------------------------------------------------------------
// operator*(QImage, QColor)

TEST(ColourMultiply, WhiteOnlyConvertsToArgb32)
{
    QImage source(5, 3, QImage::Format_RGB888);
    std::mt19937 random(4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The order in which the three random() calls are evaluated is unspecified in C++.
            // That does no harm, as the expected picture is derived from the same source.
            source.setPixel(x, y, qRgb(random() & 255, random() & 255, random() & 255));
        }
    }
    const QImage result = source * QColor(255, 255, 255, 255);
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    // White scales each channel by 255 / 255 = 1, so what remains is the conversion of the format.
    EXPECT_EQ(result, source.convertToFormat(QImage::Format_ARGB32));
}

TEST(ColourMultiply, ScalesEveryChannelAndLeavesTheSourceAlone)
{
    // ARGB32 isn't premultiplied, so the colour values are stored as given even where alpha is
    // small.
    QImage source(3, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(255, 255, 255, 255));
    source.setPixel(1, 0, qRgba(100, 3, 200, 128));
    source.setPixel(2, 0, qRgba(0, 1, 2, 3));
    const QImage kept = source.copy();
    const QImage result = source * QColor(128, 64, 255, 0);
    EXPECT_EQ(source, kept);
    ASSERT_EQ(result.format(), QImage::Format_ARGB32);
    // 128 / 255 * 100 = 50.2; 64 / 255 * 3 = 0.75; 128 / 255 * 1 = 0.502.
    EXPECT_EQ(result.pixel(0, 0), qRgba(128, 64, 255, 0));
    // Results are rounded: 50.2 becomes 50 and 0.75 becomes 1. The colour's alpha of 0 makes the
    // result transparent but leaves its colour channels in place.
    EXPECT_EQ(result.pixel(1, 0), qRgba(50, 1, 200, 0));
    EXPECT_EQ(result.pixel(2, 0), qRgba(0, 0, 2, 0));

    const QImage half = kept * QColor(51, 51, 51, 51); // 0.2 per channel
    // 0.2 * 255 = 51; 0.2 * 100 = 20; 0.2 * 3 = 0.6 -> 1; 0.2 * 200 = 40; 0.2 * 128 = 25.6 -> 26.
    EXPECT_EQ(half.pixel(0, 0), qRgba(51, 51, 51, 51));
    EXPECT_EQ(half.pixel(1, 0), qRgba(20, 1, 40, 26));
    // A null image has no pixels to convert or scale, and the product is null again.
    EXPECT_TRUE((QImage() * QColor(Qt::red)).isNull());
}

} // namespace
