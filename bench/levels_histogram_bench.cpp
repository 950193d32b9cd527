// The levels editor's histogram of an 8-bit mask (6000 x 4000).
//
// BM_histogram_w8/<member>/<mask>:
//   ours         olv::color_histogram::calculate_w8: counting in row bands,
//                one per hardware thread, then the point estimate over the
//                256 bins;
//   single_band  the same with "custom_core_count" 1 (one band on one
//                worker), for the speed of the counting alone;
//   ref          FreeImage_GetHistogram on an 8-bpp FIBITMAP holding the same
//                pixels (one thread, counting only).
// Masks: `hard` (round blobs of 255 on 0, as a working mask from the AI
// background removal) and `soft` (the same with the low three bits of every
// pixel flipped at random, so that hardly any two neighbours are equal).
#include "bench_common.h"
#include "mask_bench_inputs.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/widgets/color_histogram.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int bench_width()
{
    return olv_bench::size(6000, 300);
}

int bench_height()
{
    return olv_bench::size(4000, 200);
}

struct mask_input
{
    std::vector<std::uint8_t> pixels;
    FIBITMAP* bitmap = nullptr;

    explicit mask_input(bool soft)
        : pixels(olv_bench::blob_mask(bench_width(), bench_height(), 60, bench_width() / 5, soft))
    {
        olv::image_freeimage::init();
        bitmap = FreeImage_Allocate(bench_width(), bench_height(), 8);
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        for (int i = 0; i < 256; ++i) {
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
        }
        for (int y = 0; y < bench_height(); ++y) {
            std::memcpy(FreeImage_GetScanLine(bitmap, y), pixels.data() + static_cast<std::size_t>(y) * bench_width(),
                static_cast<std::size_t>(bench_width()));
        }
    }
    ~mask_input() { FreeImage_Unload(bitmap); }

    olv::image_access_w8 view()
    {
        return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(pixels.data()), bench_width(), bench_height(), 0};
    }

    void set_bytes(benchmark::State& state) const
    {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(pixels.size()));
    }
};

mask_input& input(bool soft)
{
    static mask_input hard_mask(false);
    static mask_input soft_mask(true);
    return soft ? soft_mask : hard_mask;
}

void set_core_count(int count)
{
    olv::global_storage<std::string, int>::set("custom_core_count", count);
}

int hardware_threads()
{
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return hw < 1 ? 1 : hw;
}

void histogram_ours(benchmark::State& state, bool soft, int bands)
{
    mask_input& mask = input(soft);
    set_core_count(bands);
    olv::color_histogram histogram;
    for (auto _ : state) {
        histogram.calculate_w8(mask.view());
        benchmark::DoNotOptimize(histogram.bins.data());
        benchmark::ClobberMemory();
    }
    set_core_count(hardware_threads());
    mask.set_bytes(state);
}

void histogram_ref(benchmark::State& state, bool soft)
{
    mask_input& mask = input(soft);
    DWORD histo[256];
    for (auto _ : state) {
        FreeImage_GetHistogram(mask.bitmap, histo, FICC_BLACK);
        benchmark::DoNotOptimize(&histo[0]);
        benchmark::ClobberMemory();
    }
    mask.set_bytes(state);
}

} // namespace

int main(int argc, char** argv)
{
    const int workers = hardware_threads();
    set_core_count(workers);
    // The band pool is made by its first call, with one worker per thread.
    {
        olv::color_histogram warm_up;
        warm_up.calculate_w8(input(false).view());
        input(true);
    }

    for (bool soft : {false, true}) {
        const std::string mask = soft ? "soft" : "hard";
        benchmark::RegisterBenchmark(("BM_histogram_w8/ours/" + mask).c_str(),
            [soft, workers](benchmark::State& state) { histogram_ours(state, soft, workers); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_histogram_w8/single_band/" + mask).c_str(),
            [soft](benchmark::State& state) { histogram_ours(state, soft, 1); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_histogram_w8/ref/" + mask).c_str(),
            [soft](benchmark::State& state) { histogram_ref(state, soft); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
