// The view stage of the compute pass on a 6000 x 4000 photo.
//
// BM_photo_view: the photo view (mode 0) with the LUT at 50 % and the tint
// curves on, through the display colour table made from the photo's
// profile, beside Little CMS converting the same photo with the same
// profile transform in one cmsDoTransform call (the work the 2^24-entry
// table stands in for).
//
// BM_subject_view: the cut-out subject (mode 3, no shadow, no LUT, a
// caller's result image, so no colour transform), beside Qt's raster engine
// drawing the same ARGB32 photo through an 8-bit alpha mask on one thread
// (DestinationIn with a Format_Alpha8 mask), as in compute_pass_bench.
// BM_subject_view_<srgb|adobe_rgb>/*/T:<n>: the same into the window's own
// result, which is taken to sRGB, on n bands, the photo carrying the working
// sRGB profile that loading gives (no transform) or Adobe RGB (1998) (the
// photo's colour table).
// BM_subject_view_split/*/T:<n> (with OpenCV): the sRGB row beside OpenCV on
// n threads splitting the photo into planes, multiplying the alpha plane by
// the subject's alpha / 255 and merging the planes (reused planes and
// target).
//
// "ours" runs on "custom_core_count" bands (unset: every hardware thread).
// The photo is smooth gradients with a little noise, as photos are, so the
// table reads have the locality they have on real pictures.
// bench/compare_ratios.py prints ours/ref.

#include "bench_common.h"
#include "../tests/support/rgb_profile.h"
#include "bench_scope.h"
#include "destination_in_reference.h"
#include "subject_window.h"

#include "compute/sv_view_stages.h"
#include "window/sv_mainwindow.h"

#include "olv/core/simd_availability.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#if defined(OLV_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

#include <QApplication>
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

int width()
{
    return olv_bench::size(6000, 120);
}

int height()
{
    return olv_bench::size(4000, 80);
}

std::uint32_t colour_at(int x, int y, int w, int h)
{
    const auto noise = static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) >> 29;
    const std::uint32_t r = (static_cast<std::uint32_t>(x) * 240u / static_cast<std::uint32_t>(w) + noise) & 0xFFu;
    const std::uint32_t g = (static_cast<std::uint32_t>(y) * 240u / static_cast<std::uint32_t>(h) + noise) & 0xFFu;
    const std::uint32_t b =
        (static_cast<std::uint32_t>(x + y) * 120u / static_cast<std::uint32_t>(w + h) + 60u + noise) & 0xFFu;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// A wide-gamut RGB profile (D50 white, gamma 2.2).
cmsHPROFILE wide_gamut_profile()
{
    const cmsCIExyY white{0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    return olv_test::make_rgb_profile(white, primaries, 2.2);
}

struct inputs : olv_bench::subject_window
{
    olv::image_unified<olv::image_crossbreed> subject;
};

inputs& shared_inputs()
{
    static inputs in = [] {
        olv_bench::quiet_output quiet;
        inputs made;
        const int w = width();
        const int h = height();
        olv_bench::fill_subject_window(made, w, h, [w, h](int x, int y) { return colour_at(x, y, w, h); });
        MainWindow& window = *made.window;
        // The photo carries the profile; the window's turned photo (made
        // anew by every full pass) takes it over from there.
        cmsHPROFILE profile = wide_gamut_profile();
        window.image_input.set_icc_profile(static_cast<void*>(profile));
        cmsCloseProfile(profile);
        window.image_input_rotated = window.image_input;
        window.image_mask_ai = window.image_mask_rotated;
        window.rect_crop = QRectF(0, 0, w, h);

        // LUT at 50 % (the identity table of the start, expanded).
        window.le_lut = new olv::lineedit(&window);
        window.le_lut->setText("bench.cube");
        window.dial_lut = new olv_dial(&window);
        window.dial_lut->setRange(0, 100000);
        window.dial_lut->setValue(50000);
        // Tint curves from two background colours.
        window.fader_tinting = new olv::fader_normal(0.0, 100.0, 80.0, false, false);
        window.fader_tinting->setParent(&window);
        window.button_bg_image = new olv::button_dark(&window);
        window.button_bg_image->setCheckable(true);
        window.button_bg_image->setChecked(true);
        window.color_average_low = 0x203040u;
        window.color_average_high = 0xF0E0C0u;
        window.calc_lut_full();
        window.update_icc_lut();

        // One pass in mode 0 and one in mode 3: every image at the photo's
        // size and the working mask made.
        window.view_mode = 3;
        window.update_images(nullptr, false);
        window.view_mode = 0;
        window.update_images(nullptr, false);
        made.subject = window.image_result;
        return made;
    }();
    return in;
}

bool compose(MainWindow& window, MainWindow::update_images_parameters& block)
{
    const QRect all(0, 0, width(), height());
    return olv::get_simd_capabilities().avx2 ? compose_view_avx2(window, block, all)
                                             : compose_view_sse2(window, block, all);
}

std::unique_ptr<MainWindow::update_images_parameters> block_of(MainWindow& window, int mode,
    olv::image_unified<olv::image_crossbreed>* result)
{
    auto block = std::make_unique<MainWindow::update_images_parameters>();
    block->main_window = &window;
    block->image_input_rotated = window.image_input_rotated.to_image_access_argb32();
    block->image_mask_rotated = &window.image_mask_rotated;
    block->image_mask_stain = &window.image_mask_stain;
    block->image_mask_optimized = &window.image_mask_optimized;
    block->image_mask_brush = &window.image_mask_brush;
    block->image_mask_polygon = &window.image_mask_polygon;
    block->image_result = result;
    block->rect_crop = QRectF(0, 0, width(), height());
    block->use_view_options = false;
    block->mode = mode;
    return block;
}

void photo_view_ours(benchmark::State& state)
{
    MainWindow& window = *shared_inputs().window;
    auto block = block_of(window, 0, &window.image_result);
    olv_bench::quiet_output quiet;
    window.calculate_gray_adjust();
    for (auto _ : state) {
        compose(window, *block);
        benchmark::DoNotOptimize(window.image_result.constBits());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
}

void photo_view_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    cmsHTRANSFORM transform = in.window->image_input_rotated.get_icc_profile_transform();
    std::vector<std::uint32_t> target(static_cast<std::size_t>(width()) * height());
    for (auto _ : state) {
        cmsDoTransform(transform, in.window->image_input_rotated.data_row(0), target.data(),
            static_cast<cmsUInt32Number>(target.size()));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
}

void subject_view_ours(benchmark::State& state)
{
    inputs& in = shared_inputs();
    MainWindow& window = *in.window;
    window.lut_disabled = true;
    window.button_bg_image->setChecked(false);
    auto block = block_of(window, 3, &in.subject);
    olv_bench::quiet_output quiet;
    for (auto _ : state) {
        compose(window, *block);
        benchmark::DoNotOptimize(in.subject.constBits());
    }
    window.lut_disabled = false;
    window.button_bg_image->setChecked(true);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
}

void subject_view_ref(benchmark::State& state)
{
    const inputs& in = shared_inputs();
    olv_bench::destination_in_reference(state, in.photo, in.alpha);
}

// The subject view into the window's own result with the photo in the given
// profile, on `threads` bands. The wide-gamut profile of the photo view
// comes back afterwards.
void own_subject_view(benchmark::State& state, olv_bench::photo_profile profile, int threads)
{
    inputs& in = shared_inputs();
    MainWindow& window = *in.window;
    window.lut_disabled = true;
    window.button_bg_image->setChecked(false);
    olv_bench::quiet_output quiet;
    const olv_bench::core_count count(threads);
    const cmsHPROFILE saved = wide_gamut_profile();
    olv_bench::attach_profile(window, profile);
    if (window.image_input_rotated.get_icc_profile_transform() == nullptr) {
        state.SkipWithError("the photo has no colour transform");
    } else {
        auto block = block_of(window, 3, &window.image_result);
        // Once before the timed runs: the photo's colour table is made.
        compose(window, *block);
        for (auto _ : state) {
            compose(window, *block);
            benchmark::DoNotOptimize(window.image_result.constBits());
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
    }
    window.image_input_rotated.set_icc_profile(static_cast<void*>(saved));
    cmsCloseProfile(saved);
    window.update_icc_lut();
    window.lut_disabled = false;
    window.button_bg_image->setChecked(true);
}

#if defined(OLV_HAVE_OPENCV)
void split_multiply_merge_ref(benchmark::State& state, int threads)
{
    const inputs& in = shared_inputs();
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    const cv::Mat photo(in.photo.height(), in.photo.width(), CV_8UC4, const_cast<uchar*>(in.photo.constBits()),
        static_cast<std::size_t>(in.photo.bytesPerLine()));
    const cv::Mat alpha(in.alpha.height(), in.alpha.width(), CV_8UC1, const_cast<uchar*>(in.alpha.constBits()),
        static_cast<std::size_t>(in.alpha.bytesPerLine()));
    std::vector<cv::Mat> planes;
    cv::Mat target;
    cv::split(photo, planes);
    cv::merge(planes, target);
    for (auto _ : state) {
        cv::split(photo, planes);
        cv::multiply(planes[3], alpha, planes[3], 1.0 / 255.0);
        cv::merge(planes, target);
        benchmark::DoNotOptimize(target.data);
    }
    cv::setNumThreads(saved);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    shared_inputs();

    benchmark::RegisterBenchmark("BM_photo_view/ours", photo_view_ours)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_photo_view/ref", photo_view_ref)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_subject_view/ours", subject_view_ours)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_subject_view/ref", subject_view_ref)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    using olv_bench::photo_profile;
    for (photo_profile profile : {photo_profile::srgb, photo_profile::adobe_rgb}) {
        for (int threads : {1, 4}) {
            const std::string family = std::string("BM_subject_view_") + olv_bench::profile_name(profile);
            const std::string suffix = "/T:" + std::to_string(threads);
            benchmark::RegisterBenchmark((family + "/ours" + suffix).c_str(),
                [profile, threads](benchmark::State& s) { own_subject_view(s, profile, threads); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((family + "/ref" + suffix).c_str(), subject_view_ref)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
#if defined(OLV_HAVE_OPENCV)
    for (int threads : {1, 4}) {
        const std::string suffix = "/T:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("BM_subject_view_split/ours" + suffix).c_str(),
            [threads](benchmark::State& s) { own_subject_view(s, photo_profile::srgb, threads); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_subject_view_split/ref" + suffix).c_str(),
            [threads](benchmark::State& s) { split_multiply_merge_ref(s, threads); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
#endif
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
