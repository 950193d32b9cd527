// Stack blur speed on a 32-bit image (2048 x 1536, smoke: 96 x 64).
//
// BM_stack_blur/ours/<r>: the blur's two passes with running sums (the core
// of image_unified::blur, without its timer report). BM_stack_blur/ref/<r>:
// a plain two-pass tent filter that sums all 2r + 1 taps of every pixel,
// truncating after each pass as the stack blur does (the same result).
//
// With OpenCV: BM_stack_blur_opencv/ours/<r> is the same as above and
// BM_stack_blur_opencv/ref/<r> OpenCV's stackBlur (OpenCV 4.7 and later) or,
// on older OpenCV, its GaussianBlur with a (2r + 1)-tap kernel on the 4
// channels, the nearest comparable separable blur there.
#include "bench_common.h"

#include "olv/image/image_stack_blur.h"

#include <benchmark/benchmark.h>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct test_image
{
    int width;
    int height;
    std::vector<std::uint32_t> words;
};

test_image make_image()
{
    test_image im{olv_bench::size(2048, 96), olv_bench::size(1536, 64), {}};
    im.words.resize(static_cast<std::size_t>(im.width) * im.height);
    std::mt19937 random(42);
    for (std::uint32_t& w : im.words) {
        w = random();
    }
    return im;
}

// One pass of the plain tent filter over lines of `length` words, `step`
// words apart inside a line, line i starting at word i * line_step.
void tent_pass(const std::uint32_t* in, std::uint32_t* out, int lines, std::ptrdiff_t line_step, int length,
    std::ptrdiff_t step, int r)
{
    const std::uint32_t divisor = static_cast<std::uint32_t>((r + 1) * (r + 1));
    for (int i = 0; i < lines; ++i) {
        const std::uint32_t* src = in + i * line_step;
        std::uint32_t* dst = out + i * line_step;
        for (int x = 0; x < length; ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (int k = -r; k <= r; ++k) {
                const int j = std::min(length - 1, std::max(0, x + k));
                const std::uint32_t w = src[j * step];
                const std::uint32_t weight = static_cast<std::uint32_t>(r + 1 - (k < 0 ? -k : k));
                sum[0] += (w & 0xFFu) * weight;
                sum[1] += ((w >> 8) & 0xFFu) * weight;
                sum[2] += ((w >> 16) & 0xFFu) * weight;
                sum[3] += (w >> 24) * weight;
            }
            dst[x * step] = (sum[0] / divisor) | ((sum[1] / divisor) << 8) | ((sum[2] / divisor) << 16) |
                            ((sum[3] / divisor) << 24);
        }
    }
}

void blur_ours(benchmark::State& state)
{
    test_image im = make_image();
    const int r = static_cast<int>(state.range(0));
    for (auto _ : state) {
        olv::detail::stack_blur_words(
            reinterpret_cast<unsigned char*>(im.words.data()), std::ptrdiff_t(im.width) * 4, im.width, im.height, r);
        benchmark::DoNotOptimize(im.words.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * im.width * im.height * 4);
}

void blur_ref(benchmark::State& state)
{
    test_image im = make_image();
    std::vector<std::uint32_t> rows(im.words.size());
    const int r = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tent_pass(im.words.data(), rows.data(), im.height, im.width, im.width, 1, r);
        tent_pass(rows.data(), im.words.data(), im.width, 1, im.height, im.width, r);
        benchmark::DoNotOptimize(im.words.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * im.width * im.height * 4);
}

#ifdef OLV_HAVE_OPENCV
void blur_opencv(benchmark::State& state)
{
    test_image im = make_image();
    cv::Mat mat(im.height, im.width, CV_8UC4, im.words.data());
    const int r = static_cast<int>(state.range(0));
    for (auto _ : state) {
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7)
        cv::stackBlur(mat, mat, cv::Size(2 * r + 1, 2 * r + 1));
#else
        cv::GaussianBlur(mat, mat, cv::Size(2 * r + 1, 2 * r + 1), 0, 0, cv::BORDER_REPLICATE);
#endif
        benchmark::DoNotOptimize(im.words.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * im.width * im.height * 4);
}
#endif

void register_all()
{
    for (int r : {2, 8, 32}) {
        benchmark::RegisterBenchmark("BM_stack_blur/ours", blur_ours)->Arg(r)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_stack_blur/ref", blur_ref)->Arg(r)->Unit(benchmark::kMillisecond);
#ifdef OLV_HAVE_OPENCV
        benchmark::RegisterBenchmark("BM_stack_blur_opencv/ours", blur_ours)->Arg(r)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_stack_blur_opencv/ref", blur_opencv)->Arg(r)->Unit(benchmark::kMillisecond);
#endif
    }
}

} // namespace

int main(int argc, char** argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
