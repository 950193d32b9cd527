// Image band runner speed.
//
// BM_call_latency: one call with an empty band function over a 64 x 64
// image, one band per hardware thread. `ours` is the rectangle form (pool
// workers, idle between calls), `pixel_range` the pixel-range form (threads
// started and joined per call), `ref` a direct call of the band function on
// the calling thread.
//
// BM_lut_pass: a per-channel look-up table applied to the colour channels of
// a 24-megapixel 32-bit image, in row bands through the rectangle form.
// `ours` uses one band per hardware thread, `ref` the same pass on one
// worker (an instance with a fixed count of 1), `pixel_range` the
// pixel-range form with one thread per hardware thread. The speed-up is
// ref / ours.
#include "bench_common.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"

#include <benchmark/benchmark.h>

#include <QRect>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using image4 = olv::image_unified<olv::image_simple<4>>;
using iterator4 = olv::unified_pixel_iterator<olv::image_simple<4>>;

int hardware_threads()
{
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return hw < 1 ? 1 : hw;
}

// ---------------------------------------------------------------------------
// Call latency

void latency_rectangle(benchmark::State& state)
{
    image4 image(64, 64, true);
    const QRect rect(0, 0, 64, 64);
    for (auto _ : state) {
        olv::image_threaded_process<olv::image_simple<4>, 0>(
            image, rect, [](image4& im, QRect band) { benchmark::DoNotOptimize(band); benchmark::DoNotOptimize(&im); });
    }
}

void latency_pixel_range(benchmark::State& state)
{
    image4 image(64, 64, true);
    for (auto _ : state) {
        olv::image_threaded_process<olv::image_simple<4>, 0>(
            image, [](image4& im, iterator4 begin, iterator4 end, unsigned int offset) {
                benchmark::DoNotOptimize(begin.pointer);
                benchmark::DoNotOptimize(end.pointer);
                benchmark::DoNotOptimize(offset);
                benchmark::DoNotOptimize(&im);
            });
    }
}

void latency_direct(benchmark::State& state)
{
    image4 image(64, 64, true);
    const QRect rect(0, 0, 64, 64);
    const std::function<void(image4&, QRect)> band_function = [](image4& im, QRect band) {
        benchmark::DoNotOptimize(band);
        benchmark::DoNotOptimize(&im);
    };
    for (auto _ : state) {
        band_function(image, rect);
    }
}

// ---------------------------------------------------------------------------
// LUT pass

struct lut
{
    std::array<unsigned char, 256> blue;
    std::array<unsigned char, 256> green;
    std::array<unsigned char, 256> red;

    lut()
    {
        for (int i = 0; i < 256; ++i) {
            blue[static_cast<std::size_t>(i)] = static_cast<unsigned char>(255 - i);
            green[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i * i) / 255);
            red[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i / 2 + 64);
        }
    }

    void apply(unsigned char* p, std::size_t pixels) const
    {
        for (std::size_t i = 0; i < pixels; ++i, p += 4) {
            p[0] = blue[p[0]];
            p[1] = green[p[1]];
            p[2] = red[p[2]];
        }
    }
};

struct lut_input
{
    image4 image;
    lut table;

    explicit lut_input(int width, int height)
        : image(width, height, false)
    {
        for (std::size_t i = 0; i < image.size * 4; ++i) {
            image.data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        }
    }

    static void set_bytes(benchmark::State& state, const image4& image)
    {
        // Every pixel is read and written once per pass.
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(image.size * 4 * 2));
    }
};

lut_input& lut_data()
{
    static lut_input input(olv_bench::size(6000, 256), olv_bench::size(4000, 160));
    return input;
}

template <int N>
void lut_rectangle(benchmark::State& state)
{
    lut_input& input = lut_data();
    const lut* table = &input.table;
    const QRect rect(0, 0, input.image.width, input.image.height);
    for (auto _ : state) {
        olv::image_threaded_process<olv::image_simple<4>, N>(input.image, rect, [table](image4& im, QRect band) {
            const std::ptrdiff_t w = im.width;
            for (int y = band.top(); y <= band.bottom(); ++y) {
                table->apply(im.data + static_cast<std::ptrdiff_t>(y) * w * 4 + band.left() * 4,
                    static_cast<std::size_t>(band.width()));
            }
        });
        benchmark::ClobberMemory();
    }
    lut_input::set_bytes(state, input.image);
    state.counters["threads"] = olv::resolved_core_count(N);
}

void lut_pixel_range(benchmark::State& state)
{
    lut_input& input = lut_data();
    const lut* table = &input.table;
    for (auto _ : state) {
        olv::image_threaded_process<olv::image_simple<4>, 0>(
            input.image, [table](image4&, iterator4 begin, iterator4 end, unsigned int) {
                table->apply(begin.pointer, static_cast<std::size_t>((end.pointer - begin.pointer) / 4));
            });
        benchmark::ClobberMemory();
    }
    lut_input::set_bytes(state, input.image);
}

} // namespace

int main(int argc, char** argv)
{
    const int workers = hardware_threads();
    olv::global_storage<std::string, int>::set("custom_core_count", workers);
    lut_data();

    benchmark::RegisterBenchmark("BM_call_latency/ours", latency_rectangle)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_call_latency/pixel_range", latency_pixel_range)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_call_latency/ref", latency_direct)->UseRealTime()->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark("BM_lut_pass/ours", lut_rectangle<0>)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_lut_pass/pixel_range", lut_pixel_range)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_lut_pass/ref", lut_rectangle<1>)->UseRealTime()->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
