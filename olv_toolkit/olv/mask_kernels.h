#pragma once

// Entry points of the mask filter kernels over raw pixel views.
//
// Every kernel exists twice, in olv::sse2_kernels (mask_kernels_sse2.cpp,
// x86-64 baseline: SSE2 only) and in olv::avx2_kernels
// (mask_kernels_avx2.cpp, compiled for AVX2 inside a target pragma region).
// Only the orchestration in the baseline units calls them, after it has
// chosen the build from olv::simd_availability; the kernels never touch an
// image object, a timer or a band runner, and they never throw.
//
// This header holds declarations and plain data only, so that nothing in it
// can be compiled for AVX2 in one unit and shared with baseline code.

#include <cstddef>

namespace olv {

// A plane of bytes: row y starts at data + y * stride; a row holds `width`
// pixels of the kernel's pixel size (1 byte for masks, 4 for 32-bit images).
struct kernel_plane
{
    unsigned char* data;
    int width;
    int height;
    std::ptrdiff_t stride;
};

// The largest radius the box blur works with: 255 * (2r + 1) still fits a
// signed 32-bit window sum. Larger radii are clamped to it.
constexpr int box_radius_limit = 4210751;

// Box blur passes. `source` and `target` have the same width and height and
// must not overlap. The radius is 1 to box_radius_limit.
//
//   box_rows_w8 / box_rows_argb: rows y1..y2 (inclusive) of target from the
//     same rows of source, window along each row.
//   box_columns_w8 / box_columns_argb: columns x1..x2 (inclusive, in
//     pixels) of target, every row, from the same columns of source, window
//     along each column.
//
// Conversions of a window sum (see mask_filters.cpp for which pixel takes
// which): truncating float, rounding float (ties to even, saturated) or
// integer division; the SSE2 and the AVX2 kernels group pixels differently.
namespace sse2_kernels {
void box_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void box_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
void box_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void box_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
} // namespace sse2_kernels

namespace avx2_kernels {
void box_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void box_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
void box_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void box_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
} // namespace avx2_kernels

} // namespace olv
