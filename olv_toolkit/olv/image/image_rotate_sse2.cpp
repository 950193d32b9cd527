// SSE2 kernel of the rotation (x86-64 baseline: SSE2 instructions only).
//
// Four result pixels per step: their source positions, floors, weights and
// indices are computed in four single-precision lanes.
//
// While every byte of the source lies within rotate_narrow_offset_limit of
// its start, the byte offsets of the four pixels are computed in the lanes
// as well. Nearest neighbour then fetches the four pixels through them and
// stores them at once. Bilinear steps whose four samples lie wholly inside
// the source (no index clamped) fetch each pixel's left and right
// neighbours with one load per source row: the 1-byte kind as 16-bit words
// blended in four lanes, the 4-byte kind as 8-byte pairs blended channel by
// channel in four lanes, the four results packed and stored together. Other
// steps fetch their clamped neighbours one by one; the 3-byte kind blends
// each pixel with per-term rounding. The columns after the last step are
// done one pixel at a time. Every lane computes exactly what
// rotate_common's one-pixel path computes.

#include "olv/image/image_rotate_common.h"
#include "olv/image/image_rotate_kernels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {
namespace sse2_kernels {

namespace {

using namespace rotate_common;

constexpr int group = 4;

// Each lane clamped into 0..last (SSE2 has no 32-bit minimum or maximum).
inline __m128i clamp_lanes(__m128i v, __m128i last)
{
    const __m128i above = _mm_cmpgt_epi32(v, last);
    v = _mm_or_si128(_mm_and_si128(above, last), _mm_andnot_si128(above, v));
    const __m128i below = _mm_cmplt_epi32(v, _mm_setzero_si128());
    return _mm_andnot_si128(below, v);
}

// floor per lane (SSE2 has no floor rounding): truncate, then step down
// where the truncation went up. Returns the ints; `floored` gets them as
// floats.
inline __m128i floor_lanes(__m128 v, __m128& floored)
{
    __m128i t = _mm_cvttps_epi32(v);
    const __m128 up = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), v);
    t = _mm_add_epi32(t, _mm_castps_si128(up));
    floored = _mm_cvtepi32_ps(t);
    return t;
}

// (1 - fx)((1 - fy) p00 + fy p01) + fx((1 - fy) p10 + fy p11) per lane.
inline __m128 blend_lanes(__m128 p00, __m128 p01, __m128 p10, __m128 p11, __m128 fx, __m128 fy)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(one, fx);
    const __m128 gy = _mm_sub_ps(one, fy);
    const __m128 left = _mm_add_ps(_mm_mul_ps(gy, p00), _mm_mul_ps(fy, p01));
    const __m128 right = _mm_add_ps(_mm_mul_ps(gy, p10), _mm_mul_ps(fy, p11));
    return _mm_add_ps(_mm_mul_ps(gx, left), _mm_mul_ps(fx, right));
}

// Four lanes rounded (halves to even), limited to 0..255 and stored as four
// bytes.
inline void store_bytes(__m128 v, unsigned char* out)
{
    const __m128i r = _mm_cvtps_epi32(v);
    const __m128i words = _mm_packs_epi32(r, r);
    const __m128i bytes = _mm_packus_epi16(words, words);
    const std::uint32_t value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &value, 4);
}

// The four channels of a 4-byte pixel as floats.
inline __m128 channels_of(const unsigned char* pixel)
{
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(value));
    v = _mm_unpacklo_epi8(v, zero);
    v = _mm_unpacklo_epi16(v, zero);
    return _mm_cvtepi32_ps(v);
}

// Byte offsets y * stride + x * N of four lanes, for 0 <= x, y and offsets
// below 2^31.
template <int N>
inline __m128i offsets_of(__m128i x, __m128i y, __m128i stride)
{
    const __m128i even = _mm_mul_epu32(y, stride);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), stride);
    const __m128i rows = _mm_unpacklo_epi32(
        _mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_add_epi32(rows, N == 4 ? _mm_slli_epi32(x, 2) : x);
}

inline int word_at(const unsigned char* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline int dword_at(const unsigned char* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// True when all four lanes satisfy 0 <= v < last (so v + 1 <= last too).
inline bool inside_lanes(__m128i v, __m128i last)
{
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(-1)), _mm_cmplt_epi32(v, last));
    return _mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF;
}

// Lane K of v in every lane.
template <int K>
inline __m128 lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}

// The bilinear sample of one 4-byte pixel whose left and right neighbours
// are the 8 bytes at top and at bottom, rounded to ints.
template <int K>
inline __m128i pair_pixel(const unsigned char* top, const unsigned char* bottom, __m128 fx, __m128 fy)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
    const __m128 p00 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(t, zero));
    const __m128 p10 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(t, zero));
    const __m128 p01 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero));
    const __m128 p11 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(b, zero));
    return _mm_cvtps_epi32(blend_lanes(p00, p01, p10, p11, lane<K>(fx), lane<K>(fy)));
}

// A bilinear step whose samples all lie inside the source: offsets are the
// byte offsets of the top-left neighbours.
template <int N>
void inside_step(const unsigned char* base, std::ptrdiff_t stride, __m128i offsets, __m128 fx, __m128 fy,
    unsigned char* out)
{
    alignas(16) int at[group];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), offsets);
    const unsigned char* p0 = base + at[0];
    const unsigned char* p1 = base + at[1];
    const unsigned char* p2 = base + at[2];
    const unsigned char* p3 = base + at[3];
    if constexpr (N == 1) {
        // Words: low byte the left neighbour, high byte the right one; top
        // row in 16-bit lanes 0-3, bottom row in lanes 4-7.
        __m128i w = _mm_cvtsi32_si128(word_at(p0));
        w = _mm_insert_epi16(w, word_at(p1), 1);
        w = _mm_insert_epi16(w, word_at(p2), 2);
        w = _mm_insert_epi16(w, word_at(p3), 3);
        w = _mm_insert_epi16(w, word_at(p0 + stride), 4);
        w = _mm_insert_epi16(w, word_at(p1 + stride), 5);
        w = _mm_insert_epi16(w, word_at(p2 + stride), 6);
        w = _mm_insert_epi16(w, word_at(p3 + stride), 7);
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128i top = _mm_unpacklo_epi16(w, zero);
        const __m128i bottom = _mm_unpackhi_epi16(w, zero);
        const __m128 p00 = _mm_cvtepi32_ps(_mm_and_si128(top, low));
        const __m128 p10 = _mm_cvtepi32_ps(_mm_srli_epi32(top, 8));
        const __m128 p01 = _mm_cvtepi32_ps(_mm_and_si128(bottom, low));
        const __m128 p11 = _mm_cvtepi32_ps(_mm_srli_epi32(bottom, 8));
        store_bytes(blend_lanes(p00, p01, p10, p11, fx, fy), out);
    } else {
        const __m128i r0 = pair_pixel<0>(p0, p0 + stride, fx, fy);
        const __m128i r1 = pair_pixel<1>(p1, p1 + stride, fx, fy);
        const __m128i r2 = pair_pixel<2>(p2, p2 + stride, fx, fy);
        const __m128i r3 = pair_pixel<3>(p3, p3 + stride, fx, fy);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    }
}

// Nearest neighbour through byte offsets (1- and 4-byte kinds).
template <int N>
void nearest_offsets_step(const unsigned char* base, __m128i offsets, unsigned char* out)
{
    alignas(16) int at[group];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), offsets);
    if constexpr (N == 1) {
        const std::uint32_t value = static_cast<std::uint32_t>(base[at[0]]) |
                                    static_cast<std::uint32_t>(base[at[1]]) << 8 |
                                    static_cast<std::uint32_t>(base[at[2]]) << 16 |
                                    static_cast<std::uint32_t>(base[at[3]]) << 24;
        std::memcpy(out, &value, 4);
    } else {
        const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(dword_at(base + at[0])),
            _mm_cvtsi32_si128(dword_at(base + at[1])));
        const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(dword_at(base + at[2])),
            _mm_cvtsi32_si128(dword_at(base + at[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(a, b));
    }
}

struct step_lanes
{
    alignas(16) int x0[group];
    alignas(16) int x1[group];
    alignas(16) int y0[group];
    alignas(16) int y1[group];
    alignas(16) float fx[group];
    alignas(16) float fy[group];
};

template <int N>
void nearest_step(const rotate_plane& source, __m128 sx, __m128 sy, __m128i last_x, __m128i last_y, bool narrow,
    __m128i stride, unsigned char* out)
{
    if constexpr (N != 3) {
        if (narrow) {
            const __m128i i = clamp_lanes(_mm_cvtps_epi32(sx), last_x);
            const __m128i j = clamp_lanes(_mm_cvtps_epi32(sy), last_y);
            nearest_offsets_step<N>(source.data, offsets_of<N>(i, j, stride), out);
            return;
        }
    }
    alignas(16) int is[group];
    alignas(16) int js[group];
    _mm_store_si128(reinterpret_cast<__m128i*>(is), clamp_lanes(_mm_cvtps_epi32(sx), last_x));
    _mm_store_si128(reinterpret_cast<__m128i*>(js), clamp_lanes(_mm_cvtps_epi32(sy), last_y));
    for (int k = 0; k < group; ++k) {
        std::memcpy(out + k * N, pixel_at(source, is[k], js[k]), N);
    }
}

// narrow: the source's byte offsets fit the lanes (the 1- and 4-byte kinds
// only); stride is then the row stride in every lane.
template <int N>
void bilinear_step(const rotate_plane& source, __m128 sx, __m128 sy, __m128i last_x, __m128i last_y, bool narrow,
    __m128i stride, unsigned char* out)
{
    const __m128i one = _mm_set1_epi32(1);
    __m128 floor_x;
    __m128 floor_y;
    const __m128i x0 = floor_lanes(sx, floor_x);
    const __m128i y0 = floor_lanes(sy, floor_y);
    const __m128 fx = _mm_sub_ps(sx, floor_x);
    const __m128 fy = _mm_sub_ps(sy, floor_y);
    if constexpr (N != 3) {
        if (narrow && inside_lanes(x0, last_x) && inside_lanes(y0, last_y)) {
            inside_step<N>(source.data, source.stride, offsets_of<N>(x0, y0, stride), fx, fy, out);
            return;
        }
    }

    step_lanes lanes;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.x0), clamp_lanes(x0, last_x));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.x1), clamp_lanes(_mm_add_epi32(x0, one), last_x));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.y0), clamp_lanes(y0, last_y));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.y1), clamp_lanes(_mm_add_epi32(y0, one), last_y));

    if constexpr (N == 1) {
        alignas(16) int p00[group];
        alignas(16) int p01[group];
        alignas(16) int p10[group];
        alignas(16) int p11[group];
        for (int k = 0; k < group; ++k) {
            const unsigned char* row0 = row_of(source, lanes.y0[k]);
            const unsigned char* row1 = row_of(source, lanes.y1[k]);
            p00[k] = row0[lanes.x0[k]];
            p01[k] = row1[lanes.x0[k]];
            p10[k] = row0[lanes.x1[k]];
            p11[k] = row1[lanes.x1[k]];
        }
        const auto load = [](const int* p) {
            return _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
        };
        store_bytes(blend_lanes(load(p00), load(p01), load(p10), load(p11), fx, fy), out);
    } else {
        _mm_store_ps(lanes.fx, fx);
        _mm_store_ps(lanes.fy, fy);
        for (int k = 0; k < group; ++k) {
            if constexpr (N == 4) {
                const __m128 p00 = channels_of(pixel_at(source, lanes.x0[k], lanes.y0[k]));
                const __m128 p01 = channels_of(pixel_at(source, lanes.x0[k], lanes.y1[k]));
                const __m128 p10 = channels_of(pixel_at(source, lanes.x1[k], lanes.y0[k]));
                const __m128 p11 = channels_of(pixel_at(source, lanes.x1[k], lanes.y1[k]));
                store_bytes(blend_lanes(p00, p01, p10, p11, _mm_set1_ps(lanes.fx[k]), _mm_set1_ps(lanes.fy[k])),
                    out + k * 4);
            } else {
                const taps t{lanes.x0[k], lanes.x1[k], lanes.y0[k], lanes.y1[k], lanes.fx[k], lanes.fy[k]};
                bilinear_pixel<N>(source, t, out + k * N);
            }
        }
    }
}

template <int N>
void rows(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s, float c,
    bool bilinear)
{
    const geometry g = make_geometry(source, s, c);
    const __m128 vc = _mm_set1_ps(c);
    const __m128 vs = _mm_set1_ps(s);
    const __m128 vcx = _mm_set1_ps(g.cx);
    const __m128 vcy = _mm_set1_ps(g.cy);
    const __m128i last_x = _mm_set1_epi32(g.last_x);
    const __m128i last_y = _mm_set1_epi32(g.last_y);
    const __m128i offsets = _mm_setr_epi32(0, 1, 2, 3);
    const int limit = step_limit(x2, group);
    // Lane offsets need a positive stride that, like every offset, fits
    // in 31 bits.
    const bool narrow = source.stride > 0 && source.stride <= rotate_narrow_offset_limit &&
                        !rotate_needs_wide_offsets(source);
    const __m128i stride = _mm_set1_epi32(narrow ? static_cast<int>(source.stride) : 0);

    for (int y = y1; y <= y2; ++y) {
        const float dy = static_cast<float>(y) - g.cy;
        const float c_dy = c * dy;
        const float s_dy = s * dy;
        const __m128 vc_dy = _mm_set1_ps(c_dy);
        const __m128 vs_dy = _mm_set1_ps(s_dy);
        unsigned char* row = row_of(target, y);
        int x = x1;
        for (; x < limit && x <= x2 - (group - 1); x += group) {
            const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), offsets)), vcx);
            const __m128 sx = _mm_add_ps(vcx, _mm_add_ps(_mm_mul_ps(vc, dx), vs_dy));
            const __m128 sy = _mm_add_ps(vcy, _mm_sub_ps(vc_dy, _mm_mul_ps(vs, dx)));
            unsigned char* out = row + static_cast<std::ptrdiff_t>(x) * N;
            if (bilinear) {
                bilinear_step<N>(source, sx, sy, last_x, last_y, narrow, stride, out);
            } else {
                nearest_step<N>(source, sx, sy, last_x, last_y, narrow, stride, out);
            }
        }
        scalar_pixels<N>(source, g, x, x2, c_dy, s_dy, bilinear, row);
    }
}

} // namespace

void rotate_rows(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear)
{
    if (y2 < y1 || x2 < x1) {
        return;
    }
    switch (source.bytes_per_pixel) {
    case 1:
        rows<1>(source, target, x1, y1, x2, y2, s, c, bilinear);
        break;
    case 3:
        rows<3>(source, target, x1, y1, x2, y2, s, c, bilinear);
        break;
    case 4:
        rows<4>(source, target, x1, y1, x2, y2, s, c, bilinear);
        break;
    default:
        break;
    }
}

} // namespace sse2_kernels
} // namespace olv
