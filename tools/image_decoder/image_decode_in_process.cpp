#include "tools/image_decoder/image_decode_in_process.h"

#include "olv/image/image_decoder_reply.h"
#include "tools/image_decoder/raw_decode_in_process.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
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

// A refusal; format is the reader that failed (FIF_UNKNOWN: none).
bool write_refusal(const std::string& reason, const image_reply_memory& reply, FREE_IMAGE_FORMAT format = FIF_UNKNOWN)
{
    std::string text = reason.empty() ? std::string("the file could not be read") : reason;
    if (text.size() > decoder_max_reason) {
        // The last lines are kept: the reader's final word says why it gave up.
        text = text.substr(text.size() - decoder_max_reason);
    }
    decoder_reply_header header = make_decoder_reply_header(decoder_refused, 0, 0, text.size());
    std::memcpy(header.magic, image_decoder_magic, sizeof(header.magic));
    header.reserved = format == FIF_UNKNOWN ? 0 : std::uint32_t(format) + 1;
    unsigned char* memory = reply(sizeof(header) + text.size());
    if (memory == nullptr) {
        return false;
    }
    std::memcpy(memory, &header, sizeof(header));
    std::memcpy(memory + sizeof(header), text.data(), text.size());
    return true;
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

bool write_picture(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, FIBITMAP* cmyk, bool turned,
    const image_reply_memory& reply)
{
    const std::uint64_t width = FreeImage_GetWidth(bitmap);
    const std::uint64_t height = FreeImage_GetHeight(bitmap);
    const std::string size_text = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0 || width > image_decoder_max_side || height > image_decoder_max_side) {
        return write_refusal("the reader gave a picture of " + size_text, reply);
    }
    // 24-bit pictures are widened to the 32 bits the application works in
    // while their rows are written.
    const bool widened = FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 24;
    image_decoder_picture picture{};
    picture.format = std::uint32_t(format);
    picture.type = std::uint32_t(FreeImage_GetImageType(bitmap));
    picture.bpp = widened ? 32 : FreeImage_GetBPP(bitmap);
    picture.flags = (turned ? image_decoder_turned_by_decoder : 0) |
                    (FreeImage_IsTransparent(bitmap) ? image_decoder_transparent : 0);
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
        return write_refusal("the reader gave a picture of " + size_text + ", too large to hand over", reply);
    }
    unsigned char* const memory = reply(std::size_t(total));
    if (memory == nullptr) {
        return write_refusal("out of memory for a picture of " + size_text, reply);
    }
    decoder_reply_header header =
        make_decoder_reply_header(decoder_decoded, width, height, total - sizeof(decoder_reply_header));
    std::memcpy(header.magic, image_decoder_magic, sizeof(header.magic));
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

bool decode(const void* data, std::size_t size, int format_hint, const image_reply_memory& reply)
{
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) {
        return write_refusal(size == 0 ? "no data" : "the file is too large", reply);
    }
    memory_ptr stream(FreeImage_OpenMemory(static_cast<BYTE*>(const_cast<void*>(data)), DWORD(size)));
    if (!stream) {
        return write_refusal("out of memory", reply);
    }
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(stream.get(), 0);
    if (format == FIF_UNKNOWN && format_hint >= 0 && format_hint < FreeImage_GetFIFCount()) {
        format = FREE_IMAGE_FORMAT(format_hint);
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        return write_refusal("unknown file format", reply);
    }
    const int flags = format == FIF_JPEG ? JPEG_ACCURATE : (format == FIF_RAW ? raw_load_flags : 0);
    bitmap_ptr bitmap;
    bool turned = false;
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
        return write_refusal(reader_messages.empty() ? std::string("the ") + (name != nullptr ? name : "") +
                                                           " reader could not read the file"
                                                     : reader_messages,
            reply, format);
    }
    bitmap_ptr cmyk(format == FIF_JPEG ? cmyk_samples(stream.get(), flags, bitmap.get()) : nullptr);
    return write_picture(format, bitmap.get(), cmyk.get(), turned, reply);
}

} // namespace

bool image_decode_in_process(const void* data, std::size_t size, int format_hint, const image_reply_memory& reply)
{
    initialise();
    reader_messages.clear();
    try {
        return decode(data, size, format_hint, reply);
    } catch (const std::bad_alloc&) {
        return write_refusal("out of memory", reply);
    } catch (const std::exception& problem) {
        return write_refusal(problem.what(), reply);
    } catch (...) {
        return write_refusal("unknown failure", reply);
    }
}

} // namespace olv
