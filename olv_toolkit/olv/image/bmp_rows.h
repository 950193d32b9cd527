#pragma once

// The rows of an uncompressed BMP file (BI_RGB, and BI_BITFIELDS with its
// masks) as its header declares them, checked against the bytes the file
// holds. Each row is padded to 4 bytes; the rows start at the file header's
// pixel offset (bfOffBits), bottom row first unless the height is negative.
// A file that ends among its rows is damaged: the rows it holds are read and
// the others stay black. One that holds fewer than a quarter of them is far
// too short and refused from its header, before its picture is allocated.
// The run-length rows (BI_RLE8, BI_RLE4) are told by walking their codes
// (bmp_rle_walk): codes that stop before the picture's end leave rows
// unread, which makes the file damaged too; bmp_rows_damage gives the one
// word on both.
//
// Header-only and without Qt: the image decoder program, which links no
// toolkit, and the toolkit's own BMP fallback both use it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace olv {

struct bmp_row_layout
{
    // 0 when the bytes are no BMP with uncompressed rows of a known depth
    // (run-length rows, an unknown header, a side of 0): nothing is told.
    std::uint64_t rows = 0;
    std::uint64_t width = 0;
    // Bytes from the start of one row to the next.
    std::uint64_t row_pitch = 0;
    // Where the rows start in the file.
    std::uint64_t offset = 0;
    // The bytes from offset on that hold every row; the last row's padding
    // is not needed.
    std::uint64_t needed = 0;
    bool top_down = false;
};

namespace bmp_detail {

inline std::uint64_t u16(const unsigned char* bytes)
{
    return std::uint64_t(bytes[0]) | std::uint64_t(bytes[1]) << 8;
}

inline std::uint64_t u32(const unsigned char* bytes)
{
    return u16(bytes) | u16(bytes + 2) << 16;
}

// What the file and info headers declare.
struct header
{
    // False for bytes that are no BMP with a header of a known kind.
    bool known = false;
    std::uint64_t info_size = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;
    std::uint64_t compression = 0;
    bool top_down = false;
};

inline header header_of(const unsigned char* data, std::size_t size)
{
    header told;
    if (data == nullptr || size < 26 || data[0] != 'B' || data[1] != 'M') {
        return told;
    }
    told.info_size = u32(data + 14);
    if (told.info_size == 12) {
        // The oldest header: 16-bit sides, bottom-up rows, no compression.
        told.width = u16(data + 18);
        told.height = u16(data + 20);
        told.bits = u16(data + 24);
    } else if (told.info_size >= 40 && told.info_size <= 124 && size >= 34) {
        // 32-bit signed sides; a negative height gives top-down rows.
        const std::uint64_t raw_width = u32(data + 18);
        const std::uint64_t raw_height = u32(data + 22);
        if (raw_width >= 0x80000000u) {
            return told;
        }
        told.width = raw_width;
        told.top_down = raw_height >= 0x80000000u;
        told.height = told.top_down ? 0x100000000u - raw_height : raw_height;
        told.bits = u16(data + 28);
        told.compression = u32(data + 30);
    } else {
        return told;
    }
    told.known = true;
    return told;
}

} // namespace bmp_detail

// The row layout the BMP's header declares (bytes: the file's first size
// bytes; any bytes are safe to pass).
inline bmp_row_layout bmp_rows(const unsigned char* data, std::size_t size)
{
    bmp_row_layout told;
    const bmp_detail::header header = bmp_detail::header_of(data, size);
    const std::uint64_t info_size = header.info_size;
    const std::uint64_t width = header.width;
    const std::uint64_t height = header.height;
    const std::uint64_t bits = header.bits;
    const std::uint64_t compression = header.compression;
    const bool top_down = header.top_down;
    if (!header.known) {
        return told;
    }
    // BI_RGB, BI_BITFIELDS and BI_ALPHABITFIELDS; the 64-byte header of the
    // other system gives 3 another meaning (its run-length code).
    const bool uncompressed = compression == 0 || ((compression == 3 || compression == 6) && info_size != 64);
    const bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!uncompressed || !known_depth || width == 0 || height == 0) {
        return told;
    }
    // Sides of at most 2^31 and at most 32 bits a pixel: a row pitch below
    // 2^33 times fewer than 2^31 rows, plus one row, stays inside 64 bits.
    const std::uint64_t row_bits = width * bits;
    told.rows = height;
    told.width = width;
    told.row_pitch = (row_bits + 31) / 32 * 4;
    told.offset = bmp_detail::u32(data + 10);
    told.needed = told.row_pitch * (height - 1) + (row_bits + 7) / 8;
    told.top_down = top_down;
    return told;
}

// The whole rows a file of size bytes holds.
inline std::uint64_t bmp_rows_held(const bmp_row_layout& layout, std::size_t size)
{
    if (layout.rows == 0) {
        return 0;
    }
    const std::uint64_t held = size > layout.offset ? size - layout.offset : 0;
    if (held >= layout.needed) {
        return layout.rows;
    }
    return held / layout.row_pitch;
}

// True when the file ends among its rows.
inline bool bmp_short(const bmp_row_layout& layout, std::size_t size)
{
    return layout.rows > 0 && bmp_rows_held(layout, size) < layout.rows;
}

// True when the file holds fewer than a quarter of its rows: what it holds
// is too little of the picture to be worth its memory.
inline bool bmp_far_too_short(const bmp_row_layout& layout, std::size_t size)
{
    return layout.rows > 0 && bmp_rows_held(layout, size) < (layout.rows + 3) / 4;
}

// The reader's message for a file that ends after held of its rows.
inline std::string bmp_rows_missing_text(std::uint64_t held, std::uint64_t rows)
{
    return "the file ends after " + std::to_string(held) + " of the picture's " + std::to_string(rows) + " rows";
}

// The reader's message for a file that ends among its rows.
inline std::string bmp_rows_missing_text(const bmp_row_layout& layout, std::size_t size)
{
    return bmp_rows_missing_text(bmp_rows_held(layout, size), layout.rows);
}

// The rows of a run-length BMP (BI_RLE8 with 8 bits a pixel, BI_RLE4 with
// 4) as its codes reach them. The codes fill the rows from the bottom: a
// run of one value, a literal run (its bytes padded to 2), the end of a row
// (0 0), a jump (0 2 dx dy) and the end of the picture (0 1), after which
// the rows not reached keep the background. A file whose codes stop without
// that end, before the last row is filled, has lost rows: its reader leaves
// them empty whatever it says about it.
struct bmp_rle_rows
{
    // 0 when the bytes are no run-length BMP: nothing is told.
    std::uint64_t rows = 0;
    // The rows the codes finished before they stopped (all of them for a
    // whole file).
    std::uint64_t held = 0;
};

inline bmp_rle_rows bmp_rle_walk(const unsigned char* data, std::size_t size)
{
    bmp_rle_rows told;
    // Run-length rows come with the 40-byte header and the later ones, and
    // are bottom-up only: a negative height is no such file.
    const bmp_detail::header header = bmp_detail::header_of(data, size);
    const std::uint64_t height = header.height;
    const bool rle8 = header.compression == 1 && header.bits == 8;
    const bool rle4 = header.compression == 2 && header.bits == 4;
    if (!header.known || header.info_size < 40 || (!rle8 && !rle4) || header.width == 0 || height == 0 ||
        header.top_down) {
        return told;
    }
    const std::uint64_t width = header.width;
    told.rows = height;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t at = bmp_detail::u32(data + 10);
    // Every code takes at least 2 bytes: the walk ends within size / 2 steps.
    while (y < height) {
        if (at >= size || size - at < 2) {
            break;
        }
        const unsigned count = data[at];
        const unsigned code = data[at + 1];
        at += 2;
        if (count > 0) {
            x += count;
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            told.held = height;
            return told;
        } else if (code == 2) {
            if (size - at < 2) {
                break;
            }
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {
            const std::uint64_t bytes = rle8 ? code : (std::uint64_t(code) + 1) / 2;
            // A literal run is padded to a whole number of 2-byte words.
            const std::uint64_t padded = bytes + (bytes & 1);
            if (size - at < bytes) {
                break;
            }
            at += std::min<std::uint64_t>(padded, size - at);
            x += code;
        }
    }
    // A file that stops right after the last pixel of its top row lacks only
    // its end code.
    told.held = y >= height ? height : y + (y + 1 == height && x >= width ? 1 : 0);
    return told;
}

// The first word on a BMP whose rows are not all in the file (uncompressed
// rows short of the bytes they need, run-length codes that stop before the
// picture's end); empty when every row is there or the bytes are no BMP
// that can be told so.
inline std::string bmp_rows_damage(const unsigned char* data, std::size_t size)
{
    const bmp_row_layout rows = bmp_rows(data, size);
    if (bmp_short(rows, size)) {
        return bmp_rows_missing_text(rows, size);
    }
    const bmp_rle_rows runs = bmp_rle_walk(data, size);
    if (runs.rows > 0 && runs.held < runs.rows) {
        return bmp_rows_missing_text(runs.held, runs.rows);
    }
    return std::string();
}

} // namespace olv
