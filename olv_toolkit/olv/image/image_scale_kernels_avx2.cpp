// AVX2 kernels of the box average of scaled_bilinear's shrinking rule.
//
// Compiled with the baseline flags like every other unit; AVX2 is switched
// on only between the target pragmas below, after the last #include.
// Everything in the region lives in olv::avx2_kernels (helpers in an unnamed
// namespace there), so no shared inline or template function is emitted
// with AVX2 instructions. Nothing here runs unless olv::simd_availability
// reports AVX2.
//
// Horizontal pass, 4 channels: one vector holds one pixel of two rows (the
// four channels of row y in the low half, of row y + 1 in the high half);
// eight rows advance together. 1 channel: eight rows in the eight lanes.
// Vertical pass: 32 adjacent bytes of a row are 32 lanes (four vectors),
// then groups of 8, then the scalar rule for the last few lanes.
//
// The 8-bit enlarging rule's row blend: 32 result pixels per step, the same
// exact integer steps as the SSE2 blend in image_scale.cpp.
//
// Each lane performs exactly the scalar sequence of single-precision
// operations (no fused multiply-add: the target is "avx2" alone and the
// products and sums are separate instructions), so every path gives the
// same bytes as the SSE2 kernels and the scalar rule.

#include "olv/image/image_scale_kernels.h"
#include "olv/image/image_scale_kernels_common.h"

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

using detail::box_output;
using detail::box_plan;

inline int load32(const unsigned char* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// The pixel (four channels) at p0 and the one at p1 as eight floats.
inline __m256 pair_floats(const unsigned char* p0, const unsigned char* p1)
{
    const __m128i x = _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(p0)), _mm_cvtsi32_si128(load32(p1)));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x));
}

inline __m128 pixel_floats(const unsigned char* p)
{
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(load32(p))));
}

inline __m256i rounded(__m256 sum, __m256 scale, __m256 half)
{
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(sum, scale), half));
}

// P pairs of rows (2P rows) of 4-channel pixels.
template <int P>
void rows_argb(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    const box_plan& plan)
{
    const unsigned char* src[2 * P];
    unsigned char* dst[2 * P];
    for (int r = 0; r < 2 * P; ++r) {
        src[r] = in + static_cast<std::ptrdiff_t>(r) * in_pitch;
        dst[r] = out + static_cast<std::ptrdiff_t>(r) * out_pitch;
    }
    const __m256 scale = _mm256_set1_ps(plan.scale);
    const __m256 half = _mm256_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        __m256 s[P];
        if (e->head >= 0) {
            const __m256 w = _mm256_set1_ps(e->head_weight);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->head) * 4;
            for (int p = 0; p < P; ++p) {
                s[p] = _mm256_mul_ps(pair_floats(src[2 * p] + at, src[2 * p + 1] + at), w);
            }
        } else {
            for (int p = 0; p < P; ++p) {
                s[p] = _mm256_setzero_ps();
            }
        }
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(e->first + e->count) * 4;
        for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->first) * 4; at < end; at += 4) {
            for (int p = 0; p < P; ++p) {
                s[p] = _mm256_add_ps(s[p], pair_floats(src[2 * p] + at, src[2 * p + 1] + at));
            }
        }
        if (e->tail >= 0) {
            const __m256 w = _mm256_set1_ps(e->tail_weight);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->tail) * 4;
            for (int p = 0; p < P; ++p) {
                s[p] = _mm256_add_ps(s[p], _mm256_mul_ps(pair_floats(src[2 * p] + at, src[2 * p + 1] + at), w));
            }
        }
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(j) * 4;
        for (int p = 0; p < P; ++p) {
            const __m256i v = rounded(s[p], scale, half);
            const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            const __m128i b = _mm_packus_epi16(w, w);
            const int first = _mm_cvtsi128_si32(b);
            const int second = _mm_extract_epi32(b, 1);
            std::memcpy(dst[2 * p] + o, &first, 4);
            std::memcpy(dst[2 * p + 1] + o, &second, 4);
        }
    }
}

// One row of 4-channel pixels.
void row_argb(const unsigned char* in, unsigned char* out, const box_plan& plan)
{
    const __m128 scale = _mm_set1_ps(plan.scale);
    const __m128 half = _mm_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        __m128 s = _mm_setzero_ps();
        if (e->head >= 0) {
            s = _mm_mul_ps(pixel_floats(in + static_cast<std::ptrdiff_t>(e->head) * 4), _mm_set1_ps(e->head_weight));
        }
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(e->first + e->count) * 4;
        for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->first) * 4; at < end; at += 4) {
            s = _mm_add_ps(s, pixel_floats(in + at));
        }
        if (e->tail >= 0) {
            s = _mm_add_ps(s, _mm_mul_ps(pixel_floats(in + static_cast<std::ptrdiff_t>(e->tail) * 4),
                                  _mm_set1_ps(e->tail_weight)));
        }
        const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(s, scale), half));
        const __m128i w = _mm_packs_epi32(v, v);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(out + static_cast<std::ptrdiff_t>(j) * 4, &bytes, 4);
    }
}

// Sample `at` of eight rows (1 channel) as eight floats.
inline __m256 gathered(const unsigned char* const* src, std::ptrdiff_t at)
{
    return _mm256_cvtepi32_ps(_mm256_setr_epi32(
        src[0][at], src[1][at], src[2][at], src[3][at], src[4][at], src[5][at], src[6][at], src[7][at]));
}

// Eight rows of 1-channel pixels, one row per lane.
void rows_w8_x8(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    const box_plan& plan)
{
    const unsigned char* src[8];
    unsigned char* dst[8];
    for (int r = 0; r < 8; ++r) {
        src[r] = in + static_cast<std::ptrdiff_t>(r) * in_pitch;
        dst[r] = out + static_cast<std::ptrdiff_t>(r) * out_pitch;
    }
    const __m256 scale = _mm256_set1_ps(plan.scale);
    const __m256 half = _mm256_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        __m256 s = _mm256_setzero_ps();
        if (e->head >= 0) {
            s = _mm256_mul_ps(gathered(src, e->head), _mm256_set1_ps(e->head_weight));
        }
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(e->first) + e->count;
        for (std::ptrdiff_t at = e->first; at < end; ++at) {
            s = _mm256_add_ps(s, gathered(src, at));
        }
        if (e->tail >= 0) {
            s = _mm256_add_ps(s, _mm256_mul_ps(gathered(src, e->tail), _mm256_set1_ps(e->tail_weight)));
        }
        const __m256i v = rounded(s, scale, half);
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        const std::uint64_t bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(w, w)));
        for (int r = 0; r < 8; ++r) {
            dst[r][j] = static_cast<unsigned char>(bytes >> (8 * r));
        }
    }
}

// 8 bytes as eight floats.
inline __m256 floats8(const unsigned char* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

} // namespace

void shrink_box_rows(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    int rows, int channels, const detail::box_plan& plan)
{
    auto in_row = [&](int y) { return in + static_cast<std::ptrdiff_t>(y) * in_pitch; };
    auto out_row = [&](int y) { return out + static_cast<std::ptrdiff_t>(y) * out_pitch; };
    int y = 0;
    if (channels == 4) {
        for (; y + 8 <= rows; y += 8) {
            rows_argb<4>(in_row(y), in_pitch, out_row(y), out_pitch, plan);
        }
        for (; y + 2 <= rows; y += 2) {
            rows_argb<1>(in_row(y), in_pitch, out_row(y), out_pitch, plan);
        }
        for (; y < rows; ++y) {
            row_argb(in_row(y), out_row(y), plan);
        }
        return;
    }
    for (; y + 8 <= rows; y += 8) {
        rows_w8_x8(in_row(y), in_pitch, out_row(y), out_pitch, plan);
    }
    for (; y < rows; ++y) {
        for (int c = 0; c < channels; ++c) {
            detail::box_line(in_row(y) + c, channels, out_row(y) + c, channels, plan);
        }
    }
}

void shrink_box_columns(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out,
    std::ptrdiff_t out_pitch, int lanes, const detail::box_plan& plan)
{
    const __m256 scale = _mm256_set1_ps(plan.scale);
    const __m256 half = _mm256_set1_ps(0.49999997f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        unsigned char* o = out + static_cast<std::ptrdiff_t>(j) * out_pitch;
        const unsigned char* head = e->head >= 0 ? in + static_cast<std::ptrdiff_t>(e->head) * in_pitch : nullptr;
        const unsigned char* first = in + static_cast<std::ptrdiff_t>(e->first) * in_pitch;
        const unsigned char* tail = e->tail >= 0 ? in + static_cast<std::ptrdiff_t>(e->tail) * in_pitch : nullptr;
        const __m256 head_weight = _mm256_set1_ps(e->head_weight);
        const __m256 tail_weight = _mm256_set1_ps(e->tail_weight);
        int l = 0;
        for (; l + 32 <= lanes; l += 32) {
            __m256 s[4];
            for (int k = 0; k < 4; ++k) {
                s[k] = head != nullptr ? _mm256_mul_ps(floats8(head + l + 8 * k), head_weight) : _mm256_setzero_ps();
            }
            const unsigned char* p = first + l;
            for (int i = 0; i < e->count; ++i, p += in_pitch) {
                for (int k = 0; k < 4; ++k) {
                    s[k] = _mm256_add_ps(s[k], floats8(p + 8 * k));
                }
            }
            if (tail != nullptr) {
                for (int k = 0; k < 4; ++k) {
                    s[k] = _mm256_add_ps(s[k], _mm256_mul_ps(floats8(tail + l + 8 * k), tail_weight));
                }
            }
            // In-lane packing leaves the groups of four interleaved; the
            // permutation restores memory order.
            const __m256i a = _mm256_packs_epi32(rounded(s[0], scale, half), rounded(s[1], scale, half));
            const __m256i b = _mm256_packs_epi32(rounded(s[2], scale, half), rounded(s[3], scale, half));
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + l), bytes);
        }
        for (; l + 8 <= lanes; l += 8) {
            __m256 s = head != nullptr ? _mm256_mul_ps(floats8(head + l), head_weight) : _mm256_setzero_ps();
            const unsigned char* p = first + l;
            for (int i = 0; i < e->count; ++i, p += in_pitch) {
                s = _mm256_add_ps(s, floats8(p));
            }
            if (tail != nullptr) {
                s = _mm256_add_ps(s, _mm256_mul_ps(floats8(tail + l), tail_weight));
            }
            const __m256i v = rounded(s, scale, half);
            const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + l), _mm_packus_epi16(w, w));
        }
        for (; l < lanes; ++l) {
            o[l] = detail::box_output_at(in + l, in_pitch, *e, plan.scale);
        }
    }
}

int enlarge8_blend_row(const std::int16_t* top, const std::int16_t* diff, int fy, const std::int16_t* weights,
    int width, unsigned char* out)
{
    const __m256i wy = _mm256_set1_epi16(static_cast<short>(2 * fy));
    // Eight result pixels from 16 values at i: the vertical blend
    // t + floor((b - t) fy / 256) (the high half of (b - t) * 128 * 2 fy),
    // then the horizontal multiply-add with the column weights, div 256.
    auto pixels8 = [&](std::ptrdiff_t i) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
        if (fy != 0) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(diff + i));
            v = _mm256_add_epi16(v, _mm256_mulhi_epi16(d, wy));
        }
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
        return _mm256_srli_epi32(_mm256_madd_epi16(v, w), 8);
    };
    // The packs work per 128-bit half: the bytes come out as groups of four
    // pixels in the order 0 2 4 6 1 3 5 7 (group k = pixels 4k .. 4k + 3).
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * 2;
        const __m256i a = _mm256_packs_epi32(pixels8(i), pixels8(i + 16));
        const __m256i b = _mm256_packs_epi32(pixels8(i + 32), pixels8(i + 48));
        const __m256i r = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), r);
    }
    return x;
}

} // namespace avx2_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
