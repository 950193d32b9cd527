// Camera raw files: the image decoder program's decoding with the camera raw
// format as the file name's hint, so that LibRaw gets the bytes first (its
// own faults show here), FreeImage's raw reader takes what LibRaw refuses,
// and the reply is checked as for every other format.
#include "support/image_decoder_fuzz_check.h"

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    olv_fuzz::decode_and_check(data, size, FIF_RAW);
    return 0;
}
