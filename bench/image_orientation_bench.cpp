// Orientation transforms on a 6000 x 4000 32-bit FreeImage image.
//
// BM_orientation_code3: the half turn (correct_orientation(3)).
// BM_orientation_code8: the clockwise quarter turn (correct_orientation(8)),
//   whose reads stride through source columns.
//
// `ours` is the member on the FreeImage kind with one band per hardware
// thread; it makes a new destination bitmap on every call, as the member
// does. `ref`, when OpenCV is available, is cv::rotate (ROTATE_180,
// ROTATE_90_CLOCKWISE) on the same pixels as a CV_8UC4 matrix into a new
// destination per call. The family BM_orientation_code<n>_reused keeps the
// same `ours` and makes its `ref` the same call into one destination made
// before the timing, which leaves out the cost of fresh pages. Without
// OpenCV, `ref` is a plain single-threaded loop into a new destination per
// call. Each iteration turns the image once; the clockwise
// turn alternates between 6000 x 4000 and 4000 x 6000 (the same pixel count).
#include "bench_common.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <benchmark/benchmark.h>

#include <FreeImage.h>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using freeimage = olv::image_unified<olv::image_freeimage>;

int width_of_input()
{
    return olv_bench::size(6000, 96);
}

int height_of_input()
{
    return olv_bench::size(4000, 64);
}

std::uint32_t pattern(std::size_t i)
{
    return static_cast<std::uint32_t>(i * 2654435761u) ^ 0xFF000000u;
}

freeimage make_input()
{
    const int width = width_of_input();
    const int height = height_of_input();
    freeimage image(width, height, false);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < width; ++x) {
            row[x] = pattern(static_cast<std::size_t>(y) * width + x);
        }
    }
    return image;
}

void set_bytes(benchmark::State& state)
{
    // Every pixel is read once and written once.
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    state.counters["threads"] = hw < 1 ? 1 : hw;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width_of_input() * height_of_input() * 8);
}

template <int Code>
void orientation_ours(benchmark::State& state)
{
    freeimage image = make_input();
    // Warm-up outside the timing: the band runner's pool starts at its first
    // call.
    image.correct_orientation(Code);
    for (auto _ : state) {
        image.correct_orientation(Code);
        benchmark::DoNotOptimize(image.bitmap);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

#ifdef OLV_HAVE_OPENCV

// Fresh destination per call: the member, too, makes a new image every time.
template <int Code>
void orientation_ref(benchmark::State& state)
{
    const freeimage image = make_input();
    const cv::Mat source(image.height(), image.width(), CV_8UC4, image.data_row(0),
        static_cast<std::size_t>(image.bytes_per_line()));
    const int rotation = Code == 3 ? cv::ROTATE_180 : cv::ROTATE_90_CLOCKWISE;
    {
        // Warm-up outside the timing: OpenCV's first call of a kind costs far
        // more than the work (dispatch set-up).
        cv::Mat warm;
        cv::rotate(source, warm, rotation);
    }
    for (auto _ : state) {
        cv::Mat destination;
        cv::rotate(source, destination, rotation);
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

// The same with one destination made before the timing and reused.
template <int Code>
void orientation_ref_reused(benchmark::State& state)
{
    const freeimage image = make_input();
    const cv::Mat source(image.height(), image.width(), CV_8UC4, image.data_row(0),
        static_cast<std::size_t>(image.bytes_per_line()));
    const int rotation = Code == 3 ? cv::ROTATE_180 : cv::ROTATE_90_CLOCKWISE;
    cv::Mat destination;
    cv::rotate(source, destination, rotation);
    for (auto _ : state) {
        cv::rotate(source, destination, rotation);
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

#else

// Plain loops on the calling thread over packed 32-bit rows.
template <int Code>
void orientation_ref(benchmark::State& state)
{
    const freeimage image = make_input();
    const int width = image.width();
    const int height = image.height();
    for (auto _ : state) {
        // A new destination per call, as the member makes (not zeroed).
        const std::unique_ptr<std::uint32_t[]> destination(new std::uint32_t[static_cast<std::size_t>(width) * height]);
        std::uint32_t* out = destination.get();
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* in = reinterpret_cast<const std::uint32_t*>(image.data_row(y));
            for (int x = 0; x < width; ++x) {
                if (Code == 3) {
                    out[static_cast<std::size_t>(height - 1 - y) * width + (width - 1 - x)] = in[x];
                } else {
                    out[static_cast<std::size_t>(x) * height + (height - 1 - y)] = in[x];
                }
            }
        }
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

#endif

} // namespace

int main(int argc, char** argv)
{
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    olv::global_storage<std::string, int>::set("custom_core_count", hw < 1 ? 1 : hw);

    benchmark::RegisterBenchmark("BM_orientation_code3/ours", orientation_ours<3>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_orientation_code3/ref", orientation_ref<3>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#ifdef OLV_HAVE_OPENCV
    benchmark::RegisterBenchmark("BM_orientation_code3_reused/ours", orientation_ours<3>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_orientation_code3_reused/ref", orientation_ref_reused<3>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("BM_orientation_code8/ours", orientation_ours<8>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_orientation_code8/ref", orientation_ref<8>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#ifdef OLV_HAVE_OPENCV
    benchmark::RegisterBenchmark("BM_orientation_code8_reused/ours", orientation_ours<8>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_orientation_code8_reused/ref", orientation_ref_reused<8>)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
