// Fast PNG decoder: reads back the files of the fast encoder (and only those)
// with one table lookup per Huffman code.
//
// Every structural fault of the input is a result code. The bit reader never
// loads a byte at or past src_len, stored blocks must lie inside src_len, and
// every write to the output is checked against the row (and so the image)
// end before it happens.

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the fast PNG decoder loads little-endian words directly"
#endif

namespace fpng {

namespace {

constexpr uint32_t table_mask = FPNG_DECODER_TABLE_SIZE - 1;

inline uint32_t read_le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t read_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Byte-wise addition modulo 256 of two packed 4-byte pixels.
inline uint32_t add_bytes(uint32_t a, uint32_t b)
{
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

// Run length in bytes (3 to 258) to pixels of C bytes; 0 for lengths that are
// not a whole number of pixels.
template <uint32_t C>
constexpr std::array<uint8_t, 259> make_run_pixels()
{
    std::array<uint8_t, 259> t{};
    for (uint32_t len = 3; len <= 258; ++len) {
        t[len] = len % C == 0 ? static_cast<uint8_t>(len / C) : 0;
    }
    return t;
}

constexpr std::array<uint8_t, 259> g_run_pixels_3 = make_run_pixels<3>();
constexpr std::array<uint8_t, 259> g_run_pixels_4 = make_run_pixels<4>();

constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bit reader: the next bit of the stream is bit 0 of bit_buf.
#define FPNG_REFILL_OR_FAIL()                                                                                          \
    do {                                                                                                               \
        if (bit_buf_size <= 31) {                                                                                      \
            if (src_len - src_ofs < 4) {                                                                               \
                return false;                                                                                          \
            }                                                                                                          \
            bit_buf |= uint64_t(read_le32(src + src_ofs)) << bit_buf_size;                                             \
            src_ofs += 4;                                                                                              \
            bit_buf_size += 32;                                                                                        \
        }                                                                                                              \
    } while (0)

#define FPNG_CONSUME(n)                                                                                                \
    do {                                                                                                               \
        const uint32_t consume_n_ = (n);                                                                               \
        bit_buf >>= consume_n_;                                                                                        \
        bit_buf_size -= consume_n_;                                                                                    \
    } while (0)

// Un-filters n / C pixels of filtered bytes (deltas) from buf into the output
// row at out; above is the same place in the row above, or null on the
// first row. buf has at least one readable byte after its n bytes.
template <uint32_t C, uint32_t D>
inline void unfilter_chunk(const uint8_t* buf, size_t n, uint8_t* out, const uint8_t* above)
{
    const size_t pixels = n / C;
    if (C == D) {
        if (above == nullptr) {
            std::memcpy(out, buf, n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                out[i] = static_cast<uint8_t>(above[i] + buf[i]);
            }
        }
    } else if (C == 3) {
        // 3 to 4 channels: alpha 255 (the row above holds 255 there, and its
        // delta is 0).
        if (above == nullptr) {
            for (size_t i = 0; i < pixels; ++i) {
                const uint32_t v = (read_le32(buf + 3 * i) & 0xFFFFFFu) | 0xFF000000u;
                std::memcpy(out + 4 * i, &v, 4);
            }
        } else {
            for (size_t i = 0; i < pixels; ++i) {
                const uint32_t v = add_bytes(read_le32(above + 4 * i), read_le32(buf + 3 * i) & 0xFFFFFFu);
                std::memcpy(out + 4 * i, &v, 4);
            }
        }
    } else {
        // 4 to 3 channels: the alpha deltas are dropped.
        if (above == nullptr) {
            for (size_t i = 0; i < pixels; ++i) {
                std::memcpy(out + 3 * i, buf + 4 * i, 3);
            }
        } else {
            // The row above has a row after it, so its last pixel can be
            // loaded as a word.
            for (size_t i = 0; i < pixels; ++i) {
                const uint32_t v = add_bytes(read_le32(above + 3 * i), read_le32(buf + 4 * i));
                std::memcpy(out + 3 * i, &v, 3);
            }
        }
    }
}

// Fills n bytes (a multiple of C) at p with the C-byte pattern; may write up
// to 3 bytes past them.
template <uint32_t C>
inline void fill_pattern(uint8_t* p, size_t n, uint32_t pattern)
{
    for (size_t i = 0; i < n; i += C) {
        std::memcpy(p + i, &pattern, 4);
    }
}

// Pixel loops of the Huffman form for C file channels and D output channels.
// On entry the bit reader stands right after the block header and lit_table
// is the literal/length table with second symbols.
//
// Each row's filtered bytes are decoded into a chunk buffer on the stack, a
// whole number of pixels at a time, and then un-filtered into the output.
// A literal's entry may carry the code that follows it: both bytes are
// stored and the position moves by one or two, so the common path has no
// branch on whether a second symbol was present. Runs are the rare path.
template <uint32_t C, uint32_t D>
bool decode_huffman_pixels(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst, uint32_t width,
    uint32_t height, uint32_t src_ofs, uint64_t bit_buf, uint32_t bit_buf_size, const uint32_t* lit_table)
{
    static_assert(C == 3 || C == 4, "3 or 4 file channels");
    static_assert(D == 3 || D == 4, "3 or 4 output channels");
    constexpr const std::array<uint8_t, 259>& run_pixels = C == 3 ? g_run_pixels_3 : g_run_pixels_4;
    constexpr size_t chunk_cap = size_t(1024) * C;
    constexpr uint32_t pixel_mask = C == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
    // The spare bytes take the second byte of a pair stored at the last
    // position and the fourth byte of 3-byte words.
    alignas(16) uint8_t buf[chunk_cap + 16];
    std::memset(buf, 0, sizeof(buf));

    // Bits that each entry's code or code pair takes, loaded next to the
    // entry so that the shift does not wait for the entry's fields.
    alignas(64) uint8_t consumed[FPNG_DECODER_TABLE_SIZE];
    for (uint32_t i = 0; i < FPNG_DECODER_TABLE_SIZE; ++i) {
        const uint32_t e = lit_table[i];
        consumed[i] = static_cast<uint8_t>(decoder_entry_length(e) + decoder_entry_second_length(e));
    }

    // At least 56 bits while 8 source bytes remain; near the end of the
    // source the 32-bit rule: at least 32 bits, or the stream fails.
#define FPNG_REFILL_FAST_OR_FAIL()                                                                                     \
    do {                                                                                                               \
        if (__builtin_expect(src_len - src_ofs >= 8, 1)) {                                                             \
            uint64_t word_;                                                                                            \
            std::memcpy(&word_, src + src_ofs, 8);                                                                     \
            bit_buf |= word_ << bit_buf_size;                                                                          \
            src_ofs += (63 - bit_buf_size) >> 3;                                                                       \
            bit_buf_size |= 56;                                                                                        \
        } else {                                                                                                       \
            FPNG_REFILL_OR_FAIL();                                                                                     \
        }                                                                                                              \
    } while (0)

    const size_t row_src = size_t(width) * C;
    const size_t row_out = size_t(width) * D;
    // A symbol decoded (its code consumed) past the end of a chunk, carried
    // by the entry of the chunk's last literal: a literal, a length code
    // whose extra bits follow in the stream, or the end of block.
    bool have_carry = false;
    uint32_t carry = 0;
    uint8_t* row = dst;
    for (uint32_t y = 0; y < height; ++y, row += row_out) {
        // The filter byte: 0 on the first row, Up on every later one.
        uint32_t filter;
        if (have_carry) {
            filter = carry;
            have_carry = false;
        } else {
            FPNG_REFILL_FAST_OR_FAIL();
            const uint32_t e = lit_table[bit_buf & table_mask];
            const uint32_t len = decoder_entry_length(e);
            if (len == 0) {
                return false;
            }
            filter = decoder_entry_symbol(e);
            FPNG_CONSUME(len);
        }
        if (filter != (y == 0 ? 0u : 2u)) {
            return false;
        }

        const uint8_t* above = y == 0 ? nullptr : row - row_out;
        size_t done = 0;         // filtered bytes of the row already un-filtered
        uint32_t last_pixel = 0; // the last pixel of the previous chunk
        size_t run_left = 0;     // bytes of a run that go on into the next chunk
        while (done < row_src) {
            const size_t n = row_src - done < chunk_cap ? row_src - done : chunk_cap;
            uint8_t* p = buf;
            uint8_t* const end = buf + n;
            if (have_carry && carry < 256) {
                *p++ = static_cast<uint8_t>(carry);
                have_carry = false;
            } else if (run_left != 0) {
                const size_t k = run_left < n ? run_left : n;
                fill_pattern<C>(p, k, last_pixel);
                p += k;
                run_left -= k;
            }
            while (p < end) {
                uint32_t sym;
                if (__builtin_expect(have_carry, 0)) {
                    // A length or end code carried over from the last chunk.
                    FPNG_REFILL_OR_FAIL();
                    sym = carry;
                    have_carry = false;
                    goto run;
                }
#define FPNG_LITERAL_STEP()                                                                                            \
    {                                                                                                                  \
        const uint32_t index = uint32_t(bit_buf) & table_mask;                                                         \
        const uint32_t e = lit_table[index];                                                                           \
        FPNG_CONSUME(consumed[index]);                                                                                 \
        sym = decoder_entry_symbol(e);                                                                                 \
        if (__builtin_expect(sym < 256 && decoder_entry_length(e) != 0, 1)) {                                         \
            const uint32_t sym2 = decoder_entry_second_symbol(e);                                                      \
            p[0] = static_cast<uint8_t>(sym);                                                                          \
            p[1] = static_cast<uint8_t>(sym2);                                                                         \
            if (__builtin_expect(sym2 >= 256, 0)) {                                                                    \
                /* The code after the literal is a length or end code. */                                              \
                sym = sym2;                                                                                            \
                if (++p == end) {                                                                                      \
                    carry = sym;                                                                                       \
                    have_carry = true;                                                                                 \
                    break;                                                                                             \
                }                                                                                                      \
                goto run;                                                                                              \
            }                                                                                                          \
            p += decoder_entry_second_length(e) != 0 ? 2 : 1;                                                          \
        } else {                                                                                                       \
            if (decoder_entry_length(e) == 0) {                                                                        \
                return false;                                                                                          \
            }                                                                                                          \
            goto run;                                                                                                  \
        }                                                                                                              \
    }
                if (__builtin_expect(src_len - src_ofs >= 8, 1)) {
                    // At least 56 bits: three codes, or two codes and a
                    // run's extra bits and distance bit.
                    uint64_t word;
                    std::memcpy(&word, src + src_ofs, 8);
                    bit_buf |= word << bit_buf_size;
                    src_ofs += (63 - bit_buf_size) >> 3;
                    bit_buf_size |= 56;
                    FPNG_LITERAL_STEP()
                    if (p >= end) {
                        break;
                    }
                    FPNG_LITERAL_STEP()
                    if (p >= end) {
                        break;
                    }
                    FPNG_LITERAL_STEP()
                } else {
                    // Near the end of the source: at least 32 bits, two
                    // codes, or one code and a run's extra bits.
                    FPNG_REFILL_OR_FAIL();
                    FPNG_LITERAL_STEP()
                    if (p >= end) {
                        break;
                    }
                    FPNG_LITERAL_STEP()
                }
                continue;
#undef FPNG_LITERAL_STEP

            run:
                // A run: extra bits, then the distance code, which must be
                // the 1-bit code 0 of distance C (one pixel back). End of
                // block inside a row, and symbols 286 and 287, fail.
                const uint32_t li = sym - 257;
                if (li >= 29) {
                    return false;
                }
                const uint32_t extra = deflate_length_extra[li];
                const uint32_t run = deflate_length_base[li] + uint32_t(bit_buf & ((1u << extra) - 1u));
                FPNG_CONSUME(extra);
                if ((bit_buf & 1u) != 0) {
                    return false;
                }
                FPNG_CONSUME(1);
                const size_t at = size_t(p - buf);
                // Whole pixels only; never at the start of a row (a general
                // decoder would repeat the filter byte and the row above
                // there); never past the row end.
                if (run_pixels[run] == 0 || at % C != 0 || done + at == 0 || run > row_src - done - at) {
                    return false;
                }
                const uint32_t pattern = at >= C ? read_le32(p - C) & pixel_mask : last_pixel;
                const size_t k = run < size_t(end - p) ? run : size_t(end - p);
                fill_pattern<C>(p, k, pattern);
                p += k;
                run_left = run - k;
            }
            if (p != end) {
                // One literal beyond the chunk: the next chunk's first byte,
                // or the next row's filter byte.
                carry = *end;
                have_carry = true;
            }
            unfilter_chunk<C, D>(buf, n, row + (done / C) * D, above == nullptr ? nullptr : above + (done / C) * D);
            last_pixel = read_le32(end - C) & pixel_mask;
            done += n;
        }
    }
#undef FPNG_REFILL_FAST_OR_FAIL

    // End of block (possibly carried by the last literal's entry), then the
    // byte boundary; the Adler-32 must end the IDAT.
    if (have_carry) {
        if (carry != 256) {
            return false;
        }
    } else {
        FPNG_REFILL_OR_FAIL();
        const uint32_t e = lit_table[bit_buf & table_mask];
        const uint32_t len = decoder_entry_length(e);
        if (len == 0 || decoder_entry_symbol(e) != 256) {
            return false;
        }
        FPNG_CONSUME(len);
    }
    FPNG_CONSUME(bit_buf_size & 7u);
    const uint32_t buffered_bytes = bit_buf_size >> 3;
    if (buffered_bytes > src_ofs) {
        return false;
    }
    const uint64_t stream_end = uint64_t(src_ofs - buffered_bytes);
    return stream_end + 4 == zlib_len;
}

template <uint32_t C, uint32_t D>
bool decode_stored(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst, uint32_t width,
    uint32_t height)
{
    static_assert(C == 3 || C == 4, "3 or 4 file channels");
    static_assert(D == 3 || D == 4, "3 or 4 output channels");
    const size_t out_size = size_t(width) * height * D;
    const size_t row_src_bytes = size_t(width) * C;
    size_t out_pos = 0;
    size_t row_left = 0; // source bytes of the current row still to come; 0: a filter byte is next
    uint32_t chan = 0;   // channel of the next source byte within its pixel

    uint64_t ofs = 2;
    for (;;) {
        if (ofs + 5 > src_len) {
            return false;
        }
        const uint8_t header = src[ofs];
        if ((header & 6u) != 0) {
            return false;
        }
        const uint32_t block_len = uint32_t(src[ofs + 1]) | (uint32_t(src[ofs + 2]) << 8);
        const uint32_t block_nlen = uint32_t(src[ofs + 3]) | (uint32_t(src[ofs + 4]) << 8);
        if (block_len != (block_nlen ^ 0xFFFFu)) {
            return false;
        }
        ofs += 5;
        if (ofs + block_len > src_len) {
            return false;
        }
        const uint8_t* p = src + ofs;
        size_t n = block_len;
        ofs += block_len;

        while (n > 0) {
            if (row_left == 0) {
                // More data once the image is complete, or a filtered row.
                if (out_pos == out_size || *p != 0) {
                    return false;
                }
                ++p;
                --n;
                row_left = row_src_bytes;
                continue;
            }
            const size_t take = n < row_left ? n : row_left;
            if (C == D) {
                if (take > out_size - out_pos) {
                    return false;
                }
                std::memcpy(dst + out_pos, p, take);
                out_pos += take;
            } else {
                for (size_t i = 0; i < take; ++i) {
                    if (chan < D) {
                        if (out_pos == out_size) {
                            return false;
                        }
                        dst[out_pos++] = p[i];
                    }
                    if (C == 3 && D == 4 && chan == 2) {
                        if (out_pos == out_size) {
                            return false;
                        }
                        dst[out_pos++] = 255;
                    }
                    chan = chan + 1 == C ? 0 : chan + 1;
                }
            }
            p += take;
            n -= take;
            row_left -= take;
        }

        if (header & 1u) {
            const bool whole_pixels = C == D ? (row_left % C) == 0 : chan == 0;
            return ofs + 4 == zlib_len && whole_pixels && row_left == 0 && out_pos == out_size;
        }
    }
}

template <uint32_t C, uint32_t D>
bool decode_stream(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst, uint32_t width,
    uint32_t height)
{
    if (src == nullptr || dst == nullptr || zlib_len < 7 || zlib_len > src_len) {
        return false;
    }
    if (src[0] != 0x78 || src[1] != 0x01) {
        return false;
    }
    if ((src[2] & 6u) == 0) {
        return fpng_pixel_zlib_raw_decompress(src, src_len, zlib_len, dst, width, height, C, D);
    }
    if (src_len < 10) {
        return false;
    }
    uint64_t bit_buf = (uint64_t(read_le32(src + 2)) >> 3) | (uint64_t(read_le32(src + 6)) << 29);
    uint32_t bit_buf_size = 61;
    uint32_t src_ofs = 10;
    // The three bits dropped: BFINAL 1, BTYPE 2 (dynamic codes).
    if ((src[2] & 7u) != 5u) {
        return false;
    }
    uint32_t lit_table[FPNG_DECODER_TABLE_SIZE];
    if (!prepare_dynamic_block(src, src_len, src_ofs, bit_buf, bit_buf_size, lit_table, C)) {
        return false;
    }
    return decode_huffman_pixels<C, D>(src, src_len, zlib_len, dst, width, height, src_ofs, bit_buf, bit_buf_size,
        lit_table);
}

} // namespace

// ---------------------------------------------------------------------------
// Tables and block header

bool fill_decoder_lookup(uint32_t num_syms, const uint8_t* code_sizes, uint32_t* lookup)
{
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < num_syms; ++i) {
        const uint32_t len = code_sizes[i];
        if (len > FPNG_DECODER_TABLE_BITS) {
            return false;
        }
        count[len]++;
    }
    count[0] = 0;

    uint32_t next_code[17] = {};
    uint32_t code = 0;
    uint32_t total = 0;
    uint32_t used = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next_code[len] = code;
        total = (total + count[len]) << 1;
        used += count[len];
    }
    if (total != 65536u && used != 1) {
        return false;
    }

    std::memset(lookup, 0, sizeof(uint32_t) * FPNG_DECODER_TABLE_SIZE);
    for (uint32_t sym = 0; sym < num_syms; ++sym) {
        const uint32_t len = code_sizes[sym];
        if (len == 0) {
            continue;
        }
        const uint32_t rev = reverse_bits(next_code[len]++, len);
        for (uint32_t j = rev; j < FPNG_DECODER_TABLE_SIZE; j += 1u << len) {
            lookup[j] = sym | (len << 9);
        }
    }
    return true;
}

bool prepare_dynamic_block(const uint8_t* src, uint32_t src_len, uint32_t& src_ofs_ref, uint64_t& bit_buf_ref,
    uint32_t& bit_buf_size_ref, uint32_t* lit_table, uint32_t num_chans)
{
    if (src == nullptr || lit_table == nullptr || (num_chans != 3 && num_chans != 4) || src_ofs_ref > src_len
        || bit_buf_size_ref > 64) {
        return false;
    }
    uint32_t src_ofs = src_ofs_ref;
    uint64_t bit_buf = bit_buf_ref;
    uint32_t bit_buf_size = bit_buf_size_ref;
    // Refills only ever add whole words below the valid bits.
    if (bit_buf_size < 64) {
        bit_buf &= (uint64_t(1) << bit_buf_size) - 1;
    }
    auto get_bits = [&](uint32_t n) {
        const uint32_t v = uint32_t(bit_buf & ((uint64_t(1) << n) - 1));
        bit_buf >>= n;
        bit_buf_size -= n;
        return v;
    };

    FPNG_REFILL_OR_FAIL();
    const uint32_t num_lit_codes = get_bits(5) + 257;
    const uint32_t num_dist_codes = get_bits(5) + 1;
    const uint32_t num_code_len_codes = get_bits(4) + 4;

    uint8_t code_len_sizes[DEFL_MAX_HUFF_SYMBOLS_2] = {};
    for (uint32_t i = 0; i < num_code_len_codes; ++i) {
        FPNG_REFILL_OR_FAIL();
        code_len_sizes[code_length_order[i]] = static_cast<uint8_t>(get_bits(3));
    }
    uint32_t code_len_table[FPNG_DECODER_TABLE_SIZE];
    if (!fill_decoder_lookup(DEFL_MAX_HUFF_SYMBOLS_2, code_len_sizes, code_len_table)) {
        return false;
    }

    uint8_t sizes[DEFL_MAX_HUFF_SYMBOLS_0 + DEFL_MAX_HUFF_SYMBOLS_1] = {};
    const uint32_t total = num_lit_codes + num_dist_codes;
    uint32_t min_len = 15;
    uint32_t n = 0;
    while (n < total) {
        FPNG_REFILL_OR_FAIL();
        const uint32_t e = code_len_table[bit_buf & table_mask];
        const uint32_t len = decoder_entry_length(e);
        if (len == 0) {
            return false;
        }
        const uint32_t sym = decoder_entry_symbol(e);
        get_bits(len);
        if (sym < 16) {
            if (sym > DEFL_MAX_CODE_LENGTH) {
                return false;
            }
            if (sym != 0 && sym < min_len) {
                min_len = sym;
            }
            sizes[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (n == 0) {
                return false;
            }
            value = sizes[n - 1];
            repeat = 3 + get_bits(2);
        } else if (sym == 17) {
            repeat = 3 + get_bits(3);
        } else {
            repeat = 11 + get_bits(7);
        }
        if (repeat > total - n) {
            return false;
        }
        std::memset(sizes + n, value, repeat);
        n += repeat;
    }

    // Distance codes: 1-bit codes for distance C (symbol C - 1) and, when
    // there are two, for symbol C.
    const uint8_t* dist_sizes = sizes + num_lit_codes;
    uint32_t ones = 0;
    for (uint32_t i = 0; i < num_dist_codes; ++i) {
        ones += dist_sizes[i] == 1 ? 1u : 0u;
    }
    if (ones < 1 || ones > 2) {
        return false;
    }
    if (num_chans - 1 >= num_dist_codes || dist_sizes[num_chans - 1] != 1) {
        return false;
    }
    if (ones == 2 && (num_chans >= num_dist_codes || dist_sizes[num_chans] != 1)) {
        return false;
    }

    uint8_t lit_sizes[DEFL_MAX_HUFF_SYMBOLS_0] = {};
    std::memcpy(lit_sizes, sizes, num_lit_codes);
    if (!fill_decoder_lookup(num_lit_codes, lit_sizes, lit_table)) {
        return false;
    }

    // Second symbols: a literal's entry also carries the code that follows it
    // when both fit in the 12 bits of the index.
    for (uint32_t i = 0; i < FPNG_DECODER_TABLE_SIZE; ++i) {
        const uint32_t e = lit_table[i];
        const uint32_t len = decoder_entry_length(e);
        if (len == 0 || decoder_entry_symbol(e) >= 256) {
            continue;
        }
        const uint32_t room = FPNG_DECODER_TABLE_BITS - len;
        if (room < min_len) {
            continue;
        }
        const uint32_t e2 = lit_table[i >> len];
        const uint32_t len2 = decoder_entry_length(e2);
        if (len2 >= 1 && len2 <= room) {
            lit_table[i] = e | (decoder_entry_symbol(e2) << 16) | (len2 << 25);
        }
    }

    src_ofs_ref = src_ofs;
    bit_buf_ref = bit_buf;
    bit_buf_size_ref = bit_buf_size;
    return true;
}

// ---------------------------------------------------------------------------
// Stream decoders

bool fpng_pixel_zlib_raw_decompress(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height, uint32_t src_chans, uint32_t dst_chans)
{
    if (src == nullptr || dst == nullptr || zlib_len > src_len) {
        return false;
    }
    if (src_chans == 3) {
        if (dst_chans == 3) {
            return decode_stored<3, 3>(src, src_len, zlib_len, dst, width, height);
        }
        if (dst_chans == 4) {
            return decode_stored<3, 4>(src, src_len, zlib_len, dst, width, height);
        }
    } else if (src_chans == 4) {
        if (dst_chans == 3) {
            return decode_stored<4, 3>(src, src_len, zlib_len, dst, width, height);
        }
        if (dst_chans == 4) {
            return decode_stored<4, 4>(src, src_len, zlib_len, dst, width, height);
        }
    }
    return false;
}

template <uint32_t dst_comps>
bool fpng_pixel_zlib_decompress_3(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height)
{
    return decode_stream<3, dst_comps>(src, src_len, zlib_len, dst, width, height);
}

template <uint32_t dst_comps>
bool fpng_pixel_zlib_decompress_4(const uint8_t* src, uint32_t src_len, uint32_t zlib_len, uint8_t* dst,
    uint32_t width, uint32_t height)
{
    return decode_stream<4, dst_comps>(src, src_len, zlib_len, dst, width, height);
}

template bool fpng_pixel_zlib_decompress_3<3>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
template bool fpng_pixel_zlib_decompress_3<4>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
template bool fpng_pixel_zlib_decompress_4<3>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);
template bool fpng_pixel_zlib_decompress_4<4>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t);

uint64_t fpng_min_stream_bytes(uint32_t width, uint32_t height, uint32_t channels_in_file)
{
    if (width == 0 || height == 0) {
        return 0;
    }
    const uint64_t rest = (uint64_t(width) - 1) * channels_in_file;
    const uint64_t row_bits = 1 + uint64_t(channels_in_file) + 2 * ((rest + 257) / 258);
    // zlib header and Adler-32 around the coded rows.
    return 6 + row_bits * height / 8;
}

// ---------------------------------------------------------------------------
// Chunk scan and entry points

int fpng_scan_chunks(const uint8_t* image, uint32_t image_size, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file, uint32_t& idat_ofs, uint32_t& idat_len)
{
    width = 0;
    height = 0;
    channels_in_file = 0;
    idat_ofs = 0;
    idat_len = 0;

    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (image == nullptr || image_size < 58 || std::memcmp(image, signature, 8) != 0 || read_be32(image + 8) != 13) {
        return decode_not_png;
    }
    if (fpng_crc32(image + 12, 17, 0) != read_be32(image + 29)) {
        return decode_bad_crc;
    }
    width = read_be32(image + 16);
    height = read_be32(image + 20);
    if (width == 0 || width > FPNG_MAX_SUPPORTED_DIM || height == 0 || height > FPNG_MAX_SUPPORTED_DIM
        || uint64_t(width) * height > (uint64_t(1) << 30)) {
        return decode_bad_dimensions;
    }
    const uint8_t bit_depth = image[24];
    const uint8_t colour_type = image[25];
    if (image[26] != 0 || image[27] != 0 || image[28] != 0 || bit_depth != 8) {
        return decode_not_fast_png;
    }
    if (colour_type == 2) {
        channels_in_file = 3;
    } else if (colour_type == 6) {
        channels_in_file = 4;
    } else {
        return decode_not_fast_png;
    }

    auto is_letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool seen_marker = false;
    bool seen_idat = false;
    uint64_t ofs = 33;
    for (;;) {
        if (image_size - ofs < 12) {
            return decode_bad_chunks;
        }
        const uint8_t* chunk = image + ofs;
        const uint32_t len = read_be32(chunk);
        if (ofs + 12 + len > image_size) {
            return decode_bad_chunks;
        }
        const uint8_t* type = chunk + 4;
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) {
            return decode_bad_chunks;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (seen_idat || !seen_marker) {
                return decode_not_fast_png;
            }
            idat_ofs = static_cast<uint32_t>(ofs);
            idat_len = len;
            if (len < 7) {
                return decode_idat_too_short;
            }
            seen_idat = true;
        } else {
            if (fpng_crc32(type, size_t(len) + 4, 0) != read_be32(chunk + 8 + len)) {
                return decode_bad_crc;
            }
            if (std::memcmp(type, "IEND", 4) == 0) {
                return seen_marker && seen_idat ? decode_ok : decode_not_fast_png;
            }
            if (std::memcmp(type, "fdEC", 4) == 0) {
                static const uint8_t marker[5] = {0x52, 0x24, 0x93, 0xE3, 0x00};
                if (seen_marker || len != 5 || std::memcmp(chunk + 8, marker, 4) != 0 || chunk[12] != marker[4]) {
                    return decode_not_fast_png;
                }
                seen_marker = true;
            } else if ((type[0] & 0x20) == 0) {
                // A critical chunk this decoder does not know (PLTE, a second
                // IHDR, ...).
                return decode_not_fast_png;
            }
        }
        ofs += 12 + uint64_t(len);
        if (ofs >= image_size) {
            return decode_bad_chunks;
        }
    }
}

int fpng_get_info(const void* image, uint32_t image_size, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file)
{
    width = 0;
    height = 0;
    channels_in_file = 0;
    if (image == nullptr || image_size == 0) {
        return decode_bad_arguments;
    }
    uint32_t idat_ofs = 0;
    uint32_t idat_len = 0;
    return fpng_scan_chunks(static_cast<const uint8_t*>(image), image_size, width, height, channels_in_file, idat_ofs,
        idat_len);
}

int fpng_decode_memory(const void* image, uint32_t image_size, std::vector<uint8_t>& out, uint32_t& width,
    uint32_t& height, uint32_t& channels_in_file, uint32_t desired_channels)
{
    out.clear();
    width = 0;
    height = 0;
    channels_in_file = 0;
    if (image == nullptr || image_size == 0 || (desired_channels != 3 && desired_channels != 4)) {
        return decode_bad_arguments;
    }
    const uint8_t* file = static_cast<const uint8_t*>(image);
    uint32_t idat_ofs = 0;
    uint32_t idat_len = 0;
    const int rc = fpng_scan_chunks(file, image_size, width, height, channels_in_file, idat_ofs, idat_len);
    if (rc != decode_ok) {
        return rc;
    }
    const uint64_t needed = uint64_t(width) * height * desired_channels;
    if (needed >= (uint64_t(1) << 32)) {
        return decode_output_too_large;
    }
    // A stream too short for the image cannot be decoded: refuse it before
    // allocating the output.
    if (idat_len < fpng_min_stream_bytes(width, height, channels_in_file)) {
        return decode_not_fast_png;
    }

    const size_t size = static_cast<size_t>(needed);
    if (out.capacity() < size) {
        std::vector<uint8_t> grown;
        grown.reserve(size);
        advise_huge_pages(grown.data(), size);
        out.swap(grown);
    }
    out.resize(size);

    const uint8_t* src = file + idat_ofs + 8;
    const uint32_t src_len = image_size - (idat_ofs + 8);
    bool ok = false;
    if (channels_in_file == 3) {
        ok = desired_channels == 3 ? fpng_pixel_zlib_decompress_3<3>(src, src_len, idat_len, out.data(), width, height)
                                   : fpng_pixel_zlib_decompress_3<4>(src, src_len, idat_len, out.data(), width, height);
    } else {
        ok = desired_channels == 3 ? fpng_pixel_zlib_decompress_4<3>(src, src_len, idat_len, out.data(), width, height)
                                   : fpng_pixel_zlib_decompress_4<4>(src, src_len, idat_len, out.data(), width, height);
    }
    return ok ? decode_ok : decode_not_fast_png;
}

int fpng_decode_file(const char* path, std::vector<uint8_t>& out, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file, uint32_t desired_channels)
{
    out.clear();
    width = 0;
    height = 0;
    channels_in_file = 0;
    if (path == nullptr) {
        return decode_file_open_failed;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return decode_file_open_failed;
    }
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return decode_file_seek_failed;
    }
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return decode_file_seek_failed;
    }
    if (uint64_t(end) > 0xFFFFFFFFull) {
        std::fclose(f);
        return decode_file_too_large;
    }
    const size_t size = static_cast<size_t>(end);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size == 0 ? 1 : size]());
    const size_t got = size == 0 ? 0 : std::fread(buf.get(), 1, size, f);
    std::fclose(f);
    if (got != size) {
        return decode_file_read_failed;
    }
    return fpng_decode_memory(size == 0 ? nullptr : buf.get(), static_cast<uint32_t>(size), out, width, height,
        channels_in_file, desired_channels);
}

} // namespace fpng
