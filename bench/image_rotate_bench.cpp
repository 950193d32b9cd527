// Rotation speed: a 6000 x 4000 32-bit FreeImage photo and a 6000 x 4000
// 8-bit mask turned by 3.7 degrees, bilinear and nearest neighbour, on 1 and
// 2 threads (smoke: 96 x 64).
//
// BM_rotate_<photo|mask>_<linear|nearest>_<avx2|sse2>/ours/T:<T>: that band
//   build through the band runner into a result allocated beforehand (the
//   pixel work of rotated(), without allocation and timer report).
//   /ref/<T>: OpenCV's warpAffine with the same rotation about (w/2, h/2),
//   edge pixels repeated, into a result allocated beforehand (with OpenCV
//   only; cv::setNumThreads(T)).
// BM_rotate_<photo|mask>_<linear|nearest>_plain/ours/<T>: the member
//   rotated() itself (build chosen by the processor, allocation included,
//   its timer line discarded); /ref/<T>: a plain scalar rotation of the same
//   definition (one pixel at a time, libm floor and rounding) through the
//   same band runner, into a result allocated in the iteration as rotated()
//   does (both write fresh memory).
//
// Run with --benchmark_format=json | bench/compare_ratios.py for ours/ref.

#include "bench_common.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_rotate.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/simd_availability.h"

#include <benchmark/benchmark.h>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Degrees, shared by all sides so that they do the same turn: rotate_into() converts it to
// radians, bm_member() passes it on as it is, and bm_opencv() negates it.
constexpr float angle = 3.7f;
constexpr int most_threads = 2;

using photo_image = olv::image_unified<olv::image_freeimage>;
using mask_image = olv::image_unified<olv::image_simple<1>>;

// Picks the pair of images in inputs that a benchmark works on: four bytes per pixel for photo,
// one for mask.
enum class subject
{
    photo,
    mask,
};

// Selects the row function that rotate_into() runs on each band. The first two call the library's
// row functions directly, while plain runs plain_rows() and is registered only as a reference.
enum class build
{
    sse2,
    avx2,
    plain,
};

// Smooth content with noise, so that neighbouring pixels differ as in photos.
unsigned char content(int x, int y, int channel, std::mt19937& random)
{
    // The sine product keeps v within 27.5 to 227.5 and the noise adds -8 to 7, so the result
    // stays within 19 to 234 and the content never saturates. At x = 0, y = 0, channel 0 the sine
    // is 0, v is 127.5, and the byte falls between 119 and 134.
    const double v = 127.5 + 100.0 * std::sin(x * 0.013 + channel) * std::cos(y * 0.011 - channel);
    return static_cast<unsigned char>(std::clamp(static_cast<int>(v) + static_cast<int>(random() % 16) - 8, 0, 255));
}

// Sources and preallocated results, all of one size, so that item counts taken from the mask hold
// for the photo too. The benchmarks overwrite the two results in turn and must leave the sources
// unchanged.
struct inputs
{
    // Must stay the first member: members are initialised in declaration order, and the other
    // three take their size from this one.
    photo_image photo;
    photo_image photo_result;
    mask_image mask;
    mask_image mask_result;

    inputs()
        : photo(olv_bench::size(6000, 96), olv_bench::size(4000, 64), false)
        , photo_result(photo.width(), photo.height(), false)
        , mask(photo.width(), photo.height(), false)
        , mask_result(photo.width(), photo.height(), false)
    {
        // The fixed seed gives the same noise in every run. Each pixel draws five numbers, four
        // for the photo and then one for the mask, so changing that order changes both pictures.
        std::mt19937 random(7);
        for (int y = 0; y < photo.height(); ++y) {
            unsigned char* row = photo.data_row(y);
            unsigned char* mask_row = mask.data + static_cast<std::ptrdiff_t>(y) * mask.width;
            for (int x = 0; x < photo.width(); ++x) {
                for (int c = 0; c < 4; ++c) {
                    row[x * 4 + c] = content(x, y, c, random);
                }
                mask_row[x] = content(x, y, 5, random);
            }
        }
    }
};

// Builds the images on the first call and shares them afterwards. The benchmarks call it before
// their timing loop, so that filling the images is not measured.
inputs& data()
{
    static inputs d;
    return d;
}

// The plane only points into the image's pixels, so the image must outlive it. The stride comes
// from the image, since its rows need not be taken as packed.
olv::rotate_plane plane_of(const photo_image& image)
{
    return olv::rotate_plane{image.data_row(0), image.width(), image.height(),
        static_cast<std::ptrdiff_t>(image.bytes_per_line()), 4};
}

// Mask rows are packed, one byte per pixel, so the stride equals the width.
olv::rotate_plane plane_of(const mask_image& image)
{
    return olv::rotate_plane{image.data, image.width, image.height, static_cast<std::ptrdiff_t>(image.width), 1};
}

void set_threads(int threads)
{
    olv::global_storage<std::string, int>::set("custom_core_count", threads);
#ifdef OLV_HAVE_OPENCV
    cv::setNumThreads(threads);
#endif
}

// The plain reference: the definition, one pixel and one channel at a time.
void plain_rows(const olv::rotate_plane& source, const olv::rotate_plane& target, int y1, int y2, float radians,
    bool bilinear)
{
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float cx = static_cast<float>(source.width) * 0.5f;
    const float cy = static_cast<float>(source.height) * 0.5f;
    const int n = source.bytes_per_pixel;
    // Address of a source pixel. It checks no bounds, so callers clamp x and y first.
    const auto at = [&](int x, int y) {
        return source.data + static_cast<std::ptrdiff_t>(y) * source.stride + static_cast<std::ptrdiff_t>(x) * n;
    };
    // y2 is inclusive, matching QRect::bottom().
    for (int y = y1; y <= y2; ++y) {
        unsigned char* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride;
        // The pointer advances in the loop header, so the early continue of the nearest branch
        // still moves to the next target pixel.
        for (int x = 0; x < source.width; ++x, out += n) {
            const float dx = static_cast<float>(x) - cx;
            const float dy = static_cast<float>(y) - cy;
            // Maps each target pixel back to its source position, so no target pixel is left
            // unset. For a quarter turn (s = 1, c = 0) about (48, 32), target (58, 32) reads
            // source (48, 22): what lay above the centre moves to its right, a clockwise turn.
            const float sx = cx + (c * dx + s * dy);
            const float sy = cy + (c * dy - s * dx);
            if (!bilinear) {
                const int i = std::clamp(static_cast<int>(std::nearbyint(sx)), 0, source.width - 1);
                const int j = std::clamp(static_cast<int>(std::nearbyint(sy)), 0, source.height - 1);
                std::copy(at(i, j), at(i, j) + n, out);
                continue;
            }
            // floor, not a cast, because a cast rounds negative positions towards zero. For sx =
            // -0.25 floor gives -1 and fx = 0.75; columns -1 and 0 both clamp to 0, so the edge
            // pixel is repeated.
            const float fl_x = std::floor(sx);
            const float fl_y = std::floor(sy);
            const float fx = sx - fl_x;
            const float fy = sy - fl_y;
            const int x0 = std::clamp(static_cast<int>(fl_x), 0, source.width - 1);
            const int x1 = std::clamp(static_cast<int>(fl_x) + 1, 0, source.width - 1);
            const int y0 = std::clamp(static_cast<int>(fl_y), 0, source.height - 1);
            const int yy1 = std::clamp(static_cast<int>(fl_y) + 1, 0, source.height - 1);
            for (int k = 0; k < n; ++k) {
                // The four weights add up to 1. With fx = 0.25 and fy = 0.5 the left pixels weigh
                // 0.375 each and the right ones 0.125 each, so 100 on the left and 200 on the
                // right give 125.
                const float v = (1.0f - fx) * ((1.0f - fy) * at(x0, y0)[k] + fy * at(x0, yy1)[k]) +
                                fx * ((1.0f - fy) * at(x1, y0)[k] + fy * at(x1, yy1)[k]);
                out[k] = static_cast<unsigned char>(std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255));
            }
        }
    }
}

// One rotation of source into target through the band runner.
template <typename Impl>
void rotate_into(const olv::image_unified<Impl>& source, olv::image_unified<Impl>& target, build which, bool bilinear)
{
    const olv::rotate_plane from = plane_of(source);
    const olv::rotate_plane to = plane_of(target);
    const float radians = olv::rotation_radians(angle);
    // QRect built from two points includes both corners, hence the -1: a 96 x 64 image ends at
    // (95, 63). The callback ignores its image argument and writes through the captured target
    // plane.
    olv::image_threaded_process<Impl, 0>(
        target, QRect(QPoint(0, 0), QPoint(from.width - 1, from.height - 1)),
        [from, to, radians, which, bilinear](olv::image_unified<Impl>&, QRect band) {
            switch (which) {
            case build::sse2:
                olv::rotate_rows_sse2(
                    from, to, band.left(), band.top(), band.right(), band.bottom(), radians, bilinear);
                break;
            case build::avx2:
                olv::rotate_rows_avx2(
                    from, to, band.left(), band.top(), band.right(), band.bottom(), radians, bilinear);
                break;
            case build::plain:
                // plain_rows() takes no column limits and writes whole rows, so bands may divide
                // the image only by rows.
                plain_rows(from, to, band.top(), band.bottom(), radians, bilinear);
                break;
            }
        },
        false);
}

// Times rotate_into() for one build. With fresh_result the target is allocated inside the timed
// loop, to match the allocation that rotated() makes in bm_member(); otherwise the shared result
// is reused.
void bm_build(benchmark::State& state, subject what, build which, bool bilinear, bool fresh_result = false)
{
    // Executing AVX2 instructions on a processor without them would crash the program, so the
    // benchmark is reported as skipped before any rotation.
    if (which == build::avx2 && !olv::simd_availability::instance().avx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    inputs& in = data();
    set_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (fresh_result && what == subject::photo) {
            photo_image result(in.photo.width(), in.photo.height(), false);
            rotate_into(in.photo, result, which, bilinear);
            benchmark::DoNotOptimize(result.bitmap);
        } else if (fresh_result) {
            mask_image result(in.mask.width, in.mask.height, false);
            rotate_into(in.mask, result, which, bilinear);
            benchmark::DoNotOptimize(result.data);
        } else if (what == subject::photo) {
            rotate_into(in.photo, in.photo_result, which, bilinear);
        } else {
            rotate_into(in.mask, in.mask_result, which, bilinear);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.mask.width * in.mask.height);
}

void bm_member(benchmark::State& state, subject what, bool bilinear)
{
    inputs& in = data();
    set_threads(static_cast<int>(state.range(0)));
    // Declared outside the loop so that it covers every rotated() call and its own set-up is not
    // timed.
    olv_bench::quiet_stdout quiet;
    for (auto _ : state) {
        if (what == subject::photo) {
            photo_image result = in.photo.rotated(angle, bilinear);
            benchmark::DoNotOptimize(result.bitmap);
        } else {
            mask_image result = in.mask.rotated(angle, bilinear);
            benchmark::DoNotOptimize(result.data);
        }
    }
    state.SetItemsProcessed(state.iterations() * in.mask.width * in.mask.height);
}

#ifdef OLV_HAVE_OPENCV
void bm_opencv(benchmark::State& state, subject what, bool bilinear)
{
    inputs& in = data();
    set_threads(static_cast<int>(state.range(0)));
    const int width = in.mask.width;
    const int height = in.mask.height;
    cv::Mat source;
    cv::Mat target;
    if (what == subject::photo) {
        // These matrices wrap the existing pixels without copying. The target already has the size
        // and type warpAffine needs, so OpenCV keeps its buffer and allocates no result; a
        // mismatch would make it allocate a new one.
        source = cv::Mat(
            height, width, CV_8UC4, in.photo.data_row(0), static_cast<std::size_t>(in.photo.bytes_per_line()));
        target = cv::Mat(height, width, CV_8UC4, in.photo_result.data_row(0),
            static_cast<std::size_t>(in.photo_result.bytes_per_line()));
    } else {
        source = cv::Mat(height, width, CV_8UC1, in.mask.data, static_cast<std::size_t>(width));
        target = cv::Mat(height, width, CV_8UC1, in.mask_result.data, static_cast<std::size_t>(width));
    }
    const cv::Point2f centre(static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f);
    // OpenCV takes positive angles as counter-clockwise, hence the minus sign. warpAffine inverts
    // this forward matrix itself, which leads to the same source positions as in plain_rows().
    const cv::Mat turn = cv::getRotationMatrix2D(centre, -angle, 1.0);
    for (auto _ : state) {
        cv::warpAffine(source, target, turn, source.size(), bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST,
            cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
#endif

void with_threads(benchmark::internal::Benchmark* b)
{
    // Makes two runs of each benchmark, with state.range(0) being 1 and then 2. Wall-clock time is
    // needed because the main thread's CPU time would miss work done on other threads.
    b->ArgName("T")->Arg(1)->Arg(most_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void register_all()
{
    for (subject what : {subject::photo, subject::mask}) {
        for (bool bilinear : {true, false}) {
            const std::string family = std::string("BM_rotate_") + (what == subject::photo ? "photo" : "mask") +
                                       (bilinear ? "_linear" : "_nearest");
            // The OpenCV reference is registered again under each build's name, so that every ours
            // has a ref with the same prefix, such as BM_rotate_mask_nearest_sse2.
            for (build which : {build::avx2, build::sse2}) {
                const std::string name = family + (which == build::avx2 ? "_avx2" : "_sse2");
                // The lambdas capture by value because they run from main() after these loop
                // variables are gone.
                with_threads(benchmark::RegisterBenchmark(
                    (name + "/ours").c_str(), [=](benchmark::State& s) { bm_build(s, what, which, bilinear); }));
#ifdef OLV_HAVE_OPENCV
                with_threads(benchmark::RegisterBenchmark(
                    (name + "/ref").c_str(), [=](benchmark::State& s) { bm_opencv(s, what, bilinear); }));
#endif
            }
            with_threads(benchmark::RegisterBenchmark(
                (family + "_plain/ours").c_str(), [=](benchmark::State& s) { bm_member(s, what, bilinear); }));
            with_threads(benchmark::RegisterBenchmark((family + "_plain/ref").c_str(),
                [=](benchmark::State& s) { bm_build(s, what, build::plain, bilinear, true); }));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Registration must come before RunSpecifiedBenchmarks(), which runs only what is registered
    // by then.
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
