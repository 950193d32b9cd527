#pragma once

// Camera-raw loading into a FreeImage bitmap through LibRaw, in the form
// FreeImage's raw reader gives by default (linear 16-bit RGB, FIT_RGB16,
// rows bottom-up), with the noise reduction the load flags ask for (see
// raw_decode.h for the flag bits).

#include "olv/image/raw_decode.h"

#include <FreeImage.h>

#include <cstddef>

namespace olv {

// Decodes camera-raw file bytes with LibRaw into a new FIT_RGB16 bitmap in
// FreeImage's row order (row 0 is the bottom row), in the stored orientation
// and without an embedded profile (the samples are linear sRGB; see
// raw_decode.h). The caller owns the bitmap (FreeImage_Unload).
//
// Returns nullptr, after one line on standard error, when LibRaw refuses or
// fails on the bytes or its processed image has an unexpected form (failure
// refused: the caller then falls back to FreeImage's raw reader), and when
// the raw decoder program crashed, hung, gave a malformed reply or could not
// be started (failure decoder_failed: FreeImage's raw reader runs LibRaw in
// this process and must not try these bytes). Never throws.
FIBITMAP* libraw_load_from_memory(const void* data, std::size_t size, int flags, raw_failure& failure);
FIBITMAP* libraw_load_from_memory(const void* data, std::size_t size, int flags);

} // namespace olv
