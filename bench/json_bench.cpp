// JSON reading and writing speed on a colour look-up table document.
//
// The document is what the LUT files hold: an object with "title",
// "edge_length" and "values", an array of edge^3 arrays of four floating-point
// numbers written with "%f" (edge 29: about 1 MB of text, edge 33: about 1.5 MB, edge 64: about
// 11 MB).
//
// BM_json_read: `ours` is olv::json::interpret, `ref` QJsonDocument::fromJson,
// both on the same text (the toolkit writer's indented form).
// BM_json_write: `ours` is olv::json::value::to_json (indented, "%f"), `ref`
// QJsonDocument::toJson (indented) of the same table.
//
// Bytes per second count the document text, so the throughputs of the
// edges show whether the cost grows linearly with the size.
//
// BM_json_read_hostile: `ours` alone on texts of about 1 MB and 11 MB shaped
// to make a reader that scans ahead for closing brackets quadratic:
// "unclosed" is an array of "[{]," (a brace without its closing one in every
// element), "deep" is 250 nested arrays around elements "[0],". Their
// throughput beside the ordinary documents' shows the cost is linear there
// too. QJsonDocument rejects both texts early, so it has no row.
#include "bench_common.h"

#include "olv/core/json.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct lut_document
{
    std::vector<std::array<double, 4>> entries; // red, green, blue, alpha
    olv::json::value tree;
    std::string text;
    QJsonObject qt_tree;
    QByteArray qt_text;
};

// An identity table bent a little, so that the digits vary.
std::vector<std::array<double, 4>> make_entries(int edge)
{
    std::vector<std::array<double, 4>> entries;
    entries.reserve(static_cast<size_t>(edge) * edge * edge);
    uint32_t noise = 12345;
    for (int b = 0; b < edge; ++b) {
        for (int g = 0; g < edge; ++g) {
            for (int r = 0; r < edge; ++r) {
                noise = noise * 1664525u + 1013904223u;
                const double jitter = static_cast<double>(noise >> 8) / 16777216.0 * 0.01;
                const double scale = 1.0 / (edge - 1);
                entries.push_back({r * scale * 0.99 + jitter, g * scale * 0.99 + jitter, b * scale * 0.99 + jitter, 1.0});
            }
        }
    }
    return entries;
}

const lut_document& document(int edge)
{
    static std::map<int, lut_document> documents;
    auto found = documents.find(edge);
    if (found != documents.end()) {
        return found->second;
    }
    lut_document& d = documents[edge];
    d.entries = make_entries(edge);

    olv::json::array values;
    values.reserve(d.entries.size());
    QJsonArray qt_values;
    for (const auto& e : d.entries) {
        values.push_back(olv::json::array{e[0], e[1], e[2], e[3]});
        qt_values.append(QJsonArray{e[0], e[1], e[2], e[3]});
    }
    d.tree = olv::json::object{
        {"title", "bench table"},
        {"edge_length", static_cast<std::int64_t>(edge)},
        {"values", std::move(values)},
    };
    d.text = d.tree.to_json(true, 0, "%f");
    d.qt_text = QByteArray(d.text.data(), static_cast<int>(d.text.size()));

    d.qt_tree.insert("title", "bench table");
    d.qt_tree.insert("edge_length", edge);
    d.qt_tree.insert("values", qt_values);
    return d;
}

void set_bytes(benchmark::State& state, size_t text_size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text_size));
    state.counters["text_MB"] = static_cast<double>(text_size) / 1e6;
}

void read_ours(benchmark::State& state, int edge)
{
    const lut_document& d = document(edge);
    for (auto _ : state) {
        olv::json::value v = olv::json::interpret(d.text);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, d.text.size());
}

void read_ref(benchmark::State& state, int edge)
{
    const lut_document& d = document(edge);
    for (auto _ : state) {
        QJsonDocument v = QJsonDocument::fromJson(d.qt_text);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, d.text.size());
}

void write_ours(benchmark::State& state, int edge)
{
    const lut_document& d = document(edge);
    for (auto _ : state) {
        std::string text = d.tree.to_json(true, 0, "%f");
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state, d.text.size());
}

void write_ref(benchmark::State& state, int edge)
{
    const lut_document& d = document(edge);
    for (auto _ : state) {
        QByteArray text = QJsonDocument(d.qt_tree).toJson(QJsonDocument::Indented);
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state, d.text.size());
}

std::string hostile_text(const std::string& shape, size_t bytes)
{
    std::string text;
    if (shape == "unclosed") {
        text = "[";
        while (text.size() < bytes) {
            text += "[{],";
        }
        return text + "]";
    }
    text = std::string(250, '[');
    while (text.size() < bytes) {
        text += "[0],";
    }
    return text + "1" + std::string(250, ']');
}

void read_hostile(benchmark::State& state, const std::string& shape, size_t bytes)
{
    const std::string text = hostile_text(shape, bytes);
    for (auto _ : state) {
        olv::json::value v = olv::json::interpret(text);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, text.size());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const auto& [full_edge, smoke_edge] : {std::pair{29, 5}, std::pair{33, 6}, std::pair{64, 8}}) {
        const int edge = olv_bench::size(full_edge, smoke_edge);
        const std::string suffix = "/" + std::to_string(edge);
        benchmark::RegisterBenchmark(("BM_json_read/ours" + suffix).c_str(), read_ours, edge)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_json_read/ref" + suffix).c_str(), read_ref, edge)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_json_write/ours" + suffix).c_str(), write_ours, edge)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_json_write/ref" + suffix).c_str(), write_ref, edge)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* shape : {"unclosed", "deep"}) {
        for (const int full_mb : {1, 11}) {
            const size_t bytes = static_cast<size_t>(olv_bench::size(full_mb << 20, 4096 * full_mb));
            benchmark::RegisterBenchmark(
                (std::string("BM_json_read_hostile/ours/") + shape + "/" + std::to_string(full_mb) + "MB").c_str(),
                read_hostile, std::string(shape), bytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
