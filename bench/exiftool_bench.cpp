// Reading the tags of a small JPEG: through the one stay-open ExifTool process
// (ours) against starting ExifTool afresh for every read (ref).
#include "bench_common.h"

#include "olv/metadata/exiftool.h"
#include "olv/metadata/exiftool_worker.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Both paths are set in main before the benchmarks run and only read by them: ours goes through
// olv::exiftool, ref passes the script to perl itself.
QString g_file;
QString g_script;

void read_ours(benchmark::State& state)
{
    // The process is started before timing begins.
    if (olv::exiftool::read_tags(g_file).empty()) {
        // An empty map means there is nothing to time, so the run ends before its loop starts.
        state.SkipWithError("exiftool returned no tags");
        return;
    }
    size_t tags = 0;
    for (auto _ : state) {
        const olv::exif_tag_map map = olv::exiftool::read_tags(g_file);
        tags = map.size();
        benchmark::DoNotOptimize(tags);
    }
    state.counters["tags"] = static_cast<double>(tags);
}

// Process start, tag read and exit all fall inside the timed loop. With -args ExifTool prints one
// tag per line, so the newline count serves as the tag count.
void read_ref(benchmark::State& state)
{
    const QStringList arguments{g_script, "-args", "-sort", "-fast", g_file};
    size_t lines = 0;
    for (auto _ : state) {
        QProcess process;
        process.start("perl", arguments);
        // waitForFinished is false both when perl cannot start and after 60 seconds; the exit code
        // means something only once the process has finished, hence the order.
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            state.SkipWithError("exiftool did not run");
            return;
        }
        const QByteArray output = process.readAllStandardOutput();
        lines = static_cast<size_t>(output.count('\n'));
        benchmark::DoNotOptimize(lines);
    }
    state.counters["tags"] = static_cast<double>(lines);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    // The directory and its photo are deleted when this object goes, so it has to outlive the
    // runs.
    QTemporaryDir dir;
    g_file = dir.filePath("photo.jpg");
    QImage image(olv_bench::size(64, 16), olv_bench::size(48, 12), QImage::Format_RGB32);
    image.fill(QColor(90, 140, 30));
    if (!dir.isValid() || !image.save(g_file, "JPG")) {
        return 1;
    }
    g_script = olv::exiftool_worker::find_script();

    // Real time is used because the work happens in another process, which this process's CPU time
    // would miss.
    benchmark::RegisterBenchmark("BM_exiftool_read_tags/ours", read_ours)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_exiftool_read_tags/ref", read_ref)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    olv::exiftool::shutdown(false);
    return 0;
}
