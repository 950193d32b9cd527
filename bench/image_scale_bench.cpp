// Bilinear scaling: enlarging an 8-bit mask 4x (against cv::resize with
// INTER_LINEAR) and shrinking a 32-bit photo (against cv::resize with
// INTER_AREA), with 1 and 2 threads (custom_core_count; cv::setNumThreads).
// Without OpenCV the reference is QImage::scaled with smooth transformation.
// The "upscaling" timer writes a line per call to standard output; run with
// --benchmark_out=<file> --benchmark_out_format=json for compare_ratios.py.
//
// Every member makes one untimed call on its input before timing starts, so
// that neither side is charged for the first touch of fresh heap pages (the
// allocator keeps large blocks mapped only after it has seen them freed;
// without the warm-up the first family measured would pay for the later
// ones).

#include "bench_common.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_scale.h"
#include "olv/image/image_simple.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstddef>
#include <string>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using mask = olv::image_unified<olv::image_simple<1>>;
using photo = olv::image_unified<olv::image_freeimage>;

void set_threads(int threads)
{
    olv::global_storage<std::string, int>::set("custom_core_count", threads);
#ifdef OLV_HAVE_OPENCV
    cv::setNumThreads(threads);
#endif
}

struct sizes
{
    int sw, sh, dw, dh;
};

sizes up_sizes()
{
    return {olv_bench::size(1500, 150), olv_bench::size(1000, 100), olv_bench::size(6000, 600),
        olv_bench::size(4000, 400)};
}

sizes down_sizes()
{
    return {olv_bench::size(6000, 600), olv_bench::size(4000, 400), olv_bench::size(1700, 170),
        olv_bench::size(1133, 113)};
}

mask make_mask(int w, int h)
{
    mask m(w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            m.data[static_cast<std::ptrdiff_t>(y) * w + x] = static_cast<unsigned char>((x * 3 + y * 5) ^ (x >> 2));
        }
    }
    return m;
}

photo make_photo(int w, int h)
{
    photo p(w, h, false);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = p.data_row(y);
        for (int x = 0; x < w * 4; ++x) {
            row[x] = static_cast<unsigned char>((x * 7 + y * 3) ^ (x >> 3));
        }
    }
    return p;
}

void BM_bilinear_up8_ours(benchmark::State& state)
{
    set_threads(static_cast<int>(state.range(0)));
    const sizes s = up_sizes();
    const mask source = make_mask(s.sw, s.sh);
    benchmark::DoNotOptimize(source.scaled_bilinear(s.dw, s.dh).data);
    for (auto _ : state) {
        mask result = source.scaled_bilinear(s.dw, s.dh);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(state.iterations() * s.dw * s.dh);
}

void BM_bilinear_up8_ref(benchmark::State& state)
{
    set_threads(static_cast<int>(state.range(0)));
    const sizes s = up_sizes();
    const mask source = make_mask(s.sw, s.sh);
#ifdef OLV_HAVE_OPENCV
    const cv::Mat in(s.sh, s.sw, CV_8UC1, source.data);
    cv::Mat out;
    cv::resize(in, out, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_LINEAR);
    for (auto _ : state) {
        out = cv::Mat();
        cv::resize(in, out, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
#else
    const QImage in(source.data, s.sw, s.sh, s.sw, QImage::Format_Grayscale8);
    benchmark::DoNotOptimize(in.scaled(s.dw, s.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).constBits());
    for (auto _ : state) {
        QImage out = in.scaled(s.dw, s.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
#endif
    state.SetItemsProcessed(state.iterations() * s.dw * s.dh);
}

void BM_bilinear_down32_ours(benchmark::State& state)
{
    set_threads(static_cast<int>(state.range(0)));
    const sizes s = down_sizes();
    const photo source = make_photo(s.sw, s.sh);
    {
        photo warm = source.scaled_bilinear(s.dw, s.dh);
        benchmark::DoNotOptimize(warm.bitmap);
    }
    for (auto _ : state) {
        photo result = source.scaled_bilinear(s.dw, s.dh);
        benchmark::DoNotOptimize(result.bitmap);
    }
    state.SetItemsProcessed(state.iterations() * s.sw * s.sh);
}

void BM_bilinear_down32_ref(benchmark::State& state)
{
    set_threads(static_cast<int>(state.range(0)));
    const sizes s = down_sizes();
    const photo source = make_photo(s.sw, s.sh);
#ifdef OLV_HAVE_OPENCV
    const cv::Mat in(s.sh, s.sw, CV_8UC4, source.data_row(0), static_cast<std::size_t>(source.bytes_per_line()));
    cv::Mat out;
    cv::resize(in, out, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_AREA);
    for (auto _ : state) {
        out = cv::Mat();
        cv::resize(in, out, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
#else
    const QImage in(source.data_row(0), s.sw, s.sh, source.bytes_per_line(), QImage::Format_ARGB32);
    benchmark::DoNotOptimize(in.scaled(s.dw, s.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).constBits());
    for (auto _ : state) {
        QImage out = in.scaled(s.dw, s.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
#endif
    state.SetItemsProcessed(state.iterations() * s.sw * s.sh);
}

void threads(benchmark::internal::Benchmark* b)
{
    b->ArgName("T")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_bilinear_up8_ours)->Name("BM_bilinear_up8/ours")->Apply(threads);
BENCHMARK(BM_bilinear_up8_ref)->Name("BM_bilinear_up8/ref")->Apply(threads);
BENCHMARK(BM_bilinear_down32_ours)->Name("BM_bilinear_down32/ours")->Apply(threads);
BENCHMARK(BM_bilinear_down32_ref)->Name("BM_bilinear_down32/ref")->Apply(threads);

// The band runners keep the pool size of their first call, so every pool is
// created at the largest thread count measured before the first benchmark.
int main(int argc, char** argv)
{
    set_threads(2);
    {
        const mask m = make_mask(64, 64);
        benchmark::DoNotOptimize(m.scaled_bilinear(128, 128).data);
        const photo p = make_photo(64, 64);
        photo r = p.scaled_bilinear(32, 32);
        benchmark::DoNotOptimize(r.bitmap);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
