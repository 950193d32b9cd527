/*
 * Encodes 24- and 32-bit pixel rows into an in-memory or on-disk PNG. The encoder checks the
 * limits, builds the chunks before the image data, filters the rows into a temporary buffer and
 * hands them to a one-pass coder with fixed codes or a two-pass coder that builds codes from the
 * image. Both turn repeated pixels into matches one pixel back and report lack of room as size 0,
 * which sends the encoder to uncompressed blocks. The IDAT length and CRC are patched in last,
 * because they depend on the finished stream.
 */
#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include <zlib.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the fast PNG codec stores and loads little-endian words directly"
#endif

namespace fpng {

namespace {

// Internal invariants: no input within the limits reaches them, so a failure
// is a programming error and stops the process.
[[noreturn]] void invariant_failed(const char* expression, const char* function)
{
    std::fprintf(stderr, "fpng: internal check \"%s\" failed in %s\n", expression, function);
    std::fflush(stderr);
    std::abort();
}

// Stays active in every build type, unlike the standard assert. The do/while form makes it one
// statement, so it can stand in an unbraced if/else.
#define FPNG_ASSERT(condition)                                                                                         \
    do {                                                                                                               \
        if (__builtin_expect(!(condition), 0)) {                                                                       \
            invariant_failed(#condition, __func__);                                                                    \
        }                                                                                                              \
    } while (0)

} // namespace

namespace {

// Resizes a byte array to size zero bytes, its previous contents dropped.
void resize_zeroed(std::vector<uint8_t>& v, size_t size)
{
    // Clearing first keeps reserve from copying old contents into a new allocation. The advice
    // call sits between reserve and resize because resize is the first to write to newly allocated
    // memory.
    v.clear();
    v.reserve(size);
    advise_huge_pages(v.data(), size);
    v.resize(size);
}

// Goes through memcpy because pixel addresses are often unaligned. Four bytes must be readable at
// p, even when the caller masks the result down to a 3-byte pixel.
inline uint32_t read_le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Writes 8 bytes whatever number of them is meaningful, so the caller must have checked for that
// much room.
inline void write_le64(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

inline void write_be32(uint8_t* p, uint32_t v)
{
    // PNG chunk fields and the Adler-32 are big-endian, while the word helpers above are
    // little-endian.
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void append_be32(std::vector<uint8_t>& v, uint32_t x)
{
    const uint8_t b[4] = {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
        static_cast<uint8_t>(x)};
    v.insert(v.end(), b, b + 4);
}

// ---------------------------------------------------------------------------
// Checksums

struct crc32_tables
{
    // t[k][b] is the effect on the CRC register of byte b followed by k zero bytes, which lets
    // four input bytes be folded in with one step.
    uint32_t t[4][256] = {};
};

constexpr crc32_tables make_crc32_tables()
{
    crc32_tables tables;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // One step of the reflected CRC-32 polynomial: the lowest bit is the one that leaves
            // the register.
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        }
        tables.t[0][i] = c;
    }
    for (uint32_t k = 1; k < 4; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = tables.t[k - 1][i];
            // Advances the entry of the previous table by one more zero byte: shift out the low
            // byte and fold it back through table 0.
            tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    }
    return tables;
}

constexpr crc32_tables g_crc32 = make_crc32_tables();

// The largest prime below 65536, the modulus that Adler-32 prescribes.
constexpr uint32_t adler_mod = 65521;
// Longest block whose sums cannot overflow 32 bits before reduction.
constexpr size_t adler_block = 5552;

// ---------------------------------------------------------------------------
// Bit writer: deflate bit order, least significant bit first.

struct bit_writer
{
    uint8_t* dst;
    // Bytes available from dst on, counted from its start and not from ofs.
    uint32_t room;
    uint32_t ofs;
    // Pending bits, the oldest lowest. Bits at and above bit_buf_size stay 0, because put only ORs
    // new bits in.
    uint64_t bit_buf;
    uint32_t bit_buf_size;

    // len >= 1; the caller keeps the buffer within 64 bits.
    inline void put(uint64_t bits, uint32_t len)
    {
        // Stray bits above len would be ORed into the place of the next code and corrupt it
        // without any other sign.
        FPNG_ASSERT(len >= 1 && bit_buf_size + len <= 64 && (bits >> len) == 0);
        bit_buf |= bits << bit_buf_size;
        bit_buf_size += len;
    }

    // Stores the whole 64-bit buffer and keeps the 0 to 7 bits left over.
    inline bool flush()
    {
        // Asks for 8 free bytes although ofs may advance by fewer, so a stream can be refused
        // while a few bytes are still free. The 64-bit sum keeps the comparison from wrapping.
        if (uint64_t(ofs) + 8 > room) {
            return false;
        }
        write_le64(dst + ofs, bit_buf);
        // Only whole bytes count as written. With 29 pending bits, 3 bytes are kept and 5 bits
        // stay; the surplus bytes just stored are overwritten by the next store at the new ofs.
        const uint32_t bytes = bit_buf_size >> 3;
        const uint32_t shift = bytes << 3;
        // A completely full buffer would need a shift by 64, which is undefined, so at most 63
        // bits may be pending here.
        FPNG_ASSERT(shift < 64);
        ofs += bytes;
        bit_buf >>= shift;
        bit_buf_size -= shift;
        return true;
    }

    inline bool put_byte(uint8_t b)
    {
        // Used at the end of the stream, where the 8-byte store of flush could ask for more room
        // than is left.
        if (ofs >= room) {
            return false;
        }
        dst[ofs++] = b;
        return true;
    }

    // End-of-block code, the pending bits padded to a byte, then the Adler-32
    // most significant byte first. Returns the stream size or 0.
    uint32_t finish(uint32_t eob_code, uint32_t eob_len, uint32_t adler)
    {
        // Expects a freshly flushed buffer, so that the code fits beside the few bits left over.
        put(eob_code, eob_len);
        while (bit_buf_size > 0) {
            if (!put_byte(static_cast<uint8_t>(bit_buf))) {
                return 0;
            }
            bit_buf >>= 8;
            // The last partial byte is padded by the zeros above the pending bits. With 11 bits
            // pending, two bytes go out and the count runs 11, 3, 0; the clamp prevents an
            // unsigned wrap.
            bit_buf_size = bit_buf_size > 8 ? bit_buf_size - 8 : 0;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            if (!put_byte(static_cast<uint8_t>(adler >> shift))) {
                return 0;
            }
        }
        return ofs;
    }
};

// ---------------------------------------------------------------------------
// One-pass coders

static_assert(one_pass_codes_rgb.valid, "the 3-channel fixed header must read back as a complete code");
static_assert(one_pass_codes_rgba.valid, "the 4-channel fixed header must read back as a complete code");
// Deflate distance symbols 0 to 3 stand for distances 1 to 4 without extra bits, so symbol C - 1
// means "one pixel back". The run coders rely on its code being a single 0.
static_assert(one_pass_codes_rgb.dist_len[2] == 1 && one_pass_codes_rgb.dist_code[2] == 0,
    "distance 3 must be the single bit 0");
static_assert(one_pass_codes_rgba.dist_len[3] == 1 && one_pass_codes_rgba.dist_code[3] == 0,
    "distance 4 must be the single bit 0");

// A run written as one bit group: length code, extra bits, distance bit 0.
struct run_codes
{
    // Indexed by run length in bytes; 258 is the longest deflate match, hence 259 entries.
    std::array<uint32_t, 259> bits{};
    std::array<uint8_t, 259> nbits{}; // 0: no code
};

// Precomputes each run so that the coder issues one put instead of three. A run of 12 bytes has
// deflate symbol 265 with one extra bit of value 1: if its code were 7 bits long, the code would
// fill bits 0 to 6, the extra bit would be bit 7, the distance bit 8, and nbits would be 9.
constexpr run_codes make_run_codes(const fixed_block_codes& t, uint32_t channels, uint32_t cap, uint32_t dist_sym)
{
    run_codes rc;
    for (uint32_t len = channels; len <= cap; len += channels) {
        const length_symbol s = length_to_symbol(len);
        const uint32_t code_len = t.lit_len[s.symbol];
        // A length without a code keeps nbits 0; the static_asserts on every_run_has_code turn
        // such a gap into a build error.
        if (code_len == 0) {
            continue;
        }
        const uint32_t dist_len = t.dist_len[dist_sym];
        rc.bits[len] = t.lit_code[s.symbol] | (uint32_t(s.extra_value) << code_len)
            | (uint32_t(t.dist_code[dist_sym]) << (code_len + s.extra_bits));
        rc.nbits[len] = static_cast<uint8_t>(code_len + s.extra_bits + dist_len);
    }
    return rc;
}

constexpr run_codes g_run_codes_rgb = make_run_codes(one_pass_codes_rgb, 3, max_run_bytes_rgb, 2);
constexpr run_codes g_run_codes_rgba = make_run_codes(one_pass_codes_rgba, 4, max_run_bytes_rgba, 3);

constexpr bool every_run_has_code(const run_codes& rc, uint32_t channels, uint32_t cap)
{
    for (uint32_t len = channels; len <= cap; len += channels) {
        if (rc.nbits[len] == 0) {
            return false;
        }
    }
    return true;
}
static_assert(every_run_has_code(g_run_codes_rgb, 3, max_run_bytes_rgb), "3-channel runs need length codes");
static_assert(every_run_has_code(g_run_codes_rgba, 4, max_run_bytes_rgba), "4-channel runs need length codes");

constexpr bool every_literal_has_code(const fixed_block_codes& t)
{
    // Runs up to 256 inclusive, because the end-of-block symbol needs a code just as the byte
    // values do.
    for (uint32_t i = 0; i <= 256; ++i) {
        if (t.lit_len[i] == 0) {
            return false;
        }
    }
    return true;
}
static_assert(every_literal_has_code(one_pass_codes_rgb), "every byte value needs a literal code");
static_assert(every_literal_has_code(one_pass_codes_rgba), "every byte value needs a literal code");

// Encodes filtered rows, each a filter byte and width * C bytes, into a complete zlib stream at
// dst; returns its size, or 0 when room runs out, leaving a partial stream behind. Width must be
// at least 1. Pixels are loaded as 32-bit words, so for 3 channels one byte after the last pixel
// must be readable.
template <uint32_t C>
uint32_t pixel_deflate_one_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room)
{
    static_assert(C == 3 || C == 4, "3 or 4 channels");
    constexpr const fixed_block_codes& codes = C == 3 ? one_pass_codes_rgb : one_pass_codes_rgba;
    constexpr const run_codes& runs = C == 3 ? g_run_codes_rgb : g_run_codes_rgba;
    constexpr uint32_t cap = C == 3 ? max_run_bytes_rgb : max_run_bytes_rgba;
    constexpr uint32_t header_size = C == 3 ? uint32_t(one_pass_header_rgb.size()) : uint32_t(one_pass_header_rgba.size());
    constexpr const uint8_t* header = C == 3 ? one_pass_header_rgb.data() : one_pass_header_rgba.data();
    constexpr uint32_t pending_bits = C == 3 ? one_pass_header_rgb_pending_bits : one_pass_header_rgba_pending_bits;
    constexpr uint32_t pending_value = C == 3 ? one_pass_header_rgb_pending_value : one_pass_header_rgba_pending_value;
    constexpr uint32_t pixel_mask = C == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;

    const uint16_t* lit_code = codes.lit_code.data();
    const uint8_t* lit_len = codes.lit_len.data();

    if (room < header_size) {
        return 0;
    }
    std::memcpy(dst, header, header_size);
    // The fixed block header ends in the middle of a byte. Its last bits enter the writer as
    // pending bits, and the first literal continues in that same byte.
    bit_writer bw{dst, room, header_size, pending_value, pending_bits};

    const size_t row_bytes = size_t(width) * C;
    const size_t bpl = row_bytes + 1;
    // The zlib checksum covers the uncompressed data, which here includes the filter bytes.
    const uint32_t adler = fpng_adler32(img, bpl * height, 1);

    // Puts the C literals of a pixel. A 4-channel pixel may need a flush
    // after its third literal when the buffer already held a literal.
    auto put_pixel = [&](uint32_t pix) -> bool {
        const uint32_t b0 = pix & 0xFF;
        const uint32_t b1 = (pix >> 8) & 0xFF;
        const uint32_t b2 = (pix >> 16) & 0xFF;
        const uint32_t l0 = lit_len[b0];
        const uint32_t l1 = lit_len[b1];
        const uint32_t l2 = lit_len[b2];
        // Joins three literals into one bit group, each shifted past the lengths of those before
        // it, since deflate fills from the lowest bit up.
        const uint64_t bits = uint64_t(lit_code[b0]) | (uint64_t(lit_code[b1]) << l0)
            | (uint64_t(lit_code[b2]) << (l0 + l1));
        bw.put(bits, l0 + l1 + l2);
        if (C == 4) {
            // With at most 48 bits pending, a fourth code of up to 15 bits, the deflate maximum,
            // ends at bit 63 at the latest, which flush can still handle.
            if (bw.bit_buf_size >= 49 && !bw.flush()) {
                return false;
            }
            const uint32_t b3 = pix >> 24;
            bw.put(lit_code[b3], lit_len[b3]);
        }
        return true;
    };

    size_t src_ofs = 0;
    for (uint32_t y = 0; y < height; ++y, src_ofs += bpl) {
        const uint8_t* row = img + src_ofs;
        const uint8_t* pixels = row + 1;

        // The filter byte and the first pixel form the first token.
        bw.put(lit_code[row[0]], lit_len[row[0]]);
        // The first pixel of a row goes out as literals even if it equals the last one of the row
        // above, because the filter byte lies between them and breaks the one-pixel distance.
        uint32_t prev = read_le32(pixels) & pixel_mask;
        if (!put_pixel(prev) || !bw.flush()) {
            return 0;
        }

        size_t x = C;
        while (x < row_bytes) {
            const uint32_t pix = read_le32(pixels + x) & pixel_mask;
            // Only the pixel directly before is compared, so a match has the fixed distance C and
            // no search or history table is needed.
            if (pix != prev) {
                if (!put_pixel(pix)) {
                    return 0;
                }
                prev = pix;
                x += C;
            } else {
                // Runs stop at the row end, as the next byte is a filter byte. Five equal RGB
                // pixels give three literals and then one run: x is 3, row_bytes 15, and len grows
                // 3, 6, 9, 12, provided cap is no smaller.
                const size_t max_len = std::min<size_t>(cap, row_bytes - x);
                size_t len = C;
                while (len < max_len && (read_le32(pixels + x + len) & pixel_mask) == prev) {
                    len += C;
                }
                FPNG_ASSERT(runs.nbits[len] != 0);
                bw.put(runs.bits[len], runs.nbits[len]);
                x += len;
            }
            // Flushing after each token leaves at most 7 bits, which gives the next token the room
            // it counts on in the 64-bit buffer.
            if (!bw.flush()) {
                return 0;
            }
        }
        FPNG_ASSERT(x == row_bytes);
    }
    FPNG_ASSERT(src_ofs == bpl * height);

    return bw.finish(lit_code[256], lit_len[256], adler);
}

// ---------------------------------------------------------------------------
// Two-pass coders

constexpr std::array<length_symbol, 259> make_length_symbols()
{
    std::array<length_symbol, 259> t{};
    // Deflate has no match shorter than 3 or longer than 258; entries 0 to 2 stay zero and are not
    // used by the coders.
    for (uint32_t len = 3; len <= 258; ++len) {
        t[len] = length_to_symbol(len);
    }
    return t;
}

constexpr std::array<length_symbol, 259> g_length_symbols = make_length_symbols();

struct sym_freq
{
    uint32_t key; // frequency, then (during code building) weight, parent or depth
    // Travels with the key through sorting, so that the symbol is still known once the key has
    // become a code depth.
    uint16_t sym;
};

// Stable radix sort by the 16-bit key, low byte first; the high-byte pass is
// skipped when every high byte is 0. Returns the sorted array (a or b).
sym_freq* radix_sort_syms(uint32_t n, sym_freq* a, sym_freq* b)
{
    // Both histograms come from one read of the input. They hold for both passes because sorting
    // only reorders the entries.
    uint32_t hist[2][256] = {};
    for (uint32_t i = 0; i < n; ++i) {
        hist[0][a[i].key & 0xFF]++;
        hist[1][(a[i].key >> 8) & 0xFF]++;
    }
    const uint32_t passes = hist[1][0] == n ? 1 : 2;
    sym_freq* cur = a;
    sym_freq* next = b;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const uint32_t shift = pass * 8;
        uint32_t offsets[256];
        uint32_t total = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            // Running totals give the first output slot of each key byte: counts of 2 and 3 for
            // the first two values make them start at 0 and 2. Filling slots in input order keeps
            // equal keys in order.
            offsets[i] = total;
            total += hist[pass][i];
        }
        for (uint32_t i = 0; i < n; ++i) {
            next[offsets[(cur[i].key >> shift) & 0xFF]++] = cur[i];
        }
        // The arrays swap roles after each pass, so the result is in b after one pass and in a
        // after two. Callers must use the returned pointer.
        std::swap(cur, next);
    }
    return cur;
}

// Minimum-redundancy code lengths in place (Moffat and Katajainen) over n >= 2
// entries sorted by ascending weight; afterwards each key holds its depth.
// When an internal node and a leaf weigh the same, the leaf is taken first.
void minimum_redundancy_lengths(sym_freq* a, int n)
{
    // Works in three phases on one array: merge weights into internal nodes, turn parent indices
    // into node depths, then turn those into leaf depths. Weights 1, 1, 2, 4 become parent links,
    // then internal depths 2, 1, 0, and finally leaf depths 3, 3, 2, 1.
    FPNG_ASSERT(n >= 2);
    a[0].key += a[1].key;
    // root is the oldest internal node not merged yet, leaf the lightest leaf not merged yet; both
    // queues are in ascending order, so the two smallest weights are at their fronts.
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root].key < a[leaf].key) {
            a[next].key = a[root].key;
            // Once merged, a node no longer needs its weight, and its key is reused for the index
            // of its parent.
            a[root++].key = uint32_t(next);
        } else {
            a[next].key = a[leaf++].key;
        }
        // The test root < next keeps the node under construction from being chosen as its own
        // second child.
        if (leaf >= n || (root < next && a[root].key < a[leaf].key)) {
            a[next].key += a[root].key;
            a[root++].key = uint32_t(next);
        } else {
            a[next].key += a[leaf++].key;
        }
    }
    // The last internal node is the tree root. A parent has a higher index than its children, so
    // going downwards finds each parent's depth already computed.
    a[n - 2].key = 0;
    for (int next = n - 3; next >= 0; --next) {
        a[next].key = a[a[next].key].key + 1;
    }
    int avail = 1;
    int used = 0;
    uint32_t depth = 0;
    root = n - 2;
    int next = n - 1;
    // Visits the tree level by level: avail is the number of places at this depth, used the number
    // taken by internal nodes.
    while (avail > 0) {
        while (root >= 0 && a[root].key == depth) {
            ++used;
            --root;
        }
        // Places not taken by internal nodes are leaves. They are handed out from the heavy end of
        // the array, so heavier symbols get smaller depths.
        while (avail > used) {
            a[next--].key = depth;
            --avail;
        }
        // Each internal node opens two places on the next level; the loop ends when a level has
        // none.
        avail = 2 * used;
        ++depth;
        used = 0;
    }
}

// Same input, result and read-ahead rules as the one-pass coder, but the literal and length codes
// are built from this image. Pass 1 stores tokens and counts symbols, pass 2 writes them. The low
// byte of a token tells its kind: 0 is a pixel, 1 a filter byte, anything else a run length minus
// one. Runs have at least 3 bytes, so they cannot be mistaken for the first two; they must not
// exceed 256 bytes to fit.
template <uint32_t C>
uint32_t pixel_deflate_two_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room)
{
    static_assert(C == 3 || C == 4, "3 or 4 channels");
    using token_t = std::conditional_t<C == 3, uint32_t, uint64_t>;
    constexpr uint32_t cap = C == 3 ? max_run_bytes_rgb : max_run_bytes_rgba;
    constexpr uint32_t pixel_mask = C == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
    constexpr uint32_t dist_sym = C - 1;

    const size_t row_bytes = size_t(width) * C;
    const size_t bpl = row_bytes + 1;
    // The worst case is a row without any run: one token for the filter byte and one for each
    // pixel.
    const size_t max_tokens = (size_t(width) + 1) * height;

    // Pass 1: tokens and literal/length statistics.
    std::unique_ptr<token_t[]> codes(new token_t[max_tokens]);
    advise_huge_pages(codes.get(), max_tokens * sizeof(token_t));
    // Counted in 32 bits and scaled later, since the 16-bit counters of the code builder would
    // overflow on larger images.
    uint32_t freq[DEFL_MAX_HUFF_SYMBOLS_0] = {};
    size_t total_codes = 0;
    size_t src_ofs = 0;
    for (uint32_t y = 0; y < height; ++y, src_ofs += bpl) {
        FPNG_ASSERT(total_codes + width + 1 <= max_tokens);
        const uint8_t* row = img + src_ofs;
        const uint8_t* pixels = row + 1;

        codes[total_codes++] = token_t(1) | (token_t(row[0]) << 8);
        freq[row[0]]++;

        uint32_t prev = read_le32(pixels) & pixel_mask;
        codes[total_codes++] = token_t(prev) << 8;
        for (uint32_t k = 0; k < C; ++k) {
            freq[pixels[k]]++;
        }

        size_t x = C;
        while (x < row_bytes) {
            const uint32_t pix = read_le32(pixels + x) & pixel_mask;
            if (pix != prev) {
                codes[total_codes++] = token_t(pix) << 8;
                for (uint32_t k = 0; k < C; ++k) {
                    freq[pixels[x + k]]++;
                }
                prev = pix;
                x += C;
            } else {
                const size_t max_len = std::min<size_t>(cap, row_bytes - x);
                size_t len = C;
                while (len < max_len && (read_le32(pixels + x + len) & pixel_mask) == prev) {
                    len += C;
                }
                codes[total_codes++] = token_t(len - 1);
                // Only the length symbol is counted: its extra bits are written as they are, and
                // the distance costs one bit for each run.
                freq[g_length_symbols[len].symbol]++;
                x += len;
            }
        }
        FPNG_ASSERT(x == row_bytes);
    }
    FPNG_ASSERT(src_ofs == bpl * height);
    // The end-of-block code is written exactly once, by finish, and needs a code although no token
    // stands for it.
    freq[256] = 1;

    defl_huff d;
    std::memset(&d, 0, sizeof(d));
    scale_frequencies_16(freq, d.m_symbol_freq[0]);
    // Only dist_sym is ever written. The second symbol with equal weight makes a complete code of
    // two one-bit entries, in which the lower symbol gets the bit 0.
    d.m_symbol_freq[1][dist_sym] = 1;
    d.m_symbol_freq[1][dist_sym + 1] = 1;

    // zlib header 78 01 and BFINAL, then the block header.
    uint64_t bit_buf = 0x78u | (0x01u << 8) | (1u << 16);
    // Two header bytes and the final-block bit. The block header continues from bit 17, and its
    // first put moves the two whole bytes to dst.
    uint32_t bit_buf_size = 17;
    uint32_t ofs = 0;
    if (!defl_start_dynamic_block(&d, dst, ofs, room, bit_buf, bit_buf_size)) {
        return 0;
    }
    // The run branch below writes the distance as a literal 0 bit without looking the code up, so
    // a different code here would spoil every run.
    FPNG_ASSERT(d.m_huff_codes[1][dist_sym] == 0 && d.m_huff_code_sizes[1][dist_sym] == 1);
    FPNG_ASSERT(bit_buf_size <= 7);

    const uint16_t* lit_code = d.m_huff_codes[0];
    const uint8_t* lit_len = d.m_huff_code_sizes[0];
    bit_writer bw{dst, room, ofs, bit_buf, bit_buf_size};
    const uint32_t adler = fpng_adler32(img, bpl * height, 1);

    // Pass 2: the tokens with the image's own codes.
    for (size_t i = 0; i < total_codes; ++i) {
        const token_t tok = codes[i];
        const uint32_t kind = uint32_t(tok & 0xFF);
        if (kind == 1) {
            const uint32_t b = uint32_t(tok >> 8) & 0xFF;
            bw.put(lit_code[b], lit_len[b]);
        } else if (kind == 0) {
            const uint32_t b0 = uint32_t(tok >> 8) & 0xFF;
            const uint32_t b1 = uint32_t(tok >> 16) & 0xFF;
            const uint32_t b2 = uint32_t(tok >> 24) & 0xFF;
            const uint32_t l0 = lit_len[b0];
            const uint32_t l1 = lit_len[b1];
            const uint32_t l2 = lit_len[b2];
            bw.put(uint64_t(lit_code[b0]) | (uint64_t(lit_code[b1]) << l0) | (uint64_t(lit_code[b2]) << (l0 + l1)),
                l0 + l1 + l2);
            if (C == 4) {
                // The same bound as in the one-pass coder: 48 pending bits plus a code of at most
                // 15 bits still fit.
                if (bw.bit_buf_size >= 49 && !bw.flush()) {
                    return 0;
                }
                const uint32_t b3 = uint32_t(tok >> 32) & 0xFF;
                bw.put(lit_code[b3], lit_len[b3]);
            }
        } else {
            // Pass 1 stored the length minus one, hence the + 1.
            const length_symbol& s = g_length_symbols[kind + 1];
            bw.put(lit_code[s.symbol], lit_len[s.symbol]);
            // Short lengths have no extra bits, and put does not accept a length of 0.
            if (s.extra_bits) {
                bw.put(s.extra_value, s.extra_bits);
            }
            bw.put(0, 1); // distance code dist_sym: the single bit 0
        }
        if (!bw.flush()) {
            return 0;
        }
    }

    return bw.finish(lit_code[256], lit_len[256], adler);
}

} // namespace

// ---------------------------------------------------------------------------
// Public checksums and set-up

void fpng_init()
{
}

// The answer is a constant; nothing in this codec selects a code path by it.
bool fpng_cpu_supports_sse41()
{
    return false;
}

// Can be chained: start with 0 and pass the previous result on to continue over the next piece.
// The inversions on entry and exit cancel between calls. Null data returns crc unchanged.
uint32_t fpng_crc32(const void* data, size_t size, uint32_t crc)
{
    if (data == nullptr) {
        return crc;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = g_crc32.t;
    uint32_t c = ~crc;
    while (size >= 4) {
        c ^= read_le32(p);
        // The first of the four bytes is the lowest and has three more after it, so it uses table
        // 3; the last one uses table 0.
        c = t[3][c & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[0][c >> 24];
        p += 4;
        size -= 4;
    }
    while (size > 0) {
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
        --size;
    }
    return ~c;
}

// Start with 1, or pass an earlier result to continue. Null data returns the start value 1
// whatever adler was, unlike the CRC above.
uint32_t fpng_adler32(const void* data, size_t size, uint32_t adler)
{
    if (data == nullptr) {
        return 1;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (size > 0) {
        // Postponing the division to the end of a block is what makes the loop fast; the size
        // bound holds only because both sums are reduced before the next block starts.
        size_t block = std::min(size, adler_block);
        size -= block;
        while (block >= 8) {
            // s2 must take in s1 after every single byte, since it weights each byte by its
            // position; adding several bytes first would give another checksum.
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            s1 += p[4]; s2 += s1;
            s1 += p[5]; s2 += s1;
            s1 += p[6]; s2 += s1;
            s1 += p[7]; s2 += s1;
            p += 8;
            block -= 8;
        }
        if (block >= 4) {
            s1 += p[0]; s2 += s1;
            s1 += p[1]; s2 += s1;
            s1 += p[2]; s2 += s1;
            s1 += p[3]; s2 += s1;
            p += 4;
            block -= 4;
        }
        while (block > 0) {
            s1 += *p++;
            s2 += s1;
            --block;
        }
        s1 %= adler_mod;
        s2 %= adler_mod;
    }
    return (s2 << 16) | s1;
}

// ---------------------------------------------------------------------------
// Internal steps

void apply_filter(uint32_t filter, uint32_t width, uint32_t channels, const uint8_t* __restrict src,
    const uint8_t* __restrict prev_src, uint8_t* __restrict dst)
{
    // dst needs row_bytes + 1 bytes and must not overlap either source row. Only the filters 0
    // (None) and 2 (Up) are supported, and Up needs a previous row.
    const size_t row_bytes = size_t(width) * channels;
    dst[0] = static_cast<uint8_t>(filter);
    if (filter == 0) {
        std::memcpy(dst + 1, src, row_bytes);
        return;
    }
    FPNG_ASSERT(filter == 2 && prev_src != nullptr);
    uint8_t* out = dst + 1;
    for (size_t i = 0; i < row_bytes; ++i) {
        // The difference wraps modulo 256, as PNG requires: 3 - 5 is stored as 254, and the
        // decoder gets 3 back by adding 5.
        out[i] = static_cast<uint8_t>(src[i] - prev_src[i]);
    }
}

void swap_red_blue(uint8_t* pixels, uint32_t width, uint32_t channels)
{
    if (channels == 4) {
        for (uint32_t x = 0; x < width; ++x, pixels += 4) {
            uint32_t v;
            std::memcpy(&v, pixels, 4);
            // Keeps green and alpha in place and exchanges the lowest byte with the third:
            // 0x44332211 becomes 0x44112233.
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(pixels, &v, 4);
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x, pixels += channels) {
        std::swap(pixels[0], pixels[2]);
    }
}

// Writes src as a zlib stream of uncompressed blocks at out_ofs and returns its size. The vector
// ends exactly behind the stream; bytes before out_ofs are left for the caller to fill.
uint32_t write_raw_block(const uint8_t* src, uint32_t src_len, std::vector<uint8_t>& out, uint32_t out_ofs)
{
    constexpr uint32_t max_block = 65535;
    // An empty input still needs one (empty) final block.
    const uint64_t blocks = src_len == 0 ? 1 : (uint64_t(src_len) + max_block - 1) / max_block;
    // Each block costs 5 bytes, the zlib header 2 and the Adler-32 4. An input of 65536 bytes
    // needs two blocks and thus 65552 bytes after out_ofs.
    const uint64_t total = uint64_t(out_ofs) + src_len + 5 * blocks + 6;
    FPNG_ASSERT(total < (uint64_t(1) << 32));
    // Grows by hand instead of leaving it to resize, so that the advice is given before the new
    // memory is first written.
    if (out.capacity() < total) {
        std::vector<uint8_t> grown;
        grown.reserve(static_cast<size_t>(total));
        advise_huge_pages(grown.data(), static_cast<size_t>(total));
        grown.assign(out.begin(), out.end());
        out.swap(grown);
    }
    out.resize(static_cast<size_t>(total));

    uint8_t* const start = out.data() + out_ofs;
    uint8_t* p = start;
    *p++ = 0x78;
    *p++ = 0x01;
    uint32_t remaining = src_len;
    const uint8_t* s = src;
    // Tests at the end so that an empty input still writes its one final block.
    do {
        const uint32_t n = std::min(remaining, max_block);
        *p++ = remaining <= max_block ? 1 : 0;
        // The block length and its complement, both little-endian: 5 bytes of data give 05 00 FA
        // FF.
        p[0] = static_cast<uint8_t>(n);
        p[1] = static_cast<uint8_t>(n >> 8);
        p[2] = static_cast<uint8_t>(~n);
        p[3] = static_cast<uint8_t>(~n >> 8);
        p += 4;
        // An empty input may come with a null src, which memcpy does not allow even for zero
        // bytes.
        if (n > 0) {
            std::memcpy(p, s, n);
        }
        p += n;
        s += n;
        remaining -= n;
    } while (remaining > 0);
    write_be32(p, fpng_adler32(src, src_len, 1));
    p += 4;

    const size_t zlib_size = size_t(p - start);
    FPNG_ASSERT(out_ofs + zlib_size == out.size());
    return static_cast<uint32_t>(zlib_size);
}

// This and the next three functions fix the channel count at compile time, so that pixel masks,
// run limits and code tables are constants inside the loops.
uint32_t pixel_deflate_dyn_3_rle_one_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst,
    uint32_t room)
{
    return pixel_deflate_one_pass<3>(img, width, height, dst, room);
}

uint32_t pixel_deflate_dyn_4_rle_one_pass(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst,
    uint32_t room)
{
    return pixel_deflate_one_pass<4>(img, width, height, dst, room);
}

uint32_t pixel_deflate_dyn_3_rle(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room)
{
    return pixel_deflate_two_pass<3>(img, width, height, dst, room);
}

uint32_t pixel_deflate_dyn_4_rle(const uint8_t* img, uint32_t width, uint32_t height, uint8_t* dst, uint32_t room)
{
    return pixel_deflate_two_pass<4>(img, width, height, dst, room);
}

void scale_frequencies_16(const uint32_t* freq32, uint16_t* freq16)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < DEFL_MAX_HUFF_SYMBOLS_0; ++i) {
        total += freq32[i];
    }
    for (uint32_t i = 0; i < DEFL_MAX_HUFF_SYMBOLS_0; ++i) {
        const uint64_t f = freq32[i];
        // A symbol that occurs keeps at least 1, otherwise it would get no code and could not be
        // written. The zero test also avoids dividing by a total of 0. With counts 1 and 999999
        // the results are 1 and 65534.
        freq16[i] = f == 0 ? 0 : static_cast<uint16_t>(std::max<uint64_t>(1, f * 65535u / total));
    }
    // Raising small counts to 1 can push the sum over 65535. Halving leaves the ones alone, so no
    // used symbol is lost, and the loop ends since a table full of ones is far below the bound.
    for (;;) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < DEFL_MAX_HUFF_SYMBOLS_0; ++i) {
            sum += freq16[i];
        }
        if (sum <= 65535) {
            break;
        }
        for (uint32_t i = 0; i < DEFL_MAX_HUFF_SYMBOLS_0; ++i) {
            if (freq16[i] > 1) {
                freq16[i] = static_cast<uint16_t>(freq16[i] >> 1);
            }
        }
    }
}

// Turns the frequencies of one table into code lengths of at most code_size_limit bits and the
// matching codes. Symbols with frequency 0 get length 0, which means no code.
void build_code_lengths(defl_huff* d, uint32_t table_num, uint32_t table_len, uint32_t code_size_limit)
{
    FPNG_ASSERT(table_num < DEFL_MAX_HUFF_TABLES && table_len <= DEFL_MAX_HUFF_SYMBOLS && code_size_limit >= 1
        && code_size_limit <= 15);
    sym_freq syms0[DEFL_MAX_HUFF_SYMBOLS];
    sym_freq syms1[DEFL_MAX_HUFF_SYMBOLS];
    const uint16_t* freq = d->m_symbol_freq[table_num];
    uint8_t* sizes = d->m_huff_code_sizes[table_num];
    uint16_t* codes = d->m_huff_codes[table_num];

    uint32_t num_used = 0;
    for (uint32_t i = 0; i < table_len; ++i) {
        if (freq[i]) {
            syms0[num_used].key = freq[i];
            syms0[num_used].sym = static_cast<uint16_t>(i);
            ++num_used;
        }
    }
    std::memset(sizes, 0, table_len);

    // A tree with a single leaf would have depth 0, but a symbol that is written needs at least
    // one bit.
    if (num_used == 1) {
        sizes[syms0[0].sym] = 1;
    } else if (num_used > 1) {
        sym_freq* sorted = radix_sort_syms(num_used, syms0, syms1);
        minimum_redundancy_lengths(sorted, int(num_used));

        // Codes per length, lengths above the limit counted at the limit.
        uint32_t num_codes[16] = {};
        for (uint32_t i = 0; i < num_used; ++i) {
            num_codes[std::min(sorted[i].key, code_size_limit)]++;
        }
        uint32_t total = 0;
        for (uint32_t i = 1; i <= code_size_limit; ++i) {
            // Each code takes 2^(limit - length) of the 2^limit slots of the code space. A
            // complete code fills it exactly; moving longer codes up to the limit can only
            // overfill it.
            total += num_codes[i] << (code_size_limit - i);
        }
        // Too many codes for the limit: take one code of the longest length
        // away and split one shorter code into two one bit longer.
        while (total != (1u << code_size_limit)) {
            // Lowers the total by exactly one a round, as splitting a code in two takes no extra
            // space. Limit 3 with depths 1, 2, 3, 4, 4 is counted as 1, 2, 3, 3, 3 and totals 4 +
            // 2 + 1 + 1 + 1 = 9. One round drops a 3 and splits the 2, giving 1, 3, 3, 3, 3 and
            // the total 8.
            FPNG_ASSERT(total > (1u << code_size_limit) && num_codes[code_size_limit] > 0);
            num_codes[code_size_limit]--;
            for (uint32_t i = code_size_limit - 1; i > 0; --i) {
                if (num_codes[i]) {
                    num_codes[i]--;
                    num_codes[i + 1] += 2;
                    break;
                }
            }
            --total;
        }

        // The shortest codes go to the most frequent symbols.
        uint32_t j = num_used;
        for (uint32_t len = 1; len <= code_size_limit; ++len) {
            for (uint32_t l = num_codes[len]; l > 0; --l) {
                // The array is sorted by rising frequency, so walking j down from its end serves
                // the most frequent symbols first. Its keys hold depths by now, but the order is
                // unchanged.
                sizes[sorted[--j].sym] = static_cast<uint8_t>(len);
            }
        }
        FPNG_ASSERT(j == 0);
    }
    make_canonical_codes(sizes, table_len, codes);
}

// Builds the three code tables and writes the dynamic block header, continuing from the caller's
// bit buffer. Frequencies of tables 0 and 1 must be set, and the final-block bit already pending.
// Returns false when dst is full, with part of the header written; on success fewer than 8 bits
// stay pending.
bool defl_start_dynamic_block(defl_huff* d, uint8_t* dst, uint32_t& dst_ofs, uint32_t dst_buf_size, uint64_t& bit_buf,
    uint32_t& bit_buf_size)
{
    static const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

    d->m_symbol_freq[0][256] = 1;
    build_code_lengths(d, 0, DEFL_MAX_HUFF_SYMBOLS_0, DEFL_MAX_CODE_LENGTH);
    build_code_lengths(d, 1, DEFL_MAX_HUFF_SYMBOLS_1, DEFL_MAX_CODE_LENGTH);

    uint32_t num_lit_codes = 286;
    // Trailing symbols without a code are not transmitted, but deflate requires at least 257
    // literal/length entries and one distance entry.
    while (num_lit_codes > 257 && d->m_huff_code_sizes[0][num_lit_codes - 1] == 0) {
        --num_lit_codes;
    }
    uint32_t num_dist_codes = 30;
    while (num_dist_codes > 1 && d->m_huff_code_sizes[1][num_dist_codes - 1] == 0) {
        --num_dist_codes;
    }

    // Deflate codes both length lists as one sequence, so a run may cross from the literal table
    // into the distance table.
    uint8_t to_pack[DEFL_MAX_HUFF_SYMBOLS_0 + DEFL_MAX_HUFF_SYMBOLS_1];
    std::memcpy(to_pack, d->m_huff_code_sizes[0], num_lit_codes);
    std::memcpy(to_pack + num_lit_codes, d->m_huff_code_sizes[1], num_dist_codes);
    const uint32_t total_to_pack = num_lit_codes + num_dist_codes;

    // Run-length coding of the lengths (16: repeat the previous length 3-6
    // times, 17: 3-10 zeros, 18: 11-138 zeros), counting each symbol.
    uint8_t packed[(DEFL_MAX_HUFF_SYMBOLS_0 + DEFL_MAX_HUFF_SYMBOLS_1) * 2];
    uint32_t num_packed = 0;
    uint16_t* cl_freq = d->m_symbol_freq[2];
    std::memset(cl_freq, 0, sizeof(uint16_t) * DEFL_MAX_HUFF_SYMBOLS_2);
    uint32_t rle_z_count = 0;
    uint32_t rle_repeat_count = 0;
    // No real code length has this value, so the first length is never taken for a repetition.
    uint32_t prev_code_size = 0xFF;

    // Relies on prev_code_size still being the repeated length, which is why the main loop updates
    // it only at the end of each step.
    auto end_repeat_run = [&]() {
        if (rle_repeat_count == 0) {
            return;
        }
        // Symbol 16 stands for at least 3 repetitions; one or two are written out as plain
        // lengths.
        if (rle_repeat_count < 3) {
            cl_freq[prev_code_size] = static_cast<uint16_t>(cl_freq[prev_code_size] + rle_repeat_count);
            while (rle_repeat_count--) {
                packed[num_packed++] = static_cast<uint8_t>(prev_code_size);
            }
        } else {
            cl_freq[16]++;
            packed[num_packed++] = 16;
            packed[num_packed++] = static_cast<uint8_t>(rle_repeat_count - 3);
        }
        // Needed after the countdown above too, which leaves the unsigned counter wrapped below
        // zero. The same holds for the zero run.
        rle_repeat_count = 0;
    };
    auto end_zero_run = [&]() {
        if (rle_z_count == 0) {
            return;
        }
        if (rle_z_count < 3) {
            cl_freq[0] = static_cast<uint16_t>(cl_freq[0] + rle_z_count);
            while (rle_z_count--) {
                packed[num_packed++] = 0;
            }
        } else if (rle_z_count <= 10) {
            cl_freq[17]++;
            packed[num_packed++] = 17;
            packed[num_packed++] = static_cast<uint8_t>(rle_z_count - 3);
        } else {
            cl_freq[18]++;
            packed[num_packed++] = 18;
            packed[num_packed++] = static_cast<uint8_t>(rle_z_count - 11);
        }
        rle_z_count = 0;
    };

    // At most one kind of run is open at a time, since each branch closes the other one first.
    // Five lengths of 8 become 8, 16, 1: the first is plain, and the other four are a repeat
    // stored as 4 - 3.
    for (uint32_t i = 0; i < total_to_pack; ++i) {
        const uint32_t code_size = to_pack[i];
        if (code_size == 0) {
            end_repeat_run();
            // 138 is the most that symbol 18 can express; further zeros start a new run.
            if (++rle_z_count == 138) {
                end_zero_run();
            }
        } else {
            end_zero_run();
            if (code_size != prev_code_size) {
                end_repeat_run();
                cl_freq[code_size]++;
                packed[num_packed++] = static_cast<uint8_t>(code_size);
            } else if (++rle_repeat_count == 6) {
                end_repeat_run();
            }
        }
        prev_code_size = code_size;
    }
    end_repeat_run();
    end_zero_run();

    // These lengths are sent as 3-bit numbers below, so this table's limit must not exceed 7.
    build_code_lengths(d, 2, DEFL_MAX_HUFF_SYMBOLS_2, DEFL_MAX_CODE_LENGTH_2);

    // Header bits, whole bytes written as they fill.
    auto put = [&](uint32_t bits, uint32_t len) -> bool {
        FPNG_ASSERT(len >= 1 && len <= 16 && (bits >> len) == 0 && bit_buf_size + len <= 64);
        bit_buf |= uint64_t(bits) << bit_buf_size;
        bit_buf_size += len;
        while (bit_buf_size >= 8) {
            if (dst_ofs >= dst_buf_size) {
                return false;
            }
            dst[dst_ofs++] = static_cast<uint8_t>(bit_buf);
            bit_buf >>= 8;
            bit_buf_size -= 8;
        }
        return true;
    };

    // Block type 2 means dynamic codes. Both counts are sent minus their minimum: 286
    // literal/length entries go out as 29.
    if (!put(2, 2) || !put(num_lit_codes - 257, 5) || !put(num_dist_codes - 1, 5)) {
        return false;
    }
    // Lengths are sent in the fixed order of code_length_order, so unused entries at its end can
    // be dropped; the format keeps at least 4.
    int last = 18;
    while (last >= 0 && d->m_huff_code_sizes[2][code_length_order[last]] == 0) {
        --last;
    }
    const uint32_t num_bit_lengths = std::max<uint32_t>(4, uint32_t(last + 1));
    if (!put(num_bit_lengths - 4, 4)) {
        return false;
    }
    for (uint32_t i = 0; i < num_bit_lengths; ++i) {
        if (!put(d->m_huff_code_sizes[2][code_length_order[i]], 3)) {
            return false;
        }
    }
    // Widths of the repeat counts after the symbols 16, 17 and 18, enough for their ranges 3-6,
    // 3-10 and 11-138.
    static const uint8_t extra_bits[3] = {2, 3, 7};
    for (uint32_t i = 0; i < num_packed; ++i) {
        const uint32_t code = packed[i];
        FPNG_ASSERT(code < DEFL_MAX_HUFF_SYMBOLS_2);
        if (!put(d->m_huff_codes[2][code], d->m_huff_code_sizes[2][code])) {
            return false;
        }
        if (code >= 16) {
            // The increment consumes the repeat count stored behind its symbol, which would
            // otherwise be read as a code on the next round.
            if (!put(packed[++i], extra_bits[code - 16])) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Encoder

bool fpng_encode_image_to_memory(const void* image, uint32_t width, uint32_t height, uint32_t channels,
    std::vector<uint8_t>& out_buf, uint32_t flags, const std::vector<uint8_t>& icc_data)
{
    // Rows without padding: the pitch is exactly the pixel bytes of a row. All checks are left to
    // the callee.
    return fpng_encode_rows_to_memory(image, width, height, channels, size_t(width) * channels, out_buf, flags,
        icc_data);
}

// Encodes rows that start row_pitch bytes apart; padding after a row's pixels is not read. False
// is returned only before out_buf is touched, so it then keeps its contents. On success they are
// replaced by the whole PNG.
bool fpng_encode_rows_to_memory(const void* image, uint32_t width, uint32_t height, uint32_t channels,
    size_t row_pitch, std::vector<uint8_t>& out_buf, uint32_t flags, const std::vector<uint8_t>& icc_data)
{
    if (image == nullptr || width == 0 || height == 0 || width > FPNG_MAX_SUPPORTED_DIM
        || height > FPNG_MAX_SUPPORTED_DIM) {
        return false;
    }
    if (uint64_t(width) * height > 0xFFFFFFFFull) {
        return false;
    }
    if (channels != 3 && channels != 4) {
        return false;
    }
    if (row_pitch < size_t(width) * channels) {
        return false;
    }

    // The head: signature, header chunk, marker chunk, optional profile chunk,
    // then the IDAT length (filled in at the end) and type.
    std::vector<uint8_t> head;
    head.reserve(128);
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    head.insert(head.end(), signature, signature + 8);
    append_be32(head, 13);
    static const uint8_t ihdr[4] = {'I', 'H', 'D', 'R'};
    head.insert(head.end(), ihdr, ihdr + 4);
    append_be32(head, width);
    append_be32(head, height);
    // Eight bits per sample, then colour type 2 for RGB or 6 for RGBA. The three zeros select
    // deflate, the standard filter set and no interlacing.
    head.push_back(8);
    head.push_back(channels == 3 ? 2 : 6);
    head.push_back(0);
    head.push_back(0);
    head.push_back(0);
    // A chunk CRC covers type and data but not the length: it starts after 8 signature and 4
    // length bytes and spans 4 + 13 bytes.
    append_be32(head, fpng_crc32(head.data() + 12, 17, 0));

    static const uint8_t marker_chunk[17] = {
        0x00, 0x00, 0x00, 0x05, 'f', 'd', 'E', 'C', 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB, 0x62, 0x99};
    // The lower-case first letter of the type marks the chunk as ancillary under the PNG rules, so
    // decoders that do not know it skip it.
    head.insert(head.end(), marker_chunk, marker_chunk + 17);

    if (!icc_data.empty()) {
        // Compressed into a buffer exactly as large as the profile: a profile
        // that does not shrink enough (or any other failure) is left out.
        std::vector<uint8_t> packed(icc_data.size(), 0);
        uLongf packed_size = static_cast<uLongf>(packed.size());
        const int rc = compress2(packed.data(), &packed_size, icc_data.data(), static_cast<uLong>(icc_data.size()),
            Z_DEFAULT_COMPRESSION);
        // compress2 reports an error when the output does not fit the buffer. The second test
        // keeps the chunk length within the 31 bits PNG allows.
        if (rc == Z_OK && uint64_t(packed_size) + 18 <= 0x7FFFFFFFull) {
            const size_t chunk_start = head.size();
            // 18 is the 16-character profile name, its terminator and the method byte. The CRC
            // below spans 22, the same plus the chunk type.
            append_be32(head, static_cast<uint32_t>(18 + packed_size));
            static const char name[] = "iCCPEmbedded Profile";
            head.insert(head.end(), name, name + 20);
            head.push_back(0); // name terminator
            head.push_back(0); // compression method
            head.insert(head.end(), packed.data(), packed.data() + packed_size);
            append_be32(head, fpng_crc32(head.data() + chunk_start + 4, 22 + size_t(packed_size), 0));
        }
    }

    append_be32(head, 0);
    static const uint8_t idat[4] = {'I', 'D', 'A', 'T'};
    head.insert(head.end(), idat, idat + 4);

    // Every size and offset below is 32-bit: refuse images whose source, filtered
    // form or file would reach 2^32 bytes.
    const uint64_t limit = uint64_t(1) << 32;
    const uint64_t out_ofs64 = head.size();
    const uint64_t row_bytes64 = uint64_t(width) * channels;
    const uint64_t source_bytes = row_bytes64 * height;
    const uint64_t filtered_bytes = (row_bytes64 + 1) * height;
    const uint64_t stored_blocks = (filtered_bytes + 65534) / 65535;
    // Size of the stored form, the fallback when a coder runs out of room: 5 bytes per block, 6
    // for the zlib frame and 16 for the IDAT CRC and end chunk. Checking it up front means the
    // fallback cannot overflow later.
    const uint64_t largest_file = out_ofs64 + filtered_bytes + 5 * stored_blocks + 6 + 16;
    if (source_bytes >= limit || filtered_bytes + 7 + out_ofs64 >= limit || largest_file >= limit) {
        return false;
    }

    const uint32_t out_ofs = static_cast<uint32_t>(out_ofs64);
    const size_t row_bytes = static_cast<size_t>(row_bytes64);
    const size_t bpl = row_bytes + 1;
    const size_t filtered_size = static_cast<size_t>(filtered_bytes);
    const uint8_t* src = static_cast<const uint8_t*>(image);

    // The filtered image with 7 zero bytes after it, so that the coders can
    // load every pixel, the last included, as a 32-bit word.
    std::unique_ptr<uint8_t[]> temp_buf(new uint8_t[filtered_size + 7]);
    advise_huge_pages(temp_buf.get(), filtered_size + 7);
    std::memset(temp_buf.get() + filtered_size, 0, 7);

    const bool bgr = (flags & encode_flag_bgr_order) != 0;
    uint32_t zlib_size = 0;
    if ((flags & encode_flag_stored) == 0) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = src + size_t(y) * row_pitch;
            uint8_t* const filtered = temp_buf.get() + size_t(y) * bpl;
            // The first row has no row above and stays unfiltered. The others subtract the
            // original source row above, not the filtered one, since the decoder works from
            // restored pixels.
            apply_filter(y == 0 ? 0 : 2, width, channels, row, y == 0 ? nullptr : row - row_pitch, filtered);
            // The Up filter subtracts byte by byte, so swapping after it
            // gives the filtered swapped row.
            if (bgr) {
                swap_red_blue(filtered + 1, width, channels);
            }
        }

        // Limits the coder to about the size of the filtered data, rounded to a multiple of 8, so
        // an image that does not shrink ends up stored. With 100 filtered bytes and a head of 58
        // the buffer has 160 bytes and room is 102.
        const size_t out_size = (filtered_size + 7 + out_ofs) & ~size_t(7);
        resize_zeroed(out_buf, out_size);
        const uint32_t room = static_cast<uint32_t>(out_size - out_ofs);
        uint8_t* dst = out_buf.data() + out_ofs;
        const bool two_pass = (flags & encode_flag_two_pass) != 0;
        if (channels == 3) {
            zlib_size = two_pass ? pixel_deflate_dyn_3_rle(temp_buf.get(), width, height, dst, room)
                                 : pixel_deflate_dyn_3_rle_one_pass(temp_buf.get(), width, height, dst, room);
        } else {
            zlib_size = two_pass ? pixel_deflate_dyn_4_rle(temp_buf.get(), width, height, dst, room)
                                 : pixel_deflate_dyn_4_rle_one_pass(temp_buf.get(), width, height, dst, room);
        }
        FPNG_ASSERT(zlib_size <= room);
    }

    // Reached when the stored form was requested or when the coder ran out of room. In the latter
    // case the rows are rebuilt from the source, as the buffer holds Up-filtered data.
    if (zlib_size == 0) {
        // Stored form: every row unfiltered behind a filter byte 0.
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* d = temp_buf.get() + size_t(y) * bpl;
            d[0] = 0;
            std::memcpy(d + 1, src + size_t(y) * row_pitch, row_bytes);
            if (bgr) {
                swap_red_blue(d + 1, width, channels);
            }
        }
        // Drops the coder's partial output but keeps the allocation, which write_raw_block reuses
        // when it is large enough.
        out_buf.clear();
        zlib_size = write_raw_block(temp_buf.get(), static_cast<uint32_t>(filtered_size), out_buf, out_ofs);
    }
    temp_buf.reset();

    // Cuts off the unused room, so that the end chunk is appended directly behind the stream.
    out_buf.resize(size_t(out_ofs) + zlib_size);
    std::memcpy(out_buf.data(), head.data(), out_ofs);
    // The head ends with the IDAT length and type, so the length placeholder is 8 bytes before the
    // stream.
    write_be32(out_buf.data() + out_ofs - 8, zlib_size);

    // The first four bytes hold the place of the IDAT CRC; the end chunk proper starts after them.
    static const uint8_t iend_chunk[16] = {
        0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    out_buf.insert(out_buf.end(), iend_chunk, iend_chunk + 16);
    // Covers the IDAT type and the stream. The data pointer is fetched anew after the insertion,
    // which may have moved the buffer.
    const uint32_t idat_crc = fpng_crc32(out_buf.data() + out_ofs - 4, size_t(zlib_size) + 4, 0);
    write_be32(out_buf.data() + out_ofs + zlib_size, idat_crc);
    return true;
}

bool fpng_encode_image_to_file(const char* path, const void* image, uint32_t width, uint32_t height,
    uint32_t channels, uint32_t flags, const std::vector<uint8_t>& icc_data)
{
    std::vector<uint8_t> buf;
    if (path == nullptr || !fpng_encode_image_to_memory(image, width, height, channels, buf, flags, icc_data)) {
        return false;
    }
    // Opened only after encoding succeeded, so a refused image does not truncate an existing file.
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    const size_t written = std::fwrite(buf.data(), 1, buf.size(), f);
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write. The file is closed even after a short write, and what was written of it stays behind.
    const bool closed = std::fclose(f) == 0;
    return written == buf.size() && closed;
}

} // namespace fpng
