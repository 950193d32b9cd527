#pragma once

// Rotation of an image about its centre by an angle in degrees
// (image_unified<Impl>::rotated, defined in image_rotate.cpp for the five
// image kinds), and its two band builds over raw pixel views.
//
// Geometry: pixel (i, j) of the source sits at the point (i, j); the centre
// is (width * 0.5, height * 0.5). Every result pixel (x, y) takes its value
// from the source position
//     sx = cx + (c * (x - cx) + s * (y - cy))
//     sy = cy + (c * (y - cy) - s * (x - cx))
// (single precision, s and c the sine and cosine of the angle in radians),
// so a positive angle turns the picture clockwise on the screen. Column
// indices are clamped into 0..width - 1 and row indices into 0..height - 1,
// each on its own: beyond the source the nearest edge pixel repeats.
//
//   nearest neighbour: sx and sy rounded to the nearest integer, halves to
//     even; the whole pixel is copied;
//   bilinear, 1 and 4 bytes per pixel: per channel
//     v = (1 - fx)((1 - fy) P(x0, y0) + fy P(x0, y1))
//       + fx((1 - fy) P(x1, y0) + fy P(x1, y1))
//     in single precision (x0 = floor(sx), x1 = x0 + 1, fx = sx - x0, the
//     same for y, the weights taken before the clamping), rounded to the
//     nearest integer (halves to even) and limited to 0..255;
//   bilinear, 3 bytes per pixel: per-term rounding r(t) = floor(t + 0.5)
//     (t a single-precision product, the 0.5 added in double precision):
//     left = r(fy P(x0, y1)) + r((1 - fy) P(x0, y0)) and
//     right = r(fy P(x1, y1)) + r((1 - fy) P(x1, y0)), each limited to 255,
//     then r(fx right) + r((1 - fx) left), limited to 255.
//
// The two builds give exactly these results; they differ only in speed. The
// SSE2 build runs on every x86-64 processor, the AVX2 build only where
// olv::simd_availability reports AVX2.

#include <cstddef>

namespace olv {

// Pixels as the rotation reads or writes them: row y starts at
// data + y * stride bytes and holds `width` pixels of bytes_per_pixel bytes
// (1, 3 or 4); pixel x starts at byte x * bytes_per_pixel of its row.
struct rotate_plane
{
    unsigned char* data;
    int width;
    int height;
    std::ptrdiff_t stride;
    int bytes_per_pixel;
};

// One band of the rotation: writes the result pixels of rows y1..y2 and
// columns x1..x2 (inclusive, inside the target) from `source`. Source and
// target have the same width, height and bytes per pixel (1, 3 or 4) and
// must not overlap. `radians` is the angle; the sine and cosine are taken
// once per call. Nothing happens when y2 < y1 or x2 < x1.
//
// The AVX2 build reads the source of a 1-byte plane as 32-bit words: at
// least 3 readable bytes must follow the last pixel (an image_simple block
// keeps 16). It must be called only where olv::simd_availability reports
// AVX2.
void rotate_rows_sse2(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2,
    float radians, bool bilinear);
void rotate_rows_avx2(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2,
    float radians, bool bilinear);

// The angle in radians as the rotation uses it: degrees / 180 in single
// precision, times pi in double precision, rounded to single precision.
float rotation_radians(float degrees);

} // namespace olv
