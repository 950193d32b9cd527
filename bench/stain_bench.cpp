// Stain removal on a 6000 x 4000 working mask: a subject ellipse with
// 10,000 random specks in the background and holes in the subject (1 to 16
// pixels each), an untouched brush mask, hole and dust limits of 20.
//
// BM_remove_stains/<member>:
//   ours  MainWindow::remove_stains_new on "custom_core_count" bands
//         (unset: every hardware thread);
//   single_band  the same on one band, for the speed of one core;
//   ref   the textbook search on one thread: every pixel classified, each
//         class labelled by a per-pixel 4-connected breadth-first search,
//         holes then specks, the groups within the limits written into a
//         stain mask of the same size (no library among the dependencies
//         labels connected groups).
// bench/compare_ratios.py prints ours/ref. The step timer's reports are
// silenced in the timed loops.

#include "bench_common.h"
#include "bench_scope.h"
#include "mask_bench_inputs.h"

#include "window/sv_mainwindow.h"

#include "olv/widgets/lineedit.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

constexpr int limit = 20;

int width()
{
    return olv_bench::size(6000, 300);
}

int height()
{
    return olv_bench::size(4000, 200);
}

int blob_count()
{
    return olv_bench::size(10000, 200);
}

struct inputs
{
    std::unique_ptr<MainWindow> window;
    std::vector<unsigned char> ref_stain;
    std::vector<std::uint8_t> ref_member;
    std::vector<std::uint8_t> ref_seen;
    std::vector<std::uint32_t> ref_queue;

    inputs()
    {
        const int w = width();
        const int h = height();
        window = std::make_unique<MainWindow>();
        window->image_input_rotated = olv::image_unified<olv::image_freeimage>(w, h, true);
        window->image_mask_optimized = mask_image(w, h, false);
        window->image_mask_brush = mask_image(w, h, false);
        window->image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
        window->image_mask_stain = mask_image(w, h, false);
        unsigned char* working = window->image_mask_optimized.data;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                working[static_cast<std::ptrdiff_t>(y) * w + x] =
                    static_cast<unsigned char>(255 - olv_bench::subject_ellipse_transparency(x, y, w, h));
            }
        }
        // Specks where the centre is background, holes where it is subject.
        std::mt19937 random(5160);
        for (int i = 0; i < blob_count(); ++i) {
            const int bw = 1 + static_cast<int>(random() % 4);
            const int bh = 1 + static_cast<int>(random() % 4);
            const int x0 = static_cast<int>(random() % static_cast<unsigned>(w - bw));
            const int y0 = static_cast<int>(random() % static_cast<unsigned>(h - bh));
            const unsigned char value = working[static_cast<std::ptrdiff_t>(y0) * w + x0] >= 128 ? 0 : 255;
            for (int y = y0; y < y0 + bh; ++y) {
                for (int x = x0; x < x0 + bw; ++x) {
                    working[static_cast<std::ptrdiff_t>(y) * w + x] = value;
                }
            }
        }
        auto field = [this](const QString& text) {
            auto* edit = new olv::lineedit(window.get());
            edit->setText(text);
            return edit;
        };
        window->le_hole_remover = field(QString::number(limit));
        window->le_stain_remover = field(QString::number(limit));

        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        ref_stain.assign(n, 127);
        ref_member.assign(n, 0);
        ref_seen.assign(n, 0);
        ref_queue.reserve(n);
    }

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

void remove_stains_ours(benchmark::State& state, int bands)
{
    MainWindow& window = *shared_inputs().window;
    {
        core_count count(bands);
        quiet_output quiet;
        for (auto _ : state) {
            window.remove_stains_new(QRect());
            benchmark::DoNotOptimize(window.image_mask_stain.data);
            benchmark::ClobberMemory();
        }
    }
    shared_inputs().set_bytes(state);
}

// One class labelled pixel by pixel; groups of at most limit pixels get
// fill.
void ref_pass(inputs& in, bool covered_class, unsigned char fill)
{
    const int w = width();
    const int h = height();
    const std::size_t n = in.ref_stain.size();
    const unsigned char* working = in.window->image_mask_optimized.data;
    const unsigned char* brush = in.window->image_mask_brush.data;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = working[i] + 2 * brush[i] - 254;
        in.ref_member[i] = covered_class ? (v >= 1) : (v <= 254);
        in.ref_seen[i] = 0;
    }
    std::vector<std::uint32_t>& queue = in.ref_queue;
    for (std::size_t start = 0; start < n; ++start) {
        if (!in.ref_member[start] || in.ref_seen[start]) {
            continue;
        }
        queue.clear();
        queue.push_back(static_cast<std::uint32_t>(start));
        in.ref_seen[start] = 1;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t p = queue[head];
            const int x = static_cast<int>(p % static_cast<std::uint32_t>(w));
            const int y = static_cast<int>(p / static_cast<std::uint32_t>(w));
            auto visit = [&](std::uint32_t q) {
                if (in.ref_member[q] && !in.ref_seen[q]) {
                    in.ref_seen[q] = 1;
                    queue.push_back(q);
                }
            };
            if (x > 0) {
                visit(p - 1);
            }
            if (x + 1 < w) {
                visit(p + 1);
            }
            if (y > 0) {
                visit(p - static_cast<std::uint32_t>(w));
            }
            if (y + 1 < h) {
                visit(p + static_cast<std::uint32_t>(w));
            }
        }
        if (queue.size() <= static_cast<std::size_t>(limit)) {
            for (std::uint32_t p : queue) {
                in.ref_stain[p] = fill;
            }
        }
    }
}

void remove_stains_ref(benchmark::State& state)
{
    inputs& in = shared_inputs();
    for (auto _ : state) {
        std::fill(in.ref_stain.begin(), in.ref_stain.end(), static_cast<unsigned char>(127));
        ref_pass(in, false, 255);
        ref_pass(in, true, 0);
        benchmark::DoNotOptimize(in.ref_stain.data());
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
    timed(benchmark::RegisterBenchmark("BM_remove_stains/ours", remove_stains_ours, 0));
    timed(benchmark::RegisterBenchmark("BM_remove_stains/single_band", remove_stains_ours, 1));
    timed(benchmark::RegisterBenchmark("BM_remove_stains/ref", remove_stains_ref));
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
