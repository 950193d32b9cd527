// Camera-raw decoding in the raw decoder program against the same decoding in
// this process, on an uncompressed 16-bit Bayer DNG written by the tests'
// DNG writer (no camera files), load flags 0 (no noise reduction).
//
// BM_raw_decode/ours/<width>: olv::libraw_decode, which hands the bytes to
//   olv_raw_decoder through a memory file, waits for it and maps the picture
//   it replies with (process start, LibRaw's decoding, the copy of the
//   picture into the reply).
// BM_raw_decode/ref/<width>: olv::libraw_decode_in_process, LibRaw in this
//   process, as the application did before the program existed.
// <width> x (<width> x 3 / 4) pixels: 96 x 72 shows the fixed cost of the
// program, 2048 x 1536 a photo-sized share of it. OLV_BENCH_SMOKE=1 keeps the
// small picture only.
#include "bench_common.h"

#include "image/support/dng_fixture.h"
#include "olv/image/raw_decode.h"
#include "tools/raw_decoder/raw_decode_in_process.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

QByteArray make_input(int width)
{
    dng_fixture::dng_options o;
    o.width = width;
    o.height = width * 3 / 4;
    o.sample = [](int x, int y) {
        std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
        h ^= h >> 13;
        return std::uint16_t(4000 + (x * 7 + y * 5) % 20000 + h % 4000);
    };
    return dng_fixture::make_dng(o);
}

using decoder = bool (*)(const void*, std::size_t, int, olv::raw_decoded&, std::string&);

void run(benchmark::State& state, decoder decode)
{
    const QByteArray dng = make_input(int(state.range(0)));
    for (auto _ : state) {
        olv::raw_decoded picture;
        std::string error;
        if (!decode(dng.constData(), std::size_t(dng.size()), 0, picture, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(picture.rgb16[picture.width * picture.height * 6 - 1]);
    }
    const std::int64_t pixels = state.range(0) * (state.range(0) * 3 / 4);
    state.SetItemsProcessed(state.iterations() * pixels);
}

void decode_ours(benchmark::State& state)
{
    run(state, [](const void* data, std::size_t size, int flags, olv::raw_decoded& out, std::string& error) {
        return olv::libraw_decode(data, size, flags, out, error);
    });
}

void decode_ref(benchmark::State& state)
{
    run(state, olv::libraw_decode_in_process);
}

} // namespace

int main(int argc, char** argv)
{
    auto* ours = benchmark::RegisterBenchmark("BM_raw_decode/ours", decode_ours);
    auto* ref = benchmark::RegisterBenchmark("BM_raw_decode/ref", decode_ref);
    for (auto* family : {ours, ref}) {
        family->Arg(96);
        if (!olv_bench::smoke()) {
            family->Arg(2048);
        }
        family->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
