// Orchestration of the artificial drop shadow: members, builds, the two
// pipeline tasks and the band passes. Baseline code: the pixel work of the
// passes is done by the kernels of mask_kernels_sse2.cpp or
// mask_kernels_avx2.cpp, the blurs by the 8-bit box blur (the build the
// dispatcher would choose), each task reusing one scratch for its blurs.
//
// One call of a build, with w x h the view's size and L = max(w, h):
//   0 alloc                               the shadow image (8 bits, w x h)
//   1 copy alpha to create shadow image   shadow = alpha (band pass)
//   2 copy shifted mask                   mask = shadow raised by d rows
//                                         (what cropped(0, d, w, h, 0)
//                                         gives, made in bands)
//   3 blur shadow and mask                both tasks on the build's pool
//   4 combine shadow image with the mask  shadow = max(0, shadow - mask)
//   5 apply shadow to image               colours times alpha / 255,
//                                         alpha plus shadow
// The mask task: spread along the rows, threshold, three blurs; the shadow
// task: two blurs, strength, one blur. Each task has its own printing timer.
//
// The tasks catch everything: their exceptions are kept and the first one
// is rethrown on the calling thread once both tasks have finished. Until
// then nothing of the caller's image has been written (only step 5 writes
// it), so a failure leaves the image as it was.

#include "olv/mask/mask_shadow.h"

#include "olv/core/exception.h"
#include "olv/image/image_freeimage.h"
#include "olv/core/image_threaded_process.h"
#include "olv/mask/mask_filters.h"
#include "olv/mask/mask_filters_internal.h"
#include "olv/mask/mask_kernels.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"
#include "olv/core/thread.h"
#include "olv/core/thread_pool.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace olv {

namespace {

using mask_image = image_unified<image_simple<1>>;

// The pass kernels of one build.
struct shadow_kernels
{
    void (*copy_alpha)(const unsigned char*, unsigned char*, std::size_t);
    void (*threshold)(unsigned char*, std::size_t);
    void (*strength)(unsigned char*, std::size_t, float);
    void (*combine)(unsigned char*, const unsigned char*, std::size_t);
    void (*apply)(unsigned char*, const unsigned char*, std::size_t);
};

constexpr shadow_kernels sse2_shadow_kernels{&sse2_kernels::shadow_copy_alpha, &sse2_kernels::shadow_threshold,
    &sse2_kernels::shadow_strength, &sse2_kernels::shadow_combine, &sse2_kernels::shadow_apply};
constexpr shadow_kernels avx2_shadow_kernels{&avx2_kernels::shadow_copy_alpha, &avx2_kernels::shadow_threshold,
    &avx2_kernels::shadow_strength, &avx2_kernels::shadow_combine, &avx2_kernels::shadow_apply};

// The two pipeline workers of each build, started at the build's first call
// and joined at exit.
thread_pool<void>& sse2_pipeline_pool()
{
    static thread_pool<void> pool(2);
    return pool;
}

thread_pool<void>& avx2_pipeline_pool()
{
    static thread_pool<void> pool(2);
    return pool;
}

// Held while a shadow timer prints, so that the reports of the two tasks
// (and of calls on other threads) never interleave their lines.
std::mutex& report_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// A printing step timer whose report is written under report_mutex.
class shadow_timer
{
public:
    shadow_timer(const char* name, std::uint64_t amount) { timer_.emplace(name, true, amount); }

    ~shadow_timer()
    {
        std::lock_guard<std::mutex> guard(report_mutex());
        timer_.reset();
    }

    shadow_timer(const shadow_timer&) = delete;
    shadow_timer& operator=(const shadow_timer&) = delete;

    void add_step(const char* label, std::uint64_t amount)
    {
        timer_->add_step(label, filter_detail::step_amount(amount));
    }

private:
    std::optional<step_timer> timer_;
};

// trunc(longer * ratio) in single precision, saturated to the int range;
// NaN gives 0.
int length_of(int longer, float ratio)
{
    const float product = static_cast<float>(longer) * ratio;
    if (std::isnan(product)) {
        return 0;
    }
    if (product >= 2147483648.0f) {
        return INT_MAX;
    }
    if (product < -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(product);
}

// The strength as the passes use it: 0 .. 255, NaN as 0. Above 255 every
// product of a value of at least 1 is capped anyway, and 0 stays 0 (no
// 0 * infinity).
float usable_strength(float strength)
{
    if (!(strength > 0.0f)) {
        return 0.0f;
    }
    return strength < 255.0f ? strength : 255.0f;
}

// pass(y1, y2) on bands of whole rows of a width x height rectangle through
// the image band runner; returns when every band is done.
void run_row_bands(int width, int height, const std::function<void(int, int)>& pass)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    image_threaded_process<0>(
        QRect(0, 0, width, height), [&pass](QRect band) { pass(band.top(), band.bottom()); }, false);
}

// The rows y1 .. y2 of the view as runs of consecutive pixels: one run for
// packed rows, one run per row otherwise. run(first byte, index of the
// run's first pixel in a packed w x h plane, pixel count).
template <typename Run>
void for_view_runs(const image_access<pixel_argb>& view, int y1, int y2, const Run& run)
{
    const std::size_t width = static_cast<std::size_t>(view.width);
    if (view.padding == 0) {
        run(reinterpret_cast<unsigned char*>(view.row(y1)), static_cast<std::size_t>(y1) * width,
            static_cast<std::size_t>(y2 - y1 + 1) * width);
        return;
    }
    for (int y = y1; y <= y2; ++y) {
        run(reinterpret_cast<unsigned char*>(view.row(y)), static_cast<std::size_t>(y) * width, width);
    }
}

// The first pixel of row y of a packed 8-bit working image.
unsigned char* mask_row(const mask_image& image, int y)
{
    return image.data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(image.width);
}

std::size_t band_pixels(int width, int y1, int y2)
{
    return static_cast<std::size_t>(y2 - y1 + 1) * static_cast<std::size_t>(width);
}

// The image that shadow.cropped(0, raise, width, height, 0) gives: row y
// is row y + raise of the shadow where that exists, else 0. Made here in
// bands, in a block that asks for huge pages: the first touch of a
// photo-sized block page by page can cost more than the whole copy.
mask_image raised_copy(const mask_image& shadow, int raise)
{
    const int w = shadow.width;
    const int h = shadow.height;
    mask_image mask(w, h, false);
    filter_detail::advise_huge_pages(mask.data, mask.size);
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(w, 0));
    run_row_bands(w, h, [&](int y1, int y2) {
        for (int y = y1; y <= y2; ++y) {
            const std::int64_t source = static_cast<std::int64_t>(y) + raise;
            if (source >= 0 && source < h) {
                std::memcpy(mask_row(mask, y), mask_row(shadow, static_cast<int>(source)), row_bytes);
            } else {
                std::memset(mask_row(mask, y), 0, row_bytes);
            }
        }
    });
    return mask;
}

// Sleeps in steps of 100 microseconds until the pool has no queued and no
// running task.
void wait_until_idle(thread_pool<void>& pool) noexcept
{
    while (!pool.idle()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void shadow_build(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio, const shadow_kernels& kernels, thread_pool<void>& pipelines)
{
    const int w = std::max(view.width, 0);
    const int h = std::max(view.height, 0);
    const bool has_pixels = w > 0 && h > 0;
    OLV_ASSERT_EXPR(!has_pixels || (view.data != nullptr && view.padding >= 0));
    view.width = w;
    view.height = h;
    const std::uint64_t wh = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);

    shadow_timer timer("shadow_artificial", 4 * wh);
    mask_image shadow(w, h, false);
    filter_detail::advise_huge_pages(shadow.data, shadow.size);
    timer.add_step("alloc", 0);

    run_row_bands(w, h, [&](int y1, int y2) {
        for_view_runs(view, y1, y2, [&](unsigned char* argb, std::size_t first, std::size_t count) {
            kernels.copy_alpha(argb, shadow.data + first, count);
        });
    });
    timer.add_step("copy alpha to create shadow image", 4 * wh);

    const int longer = std::max(w, h);
    // Beyond the height either way the mask is empty.
    const int raise = std::clamp(length_of(longer, offset_ratio), -h, h);
    mask_image mask = raised_copy(shadow, raise);
    timer.add_step("copy shifted mask", 4 * wh);

    const int spread_radius = length_of(longer, spread_ratio);
    const int mask_radius = length_of(longer, mask_blur_ratio);
    const int shadow_radius = length_of(longer, blur_ratio);
    const float factor = usable_strength(strength);

    std::exception_ptr mask_error;
    std::exception_ptr shadow_error;
    std::exception_ptr push_error;

    auto mask_task = [&](thread&) {
        try {
            shadow_timer sub("artificial shadow sub timer mask", 4 * wh);
            // One scratch for the four blurs of this task.
            mask_image scratch;
            if (spread_radius > 0) {
                filter_detail::blur_box_bpp1_kept_scratch(mask, spread_radius, true, false, scratch);
            }
            sub.add_step("blur mask rows only", 2 * wh);
            run_row_bands(w, h, [&](int y1, int y2) { kernels.threshold(mask_row(mask, y1), band_pixels(w, y1, y2)); });
            sub.add_step("mask threshold", wh);
            if (mask_radius > 0) {
                for (int i = 0; i < 3; ++i) {
                    filter_detail::blur_box_bpp1_kept_scratch(mask, mask_radius, true, true, scratch);
                }
            }
            sub.add_step("blur mask", 12 * wh);
        } catch (...) {
            mask_error = std::current_exception();
        }
    };

    auto shadow_task = [&](thread&) {
        try {
            shadow_timer sub("artificial shadow sub timer shadow", 4 * wh);
            // One scratch for the three blurs of this task.
            mask_image scratch;
            if (shadow_radius > 0) {
                filter_detail::blur_box_bpp1_kept_scratch(shadow, shadow_radius, true, true, scratch);
                filter_detail::blur_box_bpp1_kept_scratch(shadow, shadow_radius, true, true, scratch);
            }
            sub.add_step("blur shadow", 8 * wh);
            run_row_bands(w, h, [&](int y1, int y2) {
                kernels.strength(mask_row(shadow, y1), band_pixels(w, y1, y2), factor);
            });
            sub.add_step("shadow strength", wh);
            if (shadow_radius > 0) {
                filter_detail::blur_box_bpp1_kept_scratch(shadow, shadow_radius, true, true, scratch);
            }
            sub.add_step("blur shadow", 4 * wh);
        } catch (...) {
            shadow_error = std::current_exception();
        }
    };

    // Whatever was pushed must finish before the working images go away.
    try {
        pipelines.push(thread_pool<void>::task_type(mask_task));
        pipelines.push(thread_pool<void>::task_type(shadow_task));
    } catch (...) {
        push_error = std::current_exception();
    }
    wait_until_idle(pipelines);
    for (const std::exception_ptr& error : {push_error, mask_error, shadow_error}) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    timer.add_step("blur shadow and mask", 0);

    run_row_bands(w, h, [&](int y1, int y2) {
        kernels.combine(mask_row(shadow, y1), mask_row(mask, y1), band_pixels(w, y1, y2));
    });
    timer.add_step("combine shadow image with the mask", 2 * wh);

    run_row_bands(w, h, [&](int y1, int y2) {
        for_view_runs(view, y1, y2, [&](unsigned char* argb, std::size_t first, std::size_t count) {
            kernels.apply(argb, shadow.data + first, count);
        });
    });
    timer.add_step("apply shadow to image", 4 * wh);
}

void run_chosen_build(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio)
{
    if (use_avx2_body()) {
        shadow_artificial_avx2(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
    } else {
        shadow_artificial_sse2(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Builds

void shadow_artificial_sse2(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio)
{
    shadow_build(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio, sse2_shadow_kernels,
        sse2_pipeline_pool());
}

void shadow_artificial_avx2(image_access<pixel_argb> view, float strength, float blur_ratio, float mask_blur_ratio,
    float offset_ratio, float spread_ratio)
{
    shadow_build(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio, avx2_shadow_kernels,
        avx2_pipeline_pool());
}

// ---------------------------------------------------------------------------
// Members

namespace filter_detail {

void shadow_artificial_member(image_unified<image_simple<1>>& img, float, float, float, float, float)
{
    OLV_ASSERT(img.bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_simple<1>>::shadow_artificial(float, float, float, float, float) "
        "[Impl = olv::image_simple<1>]");
}

void shadow_artificial_member(image_unified<image_simple<4>>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio)
{
    OLV_ASSERT(img.bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_simple<4>>::shadow_artificial(float, float, float, float, float) "
        "[Impl = olv::image_simple<4>]");
    if (!(strength > 0.0f)) {
        return;
    }
    const image_access<pixel_argb> view{reinterpret_cast<pixel_argb*>(img.data), img.width, img.height, 0};
    run_chosen_build(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
}

void shadow_artificial_member(image_unified<image_crossbreed>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio)
{
    OLV_ASSERT(img.bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_crossbreed>::shadow_artificial(float, float, float, float, float) "
        "[Impl = olv::image_crossbreed]");
    if (!(strength > 0.0f)) {
        return;
    }
    // The shadow is mixed into ARGB32 words: another 32-bit format is
    // converted first (the image stays ARGB32).
    detail::make_crossbreed_argb32(img);
    detach_for_writing(img);
    // Lines of a 32-bit QImage hold whole pixels; an image on a foreign
    // buffer may have a longer line than its width.
    const int padding = img.bytesPerLine() / 4 - img.width();
    const image_access<pixel_argb> view{
        reinterpret_cast<pixel_argb*>(const_cast<uchar*>(img.constBits())), img.width(), img.height(), padding};
    run_chosen_build(view, strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
}

void shadow_artificial_member(image_unified<image_freeimage>& img, float strength, float blur_ratio,
    float mask_blur_ratio, float offset_ratio, float spread_ratio)
{
    OLV_ASSERT(img.bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_freeimage>::shadow_artificial(float, float, float, float, float) "
        "[Impl = olv::image_freeimage]");
    if (!(strength > 0.0f)) {
        return;
    }
    run_chosen_build(img.to_image_access_argb32(), strength, blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
}

} // namespace filter_detail

template void image_unified<image_simple<1>>::shadow_artificial(float, float, float, float, float);
template void image_unified<image_simple<4>>::shadow_artificial(float, float, float, float, float);
template void image_unified<image_crossbreed>::shadow_artificial(float, float, float, float, float);
template void image_unified<image_freeimage>::shadow_artificial(float, float, float, float, float);

} // namespace olv
