#pragma once

// Camera-raw decoding with LibRaw in the calling process. The raw decoder
// program (main.cpp beside this file) runs it for olv::libraw_decode, so that
// a crash or hang inside LibRaw ends that program and not the application;
// the fuzz target and the tests call it directly.

#include "olv/image/raw_decode.h"

#include <cstddef>
#include <string>

namespace olv {

// What olv::libraw_decode promises, done here: LibRaw's processing for
// FreeImage's default raw output (raw_libraw_params.h) plus the noise
// reduction of the flags. False, with a short reason in error, when LibRaw
// refuses or fails on the bytes, or when its processed image is anything but
// a bitmap of 3 colours and 16 bits whose data size is width x height x 6
// bytes. Never throws; a fault inside LibRaw itself ends the process.
bool libraw_decode_in_process(const void* data, std::size_t size, int flags, raw_decoded& out, std::string& error);

} // namespace olv
