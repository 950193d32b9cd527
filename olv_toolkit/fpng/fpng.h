#pragma once

// Fast PNG codec: writes 8-bit RGB and RGBA images as PNG files with one row
// filter, no match search and fixed or per-image Huffman codes, and embeds an
// ICC profile. Files carry the private marker chunk "fdEC" so that the fast
// decoder can recognise them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpng {

// Huffman form with codes built from the image's own statistics (two passes
// over the filtered data); without it the one-pass coder with fixed codes runs.
constexpr uint32_t encode_flag_two_pass = 1;
// Stored form (no compression), whatever bit value 1 says.
constexpr uint32_t encode_flag_stored = 2;

// Largest accepted width and height.
constexpr uint32_t FPNG_MAX_SUPPORTED_DIM = 1u << 24;

// Nothing to prepare: every table is constant. May be called any number of
// times from any thread.
void fpng_init();

// There is no vector path; always false.
bool fpng_cpu_supports_sse41();

// CRC-32 (reflected polynomial 0xEDB88320) of size bytes, continuing from crc
// (0 starts a new one): fpng_crc32(b, nb, fpng_crc32(a, na, 0)) is the CRC of
// a followed by b.
uint32_t fpng_crc32(const void* data, size_t size, uint32_t crc = 0);

// Adler-32 of size bytes continuing from adler (1 starts a new one). A null
// data pointer returns 1.
uint32_t fpng_adler32(const void* data, size_t size, uint32_t adler = 1);

// Encodes width x height pixels of 3 (R, G, B) or 4 (R, G, B, A) bytes, rows
// without gaps, into a complete PNG file in out_buf (its previous contents
// replaced). A non-empty icc_data is embedded in an iCCP chunk when it
// compresses to at most its own size. Returns false, out_buf untouched, when
// an argument is outside the limits (width or height 0 or above 2^24, width x
// height not below 2^32, channels other than 3 or 4, a null image, or a byte
// size of the image, the filtered image or the file reaching 2^32).
bool fpng_encode_image_to_memory(const void* image, uint32_t width, uint32_t height, uint32_t channels,
    std::vector<uint8_t>& out_buf, uint32_t flags = 0, const std::vector<uint8_t>& icc_data = {});

// Encodes as above and writes the file at path (narrow encoding). False when
// encoding fails (no file is created then), the file cannot be opened, fewer
// bytes are written than encoded or closing fails; a partial file may remain
// in the last two cases.
bool fpng_encode_image_to_file(const char* path, const void* image, uint32_t width, uint32_t height,
    uint32_t channels, uint32_t flags = 0, const std::vector<uint8_t>& icc_data = {});

} // namespace fpng
