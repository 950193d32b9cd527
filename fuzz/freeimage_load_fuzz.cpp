// Photo and background files: the image decoder program's own decoding
// (FreeImage's readers, camera raw with LibRaw first) and the reply it
// writes. A reader's own faults show here; the application runs this in the
// image decoder program under a time and an address-space limit.
#include "support/image_decoder_fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    olv_fuzz::decode_and_check(data, size, -1);
    return 0;
}
