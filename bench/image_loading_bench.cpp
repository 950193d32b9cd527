// The upright turn that loading applies to a "Rotate 90 CW" photo: the
// clockwise quarter turn (correct_orientation(8)) of a 6000 x 4000 32-bit
// FreeImage image, against FreeImage's own quarter turn on the same pixels.
//
// BM_load_turn_code8/ours/<workers>: the member with "custom_core_count" set
//   to <workers> (bands on the band runner's pool, which is made with the
//   largest count first); it allocates its destination bitmap on every call.
// BM_load_turn_code8/ref/<workers>: FreeImage_Rotate(bitmap, -90) (single
//   threaded; the argument only pairs it with ours), which allocates its
//   result on every call too.
// Each iteration turns the input once: ours turns the image in place and
// alternates between 6000 x 4000 and 4000 x 6000 (the same pixel count); ref
// turns the unchanged input into a new bitmap that is unloaded at once. Both
// pay for a fresh 96 MB destination per iteration, whose first touch by the
// kernel can dominate on hosts with slow page faults.
// OLV_BENCH_SMOKE=1 shrinks the input to 96 x 64.
#include "bench_common.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using freeimage = olv::image_unified<olv::image_freeimage>;

int input_width()
{
    return olv_bench::size(6000, 96);
}

int input_height()
{
    return olv_bench::size(4000, 64);
}

freeimage make_input()
{
    freeimage image(input_width(), input_height(), false);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = (static_cast<std::uint32_t>(y) * 2654435761u + static_cast<std::uint32_t>(x) * 40503u) | 0xFF000000u;
        }
    }
    return image;
}

void set_counters(benchmark::State& state)
{
    const std::int64_t pixels = static_cast<std::int64_t>(input_width()) * input_height();
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 4);
}

class core_count_scope
{
public:
    explicit core_count_scope(int count)
        : previous_(olv::global_storage<std::string, int>::get("custom_core_count", 0))
    {
        olv::global_storage<std::string, int>::set("custom_core_count", count);
    }
    ~core_count_scope() { olv::global_storage<std::string, int>::set("custom_core_count", previous_); }

    core_count_scope(const core_count_scope&) = delete;
    core_count_scope& operator=(const core_count_scope&) = delete;

private:
    int previous_;
};

void turn_ours(benchmark::State& state)
{
    const core_count_scope cores(static_cast<int>(state.range(0)));
    freeimage image = make_input();
    for (auto _ : state) {
        image.correct_orientation(8);
        benchmark::DoNotOptimize(image.bitmap);
        benchmark::ClobberMemory();
    }
    if (image.bytes_per_pixel() != 4) {
        state.SkipWithError("the turn changed the depth");
    }
    set_counters(state);
}

void turn_ref(benchmark::State& state)
{
    freeimage image = make_input();
    for (auto _ : state) {
        FIBITMAP* turned = FreeImage_Rotate(image.bitmap, -90.0);
        benchmark::DoNotOptimize(turned);
        if (turned == nullptr) {
            state.SkipWithError("FreeImage_Rotate failed");
            break;
        }
        FreeImage_Unload(turned);
    }
    set_counters(state);
}

} // namespace

int main(int argc, char** argv)
{
    olv::image_freeimage::init();
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    const int most = std::max(4, hardware);

    // The band runner's pool gets its threads at its first call and keeps
    // them: make that call with the largest band count measured, so every
    // count below runs on threads of its own.
    {
        const core_count_scope cores(most);
        freeimage warm_up(16, 8, false);
        warm_up.correct_orientation(8);
    }

    auto* ours = benchmark::RegisterBenchmark("BM_load_turn_code8/ours", turn_ours);
    auto* ref = benchmark::RegisterBenchmark("BM_load_turn_code8/ref", turn_ref);
    for (auto* family : {ours, ref}) {
        family->ArgName("workers")->Arg(1)->Arg(4);
        if (most != 4) {
            family->Arg(most);
        }
        family->UseRealTime()->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
