#pragma once

// Camera-raw decoding with LibRaw in the calling process: the image decoder
// program's first reader for camera raw files (image_decode_in_process.cpp
// builds the FreeImage bitmap from this), so that a crash or hang inside
// LibRaw ends that program and not the application; the tests call it
// directly. No LibRaw header here: LibRaw's and FreeImage's headers declare
// INT64 differently and cannot share a translation unit.
//
// Two option groups of the load flags, on top of FreeImage's own raw flags,
// choose LibRaw's noise reduction:
//
//   bits 0x10, 0x20, 0x40    FBDD noise reduction 0, 1 or 2
//   bits 0x80, 0x100, 0x200  wavelet denoising threshold 100, 150 or 180
//
// When several bits of one group are set, the highest one wins; when none is
// set, LibRaw's default (no FBDD noise reduction, threshold 0) stays.

#include <cstddef>
#include <memory>
#include <string>

namespace olv {

// Load-flag bits of the two noise-reduction groups.
constexpr int raw_fbdd_noiserd_0 = 0x10;
constexpr int raw_fbdd_noiserd_1 = 0x20;
constexpr int raw_fbdd_noiserd_2 = 0x40;
constexpr int raw_threshold_100 = 0x80;
constexpr int raw_threshold_150 = 0x100;
constexpr int raw_threshold_180 = 0x200;

struct raw_noise_reduction
{
    int fbdd_noiserd = 0;
    float threshold = 0.0f;
};

// The noise-reduction settings the load flags ask for.
inline raw_noise_reduction raw_noise_reduction_from_flags(int flags)
{
    raw_noise_reduction settings;
    if ((flags & raw_fbdd_noiserd_2) != 0) {
        settings.fbdd_noiserd = 2;
    } else if ((flags & raw_fbdd_noiserd_1) != 0) {
        settings.fbdd_noiserd = 1;
    } else if ((flags & raw_fbdd_noiserd_0) != 0) {
        settings.fbdd_noiserd = 0;
    }
    if ((flags & raw_threshold_180) != 0) {
        settings.threshold = 180.0f;
    } else if ((flags & raw_threshold_150) != 0) {
        settings.threshold = 150.0f;
    } else if ((flags & raw_threshold_100) != 0) {
        settings.threshold = 100.0f;
    }
    return settings;
}

// A decoded raw picture: width x height pixels of red, green, blue 16-bit
// samples in host order, rows top-down and packed (width x 6 bytes each), in
// the stored orientation (not turned by the file's orientation tag). The
// samples are linear sRGB: LibRaw has already converted them from the
// camera's colours, so a camera input profile in the file does not describe
// them and is not passed on.
struct raw_decoded
{
    std::size_t width = 0;
    std::size_t height = 0;
    const unsigned char* rgb16 = nullptr;
    std::shared_ptr<void> owner; // keeps rgb16 alive
};

// LibRaw's processing for FreeImage's default raw output
// (raw_libraw_params.h) plus the noise reduction of the flags. False, with a
// short reason in error, when LibRaw refuses or fails on the bytes, or when
// its processed image is anything but a bitmap of 3 colours and 16 bits
// whose data size is width x height x 6 bytes. Never throws; a fault inside
// LibRaw itself ends the process.
bool libraw_decode_in_process(const void* data, std::size_t size, int flags, raw_decoded& out, std::string& error);

} // namespace olv
