// Channel packing speed on a 6000 x 4000 image (tiny in smoke runs).
//
// BM_pack: three 8-bit planes into a new 32-bit image. `ours` is pack(r, g,
// b) of the 32-bit in-memory kind (a new opaque image, then the banded
// pass); `ref` is cv::merge into a new 4-channel matrix when OpenCV is
// available, else a single-threaded scalar interleave into a new block.
//
// BM_unpack: a 32-bit image into three planes of its size. `ours` is
// unpack_rgb; `ref` is cv::split (or a single-threaded scalar split).
//
// Each call of ours also prints its step-timer report, as in the program.
#include "bench_common.h"

#include "olv/image/image_simple.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using plane = olv::image_unified<olv::image_simple<1>>;
using image4 = olv::image_unified<olv::image_simple<4>>;

int bench_width()
{
    return olv_bench::size(6000, 64);
}

int bench_height()
{
    return olv_bench::size(4000, 48);
}

plane patterned_plane(int width, int height, unsigned seed)
{
    plane p(width, height, false);
    for (std::size_t i = 0; i < p.size; ++i) {
        p.data[i] = static_cast<unsigned char>(i * seed + seed);
    }
    return p;
}

void set_bytes(benchmark::State& state, std::size_t pixels)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels) * 7);
}

void pack_ours(benchmark::State& state)
{
    const int w = bench_width();
    const int h = bench_height();
    const plane r = patterned_plane(w, h, 3);
    const plane g = patterned_plane(w, h, 5);
    const plane b = patterned_plane(w, h, 7);
    for (auto _ : state) {
        image4 image;
        image.pack(r, g, b);
        benchmark::DoNotOptimize(image.data);
        benchmark::ClobberMemory();
    }
    set_bytes(state, r.size);
}

void pack_ref(benchmark::State& state)
{
    const int w = bench_width();
    const int h = bench_height();
    const plane r = patterned_plane(w, h, 3);
    const plane g = patterned_plane(w, h, 5);
    const plane b = patterned_plane(w, h, 7);
#ifdef OLV_HAVE_OPENCV
    const cv::Mat alpha(h, w, CV_8UC1, cv::Scalar(255));
    for (auto _ : state) {
        const cv::Mat planes[4] = {cv::Mat(h, w, CV_8UC1, b.data), cv::Mat(h, w, CV_8UC1, g.data),
            cv::Mat(h, w, CV_8UC1, r.data), alpha};
        cv::Mat out;
        cv::merge(planes, 4, out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
#else
    for (auto _ : state) {
        std::vector<std::uint32_t> out(r.size);
        for (std::size_t i = 0; i < r.size; ++i) {
            out[i] = 0xFF000000u | (std::uint32_t(r.data[i]) << 16) | (std::uint32_t(g.data[i]) << 8) | b.data[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
#endif
    set_bytes(state, r.size);
}

void unpack_ours(benchmark::State& state)
{
    const int w = bench_width();
    const int h = bench_height();
    image4 image;
    image.pack(patterned_plane(w, h, 3), patterned_plane(w, h, 5), patterned_plane(w, h, 7));
    plane r(w, h, false);
    plane g(w, h, false);
    plane b(w, h, false);
    for (auto _ : state) {
        image.unpack_rgb(r, g, b);
        benchmark::DoNotOptimize(r.data);
        benchmark::ClobberMemory();
    }
    set_bytes(state, r.size);
}

void unpack_ref(benchmark::State& state)
{
    const int w = bench_width();
    const int h = bench_height();
    image4 image;
    image.pack(patterned_plane(w, h, 3), patterned_plane(w, h, 5), patterned_plane(w, h, 7));
    plane r(w, h, false);
    plane g(w, h, false);
    plane b(w, h, false);
#ifdef OLV_HAVE_OPENCV
    const cv::Mat source(h, w, CV_8UC4, image.data);
    cv::Mat alpha(h, w, CV_8UC1);
    for (auto _ : state) {
        cv::Mat planes[4] = {cv::Mat(h, w, CV_8UC1, b.data), cv::Mat(h, w, CV_8UC1, g.data),
            cv::Mat(h, w, CV_8UC1, r.data), alpha};
        cv::split(source, planes);
        benchmark::DoNotOptimize(r.data);
        benchmark::ClobberMemory();
    }
#else
    for (auto _ : state) {
        const unsigned char* in = image.data;
        for (std::size_t i = 0; i < r.size; ++i, in += 4) {
            b.data[i] = in[0];
            g.data[i] = in[1];
            r.data[i] = in[2];
        }
        benchmark::DoNotOptimize(r.data);
        benchmark::ClobberMemory();
    }
#endif
    set_bytes(state, r.size);
}

BENCHMARK(pack_ours)->Name("BM_pack/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pack_ref)->Name("BM_pack/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unpack_ours)->Name("BM_unpack/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unpack_ref)->Name("BM_unpack/ref")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
