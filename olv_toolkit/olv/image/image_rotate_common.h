#pragma once

// Scalar pieces shared by the rotation kernels (image_rotate_sse2.cpp,
// image_rotate_avx2.cpp): the source position of a result pixel, the index
// conversions and the per-pixel fetch and blend. Every kernel computes its
// lanes with the same single-precision operations in the same order, so the
// vector paths and these one-pixel paths give identical results.
//
// Included before any target pragma: everything here is baseline (SSE2)
// code, which the AVX2 unit may inline.

#include "olv/image/image_rotate.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace olv {
namespace rotate_common {

// Sine and cosine of the angle and the centre of the source.
struct geometry
{
    float s;
    float c;
    float cx;
    float cy;
    int last_x;
    int last_y;
};

inline geometry make_geometry(const rotate_plane& source, float s, float c)
{
    geometry g;
    g.s = s;
    g.c = c;
    g.cx = static_cast<float>(source.width) * 0.5f;
    g.cy = static_cast<float>(source.height) * 0.5f;
    g.last_x = source.width - 1;
    g.last_y = source.height - 1;
    return g;
}

// Nearest integer, halves to even (the processor's default rounding). A
// value outside the int range gives INT_MIN, as the vector conversions do.
inline int round_to_int(float v)
{
    return _mm_cvtss_si32(_mm_set_ss(v));
}

// floor(v) as an int, for |v| < 2^31: truncate, then step down when the
// truncation went up. Wraps like the vector form (no undefined overflow).
inline int floor_to_int(float v)
{
    const int t = _mm_cvttss_si32(_mm_set_ss(v));
    return static_cast<float>(t) > v ? static_cast<int>(static_cast<unsigned>(t) - 1u) : t;
}

inline int next_index(int v)
{
    return static_cast<int>(static_cast<unsigned>(v) + 1u);
}

inline int clamp_index(int v, int last)
{
    return v < 0 ? 0 : (v > last ? last : v);
}

// r(t) = floor(t + 0.5) with the 0.5 added in double precision; t >= 0 here,
// so truncation is the floor.
inline int half_up(float t)
{
    return static_cast<int>(static_cast<double>(t) + 0.5);
}

inline const unsigned char* pixel_at(const rotate_plane& plane, int x, int y)
{
    return plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride +
           static_cast<std::ptrdiff_t>(x) * plane.bytes_per_pixel;
}

inline unsigned char* row_of(const rotate_plane& plane, int y)
{
    return plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride;
}

// The source position of result column x in a row whose c * dy and s * dy
// are given.
inline void source_position(const geometry& g, int x, float c_dy, float s_dy, float& sx, float& sy)
{
    const float dx = static_cast<float>(x) - g.cx;
    sx = g.cx + (g.c * dx + s_dy);
    sy = g.cy + (c_dy - g.s * dx);
}

// Clamped corner indices and weights of one bilinear sample.
struct taps
{
    int x0;
    int x1;
    int y0;
    int y1;
    float fx;
    float fy;
};

inline taps bilinear_taps(const geometry& g, float sx, float sy)
{
    taps t;
    const int x0 = floor_to_int(sx);
    const int y0 = floor_to_int(sy);
    t.fx = sx - static_cast<float>(x0);
    t.fy = sy - static_cast<float>(y0);
    t.x0 = clamp_index(x0, g.last_x);
    t.x1 = clamp_index(next_index(x0), g.last_x);
    t.y0 = clamp_index(y0, g.last_y);
    t.y1 = clamp_index(next_index(y0), g.last_y);
    return t;
}

// One channel of the single-precision blend, rounded (halves to even) and
// limited to 0..255.
inline unsigned char blend_channel(float p00, float p01, float p10, float p11, float fx, float fy)
{
    const float gx = 1.0f - fx;
    const float gy = 1.0f - fy;
    const float v = gx * (gy * p00 + fy * p01) + fx * (gy * p10 + fy * p11);
    const int r = round_to_int(v);
    return static_cast<unsigned char>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// One channel with per-term rounding (3 bytes per pixel).
inline unsigned char blend_channel_terms(int p00, int p01, int p10, int p11, float fx, float fy)
{
    const float gx = 1.0f - fx;
    const float gy = 1.0f - fy;
    int left = half_up(fy * static_cast<float>(p01)) + half_up(gy * static_cast<float>(p00));
    left = left > 255 ? 255 : left;
    int right = half_up(fy * static_cast<float>(p11)) + half_up(gy * static_cast<float>(p10));
    right = right > 255 ? 255 : right;
    const int result = half_up(fx * static_cast<float>(right)) + half_up(gx * static_cast<float>(left));
    return static_cast<unsigned char>(result > 255 ? 255 : result);
}

// The bilinear sample of pixel size N (1, 3 or 4) at the given taps.
template <int N>
inline void bilinear_pixel(const rotate_plane& source, const taps& t, unsigned char* out)
{
    const unsigned char* p00 = pixel_at(source, t.x0, t.y0);
    const unsigned char* p01 = pixel_at(source, t.x0, t.y1);
    const unsigned char* p10 = pixel_at(source, t.x1, t.y0);
    const unsigned char* p11 = pixel_at(source, t.x1, t.y1);
    for (int k = 0; k < N; ++k) {
        if constexpr (N == 3) {
            out[k] = blend_channel_terms(p00[k], p01[k], p10[k], p11[k], t.fx, t.fy);
        } else {
            out[k] = blend_channel(static_cast<float>(p00[k]), static_cast<float>(p01[k]),
                static_cast<float>(p10[k]), static_cast<float>(p11[k]), t.fx, t.fy);
        }
    }
}

// Result column x of a row (c * dy and s * dy given), one pixel on its own.
template <int N>
inline void scalar_pixel(const rotate_plane& source, const geometry& g, int x, float c_dy, float s_dy,
    bool bilinear, unsigned char* out)
{
    float sx;
    float sy;
    source_position(g, x, c_dy, s_dy, sx, sy);
    if (bilinear) {
        bilinear_pixel<N>(source, bilinear_taps(g, sx, sy), out);
    } else {
        const int i = clamp_index(round_to_int(sx), g.last_x);
        const int j = clamp_index(round_to_int(sy), g.last_y);
        std::memcpy(out, pixel_at(source, i, j), N);
    }
}

// Columns x..x2 of one row, one pixel at a time.
template <int N>
inline void scalar_pixels(const rotate_plane& source, const geometry& g, int x, int x2, float c_dy, float s_dy,
    bool bilinear, unsigned char* row)
{
    for (; x <= x2; ++x) {
        scalar_pixel<N>(source, g, x, c_dy, s_dy, bilinear, row + static_cast<std::ptrdiff_t>(x) * N);
    }
}

// The first column at which no full step of `group` pixels starts any more:
// steps start at x1 and run while they start below x2 / group * group and
// end inside the band.
inline int step_limit(int x2, int group)
{
    return (x2 / group) * group;
}

} // namespace rotate_common
} // namespace olv
