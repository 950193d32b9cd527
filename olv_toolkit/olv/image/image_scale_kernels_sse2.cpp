// SSE2 kernels of the box average of scaled_bilinear's shrinking rule
// (x86-64 baseline).
//
// Horizontal pass, 4 channels: the four channels of a pixel are the four
// lanes of one vector; four rows advance together so that four independent
// chains of additions overlap. 1 channel: four rows in the four lanes.
// Vertical pass: 16 adjacent bytes of a row are 16 lanes (four vectors);
// every output row visits its source rows once per group of 16 lanes, so
// the few rows of one output stay in cache while the groups go by. Lanes
// beyond the last group of 16 take the scalar rule.
//
// Each lane performs exactly the scalar sequence of single-precision
// operations (products and sums in the same order, no fused multiply-add),
// so every path gives the same bytes.

#include "olv/image/image_scale_kernels.h"
#include "olv/image/image_scale_kernels_common.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olv {
namespace sse2_kernels {

#if defined(__SSE2__)

namespace {

using detail::box_output;
using detail::box_plan;

// Four bytes (the channels of one pixel) as four floats.
inline __m128 pixel_floats(const unsigned char* p)
{
    int v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, zero));
}

// sum * scale rounded half up (the sums are never negative) and truncated
// to 32-bit integers.
inline __m128i rounded(__m128 sum, __m128 scale, __m128 half)
{
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(sum, scale), half));
}

// Four 32-bit values saturated to bytes.
inline int packed_bytes(__m128i v)
{
    const __m128i w = _mm_packs_epi32(v, v);
    return _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
}

// R rows of 4-channel pixels.
template <int R>
void rows_argb(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    const box_plan& plan)
{
    const unsigned char* src[R];
    unsigned char* dst[R];
    for (int r = 0; r < R; ++r) {
        src[r] = in + static_cast<std::ptrdiff_t>(r) * in_pitch;
        dst[r] = out + static_cast<std::ptrdiff_t>(r) * out_pitch;
    }
    const __m128 scale = _mm_set1_ps(plan.scale);
    const __m128 half = _mm_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        __m128 s[R];
        if (e->head >= 0) {
            const __m128 w = _mm_set1_ps(e->head_weight);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->head) * 4;
            for (int r = 0; r < R; ++r) {
                s[r] = _mm_mul_ps(pixel_floats(src[r] + at), w);
            }
        } else {
            for (int r = 0; r < R; ++r) {
                s[r] = _mm_setzero_ps();
            }
        }
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(e->first + e->count) * 4;
        for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->first) * 4; at < end; at += 4) {
            for (int r = 0; r < R; ++r) {
                s[r] = _mm_add_ps(s[r], pixel_floats(src[r] + at));
            }
        }
        if (e->tail >= 0) {
            const __m128 w = _mm_set1_ps(e->tail_weight);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e->tail) * 4;
            for (int r = 0; r < R; ++r) {
                s[r] = _mm_add_ps(s[r], _mm_mul_ps(pixel_floats(src[r] + at), w));
            }
        }
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(j) * 4;
        for (int r = 0; r < R; ++r) {
            const int v = packed_bytes(rounded(s[r], scale, half));
            std::memcpy(dst[r] + o, &v, 4);
        }
    }
}

// Sample `at` of four rows (1 channel) as four floats.
inline __m128 gathered(const unsigned char* const* src, std::ptrdiff_t at)
{
    return _mm_cvtepi32_ps(_mm_setr_epi32(src[0][at], src[1][at], src[2][at], src[3][at]));
}

// Four rows of 1-channel pixels, one row per lane.
void rows_w8_x4(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    const box_plan& plan)
{
    const unsigned char* src[4];
    unsigned char* dst[4];
    for (int r = 0; r < 4; ++r) {
        src[r] = in + static_cast<std::ptrdiff_t>(r) * in_pitch;
        dst[r] = out + static_cast<std::ptrdiff_t>(r) * out_pitch;
    }
    const __m128 scale = _mm_set1_ps(plan.scale);
    const __m128 half = _mm_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        __m128 s = _mm_setzero_ps();
        if (e->head >= 0) {
            s = _mm_mul_ps(gathered(src, e->head), _mm_set1_ps(e->head_weight));
        }
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(e->first) + e->count;
        for (std::ptrdiff_t at = e->first; at < end; ++at) {
            s = _mm_add_ps(s, gathered(src, at));
        }
        if (e->tail >= 0) {
            s = _mm_add_ps(s, _mm_mul_ps(gathered(src, e->tail), _mm_set1_ps(e->tail_weight)));
        }
        const int v = packed_bytes(rounded(s, scale, half));
        for (int r = 0; r < 4; ++r) {
            dst[r][j] = static_cast<unsigned char>(static_cast<unsigned>(v) >> (8 * r));
        }
    }
}

// Adds 16 bytes to four sums (lanes 0-3, 4-7, 8-11, 12-15).
inline void add16(__m128* s, const unsigned char* p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    s[0] = _mm_add_ps(s[0], _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    s[1] = _mm_add_ps(s[1], _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    s[2] = _mm_add_ps(s[2], _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    s[3] = _mm_add_ps(s[3], _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
}

// 16 bytes times w as four vectors of products.
inline void weighted16(__m128* q, const unsigned char* p, __m128 w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    q[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), w);
    q[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), w);
    q[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), w);
    q[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), w);
}

} // namespace

void shrink_box_rows(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    int rows, int channels, const detail::box_plan& plan)
{
    int y = 0;
    if (channels == 4) {
        for (; y + 4 <= rows; y += 4) {
            rows_argb<4>(in + static_cast<std::ptrdiff_t>(y) * in_pitch, in_pitch,
                out + static_cast<std::ptrdiff_t>(y) * out_pitch, out_pitch, plan);
        }
        for (; y < rows; ++y) {
            rows_argb<1>(in + static_cast<std::ptrdiff_t>(y) * in_pitch, in_pitch,
                out + static_cast<std::ptrdiff_t>(y) * out_pitch, out_pitch, plan);
        }
        return;
    }
    for (; y + 4 <= rows; y += 4) {
        rows_w8_x4(in + static_cast<std::ptrdiff_t>(y) * in_pitch, in_pitch,
            out + static_cast<std::ptrdiff_t>(y) * out_pitch, out_pitch, plan);
    }
    for (; y < rows; ++y) {
        const unsigned char* i = in + static_cast<std::ptrdiff_t>(y) * in_pitch;
        unsigned char* o = out + static_cast<std::ptrdiff_t>(y) * out_pitch;
        for (int c = 0; c < channels; ++c) {
            detail::box_line(i + c, channels, o + c, channels, plan);
        }
    }
}

void shrink_box_columns(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out,
    std::ptrdiff_t out_pitch, int lanes, const detail::box_plan& plan)
{
    const __m128 scale = _mm_set1_ps(plan.scale);
    const __m128 half = _mm_set1_ps(0.49999997f);
    const box_output* e = plan.outputs.data();
    for (int j = 0; j < plan.m; ++j, ++e) {
        unsigned char* o = out + static_cast<std::ptrdiff_t>(j) * out_pitch;
        const unsigned char* head = e->head >= 0 ? in + static_cast<std::ptrdiff_t>(e->head) * in_pitch : nullptr;
        const unsigned char* first = in + static_cast<std::ptrdiff_t>(e->first) * in_pitch;
        const unsigned char* tail = e->tail >= 0 ? in + static_cast<std::ptrdiff_t>(e->tail) * in_pitch : nullptr;
        const __m128 head_weight = _mm_set1_ps(e->head_weight);
        const __m128 tail_weight = _mm_set1_ps(e->tail_weight);
        int l = 0;
        for (; l + 16 <= lanes; l += 16) {
            __m128 s[4];
            if (head != nullptr) {
                weighted16(s, head + l, head_weight);
            } else {
                s[0] = s[1] = s[2] = s[3] = _mm_setzero_ps();
            }
            const unsigned char* p = first + l;
            for (int i = 0; i < e->count; ++i, p += in_pitch) {
                add16(s, p);
            }
            if (tail != nullptr) {
                __m128 q[4];
                weighted16(q, tail + l, tail_weight);
                for (int k = 0; k < 4; ++k) {
                    s[k] = _mm_add_ps(s[k], q[k]);
                }
            }
            const __m128i a = _mm_packs_epi32(rounded(s[0], scale, half), rounded(s[1], scale, half));
            const __m128i b = _mm_packs_epi32(rounded(s[2], scale, half), rounded(s[3], scale, half));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + l), _mm_packus_epi16(a, b));
        }
        for (; l < lanes; ++l) {
            o[l] = detail::box_output_at(in + l, in_pitch, *e, plan.scale);
        }
    }
}

#else // no SSE2: the scalar rule

void shrink_box_rows(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    int rows, int channels, const detail::box_plan& plan)
{
    for (int y = 0; y < rows; ++y) {
        const unsigned char* i = in + static_cast<std::ptrdiff_t>(y) * in_pitch;
        unsigned char* o = out + static_cast<std::ptrdiff_t>(y) * out_pitch;
        for (int c = 0; c < channels; ++c) {
            detail::box_line(i + c, channels, o + c, channels, plan);
        }
    }
}

void shrink_box_columns(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out,
    std::ptrdiff_t out_pitch, int lanes, const detail::box_plan& plan)
{
    for (int l = 0; l < lanes; ++l) {
        detail::box_line(in + l, in_pitch, out + l, out_pitch, plan);
    }
}

#endif

} // namespace sse2_kernels
} // namespace olv
