// The mask filters for the FreeImage kind: builds, dispatchers, members.
// Baseline orchestration like mask_filters.cpp; the kernels see the bitmap
// through raw views (row 0 = the top row, rows bytes_per_line() apart).

#include "olv/image/image_freeimage.h"
#include "olv/mask/mask_filters.h"
#include "olv/mask/mask_filters_internal.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace olv {

namespace {

using filter_detail::box_kernel_set;
using filter_detail::freeimage_plane;

void box_blur_freeimage(
    image_unified<image_freeimage>& img, int radius, bool rows, bool columns, const box_kernel_set& kernels)
{
    if (!rows && !columns) {
        return;
    }
    const int width = img.width();
    const int height = img.height();
    step_timer timer(
        "blur_box_bpp4 total blur", false, filter_detail::image_bytes(width, height, img.bytes_per_pixel()));
    // The scratch is a plain 32-bit block, not a second FreeImage bitmap:
    // FreeImage clears every new bitmap, which for a photo-sized scratch
    // costs more than the blur (every page is touched twice), and a bitmap
    // that cannot be allocated would not even be reported. The plain block
    // throws std::bad_alloc before anything changes.
    image_unified<image_simple<4>> scratch(width, height, false);
    const kernel_plane scratch_plane{scratch.data, width, height, static_cast<std::ptrdiff_t>(width) * 4};
    timer.add_step("init", 0);
    // Single passes copy the result rows back, so the image keeps its
    // bitmap with its embedded profile, resolution and metadata.
    filter_detail::run_argb_box_passes(timer, scratch, freeimage_plane(img), scratch_plane,
        filter_detail::effective_box_radius(radius), rows, columns, kernels);
}

} // namespace

void blur_box_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius, bool rows, bool columns)
{
    box_blur_freeimage(img, radius, rows, columns, filter_detail::box_kernels_sse2());
}

void blur_box_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius, bool rows, bool columns)
{
    box_blur_freeimage(img, radius, rows, columns, filter_detail::box_kernels_avx2());
}

template <>
void blur_box_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius, bool rows, bool columns)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_box_bpp4(olv::image_unified<olv::image_freeimage> &, int, bool, bool)",
        radius, &blur_box_bpp4_sse2_freeimage, &blur_box_bpp4_avx2_freeimage, rows, columns);
}

namespace filter_detail {

kernel_plane freeimage_plane(const image_freeimage& image)
{
    return kernel_plane{image.data_row(0), image.width(), image.height(),
        static_cast<std::ptrdiff_t>(image.bytes_per_line())};
}

bool freeimage_scratch_usable(const image_freeimage& scratch, int width, int height)
{
    return width > 0 && height > 0 && scratch.width() == width && scratch.height() == height &&
           scratch.bytes_per_pixel() == 4 && scratch.data_row(0) != nullptr;
}

void blur_box_member(image_unified<image_freeimage>& img, int radius, bool rows, bool columns)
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
        blur_8bit_rows_of(freeimage_plane(img), radius, rows, columns);
    } else {
        throw_box_blur_depth();
    }
}

} // namespace filter_detail

template void image_unified<image_freeimage>::blur_box(int, bool, bool);

pixel_argb& image_freeimage::get_clamped(int x, int y) const
{
    const int cx = std::clamp(x, 0, std::max(width() - 1, 0));
    const int cy = std::clamp(y, 0, std::max(height() - 1, 0));
    return get(cx, cy);
}

} // namespace olv
