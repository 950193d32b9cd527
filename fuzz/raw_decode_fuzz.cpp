// Camera raw files: our LibRaw decoding from memory (as the raw decoder
// program runs it; LibRaw's own faults must show here), its size checks and the
// hand-over of the processed picture.
#include "tools/raw_decoder/raw_decode_in_process.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    olv::raw_decoded out;
    std::string error;
    if (olv::libraw_decode_in_process(data, size, 0, out, error)) {
        if (out.width == 0 || out.height == 0 || out.rgb16 == nullptr) {
            std::abort();
        }
        // Every promised sample is readable.
        const std::size_t bytes = out.width * out.height * 6;
        volatile unsigned char sink = out.rgb16[0] ^ out.rgb16[bytes - 1];
        (void)sink;
    }
    return 0;
}
