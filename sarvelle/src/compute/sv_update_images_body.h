// The compute pass, compiled once per instruction set. No include guard and
// no includes: a build unit includes sv_update_images_includes.h, defines
// SV_PASS_NAMESPACE (the namespace of this build's helpers), SV_PASS_ENTRY
// (the build's entry point) and SV_VIEW_ENTRY (the build's view stage), and
// then includes this file.
//
// The toolkit filters are called through their own dispatch, so both builds
// run the same filter builds and give the same images.

#if !defined(SV_PASS_NAMESPACE) || !defined(SV_PASS_ENTRY) || !defined(SV_VIEW_ENTRY)
#error "define SV_PASS_NAMESPACE, SV_PASS_ENTRY and SV_VIEW_ENTRY before including the pass body"
#endif

namespace SV_PASS_NAMESPACE {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;
using result_image = olv::image_unified<olv::image_crossbreed>;

// The control values of the pass's own steps, read once on the GUI thread
// before any band is queued.
struct pass_controls
{
    bool crop_on = false;
    bool rotation_correction = false;
    int mask_blur = 0;
    int mask_enlarge = 0;
    bool mask_blur_alt = false;
    int background_blur = 0;
};

pass_controls read_controls(const MainWindow& window)
{
    pass_controls c;
    c.crop_on = sv_controls::is_on(window.cb_shrink_mask);
    c.rotation_correction = sv_controls::is_on(window.cb_rotation_correction);
    c.mask_blur = sv_controls::refinement_count(window.le_mask_blur);
    c.mask_enlarge = sv_controls::refinement_count(window.le_mask_enlarge);
    c.mask_blur_alt = sv_controls::is_on(window.cb_mask_blur_alt);
    c.background_blur = sv_controls::fader_value(window.fader_background_blur);
    return c;
}

// A byte amount for the step timer, which records ints.
int amount_of(long long bytes)
{
    return bytes > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(bytes);
}

void write_size(const char* label, int width, int height)
{
    olv::debug_out() << label << ": " << width << "x" << height << " ";
}

// The working mask's filters: shrink by enlarge (plus blur in the alternate
// mode), then a normal pass blurs three times with 0.4 x blur and a fast
// pass (or blur 1) once with blur.
struct filter_plan
{
    int shrink = 0;
    int radius = 0;
    int blur_count = 0;

    // How far a filtered pixel sees: the shrink plus every blur's radius (as
    // the blur clamps it), in 64 bits.
    long long reach() const
    {
        const long long r = std::min(radius, olv::box_radius_limit);
        return static_cast<long long>(std::max(shrink, 0)) + static_cast<long long>(blur_count) * std::max(r, 0LL);
    }
};

filter_plan plan_of(const pass_controls& c, bool fast_mode)
{
    const int b = c.mask_blur;
    filter_plan plan;
    plan.shrink = c.mask_enlarge + (c.mask_blur_alt ? b : 0);
    const bool repeated = !fast_mode && b != 1;
    plan.radius = b > 0 && repeated ? static_cast<int>(lroundf(static_cast<float>(b) * 0.4f)) : b;
    plan.blur_count = b > 0 ? (repeated ? 3 : 1) : 0;
    return plan;
}

// The window of a region pass: the region grown by the filters' reach and
// kept inside the w x h photo.
QRect filter_window(const QRect& region, const filter_plan& plan, int w, int h)
{
    const long long reach = plan.reach();
    const long long left = std::max(0LL, region.left() - reach);
    const long long top = std::max(0LL, region.top() - reach);
    const long long right = std::min(static_cast<long long>(w) - 1, region.right() + reach);
    const long long bottom = std::min(static_cast<long long>(h) - 1, region.bottom() + reach);
    return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
        QPoint(static_cast<int>(right), static_cast<int>(bottom)));
}

// The scratch window of region passes, kept between passes (GUI thread).
mask_image& window_scratch()
{
    static mask_image kept;
    return kept;
}

// Steps 10 to 13, the working mask, for a pass on region: one sequence of
// steps, with the same conditions and timer steps, for every pass. The steps
// run over `area` in a scratch window when `windowed` (the region grown by
// the filters' reach, see window_pass_possible), and the window's region is
// then written into the working mask, which keeps its other pixels; else
// they run over the whole working mask. The region gets the values a whole
// pass gives it: the window reaches as far as the filters see, the shrink
// does not depend on where a mask ends (inside the window's margin), and the
// windowed blur converts every pixel as the whole mask's blur does
// (olv::blur_box_window).
void working_mask_steps(MainWindow& window, MainWindow::update_images_parameters& params, const QRect& region,
    bool windowed, QRect area, const filter_plan& plan, olv::step_timer& timer, int amount)
{
    mask_image& working = *params.image_mask_optimized;
    if (!windowed) {
        area = QRect(0, 0, working.width, working.height);
    }
    mask_image& target = windowed ? window_scratch() : working;
    const olv::image_access_w8 combined = sv_compute::mask_access(*params.image_mask_rotated);

    // 10. The combined mask through the levels.
    if (!windowed) {
        window.update_mask(area, params.image_input_rotated, combined, sv_compute::mask_access(working), false);
    } else if (!sv_compute::levels_window(window, area, params.image_input_rotated, combined, target)) {
        return;
    }
    timer.add_step("update_mask", amount);

    // 11. The shapes (fills read the working mask of step 10).
    window.update_polygons();
    timer.add_step("update_polygons", amount);
    if (!windowed) {
        window.merge_polygon_mask(area, *params.image_mask_polygon, working);
    } else if (sv_compute::polygon_merge_applies(*params.image_mask_polygon, working)) {
        sv_compute::merge_window(*params.image_mask_polygon, target, area);
    }
    timer.add_step("merge_polygon_mask", amount);

    // 12. The stains.
    window.remove_stains_new(region);
    if (!windowed) {
        window.merge_stain_mask(area);
    } else if (sv_compute::stain_merge_applies(*params.image_mask_stain, working)) {
        sv_compute::merge_window(*params.image_mask_stain, target, area);
    }
    timer.add_step("merge_stain_mask", amount);

    // 13. Shrink and blur.
    if (plan.shrink > 0) {
        target.shrink_from_transparent(plan.shrink);
        timer.add_step("mask_shrink", amount);
    }
    if (plan.blur_count > 0) {
        for (int k = 0; k < plan.blur_count; ++k) {
            if (windowed) {
                olv::blur_box_window(target, area.topLeft(),
                    olv::box_blur_paths::current(QSize(working.width, working.height)), plan.radius);
            } else {
                target.blur_box(plan.radius, true, true);
            }
        }
        timer.add_step("mask_blur", amount);
    }

    if (windowed) {
        const std::size_t n = static_cast<std::size_t>(region.width());
        for (int y = region.top(); y <= region.bottom(); ++y) {
            std::memcpy(working.data + static_cast<std::ptrdiff_t>(y) * working.width + region.left(),
                target.data + static_cast<std::ptrdiff_t>(y - area.top()) * area.width() +
                    (region.left() - area.left()),
                n);
        }
    }
}

// Whether a region pass can work over its window: the block works on the
// window's own masks, which had their size before the pass, the polygon
// mask is drawn from the current shapes, no stain search is due (it reads
// the whole working mask) and the window holds at most a quarter of the
// photo (the window's steps run on the calling thread; beyond that the
// banded whole-mask steps are as quick).
bool window_pass_possible(const MainWindow& window, const MainWindow::update_images_parameters& params,
    const pass_controls& controls, const QRect& region, const QRect& area, int w, int h, bool working_fresh)
{
    return !params.rect.isNull() && !working_fresh && !controls.rotation_correction && w >= 3 && h >= 3 &&
           !region.isEmpty() && area.contains(region) && params.image_mask_optimized == &window.image_mask_optimized &&
           params.image_mask_polygon == &window.image_mask_polygon &&
           params.image_mask_stain == &window.image_mask_stain &&
           params.image_mask_brush == &window.image_mask_brush &&
           4LL * area.width() * area.height() <= static_cast<long long>(w) * h &&
           sv_compute::polygon_mask_current(window) && !sv_compute::stain_search_pending(window);
}

#include "compute/sv_view_stages_body.h"

} // namespace SV_PASS_NAMESPACE

bool SV_VIEW_ENTRY(MainWindow& window, MainWindow::update_images_parameters& params, QRect region)
{
    return SV_PASS_NAMESPACE::compose_view(window, params, region);
}

void SV_PASS_ENTRY(MainWindow::update_images_parameters& params, bool fast_mode)
{
    using namespace SV_PASS_NAMESPACE;
    MainWindow& window = *params.main_window;
    const olv::image_access_argb32 input = params.image_input_rotated;
    const int w = input.width;
    const int h = input.height;

    // 1, 2.
    window.set_output_text();
    window.update_photo_offset();
    olv::debug_out() << "17" << ": " << 17 << " " << "fast_mode" << ": " << (fast_mode ? 1 : 0) << " " << std::endl;

    // Nothing to compute on an empty photo view: the result is emptied and
    // nothing is written into 0 x 0 images.
    if (input.data == nullptr || w <= 0 || h <= 0) {
        *params.image_result = result_image();
        return;
    }

    const pass_controls controls = read_controls(window);

    // 3.
    const std::uint64_t combined_amount =
        static_cast<std::uint64_t>(params.image_mask_rotated->width) *
        static_cast<std::uint64_t>(params.image_mask_rotated->height);
    olv::step_timer timer("update_images", true,
        combined_amount + 4 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));

    // 4.
    if (!controls.crop_on || !(params.rect_crop.width() > 0.0) || !(params.rect_crop.height() > 0.0)) {
        params.rect_crop = QRectF(0.0, 0.0, w, h);
    }

    // 5.
    const bool own_result = params.image_result == &window.image_result;
    if (own_result) {
        window.save_settings();
    }

    // 6.
    const QRect region = sv_compute::normalised_region(params.rect, w, h);

    // 7.
    const bool result_fresh = sv_compute::bring_result_to_size(*params.image_result, w, h);
    const int rw = params.image_result->width();
    const int rh = params.image_result->height();
    sv_compute::bring_mask_to_size(*params.image_mask_brush, rw, rh, 127);
    sv_compute::bring_mask_to_size(*params.image_mask_polygon, rw, rh, 127);
    const bool working_fresh = sv_compute::bring_mask_to_size(*params.image_mask_optimized, rw, rh, 255);
    sv_compute::bring_mask_to_size(*params.image_mask_stain, rw, rh, 127);
    olv::debug_out() << "71" << ": " << 71 << " ";
    write_size("params.image_mask_brush.size()", params.image_mask_brush->width, params.image_mask_brush->height);
    olv::debug_out() << std::endl;
    sv_compute::bring_mask_to_size(*params.image_mask_rotated, rw, rh, 0);
    write_size("params.image_mask_optimized.size()", params.image_mask_optimized->width,
        params.image_mask_optimized->height);
    write_size("params.image_mask_rotated.size()", params.image_mask_rotated->width,
        params.image_mask_rotated->height);
    write_size("params.image_input_rotated.size()", w, h);
    write_size("params.image_result.size()", rw, rh);
    olv::debug_out() << std::endl;

    // 8.
    timer.add_step("init", 0);

    // The shift is 0, 0 inside every pass (also for the rotation
    // correction), so two identical passes give the same working mask.
    window.mask_shift = QPoint(0, 0);

    // 9.
    if (controls.rotation_correction) {
        window.correct_rotation();
    }
    timer.add_step("correct_rotation", amount_of(4LL * w * h));

    // 10 to 13.
    mask_image& working = *params.image_mask_optimized;
    const int mask_amount = amount_of(static_cast<long long>(working.width) * working.height);
    const filter_plan plan = plan_of(controls, fast_mode);
    const QRect area = filter_window(region, plan, w, h);
    working_mask_steps(window, params, region,
        window_pass_possible(window, params, controls, region, area, w, h, working_fresh), area, plan, timer,
        mask_amount);

    // 14.
    if (own_result && window.image_background_original) {
        sv_compute::refresh_background(window, controls.background_blur);
        timer.add_step("update background", 0);
    }

    // 16. A result made afresh is composed whole.
    if (!compose_view(window, params, result_fresh ? QRect(0, 0, rw, rh) : region)) {
        return;
    }

    // 17 to 19.
    timer.add_step("image calculation", 0);
    window.border_shrink(fast_mode, false);
    timer.add_step("border shrink", 0);
    if (window.graphics_view != nullptr) {
        window.graphics_view->viewport()->update();
    }
    if (window.navigation_view != nullptr) {
        window.navigation_view->viewport()->update();
    }
}
