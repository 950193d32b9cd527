#pragma once

// Scalar model of the rotation by an angle, written from its definition
// (one result pixel at a time, no vector code): the reference that both band
// builds and every image kind must equal exactly.

#include <cstddef>
#include <utility>
#include <vector>

namespace rotate_model {

// A packed or padded plane of 1-, 3- or 4-byte pixels: row y starts at
// data + y * stride bytes.
struct plane
{
    const unsigned char* data;
    int width;
    int height;
    std::ptrdiff_t stride;
    int bytes_per_pixel;
};

// degrees / 180 in single precision, times pi in double precision, as float.
float radians(float degrees);

// Result pixel (x, y) of the rotation of `source` by `radians`: writes
// source.bytes_per_pixel bytes to out.
void pixel(const plane& source, float radians, bool bilinear, int x, int y, unsigned char* out);

// Rows of the band runner's split of `height` rows into `count` bands: the
// first count - 1 bands of height / count rows, the last band the rest,
// empty bands left out. Each entry is {first row, last row}.
std::vector<std::pair<int, int>> split_rows(int height, int count);

// The whole rotated image, packed rows (width * bytes_per_pixel bytes each).
std::vector<unsigned char> rotate(const plane& source, float radians, bool bilinear);

} // namespace rotate_model
