// Orientation transforms of the unified image kinds: each code against the
// numbered 3 x 2 picture and against a direct model of the transform on
// random pixels, at several band counts; round trips; codes that do nothing;
// empty images; pixel layouts kept (crossbreed formats, FreeImage depths,
// ICC profile and metadata).
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "support/core_count.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QColor>
#include <lcms2.h>
#include <QImage>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using simple1 = olv::image_unified<olv::image_simple<1>>;
using simple3 = olv::image_unified<olv::image_simple<3>>;
using simple4 = olv::image_unified<olv::image_simple<4>>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

using toolkit_test::core_count_guard;

// A picture as a grid of pixels, each pixel a run of bytes.
struct grid
{
    // Size in pixels. The four fields belong together: bytes holds width * height * unit values,
    // row after row from the top with no padding, and at() relies on that.
    int width = 0;
    int height = 0;
    // Bytes per pixel, not bits.
    int unit = 0;
    std::vector<unsigned char> bytes;

    // Address of the first byte of a pixel, with no range check. In a 3 x 2 grid of 4-byte pixels,
    // at(1, 1) is byte (1 * 3 + 1) * 4 = 16. The cast makes the product a std::size_t before it
    // can overflow an int.
    const unsigned char* at(int x, int y) const
    {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * unit;
    }
    unsigned char* at(int x, int y)
    {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * unit;
    }
    // Sizes are compared as well as bytes, so a picture turned to the wrong shape fails even when
    // its bytes happen to agree, as those of two empty grids do.
    bool operator==(const grid& o) const
    {
        return width == o.width && height == o.height && unit == o.unit && bytes == o.bytes;
    }
};

// GoogleTest prints a grid through this operator when a comparison fails. The bytes of a pixel are
// joined by dots, so pixel number 2 at four bytes reads 2.18.34.50.
std::ostream& operator<<(std::ostream& os, const grid& g)
{
    os << g.width << " x " << g.height << " (" << g.unit << " bytes):";
    for (int y = 0; y < g.height; ++y) {
        os << "\n ";
        for (int x = 0; x < g.width; ++x) {
            os << " ";
            for (int i = 0; i < g.unit; ++i) {
                // Without the cast the byte would be written as a character instead of a number.
                os << (i ? "." : "") << static_cast<int>(g.at(x, y)[i]);
            }
        }
    }
    return os;
}

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same picture on every
// run and a failure can be repeated.
grid random_grid(int width, int height, int unit, unsigned seed)
{
    grid g;
    g.width = width;
    g.height = height;
    g.unit = unit;
    g.bytes.resize(static_cast<std::size_t>(width) * height * unit);
    std::mt19937 random(seed);
    for (unsigned char& b : g.bytes) {
        b = static_cast<unsigned char>(random() & 0xFF);
    }
    return g;
}

// Pixel number n (1 based) as `unit` bytes: a distinct byte per position,
// so that a pixel whose bytes were moved apart or reordered shows.
void put_number(unsigned char* pixel, int n, int unit)
{
    // Number 1 at four bytes becomes 1, 17, 33, 49 and number 6 becomes 6, 22, 38, 54. For numbers
    // 1 to 15 no value turns up in two pixels or two positions, as long as unit is at most 16.
    for (int i = 0; i < unit; ++i) {
        pixel[i] = static_cast<unsigned char>(n + 16 * i);
    }
}

// Numbers are given row by row and must hold at least width * height entries, since the index is
// not checked.
grid numbered_grid(int width, int height, int unit, const std::vector<int>& numbers)
{
    grid g;
    g.width = width;
    g.height = height;
    g.unit = unit;
    g.bytes.resize(static_cast<std::size_t>(width) * height * unit);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            put_number(g.at(x, y), numbers[static_cast<std::size_t>(y * width + x)], unit);
        }
    }
    return g;
}

// The transform as the table of the codes says, straight from the source
// side: S(x, y) lands at the given destination position.
grid model(const grid& s, int code)
{
    const int w = s.width;
    const int h = s.height;
    grid d;
    d.unit = s.unit;
    // Codes 5 to 8 exchange the axes, so the result is as wide as the source is high.
    d.width = code >= 5 ? h : w;
    d.height = code >= 5 ? w : h;
    // Exchanging width and height leaves the pixel count alone, so the source's byte count fits
    // every code.
    d.bytes.assign(s.bytes.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The starting values are the identity, which is what a code outside 2 to 8 falls back
            // to.
            int dx = x;
            int dy = y;
            // For a 3 x 2 source, code 6 sends pixel 3 at (2, 0) to dx = 0, dy = 3 - 1 - 2 = 0,
            // the top left. Code 8 sends pixel 1 at (0, 0) to dx = 2 - 1 - 0 = 1, dy = 0, the top
            // right. Both agree with numbered_cases().
            switch (code) {
            case 2: dx = w - 1 - x; dy = y; break;
            case 3: dx = w - 1 - x; dy = h - 1 - y; break;
            case 4: dx = x; dy = h - 1 - y; break;
            case 5: dx = y; dy = x; break;
            case 6: dx = y; dy = w - 1 - x; break;
            case 7: dx = h - 1 - y; dy = w - 1 - x; break;
            case 8: dx = h - 1 - y; dy = x; break;
            default: break;
            }
            // A pixel is copied as one run, so the order of the bytes inside it must not change
            // under any code.
            std::memcpy(d.at(dx, dy), s.at(x, y), static_cast<std::size_t>(s.unit));
        }
    }
    return d;
}

// ---------------------------------------------------------------------------
// Making and reading images of every kind

template <typename Image>
struct kind;

// Shared part of the kind specializations for image_simple. Each kind offers the same unit, make()
// and read(), which lets a typed test build and read back its image without knowing the type. Here
// the pixels are one block without row padding, so a single copy does.
template <int N>
struct simple_kind
{
    using image = olv::image_unified<olv::image_simple<N>>;
    static constexpr int unit = N;
    static image make(const grid& g)
    {
        image im(g.width, g.height, false);
        // An empty vector may return a null pointer from data(), and memcpy must not be given one
        // even for a length of 0.
        if (!g.bytes.empty()) {
            std::memcpy(im.data, g.bytes.data(), g.bytes.size());
        }
        return im;
    }
    static grid read(const image& im)
    {
        grid g;
        g.width = im.width;
        g.height = im.height;
        g.unit = N;
        g.bytes.resize(static_cast<std::size_t>(im.width) * im.height * N);
        if (!g.bytes.empty()) {
            std::memcpy(g.bytes.data(), im.data, g.bytes.size());
        }
        return g;
    }
};

// The typed tests look up kind by the whole image type, so each band count needs its own
// specialization to reach simple_kind.
template <>
struct kind<simple1> : simple_kind<1>
{
};
template <>
struct kind<simple3> : simple_kind<3>
{
};
template <>
struct kind<simple4> : simple_kind<4>
{
};

template <>
struct kind<crossbreed>
{
    using image = crossbreed;
    static constexpr int unit = 4;
    // Copies raw 4-byte pixels without going through colour values, so the tests compare memory
    // and not colours.
    static image make(const grid& g)
    {
        image im(g.width, g.height, false);
        for (int y = 0; y < g.height; ++y) {
            std::memcpy(im.scanLine(y), g.at(0, y), static_cast<std::size_t>(g.width) * 4);
        }
        return im;
    }
    static grid read(const image& im)
    {
        grid g;
        g.width = im.width();
        g.height = im.height();
        // The unit comes from the image, not from the constant above, so the same reader serves
        // the tests with other formats. A null QImage has depth 0 and gives an empty grid.
        g.unit = im.depth() / 8;
        g.bytes.resize(static_cast<std::size_t>(g.width) * g.height * g.unit);
        for (int y = 0; y < g.height; ++y) {
            // QImage pads its rows to a multiple of 4 bytes. A row of five 3-byte pixels takes 16
            // bytes, of which only the 15 pixel bytes are read.
            std::memcpy(g.at(0, y), im.constScanLine(y), static_cast<std::size_t>(g.width) * g.unit);
        }
        return g;
    }
};

// FreeImage bitmaps of 8 bits (grey palette), 32 bits or 64 bits (RGBA16)
// per pixel; rows are padded to 4 bytes, so the pixels are copied row by
// row.
FIBITMAP* allocate_bitmap(int width, int height, int unit)
{
    // FreeImage_Allocate makes standard bitmaps only, and four channels of 16 bits need a typed
    // one. The other units map straight to bits: 1 to 8, 3 to 24, 4 to 32.
    if (unit == 8) {
        return FreeImage_AllocateT(FIT_RGBA16, width, height, 64);
    }
    return FreeImage_Allocate(width, height, unit * 8);
}

// Writes through data_row() just as read_freeimage() reads through it, so both agree on which row
// is row 0.
freeimage make_freeimage(const grid& g)
{
    freeimage im;
    im.bitmap = allocate_bitmap(g.width, g.height, g.unit);
    for (int y = 0; y < g.height; ++y) {
        std::memcpy(im.data_row(y), g.at(0, y), static_cast<std::size_t>(g.width) * g.unit);
    }
    return im;
}

grid read_freeimage(const freeimage& im)
{
    grid g;
    g.width = im.width();
    g.height = im.height();
    // Taken from the image, so a transform that changed the depth gives a grid that differs from
    // the expected one.
    g.unit = im.bytes_per_pixel();
    g.bytes.resize(static_cast<std::size_t>(g.width) * g.height * g.unit);
    for (int y = 0; y < g.height; ++y) {
        std::memcpy(g.at(0, y), im.data_row(y), static_cast<std::size_t>(g.width) * g.unit);
    }
    return g;
}

// Fixes the typed tests to 32-bit bitmaps. The two functions stay outside the specialization
// because the FreeImage tests further down call them with 1, 3 and 8 bytes per pixel.
template <>
struct kind<freeimage>
{
    using image = freeimage;
    static constexpr int unit = 4;
    static image make(const grid& g) { return make_freeimage(g); }
    static grid read(const image& im) { return read_freeimage(im); }
};

// ---------------------------------------------------------------------------
// Every kind

template <typename Image>
class Orientation : public ::testing::Test
{
protected:
    // A fixture object is made for each test, so the guard lives exactly as long as one test. The
    // tests reach it through this-> because the base class depends on the type parameter.
    core_count_guard cores_;
};

using kinds = ::testing::Types<simple1, simple3, simple4, crossbreed, freeimage>;
// Each TYPED_TEST below is run once for every type in this list. A new image kind needs an entry
// here and a specialization of kind.
TYPED_TEST_SUITE(Orientation, kinds);

// Width and height are those of the result, and numbers lists its pixels row by row.
struct numbered_case
{
    int code;
    int width;
    int height;
    std::vector<int> numbers;
};

// The 3 x 2 picture 1 2 3 / 4 5 6 after each code.
const std::vector<numbered_case>& numbered_cases()
{
    static const std::vector<numbered_case> cases = {
        {2, 3, 2, {3, 2, 1, 6, 5, 4}},
        {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}},
        {5, 2, 3, {1, 4, 2, 5, 3, 6}},
        {6, 2, 3, {3, 6, 2, 5, 1, 4}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}},
        {8, 2, 3, {4, 1, 5, 2, 6, 3}},
    };
    return cases;
}

TYPED_TEST(Orientation, NumberedPictureMatchesTheCodeTable)
{
    using k = kind<TypeParam>;
    const grid source = numbered_grid(3, 2, k::unit, {1, 2, 3, 4, 5, 6});
    // With 7 bands there are more bands than the two or three rows of any picture here.
    for (int cores : {1, 2, 3, 7}) {
        this->cores_.set(cores);
        for (const numbered_case& c : numbered_cases()) {
            SCOPED_TRACE("code " + std::to_string(c.code) + ", " + std::to_string(cores) + " bands");
            // The transform works in place, so each code starts from a freshly made image.
            TypeParam image = k::make(source);
            image.correct_orientation(c.code);
            EXPECT_EQ(k::read(image), numbered_grid(c.width, c.height, k::unit, c.numbers));
        }
    }
}

TYPED_TEST(Orientation, RandomPixelsFollowTheModelAtEveryBandCount)
{
    using k = kind<TypeParam>;
    // 7 x 5 (more bands than rows at 16) and a size that crosses the tiles
    // of the exchanging codes in both directions.
    const grid small = random_grid(7, 5, k::unit, 11);
    const grid large = random_grid(141, 83, k::unit, 12);
    for (int cores : {1, 3, 16}) {
        this->cores_.set(cores);
        for (const grid* source : {&small, &large}) {
            for (int code = 2; code <= 8; ++code) {
                // Code 1 is left out because it changes nothing;
                // OtherCodesChangeNothingAndPrintNothing covers it.
                SCOPED_TRACE("code " + std::to_string(code) + ", " + std::to_string(cores) + " bands, " +
                             std::to_string(source->width) + " wide");
                TypeParam image = k::make(*source);
                image.correct_orientation(code);
                EXPECT_EQ(k::read(image), model(*source, code));
            }
        }
    }
}

TYPED_TEST(Orientation, RoundTripsRestoreThePicture)
{
    using k = kind<TypeParam>;
    const grid source = random_grid(7, 5, k::unit, 21);
    for (int cores : {1, 3, 16}) {
        this->cores_.set(cores);
        // Codes 6 and 8 undo each other and the rest undo themselves. Code 6 moves (x, y) to (y, w
        // - 1 - x) in a picture w high; code 8 then gives (w - 1 - (w - 1 - x), y), which is (x,
        // y) again.
        const std::vector<std::vector<int>> trips = {{6, 8}, {8, 6}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}};
        for (const std::vector<int>& trip : trips) {
            SCOPED_TRACE("codes " + std::to_string(trip[0]) + ", " + std::to_string(trip[1]) + "; " +
                         std::to_string(cores) + " bands");
            TypeParam image = k::make(source);
            image.correct_orientation(trip[0]);
            // Without this check a transform that did nothing would pass the round trip.
            EXPECT_FALSE(k::read(image) == source);
            image.correct_orientation(trip[1]);
            EXPECT_EQ(k::read(image), source);
        }
    }
}

TYPED_TEST(Orientation, OtherCodesChangeNothingAndPrintNothing)
{
    using k = kind<TypeParam>;
    const grid source = random_grid(5, 3, k::unit, 31);
    // Covers the neighbours of the range 2 to 8 and the ends of int. 6 + 256 would act as code 6
    // if the value were cut down to one byte.
    for (int code : {0, 1, 9, -1, 6 + 256, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("code " + std::to_string(code));
        TypeParam image = k::make(source);
        image.exif_tags["Orientation"] = "Horizontal (normal)";
        image.is_raw = true;
        ::testing::internal::CaptureStdout();
        image.correct_orientation(code);
        // Fetching the text also ends the capture, so this has to come before the next round
        // starts another one.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(k::read(image), source);
        EXPECT_EQ(image.exif_tags.size(), 1u);
        EXPECT_TRUE(image.is_raw);
    }
}

TYPED_TEST(Orientation, MetadataAndFlagsStay)
{
    using k = kind<TypeParam>;
    const grid source = random_grid(4, 3, k::unit, 41);
    for (int code = 2; code <= 8; ++code) {
        TypeParam image = k::make(source);
        image.exif_tags["Orientation"] = "Rotate 90 CW";
        image.exif_tags["Make"] = "Camera";
        // One flag is false between two true ones, so a transform that cleared or set them all
        // would fail.
        image.is_jpeg = true;
        image.is_tiff = false;
        image.is_raw = true;
        image.correct_orientation(code);
        EXPECT_EQ(image.exif_tags.size(), 2u);
        EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
        EXPECT_EQ(image.exif_tags["Make"], "Camera");
        EXPECT_TRUE(image.is_jpeg);
        EXPECT_FALSE(image.is_tiff);
        EXPECT_TRUE(image.is_raw);
    }
}

TYPED_TEST(Orientation, OnePixelIsUnchangedByEveryCode)
{
    using k = kind<TypeParam>;
    // With w = h = 1 every formula of model() gives (0, 0), so the picture must come back with the
    // same size and bytes.
    const grid source = numbered_grid(1, 1, k::unit, {9});
    for (int code = 2; code <= 8; ++code) {
        TypeParam image = k::make(source);
        image.correct_orientation(code);
        EXPECT_EQ(k::read(image), source) << "code " << code;
    }
}

TYPED_TEST(Orientation, ImageWithoutPixelsStaysEmpty)
{
    using k = kind<TypeParam>;
    for (int code = 2; code <= 8; ++code) {
        TypeParam image;
        image.correct_orientation(code);
        // Only the sizes are compared below, because the unit read from an image without pixels
        // depends on its kind.
        const grid after = k::read(image);
        EXPECT_EQ(after.width, 0);
        EXPECT_EQ(after.height, 0);
    }
}

// ---------------------------------------------------------------------------
// Per kind

TEST(OrientationSimple, EmptySizesExchangeForTheTurningCodes)
{
    core_count_guard cores;
    // Asks for three bands although there are no pixels to share out.
    cores.set(3);
    for (int code = 2; code <= 8; ++code) {
        // Zero width and zero height are tried separately. Codes 5 to 8 must still exchange the
        // sizes, so 0 x 5 becomes 5 x 0, and the flat 4 x 0 becomes 0 x 4.
        simple4 image(0, 5, false);
        image.correct_orientation(code);
        EXPECT_EQ(image.width, code >= 5 ? 5 : 0) << code;
        EXPECT_EQ(image.height, code >= 5 ? 0 : 5) << code;
        EXPECT_EQ(image.data, nullptr);

        simple1 flat(4, 0, false);
        flat.correct_orientation(code);
        EXPECT_EQ(flat.width, code >= 5 ? 0 : 4) << code;
        EXPECT_EQ(flat.height, code >= 5 ? 4 : 0) << code;
    }
}

TEST(OrientationCrossbreed, SharedPixelsOfAnotherQImageStayAsTheyWere)
{
    core_count_guard cores;
    cores.set(3);
    const grid source = random_grid(6, 4, 4, 51);
    for (int code = 2; code <= 8; ++code) {
        crossbreed image = kind<crossbreed>::make(source);
        // Copying a QImage copies no pixels until one side is changed. A transform that wrote into
        // the block without detaching would also turn this second image, which the comparison with
        // the source below would show.
        const QImage shared = image; // shares the pixel block
        image.correct_orientation(code);
        EXPECT_EQ(kind<crossbreed>::read(image), model(source, code)) << code;
        grid kept = kind<crossbreed>::read(crossbreed(shared));
        EXPECT_EQ(kept, source) << code;
    }
}

// Crossbreed images of other formats keep their format and move whole
// pixels of their own depth; pixels narrower than a byte are left alone.
TEST(OrientationCrossbreed, OtherFormatsAreTurnedAtTheirOwnDepth)
{
    core_count_guard cores;
    cores.set(2);
    const struct
    {
        // Each format is paired with its bytes per pixel, which must match Qt's depth for it
        // because the rows are filled by raw copies.
        QImage::Format format;
        int unit;
    } formats[] = {{QImage::Format_Grayscale8, 1}, {QImage::Format_RGB888, 3}, {QImage::Format_RGB16, 2},
        {QImage::Format_RGBA64, 8}, {QImage::Format_RGB32, 4}};
    for (const auto& f : formats) {
        // Five pixels leave padding at the end of a row for the 1, 2 and 3 byte formats, so a
        // transform that took rows to be tightly packed would fail.
        const grid source = random_grid(5, 3, f.unit, 61);
        for (int code = 2; code <= 8; ++code) {
            QImage q(source.width, source.height, f.format);
            for (int y = 0; y < source.height; ++y) {
                std::memcpy(q.scanLine(y), source.at(0, y), static_cast<std::size_t>(source.width) * f.unit);
            }
            crossbreed image;
            // Assigning through the base class replaces the QImage part, and the format check
            // after the transform relies on that image arriving in its own format.
            static_cast<olv::image_crossbreed&>(image) = q;
            // Drops the second reference to the pixels, so this test covers an unshared image,
            // unlike the one above.
            q = QImage();
            image.correct_orientation(code);
            EXPECT_EQ(image.format(), f.format);
            EXPECT_EQ(kind<crossbreed>::read(image), model(source, code)) << "format " << f.format << " code " << code;
        }
    }

    QImage palette(5, 3, QImage::Format_Indexed8);
    // Two colours are enough: the top-left pixel gets index 1 and the others index 0, so its path
    // can be followed by index.
    palette.setColorTable({qRgb(1, 2, 3), qRgb(200, 100, 50)});
    palette.fill(0);
    palette.setPixel(0, 0, 1);
    crossbreed indexed;
    static_cast<olv::image_crossbreed&>(indexed) = palette;
    // The source is 3 rows high, so code 8 takes (0, 0) to (3 - 1 - 0, 0) = (2, 0).
    indexed.correct_orientation(8);
    EXPECT_EQ(indexed.format(), QImage::Format_Indexed8);
    EXPECT_EQ(indexed.colorTable(), palette.colorTable());
    EXPECT_EQ(indexed.pixelIndex(2, 0), 1); // top-left went to the top-right
    EXPECT_EQ(indexed.pixelIndex(0, 0), 0);

    QImage mono(9, 4, QImage::Format_Mono);
    mono.fill(0);
    mono.setPixel(0, 0, 1);
    crossbreed narrow;
    static_cast<olv::image_crossbreed&>(narrow) = mono;
    narrow.correct_orientation(6);
    // A turn by code 6 would have made this 4 x 9, so the unchanged size shows that nothing was
    // done.
    EXPECT_EQ(narrow.width(), 9);
    EXPECT_EQ(narrow.height(), 4);
    EXPECT_EQ(narrow.pixelIndex(0, 0), 1);
}

// Code 8 turns clockwise: the top-left pixel of a 3 x 2 picture ends at the
// top right; code 6 puts it at the bottom left.
TEST(OrientationCrossbreed, QuarterTurnsAsThePictureSeesThem)
{
    QImage q(3, 2, QImage::Format_ARGB32);
    q.fill(qRgba(0, 0, 0, 255));
    q.setPixel(0, 0, qRgba(255, 0, 0, 255));
    crossbreed clockwise(q);
    clockwise.correct_orientation(8);
    // The size is asserted first because the pixel read below is only valid inside a 2 x 3
    // picture. The red pixel lands at (2 - 1 - 0, 0) = (1, 0).
    ASSERT_EQ(clockwise.size(), QSize(2, 3));
    EXPECT_EQ(clockwise.pixel(1, 0), qRgba(255, 0, 0, 255));
    crossbreed anticlockwise(q);
    anticlockwise.correct_orientation(6);
    ASSERT_EQ(anticlockwise.size(), QSize(2, 3));
    // Code 6 takes (0, 0) to (0, 3 - 1 - 0) = (0, 2).
    EXPECT_EQ(anticlockwise.pixel(0, 2), qRgba(255, 0, 0, 255));
}

// ---------------------------------------------------------------------------
// FreeImage bitmaps of other depths

// 8-bit (rows padded to 4 bytes), 24-bit and 16-bit-per-channel RGBA
// bitmaps are turned at their own depth, keep their image type, bits per
// pixel and palette.
TEST(OrientationFreeImage, OtherDepthsAreTurnedAtTheirOwnDepth)
{
    core_count_guard cores;
    // 32 bits per pixel is missing here because the typed tests cover it.
    for (int unit : {1, 3, 8}) {
        const grid source = random_grid(5, 3, unit, 70 + unit);
        for (int count : {1, 3, 16}) {
            cores.set(count);
            for (int code = 2; code <= 8; ++code) {
                SCOPED_TRACE(std::to_string(unit) + " bytes, code " + std::to_string(code) + ", " +
                             std::to_string(count) + " bands");
                freeimage image = make_freeimage(source);
                const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image.bitmap);
                // Of these depths only 8 bits has a palette. It is filled with something other
                // than a grey ramp, so a result given a default palette would be noticed.
                if (unit == 1) {
                    RGBQUAD* palette = FreeImage_GetPalette(image.bitmap);
                    for (int i = 0; i < 256; ++i) {
                        palette[i].rgbRed = static_cast<BYTE>(255 - i);
                        palette[i].rgbGreen = static_cast<BYTE>(i / 2);
                        palette[i].rgbBlue = static_cast<BYTE>(i);
                    }
                }
                image.correct_orientation(code);
                ASSERT_NE(image.bitmap, nullptr);
                EXPECT_EQ(FreeImage_GetImageType(image.bitmap), type);
                EXPECT_EQ(image.bytes_per_pixel(), unit);
                // For 8 bits this compares palette indices, not colours, which is why the palette
                // is checked separately.
                EXPECT_EQ(read_freeimage(image), model(source, code));
                if (unit == 1) {
                    const RGBQUAD* palette = FreeImage_GetPalette(image.bitmap);
                    ASSERT_NE(palette, nullptr);
                    // Entry 10 was set to 255 - 10 = 245, 10 / 2 = 5 and 10.
                    EXPECT_EQ(palette[10].rgbRed, 245);
                    EXPECT_EQ(palette[10].rgbGreen, 5);
                    EXPECT_EQ(palette[10].rgbBlue, 10);
                }
            }
        }
    }
}

TEST(OrientationFreeImage, ProfileMetadataAndResolutionStay)
{
    const grid source = random_grid(6, 4, 4, 81);
    for (int code = 2; code <= 8; ++code) {
        SCOPED_TRACE(code);
        freeimage image = make_freeimage(source);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        image.set_icc_profile(static_cast<void*>(srgb));
        // The handle is closed before the transform, so what is checked afterwards must not depend
        // on it.
        cmsCloseProfile(srgb);
        FIICCPROFILE* before = image.get_icc_profile();
        ASSERT_NE(before, nullptr);
        ASSERT_GT(before->size, 0);
        // The profile bytes are copied out because the transform may replace the bitmap, and the
        // memory that before points to belongs to the old one.
        const std::vector<unsigned char> profile_bytes(static_cast<const unsigned char*>(before->data),
            static_cast<const unsigned char*>(before->data) + before->size);
        // The two resolutions differ so that an exchange can be seen.
        FreeImage_SetDotsPerMeterX(image.bitmap, 2835);
        FreeImage_SetDotsPerMeterY(image.bitmap, 5670);
        image.exif_tags["Orientation"] = "Rotate 90 CW";
        image.is_jpeg = true;

        image.correct_orientation(code);

        EXPECT_EQ(read_freeimage(image), model(source, code));
        FIICCPROFILE* after = image.get_icc_profile();
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->size, static_cast<long>(profile_bytes.size()));
        EXPECT_EQ(std::memcmp(after->data, profile_bytes.data(), profile_bytes.size()), 0);
        EXPECT_NE(image.icc_profile, nullptr);
        EXPECT_NE(image.icc_profile_transform, nullptr);
        EXPECT_NE(image.icc_profile_transform_reverse, nullptr);
        EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
        EXPECT_TRUE(image.is_jpeg);
        // When the axes are exchanged the resolutions go with them: after code 6 the horizontal
        // value is the old vertical one, 5670.
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.bitmap), code >= 5 ? 5670u : 2835u);
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(image.bitmap), code >= 5 ? 2835u : 5670u);
    }
}

// Bitmaps below 8 bits per pixel have no whole bytes per pixel to move.
TEST(OrientationFreeImage, BitmapsBelowEightBitsStayAsTheyAre)
{
    freeimage image;
    image.bitmap = FreeImage_Allocate(9, 4, 1);
    ASSERT_NE(image.bitmap, nullptr);
    // The highest bit is the leftmost pixel of the row, so this sets a single pixel at its left
    // end.
    FreeImage_GetScanLine(image.bitmap, 0)[0] = 0x80;
    FIBITMAP* const before = image.bitmap;
    image.correct_orientation(8);
    // The same pointer is expected, so the bitmap must not even be replaced by an equal copy.
    EXPECT_EQ(image.bitmap, before);
    EXPECT_EQ(FreeImage_GetWidth(image.bitmap), 9u);
    EXPECT_EQ(FreeImage_GetHeight(image.bitmap), 4u);
    EXPECT_EQ(FreeImage_GetScanLine(image.bitmap, 0)[0], 0x80);
}

} // namespace
