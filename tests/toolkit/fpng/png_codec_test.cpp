// Fast PNG encoder: file layout, checksums, stored form and the one-pass
// pixel-run coders, checked against libpng, zlib and hand-worked bytes.

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include "support/png_codec_reference.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
namespace ref = png_reference;

// Deterministic noise, independent of the standard library's distributions.
struct xorshift
{
    uint64_t s;
    // The + 1 turns seed 0 into state 1; from a state of 0 the shifts below would give zeros for
    // ever. The multiplication spreads small seeds such as 1 and 2 over the 64 bits.
    explicit xorshift(uint64_t seed)
        : s(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    uint32_t next()
    {
        // The three shift-and-xor steps are invertible, so a state other than 0 cannot turn into
        // 0. The result is taken from the upper half of the state.
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 32);
    }
    uint8_t byte() { return uint8_t(next()); }
};

// The same length and seed give the same bytes on any run and platform, so a failure can be
// repeated. With one seed a shorter vector is the beginning of a longer one.
bytes random_bytes(size_t n, uint64_t seed)
{
    xorshift rng(seed);
    bytes b(n);
    for (auto& v : b) {
        v = rng.byte();
    }
    return b;
}

// A refused image is recorded as a non-fatal failure here, and the caller still gets the buffer as
// it is. Tests that expect a refusal call the library directly instead.
bytes encode(const bytes& pixels, uint32_t w, uint32_t h, uint32_t c, uint32_t flags, const bytes& icc = {})
{
    bytes out;
    EXPECT_TRUE(fpng::fpng_encode_image_to_memory(pixels.data(), w, h, c, out, flags, icc));
    return out;
}

// Offset of the IDAT length field: 50 without a profile.
size_t idat_offset(const bytes& file)
{
    // Starts behind the 8-byte signature and steps over whole chunks: 4 bytes of length, 4 of
    // type, the data and 4 of CRC. IHDR holds 13 bytes and fdEC 5, which gives 8 + 25 + 17 = 50.
    size_t ofs = 8;
    while (ofs + 8 <= file.size()) {
        if (std::memcmp(&file[ofs + 4], "IDAT", 4) == 0) {
            return ofs;
        }
        ofs += 12 + ref::be32(&file[ofs]);
    }
    // 0 means not found; it cannot be a real result because the signature lies there.
    return 0;
}

bytes idat_data(const bytes& file)
{
    // The file has to contain an IDAT chunk: with the not-found value 0 the signature would be
    // read as a length.
    const size_t ofs = idat_offset(file);
    const uint32_t len = ref::be32(&file[ofs]);
    return bytes(file.begin() + long(ofs + 8), file.begin() + long(ofs + 8 + len));
}

bool is_huffman_form(const bytes& file)
{
    const bytes z = idat_data(file);
    // Deflate data starts behind the two zlib bytes and is packed from the lowest bit up: bit 0 is
    // the final flag and bits 1 and 2 are the block type, where 2 means dynamic Huffman codes. For
    // 0xED, (0xED >> 1) & 3 is 2; a final stored block starts with 0x01 and gives 0.
    return z.size() > 2 && ((z[2] >> 1) & 3) == 2;
}

// Size of the stored form of an image: head, zlib stream, IDAT CRC, IEND.
size_t stored_file_size(uint32_t w, uint32_t h, uint32_t c)
{
    const size_t filtered = (size_t(w) * c + 1) * h;
    // 58 is the IDAT offset of 50 plus its length and type fields. Then come 2 zlib bytes, 5 bytes
    // for each started block of 65,535, the data, 4 bytes of Adler-32 and 16 for the IDAT CRC and
    // IEND. A 1 x 1 RGB image has 4 filtered bytes: 58 + 2 + 5 + 4 + 4 + 16 = 89.
    return 58 + 2 + 5 * ((filtered + 65534) / 65535) + filtered + 4 + 16;
}

// The run lengths of each row of a Huffman-form stream, after checking the
// narrowed shape every such stream keeps: per row the filter byte (0 on the
// first row, 2 later), a literal first pixel, then whole literal pixels and
// runs of whole pixels with distance C that stay inside the row and the cap.
testing::AssertionResult check_stream_shape(const ref::stream_info& s, uint32_t w, uint32_t h, uint32_t c,
    std::vector<std::vector<uint32_t>>* runs_per_row = nullptr)
{
    // 85 pixels of 3 bytes or 63 pixels of 4: the largest whole number of pixels whose byte count
    // stays within 255.
    const uint32_t cap = c == 3 ? 255 : 252;
    const size_t r = size_t(w) * c;
    size_t t = 0;
    // A position past the last token also counts as "not a literal", so this test doubles as the
    // bounds check for the token list.
    auto literal_at = [&](size_t i) { return i < s.tokens.size() && !s.tokens[i].run; };
    for (uint32_t y = 0; y < h; ++y) {
        if (runs_per_row) {
            // A row without runs still gets its empty entry, so the index in the result is the row
            // number. The entries are appended, so the caller has to pass an empty vector.
            runs_per_row->emplace_back();
        }
        if (!literal_at(t) || s.tokens[t].value != (y == 0 ? 0u : 2u)) {
            return testing::AssertionFailure() << "row " << y << ": bad filter byte";
        }
        ++t;
        for (uint32_t k = 0; k < c; ++k) {
            if (!literal_at(t + k)) {
                return testing::AssertionFailure() << "row " << y << " does not start with a literal pixel";
            }
        }
        t += c;
        // `x` counts the pixel bytes of the row that are covered so far. It starts at one pixel
        // because the literal first pixel was consumed above, while `t` walks the tokens of the
        // whole stream.
        size_t x = c;
        while (x < r) {
            if (t >= s.tokens.size()) {
                return testing::AssertionFailure() << "row " << y << " ends early";
            }
            const ref::token& tk = s.tokens[t];
            if (!tk.run) {
                // Once a pixel starts with a literal, its other bytes have to be literals too; a
                // run beginning in the middle would break the whole-pixel rule.
                for (uint32_t k = 0; k < c; ++k) {
                    if (!literal_at(t + k)) {
                        return testing::AssertionFailure() << "row " << y << ": split literal pixel";
                    }
                }
                t += c;
                x += c;
                continue;
            }
            // The last condition keeps a run inside its row. With 16 RGB pixels r is 48, so after
            // the first pixel a run of 45 bytes ends exactly at 3 + 45 = 48, and one of 48 would
            // be refused.
            if (tk.distance != c || tk.value % c != 0 || tk.value > cap || x + tk.value > r) {
                return testing::AssertionFailure() << "row " << y << ": bad run of " << tk.value << " bytes at distance "
                                                   << tk.distance;
            }
            if (runs_per_row) {
                runs_per_row->back().push_back(tk.value);
            }
            x += tk.value;
            ++t;
        }
    }
    // Rows that are all well formed are not enough: leftover tokens would decode to bytes beyond
    // the image.
    if (t != s.tokens.size()) {
        return testing::AssertionFailure() << "tokens after the last row";
    }
    return testing::AssertionSuccess();
}

// The block header of a two-pass stream: codes of at most 12 bits (7 for the
// code-length code), complete, and exactly two distance codes of one bit,
// distance C (the one used) and distance C + 1.
testing::AssertionResult check_two_pass_header(const ref::stream_info& s, uint32_t c)
{
    const std::vector<uint8_t> dist(s.dist_lens.begin(), s.dist_lens.end());
    // Distances 1 to 4 have the symbols 0 to 3, so distance C sits at index C - 1. This gives {0,
    // 0, 1, 1} for RGB and {0, 0, 0, 1, 1} for RGBA.
    std::vector<uint8_t> expected_dist(c + 1, 0);
    expected_dist[c - 1] = 1;
    expected_dist[c] = 1;
    if (dist != expected_dist) {
        return testing::AssertionFailure() << "distance lengths are not those of distance " << c << " and " << c + 1;
    }
    // Adds 2^-length over the used symbols; a sum of 1 means that no bit pattern is left without a
    // meaning. Lengths 1, 2, 2 give 1/2 + 1/4 + 1/4 = 1. When a length is above the limit, it
    // stops and leaves a partial sum.
    auto kraft = [](const std::vector<uint8_t>& lens, uint32_t limit, double& sum) {
        sum = 0;
        for (uint8_t l : lens) {
            if (l > limit) {
                return false;
            }
            if (l) {
                sum += 1.0 / double(1u << l);
            }
        }
        return true;
    };
    double sum = 0;
    // The exact comparison with 1.0 is sound because each term is a power of two no smaller than
    // 1/4096, and doubles add those without rounding.
    if (!kraft(s.lit_lens, 12, sum) || sum != 1.0) {
        return testing::AssertionFailure() << "literal/length code too long or incomplete, Kraft sum " << sum;
    }
    if (!kraft(s.code_len_lens, 7, sum) || sum != 1.0) {
        return testing::AssertionFailure() << "code-length code too long or incomplete, Kraft sum " << sum;
    }
    // At least 257 codes are needed to reach the end-of-block symbol 256; 286 takes in the last
    // length symbol, 285.
    if (s.num_lit_codes < 257 || s.num_lit_codes > 286) {
        return testing::AssertionFailure() << s.num_lit_codes << " literal/length codes";
    }
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Checksums

TEST(PngCodecChecksums, Crc32MatchesZlibForEveryTailLengthAndChains)
{
    const bytes data = random_bytes(70000, 1);
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8),
             size_t(63), size_t(1000), size_t(65537), data.size()}) {
        // The second start value stands for the checksum of data that came before. zlib takes it
        // as the first argument and fpng_crc32 as the last.
        for (uint32_t start : {0u, 0xDEADBEEFu}) {
            const uint32_t expected = uint32_t(crc32(start, data.data(), uInt(len)));
            EXPECT_EQ(fpng::fpng_crc32(data.data(), len, start), expected) << len << " bytes from " << start;
        }
    }
    // Chaining: crc(b, crc(a)) == crc(a + b), split at an odd offset.
    const uint32_t a = fpng::fpng_crc32(data.data(), 12345, 0);
    EXPECT_EQ(fpng::fpng_crc32(data.data() + 12345, data.size() - 12345, a),
        fpng::fpng_crc32(data.data(), data.size(), 0));
    // Every file ends with the CRC of "IEND".
    EXPECT_EQ(fpng::fpng_crc32("IEND", 4, 0), 0xAE426082u);
}

TEST(PngCodecChecksums, Adler32MatchesZlibAcrossReductionBlocks)
{
    // All 0xFF bytes give the largest sums between reductions.
    const bytes ff(3 * 5552 + 13, 0xFF);
    const bytes noise = random_bytes(100003, 2);
    for (const bytes* d : {static_cast<const bytes*>(&ff), &noise}) {
        // 5552 is the number of bytes that Adler-32 can sum in 32 bits before it has to reduce
        // modulo 65521. The lengths lie just below, at and just above one such block, and at the
        // end of the second and one byte past it.
        for (size_t len : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(8), size_t(9), size_t(5551),
                 size_t(5552), size_t(5553), size_t(11104), size_t(11105), d->size()}) {
            // 1 is the checksum of no data. 0xFFF0FFF0 has 65520 in both halves, the largest
            // remainder, so the sums start as high as a valid checksum allows.
            for (uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
                const uint32_t expected = uint32_t(adler32(start, d->data(), uInt(len)));
                EXPECT_EQ(fpng::fpng_adler32(d->data(), len, start), expected) << len << " bytes from " << start;
            }
        }
    }
    // A null pointer gives the initial value 1, whatever length and start value come with it.
    EXPECT_EQ(fpng::fpng_adler32(nullptr, 10, 0x12345678u), 1u);
}

TEST(PngCodecChecksums, InitHasNothingToPrepareAndThereIsNoVectorPath)
{
    fpng::fpng_init();
    fpng::fpng_init();
    EXPECT_FALSE(fpng::fpng_cpu_supports_sse41());
    // The values are pinned because tests below pass flags as plain numbers: 1 asks for two
    // passes, 2 for the stored form and 3 for both.
    EXPECT_EQ(fpng::encode_flag_two_pass, 1u);
    EXPECT_EQ(fpng::encode_flag_stored, 2u);
}

// ---------------------------------------------------------------------------
// Fixed code tables of the one-pass coders

struct header_case
{
    const char* name;
    const fpng::fixed_block_codes* codes;
    // The whole bytes of the stream head, with the two zlib bytes in front.
    const uint8_t* header;
    size_t header_size;
    // Bits of the header that do not fill a byte. They stay in the bit buffer and share their byte
    // with the first code that follows.
    uint32_t pending_bits;
    uint32_t pending_value;
    uint32_t channels;
    uint32_t lit_codes;
    uint32_t dist_codes;
    // Distance code lengths by symbol; the two ones are distance C and the symbol after it.
    std::vector<uint8_t> dist_lens;
};

std::vector<header_case> header_cases()
{
    return {
        {"rgb", &fpng::one_pass_codes_rgb, fpng::one_pass_header_rgb.data(), fpng::one_pass_header_rgb.size(), 7, 30, 3,
            286, 4, {0, 0, 1, 1}},
        {"rgba", &fpng::one_pass_codes_rgba, fpng::one_pass_header_rgba.data(), fpng::one_pass_header_rgba.size(), 2, 1,
            4, 285, 5, {0, 0, 0, 1, 1}},
    };
}

// Reads each fixed header in two ways, through the library's own tables and through the
// independent decoder, and requires the same lengths. The numbers in header_cases() pin both
// against an unnoticed change.
TEST(PngCodecFixedCodes, TablesReadBackFromTheHeaderBytes)
{
    for (const header_case& hc : header_cases()) {
        SCOPED_TRACE(hc.name);
        const fpng::fixed_block_codes& t = *hc.codes;
        EXPECT_EQ(hc.pending_bits, hc.channels == 3 ? fpng::one_pass_header_rgb_pending_bits
                                                    : fpng::one_pass_header_rgba_pending_bits);
        EXPECT_EQ(hc.pending_value, hc.channels == 3 ? fpng::one_pass_header_rgb_pending_value
                                                     : fpng::one_pass_header_rgba_pending_value);
        ASSERT_TRUE(t.valid);
        EXPECT_EQ(t.bfinal, 1u);
        EXPECT_EQ(t.btype, 2u);
        EXPECT_EQ(t.num_lit_codes, hc.lit_codes);
        EXPECT_EQ(t.num_dist_codes, hc.dist_codes);
        EXPECT_EQ(t.num_code_len_codes, 18u);
        // The header ends exactly at the last pending bit.
        EXPECT_EQ(t.header_bits, (hc.header_size - 2) * 8 + hc.pending_bits);
        EXPECT_EQ(std::vector<uint8_t>(t.dist_len.begin(), t.dist_len.begin() + hc.dist_codes), hc.dist_lens);

        // The same header, read by the independent decoder, declares the same lengths.
        // An empty block: the header, its pending bits, the end-of-block code,
        // padding and the Adler-32 of nothing.
        bytes stream(hc.header, hc.header + hc.header_size);
        // Codes are stored with their first bit lowest, so the end-of-block code can be shifted in
        // right above the pending bits.
        const uint32_t tail = hc.pending_value | (uint32_t(t.lit_code[256]) << hc.pending_bits);
        const uint32_t tail_bits = hc.pending_bits + t.lit_len[256];
        // Writes the tail byte by byte, padding the last one with zero bits: 7 + 12 = 19 bits make
        // three bytes for RGB, 2 + 12 = 14 make two for RGBA.
        for (uint32_t b = 0; b < tail_bits; b += 8) {
            stream.push_back(uint8_t(tail >> b));
        }
        stream.insert(stream.end(), {0, 0, 0, 1});
        const ref::stream_info s = ref::read_huffman_stream(stream);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_TRUE(s.tokens.empty());
        EXPECT_EQ(s.end_offset, stream.size());
        bytes nothing;
        EXPECT_TRUE(ref::zlib_inflate(stream, nothing, 0));
        EXPECT_EQ(s.num_lit_codes, hc.lit_codes);
        EXPECT_EQ(s.num_dist_codes, hc.dist_codes);
        EXPECT_EQ(s.num_code_len_codes, 18u);
        ASSERT_EQ(s.lit_lens.size(), hc.lit_codes);
        EXPECT_TRUE(std::equal(s.lit_lens.begin(), s.lit_lens.end(), t.lit_len.begin()));

        // Byte 0 is the residue of an unchanged row and gets a very short code. The end-of-block
        // code appears once in a stream and can afford the full 12 bits.
        EXPECT_EQ(t.lit_len[0], 2);
        EXPECT_EQ(t.lit_len[256], 12);
        uint32_t longest = 0;
        for (uint32_t i = 0; i < 288; ++i) {
            longest = std::max<uint32_t>(longest, t.lit_len[i]);
        }
        EXPECT_EQ(longest, 12u);
        for (uint32_t b = 0; b < 256; ++b) {
            // A length of 0 would mean that the byte has no code. The fixed codes serve any image,
            // so each of the 256 byte values needs one.
            EXPECT_GE(t.lit_len[b], 2) << "literal " << b;
        }
        // The one-pixel run.
        const fpng::length_symbol one_pixel = fpng::length_to_symbol(hc.channels);
        // In deflate, length 3 is symbol 257 and length 4 is symbol 258, both without extra bits.
        EXPECT_EQ(one_pixel.symbol, hc.channels == 3 ? 257 : 258);
        EXPECT_EQ(t.lit_len[one_pixel.symbol], 6);
        // Every run length the coder can produce has a code.
        const uint32_t cap = hc.channels == 3 ? 255 : 252;
        // Steps through the whole-pixel lengths up to the cap. The longest, 255 and 252, belong to
        // symbol 284, which covers 227 to 257, so symbol 285 does not occur.
        for (uint32_t len = hc.channels; len <= cap; len += hc.channels) {
            const fpng::length_symbol s2 = fpng::length_to_symbol(len);
            EXPECT_GE(s2.symbol, 257);
            EXPECT_LE(s2.symbol, 284);
            EXPECT_GT(t.lit_len[s2.symbol], 0) << "run of " << len;
        }
    }
}

TEST(PngCodecFixedCodes, CodesArePrefixFreeAndComplete)
{
    for (const header_case& hc : header_cases()) {
        SCOPED_TRACE(hc.name);
        const fpng::fixed_block_codes& t = *hc.codes;
        // Codes back in most-significant-first order, as strings of bits.
        std::vector<std::string> codes;
        double kraft = 0;
        for (uint32_t i = 0; i < 288; ++i) {
            const uint32_t len = t.lit_len[i];
            if (!len) {
                continue;
            }
            // The code has to fit its own length; a stray higher bit would run into the next code
            // in the bit buffer.
            ASSERT_LT(t.lit_code[i], 1u << len);
            std::string bits;
            for (uint32_t k = 0; k < len; ++k) {
                // The lowest stored bit is sent first and is the most significant bit of the code,
                // so appending from bit 0 upward spells the code in reading order.
                bits += ((t.lit_code[i] >> k) & 1) ? '1' : '0';
            }
            codes.push_back(bits);
            kraft += 1.0 / double(1u << len);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        std::sort(codes.begin(), codes.end());
        // Comparing neighbours is enough: in sorted order, whatever stands between a code and a
        // longer one that begins with it begins with it too.
        for (size_t i = 1; i < codes.size(); ++i) {
            EXPECT_NE(codes[i].compare(0, codes[i - 1].size(), codes[i - 1]), 0)
                << codes[i - 1] << " is a prefix of " << codes[i];
        }
        // Canonical order: within one length, codes rise with the symbol.
        std::map<uint32_t, uint32_t> last_code_by_len;
        for (uint32_t i = 0; i < 288; ++i) {
            const uint32_t len = t.lit_len[i];
            if (!len) {
                continue;
            }
            // The stored codes are bit-reversed for output; canonical order holds for the
            // unreversed value, so they are turned back first.
            const uint32_t msb_first = fpng::reverse_bits(t.lit_code[i], len);
            auto it = last_code_by_len.find(len);
            if (it != last_code_by_len.end()) {
                EXPECT_EQ(msb_first, it->second + 1) << "symbol " << i;
            }
            last_code_by_len[len] = msb_first;
        }
    }
}

// ---------------------------------------------------------------------------
// Byte-exact files

TEST(PngCodecLayout, OnePixelImagesAreAlwaysStoredByteForByte)
{
    // Signature, IHDR (1 x 1, depth 8, colour type 2) and its CRC, the fdEC
    // chunk, IDAT with 78 01, one final stored block of the 4 bytes
    // 00 12 34 56, the Adler-32, the IDAT CRC and IEND.
    const bytes rgb_expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
        0xDE, 0x00, 0x00, 0x00, 0x05, 0x66, 0x64, 0x45, 0x43, 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB,
        0x62, 0x99, 0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB,
        0xFF, 0x00, 0x12, 0x34, 0x56, 0x00, 0xF8, 0x00, 0x9D, 0xF8, 0xD7, 0x64, 0x8C, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The same with colour type 6 and the 5 stored bytes 00 12 34 56 78.
    const bytes rgba_expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x05, 0x66, 0x64, 0x45, 0x43, 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB,
        0x62, 0x99, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA,
        0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x02, 0x0D, 0x01, 0x15, 0xB2, 0x64, 0x1E, 0xC4, 0x00, 0x00,
        0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // One array serves both calls: with three channels the fourth byte is not read.
    const bytes pixel = {0x12, 0x34, 0x56, 0x78};
    // The result does not depend on the flags: one pixel leaves no room for a run and cannot pay
    // for a block header, so one-pass and two-pass requests end up stored as well.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(encode(pixel, 1, 1, 3, flags), rgb_expected);
        EXPECT_EQ(encode(pixel, 1, 1, 4, flags), rgba_expected);
    }
}

TEST(PngCodecLayout, SingleColourImagesInTheHuffmanFormByteForByte)
{
    // 16 x 4 pixels of (200, 100, 50): the fixed 62-byte header and its 7
    // pending bits, then per row the filter byte and one literal pixel
    // (200, 100, 50 on row 0, the Up residue 0, 0, 0 later) and a run of 45
    // bytes at distance 3; end-of-block, padding, Adler-32.
    const bytes rgb_expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x08, 0xD6, 0x28,
        0xBB, 0x00, 0x00, 0x00, 0x05, 0x66, 0x64, 0x45, 0x43, 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB,
        0x62, 0x99, 0x00, 0x00, 0x00, 0x55, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0xED, 0xC3, 0x03, 0xB0,
        0x6E, 0x59, 0x7A, 0x80, 0xE1, 0xF7, 0xFB, 0xD6, 0xDA, 0xF8, 0x71, 0x7C, 0xAD, 0xBE, 0x6D, 0x0C,
        0x32, 0xC9, 0xC4, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB, 0xC9, 0x24, 0x93, 0x99,
        0x69, 0xEB, 0xF6, 0x35, 0x8E, 0xCF, 0x8F, 0x8D, 0xB5, 0xD6, 0x97, 0x5D, 0x75, 0xAA, 0x4E, 0x75,
        0x75, 0x3A, 0xCE, 0x4D, 0xD2, 0xD9, 0xA9, 0x7A, 0x1E, 0xFE, 0xF2, 0x43, 0x5F, 0xE5, 0xDF, 0x45,
        0x81, 0x7F, 0x17, 0x05, 0xFE, 0x5D, 0x14, 0xF8, 0x77, 0xF9, 0x47, 0xB4, 0xD2, 0x15, 0xE7, 0x47,
        0x92, 0x3F, 0x27, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // 20 x 3 pixels of (200, 100, 50, 255) with the 61-byte header, 2 pending
    // bits and runs of 76 bytes at distance 4.
    const bytes rgba_expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0x93, 0x5A, 0x2F,
        0x2E, 0x00, 0x00, 0x00, 0x05, 0x66, 0x64, 0x45, 0x43, 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB,
        0x62, 0x99, 0x00, 0x00, 0x00, 0x51, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0xE5, 0xC4, 0x63, 0xB4,
        0x25, 0x67, 0xDA, 0x80, 0xE1, 0xFB, 0x79, 0xAB, 0x6A, 0xF3, 0xD8, 0xE7, 0xB4, 0x6D, 0xC4, 0xB6,
        0x33, 0x33, 0x49, 0x06, 0xC9, 0xD8, 0xB6, 0x6D, 0xDB, 0xB6, 0x11, 0x8C, 0x62, 0xDB, 0x66, 0xDB,
        0x3C, 0x7D, 0xAC, 0xCD, 0xAA, 0x7A, 0x9F, 0x6F, 0xD5, 0x8F, 0xB3, 0xD6, 0x5E, 0xBD, 0x3A, 0x99,
        0x68, 0xA6, 0x67, 0xBE, 0xF7, 0xC7, 0x75, 0x71, 0xE7, 0x1B, 0x0E, 0xD4, 0x67, 0x93, 0x01, 0x78,
        0x36, 0x19, 0x80, 0x67, 0xD3, 0xFF, 0x01, 0x63, 0xD0, 0x2F, 0x49, 0x90, 0xDE, 0x4C, 0xD6, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

    bytes rgb;
    // The run lengths follow from the sizes: a row of 16 * 3 = 48 bytes less the literal first
    // pixel leaves 45, and 20 * 4 = 80 less 4 leaves 76. Both are under the cap, so one run
    // finishes the row.
    for (int i = 0; i < 16 * 4; ++i) {
        rgb.insert(rgb.end(), {200, 100, 50});
    }
    bytes rgba;
    for (int i = 0; i < 20 * 3; ++i) {
        rgba.insert(rgba.end(), {200, 100, 50, 255});
    }
    EXPECT_EQ(encode(rgb, 16, 4, 3, 0), rgb_expected);
    EXPECT_EQ(encode(rgba, 20, 3, 4, 0), rgba_expected);
}

TEST(PngCodecLayout, HeaderFieldsAndChunkOrder)
{
    // A 70,000 x 1 image: the width field holds 00 01 11 70.
    const bytes wide(70000 * 3, 7);
    // The width does not fit in 16 bits, so a field with swapped or lost upper bytes would show.
    const bytes file = encode(wide, 70000, 1, 3, 0);
    ASSERT_GE(file.size(), 58u);
    EXPECT_EQ(bytes(file.begin() + 16, file.begin() + 20), (bytes{0x00, 0x01, 0x11, 0x70}));
    EXPECT_EQ(bytes(file.begin() + 20, file.begin() + 24), (bytes{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(idat_offset(file), 50u);

    const ref::parsed_png p = ref::parse_png(file);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.chunks.size(), 4u);
    const char* order[] = {"IHDR", "fdEC", "IDAT", "IEND"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.chunks[i].type, order[i]);
        EXPECT_TRUE(p.chunks[i].crc_ok) << order[i];
    }
    EXPECT_EQ(p.chunks[1].data, (bytes{0x52, 0x24, 0x93, 0xE3, 0x00}));
    EXPECT_TRUE(p.chunks[3].data.empty());
}

// ---------------------------------------------------------------------------
// Row filter and stored writer

TEST(PngCodecFilter, TypeZeroCopiesAndUpSubtractsModulo256)
{
    const bytes above = {10, 200, 0, 255, 1, 2};
    const bytes row = {5, 100, 0, 0, 255, 2};
    bytes out(7, 0xEE);
    // Type 0 does not need a row above, so the first row passes null. The output is one byte
    // longer than the row, as the filter type goes in front.
    fpng::apply_filter(0, 2, 3, row.data(), nullptr, out.data());
    EXPECT_EQ(out, (bytes{0, 5, 100, 0, 0, 255, 2}));
    fpng::apply_filter(2, 2, 3, row.data(), above.data(), out.data());
    // Worked through: 5 - 10 = -5 becomes 251, 100 - 200 = -100 becomes 156, 0 - 0 = 0, 0 - 255
    // becomes 1, 255 - 1 = 254 and 2 - 2 = 0.
    EXPECT_EQ(out, (bytes{2, 251, 156, 0, 1, 254, 0}));
    bytes out4(9, 0xEE);
    const bytes row4 = {1, 2, 3, 4, 5, 6, 7, 8};
    const bytes above4 = {2, 2, 2, 2, 9, 9, 9, 9};
    fpng::apply_filter(2, 2, 4, row4.data(), above4.data(), out4.data());
    EXPECT_EQ(out4, (bytes{2, 255, 0, 1, 2, 252, 253, 254, 255}));
}

// Block lengths and final flags of a stored stream.
std::vector<std::pair<uint32_t, uint8_t>> stored_blocks(const bytes& z)
{
    std::vector<std::pair<uint32_t, uint8_t>> blocks;
    // Skips the two zlib bytes. Stored blocks start on byte boundaries, so the walk needs no bit
    // reader.
    size_t p = 2;
    for (;;) {
        if (p + 5 > z.size()) {
            // The ASSERT macros need a function that returns void, so the failure is recorded by
            // hand and the blocks read so far are returned.
            ADD_FAILURE() << "stored block header past the end";
            return blocks;
        }
        const uint8_t hdr = z[p];
        const uint32_t len = z[p + 1] | (uint32_t(z[p + 2]) << 8);
        const uint32_t nlen = z[p + 3] | (uint32_t(z[p + 4]) << 8);
        // A stored block gives its length twice, the second time with all bits inverted; a decoder
        // refuses the block if they disagree.
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        blocks.emplace_back(len, hdr);
        p += 5 + len;
        if (hdr & 1) {
            break;
        }
    }
    // Behind the final block only the four bytes of the Adler-32 may follow.
    EXPECT_EQ(p + 4, z.size());
    return blocks;
}

TEST(PngCodecStored, BlocksSplitAt65535Bytes)
{
    struct split_case
    {
        size_t size;
        // Each pair holds a block's length and its header byte: 1 for the final block, 0 for those
        // before it.
        std::vector<std::pair<uint32_t, uint8_t>> blocks;
    };
    // 65,535 bytes fill one block and one byte more opens a second. 131,070 is exactly 2 * 65,535
    // and must not get an empty third block.
    const std::vector<split_case> cases = {
        {1, {{1, 1}}},
        {65535, {{65535, 1}}},
        {65536, {{65535, 0}, {1, 1}}},
        {131070, {{65535, 0}, {65535, 1}}},
        {131071, {{65535, 0}, {65535, 0}, {1, 1}}},
    };
    for (const split_case& sc : cases) {
        SCOPED_TRACE(sc.size);
        const bytes data = random_bytes(sc.size, sc.size);
        // The ten marker bytes stand for a file head that is already written. The stream has to
        // start at offset 10, leave them alone and grow the vector to its exact end.
        bytes out(10, 0xAB);
        const uint32_t z = fpng::write_raw_block(data.data(), uint32_t(data.size()), out, 10);
        // Zlib bytes, block headers, data and Adler-32: for 65,536 bytes this is 2 + 5 * 2 +
        // 65,536 + 4 = 65,552.
        EXPECT_EQ(z, 2 + 5 * sc.blocks.size() + sc.size + 4);
        ASSERT_EQ(out.size(), 10 + size_t(z));
        EXPECT_EQ(bytes(out.begin(), out.begin() + 10), bytes(10, 0xAB));
        const bytes stream(out.begin() + 10, out.end());
        EXPECT_EQ(stored_blocks(stream), sc.blocks);
        bytes inflated;
        EXPECT_TRUE(ref::zlib_inflate(stream, inflated, data.size()));
        EXPECT_EQ(inflated, data);
    }
}

// Goes through the public encoder, so here the filter byte of each row counts toward the block
// length as well.
TEST(PngCodecStored, EncoderSplitsItsStoredStream)
{
    // 1456 x 15 RGB: 15 rows of 4369 bytes = 65,535 stored bytes, one block.
    // 85 x 256 RGB: 256 rows of 256 bytes = 65,536 bytes, two blocks.
    struct image_case
    {
        uint32_t w, h;
        std::vector<std::pair<uint32_t, uint8_t>> blocks;
    };
    for (const image_case& ic : {image_case{1456, 15, {{65535, 1}}}, image_case{85, 256, {{65535, 0}, {1, 1}}}}) {
        SCOPED_TRACE(ic.w);
        // The image width doubles as the seed, so both cases get their own fixed noise.
        const bytes px = random_bytes(size_t(ic.w) * ic.h * 3, ic.w);
        const bytes file = encode(px, ic.w, ic.h, 3, fpng::encode_flag_stored);
        const bytes z = idat_data(file);
        EXPECT_EQ(stored_blocks(z), ic.blocks);
        EXPECT_EQ(file.size(), stored_file_size(ic.w, ic.h, 3));
        // Every row of the stored form has filter byte 0.
        bytes raw;
        ASSERT_TRUE(ref::zlib_inflate(z, raw, (size_t(ic.w) * 3 + 1) * ic.h));
        for (uint32_t y = 0; y < ic.h; ++y) {
            EXPECT_EQ(raw[size_t(y) * (ic.w * 3 + 1)], 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Independent decoding of a table of images

struct image_case
{
    std::string name;
    uint32_t w, h;
    // Pixel value at (x, y, channel).
    std::function<uint8_t(uint32_t, uint32_t, uint32_t)> pixel;
    // Expected form with flags 0: 'H' Huffman, 'S' stored, '?' either.
    char form;
};

// Fills the pixels with the channel innermost. An image function sees the same x, y and k for both
// channel counts, so the RGB version is the RGBA one without its fourth channel.
bytes make_image(const image_case& ic, uint32_t c)
{
    bytes px(size_t(ic.w) * ic.h * c);
    size_t i = 0;
    for (uint32_t y = 0; y < ic.h; ++y) {
        for (uint32_t x = 0; x < ic.w; ++x) {
            for (uint32_t k = 0; k < c; ++k) {
                px[i++] = ic.pixel(x, y, k);
            }
        }
    }
    return px;
}

// Depends on the coordinates alone and keeps no state, so a pixel has the same value in whatever
// order and with however many channels an image is made. The multiplications wrap at 32 bits by
// design.
uint8_t hash_noise(uint32_t x, uint32_t y, uint32_t k)
{
    uint32_t v = x * 0x9E3779B1u ^ (y * 0x85EBCA77u) ^ (k * 0xC2B2AE3Du);
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return uint8_t(v);
}

// Tests the centre of the pixel against an ellipse in the middle of the image whose half axes are
// 40 percent of its width and height. For a width of 90 the half axis is 36 around 45, so the
// middle rows are inside from column 9 to column 80.
bool in_ellipse(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const double dx = (x + 0.5 - w / 2.0) / (w * 0.4);
    const double dy = (y + 0.5 - h / 2.0) / (h * 0.4);
    return dx * dx + dy * dy <= 1.0;
}

std::vector<image_case> image_table()
{
    std::vector<image_case> t;
    // Makes blocks of 2 x 3 pixels with equal colour, so short runs and unchanged rows both occur.
    // Values above 255 wrap, which the byte arithmetic of the filter has to cope with.
    auto blocky = [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t((x / 2) * 40 + (y / 3) * 17 + k * 90); };
    t.push_back({"1x1", 1, 1, [](uint32_t, uint32_t, uint32_t k) { return uint8_t(0x40 + k); }, 'S'});
    t.push_back({"1x57", 1, 57, blocky, '?'});
    t.push_back({"61x1", 61, 1, blocky, '?'});
    // Very narrow rows, from a lone literal pixel with nothing behind it up to eight pixels after
    // the first.
    for (uint32_t w = 1; w <= 9; ++w) {
        t.push_back({"width" + std::to_string(w), w, 7, blocky, '?'});
    }
    // No two neighbours are equal in the image itself, but the Up filter turns each later row into
    // the constant residue 0, 3, 1 (and 0 for alpha), which is one long run. This shows that runs
    // are searched in the filtered rows.
    t.push_back({"gradient", 96, 64,
        [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t(k == 0 ? x * 2 : k == 1 ? y * 3 : k == 2 ? x + y : 255 - x); },
        'H'});
    t.push_back({"flat", 120, 40, [](uint32_t, uint32_t, uint32_t k) { return uint8_t(k == 3 ? 255 : 30 + 70 * k); }, 'H'});
    // Neither runs nor frequent byte values, so coding cannot save anything and the encoder has to
    // fall back to the stored form.
    t.push_back({"noise", 64, 64, hash_noise, 'S'});
    // Mixes both extremes: an empty background made of runs and an inside whose two noisy low bits
    // break most of them up.
    t.push_back({"cutout", 90, 70,
        [](uint32_t x, uint32_t y, uint32_t k) -> uint8_t {
            if (!in_ellipse(x, y, 90, 70)) {
                return 0; // transparent black (black in RGB)
            }
            if (k == 3) {
                return 255;
            }
            return uint8_t(40 + x + y * k + (hash_noise(x, y, k) & 3));
        },
        'H'});
    // Rows of equal pixels longer than one run; the run cap is crossed.
    t.push_back({"longruns", 300, 5,
        [](uint32_t x, uint32_t y, uint32_t k) { return uint8_t(x < 150 ? y * 20 + k : 200 - k); }, 'H'});
    return t;
}

// Sends each image through two separate readers, libpng for the whole file and zlib plus
// un-filtering for the stream, and then checks the form and structure of the stream itself. All
// combinations of the two form flags are tried, so the stored flag is also seen to win over the
// two-pass flag.
TEST(PngCodecDecoding, EveryFileDecodesToItsPixelsWithLibpngAndZlib)
{
    // An assertion and not a skip: without the reference reader the comparison below would prove
    // nothing.
    ASSERT_TRUE(ref::libpng_api::get().loaded()) << "libpng16.so.16 is needed as the reference reader";
    for (const image_case& ic : image_table()) {
        for (uint32_t c : {3u, 4u}) {
            const bytes px = make_image(ic, c);
            for (uint32_t flags : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE(ic.name + " channels " + std::to_string(c) + " flags " + std::to_string(flags));
                const bytes file = encode(px, ic.w, ic.h, c, flags);

                // Chunks and their CRCs.
                const ref::parsed_png p = ref::parse_png(file);
                ASSERT_TRUE(p.ok) << p.error;
                ASSERT_EQ(p.chunks.size(), 4u);
                for (const ref::chunk& ch : p.chunks) {
                    EXPECT_TRUE(ch.crc_ok) << ch.type;
                }
                EXPECT_EQ(p.chunks[2].type, "IDAT");
                EXPECT_EQ(p.chunks[2].offset, 50u);

                // libpng.
                const ref::decoded_image d = ref::libpng_decode(file, c);
                ASSERT_TRUE(d.ok) << d.error;
                EXPECT_EQ(d.width, ic.w);
                EXPECT_EQ(d.height, ic.h);
                // Compared inside EXPECT_TRUE so that a mismatch prints this sentence and not
                // thousands of pixel values.
                EXPECT_TRUE(d.pixels == px) << "libpng decodes other pixels";

                // zlib inflate (with its Adler-32 check), then un-filtering.
                bytes filtered, pixels;
                std::vector<uint8_t> filter_types;
                // The expected size includes one filter byte for each row.
                ASSERT_TRUE(ref::zlib_inflate(p.chunks[2].data, filtered, (size_t(ic.w) * c + 1) * ic.h));
                ASSERT_TRUE(ref::unfilter(filtered, ic.w, ic.h, c, pixels, &filter_types));
                EXPECT_TRUE(pixels == px) << "zlib path decodes other pixels";

                const bool huffman = is_huffman_form(file);
                if (flags & fpng::encode_flag_stored) {
                    EXPECT_FALSE(huffman);
                }
                // A stored file has no codes to examine, so its exact size and its zero filter
                // bytes are checked and the rest of the loop is left out.
                if (!huffman) {
                    EXPECT_EQ(file.size(), stored_file_size(ic.w, ic.h, c));
                    EXPECT_TRUE(std::all_of(filter_types.begin(), filter_types.end(), [](uint8_t f) { return f == 0; }));
                    continue;
                }
                if ((flags & 2) == 0 && ic.form != '?') {
                    // Reached only by files in Huffman form, so an image listed as stored fails
                    // here.
                    EXPECT_EQ(ic.form, 'H');
                }
                // The Huffman form is never larger than the filtered image plus 7.
                EXPECT_LE(p.chunks[2].data.size(), filtered.size() + 7);
                const ref::stream_info s = ref::read_huffman_stream(p.chunks[2].data);
                ASSERT_TRUE(s.ok) << s.error;
                EXPECT_EQ(s.end_offset, p.chunks[2].data.size());
                EXPECT_TRUE(check_stream_shape(s, ic.w, ic.h, c));
                if (flags == 0) {
                    // The one-pass coders start every stream with the fixed header.
                    const auto& hdr = c == 3
                        ? bytes(fpng::one_pass_header_rgb.begin(), fpng::one_pass_header_rgb.end())
                        : bytes(fpng::one_pass_header_rgba.begin(), fpng::one_pass_header_rgba.end());
                    EXPECT_TRUE(std::equal(hdr.begin(), hdr.end(), p.chunks[2].data.begin()));
                } else {
                    EXPECT_TRUE(check_two_pass_header(s, c));
                    // Per-image codes are never much larger than the fixed ones.
                    const bytes one_pass = encode(px, ic.w, ic.h, c, 0);
                    if (is_huffman_form(one_pass)) {
                        // The slack of 128 bytes allows for a per-image block header that is
                        // longer than the fixed one.
                        EXPECT_LE(file.size(), one_pass.size() + 128);
                    }
                }
            }
            if (ic.form != '?') {
                // Checks the form once more outside the flag loop, because the `continue` above
                // leaves before the form check when a file comes out stored. An 'H' image that was
                // stored would go unnoticed there.
                EXPECT_EQ(is_huffman_form(encode(px, ic.w, ic.h, c, 0)), ic.form == 'H') << ic.name << " " << c;
            }
        }
    }
}

// Pixels that lie in memory as B, G, R (, A), in rows with padding between
// them (a bitmap's pitch), give the very file their R, G, B (, A) packed
// form gives, in every form; a pitch shorter than a row is refused.
TEST(PngCodecEncoding, BlueFirstRowsWithAPitchGiveTheFileOfTheirPackedForm)
{
    for (const image_case& ic : image_table()) {
        for (uint32_t c : {3u, 4u}) {
            const bytes px = make_image(ic, c);
            const size_t row = size_t(ic.w) * c;
            // Five bytes of padding are a multiple of neither pixel size, so a reader that took
            // the pitch for whole pixels would drift from row to row.
            const size_t pitch = row + 5;
            // The padding keeps the value 0xEE; if any of it were taken for a pixel, the file
            // would differ from the packed form.
            bytes bgr(pitch * ic.h, 0xEE);
            for (uint32_t y = 0; y < ic.h; ++y) {
                for (uint32_t x = 0; x < ic.w; ++x) {
                    const uint8_t* from = &px[y * row + x * c];
                    uint8_t* to = &bgr[y * pitch + x * c];
                    // Swaps red and blue only. Green stays in the middle, and alpha stays last in
                    // both orders.
                    to[0] = from[2];
                    to[1] = from[1];
                    to[2] = from[0];
                    if (c == 4) {
                        to[3] = from[3];
                    }
                }
            }
            for (uint32_t flags : {0u, 1u, 2u}) {
                SCOPED_TRACE(ic.name + " channels " + std::to_string(c) + " flags " + std::to_string(flags));
                bytes file;
                // The order flag is combined with the form flag, so the reversed source is tried
                // in the one-pass, two-pass and stored forms.
                ASSERT_TRUE(fpng::fpng_encode_rows_to_memory(
                    bgr.data(), ic.w, ic.h, c, pitch, file, flags | fpng::encode_flag_bgr_order));
                EXPECT_TRUE(file == encode(px, ic.w, ic.h, c, flags));
            }
            bytes untouched{1, 2, 3};
            // A pitch one byte short would make rows overlap. The call has to refuse it before it
            // changes the output vector.
            EXPECT_FALSE(fpng::fpng_encode_rows_to_memory(px.data(), ic.w, ic.h, c, row - 1, untouched));
            EXPECT_EQ(untouched, (bytes{1, 2, 3}));
        }
    }
}

TEST(PngCodecDecoding, RunsFollowTheCapAndNeverCrossRows)
{
    struct run_case
    {
        uint32_t w, h, c;
        std::vector<uint32_t> runs_per_row;
    };
    // 999 pixels follow the literal one: 2,997 bytes are 11 runs of 255, which is 2,805, and a
    // last one of 192.
    std::vector<uint32_t> rgb_runs(11, 255);
    rgb_runs.push_back(192);
    const std::vector<run_case> cases = {
        // 1,000 equal RGB pixels: one literal pixel, 11 runs of 85 pixels and one of 64.
        {1000, 3, 3, rgb_runs},
        // 200 equal RGBA pixels: one literal pixel, then 63, 63, 63 and 10 pixels.
        {200, 3, 4, {252, 252, 252, 40}},
        // Two pixels a row: a single one-pixel run.
        {2, 40, 3, {3}},
        {2, 40, 4, {4}},
    };
    for (const run_case& rc : cases) {
        SCOPED_TRACE(std::to_string(rc.w) + " channels " + std::to_string(rc.c));
        bytes px(size_t(rc.w) * rc.h * rc.c);
        for (size_t i = 0; i < px.size(); ++i) {
            // Each channel has its own value (77, 127, 177, 227), so the bytes inside a pixel
            // differ. A match at distance 1 would be wrong; only a distance of one pixel repeats
            // the data.
            px[i] = uint8_t(77 + (i % rc.c) * 50);
        }
        const bytes file = encode(px, rc.w, rc.h, rc.c, 0);
        ASSERT_TRUE(is_huffman_form(file));
        const ref::stream_info s = ref::read_huffman_stream(idat_data(file));
        ASSERT_TRUE(s.ok) << s.error;
        std::vector<std::vector<uint32_t>> runs;
        // The shape check also requires every row to open with a literal
        // pixel, although with the Up filter each row begins with the same
        // residue the row above ended with.
        ASSERT_TRUE(check_stream_shape(s, rc.w, rc.h, rc.c, &runs));
        for (uint32_t y = 0; y < rc.h; ++y) {
            EXPECT_EQ(runs[y], rc.runs_per_row) << "row " << y;
        }
        // Rows after the first code the residue 0 as their literal pixel.
        const size_t row1 = 1 + rc.c + rc.runs_per_row.size();
        ASSERT_GT(s.tokens.size(), row1 + rc.c);
        EXPECT_EQ(s.tokens[row1].value, 2u);
        for (uint32_t k = 0; k < rc.c; ++k) {
            EXPECT_EQ(s.tokens[row1 + 1 + k].value, 0u);
        }
    }
}

TEST(PngCodecDecoding, LargeFlatImagesShrinkAndNoiseFallsBackToStored)
{
    const bytes flat(size_t(1000) * 1000 * 4, 0x5A);
    for (uint32_t flags : {0u, 1u}) {
        const bytes file = encode(flat, 1000, 1000, 4, flags);
        EXPECT_TRUE(is_huffman_form(file));
        // The stored form takes about 4,001,390 bytes, so the limit is roughly 200,000.
        EXPECT_LT(file.size(), stored_file_size(1000, 1000, 4) / 20);
    }
    const bytes noise = random_bytes(size_t(256) * 256 * 3, 99);
    for (uint32_t flags : {0u, 1u}) {
        const bytes file = encode(noise, 256, 256, 3, flags);
        EXPECT_FALSE(is_huffman_form(file));
        EXPECT_EQ(file.size(), stored_file_size(256, 256, 3));
    }
    // With the stored flag set the two-pass flag makes no difference: the files are equal byte for
    // byte.
    EXPECT_EQ(encode(noise, 256, 256, 3, 2), encode(noise, 256, 256, 3, 3));
}

// Calls the coders directly, without the fallback of the encoder, since it is their return value 0
// that triggers this fallback. A partial stream reported as a success would end up in a file.
TEST(PngCodecDecoding, CodersGiveUpWhenTheRoomRunsOut)
{
    // Shrinking the room byte by byte around the real size: the coder
    // returns the full stream or 0, never a truncated one.
    bytes px;
    // The columns change at different rates: the first every 7 pixels, the third with every pixel,
    // and the second and fourth not at all. The stream therefore holds literals as well as runs.
    for (uint32_t i = 0; i < 40 * 6; ++i) {
        px.insert(px.end(), {uint8_t(i / 7), 9, uint8_t(i % 3), 255});
    }
    for (uint32_t c : {3u, 4u}) {
        SCOPED_TRACE(c);
        bytes src;
        for (size_t i = 0; i < px.size(); i += 4) {
            // Takes the first `c` bytes of each group of four, which drops the alpha value for
            // RGB.
            src.insert(src.end(), px.begin() + long(i), px.begin() + long(i + c));
        }
        const uint32_t w = 40, h = 6;
        const size_t r = size_t(w) * c;
        bytes filtered((r + 1) * h + 7, 0);
        for (uint32_t y = 0; y < h; ++y) {
            // Builds the input the coders expect: rows of r + 1 bytes, type 0 for the first and Up
            // for the others, which need the unfiltered row above them.
            fpng::apply_filter(y ? 2 : 0, w, c, &src[y * r], y ? &src[(y - 1) * r] : nullptr, &filtered[y * (r + 1)]);
        }
        for (bool two_pass : {false, true}) {
        SCOPED_TRACE(two_pass ? "two-pass" : "one-pass");
        auto code = [&](uint8_t* dst, uint32_t room) {
            if (two_pass) {
                return c == 3 ? fpng::pixel_deflate_dyn_3_rle(filtered.data(), w, h, dst, room)
                              : fpng::pixel_deflate_dyn_4_rle(filtered.data(), w, h, dst, room);
            }
            return c == 3 ? fpng::pixel_deflate_dyn_3_rle_one_pass(filtered.data(), w, h, dst, room)
                          : fpng::pixel_deflate_dyn_4_rle_one_pass(filtered.data(), w, h, dst, room);
        };
        bytes big(4096, 0);
        // The size with ample room is the reference for the rooms tried below.
        const uint32_t full = code(big.data(), uint32_t(big.size()));
        ASSERT_GT(full, 0u);
        const bytes stream(big.begin(), big.begin() + full);
        bytes inflated;
        ASSERT_TRUE(ref::zlib_inflate(stream, inflated, (r + 1) * h));
        // Runs from no room at all past the real size, so it covers failure in the header, in the
        // rows and in the tail as well as success.
        for (uint32_t room = 0; room <= full + 12; ++room) {
            bytes dst(room + 16, 0xCC); // guard bytes after the room
            const uint32_t got = code(dst.data(), room);
            if (got != 0) {
                EXPECT_EQ(got, full) << "room " << room;
                EXPECT_TRUE(std::equal(stream.begin(), stream.end(), dst.begin())) << "room " << room;
            } else {
                // The coder may refuse up to 7 bytes more than it needs, but from full + 8 on it
                // has to succeed.
                EXPECT_LT(room, full + 8) << "a room of " << room << " should have been enough";
            }
            // Has to hold for failed calls too: a coder that gives up may have filled the room but
            // must not have touched a byte behind it.
            EXPECT_TRUE(std::all_of(dst.begin() + room, dst.end(), [](uint8_t b) { return b == 0xCC; }))
                << "wrote past a room of " << room;
        }
        if (!two_pass) {
            // One byte less than the fixed header itself, 62 bytes for RGB and 61 for RGBA.
            EXPECT_EQ(code(big.data(), c == 3 ? 61 : 60), 0u);
        }
        }
    }
}

// ---------------------------------------------------------------------------
// Per-image codes

TEST(PngCodecTwoPass, FrequenciesScaleTo16Bits)
{
    struct scale_case
    {
        const char* why;
        // Sparse form: symbols that are not listed have frequency 0, and in `out` they are
        // expected to stay 0.
        std::map<uint32_t, uint32_t> in;
        std::map<uint32_t, uint16_t> out;
    };
    std::map<uint32_t, uint32_t> many_rare;
    std::map<uint32_t, uint16_t> many_rare_out;
    for (uint32_t i = 0; i < 288; ++i) {
        many_rare[i] = 1;
        many_rare_out[i] = 1;
    }
    // 1e9 x 65535 / (1e9 + 287) = 65534; with the 287 ones raised to 1 the
    // sum is 65,821, so the large value is halved once.
    many_rare[100] = 1000000000u;
    // Half of 65,534. The sum is then 32,767 + 287 = 33,054 and fits in 16 bits, so no second
    // halving follows. The ones stay at 1, because a used symbol scaled to 0 would lose its code.
    many_rare_out[100] = 32767;
    const std::vector<scale_case> cases = {
        {"nothing", {}, {}},
        {"one symbol takes the whole range", {{7, 5}}, {{7, 65535}}},
        // 1 x 65535 / 4 = 16383, 3 x 65535 / 4 = 49151: sum 65,534, no halving.
        {"two symbols", {{0, 1}, {256, 3}}, {{0, 16383}, {256, 49151}}},
        // 65535 / 3 = 21845 each: sum exactly 65,535.
        {"three equal", {{1, 4}, {2, 4}, {3, 4}}, {{1, 21845}, {2, 21845}, {3, 21845}}},
        // Counts above 16 bits scale down in proportion.
        {"large counts", {{10, 3000000}, {11, 1000000}}, {{10, 49151}, {11, 16383}}},
        {"rare symbols force halving", many_rare, many_rare_out},
    };
    for (const scale_case& sc : cases) {
        SCOPED_TRACE(sc.why);
        uint32_t in[288] = {};
        for (const auto& kv : sc.in) {
            in[kv.first] = kv.second;
        }
        uint16_t out[288];
        // The output starts with a filler value, so an entry that was left unwritten for an unused
        // symbol would show.
        std::fill(out, out + 288, uint16_t(0xBEEF));
        fpng::scale_frequencies_16(in, out);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < 288; ++i) {
            const auto it = sc.out.find(i);
            EXPECT_EQ(out[i], it == sc.out.end() ? 0 : it->second) << "symbol " << i;
            sum += out[i];
        }
        EXPECT_LE(sum, 65535u);
    }
}

// The structure has no initial values of its own to rely on, and leftovers in the frequency tables
// would count as used symbols; hence the memset over the whole of it.
fpng::defl_huff empty_tables()
{
    fpng::defl_huff d;
    std::memset(&d, 0, sizeof(d));
    return d;
}

// Sums 2^-length over the used symbols. Size 0 marks an unused symbol and is skipped, as it would
// otherwise add a full 1.
double kraft_sum(const uint8_t* sizes, uint32_t n)
{
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (sizes[i]) {
            sum += 1.0 / double(1u << sizes[i]);
        }
    }
    return sum;
}

TEST(PngCodecTwoPass, CodeLengthsFromFrequencies)
{
    // Fibonacci weights give the deepest tree: lengths 13, 13, 12, ..., 1.
    const uint16_t fib[14] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377};
    struct length_case
    {
        uint32_t limit;
        std::vector<uint8_t> lengths; // per symbol 0..13
    };
    // The limited lengths still form a complete code: 8/128 + 2/64 + 1/32 + 1/8 + 1/4 + 1/2 = 1.
    // Folding alone would oversubscribe the 7-bit codes, which is why the counts have to be
    // mended.
    const std::vector<length_case> cases = {
        {15, {13, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        // Limit 7: the eight longest codes fold to 7 bits, then the counts are
        // mended to 1, 1, 1, 0, 1, 2, 8 codes of 1 to 7 bits.
        {7, {7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 5, 3, 2, 1}},
    };
    for (const length_case& lc : cases) {
        SCOPED_TRACE(lc.limit);
        fpng::defl_huff d = empty_tables();
        // Spread the symbols out (symbol 3 i) so that unused symbols sit between them.
        for (uint32_t i = 0; i < 14; ++i) {
            // The weights rise with the symbol: 377, the largest, lands on symbol 39 and 233 on
            // symbol 36.
            d.m_symbol_freq[0][3 * i] = fib[i];
        }
        fpng::build_code_lengths(&d, 0, 288, lc.limit);
        for (uint32_t i = 0; i < 288; ++i) {
            const uint8_t expected = i % 3 == 0 && i / 3 < 14 ? lc.lengths[i / 3] : 0;
            EXPECT_EQ(d.m_huff_code_sizes[0][i], expected) << "symbol " << i;
        }
        EXPECT_DOUBLE_EQ(kraft_sum(d.m_huff_code_sizes[0], 288), 1.0);
        // Canonical codes: the most frequent symbol has the all-zero code.
        EXPECT_EQ(d.m_huff_codes[0][39], 0);
        // Symbol 36 has the only 2-bit code. The canonical rule takes the next code after the
        // 1-bit 0 and appends a bit: (0 + 1) << 1 = 2, binary 10, stored with its bits reversed.
        EXPECT_EQ(d.m_huff_codes[0][36], fpng::reverse_bits(2, 2));
    }

    // Equal weights: ties keep symbol order, the code is as flat as it can be.
    {
        fpng::defl_huff d = empty_tables();
        for (uint32_t i = 0; i < 8; ++i) {
            d.m_symbol_freq[2][i] = 10;
        }
        // Table 2 with 19 symbols and a limit of 7 bits is the code-length code. Eight equal
        // weights fill three bits exactly, so symbol i gets code i.
        fpng::build_code_lengths(&d, 2, 19, 7);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(d.m_huff_code_sizes[2][i], 3);
            EXPECT_EQ(d.m_huff_codes[2][i], fpng::reverse_bits(i, 3));
        }
    }
    // One symbol: a 1-bit code 0. No symbol: no codes.
    {
        fpng::defl_huff d = empty_tables();
        d.m_symbol_freq[1][5] = 3;
        // The sizes start out with stale values, so the call has to clear the unused ones and not
        // merely write the used one.
        std::fill(d.m_huff_code_sizes[1], d.m_huff_code_sizes[1] + 32, uint8_t(9));
        fpng::build_code_lengths(&d, 1, 32, 12);
        for (uint32_t i = 0; i < 32; ++i) {
            EXPECT_EQ(d.m_huff_code_sizes[1][i], i == 5 ? 1 : 0);
        }
        EXPECT_EQ(d.m_huff_codes[1][5], 0);
        fpng::defl_huff none = empty_tables();
        // Stale sizes again, this time with no symbol in use: all of them have to go back to 0.
        std::fill(none.m_huff_code_sizes[0], none.m_huff_code_sizes[0] + 288, uint8_t(4));
        fpng::build_code_lengths(&none, 0, 288, 12);
        EXPECT_TRUE(std::all_of(none.m_huff_code_sizes[0], none.m_huff_code_sizes[0] + 288, [](uint8_t v) { return v == 0; }));
    }
}

// Random frequencies for the three tables in turn, checked by properties instead of expected
// lengths: used symbols have a code, unused ones have none, the limit holds and the code is
// complete.
TEST(PngCodecTwoPass, CodesAreCompleteWithinTheirLimit)
{
    xorshift rng(77);
    for (int trial = 0; trial < 300; ++trial) {
        fpng::defl_huff d = empty_tables();
        // 0 is the literal/length table, 1 the distance table and 2 the code-length table, each
        // with its own number of symbols; the last one has the lower limit of 7 bits.
        const uint32_t table = uint32_t(trial % 3);
        const uint32_t len = table == 0 ? 288 : table == 1 ? 32 : 19;
        const uint32_t limit = table == 2 ? 7 : 12;
        uint32_t used = 0;
        for (uint32_t i = 0; i < len; ++i) {
            // Leaves out about a third of the symbols, so that gaps occur in all three tables.
            if (rng.next() % 3 == 0) {
                continue;
            }
            // Skewed: most counts small, a few near the 16-bit top.
            const uint32_t r = rng.next();
            // The leading 1 keeps a chosen symbol from ending up with frequency 0. The small range
            // grows with the trial: in trial 0 it is a remainder of 1, so those counts are all 1
            // and full of ties.
            d.m_symbol_freq[table][i] = uint16_t(1 + ((r % 4 == 0) ? (r >> 8) % 60000 : (r >> 8) % (1 + trial)));
            ++used;
        }
        fpng::build_code_lengths(&d, table, len, limit);
        const uint8_t* sizes = d.m_huff_code_sizes[table];
        for (uint32_t i = 0; i < len; ++i) {
            EXPECT_EQ(sizes[i] != 0, d.m_symbol_freq[table][i] != 0) << "trial " << trial << " symbol " << i;
            EXPECT_LE(sizes[i], limit);
        }
        // A lone symbol has a 1-bit code and a sum of 1/2, and an empty table has 0, so
        // completeness can be asked for from two symbols on.
        if (used >= 2) {
            EXPECT_DOUBLE_EQ(kraft_sum(sizes, len), 1.0) << "trial " << trial;
        }
        // More frequent symbols never get longer codes.
        for (uint32_t i = 0; i < len; ++i) {
            for (uint32_t j = 0; j < len; ++j) {
                // Strictly greater on purpose: symbols of equal frequency may differ by a bit,
                // depending on how ties fall.
                if (sizes[i] && sizes[j] && d.m_symbol_freq[table][i] > d.m_symbol_freq[table][j]) {
                    EXPECT_LE(sizes[i], sizes[j]) << "trial " << trial;
                }
            }
        }
    }
}

TEST(PngCodecTwoPass, BlockHeaderCodesLengthRunsThatZlibReads)
{
    // Literal lengths with long zero stretches (17 and 18, 18 twice for more
    // than 138 zeros) and long stretches of equal lengths (16, repeated).
    fpng::defl_huff d = empty_tables();
    for (uint32_t i = 0; i < 16; ++i) {
        d.m_symbol_freq[0][i] = 100; // 16 equal lengths: written once, then repeated with 16
    }
    // The gaps exercise the zero codes: 16 to 19 and 21 to 23 are stretches of 4 and 3, short
    // enough for symbol 17. From 25 to 254 there are 230 zeros, more than the 138 that one symbol
    // 18 can hold, so it takes two.
    d.m_symbol_freq[0][20] = 1;
    d.m_symbol_freq[0][24] = 1;
    d.m_symbol_freq[0][255] = 7;
    d.m_symbol_freq[0][270] = 2;
    d.m_symbol_freq[1][2] = 1;
    d.m_symbol_freq[1][3] = 1;
    bytes dst(200, 0xCC);
    uint32_t ofs = 0;
    // The bit buffer starts as it does at the head of a file: the zlib bytes 0x78 and 0x01 and the
    // final-block flag at bit 16, 17 bits in all. The block type is not among them;
    // defl_start_dynamic_block writes it.
    uint64_t bit_buf = 0x78u | (0x01u << 8) | (1u << 16);
    uint32_t bit_buf_size = 17;
    ASSERT_TRUE(fpng::defl_start_dynamic_block(&d, dst.data(), ofs, uint32_t(dst.size()), bit_buf, bit_buf_size));
    // Whole bytes have been moved to `dst`, so less than one byte may remain in the buffer.
    EXPECT_LE(bit_buf_size, 7u);
    EXPECT_GT(d.m_symbol_freq[2][16], 0);
    EXPECT_GT(d.m_symbol_freq[2][17], 0);
    EXPECT_GE(d.m_symbol_freq[2][18], 2);
    EXPECT_EQ(d.m_huff_code_sizes[1][2], 1);
    EXPECT_EQ(d.m_huff_codes[1][2], 0);
    EXPECT_EQ(d.m_huff_code_sizes[1][3], 1);

    // Finish with the end-of-block code and the Adler-32 of nothing.
    bit_buf |= uint64_t(d.m_huff_codes[0][256]) << bit_buf_size;
    // The test sets no frequency for symbol 256; that it has a code at all is the work of
    // defl_start_dynamic_block, as a block cannot end without one.
    bit_buf_size += d.m_huff_code_sizes[0][256];
    bytes stream(dst.begin(), dst.begin() + ofs);
    // Empties the buffer byte by byte; the last byte is padded with zero bits.
    for (uint32_t b = 0; b < bit_buf_size; b += 8) {
        stream.push_back(uint8_t(bit_buf >> b));
    }
    stream.insert(stream.end(), {0, 0, 0, 1});
    const ref::stream_info s = ref::read_huffman_stream(stream);
    ASSERT_TRUE(s.ok) << s.error;
    // The header declares codes up to the highest symbol in use: 270 + 1 for literals and lengths,
    // and 3 + 1 for distances.
    EXPECT_EQ(s.num_lit_codes, 271u);
    EXPECT_EQ(s.num_dist_codes, 4u);
    EXPECT_TRUE(std::equal(s.lit_lens.begin(), s.lit_lens.end(), d.m_huff_code_sizes[0]));
    EXPECT_TRUE(std::equal(s.dist_lens.begin(), s.dist_lens.end(), d.m_huff_code_sizes[1]));
    EXPECT_TRUE(std::equal(s.code_len_lens.begin(), s.code_len_lens.end(), d.m_huff_code_sizes[2]));
    EXPECT_GE(s.num_code_len_codes, 4u);
    bytes nothing;
    EXPECT_TRUE(ref::zlib_inflate(stream, nothing, 0));

    // Every room too small for the header fails cleanly.
    for (uint32_t room = 0; room < ofs; ++room) {
        // The call changes the tables, the offset and the bit buffer, so each room gets a copy and
        // the same 17 starting bits.
        fpng::defl_huff d2 = d;
        uint32_t o = 0;
        uint64_t bb = 0x78u | (0x01u << 8) | (1u << 16);
        uint32_t bbs = 17;
        bytes small(room + 8, 0xCC);
        EXPECT_FALSE(fpng::defl_start_dynamic_block(&d2, small.data(), o, room, bb, bbs)) << room;
        // The eight bytes behind the room have to keep their filler, even though the call failed.
        EXPECT_TRUE(std::all_of(small.begin() + room, small.end(), [](uint8_t v) { return v == 0xCC; }));
    }
}

// The distance code is declared for each image, used or not. The header check below would fail if
// the coder left it out or cut it down when no run turns up.
TEST(PngCodecTwoPass, DistanceCodesAreDeclaredEvenWithoutRuns)
{
    // Filtered rows whose pixels alternate, so that no run occurs.
    for (uint32_t c : {3u, 4u}) {
        SCOPED_TRACE(c);
        const uint32_t w = 64, h = 8;
        const size_t bpl = size_t(w) * c + 1;
        bytes filtered(bpl * h + 7, 0);
        for (uint32_t y = 0; y < h; ++y) {
            filtered[y * bpl] = y ? 2 : 0;
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t k = 0; k < c; ++k) {
                    // Even pixels are zero and odd ones are 1, 2, 3 (, 4), so a pixel differs from
                    // its left neighbour in every byte and distance C cannot match.
                    filtered[y * bpl + 1 + x * c + k] = uint8_t((x & 1) ? 1 + k : 0);
                }
            }
        }
        bytes dst(bpl * h, 0);
        const uint32_t n = c == 3 ? fpng::pixel_deflate_dyn_3_rle(filtered.data(), w, h, dst.data(), uint32_t(dst.size()))
                                  : fpng::pixel_deflate_dyn_4_rle(filtered.data(), w, h, dst.data(), uint32_t(dst.size()));
        ASSERT_GT(n, 0u);
        const bytes stream(dst.begin(), dst.begin() + n);
        const ref::stream_info s = ref::read_huffman_stream(stream);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.end_offset, stream.size());
        EXPECT_TRUE(std::none_of(s.tokens.begin(), s.tokens.end(), [](const ref::token& t) { return t.run; }));
        EXPECT_TRUE(check_two_pass_header(s, c));
        EXPECT_TRUE(check_stream_shape(s, w, h, c));
        bytes inflated;
        ASSERT_TRUE(ref::zlib_inflate(stream, inflated, bpl * h));
        // `filtered` has seven bytes more than the rows, so the comparison takes its length from
        // the inflated data.
        EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), filtered.begin()));
    }
}

TEST(PngCodecTwoPass, CodesFollowTheImage)
{
    const std::vector<image_case> table = image_table();
    // Returns a copy of the entry. The name has to be in the table, as the result of the search is
    // used without a check.
    auto find = [&](const std::string& name) {
        return *std::find_if(table.begin(), table.end(), [&](const image_case& ic) { return ic.name == name; });
    };
    const image_case gradient = find("gradient");
    const image_case cutout = find("cutout");
    for (uint32_t c : {3u, 4u}) {
        SCOPED_TRACE(c);
        const bytes a0 = encode(make_image(gradient, c), gradient.w, gradient.h, c, 0);
        const bytes b0 = encode(make_image(cutout, c), cutout.w, cutout.h, c, 0);
        const bytes a1 = encode(make_image(gradient, c), gradient.w, gradient.h, c, 1);
        const bytes b1 = encode(make_image(cutout, c), cutout.w, cutout.h, c, 1);
        for (const bytes* f : {&a0, &b0, &a1, &b1}) {
            ASSERT_TRUE(is_huffman_form(*f));
        }
        // Length of the fixed header in whole bytes. The pending bits are left out because they
        // share a byte with the first code, which depends on the image.
        const size_t header = c == 3 ? 62 : 61;
        const bytes za0 = idat_data(a0), zb0 = idat_data(b0), za1 = idat_data(a1), zb1 = idat_data(b1);
        // Fixed codes: the same header for every image.
        EXPECT_TRUE(std::equal(za0.begin(), za0.begin() + long(header), zb0.begin()));
        // Per-image codes: different images, different code lengths.
        const ref::stream_info sa = ref::read_huffman_stream(za1);
        const ref::stream_info sb = ref::read_huffman_stream(zb1);
        ASSERT_TRUE(sa.ok && sb.ok);
        // The same two images that share a header in one pass must have different code lengths in
        // two passes, or the codes would not come from the image.
        EXPECT_NE(sa.lit_lens, sb.lit_lens);
        EXPECT_NE(bytes(za1.begin(), za1.begin() + 40), bytes(zb1.begin(), zb1.begin() + 40));
        EXPECT_LE(a1.size(), a0.size() + 128);
        EXPECT_LE(b1.size(), b0.size() + 128);
    }
}

// ---------------------------------------------------------------------------
// Limits

TEST(PngCodecLimits, ArgumentsOutsideTheLimitsLeaveTheBufferUntouched)
{
    struct limit_case
    {
        const char* why;
        uint32_t w, h, c;
    };
    // Each case breaks one limit narrowly or hides it behind an overflow. 65536 * 65536 wraps to 0
    // in 32 bits. 85 x 2^24 RGB has 4,278,190,080 source bytes, yet with filter bytes it is 256 *
    // 2^24 = 2^32. For 21844 x 65536 the filtered data stays 196,608 bytes below 2^32, but 65,534
    // block headers of 5 bytes add 327,670.
    const std::vector<limit_case> cases = {
        {"width 0", 0, 1, 3},
        {"height 0", 1, 0, 4},
        {"width above 2^24", 16777217, 1, 3},
        {"height above 2^24", 1, 16777217, 4},
        {"product overflows 32 bits", 65536, 65536, 3},
        {"1 channel", 4, 4, 1},
        {"2 channels", 4, 4, 2},
        {"5 channels", 4, 4, 5},
        {"0 channels", 4, 4, 0},
        {"source bytes reach 2^32", 40000, 30000, 4},
        {"source bytes reach 2^32 (rgb)", 65536, 65535, 3},
        {"filtered bytes reach 2^32", 85, 16777216, 3},
        {"file size reaches 2^32", 21844, 65536, 3},
    };
    const bytes dummy(64, 0x11); // never read: every case is refused first
    const bytes sentinel = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const limit_case& lc : cases) {
        SCOPED_TRACE(lc.why);
        bytes out = sentinel;
        EXPECT_FALSE(fpng::fpng_encode_image_to_memory(dummy.data(), lc.w, lc.h, lc.c, out, 0));
        EXPECT_EQ(out, sentinel);
        // The same refusal with the stored form and a profile, so neither option gets round the
        // size check.
        EXPECT_FALSE(fpng::fpng_encode_image_to_memory(dummy.data(), lc.w, lc.h, lc.c, out, 2, bytes(100, 0)));
        EXPECT_EQ(out, sentinel);
        const QString path = dir.filePath("refused.png");
        EXPECT_FALSE(fpng::fpng_encode_image_to_file(path.toLocal8Bit().constData(), dummy.data(), lc.w, lc.h, lc.c, 0));
        // The file form has to refuse before it opens the path, or an empty file would be left
        // behind.
        EXPECT_FALSE(QFile::exists(path));
    }
    bytes out = sentinel;
    // A null pixel pointer is refused even though the size itself is valid.
    EXPECT_FALSE(fpng::fpng_encode_image_to_memory(nullptr, 1, 1, 3, out, 0));
    EXPECT_EQ(out, sentinel);
}

TEST(PngCodecLimits, TheLargestWidthIsAccepted)
{
    // The limit is inclusive: 2^24 pixels, whose width field reads 01 00 00 00.
    const uint32_t w = fpng::FPNG_MAX_SUPPORTED_DIM;
    bytes px(size_t(w) * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        // Three channel values that rise by 1 after every 100,000 pixels, so the row is nearly all
        // runs. The largest step is 167, so nothing wraps.
        px[i] = uint8_t(i % 3 + (i / (3 * 100000)));
    }
    bytes out;
    ASSERT_TRUE(fpng::fpng_encode_image_to_memory(px.data(), w, 1, 3, out, 0));
    EXPECT_EQ(bytes(out.begin() + 16, out.begin() + 20), (bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(is_huffman_form(out));
    bytes filtered, pixels;
    // One row, so a single filter byte comes on top of the pixels.
    ASSERT_TRUE(ref::zlib_inflate(idat_data(out), filtered, px.size() + 1));
    ASSERT_TRUE(ref::unfilter(filtered, w, 1, 3, pixels));
    EXPECT_TRUE(pixels == px);
}

// ---------------------------------------------------------------------------
// Embedded profile

bytes srgb_profile()
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // Asked twice: the call without a buffer reports the size, and the second one fills a buffer
    // of that size. The profile handle is closed only after that.
    cmsSaveProfileToMem(h, nullptr, &size);
    bytes icc(size);
    cmsSaveProfileToMem(h, icc.data(), &size);
    cmsCloseProfile(h);
    return icc;
}

// Takes the iCCP chunk apart byte by byte, then cuts it out and expects the file that the same
// call gives without a profile. The profile may therefore influence neither the pixel coding nor
// the form chosen.
TEST(PngCodecProfile, ProfileIsEmbeddedCompressedBehindTheMarker)
{
    const bytes icc = srgb_profile();
    ASSERT_GT(icc.size(), 200u);
    image_case ic;
    for (const image_case& c : image_table()) {
        if (c.name == "cutout") {
            ic = c;
        }
    }
    ASSERT_EQ(ic.name, "cutout");
    for (uint32_t c : {3u, 4u}) {
        for (uint32_t flags : {0u, 2u}) {
            SCOPED_TRACE(std::to_string(c) + " channels, flags " + std::to_string(flags));
            const bytes px = make_image(ic, c);
            const bytes file = encode(px, ic.w, ic.h, c, flags, icc);
            const ref::parsed_png p = ref::parse_png(file);
            ASSERT_TRUE(p.ok) << p.error;
            ASSERT_EQ(p.chunks.size(), 5u);
            const ref::chunk& iccp = p.chunks[2];
            EXPECT_EQ(iccp.type, "iCCP");
            EXPECT_EQ(iccp.offset, 50u);
            EXPECT_TRUE(iccp.crc_ok);
            // 16 bytes of name, the zero that ends it and the compression method 0 come before the
            // packed profile.
            ASSERT_GT(iccp.data.size(), 18u);
            EXPECT_EQ(std::string(iccp.data.begin(), iccp.data.begin() + 16), "Embedded Profile");
            EXPECT_EQ(iccp.data[16], 0);
            EXPECT_EQ(iccp.data[17], 0);
            const bytes packed(iccp.data.begin() + 18, iccp.data.end());
            const size_t n = packed.size();
            // The encoder embeds a profile only when packing does not make it larger.
            EXPECT_LE(n, icc.size());
            EXPECT_EQ(packed[0], 0x78);
            EXPECT_EQ(packed[1], 0x9C);
            bytes inflated;
            EXPECT_TRUE(ref::zlib_inflate(packed, inflated, icc.size()));
            EXPECT_EQ(inflated, icc);
            EXPECT_EQ(p.chunks[3].type, "IDAT");
            // The chunk starts at 50 and takes 12 bytes of framing and 18 of name, terminator and
            // method besides the n packed bytes, so IDAT moves to 50 + 30 + n.
            EXPECT_EQ(p.chunks[3].offset, 80 + n);
            EXPECT_TRUE(p.chunks[3].crc_ok);
            EXPECT_EQ(p.chunks[4].type, "IEND");
            // Apart from the profile chunk the file is the one without a profile.
            bytes without = encode(px, ic.w, ic.h, c, flags);
            bytes stripped(file.begin(), file.begin() + 50);
            // Offset 80 + n is the first byte behind the profile chunk; with the first 50 bytes
            // this leaves out exactly that chunk.
            stripped.insert(stripped.end(), file.begin() + long(80 + n), file.end());
            EXPECT_EQ(stripped, without);

            const ref::decoded_image d = ref::libpng_decode(file, c);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.pixels == px);
        }
    }
}

TEST(PngCodecProfile, ProfilesThatDoNotShrinkAreLeftOutSilently)
{
    const bytes px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const bytes plain = encode(px, 2, 2, 3, 0);
    // Ten bytes, or incompressible noise: zlib's stream would be larger.
    for (const bytes& icc : {bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, random_bytes(5000, 5), bytes{0}}) {
        SCOPED_TRACE(icc.size());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bytes file = encode(px, 2, 2, 3, 0, icc);
        // Both output streams are captured around the call alone, since leaving out a profile is a
        // normal outcome and must not print a warning.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Equal to the file made without a profile: no empty or partial iCCP chunk remains.
        EXPECT_EQ(file, plain);
        EXPECT_EQ(idat_offset(file), 50u);
    }
    // A profile that shrinks is embedded.
    const bytes zeros(300, 0);
    const bytes file = encode(px, 2, 2, 3, 0, zeros);
    // The chunk type follows the 4-byte length field at offset 50.
    EXPECT_EQ(std::string(file.begin() + 54, file.begin() + 58), "iCCP");
}

// ---------------------------------------------------------------------------
// Determinism and the file form

TEST(PngCodecFile, SameInputSameBytesAndTheFileHoldsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bytes icc = srgb_profile();
    for (const image_case& ic : image_table()) {
        // Three images are enough here: one in Huffman form, one that falls back to stored and the
        // smallest possible one.
        if (ic.name != "gradient" && ic.name != "noise" && ic.name != "1x1") {
            continue;
        }
        for (uint32_t flags : {0u, 1u, 2u}) {
            SCOPED_TRACE(ic.name + " flags " + std::to_string(flags));
            const bytes px = make_image(ic, 4);
            bytes first = encode(px, ic.w, ic.h, 4, flags, icc);
            bytes second = {9, 9, 9}; // previous contents are replaced
            ASSERT_TRUE(fpng::fpng_encode_image_to_memory(px.data(), ic.w, ic.h, 4, second, flags, icc));
            EXPECT_EQ(first, second);

            const QString path = dir.filePath(QString::fromStdString(ic.name) + ".png");
            // An existing longer file is truncated.
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                // 1,000 bytes longer than the new file, so a writer that did not truncate would
                // leave a visible tail.
                f.write(QByteArray(int(first.size()) + 1000, 'x'));
            }
            ASSERT_TRUE(fpng::fpng_encode_image_to_file(path.toLocal8Bit().constData(), px.data(), ic.w, ic.h, 4,
                flags, icc));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray on_disk = f.readAll();
            // The file on disk has to hold exactly the bytes of the memory form, with the same
            // flags and profile.
            EXPECT_EQ(bytes(on_disk.begin(), on_disk.end()), first);
        }
    }
}

// Covers failures of the path, not of the image: the 4 x 3 picture itself is valid, so a false
// result can only come from the file side.
TEST(PngCodecFile, UnwritablePathsFail)
{
    const bytes px(12 * 3, 50);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray missing_dir = dir.filePath("no/such/dir/out.png").toLocal8Bit();
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(missing_dir.constData(), px.data(), 4, 3, 3, 0));
    // Here the path exists but is a directory, which cannot be opened for writing.
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(dir.path().toLocal8Bit().constData(), px.data(), 4, 3, 3, 0));
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(nullptr, px.data(), 4, 3, 3, 0));
    // A device that is always full: the write or the close fails.
    if (QFile::exists("/dev/full")) {
        EXPECT_FALSE(fpng::fpng_encode_image_to_file("/dev/full", px.data(), 4, 3, 3, 0));
    }
}

} // namespace
