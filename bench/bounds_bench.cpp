// The subject-bounds scan (the working, brush and stain masks of a
// 6000 x 4000 photo, full and coarse) beside the memory-bandwidth floor of
// reading those masks: std::accumulate over the three masks' bytes on one
// thread.
//
// Families: BM_bounds_full and BM_bounds_coarse, each with an "ours"
// (sv_bounds::scan_subject on "custom_core_count" bands, unset: every
// hardware thread) and a "ref" member. bench/compare_ratios.py prints
// ours/ref.

#include "bench_common.h"

#include "compute/sv_bounds.h"

#include "olv/core/threaded_process.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

namespace {

using mask_image = sv_bounds::mask_image;

int width()
{
    return olv_bench::size(6000, 120);
}

int height()
{
    return olv_bench::size(4000, 80);
}

struct inputs
{
    mask_image working;
    mask_image brush;
    mask_image stain;
};

// The subject: an ellipse of opaque pixels in the middle; a white brush
// stroke and a black stain blob beside it; the rest untouched.
const inputs& shared_inputs()
{
    static const inputs in = [] {
        const int w = width();
        const int h = height();
        inputs made{mask_image(w, h, true), mask_image(w, h, false), mask_image(w, h, false)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = (x + 0.5 - w / 2.0) / (w * 0.35);
                const double dy = (y + 0.5 - h / 2.0) / (h * 0.35);
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                made.working.data[i] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
                made.brush.data[i] = (y == h / 3 && x > w / 20 && x < w / 2) ? 255 : 127;
                made.stain.data[i] = (x > w * 2 / 3 && x < w * 3 / 4 && y > h / 2 && y < h * 3 / 5) ? 0 : 127;
            }
        }
        return made;
    }();
    return in;
}

void scan_ours(benchmark::State& state, bool coarse)
{
    const inputs& in = shared_inputs();
    const QRectF crop(0.0, 0.0, width(), height());
    for (auto _ : state) {
        const sv_bounds::extremes e =
            sv_bounds::scan_subject(in.working, in.brush, in.stain, crop, QPoint(0, 0), coarse);
        benchmark::DoNotOptimize(e.left + e.right + e.top + e.bottom);
    }
    state.counters["threads"] = olv::resolved_core_count(0);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 3);
}

void scan_ref(benchmark::State& state)
{
    const inputs& in = shared_inputs();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const mask_image* m : {&in.working, &in.brush, &in.stain}) {
            sum = std::accumulate(m->data, m->data + m->size, sum);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width()) * height() * 3);
}

} // namespace

int main(int argc, char** argv)
{
    shared_inputs();
    for (bool coarse : {false, true}) {
        const std::string family = coarse ? "BM_bounds_coarse" : "BM_bounds_full";
        benchmark::RegisterBenchmark(
            (family + "/ours").c_str(), [coarse](benchmark::State& s) { scan_ours(s, coarse); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((family + "/ref").c_str(), [](benchmark::State& s) { scan_ref(s); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
