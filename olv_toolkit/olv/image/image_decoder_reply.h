#pragma once

// What the application and the image decoder program olv_image_decoder
// (tools/image_decoder/) hand each other. Header only: the program includes
// it without linking the toolkit.
//
// The program gets the file bytes in a memory file on descriptor 3 (the
// whole file, read only) and an empty memory file on descriptor 4 for its
// reply. The reply is one decoder_reply_header (with image_decoder_magic)
// followed by its payload, nothing else; the program then exits with status
// 0. Both ends run on the same machine, so the numbers are in host order.
// The program's arguments are the format hint (a FreeImage format
// number, -1 for none: the format the file name suggests, used when the
// content names none), the address-space limit in bytes (0: none; the
// program keeps to the limit it inherited where that is lower) and the
// pixel limit (0: none): a picture of more pixels is refused, from its
// header where the reader can read the header alone, before its pixels are
// decoded.
//
//   status decoded   payload: image_decoder_picture, then its sections in
//                    this order: palette (palette_entries x 4 bytes, blue,
//                    green, red, reserved), transparency table
//                    (transparency_entries bytes), ICC profile
//                    (profile_bytes), messages (message_bytes), zero bytes
//                    up to the next multiple of image_decoder_pixel_alignment
//                    counted from the start of the reply, the pixels (height
//                    rows of line_bytes, the top row first), the CMYK
//                    samples of a CMYK JPEG (cmyk_bytes: 0, or height rows
//                    of width x 4 bytes, the top row first). The header's
//                    width and height are the picture's. A picture the
//                    reader gave in 24 bits (FIT_BITMAP) comes in the
//                    32 bits the application works in: bytes blue, green,
//                    red and an opaque alpha, FreeImage's masks. Aligned and
//                    top row first, the pixels serve the application in
//                    place as its bitmap.
//   status refused   payload: the reader's messages, one per line, or the
//                    decoder's reason, as text without a terminating zero
//                    (at most decoder_max_reason bytes); the header's
//                    reserved field holds in its low 16 bits the FreeImage
//                    format of the reader that failed plus one (0: no reader
//                    took the bytes) and in its high 16 bits the system's
//                    error number EFBIG when the file-size limit (ulimit -f)
//                    kept the decoded picture out of the reply, ENOMEM when
//                    the address-space limit (ulimit -v) the program
//                    inherited, below its own bound, left too little room to
//                    decode the picture, EOVERFLOW when the program's own
//                    bound did, decoder_no_memory when memory ran out with
//                    room left under both (the machine had none to give),
//                    0 for any other refusal (decoder_refusal_field). The
//                    header's width and height are the declared size of a
//                    picture refused for its pixel count, 0 for any other
//                    refusal.
//
// The messages are what the readers reported while decoding (FreeImage's
// message callback, and the decoder's own word on rows a BMP lacks), one per
// line, at most image_decoder_max_messages bytes; a damaged picture has the
// flag image_decoder_damaged and the reason in its first line.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {

constexpr char image_decoder_magic[8] = {'O', 'L', 'V', 'I', 'M', 'G', '2', '\n'};

constexpr int decoder_input_fd = 3;
constexpr int decoder_reply_fd = 4;

// The program's exit status when it could not read the input or write the
// reply, and when it was started wrongly.
constexpr int decoder_exit_io_error = 3;
constexpr int decoder_exit_usage = 2;

enum decoder_status : std::uint32_t {
    decoder_decoded = 1,
    decoder_refused = 2,
};

// The longest reason a refused reply may carry.
constexpr std::size_t decoder_max_reason = 1024;

// A refused reply's reserved field: format_plus_one (the FreeImage format of
// the reader that failed plus one, 0 for none) and system_error (the errno
// that kept the decoder from replying with the picture, 0 for none). A
// reader of the field that knows only the format takes any value above the
// formats as no format.
// The system error of a refusal for memory that no limit kept: the
// program's allocation fit what its limit left, and the machine had no
// memory to give (it commits no more than it has, or other programs took
// it). Above every errno, since ENOMEM there names the inherited limit.
constexpr int decoder_no_memory = 0x7FFF;

inline std::uint32_t decoder_refusal_field(std::uint32_t format_plus_one, int system_error)
{
    return (format_plus_one & 0xFFFFu) | (std::uint32_t(system_error > 0 ? system_error : 0) & 0xFFFFu) << 16;
}
inline std::uint32_t decoder_refused_format_plus_one(std::uint32_t field)
{
    return field & 0xFFFFu;
}
inline int decoder_refused_system_error(std::uint32_t field)
{
    return int(field >> 16);
}

struct decoder_reply_header
{
    char magic[8];
    std::uint32_t status;
    std::uint32_t reserved;
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t payload_bytes;
};
static_assert(sizeof(decoder_reply_header) == 40, "the reply header has no padding");

inline decoder_reply_header make_decoder_reply_header(
    std::uint32_t status, std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes)
{
    decoder_reply_header header{};
    std::memcpy(header.magic, image_decoder_magic, sizeof(header.magic));
    header.status = status;
    header.width = width;
    header.height = height;
    header.payload_bytes = payload_bytes;
    return header;
}

// Writes all of data to fd (both ends hand over memory files this way).
inline bool decoder_write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size < (std::size_t(1) << 30) ? size : (std::size_t(1) << 30));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// The decoder program's side: maps the input on descriptor 3 read-only
// (data stays null for an empty input). False, with what failed in what,
// when it cannot be examined or mapped.
inline bool decoder_map_input(const void*& data, std::size_t& size, const char*& what)
{
    struct stat input {};
    if (::fstat(decoder_input_fd, &input) != 0) {
        what = "no input on descriptor 3";
        return false;
    }
    size = std::size_t(input.st_size);
    data = nullptr;
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, decoder_input_fd, 0);
        if (mapped == MAP_FAILED) {
            what = "cannot map the input";
            return false;
        }
        data = mapped;
    }
    return true;
}

// Where the pixels of a decoded reply start: the first multiple of this
// many bytes (counted from the start of the reply) at or after the end of
// the messages.
constexpr std::uint64_t image_decoder_pixel_alignment = 64;

// The zero bytes between the messages, ending at offset (counted from the
// start of the reply), and the pixels.
inline std::uint64_t image_decoder_pixel_padding(std::uint64_t offset)
{
    return (image_decoder_pixel_alignment - offset % image_decoder_pixel_alignment) % image_decoder_pixel_alignment;
}

// The picture flags.
constexpr std::uint32_t image_decoder_turned_by_decoder = 1; // the reader applied the file's orientation
constexpr std::uint32_t image_decoder_transparent = 2;       // FreeImage_IsTransparent
// Some pixels were not read from the file (the damage rule of
// tools/image_decoder/reader_damage.h): the first line of the messages says
// why. Without it the messages are warnings on a picture read whole.
constexpr std::uint32_t image_decoder_damaged = 4;

constexpr std::size_t image_decoder_max_messages = 4096;

// FreeImage's bitmaps hold their sides in ints.
constexpr std::uint64_t image_decoder_max_side = 0x7FFFFFFF;

// A pixel count in whole megapixels (millions): rounded up for a picture
// (one just above a bound never shows as the bound), down for a bound.
inline std::uint64_t image_megapixels(std::uint64_t pixels, bool round_up)
{
    return pixels / 1000000 + (round_up && pixels % 1000000 != 0 ? 1 : 0);
}

struct image_decoder_picture
{
    std::uint32_t format;     // FREE_IMAGE_FORMAT of the reader that decoded it
    std::uint32_t type;       // FREE_IMAGE_TYPE
    std::uint32_t bpp;        // bits per pixel
    std::uint32_t flags;      // image_decoder_turned_by_decoder, _transparent, _damaged
    std::uint32_t red_mask;
    std::uint32_t green_mask;
    std::uint32_t blue_mask;
    std::uint32_t palette_entries;      // 0 to 256
    std::uint32_t transparency_entries; // 0 to 256
    std::uint32_t dots_per_meter_x;
    std::uint32_t dots_per_meter_y;
    std::uint32_t reserved;
    std::uint64_t line_bytes; // bytes of one row of pixels, as FreeImage_GetLine gives them (no row padding)
    std::uint64_t profile_bytes;
    std::uint64_t message_bytes;
    std::uint64_t cmyk_bytes;
};
static_assert(sizeof(image_decoder_picture) == 80, "the picture record has no padding");

// The pixel limit of photos and background images (the program's third
// argument). Opening a photo costs the window about 16.5 bytes of memory per
// pixel at its peak (measured with a 6-megapixel RGB photo: the decoded
// picture, its 32-bit and rotated forms, the masks and the view images);
// image_window_bytes_per_pixel doubles that for what later steps allocate
// (the output composition, mask filters, undo copies). A machine opens
// pictures that take at most half its memory that way, and never fewer
// pixels than the floor: a 150-megapixel medium-format photo opens on a
// 16 GB machine (which gets 268 megapixels), 40000 x 40000 needs 100 GiB.
constexpr std::uint64_t image_window_bytes_per_pixel = 32;
constexpr std::uint64_t image_pixel_limit_floor = 150000000;

inline std::uint64_t image_pixel_limit_for(std::uint64_t machine_memory)
{
    const std::uint64_t fitting = machine_memory / 2 / image_window_bytes_per_pixel;
    return fitting > image_pixel_limit_floor ? fitting : image_pixel_limit_floor;
}

// The address space the decoder program may take (RLIMIT_AS): 4 GiB plus
// four times the file. A picture of 16384 x 16384 in 16-bit RGBA (2 GiB)
// still decodes; a file that declares more than that is refused by the
// readers' own allocation failures instead of taking the machine's memory.
// The program works within the smaller of this bound and the limit it
// inherits (a session started under ulimit -v): a picture that does not fit
// under the inherited one is refused with ENOMEM (decoder_refusal_field).
inline std::uint64_t image_decoder_memory_limit(std::size_t file_bytes)
{
    return (std::uint64_t(4) << 30) + 4 * std::uint64_t(file_bytes);
}

} // namespace olv
