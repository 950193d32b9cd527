// The expansion of the window's colour lookup table into its 2^24-word
// colour table (MainWindow::calc_lut_full), beside Little CMS evaluating the
// same grid: a float CLUT stage of the same points in a pipeline, run with
// cmsPipelineEvalFloat over every 24-bit colour on one thread, each answer
// packed into the same kind of 32-bit destination word. Little CMS
// interpolates tetrahedrally, our table trilinearly: the cost per colour is
// comparable, the values are not, so only the times are compared.
//
// Families (bench/compare_ratios.py prints ours/ref):
// - BM_lut_expand/edge:E/T:8 and /T:1 (E = 17 and 33): ours on 8 and on 1
//   band ("custom_core_count"), ref always on one thread.
// - BM_lut_expand_packed: an edge-256 table in packed form (ours, one copy
//   into the colour table) beside a plain 64 MiB memcpy (ref).
//
// The window's step timer prints a report per expansion on standard output;
// write the results with --benchmark_out=<file> to keep them apart.

#include "bench_common.h"
#include "bench_scope.h"

#include "window/sv_mainwindow.h"

#include "olv/core/global_storage.h"
#include "olv/image/lut_rgba_variable.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t full_count = std::size_t(1) << 24;

// The window goes before the application object (main resets it): its
// widgets cannot outlive QApplication.
std::unique_ptr<MainWindow>& window_holder()
{
    static std::unique_ptr<MainWindow> made;
    return made;
}

MainWindow& window()
{
    std::unique_ptr<MainWindow>& made = window_holder();
    if (!made) {
        made = std::make_unique<MainWindow>();
    }
    return *made;
}

// A smooth, non-trivial table of edge e: a tone curve and a channel mix.
olv::lut_rgba_variable graded_table(std::uint32_t e)
{
    olv::lut_rgba_variable table;
    table.edge_length = e;
    table.entries.resize(static_cast<std::size_t>(e) * e * e);
    std::mt19937 random(e);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    const float top = static_cast<float>(e - 1);
    for (std::uint32_t r = 0; r < e; ++r) {
        for (std::uint32_t g = 0; g < e; ++g) {
            for (std::uint32_t b = 0; b < e; ++b) {
                const float rf = r / top;
                const float gf = g / top;
                const float bf = b / top;
                olv::lut_entry& out = table.entries[olv::lut_rgba_variable::index(e, r, g, b)];
                out.r = 0.8f * rf * rf + 0.2f * gf + jitter(random);
                out.g = 0.9f * gf + 0.1f * bf + jitter(random);
                out.b = 0.7f * bf + 0.3f * rf * gf + jitter(random);
                out.a = 1.0f;
            }
        }
    }
    return table;
}

void set_core_count(int count)
{
    olv::global_storage<std::string, int>::set("custom_core_count", count);
}

void expand_ours(benchmark::State& state, std::uint32_t edge, int cores)
{
    MainWindow& w = window();
    w.lut = graded_table(edge);
    set_core_count(cores);
    for (auto _ : state) {
        w.calc_lut_full();
        benchmark::DoNotOptimize(w.lut_full.data);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = cores;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(full_count));
}

std::uint32_t level(float x)
{
    x = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    return static_cast<std::uint32_t>(static_cast<int>(x * 255 + 0.5)) & 0xFFu;
}

void expand_ref(benchmark::State& state, std::uint32_t edge, int threads)
{
    const olv::lut_rgba_variable table = graded_table(edge);
    // The same grid points; the first input (red) varies slowest, as in
    // our entries.
    std::vector<cmsFloat32Number> points;
    points.reserve(table.entries.size() * 4);
    for (const olv::lut_entry& e : table.entries) {
        points.insert(points.end(), {e.r, e.g, e.b, e.a});
    }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* stage = cmsStageAllocCLutFloat(nullptr, edge, 3, 4, points.data());
    if (pipeline == nullptr || stage == nullptr || !cmsPipelineInsertStage(pipeline, cmsAT_END, stage)) {
        state.SkipWithError("Little CMS could not build the pipeline");
        return;
    }
    std::vector<std::uint32_t> target(full_count);
    for (auto _ : state) {
        std::uint32_t* out = target.data();
        cmsFloat32Number in[3];
        cmsFloat32Number result[4];
        for (std::size_t i = 0; i < full_count; ++i) {
            in[0] = static_cast<float>(i >> 16) / 255.0f;
            in[1] = static_cast<float>((i >> 8) & 255) / 255.0f;
            in[2] = static_cast<float>(i & 255) / 255.0f;
            cmsPipelineEvalFloat(in, result, pipeline);
            out[i] = level(result[3]) << 24 | level(result[0]) << 16 | level(result[1]) << 8 | level(result[2]);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    cmsPipelineFree(pipeline);
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(full_count));
}

void packed_ours(benchmark::State& state)
{
    MainWindow& w = window();
    olv::lut_rgba_variable table;
    table.edge_length = 256;
    table.packed = olv::aligned_word_block(olv::lut_rgba_variable::packed_word_count);
    for (std::size_t i = 0; i < full_count; ++i) {
        table.packed.data[i] = 0xFF000000u | static_cast<std::uint32_t>(~i & 0xFFFFFFu);
    }
    w.lut = std::move(table);
    for (auto _ : state) {
        w.calc_lut_full();
        benchmark::DoNotOptimize(w.lut_full.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(full_count * 4));
}

void packed_ref(benchmark::State& state)
{
    olv::aligned_word_block source(full_count);
    olv::aligned_word_block target(full_count);
    for (std::size_t i = 0; i < full_count; ++i) {
        source.data[i] = 0xFF000000u | static_cast<std::uint32_t>(~i & 0xFFFFFFu);
    }
    std::memset(target.data, 0, full_count * 4);
    for (auto _ : state) {
        std::memcpy(target.data, source.data, full_count * 4);
        benchmark::DoNotOptimize(target.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(full_count * 4));
}

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    window();

    // The smoke run keeps one edge and one core count: the colour count is
    // 2^24 either way.
    const bool smoke = olv_bench::smoke();
    const std::vector<std::uint32_t> edges = smoke ? std::vector<std::uint32_t>{17} : std::vector<std::uint32_t>{17, 33};
    const std::vector<int> core_counts = smoke ? std::vector<int>{8} : std::vector<int>{8, 1};
    for (const std::uint32_t edge : edges) {
        for (const int cores : core_counts) {
            const std::string family = "BM_lut_expand/edge:" + std::to_string(edge) + "/T:" + std::to_string(cores);
            benchmark::RegisterBenchmark((family + "/ours").c_str(),
                [edge, cores](benchmark::State& s) { expand_ours(s, edge, cores); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((family + "/ref").c_str(),
                [edge, cores](benchmark::State& s) { expand_ref(s, edge, cores); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_lut_expand_packed/ours", packed_ours)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_lut_expand_packed/ref", packed_ref)->UseRealTime()->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window_holder().reset();
    return 0;
}
