/*
 * Finds the decoder program and hands the bytes to decode_in_raw_decoder, passing its result
 * through; a failed search ends as decoder_failed.
 */
#include "olv/image/raw_decode.h"

#include "olv/image/raw_decoder_process.h"

namespace olv {

bool libraw_decode(
    const void* data, std::size_t size, int flags, raw_decoded& out, std::string& error, raw_failure& failure)
{
    std::string program;
    // Without input the search is skipped: decode_in_raw_decoder refuses empty data before it uses
    // the empty program name.
    if (data != nullptr && size != 0) {
        program = find_raw_decoder(error);
        if (program.empty()) {
            out = raw_decoded();
            failure = raw_failure::decoder_failed;
            return false;
        }
    }
    return decode_in_raw_decoder(program, data, size, flags, raw_decoder_timeout, out, error, failure);
}

bool libraw_decode(const void* data, std::size_t size, int flags, raw_decoded& out, std::string& error)
{
    raw_failure failure = raw_failure::none;
    return libraw_decode(data, size, flags, out, error, failure);
}

} // namespace olv
