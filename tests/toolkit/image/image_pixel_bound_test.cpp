// The image decoder program's pixel limit and header checks: pictures above
// the limit are refused from their header with their declared size, those at
// the limit decode, PNM and TGA files whose header declares more pixels than
// the file can hold are refused before a pixel is decoded, and the limit a
// machine gets from its memory opens a 150-megapixel photo on 16 GB.

#include "olv/image/image_decode.h"
#include "../../support/test_paths.h"

#include "../../support/large_png.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint64_t gibibyte = std::uint64_t(1) << 30;

using olv_test::png_declaring;

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TGA header of width x height: image type (2 uncompressed RGB, 10 its
// run-length form), 24 bits a pixel, then body.
QByteArray tga_declaring(int type, int width, int height, const QByteArray& body)
{
    QByteArray header(18, '\0');
    header[2] = char(type);
    header[12] = char(width & 0xFF);
    header[13] = char(width >> 8);
    header[14] = char(height & 0xFF);
    header[15] = char(height >> 8);
    header[16] = 24;
    return header + body;
}

// The bytes of image written by FreeImage in format with flags.
QByteArray freeimage_bytes(const QImage& image, FREE_IMAGE_FORMAT format, int flags, int bpp)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(const_cast<BYTE*>(argb.constBits()), argb.width(), argb.height(),
        argb.bytesPerLine(), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    FIBITMAP* converted = bpp == 8 ? FreeImage_ConvertToGreyscale(bitmap) : FreeImage_ConvertTo24Bits(bitmap);
    FIMEMORY* memory = FreeImage_OpenMemory();
    QByteArray out;
    if (converted != nullptr && FreeImage_SaveToMemory(format, converted, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        out = QByteArray(reinterpret_cast<const char*>(data), int(size));
    }
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(converted);
    FreeImage_Unload(bitmap);
    return out;
}

// The corpus's small camera raw file (a 16 x 16 DNG, little-endian) with
// the sides in its first directory set to width x height.
QByteArray dng_declaring(quint16 width, quint16 height)
{
    QByteArray dng = file_bytes(olv_test::source_path(QStringLiteral("fuzz/corpus/freeimage_load/tiny_bayer.dng")));
    if (dng.size() < 8) {
        return QByteArray();
    }
    const auto u16 = [&dng](int at) { return int(quint8(dng[at])) | int(quint8(dng[at + 1])) << 8; };
    const int directory = u16(4) | u16(6) << 16;
    const int entries = u16(directory);
    for (int i = 0; i < entries; ++i) {
        const int entry = directory + 2 + 12 * i;
        const int tag = u16(entry);
        if (tag == 256 || tag == 257) {
            const quint16 side = tag == 256 ? width : height;
            dng[entry + 8] = char(side & 0xFF);
            dng[entry + 9] = char(side >> 8);
            dng[entry + 10] = 0;
            dng[entry + 11] = 0;
        }
    }
    return dng;
}

struct decode_result
{
    bool decoded = false;
    olv::image_decoded out;
    std::string error;
    olv::image_decode_failure failure = olv::image_decode_failure::none;
};

// memory_limit: the decoder program's address space (0: the application's
// limit for the file).
decode_result decode(const QByteArray& bytes, std::uint64_t pixel_limit, std::size_t memory_limit = 0)
{
    decode_result r;
    const std::string program = olv::find_image_decoder(r.error);
    EXPECT_FALSE(program.empty()) << r.error;
    r.decoded = olv::decode_in_image_decoder(program, bytes.constData(), std::size_t(bytes.size()), -1,
        olv::decoder_time_limits{std::chrono::seconds(120), std::chrono::seconds(480)},
        memory_limit != 0 ? memory_limit : olv::image_decoder_memory_limit(std::size_t(bytes.size())), pixel_limit,
        r.out, r.error, r.failure);
    return r;
}

TEST(image_pixel_bound_rule, from_the_machines_memory)
{
    // Half the memory at 32 bytes a pixel, never below 150 megapixels.
    EXPECT_EQ(olv::image_pixel_limit_for(0), olv::image_pixel_limit_floor);
    EXPECT_EQ(olv::image_pixel_limit_for(4 * gibibyte), olv::image_pixel_limit_floor);
    EXPECT_EQ(olv::image_pixel_limit_for(16 * gibibyte), 268435456u);
    EXPECT_EQ(olv::image_pixel_limit_for(64 * gibibyte), 1073741824u);
    EXPECT_LT(olv::image_pixel_limit_for(64 * gibibyte), std::uint64_t(40000) * 40000);
    // What is set replaces the machine's figure until it is set back to 0.
    const std::uint64_t machine = olv::image_pixel_limit();
    EXPECT_GE(machine, olv::image_pixel_limit_floor);
    olv::set_image_pixel_limit(1234);
    EXPECT_EQ(olv::image_pixel_limit(), 1234u);
    olv::set_image_pixel_limit(0);
    EXPECT_EQ(olv::image_pixel_limit(), machine);
    EXPECT_EQ(olv::image_megapixels(1600000000, true), 1600u);
    EXPECT_EQ(olv::image_megapixels(150000001, true), 151u);
    EXPECT_EQ(olv::image_megapixels(150999999, false), 150u);
}

// Every row is decided from the header: refused ones never reach their
// pixels. The decoder program gets less address space than any large
// refused row's pixels would take, so that a refusal after decoding would
// end in an out-of-memory failure instead of the refusal checked.
TEST(image_pixel_bound, crafted_headers_are_refused_before_the_pixels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr std::uint64_t limit = 10000000; // 10 megapixels
    // Below the pixels of 20000 x 20000 grey (400 MB) and of every larger row.
    constexpr std::size_t refused_rows_memory = std::size_t(384) << 20;
    const QString at_limit = dir.filePath("at_limit.png");
    ASSERT_TRUE(olv_test::write_black_png(at_limit, 1000, 10000));
    const QString over_limit = dir.filePath("over_limit.png");
    ASSERT_TRUE(olv_test::write_black_png(over_limit, 1001, 10000));

    QByteArray pgm_263 = "P5\n32767 32767\n255\n";
    pgm_263 += QByteArray(263 - pgm_263.size(), '\x7F');
    ASSERT_EQ(pgm_263.size(), 263);
    QByteArray pgm_text = "P2\n1000 1000\n255\n";
    pgm_text += QByteArray(4000, ' ').replace(' ', "1 ");

    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(qRgb(10, 200, 30));

    struct row
    {
        const char* name;
        QByteArray bytes;
        std::uint64_t limit;
        bool decodes;
        std::uint64_t refused_width; // a refusal for the pixel count: the declared size
        std::uint64_t refused_height;
        const char* error_part;
    };
    const row rows[] = {
        {"PNG of 40000 x 40000", png_declaring(40000, 40000), limit, false, 40000, 40000, "(1600 megapixels)"},
        {"PNG of 20000 x 20000", png_declaring(20000, 20000), limit, false, 20000, 20000, "(400 megapixels)"},
        {"PNG at the limit", file_bytes(at_limit), limit, true, 0, 0, ""},
        {"PNG one column beyond the limit", file_bytes(over_limit), limit, false, 1001, 10000,
            "the picture is 1001 x 10000 (11 megapixels), more than the 10 megapixels allowed"},
        {"PGM header bomb of 75 bytes", file_bytes(olv_test::source_path(QStringLiteral("tests/data/images/pgm_header_bomb.pgm"))),
            0, false, 0, 0, "declares a picture of 3565 x 53565"},
        {"PGM of 263 bytes declaring 32767 x 32767", pgm_263, 0, false, 0, 0, "declares a picture of 32767 x 32767"},
        {"text PGM with too few samples", pgm_text, 0, false, 0, 0, "declares a picture of 1000 x 1000"},
        {"TGA rows that cannot fit", tga_declaring(2, 20000, 20000, QByteArray(100, '\0')), 0, false, 0, 0,
            "declares a picture of 20000 x 20000"},
        {"TGA runs that cannot fit", tga_declaring(10, 20000, 20000, QByteArray(100, '\0')), 0, false, 0, 0,
            "declares a picture of 20000 x 20000"},
        {"TGA above the limit", tga_declaring(2, 2000, 1000, QByteArray(6000000, '\0')), 1000000, false, 2000, 1000,
            "the picture is 2000 x 1000 (2 megapixels), more than the 1 megapixels allowed"},
        {"camera raw declaring 20000 x 20000", dng_declaring(20000, 20000), limit, false, 20000, 20000,
            "(400 megapixels)"},
        {"small camera raw", dng_declaring(16, 16), limit, true, 0, 0, ""},
        {"small raw PGM", freeimage_bytes(small, FIF_PGMRAW, 0, 8), limit, true, 0, 0, ""},
        {"small text PPM", freeimage_bytes(small, FIF_PPM, 0, 24), limit, true, 0, 0, ""},
        {"small TGA", freeimage_bytes(small, FIF_TARGA, 0, 24), limit, true, 0, 0, ""},
        {"small run-length TGA", freeimage_bytes(small, FIF_TARGA, TARGA_SAVE_RLE, 24), limit, true, 0, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.bytes.isEmpty());
        decode_result result = decode(r.bytes, r.limit, r.decodes ? 0 : refused_rows_memory);
        EXPECT_EQ(result.decoded, r.decodes) << result.error;
        if (r.decodes) {
            EXPECT_EQ(result.failure, olv::image_decode_failure::none);
            continue;
        }
        EXPECT_EQ(result.failure, olv::image_decode_failure::refused) << result.error;
        EXPECT_NE(result.error.find(r.error_part), std::string::npos) << result.error;
        EXPECT_EQ(result.out.refused_width, r.refused_width);
        EXPECT_EQ(result.out.refused_height, r.refused_height);
        EXPECT_EQ(result.out.pixels, nullptr);
    }
}

// A 150-megapixel photo (15000 x 10000) decodes under the limit a 16 GB
// machine gets.
TEST(image_pixel_bound, a_150_megapixel_photo_decodes_on_16_gb)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("medium_format.png");
    ASSERT_TRUE(olv_test::write_black_png(path, 15000, 10000));
    const decode_result result = decode(file_bytes(path), olv::image_pixel_limit_for(16 * gibibyte));
    ASSERT_TRUE(result.decoded) << result.error;
    EXPECT_EQ(result.out.width, 15000u);
    EXPECT_EQ(result.out.height, 10000u);
}

} // namespace
