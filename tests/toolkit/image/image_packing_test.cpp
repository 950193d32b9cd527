// Channel packing and unpacking of 8-bit planes (pack, unpack_rg, unpack_rgb)
// and the fill of the 1-channel image.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/core/out_of_memory.h"
#include "support/core_count.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using plane = olv::image_unified<olv::image_simple<1>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

// Core counts for the pack and fill tests. Neither 50 nor 17 rows divides evenly by 3 or by 7 (50
// = 7 * 7 + 1, 17 = 3 * 5 + 2), and the 1 x 1 fill has fewer rows than three of these counts.
const int band_counts[] = {1, 2, 3, 7};

using pattern = std::function<unsigned char(int x, int y)>;

// A plane of width x height whose pixel (x, y) is f(x, y).
plane make_plane(int width, int height, const pattern& f)
{
    // The loops below write width * height bytes, so the result does not depend on what the
    // constructor leaves in the block. With a width or height of 0 they do not run and the plane
    // is returned as constructed.
    plane p(width, height, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows of a plane follow each other without padding, so the index is y * width + x:
            // with width 101, pixel (3, 2) is byte 205. The cast widens y first, which keeps the
            // product from overflowing int on big planes.
            p.data[static_cast<std::ptrdiff_t>(y) * width + x] = f(x, y);
        }
    }
    return p;
}

plane uniform_plane(int width, int height, unsigned char value)
{
    return make_plane(width, height, [value](int, int) { return value; });
}

// Reads with the plane's own width and checks no bounds. Callers must know that (x, y) lies inside
// the plane, which plane_matches ensures by comparing sizes first.
unsigned char plane_at(const plane& p, int x, int y)
{
    return p.data[static_cast<std::ptrdiff_t>(y) * p.width + x];
}

// Distinct values per plane and position, so that swapped channels, rows or
// columns show.
const pattern red_pattern = [](int x, int y) { return static_cast<unsigned char>(x * 7 + y * 13 + 1); };
const pattern green_pattern = [](int x, int y) { return static_cast<unsigned char>(x * 3 + y * 31 + 100); };
// Sums above 255 wrap modulo 256 in the cast: at (6, 0) this is 266, stored as 10. That does no
// harm, because the same function fills the planes and gives the expected values. At (0, 0) the
// three patterns give 1, 100 and 200.
const pattern blue_pattern = [](int x, int y) { return static_cast<unsigned char>(x * 11 + y * 5 + 200); };

// Every pixel of a plane against f; reports the first mismatch.
::testing::AssertionResult plane_matches(const plane& p, int width, int height, const pattern& f)
{
    // The size has to be settled before any pixel is read: the loops run over the expected size,
    // while plane_at indexes by the plane's real one, so a smaller plane would be read past its
    // end. When both sizes are 0 the loops do not run and the match succeeds.
    if (p.width != width || p.height != height) {
        return ::testing::AssertionFailure()
               << "size " << p.width << " x " << p.height << ", expected " << width << " x " << height;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (plane_at(p, x, y) != f(x, y)) {
                // The int casts make the stream print numbers; an unsigned char would come out as
                // a character.
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(plane_at(p, x, y))
                                                     << ", expected " << int(f(x, y));
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult plane_is(const plane& p, int width, int height, unsigned char value)
{
    return plane_matches(p, width, height, [value](int, int) { return value; });
}

// Pixel access of the 32-bit kinds in one shape.
template <typename Image>
struct kind;

// The simple image has width and height as fields and packs its rows tightly, so a pixel starts at
// (y * width + x) * 4. The typed tests go through these static functions alone for size and
// pixels, so another image kind needs a specialization with the same five.
template <>
struct kind<simple4>
{
    static simple4 make(int width, int height) { return simple4(width, height, false); }
    static int width(const simple4& image) { return image.width; }
    static int height(const simple4& image) { return image.height; }
    static const unsigned char* pixel_bytes(const simple4& image, int x, int y)
    {
        return image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4;
    }
    static void set(simple4& image, int x, int y, std::uint32_t argb)
    {
        // argb is 0xAARRGGBB, and copying the whole word puts blue first in memory on a
        // little-endian machine: 0x80402010 becomes the bytes 10 20 40 80 in hex. pixels_are
        // expects that B, G, R, A order. memcpy asks no alignment of the target.
        std::memcpy(image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4, &argb, 4);
    }
};

// Here size comes from methods, and the row start comes from the image itself, so the row length
// in bytes is not assumed to be width * 4.
template <>
struct kind<crossbreed>
{
    static crossbreed make(int width, int height) { return crossbreed(width, height, false); }
    static int width(const crossbreed& image) { return image.width(); }
    static int height(const crossbreed& image) { return image.height(); }
    static const unsigned char* pixel_bytes(const crossbreed& image, int x, int y)
    {
        // constScanLine reads without detaching. The non-const scanLine would first copy a pixel
        // block that is shared with another QImage.
        return image.constScanLine(y) + static_cast<std::ptrdiff_t>(x) * 4;
    }
    static void set(crossbreed& image, int x, int y, std::uint32_t argb)
    {
        // scanLine detaches a shared block before handing out the pointer, so the write changes
        // this image and not a QImage that shares its pixels.
        std::memcpy(image.scanLine(y) + static_cast<std::ptrdiff_t>(x) * 4, &argb, 4);
    }
};

// Rows are reached through data_row(y), with y = 0 as the top row. FreeImage itself stores bitmaps
// bottom-up, which is why the PNG test at the end of the FreeImage section flips a copy before
// saving.
template <>
struct kind<freeimage>
{
    static freeimage make(int width, int height) { return freeimage(width, height, false); }
    static int width(const freeimage& image) { return image.width(); }
    static int height(const freeimage& image) { return image.height(); }
    static const unsigned char* pixel_bytes(const freeimage& image, int x, int y)
    {
        return image.data_row(y) + static_cast<std::ptrdiff_t>(x) * 4;
    }
    static void set(freeimage& image, int x, int y, std::uint32_t argb)
    {
        std::memcpy(image.data_row(y) + static_cast<std::ptrdiff_t>(x) * 4, &argb, 4);
    }
};

// Every pixel's bytes in memory against the expected B, G, R, A.
template <typename Image>
::testing::AssertionResult pixels_are(const Image& image, int width, int height,
    const std::function<std::vector<unsigned char>(int, int)>& expected)
{
    using k = kind<Image>;
    // Compared before any pixel is touched, since pixel_bytes does no bounds check and the loops
    // run over the expected size.
    if (k::width(image) != width || k::height(image) != height) {
        return ::testing::AssertionFailure() << "size " << k::width(image) << " x " << k::height(image)
                                             << ", expected " << width << " x " << height;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = k::pixel_bytes(image, x, y);
            const std::vector<unsigned char> want = expected(x, y);
            // The four bytes are compared as a vector, so expected must return exactly four values
            // in B, G, R, A order. A shorter vector would count as a mismatch, and the message
            // below would then index past its end.
            if (std::vector<unsigned char>(p, p + 4) != want) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                       << "," << int(p[3]) << ", expected " << int(want[0]) << "," << int(want[1]) << ","
                       << int(want[2]) << "," << int(want[3]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// An image of the kind carrying metadata and flags, so that replacing it
// shows.
template <typename Image>
Image tagged_image(int width, int height)
{
    Image image = kind<Image>::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Half-transparent on purpose: alpha 0x80 differs from the 255 that pack writes, and
            // the colours differ from those the tests pack, so a pixel left over from this image
            // is noticed.
            kind<Image>::set(image, x, y, 0x80402010u);
        }
    }
    image.exif_tags[QStringLiteral("Make")] = QStringLiteral("Camera");
    image.is_jpeg = true;
    image.is_tiff = true;
    image.is_raw = true;
    return image;
}

// Every test starts with "custom_core_count" unset and puts back what it
// found.
class Packing : public toolkit_test::core_count_test
{
protected:
    // Passes the core count on to the base fixture. The typed tests call it through this-> because
    // their fixture is a base class that depends on the type parameter, where a plain name would
    // not be found.
    static void set_bands(int count) { set_count(count); }
};

// The parameter is not used in the body; it is there so that GoogleTest can instantiate the
// fixture for each type and offer that type to the test as TypeParam.
template <typename Image>
class PackingKinds : public Packing
{
};

using kinds = ::testing::Types<simple4, crossbreed, freeimage>;
// Has to come before the first TYPED_TEST of this suite. Each of those tests then runs three
// times, once per image kind, and a type added to the list also needs a kind specialization.
TYPED_TEST_SUITE(PackingKinds, kinds);

// ---------------------------------------------------------------------------
// pack

TYPED_TEST(PackingKinds, PackWritesRedGreenBlueAndOpaqueAlpha)
{
    for (const int bands : band_counts) {
        SCOPED_TRACE(bands);
        this->set_bands(bands);
        TypeParam image;
        // The image starts out empty and takes its size from the planes. The arguments go red,
        // green, blue while memory is B, G, R, A, hence 10, 20, 30 in and {30, 20, 10, 255} out.
        image.pack(uniform_plane(100, 50, 10), uniform_plane(100, 50, 20), uniform_plane(100, 50, 30));
        EXPECT_TRUE(pixels_are(image, 100, 50, [](int, int) { return std::vector<unsigned char>{30, 20, 10, 255}; }));

        // Packs into the same image again, now without a blue plane. Its blue bytes were 30 a
        // moment ago, so a result of 0 shows that the missing channel is written and not just left
        // alone.
        image.pack(uniform_plane(100, 50, 10), uniform_plane(100, 50, 20));
        EXPECT_TRUE(pixels_are(image, 100, 50, [](int, int) { return std::vector<unsigned char>{0, 20, 10, 255}; }));
    }
}

TYPED_TEST(PackingKinds, PackKeepsEveryPositionAtOddSizes)
{
    for (const int bands : {1, 3, 7}) {
        // 101 x 7 gives wide rows of odd length, 1 x 9 has single-pixel rows, and 13 x 1 has one
        // row for up to 7 cores. The patterns vary with x and y, so a shifted or skipped row
        // shows.
        for (const auto& size : {std::make_pair(101, 7), std::make_pair(1, 9), std::make_pair(13, 1)}) {
            SCOPED_TRACE(::testing::Message() << bands << " bands, " << size.first << " x " << size.second);
            this->set_bands(bands);
            const int w = size.first;
            const int h = size.second;
            TypeParam image;
            image.pack(make_plane(w, h, red_pattern), make_plane(w, h, green_pattern), make_plane(w, h, blue_pattern));
            EXPECT_TRUE(pixels_are(image, w, h, [](int x, int y) {
                return std::vector<unsigned char>{blue_pattern(x, y), green_pattern(x, y), red_pattern(x, y), 255};
            }));
        }
    }
}

TYPED_TEST(PackingKinds, PlanesOfAnotherSizeGiveZeroChannels)
{
    this->set_bands(3);
    const plane r = make_plane(40, 30, red_pattern);
    const plane b = make_plane(40, 30, blue_pattern);
    struct case_
    {
        // three picks the overload: the three-plane pack, or the two-plane one, which leaves b
        // unused. green and blue say whether that channel is expected to come through or to be 0.
        const char* name;
        plane g;
        plane b;
        bool three;
        bool green;
        bool blue;
    };
    std::vector<case_> cases;
    // The first plane sets the size, 40 x 30 throughout. A 20 x 30 green plane is dropped as a
    // whole: even the columns it does cover are expected to be 0.
    cases.push_back({"small green", make_plane(20, 30, green_pattern), plane(), false, false, false});
    cases.push_back({"empty green", plane(), plane(), false, false, false});
    // One row too many is enough to drop the green plane, so it is not cropped. Blue is judged
    // separately and still comes through.
    cases.push_back({"green too tall, blue fits", make_plane(40, 31, green_pattern), b, true, false, true});
    cases.push_back({"green fits, empty blue", make_plane(40, 30, green_pattern), plane(), true, true, false});
    // 30 x 40 holds 1200 bytes, just as 40 x 30 does. Comparing byte counts would accept this
    // plane and scramble its rows; width and height have to match one by one.
    cases.push_back({"neither fits", make_plane(30, 40, green_pattern), make_plane(1, 1, blue_pattern), true, false,
        false});
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam image;
        if (c.three) {
            image.pack(r, c.g, c.b);
        } else {
            image.pack(r, c.g);
        }
        EXPECT_TRUE(pixels_are(image, 40, 30, [&c](int x, int y) {
            return std::vector<unsigned char>{c.blue ? blue_pattern(x, y) : static_cast<unsigned char>(0),
                c.green ? green_pattern(x, y) : static_cast<unsigned char>(0), red_pattern(x, y), 255};
        }));
    }
}

TYPED_TEST(PackingKinds, PackReplacesTheImageAndItsMetadata)
{
    this->set_bands(2);
    TypeParam image = tagged_image<TypeParam>(7, 9);
    // 7 x 9 becomes 3 x 2, so the image must take the new size as well as new pixels, and the tags
    // and flags set by tagged_image have to be gone.
    image.pack(uniform_plane(3, 2, 1), uniform_plane(3, 2, 2), uniform_plane(3, 2, 3));
    EXPECT_TRUE(pixels_are(image, 3, 2, [](int, int) { return std::vector<unsigned char>{3, 2, 1, 255}; }));
    EXPECT_TRUE(image.exif_tags.empty());
    EXPECT_FALSE(image.is_jpeg);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_FALSE(image.is_raw);

    // An empty first plane leaves an empty image, whatever the others hold.
    TypeParam emptied = tagged_image<TypeParam>(4, 4);
    // The first plane alone decides the size. Two filled 4 x 4 planes after an empty one still
    // give 0 x 0, and the old tags go too.
    emptied.pack(plane(), uniform_plane(4, 4, 9), uniform_plane(4, 4, 9));
    EXPECT_EQ(kind<TypeParam>::width(emptied), 0);
    EXPECT_EQ(kind<TypeParam>::height(emptied), 0);
    EXPECT_TRUE(emptied.exif_tags.empty());
}

TEST_F(Packing, CrossbreedThatCannotBeMadeWritesNothing)
{
    int reports = 0;
    // The handler captures reports by reference, so it must be taken out before this function
    // returns. It is restored right after pack and ahead of the checks. Its two arguments are
    // ignored, as the test just counts calls.
    const olv::out_of_memory_handler previous = olv::set_out_of_memory_handler([&reports](int, int) { ++reports; });
    // Qt refuses a 32-bit row this wide at once; the plane's block is never
    // touched.
    const plane wide(70000000, 1, false);
    crossbreed image = tagged_image<crossbreed>(2, 2);
    // 70000000 pixels of 32 bits are 2240000000 bits, more than a signed 32-bit int holds
    // (2147483647). The image had pixels and tags before; afterwards it must be null and untagged,
    // with exactly one report.
    image.pack(wide, plane(), plane());
    olv::set_out_of_memory_handler(previous);
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(image.exif_tags.empty());
}

TEST_F(Packing, PackOfACrossbreedDoesNotTouchImagesSharingItsPixels)
{
    crossbreed image = tagged_image<crossbreed>(3, 3);
    const QImage shared = image; // shares the pixel block
    // The planes have the image's own size, 3 x 3, so the old block would fit. Writing into it
    // would change the pixels seen through shared as well.
    image.pack(uniform_plane(3, 3, 5), uniform_plane(3, 3, 6), uniform_plane(3, 3, 7));
    // pixel() returns 0xAARRGGBB. The copy keeps the tagged colour, while the packed image reads
    // 0xFF050607: alpha 255, red 5, green 6, blue 7.
    EXPECT_EQ(shared.pixel(1, 1), 0x80402010u);
    EXPECT_EQ(image.pixel(1, 1), 0xFF050607u);
}

// ---------------------------------------------------------------------------
// unpack

TYPED_TEST(PackingKinds, UnpackResizesPlanesOfAnotherSizeAndKeepsTheOthers)
{
    this->set_bands(3);
    TypeParam image = kind<TypeParam>::make(100, 50);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Builds 0xAARRGGBB from the three patterns with alpha 0x7F. At (0, 0) red is 1, green
            // 100 and blue 200, which makes 0x7F0164C8. The casts to 32 bits keep the shifts in
            // unsigned arithmetic.
            kind<TypeParam>::set(image, x, y,
                0x7F000000u | (std::uint32_t(red_pattern(x, y)) << 16) | (std::uint32_t(green_pattern(x, y)) << 8) |
                    blue_pattern(x, y));
        }
    }

    plane r = uniform_plane(10, 10, 1);
    plane g = uniform_plane(10, 10, 1);
    r.exif_tags[QStringLiteral("Note")] = QStringLiteral("r");
    r.is_jpeg = true;
    image.unpack_rg(r, g);
    EXPECT_TRUE(plane_matches(r, 100, 50, red_pattern));
    EXPECT_TRUE(plane_matches(g, 100, 50, green_pattern));
    EXPECT_TRUE(r.exif_tags.empty()); // a new plane
    EXPECT_FALSE(r.is_jpeg);

    // Planes of the right size are kept with their metadata; a wrong-sized
    // third plane is replaced.
    plane kept_r = uniform_plane(100, 50, 0);
    plane kept_g = uniform_plane(100, 50, 0);
    plane small_b = uniform_plane(3, 3, 0);
    kept_r.exif_tags[QStringLiteral("Note")] = QStringLiteral("r");
    kept_g.is_tiff = true;
    // Remembered so that the check after unpack_rgb can tell a plane that kept its block from one
    // that was reallocated and filled with the same values.
    unsigned char* const r_block = kept_r.data;
    image.unpack_rgb(kept_r, kept_g, small_b);
    EXPECT_TRUE(plane_matches(kept_r, 100, 50, red_pattern));
    EXPECT_TRUE(plane_matches(kept_g, 100, 50, green_pattern));
    EXPECT_TRUE(plane_matches(small_b, 100, 50, blue_pattern));
    EXPECT_EQ(kept_r.data, r_block);
    EXPECT_EQ(kept_r.exif_tags.at(QStringLiteral("Note")), QStringLiteral("r"));
    EXPECT_TRUE(kept_g.is_tiff);
}

TYPED_TEST(PackingKinds, RoundTripIsTheIdentityAndAlphaIsDropped)
{
    for (const int bands : {1, 3, 7}) {
        SCOPED_TRACE(bands);
        this->set_bands(bands);
        const int w = 101;
        const int h = 23;
        const plane r = make_plane(w, h, red_pattern);
        const plane g = make_plane(w, h, green_pattern);
        const plane b = make_plane(w, h, blue_pattern);
        TypeParam image;
        image.pack(r, g, b);
        // These start empty, so the first unpack_rgb has to size them. The second call below finds
        // them already at 101 x 23 and has to overwrite what the first one left.
        plane r2;
        plane g2;
        plane b2;
        image.unpack_rgb(r2, g2, b2);
        EXPECT_TRUE(plane_matches(r2, w, h, red_pattern));
        EXPECT_TRUE(plane_matches(g2, w, h, green_pattern));
        EXPECT_TRUE(plane_matches(b2, w, h, blue_pattern));

        // Translucent pixels: unpacking ignores alpha, packing again makes
        // them opaque.
        TypeParam translucent = kind<TypeParam>::make(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The top hex digit of alpha runs through 0 to 15 along the row: x = 0 gives
                // 0x00112233 and x = 15 gives 0xF0112233. Fully transparent pixels are therefore
                // included, and their colours must come out unscaled.
                kind<TypeParam>::set(translucent, x, y, 0x10000000u * (x % 16) | 0x00112233u);
            }
        }
        translucent.unpack_rgb(r2, g2, b2);
        EXPECT_TRUE(plane_is(r2, w, h, 0x11));
        EXPECT_TRUE(plane_is(g2, w, h, 0x22));
        EXPECT_TRUE(plane_is(b2, w, h, 0x33));
        translucent.pack(r2, g2, b2);
        EXPECT_TRUE(
            pixels_are(translucent, w, h, [](int, int) { return std::vector<unsigned char>{0x33, 0x22, 0x11, 255}; }));
    }
}

TEST_F(Packing, EmptySimpleImageGivesEmptyPlanes)
{
    const simple4 empty;
    plane r = uniform_plane(4, 4, 1);
    plane g = uniform_plane(4, 4, 1);
    plane b = uniform_plane(4, 4, 1);
    // An empty simple image shrinks the planes to nothing, unlike the null crossbreed in the next
    // test, which leaves them as they are. Code that handles both kinds cannot count on one
    // behaviour.
    empty.unpack_rgb(r, g, b);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(g.height, 0);
    EXPECT_EQ(b.size, 0u);
}

// Crossbreed images without addressable pixels leave the planes exactly as
// they were.
TEST_F(Packing, CrossbreedBelowEightBitsLeavesThePlanesAlone)
{
    // The pixels are never set, which does not matter: at 1 bit per pixel unpacking is expected to
    // stop before it writes to the planes.
    crossbreed mono(QImage(16, 4, QImage::Format_Mono));
    ASSERT_EQ(mono.depth(), 1);
    const crossbreed null_image;
    // The cast gives both list elements the type const crossbreed*. Without it one would be a
    // pointer to non-const and the list's type could not be deduced.
    for (const crossbreed* image : {static_cast<const crossbreed*>(&mono), &null_image}) {
        plane r = uniform_plane(3, 2, 5);
        plane g = uniform_plane(3, 2, 6);
        // Its size differs from that of the other two planes and from the image, so a resize done
        // before the image is rejected would show here.
        plane b = uniform_plane(7, 1, 7);
        r.exif_tags[QStringLiteral("Note")] = QStringLiteral("r");
        image->unpack_rgb(r, g, b);
        EXPECT_TRUE(plane_is(r, 3, 2, 5));
        EXPECT_TRUE(plane_is(g, 3, 2, 6));
        EXPECT_TRUE(plane_is(b, 7, 1, 7));
        EXPECT_EQ(r.exif_tags.size(), 1u);
        image->unpack_rg(r, g);
        EXPECT_TRUE(plane_is(r, 3, 2, 5));
        EXPECT_TRUE(plane_is(g, 3, 2, 6));
    }
}

TEST_F(Packing, EightBitCrossbreedGoesIntoTheFirstPlane)
{
    const pattern grey = [](int x, int y) { return static_cast<unsigned char>(x * 5 + y * 17); };
    for (const int bands : {1, 3}) {
        for (const QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_Indexed8}) {
            SCOPED_TRACE(::testing::Message() << bands << " bands, format " << int(format));
            set_bands(bands);
            QImage source(101, 9, format);
            if (format == QImage::Format_Indexed8) {
                QVector<QRgb> table;
                // Entry i is the grey (i, i, i), so an index and the grey it stands for are the
                // same number, and one expected pattern serves both formats.
                for (int i = 0; i < 256; ++i) {
                    table.push_back(qRgb(i, i, i));
                }
                source.setColorTable(table);
            }
            for (int y = 0; y < 9; ++y) {
                for (int x = 0; x < 101; ++x) {
                    source.scanLine(y)[x] = grey(x, y);
                }
            }
            // Qt aligns rows to 4 bytes, so 101 pixels take 104. The assertion makes sure there is
            // padding at all; without it, a copy that ignores the row length would pass unnoticed.
            ASSERT_GT(source.bytesPerLine(), 101);
            const crossbreed image(source);
            plane r;
            // Already the right size and filled with 77, so the plane may be kept but its contents
            // must be cleared. An 8-bit image supplies the first plane, and the others are
            // expected to be 0.
            plane g = uniform_plane(101, 9, 77);
            plane b = uniform_plane(101, 9, 77);
            image.unpack_rgb(r, g, b);
            EXPECT_TRUE(plane_matches(r, 101, 9, grey));
            EXPECT_TRUE(plane_is(g, 101, 9, 0));
            EXPECT_TRUE(plane_is(b, 101, 9, 0));

            plane g2 = uniform_plane(101, 9, 77);
            image.unpack_rg(r, g2);
            EXPECT_TRUE(plane_matches(r, 101, 9, grey));
            EXPECT_TRUE(plane_is(g2, 101, 9, 0));
        }
    }
}

// Other QImage formats are read within their own pixel width: the planes
// take the pixel's red, green and blue (16-bit channels their high byte);
// 16-bit pixels give red and green and a blue plane of 0.
TEST_F(Packing, OtherCrossbreedFormatsGiveTheirOwnChannels)
{
    set_bands(3);
    const int w = 7;
    const int h = 5;
    QImage argb(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Alpha is 255 throughout, so the conversion to a premultiplied format below does not
            // scale the colours.
            argb.setPixel(x, y, qRgba(red_pattern(x, y), green_pattern(x, y), blue_pattern(x, y), 255));
        }
    }
    const pattern zero = [](int, int) { return static_cast<unsigned char>(0); };

    struct case_
    {
        QImage::Format format;
        // False for 565, 555 and 666, where channels drop to 5 or 6 bits. Wider formats keep the
        // 8-bit value recoverable: in RGBA64 0x12 becomes 0x1212, whose high byte is 0x12 again.
        bool exact; // the channels survive the conversion unchanged
        bool blue;
    };
    for (const case_& c : {case_{QImage::Format_RGB888, true, true}, case_{QImage::Format_BGR888, true, true},
             case_{QImage::Format_RGBA8888, true, true}, case_{QImage::Format_RGBX8888, true, true},
             case_{QImage::Format_RGB32, true, true}, case_{QImage::Format_RGBA64, true, true},
             case_{QImage::Format_RGB16, false, false}, case_{QImage::Format_RGB555, false, false},
             case_{QImage::Format_RGB666, false, true}, case_{QImage::Format_A2RGB30_Premultiplied, true, true}}) {
        SCOPED_TRACE(int(c.format));
        const QImage source = argb.convertToFormat(c.format);
        const crossbreed image(source);
        plane r;
        plane g;
        // Starts as a single pixel of 9, so even for formats with no blue result the plane has to
        // be resized to 7 x 5 and then set to 0.
        plane b = uniform_plane(1, 1, 9);
        image.unpack_rgb(r, g, b);
        if (c.exact) {
            EXPECT_TRUE(plane_matches(r, w, h, red_pattern));
            EXPECT_TRUE(plane_matches(g, w, h, green_pattern));
        } else {
            // What Qt reads from the pixel.
            EXPECT_TRUE(plane_matches(r, w, h, [&source](int x, int y) { return qRed(source.pixel(x, y)); }));
            EXPECT_TRUE(plane_matches(g, w, h, [&source](int x, int y) { return qGreen(source.pixel(x, y)); }));
        }
        // For the two 16-bit formats the blue plane must be 0 although the pixel does hold blue
        // bits, so the value Qt would read is not used here.
        if (!c.blue) {
            EXPECT_TRUE(plane_matches(b, w, h, zero));
        } else if (c.exact) {
            EXPECT_TRUE(plane_matches(b, w, h, blue_pattern));
        } else {
            EXPECT_TRUE(plane_matches(b, w, h, [&source](int x, int y) { return qBlue(source.pixel(x, y)); }));
        }
    }

    // 16-bit channels give their high byte, not a rounded value.
    QImage deep(3, 2, QImage::Format_RGBA64);
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<quint16*>(deep.scanLine(y));
        for (int x = 0; x < 3; ++x) {
            // RGBA64 stores four 16-bit values per pixel in the order red, green, blue, alpha.
            // Rounding 0x12F0 to 8 bits would give 0x13, while its high byte is 0x12. The offsets
            // x and y change the low byte alone, and alpha 1 shows that the colours are not scaled
            // by it.
            row[4 * x + 0] = static_cast<quint16>(0x12F0 + x);
            row[4 * x + 1] = static_cast<quint16>(0x3480 + y);
            row[4 * x + 2] = static_cast<quint16>(0x56C0);
            row[4 * x + 3] = 0x0001;
        }
    }
    plane r;
    plane g;
    plane b;
    crossbreed(deep).unpack_rgb(r, g, b);
    EXPECT_TRUE(plane_is(r, 3, 2, 0x12));
    EXPECT_TRUE(plane_is(g, 3, 2, 0x34));
    EXPECT_TRUE(plane_is(b, 3, 2, 0x56));

    QImage grey16(5, 3, QImage::Format_Grayscale16);
    for (int y = 0; y < 3; ++y) {
        auto* row = reinterpret_cast<quint16*>(grey16.scanLine(y));
        for (int x = 0; x < 5; ++x) {
            // The shift binds tighter than the or, so the low byte is 0xFF. At (4, 2) the value is
            // 162 << 8 | 0xFF, whose high byte is 162; rounding would make it 163.
            row[x] = static_cast<quint16>((x * 40 + y) << 8 | 0xFF);
        }
    }
    b = uniform_plane(5, 3, 9);
    // r and g still hold the 3 x 2 result from above and must grow to 5 x 3. Both receive the
    // grey, whereas an 8-bit grey image fills the first plane and leaves the second at 0.
    crossbreed(grey16).unpack_rgb(r, g, b);
    const pattern high = [](int x, int y) { return static_cast<unsigned char>(x * 40 + y); };
    EXPECT_TRUE(plane_matches(r, 5, 3, high));
    EXPECT_TRUE(plane_matches(g, 5, 3, high));
    EXPECT_TRUE(plane_is(b, 5, 3, 0));
}

// ---------------------------------------------------------------------------
// The FreeImage kind

// An image owning a bitmap of the given FreeImage type and depth, its bytes
// written by row: set(row, y) receives scan line y (row 0 = top).
freeimage bitmap_image(FREE_IMAGE_TYPE type, int width, int height, int bits,
    const std::function<void(unsigned char*, int)>& set, unsigned red_mask = 0, unsigned green_mask = 0,
    unsigned blue_mask = 0)
{
    freeimage image;
    // The masks matter for 16-bit FIT_BITMAP, where 565 and 555 have the same depth and differ in
    // nothing else. The other callers leave them at 0.
    image.bitmap = FreeImage_AllocateT(type, width, height, bits, red_mask, green_mask, blue_mask);
    // FreeImage returns null when it cannot allocate. The rows are then skipped and the image
    // comes back without a bitmap, so a caller that needs pixels has to check for that.
    if (image.bitmap != nullptr) {
        for (int y = 0; y < height; ++y) {
            set(image.data_row(y), y);
        }
    }
    return image;
}

// An 8-bit (grey palette) FreeImage image of 0s.
freeimage grey_freeimage(int width, int height)
{
    freeimage image;
    // The cast assigns the image_freeimage part alone, because the right-hand side is an
    // image_freeimage and not the unified type. The rest of the wrapper stays as
    // default-constructed.
    static_cast<olv::image_freeimage&>(image) = olv::image_freeimage(width, height, olv::pixel<1>{0});
    return image;
}

TEST_F(Packing, PackOfAFreeImageDropsItsProfile)
{
    freeimage image = tagged_image<freeimage>(4, 4);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    // Shows that the profile is really attached before pack. Otherwise the null checks after it
    // would pass without pack having dropped anything.
    ASSERT_NE(image.icc_profile, nullptr);
    ASSERT_NE(image.get_icc_profile()->size, 0);

    image.pack(uniform_plane(6, 5, 10), uniform_plane(6, 5, 20), uniform_plane(6, 5, 30));
    EXPECT_EQ(FreeImage_GetBPP(image.bitmap), 32u);
    EXPECT_TRUE(pixels_are(image, 6, 5, [](int, int) { return std::vector<unsigned char>{30, 20, 10, 255}; }));
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.icc_profile_transform, nullptr);
    EXPECT_EQ(image.icc_profile_transform_reverse, nullptr);
    const FIICCPROFILE* record = image.get_icc_profile();
    // Accepts any of three forms of "no profile": no record, a record without data, or one of size
    // 0. The order matters, since the null test has to come before the record is dereferenced.
    EXPECT_TRUE(record == nullptr || record->data == nullptr || record->size == 0);
    EXPECT_TRUE(image.exif_tags.empty());
    EXPECT_FALSE(image.is_jpeg);
}

// 8-bit bitmaps pad their rows to 4 bytes: the planes take width bytes per
// row and nothing of the padding.
TEST_F(Packing, EightBitFreeImageGoesIntoTheFirstPlaneWithoutPadding)
{
    const pattern grey = [](int x, int y) { return static_cast<unsigned char>(x * 9 + y * 23 + 3); };
    for (const int bands : {1, 3}) {
        for (const auto& size : {std::make_pair(5, 4), std::make_pair(101, 6)}) {
            SCOPED_TRACE(::testing::Message() << bands << " bands, width " << size.first);
            set_bands(bands);
            const int w = size.first;
            const int h = size.second;
            freeimage image = grey_freeimage(w, h);
            ASSERT_EQ(image.bytes_per_pixel(), 1);
            // Rows round up to a multiple of 4 bytes: 5 becomes 8 and 101 becomes 104, leaving 3
            // bytes of padding in both cases.
            ASSERT_EQ(image.bytes_per_line(), w == 5 ? 8 : 104);
            for (int y = 0; y < h; ++y) {
                unsigned char* row = image.data_row(y);
                // Runs over the full row length, not the width, to mark the padding with 0xEE. For
                // width 5, bytes 5 to 7 are marked; copying the bitmap as one block would carry
                // them into the plane and shift the rows after the first.
                for (int x = 0; x < image.bytes_per_line(); ++x) {
                    row[x] = x < w ? grey(x, y) : 0xEE; // padding
                }
            }
            plane r;
            plane g = uniform_plane(w, h, 77);
            plane b = uniform_plane(w, h, 77);
            image.unpack_rgb(r, g, b);
            EXPECT_TRUE(plane_matches(r, w, h, grey));
            EXPECT_TRUE(plane_is(g, w, h, 0));
            EXPECT_TRUE(plane_is(b, w, h, 0));

            plane g2 = uniform_plane(1, 1, 77);
            image.unpack_rg(r, g2);
            EXPECT_TRUE(plane_matches(r, w, h, grey));
            EXPECT_TRUE(plane_is(g2, w, h, 0));
        }
    }
}

// Other depths are read within their own pixel width (odd widths pad the
// rows, and the last row ends the bitmap's block).
TEST_F(Packing, OtherFreeImageDepthsGiveTheirOwnChannels)
{
    set_bands(3);
    // Width 7 leaves padding at several depths: 14 bytes become 16 at 16 bits, 21 become 24 at 24
    // bits, and 42 become 44 at 48 bits. At 64 bits the 56 bytes fit exactly.
    const int w = 7;
    const int h = 5;
    const pattern zero = [](int, int) { return static_cast<unsigned char>(0); };
    // Stores the value in the machine's byte order, as FreeImage holds 16-bit data in memory.
    // memcpy avoids writing through a cast pointer.
    const auto put16 = [](unsigned char* at, unsigned value) {
        const auto v = static_cast<quint16>(value);
        std::memcpy(at, &v, 2);
    };
    // 16-bit channels: the pattern in the high byte, something else below.
    const auto channel16 = [](unsigned char high, int x) { return (unsigned(high) << 8) | unsigned(0x80 + x); };

    struct case_
    {
        const char* name;
        freeimage image;
        pattern red;
        pattern green;
        pattern blue; // the third plane; zero when the pixel has none
    };
    std::vector<case_> cases;
    cases.push_back({"16-bit grey",
        bitmap_image(FIT_UINT16, w, h, 16,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    put16(row + 2 * x, channel16(red_pattern(x, y), x));
                }
            }),
        red_pattern, red_pattern, zero});
    cases.push_back({"RGB16",
        bitmap_image(FIT_RGB16, w, h, 48,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    put16(row + 6 * x, channel16(red_pattern(x, y), x));
                    put16(row + 6 * x + 2, channel16(green_pattern(x, y), x));
                    put16(row + 6 * x + 4, channel16(blue_pattern(x, y), x));
                }
            }),
        red_pattern, green_pattern, blue_pattern});
    cases.push_back({"RGBA16",
        bitmap_image(FIT_RGBA16, w, h, 64,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    put16(row + 8 * x, channel16(red_pattern(x, y), x));
                    put16(row + 8 * x + 2, channel16(green_pattern(x, y), x));
                    put16(row + 8 * x + 4, channel16(blue_pattern(x, y), x));
                    // An alpha well below the maximum, to show that the colours come out without
                    // being scaled by it.
                    put16(row + 8 * x + 6, 0x1234);
                }
            }),
        red_pattern, green_pattern, blue_pattern});
    cases.push_back({"24-bit",
        bitmap_image(FIT_BITMAP, w, h, 24,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    // In 24-bit bitmaps the channel order depends on the platform, so the
                    // FreeImage index constants are used. The 16-bit-per-channel types above are
                    // stored as red, green, blue.
                    row[3 * x + FI_RGBA_RED] = red_pattern(x, y);
                    row[3 * x + FI_RGBA_GREEN] = green_pattern(x, y);
                    row[3 * x + FI_RGBA_BLUE] = blue_pattern(x, y);
                }
            }),
        red_pattern, green_pattern, blue_pattern});
    // 5-6-5 and 5-5-5: channels widened to 8 bits by repeating their top
    // bits.
    const pattern red5 = [](int x, int y) { return static_cast<unsigned char>((x + 4 * y) % 32); };
    const pattern green6 = [](int x, int y) { return static_cast<unsigned char>((3 * x + y) % 64); };
    const pattern green5 = [](int x, int y) { return static_cast<unsigned char>((3 * x + y) % 32); };
    const auto widened5 = [](const pattern& p) {
        // p is captured by copy, because the returned closure is stored in a case and used after
        // this call has ended. The top three bits are repeated below the five: 5 gives 40 | 1 =
        // 41, and 31 gives 248 | 7 = 255, so full intensity stays full.
        return [p](int x, int y) { return static_cast<unsigned char>(p(x, y) << 3 | p(x, y) >> 2); };
    };
    cases.push_back({"16-bit 565",
        bitmap_image(
            FIT_BITMAP, w, h, 16,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    // Red sits in bits 11 to 15, green in 5 to 10, blue in 0 to 4. At (1, 1) red
                    // is 5 and green 4, giving 0x289F. The blue bits are all set while the
                    // expected third plane is 0, so blue leaking through would show.
                    put16(row + 2 * x, unsigned(red5(x, y)) << 11 | unsigned(green6(x, y)) << 5 | 0x1Fu);
                }
            },
            FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK),
        widened5(red5),
        [&](int x, int y) { return static_cast<unsigned char>(green6(x, y) << 2 | green6(x, y) >> 4); }, zero});
    cases.push_back({"16-bit 555",
        bitmap_image(
            FIT_BITMAP, w, h, 16,
            [&](unsigned char* row, int y) {
                for (int x = 0; x < w; ++x) {
                    // Red moves down to bit 10 and green has five bits. At (1, 1) the pixel is
                    // 0x149F; read as 565 its red would be 2 instead of 5, so the code has to look
                    // at the masks and not just at the depth.
                    put16(row + 2 * x, unsigned(red5(x, y)) << 10 | unsigned(green5(x, y)) << 5 | 0x1Fu);
                }
            },
            FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK),
        widened5(red5), widened5(green5), zero});

    for (case_& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.image.bitmap, nullptr);
        plane r;
        plane g;
        plane b = uniform_plane(2, 2, 9);
        c.image.unpack_rgb(r, g, b);
        EXPECT_TRUE(plane_matches(r, w, h, c.red));
        EXPECT_TRUE(plane_matches(g, w, h, c.green));
        EXPECT_TRUE(plane_matches(b, w, h, c.blue));

        // Fresh planes, so that unpack_rg cannot pass on values left by unpack_rgb.
        plane r2;
        plane g2;
        c.image.unpack_rg(r2, g2);
        EXPECT_TRUE(plane_matches(r2, w, h, c.red));
        EXPECT_TRUE(plane_matches(g2, w, h, c.green));
    }
}

// The image model's own 16-bit conversion of an 8-bit mask keeps the mask
// in the high byte, so the mask comes back.
TEST_F(Packing, SixteenBitFreeImageFromAnEightBitMask)
{
    const pattern grey = [](int x, int y) { return static_cast<unsigned char>(x * 9 + y * 23 + 3); };
    freeimage image = grey_freeimage(9, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            image.data_row(y)[x] = grey(x, y);
        }
    }
    image.set_bytes_per_pixel(2);
    // Confirms that the bitmap now has 16-bit grey pixels; if it were still 8-bit, the second
    // plane would be expected to be 0 and the checks below would not apply.
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_UINT16);
    plane r;
    plane g;
    plane b = uniform_plane(9, 4, 5);
    image.unpack_rgb(r, g, b);
    EXPECT_TRUE(plane_matches(r, 9, 4, grey));
    EXPECT_TRUE(plane_matches(g, 9, 4, grey));
    EXPECT_TRUE(plane_is(b, 9, 4, 0));
}

// Bitmaps without 8-bit channels to give leave the planes as they were.
TEST_F(Packing, FreeImageWithoutUsableChannelsLeavesThePlanesAlone)
{
    std::vector<std::pair<const char*, freeimage>> images;
    images.emplace_back("no bitmap", freeimage());
    // The row callback does nothing, because the pixel values play no part: the image is to be
    // turned down by its type and depth.
    images.emplace_back("4-bit", bitmap_image(FIT_BITMAP, 6, 3, 4, [](unsigned char*, int) {}));
    images.emplace_back("1-bit", bitmap_image(FIT_BITMAP, 6, 3, 1, [](unsigned char*, int) {}));
    images.emplace_back("RGBF", bitmap_image(FIT_RGBF, 6, 3, 96, [](unsigned char*, int) {}));
    // 64 bits per pixel, the same as RGBA16, which does have usable channels. Depth alone cannot
    // tell them apart; the FreeImage type has to be checked.
    images.emplace_back("double", bitmap_image(FIT_DOUBLE, 6, 3, 64, [](unsigned char*, int) {}));
    for (const auto& entry : images) {
        SCOPED_TRACE(entry.first);
        plane r = uniform_plane(3, 2, 5);
        plane g = uniform_plane(3, 2, 6);
        plane b = uniform_plane(7, 1, 7);
        entry.second.unpack_rgb(r, g, b);
        EXPECT_TRUE(plane_is(r, 3, 2, 5));
        EXPECT_TRUE(plane_is(g, 3, 2, 6));
        EXPECT_TRUE(plane_is(b, 7, 1, 7));
        entry.second.unpack_rg(r, g);
        EXPECT_TRUE(plane_is(r, 3, 2, 5));
        EXPECT_TRUE(plane_is(g, 3, 2, 6));
    }
}

// A packed image survives a PNG file: written with FreeImage (turned to
// FreeImage's bottom-up row order first) and read back by the image model.
TEST_F(Packing, PackedFreeImageSurvivesAPngFile)
{
    set_bands(3);
    const int w = 37;
    const int h = 21;
    freeimage packed;
    packed.pack(make_plane(w, h, red_pattern), make_plane(w, h, green_pattern), make_plane(w, h, blue_pattern));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = dir.filePath(QStringLiteral("brush.png")).toUtf8();
    // The flip works in place, so it is done on a clone and packed keeps its top-down rows. The
    // clone belongs to this test and is unloaded after saving.
    FIBITMAP* file_order = FreeImage_Clone(packed.bitmap);
    ASSERT_NE(file_order, nullptr);
    FreeImage_FlipVertical(file_order);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, file_order, path.constData(), PNG_DEFAULT));
    FreeImage_Unload(file_order);

    freeimage loaded;
    ::testing::internal::CaptureStdout();
    // Called through the base class, with its console output captured and thrown away. The capture
    // is ended before the assertion on ok, since an early return with it still open would disturb
    // the next test that captures.
    const bool ok = static_cast<olv::image_freeimage&>(loaded).load(QString::fromUtf8(path));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    plane r;
    plane g;
    plane b;
    loaded.unpack_rgb(r, g, b);
    EXPECT_TRUE(plane_matches(r, w, h, red_pattern));
    EXPECT_TRUE(plane_matches(g, w, h, green_pattern));
    EXPECT_TRUE(plane_matches(b, w, h, blue_pattern));
}

// ---------------------------------------------------------------------------
// Step timers

TEST_F(Packing, EveryCallReportsItsStepTimer)
{
    simple4 image;
    plane r = uniform_plane(4, 4, 1);
    plane g = uniform_plane(4, 4, 2);
    plane b = uniform_plane(4, 4, 3);
    // The order matters: the first pack meets an empty image and the later calls a 4 x 4 one, so
    // the header is seen for an image without bytes and for one with them. The closures work on
    // the locals above by reference.
    const std::pair<std::string, std::function<void()>> calls[] = {
        {"pack", [&] { image.pack(r, g); }},
        {"pack", [&] { image.pack(r, g, b); }},
        {"unpack_rg", [&] { image.unpack_rg(r, g); }},
        {"unpack_rgb", [&] { image.unpack_rgb(r, g, b); }},
    };
    for (const auto& call : calls) {
        ::testing::internal::CaptureStdout();
        call.second();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The header line: total time, the name, and a throughput when the
        // image had bytes at the start.
        const std::string header = out.substr(0, out.find('\n'));
        const std::string tag = " \t<- " + call.first;
        const std::size_t at = header.find(tag);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string rest = header.substr(at + tag.size());
        // Checking what follows the name also tells the two unpack calls apart: a line for
        // unpack_rgb contains the tag of unpack_rg, but then the rest starts with "b", which is
        // neither empty nor a tab-separated throughput.
        EXPECT_TRUE(rest.empty() || (rest.rfind(" \t", 0) == 0 && rest.find(" GB/s") != std::string::npos)) << out;
    }
}

// ---------------------------------------------------------------------------
// fill of the 1-channel image

TEST_F(Packing, FillSetsEveryByteAndNothingBeyond)
{
    for (const int bands : band_counts) {
        // The sizes hold 15, 1 and 561 bytes, none a multiple of 16, so a fill that works in wider
        // steps has to finish the tail exactly.
        for (const auto& size : {std::make_pair(5, 3), std::make_pair(1, 1), std::make_pair(33, 17)}) {
            SCOPED_TRACE(::testing::Message() << bands << " bands, " << size.first << " x " << size.second);
            set_bands(bands);
            plane p = uniform_plane(size.first, size.second, 1);
            // The block's spare bytes after the last pixel must stay as set.
            std::memset(p.data + p.size, 0xAB, 16);
            // The 16 marker bytes were written just past p.size, so this test relies on a plane's
            // block being at least that much longer than its pixels. If the allocation loses that
            // reserve, the memset above would write out of bounds.
            p.fill(olv::pixel<1>{7});
            EXPECT_TRUE(plane_is(p, size.first, size.second, 7));
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(p.data[p.size + static_cast<std::size_t>(i)], 0xAB);
            }
        }
    }
    plane empty;
    // An empty plane has a null data pointer, and fill must neither write through it nor allocate
    // a block.
    empty.fill(olv::pixel<1>{7});
    EXPECT_EQ(empty.data, nullptr);
    // Zero rows with a width of 5: there is nothing to fill, and the width has to survive the
    // call.
    plane flat(5, 0, true);
    flat.fill(olv::pixel<1>{7});
    EXPECT_EQ(flat.width, 5);
}

} // namespace
