// The crossbreed kind's members read and write 0xAARRGGBB words. A QImage of
// another 32-bit format (premultiplied, byte-ordered RGBA) must give the
// pixels of its ARGB32 conversion from every member: scaling, translating,
// turning and drawing.

#include "olv/image/image_simple.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;

// A colourful picture with alpha 255, 128 and a few other levels.
QImage base_picture(bool opaque)
{
    QImage image(23, 17, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The first matching rule wins: 128 on every third diagonal, then 255 in every fourth
            // column, then a level that grows with the row. The last row gives 40 + 7 * 16 = 152,
            // so alpha stays within 8 bits.
            const std::uint32_t a = opaque ? 255u : ((x + y) % 3 == 0 ? 128u : (x % 4 == 0 ? 255u : 40u + 7u * y));
            // Red follows the column, green the row and blue their product, so a picture that is
            // shifted, turned or has its channels swapped gives different words. The masks wrap
            // values above 255.
            const std::uint32_t r = (x * 11 + 30) & 0xFF;
            const std::uint32_t g = (y * 13 + 5) & 0xFF;
            const std::uint32_t b = (x * y * 3 + 200) & 0xFF;
            image.setPixel(x, y, (a << 24) | (r << 16) | (g << 8) | b);
        }
    }
    return image;
}

// The pixels as the members see them: the words of an ARGB32 or RGB32
// image as they are (an RGB32 image drawn on with alpha keeps that alpha),
// any other format through its ARGB32 conversion.
std::vector<std::uint32_t> words(const QImage& image)
{
    // Converting an RGB32 image would replace its fourth byte by 255 and hide what a member wrote
    // there, so its words are taken unconverted.
    const bool as_is = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32;
    const QImage argb = as_is ? image : image.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < argb.height(); ++y) {
        // The pointer is into argb, which therefore has to outlive the loop. Taking width() words
        // from each scan line keeps the rows in order from the top.
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
        out.insert(out.end(), row, row + argb.width());
    }
    return out;
}

struct format_case
{
    QImage::Format format;
    const char* name;
    // False for formats without an alpha channel. Their source picture is made opaque, so the
    // conversion into the format has no alpha to drop.
    bool keeps_alpha;
};

const format_case formats[] = {
    {QImage::Format_ARGB32_Premultiplied, "ARGB32_Premultiplied", true},
    {QImage::Format_RGBA8888, "RGBA8888", true},
    {QImage::Format_RGBA8888_Premultiplied, "RGBA8888_Premultiplied", true},
    {QImage::Format_RGBX8888, "RGBX8888", false},
    {QImage::Format_RGB32, "RGB32", false},
};

struct member_case
{
    const char* name;
    // Takes the image by const reference and returns a new one, so the same entry can run on the
    // image under test and on its reference. Entries that draw must copy first.
    std::function<crossbreed(const crossbreed&)> run;
};

const std::vector<member_case>& members()
{
    // Built on the first call and then shared, so the reference that is returned stays valid.
    static const std::vector<member_case> all = {
        {"scaled_fast", [](const crossbreed& i) { return i.scaled_fast(31, 9); }},
        {"scaled_and_translated_fast",
            [](const crossbreed& i) { return i.scaled_and_translated_fast(2, -3, 30, 20, 0.7f, false); }},
        {"scaled_bilinear up", [](const crossbreed& i) { return i.scaled_bilinear(40, 30); }},
        {"scaled_bilinear down", [](const crossbreed& i) { return i.scaled_bilinear(11, 8); }},
        {"translated", [](const crossbreed& i) { return i.translated(3, -2, olv::pixel_argb(0x80112233u)); }},
        {"rotated bilinear", [](const crossbreed& i) { return i.rotated(17.0f, true); }},
        {"rotated nearest", [](const crossbreed& i) { return i.rotated(-33.0f, false); }},
        {"draw_line",
            [](const crossbreed& i) {
                // The colours drawn in this list have an alpha below 255, so the result depends on
                // the pixels underneath. An opaque colour would cover a source word that had been
                // read in the wrong byte order.
                crossbreed out(i);
                out.draw_line(1, 2, 20, 14, olv::pixel_argb(0xC0FF4020u));
                return out;
            }},
        {"draw_line soft",
            [](const crossbreed& i) {
                crossbreed out(i);
                out.draw_line(3, 3, 18, 12, olv::pixel_argb(0x9020A0F0u), 3.5f, 0.4f, 1, 1, 2.5f, 0.6f);
                return out;
            }},
        {"draw_path",
            [](const crossbreed& i) {
                crossbreed out(i);
                out.draw_path({{2, 2}, {19, 4}, {12, 15}}, olv::pixel_argb(0x70FFFFFFu), 2.0f, 0.5f, true);
                return out;
            }},
        {"draw_polygon",
            [](const crossbreed& i) {
                crossbreed out(i);
                out.draw_polygon({{1, 1}, {21, 3}, {15, 16}, {3, 12}}, olv::pixel_argb(0x80004080u), false);
                return out;
            }},
        {"draw_polygon alpha only",
            [](const crossbreed& i) {
                crossbreed out(i);
                out.draw_polygon({{4, 0}, {22, 8}, {6, 16}}, olv::pixel_argb(0x30000000u), true);
                return out;
            }},
    };
    return all;
}

TEST(CrossbreedFormats, EveryMemberGivesThePixelsOfTheArgb32Conversion)
{
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.name);
        // The reference comes from this converted picture and not from base_picture itself.
        // Premultiplying rounds the colours at low alpha, so a premultiplied source no longer
        // holds the original words.
        const QImage source = base_picture(!f.keeps_alpha).convertToFormat(f.format);
        ASSERT_EQ(source.format(), f.format);
        const crossbreed image(source);
        const crossbreed reference(source.convertToFormat(QImage::Format_ARGB32));
        for (const member_case& m : members()) {
            SCOPED_TRACE(m.name);
            const crossbreed result = m.run(image);
            const crossbreed expected = m.run(reference);
            // Two null images have equal sizes and equal, empty word lists. Without this check a
            // member that failed on both inputs would pass.
            ASSERT_FALSE(result.isNull());
            ASSERT_EQ(result.size(), expected.size());
            EXPECT_EQ(words(result), words(expected));
        }
        // The source itself is never changed by the members that make a new
        // image, nor by drawing on its copies.
        EXPECT_EQ(image.format(), f.format);
        // Run after the whole list, so a member that wrote through to the source shows here even
        // if its own result was right.
        EXPECT_EQ(words(image), words(source));
    }
}

TEST(CrossbreedFormats, DrawingOnAnotherFormatLeavesTheImageArgb32)
{
    // Draws on the image itself and not on a copy, so the change of format can be seen on the
    // object. The line runs along the diagonal through (5, 5), and its opaque colour must come
    // back unchanged.
    crossbreed image(base_picture(false).convertToFormat(QImage::Format_RGBA8888_Premultiplied));
    image.draw_line(0, 0, 10, 10, olv::pixel_argb(0xFF00FF00u));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(5, 5), 0xFF00FF00u);
}

} // namespace
