#include "tools/image_decoder/image_decode_in_process.h"

#include "olv/core/sanitizer_build.h"
#include "olv/image/bmp_rows.h"
#include "olv/image/image_decoder_reply.h"
#include "tools/image_decoder/failed_allocation.h"
#include "tools/image_decoder/raw_decode_in_process.h"
#include "tools/image_decoder/reader_damage.h"

#include <FreeImage.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace olv {

namespace {

// Load flags: JPEGs decoded accurately; camera raw as FreeImage's raw
// reader gives it by default, with the noise reduction LibRaw is asked for.
constexpr int raw_load_flags = 0x140;

struct bitmap_deleter
{
    void operator()(FIBITMAP* bitmap) const noexcept
    {
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
    }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

struct memory_deleter
{
    void operator()(FIMEMORY* stream) const noexcept
    {
        if (stream != nullptr) {
            FreeImage_CloseMemory(stream);
        }
    }
};
using memory_ptr = std::unique_ptr<FIMEMORY, memory_deleter>;

// What the readers report during one decode (FreeImage's message callback),
// one line each, bounded.
std::string reader_messages;

void collect_message(FREE_IMAGE_FORMAT, const char* message)
{
    if (message == nullptr || message[0] == '\0') {
        return;
    }
    std::string line(message);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    const std::size_t room = image_decoder_max_messages - std::min(image_decoder_max_messages, reader_messages.size());
    std::string piece = (reader_messages.empty() ? std::string() : std::string("\n")) + line;
    if (piece.size() > room) {
        piece.resize(room);
    }
    reader_messages += piece;
}

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage(collect_message);
    });
}

// A refusal; format is the reader that failed (FIF_UNKNOWN: none), width
// and height the declared size of a picture refused for its pixel count,
// system_error the errno that kept the picture from the reply (0: none).
bool write_refusal(const std::string& reason, const image_reply_memory& reply, FREE_IMAGE_FORMAT format = FIF_UNKNOWN,
    std::uint64_t width = 0, std::uint64_t height = 0, int system_error = 0)
{
    std::string text = reason.empty() ? std::string("the file could not be read") : reason;
    if (text.size() > decoder_max_reason) {
        // The last lines are kept: the reader's final word says why it gave up.
        text = text.substr(text.size() - decoder_max_reason);
    }
    decoder_reply_header header = make_decoder_reply_header(decoder_refused, width, height, text.size());
    header.reserved = decoder_refusal_field(format == FIF_UNKNOWN ? 0 : std::uint32_t(format) + 1, system_error);
    unsigned char* memory = reply(sizeof(header) + text.size());
    if (memory == nullptr) {
        return false;
    }
    std::memcpy(memory, &header, sizeof(header));
    std::memcpy(memory + sizeof(header), text.data(), text.size());
    return true;
}

std::string size_text(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The address-space limit of this decode where it is the one the process
// inherited (image_decode_in_process), 0 otherwise.
std::uint64_t inherited_address_space = 0;

// The application's bound for this file (image_decode_in_process), 0 for
// none.
std::uint64_t decoder_bound = 0;

// Bytes in whole MiB: rounded up for what is needed (a need just above what
// is left never shows as what is left), down for what there is.
std::string mebibytes(std::uint64_t bytes, bool round_up = false)
{
    return std::to_string((bytes >> 20) + (round_up && (bytes & 0xFFFFF) != 0 ? 1 : 0)) + " MiB";
}

// A refusal for the inherited address-space limit: what found no room, the
// limit and the system's word for it, with ENOMEM for the application.
bool refuse_for_address_space(const std::string& what, const image_reply_memory& reply,
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN)
{
    return write_refusal(what + " under the address-space limit (ulimit -v) of " +
                             mebibytes(inherited_address_space) + " (" + std::strerror(ENOMEM) + ")",
        reply, format, 0, 0, ENOMEM);
}

// A refusal for the application's own bound: no session's limit lets the
// picture decode. EOVERFLOW tells the application so.
// what names what found no room and joins the bound's name ("more than the
// 4000 MiB left of", "within").
bool refuse_for_decoder_bound(const std::string& what, const image_reply_memory& reply,
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN)
{
    return write_refusal(what + " the image decoder's bound of " + mebibytes(decoder_bound) + " for this file",
        reply, format, 0, 0, EOVERFLOW);
}

// Room the allocator takes beside a block it is asked for: a new heap of a
// thread's arena reserves 64 MiB at once.
constexpr std::uint64_t allocator_reserve = std::uint64_t(64) << 20;

// Whether the limit of this decode (the inherited one, else the decoder's
// own bound) kept the failed allocation: the block, with what the allocator
// reserves beside it, did not fit in what the limit left when it failed.
// An allocation whose size is not known (not watched) is taken as kept by
// the limit where there is one, its likeliest cause.
bool limit_kept(const failed_allocation& failed)
{
    const std::uint64_t limit = inherited_address_space > 0 ? inherited_address_space : decoder_bound;
    if (limit == 0) {
        return false;
    }
    if (failed.bytes == 0) {
        return true;
    }
    return failed.in_use >= limit || failed.bytes > limit - failed.in_use ||
           allocator_reserve > limit - failed.in_use - failed.bytes;
}

// A decode that ran out of memory (failed: the allocation that found
// none): refused for the inherited limit where it kept the allocation, else
// for the decoder's own bound where that did, else as memory the machine
// had none of (decoder_no_memory), with the block's size where it is known.
bool refuse_for_memory(const std::string& what, const image_reply_memory& reply, FREE_IMAGE_FORMAT format,
    const failed_allocation& failed)
{
    if (limit_kept(failed)) {
        if (inherited_address_space > 0) {
            return refuse_for_address_space(what, reply, format);
        }
        return refuse_for_decoder_bound(what + " within", reply, format);
    }
    return write_refusal(what + (failed.bytes > 0 ? ": no memory for a block of " + mebibytes(failed.bytes, true)
                                                  : std::string()) +
                             " (" + std::strerror(ENOMEM) + ")",
        reply, format, 0, 0, decoder_no_memory);
}

// Bytes of address space this process has mapped now (/proc/self/statm); 0
// when that cannot be read, and in the sanitizer builds, whose mapped size
// counts the runtime's terabytes of shadow reservations: there a picture's
// decode is weighed against the bound alone, as the inherited limit is not
// weighed at all (main.cpp).
std::uint64_t address_space_in_use()
{
    if (sanitized_build()) {
        return 0;
    }
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    unsigned long long pages = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%llu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(file);
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages * std::uint64_t(page > 0 ? page : 4096);
}

// The fewest bytes of address space the decode of the picture a header
// declares takes at once: the reader's picture (rows padded to 4 bytes) and
// the reply it is copied into (24-bit rows widened to 32 bits). Sides below
// 2^31 and at most 128 bits a pixel keep it in 64 bits.
std::uint64_t least_decode_bytes(FIBITMAP* header)
{
    const std::uint64_t width = FreeImage_GetWidth(header);
    const std::uint64_t height = FreeImage_GetHeight(header);
    const std::uint64_t line = (width * FreeImage_GetBPP(header) + 7) / 8;
    const bool widened = FreeImage_GetImageType(header) == FIT_BITMAP && FreeImage_GetBPP(header) == 24;
    return ((line + 3) / 4 * 4 + (widened ? width * 4 : line)) * height;
}

// Sides below 2^32 keep the product in 64 bits.
bool above_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels)
{
    return max_pixels > 0 && width * height > max_pixels;
}

bool refuse_for_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels,
    const image_reply_memory& reply)
{
    return write_refusal("the picture is " + size_text(width, height) + " (" +
                             std::to_string(image_megapixels(width * height, true)) + " megapixels), more than the " +
                             std::to_string(image_megapixels(max_pixels, false)) + " megapixels allowed",
        reply, FIF_UNKNOWN, width, height);
}

std::uint64_t little_endian_16(const unsigned char* bytes)
{
    return std::uint64_t(bytes[0]) | std::uint64_t(bytes[1]) << 8;
}

// Where a file's pixels lie and how many bytes they take at the least.
struct pixel_bytes
{
    // The fewest bytes after the header that hold every pixel the header
    // declares; 0 where this cannot be told.
    std::uint64_t needed = 0;
    // The bytes before the pixels.
    std::uint64_t header = 0;
};

// The fewest bytes after its header in which a PNM or TGA file can hold the
// pixels the header declares (header is the reader's header-only bitmap).
pixel_bytes least_pixel_bytes(FREE_IMAGE_FORMAT format, FIBITMAP* header, const unsigned char* data, std::size_t size)
{
    const std::uint64_t width = FreeImage_GetWidth(header);
    const std::uint64_t height = FreeImage_GetHeight(header);
    const std::uint64_t bpp = FreeImage_GetBPP(header);
    pixel_bytes told;
    switch (format) {
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: {
        // One reader takes every kind: the magic number tells them apart.
        const char kind = size >= 2 && data[0] == 'P' ? char(data[1]) : '\0';
        if (kind == '4' || kind == '5' || kind == '6') {
            // Binary rows: 1 bit a pixel for PBM, 1 or 2 bytes a sample for
            // the others (the reader's depth says which), no padding but
            // PBM's to the byte. The header's text counts as pixel bytes.
            told.needed = (width * bpp + 7) / 8 * height;
        } else if (kind == '1' || kind == '2' || kind == '3') {
            // Text: at least one character for every sample.
            told.needed = width * height * (kind == '3' ? 3 : 1);
        }
        return told;
    }
    case FIF_TARGA: {
        if (size < 18) {
            return told;
        }
        const std::uint64_t depth_bytes = (std::uint64_t(data[16]) + 7) / 8;
        const std::uint64_t map_bytes = data[1] != 0 ? little_endian_16(data + 5) * ((std::uint64_t(data[7]) + 7) / 8) : 0;
        told.header = 18 + std::uint64_t(data[0]) + map_bytes;
        const std::uint64_t declared = little_endian_16(data + 12) * little_endian_16(data + 14);
        switch (data[2]) {
        case 1:
        case 2:
        case 3: // uncompressed rows
            told.needed = declared * depth_bytes;
            break;
        case 9:
        case 10:
        case 11: // run-length packets: a count byte and one pixel for at most 128 pixels
            told.needed = (declared + 127) / 128 * (1 + depth_bytes);
            break;
        default:
            break;
        }
        return told;
    }
    default:
        return told;
    }
}

// Whether an OpenEXR channel list of size bytes ends exactly at its end. Its
// reader takes the list by its own entries (a name and its zero, then 16
// bytes: pixel type, linear flag, 3 reserved bytes, x and y sampling) up to
// an empty name, whatever size the attribute announces: a list that runs
// past its size, or ends before it, has the reader take the bytes after its
// end as attributes of their own, which the walk by announced sizes never
// sees.
bool exr_channel_list_fills(const unsigned char* list, std::size_t size)
{
    constexpr std::size_t channel_fields = 16;
    std::size_t at = 0;
    while (at < size) {
        const auto* zero = static_cast<const unsigned char*>(std::memchr(list + at, 0, size - at));
        if (zero == nullptr) {
            return false;
        }
        const std::size_t name_length = std::size_t(zero - (list + at));
        at += name_length + 1;
        if (name_length == 0) {
            return at == size;
        }
        if (size - at < channel_fields) {
            return false;
        }
        at += channel_fields;
    }
    return false;
}

// Why an OpenEXR file's header is damaged in a way that makes its reader ask
// for more memory than the file can fill: an attribute whose announced size
// is negative or more than the bytes the file has left after it (a reader
// allocates the announced size before it reads a byte of it), or a channel
// list that does not end where its announced size says (its reader reads on
// into what follows as attributes, which then announce what they happen to
// hold). Empty when every attribute fits, and where the header cannot be
// walked (the reader then tells what it finds).
std::string exr_attribute_beyond_file(const unsigned char* data, std::size_t size)
{
    static const unsigned char magic[4] = {0x76, 0x2F, 0x31, 0x01};
    if (size < 8 || std::memcmp(data, magic, 4) != 0) {
        return std::string();
    }
    const bool multipart = (data[5] & 0x10) != 0; // version flag 0x1000
    std::size_t at = 8;
    // The name or type at at, up to its terminating zero; false when there
    // is none within the longest name a header may hold.
    const auto text = [&](std::string& out) {
        const std::size_t end = std::min(size, at + 256);
        const auto* zero = static_cast<const unsigned char*>(std::memchr(data + at, 0, end - at));
        if (zero == nullptr) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data + at), std::size_t(zero - (data + at)));
        at = std::size_t(zero - data) + 1;
        return true;
    };
    // A name as the one-line reason shows it: printable, and short.
    const auto shown = [](std::string name) {
        if (name.size() > 32) {
            name = name.substr(0, 32) + "...";
        }
        for (char& c : name) {
            if (c < 0x20 || c > 0x7E) {
                c = '?';
            }
        }
        return name;
    };
    // Headers: attributes up to an empty name; a multi-part file has
    // several, ended by another empty name.
    for (int headers = 0; at < size && headers < 4096; ++headers) {
        std::string name;
        for (;;) {
            if (at >= size || !text(name)) {
                return std::string();
            }
            if (name.empty()) {
                break;
            }
            std::string type;
            if (!text(type) || size - at < 4) {
                return std::string();
            }
            const std::int32_t announced = std::int32_t(std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                                                        std::uint32_t(data[at + 2]) << 16 |
                                                        std::uint32_t(data[at + 3]) << 24);
            at += 4;
            if (announced < 0 || std::uint64_t(announced) > size - at) {
                return "the OpenEXR attribute '" + shown(name) + "' of type '" + shown(type) + "' announces " +
                       std::to_string(announced) + " bytes, but the file has " + std::to_string(size - at) +
                       " bytes left";
            }
            if (type == "chlist" && !exr_channel_list_fills(data + at, std::size_t(announced))) {
                return "the OpenEXR attribute '" + shown(name) + "' of type '" + shown(type) + "' announces " +
                       std::to_string(announced) + " bytes, but its channel list does not end there";
            }
            at += std::size_t(announced);
        }
        if (!multipart || (at < size && data[at] == 0)) {
            break;
        }
    }
    return std::string();
}

// Why a PSD file's header is damaged in a way its reader does not check: a
// depth other than the format's 1, 8, 16 or 32 bits a channel (the reader
// sizes its rows by it and copies past the end of its blocks). Empty for a
// sound depth, and for bytes too short to hold a header (the reader then
// tells what it finds).
std::string psd_depth_unknown(const unsigned char* data, std::size_t size)
{
    constexpr std::size_t header_bytes = 26;
    if (size < header_bytes || std::memcmp(data, "8BPS", 4) != 0) {
        return std::string();
    }
    const unsigned depth = unsigned(data[22]) << 8 | unsigned(data[23]);
    if (depth == 1 || depth == 8 || depth == 16 || depth == 32) {
        return std::string();
    }
    return "the PSD header declares " + std::to_string(depth) +
           " bits a channel, a depth no PSD file has (1, 8, 16 or 32)";
}

// What the decode says first among the readers' messages: the rows a BMP
// that ends among its rows does not hold (empty: none).
std::string rows_missing;

// The picture the file's header declares, where the reader reads its
// header alone, and the fewest bytes its decode takes (least_decode_bytes);
// all 0 where it is not known.
struct declared_picture
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;
};
declared_picture declared;

// Whether the allocation that failed asked for far more than the picture
// its header declares can take: more than twice its decode and 64 MiB. Such
// a file is damaged, whatever the limit or the memory the machine has: a
// higher limit would only let the reader go further astray. False where no
// header declared the picture, and where the failed allocation is not
// known: a memory failure is then told as memory.
bool reader_asked_beyond_picture(const failed_allocation& failed)
{
    const std::uint64_t spare = std::uint64_t(64) << 20;
    return declared.bytes > 0 && failed.bytes > spare && (failed.bytes - spare) / 2 > declared.bytes;
}

// The refusal of a file whose reader ran out of memory far beyond what its
// picture needs: damaged, with the reader's own messages first.
bool refuse_as_damaged_for_memory(const std::string& reader, const image_reply_memory& reply, FREE_IMAGE_FORMAT format,
    const failed_allocation& failed)
{
    return write_refusal((reader_messages.empty() ? std::string() : reader_messages + "\n") + reader +
                             " ran out of memory asking for a block of " + mebibytes(failed.bytes, true) +
                             ", though the picture of " +
                             size_text(declared.width, declared.height) + " its header declares needs " +
                             mebibytes(declared.bytes, true) + ": the file is damaged",
        reply, format);
}

bool refuse_short(FREE_IMAGE_FORMAT format, std::uint64_t width, std::uint64_t height, std::uint64_t needed,
    std::size_t size, const image_reply_memory& reply)
{
    const char* name = FreeImage_GetFormatFromFIF(format);
    // A BMP refused here goes to no other reader: the refusal names none.
    return write_refusal(std::string("the ") + (name != nullptr ? name : "") + " file declares a picture of " +
                             size_text(width, height) + ", whose pixels need at least " + std::to_string(needed) +
                             " bytes, but holds " + std::to_string(size) + " bytes",
        reply, format == FIF_BMP ? FIF_UNKNOWN : format);
}

// The header alone, where the reader can read it: a picture above the pixel
// limit, or one whose pixels cannot fit in the file, is refused before its
// pixels are decoded. An uncompressed BMP's rows are told from its own
// header (also one its reader refuses, which the application's fallback
// reads): one that holds fewer than a quarter of them is refused; one that
// holds more but not all, like a run-length BMP whose codes stop short, is
// decoded as far as it goes, the rows it misses named first among the
// reader's messages (rows_missing). False when the decode may go on.
bool refused_from_header(FREE_IMAGE_FORMAT format, FIMEMORY* stream, int flags, const void* data, std::size_t size,
    std::uint64_t max_pixels, const image_reply_memory& reply, bool& written)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (format == FIF_BMP) {
        const bmp_row_layout rows = bmp_rows(bytes, size);
        if (bmp_far_too_short(rows, size) && !above_pixel_limit(rows.width, rows.rows, max_pixels)) {
            written = refuse_short(format, rows.width, rows.rows, rows.needed, size, reply);
            return true;
        }
        rows_missing = bmp_rows_damage(bytes, size);
    }
    if (!FreeImage_FIFSupportsNoPixels(format)) {
        return false;
    }
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    bitmap_ptr header(FreeImage_LoadFromMemory(format, stream, flags | FIF_LOAD_NOPIXELS));
    // What the header reading reported is said again by the decode.
    reader_messages.clear();
    if (!header) {
        return false;
    }
    declared = declared_picture{
        FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()), least_decode_bytes(header.get())};
    const std::uint64_t width = declared.width;
    const std::uint64_t height = declared.height;
    if (above_pixel_limit(width, height, max_pixels)) {
        written = refuse_for_pixels(width, height, max_pixels, reply);
        return true;
    }
    const pixel_bytes pixels = least_pixel_bytes(format, header.get(), bytes, size);
    const std::uint64_t held = size > pixels.header ? size - pixels.header : 0;
    if (pixels.needed > held) {
        written = refuse_short(format, width, height, pixels.needed, size, reply);
        return true;
    }
    const std::uint64_t needed = declared.bytes;
    const std::uint64_t in_use = address_space_in_use();
    const std::uint64_t left_of_bound = decoder_bound > in_use ? decoder_bound - in_use : 0;
    if (decoder_bound > 0 && needed > left_of_bound) {
        // Beyond the bound itself: raising the session's limit cannot help.
        written = refuse_for_decoder_bound("the picture of " + size_text(width, height) + " needs " +
                                               mebibytes(needed, true) + " to be decoded, more than the " +
                                               mebibytes(left_of_bound) + " left of",
            reply);
        return true;
    }
    if (inherited_address_space > 0) {
        const std::uint64_t left = inherited_address_space > in_use ? inherited_address_space - in_use : 0;
        if (needed > left) {
            written = refuse_for_address_space("the picture of " + size_text(width, height) + " needs " +
                                                   mebibytes(needed, true) + " to be decoded, more than the " +
                                                   mebibytes(left) + " left",
                reply);
            return true;
        }
    }
    return false;
}

// LibRaw's picture as FreeImage's raw reader would give it: FIT_RGB16, the
// bottom row first. Null when LibRaw refuses the bytes (the reason goes to
// standard error).
FIBITMAP* libraw_bitmap(const void* data, std::size_t size)
{
    raw_decoded decoded;
    std::string error;
    if (!libraw_decode_in_process(data, size, raw_load_flags, decoded, error)) {
        std::cerr << "LibRaw could not decode the raw image (" << error << "); using FreeImage's raw reader."
                  << std::endl;
        return nullptr;
    }
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGB16, int(decoded.width), int(decoded.height));
    if (bitmap == nullptr) {
        return nullptr;
    }
    static_assert(sizeof(FIRGB16) == 6, "FIRGB16 is three 16-bit samples");
    const std::size_t row_bytes = decoded.width * 6;
    for (std::size_t y = 0; y < decoded.height; ++y) {
        std::memcpy(FreeImage_GetScanLine(bitmap, int(decoded.height - 1 - y)), decoded.rgb16 + y * row_bytes,
            row_bytes);
    }
    return bitmap;
}

// FreeImage turns CMYK JPEGs into RGB with a naive formula unless asked for
// the CMYK samples: for a JPEG whose profile is a CMYK one, the JPEG decoded
// again with JPEG_CMYK when that gives 32-bit samples of the picture's size.
FIBITMAP* cmyk_samples(FIMEMORY* stream, int flags, FIBITMAP* decoded)
{
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(decoded);
    if (profile == nullptr || profile->data == nullptr || profile->size < 20 ||
        std::memcmp(static_cast<const char*>(profile->data) + 16, "CMYK", 4) != 0) {
        return nullptr;
    }
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    bitmap_ptr cmyk(FreeImage_LoadFromMemory(FIF_JPEG, stream, flags | JPEG_CMYK));
    if (!cmyk || FreeImage_GetBPP(cmyk.get()) != 32 || FreeImage_GetWidth(cmyk.get()) != FreeImage_GetWidth(decoded) ||
        FreeImage_GetHeight(cmyk.get()) != FreeImage_GetHeight(decoded)) {
        return nullptr;
    }
    return cmyk.release();
}

// Appends size bytes of data (none for a null data) at out.
unsigned char* put(unsigned char* out, const void* data, std::size_t size)
{
    if (size > 0) {
        std::memcpy(out, data, size);
    }
    return out + size;
}

bool write_picture(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, FIBITMAP* cmyk, bool turned, bool damaged,
    std::uint64_t max_pixels, const image_reply_memory& reply)
{
    const std::uint64_t width = FreeImage_GetWidth(bitmap);
    const std::uint64_t height = FreeImage_GetHeight(bitmap);
    const std::string sides = size_text(width, height);
    if (width == 0 || height == 0 || width > image_decoder_max_side || height > image_decoder_max_side) {
        return write_refusal("the reader gave a picture of " + sides, reply);
    }
    // The readers that cannot read a header alone (and a camera file whose
    // picture is larger than its header said) are bounded here, before the
    // picture is handed over.
    if (above_pixel_limit(width, height, max_pixels)) {
        return refuse_for_pixels(width, height, max_pixels, reply);
    }
    // 24-bit pictures are widened to the 32 bits the application works in
    // while their rows are written.
    const bool widened = FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 24;
    image_decoder_picture picture{};
    picture.format = std::uint32_t(format);
    picture.type = std::uint32_t(FreeImage_GetImageType(bitmap));
    picture.bpp = widened ? 32 : FreeImage_GetBPP(bitmap);
    picture.flags = (turned ? image_decoder_turned_by_decoder : 0) |
                    (FreeImage_IsTransparent(bitmap) ? image_decoder_transparent : 0) |
                    (damaged ? image_decoder_damaged : 0);
    picture.red_mask = widened ? FI_RGBA_RED_MASK : FreeImage_GetRedMask(bitmap);
    picture.green_mask = widened ? FI_RGBA_GREEN_MASK : FreeImage_GetGreenMask(bitmap);
    picture.blue_mask = widened ? FI_RGBA_BLUE_MASK : FreeImage_GetBlueMask(bitmap);
    const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    picture.palette_entries = palette != nullptr ? std::min(256u, FreeImage_GetColorsUsed(bitmap)) : 0;
    const BYTE* transparency = FreeImage_GetTransparencyTable(bitmap);
    picture.transparency_entries =
        transparency != nullptr ? std::uint32_t(std::min(256u, FreeImage_GetTransparencyCount(bitmap))) : 0;
    picture.dots_per_meter_x = FreeImage_GetDotsPerMeterX(bitmap);
    picture.dots_per_meter_y = FreeImage_GetDotsPerMeterY(bitmap);
    picture.line_bytes = widened ? width * 4 : FreeImage_GetLine(bitmap);
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(bitmap);
    picture.profile_bytes =
        profile != nullptr && profile->data != nullptr && profile->size > 0 ? std::uint64_t(profile->size) : 0;
    picture.message_bytes = reader_messages.size();
    picture.cmyk_bytes = cmyk != nullptr ? width * 4 * height : 0;
    const std::uint64_t before_padding = sizeof(decoder_reply_header) + sizeof(picture) +
                                         std::uint64_t(picture.palette_entries) * 4 + picture.transparency_entries +
                                         picture.profile_bytes + picture.message_bytes;
    const std::uint64_t padding = image_decoder_pixel_padding(before_padding);
    // Sides below 2^31 and lines of at most 16 bytes a pixel: the sum stays
    // in 64 bits, and in the address space only when it is below its half.
    const std::uint64_t total = before_padding + padding + picture.line_bytes * height + picture.cmyk_bytes;
    if (total > (std::uint64_t(1) << 62) || total > std::uint64_t(SIZE_MAX / 2)) {
        return write_refusal("the reader gave a picture of " + sides + ", too large to hand over", reply);
    }
    errno = 0;
    unsigned char* const memory = reply(std::size_t(total));
    if (memory == nullptr) {
        // The reply is a file: under a file-size limit (ulimit -f) smaller
        // than the picture it cannot be sized. The application tells that
        // by the error number, which the refusal carries; so it does with an
        // inherited address-space limit that leaves no room to map it.
        const int system_error = errno;
        if (system_error == ENOMEM) {
            // The reply's memory is mapped, not allocated: its size is the
            // block that failed.
            return refuse_for_memory("no room for the picture of " + sides, reply, FIF_UNKNOWN,
                failed_allocation{total, mapped_bytes_now()});
        }
        return write_refusal(system_error == EFBIG ? "the picture of " + sides +
                                                         " is larger than the file-size limit (" +
                                                         std::strerror(EFBIG) + ")"
                                                   : "out of memory for a picture of " + sides,
            reply, FIF_UNKNOWN, 0, 0, system_error == EFBIG ? EFBIG : 0);
    }
    decoder_reply_header header =
        make_decoder_reply_header(decoder_decoded, width, height, total - sizeof(decoder_reply_header));
    unsigned char* out = put(memory, &header, sizeof(header));
    out = put(out, &picture, sizeof(picture));
    out = put(out, palette, std::size_t(picture.palette_entries) * 4);
    out = put(out, transparency, picture.transparency_entries);
    out = put(out, picture.profile_bytes > 0 ? profile->data : nullptr, std::size_t(picture.profile_bytes));
    out = put(out, reader_messages.data(), reader_messages.size());
    std::memset(out, 0, std::size_t(padding));
    out += padding;
    // FreeImage keeps the bottom row first; the reply starts at the top.
    const std::size_t line = std::size_t(picture.line_bytes);
    for (std::uint64_t y = 0; y < height; ++y, out += line) {
        BYTE* source = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
        if (widened) {
            FreeImage_ConvertLine24To32(out, source, int(width));
        } else {
            std::memcpy(out, source, line);
        }
    }
    for (std::uint64_t y = 0; cmyk != nullptr && y < height; ++y) {
        out = put(out, FreeImage_GetScanLine(cmyk, int(height - 1 - y)), std::size_t(width * 4));
    }
    return true;
}

bool decode(const void* data, std::size_t size, int format_hint, std::uint64_t max_pixels,
    const image_reply_memory& reply)
{
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) {
        return write_refusal(size == 0 ? "no data" : "the file is too large", reply);
    }
    memory_ptr stream(FreeImage_OpenMemory(static_cast<BYTE*>(const_cast<void*>(data)), DWORD(size)));
    if (!stream) {
        return refuse_for_memory("out of memory", reply, FIF_UNKNOWN, largest_failed_allocation());
    }
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(stream.get(), 0);
    if (format == FIF_UNKNOWN && format_hint >= 0 && format_hint < FreeImage_GetFIFCount()) {
        format = FREE_IMAGE_FORMAT(format_hint);
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        return write_refusal("unknown file format", reply);
    }
    const int flags = format == FIF_JPEG ? JPEG_ACCURATE : (format == FIF_RAW ? raw_load_flags : 0);
    if (format == FIF_EXR) {
        // Damage is told as damage before a reader's allocation for it meets
        // a limit.
        const std::string damaged = exr_attribute_beyond_file(static_cast<const unsigned char*>(data), size);
        if (!damaged.empty()) {
            return write_refusal(damaged, reply, format);
        }
    }
    if (format == FIF_PSD) {
        // The same for a depth that sends the reader astray, whose
        // allocations would otherwise meet a limit or whose copies would
        // end the program.
        const std::string damaged = psd_depth_unknown(static_cast<const unsigned char*>(data), size);
        if (!damaged.empty()) {
            return write_refusal(damaged, reply, format);
        }
    }
    bool written = false;
    if (refused_from_header(format, stream.get(), flags, data, size, max_pixels, reply, written)) {
        return written;
    }
    bitmap_ptr bitmap;
    bool turned = false;
    // A reader that gives up for want of memory leaves ENOMEM behind.
    errno = 0;
    if (format == FIF_RAW) {
        // Camera raw goes to LibRaw directly, which takes the noise reduction
        // of the flags; FreeImage's raw reader is the fallback for what
        // LibRaw refuses, and turns the picture by the file's orientation.
        bitmap.reset(libraw_bitmap(data, size));
    }
    if (!bitmap) {
        FreeImage_SeekMemory(stream.get(), 0, SEEK_SET);
        bitmap.reset(FreeImage_LoadFromMemory(format, stream.get(), flags));
        turned = format == FIF_RAW && bitmap != nullptr;
    }
    if (!bitmap) {
        const char* name = FreeImage_GetFormatFromFIF(format);
        const std::string reader = std::string("the ") + (name != nullptr ? name : "") + " reader";
        // An allocation that failed is the memory's failure, not the
        // file's, unless it asked far beyond the declared picture; where
        // allocations are not watched, a reader that gives up with ENOMEM
        // under a limit ran out for that limit.
        const failed_allocation failed = largest_failed_allocation();
        if (failed.bytes > 0 || (errno == ENOMEM && (inherited_address_space > 0 || decoder_bound > 0))) {
            if (reader_asked_beyond_picture(failed)) {
                return refuse_as_damaged_for_memory(reader, reply, format, failed);
            }
            // Its own messages first; the limit, the bound or the memory is
            // the last word.
            return refuse_for_memory(
                (reader_messages.empty() ? std::string() : reader_messages + "\n") + reader + " ran out of memory",
                reply, format, failed);
        }
        return write_refusal(reader_messages.empty() ? reader + " could not read the file" : reader_messages,
            reply, format);
    }
    if (!rows_missing.empty()) {
        // The reader says nothing of the rows it did not find: that comes
        // first.
        reader_messages = rows_missing + (reader_messages.empty() ? std::string() : "\n" + reader_messages);
        if (reader_messages.size() > image_decoder_max_messages) {
            reader_messages.resize(image_decoder_max_messages);
        }
    }
    bitmap_ptr cmyk(format == FIF_JPEG ? cmyk_samples(stream.get(), flags, bitmap.get()) : nullptr);
    const bool damaged = picture_damaged(format == FIF_JPEG ? damage_reader::jpeg : damage_reader::other,
        !rows_missing.empty(), data, size, reader_messages, image_decoder_max_messages);
    return write_picture(format, bitmap.get(), cmyk.get(), turned, damaged, max_pixels, reply);
}

} // namespace

bool image_decode_in_process(const void* data, std::size_t size, int format_hint, std::uint64_t max_pixels,
    const image_reply_memory& reply, std::uint64_t inherited_limit, std::uint64_t own_bound)
{
    initialise();
    reader_messages.clear();
    rows_missing.clear();
    declared = declared_picture{};
    inherited_address_space = inherited_limit;
    decoder_bound = own_bound;
    forget_failed_allocations();
    try {
        return decode(data, size, format_hint, max_pixels, reply);
    } catch (const std::bad_alloc&) {
        const failed_allocation failed = largest_failed_allocation();
        if (reader_asked_beyond_picture(failed)) {
            return refuse_as_damaged_for_memory("the reader", reply, FIF_UNKNOWN, failed);
        }
        return refuse_for_memory("out of memory", reply, FIF_UNKNOWN, failed);
    } catch (const std::exception& problem) {
        return write_refusal(problem.what(), reply);
    } catch (...) {
        return write_refusal("unknown failure", reply);
    }
}

} // namespace olv
