// The working mask of a 6000 x 4000 photo and the polygon-mask merge.
//
// BM_update_mask/<member>:
//   ours  MainWindow::update_mask: the combined mask mapped through the
//         levels (black 0.1, white 0.9, midrange 0.5) into the working
//         mask, on "custom_core_count" bands (unset: every hardware thread);
//   single_band  the same on one band ("custom_core_count" 1), for the
//         speed of one core;
//   ref   FreeImage_AdjustCurve applying a 256-entry curve to an 8-bit
//         greyscale bitmap of the same size in place (one thread), the
//         library's nearest job.
// BM_merge_polygon_mask/<member>:
//   ours  MainWindow::merge_polygon_mask of a polygon mask of the same size
//         into the working mask;
//   single_band  the same on one band;
//   ref   memcpy of the mask's bytes.
// bench/compare_ratios.py prints ours/ref. The operations' step timers print
// their reports on standard output; the timed loops silence it.

#include "bench_common.h"
#include "bench_scope.h"
#include "mask_bench_inputs.h"

#include "window/sv_mainwindow.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/widgets/black_white_point_optimizer.h"
#include "olv/widgets/widget_kit.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

int width()
{
    return olv_bench::size(6000, 300);
}

int height()
{
    return olv_bench::size(4000, 200);
}

olv::image_access_w8 view(mask_image& mask)
{
    return olv::image_access_w8{reinterpret_cast<olv::pixel_w*>(mask.data), mask.width, mask.height, 0};
}

struct inputs
{
    std::unique_ptr<MainWindow> window;
    mask_image polygon;
    FIBITMAP* bitmap = nullptr;
    std::vector<BYTE> curve;
    std::vector<unsigned char> copy_source;
    std::vector<unsigned char> copy_target;

    inputs()
    {
        const int w = width();
        const int h = height();
        window = std::make_unique<MainWindow>();
        auto* editor = new olv::black_white_point_optimizer(true);
        editor->setParent(window.get());
        editor->value_black = 0.1f;
        editor->value_white = 0.9f;
        editor->value_midrange = 0.5f;
        window->black_white_point_optimizer = editor;
        window->rect_crop = QRectF(0, 0, w, h);
        window->image_mask_rotated = mask_image(w, h, false);
        window->image_mask_optimized = mask_image(w, h, true);
        polygon = mask_image(w, h, false);
        for (int y = 0; y < h; ++y) {
            unsigned char* combined = window->image_mask_rotated.data + static_cast<std::ptrdiff_t>(y) * w;
            unsigned char* marks = polygon.data + static_cast<std::ptrdiff_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                combined[x] = olv_bench::subject_ellipse_transparency(x, y, w, h);
                // Mostly untouched (127), with white and black strokes.
                const int band = (x / 97 + y / 61) % 7;
                marks[x] = band == 0 ? 255 : (band == 3 ? 0 : 127);
            }
        }

        olv::image_freeimage::init();
        bitmap = FreeImage_Allocate(w, h, 8);
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        for (int i = 0; i < 256; ++i) {
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(FreeImage_GetScanLine(bitmap, y),
                window->image_mask_rotated.data + static_cast<std::ptrdiff_t>(y) * w, static_cast<std::size_t>(w));
        }
        // A levels-like curve: 0 up to 25, a ramp, 255 from 230.
        curve.resize(256);
        for (int i = 0; i < 256; ++i) {
            const int v = (i - 25) * 255 / 205;
            curve[static_cast<std::size_t>(i)] = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        copy_source.assign(window->image_mask_rotated.data, window->image_mask_rotated.data + polygon.size);
        copy_target.assign(polygon.size, 0);
    }

    ~inputs() { FreeImage_Unload(bitmap); }

    void set_bytes(benchmark::State& state) const
    {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(width()) *
                                height());
    }
};

inputs& shared_inputs()
{
    static inputs in;
    return in;
}

using olv_bench::core_count;
using olv_bench::quiet_output;

// Runs op in the timed loop on the given band count (0: every hardware
// thread) with standard output silenced; op returns the written mask.
template <typename Op>
void run_ours(benchmark::State& state, int bands, Op op)
{
    core_count count(bands);
    {
        quiet_output quiet;
        for (auto _ : state) {
            benchmark::DoNotOptimize(op());
            benchmark::ClobberMemory();
        }
    }
    shared_inputs().set_bytes(state);
}

void update_mask_ours(benchmark::State& state, int bands)
{
    MainWindow& window = *shared_inputs().window;
    run_ours(state, bands, [&window] {
        window.update_mask(QRect(), olv::image_access_argb32{nullptr, width(), height(), 0},
            view(window.image_mask_rotated), view(window.image_mask_optimized), false);
        return window.image_mask_optimized.data;
    });
}

void update_mask_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    for (auto _ : state) {
        FreeImage_AdjustCurve(in.bitmap, in.curve.data(), FICC_BLACK);
        benchmark::DoNotOptimize(FreeImage_GetBits(in.bitmap));
        benchmark::ClobberMemory();
    }
    in.set_bytes(state);
}

void merge_ours(benchmark::State& state, int bands)
{
    inputs& in = shared_inputs();
    MainWindow& window = *in.window;
    run_ours(state, bands, [&in, &window] {
        window.merge_polygon_mask(QRect(0, 0, width(), height()), in.polygon, window.image_mask_optimized);
        return window.image_mask_optimized.data;
    });
}

void merge_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    for (auto _ : state) {
        std::memcpy(in.copy_target.data(), in.copy_source.data(), in.copy_source.size());
        benchmark::DoNotOptimize(in.copy_target.data());
        benchmark::ClobberMemory();
    }
    in.set_bytes(state);
}

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    {
        quiet_output quiet;
        shared_inputs();
    }

    auto timed = [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); };
    timed(benchmark::RegisterBenchmark("BM_update_mask/ours", update_mask_ours, 0));
    timed(benchmark::RegisterBenchmark("BM_update_mask/single_band", update_mask_ours, 1));
    timed(benchmark::RegisterBenchmark("BM_update_mask/ref", update_mask_ref));
    timed(benchmark::RegisterBenchmark("BM_merge_polygon_mask/ours", merge_ours, 0));
    timed(benchmark::RegisterBenchmark("BM_merge_polygon_mask/single_band", merge_ours, 1));
    timed(benchmark::RegisterBenchmark("BM_merge_polygon_mask/ref", merge_ref));
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
