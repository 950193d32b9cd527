// End-to-end save of a 24 MP RGBA image (FreeImage kind, no metadata) to a
// PNG file.
//
// Families:
//   BM_save_png_fast_q100  ours: the fast PNG encoder at quality 100 (one pass)
//                          ref:  FreeImage at quality -1 (libpng, zlib level 1)
//   BM_save_png_fast_q0    ours: the fast PNG encoder at quality 0 (two passes)
//                          ref:  FreeImage at quality -1 (libpng, zlib level 1)
// OLV_BENCH_SMOKE=1 shrinks the image to 600 x 400.
#include "bench_common.h"
#include "cutout_photo.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/image_save.h"
#include "olv/image/image_simple.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using olv::image_freeimage;
using olv::image_unified;
using olv::save_libraries;

const image_unified<image_freeimage>& photo()
{
    // A smooth picture with some noise, like a photograph's cut-out.
    static const std::unique_ptr<image_unified<image_freeimage>> image =
        olv_bench::cutout_photo(olv_bench::size(6000, 600), olv_bench::size(4000, 400));
    return *image;
}

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

void run_save(benchmark::State& state, int quality, save_libraries library)
{
    const auto& image = photo();
    const QString path = folder().filePath(QStringLiteral("bench.png"));
    for (auto _ : state) {
        const bool ok = image.save(path, QString(), quality, library, true, true, true);
        if (!ok) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(image.width()) * image.height());
}

void BM_save_png_fast_q100_ours(benchmark::State& state)
{
    run_save(state, 100, save_libraries::fpng);
}
void BM_save_png_fast_q0_ours(benchmark::State& state)
{
    run_save(state, 0, save_libraries::fpng);
}
void BM_save_png_freeimage_ref(benchmark::State& state)
{
    run_save(state, -1, save_libraries::freeimage);
}

} // namespace

BENCHMARK(BM_save_png_fast_q100_ours)
    ->Name("BM_save_png_fast_q100/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_save_png_freeimage_ref)
    ->Name("BM_save_png_fast_q100/ref")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_save_png_fast_q0_ours)->Name("BM_save_png_fast_q0/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_save_png_freeimage_ref)->Name("BM_save_png_fast_q0/ref")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
