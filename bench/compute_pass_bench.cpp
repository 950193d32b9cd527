// The compute pass on a 6000 x 4000 photo in mode 3 (mask blur 10, no
// markings), in normal and in fast mode, beside the nearest common job of
// Qt's raster engine: QPainter on one thread drawing the same ARGB32 photo
// through an 8-bit alpha mask (DestinationIn with a Format_Alpha8 mask).
//
// Families: BM_compute_pass_normal and BM_compute_pass_fast, each with an
// "ours" (the full pass through MainWindow::update_images, on
// "custom_core_count" bands, unset: every hardware thread) and a "ref"
// member, on a photo without a profile. BM_compute_pass_<mode>_srgb/*/T:<n>
// and BM_compute_pass_<mode>_adobe_rgb/*/T:<n>: the same on n bands with the
// photo carrying the working sRGB profile that loading gives (no colour
// transform needed) or Adobe RGB (1998) (the photo's colour table; it is
// built before the timed passes). bench/compare_ratios.py prints ours/ref.

#include "bench_common.h"
#include "bench_scope.h"
#include "destination_in_reference.h"
#include "subject_window.h"

#include "window/sv_mainwindow.h"

#include "olv/widgets/lineedit.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int width()
{
    return olv_bench::size(6000, 120);
}

int height()
{
    return olv_bench::size(4000, 80);
}

using inputs = olv_bench::subject_window;

inputs& shared_inputs()
{
    static inputs in = [] {
        olv_bench::quiet_output quiet;
        inputs made;
        const int w = width();
        const int h = height();
        olv_bench::fill_subject_window(made, w, h, olv_bench::patterned_colour);
        MainWindow& window = *made.window;
        olv_bench::ready_for_composite_passes(window, w, h);
        window.le_mask_blur = new olv::lineedit(&window);
        window.le_mask_blur->setText("10");
        // One pass first: the masks are made at the photo's size, so every
        // timed pass works on images of the same state.
        window.update_images(nullptr, false);
        return made;
    }();
    return in;
}

void pass_ours(benchmark::State& state, bool fast_mode, olv_bench::photo_profile profile, int threads)
{
    MainWindow& window = *shared_inputs().window;
    // The pass's timers and trace lines would break the JSON output.
    olv_bench::quiet_output quiet;
    const olv_bench::core_count count(threads);
    olv_bench::attach_profile(window, profile);
    if (profile != olv_bench::photo_profile::none &&
        window.image_input_rotated.get_icc_profile_transform() == nullptr) {
        state.SkipWithError("the photo has no colour transform");
        return;
    }
    // One pass before the timed ones: the photo's colour table is made.
    window.update_images(nullptr, fast_mode);
    for (auto _ : state) {
        window.update_images(nullptr, fast_mode);
        benchmark::DoNotOptimize(window.image_mask_optimized.data);
    }
    olv_bench::attach_profile(window, olv_bench::photo_profile::none);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 4);
}

void pass_ref(benchmark::State& state)
{
    const inputs& in = shared_inputs();
    olv_bench::destination_in_reference(state, in.photo, in.alpha);
}

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    shared_inputs();

    using olv_bench::photo_profile;
    for (bool fast : {false, true}) {
        const std::string family = fast ? "BM_compute_pass_fast" : "BM_compute_pass_normal";
        benchmark::RegisterBenchmark(
            (family + "/ours").c_str(), [fast](benchmark::State& s) { pass_ours(s, fast, photo_profile::none, 0); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "/ref").c_str(), [](benchmark::State& s) { pass_ref(s); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (photo_profile profile : {photo_profile::srgb, photo_profile::adobe_rgb}) {
        for (bool fast : {false, true}) {
            for (int threads : {1, 4}) {
                const std::string family = std::string(fast ? "BM_compute_pass_fast_" : "BM_compute_pass_normal_") +
                                           olv_bench::profile_name(profile);
                const std::string suffix = "/T:" + std::to_string(threads);
                benchmark::RegisterBenchmark((family + "/ours" + suffix).c_str(),
                    [fast, profile, threads](benchmark::State& s) { pass_ours(s, fast, profile, threads); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((family + "/ref" + suffix).c_str(), [](benchmark::State& s) { pass_ref(s); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
