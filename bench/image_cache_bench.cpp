// A hit in the decoded-image cache against decoding the photo again: the
// window's find_buffered_image of a cached 6000 x 4000 32-bit photo (ours,
// one copy of the entry) beside FreeImage_Load of the same photo saved as a
// quality-90 JPEG (ref). The cache is worth its memory when a hit costs a
// small fraction of the decode.
//
// Family (bench/compare_ratios.py prints ours/ref):
// - BM_image_cache_ours and BM_image_cache_ref, both on one thread.
//
// The smoke run (OLV_BENCH_SMOKE) uses a 600 x 400 photo.

#include "bench_common.h"
#include "bench_scope.h"

#include "window/sv_mainwindow.h"

#include "olv/image/image_freeimage.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct inputs
{
    QTemporaryDir dir;
    QString path;
    QByteArray local_path;
    std::unique_ptr<MainWindow> window;
};

// A photo with smooth gradients and some texture, as a camera would give.
olv::image_unified<olv::image_freeimage> make_photo(int w, int h)
{
    olv::image_unified<olv::image_freeimage> photo(w, h, true);
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(photo.data_row(y));
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / w) ^ ((noise >> 28) & 7u);
            const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / h) ^ ((noise >> 24) & 7u);
            const std::uint32_t b = static_cast<std::uint32_t>(((x + y) / 16) & 0xFF);
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return photo;
}

inputs& shared_inputs()
{
    static std::unique_ptr<inputs> made = [] {
        auto in = std::make_unique<inputs>();
        const int w = olv_bench::size(6000, 600);
        const int h = olv_bench::size(4000, 400);
        olv::image_unified<olv::image_freeimage> photo = make_photo(w, h);
        in->path = in->dir.filePath(QStringLiteral("photo.jpg"));
        in->local_path = QFile::encodeName(in->path);
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(photo.bitmap);
        // Rows are kept top-down in memory; the file is written the way up
        // FreeImage expects.
        FreeImage_FlipVertical(rgb);
        if (rgb == nullptr || !FreeImage_Save(FIF_JPEG, rgb, in->local_path.constData(), 90)) {
            std::abort();
        }
        FreeImage_Unload(rgb);

        olv_bench::quiet_output quiet;
        in->window = std::make_unique<MainWindow>();
        in->window->image_buffer_budget = 4096LL * 1048576;
        in->window->store_buffered_image(photo, in->path, QFileInfo(in->path).lastModified(), 0);
        return in;
    }();
    return *made;
}

void BM_image_cache_ours(benchmark::State& state)
{
    inputs& in = shared_inputs();
    QDateTime modified;
    for (auto _ : state) {
        olv::image_unified<olv::image_freeimage> hit = in.window->find_buffered_image(in.path, modified, 0);
        if (!hit) {
            state.SkipWithError("the cached photo was not found");
            break;
        }
        benchmark::DoNotOptimize(hit.bitmap);
    }
}

void BM_image_cache_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    for (auto _ : state) {
        FIBITMAP* decoded = FreeImage_Load(FIF_JPEG, in.local_path.constData(), JPEG_ACCURATE);
        if (decoded == nullptr) {
            state.SkipWithError("FreeImage could not decode the photo");
            break;
        }
        benchmark::DoNotOptimize(decoded);
        FreeImage_Unload(decoded);
    }
}

BENCHMARK(BM_image_cache_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_image_cache_ref)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    olv::image_freeimage::init();
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
