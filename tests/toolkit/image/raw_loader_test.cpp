// Camera-raw loading through LibRaw, on small uncompressed DNG files written
// by the tests themselves (no camera files are used): the image decoder
// program's LibRaw step called in this process, and loading through the
// program.

#include "freeimage_fixtures.h"
#include "support/dng_fixture.h"
#include "support/decoder_fakes.h"
#include "../../support/test_paths.h"

#include "olv/image/image_freeimage.h"
#include "tools/image_decoder/raw_decode_in_process.h"

#include <FreeImage.h>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using dng_fixture::dng_options;
using dng_fixture::make_dng;
using fixtures::bitmap_holder;

// The image decoder program's LibRaw step in this process, its picture as a
// FIT_RGB16 bitmap in FreeImage's row order (the bottom row first), as the
// program hands it on; null, with LibRaw's reason in err, when it refuses.
FIBITMAP* decode(const QByteArray& bytes, int flags, std::string* err = nullptr)
{
    olv::raw_decoded decoded;
    std::string error;
    if (!olv::libraw_decode_in_process(bytes.constData(), std::size_t(bytes.size()), flags, decoded, error)) {
        if (err != nullptr) {
            *err = error;
        }
        return nullptr;
    }
    FIBITMAP* dib = FreeImage_AllocateT(FIT_RGB16, int(decoded.width), int(decoded.height));
    if (dib == nullptr) {
        return nullptr;
    }
    const std::size_t row_bytes = decoded.width * 6;
    for (std::size_t y = 0; y < decoded.height; ++y) {
        std::memcpy(FreeImage_GetScanLine(dib, int(decoded.height - 1 - y)), decoded.rgb16 + y * row_bytes, row_bytes);
    }
    return dib;
}

// Pixel (x, y) of a FIT_RGB16 bitmap, y counted from the top of the picture.
FIRGB16 pixel_from_top(FIBITMAP* dib, int x, int y)
{
    const auto* row = reinterpret_cast<const FIRGB16*>(fixtures::top_row(dib, y));
    return row[x];
}

std::vector<std::uint16_t> all_samples(FIBITMAP* dib)
{
    std::vector<std::uint16_t> samples;
    const unsigned w = FreeImage_GetWidth(dib);
    const unsigned h = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(FreeImage_GetScanLine(dib, int(y)));
        samples.insert(samples.end(), row, row + std::size_t(w) * 3);
    }
    return samples;
}

// ---- decoding

TEST(RawLoaderDecode, DngDecodesToRgb16InFreeImageRowOrder)
{
    dng_options o;
    o.width = 96;
    o.height = 64;
    // Bright upper half, dark lower half, grey at every CFA site.
    o.sample = [](int, int y) { return std::uint16_t(y < 32 ? 40000 : 4000); };
    std::string err;
    bitmap_holder dib(decode(make_dng(o), 0x140, &err));
    ASSERT_NE(dib.bitmap, nullptr) << err;
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(FreeImage_GetImageType(dib.bitmap), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetBPP(dib.bitmap), 48u);
    EXPECT_EQ(FreeImage_GetWidth(dib.bitmap), 96u);
    EXPECT_EQ(FreeImage_GetHeight(dib.bitmap), 64u);

    // Away from the edge between the halves the picture is flat and grey:
    // the top in FreeImage's order is the last scan line.
    const FIRGB16 top = pixel_from_top(dib.bitmap, 48, 8);
    const FIRGB16 bottom = pixel_from_top(dib.bitmap, 48, 55);
    EXPECT_GT(int(top.green), 4 * int(bottom.green));
    EXPECT_GT(int(bottom.green), 0);
    for (const FIRGB16& p : {top, bottom}) {
        EXPECT_NEAR(p.red, p.green, p.green / 20 + 2);
        EXPECT_NEAR(p.blue, p.green, p.green / 20 + 2);
    }
    // Linear output: the halves keep their tenfold ratio (within rounding
    // and the demosaicing of the nearby edge).
    EXPECT_NEAR(double(top.green) / double(bottom.green), 10.0, 0.5);
}

TEST(RawLoaderDecode, CameraProfileOfTheFileIsNeverEmbedded)
{
    // LibRaw's pixels are sRGB; the profile of the file describes the
    // camera's input and must not travel with them.
    dng_options o;
    bitmap_holder plain(decode(make_dng(o), 0x140));
    o.icc_profile = fixtures::linear_rgb_profile();
    bitmap_holder profiled(decode(make_dng(o), 0x140));
    ASSERT_NE(plain.bitmap, nullptr);
    ASSERT_NE(profiled.bitmap, nullptr);
    EXPECT_TRUE(fixtures::record_bytes(FreeImage_GetICCProfile(plain.bitmap)).empty());
    EXPECT_TRUE(fixtures::record_bytes(FreeImage_GetICCProfile(profiled.bitmap)).empty());
    EXPECT_EQ(all_samples(plain.bitmap), all_samples(profiled.bitmap));
}

TEST(RawLoaderDecode, NoiseReductionFlagsReachLibRaw)
{
    dng_options o;
    // A noisy mid-grey: a fixed pseudo-random pattern.
    o.sample = [](int x, int y) {
        std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return std::uint16_t(12000 + (h % 8000));
    };
    const QByteArray dng = make_dng(o);
    bitmap_holder plain(decode(dng, 0));
    bitmap_holder plain_again(decode(dng, 0));
    bitmap_holder wavelet(decode(dng, 0x200));
    bitmap_holder fbdd(decode(dng, 0x40));
    ASSERT_NE(plain.bitmap, nullptr);
    ASSERT_NE(plain_again.bitmap, nullptr);
    ASSERT_NE(wavelet.bitmap, nullptr);
    ASSERT_NE(fbdd.bitmap, nullptr);
    // Decoding is deterministic; each noise reduction changes the result.
    EXPECT_EQ(all_samples(plain.bitmap), all_samples(plain_again.bitmap));
    EXPECT_NE(all_samples(plain.bitmap), all_samples(wavelet.bitmap));
    EXPECT_NE(all_samples(plain.bitmap), all_samples(fbdd.bitmap));
}

TEST(RawLoaderDecode, RefusedBytesGiveNullAndLibRawsReason)
{
    const dng_options o;
    const QByteArray dng = make_dng(o);
    QByteArray truncated_header = dng.left(6);
    QByteArray not_raw("this is not a camera raw file at all, just some text bytes");
    const std::vector<QByteArray> cases = {QByteArray(), truncated_header, not_raw, QByteArray(4096, '\0')};
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        std::string err;
        FIBITMAP* dib = decode(bytes, 0x140, &err);
        EXPECT_EQ(dib, nullptr);
        if (dib != nullptr) {
            FreeImage_Unload(dib);
        }
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

TEST(RawLoaderDecode, DamagedDngNeverCrashes)
{
    // Cuts and byte flips of a valid file either decode to a bitmap of a
    // sane shape or are refused.
    dng_options o;
    o.sample = [](int x, int y) { return std::uint16_t((x * 997 + y * 131) % 60000); };
    const QByteArray dng = make_dng(o);
    std::vector<QByteArray> damaged;
    for (int cut : {16, 100, 1000, 3000, dng.size() - 40, dng.size() - 1}) {
        damaged.push_back(dng.left(cut));
    }
    // Byte flips in the header and across the directory (tags, types,
    // counts, offsets) and the values after it.
    const auto* raw = reinterpret_cast<const unsigned char*>(dng.constData());
    const int ifd = int(raw[4] | (raw[5] << 8) | (raw[6] << 16) | (raw[7] << 24));
    std::vector<int> positions = {2, 4, 5};
    for (int at = ifd; at < dng.size(); at += 23) {
        positions.push_back(at);
    }
    for (int at : positions) {
        QByteArray flipped = dng;
        flipped[at] = char(flipped[at] ^ 0xA5);
        damaged.push_back(flipped);
    }
    for (const QByteArray& bytes : damaged) {
        FIBITMAP* dib = decode(bytes, 0x140);
        if (dib != nullptr) {
            EXPECT_EQ(FreeImage_GetImageType(dib), FIT_RGB16);
            EXPECT_GT(FreeImage_GetWidth(dib), 0u);
            EXPECT_GT(FreeImage_GetHeight(dib), 0u);
            FreeImage_Unload(dib);
        }
    }
}

} // namespace


namespace {

// ---- loading through the FreeImage-backed image

TEST(RawLoaderImage, DngLoadsAsRgba16WithTheFlagsNoiseReduction)
{
    dng_options o;
    o.sample = dng_fixture::noisy_halves;
    const QByteArray dng = make_dng(o);
    bitmap_holder expected(decode(dng, 0x140));
    bitmap_holder without_noise_reduction(decode(dng, 0));
    ASSERT_NE(expected.bitmap, nullptr);
    ASSERT_NE(without_noise_reduction.bitmap, nullptr);
    ASSERT_NE(all_samples(expected.bitmap), all_samples(without_noise_reduction.bitmap));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("shot.dng"));
    ASSERT_TRUE(fixtures::write_file(file, dng));

    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file);
        olv::image_freeimage image;
        bool loaded = false;
        const fixtures::captured streams =
            fixtures::capture([&] { loaded = from_file ? image.load(file) : image.loadFromData(dng); });
        ASSERT_TRUE(loaded) << streams.err;
        EXPECT_EQ(streams.err.find("LibRaw could not"), std::string::npos) << streams.err;
        ASSERT_NE(image.bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
        ASSERT_EQ(image.width(), 96);
        ASSERT_EQ(image.height(), 64);

        // Row 0 is the top row; the pixels are LibRaw's output with FBDD
        // noise reduction 2 and threshold 150, alpha opaque.
        bool same = true;
        bool opaque = true;
        for (int y = 0; y < 64; ++y) {
            const auto* row = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, y));
            for (int x = 0; x < 96; ++x) {
                const FIRGB16 want = pixel_from_top(expected.bitmap, x, y);
                same = same && row[x].red == want.red && row[x].green == want.green && row[x].blue == want.blue;
                opaque = opaque && row[x].alpha == 65535;
            }
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(opaque);
        const auto* top = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, 8));
        const auto* bottom = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, 55));
        EXPECT_GT(top[48].green, 2 * bottom[48].green);
    }
}

TEST(RawLoaderImage, EmbeddedCameraProfileChangesNothingAndTheImageIsSrgb)
{
    // Coloured patches, so that a transform through the camera profile
    // (linear primaries, unlike sRGB's curve) would show.
    dng_options o;
    o.sample = [](int x, int y) {
        const int site = (y % 2) * 2 + (x % 2); // R G / G B
        const int patch = (x / 16 + y / 16) % 3;
        static const std::uint16_t levels[3][4] = {
            {30000, 9000, 9000, 3000}, {4000, 26000, 26000, 7000}, {8000, 12000, 12000, 33000}};
        return levels[patch][site];
    };
    const QByteArray plain = make_dng(o);
    o.icc_profile = fixtures::linear_rgb_profile();
    const QByteArray profiled = make_dng(o);

    olv::image_freeimage expected;
    olv::image_freeimage image;
    const fixtures::captured streams = fixtures::capture([&] {
        ASSERT_TRUE(expected.loadFromData(plain));
        ASSERT_TRUE(image.loadFromData(profiled));
    });
    ASSERT_NE(image.bitmap, nullptr) << streams.err;
    ASSERT_EQ(image.width(), expected.width());
    ASSERT_EQ(image.height(), expected.height());
    ASSERT_EQ(FreeImage_GetImageType(image.bitmap), FIT_RGBA16);
    // The same colours, sample for sample: the profile in the file changes
    // nothing in the decode.
    int mismatches = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* a = reinterpret_cast<const FIRGBA16*>(image.data_row(y));
        const auto* b = reinterpret_cast<const FIRGBA16*>(expected.data_row(y));
        for (int x = 0; x < image.width(); ++x) {
            mismatches += a[x].red != b[x].red || a[x].green != b[x].green || a[x].blue != b[x].blue ||
                                  a[x].alpha != b[x].alpha
                              ? 1
                              : 0;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Both carry the built-in sRGB profile, not the camera's, and their
    // transforms to sRGB give the same colours (the pixels as they are).
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    EXPECT_TRUE(fixtures::same_profile_ignoring_date(fixtures::record_bytes(image.get_icc_profile()), srgb));
    EXPECT_TRUE(fixtures::same_profile_ignoring_date(fixtures::record_bytes(expected.get_icc_profile()), srgb));
    ASSERT_NE(image.icc_profile_transform, nullptr);
    ASSERT_NE(expected.icc_profile_transform, nullptr);
    const std::uint16_t in[8] = {12000, 30000, 50000, 65535, 40000, 3000, 20000, 65535};
    std::uint16_t out[8] = {};
    std::uint16_t out_expected[8] = {};
    cmsDoTransform(image.icc_profile_transform, in, out, 2);
    cmsDoTransform(expected.icc_profile_transform, in, out_expected, 2);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(out[c], out_expected[c]) << c;
        if (c % 4 != 3) {
            EXPECT_NEAR(out[c], in[c], 64) << c;
        }
    }
}

TEST(RawLoaderImage, WhatLibRawRefusesGoesToFreeImagesRawReader)
{
    // A one-sample (monochrome) DNG: LibRaw opens it, but its processed image
    // has one colour, which the direct path does not take.
    dng_options o;
    o.cfa = false;
    const QByteArray mono = make_dng(o);
    {
        FIMEMORY* stream = FreeImage_OpenMemory(
            reinterpret_cast<BYTE*>(const_cast<char*>(mono.constData())), DWORD(mono.size()));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(FreeImage_GetFileTypeFromMemory(stream, 0), FIF_RAW);
        FreeImage_CloseMemory(stream);
    }
    // Bytes that no reader recognises, named as a raw file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("broken.raw"));
    ASSERT_TRUE(fixtures::write_file(garbage, QByteArray(2048, '\x5a')));

    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file);
        olv::image_freeimage image;
        bool loaded = true;
        const fixtures::captured streams =
            fixtures::capture([&] { loaded = from_file ? image.load(garbage) : image.loadFromData(mono); });
        // One line from the direct path, then FreeImage's reader has its go
        // (it cannot read these either): a clean failure.
        const std::size_t ours = streams.err.find("LibRaw could not decode the raw image");
        ASSERT_NE(ours, std::string::npos) << streams.err;
        EXPECT_EQ(streams.err.find("LibRaw could not", ours + 1), std::string::npos) << streams.err;
        if (!from_file) {
            // FreeImage's reader tried after the direct path and refused.
            EXPECT_NE(streams.err.find("FreeImage Error (fif=34", ours), std::string::npos) << streams.err;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.bitmap, nullptr);
        EXPECT_FALSE(bool(image));
    }
}

} // namespace


namespace {

// ---- failures of the image decoder program on camera raw

TEST(RawLoaderDecoderFailure, LibRawsCrashFileIsReadAsTheTiffItIs)
{
    // LibRaw dies with SIGSEGV on this file when it is handed the bytes
    // (fuzz/library_findings/). FreeImage names it TIFF, and the image
    // decoder program gives LibRaw only what FreeImage names camera raw: the
    // photo loader reads it with the TIFF reader, and LibRaw never sees it.
    const QString path = olv_test::source_path(QStringLiteral("fuzz/library_findings/raw_decode/libraw_cfa_pattern_segv.dng"));
    ASSERT_TRUE(QFileInfo::exists(path));
    olv::image_freeimage image;
    bool loaded = false;
    const fixtures::captured streams = fixtures::capture([&] { loaded = image.load(path); });
    EXPECT_TRUE(loaded) << image.load_error().toStdString() << streams.err;
    ASSERT_TRUE(bool(image));
    EXPECT_EQ(image.width(), 16);
    EXPECT_EQ(image.height(), 16);
    EXPECT_EQ(streams.err.find("LibRaw"), std::string::npos) << streams.err;
}

// The photo loader decodes camera raw in the image decoder program, LibRaw
// first and FreeImage's raw reader for what LibRaw refuses: when the program
// crashes or replies wrongly, the loader gives one error line and no reader
// runs in this process.
TEST(RawLoaderDecoderFailure, ThePhotoLoaderGivesOneErrorLineWhenTheDecoderFails)
{
    const QByteArray dng = make_dng(dng_options());
    decoder_fakes::fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    struct row
    {
        const char* name;
        QByteArray bytes;
        std::string program;
        QString error;
    };
    const std::vector<row> table = {
        {"the program crashes", dng, fakes.program(QStringLiteral("segv"), "kill -SEGV $$"),
            QStringLiteral("the image decoder stopped with signal 11 (Segmentation fault)")},
        {"no reply", dng, fakes.program(QStringLiteral("silent"), "exit 0"),
            QStringLiteral("the image decoder's reply is malformed (0 bytes, shorter than its header)")},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.program.empty());
        const decoder_fakes::scoped_image_decoder decoder(r.program);
        olv::image_freeimage image;
        bool loaded = true;
        const fixtures::captured streams = fixtures::capture([&] { loaded = image.loadFromData(r.bytes); });
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(bool(image));
        EXPECT_EQ(image.load_error(), r.error);
        const std::string line = "Can't load image: " + r.error.toStdString() + ".\n";
        EXPECT_NE(streams.err.find(line), std::string::npos) << streams.err;
        EXPECT_EQ(streams.err.find("FreeImage's raw reader"), std::string::npos) << streams.err;
    }
}

} // namespace
