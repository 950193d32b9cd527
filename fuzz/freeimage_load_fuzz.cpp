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
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string reply;
    const bool written = olv::image_decode_in_process(data, size, -1, [&reply](const void* bytes, std::size_t count) {
        reply.append(static_cast<const char*>(bytes), count);
        return true;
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
    return 0;
}
