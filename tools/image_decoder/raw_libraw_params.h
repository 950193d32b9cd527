#pragma once

// LibRaw's processing parameters for camera-raw loading. Includes LibRaw's
// types, so it cannot be used together with FreeImage.h.

#include <libraw/libraw_types.h>

namespace olv {

// Sets LibRaw's processing parameters for FreeImage's default raw output:
// first image of the file, camera white balance and automatic white balance
// as FreeImage sets them (with both set, LibRaw balances automatically), the
// camera's colour matrix, full size, 16 bits per sample, linear gamma, no
// automatic brightening, AHD demosaicing, and no turn by the file's
// orientation (user_flip 0: loading turns the picture by the EXIF
// "Orientation" afterwards, once); plus the noise reduction of the load flags
// (raw_decode_in_process.h). All other parameters are left as they are (LibRaw's
// defaults, sRGB output among them, on a fresh processor).
void set_raw_decoding_params(libraw_output_params_t& params, int flags);

} // namespace olv
