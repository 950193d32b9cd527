/*
 * Reads PNG files in two ways that can be checked against each other. libpng_decode goes from file
 * to pixels in one call; the other way starts with parse_png, after which the caller joins the
 * IDAT data, inflates it with zlib_inflate and restores the rows with unfilter.
 * read_huffman_stream takes the same zlib stream but returns its symbols and code lengths instead
 * of bytes, using bit_reader and huffman_decoder. Failures come back as a false result or a false
 * ok, with a text in error where the type has one.
 */
#pragma once

// Independent readers for the PNG codec tests: libpng's simplified reader
// (loaded at run time), a chunk walker checking every CRC with zlib, zlib
// inflate followed by general PNG un-filtering, and a small deflate symbol
// decoder that exposes the literals and runs of a stream.

#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace png_reference {

// ---------------------------------------------------------------------------
// libpng, loaded by name so that the tests need no link-time dependency.

struct libpng_api
{
    void* handle = nullptr;
    // decltype does not evaluate its operand, so the signature comes from png.h without a
    // reference the linker would have to resolve.
    decltype(&png_image_begin_read_from_memory) begin_read_from_memory = nullptr;
    decltype(&png_image_finish_read) finish_read = nullptr;
    decltype(&png_image_free) image_free = nullptr;

    // A missing library or a missing symbol leaves a null pointer, so testing the three pointers
    // covers both cases.
    bool loaded() const { return begin_read_from_memory && finish_read && image_free; }

    static const libpng_api& get()
    {
        // The initializer runs once, on the first call, and a failed load is remembered as well.
        static const libpng_api api = [] {
            libpng_api a;
            a.handle = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
            if (a.handle == nullptr) {
                return a;
            }
            a.begin_read_from_memory = reinterpret_cast<decltype(a.begin_read_from_memory)>(
                dlsym(a.handle, "png_image_begin_read_from_memory"));
            a.finish_read = reinterpret_cast<decltype(a.finish_read)>(dlsym(a.handle, "png_image_finish_read"));
            a.image_free = reinterpret_cast<decltype(a.image_free)>(dlsym(a.handle, "png_image_free"));
            return a;
        }();
        return api;
    }
};

// Check ok before using the rest: when the final read fails, the size is set and pixels is already
// allocated.
struct decoded_image
{
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes a PNG with libpng into 8-bit RGB (channels 3) or RGBA (channels 4).
inline decoded_image libpng_decode(const std::vector<uint8_t>& file, uint32_t channels)
{
    decoded_image out;
    const libpng_api& api = libpng_api::get();
    if (!api.loaded()) {
        out.error = "libpng16.so.16 could not be loaded";
        return out;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!api.begin_read_from_memory(&image, file.data(), file.size())) {
        out.error = image.message;
        api.image_free(&image);
        return out;
    }
    // Asking for a format makes libpng convert whatever the file holds. channels must be 3 or 4,
    // because it also sizes the buffer.
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(size_t(image.width) * image.height * channels);
    // Stride 0 means packed rows. With no background given, alpha removed for RGB output is
    // composited onto the buffer, which resize has filled with zeros, so onto black.
    if (!api.finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        out.error = image.message;
        api.image_free(&image);
        return out;
    }
    // A warning (for instance a dropped ancillary chunk) still decodes.
    out.ok = true;
    api.image_free(&image);
    return out;
}

// ---------------------------------------------------------------------------
// Chunks

inline uint32_t be32(const uint8_t* p)
{
    // Widening comes before the shift, since a byte of 0x80 or more shifted by 24 would not fit an
    // int. The bytes 00 00 01 02 give 258.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct chunk
{
    std::string type;
    size_t offset = 0; // of the length field
    std::vector<uint8_t> data;
    // A wrong CRC does not stop parse_png or clear its ok, so tests must look at this flag for
    // each chunk.
    bool crc_ok = false;
};

struct parsed_png
{
    bool ok = false;
    std::string error;
    std::vector<chunk> chunks;
    // Returns the first match in file order, or null. The pointer refers into chunks, and further
    // chunks of the same type need a loop of their own.
    const chunk* find(const std::string& type) const
    {
        for (const chunk& c : chunks) {
            if (c.type == type) {
                return &c;
            }
        }
        return nullptr;
    }
};

// Walks the chunks of a PNG file, checking each CRC with zlib's crc32.
inline parsed_png parse_png(const std::vector<uint8_t>& file)
{
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    parsed_png p;
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        p.error = "bad signature";
        return p;
    }
    size_t ofs = 8;
    while (ofs < file.size()) {
        // Length, type and CRC take 4 bytes each, so 12 is the size of an empty chunk. This check
        // also keeps the subtraction in the next one from wrapping.
        if (file.size() - ofs < 12) {
            p.error = "truncated chunk header";
            return p;
        }
        const uint32_t len = be32(&file[ofs]);
        if (file.size() - ofs - 12 < len) {
            p.error = "chunk runs past the end";
            return p;
        }
        chunk c;
        c.offset = ofs;
        c.type.assign(reinterpret_cast<const char*>(&file[ofs + 4]), 4);
        c.data.assign(file.begin() + long(ofs + 8), file.begin() + long(ofs + 8 + len));
        // The CRC covers the type and the data but not the length field.
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, &file[ofs + 4], uInt(len + 4)));
        c.crc_ok = crc == be32(&file[ofs + 8 + len]);
        p.chunks.push_back(std::move(c));
        ofs += 12 + size_t(len);
        if (p.chunks.back().type == "IEND") {
            break;
        }
    }
    if (ofs != file.size()) {
        p.error = "bytes after IEND or no IEND";
        return p;
    }
    p.ok = true;
    return p;
}

// Inflates a complete zlib stream (checking its Adler-32) with zlib.
inline bool zlib_inflate(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, size_t expected_size)
{
    // The spare byte exposes output that is too long: with 10 bytes expected, a stream of 11
    // reaches its end but fails the total_out test. It also keeps the buffer from being empty when
    // 0 bytes are expected.
    out.assign(expected_size + 1, 0);
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) {
        return false;
    }
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = uInt(stream.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    // Unused input fails too, so the stream must end exactly at its Adler-32.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == expected_size;
    inflateEnd(&zs);
    out.resize(expected_size);
    return ok;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
inline uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) {
        return uint8_t(a);
    }
    return pb <= pc ? uint8_t(b) : uint8_t(c);
}

// Undoes the five PNG row filters; false on an unknown filter type.
inline bool unfilter(const std::vector<uint8_t>& filtered, uint32_t width, uint32_t height, uint32_t channels,
    std::vector<uint8_t>& pixels, std::vector<uint8_t>* filter_types = nullptr)
{
    const size_t r = size_t(width) * channels;
    // Each row carries one filter type byte in front: 5 x 2 pixels of 3 channels need 2 * 16 = 32
    // bytes.
    if (filtered.size() != (r + 1) * height) {
        return false;
    }
    pixels.assign(r * height, 0);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* f = &filtered[y * (r + 1)];
        uint8_t* d = &pixels[y * r];
        const uint8_t* up = y ? d - r : nullptr;
        if (filter_types) {
            filter_types->push_back(f[0]);
        }
        for (size_t i = 0; i < r; ++i) {
            // The neighbours are bytes already restored in pixels, so rows must run downwards and
            // bytes left to right. The left one lies channels bytes back, in the same channel;
            // neighbours outside the image count as 0.
            const int a = i >= channels ? d[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= channels) ? up[i - channels] : 0;
            int v = f[1 + i];
            switch (f[0]) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: return false;
            }
            // Sums wrap modulo 256: filter 1 with byte 250 and left neighbour 10 gives 260, stored
            // as 4.
            d[i] = uint8_t(v);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Deflate symbols of a single-block stream

struct token
{
    bool run = false;
    uint32_t value = 0;    // literal byte, or run length in bytes
    uint32_t distance = 0; // runs only
};

// Fields are filled as the stream is read, so after an error they still hold what came before it.
struct stream_info
{
    bool ok = false;
    std::string error;
    uint32_t btype = 0;
    uint32_t num_lit_codes = 0;
    uint32_t num_dist_codes = 0;
    uint32_t num_code_len_codes = 0;
    std::vector<uint8_t> code_len_lens; // 19, in symbol order
    std::vector<uint8_t> lit_lens;
    std::vector<uint8_t> dist_lens;
    std::vector<token> tokens;
    size_t end_offset = 0; // byte after the Adler-32
};

class bit_reader
{
public:
    bit_reader(const uint8_t* data, size_t size)
        : data_(data), size_(size)
    {
    }
    // Takes bits from the low end of each byte, the first one read becoming bit 0: 0x78 read as 3
    // and then 5 bits gives 0 and 15. With n = 0 nothing is consumed, which symbols without extra
    // bits rely on.
    uint32_t bits(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (pos_ / 8 >= size_) {
                throw std::runtime_error("stream ends early");
            }
            v |= uint32_t((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
            ++pos_;
        }
        return v;
    }
    // Rounds up to a byte boundary: bit 17 becomes 24, while 16 stays. byte_pos rounds down, so
    // align first.
    void align() { pos_ = (pos_ + 7) & ~size_t(7); }
    size_t byte_pos() const { return pos_ / 8; }
    void skip_bytes(size_t n) { pos_ += n * 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Decodes canonical Huffman codes, where codes of one length are consecutive and follow symbol
// order. Counts per length and the symbols sorted by length are therefore enough. Lengths must not
// exceed 15.
class huffman_decoder
{
public:
    explicit huffman_decoder(const std::vector<uint8_t>& lens)
        : count_(16, 0)
    {
        for (uint8_t l : lens) {
            count_[l]++;
        }
        count_[0] = 0;
        std::vector<int> offs(16, 0);
        // offs[l] becomes the slot of the first symbol of length l. Lengths {2, 1, 0, 2} give
        // offs[1] = 0 and offs[2] = 1, so symbol_ starts with 1, 0, 3 and the codes are 0, 10 and
        // 11.
        for (int l = 1; l < 15; ++l) {
            offs[l + 1] = offs[l] + count_[l];
        }
        symbol_.assign(lens.size(), 0);
        for (size_t s = 0; s < lens.size(); ++s) {
            if (lens[s]) {
                symbol_[offs[lens[s]]++] = int(s);
            }
        }
    }
    int decode(bit_reader& br) const
    {
        int code = 0, first = 0, index = 0;
        // Codes arrive highest bit first, so they are built bit by bit. With the lengths {2, 1, 0,
        // 2}, the bits 11 miss at length 1, leaving index 1 and first 2; at length 2 code is 3,
        // and symbol_[1 + 1] is 3.
        for (int len = 1; len < 16; ++len) {
            code |= int(br.bits(1));
            const int count = count_[len];
            if (code - count < first) {
                return symbol_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw std::runtime_error("no such code");
    }

private:
    std::vector<int> count_;
    std::vector<int> symbol_;
};

// Reads a zlib stream of one final dynamic-Huffman block into its symbols.
inline stream_info read_huffman_stream(const std::vector<uint8_t>& stream)
{
    static const uint16_t len_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67,
        83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5,
        5, 5, 0};
    static const uint16_t dist_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513,
        769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11,
        11, 12, 12, 13, 13};
    stream_info info;
    try {
        if (stream.size() < 6) {
            throw std::runtime_error("stream too short");
        }
        bit_reader br(stream.data(), stream.size());
        if (br.bits(8) != 0x78 || br.bits(8) != 0x01) {
            throw std::runtime_error("zlib header is not 78 01");
        }
        if (br.bits(1) != 1) {
            throw std::runtime_error("first block not final");
        }
        info.btype = br.bits(2);
        if (info.btype != 2) {
            throw std::runtime_error("not a dynamic block");
        }
        info.num_lit_codes = br.bits(5) + 257;
        info.num_dist_codes = br.bits(5) + 1;
        info.num_code_len_codes = br.bits(4) + 4;
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<uint8_t> cl(19, 0);
        // Only the first num_code_len_codes lengths are sent, in this order; the others stay 0.
        for (uint32_t i = 0; i < info.num_code_len_codes; ++i) {
            cl[order[i]] = uint8_t(br.bits(3));
        }
        info.code_len_lens = cl;
        const huffman_decoder cl_dec(cl);
        std::vector<uint8_t> lens;
        // Both sets of lengths form one sequence, and a repeat may cross from one to the other, so
        // they are split only afterwards.
        const size_t total = info.num_lit_codes + info.num_dist_codes;
        while (lens.size() < total) {
            const int sym = cl_dec.decode(br);
            if (sym < 16) {
                lens.push_back(uint8_t(sym));
            } else if (sym == 16) {
                if (lens.empty()) {
                    throw std::runtime_error("repeat without a previous length");
                }
                const uint8_t prev = lens.back();
                lens.insert(lens.end(), 3 + br.bits(2), prev);
            } else if (sym == 17) {
                lens.insert(lens.end(), 3 + br.bits(3), 0);
            } else {
                lens.insert(lens.end(), 11 + br.bits(7), 0);
            }
        }
        // A repeat can overshoot the total, for example 6 copies with only 2 lengths left to fill.
        if (lens.size() != total) {
            throw std::runtime_error("code lengths overrun");
        }
        info.lit_lens.assign(lens.begin(), lens.begin() + info.num_lit_codes);
        info.dist_lens.assign(lens.begin() + info.num_lit_codes, lens.end());
        const huffman_decoder lit_dec(info.lit_lens);
        const huffman_decoder dist_dec(info.dist_lens);
        for (;;) {
            const int sym = lit_dec.decode(br);
            if (sym < 256) {
                info.tokens.push_back({false, uint32_t(sym), 0});
            } else if (sym == 256) {
                break;
            } else {
                const int li = sym - 257;
                // Five bits allow up to 288 literal/length codes, but the tables end at symbol
                // 285.
                if (li >= 29) {
                    throw std::runtime_error("length symbol 286 or 287");
                }
                token t;
                t.run = true;
                // Symbol 266 has base 13 and one extra bit, so it means a length of 13 or 14. The
                // extra length bits must be read before the distance symbol, as they precede it in
                // the stream.
                t.value = len_base[li] + br.bits(len_extra[li]);
                const int ds = dist_dec.decode(br);
                if (ds >= 30) {
                    throw std::runtime_error("distance symbol 30 or 31");
                }
                t.distance = dist_base[ds] + br.bits(dist_extra[ds]);
                info.tokens.push_back(t);
            }
        }
        br.align();
        // The four checksum bytes are only counted, not compared. Bytes after them are no error
        // here; a caller can compare end_offset with the stream size.
        info.end_offset = br.byte_pos() + 4;
        if (info.end_offset > stream.size()) {
            throw std::runtime_error("no room for the Adler-32");
        }
        info.ok = true;
    } catch (const std::exception& e) {
        info.error = e.what();
    }
    return info;
}

} // namespace png_reference
