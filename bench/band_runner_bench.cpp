// Band runner speed.
//
// BM_invert_rgb: a memory-bound pass (invert the colour channels of an ARGB
// buffer) in row bands, one band per hardware thread: `ours` runs it through
// olv::threaded_process, `ref` through an OpenMP parallel for with a static
// schedule over the same rows, `single` on one thread. Our workers sleep
// while idle; OpenMP's default wait policy spins, which slows it down badly
// on a busy machine: OMP_WAIT_POLICY=passive gives the like-for-like figure.
//
// BM_band_call_overhead: one call with an empty band function and 8 bands,
// i.e. the cost of queueing, waking workers and waiting.
//
// BM_pool_create_destroy: building and destroying an idle pool of one worker
// per hardware thread.
#include "bench_common.h"

#include "olv/core/thread_pool.h"
#include "olv/core/threaded_process.h"

#include <benchmark/benchmark.h>

#include <QRect>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

int hardware_threads()
{
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return hw < 1 ? 1 : hw;
}

struct argb_buffer
{
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    explicit argb_buffer(int side)
        : width(side)
        , height(side)
        , pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side))
    {
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u & 0x00FFFFFFu);
        }
    }

    // The same kernel for every member: rows first..last, inclusive.
    void invert_rows(int first, int last)
    {
        const std::ptrdiff_t w = width;
        std::uint32_t* const base = pixels.data();
        for (int y = first; y <= last; ++y) {
            invert_row(base + static_cast<std::ptrdiff_t>(y) * w, w);
        }
    }

    static void invert_row(std::uint32_t* row, std::ptrdiff_t w)
    {
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            row[x] ^= 0x00FFFFFFu;
        }
    }
};

void set_bytes(benchmark::State& state, const argb_buffer& buffer)
{
    state.counters["threads"] = hardware_threads();
    // Every pixel is read and written once per pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(buffer.pixels.size() * sizeof(std::uint32_t) * 2));
}

void invert_ours(benchmark::State& state)
{
    argb_buffer buffer(static_cast<int>(state.range(0)));
    const int bands = hardware_threads();
    const QRect rect(0, 0, buffer.width, buffer.height);
    for (auto _ : state) {
        olv::threaded_process(rect, [&buffer](QRect band) { buffer.invert_rows(band.top(), band.bottom()); }, false,
            bands);
        benchmark::DoNotOptimize(buffer.pixels.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, buffer);
}

#ifdef OLV_HAVE_OPENMP
void invert_ref(benchmark::State& state)
{
    argb_buffer buffer(static_cast<int>(state.range(0)));
    const int threads = hardware_threads();
    const int height = buffer.height;
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = 0; y < height; ++y) {
            buffer.invert_rows(y, y);
        }
        benchmark::DoNotOptimize(buffer.pixels.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, buffer);
}
#endif

void invert_single(benchmark::State& state)
{
    argb_buffer buffer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        buffer.invert_rows(0, buffer.height - 1);
        benchmark::DoNotOptimize(buffer.pixels.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, buffer);
}

void band_call_overhead(benchmark::State& state)
{
    const int bands = static_cast<int>(state.range(0));
    const QRect rect(0, 0, 64, 64);
    for (auto _ : state) {
        olv::threaded_process(rect, [](QRect band) { benchmark::DoNotOptimize(band); }, false, bands);
    }
}

void pool_create_destroy(benchmark::State& state)
{
    const int workers = hardware_threads();
    for (auto _ : state) {
        olv::thread_pool<void> pool(workers);
        benchmark::DoNotOptimize(pool.workers.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int side = olv_bench::size(4096, 256);

    // The process-wide pool takes its worker count from the first call: one
    // worker per hardware thread, as the invert pass uses.
    olv::threaded_process(QRect(0, 0, 1, 1), [](QRect) {}, false, hardware_threads());

    benchmark::RegisterBenchmark("BM_invert_rgb/ours", invert_ours)->Arg(side)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef OLV_HAVE_OPENMP
    benchmark::RegisterBenchmark("BM_invert_rgb/ref", invert_ref)->Arg(side)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("BM_invert_rgb/single", invert_single)
        ->Arg(side)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_band_call_overhead", band_call_overhead)
        ->Arg(8)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_pool_create_destroy", pool_create_destroy)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(olv_bench::size(20, 3));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
