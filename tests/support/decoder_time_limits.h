#pragma once

// The image decoder's time limits for a scope (olv::set_image_decoder_time_limits),
// so that a test of a decoder stopped at its limit runs in seconds.

#include "olv/image/image_decode.h"

#include <chrono>

namespace olv_test {

class scoped_decoder_time_limits
{
public:
    scoped_decoder_time_limits(std::chrono::milliseconds processor, std::chrono::milliseconds wall)
    {
        olv::set_image_decoder_time_limits(olv::decoder_time_limits{processor, wall});
    }
    ~scoped_decoder_time_limits() { olv::set_image_decoder_time_limits(olv::decoder_time_limits{}); }
    scoped_decoder_time_limits(const scoped_decoder_time_limits&) = delete;
    scoped_decoder_time_limits& operator=(const scoped_decoder_time_limits&) = delete;
};

} // namespace olv_test
