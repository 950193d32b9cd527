// The local ML service's segmentation network on its two runtimes: ONNX
// Runtime in the Node.js worker (ours) against OpenCV's dnn module in the
// service's process (ref).
//
// BM_network_forward/<ours|ref>/T:<n>: one forward of the installed network
// (1024 x 1024) at n threads, input planes made once (the worker's includes
// the framing and the two pipe copies).
// BM_ai_mask_24mp_hd/<ours|ref>/T:4: one AI mask of a 24-megapixel photo in
// high definition as the user waits for it: the application's integration
// hands the photo to the service program (started once per member with that
// runtime and 4 threads) and gets the mask at photo size, two forwards
// among the steps.
//
// BM_request_rescale/<ours|ref>/T:<n>: a 24-megapixel photo (32 bits) scaled
// to the network's 1024 x 1024 with the bilinear filter, as the task worker
// prepares both request images: in n bands (ours) against FreeImage_Rescale
// (ref, one thread), the same pixels.
// BM_mask_rescale_into/<ours|ref>/T:<n>: the network's 1024 x 1024 mask
// scaled to a 5000 x 3600 box of the photo-sized mask: straight into place
// in n bands (ours) against FreeImage_Rescale and FreeImage_Paste (ref).
//
// Without the installed network (or with OLV_BENCH_SMOKE=1) both run a tiny
// network written by the tests' writer on a small photo; without Node.js or
// ONNX Runtime the "ours" members are skipped with the reason. The
// environment variable OLV_BENCH_ML_MODEL names another network file (a
// tiny network of edge 1024 shows what the AI mask costs besides the
// forwards).
#include "bench_common.h"
#include "../tests/support/test_paths.h"

#include "support/ml_images.h"
#include "support/ml_service_process.h"
#include "support/segmentation_scenes.h"
#include "support/task_handle_log.h"

#include "ml/banded_rescale.h"
#include "ml/ml_integration.h"
#include "tools/ml_service/network_segmenter.h"
#include "tools/ml_service/service_options.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using olv_standin::network_segmenter;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The installed network, or a tiny written one for smoke runs and machines
// without it.
QString model_path()
{
    static const QString path = [] {
        const QString chosen = qEnvironmentVariable("OLV_BENCH_ML_MODEL");
        if (!chosen.isEmpty()) {
            return chosen;
        }
        const QString installed = olv_standin::default_model_path();
        if (!olv_bench::smoke() && QFileInfo(installed).isFile()) {
            return installed;
        }
        const QString tiny = scratch().filePath("tiny.onnx");
        QProcess python;
        python.start("/usr/bin/python3",
                     {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), "good", "64", tiny});
        python.waitForFinished(60000);
        return tiny;
    }();
    return path;
}

QString runtime_missing()
{
    if (QStandardPaths::findExecutable("node").isEmpty()) {
        return QStringLiteral("Node.js (node) is not on PATH");
    }
    if (!olv_standin::onnxruntime_installed(olv_standin::default_onnxruntime_dir())) {
        return QStringLiteral("ONNX Runtime is not installed (scripts/fetch-model.sh)");
    }
    return QString();
}

// True (the run skipped with the reason) when the ONNX Runtime member
// cannot run.
bool skipped_without_runtime(benchmark::State& state, bool onnxruntime)
{
    const QString missing = onnxruntime ? runtime_missing() : QString();
    if (!missing.isEmpty()) {
        state.SkipWithError(missing.toStdString().c_str());
    }
    return !missing.isEmpty();
}

olv_standin::onnx_runtime_setup worker_setup()
{
    olv_standin::onnx_runtime_setup setup;
    setup.node = QStandardPaths::findExecutable("node");
    setup.script = olv_test::source_path(QStringLiteral("tools/ml_service/onnx_forward_worker.js"));
    setup.runtime_dir = olv_standin::default_onnxruntime_dir();
    return setup;
}

// One loaded network at a time (each holds the network's memory again).
struct loaded_network {
    bool onnxruntime = false;
    int threads = 0;
    std::unique_ptr<network_segmenter> segmenter;
};

loaded_network current_network;

network_segmenter* network(bool onnxruntime, int threads, std::string& error)
{
    loaded_network& current = current_network;
    if (current.segmenter && current.onnxruntime == onnxruntime && current.threads == threads) {
        return current.segmenter.get();
    }
    current.segmenter.reset();
    network_segmenter::loaded loaded = onnxruntime
                                           ? network_segmenter::load_onnxruntime(model_path(), threads, worker_setup())
                                           : network_segmenter::load(model_path(), threads);
    if (!loaded.segmenter) {
        error = loaded.error.toStdString();
        return nullptr;
    }
    current = {onnxruntime, threads, std::move(loaded.segmenter)};
    return current.segmenter.get();
}

void BM_network_forward(benchmark::State& state, bool onnxruntime)
{
    if (skipped_without_runtime(state, onnxruntime)) {
        return;
    }
    std::string error;
    network_segmenter* net = network(onnxruntime, static_cast<int>(state.range(0)), error);
    if (net == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const size_t edge = static_cast<size_t>(net->edge());
    std::vector<float> planes(3 * edge * edge);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (float& v : planes) {
        v = value(random);
    }
    for (auto _ : state) {
        const std::vector<float> out = net->forward(planes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["N"] = static_cast<double>(edge);
}

BENCHMARK_CAPTURE(BM_network_forward, ours, true)
    ->ArgName("T")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_network_forward, ref, false)
    ->ArgName("T")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

struct unload_bitmap {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using held_bitmap = std::unique_ptr<FIBITMAP, unload_bitmap>;

// A bitmap of noise over gradients (every byte's rounding matters).
held_bitmap bench_bitmap(int width, int height, int bpp)
{
    static const olv::image_unified<olv::image_freeimage> set_up(1, 1, true);
    held_bitmap image(FreeImage_Allocate(width, height, bpp));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, 31);
    const int bytes = bpp / 8;
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(image.get(), y);
        for (int x = 0; x < width * bytes; ++x) {
            line[x] = BYTE((x / bytes * 200 / width + y * 50 / height + noise(random)) & 255);
        }
    }
    return image;
}

void BM_request_rescale(benchmark::State& state, bool banded)
{
    static const held_bitmap photo = bench_bitmap(olv_bench::size(6000, 600), olv_bench::size(4000, 400), 32);
    const int edge = olv_bench::size(1024, 128);
    for (auto _ : state) {
        held_bitmap scaled(banded ? olv_ml::rescale(photo.get(), edge, edge, FILTER_BILINEAR, int(state.range(0)))
                                  : FreeImage_Rescale(photo.get(), edge, edge, FILTER_BILINEAR));
        benchmark::DoNotOptimize(scaled.get());
    }
}

BENCHMARK_CAPTURE(BM_request_rescale, ours, true)
    ->ArgName("T")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_request_rescale, ref, false)
    ->ArgName("T")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_mask_rescale_into(benchmark::State& state, bool banded)
{
    static const held_bitmap mask = bench_bitmap(olv_bench::size(1024, 128), olv_bench::size(1024, 128), 8);
    static const held_bitmap full = bench_bitmap(olv_bench::size(6000, 600), olv_bench::size(4000, 400), 8);
    const int width = olv_bench::size(5000, 500);
    const int height = olv_bench::size(3600, 360);
    for (auto _ : state) {
        if (banded) {
            olv_ml::rescale_into(mask.get(), full.get(), 400, 200, width, height, FILTER_BILINEAR, int(state.range(0)));
        } else {
            const held_bitmap scaled(FreeImage_Rescale(mask.get(), width, height, FILTER_BILINEAR));
            FreeImage_Paste(full.get(), scaled.get(), 400, 200, 9001);
        }
        benchmark::DoNotOptimize(FreeImage_GetBits(full.get()));
    }
}

BENCHMARK_CAPTURE(BM_mask_rescale_into, ours, true)
    ->ArgName("T")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_mask_rescale_into, ref, false)
    ->ArgName("T")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The service program with one runtime and the integration connected to it.
struct running_service {
    QString backend;
    std::unique_ptr<ml_test::ml_service_process> process;
    std::unique_ptr<olv::ml_integration> integration;
};

running_service current_service;

void stop_service()
{
    if (current_service.integration) {
        current_service.integration->stop();
    }
    current_service = running_service();
}

olv::ml_integration* service(const QString& backend, int threads, std::string& error)
{
    running_service& current = current_service;
    if (current.integration && current.backend == backend) {
        return current.integration.get();
    }
    stop_service();
    const int base = ml_test::free_port_base(250);
    auto process = std::make_unique<ml_test::ml_service_process>();
    process->start({"--backend", backend, "--model", model_path(), "--threads", QString::number(threads),
                    "--networks", "GenericSegNet", "--port-base", QString::number(base)});
    if (!process->wait_ready(300000)) {
        error = "the service did not start: " + process->error_text().toStdString();
        return nullptr;
    }
    const QStringList lines = process->output_lines();
    olv::ml_integration::register_metatypes();
    auto integration = std::make_unique<olv::ml_integration>();
    integration->init(lines.at(lines.indexOf("ready") - 1), 1);
    if (!ml_test::wait_for([&] { return integration->hd_background_removal_available(); }, 60000)) {
        error = "the service never offered high definition";
        return nullptr;
    }
    current = {backend, std::move(process), std::move(integration)};
    return current.integration.get();
}

// Waits for the task's end the way the window does while the user waits:
// 10 ms asleep, then the events, in turn. (A loop that only processes
// events would keep one of the measured cores busy beside the forward.)
bool wait_as_the_window_does(const ml_test::handle_log& log, int bound_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!log.ended()) {
        if (clock.elapsed() > bound_ms) {
            return false;
        }
        QThread::msleep(10);
        QApplication::processEvents();
    }
    // The failure text follows a failed end.
    QApplication::processEvents();
    return true;
}

void BM_ai_mask_24mp_hd(benchmark::State& state, bool onnxruntime)
{
    if (skipped_without_runtime(state, onnxruntime)) {
        return;
    }
    std::string error;
    olv::ml_integration* integration =
        service(onnxruntime ? "onnxruntime" : "opencv", static_cast<int>(state.range(0)), error);
    if (integration == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    static const olv::image_unified<olv::image_freeimage> photo = [] {
        const QImage scene = ml_test::cluttered_scene(olv_bench::size(6000, 600), olv_bench::size(4000, 400)).photo;
        const QImage rgb = scene.convertToFormat(QImage::Format_RGB32);
        return ml_test::photo_of(rgb.width(), rgb.height(), [&](int x, int y) { return std::uint32_t(rgb.pixel(x, y)); });
    }();
    for (auto _ : state) {
        olv::ml_task_handle* handle = integration->get_background_mask(photo, true);
        ml_test::handle_log log(handle);
        if (!wait_as_the_window_does(log, 600000) || !log.events.contains("finished true")) {
            state.SkipWithError(("the AI mask failed: " + log.events.join("; ")).toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(handle->get_result());
    }
}

BENCHMARK_CAPTURE(BM_ai_mask_24mp_hd, ours, true)
    ->ArgName("T")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ai_mask_24mp_hd, ref, false)
    ->ArgName("T")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The worker and the service end before the application object.
    stop_service();
    current_network = loaded_network();
    return 0;
}
