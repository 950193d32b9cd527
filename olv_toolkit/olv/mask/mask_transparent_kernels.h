#pragma once

// Entry points of the kernels of the blur next to transparent pixels (and of
// the soft 32-bit shrink, which is the same 32-bit filter) over raw pixel
// views.
//
// Like the box blur kernels (mask_kernels.h), every kernel exists in
// olv::sse2_kernels (mask_transparent_kernels_sse2.cpp, baseline) and in
// olv::avx2_kernels (mask_transparent_kernels_avx2.cpp, inside a target
// pragma region). Only the baseline orchestration in
// mask_transparent_blur.cpp calls them; they never touch an image object, a
// timer or a band runner, and never throw. Declarations only.
//
// Window of a pixel: the 2r + 1 positions centred on it along the row (row
// pass) or the column (column pass), each clamped into the image. c is the
// sum of a window of 255s, 255 * (2r + 1).
//
// 8-bit masks (value 0 is transparent):
//   transparent_rows_w8: rows y1..y2 (inclusive) of target, every column:
//     0 where source is 0, else the window sum S times 255 / c (single
//     precision), truncated and clamped to 0..255.
//   transparent_columns_w8: columns x1..x2 (inclusive) of target, every row:
//     where source (the row result) is not 0, (S - c / 2) * 255 / (c - c / 2)
//     (single precision, c / 2 not rounded), truncated and clamped;
//     elsewhere target is left as it is.
//   Both builds give the same result for every band split. `vector_start`
//   lets the AVX2 row kernel sum long first windows with vector
//   instructions; the result never depends on it.
//
// 32-bit images (bytes B, G, R, A; alpha 0 is transparent), with
// d = int(c * 0.5f) and stretch(S) = (S - d) * (255 / (c - d)) in single
// precision, clamped to 0..255:
//   transparent_rows_argb: rows y1..y2 of target from source: a pixel of
//     alpha 0 is copied, any other keeps its colour and takes the alpha
//     stretch(S) of its row window of alphas.
//   transparent_columns_argb: columns x1..x2 of target (the image, whose
//     pixels are still the originals) from source (the row result); see the
//     column functions for the rule.
//   The vector parts round stretch(S) to nearest (ties to even), the rest
//   truncates:
//     rows:    SSE2 none; AVX2 groups of 8 rows from y1, while a group's
//              first row is at most 8 * floor(y2 / 8) - 8.
//     columns: the first G * floor(n / G) columns of a band of n columns
//              (G = 16 SSE2, 32 AVX2).
//
// `source` and `target` have the same width and height and must not
// overlap; the radius is 1 to box_radius_limit (mask_kernels.h).

#include "olv/mask/mask_kernels.h"

namespace olv {

namespace sse2_kernels {
void transparent_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start);
void transparent_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
void transparent_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void transparent_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
} // namespace sse2_kernels

namespace avx2_kernels {
void transparent_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start);
void transparent_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
void transparent_rows_argb(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius);
void transparent_columns_argb(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius);
} // namespace avx2_kernels

} // namespace olv
