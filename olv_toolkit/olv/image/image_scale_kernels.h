#pragma once

// Kernels of the shrinking rule of scaled_bilinear (the two passes of the
// exact box average, see image_scale.h) over raw byte rows.
//
// The one-dimensional box average of n samples into m outputs is planned
// once per call (make_box_plan, on the calling thread): for every output the
// sample whose rest starts its sum, the run of whole samples and the split
// sample that ends it, with their single-precision weights. Every kernel
// adds the same products in the same order as the step-by-step rule, one
// IEEE single-precision operation per step, so the vector kernels give the
// rule's results bit for bit whatever the lane grouping.
//
// The kernels exist in olv::sse2_kernels (image_scale_kernels_sse2.cpp,
// x86-64 baseline) and in olv::avx2_kernels (image_scale_kernels_avx2.cpp,
// compiled for AVX2 inside a target pragma region); image_scale.cpp picks
// one from olv::simd_availability. They never touch an image object or a
// band runner, never allocate and never throw. This header holds plain data
// and declarations only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olv {
namespace detail {

// One output of the box average: sum = head sample * head_weight (or 0 when
// head < 0), then + each whole sample first .. first + count - 1 in order,
// then + tail sample * tail_weight (when tail >= 0); output = the sum * scale
// rounded half away from zero and limited to 0 .. 255.
struct box_output
{
    int head = -1;
    float head_weight = 0.0f;
    int first = 0;
    int count = 0;
    int tail = -1;
    float tail_weight = 0.0f;
};

struct box_plan
{
    int n = 0;          // samples
    int m = 0;          // outputs
    float scale = 0.0f; // m / n in single precision
    std::vector<box_output> outputs;
};

// The plan of n samples into m outputs (n, m >= 1). Every sample index lies
// in 0 .. n - 1.
box_plan make_box_plan(int n, int m);

// Horizontal pass: `rows` rows of plan.n pixels of `channels` (1 or 4)
// interleaved bytes at in + y * in_pitch become rows of plan.m pixels at
// out + y * out_pitch (each channel averaged alone).
//
// Vertical pass: `lanes` adjacent bytes of plan.n rows at in + r * in_pitch
// become the same lanes of plan.m rows at out + j * out_pitch (each lane
// averaged alone). Exactly those bytes are read and written.
//
// Rows given to one call must not overlap the output.
} // namespace detail

namespace sse2_kernels {
void shrink_box_rows(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    int rows, int channels, const detail::box_plan& plan);
void shrink_box_columns(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out,
    std::ptrdiff_t out_pitch, int lanes, const detail::box_plan& plan);
} // namespace sse2_kernels

namespace avx2_kernels {
// One result row of the 8-bit enlarging rule (image_scale.cpp), columns
// [0, returned) in steps of 32: top holds each result column's source pair
// (left, right) of the upper source row as 16-bit values, diff the pairs'
// (lower - upper) * 128 (read only when fy is not 0), weights each column's
// (256 - fx, fx). Stops before the first step that would pass `width`; the
// caller finishes the row from there.
int enlarge8_blend_row(const std::int16_t* top, const std::int16_t* diff, int fy, const std::int16_t* weights,
    int width, unsigned char* out);

void shrink_box_rows(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out, std::ptrdiff_t out_pitch,
    int rows, int channels, const detail::box_plan& plan);
void shrink_box_columns(const unsigned char* in, std::ptrdiff_t in_pitch, unsigned char* out,
    std::ptrdiff_t out_pitch, int lanes, const detail::box_plan& plan);
} // namespace avx2_kernels

} // namespace olv
