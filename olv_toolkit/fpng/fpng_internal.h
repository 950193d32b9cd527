#pragma once

// Internal steps of the fast PNG encoder and decoder, visible to the codec's
// tests: the row filter, the stored writer, the pixel-run coders, the fixed
// code tables of the one-pass coders, and the decoder's chunk scan, lookup
// tables and stream decoders.

#include "olv/core/huge_pages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpng {

// Large buffers about to be written for the first time ask for huge pages.
using olv::advise_huge_pages;

// Code table sizes: literal/length, distance and code-length alphabets.
constexpr uint32_t DEFL_MAX_HUFF_TABLES = 3;
constexpr uint32_t DEFL_MAX_HUFF_SYMBOLS_0 = 288;
constexpr uint32_t DEFL_MAX_HUFF_SYMBOLS_1 = 32;
constexpr uint32_t DEFL_MAX_HUFF_SYMBOLS_2 = 19;
constexpr uint32_t DEFL_MAX_HUFF_SYMBOLS = 288;
// Longest literal/length and distance code; the fast decoder looks every code
// up in one table of 2^12 entries.
constexpr uint32_t DEFL_MAX_CODE_LENGTH = 12;
// Longest code-length code.
constexpr uint32_t DEFL_MAX_CODE_LENGTH_2 = 7;

// Longest run a coder writes: 85 pixels of 3 bytes, 63 pixels of 4 bytes.
constexpr uint32_t max_run_bytes_rgb = 255;
constexpr uint32_t max_run_bytes_rgba = 252;

// zlib header and complete dynamic block header of the one-pass coders, and
// the bits that follow the last whole byte (they start the bit buffer).
constexpr std::array<uint8_t, 62> one_pass_header_rgb = {
    0x78, 0x01, 0xED, 0xC3, 0x03, 0xB0, 0x6E, 0x59, 0x7A, 0x80, 0xE1, 0xF7, 0xFB, 0xD6, 0xDA, 0xF8,
    0x71, 0x7C, 0xAD, 0xBE, 0x6D, 0x0C, 0x32, 0xC9, 0xC4, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB, 0xB6,
    0x6D, 0xDB, 0xC9, 0x24, 0x93, 0x99, 0x69, 0xEB, 0xF6, 0x35, 0x8E, 0xCF, 0x8F, 0x8D, 0xB5, 0xD6,
    0x97, 0x5D, 0x75, 0xAA, 0x4E, 0x75, 0x75, 0x3A, 0xCE, 0x4D, 0xD2, 0xD9, 0xA9, 0x7A};
constexpr uint32_t one_pass_header_rgb_pending_bits = 7;
constexpr uint32_t one_pass_header_rgb_pending_value = 30;

constexpr std::array<uint8_t, 61> one_pass_header_rgba = {
    0x78, 0x01, 0xE5, 0xC4, 0x63, 0xB4, 0x25, 0x67, 0xDA, 0x80, 0xE1, 0xFB, 0x79, 0xAB, 0x6A, 0xF3,
    0xD8, 0xE7, 0xB4, 0x6D, 0xC4, 0xB6, 0x33, 0x33, 0x49, 0x06, 0xC9, 0xD8, 0xB6, 0x6D, 0xDB, 0xB6,
    0x11, 0x8C, 0x62, 0xDB, 0x66, 0xDB, 0x3C, 0x7D, 0xAC, 0xCD, 0xAA, 0x7A, 0x9F, 0x6F, 0xD5, 0x8F,
    0xB3, 0xD6, 0x5E, 0xBD, 0x3A, 0x99, 0x68, 0xA6, 0x67, 0xBE, 0xF7, 0xC7, 0x75};
constexpr uint32_t one_pass_header_rgba_pending_bits = 2;
constexpr uint32_t one_pass_header_rgba_pending_value = 1;

// Deflate length symbol of a run of 3 to 258 bytes (RFC 1951 3.2.5).
struct length_symbol
{
    uint16_t symbol = 0;     // 257..285
    uint8_t extra_bits = 0;  // 0..5
    uint8_t extra_value = 0; // run length minus the symbol's base
};

constexpr std::array<uint16_t, 29> deflate_length_base = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> deflate_length_extra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

constexpr length_symbol length_to_symbol(uint32_t run_length)
{
    length_symbol s;
    for (uint32_t i = 29; i-- > 0;) {
        if (run_length >= deflate_length_base[i]) {
            s.symbol = static_cast<uint16_t>(257 + i);
            s.extra_bits = deflate_length_extra[i];
            s.extra_value = static_cast<uint8_t>(run_length - deflate_length_base[i]);
            break;
        }
    }
    return s;
}

// Reverses the low len bits of code.
constexpr uint32_t reverse_bits(uint32_t code, uint32_t len)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i) {
        r = (r << 1) | ((code >> i) & 1u);
    }
    return r;
}

// Canonical Huffman codes (RFC 1951 3.2.2) of n code lengths, each stored
// bit-reversed within its length so that it can be written least significant
// bit first. Returns the Kraft sum scaled to 2^15 (32768 for a complete code).
constexpr uint32_t make_canonical_codes(const uint8_t* lens, uint32_t n, uint16_t* codes)
{
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < n; ++i) {
        count[lens[i] & 15]++;
    }
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    uint32_t kraft = 0;
    for (uint32_t len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
        kraft += count[len] << (15 - len);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = lens[i];
        codes[i] = len ? static_cast<uint16_t>(reverse_bits(next[len]++, len)) : 0;
    }
    return kraft;
}

// What a fixed dynamic block header declares, read back from its bytes.
struct fixed_block_codes
{
    bool valid = false;            // parsed to the last pending bit, complete codes
    uint32_t header_bits = 0;      // bits read after the two zlib header bytes
    uint32_t bfinal = 0;
    uint32_t btype = 0;
    uint32_t num_lit_codes = 0;    // HLIT + 257
    uint32_t num_dist_codes = 0;   // HDIST + 1
    uint32_t num_code_len_codes = 0; // HCLEN + 4
    std::array<uint8_t, DEFL_MAX_HUFF_SYMBOLS_0> lit_len{};
    std::array<uint16_t, DEFL_MAX_HUFF_SYMBOLS_0> lit_code{}; // bit-reversed
    std::array<uint8_t, DEFL_MAX_HUFF_SYMBOLS_1> dist_len{};
    std::array<uint16_t, DEFL_MAX_HUFF_SYMBOLS_1> dist_code{}; // bit-reversed
};

// Reads the dynamic block header that follows the two zlib bytes of hdr and
// ends in the pending bits, and makes the canonical codes of the lengths it
// declares.
constexpr fixed_block_codes read_fixed_block_header(
    const uint8_t* hdr, uint32_t hdr_size, uint32_t pending_bits, uint32_t pending_value)
{
    fixed_block_codes t;
    const uint32_t total_bits = (hdr_size - 2) * 8 + pending_bits;
    uint32_t pos = 0;
    bool overrun = false;
    auto get_bits = [&](uint32_t n) -> uint32_t {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (pos >= total_bits) {
                overrun = true;
                return 0;
            }
            const uint32_t byte_bits = (hdr_size - 2) * 8;
            const uint32_t bit = pos < byte_bits ? (hdr[2 + pos / 8] >> (pos % 8)) & 1u
                                                 : (pending_value >> (pos - byte_bits)) & 1u;
            v |= bit << i;
            ++pos;
        }
        return v;
    };

    t.bfinal = get_bits(1);
    t.btype = get_bits(2);
    t.num_lit_codes = get_bits(5) + 257;
    t.num_dist_codes = get_bits(5) + 1;
    t.num_code_len_codes = get_bits(4) + 4;

    constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t cl_len[19] = {};
    for (uint32_t i = 0; i < t.num_code_len_codes; ++i) {
        cl_len[order[i]] = static_cast<uint8_t>(get_bits(3));
    }

    // Code-length codes decoded bit by bit: symbols sorted by length, then
    // the canonical first-code walk.
    uint32_t cl_count[16] = {};
    for (uint32_t i = 0; i < 19; ++i) {
        cl_count[cl_len[i]]++;
    }
    cl_count[0] = 0;
    uint32_t sorted[19] = {};
    uint32_t offs[16] = {};
    for (uint32_t len = 1; len < 15; ++len) {
        offs[len + 1] = offs[len] + cl_count[len];
    }
    for (uint32_t i = 0; i < 19; ++i) {
        if (cl_len[i]) {
            sorted[offs[cl_len[i]]++] = i;
        }
    }
    auto decode_code_len_symbol = [&]() -> int {
        int code = 0;
        int first = 0;
        int index = 0;
        for (uint32_t len = 1; len < 16; ++len) {
            code |= static_cast<int>(get_bits(1));
            const int count = static_cast<int>(cl_count[len]);
            if (code - count < first) {
                return static_cast<int>(sorted[index + (code - first)]);
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    };

    uint8_t lens[DEFL_MAX_HUFF_SYMBOLS_0 + DEFL_MAX_HUFF_SYMBOLS_1] = {};
    const uint32_t total = t.num_lit_codes + t.num_dist_codes;
    if (t.num_lit_codes > 288 || t.num_dist_codes > 32) {
        return t;
    }
    uint32_t n = 0;
    while (n < total && !overrun) {
        const int sym = decode_code_len_symbol();
        if (sym < 0) {
            return t;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym < 16) {
            repeat = 1;
            value = static_cast<uint8_t>(sym);
        } else if (sym == 16) {
            if (n == 0) {
                return t;
            }
            value = lens[n - 1];
            repeat = 3 + get_bits(2);
        } else if (sym == 17) {
            repeat = 3 + get_bits(3);
        } else {
            repeat = 11 + get_bits(7);
        }
        if (n + repeat > total) {
            return t;
        }
        for (uint32_t i = 0; i < repeat; ++i) {
            lens[n++] = value;
        }
    }
    if (overrun) {
        return t;
    }
    t.header_bits = pos;
    for (uint32_t i = 0; i < t.num_lit_codes; ++i) {
        t.lit_len[i] = lens[i];
    }
    for (uint32_t i = 0; i < t.num_dist_codes; ++i) {
        t.dist_len[i] = lens[t.num_lit_codes + i];
    }
    const uint32_t lit_kraft = make_canonical_codes(t.lit_len.data(), DEFL_MAX_HUFF_SYMBOLS_0, t.lit_code.data());
    const uint32_t dist_kraft = make_canonical_codes(t.dist_len.data(), DEFL_MAX_HUFF_SYMBOLS_1, t.dist_code.data());
    bool short_enough = true;
    for (uint32_t i = 0; i < DEFL_MAX_HUFF_SYMBOLS_0; ++i) {
        short_enough = short_enough && t.lit_len[i] <= DEFL_MAX_CODE_LENGTH;
    }
    t.valid = t.bfinal == 1 && t.btype == 2 && pos == total_bits && lit_kraft == 32768u && dist_kraft == 32768u
        && short_enough;
    return t;
}

// The fixed codes of the one-pass coders, derived from their headers.
constexpr fixed_block_codes one_pass_codes_rgb = read_fixed_block_header(one_pass_header_rgb.data(),
    static_cast<uint32_t>(one_pass_header_rgb.size()), one_pass_header_rgb_pending_bits,
    one_pass_header_rgb_pending_value);
constexpr fixed_block_codes one_pass_codes_rgba = read_fixed_block_header(one_pass_header_rgba.data(),
    static_cast<uint32_t>(one_pass_header_rgba.size()), one_pass_header_rgba_pending_bits,
    one_pass_header_rgba_pending_value);

// Writes one filtered row: the filter byte, then the row's width x channels
// bytes. Type 0 copies the row; type 2 (Up) subtracts the byte above, modulo
// 256, taken from prev_src. No other type is used.
void apply_filter(uint32_t filter, uint32_t width, uint32_t channels, const uint8_t* src, const uint8_t* prev_src,
    uint8_t* dst);

// Swaps the first and the third byte of each of the width pixels of
// channels (3 or 4) bytes: B, G, R (, A) become R, G, B (, A) and back.
void swap_red_blue(uint8_t* pixels, uint32_t width, uint32_t channels);

// Writes the stored form of src_len bytes at out_ofs of out (resized to fit
// exactly): 78 01, stored blocks of at most 65,535 bytes, the Adler-32.
// Returns the stream size.
uint32_t write_raw_block(const uint8_t* src, uint32_t src_len, std::vector<uint8_t>& out, uint32_t out_ofs);

// One-pass coders with the fixed codes above. img is the filtered image
// (height rows of width x C + 1 bytes, followed by 7 spare bytes); the
// stream is written at dst, which holds room bytes. Return the stream size,
// or 0 when the stream does not fit.
uint32_t pixel_deflate_dyn_3_rle_one_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst,
    uint32_t room);
uint32_t pixel_deflate_dyn_4_rle_one_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst,
    uint32_t room);

// ---------------------------------------------------------------------------
// Per-image codes of the two-pass coders

// Code tables of the three alphabets: 0 literal/length (288 symbols),
// 1 distance (32), 2 code length (19).
struct defl_huff
{
    uint16_t m_symbol_freq[DEFL_MAX_HUFF_TABLES][DEFL_MAX_HUFF_SYMBOLS];
    uint16_t m_huff_codes[DEFL_MAX_HUFF_TABLES][DEFL_MAX_HUFF_SYMBOLS];     // bit-reversed within their length
    uint8_t m_huff_code_sizes[DEFL_MAX_HUFF_TABLES][DEFL_MAX_HUFF_SYMBOLS]; // 0: no code
};

// Scales 288 literal/length counts to 16 bits: each non-zero count f becomes
// max(1, f x 65535 / total), then every value above 1 is halved while the
// values add up to more than 65,535.
void scale_frequencies_16(const uint32_t* freq32, uint16_t* freq16);

// Code lengths (at most code_size_limit bits) and canonical codes of alphabet
// table_num from its frequencies: minimum-redundancy lengths over the symbols
// sorted by frequency, lengths above the limit folded back, codes stored
// bit-reversed.
void build_code_lengths(defl_huff* d, uint32_t table_num, uint32_t table_len, uint32_t code_size_limit);

// Builds the literal/length and distance codes from the frequencies in d and
// writes the dynamic block header (from BTYPE on) at dst + dst_ofs, whole bytes
// as they fill. False when the room (dst_buf_size bytes) runs out. dst_ofs,
// bit_buf and bit_buf_size are updated in place; afterwards at most 7 bits are
// pending.
bool defl_start_dynamic_block(defl_huff* d, uint8_t* dst, uint32_t& dst_ofs, uint32_t dst_buf_size, uint64_t& bit_buf,
    uint32_t& bit_buf_size);

// Two-pass coders: gather the image's symbol statistics, build codes for it,
// then code. Same arguments and result as the one-pass coders.
uint32_t pixel_deflate_dyn_3_rle(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room);
uint32_t pixel_deflate_dyn_4_rle(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room);

// ---------------------------------------------------------------------------
// Decoder steps

// Bits of stream that index a decoder lookup table; every code is at most
// this long.
constexpr uint32_t FPNG_DECODER_TABLE_BITS = 12;
constexpr uint32_t FPNG_DECODER_TABLE_SIZE = 1u << FPNG_DECODER_TABLE_BITS;

// Lookup table entry fields: bits 0-8 symbol, 9-12 code length (0: no code
// reaches this index), 16-24 a second symbol whose code follows within the
// same 12 bits, 25-28 its length (0: none; literal/length table only).
constexpr uint32_t decoder_entry_symbol(uint32_t e) { return e & 511u; }
constexpr uint32_t decoder_entry_length(uint32_t e) { return (e >> 9) & 15u; }
constexpr uint32_t decoder_entry_second_symbol(uint32_t e) { return (e >> 16) & 511u; }
constexpr uint32_t decoder_entry_second_length(uint32_t e) { return (e >> 25) & 15u; }

// Header and chunk scan of a file of image_size bytes. Returns a decoder
// result code (0, 1, 3, 4, 5, 7 or 8); on 0 also the IDAT chunk's offset (of
// its length field) and data length. image must hold image_size bytes.
int fpng_scan_chunks(const uint8_t* image, uint32_t image_size, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file, uint32_t& idat_ofs, uint32_t& idat_len);

// Fills the 4096-entry lookup table of num_syms code lengths (canonical codes,
// RFC 1951 3.2.2). False, for an over-subscribed or incomplete set of codes
// (unless exactly one symbol has a code), or for a length above 12.
bool fill_decoder_lookup(uint32_t num_syms, const uint8_t* code_sizes, uint32_t* lookup);

// Reads the dynamic block header that starts in the bit buffer (after BFINAL
// and BTYPE) and builds the literal/length lookup table with second symbols.
// src holds src_len bytes; the bit reader (src_ofs, bit_buf, bit_buf_size)
// is advanced in place. False when the header breaks a rule of the fast
// encoder's streams (codes above 12 bits, distance codes other than 1-bit
// ones for distance num_chans (and num_chans + 1), incomplete codes, ...) or
// runs past src_len.
bool prepare_dynamic_block(const uint8_t* src, uint32_t src_len, uint32_t& src_ofs, uint64_t& bit_buf,
    uint32_t& bit_buf_size, uint32_t* lit_table, uint32_t num_chans);

// Stored form: the rows (filter byte 0, then width x src_chans bytes) held in
// stored blocks of the zlib stream of zlib_len bytes at src (src_len bytes
// readable, at least zlib_len). Writes width x height x dst_chans bytes at
// dst. src_chans and dst_chans are 3 or 4.
bool fpng_pixel_zlib_raw_decompress(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height, uint32_t src_chans, uint32_t dst_chans);

// Whole-stream decoders of 3-channel (_3) and 4-channel (_4) files, to
// dst_comps (3 or 4) output channels: either form of the stream. dst holds
// width x height x dst_comps bytes; nothing is written beyond them. False on
// any rule violation or truncation.
template <uint32_t dst_comps>
bool fpng_pixel_zlib_decompress_3(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height);
template <uint32_t dst_comps>
bool fpng_pixel_zlib_decompress_4(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height);

extern template bool fpng_pixel_zlib_decompress_3<3>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
extern template bool fpng_pixel_zlib_decompress_3<4>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
extern template bool fpng_pixel_zlib_decompress_4<3>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
extern template bool fpng_pixel_zlib_decompress_4<4>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);

// Smallest IDAT data length that a stream of either form can have for an
// image of this size: every row costs at least its filter literal and first
// pixel (1 + C bits) plus 2 bits for each further 258 bytes. Used to refuse
// files that promise a large image with a tiny stream before the output is
// allocated.
uint64_t fpng_min_stream_bytes(uint32_t width, uint32_t height, uint32_t channels_in_file);

} // namespace fpng
