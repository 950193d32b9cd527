#pragma once

// Orchestration pieces shared by the baseline filter units (mask_filters.cpp
// and mask_filters_freeimage.cpp). Baseline code only: never include this
// in a kernel unit.

#include "olv/core/exception.h"
#include "olv/core/huge_pages.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "olv/mask/mask_kernels.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <QRect>

#include <cstddef>
#include <cstdint>

namespace olv {

class image_freeimage;

namespace filter_detail {

// A pass kernel: (source, target, first, last, radius), first/last being
// rows or columns of the band.
using box_kernel = void (*)(const kernel_plane&, const kernel_plane&, int, int, int);

// The box blur kernels of one build.
struct box_kernel_set
{
    box_kernel rows_w8;
    box_kernel columns_w8;
    box_kernel rows_argb;
    box_kernel columns_argb;
};

const box_kernel_set& box_kernels_sse2();
const box_kernel_set& box_kernels_avx2();

// A byte amount for a timer step (saturated to INT_MAX).
int step_amount(std::uint64_t bytes);
// width * height in 64 bits (negative sizes count as 0).
std::uint64_t pixel_count(int width, int height);
// width * height * bytes_per_pixel in 64 bits (the image size of a timer).
std::uint64_t image_bytes(int width, int height, int bytes_per_pixel);
// The radius clamped to box_radius_limit.
int effective_box_radius(int radius);

// Kernel views of the image kinds: the packed block of an image_simple, the
// QImage's buffer through its read-only pointer (detach first), the
// FreeImage bitmap at its own row pitch.
template <int N>
kernel_plane simple_plane(image_simple<N>& image)
{
    return kernel_plane{image.data, image.width, image.height,
        static_cast<std::ptrdiff_t>(image.width) * static_cast<std::ptrdiff_t>(N)};
}
kernel_plane crossbreed_plane(const image_crossbreed& image);
kernel_plane freeimage_plane(const image_freeimage& image);

// Whether a FreeImage scratch made as (width, height, opaque = false) got
// its 32-bit bitmap; an empty size never counts as usable.
bool freeimage_scratch_usable(const image_freeimage& scratch, int width, int height);

// Copies `row_bytes` bytes of every row of `from` (its height) into `to`.
void copy_plane_rows(const kernel_plane& from, const kernel_plane& to, std::size_t row_bytes);

// Runs an 8-bit filter, filter(image_unified<image_simple<1>>&), on the
// first width bytes of every row of `plane` through a packed
// olv::image_simple<1> copy, then copies the rows back (from the copy's
// block as it is after the filter, which may have exchanged it). Throws
// std::bad_alloc (plane unchanged) when the copy cannot be made.
template <typename Filter>
void filter_8bit_rows_of(const kernel_plane& plane, const Filter& filter)
{
    image_unified<image_simple<1>> mask(plane.width, plane.height, false);
    const std::size_t row_bytes = static_cast<std::size_t>(plane.width > 0 ? plane.width : 0);
    copy_plane_rows(plane, simple_plane<1>(mask), row_bytes);
    filter(mask);
    copy_plane_rows(simple_plane<1>(mask), plane, row_bytes);
}

// Blurs an 8-bit plane through filter_8bit_rows_of and the 8-bit dispatcher.
void blur_8bit_rows_of(const kernel_plane& plane, int radius, bool rows, bool columns);

// Makes the crossbreed the only owner of its pixels (calling thread only).
// A shared block is copied first, so that a failed copy throws
// std::bad_alloc with the image, and whatever shares its pixels, unchanged.
void detach_for_writing(image_crossbreed& image);

// The common body of the filter dispatchers: the bytes-per-pixel check with
// the dispatcher's own assertion texts (on the calling thread), nothing for
// a radius of 0 or less, then the AVX2 build where the processor and the
// operating system allow it, else the SSE2 build.
template <typename Image, typename... Rest>
void dispatch_build(Image& img, bool depth_ok, const char* expression, const char* function, int radius,
    void (*sse2)(Image&, int, Rest...), void (*avx2)(Image&, int, Rest...), Rest... rest)
{
    OLV_ASSERT(depth_ok, expression, function);
    if (radius <= 0) {
        return;
    }
    (use_avx2_body() ? avx2 : sse2)(img, radius, rest...);
}

// blur_box_bpp1 of an 8-bit image (same build choice, passes and results)
// with a scratch the caller keeps between calls: made for the image's size
// at the first call, reused while the size stays. For callers that blur
// several images of one size in a row.
void blur_box_bpp1_kept_scratch(
    image_unified<image_simple<1>>& img, int radius, bool rows, bool columns, image_unified<image_simple<1>>& scratch);

// Throws olv::exception "ERROR: box blur currently only available for a bpp
// of 1 or 4.".
[[noreturn]] void throw_box_blur_depth();

// The two passes of the filters that work from the image into a scratch
// and back: `rows(y1, y2)` in bands of rows, step "rows", then
// `columns(x1, x2)` in bands of columns, step "columns", each through the
// rectangle band runner of Impl (runner: the scratch) with
// "custom_core_count" bands. A width or height of 0 runs no band.
template <typename Impl, typename Rows, typename Columns>
void run_row_column_passes(step_timer& timer, image_unified<Impl>& runner, int width, int height, const Rows& rows,
    const Columns& columns)
{
    const bool pixels = width > 0 && height > 0;
    if (pixels) {
        image_threaded_process<Impl, 0>(
            runner, QRect(0, 0, width, height),
            [&rows](image_unified<Impl>&, QRect band) { rows(band.top(), band.bottom()); }, false);
    }
    timer.add_step("rows", 0);
    if (pixels) {
        image_threaded_process<Impl, 0>(
            runner, QRect(0, 0, width, height),
            [&columns](image_unified<Impl>&, QRect band) { columns(band.left(), band.right()); }, true);
    }
    timer.add_step("columns", 0);
}

// One pass over the whole image through the rectangle band runner of Impl
// (bands of rows, or of columns), wrapped in its silent timer "rows" or
// "columns". Returns when every band is done.
template <typename Impl>
void run_box_pass(image_unified<Impl>& runner_image, int width, int height, bool columns, box_kernel kernel,
    const kernel_plane& source, const kernel_plane& target, int radius)
{
    step_timer timer(columns ? "columns" : "rows", false);
    image_threaded_process<Impl, 0>(
        runner_image, QRect(0, 0, width, height),
        [kernel, source, target, radius, columns](image_unified<Impl>&, QRect band) {
            if (columns) {
                kernel(source, target, band.left(), band.right(), radius);
            } else {
                kernel(source, target, band.top(), band.bottom(), radius);
            }
        },
        columns);
}

// The passes of a 32-bit build after "init": row pass image -> scratch,
// column pass scratch -> image; a single pass writes the scratch and its
// rows are copied back into the image, so the image object (and what it
// carries besides pixels) stays as it is. Adds the steps "rows" and
// "columns".
template <typename Impl>
void run_argb_box_passes(step_timer& timer, image_unified<Impl>& scratch, const kernel_plane& image_plane,
    const kernel_plane& scratch_plane, int radius, bool rows, bool columns, const box_kernel_set& kernels)
{
    const int width = image_plane.width;
    const int height = image_plane.height;
    if (rows) {
        run_box_pass(scratch, width, height, false, kernels.rows_argb, image_plane, scratch_plane, radius);
    }
    timer.add_step("rows", 0);
    if (columns) {
        if (rows) {
            run_box_pass(scratch, width, height, true, kernels.columns_argb, scratch_plane, image_plane, radius);
        } else {
            run_box_pass(scratch, width, height, true, kernels.columns_argb, image_plane, scratch_plane, radius);
        }
    }
    if (!(rows && columns)) {
        copy_plane_rows(scratch_plane, image_plane, static_cast<std::size_t>(width > 0 ? width : 0) * 4);
    }
    timer.add_step("columns", 0);
}

} // namespace filter_detail
} // namespace olv
