#pragma once

// Fast PNG codec: writes 8-bit RGB and RGBA images as PNG files with one row
// filter, no match search and fixed or per-image Huffman codes, and embeds an
// ICC profile. Files carry the private marker chunk "fdEC" so that the fast
// decoder can recognise them; the decoder reads back only such files.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpng {

// Huffman form with codes built from the image's own statistics (two passes
// over the filtered data); without it the one-pass coder with fixed codes runs.
constexpr uint32_t encode_flag_two_pass = 1;
// Stored form (no compression), whatever bit value 1 says.
constexpr uint32_t encode_flag_stored = 2;
// The pixels lie in memory as B, G, R (and A) bytes, as 32-bit 0xAARRGGBB
// words do on a little-endian machine; the file holds them as R, G, B (, A).
// No copy of the image is made for the swap.
constexpr uint32_t encode_flag_bgr_order = 4;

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

// The same for rows that start row_pitch bytes apart (at least width x
// channels; the bytes between two rows are not read); false, out_buf
// untouched, for a shorter pitch.
bool fpng_encode_rows_to_memory(const void* image, uint32_t width, uint32_t height, uint32_t channels,
    size_t row_pitch, std::vector<uint8_t>& out_buf, uint32_t flags = 0, const std::vector<uint8_t>& icc_data = {});

// Encodes as above and writes the file at path (narrow encoding). False when
// encoding fails (no file is created then), the file cannot be opened, fewer
// bytes are written than encoded or closing fails; a partial file may remain
// in the last two cases.
bool fpng_encode_image_to_file(const char* path, const void* image, uint32_t width, uint32_t height,
    uint32_t channels, uint32_t flags = 0, const std::vector<uint8_t>& icc_data = {});

// ---------------------------------------------------------------------------
// Decoder

// Result codes of the decoder; 0 is success.
constexpr int decode_ok = 0;
// A PNG that this encoder did not write, or whose stream breaks one of its
// rules: a general PNG reader may still read it.
constexpr int decode_not_fast_png = 1;
// Caller error: no image, a size of 0, or desired channels other than 3 or 4.
constexpr int decode_bad_arguments = 2;
// Not a PNG: shorter than 58 bytes, wrong signature, first chunk length not 13.
constexpr int decode_not_png = 3;
// A chunk CRC-32 does not match (the header chunk or any chunk but IDAT).
constexpr int decode_bad_crc = 4;
// Width or height 0 or above 2^24, or width x height above 2^30.
constexpr int decode_bad_dimensions = 5;
// The output would need 2^32 bytes or more.
constexpr int decode_output_too_large = 6;
// Truncated chunk, chunk past the end, bad chunk type or no IEND.
constexpr int decode_bad_chunks = 7;
// The IDAT chunk is shorter than 7 bytes.
constexpr int decode_idat_too_short = 8;
// File form only: cannot open, larger than 4 GiB - 1, short read, seek failed.
constexpr int decode_file_open_failed = 9;
constexpr int decode_file_too_large = 10;
constexpr int decode_file_read_failed = 11;
constexpr int decode_file_seek_failed = 12;

// Checks the header and walks the chunks of a file of image_size bytes
// without decoding the pixels. Returns 0 when the file looks like one that the
// decoder reads, with width, height and channels_in_file (3 or 4) set; else a
// code above (2 for a null image or a size of 0).
int fpng_get_info(const void* image, uint32_t image_size, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file);

// Decodes a file held in memory into out: width x height pixels of
// desired_channels (3: R, G, B; 4: R, G, B, A) bytes, rows top to bottom
// without gaps. A 3-channel file decoded to 4 channels gets alpha 255; a
// 4-channel file decoded to 3 loses its alpha. Returns 0 on success; any other
// code leaves out and the three out-parameters in an unspecified state (out
// possibly resized and partly written). Never throws on bad data; only the
// output allocation can throw std::bad_alloc.
int fpng_decode_memory(const void* image, uint32_t image_size, std::vector<uint8_t>& out, uint32_t& width,
    uint32_t& height, uint32_t& channels_in_file, uint32_t desired_channels);

// Reads the whole file at path (narrow encoding) and decodes it as
// fpng_decode_memory does.
int fpng_decode_file(const char* path, std::vector<uint8_t>& out, uint32_t& width, uint32_t& height,
    uint32_t& channels_in_file, uint32_t desired_channels);

} // namespace fpng
