// Orchestration of the mask filters: members, dispatchers and builds. This
// is baseline code (no ISA flag); it makes the scratch images, runs the
// timers and the band runner and hands raw views to the kernels of
// mask_kernels_sse2.cpp or mask_kernels_avx2.cpp.
//
// Box blur, which conversion each pixel takes (a window sum S of 2r + 1
// values becomes an 8-bit value by truncating the float product
// S * (1 / (2r + 1)), by rounding it to nearest, ties to even, or by the
// integer quotient S / (2r + 1)):
//
//   8-bit rows,    SSE2: every row by itself, truncating.
//   8-bit rows,    AVX2: groups of 8 rows from the band's first row y1,
//                  formed while the group's first row is at most
//                  8 * floor((y2 - 7) / 8), rounding; other rows truncating.
//   8-bit columns: the first G * floor(n / G) columns of a band of n
//                  columns rounding (G = 16 SSE2, 32 AVX2), the rest
//                  truncating.
//   32-bit rows:   every pixel rounding, both builds.
//   32-bit columns: the first G * floor(n / G) pixel columns of a band
//                  rounding (G = 16 SSE2, 32 AVX2), the rest dividing.
//
// Scratch: a new image of the same size per call (the 8-bit mask, the
// image_simple<4> and the QImage kinds: one of their own kind; the FreeImage
// kind: a plain image_simple<4> block, see mask_filters_freeimage.cpp). A
// scratch that cannot be allocated throws std::bad_alloc before any pixel
// changes.
//
// Single passes: the result goes into the scratch image, then the pixel
// blocks of the image_simple kinds are exchanged (the image keeps its map
// and flags), while the QImage and FreeImage kinds get the result rows
// copied back, so that their QImage or bitmap (with its resolution, texts,
// embedded profile) stays the same object.

#include "olv/mask/mask_filters.h"

#include "olv/core/exception.h"
#include "olv/core/image_threaded_process.h"
#include "olv/mask/mask_filters_internal.h"
#include "olv/mask/mask_kernels.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <QImage>
#include <QRect>


#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace olv {

// ---------------------------------------------------------------------------
// Shared orchestration

namespace filter_detail {

const box_kernel_set& box_kernels_sse2()
{
    static const box_kernel_set set{&sse2_kernels::box_rows_w8, &sse2_kernels::box_columns_w8,
        &sse2_kernels::box_rows_argb, &sse2_kernels::box_columns_argb};
    return set;
}

const box_kernel_set& box_kernels_avx2()
{
    static const box_kernel_set set{&avx2_kernels::box_rows_w8, &avx2_kernels::box_columns_w8,
        &avx2_kernels::box_rows_argb, &avx2_kernels::box_columns_argb};
    return set;
}

int step_amount(std::uint64_t bytes)
{
    return bytes > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

std::uint64_t pixel_count(int width, int height)
{
    return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
}

std::uint64_t image_bytes(int width, int height, int bytes_per_pixel)
{
    return pixel_count(width, height) * static_cast<std::uint64_t>(std::max(bytes_per_pixel, 0));
}

kernel_plane crossbreed_plane(const image_crossbreed& image)
{
    return kernel_plane{const_cast<unsigned char*>(image.constBits()), image.width(), image.height(),
        static_cast<std::ptrdiff_t>(image.bytesPerLine())};
}

int effective_box_radius(int radius)
{
    return std::min(radius, box_radius_limit);
}

void copy_plane_rows(const kernel_plane& from, const kernel_plane& to, std::size_t row_bytes)
{
    if (row_bytes == 0) {
        return;
    }
    for (int y = 0; y < from.height; ++y) {
        std::memcpy(to.data + static_cast<std::ptrdiff_t>(y) * to.stride,
            from.data + static_cast<std::ptrdiff_t>(y) * from.stride, row_bytes);
    }
}

void blur_8bit_rows_of(const kernel_plane& plane, int radius, bool rows, bool columns)
{
    filter_8bit_rows_of(
        plane, [&](image_unified<image_simple<1>>& mask) { blur_box_bpp1(mask, radius, rows, columns); });
}

void throw_box_blur_depth()
{
    throw exception("ERROR: box blur currently only available for a bpp of 1 or 4.");
}

void detach_for_writing(image_crossbreed& image)
{
    if (image.isNull()) {
        return;
    }
    if (!image.isDetached()) {
        QImage own = static_cast<const QImage&>(image).copy();
        if (own.isNull()) {
            throw std::bad_alloc();
        }
        static_cast<QImage&>(image) = std::move(own);
    }
    if (image.bits() == nullptr) {
        throw std::bad_alloc();
    }
}

} // namespace filter_detail

namespace {

using filter_detail::box_kernel_set;
using filter_detail::crossbreed_plane;
using filter_detail::detach_for_writing;
using filter_detail::effective_box_radius;
using filter_detail::pixel_count;
using filter_detail::simple_plane;
using filter_detail::step_amount;

// Gives the image the scratch's pixel block and the scratch the image's
// (same size); nothing else of either image changes.
template <int N>
void exchange_blocks(image_simple<N>& image, image_simple<N>& scratch) noexcept
{
    std::swap(image.raw, scratch.raw);
    std::swap(image.data, scratch.data);
}

// Both image_simple kinds: scratch, passes, result placement, timer steps.
// With `kept` the scratch is that image, made anew only when its size is
// not the image's; without, a fresh one for this call.
template <int N>
void box_blur_simple(image_unified<image_simple<N>>& img, int radius, bool rows, bool columns,
    const box_kernel_set& kernels, const char* timer_name, std::uint64_t work, int init_amount, int pass_amount,
    image_unified<image_simple<N>>* kept = nullptr)
{
    const int width = img.width;
    const int height = img.height;
    step_timer timer(timer_name, false, work);
    image_unified<image_simple<N>> own;
    image_unified<image_simple<N>>& scratch = kept != nullptr ? *kept : own;
    if (kept == nullptr || scratch.width != width || scratch.height != height || scratch.data == nullptr) {
        scratch = image_unified<image_simple<N>>(width, height, false);
    }
    timer.add_step("init", init_amount);

    const int r = effective_box_radius(radius);
    const kernel_plane image_plane = simple_plane<N>(img);
    const kernel_plane scratch_plane = simple_plane<N>(scratch);
    const filter_detail::box_kernel row_kernel = N == 1 ? kernels.rows_w8 : kernels.rows_argb;
    const filter_detail::box_kernel column_kernel = N == 1 ? kernels.columns_w8 : kernels.columns_argb;
    if (rows) {
        filter_detail::run_box_pass(scratch, width, height, false, row_kernel, image_plane, scratch_plane, r);
    }
    timer.add_step("rows", pass_amount);
    if (columns) {
        if (rows) {
            filter_detail::run_box_pass(scratch, width, height, true, column_kernel, scratch_plane, image_plane, r);
        } else {
            filter_detail::run_box_pass(scratch, width, height, true, column_kernel, image_plane, scratch_plane, r);
        }
    }
    if (!(rows && columns)) {
        exchange_blocks<N>(img, scratch);
    }
    timer.add_step("columns", pass_amount);
}

void box_blur_w8(
    image_unified<image_simple<1>>& img, int radius, bool rows, bool columns, const box_kernel_set& kernels)
{
    if (!rows && !columns) {
        return;
    }
    const std::uint64_t pixels = pixel_count(img.width, img.height);
    box_blur_simple<1>(img, radius, rows, columns, kernels, "blur_box_bpp1 total blur", 2 * pixels,
        step_amount(pixels), step_amount(2 * pixels));
}

} // namespace

namespace filter_detail {

void blur_box_bpp1_kept_scratch(
    image_unified<image_simple<1>>& img, int radius, bool rows, bool columns, image_unified<image_simple<1>>& scratch)
{
    if (radius <= 0 || (!rows && !columns)) {
        return;
    }
    const std::uint64_t pixels = pixel_count(img.width, img.height);
    box_blur_simple<1>(img, radius, rows, columns, use_avx2_body() ? box_kernels_avx2() : box_kernels_sse2(),
        "blur_box_bpp1 total blur", 2 * pixels, step_amount(pixels), step_amount(2 * pixels), &scratch);
}

} // namespace filter_detail

namespace {

void box_blur_simple4(
    image_unified<image_simple<4>>& img, int radius, bool rows, bool columns, const box_kernel_set& kernels)
{
    if (!rows && !columns) {
        return;
    }
    box_blur_simple<4>(img, radius, rows, columns, kernels, "blur_box_bpp4 total blur",
        4 * pixel_count(img.width, img.height), 0, 0);
}

void box_blur_crossbreed(
    image_unified<image_crossbreed>& img, int radius, bool rows, bool columns, const box_kernel_set& kernels)
{
    if (!rows && !columns) {
        return;
    }
    const int width = img.width();
    const int height = img.height();
    step_timer timer("blur_box_bpp4 total blur", false,
        pixel_count(width, height) * static_cast<std::uint64_t>(std::max(img.bytes_per_pixel(), 0)));
    image_unified<image_crossbreed> scratch(width, height, false);
    if (width > 0 && height > 0 && scratch.isNull()) {
        throw std::bad_alloc();
    }
    // The passes write through the read-only pointer: the image must own
    // its pixels (another QImage sharing them stays unchanged).
    detach_for_writing(img);
    detach_for_writing(scratch);
    olv::advise_huge_pages(
        const_cast<uchar*>(scratch.constBits()), static_cast<std::size_t>(scratch.sizeInBytes()));
    timer.add_step("init", 0);
    filter_detail::run_argb_box_passes(timer, scratch, crossbreed_plane(img), crossbreed_plane(scratch),
        effective_box_radius(radius), rows, columns, kernels);
}

} // namespace

// ---------------------------------------------------------------------------
// Builds

void blur_box_bpp1_sse2(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns)
{
    box_blur_w8(img, radius, rows, columns, filter_detail::box_kernels_sse2());
}

void blur_box_bpp1_avx2(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns)
{
    box_blur_w8(img, radius, rows, columns, filter_detail::box_kernels_avx2());
}

void blur_box_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns)
{
    box_blur_simple4(img, radius, rows, columns, filter_detail::box_kernels_sse2());
}

void blur_box_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns)
{
    box_blur_simple4(img, radius, rows, columns, filter_detail::box_kernels_avx2());
}

void blur_box_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns)
{
    box_blur_crossbreed(img, radius, rows, columns, filter_detail::box_kernels_sse2());
}

void blur_box_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns)
{
    box_blur_crossbreed(img, radius, rows, columns, filter_detail::box_kernels_avx2());
}

// ---------------------------------------------------------------------------
// Dispatchers

template <>
void blur_box_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 1 || img.bytes_per_pixel() == 4,
        "img.bytes_per_pixel()==1||img.bytes_per_pixel()==4",
        "void olv::blur_box_bpp1(olv::image_unified<olv::image_simple<1>> &, int, bool, bool)",
        radius, &blur_box_bpp1_sse2, &blur_box_bpp1_avx2, rows, columns);
}

template <>
void blur_box_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_box_bpp4(olv::image_unified<olv::image_simple<4>> &, int, bool, bool)",
        radius, &blur_box_bpp4_sse2_simple4, &blur_box_bpp4_avx2_simple4, rows, columns);
}

template <>
void blur_box_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_box_bpp4(olv::image_unified<olv::image_crossbreed> &, int, bool, bool)",
        radius, &blur_box_bpp4_sse2_crossbreed, &blur_box_bpp4_avx2_crossbreed, rows, columns);
}

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void blur_box_member(image_unified<image_simple<1>>& img, int radius, bool rows, bool columns)
{
    if (radius <= 0) {
        return;
    }
    blur_box_bpp1(img, radius, rows, columns);
}

void blur_box_member(image_unified<image_simple<4>>& img, int radius, bool rows, bool columns)
{
    if (radius <= 0) {
        return;
    }
    blur_box_bpp4(img, radius, rows, columns);
}

void blur_box_member(image_unified<image_crossbreed>& img, int radius, bool rows, bool columns)
{
    if (radius <= 0) {
        return;
    }
    const int bpp = img.bytes_per_pixel();
    if (bpp == 4) {
        blur_box_bpp4(img, radius, rows, columns);
    } else if (bpp == 1) {
        if (!rows && !columns) {
            return;
        }
        detach_for_writing(img);
        blur_8bit_rows_of(crossbreed_plane(img), radius, rows, columns);
    } else {
        throw_box_blur_depth();
    }
}

} // namespace filter_detail

template void image_unified<image_simple<1>>::blur_box(int, bool, bool);
template void image_unified<image_simple<4>>::blur_box(int, bool, bool);
template void image_unified<image_crossbreed>::blur_box(int, bool, bool);

// ---------------------------------------------------------------------------
// Clamped accessor of the QImage kind

pixel_argb* image_crossbreed::get_clamped(int x, int y) const
{
    if (isNull()) {
        return nullptr;
    }
    const int cx = std::clamp(x, 0, width() - 1);
    const int cy = std::clamp(y, 0, height() - 1);
    const uchar* pixel =
        constBits() + static_cast<std::ptrdiff_t>(cy) * bytesPerLine() + static_cast<std::ptrdiff_t>(cx) * 4;
    return reinterpret_cast<pixel_argb*>(const_cast<uchar*>(pixel));
}

} // namespace olv
