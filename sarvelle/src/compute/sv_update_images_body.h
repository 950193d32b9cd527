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
    c.mask_blur = sv_controls::field_count(window.le_mask_blur);
    c.mask_enlarge = sv_controls::field_count(window.le_mask_enlarge);
    c.mask_blur_alt = sv_controls::is_on(window.cb_mask_blur_alt);
    c.background_blur = sv_controls::fader_value(window.fader_background_blur);
    return c;
}

// A byte amount for the step timer, which records ints.
int amount_of(long long bytes)
{
    return bytes > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(bytes);
}

olv::image_access_w8 access_of(mask_image& mask)
{
    return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(mask.data), mask.width, mask.height, 0};
}

void write_size(const char* label, int width, int height)
{
    std::cout << label << ": " << width << "x" << height << " ";
}

// Shrink and blur of the working mask: shrink by enlarge (plus blur in the
// alternate mode), then a normal pass blurs three times with 0.4 x blur and
// a fast pass (or blur 1) once with blur. With `memo` (region passes) the
// run is kept, and a mask equal to the kept run's input takes its output.
void shrink_and_blur(mask_image& mask, const pass_controls& c, bool fast_mode, olv::step_timer& timer, int amount,
    bool memo)
{
    const int b = c.mask_blur;
    const int s = c.mask_enlarge + (c.mask_blur_alt ? b : 0);
    const bool repeated = !fast_mode && b != 1;
    const int radius = b > 0 && repeated ? static_cast<int>(lroundf(static_cast<float>(b) * 0.4f)) : b;
    const int blur_count = b > 0 ? (repeated ? 3 : 1) : 0;
    if (s <= 0 && b <= 0) {
        return;
    }
    const sv_compute::mask_filter_settings settings =
        sv_compute::current_filter_settings(mask.width, mask.height, std::max(s, 0), radius, blur_count);
    if (memo && sv_compute::take_filtered_mask(settings, mask)) {
        if (s > 0) {
            timer.add_step("mask_shrink", amount);
        }
        if (b > 0) {
            timer.add_step("mask_blur", amount);
        }
        return;
    }
    if (memo) {
        sv_compute::remember_filter_input(settings, mask);
    }
    if (s > 0) {
        mask.shrink_from_transparent(s);
        timer.add_step("mask_shrink", amount);
    }
    if (b > 0) {
        for (int k = 0; k < blur_count; ++k) {
            mask.blur_box(radius, true, true);
        }
        timer.add_step("mask_blur", amount);
    }
    if (memo) {
        sv_compute::remember_filter_output(mask);
    }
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
    std::cout << "17" << ": " << 17 << " " << "fast_mode" << ": " << (fast_mode ? 1 : 0) << " " << std::endl;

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
    sv_compute::bring_result_to_size(*params.image_result, w, h);
    const int rw = params.image_result->width();
    const int rh = params.image_result->height();
    sv_compute::bring_mask_to_size(*params.image_mask_brush, rw, rh, 127);
    sv_compute::bring_mask_to_size(*params.image_mask_polygon, rw, rh, 127);
    sv_compute::bring_mask_to_size(*params.image_mask_optimized, rw, rh, 255);
    sv_compute::bring_mask_to_size(*params.image_mask_stain, rw, rh, 127);
    std::cout << "71" << ": " << 71 << " ";
    write_size("params.image_mask_brush.size()", params.image_mask_brush->width, params.image_mask_brush->height);
    std::cout << std::endl;
    sv_compute::bring_mask_to_size(*params.image_mask_rotated, rw, rh, 0);
    write_size("params.image_mask_optimized.size()", params.image_mask_optimized->width,
        params.image_mask_optimized->height);
    write_size("params.image_mask_rotated.size()", params.image_mask_rotated->width,
        params.image_mask_rotated->height);
    write_size("params.image_input_rotated.size()", w, h);
    write_size("params.image_result.size()", rw, rh);
    std::cout << std::endl;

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

    // 10 to 12.
    mask_image& working = *params.image_mask_optimized;
    const int mask_amount = amount_of(static_cast<long long>(working.width) * working.height);
    window.update_mask(region, input, access_of(*params.image_mask_rotated), access_of(working), false);
    timer.add_step("update_mask", mask_amount);
    window.update_polygons();
    timer.add_step("update_polygons", mask_amount);
    window.merge_polygon_mask(region, *params.image_mask_polygon, working);
    timer.add_step("merge_polygon_mask", mask_amount);
    window.remove_stains_new(region);
    window.merge_stain_mask(region);
    timer.add_step("merge_stain_mask", mask_amount);

    // 13. Region passes keep the filters' run for the next one; any other
    // pass lets the kept run go.
    const bool region_pass = !params.rect.isNull();
    if (!region_pass) {
        sv_compute::forget_filtered_mask();
    }
    shrink_and_blur(working, controls, fast_mode, timer, mask_amount, region_pass);

    // 14.
    if (own_result && window.image_background_original) {
        sv_compute::refresh_background(window, controls.background_blur);
        timer.add_step("update background", 0);
    }

    // 16.
    if (!compose_view(window, params, region)) {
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
