// Mask filter speed: the shrink of 8-bit masks away from transparent pixels.
//
// Input, generated with a fixed seed: a 6000 x 4000 mask of 0 and 255
// (random round blobs of 255; OLV_BENCH_SMOKE=1: 96 x 64). On such a mask
// the shrink is a square erosion. Arguments: r = radius, T = bands
// ("custom_core_count") of ours and threads of the reference. Every
// iteration starts from the input (restored outside the timing).
//
// Families (ours: the build named by the family, called directly):
//   BM_shrink_sse2, BM_shrink_avx2       r in {5, 39, 100}
//       ref: cv::erode(src, dst, getStructuringElement(MORPH_RECT,
//            Size(2r+1, 2r+1)), Point(-1, -1), 1, BORDER_REPLICATE) with
//            cv::setNumThreads(T) (only when built with OpenCV)
//   BM_shrink_scalar                     ours: the member
//       shrink_from_transparent (the build the processor gets); ref: a
//       plain scalar separable erosion (running minimum of van Herk / Gil-
//       Werman along the rows, the same along the columns through two
//       transposes) in T bands on std::thread; built with or without OpenCV.
// The AVX2 family is left out on processors without AVX2. Before the runs,
// every build is checked once against the reference erosion. Times: the
// wall time, and as CPU time the whole process's (every thread's) processor
// time.
#include "bench_common.h"
#include "mask_bench_inputs.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_shrink.h"
#include "olv/core/simd_availability.h"

#include <benchmark/benchmark.h>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1>>;

int bench_width()
{
    return olv_bench::size(6000, 96);
}

int bench_height()
{
    return olv_bench::size(4000, 64);
}

void set_bands(int count)
{
    olv::global_storage<std::string, int>::set("custom_core_count", count);
}

// Round blobs of 255 on 0, like a hard working mask.
const std::vector<std::uint8_t>& mask_source()
{
    static const std::vector<std::uint8_t> pixels =
        olv_bench::blob_mask(bench_width(), bench_height(), 60, bench_width() / 5, false);
    return pixels;
}

void count_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(mask_source().size()));
}

// ---------------------------------------------------------------------------
// Plain scalar reference

void run_in_bands(int count, int extent, const std::function<void(int, int)>& band)
{
    std::vector<std::thread> threads;
    const int size = extent / count;
    for (int i = 0; i < count; ++i) {
        const int first = i * size;
        const int end = i + 1 < count ? first + size : extent;
        if (end > first) {
            threads.emplace_back(band, first, end);
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// Running minimum over 2r + 1 positions of each of the rows [y0, y1) of an
// n-column plane, edges replicated (van Herk / Gil-Werman: prefix and
// suffix minima of blocks of 2r + 1, two comparisons per pixel).
void min_rows(const std::uint8_t* in, std::uint8_t* out, int n, int y0, int y1, int radius)
{
    const int k = 2 * radius + 1;
    const int extended = n + 2 * radius;
    const int blocks = (extended + k - 1) / k;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(blocks) * k);
    std::vector<std::uint8_t> prefix(line.size());
    std::vector<std::uint8_t> suffix(line.size());
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = in + static_cast<std::ptrdiff_t>(y) * n;
        for (int i = 0; i < static_cast<int>(line.size()); ++i) {
            line[static_cast<std::size_t>(i)] = row[std::clamp(i - radius, 0, n - 1)];
        }
        for (int b = 0; b < blocks; ++b) {
            const std::size_t s = static_cast<std::size_t>(b) * k;
            prefix[s] = line[s];
            for (int i = 1; i < k; ++i) {
                prefix[s + i] = std::min(prefix[s + i - 1], line[s + i]);
            }
            suffix[s + k - 1] = line[s + k - 1];
            for (int i = k - 2; i >= 0; --i) {
                suffix[s + i] = std::min(suffix[s + i + 1], line[s + i]);
            }
        }
        std::uint8_t* target = out + static_cast<std::ptrdiff_t>(y) * n;
        for (int x = 0; x < n; ++x) {
            target[x] = std::min(suffix[static_cast<std::size_t>(x)], prefix[static_cast<std::size_t>(x + k - 1)]);
        }
    }
}

// in (w x h) to out (h x w), rows [y0, y1) of in.
void transpose(const std::uint8_t* in, std::uint8_t* out, int w, int h, int y0, int y1)
{
    constexpr int tile = 32;
    for (int ty = y0; ty < y1; ty += tile) {
        for (int tx = 0; tx < w; tx += tile) {
            for (int y = ty; y < std::min(ty + tile, y1); ++y) {
                for (int x = tx; x < std::min(tx + tile, w); ++x) {
                    out[static_cast<std::ptrdiff_t>(x) * h + y] = in[static_cast<std::ptrdiff_t>(y) * w + x];
                }
            }
        }
    }
}

void scalar_erode(const std::uint8_t* in, std::uint8_t* out, std::uint8_t* a, std::uint8_t* b, int w, int h,
    int radius, int threads)
{
    run_in_bands(threads, h, [=](int y0, int y1) { min_rows(in, a, w, y0, y1, radius); });
    run_in_bands(threads, h, [=](int y0, int y1) { transpose(a, b, w, h, y0, y1); });
    run_in_bands(threads, w, [=](int x0, int x1) { min_rows(b, a, h, x0, x1, radius); });
    run_in_bands(threads, w, [=](int x0, int x1) { transpose(a, out, h, w, x0, x1); });
}

// ---------------------------------------------------------------------------
// Benchmarks

template <void (*Build)(mask_image&, int)>
void ours(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    set_bands(static_cast<int>(state.range(1)));
    mask_image image(bench_width(), bench_height(), false);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data, mask_source().data(), mask_source().size());
        state.ResumeTiming();
        Build(image, radius);
        benchmark::DoNotOptimize(image.data);
    }
    count_bytes(state);
}

void member(mask_image& image, int radius)
{
    image.shrink_from_transparent(radius);
}

void scalar_ref(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::size_t bytes = mask_source().size();
    std::vector<std::uint8_t> out(bytes);
    std::vector<std::uint8_t> a(bytes);
    std::vector<std::uint8_t> b(bytes);
    for (auto _ : state) {
        scalar_erode(mask_source().data(), out.data(), a.data(), b.data(), bench_width(), bench_height(), radius,
            threads);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state);
}

#ifdef OLV_HAVE_OPENCV
void opencv_ref(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    cv::setNumThreads(static_cast<int>(state.range(1)));
    cv::Mat src(bench_height(), bench_width(), CV_8UC1);
    std::memcpy(src.data, mask_source().data(), mask_source().size());
    cv::Mat dst(bench_height(), bench_width(), CV_8UC1);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    for (auto _ : state) {
        cv::erode(src, dst, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    count_bytes(state);
}
#endif

// Every build once against the scalar reference erosion (r = 5, T = 2).
bool builds_agree(bool avx2)
{
    const int w = bench_width();
    const int h = bench_height();
    const std::size_t bytes = mask_source().size();
    std::vector<std::uint8_t> expected(bytes);
    std::vector<std::uint8_t> a(bytes);
    std::vector<std::uint8_t> b(bytes);
    scalar_erode(mask_source().data(), expected.data(), a.data(), b.data(), w, h, 5, 2);
    std::vector<void (*)(mask_image&, int)> builds = {&olv::shrink_from_transparent_bpp1_sse2_simple1, &member};
    if (avx2) {
        builds.push_back(&olv::shrink_from_transparent_bpp1_avx2_simple1);
    }
    for (auto build : builds) {
        mask_image image(w, h, false);
        std::memcpy(image.data, mask_source().data(), bytes);
        build(image, 5);
        if (std::memcmp(image.data, expected.data(), bytes) != 0) {
            return false;
        }
    }
    return true;
}

void add(const char* name, void (*function)(benchmark::State&))
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
    for (int r : {5, 39, 100}) {
        for (int t : {1, 2}) {
            b->Args({r, t});
        }
    }
    b->ArgNames({"r", "T"})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The band runners' pools take their size from their first call: make
    // it the largest band count used here.
    set_bands(2);
    const bool avx2 = olv::simd_availability::instance().avx2;
    if (!builds_agree(avx2)) {
        std::fprintf(stderr, "shrink result differs from the reference erosion\n");
        return 1;
    }
    add("BM_shrink_sse2/ours", ours<olv::shrink_from_transparent_bpp1_sse2_simple1>);
    if (avx2) {
        add("BM_shrink_avx2/ours", ours<olv::shrink_from_transparent_bpp1_avx2_simple1>);
    }
    add("BM_shrink_scalar/ours", ours<member>);
    add("BM_shrink_scalar/ref", scalar_ref);
#ifdef OLV_HAVE_OPENCV
    add("BM_shrink_sse2/ref", opencv_ref);
    if (avx2) {
        add("BM_shrink_avx2/ref", opencv_ref);
    }
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
