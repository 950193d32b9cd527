#pragma once

// Helpers for the fast PNG decoder tests: chunk surgery on PNG files, a PNG
// writer of libpng (loaded at run time) for files of another encoder, and a
// small deflate writer that builds single-block dynamic-Huffman streams token
// by token, so that tests can hand-craft what the fast encoder never writes.

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace png_decoder_support {

using bytes = std::vector<uint8_t>;

inline uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void put_be32(bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void set_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---------------------------------------------------------------------------
// Chunks

struct png_chunk
{
    std::string type;
    bytes data;
    uint32_t crc = 0; // as stored
};

// The chunks of a well-formed file up to and including IEND.
inline std::vector<png_chunk> split_chunks(const bytes& file)
{
    std::vector<png_chunk> chunks;
    size_t ofs = 8;
    while (ofs + 12 <= file.size()) {
        const uint32_t len = be32(&file[ofs]);
        png_chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[ofs + 4]), 4);
        c.data.assign(file.begin() + long(ofs + 8), file.begin() + long(ofs + 8 + len));
        c.crc = be32(&file[ofs + 8 + len]);
        chunks.push_back(c);
        ofs += 12 + size_t(len);
        if (c.type == "IEND") {
            break;
        }
    }
    return chunks;
}

inline uint32_t chunk_crc(const png_chunk& c)
{
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    if (!c.data.empty()) {
        crc = crc32(crc, c.data.data(), uInt(c.data.size()));
    }
    return uint32_t(crc);
}

// Signature and chunks; every CRC computed afresh unless keep_crc is set.
inline bytes join_chunks(const std::vector<png_chunk>& chunks, bool keep_crc = false)
{
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    bytes out(signature, signature + 8);
    for (const png_chunk& c : chunks) {
        put_be32(out, uint32_t(c.data.size()));
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        put_be32(out, keep_crc ? c.crc : chunk_crc(c));
    }
    return out;
}

inline size_t find_chunk(const std::vector<png_chunk>& chunks, const std::string& type)
{
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type == type) {
            return i;
        }
    }
    return chunks.size();
}

// A file with the fast encoder's layout around the given zlib stream.
inline bytes make_fast_png(uint32_t w, uint32_t h, uint32_t channels, const bytes& zlib_stream)
{
    std::vector<png_chunk> chunks;
    png_chunk ihdr{"IHDR", {}, 0};
    put_be32(ihdr.data, w);
    put_be32(ihdr.data, h);
    ihdr.data.push_back(8);
    ihdr.data.push_back(channels == 3 ? 2 : 6);
    ihdr.data.push_back(0);
    ihdr.data.push_back(0);
    ihdr.data.push_back(0);
    chunks.push_back(ihdr);
    chunks.push_back({"fdEC", {0x52, 0x24, 0x93, 0xE3, 0x00}, 0});
    chunks.push_back({"IDAT", zlib_stream, 0});
    chunks.push_back({"IEND", {}, 0});
    return join_chunks(chunks);
}

// ---------------------------------------------------------------------------
// libpng's writer, loaded by name like the reader of the codec tests.

inline bool libpng_encode(const bytes& pixels, uint32_t w, uint32_t h, uint32_t channels, bytes& out)
{
    using write_fn = int (*)(png_imagep, void*, png_alloc_size_t*, int, const void*, png_int_32, const void*);
    static void* handle = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    static const write_fn write_to_memory = reinterpret_cast<write_fn>(dlsym(handle, "png_image_write_to_memory"));
    if (write_to_memory == nullptr) {
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        return false;
    }
    out.assign(size, 0);
    if (!write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        return false;
    }
    out.resize(size);
    return true;
}

// ---------------------------------------------------------------------------
// Hand-made deflate streams

// Literal/length code lengths with 286 codes (what zlib accepts): literals
// 0-225 of 8 bits, the rest of 9 bits. Complete.
inline std::vector<uint8_t> flat_lit_lengths()
{
    std::vector<uint8_t> l(286, 9);
    for (int i = 0; i < 226; ++i) {
        l[size_t(i)] = 8;
    }
    return l;
}

// All 288 literal/length codes (symbols 286 and 287 included): 224 of 8 bits
// and 64 of 9 bits. Complete; only the fast decoder reads such a header.
inline std::vector<uint8_t> lit_lengths_288()
{
    std::vector<uint8_t> l(288, 9);
    for (int i = 0; i < 224; ++i) {
        l[size_t(i)] = 8;
    }
    return l;
}

// Short codes for the bytes 0-3 and 255, so that two codes often fit in 12
// bits: 0 and 1 of 2 bits, 2 of 3, 3 and 255 of 4, then 10 and 11 bits.
inline std::vector<uint8_t> skewed_lit_lengths()
{
    std::vector<uint8_t> l(286, 11);
    l[0] = 2;
    l[1] = 2;
    l[2] = 3;
    l[3] = 4;
    l[255] = 4;
    for (int i = 4; i <= 234; ++i) {
        l[size_t(i)] = 10;
    }
    return l;
}

// Lengths built from frequencies that favour the small deltas and the short
// runs, so that a literal and the length code after it often fit in 12 bits
// together. Every symbol 0-285 has a code.
inline std::vector<uint8_t> run_friendly_lit_lengths()
{
    fpng::defl_huff d;
    std::memset(&d, 0, sizeof(d));
    for (int i = 0; i < 286; ++i) {
        d.m_symbol_freq[0][i] = 1;
    }
    for (int sym : {0, 1, 2, 255, 257, 258, 260, 262}) {
        d.m_symbol_freq[0][sym] = 2000;
    }
    fpng::build_code_lengths(&d, 0, 286, 12);
    return std::vector<uint8_t>(d.m_huff_code_sizes[0], d.m_huff_code_sizes[0] + 286);
}

// Distance code lengths: 1-bit codes for distance C and C + 1.
inline std::vector<uint8_t> dist_lengths(uint32_t channels)
{
    std::vector<uint8_t> d(channels + 1, 0);
    d[channels - 1] = 1;
    d[channels] = 1;
    return d;
}

class deflate_writer
{
public:
    // Writes 78 01 and the block header: BFINAL, BTYPE 2, the counts, all 19
    // code-length code lengths (0-12 of 4 bits, 13-18 of 5 bits), then each
    // code length with its own code.
    deflate_writer(std::vector<uint8_t> lit_lens, std::vector<uint8_t> dist_lens, uint32_t btype = 2,
        uint32_t bfinal = 1)
        : lit_lens_(std::move(lit_lens))
        , dist_lens_(std::move(dist_lens))
    {
        lit_codes_.assign(lit_lens_.size(), 0);
        dist_codes_.assign(dist_lens_.size(), 0);
        fpng::make_canonical_codes(lit_lens_.data(), uint32_t(lit_lens_.size()), lit_codes_.data());
        fpng::make_canonical_codes(dist_lens_.data(), uint32_t(dist_lens_.size()), dist_codes_.data());
        uint8_t cl_lens[19];
        for (int i = 0; i < 19; ++i) {
            cl_lens[i] = i <= 12 ? 4 : 5;
        }
        uint16_t cl_codes[19];
        fpng::make_canonical_codes(cl_lens, 19, cl_codes);

        put(0x78, 8);
        put(0x01, 8);
        put(bfinal, 1);
        put(btype, 2);
        put(uint32_t(lit_lens_.size()) - 257, 5);
        put(uint32_t(dist_lens_.size()) - 1, 5);
        put(15, 4);
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 19; ++i) {
            put(cl_lens[order[i]], 3);
        }
        for (uint8_t l : lit_lens_) {
            put(cl_codes[l], cl_lens[l]);
        }
        for (uint8_t l : dist_lens_) {
            put(cl_codes[l], cl_lens[l]);
        }
    }

    void literal(uint8_t b)
    {
        symbol(b);
        data_.push_back(b);
    }

    void pixel(std::initializer_list<uint8_t> bytes_of_pixel)
    {
        for (uint8_t b : bytes_of_pixel) {
            literal(b);
        }
    }

    // A match of len bytes (3-258) at distance dist_sym + 1.
    void run(uint32_t len, uint32_t dist_sym)
    {
        const fpng::length_symbol s = fpng::length_to_symbol(len);
        symbol(s.symbol);
        if (s.extra_bits) {
            put(s.extra_value, s.extra_bits);
        }
        put(dist_codes_.at(dist_sym), dist_lens_.at(dist_sym));
        const size_t dist = dist_sym + 1;
        for (uint32_t i = 0; i < len; ++i) {
            data_.push_back(data_.size() >= dist ? data_[data_.size() - dist] : 0);
        }
    }

    // Any literal/length symbol, without its meaning.
    void symbol(uint32_t sym) { put(lit_codes_.at(sym), lit_lens_.at(sym)); }

    void raw_bits(uint32_t v, uint32_t n) { put(v, n); }

    // End of block (unless left out), zero bits to the byte boundary, the
    // Adler-32 of the bytes the tokens stand for.
    bytes finish(bool end_of_block = true)
    {
        if (end_of_block) {
            symbol(256);
        }
        if (bits_ > 0) {
            out_.push_back(uint8_t(acc_));
            acc_ = 0;
            bits_ = 0;
        }
        const uint32_t adler = uint32_t(adler32(adler32(0L, nullptr, 0), data_.data(), uInt(data_.size())));
        put_be32(out_, adler);
        return out_;
    }

    // The uncompressed bytes (filter bytes included) that the tokens stand for.
    const bytes& data() const { return data_; }

private:
    void put(uint32_t v, uint32_t n)
    {
        acc_ |= uint64_t(v) << bits_;
        bits_ += n;
        while (bits_ >= 8) {
            out_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }

    std::vector<uint8_t> lit_lens_;
    std::vector<uint8_t> dist_lens_;
    std::vector<uint16_t> lit_codes_;
    std::vector<uint16_t> dist_codes_;
    bytes out_;
    bytes data_;
    uint64_t acc_ = 0;
    uint32_t bits_ = 0;
};

} // namespace png_decoder_support
