#pragma once

// The rows of an uncompressed BMP file (BI_RGB, and BI_BITFIELDS with its
// masks) as its header declares them, checked against the bytes the file
// holds. Each row is padded to 4 bytes; the rows start at the file header's
// pixel offset (bfOffBits), bottom row first unless the height is negative.
// A file that ends among its rows is damaged: the rows it holds are read and
// the others stay black. One that holds fewer than a quarter of them is far
// too short and refused from its header, before its picture is allocated.
//
// Header-only and without Qt: the image decoder program, which links no
// toolkit, and the toolkit's own BMP fallback both use it.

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

} // namespace bmp_detail

// The row layout the BMP's header declares (bytes: the file's first size
// bytes; any bytes are safe to pass).
inline bmp_row_layout bmp_rows(const unsigned char* data, std::size_t size)
{
    using bmp_detail::u16;
    using bmp_detail::u32;
    bmp_row_layout told;
    if (data == nullptr || size < 26 || data[0] != 'B' || data[1] != 'M') {
        return told;
    }
    const std::uint64_t info_size = u32(data + 14);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;
    std::uint64_t compression = 0;
    bool top_down = false;
    if (info_size == 12) {
        // The oldest header: 16-bit sides, bottom-up rows, no compression.
        width = u16(data + 18);
        height = u16(data + 20);
        bits = u16(data + 24);
    } else if (info_size >= 40 && info_size <= 124 && size >= 34) {
        // 32-bit signed sides; a negative height gives top-down rows.
        const std::uint64_t raw_width = u32(data + 18);
        const std::uint64_t raw_height = u32(data + 22);
        if (raw_width >= 0x80000000u) {
            return told;
        }
        width = raw_width;
        top_down = raw_height >= 0x80000000u;
        height = top_down ? 0x100000000u - raw_height : raw_height;
        bits = u16(data + 28);
        compression = u32(data + 30);
    } else {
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
    told.offset = u32(data + 10);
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

// The reader's message for a file that ends among its rows.
inline std::string bmp_rows_missing_text(const bmp_row_layout& layout, std::size_t size)
{
    return "the file ends after " + std::to_string(bmp_rows_held(layout, size)) + " of the picture's " +
           std::to_string(layout.rows) + " rows";
}

} // namespace olv
