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
#include "olv/mask/mask_kernels_common.h"
#include "olv/mask/mask_window.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"
#include "olv/core/thread.h"
#include "olv/core/thread_pool.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <condition_variable>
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

// The mask and the shadow pipeline as two tasks on the build's pool. The
// tasks catch everything: the first failure (of a push or a task) is
// rethrown here once both have finished. The caller sleeps until the last
// task it pushed wakes it.
template <typename MaskTask, typename ShadowTask>
void run_pipelines(thread_pool<void>& pipelines, const MaskTask& mask_work, const ShadowTask& shadow_work)
{
    std::exception_ptr mask_error;
    std::exception_ptr shadow_error;
    std::exception_ptr push_error;
    std::mutex mutex;
    std::condition_variable finished;
    int pushed = 0;
    int done = 0; // guarded by mutex
    auto task_done = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        ++done;
        finished.notify_one();
    };
    auto mask_task = [&](thread&) {
        try {
            mask_work();
        } catch (...) {
            mask_error = std::current_exception();
        }
        task_done();
    };
    auto shadow_task = [&](thread&) {
        try {
            shadow_work();
        } catch (...) {
            shadow_error = std::current_exception();
        }
        task_done();
    };
    // Whatever was pushed must finish before the working images go away.
    try {
        pipelines.push(thread_pool<void>::task_type(mask_task));
        ++pushed;
        pipelines.push(thread_pool<void>::task_type(shadow_task));
        ++pushed;
    } catch (...) {
        push_error = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done == pushed; });
    }
    for (const std::exception_ptr& error : {push_error, mask_error, shadow_error}) {
        if (error) {
            std::rethrow_exception(error);
        }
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

    auto mask_task = [&]() {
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
    };

    auto shadow_task = [&]() {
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
    };

    run_pipelines(pipelines, mask_task, shadow_task);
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

// ---------------------------------------------------------------------------
// Region build helpers

// The pixels of `image` (whose top-left pixel sits at `origin` of the view)
// inside `part`, moved down by `raise` rows, as an image of their own: row
// y of the part is row y + raise of the view, 0 where that row is not in
// `image`. The columns of the part must lie in `image`.
mask_image part_of(const mask_image& image, QPoint origin, const QRect& part, int raise = 0)
{
    mask_image out(part.width(), part.height(), false);
    const std::size_t row_bytes = static_cast<std::size_t>(part.width());
    for (int j = 0; j < part.height(); ++j) {
        const std::int64_t y = static_cast<std::int64_t>(part.y()) + j + raise - origin.y();
        if (y >= 0 && y < image.height) {
            std::memcpy(mask_row(out, j), mask_row(image, static_cast<int>(y)) + (part.x() - origin.x()), row_bytes);
        } else {
            std::memset(mask_row(out, j), 0, row_bytes);
        }
    }
    return out;
}

// The pass kernels of the build the member chooses (the builds give the
// same values; the AVX2 kernels only go faster).
const shadow_kernels& chosen_kernels(const box_blur_paths& paths)
{
    return paths.avx2 ? avx2_shadow_kernels : sse2_shadow_kernels;
}

// The apply pass over `rows` of the view with the shadow whose row
// `shadow_row` is the first of them.
void region_apply(image_access<pixel_argb> view, const QRect& rows, const mask_image& shadow, int shadow_row,
    const box_blur_paths& paths)
{
    const std::size_t count = static_cast<std::size_t>(rows.width());
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        unsigned char* argb =
            reinterpret_cast<unsigned char*>(view.row(y)) + 4 * static_cast<std::ptrdiff_t>(rows.left());
        chosen_kernels(paths).apply(argb, mask_row(shadow, shadow_row + (y - rows.top())), count);
    }
}

// One window box blur of `image` at `origin` (none for a radius of 0), then
// only the pixels that hold their whole-view values: `image` shrinks to
// `kept`.
void blur_and_keep(mask_image& image, QPoint& origin, const box_blur_paths& paths, int radius, bool columns,
    const QRect& kept)
{
    if (radius > 0) {
        blur_box_window(image, origin, paths, radius, true, columns);
    }
    if (QRect(origin, QSize(image.width, image.height)) != kept) {
        image = part_of(image, origin, kept);
        origin = kept.topLeft();
    }
}

// The least height of a strip of the region build's area.
constexpr int strip_rows = 32;

// `area` grown by dx columns and dy rows on each side, within the view.
QRect grown(const QRect& area, int dx, int dy, const QRect& bounds)
{
    return area.adjusted(-dx, -dy, dx, dy) & bounds;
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
// Region build

shadow_artificial_lengths shadow_artificial_lengths::of(
    QSize size, float blur_ratio, float mask_blur_ratio, float offset_ratio, float spread_ratio)
{
    const int w = std::max(size.width(), 0);
    const int h = std::max(size.height(), 0);
    const int longer = std::max(w, h);
    const auto radius = [longer](float ratio) { return std::clamp(length_of(longer, ratio), 0, box_radius_limit); };
    shadow_artificial_lengths lengths;
    lengths.shadow_radius = radius(blur_ratio);
    lengths.mask_radius = radius(mask_blur_ratio);
    lengths.spread_radius = radius(spread_ratio);
    lengths.raise = std::clamp(length_of(longer, offset_ratio), -h, h);
    return lengths;
}

int shadow_artificial_lengths::sideways() const
{
    return std::max(3 * shadow_radius, spread_radius + 3 * mask_radius);
}

int shadow_artificial_lengths::above() const
{
    return std::max(3 * shadow_radius, 3 * mask_radius - raise);
}

int shadow_artificial_lengths::below() const
{
    return std::max(3 * shadow_radius, 3 * mask_radius + raise);
}

QRect shadow_artificial_area(QSize size, QRect changed, const shadow_artificial_lengths& lengths)
{
    const int side = lengths.sideways();
    return changed.adjusted(-side, -lengths.below(), side, lengths.above()) & QRect(QPoint(0, 0), size);
}

QRect shadow_artificial_source(QSize size, QRect area, const shadow_artificial_lengths& lengths)
{
    const int side = lengths.sideways();
    return area.adjusted(-side, -lengths.above(), side, lengths.below()) & QRect(QPoint(0, 0), size);
}

void shadow_artificial_region(image_access<pixel_argb> view, QRect area, const image_unified<image_simple<1>>& alpha,
    QPoint alpha_origin, float strength, float blur_ratio, float mask_blur_ratio, float offset_ratio,
    float spread_ratio)
{
    const int w = std::max(view.width, 0);
    const int h = std::max(view.height, 0);
    const QRect bounds(0, 0, w, h);
    const shadow_artificial_lengths lengths =
        shadow_artificial_lengths::of(QSize(w, h), blur_ratio, mask_blur_ratio, offset_ratio, spread_ratio);
    const QRect source = shadow_artificial_source(QSize(w, h), area, lengths);
    const bool has_pixels = !area.isEmpty();
    OLV_ASSERT_EXPR(!has_pixels || (bounds.contains(area) && view.data != nullptr && view.padding >= 0 &&
                                       QRect(alpha_origin, QSize(alpha.width, alpha.height)).contains(source)));
    if (!(strength > 0.0f) || !has_pixels) {
        return;
    }
    view.width = w;
    view.height = h;
    const std::uint64_t pixels = static_cast<std::uint64_t>(area.width()) * static_cast<std::uint64_t>(area.height());
    const box_blur_paths paths = box_blur_paths::current(QSize(w, h));
    const float factor = usable_strength(strength);
    const int r = lengths.shadow_radius;
    const int m = lengths.mask_radius;

    shadow_timer timer("shadow_artificial", 4 * pixels);
    mask_image shadow(area.width(), area.height(), false);
    mask_image mask(area.width(), area.height(), false);
    timer.add_step("alloc", 0);

    // The two pipelines over horizontal strips of the area, each strip with
    // windows of its own: one job per band of the band runner, a mask job
    // and a shadow job per strip (one band: both pipelines, one strip).
    const int bands = resolved_core_count(0);
    const int strips = std::clamp(bands / 2, 1, std::max(1, area.height() / strip_rows));
    const auto strip_of = [&](int index) {
        const int top = area.top() + area.height() * index / strips;
        const int bottom = area.top() + area.height() * (index + 1) / strips - 1;
        return QRect(QPoint(area.left(), top), QPoint(area.right(), bottom));
    };
    // The mask of a strip from its window of alpha raised by `raise` rows
    // (none beyond the view): spread, threshold, three blurs.
    const auto mask_job = [&](const QRect& strip) {
        const QRect part = grown(strip, lengths.spread_radius + 3 * m, 3 * m, bounds);
        mask_image work = part_of(alpha, alpha_origin, part, lengths.raise);
        QPoint origin = part.topLeft();
        blur_and_keep(work, origin, paths, lengths.spread_radius, false, grown(strip, 3 * m, 3 * m, bounds));
        for (std::size_t i = 0; i < work.size; ++i) {
            work.data[i] = work.data[i] != 0 ? 255 : 0;
        }
        for (int pass = 2; pass >= 0; --pass) {
            blur_and_keep(work, origin, paths, m, true, grown(strip, pass * m, pass * m, bounds));
        }
        std::memcpy(mask_row(mask, strip.top() - area.top()), work.data, work.size);
    };
    // The shadow of a strip from its window of alpha: two blurs, strength,
    // one blur.
    const auto shadow_job = [&](const QRect& strip) {
        const QRect part = grown(strip, 3 * r, 3 * r, bounds);
        mask_image work = part_of(alpha, alpha_origin, part);
        QPoint origin = part.topLeft();
        blur_and_keep(work, origin, paths, r, true, grown(strip, 2 * r, 2 * r, bounds));
        blur_and_keep(work, origin, paths, r, true, grown(strip, r, r, bounds));
        chosen_kernels(paths).strength(work.data, work.size, factor);
        blur_and_keep(work, origin, paths, r, true, strip);
        std::memcpy(mask_row(shadow, strip.top() - area.top()), work.data, work.size);
    };
    if (bands == 1) {
        mask_job(area);
        shadow_job(area);
    } else {
        image_threaded_process<0>(
            QRect(0, 0, std::max(bands, 2 * strips), 1),
            [&](QRect band) {
                for (int job = band.left(); job <= std::min(band.right(), 2 * strips - 1); ++job) {
                    if (job % 2 == 0) {
                        mask_job(strip_of(job / 2));
                    } else {
                        shadow_job(strip_of(job / 2));
                    }
                }
            },
            true);
    }
    timer.add_step("blur shadow and mask", 0);

    const int area_width = area.width();
    run_row_bands(area_width, area.height(), [&](int y1, int y2) {
        const std::size_t first = static_cast<std::size_t>(y1) * static_cast<std::size_t>(area_width);
        const std::size_t end = first + band_pixels(area_width, y1, y2);
        for (std::size_t i = first; i < end; ++i) {
            shadow.data[i] = kernel_common::shadow_combine_one(shadow.data[i], mask.data[i]);
        }
    });
    timer.add_step("combine shadow image with the mask", 2 * pixels);
    run_row_bands(area_width, area.height(), [&](int y1, int y2) {
        region_apply(view, QRect(area.left(), area.top() + y1, area_width, y2 - y1 + 1), shadow, y1, paths);
    });
    timer.add_step("apply shadow to image", 4 * pixels);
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
