// Orchestration of the blur next to transparent pixels and of the soft
// 32-bit shrink: members, dispatchers and builds. Baseline code: it makes
// the scratch images, runs the silent timers and the band runner and hands
// raw views to the kernels of mask_transparent_kernels_sse2.cpp or
// mask_transparent_kernels_avx2.cpp.
//
// Every build: timer, scratch of the image's size, step "init", row pass
// image -> scratch in bands of rows, step "rows", column pass scratch ->
// image in bands of columns, step "columns". The bands come from the
// rectangle band runner of the scratch's kind with "custom_core_count"
// bands; every size and depth check runs before the first band.

#include "olv/mask/mask_transparent_blur.h"

#include "olv/core/exception.h"
#include "olv/image/image_freeimage.h"
#include "olv/core/image_threaded_process.h"
#include "olv/mask/mask_filters_internal.h"
#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_transparent_kernels.h"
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

using filter_detail::crossbreed_plane;
using filter_detail::freeimage_plane;
using filter_detail::freeimage_scratch_usable;
using filter_detail::image_bytes;
using filter_detail::run_row_column_passes;
using filter_detail::simple_plane;

// Both the image_simple<1> and the image_freeimage body use this label, with either instruction
// set, so a timing line alone does not tell which build ran.
const char* const blur_w8_timer = "blur_transparent_adjacent_bpp1 total blur";
const char* const blur_argb_timer = "blur_transparent_adjacent_bpp4 total blur";
// This label is what sets the 32-bit shrink apart from the 32-bit blur: both run the same bodies
// with the same kernel tables.
const char* const shrink_argb_timer = "shrink_from_transparent_bpp4 total shrink";

using w8_row_kernel = void (*)(const kernel_plane&, const kernel_plane&, int, int, int, bool);
using pass_kernel = void (*)(const kernel_plane&, const kernel_plane&, int, int, int);

// The pair of passes for one byte per pixel, held as data so that one body serves both instruction
// sets. Only addresses of AVX2 functions are taken in this unit, which keeps it baseline code.
struct w8_kernels
{
    // Called as (read plane, written plane, first row, last row, radius, vector_start); the flag
    // is the one difference from the column signature.
    w8_row_kernel rows;
    pass_kernel columns;
    // Whether the row kernel may sum long first windows with vectors.
    bool vector_start;
};

// The 32-bit counterpart. Its row kernels take no start flag, so rows and columns share one
// signature and could be swapped without a compile error: keep the order rows, then columns.
struct argb_kernels
{
    pass_kernel rows;
    pass_kernel columns;
};

// The flag is false here, so the SSE2 row kernel is never told that it may sum first windows with
// vectors.
constexpr w8_kernels sse2_w8{&sse2_kernels::transparent_rows_w8, &sse2_kernels::transparent_columns_w8, false};
// Same two functions as avx2_w8_freeimage below; only vector_start differs, so a change to the
// AVX2 kernels reaches both image kinds.
constexpr w8_kernels avx2_w8_simple1{&avx2_kernels::transparent_rows_w8, &avx2_kernels::transparent_columns_w8, true};
constexpr w8_kernels avx2_w8_freeimage{
    &avx2_kernels::transparent_rows_w8, &avx2_kernels::transparent_columns_w8, false};
// Used for blur and shrink alike, as is avx2_argb: replacing a kernel here changes both
// operations.
constexpr argb_kernels sse2_argb{&sse2_kernels::transparent_rows_argb, &sse2_kernels::transparent_columns_argb};
constexpr argb_kernels avx2_argb{&avx2_kernels::transparent_rows_argb, &avx2_kernels::transparent_columns_argb};

// Runs image -> scratch by rows, then scratch -> image by columns, so the result ends up in the
// image without a final copy. A column window reaches across row bands, so the row pass must have
// filled scratch completely before any column band starts. Impl is the scratch's kind, since the
// scratch itself is the band runner.
template <typename Impl>
void run_w8_passes(step_timer& timer, image_unified<Impl>& runner, const kernel_plane& image,
    const kernel_plane& scratch, int radius, const w8_kernels& kernels)
{
    // Converted once, outside the lambdas, so that every band of both passes works with the same
    // radius.
    const int r = filter_detail::effective_box_radius(radius);
    // The sizes come from the image plane and not from the runner: with an empty plane (0 by 0)
    // the passes are asked to cover no rows and no columns, whatever size the runner reports. The
    // lambdas capture locals by reference, so they must not be kept or called after this function
    // returns.
    run_row_column_passes(
        timer, runner, image.width, image.height,
        [&](int y1, int y2) { kernels.rows(image, scratch, y1, y2, r, kernels.vector_start); },
        [&](int x1, int x2) { kernels.columns(scratch, image, x1, x2, r); });
}

// Same two-pass scheme as run_w8_passes, for kernels without the start flag. The planes trade
// places between the passes: the row lambda writes scratch, the column lambda reads it and writes
// the image.
template <typename Impl>
void run_argb_passes(step_timer& timer, image_unified<Impl>& runner, const kernel_plane& image,
    const kernel_plane& scratch, int radius, const argb_kernels& kernels)
{
    const int r = filter_detail::effective_box_radius(radius);
    run_row_column_passes(
        timer, runner, image.width, image.height, [&](int y1, int y2) { kernels.rows(image, scratch, y1, y2, r); },
        [&](int x1, int x2) { kernels.columns(scratch, image, x1, x2, r); });
}

// ---------------------------------------------------------------------------
// The builds' bodies

void blur_w8_simple1(image_unified<image_simple<1>>& img, int radius, const w8_kernels& kernels)
{
    // Width and height are data members of this image kind but methods of the FreeImage and QImage
    // kinds, which is one reason the bodies are written out per kind.
    const int width = img.width;
    const int height = img.height;
    // Started before the scratch is made, so that the allocation falls within the "init" step.
    step_timer timer(blur_w8_timer, false, image_bytes(width, height, 1));
    // Throws std::bad_alloc before any pixel changes.
    image_unified<image_simple<1>> scratch(width, height, false);
    timer.add_step("init", 0);
    // No fallback to empty planes is needed here, unlike in the FreeImage body: a failed scratch
    // allocation has already left this function by exception.
    run_w8_passes(timer, scratch, simple_plane<1>(img), simple_plane<1>(scratch), radius, kernels);
}

void blur_w8_freeimage(image_unified<image_freeimage>& img, int radius, const w8_kernels& kernels)
{
    const int width = img.width();
    const int height = img.height();
    // Takes the depth from the image, not from the scratch, whose pixels are wider than the
    // image's.
    step_timer timer(blur_w8_timer, false, image_bytes(width, height, img.bytes_per_pixel()));
    // A 32-bit bitmap whose rows carry the byte values in their first width
    // bytes. A bitmap that cannot be allocated is left empty: then nothing
    // is filtered and the image stays as it is.
    image_unified<image_freeimage> scratch(width, height, false);
    timer.add_step("init", 0);
    // One flag decides for both planes. Passing the real image with an empty scratch would send
    // the row kernels writing through a null pointer.
    const bool usable = freeimage_scratch_usable(scratch, width, height);
    // Null data with zero width, height and stride. As run_w8_passes takes its sizes from the
    // image plane, this turns both passes into work on 0 rows and 0 columns.
    const kernel_plane none{nullptr, 0, 0, 0};
    run_w8_passes(timer, scratch, usable ? freeimage_plane(img) : none,
        usable ? freeimage_plane(scratch) : none, radius, kernels);
}

// Shared by blur and shrink; the caller's choice of name affects only the timer. The pixel size of
// 4 is fixed by the template argument, so no depth is checked in here.
void argb_simple4(image_unified<image_simple<4>>& img, int radius, const argb_kernels& kernels, const char* name)
{
    const int width = img.width;
    const int height = img.height;
    step_timer timer(name, false, image_bytes(width, height, 4));
    // Throws std::bad_alloc before any pixel changes.
    image_unified<image_simple<4>> scratch(width, height, false);
    timer.add_step("init", 0);
    run_argb_passes(timer, scratch, simple_plane<4>(img), simple_plane<4>(scratch), radius, kernels);
}

// Body for QImage-backed images, shared by blur and shrink. The depth is only known at run time,
// so it is asserted here; function_text carries the signature of the calling build, so that the
// assertion names that build and not this helper.
void argb_crossbreed(image_unified<image_crossbreed>& img, int radius, const argb_kernels& kernels,
    const char* name, const char* function_text)
{
    const int width = img.width();
    const int height = img.height();
    // Rows of another depth are shorter than the kernels' rows (an image
    // without pixels has no rows to read).
    OLV_ASSERT(width <= 0 || height <= 0 || img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4", function_text);
    step_timer timer(name, false, image_bytes(width, height, img.bytes_per_pixel()));
    // Pixels not set; a QImage that cannot be created is null (after the
    // out-of-memory message): then nothing is filtered.
    image_unified<image_crossbreed> scratch(width, height, false);
    // All three must hold before any pixel pointer is taken: a null QImage has no bits to point
    // to, and an image without pixels has nothing to filter.
    const bool usable = width > 0 && height > 0 && !scratch.isNull();
    if (usable) {
        // QImage shares its pixels between copies, so writing through raw pointers without
        // detaching would also change other copies. A detach can move the pixels to a new buffer,
        // so it has to come before the planes are taken below, and on this thread, before the
        // bands start.
        filter_detail::detach_for_writing(img);
        filter_detail::detach_for_writing(scratch);
        // Comes after the detach, so that the hint applies to the buffer the passes really use.
        // constBits() is read with a cast because it never detaches, while bits() may.
        olv::advise_huge_pages(
            const_cast<uchar*>(scratch.constBits()), static_cast<std::size_t>(scratch.sizeInBytes()));
    }
    // Placed after the detach, so a copy of shared pixels is timed as "init" and not as part of
    // the row pass.
    timer.add_step("init", 0);
    // Both planes stay empty unless the scratch is usable, and they are filled together, so the
    // kernels never see one real plane and one null plane.
    kernel_plane image_plane{nullptr, 0, 0, 0};
    kernel_plane scratch_plane{nullptr, 0, 0, 0};
    if (usable) {
        image_plane = crossbreed_plane(img);
        scratch_plane = crossbreed_plane(scratch);
    }
    run_argb_passes(timer, scratch, image_plane, scratch_plane, radius, kernels);
}

// FreeImage body for blur and shrink. It needs no function_text, because the depth assertion comes
// from the pixel access below.
void argb_freeimage(image_unified<image_freeimage>& img, int radius, const argb_kernels& kernels, const char* name)
{
    const int width = img.width();
    const int height = img.height();
    // An image without pixels has no pixel (0, 0) to ask for, so the depth probe is skipped for
    // it.
    if (width > 0 && height > 0) {
        // Asserts 4 bytes per pixel ("bpp_==4") on the calling thread, once
        // for every pixel the passes will touch.
        (void)img.get(0, 0);
    }
    step_timer timer(name, false, image_bytes(width, height, img.bytes_per_pixel()));
    // A bitmap that cannot be allocated is left empty: then nothing is
    // filtered and the image stays as it is.
    image_unified<image_freeimage> scratch(width, height, false);
    timer.add_step("init", 0);
    const bool usable = freeimage_scratch_usable(scratch, width, height);
    const kernel_plane none{nullptr, 0, 0, 0};
    // As in blur_w8_freeimage, both planes are real or both are empty; in the empty case the image
    // keeps its pixels.
    run_argb_passes(timer, scratch, usable ? freeimage_plane(img) : none,
        usable ? freeimage_plane(scratch) : none, radius, kernels);
}

// Shared by the two members whose images can have several depths; reached when the depth is
// neither 1 nor 4. [[noreturn]] tells the compiler that control does not come back to the caller.
[[noreturn]] void throw_blur_transparent_depth()
{
    throw exception("ERROR: blur_transparent_adjacent currently only available for a bpp of 4.");
}

} // namespace

// ---------------------------------------------------------------------------
// Builds

void blur_transparent_adjacent_bpp1_sse2_simple1(image_unified<image_simple<1>>& img, int radius)
{
    // The builds are thin wrappers with one common shape, (image, radius), so that a dispatcher
    // can take their addresses as a pair; each one only fixes the body, the kernel table and the
    // label.
    blur_w8_simple1(img, radius, sse2_w8);
}

void blur_transparent_adjacent_bpp1_avx2_simple1(image_unified<image_simple<1>>& img, int radius)
{
    blur_w8_simple1(img, radius, avx2_w8_simple1);
}

void blur_transparent_adjacent_bpp1_sse2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    blur_w8_freeimage(img, radius, sse2_w8);
}

void blur_transparent_adjacent_bpp1_avx2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    // Must name the FreeImage table: the simple1 table would compile too, but would turn
    // vector_start on.
    blur_w8_freeimage(img, radius, avx2_w8_freeimage);
}

void blur_transparent_adjacent_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius)
{
    argb_simple4(img, radius, sse2_argb, blur_argb_timer);
}

void blur_transparent_adjacent_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius)
{
    argb_simple4(img, radius, avx2_argb, blur_argb_timer);
}

void blur_transparent_adjacent_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius)
{
    // The text is written by hand and has to follow any renaming of this function.
    argb_crossbreed(img, radius, sse2_argb, blur_argb_timer,
        "void olv::blur_transparent_adjacent_bpp4_sse2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
}

void blur_transparent_adjacent_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius)
{
    argb_crossbreed(img, radius, avx2_argb, blur_argb_timer,
        "void olv::blur_transparent_adjacent_bpp4_avx2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
}

void blur_transparent_adjacent_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    argb_freeimage(img, radius, sse2_argb, blur_argb_timer);
}

void blur_transparent_adjacent_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    argb_freeimage(img, radius, avx2_argb, blur_argb_timer);
}

void shrink_from_transparent_bpp4_sse2_simple4(image_unified<image_simple<4>>& img, int radius)
{
    // The same call as the 32-bit blur of this image kind apart from the label, so the pixels come
    // out the same for the same radius.
    argb_simple4(img, radius, sse2_argb, shrink_argb_timer);
}

void shrink_from_transparent_bpp4_avx2_simple4(image_unified<image_simple<4>>& img, int radius)
{
    argb_simple4(img, radius, avx2_argb, shrink_argb_timer);
}

void shrink_from_transparent_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& img, int radius)
{
    argb_crossbreed(img, radius, sse2_argb, shrink_argb_timer,
        "void olv::shrink_from_transparent_bpp4_sse2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
}

void shrink_from_transparent_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& img, int radius)
{
    argb_crossbreed(img, radius, avx2_argb, shrink_argb_timer,
        "void olv::shrink_from_transparent_bpp4_avx2_crossbreed(olv::image_unified<olv::image_crossbreed> &, int)");
}

void shrink_from_transparent_bpp4_sse2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    argb_freeimage(img, radius, sse2_argb, shrink_argb_timer);
}

void shrink_from_transparent_bpp4_avx2_freeimage(image_unified<image_freeimage>& img, int radius)
{
    argb_freeimage(img, radius, avx2_argb, shrink_argb_timer);
}

// ---------------------------------------------------------------------------
// Dispatchers: the assertion first, then the radius, then the build.

template <>
void blur_transparent_adjacent_bpp1<image_simple<1>>(image_unified<image_simple<1>>& img, int radius)
{
    // The depth test is evaluated here and passed as a bool together with its source text, which
    // must be kept in step with it. The SSE2 build goes before the AVX2 build; both have the same
    // type, so the compiler would not notice a swap.
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 1, "img.bytes_per_pixel()==1",
        "void olv::blur_transparent_adjacent_bpp1(olv::image_unified<olv::image_simple<1>> &, int)",
        radius, &blur_transparent_adjacent_bpp1_sse2_simple1, &blur_transparent_adjacent_bpp1_avx2_simple1);
}

template <>
void blur_transparent_adjacent_bpp1<image_freeimage>(image_unified<image_freeimage>& img, int radius)
{
    // The depth of a FreeImage bitmap is a run-time value, so this test can fail for a direct
    // caller; the member below only gets here with a depth of 1.
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 1, "img.bytes_per_pixel()==1",
        "void olv::blur_transparent_adjacent_bpp1(olv::image_unified<olv::image_freeimage> &, int)",
        radius, &blur_transparent_adjacent_bpp1_sse2_freeimage, &blur_transparent_adjacent_bpp1_avx2_freeimage);
}

template <>
void blur_transparent_adjacent_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_transparent_adjacent_bpp4(olv::image_unified<olv::image_simple<4>> &, int)",
        radius, &blur_transparent_adjacent_bpp4_sse2_simple4, &blur_transparent_adjacent_bpp4_avx2_simple4);
}

template <>
void blur_transparent_adjacent_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius)
{
    // The build asserts the same depth again, since it can also be called directly, without
    // passing through this dispatcher.
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_transparent_adjacent_bpp4(olv::image_unified<olv::image_crossbreed> &, int)",
        radius, &blur_transparent_adjacent_bpp4_sse2_crossbreed, &blur_transparent_adjacent_bpp4_avx2_crossbreed);
}

template <>
void blur_transparent_adjacent_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::blur_transparent_adjacent_bpp4(olv::image_unified<olv::image_freeimage> &, int)",
        radius, &blur_transparent_adjacent_bpp4_sse2_freeimage, &blur_transparent_adjacent_bpp4_avx2_freeimage);
}

template <>
void shrink_from_transparent_bpp4<image_simple<4>>(image_unified<image_simple<4>>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::shrink_from_transparent_bpp4(olv::image_unified<olv::image_simple<4>> &, int)",
        radius, &shrink_from_transparent_bpp4_sse2_simple4, &shrink_from_transparent_bpp4_avx2_simple4);
}

template <>
void shrink_from_transparent_bpp4<image_crossbreed>(image_unified<image_crossbreed>& img, int radius)
{
    // Shrink has a dispatcher of its own, although it ends in the blur's passes, so that its
    // assertion and its timer carry the shrink's name.
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::shrink_from_transparent_bpp4(olv::image_unified<olv::image_crossbreed> &, int)",
        radius, &shrink_from_transparent_bpp4_sse2_crossbreed, &shrink_from_transparent_bpp4_avx2_crossbreed);
}

template <>
void shrink_from_transparent_bpp4<image_freeimage>(image_unified<image_freeimage>& img, int radius)
{
    filter_detail::dispatch_build(img, img.bytes_per_pixel() == 4, "img.bytes_per_pixel()==4",
        "void olv::shrink_from_transparent_bpp4(olv::image_unified<olv::image_freeimage> &, int)",
        radius, &shrink_from_transparent_bpp4_sse2_freeimage, &shrink_from_transparent_bpp4_avx2_freeimage);
}

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

// The overloads let the image type choose the path. A radius of 0 or below returns before the
// dispatcher, so it makes no scratch and starts no timer.
void blur_transparent_adjacent_member(image_unified<image_simple<1>>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    blur_transparent_adjacent_bpp1(img, radius);
}

void blur_transparent_adjacent_member(image_unified<image_simple<4>>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    blur_transparent_adjacent_bpp4(img, radius);
}

// Depth 4 goes straight to the 32-bit dispatcher, depth 1 is handled through an image_simple<1>
// mask, anything else throws. The radius test comes first: with radius 0 even an image of 3 bytes
// per pixel returns quietly, with radius 1 it throws.
void blur_transparent_adjacent_member(image_unified<image_crossbreed>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    const int bpp = img.bytes_per_pixel();
    if (bpp == 4) {
        blur_transparent_adjacent_bpp4(img, radius);
        return;
    }
    // Tested before the size, so an unsupported depth throws even for an image without pixels.
    if (bpp != 1) {
        throw_blur_transparent_depth();
    }
    const int width = img.width();
    const int height = img.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    // The plane taken in the next statement is a raw view, so the pixels must be unshared first;
    // detaching afterwards could leave the view on the old buffer.
    filter_detail::detach_for_writing(img);
    // The callback receives an image_simple<1>, so 8-bit QImages run the image_simple<1> builds
    // and need none of their own.
    filter_detail::filter_8bit_rows_of(crossbreed_plane(img),
        [radius](image_unified<image_simple<1>>& mask) { blur_transparent_adjacent_bpp1(mask, radius); });
}

// Both depths have FreeImage builds, so no intermediate mask is used. Images without pixels are
// not sorted out here but passed on to the dispatcher.
void blur_transparent_adjacent_member(image_unified<image_freeimage>& img, int radius)
{
    if (radius <= 0) {
        return;
    }
    const int bpp = img.bytes_per_pixel();
    if (bpp == 1) {
        blur_transparent_adjacent_bpp1(img, radius);
    } else if (bpp == 4) {
        blur_transparent_adjacent_bpp4(img, radius);
    } else {
        throw_blur_transparent_depth();
    }
}

} // namespace filter_detail

// Explicit instantiations emit the member for each of the four image kinds in this unit. A further
// kind would need its own line here as well as an overload of blur_transparent_adjacent_member.
template void image_unified<image_simple<1>>::blur_transparent_adjacent(int);
template void image_unified<image_simple<4>>::blur_transparent_adjacent(int);
template void image_unified<image_crossbreed>::blur_transparent_adjacent(int);
template void image_unified<image_freeimage>::blur_transparent_adjacent(int);

} // namespace olv
