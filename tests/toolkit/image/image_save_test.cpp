// Saving images: every flag is checked in the written file (JPEG tables and
// sampling factors, the PNG zlib header, the TIFF compression tag, the fast
// encoder's chunks), the kinds' pixel formats through libpng, and the
// metadata through the ExifTool command line.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_load.h"
#include "olv/image/image_save.h"
#include "olv/image/image_simple.h"
#include "olv/image/png_iccp.h"
#include "olv/image/tiff_exif_pointer.h"
#include "olv/core/global_storage.h"
#include "../../support/test_paths.h"

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include "../../support/exiftool_test_support.h"
#include "freeimage_fixtures.h"
#include "support/png_codec_reference.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using olv::image_freeimage;
using olv::image_unified;
using olv::save_libraries;
using olv_test::read_all;
using namespace fixtures;

// Registered while namespace-scope objects are initialised, so the environment is known before the
// tests start. GoogleTest takes ownership of the object and deletes it itself; do not delete it
// here.
const ::testing::Environment* const worker_env =
    ::testing::AddGlobalTestEnvironment(new olv_test::worker_environment);

// Turns QByteArray's char elements into unsigned bytes. The readers below compare with values such
// as 0xFF and shift bytes together, which signed chars would break through sign extension.
std::vector<std::uint8_t> bytes_of(const QString& path)
{
    const QByteArray data = read_all(path);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// A 32-bit FreeImage image with a colourful, non-flat pattern.
image_unified<image_freeimage> pattern_image(int width, int height)
{
    image_unified<image_freeimage> image(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The four channels follow different formulas, so swapped channels or rows change the
            // value. Pixel (7, 3) has red 58, green 21, blue 220 and alpha 138, which is
            // 0x8A3A15DC.
            const std::uint32_t r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF);
            const std::uint32_t g = static_cast<std::uint32_t>((x * y) & 0xFF);
            // Goes negative from x = 52 on and is wrapped by the mask: 255 - 260 is -5, which
            // becomes 251.
            const std::uint32_t b = static_cast<std::uint32_t>((255 - x * 5) & 0xFF);
            // Stays within 128 to 255, so no pixel is fully transparent, while the varying alpha
            // still shows whether a writer keeps it.
            const std::uint32_t a = static_cast<std::uint32_t>(128 + ((x + y) & 0x7F));
            image.get(x, y) = olv::pixel_argb((a << 24) | (r << 16) | (g << 8) | b);
        }
    }
    return image;
}

// ---------------------------------------------------------------------------
// File readers

struct jpeg_facts
{
    // Set only when the walk reaches the start of scan. The other fields may be partly filled
    // while this is false, so test it first.
    bool ok = false;
    std::vector<int> luminance_zigzag; // table 0, zigzag order
    int components = 0;
    std::vector<int> sampling; // per component, 0xHV
};

// Walks the marker segments from behind the start-of-image marker up to the start of scan and
// collects the quantisation table and sampling factors on the way. The entropy-coded data is not
// looked at.
jpeg_facts read_jpeg(const std::vector<std::uint8_t>& file)
{
    jpeg_facts f;
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return f;
    }
    std::size_t at = 2;
    // Marker and length need four bytes. A byte other than 0xFF where a marker should be ends the
    // walk with ok still false.
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        // Big-endian, and it counts its own two bytes but not the marker. A segment with one 8-bit
        // quantisation table has length 67: 2 for the length, 1 for the table's head and 64
        // entries.
        const std::size_t length = (std::size_t(file[at + 2]) << 8) | file[at + 3];
        const std::uint8_t* body = &file[at + 4];
        // The whole segment must lie inside the file before its body is read; a truncated file
        // returns with ok false.
        if (at + 2 + length > file.size()) {
            return f;
        }
        if (marker == 0xDB) {
            std::size_t p = 0;
            // One DQT segment may carry several tables one after the other, so the loop runs until
            // the body, which is length - 2 bytes, is used up.
            while (p < length - 2) {
                // The high nibble is the precision (0 for 8-bit entries, otherwise 16-bit) and the
                // low nibble the table's number.
                const int pq = body[p] >> 4;
                const int tq = body[p] & 15;
                ++p;
                std::vector<int> table;
                for (int i = 0; i < 64; ++i) {
                    // 16-bit entries are big-endian pairs, hence the doubled index; the same
                    // precision decides below whether 128 or 64 bytes are skipped.
                    table.push_back(pq ? (body[p + 2 * i] << 8) | body[p + 2 * i + 1] : body[p + i]);
                }
                p += pq ? 128 : 64;
                // Tables with other numbers are parsed only to step over them. If table 0 is
                // defined twice, the later definition is kept.
                if (tq == 0) {
                    f.luminance_zigzag = table;
                }
            }
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // The frame body holds the precision (1 byte), height (2) and width (2), so the
            // component count is at offset 5.
            f.components = body[5];
            for (int c = 0; c < f.components; ++c) {
                // Three bytes describe a component: its id, the sampling factors and its table
                // number. The middle one is kept, so component 0 is read from offset 7 and
                // component 1 from offset 10.
                f.sampling.push_back(body[6 + 3 * c + 1]);
            }
        } else if (marker == 0xDA) {
            // The frame header comes before the scan and the tables the tests need have been read
            // by now, so the walk can stop here.
            f.ok = true;
            return f;
        }
        // The extra 2 steps over the marker itself, which the length leaves out.
        at += 2 + length;
    }
    return f;
}

// Every IDAT payload of a PNG, joined.
std::vector<std::uint8_t> idat_of(const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> out;
    const png_reference::parsed_png png = png_reference::parse_png(file);
    for (const auto& chunk : png.chunks) {
        // A PNG's zlib stream may be cut into IDAT chunks at arbitrary places. Joining the
        // payloads in file order gives one stream whose first bytes are the zlib header.
        if (chunk.type == "IDAT") {
            out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    return out;
}

// The defaults of -1 are not valid PNG values, so a file that could not be parsed fails the
// comparisons instead of passing as depth or type 0.
struct ihdr_facts
{
    int bit_depth = -1;
    int colour_type = -1;
};

ihdr_facts ihdr_of(const std::vector<std::uint8_t>& file)
{
    ihdr_facts f;
    const png_reference::parsed_png png = png_reference::parse_png(file);
    const auto* ihdr = png.find("IHDR");
    // The IHDR data is 13 bytes: width and height take four each, then come the bit depth at
    // offset 8 and the colour type at offset 9.
    if (png.ok && ihdr != nullptr && ihdr->data.size() == 13) {
        f.bit_depth = ihdr->data[8];
        f.colour_type = ihdr->data[9];
    }
    return f;
}

// The value of TIFF tag 259 (compression) in the first IFD, or -1.
int tiff_compression(const std::vector<std::uint8_t>& file)
{
    // The TIFF header takes 8 bytes: the byte order mark, the number 42 and the offset of the
    // first directory.
    if (file.size() < 8) {
        return -1;
    }
    // Anything but a leading 'I' is read as big-endian; the number 42 is not checked.
    const bool le = file[0] == 'I';
    // Neither reader checks its range. The size tests before the calls keep them inside the file,
    // so a new read needs such a test too.
    const auto u16 = [&](std::size_t at) {
        return le ? file[at] | (file[at + 1] << 8) : (file[at] << 8) | file[at + 1];
    };
    const auto u32 = [&](std::size_t at) {
        return le ? std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16)
                  : (std::uint32_t(u16(at)) << 16) | std::uint32_t(u16(at + 2));
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > file.size()) {
        return -1;
    }
    // The directory starts with a 16-bit entry count, followed by entries of 12 bytes each.
    const int count = u16(ifd);
    for (int i = 0; i < count; ++i) {
        // With the directory at offset 8, entry 2 starts at 8 + 2 + 24 = 34.
        const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        if (entry + 12 > file.size()) {
            return -1;
        }
        if (u16(entry) == 259) {
            // An entry holds the tag (2 bytes), type (2), count (4) and value (4). A single 16-bit
            // value sits at the start of the value field in both byte orders, so a 16-bit read at
            // offset 8 is right for either.
            return u16(entry + 8);
        }
    }
    return -1;
}

// Files of a folder other than the expected ones (left-over staging files).
QStringList entries(const QString& folder)
{
    // Returns the folder's complete file list, sorted by name, with hidden and system files
    // included so that a left-over file cannot escape notice. Subfolders are not listed. Callers
    // compare it with the full list they expect, so a new file in a test must be added there.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The ExifTool command line's short numeric answer for the given tags.
std::map<QString, QString> exiftool_cli(const QString& path, const QStringList& tags)
{
    // With -s the lines start with tag names instead of descriptions, and these become the map's
    // keys; -n gives raw values, such as 1 for an upright Orientation. A tag that the file lacks
    // produces no line, so it is missing from the map.
    QStringList args{QStringLiteral("-s"), QStringLiteral("-n")};
    for (const QString& t : tags) {
        args << QStringLiteral("-") + t;
    }
    args << path;
    QProcess p;
    p.start(QStringLiteral("exiftool"), args);
    std::map<QString, QString> out;
    // False on a timeout and also when the program could not be started. The kill and second wait
    // keep a running process from outliving its QProcess, and the caller gets an empty map.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return out;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // Cuts at the first colon only, so a value with colons of its own, such as a time, stays
        // whole. Lines without a colon are dropped.
        const int colon = line.indexOf(':');
        if (colon > 0) {
            out[QString::fromUtf8(line.left(colon)).trimmed()] = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        }
    }
    // Callers that read the map with [] insert an empty string for a missing name. A count() check
    // of the same name must therefore come before such a read or use a fresh map.
    return out;
}

// Gives each test its own temporary folder and an ExifTool setting, with the worker reset on both
// sides so that one test's worker state does not carry over to the next.
class save_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first, before this test's ExifTool path is put into the environment.
        olv_test::reset_worker();
        ASSERT_TRUE(dir_.isValid());
        env_.set("OLV_EXIFTOOL", "/usr/bin/exiftool");
    }
    // TearDown runs before the fixture's members are destroyed, so the folder and the environment
    // settings still exist during this reset.
    void TearDown() override { olv_test::reset_worker(); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Removed with its contents when the fixture is destroyed. It is declared before env_ and so
    // outlives it.
    QTemporaryDir dir_;
    olv_test::scoped_env env_;
};

// ---------------------------------------------------------------------------
// The FreeImage writer's flags, read back from the files

// libjpeg's baseline luminance table in zigzag order, scaled as libjpeg
// scales it for a quality.
std::vector<int> expected_luminance(int quality)
{
    static const int natural[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40,
        57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113,
        92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int zigzag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
        34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52,
        45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Quality 30 gives 5000 / 30 = 166 percent, quality 90 gives 20 and quality 100 gives 0. Zero
    // must not be passed, as it would divide by zero; the test passes the 75 it stands for.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<int> out;
    for (int i = 0; i < 64; ++i) {
        // zigzag[i] is the row-order index of the i-th zigzag entry: i = 2 picks natural[8], which
        // is 12. The 50 rounds to nearest, so 16 at 166 percent becomes 2706 / 100 = 27. At
        // quality 100 each entry computes to 0 and is raised to 1, as a divisor of 0 is not
        // allowed; 255 is the largest 8-bit entry.
        out.push_back(std::clamp((natural[zigzag[i]] * scale + 50) / 100, 1, 255));
    }
    return out;
}

// Recovers the quality from the file itself: the luminance table is compared with the one libjpeg
// derives for the expected quality. One image serves all the saves, so a save that altered it
// would show in the check at the end.
TEST_F(save_test, jpeg_quality_subsampling_and_depth_are_in_the_file)
{
    const auto image = pattern_image(33, 21);
    // quality given -> quality libjpeg used (0 is FreeImage's default 75).
    const std::vector<std::pair<int, int>> cases = {{30, 30}, {90, 90}, {0, 75}, {-1, 100}, {100, 100}, {150, 100},
        {-7, 75}};
    for (const auto& [given, used] : cases) {
        SCOPED_TRACE(given);
        const QString file = path(QStringLiteral("q%1.jpg").arg(given));
        // The qualified name selects the FreeImage kind's own writer, which takes a quality, a
        // library and a format name. The image_unified form takes three more flags, which govern
        // metadata.
        ASSERT_TRUE(image.image_freeimage::save(file, given, save_libraries::freeimage, QString()));
        const jpeg_facts f = read_jpeg(bytes_of(file));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.luminance_zigzag, expected_luminance(used));
        // A 32-bit image becomes a 3-component JPEG with 4:2:2 sampling.
        ASSERT_EQ(f.components, 3);
        // The high nibble is the horizontal factor, the low one the vertical. Luminance at 2 x 1
        // against 1 x 1 for both chroma components means chroma at half width and full height.
        EXPECT_EQ(f.sampling, (std::vector<int>{0x21, 0x11, 0x11}));
    }
    // The image itself is unchanged by the write (turned back, same depth).
    const auto fresh = pattern_image(33, 21);
    EXPECT_EQ(image.bytes_per_pixel(), 4);
    for (int y = 0; y < 21; ++y) {
        // One column over the full height is enough to notice an image left upside down: row 0
        // would then hold the values of row 20.
        EXPECT_EQ(image.get(5, y).value, fresh.get(5, y).value) << y;
    }
}

// zlib records a class of compression level in its header, and the first deflate block tells
// whether data was compressed at all. Together they show which level a quality selected without
// looking inside the library.
TEST_F(save_test, png_compression_level_is_in_the_zlib_header)
{
    const auto image = pattern_image(40, 30);
    struct png_case
    {
        int quality;
        int flevel;
        // Tells quality 0 to 9 from level 1: both have FLEVEL 0 in the header, but only the former
        // writes stored blocks.
        bool stored;
    };
    // FLEVEL: level 1 -> 0, 2-5 -> 1, 6 -> 2, 7-9 -> 3; below 10 no compression.
    const std::vector<png_case> cases = {{-1, 0, false}, {0, 0, true}, {9, 0, true}, {10, 0, false}, {30, 1, false},
        {60, 2, false}, {99, 3, false}, {200, 3, false}};
    for (const png_case& c : cases) {
        SCOPED_TRACE(c.quality);
        const QString file = path(QStringLiteral("l%1.png").arg(c.quality));
        ASSERT_TRUE(image.image_freeimage::save(file, c.quality, save_libraries::freeimage, QStringLiteral("PNG")));
        const std::vector<std::uint8_t> idat = idat_of(bytes_of(file));
        // Two bytes of zlib header and the first byte of the deflate data are read below.
        ASSERT_GE(idat.size(), 3u);
        // Deflate (libpng shrinks the window for small images), valid check bits.
        EXPECT_EQ(idat[0] & 0x0F, 8);
        // Read as one big-endian number, the two header bytes must be divisible by 31. For example
        // 0x78 0x01 is 30721, which is 31 * 991.
        EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);
        // FLEVEL is the top two bits of the second header byte. Quality 30 selects level 3, whose
        // class is 1.
        EXPECT_EQ(idat[1] >> 6, c.flevel);
        // Bit 0 of a deflate block marks the last block and bits 1 and 2 hold its type, 0 meaning
        // stored. For compressed cases both sides here are the same expression, and the check that
        // follows requires a type other than 0.
        EXPECT_EQ((idat[2] >> 1) & 3, c.stored ? 0 : (idat[2] >> 1) & 3);
        if (!c.stored) {
            EXPECT_NE((idat[2] >> 1) & 3, 0);
        }
        // The pixels read back unchanged.
        const auto decoded = png_reference::libpng_decode(bytes_of(file), 4);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        const std::uint32_t v = image.get(7, 3).value;
        // Row 3, column 7 of a 40 pixel wide RGBA image starts at byte (3 * 40 + 7) * 4 = 508. The
        // decoded bytes are in the order red, green, blue, alpha, while the image's value is
        // 0xAARRGGBB, so red is compared with bits 16 to 23.
        const std::uint8_t* p = &decoded.pixels[(3 * 40 + 7) * 4];
        EXPECT_EQ(p[0], (v >> 16) & 0xFF);
        EXPECT_EQ(p[2], v & 0xFF);
        EXPECT_EQ(p[3], v >> 24);
    }
}

TEST_F(save_test, tiff_is_lzw_compressed)
{
    const auto image = pattern_image(16, 9);
    const QString file = path(QStringLiteral("a.tif"));
    ASSERT_TRUE(image.image_freeimage::save(file, -1, save_libraries::freeimage, QString()));
    // 5 is the tag's value for LZW. The reader's -1 for a missing tag fails here too.
    EXPECT_EQ(tiff_compression(bytes_of(file)), 5);
}

TEST_F(save_test, deep_images_keep_their_type_in_png_and_tiff)
{
    auto image = pattern_image(12, 8);
    image.convert_to_64_bits();
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    const QString png = path(QStringLiteral("deep.png"));
    // The fast library is requested, yet the checks below demand 16 bits per sample: asking for
    // speed must not reduce a deep image to 8 bits.
    ASSERT_TRUE(image.image_freeimage::save(png, -1, save_libraries::fpng, QString()));
    const ihdr_facts f = ihdr_of(bytes_of(png));
    EXPECT_EQ(f.bit_depth, 16);
    // Colour type 6 is true colour with alpha, so the fourth channel survives along with the
    // depth.
    EXPECT_EQ(f.colour_type, 6);

    const QString tif = path(QStringLiteral("deep.tif"));
    ASSERT_TRUE(image.image_freeimage::save(tif, -1, save_libraries::freeimage, QString()));
    FIBITMAP* back = FreeImage_Load(FIF_TIFF, tif.toUtf8().constData(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(back), FIT_RGBA16);
    // The bitmap returned by FreeImage_Load belongs to the test and has to be unloaded here.
    FreeImage_Unload(back);
}

// Checks both sides of the save: the file must carry the profile byte for byte and still decode
// with libpng, and the image in memory must keep its profile.
TEST_F(save_test, png_with_a_profile_libpng_refuses_keeps_the_profile)
{
    auto image = pattern_image(10, 10);
    const std::vector<unsigned char> profile = non_d50_profile();
    embed(image.bitmap, profile);
    const QString file = path(QStringLiteral("nd50.png"));
    bool saved = false;
    // The save runs inside the capture so that anything printed to the error stream is caught; a
    // library warning about the profile would fail the test.
    const captured streams =
        capture([&] { saved = image.image_freeimage::save(file, -1, save_libraries::freeimage, QString()); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(streams.err, "");
    EXPECT_EQ(olv::png_read_iccp(read_all(file)), profile);
    const auto decoded = png_reference::libpng_decode(bytes_of(file), 4);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // The image keeps its own record.
    EXPECT_EQ(record_bytes(image.get_icc_profile()), profile);
}

// A format whose writer drops the profile gets the pixels in sRGB: a BMP or
// TGA of an image in a wide-gamut profile holds its colours as Little CMS
// converts them (alpha kept, a 16-bit image too, at every band split), while
// PNG and TIFF keep the pixels and the profile, and an image in the working
// sRGB is written as it is.
TEST_F(save_test, formats_without_a_profile_get_the_colours_in_srgb)
{
    const std::vector<unsigned char> wide = adobe_rgb_resource();
    // Without the wide profile there would be no reference conversion to compare the files with.
    ASSERT_FALSE(wide.empty());
    const std::vector<unsigned char> srgb = srgb_profile();
    const int width = 37;
    const int height = 23;
    const auto source = pattern_image(width, height);
    // The source's pixels as FreeImage's 32-bit form holds them, top row
    // first, and the same converted from the wide profile to sRGB.
    std::vector<std::uint32_t> original(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            original[static_cast<std::size_t>(y) * width + x] = source.get(x, y).value;
        }
    }
    // Pixels of the format converted from the wide profile to sRGB by
    // Little CMS, alpha copied.
    const auto to_srgb = [&wide](const void* in, void* out, std::size_t count, cmsUInt32Number format) {
        // Opened and closed on each call, so the lambda keeps no state between the 8-bit and the
        // 16-bit conversion. The same pixel format is used on both sides, so the output has the
        // input's layout.
        cmsHPROFILE from = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        // Little CMS leaves extra channels of the output untouched unless it is told to copy them.
        // Without the flag the reference alpha would stay at the zeros the vectors start with.
        cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        // A failed ASSERT leaves only the lambda. The test goes on, marked as failed, with the
        // output still zero.
        ASSERT_NE(transform, nullptr);
        cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(count));
        cmsDeleteTransform(transform);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
    };
    std::vector<std::uint32_t> converted(original.size());
    // A value 0xAARRGGBB lies in little-endian memory as blue, green, red, alpha, hence the BGRA
    // format.
    to_srgb(original.data(), converted.data(), original.size(), TYPE_BGRA_8);
    // A 16-bit image converted in 16 bits, then cut to 8 bits as FreeImage
    // writes it into a 24-bit file.
    std::vector<std::uint32_t> converted_deep(original.size());
    {
        // Works on a copy because source is needed in its 32-bit form further down.
        auto deep = source;
        deep.convert_to_64_bits();
        std::vector<std::uint16_t> samples(original.size() * 4);
        for (int y = 0; y < height; ++y) {
            // data_row gives the rows from the top, so copying them one at a time packs the
            // samples top row first, whatever order or padding the bitmap uses. A pixel is four
            // 16-bit samples, which makes 8 bytes.
            std::memcpy(&samples[static_cast<std::size_t>(y) * width * 4], deep.data_row(y),
                static_cast<std::size_t>(width) * 8);
        }
        std::vector<std::uint16_t> out(samples.size());
        // FreeImage's 16-bit pixels start with red, unlike the 32-bit ones, so the format here is
        // RGBA rather than BGRA.
        to_srgb(samples.data(), out.data(), original.size(), TYPE_RGBA_16);
        for (std::size_t i = 0; i < original.size(); ++i) {
            const std::uint16_t* p = &out[4 * i];
            // Keeps the high byte of each sample without rounding, so 0x12FF becomes 0x12, and
            // packs the result as 0xAARRGGBB like the other reference vectors.
            converted_deep[i] = (std::uint32_t(p[3] >> 8) << 24) | (std::uint32_t(p[0] >> 8) << 16) |
                                (std::uint32_t(p[1] >> 8) << 8) | std::uint32_t(p[2] >> 8);
        }
    }
    int moved = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        moved += (original[i] & 0xFFFFFFu) != (converted[i] & 0xFFFFFFu) ? 1 : 0;
    }
    // Guards the test itself. If the profile hardly changed the pixels, a file written without
    // conversion could pass the comparison. Of the 851 pixels at least 426 must differ.
    ASSERT_GT(moved, static_cast<int>(original.size()) / 2) << "the profile moves the colours";

    struct row
    {
        const char* file;
        bool deep;        // written from a FIT_RGBA16 image
        bool in_srgb;     // the image's profile is the working sRGB
        bool converted;   // the file holds the sRGB colours
        bool alpha;       // the file keeps the alpha channel
        bool has_profile; // the file carries the image's profile
    };
    // The table spans the cases that matter: formats that drop the profile and so need converted
    // colours, formats that carry it and keep the pixels, and sRGB input, which needs no
    // conversion even where the profile is dropped.
    const row rows[] = {
        {"wide.bmp", false, false, true, true, false},
        {"wide.tga", false, false, true, true, false},
        {"deep.bmp", true, false, true, false, false},
        {"wide.png", false, false, false, true, true},
        {"wide.tif", false, false, false, true, true},
        {"deep.tif", true, false, false, true, true},
        {"srgb.bmp", false, true, false, true, false},
    };
    // Removes the global setting when the test is left, also through a failed ASSERT in the loop,
    // so that later tests do not run with this core count.
    struct core_count_reset
    {
        ~core_count_reset() { olv::global_storage<std::string, int>::erase("custom_core_count"); }
    } reset_core_count;
    // The 23 rows do not divide evenly by 2, 3 or 7, so work shared out by rows leaves a remainder
    // in each of these cases.
    for (int cores : {1, 2, 3, 7}) {
        olv::global_storage<std::string, int>::set("custom_core_count", cores);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.file) + ", cores " + std::to_string(cores));
            // Each row starts from a fresh copy, because widening and embedding a profile change
            // the image.
            auto image = source;
            if (r.deep) {
                image.convert_to_64_bits();
                ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
            }
            const std::vector<unsigned char>& profile = r.in_srgb ? srgb : wide;
            embed(image.bitmap, profile);
            const QString file = path(QString::fromLatin1(r.file));
            bool saved = false;
            const captured streams =
                capture([&] { saved = image.image_freeimage::save(file, -1, save_libraries::freeimage, QString()); });
            ASSERT_TRUE(saved);
            EXPECT_EQ(streams.err, "");
            // The image itself is left as it was.
            EXPECT_EQ(record_bytes(image.get_icc_profile()), profile);
            // Only the 32-bit rows are compared: source holds 32-bit pixels, while a deep image
            // was widened above.
            if (!r.deep) {
                EXPECT_EQ(image.get(5, 3).value, source.get(5, 3).value);
            }

            // The type is found from the file's contents, so the file is read as what was really
            // written rather than what its name promises.
            const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.toUtf8().constData(), 0);
            const bitmap_holder back(FreeImage_Load(format, file.toUtf8().constData(), 0));
            ASSERT_NE(back.bitmap, nullptr);
            // FreeImage's PNG reader does not hand over the profile: the
            // iCCP chunk is read instead.
            const std::vector<unsigned char> kept = format == FIF_PNG
                                                        ? olv::png_read_iccp(read_all(file))
                                                        : record_bytes(FreeImage_GetICCProfile(back.bitmap));
            // Where the format drops the profile, the reader must find none at all: colours
            // already converted to sRGB with the wide profile still attached would be converted a
            // second time.
            EXPECT_EQ(kept, r.has_profile ? profile : std::vector<unsigned char>());
            // Brings 24-bit, 32-bit and 16-bit-per-sample files to one layout. FreeImage fills in
            // alpha 255 for a 24-bit source, which is the value expected below where a row's alpha
            // is false.
            const bitmap_holder pixels(FreeImage_ConvertTo32Bits(back.bitmap));
            ASSERT_NE(pixels.bitmap, nullptr);
            ASSERT_EQ(static_cast<int>(FreeImage_GetWidth(pixels.bitmap)), width);
            ASSERT_EQ(static_cast<int>(FreeImage_GetHeight(pixels.bitmap)), height);
            // Binds to one of the three reference vectors without copying it; only the deep BMP
            // uses the 16-bit reference.
            const std::vector<std::uint32_t>& expected =
                !r.converted ? original : r.deep ? converted_deep : converted;
            int worst = 0;
            int alpha_mismatches = 0;
            for (int y = 0; y < height; ++y) {
                const BYTE* line = top_row(pixels.bitmap, y);
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t want = expected[static_cast<std::size_t>(y) * width + x];
                    for (int c = 0; c < 3; ++c) {
                        // Channel c is byte c of the pixel, with blue at 0, and bits 8 * c and up
                        // of the reference value. The largest difference over the whole picture is
                        // kept, which gives one failure with a useful number.
                        worst = std::max(worst, std::abs(int(line[4 * x + c]) - int((want >> (8 * c)) & 0xFF)));
                    }
                    const int alpha = r.alpha ? int(want >> 24) : 0xFF;
                    alpha_mismatches += line[4 * x + 3] != alpha ? 1 : 0;
                }
            }
            // Converted colours may be off by one step through rounding; pixels that should not be
            // converted have to match exactly.
            EXPECT_LE(worst, r.converted ? 1 : 0);
            EXPECT_EQ(alpha_mismatches, 0);
        }
    }
}

// The order of choice is a known format name in any letter case, then the file's ending, then
// unknown. The first part asks the resolver directly, the second confirms through the leading
// bytes of written files that the writer follows it.
TEST_F(save_test, format_resolution)
{
    EXPECT_EQ(olv::save_format_of(QStringLiteral("x.png"), QStringLiteral("JPG")), FIF_JPEG);
    EXPECT_EQ(olv::save_format_of(QStringLiteral("x.png"), QStringLiteral("jpg")), FIF_JPEG);
    EXPECT_EQ(olv::save_format_of(QStringLiteral("x.tif"), QStringLiteral("NOSUCH")), FIF_TIFF);
    EXPECT_EQ(olv::save_format_of(QStringLiteral("x.xyz"), QStringLiteral("NOSUCH")), FIF_UNKNOWN);

    const auto image = pattern_image(8, 8);
    struct format_case
    {
        const char* name;
        const char* format;
        // The first bytes the file must have. "II*" stands for a little-endian TIFF.
        QByteArray magic;
    };
    // The lengths are given explicitly so that just the signature's bytes are compared. "a.png"
    // with JPG shows the name of the format winning over the ending, "g.png" with NOSUCH the way
    // back to the ending.
    const std::vector<format_case> cases = {{"a.png", "JPG", QByteArray("\xFF\xD8", 2)},
        {"b.jpg", "", QByteArray("\xFF\xD8", 2)}, {"c.JPEG", "", QByteArray("\xFF\xD8", 2)},
        {"d.png", "", QByteArray("\x89PNG", 4)}, {"e.tif", "", QByteArray("II*", 3)},
        {"f.bmp", "", QByteArray("BM", 2)}, {"g.png", "NOSUCH", QByteArray("\x89PNG", 4)},
        {"h.dat", "TIFF", QByteArray("II*", 3)}};
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(image.image_freeimage::save(file, -1, save_libraries::freeimage, QString::fromLatin1(c.format)));
        EXPECT_TRUE(read_all(file).startsWith(c.magic));
    }
    const QString unknown = path(QStringLiteral("u.xyz"));
    // With neither a known format nor a known ending the save must fail before it creates a file.
    EXPECT_FALSE(image.image_freeimage::save(unknown, -1, save_libraries::freeimage, QStringLiteral("NOSUCH")));
    EXPECT_FALSE(QFile::exists(unknown));
    // The six-argument form is the same writer.
    const QString six = path(QStringLiteral("six.png"));
    EXPECT_TRUE(image.image_freeimage::save(six, QStringLiteral("JPG"), 90, save_libraries::freeimage, 1, 2));
    EXPECT_TRUE(read_all(six).startsWith(QByteArray("\xFF\xD8", 2)));
}

TEST_F(save_test, file_type_from_the_path)
{
    struct type_case
    {
        const char* path;
        FREE_IMAGE_FORMAT format;
        const char* ending;
    };
    // The ending is what follows the last dot, in lower case: "a.b.c.exr" gives "exr". A name
    // without a dot counts as an ending as a whole, so "PNG" is found to be PNG.
    const std::vector<type_case> cases = {{"/a/b.JPG", FIF_JPEG, "jpg"}, {"x.jfif", FIF_JPEG, "jfif"},
        {"x.tif", FIF_TIFF, "tif"}, {"x.Png", FIF_PNG, "png"}, {"x.vst", FIF_TARGA, "vst"},
        {"x.mj2", FIF_JP2, "mj2"}, {"x.wdp", FIF_JXR, "wdp"}, {"x.abc", FIF_UNKNOWN, "abc"},
        {"PNG", FIF_PNG, "png"}, {"a.b.c.exr", FIF_EXR, "exr"}};
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.path);
        FREE_IMAGE_FORMAT got = FIF_UNKNOWN;
        const captured out = capture([&] { got = olv::FreeImage_get_file_type(QString::fromUtf8(c.path)); });
        EXPECT_EQ(got, c.format);
        // The printed line is compared exactly, including the space before the line break. The
        // number in it is -1 in each of these cases, also where a known format is returned.
        EXPECT_EQ(out.out, std::string("ending: ") + c.ending + " (int)ret: -1 \n");
    }
}

// ---------------------------------------------------------------------------
// The fast PNG path

TEST_F(save_test, fast_path_writes_a_png_whatever_the_ending)
{
    auto image = pattern_image(37, 19);
    const std::vector<unsigned char> profile = srgb_profile();
    embed(image.bitmap, profile);
    const QString file = path(QStringLiteral("fast.jpg"));
    // Both the ending and the format name ask for JPEG; with the fast library neither has a say
    // and the file is a PNG.
    ASSERT_TRUE(image.image_freeimage::save(file, 100, save_libraries::fpng, QStringLiteral("JPEG")));
    const std::vector<std::uint8_t> bytes = bytes_of(file);
    const png_reference::parsed_png png = png_reference::parse_png(bytes);
    ASSERT_TRUE(png.ok) << png.error;
    // fdEC is the private chunk with which fpng marks its own files, so finding it proves that the
    // fast encoder wrote this one and not FreeImage.
    EXPECT_NE(png.find("fdEC"), nullptr);
    EXPECT_EQ(olv::png_read_iccp(read_all(file)), profile);

    // Other readers see true colours: the red and blue bytes were swapped.
    const auto decoded = png_reference::libpng_decode(bytes, 4);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // A sparse grid is enough for this check. Steps of 6 visit rows 0, 6, 12 and 18, so the first
    // and the last row are both included.
    for (int y = 0; y < 19; y += 6) {
        for (int x = 0; x < 37; x += 5) {
            const std::uint32_t v = image.get(x, y).value;
            const std::uint8_t* p = &decoded.pixels[(std::size_t(y) * 37 + x) * 4];
            EXPECT_EQ(p[0], (v >> 16) & 0xFF);
            EXPECT_EQ(p[1], (v >> 8) & 0xFF);
            EXPECT_EQ(p[2], v & 0xFF);
            EXPECT_EQ(p[3], v >> 24);
        }
    }
}

TEST_F(save_test, saved_files_load_back_upright_with_the_same_pixels)
{
    const auto image = pattern_image(23, 17);
    // Covers the fast encoder and FreeImage's PNG and TIFF writers with the same round trip.
    for (const auto& [name, library] : {std::make_pair("fast.png", save_libraries::fpng),
             std::make_pair("plain.png", save_libraries::freeimage), std::make_pair("plain.tif", save_libraries::freeimage)}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name));
        // The last flag turns metadata off, so this compares pixels only and needs no ExifTool.
        ASSERT_TRUE(image.save(file, QString(), 100, library, true, true, true));
        image_unified<image_freeimage> back;
        ASSERT_TRUE(back.load(file, true, false, false));
        ASSERT_EQ(back.width(), 23);
        ASSERT_EQ(back.height(), 17);
        ASSERT_EQ(back.bytes_per_pixel(), 4);
        for (int y = 0; y < 17; ++y) {
            for (int x = 0; x < 23; ++x) {
                // ASSERT stops at the first wrong pixel and names its place; an upside-down file
                // would otherwise report hundreds.
                ASSERT_EQ(back.get(x, y).value, image.get(x, y).value) << x << "," << y;
            }
        }
    }
}

// 50 and 49 stand on the two sides of the threshold: from 50 the encoder uses one pass with a
// fixed header, below it two passes with another header. The pixels must not depend on the choice.
TEST_F(save_test, fast_path_quality_selects_one_or_two_passes)
{
    const auto image = pattern_image(64, 48);
    const QString one = path(QStringLiteral("one.png"));
    const QString two = path(QStringLiteral("two.png"));
    ASSERT_TRUE(image.image_freeimage::save(one, 50, save_libraries::fpng, QString()));
    ASSERT_TRUE(image.image_freeimage::save(two, 49, save_libraries::fpng, QString()));
    const std::vector<std::uint8_t> idat_one = idat_of(bytes_of(one));
    const std::vector<std::uint8_t> idat_two = idat_of(bytes_of(two));
    // Index 60 is read below, so at least 61 bytes are needed.
    ASSERT_GE(idat_one.size(), 61u);
    // One pass: the fixed header of the one-pass coder opens the stream (its
    // last byte shares bits with the data).
    const auto& header = fpng::one_pass_header_rgba;
    EXPECT_TRUE(std::equal(header.begin(), header.end() - 1, idat_one.begin()));
    // Deflate fills bytes from the lowest bit, so the header's remaining bits are the low ones of
    // this byte and the mask cuts off the data above them. With 3 pending bits, for instance, the
    // mask would be 7.
    EXPECT_EQ(idat_one[60] & ((1u << fpng::one_pass_header_rgba_pending_bits) - 1),
        fpng::one_pass_header_rgba_pending_value);
    ASSERT_GE(idat_two.size(), 61u);
    // The header of the two-pass stream must differ from the fixed one; if it matched, quality 49
    // would have taken the one-pass path.
    EXPECT_FALSE(std::equal(header.begin(), header.end() - 1, idat_two.begin()));
    // Both read back to the same pixels.
    const auto a = png_reference::libpng_decode(bytes_of(one), 4);
    const auto b = png_reference::libpng_decode(bytes_of(two), 4);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(save_test, fast_path_refuses_four_gibibytes_without_falling_back)
{
    // A header-only bitmap of 32768 x 32768 32-bit pixels: 4 GiB, which the
    // fast encoder refuses; neither writer may touch the (absent) pixels.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends one PNG chunk: the big-endian data length, the four-letter type, the data and a
    // big-endian CRC.
    const auto chunk = [&png](const char* type, std::vector<std::uint8_t> data) {
        const std::uint32_t n = static_cast<std::uint32_t>(data.size());
        png.insert(png.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        // Taken after the length is written, because the CRC covers the type and the data but not
        // the length.
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0L, &png[start], static_cast<uInt>(png.size() - start)));
        png.insert(png.end(),
            {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    };
    // 0, 0, 0x80, 0 is 32768 in big-endian order, for the width and again for the height, followed
    // by 8 bits per sample and colour type 6. At 4 bytes a pixel that makes 2^32 bytes, one more
    // than 32 bits can express.
    chunk("IHDR", {0, 0, 0x80, 0, 0, 0, 0x80, 0, 8, 6, 0, 0, 0});
    // Only a zlib header without any picture data. The bitmap is loaded for its header alone, so
    // the data is not needed.
    chunk("IDAT", {0x78, 0x01});
    chunk("IEND", {});
    // The stream reads from the vector's own memory, so png must stay alive and unchanged until
    // the stream is closed.
    FIMEMORY* memory = FreeImage_OpenMemory(png.data(), static_cast<DWORD>(png.size()));
    image_unified<image_freeimage> huge;
    // FIF_LOAD_NOPIXELS gives a bitmap with size and depth but no pixel memory, which is how the
    // test gets a 4 GiB picture without allocating it.
    huge.bitmap = FreeImage_LoadFromMemory(FIF_PNG, memory, FIF_LOAD_NOPIXELS);
    FreeImage_CloseMemory(memory);
    ASSERT_NE(huge.bitmap, nullptr);
    ASSERT_EQ(huge.width(), 32768);
    ASSERT_EQ(huge.bytes_per_pixel(), 4);
    const QString file = path(QStringLiteral("huge.png"));
    // Tried through the kind's writer, through the image_unified form at a two-pass quality, and
    // with FreeImage's own writer, which has to refuse a bitmap without pixels too.
    EXPECT_FALSE(huge.image_freeimage::save(file, 100, save_libraries::fpng, QString()));
    EXPECT_FALSE(huge.save(file, QString(), 0, save_libraries::fpng, true, true, true));
    EXPECT_FALSE(huge.image_freeimage::save(file, -1, save_libraries::freeimage, QString()));
    // The refused saves must leave neither a target nor a staging file behind.
    EXPECT_EQ(entries(dir_.path()), QStringList());
}

TEST_F(save_test, fast_path_takes_a_side_of_the_encoders_largest_size)
{
    // 2^24 pixels is the encoder's largest side; one more is refused.
    const QString file = path(QStringLiteral("wide.png"));
    {
        // The inner scope frees this image, 64 MiB of pixels, before the file is read back.
        image_unified<image_freeimage> widest(int(fpng::FPNG_MAX_SUPPORTED_DIM), 1, true);
        ASSERT_EQ(widest.bytes_per_pixel(), 4);
        ASSERT_TRUE(widest.image_freeimage::save(file, 100, save_libraries::fpng, QString()));
    }
    std::vector<std::uint8_t> bytes = bytes_of(file);
    const png_reference::parsed_png png = png_reference::parse_png(bytes);
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_GE(bytes.size(), 24u);
    // The width is at bytes 16 to 19, big-endian, behind the 8-byte signature and the 4-byte
    // length and 4-byte type of IHDR.
    const std::uint32_t width = (std::uint32_t(bytes[16]) << 24) | (std::uint32_t(bytes[17]) << 16) |
                                (std::uint32_t(bytes[18]) << 8) | bytes[19];
    EXPECT_EQ(width, fpng::FPNG_MAX_SUPPORTED_DIM);
    // Gives up the file's bytes before the next large image is allocated.
    bytes.clear();
    bytes.shrink_to_fit();
    // Needed for the last check: the folder must be empty afterwards, so a file found there could
    // only come from the refused save.
    ASSERT_TRUE(QFile::remove(file));

    image_unified<image_freeimage> too_wide(int(fpng::FPNG_MAX_SUPPORTED_DIM) + 1, 1, true);
    ASSERT_EQ(too_wide.bytes_per_pixel(), 4);
    EXPECT_FALSE(too_wide.image_freeimage::save(file, 100, save_libraries::fpng, QString()));
    EXPECT_EQ(entries(dir_.path()), QStringList());
}

// ---------------------------------------------------------------------------
// The kinds

TEST_F(save_test, simple_kinds_and_crossbreed_write_their_pixel_formats)
{
    const int w = 13;
    const int h = 7;
    image_unified<olv::image_simple<1, unsigned char>> mask(w, h, true);
    image_unified<olv::image_simple<3, unsigned char>> rgb(w, h, true);
    image_unified<olv::image_simple<4, unsigned char>> rgba(w, h, true);
    for (int i = 0; i < w * h; ++i) {
        // Wraps at 256, so pixel 7 is 259 - 256 = 3. As 37 is odd, the 91 values are all different
        // and a misplaced pixel is noticed.
        mask.data[i] = static_cast<unsigned char>(i * 37);
        rgb.data[3 * i] = static_cast<unsigned char>(i);
        rgb.data[3 * i + 1] = static_cast<unsigned char>(i * 3);
        rgb.data[3 * i + 2] = static_cast<unsigned char>(255 - i);
        // Alpha 0x80, red i, green i * 5 modulo 256 and blue 9. For i = 52 green is 260 - 256 = 4
        // and the value is 0x80340409. Copied into memory on a little-endian machine it gives the
        // bytes blue, green, red, alpha.
        const std::uint32_t v = 0x80000000u | (std::uint32_t(i) << 16) | (std::uint32_t(i * 5 & 0xFF) << 8) | 9u;
        std::memcpy(rgba.data + 4 * i, &v, 4);
    }
    image_unified<olv::image_crossbreed> cross = rgba.to_crossbreed();

    const QString mask_file = path(QStringLiteral("mask.png"));
    // The fast library is asked for, but a one-channel image still has to come out as an 8-bit
    // grey or palette PNG, as checked below.
    ASSERT_TRUE(mask.save(mask_file, QStringLiteral("PNG"), 100, save_libraries::fpng, true, true, true));
    const std::vector<std::uint8_t> mask_bytes = bytes_of(mask_file);
    const ihdr_facts mf = ihdr_of(mask_bytes);
    EXPECT_EQ(mf.bit_depth, 8);
    // Grey (0) and palette (3) are both accepted, because either can hold the mask's values
    // exactly; the decoded pixels settle whether it does.
    EXPECT_TRUE(mf.colour_type == 0 || mf.colour_type == 3) << mf.colour_type;
    const auto md = png_reference::libpng_decode(mask_bytes, 3);
    ASSERT_TRUE(md.ok) << md.error;
    // Decoded to RGB, a grey pixel has equal channels, so both red and blue must match the mask's
    // byte.
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(md.pixels[3 * i], mask.data[i]) << i;
        ASSERT_EQ(md.pixels[3 * i + 2], mask.data[i]) << i;
    }

    const QString rgb_file = path(QStringLiteral("rgb.png"));
    ASSERT_TRUE(rgb.save(rgb_file, QString(), 100, save_libraries::freeimage, false, false, true));
    // Colour type 2 is true colour without alpha: three channels must not gain a fourth on the
    // way.
    EXPECT_EQ(ihdr_of(bytes_of(rgb_file)).colour_type, 2);
    const auto rd = png_reference::libpng_decode(bytes_of(rgb_file), 3);
    ASSERT_TRUE(rd.ok) << rd.error;
    // Compared without any reordering, so the three-channel kind keeps its bytes in the order red,
    // green, blue.
    EXPECT_EQ(std::vector<std::uint8_t>(rgb.data, rgb.data + 3 * w * h), rd.pixels);

    // Both images hold the same pixels, so the same expectations apply to the four-channel kind
    // and to the crossbreed made from it.
    for (const bool crossbreed : {false, true}) {
        SCOPED_TRACE(crossbreed);
        const QString file = path(crossbreed ? QStringLiteral("cross.png") : QStringLiteral("rgba.png"));
        ASSERT_TRUE(crossbreed ? cross.save(file, QStringLiteral("PNG"), 100, save_libraries::fpng, true, true, true)
                               : rgba.save(file, QStringLiteral("PNG"), 100, save_libraries::fpng, true, true, true));
        EXPECT_EQ(ihdr_of(bytes_of(file)).colour_type, 6);
        const auto d = png_reference::libpng_decode(bytes_of(file), 4);
        ASSERT_TRUE(d.ok) << d.error;
        for (int i = 0; i < w * h; ++i) {
            const std::uint8_t* s = rgba.data + 4 * i;
            const std::uint8_t* p = &d.pixels[4 * std::size_t(i)];
            // The source bytes are blue, green, red, alpha and the decoded ones red, green, blue,
            // alpha, which is why indices 0 and 2 are crossed.
            ASSERT_TRUE(p[0] == s[2] && p[1] == s[1] && p[2] == s[0] && p[3] == s[3]) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Metadata through the real ExifTool

TEST_F(save_test, new_tags_mark_the_picture_upright_with_its_size)
{
    // The last three arguments of save are followed through three combinations. The first flag
    // copies the image's tags, the second marks the picture as upright, and the third leaves out
    // metadata altogether; the size tags are written unless the third is set.
    auto image = pattern_image(24, 16);
    // FileName is a trap: ExifTool renames a file when that tag is written. The checks below make
    // sure that the file stays at its path.
    image.exif_tags = {{QStringLiteral("Artist"), QStringLiteral("Ann Example")},
        {QStringLiteral("Orientation"), QStringLiteral("Rotate 90 CW")},
        {QStringLiteral("FileName"), QStringLiteral("elsewhere.jpg")}};

    const QString copied = path(QStringLiteral("copied.jpg"));
    ASSERT_TRUE(image.save(copied, QString(), 95, save_libraries::freeimage, true, true, false));
    auto tags = exiftool_cli(copied, {QStringLiteral("ExifImageWidth"), QStringLiteral("ExifImageHeight"),
                                          QStringLiteral("Orientation"), QStringLiteral("Artist")});
    EXPECT_EQ(tags[QStringLiteral("ExifImageWidth")], QStringLiteral("24"));
    EXPECT_EQ(tags[QStringLiteral("ExifImageHeight")], QStringLiteral("16"));
    // The picture's pixels are as they should be shown, so the copied "Rotate 90 CW" must give way
    // to 1, the value for upright.
    EXPECT_EQ(tags[QStringLiteral("Orientation")], QStringLiteral("1"));
    EXPECT_EQ(tags[QStringLiteral("Artist")], QStringLiteral("Ann Example"));
    EXPECT_TRUE(QFile::exists(copied)); // not renamed
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("elsewhere.jpg"))));
    // ExifTool keeps a copy under this name unless it is told to overwrite the original.
    EXPECT_FALSE(QFile::exists(copied + QStringLiteral("_original")));

    const QString fresh = path(QStringLiteral("fresh.jpg"));
    // Without the copy and without the upright mark only the size is written, so Orientation and
    // Artist must be missing.
    ASSERT_TRUE(image.save(fresh, QString(), 95, save_libraries::freeimage, false, false, false));
    tags = exiftool_cli(fresh, {QStringLiteral("ExifImageWidth"), QStringLiteral("Orientation"),
                                   QStringLiteral("Artist")});
    EXPECT_EQ(tags[QStringLiteral("ExifImageWidth")], QStringLiteral("24"));
    EXPECT_EQ(tags.count(QStringLiteral("Orientation")), 0u);
    EXPECT_EQ(tags.count(QStringLiteral("Artist")), 0u);

    const QString none = path(QStringLiteral("none.jpg"));
    // The third flag wins over the other two, which are both set here.
    ASSERT_TRUE(image.save(none, QString(), 95, save_libraries::freeimage, true, true, true));
    tags = exiftool_cli(none, {QStringLiteral("ExifImageWidth"), QStringLiteral("Artist")});
    EXPECT_EQ(tags.count(QStringLiteral("ExifImageWidth")), 0u);
    EXPECT_EQ(tags.count(QStringLiteral("Artist")), 0u);
}

TEST_F(save_test, a_turned_photo_keeps_its_tags_and_is_marked_upright)
{
    // A photo 20 x 12 whose camera was turned: "Rotate 90 CW".
    const QString photo = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(pattern_image(20, 12).image_freeimage::save(photo, 90, save_libraries::freeimage, QString()));
    QProcess tagger;
    // -n makes ExifTool take 6 as a raw value, and -overwrite_original keeps it from leaving a
    // backup, which the file list at the end of the test would show.
    tagger.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                 QStringLiteral("-n"), QStringLiteral("-Orientation=6"),
                                                 QStringLiteral("-Make=Example Cameras"), QStringLiteral("-Artist=Ann"),
                                                 QStringLiteral("-ExifImageWidth=20"),
                                                 QStringLiteral("-ExifImageHeight=12"), photo});
    ASSERT_TRUE(tagger.waitForFinished(60000));
    ASSERT_EQ(tagger.exitCode(), 0);

    // Loaded upright, with the photo's tags.
    image_unified<image_freeimage> turned;
    ASSERT_TRUE(turned.load(photo, false, false, true));
    // Loading turns the pixels, so 20 x 12 becomes 12 x 20, but the tag map still has the
    // orientation as stored. Saving the map unchanged would make viewers turn the picture a second
    // time.
    ASSERT_EQ(turned.exif_tags[QStringLiteral("Orientation")], QStringLiteral("Rotate 90 CW"));
    ASSERT_EQ(turned.width(), 12);
    ASSERT_EQ(turned.height(), 20);

    const QString out = path(QStringLiteral("upright.jpg"));
    ASSERT_TRUE(turned.save(out, QString(), 95, save_libraries::freeimage, true, true, false));
    auto tags = exiftool_cli(out, {QStringLiteral("ExifImageWidth"), QStringLiteral("ExifImageHeight"),
                                      QStringLiteral("Orientation"), QStringLiteral("Make"),
                                      QStringLiteral("Artist")});
    // The photo's own size tags said 20 x 12. The saved ones must come from the turned image,
    // while Make and Artist are taken over as they were.
    EXPECT_EQ(tags[QStringLiteral("ExifImageWidth")], QStringLiteral("12"));
    EXPECT_EQ(tags[QStringLiteral("ExifImageHeight")], QStringLiteral("20"));
    EXPECT_EQ(tags[QStringLiteral("Orientation")], QStringLiteral("1"));
    EXPECT_EQ(tags[QStringLiteral("Make")], QStringLiteral("Example Cameras"));
    EXPECT_EQ(tags[QStringLiteral("Artist")], QStringLiteral("Ann"));
    // The pixels are the upright ones.
    FIBITMAP* back = FreeImage_Load(FIF_JPEG, out.toUtf8().constData(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(back), 12u);
    EXPECT_EQ(FreeImage_GetHeight(back), 20u);
    FreeImage_Unload(back);
    // The complete list also rules out backups and staging files.
    EXPECT_EQ(entries(dir_.path()),
        (QStringList{QStringLiteral("photo.jpg"), QStringLiteral("upright.jpg")}));
}

// Some tag names are also ExifTool options that read from or create other files. The test puts
// such names into a photo, saves it with its tags copied, and checks that no other file was read
// or made while an ordinary tag still arrives.
TEST_F(save_test, a_photos_own_tag_names_never_act_as_options_or_on_files)
{
    // A file the user can read, with a known Artist, and files to import.
    const QString other = path(QStringLiteral("other.jpg"));
    ASSERT_TRUE(pattern_image(8, 8).image_freeimage::save(other, 90, save_libraries::freeimage, QString()));
    QProcess tagger;
    tagger.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                 QStringLiteral("-Artist=Artist of another file"), other});
    ASSERT_TRUE(tagger.waitForFinished(60000));
    ASSERT_EQ(tagger.exitCode(), 0);
    const QString json = path(QStringLiteral("values.json"));
    ASSERT_TRUE(write_file(json, QByteArray("[{\"SourceFile\":\"*\",\"Copyright\":\"from a JSON file\"}]\n")));
    const QString csv = path(QStringLiteral("values.csv"));
    ASSERT_TRUE(write_file(csv, QByteArray("SourceFile,Credit\n*,from a CSV file\n")));
    // The link targets lie in a folder of their own, which must still be empty at the end.
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    const QString hard = links.filePath(QStringLiteral("hard.jpg"));
    const QString sym = links.filePath(QStringLiteral("sym.jpg"));

    // A photo whose PNG text keywords ExifTool reports as tags of those names.
    QImage picture(12, 8, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 160));
    picture.setText(QStringLiteral("TagsFromFile"), other);
    picture.setText(QStringLiteral("Json"), json);
    picture.setText(QStringLiteral("Csv"), csv);
    picture.setText(QStringLiteral("HardLink"), hard);
    picture.setText(QStringLiteral("SymLink"), sym);
    picture.setText(QStringLiteral("Title"), QStringLiteral("The photo's own title"));
    const QString photo = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(picture.save(photo, "PNG"));

    image_unified<image_freeimage> image;
    ASSERT_TRUE(image.load(photo, false, false, true));
    for (const char* name : {"TagsFromFile", "Json", "Csv", "HardLink", "SymLink", "Title"}) {
        // Confirms that the names really reached the tag map; otherwise the checks after the save
        // would pass without testing anything.
        ASSERT_EQ(image.exif_tags.count(QString::fromLatin1(name)), 1u) << name;
    }

    const QString out = path(QStringLiteral("out.jpg"));
    ASSERT_TRUE(image.save(out, QString(), 95, save_libraries::freeimage, true, true, false));
    const auto tags = exiftool_cli(out, {QStringLiteral("Artist"), QStringLiteral("Copyright"),
                                            QStringLiteral("Credit"), QStringLiteral("Title"),
                                            QStringLiteral("ExifImageWidth")});
    EXPECT_EQ(tags.count(QStringLiteral("Artist")), 0u);
    EXPECT_EQ(tags.count(QStringLiteral("Copyright")), 0u);
    EXPECT_EQ(tags.count(QStringLiteral("Credit")), 0u);
    // An ordinary tag of the same photo must still be copied, so leaving out all the tags would
    // not pass. The count comes first because the map is const and at() throws for a missing name.
    EXPECT_EQ(tags.count(QStringLiteral("Title")) ? tags.at(QStringLiteral("Title")) : QString(),
        QStringLiteral("The photo's own title"));
    EXPECT_EQ(tags.count(QStringLiteral("ExifImageWidth")) ? tags.at(QStringLiteral("ExifImageWidth")) : QString(),
        QStringLiteral("12"));
    EXPECT_FALSE(QFileInfo::exists(hard));
    // isSymLink looks at the link itself, so it would also notice a link whose target does not
    // exist.
    EXPECT_FALSE(QFileInfo(sym).isSymLink());
    EXPECT_TRUE(QDir(links.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    EXPECT_EQ(entries(dir_.path()), (QStringList{QStringLiteral("other.jpg"), QStringLiteral("out.jpg"),
                                         QStringLiteral("photo.png"), QStringLiteral("values.csv"),
                                         QStringLiteral("values.json")}));
}

// Tags the camera and GPS tags of the metadata tests into a file, with
// EXIF orientation 6 ("Rotate 90 CW").
void tag_camera_and_place(const QString& file)
{
    QProcess tagger;
    // EXIF stores latitude and longitude without a sign and gives the hemisphere in the Ref tags,
    // so both parts are written.
    tagger.start(QStringLiteral("exiftool"),
        {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
            QStringLiteral("-Orientation=6"), QStringLiteral("-Make=Example Cameras"),
            QStringLiteral("-Model=Field 7"), QStringLiteral("-GPSLatitude=48.5"),
            QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-GPSLongitude=11.25"),
            QStringLiteral("-GPSLongitudeRef=E"), file});
    // A failed ASSERT in this helper returns from the helper only; the calling test continues,
    // marked as failed.
    ASSERT_TRUE(tagger.waitForFinished(60000));
    ASSERT_EQ(tagger.exitCode(), 0) << tagger.readAllStandardError().toStdString();
}

// The saved TIFF reads back with Qt and FreeImage at the image's size with
// its pixels (32-bit, opaque), marked upright with the camera and GPS tags.
void expect_tiff_of(const image_unified<image_freeimage>& image, const QString& tif)
{
    // The pixel comparisons below read 32-bit values, so a deep image has to be converted before
    // this is called.
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    const int w = image.width();
    const int h = image.height();

    const QImage qt(tif);
    ASSERT_FALSE(qt.isNull()) << "Qt cannot read the TIFF";
    ASSERT_EQ(qt.width(), w);
    ASSERT_EQ(qt.height(), h);
    // Brings whatever format Qt chose for the file to 0xAARRGGBB, the same layout as the image's
    // values.
    const QImage argb = qt.convertToFormat(QImage::Format_ARGB32);
    int qt_mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Mismatches are counted rather than asserted one by one, which gives a single failure
            // and a hint of how much is wrong.
            qt_mismatches += argb.pixel(x, y) != image.get(x, y).value ? 1 : 0;
        }
    }
    EXPECT_EQ(qt_mismatches, 0);

    // The file has the sRGB profile and an EXIF directory, which FreeImage's
    // reader only takes safely with the EXIF pointer hidden, as the image
    // model hands it over.
    const QByteArray hidden = olv::tiff_with_exif_pointer_hidden(read_all(tif));
    // An empty result would mean there is nothing to hand to FreeImage's reader.
    ASSERT_FALSE(hidden.isEmpty());
    // FreeImage's parameter is not const, hence the cast. The stream refers to the memory of
    // hidden, which therefore has to live until the stream is closed.
    FIMEMORY* stream =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(hidden.constData())), DWORD(hidden.size()));
    ASSERT_NE(stream, nullptr);
    FIBITMAP* back = FreeImage_LoadFromMemory(FIF_TIFF, stream, 0);
    FreeImage_CloseMemory(stream);
    ASSERT_NE(back, nullptr) << "FreeImage cannot read the TIFF";
    EXPECT_EQ(record_bytes(FreeImage_GetICCProfile(back)), record_bytes(image.get_icc_profile()));
    EXPECT_EQ(FreeImage_GetWidth(back), unsigned(w));
    EXPECT_EQ(FreeImage_GetHeight(back), unsigned(h));
    ASSERT_EQ(FreeImage_GetBPP(back), 32u);
    int freeimage_mismatches = 0;
    // The size checks above do not stop the function, so the sizes are tested again before rows
    // are read by the image's dimensions.
    if (FreeImage_GetWidth(back) == unsigned(w) && FreeImage_GetHeight(back) == unsigned(h)) {
        for (int y = 0; y < h; ++y) {
            // FreeImage numbers its scan lines from the bottom, so the picture's row y is line h -
            // 1 - y.
            const auto* row = reinterpret_cast<const std::uint32_t*>(FreeImage_GetScanLine(back, h - 1 - y));
            for (int x = 0; x < w; ++x) {
                freeimage_mismatches += row[x] != image.get(x, y).value ? 1 : 0;
            }
        }
    }
    FreeImage_Unload(back);
    EXPECT_EQ(freeimage_mismatches, 0);

    // The FreeImage kind reads it back the same, with the profile intact.
    image_freeimage reloaded;
    // The ASSERT leaves only the lambda if loading fails; the size assertions that follow then
    // stop the function.
    const captured streams = capture([&] { ASSERT_TRUE(reloaded.load(tif)); });
    ASSERT_EQ(reloaded.width(), w);
    ASSERT_EQ(reloaded.height(), h);
    EXPECT_EQ(record_bytes(reloaded.get_icc_profile()), record_bytes(image.get_icc_profile())) << streams.out;
    int reloaded_mismatches = 0;
    for (int y = 0; y < h; ++y) {
        // data_row counts from the top, unlike FreeImage's scan lines above, so y is used as it
        // is.
        const auto* row = reinterpret_cast<const std::uint32_t*>(reloaded.data_row(y));
        for (int x = 0; x < w; ++x) {
            reloaded_mismatches += row[x] != image.get(x, y).value ? 1 : 0;
        }
    }
    EXPECT_EQ(reloaded_mismatches, 0);

    auto tags = exiftool_cli(tif,
        {QStringLiteral("ImageWidth"), QStringLiteral("ImageHeight"), QStringLiteral("BitsPerSample"),
            QStringLiteral("Orientation"), QStringLiteral("Make"), QStringLiteral("Model"),
            QStringLiteral("GPSLatitude"), QStringLiteral("GPSLongitude"), QStringLiteral("ExifImageWidth")});
    EXPECT_EQ(tags[QStringLiteral("ImageWidth")], QString::number(w));
    EXPECT_EQ(tags[QStringLiteral("ImageHeight")], QString::number(h));
    // Four samples of 8 bits describe the pixels written here. Values taken over from a source
    // photo, such as "16 16 16", would make the file unreadable or wrong.
    EXPECT_EQ(tags[QStringLiteral("BitsPerSample")], QStringLiteral("8 8 8 8"));
    EXPECT_EQ(tags[QStringLiteral("ExifImageWidth")], QString::number(w));
    EXPECT_EQ(tags[QStringLiteral("Orientation")], QStringLiteral("1"));
    EXPECT_EQ(tags[QStringLiteral("Make")], QStringLiteral("Example Cameras"));
    EXPECT_EQ(tags[QStringLiteral("Model")], QStringLiteral("Field 7"));
    // GPS positions are stored as fractions, so they are compared with a small tolerance instead
    // of as text.
    EXPECT_NEAR(tags[QStringLiteral("GPSLatitude")].toDouble(), 48.5, 1e-6);
    EXPECT_NEAR(tags[QStringLiteral("GPSLongitude")].toDouble(), 11.25, 1e-6);
}

TEST_F(save_test, a_turned_jpeg_saved_as_tiff_with_its_tags_is_a_sound_tiff)
{
    const QString photo = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(pattern_image(20, 12).image_freeimage::save(photo, 90, save_libraries::freeimage, QString()));
    // Leaves the JPEG marked as turned, with the camera and GPS tags that expect_tiff_of looks for
    // in the TIFF.
    tag_camera_and_place(photo);

    image_unified<image_freeimage> turned;
    ASSERT_TRUE(turned.load(photo, false, false, true));
    ASSERT_EQ(turned.width(), 12);
    ASSERT_EQ(turned.height(), 20);
    // The source's own layout is in the map: the save must not write it.
    ASSERT_EQ(turned.exif_tags[QStringLiteral("ImageWidth")], QStringLiteral("20"));

    const QString tif = path(QStringLiteral("upright.tif"));
    // Tags are copied, the picture is marked upright and metadata is on, which is the combination
    // expect_tiff_of expects.
    ASSERT_TRUE(turned.save(tif, QString(), 100, save_libraries::freeimage, true, true, false));
    expect_tiff_of(turned, tif);
}

TEST_F(save_test, a_turned_sixteen_bit_tiff_saved_as_eight_bit_tiff_is_a_sound_tiff)
{
    // A 16-bit RGB TIFF, 20 x 12 as stored.
    const QString source = path(QStringLiteral("deep.tif"));
    {
        FIBITMAP* deep = FreeImage_AllocateT(FIT_RGB16, 20, 12);
        ASSERT_NE(deep, nullptr);
        for (int y = 0; y < 12; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(deep, y));
            for (int x = 0; x < 20; ++x) {
                // The largest values are 19 * 3000 = 57000 for red, 11 * 5000 = 55000 for green
                // and 60000 for blue, so none overflows 16 bits.
                row[x].red = WORD(x * 3000);
                row[x].green = WORD(y * 5000);
                row[x].blue = WORD(60000 - x * 1000);
            }
        }
        const bool written = save(deep, FIF_TIFF, source);
        // Unloaded before the result is asserted, so a failed write does not leak the bitmap.
        FreeImage_Unload(deep);
        ASSERT_TRUE(written);
    }
    tag_camera_and_place(source);

    image_unified<image_freeimage> turned;
    ASSERT_TRUE(turned.load(source, false, false, true));
    ASSERT_EQ(turned.width(), 12);
    ASSERT_EQ(turned.height(), 20);
    // Eight bytes are four 16-bit channels: the three-channel TIFF has gained an alpha channel on
    // loading.
    ASSERT_EQ(turned.bytes_per_pixel(), 8);
    ASSERT_EQ(turned.exif_tags[QStringLiteral("BitsPerSample")], QStringLiteral("16 16 16"));
    // Changes the pixels only. The tag map keeps the file's BitsPerSample of "16 16 16", which no
    // longer fits what will be written.
    turned.convert_to_32_bits();
    ASSERT_EQ(turned.bytes_per_pixel(), 4);

    const QString tif = path(QStringLiteral("upright.tif"));
    ASSERT_TRUE(turned.save(tif, QString(), 100, save_libraries::freeimage, true, true, false));
    expect_tiff_of(turned, tif);
}

// Layout tags describe how the source file stored its pixels and would contradict the new file.
// They are recognised with a group prefix ("IFD0:") or a trailing "#" as well, but by the whole
// name: "ImageWidthNote" stays, and so does "ExifImageWidth".
TEST(save_metadata, pixel_layout_tags_are_left_out)
{
    const olv::exif_tag_map tags = {{QStringLiteral("ImageWidth"), QStringLiteral("20")},
        {QStringLiteral("IFD0:ImageHeight"), QStringLiteral("12")},
        {QStringLiteral("BitsPerSample#"), QStringLiteral("16 16 16")},
        {QStringLiteral("StripOffsets"), QStringLiteral("8")}, {QStringLiteral("RowsPerStrip"), QStringLiteral("12")},
        {QStringLiteral("PhotometricInterpretation"), QStringLiteral("RGB")},
        {QStringLiteral("YCbCrSubSampling"), QStringLiteral("YCbCr4:2:0 (2 2)")},
        {QStringLiteral("ExtraSamples"), QStringLiteral("Unassociated Alpha")},
        {QStringLiteral("Make"), QStringLiteral("Example Cameras")},
        {QStringLiteral("GPS:GPSLatitude"), QStringLiteral("48.5")},
        {QStringLiteral("ExifImageWidth"), QStringLiteral("20")},
        {QStringLiteral("ImageWidthNote"), QStringLiteral("kept: another tag")}};
    const olv::exif_tag_map kept = olv::detail::without_pixel_layout_tags(tags);
    const olv::exif_tag_map expected = {{QStringLiteral("Make"), QStringLiteral("Example Cameras")},
        {QStringLiteral("GPS:GPSLatitude"), QStringLiteral("48.5")},
        {QStringLiteral("ExifImageWidth"), QStringLiteral("20")},
        {QStringLiteral("ImageWidthNote"), QStringLiteral("kept: another tag")}};
    EXPECT_EQ(kept, expected);
}

// The commands to the ExifTool worker hold one argument per line, so a path with a line break
// needs special handling. The test wants the tags written where that works and the pixels kept
// where it does not.
TEST_F(save_test, path_with_line_breaks_gets_pixels_and_tags)
{
    const auto image = pattern_image(9, 6);
    const QString file = path(QStringLiteral("line\nbreak\r.jpg"));
    ASSERT_TRUE(image.save(file, QString(), 90, save_libraries::freeimage, false, true, false));
    const auto tags = exiftool_cli(file, {QStringLiteral("ExifImageWidth"), QStringLiteral("Orientation")});
    EXPECT_EQ(tags.count(QStringLiteral("ExifImageWidth")) ? tags.at(QStringLiteral("ExifImageWidth")) : QString(),
        QStringLiteral("9"));
    EXPECT_EQ(tags.count(QStringLiteral("Orientation")) ? tags.at(QStringLiteral("Orientation")) : QString(),
        QStringLiteral("1"));

    // A path the worker will not pass: the pixels are still written.
    const QString refused = path(QStringLiteral("cost$\n@.jpg"));
    // Returns true although this path is not passed on for tagging: missing metadata does not turn
    // a written picture into a failed save.
    ASSERT_TRUE(image.save(refused, QString(), 90, save_libraries::freeimage, false, true, false));
    EXPECT_TRUE(read_all(refused).startsWith(QByteArray("\xFF\xD8", 2)));
}

// The name that ExifTool would give its backup may already belong to a file of the user. That file
// must survive with and without a metadata step.
TEST_F(save_test, a_backup_name_the_user_already_had_is_kept)
{
    const auto image = pattern_image(6, 6);
    const QString file = path(QStringLiteral("kept.png"));
    const QString backup = file + QStringLiteral("_original");
    for (const bool no_metadata : {true, false}) {
        SCOPED_TRACE(no_metadata);
        // Written again for each round, so the second check does not depend on what the first save
        // did.
        ASSERT_TRUE(write_file(backup, QByteArray("user data")));
        ASSERT_TRUE(image.save(file, QString(), -1, save_libraries::freeimage, true, true, no_metadata));
        EXPECT_EQ(read_all(backup), QByteArray("user data"));
    }
    EXPECT_EQ(entries(dir_.path()), (QStringList{QStringLiteral("kept.png"), QStringLiteral("kept.png_original")}));
}

TEST_F(save_test, exiftool_absent_still_saves)
{
    // Both ways to the program are closed: the configured path does not exist and PATH leads
    // nowhere.
    env_.set("OLV_EXIFTOOL", olv_test::build_path(QStringLiteral("no/such/exiftool")).toLocal8Bit());
    env_.set("PATH", "/nonexistent");
    const auto image = pattern_image(6, 4);
    const QString file = path(QStringLiteral("absent.png"));
    // Metadata is requested and cannot be written, yet the save counts as successful because the
    // pixels are on disk.
    EXPECT_TRUE(image.save(file, QString(), -1, save_libraries::fpng, true, true, false));
    EXPECT_TRUE(read_all(file).startsWith("\x89PNG"));
}

// ---------------------------------------------------------------------------
// What is sent to ExifTool, and failures (the stand-in records every command)

class save_stand_in_test : public olv_test::stand_in_test
{
};

TEST_F(save_stand_in_test, exact_tags_without_a_copy)
{
    auto image = pattern_image(5, 3);
    image.exif_tags = {{QStringLiteral("Artist"), QStringLiteral("A")}};
    const QString file = path(QStringLiteral("exact.png"));
    ASSERT_TRUE(image.save(file, QString(), -1, save_libraries::freeimage, false, true, false));
    const QByteArray sent = input_log();
    // The whole write command: the path, the in-place options and exactly these three tags.
    EXPECT_TRUE(sent.contains(file.toUtf8() +
                              "\n-overwrite_original_in_place\n-m\n-ExifImageHeight=3\n-ExifImageWidth=5\n"
                              "-Orientation#=1\n\n-execute"))
        << sent.constData();
    EXPECT_FALSE(sent.contains("Artist"));

    // reset_orientation on a copied map without "Orientation" still writes it;
    // "Orientation" itself is not sent.
    image.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    ASSERT_TRUE(image.save(file, QString(), -1, save_libraries::freeimage, true, true, false));
    // The log grows from save to save; cutting off the part already seen leaves the second command
    // alone.
    const QByteArray second = input_log().mid(sent.size());
    EXPECT_TRUE(second.contains("-m\n-Artist=A\n-ExifImageHeight=3\n-ExifImageWidth=5\n-Orientation#=1\n\n-execute"))
        << second.constData();
    // "-Orientation#=1" sets the raw number, while "-Orientation=" would send the old text from
    // the map as well and leave two settings for one tag.
    EXPECT_FALSE(second.contains("-Orientation="));
}

// Goes through the reasons for a save to fail before a file is in place. In each case the existing
// files must stay as they are and ExifTool must not be contacted.
TEST_F(save_stand_in_test, failures_write_nothing_and_ask_nothing)
{
    // No pixels.
    image_unified<image_freeimage> empty;
    // An image of size 0 x 0 counts as having no pixels, just like one that was never given a
    // bitmap.
    image_unified<olv::image_simple<1, unsigned char>> zero(0, 0, true);
    const QString nothing = path(QStringLiteral("nothing.png"));
    EXPECT_FALSE(empty.save(nothing, QString(), -1, save_libraries::freeimage, true, true, false));
    EXPECT_FALSE(zero.save(nothing, QString(), -1, save_libraries::freeimage, true, true, false));
    EXPECT_FALSE(QFile::exists(nothing));

    const auto image = pattern_image(8, 8);
    // Remembered before the failing saves, to compare with afterwards.
    const auto top_left = image.get(0, 0).value;

    // A folder that cannot take files (a file stands where the folder would).
    ASSERT_TRUE(write_file(path(QStringLiteral("plain")), QByteArray("x")));
    const QString inside = path(QStringLiteral("plain/a.png"));
    EXPECT_FALSE(image.save(inside, QString(), -1, save_libraries::freeimage, true, true, false));
    // Tried with the second library too, so both writers are covered for a target that cannot be
    // created.
    EXPECT_FALSE(image.save(inside, QString(), 100, save_libraries::fpng, true, true, false));
    EXPECT_EQ(image.get(0, 0).value, top_left); // turned back after the failure

    // Unknown format and ending, through FreeImage and through Qt.
    const QString user_file = path(QStringLiteral("user.xyz"));
    ASSERT_TRUE(write_file(user_file, QByteArray("precious")));
    ASSERT_TRUE(write_file(user_file + QStringLiteral("_original"), QByteArray("backup")));
    EXPECT_FALSE(image.save(user_file, QStringLiteral("NOSUCH"), -1, save_libraries::freeimage, true, true, false));
    image_unified<olv::image_simple<3, unsigned char>> rgb(4, 4, true);
    EXPECT_FALSE(rgb.save(user_file, QString(), -1, save_libraries::freeimage, true, true, true));
    // The format is rejected before the target or the backup name is touched, so both files keep
    // their contents.
    EXPECT_EQ(read_all(user_file), QByteArray("precious"));
    EXPECT_EQ(read_all(user_file + QStringLiteral("_original")), QByteArray("backup"));

    // Tagging comes after the pixels are written, so a save without pixels must not have sent a
    // command.
    EXPECT_TRUE(input_log().isEmpty()) << input_log().constData();
    // Staging files have ".saving-" in their names; none may be left by the failed saves.
    EXPECT_EQ(entries(dir_.path()).filter(QStringLiteral(".saving-")), QStringList());
}

TEST_F(save_stand_in_test, a_replaced_file_keeps_its_permissions)
{
    const auto image = pattern_image(4, 4);
    const QString file = path(QStringLiteral("perm.png"));
    ASSERT_TRUE(write_file(file, QByteArray("old")));
    // Readable by the group but not by others. A newly created file would commonly be readable by
    // others as well, so the difference shows whether the old permissions were carried over.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(image.save(file, QString(), -1, save_libraries::freeimage, true, true, true));
    EXPECT_TRUE(read_all(file).startsWith("\x89PNG"));
    // Of the three bits looked at, only the group's read permission may be set; the other two
    // would be signs of default permissions.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
        QFile::ReadGroup);
    // Through a symbolic link: the link stays and its target is replaced.
    const QString link = path(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(file, link));
    ASSERT_TRUE(image.save(link, QString(), 100, save_libraries::fpng, true, true, true));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The first save used FreeImage and the second the fast encoder. Finding fpng's chunk in the
    // file behind the link proves that the save through the link replaced that file.
    EXPECT_NE(png_reference::parse_png(bytes_of(file)).find("fdEC"), nullptr);
}

} // namespace
