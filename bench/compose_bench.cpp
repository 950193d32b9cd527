// The output composition on 6000 x 4000 images (random colours and alphas).
//
// BM_blend_alpha/<member>: the foreground over the background into an
//   ARGB32 output of the same size that already exists (the preview's case):
//   ours         olv::image_blend_alpha<olv::policy_alpha_mul> on
//                "custom_core_count" bands (unset: every hardware thread);
//   single_band  the same on one band;
//   ref          QPainter::drawImage with CompositionMode_SourceOver of the
//                premultiplied foreground onto a premultiplied copy of the
//                background (Format_ARGB32_Premultiplied), one thread.
// BM_over_white/<member>: every pixel composed over opaque white:
//   ours  sv_compose_over_colour on the 32-bit FreeImage bitmap, in place;
//   ref   FreeImage_Composite(bitmap, FALSE, white, nullptr), which makes a
//         new 24-bit bitmap.
// BM_save_without_background_white_keep_size: the saving build of the
//   composition on a plain ground with "Keep original size" on white
//   (source copied into a FreeImage image, composed over white, profile
//   embedded), reported on its own.
// bench/compare_ratios.py prints ours/ref.

#include "bench_common.h"
#include "bench_scope.h"

#include "olv/image/image_compose.h"
#include "workflow/sv_output_compose.h"

#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstring>
#include <random>

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

int width()
{
    return olv_bench::size(6000, 300);
}

int height()
{
    return olv_bench::size(4000, 200);
}

freeimage random_image(std::uint32_t seed)
{
    std::mt19937 random(seed);
    freeimage image(width(), height(), false);
    for (int y = 0; y < height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.data_row(y));
        for (int x = 0; x < width(); ++x) {
            row[x] = static_cast<std::uint32_t>(random());
        }
    }
    return image;
}

QImage as_qimage(const freeimage& image, QImage::Format format)
{
    QImage out(image.width(), image.height(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(out.scanLine(y), image.data_row(y), static_cast<std::size_t>(image.width()) * 4);
    }
    return out.convertToFormat(format);
}

struct inputs
{
    freeimage background = random_image(1);
    freeimage foreground = random_image(2);
    crossbreed output;
    QImage ref_background = as_qimage(background, QImage::Format_ARGB32_Premultiplied);
    QImage ref_foreground = as_qimage(foreground, QImage::Format_ARGB32_Premultiplied);
    crossbreed source = crossbreed(as_qimage(foreground, QImage::Format_ARGB32));
    freeimage photo = random_image(3);

    void set_bytes(benchmark::State& state) const
    {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width() * height() * 4);
    }
};

inputs& shared_inputs()
{
    static inputs in;
    return in;
}

using olv_bench::core_count;
using olv_bench::quiet_output;

void blend_ours(benchmark::State& state, int bands)
{
    inputs& in = shared_inputs();
    core_count count(bands);
    // The output exists before timing, as the painter's target does.
    olv::image_blend_alpha<olv::policy_alpha_mul>(in.background, in.foreground, in.output);
    for (auto _ : state) {
        olv::image_blend_alpha<olv::policy_alpha_mul>(in.background, in.foreground, in.output);
        benchmark::DoNotOptimize(in.output.constBits());
        benchmark::ClobberMemory();
    }
    in.set_bytes(state);
}

void blend_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    QImage target = in.ref_background.copy();
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, in.ref_foreground);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    in.set_bytes(state);
}

void over_white_ours(benchmark::State& state)
{
    inputs& in = shared_inputs();
    freeimage image = in.foreground;
    for (auto _ : state) {
        sv_compose_over_colour(image, 0xFFFFFFFFu);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    in.set_bytes(state);
}

void over_white_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    RGBQUAD white{255, 255, 255, 255};
    for (auto _ : state) {
        FIBITMAP* composed = FreeImage_Composite(in.foreground.bitmap, FALSE, &white, nullptr);
        benchmark::DoNotOptimize(composed);
        FreeImage_Unload(composed);
    }
    in.set_bytes(state);
}

void save_white_keep_size(benchmark::State& state)
{
    inputs& in = shared_inputs();
    sv_output_options options;
    options.background_kind = 1;
    quiet_output quiet;
    for (auto _ : state) {
        freeimage output;
        QString name = QStringLiteral("photo");
        benchmark::DoNotOptimize(sv_compose_plain(options, in.source, in.photo, output, name));
        benchmark::DoNotOptimize(output.data());
    }
    in.set_bytes(state);
}

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QGuiApplication app(argc, argv);
    shared_inputs();

    auto timed = [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); };
    timed(benchmark::RegisterBenchmark("BM_blend_alpha/ours", blend_ours, 0));
    timed(benchmark::RegisterBenchmark("BM_blend_alpha/single_band", blend_ours, 1));
    timed(benchmark::RegisterBenchmark("BM_blend_alpha/ref", blend_ref));
    timed(benchmark::RegisterBenchmark("BM_over_white/ours", over_white_ours));
    timed(benchmark::RegisterBenchmark("BM_over_white/ref", over_white_ref));
    timed(benchmark::RegisterBenchmark("BM_save_without_background_white_keep_size", save_white_keep_size));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
