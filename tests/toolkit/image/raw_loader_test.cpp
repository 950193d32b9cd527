// Camera-raw loading through LibRaw into FreeImage bitmaps, on small
// uncompressed DNG files written by the tests themselves (no camera files
// are used).

#include "freeimage_fixtures.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/raw_decode.h"
#include "olv/image/raw_loader.h"

#include <FreeImage.h>
#include <QByteArray>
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

// ---- a minimal little-endian DNG writer

class tiff_writer
{
public:
    enum type : std::uint16_t { BYTE_T = 1, ASCII_T = 2, SHORT_T = 3, LONG_T = 4, RATIONAL_T = 5, UNDEF_T = 7,
        SRATIONAL_T = 10 };

    void add(std::uint16_t tag, type t, std::uint32_t count, std::vector<unsigned char> payload)
    {
        entries_.push_back({tag, t, count, std::move(payload)});
    }
    void shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values)
    {
        std::vector<unsigned char> p;
        for (std::uint16_t v : values) {
            put16(p, v);
        }
        add(tag, SHORT_T, std::uint32_t(values.size()), p);
    }
    void longs(std::uint16_t tag, const std::vector<std::uint32_t>& values)
    {
        std::vector<unsigned char> p;
        for (std::uint32_t v : values) {
            put32(p, v);
        }
        add(tag, LONG_T, std::uint32_t(values.size()), p);
    }
    void bytes(std::uint16_t tag, const std::vector<unsigned char>& values, type t = BYTE_T)
    {
        add(tag, t, std::uint32_t(values.size()), values);
    }
    void ascii(std::uint16_t tag, const std::string& text)
    {
        std::vector<unsigned char> p(text.begin(), text.end());
        p.push_back(0);
        add(tag, ASCII_T, std::uint32_t(p.size()), p);
    }
    // Rationals with denominator 10000.
    void rationals(std::uint16_t tag, const std::vector<double>& values, bool is_signed)
    {
        std::vector<unsigned char> p;
        for (double v : values) {
            put32(p, std::uint32_t(std::int32_t(std::lround(v * 10000.0))));
            put32(p, 10000u);
        }
        add(tag, is_signed ? SRATIONAL_T : RATIONAL_T, std::uint32_t(values.size()), p);
    }

    // The file: header, the pixel strip, then IFD0 and the out-of-line
    // values. The tag for the strip offset is filled in here.
    QByteArray build(const std::vector<unsigned char>& strip)
    {
        std::vector<unsigned char> out = {'I', 'I', 42, 0};
        const std::uint32_t strip_offset = 8;
        const std::uint32_t ifd_offset = std::uint32_t(8 + strip.size() + (strip.size() & 1));
        put32(out, ifd_offset);
        out.insert(out.end(), strip.begin(), strip.end());
        if (strip.size() & 1) {
            out.push_back(0);
        }
        longs(273, {strip_offset});
        std::sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) { return a.tag < b.tag; });

        std::uint32_t extra = ifd_offset + 2 + std::uint32_t(entries_.size()) * 12 + 4;
        std::vector<unsigned char> extra_bytes;
        put16(out, std::uint16_t(entries_.size()));
        for (const entry& e : entries_) {
            put16(out, e.tag);
            put16(out, e.t);
            put32(out, e.count);
            if (e.payload.size() <= 4) {
                std::vector<unsigned char> inline_value = e.payload;
                inline_value.resize(4, 0);
                out.insert(out.end(), inline_value.begin(), inline_value.end());
            } else {
                put32(out, extra + std::uint32_t(extra_bytes.size()));
                extra_bytes.insert(extra_bytes.end(), e.payload.begin(), e.payload.end());
                if (extra_bytes.size() & 1) {
                    extra_bytes.push_back(0);
                }
            }
        }
        put32(out, 0);
        out.insert(out.end(), extra_bytes.begin(), extra_bytes.end());
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
    }

    static void put16(std::vector<unsigned char>& p, std::uint16_t v)
    {
        p.push_back(static_cast<unsigned char>(v & 0xFF));
        p.push_back(static_cast<unsigned char>(v >> 8));
    }
    static void put32(std::vector<unsigned char>& p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            p.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
        }
    }

private:
    struct entry
    {
        std::uint16_t tag;
        std::uint16_t t;
        std::uint32_t count;
        std::vector<unsigned char> payload;
    };
    std::vector<entry> entries_;
};

struct dng_options
{
    int width = 48;
    int height = 32;
    // Sample of the CFA site at (x, y), y counted from the top; the pattern
    // is R G / G B.
    std::function<std::uint16_t(int x, int y)> sample = [](int, int) { return std::uint16_t(20000); };
    std::vector<unsigned char> icc_profile;
    // 1: a colour CFA raw; 0: a one-sample linear (monochrome) DNG.
    bool cfa = true;
};

// An uncompressed 16-bit DNG. The colour matrix is the XYZ to linear sRGB
// matrix, so the "camera" sees sRGB primaries, and the as-shot white is
// neutral.
QByteArray make_dng(const dng_options& o)
{
    std::vector<unsigned char> strip;
    strip.reserve(std::size_t(o.width) * std::size_t(o.height) * 2);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            tiff_writer::put16(strip, o.sample(x, y));
        }
    }
    tiff_writer w;
    w.longs(254, {0});
    w.longs(256, {std::uint32_t(o.width)});
    w.longs(257, {std::uint32_t(o.height)});
    w.shorts(258, {16});
    w.shorts(259, {1});
    w.shorts(262, {std::uint16_t(o.cfa ? 32803 : 34892)});
    w.ascii(271, "Olvtest");
    w.ascii(272, "CFA fixture");
    w.shorts(274, {1});
    w.shorts(277, {1});
    w.longs(278, {std::uint32_t(o.height)});
    w.longs(279, {std::uint32_t(strip.size())});
    w.shorts(284, {1});
    if (o.cfa) {
        w.shorts(33421, {2, 2});
        w.bytes(33422, {0, 1, 1, 2});
    }
    if (!o.icc_profile.empty()) {
        w.bytes(34675, o.icc_profile, tiff_writer::UNDEF_T);
    }
    w.bytes(50706, {1, 4, 0, 0});
    w.bytes(50707, {1, 1, 0, 0});
    w.ascii(50708, "Olvtest CFA fixture");
    if (o.cfa) {
        w.bytes(50710, {0, 1, 2});
        w.shorts(50711, {1});
    }
    w.longs(50717, {65535});
    if (o.cfa) {
        w.rationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}, true);
        w.rationals(50728, {1.0, 1.0, 1.0}, false);
        w.shorts(50778, {21});
    }
    return w.build(strip);
}

using fixtures::bitmap_holder;

FIBITMAP* decode(const QByteArray& bytes, int flags, std::string* err = nullptr)
{
    FIBITMAP* dib = nullptr;
    const fixtures::captured streams =
        fixtures::capture([&] { dib = olv::libraw_load_from_memory(bytes.constData(), std::size_t(bytes.size()), flags); });
    if (err != nullptr) {
        *err = streams.err;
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
    o.width = 48;
    o.height = 32;
    // Bright upper half, dark lower half, grey at every CFA site.
    o.sample = [](int, int y) { return std::uint16_t(y < 16 ? 40000 : 4000); };
    std::string err;
    bitmap_holder dib(decode(make_dng(o), 0x140, &err));
    ASSERT_NE(dib.bitmap, nullptr) << err;
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(FreeImage_GetImageType(dib.bitmap), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetBPP(dib.bitmap), 48u);
    EXPECT_EQ(FreeImage_GetWidth(dib.bitmap), 48u);
    EXPECT_EQ(FreeImage_GetHeight(dib.bitmap), 32u);

    // Away from the edge between the halves the picture is flat and grey:
    // the top in FreeImage's order is the last scan line.
    const FIRGB16 top = pixel_from_top(dib.bitmap, 24, 4);
    const FIRGB16 bottom = pixel_from_top(dib.bitmap, 24, 27);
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

TEST(RawLoaderDecode, DngWithoutProfileHasNoneAndEmbeddedProfileIsCarried)
{
    dng_options o;
    {
        bitmap_holder dib(decode(make_dng(o), 0x140));
        ASSERT_NE(dib.bitmap, nullptr);
        EXPECT_TRUE(fixtures::record_bytes(FreeImage_GetICCProfile(dib.bitmap)).empty());
    }
    o.icc_profile = fixtures::linear_rgb_profile();
    bitmap_holder dib(decode(make_dng(o), 0x140));
    ASSERT_NE(dib.bitmap, nullptr);
    EXPECT_EQ(fixtures::record_bytes(FreeImage_GetICCProfile(dib.bitmap)), o.icc_profile);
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

TEST(RawLoaderDecode, RefusedBytesGiveNullAndOneErrorLine)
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
        EXPECT_NE(err.find("LibRaw could not decode the raw image"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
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

std::uint16_t noisy_sample(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Brighter upper half, so that the row order shows.
    return std::uint16_t((y < 16 ? 30000 : 6000) + (h % 6000));
}

TEST(RawLoaderImage, DngLoadsAsRgba16WithTheFlagsNoiseReduction)
{
    dng_options o;
    o.sample = noisy_sample;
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
        ASSERT_EQ(image.width(), 48);
        ASSERT_EQ(image.height(), 32);

        // Row 0 is the top row; the pixels are LibRaw's output with FBDD
        // noise reduction 2 and threshold 150, alpha opaque.
        bool same = true;
        bool opaque = true;
        for (int y = 0; y < 32; ++y) {
            const auto* row = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, y));
            for (int x = 0; x < 48; ++x) {
                const FIRGB16 want = pixel_from_top(expected.bitmap, x, y);
                same = same && row[x].red == want.red && row[x].green == want.green && row[x].blue == want.blue;
                opaque = opaque && row[x].alpha == 65535;
            }
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(opaque);
        const auto* top = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, 4));
        const auto* bottom = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(image.bitmap, 27));
        EXPECT_GT(top[24].green, 2 * bottom[24].green);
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
