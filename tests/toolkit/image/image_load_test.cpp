// Loading picture files into the five unified image kinds: metadata from the
// installed ExifTool, file flags from the name, EXIF orientation and the
// camera-raw tone step. Fixture files are written with Qt and FreeImage and
// tagged with the real ExifTool through the worker.
#include "olv/image/image_load.h"

#include "olv/metadata/exiftool.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include "../../support/exiftool_test_support.h"
#include "freeimage_fixtures.h"
#include "support/dng_fixture.h"

#include <FreeImage.h>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using olv::exif_tag_map;
using grey = olv::image_unified<olv::image_simple<1, unsigned char>>;
using rgb = olv::image_unified<olv::image_simple<3, unsigned char>>;
using quad = olv::image_unified<olv::image_simple<4, unsigned char>>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;

// The initialiser runs before main, which is the point of this constant: GoogleTest needs an
// environment registered before the tests run. GoogleTest takes ownership of the object, so it
// must not be deleted here.
const ::testing::Environment* const worker_env =
    ::testing::AddGlobalTestEnvironment(new olv_test::worker_environment);

// ---------------------------------------------------------------------------
// Access to the kinds

template <typename K>
const char* kind_name()
{
    // The branches are ordinary ifs, as each of them compiles for every K. A type that matches
    // none of the four falls through to the last name, so a sixth kind needs its own branch or it
    // will be reported under the wrong name.
    if (std::is_same<K, grey>::value) {
        return "image_simple<1>";
    }
    if (std::is_same<K, rgb>::value) {
        return "image_simple<3>";
    }
    if (std::is_same<K, quad>::value) {
        return "image_simple<4>";
    }
    if (std::is_same<K, freeimage>::value) {
        return "image_freeimage";
    }
    return "image_crossbreed";
}

// The simple kinds expose width and height as fields, the other two as functions. These overloads
// hide the difference so that the typed tests can compare one QSize.
template <int N>
QSize size_of(const olv::image_unified<olv::image_simple<N, unsigned char>>& image)
{
    return QSize(image.width, image.height);
}

QSize size_of(const freeimage& image)
{
    return QSize(image.width(), image.height());
}

QSize size_of(const crossbreed& image)
{
    return QSize(image.width(), image.height());
}

// Pixel (x, y) as 0xAARRGGBB; the one-channel kind gives its grey in all
// three colour channels.
QRgb pixel_of(const grey& image, int x, int y)
{
    // The cast comes before the multiplication so that the offset is computed in pointer width
    // rather than int. qRgb sets alpha to 255, which makes the result comparable with the opaque
    // colours from kept.
    const unsigned char v = image.data[static_cast<std::ptrdiff_t>(y) * image.width + x];
    return qRgb(v, v, v);
}

QRgb pixel_of(const rgb& image, int x, int y)
{
    // Byte 0 is taken as red here, whereas the four-byte kinds are read as whole 0xAARRGGBB words.
    const unsigned char* p = image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 3;
    return qRgb(p[0], p[1], p[2]);
}

QRgb pixel_of(const quad& image, int x, int y)
{
    // The four bytes are read as one word in the machine's own byte order; on a little-endian
    // machine byte 0 is therefore blue and byte 3 alpha. memcpy avoids an unaligned or wrongly
    // typed read.
    std::uint32_t word = 0;
    std::memcpy(&word, image.data + (static_cast<std::ptrdiff_t>(y) * image.width + x) * 4, 4);
    return word;
}

QRgb pixel_of(const freeimage& image, int x, int y)
{
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong depth is recorded as
    // a failure and the read still goes ahead.
    EXPECT_EQ(image.bytes_per_pixel(), 4);
    return fixtures::argb_at(image, x, y);
}

QRgb pixel_of(const crossbreed& image, int x, int y)
{
    return image.pixel(x, y);
}

// What a kind keeps of an opaque colour read from a file.
template <typename K>
QRgb kept(QRgb colour)
{
    // The grey is the plain mean of the channels, cut to an integer: region_a (250, 220, 40) gives
    // 510 / 3 = 170, and region_c (20, 40, 110) gives 170 / 3 = 56. Exact comparisons on the grey
    // kind rely on loading using the same formula.
    if (std::is_same<K, grey>::value) {
        const int v = (qRed(colour) + qGreen(colour) + qBlue(colour)) / 3;
        return qRgb(v, v, v);
    }
    return colour;
}

// Every pixel byte, row after row without padding.
template <int N>
std::vector<unsigned char> pixel_bytes(const olv::image_unified<olv::image_simple<N, unsigned char>>& image)
{
    // An image without pixels gives an empty vector. Otherwise size counts pixels, hence the
    // factor N for bytes.
    if (image.data == nullptr) {
        return {};
    }
    return std::vector<unsigned char>(image.data, image.data + image.size * N);
}

std::vector<unsigned char> pixel_bytes(const freeimage& image)
{
    std::vector<unsigned char> bytes;
    // Only the used part of a row is copied, and each row is addressed on its own. Padding bytes
    // at the end of a row have no defined content and would make equal pictures compare unequal.
    const std::size_t row = static_cast<std::size_t>(image.width()) * image.bytes_per_pixel();
    for (int y = 0; y < image.height(); ++y) {
        bytes.insert(bytes.end(), image.data_row(y), image.data_row(y) + row);
    }
    return bytes;
}

std::vector<unsigned char> pixel_bytes(const crossbreed& image)
{
    std::vector<unsigned char> bytes;
    // The row length takes 4 bytes per pixel as given for this kind instead of asking the image.
    const std::size_t row = static_cast<std::size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + row);
    }
    return bytes;
}

template <typename K>
constexpr bool turns_tiff_files()
{
    // Tells which kinds come out turned when the file name ends in .tif although loading itself
    // applies no turn for that name.
    return std::is_same<K, freeimage>::value;
}

// ---------------------------------------------------------------------------
// Orientation texts and the transform table

// ExifTool's text for each EXIF orientation number and the code loading
// derives from it (0: none).
struct orientation_case
{
    // The number written into the file, the text read back for it and the code expected from that
    // text. The number and the code are separate scales, so one must not be passed where the other
    // is meant.
    int exif;
    const char* text;
    int code;
};

// Number and code agree for 2 to 5 and for 7, but 6 and 8 are exchanged: "Rotate 90 CW" is EXIF 6
// and code 8, "Rotate 270 CW" is EXIF 8 and code 6. Tests that tag a file with 6 therefore call
// destination_of with 8.
const orientation_case orientation_cases[] = {
    {1, "Horizontal (normal)", 0},
    {2, "Mirror horizontal", 2},
    {3, "Rotate 180", 3},
    {4, "Mirror vertical", 4},
    {5, "Mirror horizontal and rotate 270 CW", 5},
    {6, "Rotate 90 CW", 8},
    {7, "Mirror horizontal and rotate 90 CW", 7},
    {8, "Rotate 270 CW", 6},
};

// Where the source pixel (x, y) of a width x height picture ends up.
QPoint destination_of(int code, int x, int y, int width, int height)
{
    // Width and height are those of the source, not of the result. For a 5 x 3 picture, code 8
    // sends (0, 0) to (2, 0), top left to top right, which is a clockwise quarter turn; code 6
    // sends it to (0, 4), the bottom left. Code 0 takes the default and leaves the point where it
    // is.
    switch (code) {
    case 2:
        return QPoint(width - 1 - x, y);
    case 3:
        return QPoint(width - 1 - x, height - 1 - y);
    case 4:
        return QPoint(x, height - 1 - y);
    case 5:
        return QPoint(y, x);
    case 6:
        return QPoint(y, width - 1 - x);
    case 7:
        return QPoint(height - 1 - y, width - 1 - x);
    case 8:
        return QPoint(height - 1 - y, x);
    default:
        return QPoint(x, y);
    }
}

QSize size_after(int code, QSize size)
{
    // Codes 5 to 8 exchange the axes, so 5 x 3 becomes 3 x 5; mirrors and the half turn keep the
    // size.
    return code >= 5 ? size.transposed() : size;
}

// ---------------------------------------------------------------------------
// Fixture pictures

// 5 x 3 picture, every pixel of its own colour and its own grey.
constexpr int small_width = 5;
// Width and height differ, so a missing or doubled quarter turn already shows in the size.
constexpr int small_height = 3;

QRgb small_colour(int x, int y)
{
    // The index runs from 0 to 14, so the largest channel is 30 + 12 * 14 = 198 and nothing
    // overflows a byte. The mean is 20 + 12 * i without remainder: pixel (1, 2) has i = 11, colour
    // (142, 152, 162) and grey 152.
    const int i = y * small_width + x;
    return qRgb(10 + 12 * i, 20 + 12 * i, 30 + 12 * i);
}

bool write_small_png(const QString& path)
{
    QImage image(small_width, small_height, QImage::Format_RGB32);
    for (int y = 0; y < small_height; ++y) {
        for (int x = 0; x < small_width; ++x) {
            image.setPixel(x, y, small_colour(x, y));
        }
    }
    // PNG is lossless, which is what lets the tests compare these pixels for equality.
    return image.save(path, "PNG");
}

// 64 x 32 JPEG of three flat regions aligned to the 16 x 16 coding blocks:
// A top left, C bottom left, B the right half.
const QRgb region_a = qRgb(250, 220, 40);
const QRgb region_b = qRgb(240, 240, 240);
const QRgb region_c = qRgb(20, 40, 110);

bool write_region_jpeg(const QString& path)
{
    QImage image(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            image.setPixel(x, y, x >= 32 ? region_b : (y < 16 ? region_a : region_c));
        }
    }
    // Even at quality 100 JPEG does not return the exact colours, so pictures from this file are
    // compared through close_to and probed away from the region edges.
    return image.save(path, "JPG", 100);
}

bool close_to(QRgb actual, QRgb expected, int tolerance = 20)
{
    // Each channel is checked on its own and alpha is ignored. The default tolerance cannot
    // confuse two regions even in grey: their means are 170, 240 and 56, at least 70 apart, while
    // two matches could be at most 40 apart.
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

std::string hex(QRgb value)
{
    return QString::number(value, 16).toStdString();
}

// The region picture as stored (64 x 32) or turned clockwise (32 x 64).
template <typename K>
void expect_regions(const K& image, bool turned_clockwise)
{
    // A position to sample and the full colour expected there; kept reduces the colour to what the
    // kind can hold.
    struct probe
    {
        QPoint at;
        QRgb colour;
    };
    // Each probe sits at the middle of its region. A clockwise turn of the 64 x 32 picture sends
    // (x, y) to (31 - y, x), so the middle of A moves from (16, 8) to about (24, 16), that of C
    // from (16, 24) to about (8, 16), and that of B from (48, 16) to about (16, 48).
    const std::vector<probe> probes = turned_clockwise
                                          ? std::vector<probe>{{{24, 16}, region_a}, {{8, 16}, region_c}, {{16, 48}, region_b}}
                                          : std::vector<probe>{{{16, 8}, region_a}, {{16, 24}, region_c}, {{48, 16}, region_b}};
    // The size must hold before the probes are read, or they could lie outside the picture. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(size_of(image), turned_clockwise ? QSize(32, 64) : QSize(64, 32)) << kind_name<K>();
    for (const probe& p : probes) {
        const QRgb actual = pixel_of(image, p.at.x(), p.at.y());
        EXPECT_TRUE(close_to(actual, kept<K>(p.colour)))
            << kind_name<K>() << " at (" << p.at.x() << ", " << p.at.y() << "): " << hex(actual) << " instead of "
            << hex(kept<K>(p.colour));
    }
}

// A 5 x 3 RGBA16 bitmap, every channel of every pixel its own 16-bit value
// that no 8-bit value scales to.
FIRGBA16 small_colour16(int x, int y)
{
    // With i at most 14 every channel stays within 16 bits: red ends at 43014, green falls to
    // 24959, blue ends at 11898 and alpha at 54129. Alpha varies too, so a step that drops or
    // changes it is noticed.
    const int i = y * small_width + x;
    FIRGBA16 p;
    p.red = static_cast<WORD>(1000 + 3001 * i);
    p.green = static_cast<WORD>(60001 - 2503 * i);
    p.blue = static_cast<WORD>(0x1234 + 517 * i);
    p.alpha = static_cast<WORD>(40003 + 1009 * i);
    return p;
}

bool write_small_png16(const QString& path)
{
    olv::image_freeimage::init();
    fixtures::bitmap_holder bitmap(FreeImage_AllocateT(FIT_RGBA16, small_width, small_height));
    // FreeImage_AllocateT returns null on failure; the caller's ASSERT_TRUE then stops the test
    // before a missing file is loaded.
    if (bitmap.bitmap == nullptr) {
        return false;
    }
    for (int y = 0; y < small_height; ++y) {
        // FreeImage keeps its scanlines bottom-up, so the row is fetched counting from the top to
        // give y the same meaning as in small_colour16 and destination_of.
        auto* row = reinterpret_cast<FIRGBA16*>(fixtures::top_row(bitmap.bitmap, y));
        for (int x = 0; x < small_width; ++x) {
            row[x] = small_colour16(x, y);
        }
    }
    return fixtures::save(bitmap.bitmap, FIF_PNG, path);
}

bool same16(const FIRGBA16& a, const FIRGBA16& b)
{
    // FIRGBA16 is a plain C struct without operator==, hence the comparison by channel.
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// ---------------------------------------------------------------------------
// Fixture: the installed ExifTool, a fresh worker per test.

class LoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The worker is reset before and after each test, so none carries over from a test that
        // ran under another OLV_EXIFTOOL setting. A failed ASSERT or a skip in SetUp keeps the
        // test body from running, while TearDown still runs.
        olv_test::reset_worker();
        env_.unset("OLV_EXIFTOOL");
        ASSERT_TRUE(dir_.isValid());
        if (QStandardPaths::findExecutable("exiftool").isEmpty()) {
            GTEST_SKIP() << "exiftool is not installed";
        }
    }
    void TearDown() override { olv_test::reset_worker(); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Sets the EXIF orientation number of a file with ExifTool.
    static void tag_orientation(const QString& file, int exif)
    {
        // The trailing # makes ExifTool take the value as the raw number instead of its text: "6"
        // is stored as 6 and reads back as "Rotate 90 CW". The ASSERT ends only this helper, so
        // the caller continues with an untagged file after a failure.
        ASSERT_TRUE(olv::exiftool::write_tags(file, {{"Orientation#", QString::number(exif)}})) << file.toStdString();
    }

    // QFile::copy refuses to overwrite, so the target name must be new within the test. The copy
    // is byte for byte and carries the EXIF tags along under the new name.
    static void copy(const QString& from, const QString& to) { ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString(); }

    // Every test has its own directory, removed with the fixture, so the five runs of a typed test
    // can use the same file names.
    QTemporaryDir dir_;
    olv_test::scoped_env env_;
};

// Runs each typed test once per kind. The test classes derive from a base that depends on the type
// parameter, which is why their bodies reach path, copy and env_ through this->.
template <typename K>
class LoadEveryKind : public LoadTest
{
};

using all_kinds = ::testing::Types<grey, rgb, quad, freeimage, crossbreed>;
TYPED_TEST_SUITE(LoadEveryKind, all_kinds);

// ---------------------------------------------------------------------------
// Orientation text to code

TEST(OrientationText, CodesFollowTheSearchOrder)
{
    for (const orientation_case& c : orientation_cases) {
        EXPECT_EQ(olv::orientation_code_from_text(QString::fromLatin1(c.text)), c.code) << c.text;
    }
    // Two of these texts contain several known parts, and the order of the search decides. "Mirror
    // horizontal and rotate 270 CW" must give 5 and not the 2 of its first words, while "Mirror
    // horizontal, Rotate 90 CW" gives 8, so the turn is found before the mirror.
    const std::vector<std::pair<QString, int>> more = {
        {"", 0},
        {"Unknown (0)", 0},
        {"rotate 90 cw", 0},           // case-sensitive
        {"Rotate 90 CCW", 0},          // no part matches
        {"x Rotate 180 y", 3},         // parts are found anywhere in the text
        {"Mirror horizontal and rotate 270 CW", 5},
        {"Mirror horizontal, Rotate 90 CW", 8},
    };
    for (const auto& [text, code] : more) {
        EXPECT_EQ(olv::orientation_code_from_text(text), code) << text.toStdString();
    }
}

TEST(CameraRawList, FortyTwoPatternsInTheirOrder)
{
    const QStringList& list = olv::freeimage_file_extensions::filter_raw();
    // Comparing addresses shows that both calls return the same list object, so callers may hold
    // on to the reference.
    EXPECT_EQ(&list, &olv::freeimage_file_extensions::filter_raw());
    // Joining the list checks content and order in one comparison and prints readable text on a
    // failure.
    EXPECT_EQ(list.join(' ').toStdString(),
        "*.3fr *.arw *.bay *.bmq *.cap *.cine *.cr2 *.crw *.cs1 *.dc2 *.dcr *.dng *.drf *.dsc *.erf *.fff *.hdr *.ia "
        "*.iiq *.k25 *.kc2 *.kdc *.mdc *.mef *.mos *.mrw *.nef *.nrw *.orf *.pef *.ptx *.pxn *.qtk *.raf *.raw *.rdc "
        "*.rw2 *.rwz *.sr2 *.srf *.sti *.x3f");
    EXPECT_EQ(list.size(), 42);
}

TEST(ImageFilePatterns, FortyEightPatternsInTheirOrderWithoutCameraRaw)
{
    const QStringList& list = olv::freeimage_file_extensions::filter_normal();
    EXPECT_EQ(&list, &olv::freeimage_file_extensions::filter_normal());
    EXPECT_EQ(list.join(' ').toStdString(),
        "*.png *.jpg *.jpeg *.jif *.jfif *.jfi *.jpe *.gif *.bmp *.tif *.tiff *.psd *.tga *.targa *.jp2 *.j2k *.j2c "
        "*.ico *.hdr *.cut *.dds *.exr *.g3 *.iff *.lbm *.jng *.jxr *.wdp *.hdp *.koa *.mng *.pbm *.pcd *.pcx *.pfm "
        "*.pgm *.pct *.pict *.pic *.ppm *.ras *.sgi *.wap *.wbmp *.wbm *.webp *.xbm *.xpm");
    EXPECT_EQ(list.size(), 48);
    // "*.hdr" is both a camera-raw ending and a picture format; no other
    // camera-raw pattern is listed.
    for (const QString& raw : olv::freeimage_file_extensions::filter_raw()) {
        if (raw != QLatin1String("*.hdr")) {
            EXPECT_FALSE(list.contains(raw)) << raw.toStdString();
        }
    }
}

TEST(ImageFilePatterns, SaveDialogFilterWithAndWithoutPng)
{
    // Qt file dialogs separate filters with ";;". Leaving PNG out must remove its separator as
    // well, since an empty entry would otherwise remain between JPEG and TIFF.
    EXPECT_EQ(olv::freeimage_file_extensions::save_filter_normal(true).toStdString(),
        "JPEG(*.jpg *.jpeg);;PNG(*.png);;TIFF(*.tif *.tiff);;Bitmap(*.bmp);;Tagra(*.tga *.tagra)");
    EXPECT_EQ(olv::freeimage_file_extensions::save_filter_normal(false).toStdString(),
        "JPEG(*.jpg *.jpeg);;TIFF(*.tif *.tiff);;Bitmap(*.bmp);;Tagra(*.tga *.tagra)");
}

TEST(CameraRawList, ToneConstantsHaveTheirBits)
{
    std::uint32_t bits = 0;
    // The bits are compared rather than the values, so a constant that differs only in its last
    // binary digit fails too. Pixel results of the tone step depend on these exact floats.
    std::memcpy(&bits, &olv::raw_tone_gamma, 4);
    EXPECT_EQ(bits, 0x3EE8BA2Eu);
    std::memcpy(&bits, &olv::raw_tone_black_white_percent, 4);
    EXPECT_EQ(bits, 0x3DCCCCCDu);
}

// ---------------------------------------------------------------------------
// Flags and metadata

TEST_F(LoadTest, MissingFilesSetTheFlagsFromTheName)
{
    // A file name and the three flags a full load must derive from it.
    struct flag_case
    {
        const char* name;
        bool jpeg;
        bool tiff;
        bool raw;
    };
    // None of these files exists, so the flags can come from the name alone. Letter case is
    // ignored, only the last suffix counts ("archive.jpeg.tif" is a TIFF), and a suffix on the
    // folder does not count. "x.jpe" sets no flag although "*.jpe" is in the list of picture
    // patterns.
    const flag_case cases[] = {
        {"photo.JPG", true, false, false},
        {"y.Jpeg", true, false, false},
        {"archive.jpeg.tif", false, true, false},
        {"scan.TIFF", false, true, false},
        {"scan.IA", false, false, true},
        {"x.cr2", false, false, true},
        {"x.X3F", false, false, true},
        {"x.png", false, false, false},
        {"x.jpe", false, false, false},
        {"no_suffix", false, false, false},
        {"folder.jpg/no_suffix", false, false, false},
    };
    for (const flag_case& c : cases) {
        const QString file = path(QString::fromLatin1(c.name));
        SCOPED_TRACE(c.name);

        freeimage image;
        // The second argument asks for pixels only and the last one for the orientation to be
        // applied. The load fails for want of a file, but the flags must already be set by then.
        fixtures::capture([&] { EXPECT_FALSE(image.load(file, false, false, true)); });
        EXPECT_EQ(image.is_jpeg, c.jpeg);
        EXPECT_EQ(image.is_tiff, c.tiff);
        EXPECT_EQ(image.is_raw, c.raw);
        // ExifTool had nothing to say; the orientation entry is there.
        EXPECT_EQ(image.exif_tags, (exif_tag_map{{"Orientation", ""}}));
        // The cast to the base selects the bool conversion of image_freeimage, which is false
        // while no bitmap is held.
        EXPECT_FALSE(static_cast<bool>(static_cast<const olv::image_freeimage&>(image)));

        quad simple;
        fixtures::capture([&] { EXPECT_FALSE(simple.load(file, false, false, true)); });
        EXPECT_EQ(simple.is_jpeg, c.jpeg);
        EXPECT_EQ(simple.is_tiff, c.tiff);
        EXPECT_EQ(simple.is_raw, c.raw);
        EXPECT_EQ(simple.data, nullptr);

        // The path constructor sets the same flags, also without reading.
        const freeimage constructed(file, true, false, true);
        EXPECT_EQ(constructed.is_jpeg, c.jpeg);
        EXPECT_EQ(constructed.is_tiff, c.tiff);
        // Pixels only leaves is_raw alone even for the camera-raw names, and not even the empty
        // Orientation entry is added, unlike in the full load above.
        EXPECT_FALSE(constructed.is_raw);
        EXPECT_TRUE(constructed.exif_tags.empty());
    }
}

TEST_F(LoadTest, ReloadingReassignsJpegAndTiffButKeepsRaw)
{
    const QString png = path("plain.png");
    ASSERT_TRUE(write_small_png(png));

    quad image;
    // The three loads share one image, and their results are ignored since the files do not exist.
    // After "first.tif" and "second.nef" the TIFF flag is gone and the raw flag set; "third.jpeg"
    // then sets the JPEG flag beside it.
    image.load(path("first.tif"), false, false, true);
    image.load(path("second.nef"), false, false, true);
    EXPECT_TRUE(image.is_tiff == false && image.is_jpeg == false && image.is_raw);
    image.load(path("third.jpeg"), false, false, true);
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_TRUE(image.is_raw) << "only a load sets is_raw, none clears it";

    // A successful load replaces the map.
    image.exif_tags = {{"Stale", "yes"}};
    // Reset by hand, as no load does it. Code that reuses an image for an ordinary picture after a
    // camera-raw file has to do the same, because the flag also switches on the tone step.
    image.is_raw = false;
    ASSERT_TRUE(image.load(png, false, false, true));
    EXPECT_EQ(image.exif_tags.count("Stale"), 0u);
    EXPECT_EQ(image.exif_tags.at("FileName"), "plain.png");
    EXPECT_FALSE(image.is_jpeg);
}

TYPED_TEST(LoadEveryKind, FileWithoutOrientationKeepsAnEmptyEntry)
{
    using K = TypeParam;
    const QString png = this->path("plain.png");
    ASSERT_TRUE(write_small_png(png));
    // The Artist tag proves that ExifTool answered, so the empty Orientation entry checked below
    // is not just the result of a failed query.
    ASSERT_TRUE(olv::exiftool::write_tags(png, {{"Artist", "Someone"}}));

    K image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(png, false, false, true)); });
    ASSERT_EQ(image.exif_tags.count("Orientation"), 1u);
    EXPECT_EQ(image.exif_tags.at("Orientation"), "");
    EXPECT_EQ(image.exif_tags.at("Artist"), "Someone");
    EXPECT_EQ(image.exif_tags.at("FileType"), "PNG");
    ASSERT_EQ(size_of(image), QSize(small_width, small_height));
    for (int y = 0; y < small_height; ++y) {
        for (int x = 0; x < small_width; ++x) {
            EXPECT_EQ(pixel_of(image, x, y), kept<K>(small_colour(x, y))) << x << ", " << y;
        }
    }
    EXPECT_FALSE(image.is_jpeg || image.is_tiff || image.is_raw);
}

// ---------------------------------------------------------------------------
// Orientation end to end: tag text, code, transform

TYPED_TEST(LoadEveryKind, EveryOrientationTextTurnsThePictureUpright)
{
    using K = TypeParam;
    for (const orientation_case& c : orientation_cases) {
        SCOPED_TRACE(c.text);
        // One file per orientation number, because each write starts from a fresh, untagged
        // picture.
        const QString png = this->path(QStringLiteral("orientation%1.png").arg(c.exif));
        ASSERT_TRUE(write_small_png(png));
        ASSERT_TRUE(olv::exiftool::write_tags(png, {{"Orientation#", QString::number(c.exif)}, {"Make", "Acme"}}));

        K image;
        fixtures::capture([&] { ASSERT_TRUE(image.load(png, false, false, true)); });
        EXPECT_EQ(image.exif_tags["Orientation"].toStdString(), c.text);
        // Every tag of the file stays after the correction.
        EXPECT_EQ(image.exif_tags["Make"], "Acme");
        EXPECT_EQ(image.exif_tags["FileName"], QStringLiteral("orientation%1.png").arg(c.exif));

        // For EXIF 6 the code is 8 and the size becomes 3 x 5. Source pixel (4, 0) is then
        // expected at (2, 4). The mapping is one to one and the pixel counts are equal, so walking
        // the source also covers every pixel of the result.
        const QSize size = size_after(c.code, QSize(small_width, small_height));
        ASSERT_EQ(size_of(image), size);
        for (int y = 0; y < small_height; ++y) {
            for (int x = 0; x < small_width; ++x) {
                const QPoint to = destination_of(c.code, x, y, small_width, small_height);
                EXPECT_EQ(pixel_of(image, to.x(), to.y()), kept<K>(small_colour(x, y)))
                    << "source (" << x << ", " << y << ")";
            }
        }

        // Without apply_orientation the picture stays as stored; the text is read all the same.
        K stored;
        fixtures::capture([&] { ASSERT_TRUE(stored.load(png, false, false, false)); });
        EXPECT_EQ(stored.exif_tags["Orientation"].toStdString(), c.text);
        EXPECT_EQ(size_of(stored), QSize(small_width, small_height));
        // The size alone would not reveal a mirror or a half turn, so one pixel is compared as
        // well; its place changes under every code from 2 to 8 except where the size changes too.
        EXPECT_EQ(pixel_of(stored, 1, 2), kept<K>(small_colour(1, 2)));
    }
}

TYPED_TEST(LoadEveryKind, JpegIsTurnedExactlyOnce)
{
    using K = TypeParam;
    const QString jpeg = this->path("turned.jpg");
    ASSERT_TRUE(write_region_jpeg(jpeg));
    this->tag_orientation(jpeg, 6);

    K image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(jpeg, false, false, true)); });
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    EXPECT_TRUE(image.is_jpeg);
    // Both mistakes show in the size: no turn leaves 64 x 32, and a second turn brings it back to
    // 64 x 32 with the regions upside down.
    expect_regions(image, true);
}

TYPED_TEST(LoadEveryKind, TiffNamedFileIsTurnedByFreeImageOnly)
{
    using K = TypeParam;
    const QString jpeg = this->path("tagged.jpg");
    ASSERT_TRUE(write_region_jpeg(jpeg));
    this->tag_orientation(jpeg, 6);
    const QString tif = this->path("x.tif");
    // The content stays a tagged JPEG while the name says TIFF, which separates what loading
    // decides from the name from what the decoder does with the content.
    this->copy(jpeg, tif);

    K image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(tif, false, false, true)); });
    EXPECT_TRUE(image.is_tiff);
    EXPECT_FALSE(image.is_jpeg);
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    // The text says "Rotate 90 CW" for every kind, yet the picture is turned only where the
    // decoder does it. Loading must not add its own turn for a .tif name, or the FreeImage kind
    // would end up turned twice.
    expect_regions(image, turns_tiff_files<K>());
}

TEST_F(LoadTest, FreeImageTurnsRealTiffFiles)
{
    olv::image_freeimage::init();
    const QString tif = path("real.tif");
    {
        // The inner block ends the holder's life once the file is written, before ExifTool
        // rewrites that file.
        fixtures::bitmap_holder bitmap(fixtures::make_bgra(small_width, small_height,
            [](int x, int y) { return static_cast<std::uint32_t>(small_colour(x, y)); }));
        ASSERT_TRUE(fixtures::save(bitmap.bitmap, FIF_TIFF, tif));
    }
    tag_orientation(tif, 8);

    freeimage image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(tif, false, false, true)); });
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 270 CW");
    ASSERT_EQ(size_of(image), QSize(small_height, small_width));
    for (int y = 0; y < small_height; ++y) {
        for (int x = 0; x < small_width; ++x) {
            // The file was tagged with EXIF 8, which is code 6: source (0, 0) lands at (0, 4) of
            // the 3 x 5 result.
            const QPoint to = destination_of(6, x, y, small_width, small_height);
            EXPECT_EQ(pixel_of(image, to.x(), to.y()), small_colour(x, y)) << x << ", " << y;
        }
    }
}

TEST_F(LoadTest, SixteenBitPictureTurnsAtItsOwnDepth)
{
    const QString png = path("deep.png");
    ASSERT_TRUE(write_small_png16(png));
    tag_orientation(png, 6);

    freeimage image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(png, false, false, true)); });
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    // Eight bytes are four channels of 16 bits. Depth and type are asserted first because
    // rgba16_at below reads the pixels as FIRGBA16.
    ASSERT_EQ(image.bytes_per_pixel(), 8);
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    ASSERT_EQ(size_of(image), QSize(small_height, small_width));
    for (int y = 0; y < small_height; ++y) {
        for (int x = 0; x < small_width; ++x) {
            const QPoint to = destination_of(8, x, y, small_width, small_height);
            // Equality at full depth rules out a detour through 8 bits: the red value 1000 would
            // be cut to 3 and come back as 3 * 257 = 771.
            EXPECT_TRUE(same16(fixtures::rgba16_at(image, to.x(), to.y()), small_colour16(x, y)))
                << "source (" << x << ", " << y << ")";
        }
    }
    // The profile travels with the turned bitmap.
    ASSERT_NE(image.get_icc_profile(), nullptr);
    EXPECT_GT(image.get_icc_profile()->size, 0);
    EXPECT_NE(image.icc_profile, nullptr);
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST_F(LoadTest, SixteenBitCameraRawPortraitIsTurnedAndToned)
{
    const QString png = path("deep.png");
    ASSERT_TRUE(write_small_png16(png));
    tag_orientation(png, 6);
    // Only the name makes this PNG a camera-raw file, so the tone step can be checked on pixels
    // whose values are known.
    const QString raw = path("portrait.NEF");
    copy(png, raw);

    // What the two steps give at 16 bits, through the members themselves.
    freeimage expected;
    fixtures::capture([&] {
        // The expected picture starts from the PNG name with pixels only, so this load neither
        // turns nor tones it. The steps follow in the order loading uses; gamma and the stretch
        // both change values, so exchanging them would give other bytes.
        ASSERT_TRUE(expected.load(png, true, false, true));
        expected.correct_orientation(8);
        expected.gamma(olv::raw_tone_gamma);
        expected.adjust_black_white(olv::raw_tone_black_white_percent);
    });

    freeimage image;
    const fixtures::captured streams = fixtures::capture([&] { ASSERT_TRUE(image.load(raw, false, false, true)); });
    EXPECT_TRUE(image.is_raw);
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    ASSERT_EQ(image.bytes_per_pixel(), 8);
    ASSERT_EQ(size_of(image), QSize(small_height, small_width));
    EXPECT_EQ(pixel_bytes(image), pixel_bytes(expected));
    // The messages show that the 16-bit gamma table was used and that the stretch ran, which equal
    // bytes alone would not tell apart from two skipped steps.
    EXPECT_NE(streams.out.find("calc gamma lut 16bit"), std::string::npos) << streams.out;
    EXPECT_NE(streams.out.find("adjust image"), std::string::npos) << streams.out;

    // The tone step changed the colours, and left alpha alone.
    const QPoint to = destination_of(8, 2, 1, small_width, small_height);
    const FIRGBA16 toned = fixtures::rgba16_at(image, to.x(), to.y());
    EXPECT_FALSE(same16(toned, small_colour16(2, 1)));
    EXPECT_EQ(toned.alpha, small_colour16(2, 1).alpha);
}

TEST_F(LoadTest, RealCameraRawPortraitIsTurnedExactlyOnce)
{
    // A landscape DNG (96 x 64 as stored) with a bright block in its stored
    // top-left corner, tagged upright and as both portrait turns.
    constexpr int stored_width = 96;
    constexpr int stored_height = 64;
    dng_fixture::dng_options o;
    o.width = stored_width;
    o.height = stored_height;
    // The bright block covers a quarter of each side. Only one corner of the picture is bright, so
    // its place after loading tells the three orientations apart.
    o.sample = [](int x, int y) { return std::uint16_t(x < 24 && y < 16 ? 50000 : 4000); };
    // One orientation number with its text and code; the number has the 16-bit type that the DNG
    // options take.
    struct raw_case
    {
        std::uint16_t exif;
        const char* text;
        int code;
    };
    const raw_case cases[] = {{1, "Horizontal (normal)", 0}, {6, "Rotate 90 CW", 8}, {8, "Rotate 270 CW", 6}};
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.exif);
        o.orientation = c.exif;
        const QString file = path(QStringLiteral("portrait-%1.dng").arg(c.exif));
        ASSERT_TRUE(fixtures::write_file(file, dng_fixture::make_dng(o)));

        freeimage image;
        const fixtures::captured streams =
            fixtures::capture([&] { ASSERT_TRUE(image.load(file, false, false, true)); });
        EXPECT_EQ(streams.err.find("LibRaw could not"), std::string::npos) << streams.err;
        EXPECT_TRUE(image.is_raw);
        // The decoder reports that it applied no turn, so the turn seen below comes from loading
        // itself and happens once.
        EXPECT_FALSE(image.turned_by_decoder());
        EXPECT_EQ(image.exif_tags["Orientation"], c.text);
        ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
        const bool portrait = c.code != 0;
        // A second quarter turn would restore the landscape size and fail here.
        ASSERT_EQ(size_of(image), portrait ? QSize(stored_height, stored_width) : QSize(stored_width, stored_height));

        // The bright block sits where the stored corner goes by one turn.
        const QPoint corner = destination_of(c.code, 2, 2, stored_width, stored_height);
        const QPoint far_corner =
            destination_of(c.code, stored_width - 3, stored_height - 3, stored_width, stored_height);
        const FIRGBA16 bright = fixtures::rgba16_at(image, corner.x(), corner.y());
        const FIRGBA16 dark = fixtures::rgba16_at(image, far_corner.x(), far_corner.y());
        // The factor leaves room for whatever scaling the raw conversion applies, and the added
        // 1000 keeps two nearly black samples from passing.
        EXPECT_GT(int(bright.green), 2 * int(dark.green) + 1000)
            << "bright " << bright.green << " at (" << corner.x() << ", " << corner.y() << "), dark " << dark.green;
        // The other three corners are dark as well.
        const int w = image.width();
        const int h = image.height();
        // The probes lie two pixels in from each edge, so the mapped corner coincides with one of
        // them in all three cases, for instance w - 3 = 61 for code 8. The comparison with corner
        // skips that one and leaves three dark ones.
        for (const QPoint p : {QPoint(2, 2), QPoint(w - 3, 2), QPoint(2, h - 3), QPoint(w - 3, h - 3)}) {
            if (p != corner) {
                EXPECT_LT(int(fixtures::rgba16_at(image, p.x(), p.y()).green), int(bright.green) / 2)
                    << "(" << p.x() << ", " << p.y() << ")";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The FreeImage path constructor

TEST_F(LoadTest, PathConstructorLoadsLikeLoad)
{
    const QString jpeg = path("photo.jpeg");
    ASSERT_TRUE(write_region_jpeg(jpeg));
    tag_orientation(jpeg, 6);

    // The pointer is declared outside so that the constructor can run inside the capture while the
    // image outlives it.
    std::unique_ptr<freeimage> full;
    fixtures::capture([&] { full = std::make_unique<freeimage>(jpeg, false, false, true); });
    EXPECT_TRUE(full->is_jpeg);
    EXPECT_FALSE(full->is_tiff || full->is_raw);
    EXPECT_EQ(full->exif_tags["Orientation"], "Rotate 90 CW");
    expect_regions(*full, true);

    std::unique_ptr<freeimage> unturned;
    fixtures::capture([&] { unturned = std::make_unique<freeimage>(jpeg, false, false, false); });
    // Turning off the last argument suppresses only the turn; the tags are still read.
    EXPECT_EQ(unturned->exif_tags["Orientation"], "Rotate 90 CW");
    expect_regions(*unturned, false);

    // Pixels only: the flags from the name, no tags, no turn.
    std::unique_ptr<freeimage> pixels;
    fixtures::capture([&] { pixels = std::make_unique<freeimage>(jpeg, true, false, true); });
    EXPECT_TRUE(pixels->is_jpeg);
    EXPECT_TRUE(pixels->exif_tags.empty());
    expect_regions(*pixels, false);
}

// ---------------------------------------------------------------------------
// The camera-raw tone step (on ordinary pictures under camera-raw names)

TYPED_TEST(LoadEveryKind, CameraRawFileIsTurnedThenToned)
{
    using K = TypeParam;
    const QString png = this->path("shot.png");
    ASSERT_TRUE(write_small_png(png));
    this->tag_orientation(png, 6);
    const QString raw = this->path("shot.cr2");
    this->copy(png, raw);

    // The picture as decoded, then turned, then toned through the members.
    K plain;
    // Loaded under the .png name with pixels only, this is the picture as stored. The two copies
    // below are changed in place, each on its own, and must not share pixels with each other.
    fixtures::capture([&] { ASSERT_TRUE(plain.load(png, true, false, true)); });
    K turned(plain);
    K expected(plain);
    fixtures::capture([&] {
        turned.correct_orientation(8);
        expected.correct_orientation(8);
        expected.gamma(olv::raw_tone_gamma);
        expected.adjust_black_white(olv::raw_tone_black_white_percent);
    });

    K image;
    const fixtures::captured streams = fixtures::capture([&] { ASSERT_TRUE(image.load(raw, false, false, true)); });
    EXPECT_TRUE(image.is_raw);
    EXPECT_FALSE(image.is_jpeg || image.is_tiff);
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    // The file type comes from the content, as ExifTool sees it, while is_raw comes from the .cr2
    // name; the two may disagree.
    EXPECT_EQ(image.exif_tags["FileType"], "PNG");
    ASSERT_EQ(size_of(image), QSize(small_height, small_width));
    EXPECT_EQ(pixel_bytes(image), pixel_bytes(expected));

    // The tone functions do not fail on a depth they cannot handle. They print one of these lines
    // and leave the pixels alone, so the load still succeeds.
    const std::string gamma_refused =
        "gamma does not support images with 3 bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.\n";
    const std::string stretch_refused_1 =
        "adjust_black_white does not support images with 1 bytes per pixel. Only 4 or 8 bytes per pixel are "
        "supported.\n";
    const std::string stretch_refused_3 =
        "adjust_black_white does not support images with 3 bytes per pixel. Only 4 or 8 bytes per pixel are "
        "supported.\n";
    // An ordinary if is enough because both branches compile for every kind.
    if (std::is_same<K, rgb>::value) {
        // Neither step takes 3-byte pixels: reported, the turned picture kept.
        EXPECT_NE(streams.out.find(gamma_refused), std::string::npos) << streams.out;
        EXPECT_NE(streams.out.find(stretch_refused_3), std::string::npos) << streams.out;
        EXPECT_EQ(pixel_bytes(image), pixel_bytes(turned));
    } else {
        EXPECT_NE(streams.out.find("calc gamma lut 8bit"), std::string::npos) << streams.out;
        // The grey kind gets gamma but no stretch, as one-byte pixels are refused there; the
        // four-byte kinds get both steps.
        EXPECT_NE(pixel_bytes(image), pixel_bytes(turned)) << "the tone step changed nothing";
        EXPECT_EQ(streams.out.find(gamma_refused), std::string::npos);
        if (std::is_same<K, grey>::value) {
            EXPECT_NE(streams.out.find(stretch_refused_1), std::string::npos) << streams.out;
        } else {
            EXPECT_NE(streams.out.find("calculate black and white point"), std::string::npos) << streams.out;
        }
    }
}

TYPED_TEST(LoadEveryKind, PixelsOnlyLoadTonesOnlyAnImageAlreadyMarkedRaw)
{
    using K = TypeParam;
    const QString png = this->path("shot.png");
    ASSERT_TRUE(write_small_png(png));
    this->tag_orientation(png, 6);
    const QString raw = this->path("shot.arw");
    this->copy(png, raw);

    K plain;
    fixtures::capture([&] { ASSERT_TRUE(plain.load(png, true, false, true)); });
    // Toned but not turned, since a pixels-only load reads no orientation.
    K toned(plain);
    fixtures::capture([&] {
        toned.gamma(olv::raw_tone_gamma);
        toned.adjust_black_white(olv::raw_tone_black_white_percent);
    });

    // A fresh image: no flags, no tags, no turn, no tone.
    K fresh;
    const fixtures::captured quiet = fixtures::capture([&] { ASSERT_TRUE(fresh.load(raw, true, false, true)); });
    EXPECT_FALSE(fresh.is_raw);
    EXPECT_TRUE(fresh.exif_tags.empty());
    EXPECT_EQ(pixel_bytes(fresh), pixel_bytes(plain));
    // The word "gamma" occurs both in the table message and in the refusal, so its absence shows
    // for the three-byte kind too that the step was not even tried. The check on the marked image
    // relies on the same word.
    EXPECT_EQ(quiet.out.find("gamma"), std::string::npos) << quiet.out;

    // An image that already came from a camera-raw file keeps its tags and
    // gets the tone step, still without a turn.
    K marked;
    // The flag stands in for an earlier full load of a camera-raw file. A pixels-only load looks
    // at this flag and not at the .arw name.
    marked.is_raw = true;
    marked.exif_tags = {{"Orientation", "Rotate 90 CW"}};
    const fixtures::captured loud = fixtures::capture([&] { ASSERT_TRUE(marked.load(raw, true, false, true)); });
    EXPECT_TRUE(marked.is_raw);
    EXPECT_EQ(marked.exif_tags, (exif_tag_map{{"Orientation", "Rotate 90 CW"}}));
    EXPECT_EQ(size_of(marked), QSize(small_width, small_height));
    // The kept tag still says "Rotate 90 CW", yet the pixels equal the unturned copy: old tags in
    // the map do not trigger a turn.
    EXPECT_EQ(pixel_bytes(marked), pixel_bytes(toned));
    EXPECT_NE(loud.out.find("gamma"), std::string::npos) << loud.out;
}

// ---------------------------------------------------------------------------
// ExifTool absent, refusing or unanswering

TYPED_TEST(LoadEveryKind, WithoutExifToolThePictureLoadsUnturned)
{
    using K = TypeParam;
    const QString jpeg = this->path("turned.jpg");
    ASSERT_TRUE(write_region_jpeg(jpeg));
    // Tagging needs a working ExifTool, so it has to come before the variable is pointed at a
    // missing program.
    this->tag_orientation(jpeg, 6);

    // A worker that is already running would go on answering, so it is dropped before the new
    // setting takes effect.
    olv_test::reset_worker();
    this->env_.set("OLV_EXIFTOOL", this->path("no-such-exiftool").toUtf8());
    olv_test::message_recorder messages;

    K image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(jpeg, false, false, true)); });
    // The file does hold a tag, but nobody could read it: the map has only the empty Orientation
    // entry, the JPEG flag still comes from the name, and the picture stays as stored.
    EXPECT_EQ(image.exif_tags, (exif_tag_map{{"Orientation", ""}}));
    EXPECT_TRUE(image.is_jpeg);
    expect_regions(image, false);
    EXPECT_TRUE(messages.contains("Could not start exiftool"));
}

TYPED_TEST(LoadEveryKind, LineBreaksInPathsReachExifToolOrAreRefused)
{
    using K = TypeParam;
    // Passed in ExifTool's C-string form: tags read, picture turned.
    const QString passed = this->path("line\nfeed.jpg");
    ASSERT_TRUE(write_region_jpeg(passed));
    this->tag_orientation(passed, 6);

    K image;
    fixtures::capture([&] { ASSERT_TRUE(image.load(passed, false, false, true)); });
    EXPECT_EQ(image.exif_tags["Orientation"], "Rotate 90 CW");
    // ExifTool shows the line feed as a dot in the name it reports, so this tag is not usable as a
    // path to the file.
    EXPECT_EQ(image.exif_tags["FileName"], "line.feed.jpg");
    expect_regions(image, true);

    // A line break together with '@' cannot be passed unaltered: the path is
    // refused, the map stays empty and the pixels load as stored.
    const QString refused = this->path("at\r@sign.jpg");
    // The copy brings orientation 6 along, so the unturned result below is due to the refused path
    // and not to a missing tag.
    this->copy(passed, refused);
    olv_test::message_recorder messages;
    K other;
    fixtures::capture([&] { ASSERT_TRUE(other.load(refused, false, false, true)); });
    EXPECT_EQ(other.exif_tags, (exif_tag_map{{"Orientation", ""}}));
    EXPECT_TRUE(other.is_jpeg);
    expect_regions(other, false);
    // The recorder is created after the first load, so the single message belongs to the refused
    // path and is given once per load.
    EXPECT_EQ(messages.count("Not passing path"), 1);
}

// ---------------------------------------------------------------------------
// Qt resource paths never reach ExifTool (the stand-in counts the commands)

class LoadResources : public olv_test::stand_in_test
{
protected:
    // Each command sent to ExifTool ends with -execute on a line of its own. Including the line
    // feed in the search leaves out the same text in the middle of another argument.
    static int commands_sent(const QByteArray& input) { return input.count("\n-execute"); }
};

const char* const resource_png = ":/qt-project.org/styles/commonstyle/images/file-16.png";

template <typename K>
void load_resource_keeping_state()
{
    SCOPED_TRACE(kind_name<K>());
    K image;
    // No file name could produce this state: JPEG and TIFF exclude each other, and the path ends
    // in .png. Any reassignment by the load would therefore show.
    image.exif_tags = {{"Make", "Before"}};
    image.is_jpeg = true;
    image.is_tiff = true;
    fixtures::capture([&] { EXPECT_TRUE(image.load(QString::fromLatin1(resource_png), false, false, true)); });
    EXPECT_EQ(image.exif_tags, (exif_tag_map{{"Make", "Before"}}));
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_TRUE(image.is_tiff);
    EXPECT_FALSE(image.is_raw);
    EXPECT_EQ(size_of(image), QSize(16, 16));
}

TEST_F(LoadResources, ResourcePathsKeepMapAndFlagsAndAskNothing)
{
    // The picture comes from Qt's own resources, not from a fixture, so its presence is checked
    // before the loads depend on it.
    ASSERT_TRUE(QFile::exists(QString::fromLatin1(resource_png)));
    load_resource_keeping_state<grey>();
    load_resource_keeping_state<rgb>();
    load_resource_keeping_state<quad>();
    load_resource_keeping_state<freeimage>();
    load_resource_keeping_state<crossbreed>();

    std::unique_ptr<freeimage> constructed;
    fixtures::capture(
        [&] { constructed = std::make_unique<freeimage>(QString::fromLatin1(resource_png), false, false, true); });
    EXPECT_TRUE(static_cast<bool>(static_cast<const olv::image_freeimage&>(*constructed)));
    EXPECT_TRUE(constructed->exif_tags.empty());
    // A new image starts with all three flags off, and a resource path leaves them so.
    EXPECT_FALSE(constructed->is_jpeg || constructed->is_tiff || constructed->is_raw);

    EXPECT_TRUE(starts().isEmpty()) << "ExifTool was started";
    EXPECT_EQ(commands_sent(input_log()), 0);

    // The counting works: each full load asks once, a missing file included;
    // a pixels-only load asks nothing.
    const QString png = path("plain.png");
    ASSERT_TRUE(write_small_png(png));
    quad image;
    fixtures::capture([&] { EXPECT_TRUE(image.load(png, false, false, true)); });
    // The log accumulates over the whole test, so the counts below are totals: 1 after the full
    // load, still 1 after the pixels-only load, and 2 after the missing file.
    EXPECT_EQ(commands_sent(input_log()), 1);
    fixtures::capture([&] { EXPECT_TRUE(image.load(png, true, false, true)); });
    EXPECT_EQ(commands_sent(input_log()), 1);
    freeimage missing;
    fixtures::capture([&] { EXPECT_FALSE(missing.load(path("missing.jpg"), false, false, true)); });
    EXPECT_TRUE(missing.is_jpeg);
    EXPECT_EQ(commands_sent(input_log()), 2);
    EXPECT_TRUE(input_log().contains(png.toUtf8()));
    EXPECT_TRUE(input_log().contains(path("missing.jpg").toUtf8()));
}

} // namespace
