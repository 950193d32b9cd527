#pragma once

// Camera-raw loading into a FreeImage bitmap through LibRaw, in the form
// FreeImage's raw reader gives by default (linear 16-bit RGB, FIT_RGB16,
// rows bottom-up), with the noise reduction the load flags ask for (see
// raw_decode.h for the flag bits).

#include <FreeImage.h>

#include <cstddef>

namespace olv {

// Decodes camera-raw file bytes with LibRaw into a new FIT_RGB16 bitmap in
// FreeImage's row order (row 0 is the bottom row), in the stored orientation
// and without an embedded profile (the samples are linear sRGB; see
// raw_decode.h). The caller owns the bitmap (FreeImage_Unload).
//
// Returns nullptr, after one line on standard error, when LibRaw refuses or
// fails on the bytes or its processed image has an unexpected form; the
// caller then falls back to FreeImage's raw reader. Never throws.
FIBITMAP* libraw_load_from_memory(const void* data, std::size_t size, int flags);

} // namespace olv
