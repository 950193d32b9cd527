// Fast PNG decoder: result codes of crafted files, round trips through the
// encoder, hand-made streams checked against libpng, the lookup tables, and a
// deterministic mutation run over valid files.

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include "support/png_codec_reference.h"
#include "support/png_decoder_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
namespace ref = png_reference;
namespace sup = png_decoder_support;

struct xorshift
{
    uint64_t s;
    explicit xorshift(uint64_t seed)
        : s(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 32);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

uint8_t hash_noise(uint32_t x, uint32_t y, uint32_t k)
{
    uint32_t v = x * 0x9E3779B1u ^ (y * 0x85EBCA77u) ^ (k * 0xC2B2AE3Du);
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return uint8_t(v);
}

using pixel_fn = std::function<uint8_t(uint32_t, uint32_t, uint32_t)>;

bytes make_pixels(uint32_t w, uint32_t h, uint32_t c, const pixel_fn& f)
{
    bytes px(size_t(w) * h * c);
    size_t i = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t k = 0; k < c; ++k) {
                px[i++] = f(x, y, k);
            }
        }
    }
    return px;
}

uint8_t gradient(uint32_t x, uint32_t y, uint32_t k)
{
    return uint8_t(k == 0 ? x * 5 : k == 1 ? y * 7 : k == 2 ? x + y : 200 + x % 7);
}

bytes encode(const bytes& px, uint32_t w, uint32_t h, uint32_t c, uint32_t flags = 0, const bytes& icc = {})
{
    bytes out;
    EXPECT_TRUE(fpng::fpng_encode_image_to_memory(px.data(), w, h, c, out, flags, icc));
    return out;
}

// The pixels of a c-channel image as a d-channel decoder must return them.
bytes convert(const bytes& px, uint32_t c, uint32_t d)
{
    const size_t n = px.size() / c;
    bytes out(n * d);
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < d; ++k) {
            out[i * d + k] = k < c ? px[i * c + k] : 255;
        }
    }
    return out;
}

struct decoded
{
    int code = -1;
    uint32_t w = 0, h = 0, c = 0;
    bytes pixels;
};

// Decodes from a copy whose storage is exactly the file, so that a read past
// its end is a heap overflow for AddressSanitizer.
decoded decode(const bytes& file, uint32_t desired)
{
    decoded d;
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(file.size(), 1)]);
    std::copy(file.begin(), file.end(), exact.get());
    d.code = fpng::fpng_decode_memory(exact.get(), uint32_t(file.size()), d.pixels, d.w, d.h, d.c, desired);
    return d;
}

int info_code(const bytes& file)
{
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(file.size(), 1)]);
    std::copy(file.begin(), file.end(), exact.get());
    uint32_t w = 0, h = 0, c = 0;
    return fpng::fpng_get_info(exact.get(), uint32_t(file.size()), w, h, c);
}

// A profile-like block that compresses well, so that the encoder embeds it.
bytes fake_profile()
{
    bytes p(600);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = uint8_t((i % 24) * 3);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Result codes of crafted files

using chunk_edit = std::function<void(std::vector<sup::png_chunk>&)>;

// The encoder's file, edited chunk by chunk, every CRC fixed up afterwards.
bytes edited(const bytes& file, const chunk_edit& edit)
{
    std::vector<sup::png_chunk> chunks = sup::split_chunks(file);
    edit(chunks);
    return sup::join_chunks(chunks);
}

void set_ihdr_size(std::vector<sup::png_chunk>& ch, uint32_t w, uint32_t h)
{
    sup::set_be32(&ch[0].data[0], w);
    sup::set_be32(&ch[0].data[4], h);
}

struct code_case
{
    std::string name;
    bytes file;
    int info;   // expected from fpng_get_info
    int decode; // expected from fpng_decode_memory (4 channels)
};

std::vector<code_case> code_cases()
{
    const uint32_t w = 24, h = 16;
    const bytes px = make_pixels(w, h, 3, gradient);
    const bytes good = encode(px, w, h, 3);
    const bytes with_profile = encode(px, w, h, 3, 0, fake_profile());
    std::vector<code_case> t;

    t.push_back({"valid", good, 0, 0});
    t.push_back({"57 bytes", bytes(good.begin(), good.begin() + 57), 3, 3});
    {
        bytes f = good;
        f[1] = 'Q';
        t.push_back({"wrong signature", f, 3, 3});
    }
    {
        bytes f = good;
        f[11] = 14;
        t.push_back({"first chunk length 14", f, 3, 3});
    }
    {
        bytes f = good;
        f[30] ^= 1;
        t.push_back({"header CRC", f, 4, 4});
    }
    {
        bytes f = with_profile;
        f[80] ^= 0x10; // a byte of the compressed profile
        t.push_back({"altered iCCP byte", f, 4, 4});
    }
    {
        bytes f = good;
        f[f.size() - 1] ^= 0x01;
        t.push_back({"IEND CRC", f, 4, 4});
    }
    {
        bytes f = good;
        f[f.size() - 8] = 'e'; // IEND type byte: CRC no longer matches
        t.push_back({"IEND type altered", f, 4, 4});
    }
    t.push_back({"width 0", edited(good, [](auto& ch) { set_ihdr_size(ch, 0, 16); }), 5, 5});
    t.push_back({"height 0", edited(good, [](auto& ch) { set_ihdr_size(ch, 24, 0); }), 5, 5});
    t.push_back({"width 2^24 + 1", edited(good, [](auto& ch) { set_ihdr_size(ch, 16777217, 1); }), 5, 5});
    t.push_back({"height 2^24 + 1", edited(good, [](auto& ch) { set_ihdr_size(ch, 1, 16777217); }), 5, 5});
    t.push_back({"more than 2^30 pixels", edited(good, [](auto& ch) { set_ihdr_size(ch, 65536, 16385); }), 5, 5});
    t.push_back({"bit depth 16", edited(good, [](auto& ch) { ch[0].data[8] = 16; }), 1, 1});
    t.push_back({"colour type 3", edited(good, [](auto& ch) { ch[0].data[9] = 3; }), 1, 1});
    t.push_back({"colour type 0", edited(good, [](auto& ch) { ch[0].data[9] = 0; }), 1, 1});
    t.push_back({"compression method 1", edited(good, [](auto& ch) { ch[0].data[10] = 1; }), 1, 1});
    t.push_back({"filter method 1", edited(good, [](auto& ch) { ch[0].data[11] = 1; }), 1, 1});
    t.push_back({"interlaced", edited(good, [](auto& ch) { ch[0].data[12] = 1; }), 1, 1});
    t.push_back({"no IEND", edited(good, [](auto& ch) { ch.pop_back(); }), 7, 7});
    {
        bytes f = good;
        f.resize(f.size() - 5);
        t.push_back({"IEND cut short", f, 7, 7});
    }
    {
        bytes f = good;
        sup::set_be32(&f[50], sup::be32(&f[50]) + 1000);
        t.push_back({"IDAT runs past the end", f, 7, 7});
    }
    t.push_back({"chunk type with a digit",
        edited(good, [](auto& ch) { ch.insert(ch.begin() + 2, sup::png_chunk{"tE1t", {1, 2, 3}, 0}); }), 7, 7});
    t.push_back({"IDAT of 6 bytes", edited(good, [](auto& ch) { ch[2].data.resize(6); }), 8, 8});
    {
        bytes libpng_file;
        EXPECT_TRUE(sup::libpng_encode(px, w, h, 3, libpng_file));
        t.push_back({"written by libpng", libpng_file, 1, 1});
    }
    t.push_back({"second IDAT", edited(good, [](auto& ch) { ch.insert(ch.begin() + 3, ch[2]); }), 1, 1});
    t.push_back({"IDAT split in two", edited(good, [](auto& ch) {
                     sup::png_chunk second = ch[2];
                     second.data.erase(second.data.begin(), second.data.begin() + 10);
                     ch[2].data.resize(10);
                     ch.insert(ch.begin() + 3, second);
                 }),
        1, 1});
    t.push_back({"second fdEC", edited(good, [](auto& ch) { ch.insert(ch.begin() + 2, ch[1]); }), 1, 1});
    t.push_back({"fdEC after IDAT", edited(good, [](auto& ch) { std::swap(ch[1], ch[2]); }), 1, 1});
    t.push_back({"no fdEC", edited(good, [](auto& ch) { ch.erase(ch.begin() + 1); }), 1, 1});
    t.push_back({"fdEC version 1", edited(good, [](auto& ch) { ch[1].data[4] = 1; }), 1, 1});
    t.push_back({"fdEC marker altered", edited(good, [](auto& ch) { ch[1].data[2] ^= 0x40; }), 1, 1});
    t.push_back({"fdEC of 6 bytes", edited(good, [](auto& ch) { ch[1].data.push_back(0); }), 1, 1});
    t.push_back({"extra PLTE", edited(good, [](auto& ch) {
                     ch.insert(ch.begin() + 2, sup::png_chunk{"PLTE", {0, 0, 0, 255, 255, 255}, 0});
                 }),
        1, 1});
    t.push_back({"unknown critical chunk",
        edited(good, [](auto& ch) { ch.insert(ch.begin() + 2, sup::png_chunk{"ABCD", {}, 0}); }), 1, 1});
    t.push_back({"no IDAT", edited(good, [](auto& ch) { ch.erase(ch.begin() + 2); }), 1, 1});
    t.push_back({"ancillary chunk skipped",
        edited(good, [](auto& ch) { ch.insert(ch.begin() + 2, sup::png_chunk{"tEXt", {'a', 0, 'b'}, 0}); }), 0, 0});
    t.push_back({"ancillary chunk after IDAT",
        edited(good, [](auto& ch) { ch.insert(ch.begin() + 3, sup::png_chunk{"tIME", {7, 0, 1, 1, 0, 0, 0}, 0}); }), 0,
        0});
    {
        bytes f = good;
        f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
        t.push_back({"trailing bytes after IEND", f, 0, 0});
    }
    t.push_back({"IDAT with zlib header 78 9C", edited(good, [](auto& ch) { ch[2].data[1] = 0x9C; }), 0, 1});
    t.push_back({"IDAT one byte longer", edited(good, [](auto& ch) { ch[2].data.push_back(0); }), 0, 1});
    t.push_back({"IDAT one byte shorter", edited(good, [](auto& ch) { ch[2].data.pop_back(); }), 0, 1});
    {
        // The IDAT CRC is not checked.
        bytes f = good;
        const size_t idat_end = 50 + 8 + sup::be32(&f[50]);
        f[idat_end] ^= 0xFF;
        t.push_back({"IDAT CRC", f, 0, 0});
    }
    return t;
}

TEST(PngDecoderCodes, CraftedFilesGiveTheirCodes)
{
    ASSERT_TRUE(ref::libpng_api::get().loaded()) << "libpng16.so.16 is needed";
    const bytes px = make_pixels(24, 16, 3, gradient);
    for (const code_case& c : code_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info_code(c.file), c.info);
        const decoded d = decode(c.file, 4);
        EXPECT_EQ(d.code, c.decode);
        if (d.code == 0) {
            EXPECT_EQ(d.w, 24u);
            EXPECT_EQ(d.h, 16u);
            EXPECT_EQ(d.c, 3u);
            EXPECT_TRUE(d.pixels == convert(px, 3, 4));
        }
    }
}

TEST(PngDecoderCodes, AlteredIccpByteIsCaughtByItsCrc)
{
    const bytes px = make_pixels(24, 16, 3, gradient);
    const bytes file = encode(px, 24, 16, 3, 0, fake_profile());
    const std::vector<sup::png_chunk> chunks = sup::split_chunks(file);
    ASSERT_EQ(chunks[2].type, "iCCP");
    EXPECT_EQ(decode(file, 3).code, 0);
    // Every byte of the chunk's type and data, one at a time.
    for (size_t ofs = 54; ofs < 54 + 4 + chunks[2].data.size(); ++ofs) {
        bytes f = file;
        f[ofs] ^= 0x20;
        const int code = decode(f, 3).code;
        // A type byte with bit 5 flipped is still a letter, so the CRC fails
        // either way.
        EXPECT_EQ(code, fpng::decode_bad_crc) << "offset " << ofs;
    }
}

TEST(PngDecoderCodes, CallerErrorsAndFiles)
{
    const bytes px = make_pixels(5, 4, 4, gradient);
    const bytes file = encode(px, 5, 4, 4);
    bytes out{1, 2, 3};
    uint32_t w = 7, h = 7, c = 7;
    EXPECT_EQ(fpng::fpng_decode_memory(nullptr, uint32_t(file.size()), out, w, h, c, 4), fpng::decode_bad_arguments);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w + h + c, 0u);
    EXPECT_EQ(fpng::fpng_decode_memory(file.data(), 0, out, w, h, c, 4), fpng::decode_bad_arguments);
    for (uint32_t desired : {0u, 1u, 2u, 5u}) {
        EXPECT_EQ(fpng::fpng_decode_memory(file.data(), uint32_t(file.size()), out, w, h, c, desired),
            fpng::decode_bad_arguments);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(fpng::fpng_get_info(nullptr, 100, w, h, c), fpng::decode_bad_arguments);
    EXPECT_EQ(fpng::fpng_get_info(file.data(), uint32_t(file.size()), w, h, c), 0);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(c, 4u);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("missing.png").toStdString();
    EXPECT_EQ(fpng::fpng_decode_file(missing.c_str(), out, w, h, c, 4), fpng::decode_file_open_failed);
    EXPECT_EQ(fpng::fpng_decode_file(nullptr, out, w, h, c, 4), fpng::decode_file_open_failed);

    const std::string empty = dir.filePath("empty.png").toStdString();
    {
        QFile f(QString::fromStdString(empty));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(fpng::fpng_decode_file(empty.c_str(), out, w, h, c, 4), fpng::decode_bad_arguments);

    const std::string path = dir.filePath("image.png").toStdString();
    ASSERT_TRUE(fpng::fpng_encode_image_to_file(path.c_str(), px.data(), 5, 4, 4));
    for (uint32_t desired : {3u, 4u}) {
        ASSERT_EQ(fpng::fpng_decode_file(path.c_str(), out, w, h, c, desired), 0);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 4u);
        EXPECT_EQ(c, 4u);
        EXPECT_TRUE(out == convert(px, 4, desired));
    }

    // A file of 4 GiB (sparse where the file system allows) is refused before
    // anything is read.
    const std::string huge = dir.filePath("huge.png").toStdString();
    {
        QFile f(QString::fromStdString(huge));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
        if (f.resize(qint64(1) << 32)) {
            f.close();
            EXPECT_EQ(fpng::fpng_decode_file(huge.c_str(), out, w, h, c, 4), fpng::decode_file_too_large);
        }
    }
    QFile::remove(QString::fromStdString(huge));

    // A directory may open, but it has no size and no bytes of a file.
    const std::string dir_path = dir.path().toStdString();
    const int dir_code = fpng::fpng_decode_file(dir_path.c_str(), out, w, h, c, 4);
    EXPECT_TRUE(dir_code == fpng::decode_bad_arguments
        || (dir_code >= fpng::decode_file_open_failed && dir_code <= fpng::decode_file_seek_failed))
        << dir_code;
}

TEST(PngDecoderCodes, DimensionLimits)
{
    const bytes px = make_pixels(3, 2, 4, gradient);
    const bytes good = encode(px, 3, 2, 4);
    auto with_size = [&](uint32_t w, uint32_t h) { return edited(good, [&](auto& ch) { set_ihdr_size(ch, w, h); }); };

    uint32_t w = 0, h = 0, c = 0;
    bytes f = with_size(16777216, 64);
    EXPECT_EQ(fpng::fpng_get_info(f.data(), uint32_t(f.size()), w, h, c), 0);
    EXPECT_EQ(w, 16777216u);
    EXPECT_EQ(h, 64u);
    f = with_size(16777216, 65);
    EXPECT_EQ(fpng::fpng_get_info(f.data(), uint32_t(f.size()), w, h, c), fpng::decode_bad_dimensions);
    f = with_size(16777217, 1);
    EXPECT_EQ(fpng::fpng_get_info(f.data(), uint32_t(f.size()), w, h, c), fpng::decode_bad_dimensions);

    // 32768 x 32768: 2^30 pixels pass the scan; 4 channels need 2^32 bytes.
    f = with_size(32768, 32768);
    EXPECT_EQ(fpng::fpng_get_info(f.data(), uint32_t(f.size()), w, h, c), 0);
    bytes out;
    EXPECT_EQ(fpng::fpng_decode_memory(f.data(), uint32_t(f.size()), out, w, h, c, 4), fpng::decode_output_too_large);
    EXPECT_EQ(out.capacity(), 0u);
    // 3 channels fit in 3 GiB, but an IDAT of a few bytes cannot hold so many
    // rows: refused before the output is allocated.
    EXPECT_EQ(fpng::fpng_decode_memory(f.data(), uint32_t(f.size()), out, w, h, c, 3), fpng::decode_not_fast_png);
    EXPECT_EQ(out.capacity(), 0u);
}

TEST(PngDecoderCodes, ShortestStreamBoundHoldsForRealStreams)
{
    // The bound must stay below every stream the encoder can write: the
    // flat images give the shortest streams per pixel.
    for (uint32_t c : {3u, 4u}) {
        for (uint32_t w : {1u, 2u, 86u, 87u, 300u, 1000u}) {
            for (uint32_t flags : {0u, 1u}) {
                const uint32_t h = 9;
                const bytes px = make_pixels(w, h, c, [](uint32_t, uint32_t, uint32_t) { return uint8_t(77); });
                const bytes file = encode(px, w, h, c, flags);
                const uint32_t idat_len = sup::be32(&file[50]);
                EXPECT_LE(fpng::fpng_min_stream_bytes(w, h, c), idat_len) << w << " " << c;
                EXPECT_EQ(decode(file, c).code, 0);
            }
        }
    }
    EXPECT_EQ(fpng::fpng_min_stream_bytes(0, 5, 3), 0u);
}

// ---------------------------------------------------------------------------
// Round trips

struct image_case
{
    std::string name;
    uint32_t w, h;
    pixel_fn pixel;
};

bool in_ellipse(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const double dx = (x + 0.5 - w / 2.0) / (w * 0.4);
    const double dy = (y + 0.5 - h / 2.0) / (h * 0.4);
    return dx * dx + dy * dy <= 1.0;
}

std::vector<image_case> image_table()
{
    std::vector<image_case> t;
    auto blocky = [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t((x / 2) * 40 + (y / 3) * 17 + k * 90); };
    t.push_back({"1x1", 1, 1, [](uint32_t, uint32_t, uint32_t k) { return uint8_t(0x40 + k); }});
    t.push_back({"1x57", 1, 57, blocky});
    t.push_back({"61x1", 61, 1, blocky});
    for (uint32_t w = 2; w <= 9; ++w) {
        t.push_back({"width" + std::to_string(w), w, 7, blocky});
    }
    t.push_back({"gradient", 96, 64, gradient});
    t.push_back({"flat", 120, 40, [](uint32_t, uint32_t, uint32_t k) { return uint8_t(k == 3 ? 255 : 30 + 70 * k); }});
    t.push_back({"noise", 64, 64, hash_noise});
    t.push_back({"small noise", 80, 50,
        [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t(100 + x + y + (hash_noise(x, y, k) % 7)); }});
    t.push_back({"cutout", 90, 70, [](uint32_t x, uint32_t y, uint32_t k) -> uint8_t {
                     if (!in_ellipse(x, y, 90, 70)) {
                         return 0;
                     }
                     return k == 3 ? 255 : uint8_t(40 + x + y * k + (hash_noise(x, y, k) & 3));
                 }});
    t.push_back({"longruns", 300, 5,
        [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t(x < 150 ? y * 20 + k : 200 - k); }});
    // Wider than the decoder's chunk of 1024 pixels: literal pixels each
    // followed by a run of one pixel, and rows of long runs.
    t.push_back({"wide pairs", 2100, 4, [](uint32_t x, uint32_t y, uint32_t k) { return hash_noise(x / 2, y, k); }});
    t.push_back({"wide flat", 3001, 3, [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t(x < 1500 ? y + k : 9 * k); }});
    // Rows that repeat the row above (runs of zero deltas) and alpha that varies.
    t.push_back({"stripes", 200, 30,
        [](uint32_t x, uint32_t, uint32_t k) { return uint8_t((x / 25) * 31 + k * 50 + (k == 3 ? x : 0)); }});
    return t;
}

TEST(PngDecoderRoundTrip, EveryImageFlagsAndChannelCount)
{
    std::set<std::string> forms_seen;
    for (const image_case& ic : image_table()) {
        for (uint32_t c : {3u, 4u}) {
            const bytes px = make_pixels(ic.w, ic.h, c, ic.pixel);
            bytes first_decode;
            for (uint32_t flags : {0u, 1u, 2u}) {
                const bytes file = encode(px, ic.w, ic.h, c, flags);
                const bytes z(file.begin() + 58, file.begin() + 58 + sup::be32(&file[50]));
                forms_seen.insert(((z[2] >> 1) & 3) == 2 ? "huffman" : "stored");
                for (uint32_t d : {3u, 4u}) {
                    SCOPED_TRACE(ic.name + " c" + std::to_string(c) + " flags " + std::to_string(flags) + " d"
                        + std::to_string(d));
                    const decoded r = decode(file, d);
                    ASSERT_EQ(r.code, 0);
                    EXPECT_EQ(r.w, ic.w);
                    EXPECT_EQ(r.h, ic.h);
                    EXPECT_EQ(r.c, c);
                    ASSERT_EQ(r.pixels.size(), size_t(ic.w) * ic.h * d);
                    EXPECT_TRUE(r.pixels == convert(px, c, d));
                }
            }
        }
    }
    EXPECT_EQ(forms_seen.size(), 2u);
}

TEST(PngDecoderRoundTrip, OutputBufferIsReplaced)
{
    const bytes px = make_pixels(10, 10, 4, gradient);
    const bytes file = encode(px, 10, 10, 4);
    bytes out(100000, 0xEE);
    uint32_t w = 0, h = 0, c = 0;
    ASSERT_EQ(fpng::fpng_decode_memory(file.data(), uint32_t(file.size()), out, w, h, c, 4), 0);
    EXPECT_TRUE(out == px);
    // Two decoders on different buffers at once share nothing.
    bytes out2;
    ASSERT_EQ(fpng::fpng_decode_memory(file.data(), uint32_t(file.size()), out2, w, h, c, 3), 0);
    EXPECT_TRUE(out2 == convert(px, 4, 3));
}

// ---------------------------------------------------------------------------
// Hand-made streams

// Decodes a hand-made file with both decoders; libpng must agree whenever the
// fast decoder accepts.
struct hand_result
{
    int code;
    bytes pixels;
};

hand_result decode_hand(const bytes& file, uint32_t d)
{
    const decoded r = decode(file, d);
    return {r.code, r.pixels};
}

bytes libpng_pixels(const bytes& file, uint32_t d)
{
    const ref::decoded_image img = ref::libpng_decode(file, d);
    EXPECT_TRUE(img.ok) << img.error;
    return img.pixels;
}

TEST(PngDecoderStreams, LongestRunCovers86PixelsOfThreeBytes)
{
    // Width 87: one literal pixel and one run of 258 bytes (symbol 285).
    sup::deflate_writer wr(sup::flat_lit_lengths(), sup::dist_lengths(3));
    wr.literal(0);
    wr.pixel({10, 20, 30});
    wr.run(258, 2);
    wr.literal(2);
    wr.pixel({1, 2, 3});
    wr.run(258, 2);
    const bytes file = sup::make_fast_png(87, 2, 3, wr.finish());
    ASSERT_EQ(wr.data().size(), size_t(2 * (1 + 87 * 3)));

    bytes expected;
    for (uint32_t i = 0; i < 87; ++i) {
        expected.insert(expected.end(), {10, 20, 30});
    }
    for (uint32_t i = 0; i < 87; ++i) {
        expected.insert(expected.end(), {11, 22, 33});
    }
    for (uint32_t d : {3u, 4u}) {
        const hand_result r = decode_hand(file, d);
        ASSERT_EQ(r.code, 0);
        EXPECT_TRUE(r.pixels == convert(expected, 3, d));
        EXPECT_TRUE(r.pixels == convert(libpng_pixels(file, 3), 3, d));
    }
}

// The pixels that a general decoder makes of a hand-made stream: the bytes
// the tokens stand for, un-filtered.
bytes general_pixels(const sup::deflate_writer& wr, uint32_t w, uint32_t h, uint32_t c)
{
    bytes pixels;
    EXPECT_TRUE(ref::unfilter(wr.data(), w, h, c, pixels));
    return pixels;
}

using token_fn = std::function<void(sup::deflate_writer&)>;

// Rows of random literal pixels and runs whose deltas come mostly from the
// short codes of the skewed lengths.
token_fn random_rows(uint32_t w, uint32_t h, uint32_t c, uint64_t seed)
{
    return [=](sup::deflate_writer& wr) {
        xorshift rng(seed);
        static const uint8_t deltas[] = {0, 1, 2, 3, 255, 0, 1, 7, 200, 0};
        const uint32_t max_run = c == 3 ? 86 : 64;
        for (uint32_t y = 0; y < h; ++y) {
            wr.literal(y == 0 ? 0 : 2);
            uint32_t x = 0;
            while (x < w) {
                if (x > 0 && rng.below(4) == 0) {
                    const uint32_t n = 1 + rng.below(std::min(max_run, w - x));
                    wr.run(n * c, c - 1);
                    x += n;
                } else {
                    for (uint32_t k = 0; k < c; ++k) {
                        wr.literal(deltas[rng.below(sizeof(deltas))]);
                    }
                    ++x;
                }
            }
        }
    };
}

struct hand_case
{
    std::string name;
    uint32_t w, h, c;
    std::vector<uint8_t> lit_lens;
    std::vector<uint8_t> dist_lens;
    token_fn tokens;
};

TEST(PngDecoderStreams, RunsAndLiteralsDecodeAsAGeneralDecoderDoes)
{
    ASSERT_TRUE(ref::libpng_api::get().loaded()) << "libpng16.so.16 is needed";
    std::vector<hand_case> cases;
    cases.push_back({"4 channels, runs of 64 pixels", 70, 3, 4, sup::skewed_lit_lengths(), sup::dist_lengths(4),
        [](sup::deflate_writer& wr) {
            wr.literal(0);
            wr.pixel({1, 2, 3, 255});
            wr.run(256, 3); // 64 pixels: the encoder stops at 63
            wr.pixel({0, 1, 255, 3});
            wr.pixel({2, 2, 2, 2});
            wr.run(12, 3);
            wr.literal(2);
            wr.pixel({0, 0, 0, 0});
            wr.run(252, 3);
            wr.run(24, 3); // a run after a run
            wr.literal(2);
            wr.pixel({1, 255, 1, 0});
            wr.run(4, 3);
            wr.pixel({3, 3, 3, 3});
            wr.run(256, 3);
            wr.run(12, 3);
        }});
    cases.push_back({"3 channels, one distance code of 1 bit and two of 2", 12, 2, 3, sup::flat_lit_lengths(), {2, 2, 1},
        [](sup::deflate_writer& wr) {
            wr.literal(0);
            wr.pixel({9, 8, 7});
            wr.run(33, 2);
            wr.literal(2);
            wr.pixel({250, 0, 6});
            wr.pixel({1, 1, 1});
            wr.run(30, 2);
        }});
    for (uint32_t c : {3u, 4u}) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            const uint32_t w = 20 + uint32_t(seed) * 37;
            const uint32_t h = 3 + uint32_t(seed % 4);
            cases.push_back({"random rows c" + std::to_string(c) + " seed " + std::to_string(seed), w, h, c,
                seed % 2 ? sup::skewed_lit_lengths() : sup::flat_lit_lengths(), sup::dist_lengths(c),
                random_rows(w, h, c, seed)});
        }
        // Rows longer than the decoder's chunk: tokens and carried codes at
        // the chunk boundaries.
        const std::vector<uint8_t> code_sets[3] = {
            sup::skewed_lit_lengths(), sup::run_friendly_lit_lengths(), sup::flat_lit_lengths()};
        for (uint32_t w : {1023u, 1024u, 1025u, 2047u, 2049u, 3001u}) {
            for (uint64_t seed = 1; seed <= 9; ++seed) {
                cases.push_back({"wide random rows c" + std::to_string(c) + " w" + std::to_string(w) + " seed "
                        + std::to_string(seed),
                    w, 2, c, code_sets[seed % 3], sup::dist_lengths(c), random_rows(w, 2, c, seed * 1000 + w)});
            }
        }
        // Pixel 1023, the last of the first chunk, is a literal pixel of zero
        // deltas; what follows starts the next chunk: a run (its code carried
        // by the entry of the last delta), a literal pixel, or a run that
        // began before the boundary.
        const uint32_t cc = c;
        auto zero_pixel = [cc](sup::deflate_writer& wr) {
            for (uint32_t k = 0; k < cc; ++k) {
                wr.literal(0);
            }
        };
        auto runs_of = [cc](sup::deflate_writer& wr, uint32_t pixels) {
            const uint32_t max_run = cc == 3 ? 86 : 64;
            while (pixels > 0) {
                const uint32_t n = std::min(pixels, max_run);
                wr.run(n * cc, cc - 1);
                pixels -= n;
            }
        };
        const uint32_t bw = 1100;
        cases.push_back({"run code carried into the next chunk c" + std::to_string(c), bw, 2, c,
            sup::run_friendly_lit_lengths(), sup::dist_lengths(c), [=](sup::deflate_writer& wr) {
                for (uint32_t y = 0; y < 2; ++y) {
                    wr.literal(y == 0 ? 0 : 2);
                    wr.literal(1);
                    wr.literal(2);
                    wr.literal(255);
                    if (cc == 4) {
                        wr.literal(0);
                    }
                    runs_of(wr, 1022);
                    zero_pixel(wr);
                    runs_of(wr, bw - 1024);
                }
            }});
        cases.push_back({"literal carried into the next chunk c" + std::to_string(c), bw, 2, c,
            sup::run_friendly_lit_lengths(), sup::dist_lengths(c), [=](sup::deflate_writer& wr) {
                for (uint32_t y = 0; y < 2; ++y) {
                    wr.literal(y == 0 ? 0 : 2);
                    zero_pixel(wr);
                    runs_of(wr, 1022);
                    zero_pixel(wr);
                    wr.literal(1);
                    wr.literal(0);
                    wr.literal(2);
                    if (cc == 4) {
                        wr.literal(1);
                    }
                    runs_of(wr, bw - 1025);
                }
            }});
        cases.push_back({"run across the chunk boundary c" + std::to_string(c), bw, 2, c, sup::skewed_lit_lengths(),
            sup::dist_lengths(c), [=](sup::deflate_writer& wr) {
                for (uint32_t y = 0; y < 2; ++y) {
                    wr.literal(y == 0 ? 0 : 2);
                    for (uint32_t x = 0; x < 1000; ++x) {
                        for (uint32_t k = 0; k < cc; ++k) {
                            wr.literal(uint8_t((x * 7 + k) & 3));
                        }
                    }
                    runs_of(wr, bw - 1000);
                }
            }});
        cases.push_back({"end code carried after a one-pixel last row c" + std::to_string(c), 1, 3, c,
            sup::run_friendly_lit_lengths(), sup::dist_lengths(c), [=](sup::deflate_writer& wr) {
                for (uint32_t y = 0; y < 3; ++y) {
                    wr.literal(y == 0 ? 0 : 2);
                    zero_pixel(wr);
                }
            }});
    }

    for (const hand_case& hc : cases) {
        SCOPED_TRACE(hc.name);
        sup::deflate_writer wr(hc.lit_lens, hc.dist_lens);
        hc.tokens(wr);
        const bytes file = sup::make_fast_png(hc.w, hc.h, hc.c, wr.finish());
        const bytes expected = general_pixels(wr, hc.w, hc.h, hc.c);
        ASSERT_EQ(expected.size(), size_t(hc.w) * hc.h * hc.c);
        for (uint32_t d : {3u, 4u}) {
            const decoded r = decode(file, d);
            ASSERT_EQ(r.code, 0) << "d" << d;
            EXPECT_TRUE(r.pixels == convert(expected, hc.c, d)) << "d" << d;
            // libpng composites alpha when asked for RGB: compare its own
            // channel count.
            EXPECT_TRUE(r.pixels == convert(libpng_pixels(file, hc.c), hc.c, d)) << "d" << d;
        }
    }
}

TEST(PngDecoderStreams, StreamsOutsideTheEncoderRulesAreRefused)
{
    // w = 4, h = 2, 3 channels unless the case says otherwise.
    auto good_row = [](sup::deflate_writer& wr, uint32_t y, uint32_t w, uint32_t c) {
        wr.literal(y == 0 ? 0 : 2);
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t k = 0; k < c; ++k) {
                wr.literal(uint8_t(10 + x + k));
            }
        }
    };
    struct bad_case
    {
        std::string name;
        uint32_t c;
        std::vector<uint8_t> lit_lens;
        std::vector<uint8_t> dist_lens;
        uint32_t btype;
        uint32_t bfinal;
        bool end_of_block;
        token_fn tokens;
    };
    const auto flat = sup::flat_lit_lengths();
    const auto d3 = sup::dist_lengths(3);
    const auto d4 = sup::dist_lengths(4);
    std::vector<bad_case> cases;
    auto add = [&](const std::string& name, uint32_t c, const token_fn& tokens) {
        cases.push_back({name, c, flat, c == 3 ? d3 : d4, 2, 1, true, tokens});
    };
    add("run of 4 bytes, 3 channels", 3, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.run(4, 2);
    });
    add("run of 6 bytes, 4 channels", 4, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3, 4});
        wr.run(6, 3);
    });
    add("run at the start of a row", 3, [&](sup::deflate_writer& wr) {
        good_row(wr, 0, 4, 3);
        wr.literal(2);
        wr.run(12, 2);
    });
    add("run past the row end", 3, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.run(12, 2);
    });
    add("run of distance 4 in a 3-channel file", 3, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.pixel({4, 5, 6});
        wr.run(6, 3);
    });
    add("end of block inside a row", 3, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.symbol(256);
    });
    add("literal pixel cut by a run", 3, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.literal(4);
        wr.run(3, 2);
    });
    add("first row filtered with Up", 3, [&](sup::deflate_writer& wr) {
        wr.literal(2);
        for (int i = 0; i < 12; ++i) {
            wr.literal(1);
        }
        good_row(wr, 1, 4, 3);
    });
    add("second row not filtered", 3, [&](sup::deflate_writer& wr) {
        good_row(wr, 0, 4, 3);
        good_row(wr, 0, 4, 3);
    });
    add("second row with the Sub filter", 3, [&](sup::deflate_writer& wr) {
        good_row(wr, 0, 4, 3);
        wr.literal(1);
        for (int i = 0; i < 12; ++i) {
            wr.literal(1);
        }
    });
    add("a pixel too many", 3, [&](sup::deflate_writer& wr) {
        good_row(wr, 0, 4, 3);
        good_row(wr, 1, 4, 3);
        wr.pixel({5, 5, 5});
    });
    add("a row missing", 3, [&](sup::deflate_writer& wr) { good_row(wr, 0, 4, 3); });
    add("4 channels, a length code among the deltas", 4, [](sup::deflate_writer& wr) {
        wr.literal(0);
        wr.pixel({1, 2, 3});
        wr.symbol(257);
    });
    cases.push_back({"no end of block", 3, flat, d3, 2, 1, false, [&](sup::deflate_writer& wr) {
                         good_row(wr, 0, 4, 3);
                         good_row(wr, 1, 4, 3);
                     }});
    for (uint32_t sym : {286u, 287u}) {
        cases.push_back({"length symbol " + std::to_string(sym), 3, sup::lit_lengths_288(), d3, 2, 1, true,
            [sym](sup::deflate_writer& wr) {
                wr.literal(0);
                wr.pixel({1, 2, 3});
                wr.symbol(sym);
                wr.raw_bits(0, 8);
            }});
    }
    auto whole = [&](sup::deflate_writer& wr) {
        good_row(wr, 0, 4, 3);
        good_row(wr, 1, 4, 3);
    };
    {
        auto lens = flat;
        lens[255] = 13;
        cases.push_back({"literal code of 13 bits", 3, lens, d3, 2, 1, true, whole});
    }
    {
        auto lens = flat;
        lens[0] = 9;
        cases.push_back({"incomplete literal code", 3, lens, d3, 2, 1, true, whole});
    }
    {
        auto lens = flat;
        lens[280] = 8;
        cases.push_back({"over-subscribed literal code", 3, lens, d3, 2, 1, true, whole});
    }
    cases.push_back({"no 1-bit code for distance 3", 3, flat, {1, 1, 0, 0}, 2, 1, true, whole});
    cases.push_back({"three 1-bit distance codes", 3, flat, {0, 1, 1, 1}, 2, 1, true, whole});
    cases.push_back({"only distance 4 in a 3-channel file", 3, flat, {0, 0, 0, 1}, 2, 1, true, whole});
    cases.push_back({"second 1-bit distance code not distance C + 1", 3, flat, {1, 0, 1, 0}, 2, 1, true, whole});
    cases.push_back({"fixed-code block", 3, flat, d3, 1, 1, true, whole});
    cases.push_back({"block not final", 3, flat, d3, 2, 0, true, whole});
    cases.push_back({"reserved block type", 3, flat, d3, 3, 1, true, whole});

    for (const bad_case& bc : cases) {
        SCOPED_TRACE(bc.name);
        sup::deflate_writer wr(bc.lit_lens, bc.dist_lens, bc.btype, bc.bfinal);
        bc.tokens(wr);
        const bytes file = sup::make_fast_png(4, 2, bc.c, wr.finish(bc.end_of_block));
        EXPECT_EQ(info_code(file), 0);
        for (uint32_t d : {3u, 4u}) {
            EXPECT_EQ(decode(file, d).code, fpng::decode_not_fast_png) << "d" << d;
        }
    }
}

// A stored stream of data cut into blocks at the given offsets.
bytes stored_stream(const bytes& data, const std::vector<size_t>& cuts)
{
    bytes z{0x78, 0x01};
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : data.size();
        const uint32_t n = uint32_t(end - start);
        z.push_back(i == cuts.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), data.begin() + long(start), data.begin() + long(end));
        start = end;
    }
    sup::put_be32(z, uint32_t(adler32(adler32(0L, nullptr, 0), data.data(), uInt(data.size()))));
    return z;
}

TEST(PngDecoderStreams, StoredBlocksSplitAnywhere)
{
    for (uint32_t c : {3u, 4u}) {
        const uint32_t w = 5, h = 3;
        const bytes px = make_pixels(w, h, c, hash_noise);
        bytes rows;
        for (uint32_t y = 0; y < h; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), px.begin() + long(y * w * c), px.begin() + long((y + 1) * w * c));
        }
        // Cuts inside pixels, an empty block, a block of one byte.
        const std::vector<size_t> cuts{1, 7, 7, 8, 20, 33};
        const bytes file = sup::make_fast_png(w, h, c, stored_stream(rows, cuts));
        for (uint32_t d : {3u, 4u}) {
            SCOPED_TRACE("c" + std::to_string(c) + " d" + std::to_string(d));
            const decoded r = decode(file, d);
            ASSERT_EQ(r.code, 0);
            EXPECT_TRUE(r.pixels == convert(px, c, d));
            EXPECT_TRUE(r.pixels == convert(libpng_pixels(file, c), c, d));
        }

        struct bad
        {
            std::string name;
            bytes z;
        };
        std::vector<bad> bads;
        {
            bytes r = rows;
            r[size_t(2) * (w * c + 1)] = 1;
            bads.push_back({"Sub filter", stored_stream(r, cuts)});
        }
        bads.push_back({"a byte missing", stored_stream(bytes(rows.begin(), rows.end() - 1), {})});
        {
            bytes r = rows;
            r.push_back(9);
            bads.push_back({"a byte too many", stored_stream(r, {})});
        }
        {
            bytes r = rows;
            r.push_back(0);
            bads.push_back({"a filter byte too many", stored_stream(r, {})});
        }
        {
            bytes z = stored_stream(rows, {});
            z[5] ^= 1; // NLEN
            bads.push_back({"NLEN mismatch", z});
        }
        {
            bytes z = stored_stream(rows, {});
            z[3] = 0xFF;
            z[4] = 0xFF;
            z[5] = 0;
            z[6] = 0;
            bads.push_back({"block past the end", z});
        }
        {
            bytes z = stored_stream(rows, {10});
            z[2 + 5 + 10] = 0x05; // second block header: final, dynamic codes
            bads.push_back({"second block not stored", z});
        }
        {
            bytes z = stored_stream(rows, {10});
            z[2 + 5 + 10] = 0; // the last block loses its final flag
            bads.push_back({"no final block", z});
        }
        {
            bytes z = stored_stream(rows, {});
            z.insert(z.end() - 4, 0);
            bads.push_back({"a byte between the final block and the Adler-32", z});
        }
        for (const bad& b : bads) {
            SCOPED_TRACE(b.name + " c" + std::to_string(c));
            const bytes bad_file = sup::make_fast_png(w, h, c, b.z);
            for (uint32_t d : {3u, 4u}) {
                EXPECT_EQ(decode(bad_file, d).code, fpng::decode_not_fast_png);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Lookup tables

TEST(PngDecoderTables, FillDecoderLookup)
{
    std::vector<uint32_t> table(fpng::FPNG_DECODER_TABLE_SIZE, 0xDEADBEEF);
    // Codes 0, 10, 11 (first bit read first).
    const uint8_t three[3] = {1, 2, 2};
    ASSERT_TRUE(fpng::fill_decoder_lookup(3, three, table.data()));
    for (uint32_t i = 0; i < fpng::FPNG_DECODER_TABLE_SIZE; ++i) {
        const uint32_t expected = (i & 1) == 0 ? (0u | 1u << 9) : (i & 2) == 0 ? (1u | 2u << 9) : (2u | 2u << 9);
        ASSERT_EQ(table[i], expected) << i;
    }

    // A single code: accepted, the other half of the table unreachable.
    const uint8_t single[5] = {0, 0, 0, 1, 0};
    ASSERT_TRUE(fpng::fill_decoder_lookup(5, single, table.data()));
    for (uint32_t i = 0; i < fpng::FPNG_DECODER_TABLE_SIZE; ++i) {
        ASSERT_EQ(table[i], (i & 1) == 0 ? (3u | 1u << 9) : 0u) << i;
    }

    // Canonical order: shorter codes first, then by symbol.
    const uint8_t mixed[4] = {3, 1, 3, 2}; // 1: 0, 3: 10, 0: 110, 2: 111
    ASSERT_TRUE(fpng::fill_decoder_lookup(4, mixed, table.data()));
    EXPECT_EQ(table[0b000], 1u | 1u << 9);
    EXPECT_EQ(table[0b001], 3u | 2u << 9);
    EXPECT_EQ(table[0b011], 0u | 3u << 9);
    EXPECT_EQ(table[0b111], 2u | 3u << 9);

    struct refused
    {
        std::string name;
        std::vector<uint8_t> lens;
    };
    const std::vector<refused> refusals{
        {"no codes", {0, 0, 0}},
        {"incomplete", {2, 2}},
        {"over-subscribed", {1, 1, 1}},
        {"longer than 12 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13}},
        {"a single code of 13 bits", {13}},
    };
    for (const refused& r : refusals) {
        EXPECT_FALSE(fpng::fill_decoder_lookup(uint32_t(r.lens.size()), r.lens.data(), table.data())) << r.name;
    }
    // Up to 12 bits is fine.
    const std::vector<uint8_t> deep{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
    EXPECT_TRUE(fpng::fill_decoder_lookup(uint32_t(deep.size()), deep.data(), table.data()));
    EXPECT_EQ(table[0xFFF], 12u | 12u << 9);
    EXPECT_EQ(table[0x7FF], 11u | 12u << 9);
}

// Decodes one symbol of the given lengths from the low bits of v (bit 0
// first) with the reference decoder; returns -1 when v holds no whole code.
int reference_symbol(const std::vector<uint8_t>& lens, uint32_t v, uint32_t nbits)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), 0, 0};
    ref::bit_reader br(b, 4);
    const ref::huffman_decoder dec(lens);
    try {
        const int sym = dec.decode(br);
        return lens[size_t(sym)] <= nbits ? sym : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

TEST(PngDecoderTables, LiteralEntriesCarryTheFollowingCode)
{
    for (const auto& lens : {sup::skewed_lit_lengths(), sup::flat_lit_lengths()}) {
        sup::deflate_writer wr(lens, sup::dist_lengths(3));
        const bytes z = wr.finish();
        // The bit reader as the stream decoders start it.
        uint32_t w2 = 0, w6 = 0;
        std::memcpy(&w2, z.data() + 2, 4);
        std::memcpy(&w6, z.data() + 6, 4);
        uint64_t bit_buf = (uint64_t(w2) >> 3) | (uint64_t(w6) << 29);
        uint32_t bit_buf_size = 61;
        uint32_t src_ofs = 10;
        std::vector<uint32_t> table(fpng::FPNG_DECODER_TABLE_SIZE);
        ASSERT_TRUE(fpng::prepare_dynamic_block(z.data(), uint32_t(z.size()), src_ofs, bit_buf, bit_buf_size,
            table.data(), 3));
        // What is left is the end-of-block code.
        EXPECT_EQ(fpng::decoder_entry_symbol(table[bit_buf & 0xFFF]), 256u);

        uint32_t pairs = 0;
        for (uint32_t i = 0; i < fpng::FPNG_DECODER_TABLE_SIZE; ++i) {
            const uint32_t e = table[i];
            const int first = reference_symbol(lens, i, 12);
            ASSERT_GE(first, 0);
            ASSERT_EQ(fpng::decoder_entry_symbol(e), uint32_t(first)) << i;
            const uint32_t len = fpng::decoder_entry_length(e);
            ASSERT_EQ(len, lens[size_t(first)]);
            const int second = first < 256 ? reference_symbol(lens, i >> len, 12 - len) : -1;
            if (second < 0) {
                ASSERT_EQ(fpng::decoder_entry_second_length(e), 0u) << i;
                ASSERT_EQ(e >> 16, 0u) << i;
            } else {
                ASSERT_EQ(fpng::decoder_entry_second_symbol(e), uint32_t(second)) << i;
                ASSERT_EQ(fpng::decoder_entry_second_length(e), lens[size_t(second)]) << i;
                ++pairs;
            }
        }
        if (lens[0] == 2) {
            EXPECT_GT(pairs, 1000u);
        } else {
            EXPECT_EQ(pairs, 0u); // 8 + 8 bits never fit in 12
        }
    }
}

TEST(PngDecoderTables, BlockHeaderRunsOutOfBytes)
{
    // Every prefix of a valid block header must be refused without reading
    // past it.
    sup::deflate_writer wr(sup::skewed_lit_lengths(), sup::dist_lengths(4));
    const bytes z = wr.finish();
    for (size_t n = 10; n < z.size() - 8; ++n) {
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::copy(z.begin(), z.begin() + long(n), exact.get());
        uint32_t w2 = 0, w6 = 0;
        std::memcpy(&w2, exact.get() + 2, 4);
        std::memcpy(&w6, exact.get() + 6, 4);
        uint64_t bit_buf = (uint64_t(w2) >> 3) | (uint64_t(w6) << 29);
        uint32_t bit_buf_size = 61;
        uint32_t src_ofs = 10;
        std::vector<uint32_t> table(fpng::FPNG_DECODER_TABLE_SIZE);
        EXPECT_FALSE(
            fpng::prepare_dynamic_block(exact.get(), uint32_t(n), src_ofs, bit_buf, bit_buf_size, table.data(), 4))
            << n;
    }
}

// ---------------------------------------------------------------------------
// Damaged files

TEST(PngDecoderRobustness, MutatedFilesReturnCodesAndStayInBounds)
{
    struct base
    {
        std::string name;
        bytes file;
        uint32_t w, h;
    };
    std::vector<base> bases;
    const uint32_t w = 37, h = 23;
    const pixel_fn photo = [](uint32_t x, uint32_t y, uint32_t k) {
        return uint8_t(k == 3 ? (x < 20 ? 255 : 0) : 60 + 2 * x + y + (hash_noise(x, y, k) % 5));
    };
    for (uint32_t c : {3u, 4u}) {
        const bytes px = make_pixels(w, h, c, photo);
        for (uint32_t flags : {0u, 1u, 2u}) {
            bases.push_back({"c" + std::to_string(c) + " flags " + std::to_string(flags),
                encode(px, w, h, c, flags, flags == 1 && c == 4 ? fake_profile() : bytes()), w, h});
        }
    }
    {
        sup::deflate_writer wr(sup::skewed_lit_lengths(), sup::dist_lengths(3));
        random_rows(w, h, 3, 99)(wr);
        bases.push_back({"hand-made, short codes", sup::make_fast_png(w, h, 3, wr.finish()), w, h});
    }
    for (const base& b : bases) {
        ASSERT_EQ(decode(b.file, 4).code, 0) << b.name;
    }

    xorshift rng(0x5EED);
    const uint32_t total = 2100;
    std::map<int, uint32_t> tally;
    for (uint32_t i = 0; i < total; ++i) {
        const base& b = bases[i % bases.size()];
        bytes f = b.file;
        const size_t idat_len = sup::be32(&f[50]) > 0 ? sup::be32(&f[50]) : 0;
        const size_t idat_start = 50 + 8;
        const bool has_idat_at_50 = std::memcmp(&f[54], "IDAT", 4) == 0;
        const uint32_t kind = rng.below(8);
        if (kind <= 2 && has_idat_at_50) {
            // One byte of the stream (the IDAT CRC is not checked).
            const size_t pos = idat_start + rng.below(uint32_t(idat_len));
            f[pos] = uint8_t(f[pos] ^ (1 + rng.below(255)));
        } else if (kind == 3 && has_idat_at_50) {
            // One bit of the first bytes of the stream: the block header.
            const size_t pos = idat_start + rng.below(uint32_t(std::min<size_t>(idat_len, 80)));
            f[pos] = uint8_t(f[pos] ^ (1u << rng.below(8)));
        } else if (kind == 4) {
            // Any byte of the file.
            const size_t pos = rng.below(uint32_t(f.size()));
            f[pos] = uint8_t(f[pos] ^ (1 + rng.below(255)));
        } else if (kind == 5) {
            // A header or chunk byte with the CRCs made to match again.
            std::vector<sup::png_chunk> chunks = sup::split_chunks(f);
            sup::png_chunk& ch = chunks[rng.below(uint32_t(chunks.size()))];
            if (!ch.data.empty()) {
                const size_t pos = rng.below(uint32_t(ch.data.size()));
                ch.data[pos] = uint8_t(ch.data[pos] ^ (1 + rng.below(255)));
            } else {
                ch.data.push_back(uint8_t(rng.next()));
            }
            f = sup::join_chunks(chunks);
        } else if (kind == 6 && has_idat_at_50) {
            // A shorter stream with its chunk length fixed.
            std::vector<sup::png_chunk> chunks = sup::split_chunks(f);
            const size_t idat = sup::find_chunk(chunks, "IDAT");
            chunks[idat].data.resize(rng.below(uint32_t(chunks[idat].data.size())));
            f = sup::join_chunks(chunks);
        } else {
            // The file cut anywhere.
            f.resize(rng.below(uint32_t(f.size())));
        }

        const uint32_t d = 3 + (i & 1);
        const decoded r = decode(f, d);
        tally[r.code]++;
        const int info = f.empty() ? fpng::decode_bad_arguments : info_code(f);
        if (r.code == 0) {
            ASSERT_EQ(info, 0);
            ASSERT_EQ(r.pixels.size(), size_t(r.w) * r.h * d) << b.name << " mutation " << i;
            ASSERT_TRUE(r.c == 3 || r.c == 4);
        } else {
            const std::set<int> allowed{1, 2, 3, 4, 5, 6, 7, 8};
            ASSERT_TRUE(allowed.count(r.code)) << r.code << " " << b.name << " mutation " << i;
            if (r.code != 1) {
                ASSERT_EQ(info, r.code) << b.name << " mutation " << i;
            }
        }
    }
    // The mutations reach the stream decoders and the chunk scan alike.
    EXPECT_GT(tally[1], 300u);
    EXPECT_GT(tally[0], 0u);
    EXPECT_GT(tally[3], 0u);
    EXPECT_GT(tally[4], 0u);
    EXPECT_GT(tally[7], 0u);
    std::string summary;
    for (const auto& [code, n] : tally) {
        summary += " " + std::to_string(code) + ":" + std::to_string(n);
    }
    RecordProperty("codes", summary);
}

} // namespace
