// Orchestration of the shrink of 8-bit masks: members, dispatchers and
// builds. Baseline code: it makes the scratch image, runs the timer and the
// band runner and hands raw views to the kernels of
// mask_shrink_kernels_sse2.cpp or mask_shrink_kernels_avx2.cpp.

#include "olv/mask/mask_shrink.h"

#include "olv/core/exception.h"
#include "olv/image/image_freeimage.h"
#include "olv/core/image_threaded_process.h"
#include "olv/mask/mask_filters_internal.h"
#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_shrink_kernels.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace olv {

namespace {

const char* const timer_name = "shrink_from_transparent_bpp1 total shrink";

using row_kernel = void (*)(const kernel_plane&, const kernel_plane&, int, int, int, bool);

struct shrink_kernels
{
    row_kernel rows;
    row_kernel columns;
    // Whether the row kernel may count long first windows with vectors.
    bool vector_start;
};

constexpr shrink_kernels sse2_simple1{&sse2_kernels::shrink_rows_w8, &sse2_kernels::shrink_columns_w8, false};
constexpr shrink_kernels avx2_simple1{&avx2_kernels::shrink_rows_w8, &avx2_kernels::shrink_columns_w8, true};
constexpr shrink_kernels sse2_freeimage{&sse2_kernels::shrink_rows_w8, &sse2_kernels::shrink_columns_w8, false};
constexpr shrink_kernels avx2_freeimage{&avx2_kernels::shrink_rows_w8, &avx2_kernels::shrink_columns_w8, false};

// Beyond max(width - 1, height - 1) a larger radius changes nothing (every
// window already covers its whole row and column); clamping keeps the
// positions and counts far from the int range and the first windows short.
int effective_radius(int radius, int width, int height)
{
    return std::min(radius, std::max({1, width - 1, height - 1}));
}

// Row pass image -> scratch, column pass scratch -> image.
template <typename Impl>
void run_passes(step_timer& timer, image_unified<Impl>& runner, const kernel_plane& image,
    const kernel_plane& scratch, int radius, const shrink_kernels& kernels)
{
    const int r = effective_radius(radius, image.width, image.height);
    filter_detail::run_row_column_passes(
        timer, runner, image.width, image.height,
        [&](int y1, int y2) { kernels.rows(image, scratch, y1, y2, r, kernels.vector_start); },
        [&](int x1, int x2) { kernels.columns(scratch, image, x1, x2, r, kernels.vector_start); });
}

void shrink_simple1(image_unified<image_simple<1>>& img, int radius, const shrink_kernels& kernels)
{
    const int width = img.width;
    const int height = img.height;
    step_timer timer(timer_name, false, filter_detail::image_bytes(width, height, 1));
    // Throws std::bad_alloc before any pixel changes.
    image_unified<image_simple<1>> scratch(width, height, false);
    timer.add_step("init", 0);
    run_passes(timer, scratch, filter_detail::simple_plane<1>(img), filter_detail::simple_plane<1>(scratch), radius,
        kernels);
}

void shrink_freeimage(image_unified<image_freeimage>& img, int radius, const shrink_kernels& kernels)
{
    const int width = img.width();
    const int height = img.height();
    step_timer timer(timer_name, false, filter_detail::image_bytes(width, height, img.bytes_per_pixel()));
    // A 32-bit bitmap; its rows carry the byte values in their first width
    // bytes. A bitmap that cannot be allocated is left empty: then nothing
    // is filtered and the image stays as it is.
    image_unified<image_freeimage> scratch(width, height, false);
    timer.add_step("init", 0);
    const bool usable = filter_detail::freeimage_scratch_usable(scratch, width, height);
    const kernel_plane none{nullptr, 0, 0, 0};
    run_passes(timer, scratch, usable ? filter_detail::freeimage_plane(img) : none,
        usable ? filter_detail::freeimage_plane(scratch) : none, radius, kernels);
}

[[noreturn]] void throw_shrink_depth()
{
    throw exception("ERROR: shrink_from_transparent currently only available for a bpp of 1.");
}

} // namespace

// ---------------------------------------------------------------------------
// Builds

void shrink_from_transparent_bpp1_sse2_simple1(image_unified<image_simple<1>>& img, int radius)
{
    shrink_simple1(img, radius, sse2_simple1);
}

void shrink_from_transparent_bpp1_avx2_simple1(image_unified<image_simple<1>>& img, int radius)
{
    shrink_simple1(img, radius, avx2_simple1);
}

void shrink_from_transparent_bpp1_sse2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    shrink_freeimage(img, radius, sse2_freeimage);
}

void shrink_from_transparent_bpp1_avx2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    shrink_freeimage(img, radius, avx2_freeimage);
}

// ---------------------------------------------------------------------------
// Dispatchers

template <>
void shrink_from_transparent_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 1, "img.bytes_per_pixel()==1",
        "void olv::shrink_from_transparent_bpp1(olv::image_unified<olv::image_simple<1>> &, int)",
        radius, &shrink_from_transparent_bpp1_sse2_simple1, &shrink_from_transparent_bpp1_avx2_simple1);
}

template <>
void shrink_from_transparent_bpp1<image_freeimage>(image_unified<image_freeimage>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 1, "img.bytes_per_pixel()==1",
        "void olv::shrink_from_transparent_bpp1(olv::image_unified<olv::image_freeimage> &, int)",
        radius, &shrink_from_transparent_bpp1_sse2_freeimage, &shrink_from_transparent_bpp1_avx2_freeimage);
}

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void shrink_from_transparent_member(image_unified<image_simple<1>>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    shrink_from_transparent_bpp1(img, radius);
}

void shrink_from_transparent_member(image_unified<image_simple<4>>&, int radius)
{
    if (radius <= 0) {
        return;
    }
    throw_shrink_depth();
}

void shrink_from_transparent_member(image_unified<image_crossbreed>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    if (img.bytes_per_pixel() != 1) {
        throw_shrink_depth();
    }
    const int width = img.width();
    const int height = img.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    filter_detail::detach_for_writing(img);
    filter_detail::filter_8bit_rows_of(filter_detail::crossbreed_plane(img),
        [radius](image_unified<image_simple<1>>& mask) { shrink_from_transparent_bpp1(mask, radius); });
}

void shrink_from_transparent_member(image_unified<image_freeimage>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    if (img.bytes_per_pixel() != 1) {
        throw_shrink_depth();
    }
    shrink_from_transparent_bpp1(img, radius);
}

} // namespace filter_detail

template void image_unified<image_simple<1>>::shrink_from_transparent(int);
template void image_unified<image_simple<4>>::shrink_from_transparent(int);
template void image_unified<image_crossbreed>::shrink_from_transparent(int);
template void image_unified<image_freeimage>::shrink_from_transparent(int);

} // namespace olv
