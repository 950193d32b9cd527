/*
 * Turns the reply of a separate decoder program into a checked picture or a classified failure.
 * image_decode finds the program and derives the limits from the file size,
 * decode_in_image_decoder runs it, and take_picture validates the reply before handing out
 * pointers into it. Nothing in the reply is taken on faith: type, depth, line length, tables and
 * section sizes must agree to the byte. The limits chosen through the setters are process-wide
 * atomics that later decodes read. A failure travels as a pair, a text in error and a kind in
 * failure, and the kind decides whether the output keeps its refusal details or is cleared.
 */
#include "olv/image/image_decode.h"

#include "olv/core/system_memory.h"
#include "olv/image/decoder_program.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace olv {

namespace {

const char* const image_decoder_name = "the image decoder";

// FreeImage's image types (FREE_IMAGE_TYPE) with the depths a bitmap of
// each may have.
bool depth_fits_type(std::uint32_t type, std::uint32_t bpp)
{
    // A depth of zero passes for no type, which take_picture relies on later when it divides by
    // the line length.
    switch (type) {
    case 1: // FIT_BITMAP
        return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    case 2: // FIT_UINT16
    case 3: // FIT_INT16
        return bpp == 16;
    case 4: // FIT_UINT32
    case 5: // FIT_INT32
    case 6: // FIT_FLOAT
        return bpp == 32;
    case 7: // FIT_DOUBLE
    case 8: // FIT_COMPLEX
        // The two types share this test: 64 bits passes for either, 128 only for type 8.
        return bpp == 64 || (type == 8 && bpp == 128);
    case 9: // FIT_RGB16
        return bpp == 48;
    case 10: // FIT_RGBA16
        return bpp == 64;
    case 11: // FIT_RGBF
        return bpp == 96;
    case 12: // FIT_RGBAF
        return bpp == 128;
    default:
        return false;
    }
}

// The messages with every character outside printable ASCII but the line
// breaks made '?'.
std::string printable_messages(const unsigned char* text, std::size_t size)
{
    std::string result;
    std::size_t start = 0;
    // The loop runs one step past the text so that a last line without a break is written too; the
    // size test comes first, so text[size] is not read. For "a\nb" the steps at i = 1 and i = 3
    // add "a" and then "\nb".
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n') {
            result += (start > 0 ? "\n" : "") + printable_reason(text + start, i - start);
            start = i + 1;
        }
    }
    return result;
}

// Takes the payload of a reply whose header and size have been checked.
bool take_picture(const decoder_reply& reply, image_decoded& out, std::string& error, image_decode_failure& failure)
{
    // Set up front so that each malformed return below carries this kind; only a refusal or a
    // complete picture replaces it.
    failure = image_decode_failure::decoder_failed;
    const auto malformed = [&error](const std::string& what) {
        error = malformed_reply_text(image_decoder_name, what);
        return false;
    };
    const decoder_reply_header& header = reply.header;
    const std::uint64_t payload = header.payload_bytes;
    if (header.status == decoder_refused) {
        // The length is checked before the text is copied, so a huge reason is not turned into a
        // string.
        if (payload > decoder_max_reason) {
            return malformed("a reason of " + std::to_string(payload) + " bytes");
        }
        out.messages = payload > 0 ? printable_messages(reply.payload, std::size_t(payload)) : std::string("refused");
        // The format travels plus one so that 0 can mean that no reader took the bytes: 3 gives
        // format 2, while 0 or anything above 1024 gives -1.
        const std::uint32_t format_plus_one = decoder_refused_format_plus_one(header.reserved);
        out.refused_format = format_plus_one > 0 && format_plus_one <= 1024 ? int(format_plus_one) - 1 : -1;
        // The declared size is kept only when both sides are plausible; otherwise both stay at the
        // 0 the caller's reset gave them.
        if (header.width > 0 && header.height > 0 && header.width <= image_decoder_max_side &&
            header.height <= image_decoder_max_side) {
            out.refused_width = header.width;
            out.refused_height = header.height;
        }
        // The caller's error must be one line, so it takes the last line of the reason;
        // out.messages keeps them all.
        const std::size_t last_line = out.messages.rfind('\n');
        error = last_line == std::string::npos ? out.messages : out.messages.substr(last_line + 1);
        const int system_error = decoder_refused_system_error(header.reserved);
        // A code not listed here, including none at all, counts as a plain refusal of the bytes.
        failure = system_error == EFBIG       ? image_decode_failure::file_size_limit
                  : system_error == ENOMEM    ? image_decode_failure::address_space_limit
                  : system_error == EOVERFLOW ? image_decode_failure::decoder_bound
                  : system_error == decoder_no_memory ? image_decode_failure::no_memory
                                                      : image_decode_failure::refused;
        return false;
    }
    if (header.status != decoder_decoded) {
        return malformed("status " + std::to_string(header.status));
    }
    if (payload < sizeof(image_decoder_picture)) {
        return malformed(std::to_string(payload) + " bytes, shorter than its picture record");
    }
    image_decoder_picture picture;
    // Copied out bytewise, so the record needs no alignment in the payload, and the checks and the
    // result use the same values.
    std::memcpy(&picture, reply.payload, sizeof(picture));
    const std::uint64_t width = header.width;
    const std::uint64_t height = header.height;
    const std::string size_text = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0 || width > image_decoder_max_side || height > image_decoder_max_side) {
        return malformed("a picture of " + size_text);
    }
    if (!depth_fits_type(picture.type, picture.bpp)) {
        return malformed("type " + std::to_string(picture.type) + " with " + std::to_string(picture.bpp) +
                         " bits per pixel");
    }
    // Sides below 2^31 and at most 128 bits per pixel keep every product
    // below 2^70 / 8: the line in 64 bits, and the sums are checked one by
    // one against what is left of the payload.
    if (picture.line_bytes != (width * picture.bpp + 7) / 8) {
        return malformed("lines of " + std::to_string(picture.line_bytes) + " bytes for " +
                         std::to_string(width) + " pixels of " + std::to_string(picture.bpp) + " bits");
    }
    if (picture.palette_entries > 256 || picture.transparency_entries > 256 ||
        (picture.palette_entries > 0 && picture.bpp > 8)) {
        return malformed("a palette of " + std::to_string(picture.palette_entries) + " and a transparency table of " +
                         std::to_string(picture.transparency_entries));
    }
    if (picture.message_bytes > image_decoder_max_messages) {
        return malformed("messages of " + std::to_string(picture.message_bytes) + " bytes");
    }
    // With sides below 2^31 this product stays under 2^64, so it cannot wrap into a false match.
    if (picture.cmyk_bytes != 0 && picture.cmyk_bytes != width * 4 * height) {
        return malformed(std::to_string(picture.cmyk_bytes) + " bytes of CMYK samples for a picture of " + size_text);
    }
    // Cannot wrap: the payload was found to be at least as long as the record.
    std::uint64_t left = payload - sizeof(picture);
    unsigned char* at = reply.payload + sizeof(picture);
    bool fits = true;
    // Cuts the next section off the payload. After the first one that does not fit, all later
    // calls fail as well. An empty section also gives null, so fits, not the pointer, tells
    // whether the cutting worked.
    const auto section = [&](std::uint64_t bytes) -> unsigned char* {
        if (!fits || bytes > left) {
            fits = false;
            return nullptr;
        }
        unsigned char* start = at;
        at += bytes;
        left -= bytes;
        return bytes > 0 ? start : nullptr;
    };
    // The calls must stay in this order, since each section starts where the one before it ended.
    const unsigned char* palette = section(std::uint64_t(picture.palette_entries) * 4);
    const unsigned char* transparency = section(picture.transparency_entries);
    const unsigned char* profile = section(picture.profile_bytes);
    const unsigned char* messages = section(picture.message_bytes);
    // The padding ends where the pixels are aligned in the reply (whose
    // mapping starts on a page).
    const std::uint64_t padding_bytes =
        image_decoder_pixel_padding(sizeof(decoder_reply_header) + std::uint64_t(at - reply.payload));
    const unsigned char* padding = section(padding_bytes);
    const bool padding_zero =
        padding == nullptr || std::all_of(padding, padding + padding_bytes, [](unsigned char c) { return c == 0; });
    // Dividing avoids the overflow that height times line length could have; the line length is at
    // least 1 here because width and depth are not zero. With 100 bytes left and lines of 40, 100
    // / 40 = 2, so two rows fit and three do not.
    const bool lines_fit = height <= left / picture.line_bytes;
    unsigned char* pixels = lines_fit ? section(picture.line_bytes * height) : nullptr;
    const unsigned char* cmyk = section(picture.cmyk_bytes);
    // Bytes left over are as wrong as bytes missing: the sections must use up the payload exactly.
    if (!fits || !lines_fit || left != 0) {
        return malformed("its sections do not add up to its " + std::to_string(payload) + " bytes for a picture of " +
                         size_text);
    }
    if (!padding_zero) {
        return malformed("the bytes before its pixels are not zero");
    }
    // The picture fields are written only now, after every check, so a malformed reply leaves none
    // of them half set.
    out.width = std::size_t(width);
    out.height = std::size_t(height);
    out.picture = picture;
    out.palette = palette;
    out.transparency = transparency;
    out.profile = profile;
    out.pixels = pixels;
    out.cmyk = cmyk;
    out.messages = messages != nullptr ? printable_messages(messages, std::size_t(picture.message_bytes)) : std::string();
    // The fallback text keeps damage non-empty whenever the flag is set, since an empty damage
    // means a picture read whole.
    if ((picture.flags & image_decoder_damaged) != 0) {
        out.damage = out.messages.substr(0, out.messages.find('\n'));
        if (out.damage.empty()) {
            out.damage = "not every pixel could be read";
        }
    }
    // Sharing the owner keeps the reply mapped, and with it the section pointers set above, after
    // the local reply is gone.
    out.owner = reply.owner;
    failure = image_decode_failure::none;
    return true;
}

} // namespace

std::uint64_t address_space_limit()
{
    rlimit limit{};
    // A limit that cannot be read is reported like no limit, as 0.
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? std::uint64_t(limit.rlim_cur)
                                                                                   : 0;
}

namespace {

// Zero in these means that nothing was chosen, and the machine's or the file's own limit applies.
std::atomic<std::uint64_t> chosen_pixel_limit{0};
std::atomic<long long> chosen_processor_ms{0};
std::atomic<long long> chosen_wall_ms{0};

} // namespace

std::uint64_t image_pixel_limit()
{
    const std::uint64_t chosen = chosen_pixel_limit.load();
    if (chosen > 0) {
        return chosen;
    }
    // Worked out on the first call that needs it and kept, so the memory size is read once per
    // process.
    static const std::uint64_t machine = image_pixel_limit_for(system_memory().total);
    return machine;
}

void set_image_pixel_limit(std::uint64_t pixels)
{
    chosen_pixel_limit.store(pixels);
}

decoder_time_limits image_decoder_time_limits(std::size_t file_bytes)
{
    const long long processor = chosen_processor_ms.load();
    const long long wall = chosen_wall_ms.load();
    // One positive value is enough to replace both computed limits; the other is then passed on as
    // it is, even when zero.
    if (processor > 0 || wall > 0) {
        return decoder_time_limits{std::chrono::milliseconds(processor), std::chrono::milliseconds(wall)};
    }
    // Rounds up to whole MiB: a file of 1 MiB and one byte counts as 2, giving 17 s of processor
    // time and 68 s on the wall clock.
    const std::size_t mib = (file_bytes + (std::size_t(1) << 20) - 1) >> 20;
    const std::chrono::milliseconds limit(15000 + 1000 * static_cast<long long>(mib));
    return decoder_time_limits{limit, 4 * limit};
}

void set_image_decoder_time_limits(const decoder_time_limits& limits)
{
    chosen_processor_ms.store(limits.processor.count());
    chosen_wall_ms.store(limits.wall.count());
}

std::string find_image_decoder(std::string& error)
{
#ifdef OLV_IMAGE_DECODER_IN_BUILD_TREE
    const char* in_build_tree = OLV_IMAGE_DECODER_IN_BUILD_TREE;
#else
    const char* in_build_tree = nullptr;
#endif
    return find_decoder_program(
        image_decoder_program_name, "OLV_IMAGE_DECODER", in_build_tree, "the image decoder program", error);
}

bool decode_in_image_decoder(const std::string& program, const void* data, std::size_t size, int format_hint,
    const decoder_time_limits& limits, std::uint64_t memory_limit, std::uint64_t pixel_limit, image_decoded& out,
    std::string& error, image_decode_failure& failure)
{
    // Drops an earlier picture first, so a failure cannot leave its pointers or owner in out.
    out = image_decoded();
    failure = image_decode_failure::decoder_failed;
    if (data == nullptr || size == 0) {
        error = "no data";
        failure = image_decode_failure::refused;
        return false;
    }
    try {
        decoder_run run;
        run.program = program;
        // The program takes these by position: format, memory limit, pixel limit, as decimal text.
        run.arguments = {std::to_string(format_hint), std::to_string(memory_limit), std::to_string(pixel_limit)};
        run.name = image_decoder_name;
        run.limits = limits;
        run.keep_warm = true;
        decoder_reply reply;
        decoder_stop stopped = decoder_stop::none;
        int handover_error = 0;
        // The reply is read only after a successful run; if the run fails, failure still holds
        // decoder_failed from above.
        if (run_decoder_program(run, image_decoder_magic, data, size, reply, error, stopped, handover_error) &&
            take_picture(reply, out, error, failure)) {
            return true;
        }
        // Failures of the run itself, not of the file. ENOMEM is blamed on the address-space limit
        // only when this process has one; without it the case falls through to decoder_failed
        // below.
        if (stopped != decoder_stop::none || handover_error == EFBIG ||
            (handover_error == ENOMEM && address_space_limit() > 0)) {
            out = image_decoded();
            failure = stopped == decoder_stop::time_limit    ? image_decode_failure::timed_out
                      : stopped == decoder_stop::system_kill ? image_decode_failure::killed_by_system
                      : handover_error == EFBIG              ? image_decode_failure::file_size_limit
                                                             : image_decode_failure::address_space_limit;
            return false;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (...) {
        error = "unknown failure";
    }
    // The kinds listed come from a refusal, whose messages and format must survive in out.
    // Anything else, an exception halfway through take_picture included, clears out, because its
    // section pointers may be set while the owner is not.
    if (failure != image_decode_failure::refused && failure != image_decode_failure::file_size_limit &&
        failure != image_decode_failure::address_space_limit && failure != image_decode_failure::decoder_bound &&
        failure != image_decode_failure::no_memory) {
        out = image_decoded();
        failure = image_decode_failure::decoder_failed;
    }
    return false;
}

bool image_decode(const void* data, std::size_t size, int format_hint, image_decoded& out, std::string& error,
    image_decode_failure& failure)
{
    std::string program;
    // Without data the search is skipped, so the call below reports "no data" as a refusal even
    // where no decoder program is installed.
    if (data != nullptr && size != 0) {
        program = find_image_decoder(error);
        if (program.empty()) {
            out = image_decoded();
            failure = image_decode_failure::decoder_failed;
            return false;
        }
    }
    return decode_in_image_decoder(program, data, size, format_hint, image_decoder_time_limits(size),
        image_decoder_memory_limit(size), image_pixel_limit(), out, error, failure);
}

} // namespace olv
