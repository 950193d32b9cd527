#pragma once

// Entry points of the shrink kernels (8-bit masks) over raw pixel views.
//
// Like the box blur kernels (mask_kernels.h), every kernel exists in
// olv::sse2_kernels (mask_shrink_kernels_sse2.cpp, baseline) and in
// olv::avx2_kernels (mask_shrink_kernels_avx2.cpp, inside a target pragma
// region). Only the baseline orchestration in mask_shrink.cpp calls them;
// they never touch an image object, a timer or a band runner, and never
// throw. Declarations only.
//
// Window of a pixel: the 2r + 1 positions centred on it along the row (row
// pass) or the column (column pass), each clamped into the image.
//
//   shrink_rows_w8: rows y1..y2 (inclusive) of target, every column:
//     255 when no pixel of value 0 lies in the row window of source, else 0.
//   shrink_columns_w8: columns x1..x2 (inclusive) of target, every row: set
//     to 0 when a 0 lies in the column window of source, else left as it is.
//
// `source` and `target` have the same width and height and must not
// overlap; the radius is at least 1 and small enough that 2r + 1 fits an
// int (the orchestration clamps it to the image size). `vector_start`
// lets the AVX2 row kernel count the zeros of long first windows with
// vector instructions; the SSE2 kernels ignore it. The result never depends
// on it.

#include "olv/mask/mask_kernels.h"

namespace olv {

namespace sse2_kernels {
void shrink_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start);
void shrink_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius,
    bool vector_start);
} // namespace sse2_kernels

namespace avx2_kernels {
void shrink_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start);
void shrink_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius,
    bool vector_start);
} // namespace avx2_kernels

} // namespace olv
