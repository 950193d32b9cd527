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

// Drop shadow passes, each over one run of `count` consecutive pixels (a
// band of whole rows of a packed image, or one row). `argb` points at 32-bit
// pixels (bytes B, G, R, A), the other pointers at 8-bit working images; a
// pixel of the run has the same index in every pointer.
//
//   shadow_copy_alpha: alpha[i] = the alpha byte of argb pixel i.
//   shadow_threshold:  every value other than 0 becomes 255.
//   shadow_strength:   s = trunc(min(s * strength, 255)) in single
//                      precision; strength must be a number in 0 .. 255.
//   shadow_combine:    shadow = max(0, shadow - mask).
//   shadow_apply:      B, G, R = floor(c * a / 255), A = min(255, a + s),
//                      a being the pixel's alpha and s = shadow[i].
//
// Both kernel sets give exactly these values, wherever the run lies. The
// AVX2 strength, combine and apply kernels split the run into a head (up to
// the first 32-byte aligned address strictly after the run's first pixel, at
// most the whole run), whole 32-byte blocks (aligned loads, streaming stores)
// and a tail, by the address of the pixels they write (the shadow for
// strength and combine, the 32-bit pixels for apply); every part computes the
// formulas above, so the split changes no value.
namespace sse2_kernels {
void shadow_copy_alpha(const unsigned char* argb, unsigned char* alpha, std::size_t count);
void shadow_threshold(unsigned char* mask, std::size_t count);
void shadow_strength(unsigned char* shadow, std::size_t count, float strength);
void shadow_combine(unsigned char* shadow, const unsigned char* mask, std::size_t count);
void shadow_apply(unsigned char* argb, const unsigned char* shadow, std::size_t count);
} // namespace sse2_kernels

namespace avx2_kernels {
void shadow_copy_alpha(const unsigned char* argb, unsigned char* alpha, std::size_t count);
void shadow_threshold(unsigned char* mask, std::size_t count);
void shadow_strength(unsigned char* shadow, std::size_t count, float strength);
void shadow_combine(unsigned char* shadow, const unsigned char* mask, std::size_t count);
void shadow_apply(unsigned char* argb, const unsigned char* shadow, std::size_t count);
} // namespace avx2_kernels

} // namespace olv
