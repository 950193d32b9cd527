// AVX2 kernel of the rotation.
//
// This unit is compiled with the baseline flags like every other; AVX2 is
// switched on only for the region between the target pragmas below, which
// opens after the last #include. Everything in the region lives in
// olv::avx2_kernels (helpers in an unnamed namespace there). The one-pixel
// helpers of image_rotate_common.h are defined before the region and stay
// baseline; the compiler may inline them here. Nothing in this unit runs
// unless olv::simd_availability reports AVX2.
//
// The 1- and 4-byte kinds: eight result pixels per step. Positions, floors,
// weights and clamped indices in eight single-precision lanes; the source
// pixels fetched with 32-bit gathers (the 1-byte kind keeps the low byte of
// each gathered word, reading up to 3 bytes past its pixel); the blend in
// eight lanes (the 4-byte kinds one channel of eight pixels at a time); the
// eight results stored at once. The 3-byte kind goes one pixel at a time.
// The columns after the last step go one pixel at a time as well.
//
// Gathers take 32-bit byte offsets while every byte of the source lies within
// rotate_narrow_offset_limit of its start; larger sources are addressed with
// 64-bit offsets.

#include "olv/image/image_rotate_common.h"
#include "olv/image/image_rotate_kernels.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC takes the target from its pragma, clang from the attribute it applies
// to every function up to the matching pop.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace olv {
namespace avx2_kernels {

namespace {

using namespace rotate_common;

constexpr int group = 8;

// Source words through 32-bit offsets: row offset y * stride (one multiply
// per row index), plus the byte offset of the column.
struct narrow_fetch
{
    const int* base;
    __m256i stride;

    __m256i row(__m256i y) const { return _mm256_mullo_epi32(y, stride); }
    __m256i words(__m256i row_offset, __m256i column_bytes) const
    {
        return _mm256_i32gather_epi32(base, _mm256_add_epi32(row_offset, column_bytes), 1);
    }
};

// Source words through 64-bit offsets, for sources beyond 2 GiB.
struct wide_fetch
{
    const int* base;
    std::ptrdiff_t stride;

    __m256i row(__m256i y) const { return y; }
    __m256i words(__m256i y, __m256i column_bytes) const
    {
        alignas(32) int ys[group];
        alignas(32) int xs[group];
        alignas(32) long long offsets[group];
        _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
        _mm256_store_si256(reinterpret_cast<__m256i*>(xs), column_bytes);
        for (int k = 0; k < group; ++k) {
            offsets[k] = static_cast<long long>(ys[k]) * stride + xs[k];
        }
        const __m128i low
            = _mm256_i64gather_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets)), 1);
        const __m128i high
            = _mm256_i64gather_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets + 4)), 1);
        return _mm256_set_m128i(high, low);
    }
};

inline __m256i clamp_lanes(__m256i v, __m256i last)
{
    return _mm256_max_epi32(_mm256_min_epi32(v, last), _mm256_setzero_si256());
}

// (1 - fx)((1 - fy) p00 + fy p01) + fx((1 - fy) p10 + fy p11) per lane.
inline __m256 blend_lanes(__m256 p00, __m256 p01, __m256 p10, __m256 p11, __m256 fx, __m256 fy, __m256 gx,
    __m256 gy)
{
    const __m256 left = _mm256_add_ps(_mm256_mul_ps(gy, p00), _mm256_mul_ps(fy, p01));
    const __m256 right = _mm256_add_ps(_mm256_mul_ps(gy, p10), _mm256_mul_ps(fy, p11));
    return _mm256_add_ps(_mm256_mul_ps(gx, left), _mm256_mul_ps(fx, right));
}

// Eight ints, limited to 0..255, stored as eight bytes.
inline void store_bytes(__m256i r, unsigned char* out)
{
    const __m256i words = _mm256_packs_epi32(r, r);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i both = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), both);
}

// Channel k (byte k) of eight gathered 4-byte pixels as floats.
template <int K>
inline __m256 channel_of(__m256i words)
{
    __m256i v = K == 0 ? words : _mm256_srli_epi32(words, 8 * K);
    if (K != 3) {
        v = _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
    }
    return _mm256_cvtepi32_ps(v);
}

template <int K>
inline __m256i blend_channel_lanes(__m256i w00, __m256i w01, __m256i w10, __m256i w11, __m256 fx, __m256 fy,
    __m256 gx, __m256 gy)
{
    return _mm256_cvtps_epi32(blend_lanes(
        channel_of<K>(w00), channel_of<K>(w01), channel_of<K>(w10), channel_of<K>(w11), fx, fy, gx, gy));
}

template <int N, typename Fetch>
void nearest_step(const Fetch& fetch, __m256 sx, __m256 sy, __m256i last_x, __m256i last_y, unsigned char* out)
{
    const __m256i i = clamp_lanes(_mm256_cvtps_epi32(sx), last_x);
    const __m256i j = clamp_lanes(_mm256_cvtps_epi32(sy), last_y);
    const __m256i words = fetch.words(fetch.row(j), N == 4 ? _mm256_slli_epi32(i, 2) : i);
    if constexpr (N == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    } else {
        store_bytes(_mm256_and_si256(words, _mm256_set1_epi32(0xFF)), out);
    }
}

template <int N, typename Fetch>
void bilinear_step(const Fetch& fetch, __m256 sx, __m256 sy, __m256i last_x, __m256i last_y, unsigned char* out)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i one_index = _mm256_set1_epi32(1);
    const __m256 floor_x = _mm256_floor_ps(sx);
    const __m256 floor_y = _mm256_floor_ps(sy);
    const __m256 fx = _mm256_sub_ps(sx, floor_x);
    const __m256 fy = _mm256_sub_ps(sy, floor_y);
    const __m256 gx = _mm256_sub_ps(one, fx);
    const __m256 gy = _mm256_sub_ps(one, fy);
    const __m256i x0 = _mm256_cvttps_epi32(floor_x);
    const __m256i y0 = _mm256_cvttps_epi32(floor_y);
    __m256i c0 = clamp_lanes(x0, last_x);
    __m256i c1 = clamp_lanes(_mm256_add_epi32(x0, one_index), last_x);
    if constexpr (N == 4) {
        c0 = _mm256_slli_epi32(c0, 2);
        c1 = _mm256_slli_epi32(c1, 2);
    }
    const __m256i r0 = fetch.row(clamp_lanes(y0, last_y));
    const __m256i r1 = fetch.row(clamp_lanes(_mm256_add_epi32(y0, one_index), last_y));
    const __m256i w00 = fetch.words(r0, c0);
    const __m256i w01 = fetch.words(r1, c0);
    const __m256i w10 = fetch.words(r0, c1);
    const __m256i w11 = fetch.words(r1, c1);

    if constexpr (N == 1) {
        store_bytes(blend_channel_lanes<0>(w00, w01, w10, w11, fx, fy, gx, gy), out);
    } else {
        const __m256i b = blend_channel_lanes<0>(w00, w01, w10, w11, fx, fy, gx, gy);
        const __m256i g = blend_channel_lanes<1>(w00, w01, w10, w11, fx, fy, gx, gy);
        const __m256i r = blend_channel_lanes<2>(w00, w01, w10, w11, fx, fy, gx, gy);
        const __m256i a = blend_channel_lanes<3>(w00, w01, w10, w11, fx, fy, gx, gy);
        // Per 128-bit half (pixels 0-3, 4-7): bytes b0..b3 g0..g3 r0..r3
        // a0..a3, saturated to 0..255; then transposed to pixel order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, a));
        const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
            5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(bytes, order));
    }
}

template <int N, typename Fetch>
void rows(const rotate_plane& source, const rotate_plane& target, const Fetch& fetch, int x1, int y1, int x2, int y2,
    float s, float c, bool bilinear)
{
    const geometry g = make_geometry(source, s, c);
    const __m256 vc = _mm256_set1_ps(c);
    const __m256 vs = _mm256_set1_ps(s);
    const __m256 vcx = _mm256_set1_ps(g.cx);
    const __m256 vcy = _mm256_set1_ps(g.cy);
    const __m256i last_x = _mm256_set1_epi32(g.last_x);
    const __m256i last_y = _mm256_set1_epi32(g.last_y);
    const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int limit = step_limit(x2, group);

    for (int y = y1; y <= y2; ++y) {
        const float dy = static_cast<float>(y) - g.cy;
        const float c_dy = c * dy;
        const float s_dy = s * dy;
        const __m256 vc_dy = _mm256_set1_ps(c_dy);
        const __m256 vs_dy = _mm256_set1_ps(s_dy);
        unsigned char* row = row_of(target, y);
        int x = x1;
        for (; x < limit && x <= x2 - (group - 1); x += group) {
            const __m256 dx
                = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), offsets)), vcx);
            const __m256 sx = _mm256_add_ps(vcx, _mm256_add_ps(_mm256_mul_ps(vc, dx), vs_dy));
            const __m256 sy = _mm256_add_ps(vcy, _mm256_sub_ps(vc_dy, _mm256_mul_ps(vs, dx)));
            unsigned char* out = row + static_cast<std::ptrdiff_t>(x) * N;
            if (bilinear) {
                bilinear_step<N>(fetch, sx, sy, last_x, last_y, out);
            } else {
                nearest_step<N>(fetch, sx, sy, last_x, last_y, out);
            }
        }
        scalar_pixels<N>(source, g, x, x2, c_dy, s_dy, bilinear, row);
    }
}

template <int N>
void rows_of(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear, bool wide_offsets)
{
    if (wide_offsets) {
        const wide_fetch fetch{reinterpret_cast<const int*>(source.data), source.stride};
        rows<N>(source, target, fetch, x1, y1, x2, y2, s, c, bilinear);
    } else {
        const narrow_fetch fetch{
            reinterpret_cast<const int*>(source.data), _mm256_set1_epi32(static_cast<int>(source.stride))};
        rows<N>(source, target, fetch, x1, y1, x2, y2, s, c, bilinear);
    }
}

// The 3-byte kind: one pixel at a time.
void rows_three(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear)
{
    const geometry g = make_geometry(source, s, c);
    for (int y = y1; y <= y2; ++y) {
        const float dy = static_cast<float>(y) - g.cy;
        scalar_pixels<3>(source, g, x1, x2, c * dy, s * dy, bilinear, row_of(target, y));
    }
}

} // namespace

void rotate_rows(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear, bool wide_offsets)
{
    if (y2 < y1 || x2 < x1) {
        return;
    }
    switch (source.bytes_per_pixel) {
    case 1:
        rows_of<1>(source, target, x1, y1, x2, y2, s, c, bilinear, wide_offsets);
        break;
    case 3:
        rows_three(source, target, x1, y1, x2, y2, s, c, bilinear);
        break;
    case 4:
        rows_of<4>(source, target, x1, y1, x2, y2, s, c, bilinear, wide_offsets);
        break;
    default:
        break;
    }
}

} // namespace avx2_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
