// Photo and background files: the image decoder program's own decoding
// (FreeImage's readers, camera raw with LibRaw first) and the reply it
// writes. A reader's own faults show here; the application runs this in the
// image decoder program under a time and an address-space limit.
#include "olv/image/image_decoder_reply.h"
#include "tools/image_decoder/image_decode_in_process.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<unsigned char> reply;
    // The application's smallest pixel limit, so that a header's size is
    // refused before the readers allocate it.
    const bool written =
        olv::image_decode_in_process(data, size, -1, olv::image_pixel_limit_floor, [&reply](std::size_t count) {
            // Filled with a mark: every byte of the reply must be written.
            reply.assign(count, 0xA5);
            return reply.data();
        });
    // The reply is whole and announces its own size.
    olv::raw_decoder_reply_header header{};
    if (!written || reply.size() < sizeof(header)) {
        std::abort();
    }
    std::memcpy(&header, reply.data(), sizeof(header));
    if (std::memcmp(header.magic, olv::image_decoder_magic, sizeof(header.magic)) != 0 ||
        header.payload_bytes != reply.size() - sizeof(header)) {
        std::abort();
    }
    // A picture's padding before its pixels is zero and ends on the pixels'
    // alignment.
    if (header.status == olv::raw_decoder_decoded) {
        olv::image_decoder_picture picture{};
        if (reply.size() < sizeof(header) + sizeof(picture)) {
            std::abort();
        }
        std::memcpy(&picture, reply.data() + sizeof(header), sizeof(picture));
        const std::uint64_t end = sizeof(header) + sizeof(picture) + std::uint64_t(picture.palette_entries) * 4 +
                                  picture.transparency_entries + picture.profile_bytes + picture.message_bytes;
        const std::uint64_t pixels = end + olv::image_decoder_pixel_padding(end);
        if (pixels % olv::image_decoder_pixel_alignment != 0 ||
            pixels + picture.line_bytes * header.height + picture.cmyk_bytes != reply.size()) {
            std::abort();
        }
        for (std::uint64_t at = end; at < pixels; ++at) {
            if (reply[std::size_t(at)] != 0) {
                std::abort();
            }
        }
    }
    return 0;
}
