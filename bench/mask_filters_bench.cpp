// Mask filter speed: the box blur.
//
// Inputs, generated with a fixed seed: a 6000 x 4000 8-bit mask (random
// blobs) and a 6000 x 4000 32-bit image (OLV_BENCH_SMOKE=1: 96 x 64).
// Arguments: r = radius, T = bands ("custom_core_count") of ours and
// threads of the reference.
//
// Families (ours: the build named by the family, called directly, rows and
// columns):
//   BM_box_mask_sse2, BM_box_mask_avx2       8-bit mask, r in {3, 39, 60}
//       ref: cv::blur(src, dst, Size(2r+1, 2r+1), Point(-1, -1),
//            BORDER_REPLICATE) on CV_8UC1 with cv::setNumThreads(T)
//            (only when built with OpenCV)
//   BM_box_image_sse2, BM_box_image_avx2     32-bit FreeImage image, r in {5, 40}
//       ref: the same cv::blur on CV_8UC4
//   BM_box_mask_scalar, BM_box_image_scalar  ours: the member blur_box (the
//       build the processor gets); ref: a plain scalar two-pass box blur
//       (running sums, integer division, column sums kept per row) in T
//       bands on std::thread; built with or without OpenCV.
//   BM_drop_shadow                           ours: the crossbreed member
//       shadow_artificial on a 4000 x 3000 image (OLV_BENCH_SMOKE=1:
//       96 x 72) with a subject-shaped alpha and the compute pass's default
//       parameters (0.88, 0.015, 0.00999, 0.05, 0.175), its timer reports
//       discarded; ref: the same job with OpenCV on CV_8UC4 (alpha by
//       cv::extractChannel, the raise by an ROI copy into a zeroed CV_8UC1,
//       cv::blur with BORDER_REPLICATE for the spread (rows only) and the
//       blurs, cv::threshold, convertTo with the strength as scale,
//       cv::subtract, cv::multiply of the colours by alpha / 255, cv::add of
//       alpha and shadow, cv::merge), cv::setNumThreads(T); both restore the
//       input outside the timed region. Only when built with OpenCV.
// The AVX2 families are left out on processors without AVX2.
// Times: the wall time, and as CPU time the whole process's (every
// thread's) processor time.
#include "bench_common.h"
#include "mask_bench_inputs.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_filters.h"
#include "olv/mask/mask_shadow.h"
#include "olv/core/simd_availability.h"

#include <benchmark/benchmark.h>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1>>;
using colour_image = olv::image_unified<olv::image_freeimage>;
using crossbreed_image = olv::image_unified<olv::image_crossbreed>;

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
    // The count lives in process-wide storage, so it stays in force until the next call. Each
    // benchmark of ours therefore sets it again before its loop.
    olv::global_storage<std::string, int>::set("custom_core_count", count);
}

// Soft random blobs, like a working mask.
const std::vector<std::uint8_t>& mask_source()
{
    // Built on the first call and kept for the whole process, so every benchmark gets the same
    // pixels and generation stays out of the timed loops, which start only after the input is
    // ready. The largest blob radius follows the width: 1000 at 6000 pixels, 16 at 96.
    static const std::vector<std::uint8_t> pixels =
        olv_bench::blob_mask(bench_width(), bench_height(), 40, bench_width() / 6, true);
    return pixels;
}

const std::vector<std::uint32_t>& colour_source()
{
    static const std::vector<std::uint32_t> pixels = [] {
        const int w = bench_width();
        const int h = bench_height();
        std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
        std::mt19937 random(7);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The product stays well inside int: the last column of 6000 gives 5999 * 255 =
                // 1529745, and 1529745 / 6000 = 254, so the gradient runs from 0 to 254.
                const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / w);
                const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / h);
                // One draw per pixel in row order makes the noise depend on the seed and the size
                // alone. Another loop order would give another image.
                const std::uint32_t b = random() & 0xFF;
                p[static_cast<std::size_t>(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
        return p;
    }();
    return pixels;
}

mask_image make_mask()
{
    mask_image image(bench_width(), bench_height(), false);
    // Copies the plane as one block of width * height bytes, which relies on mask rows lying back
    // to back without padding. The 32-bit image below is filled row by row instead.
    std::memcpy(image.data, mask_source().data(), mask_source().size());
    return image;
}

colour_image make_colour()
{
    colour_image image(bench_width(), bench_height(), false);
    for (int y = 0; y < image.height(); ++y) {
        // Going through data_row for each row keeps the copy independent of the image's own row
        // spacing. The source is tightly packed, so row y starts at pixel y * width.
        std::memcpy(image.data_row(y), &colour_source()[static_cast<std::size_t>(y) * image.width()],
            static_cast<std::size_t>(image.width()) * 4);
    }
    return image;
}

void count_bytes(benchmark::State& state, std::size_t bytes)
{
    // Call this after the timed loop, when the iteration count is final. Both factors are widened
    // first: at 96000000 bytes per pass, 23 iterations already exceed a 32-bit int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// ---------------------------------------------------------------------------
// Ours

template <void (*Build)(mask_image&, int, bool, bool)>
void mask_ours(benchmark::State& state)
{
    // The build under test is a template argument, so each instantiation is a plain function
    // taking only the state, as the registration helpers expect. The arguments arrive in the order
    // add() gives them: radius first, then bands.
    const int radius = static_cast<int>(state.range(0));
    set_bands(static_cast<int>(state.range(1)));
    mask_image image = make_mask();
    for (auto _ : state) {
        // The image is not restored between iterations: each pass blurs the result of the one
        // before. The references feed their output back in the same way, so both sides do the same
        // sequence of work.
        Build(image, radius, true, true);
        benchmark::DoNotOptimize(image.data);
    }
    count_bytes(state, mask_source().size());
}

// Gives the member function the signature of the directly called builds, so that it can serve as a
// template argument of mask_ours.
void mask_member(mask_image& image, int radius, bool rows, bool columns)
{
    image.blur_box(radius, rows, columns);
}

// The 32-bit counterpart of mask_ours. It needs its own template because the image type, and with
// it the signature of the build, differs.
template <void (*Build)(colour_image&, int, bool, bool)>
void colour_ours(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    set_bands(static_cast<int>(state.range(1)));
    colour_image image = make_colour();
    for (auto _ : state) {
        Build(image, radius, true, true);
        benchmark::DoNotOptimize(image.data_row(0));
    }
    count_bytes(state, colour_source().size() * 4);
}

void colour_member(colour_image& image, int radius, bool rows, bool columns)
{
    image.blur_box(radius, rows, columns);
}

// ---------------------------------------------------------------------------
// Plain scalar reference: running sums along rows, then column sums kept in
// one array per band while walking down the rows; integer division.

void run_in_bands(int count, int extent, const std::function<void(int, int)>& band)
{
    std::vector<std::thread> threads;
    // Integer division leaves a remainder, which the last band takes: 5 rows in 2 bands become [0,
    // 2) and [2, 5). The count must be at least 1.
    const int size = extent / count;
    for (int i = 0; i < count; ++i) {
        const int first = i * size;
        const int end = i + 1 < count ? first + size : extent;
        // With fewer rows than bands the size is 0, so the leading bands are empty and get no
        // thread, and the last one covers the whole extent. Even a single band runs on a thread of
        // its own, so thread start-up is part of the reference's time.
        if (end > first) {
            threads.emplace_back(band, first, end);
        }
    }
    for (std::thread& t : threads) {
        // Joining here makes each call a barrier: the column pass of scalar_box_blur may read
        // scratch only once every row band has written its part.
        t.join();
    }
}

// channels bytes per pixel, interleaved.
void scalar_box_blur(std::uint8_t* pixels, std::uint8_t* scratch, int width, int height, int channels, int radius,
    int threads)
{
    const int taps = 2 * radius + 1;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * channels;
    run_in_bands(threads, height, [=](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* in = pixels + y * stride;
            std::uint8_t* out = scratch + y * stride;
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                // Primes the sum with 2r of the 2r + 1 taps, leaving out the rightmost, which the
                // loop below adds first. Positions left of the row repeat pixel 0. For radius 1
                // and the row 10 20 30 40 the sum starts at 10 + 10 = 20.
                for (int k = -radius; k < radius; ++k) {
                    sum += in[std::clamp(k, 0, width - 1) * channels + c];
                }
                for (int x = 0; x < width; ++x) {
                    // Add the entering pixel, write, then drop the leaving one: only between the
                    // add and the subtraction does the sum hold the full window. Continuing the
                    // example, x = 0 gives 20 + 20 = 40 and writes 40 / 3 = 13, then subtracts 10;
                    // x = 1 gives 30 + 30 = 60 and writes 20. The division truncates.
                    sum += in[std::min(x + radius, width - 1) * channels + c];
                    out[x * channels + c] = static_cast<std::uint8_t>(sum / taps);
                    sum -= in[std::max(x - radius, 0) * channels + c];
                }
            }
        }
    });
    // The columns are divided by bytes, not pixels, so a band border may fall inside a pixel. That
    // does no harm, since every byte column has its own sum. The bands share scratch for reading
    // and write separate columns of pixels, where the final result lands.
    run_in_bands(threads, static_cast<int>(stride), [=](int x0, int x1) {
        // One running sum per byte column of this band, indexed from x0. Keeping them side by side
        // lets the loops go along the rows in memory instead of jumping a stride for each pixel.
        std::vector<int> sums(static_cast<std::size_t>(x1 - x0), 0);
        for (int k = -radius; k < radius; ++k) {
            const std::uint8_t* row = scratch + std::clamp(k, 0, height - 1) * stride;
            for (int x = x0; x < x1; ++x) {
                sums[static_cast<std::size_t>(x - x0)] += row[x];
            }
        }
        // The same add, write, subtract order as in the row pass. Rows above the top and below the
        // bottom are replaced by the first and last row.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* add = scratch + std::min(y + radius, height - 1) * stride;
            const std::uint8_t* sub = scratch + std::max(y - radius, 0) * stride;
            std::uint8_t* out = pixels + y * stride;
            for (int x = x0; x < x1; ++x) {
                int& sum = sums[static_cast<std::size_t>(x - x0)];
                sum += add[x];
                out[x] = static_cast<std::uint8_t>(sum / taps);
                sum -= sub[x];
            }
        }
    });
}

void mask_scalar(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    // A private copy, because the blur works in place and the shared source must stay unchanged
    // for the other benchmarks. Scratch is allocated here too, outside the timed loop.
    std::vector<std::uint8_t> pixels = mask_source();
    std::vector<std::uint8_t> scratch(pixels.size());
    for (auto _ : state) {
        scalar_box_blur(pixels.data(), scratch.data(), bench_width(), bench_height(), 1, radius, threads);
        benchmark::DoNotOptimize(pixels.data());
    }
    count_bytes(state, pixels.size());
}

void colour_scalar(benchmark::State& state)
{
    const int radius = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    std::vector<std::uint8_t> pixels(colour_source().size() * 4);
    // The pixels are viewed as plain bytes. Their order within a pixel does not matter, because
    // the blur treats all four channels alike.
    std::memcpy(pixels.data(), colour_source().data(), pixels.size());
    std::vector<std::uint8_t> scratch(pixels.size());
    for (auto _ : state) {
        scalar_box_blur(pixels.data(), scratch.data(), bench_width(), bench_height(), 4, radius, threads);
        benchmark::DoNotOptimize(pixels.data());
    }
    count_bytes(state, pixels.size());
}

// ---------------------------------------------------------------------------
// OpenCV

#ifdef OLV_HAVE_OPENCV
void opencv_blur(benchmark::State& state, int type, const void* source, std::size_t bytes)
{
    const int radius = static_cast<int>(state.range(0));
    cv::setNumThreads(static_cast<int>(state.range(1)));
    cv::Mat src(bench_height(), bench_width(), type);
    // One block copy is enough: a freshly allocated cv::Mat is continuous, with no gaps between
    // rows.
    std::memcpy(src.data, source, bytes);
    cv::Mat dst(bench_height(), bench_width(), type);
    for (auto _ : state) {
        cv::blur(src, dst, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        // Swaps only the headers, so the result becomes the next input without a copy, matching
        // the in-place blur of ours. After the swap the newest result is in src.
        cv::swap(src, dst);
        benchmark::DoNotOptimize(src.data);
    }
    count_bytes(state, bytes);
}

void mask_opencv(benchmark::State& state)
{
    opencv_blur(state, CV_8UC1, mask_source().data(), mask_source().size());
}

void colour_opencv(benchmark::State& state)
{
    opencv_blur(state, CV_8UC4, colour_source().data(), colour_source().size() * 4);
}
#endif

// ---------------------------------------------------------------------------
// Drop shadow

int shadow_width()
{
    return olv_bench::size(4000, 96);
}

int shadow_height()
{
    return olv_bench::size(3000, 72);
}

// A standing figure: an ellipse body and a round head, opaque inside, a soft
// edge of about 1 % of the height, transparent around it; colours a
// gradient with noise.
const std::vector<std::uint32_t>& subject_source()
{
    static const std::vector<std::uint32_t> pixels = [] {
        const int w = shadow_width();
        const int h = shadow_height();
        std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
        std::mt19937 random(11);
        const double cx = w * 0.5;
        const double body_y = h * 0.62;
        const double rx = w * 0.22;
        const double ry = h * 0.33;
        const double head_y = h * 0.2;
        const double head_r = h * 0.12;
        // The edge is 30 pixels wide at height 3000. At height 72 one percent would be 0.72, so
        // the lower limit of 1.5 applies.
        const double soft = std::max(1.5, h * 0.01);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double ex = (x - cx) / rx;
                const double ey = (y - body_y) / ry;
                // Roughly the distance in pixels from the ellipse's outline, negative inside: the
                // normalised radius minus 1, scaled back by the shorter half axis. It need not be
                // exact, as it only shapes the soft edge.
                const double body = (std::sqrt(ex * ex + ey * ey) - 1.0) * std::min(rx, ry);
                const double head = std::hypot(x - cx, y - head_y) - head_r;
                // The smaller distance joins the two shapes into one figure. Alpha is 0.5 on the
                // outline and reaches 1 and 0 half an edge width inside and outside it, 15 pixels
                // each way at height 3000.
                const double alpha = std::clamp(0.5 - std::min(body, head) / soft, 0.0, 1.0);
                const std::uint32_t a = static_cast<std::uint32_t>(std::lround(alpha * 255.0));
                const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / w);
                const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / h);
                const std::uint32_t b = random() & 0xFF;
                // The colours are not multiplied by alpha, so even fully transparent pixels carry
                // gradient and noise.
                p[static_cast<std::size_t>(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
        return p;
    }();
    return pixels;
}

// The compute pass's defaults.
constexpr float shadow_strength = 0.88f;
// In the reference this and the next three are fractions of the longer image side, cut to whole
// pixels. At 4000 pixels they give a shadow radius of 60, a mask radius of 39, a raise of 200 and
// a spread radius of 700.
constexpr float shadow_blur_ratio = 0.015f;
constexpr float shadow_mask_blur_ratio = 0.00999f;
constexpr float shadow_offset_ratio = 0.05f;
constexpr float shadow_spread_ratio = 0.175f;

void restore_subject(crossbreed_image& image)
{
    const std::vector<std::uint32_t>& source = subject_source();
    const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), &source[static_cast<std::size_t>(y) * image.width()], row_bytes);
    }
}

void shadow_ours(benchmark::State& state)
{
    // The shadow benchmarks have no radius argument, so the band count is argument 0 here.
    set_bands(static_cast<int>(state.range(0)));
    crossbreed_image image(shadow_width(), shadow_height(), false);
    const olv_bench::quiet_stdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        // The shadow is drawn into the image itself, so without this each iteration would start
        // from an already shadowed subject.
        restore_subject(image);
        state.ResumeTiming();
        image.shadow_artificial(
            shadow_strength, shadow_blur_ratio, shadow_mask_blur_ratio, shadow_offset_ratio, shadow_spread_ratio);
        benchmark::DoNotOptimize(image.constBits());
    }
    count_bytes(state, subject_source().size() * 4);
}

#ifdef OLV_HAVE_OPENCV
// The same job with OpenCV, step by step.
void opencv_drop_shadow(cv::Mat& image, float strength, float blur_ratio, float mask_blur_ratio, float offset_ratio,
    float spread_ratio)
{
    const int w = image.cols;
    const int h = image.rows;
    const int longer = std::max(w, h);
    auto length = [longer](float ratio) { return static_cast<int>(static_cast<float>(longer) * ratio); };
    const int shadow_radius = length(blur_ratio);
    const int mask_radius = length(mask_blur_ratio);
    const int raise = length(offset_ratio);
    const int spread_radius = length(spread_ratio);
    const cv::Point anchor(-1, -1);
    cv::Mat scratch;
    // Blurs into scratch and swaps, so the plane ends up with the result and scratch with the old
    // pixels, whose memory the next blur overwrites. A plane passed here must therefore not share
    // its data with a matrix still needed.
    auto blur = [&scratch, anchor](cv::Mat& plane, cv::Size window) {
        cv::blur(plane, scratch, window, anchor, cv::BORDER_REPLICATE);
        cv::swap(plane, scratch);
    };

    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    cv::Mat mask = cv::Mat::zeros(h, w, CV_8UC1);
    if (raise >= 0 && raise < h) {
        // Mask row y takes alpha row y + raise, which moves the subject up. With a raise of 200 at
        // height 3000, rows 200 to 2999 land on 0 to 2799 and the lowest 200 rows stay 0. A raise
        // of the full height or more leaves the mask empty.
        alpha.rowRange(raise, h).copyTo(mask.rowRange(0, h - raise));
    } else if (raise < 0 && -raise < h) {
        alpha.rowRange(0, h + raise).copyTo(mask.rowRange(-raise, h));
    }
    if (spread_radius > 0) {
        blur(mask, cv::Size(2 * spread_radius + 1, 1));
    }
    // Turns every nonzero average into 255, so the spread widens the subject sideways. cv::blur
    // rounds to nearest, so a few pixels can vanish: in a window of 1401, two opaque ones average
    // 0.36 and become 0, three average 0.55 and become 1, then 255.
    cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
    if (mask_radius > 0) {
        for (int i = 0; i < 3; ++i) {
            blur(mask, cv::Size(2 * mask_radius + 1, 2 * mask_radius + 1));
        }
    }

    // A deep copy is required: the blurs recycle the old buffer as scratch, and convertTo writes
    // in place, while the untouched alpha is still needed for the colours and the final sum.
    cv::Mat shadow = alpha.clone();
    if (shadow_radius > 0) {
        blur(shadow, cv::Size(2 * shadow_radius + 1, 2 * shadow_radius + 1));
        blur(shadow, cv::Size(2 * shadow_radius + 1, 2 * shadow_radius + 1));
    }
    // The -1 keeps the 8-bit type, so the strength scales with rounding: 255 becomes 224 at 0.88.
    // This happens before the third blur, and that order affects the rounding.
    shadow.convertTo(shadow, -1, strength);
    if (shadow_radius > 0) {
        blur(shadow, cv::Size(2 * shadow_radius + 1, 2 * shadow_radius + 1));
    }
    // The subtraction saturates at 0: under a full mask 224 - 255 gives 0 and no shadow remains,
    // while where the mask is 0 the shadow keeps its full value.
    cv::subtract(shadow, mask, shadow);

    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    for (int c = 0; c < 3; ++c) {
        // Multiplies the three colours by alpha, for example 200 * 128 / 255 = 100. Where alpha is
        // 0 they become 0, so the shadow seen there is black. Channel 3 is left out because the
        // next step replaces it.
        cv::multiply(channels[static_cast<std::size_t>(c)], alpha, channels[static_cast<std::size_t>(c)], 1.0 / 255.0);
    }
    // Saturates at 255, so opaque parts of the subject stay opaque whatever shadow lies beneath
    // them.
    cv::add(alpha, shadow, channels[3]);
    cv::merge(channels, image);
}

void shadow_opencv(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    cv::Mat image(shadow_height(), shadow_width(), CV_8UC4);
    const std::size_t bytes = subject_source().size() * 4;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data, subject_source().data(), bytes);
        state.ResumeTiming();
        opencv_drop_shadow(image, shadow_strength, shadow_blur_ratio, shadow_mask_blur_ratio, shadow_offset_ratio,
            shadow_spread_ratio);
        benchmark::DoNotOptimize(image.data);
    }
    count_bytes(state, bytes);
}
#endif

void add_shadow(const char* name, void (*function)(benchmark::State&))
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
    for (int t : {1, 2}) {
        b->Args({t});
    }
    // Wall time decides how long a run lasts and what is reported as speed. Without the
    // process-wide CPU clock, only the benchmark's own thread would be counted and the work of the
    // bands would be missing.
    b->ArgNames({"T"})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

void add(const char* name, void (*function)(benchmark::State&), std::initializer_list<int> radii)
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
    // Registers every radius with both band counts, so three radii make six runs. The order {r, t}
    // must match the names below and the range(0) and range(1) reads in the benchmarks.
    for (int r : radii) {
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
    // Initialize has removed the flags it knows, so anything left is a mistyped or foreign
    // argument. Stopping here avoids a long run with the wrong settings.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The band runners' pools take their size from their first call: make
    // it the largest band count used here.
    set_bands(2);
    {
        mask_image warm(64, 64, true);
        warm.blur_box(1, true, true);
        colour_image warm_colour(64, 64, true);
        warm_colour.blur_box(1, true, true);
        crossbreed_image warm_shadow(64, 64, true);
        // Silences standard output only until the end of this block. It must be gone before the
        // benchmarks run, or their report would be swallowed too.
        const olv_bench::quiet_stdout quiet;
        warm_shadow.shadow_artificial(
            shadow_strength, shadow_blur_ratio, shadow_mask_blur_ratio, shadow_offset_ratio, shadow_spread_ratio);
    }
    // Guards ours and ref alike: the AVX2 builds are called directly, and on a processor without
    // these instructions they would crash.
    const bool avx2 = olv::simd_availability::instance().avx2;
    const std::initializer_list<int> mask_radii = {3, 39, 60};
    const std::initializer_list<int> colour_radii = {5, 40};

    add("BM_box_mask_sse2/ours", mask_ours<olv::blur_box_bpp1_sse2>, mask_radii);
    if (avx2) {
        add("BM_box_mask_avx2/ours", mask_ours<olv::blur_box_bpp1_avx2>, mask_radii);
    }
    add("BM_box_mask_scalar/ours", mask_ours<mask_member>, mask_radii);
    // This reference ignores the stored band count and takes T directly as its number of threads.
    add("BM_box_mask_scalar/ref", mask_scalar, mask_radii);
#ifdef OLV_HAVE_OPENCV
    // The same OpenCV function is registered under each family's name, so every build of ours has
    // a reference with the same arguments beside it.
    add("BM_box_mask_sse2/ref", mask_opencv, mask_radii);
    if (avx2) {
        add("BM_box_mask_avx2/ref", mask_opencv, mask_radii);
    }
#endif

    add("BM_box_image_sse2/ours", colour_ours<olv::blur_box_bpp4_sse2_freeimage>, colour_radii);
    if (avx2) {
        add("BM_box_image_avx2/ours", colour_ours<olv::blur_box_bpp4_avx2_freeimage>, colour_radii);
    }
    add("BM_box_image_scalar/ours", colour_ours<colour_member>, colour_radii);
    add("BM_box_image_scalar/ref", colour_scalar, colour_radii);
#ifdef OLV_HAVE_OPENCV
    add("BM_box_image_sse2/ref", colour_opencv, colour_radii);
    if (avx2) {
        add("BM_box_image_avx2/ref", colour_opencv, colour_radii);
    }
#endif

    add_shadow("BM_drop_shadow/ours", shadow_ours);
#ifdef OLV_HAVE_OPENCV
    add_shadow("BM_drop_shadow/ref", shadow_opencv);
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
