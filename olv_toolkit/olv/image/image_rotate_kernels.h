#pragma once

// Kernels of the rotation (image_rotate.h) per instruction set:
// olv::sse2_kernels in image_rotate_sse2.cpp (x86-64 baseline, SSE2 only)
// and olv::avx2_kernels in image_rotate_avx2.cpp (compiled for AVX2 inside a
// target pragma region). The band builds rotate_rows_sse2/_avx2
// (image_rotate.cpp) take the sine and cosine and call them.
//
// Declarations and plain constants only: nothing here may be compiled for
// AVX2 in one unit and shared with baseline code.

#include "olv/image/image_rotate.h"

#include <cstddef>
#include <cstdint>

namespace olv {

// Bytes the AVX2 kernel reads past the first byte of a 1-byte source pixel
// (it fetches 32-bit words and keeps the low byte).
constexpr std::size_t rotate_gather_overread = 3;

// Largest byte offset inside a source that 32-bit gather indices reach.
constexpr std::int64_t rotate_narrow_offset_limit = 0x7FFFFFFF;

// True when some byte the AVX2 kernel may read lies beyond
// rotate_narrow_offset_limit from the source's first byte, so that the
// kernel must address the source with 64-bit offsets.
bool rotate_needs_wide_offsets(const rotate_plane& source);

// Rows y1..y2, columns x1..x2 as in rotate_rows_*, with s and c the sine and
// cosine of the angle.
namespace sse2_kernels {
void rotate_rows(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear);
} // namespace sse2_kernels

namespace avx2_kernels {
// wide_offsets: address the source with 64-bit offsets (required when
// rotate_needs_wide_offsets(source); allowed always).
void rotate_rows(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2, float s,
    float c, bool bilinear, bool wide_offsets);
} // namespace avx2_kernels

} // namespace olv
