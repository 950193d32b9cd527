// fill and translated of every image kind.

#include "image_kinds_support.h"

#include "olv/image/image_scale.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <climits>
#include <cstdint>
#include <string>

namespace {

using namespace kinds;

// Checks filling and shifting on the five image kinds by reading pixels back as four bytes and
// comparing them with a plain scalar expectation. One helper covers uniform fills; another
// recomputes a shift coordinate by coordinate and is driven through a table of shifts for one kind
// at a time. Tests call set_count before making images when the result must hold for several band
// counts. The 32-bit kinds read back as blue, green, red, alpha, and channels that a kind lacks
// are expected to read as 0.
class FillShift : public core_count_fixture
{
};

// ASSERT_EQ returns from this helper alone, so the first wrong pixel ends the scan while the
// calling test goes on with its next check.
template <typename U>
void expect_all(const U& image, const bytes4& value, const char* what)
{
    for (int y = 0; y < height_of(image); ++y) {
        for (int x = 0; x < width_of(image); ++x) {
            ASSERT_EQ(at(image, x, y), value) << what << " at " << x << "," << y;
        }
    }
}

TEST_F(FillShift, FillWritesTheValueIntoEveryPixelOfEveryKind)
{
    for (int count : band_counts) {
        set_count(count);
        SCOPED_TRACE(count);

        simple1 grey(5, 3, false);
        // 5 * 3 one-byte pixels occupy indexes 0 to 14. A fill that rounds its length up to a
        // wider store would overwrite this marker.
        grey.data[15] = 99; // first spare byte
        grey.fill_pixels(olv::pixel<1>{7});
        expect_all(grey, bytes4{7, 0, 0, 0}, "simple1");
        EXPECT_EQ(grey.data[15], 99);

        simple3 rgb(37, 9, false);
        // The pixels take 37 * 9 * 3 = 999 bytes, so the last three-byte pixel ends at an odd
        // offset and a wide store would run past it.
        rgb.data[37 * 9 * 3] = 99;
        rgb.fill(olv::pixel<3>{1, 2, 3});
        expect_all(rgb, bytes4{1, 2, 3, 0}, "simple3");
        EXPECT_EQ(rgb.data[37 * 9 * 3], 99);

        simple4 bgra(11, 9, false);
        bgra.fill(olv::pixel<4>{1, 2, 3, 4});
        expect_all(bgra, bytes4{1, 2, 3, 4}, "simple4");

        crossbreed q(13, 9, false);
        q.fill(0x80102030u);
        // The value is 0xAARRGGBB and its lowest byte comes first in memory, so 0x80102030 reads
        // back as 0x30, 0x20, 0x10, 0x80.
        expect_all(q, bytes4{0x30, 0x20, 0x10, 0x80}, "crossbreed");

        // Odd width: FreeImage rows are padded, the fill stays in the pixels.
        freeimage f(13, 9, false);
        f.fill(olv::pixel_argb(0x01020304u));
        expect_all(f, bytes4{4, 3, 2, 1}, "freeimage");
        f.fill(0); // an int reaches the 32-bit fill as well
        expect_all(f, bytes4{0, 0, 0, 0}, "freeimage int");
    }
}

// The crossbreed kind has both QImage::fill and the 32-bit fill under one
// name: integers and pixel_argb take the 32-bit fill, colours QImage's.
TEST_F(FillShift, CrossbreedFillOverloadsPickTheRightFill)
{
    set_count(3);
    QImage other(6, 4, QImage::Format_ARGB32);
    other.fill(0xFF111111u);
    crossbreed shared;
    // The cast reaches the base class assignment from a QImage. QImage shares its pixels between
    // copies until one is written, so the fill below must detach first or it would change other as
    // well.
    static_cast<olv::image_crossbreed&>(shared) = other;
    shared.fill(0xFF000000u);
    expect_all(shared, bytes4{0, 0, 0, 0xFF}, "unsigned");
    EXPECT_EQ(other.pixel(0, 0), 0xFF111111u) << "the shared pixels were written";

    shared.fill(olv::pixel_argb(0x12345678u));
    expect_all(shared, bytes4{0x78, 0x56, 0x34, 0x12}, "pixel_argb");
    shared.fill(Qt::white);
    // Qt::white is an enumerator with the value 3. Taken as an integer it would give the bytes 3,
    // 0, 0, 0 instead of white.
    expect_all(shared, bytes4{0xFF, 0xFF, 0xFF, 0xFF}, "Qt::white");
    shared.fill(QColor(1, 2, 3));
    expect_all(shared, bytes4{3, 2, 1, 0xFF}, "QColor");

    // An 8-bit crossbreed: QImage::fill(uint) would set every byte; the
    // 32-bit fill refuses with one line and leaves it alone.
    QImage grey8(7, 3, QImage::Format_Grayscale8);
    grey8.fill(Qt::black);
    crossbreed grey;
    static_cast<olv::image_crossbreed&>(grey) = grey8;
    testing::internal::CaptureStdout();
    grey.fill(0xFF000000u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "fill does not support images with 1 bytes per pixel. Only 4 bytes per pixel are supported.\n");
    expect_all(grey, bytes4{0, 0, 0, 0}, "grey");
    grey.fill(Qt::white); // QImage's own fill still works on it
    expect_all(grey, bytes4{0xFF, 0, 0, 0}, "grey white");
}

TEST_F(FillShift, FillOfOtherDepthsAndEmptyImagesChangesNothing)
{
    freeimage f = make<freeimage>(5, 3, default_pattern, 1);
    const freeimage before(f);
    testing::internal::CaptureStdout();
    f.fill(0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "fill does not support images with 1 bytes per pixel. Only 4 bytes per pixel are supported.\n");
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(at(f, x, y), at(before, x, y));
        }
    }

    // Empty images also lack 4 bytes per pixel, so they must return before the depth check prints
    // its line.
    testing::internal::CaptureStdout();
    freeimage none;
    none.fill(1u);
    crossbreed null;
    null.fill(1u);
    // Width 0 with height 4 has rows but no pixels, a different case from an image that was never
    // given a size.
    simple3 empty(0, 4, false);
    empty.fill(olv::pixel<3>{1, 2, 3});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Scalar model of translated: result (x, y) = source (x - dx, y - dy) or fill.
template <typename U>
void expect_translated(const U& source, const U& result, int dx, int dy, const bytes4& fill)
{
    // Equal shapes are required before the loops, because the coordinates below are bounded by the
    // source and then used on the result.
    ASSERT_EQ(width_of(result), width_of(source));
    ASSERT_EQ(height_of(result), height_of(source));
    ASSERT_EQ(result.bytes_per_pixel(), source.bytes_per_pixel());
    const long long w = width_of(source);
    const long long h = height_of(source);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The subtraction is done in long long because dx = INT_MIN turns x - dx into x +
            // 2147483648, which int cannot hold. For dx = 3, result column 5 comes from source
            // column 2, and result column 2 gives -1 and takes the fill.
            const long long sx = static_cast<long long>(x) - dx;
            const long long sy = static_cast<long long>(y) - dy;
            const bytes4 expected = (sx >= 0 && sx < w && sy >= 0 && sy < h)
                                        ? at(source, static_cast<int>(sx), static_cast<int>(sy))
                                        : fill;
            ASSERT_EQ(at(result, x, y), expected) << "pixel " << x << "," << y << " shift " << dx << "," << dy;
        }
    }
}

// fill_value and fill are the same colour in two forms: what the kind's method accepts, and the
// four bytes expected when a pixel is read back.
template <typename U, typename V>
void check_translations(int count, V fill_value, const bytes4& fill)
{
    // For the 19 by 23 source, a shift of 19 columns or 23 rows is the first that pushes
    // everything out. The INT_MIN and INT_MAX entries would overflow int arithmetic on the
    // coordinates.
    const int shifts[][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {3, -5}, {-7, 4}, {19, 0}, {-19, 2}, {0, 23},
        {40, 40}, {INT_MIN, 0}, {0, INT_MIN}, {INT_MAX, INT_MAX}};
    U source = make<U>(19, 23);
    // Metadata is set so that the checks can tell a shifted result, which drops the tags and the
    // JPEG flag, from a zero shift, which keeps both.
    source.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    source.is_jpeg = true;
    for (const auto& s : shifts) {
        SCOPED_TRACE(testing::Message() << "bands " << count << " shift " << s[0] << "," << s[1]);
        const U result = source.translated(s[0], s[1], fill_value);
        expect_translated(source, result, s[0], s[1], fill);
        EXPECT_TRUE(result.exif_tags.empty());
        EXPECT_FALSE(result.is_jpeg);
    }
    const U same = source.translated(0, 0, fill_value);
    expect_translated(source, same, 0, 0, fill);
    EXPECT_EQ(same.exif_tags, source.exif_tags);
    EXPECT_TRUE(same.is_jpeg);
}

TEST_F(FillShift, TranslatedMatchesTheModelForEveryKindAndBandCount)
{
    for (int count : band_counts) {
        set_count(count);
        check_translations<simple1>(count, olv::pixel<1>{200}, bytes4{200, 0, 0, 0});
        check_translations<simple3>(count, olv::pixel<3>{1, 2, 3}, bytes4{1, 2, 3, 0});
        check_translations<simple4>(count, olv::pixel<4>{1, 2, 3, 4}, bytes4{1, 2, 3, 4});
        check_translations<crossbreed>(count, olv::pixel_argb(0xA0B0C0D0u), bytes4{0xD0, 0xC0, 0xB0, 0xA0});
        check_translations<freeimage>(count, olv::pixel_argb(0x01020304u), bytes4{4, 3, 2, 1});
    }
}

TEST_F(FillShift, TranslatedSmallCasesShowDirection)
{
    set_count(2);
    // Each pixel holds 10 * y + x, so a value names the source position it came from: 22 is column
    // 2 of row 2.
    const simple1 source = make<simple1>(4, 4, [](int x, int y, int) { return static_cast<unsigned char>(10 * y + x); });
    const simple1 down = source.translated(0, 1, olv::pixel<1>{255});
    const simple1 right = source.translated(1, 0, olv::pixel<1>{255});
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(at(down, x, 0)[0], 255);
        EXPECT_EQ(at(down, x, 1)[0], x);
        // Row 3 of the result is source row 2, hence 20 + x. Source row 3 has left the image.
        EXPECT_EQ(at(down, x, 3)[0], 20 + x);
    }
    // dx = 1: three source pixels and one pixel of the fill, content moved right.
    EXPECT_EQ(at(right, 0, 2)[0], 255);
    EXPECT_EQ(at(right, 1, 2)[0], 20);
    EXPECT_EQ(at(right, 3, 2)[0], 22);
}

TEST_F(FillShift, TranslatedOfOtherDepthsIsAnUnchangedCopy)
{
    set_count(3);
    const freeimage grey = make<freeimage>(9, 5, default_pattern, 1);
    testing::internal::CaptureStdout();
    const freeimage moved = grey.translated(2, 1, 0xFF000000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "translated does not support images with 1 bytes per pixel. Only 4 bytes per pixel are supported.\n");
    // A model shift of 0, 0 demands an identical copy, and the fill argument is not reached
    // because each source coordinate is in range.
    expect_translated(grey, moved, 0, 0, bytes4{});

    QImage grey8(5, 3, QImage::Format_Grayscale8);
    grey8.fill(Qt::gray);
    crossbreed q;
    static_cast<olv::image_crossbreed&>(q) = grey8;
    testing::internal::CaptureStdout();
    const crossbreed same = q.translated(1, 1, 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(same.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(static_cast<const QImage&>(same), grey8);

    // Empty sources give empty results.
    EXPECT_EQ(simple4(0, 0, false).translated(1, 1, olv::pixel<4>{}).size, 0u);
    EXPECT_TRUE(crossbreed().translated(1, 1, 0u).isNull());
    EXPECT_FALSE(static_cast<bool>(freeimage().translated(1, 1, 0u)));
}

} // namespace
