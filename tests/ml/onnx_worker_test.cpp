// The forward worker of the local ML service's ONNX Runtime backend: the
// framed protocol against a stand-in worker that misbehaves on its first
// request (a crash, an end, a hang, garbage, an oversized or cut-off answer,
// error frames, a failed start or restart), and the real worker
// (onnx_forward_worker.js on ONNX Runtime) against tiny networks the test
// writes, whose masks must equal the OpenCV backend's.
#include "tools/ml_service/network_segmenter.h"
#include "tools/ml_service/onnx_worker.h"
#include "tools/ml_service/service_options.h"
#include "../support/test_paths.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace std::chrono_literals;
using olv_standin::network_runtime;
using olv_standin::network_segmenter;
using olv_standin::onnx_worker;
using olv_standin::onnx_worker_settings;
using olv_standin::worker_tensor;

constexpr int edge = 16;

class OnnxWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    onnx_worker_settings stand_in(const std::string& mode)
    {
        onnx_worker_settings s;
        s.program = "/usr/bin/python3";
        s.arguments = {olv_test::source_path(QStringLiteral("tests/ml/support/stand_in_worker.py")).toStdString(), mode,
                       dir.filePath("marker-" + QString::fromStdString(mode)).toStdString()};
        s.start_limit = 60s;
        s.forward_limit = 60s;
        return s;
    }

    // A [1, 3, N, N] input whose first plane is 0, 1, 2, ...
    static std::vector<float> input(float offset = 0)
    {
        std::vector<float> v(3 * edge * edge);
        for (size_t i = 0; i < v.size(); ++i) {
            v[i] = offset + static_cast<float>(i);
        }
        return v;
    }

    // One forward; the error text, empty when it succeeded with the stand-in's
    // answer (the first plane).
    static std::string forward(onnx_worker& worker, float offset = 0)
    {
        const std::vector<float> in = input(offset);
        worker_tensor out;
        std::string error;
        if (!worker.forward({1, 3, edge, edge}, in.data(), edge * edge, out, error)) {
            return error.empty() ? std::string("(failed without a reason)") : error;
        }
        EXPECT_EQ(out.dims, (std::vector<std::int64_t>{1, 1, edge, edge}));
        EXPECT_EQ(out.values, std::vector<float>(in.begin(), in.begin() + edge * edge));
        return std::string();
    }

    QTemporaryDir dir;
};

TEST_F(OnnxWorkerTest, StartsOnceAndAnswersEveryTensorFrame)
{
    onnx_worker worker(stand_in("good"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    EXPECT_EQ(worker.ready_text(), "stand-in worker good");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(forward(worker, 1000.0f * i), "");
    }
    EXPECT_EQ(worker.starts(), 1);
}

TEST_F(OnnxWorkerTest, AFailedRequestFailsAloneAndTheWorkerIsRestartedOnce)
{
    struct bad_case {
        std::string mode;
        std::string reason; // in the first request's error
    };
    const bad_case cases[] = {
        {"crash", "it crashed (signal 9, SIGKILL)"},
        {"exit", "it ended with status 7 (it said: stand-in: giving up)"},
        {"hang", "it gave no answer within 1 s"},
        {"garbage", "it answered with a malformed reply: no frame header"},
        {"huge", "it answered with a malformed reply: a tensor larger than 256 values"},
        {"short", "in the middle of its answer"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.mode);
        onnx_worker worker(stand_in(c.mode));
        std::string error;
        ASSERT_TRUE(worker.start(error)) << error;
        worker.set_forward_limit(1s);
        const std::string first = forward(worker);
        EXPECT_EQ(first.rfind("the ONNX Runtime worker failed: ", 0), 0u) << first;
        EXPECT_NE(first.find(c.reason), std::string::npos) << first;
        EXPECT_NE(first.find("; it was restarted"), std::string::npos) << first;
        EXPECT_EQ(worker.starts(), 2);
        // The restarted worker serves the next requests.
        worker.set_forward_limit(60s);
        EXPECT_EQ(forward(worker, 7), "");
        EXPECT_EQ(forward(worker, 8), "");
        EXPECT_EQ(worker.starts(), 2);
    }
}

TEST_F(OnnxWorkerTest, AnErrorFrameFailsItsRequestWithoutARestart)
{
    onnx_worker worker(stand_in("error"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(forward(worker),
                  "the ONNX Runtime worker could not compute it: the stand-in refuses this tensor");
    }
    EXPECT_EQ(worker.starts(), 1);
}

TEST_F(OnnxWorkerTest, AWorkerThatCannotStartSaysWhy)
{
    struct start_case {
        onnx_worker_settings settings;
        std::string reason;
    };
    onnx_worker_settings missing;
    missing.program = dir.filePath("no-such-program").toStdString();
    onnx_worker_settings not_on_path;
    not_on_path.program = "no-such-program-on-path-either";
    const start_case cases[] = {
        {stand_in("no_ready"), "it ended with status 0"},
        {stand_in("load_error"), "the worker cannot load the network: cannot load the network: it is a stand-in"},
        {missing, "cannot start " + missing.program + ": No such file or directory"},
        {not_on_path, "cannot start no-such-program-on-path-either: No such file or directory"},
    };
    for (const start_case& c : cases) {
        onnx_worker worker(c.settings);
        std::string error;
        EXPECT_FALSE(worker.start(error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(OnnxWorkerTest, AWorkerThatCannotBeRestartedFailsEveryLaterRequestAtOnce)
{
    onnx_worker worker(stand_in("crash_then_no_restart"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    const std::string first = forward(worker);
    EXPECT_NE(first.find("it crashed"), std::string::npos) << first;
    EXPECT_NE(first.find("; restarting it failed: the worker cannot load the network"), std::string::npos) << first;
    const int starts = worker.starts();
    for (int i = 0; i < 2; ++i) {
        const std::string later = forward(worker);
        EXPECT_EQ(later.rfind("the ONNX Runtime worker failed and could not be restarted: ", 0), 0u) << later;
    }
    EXPECT_EQ(worker.starts(), starts) << "no restart loop";
}

// The real worker: node, the script and the runtime that
// scripts/fetch-model.sh installs.
class OnnxRuntimeWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setup.node = QStandardPaths::findExecutable("node");
        setup.script = olv_test::source_path(QStringLiteral("tools/ml_service/onnx_forward_worker.js"));
        setup.runtime_dir = olv_standin::default_onnxruntime_dir();
        if (setup.node.isEmpty() || !olv_standin::onnxruntime_installed(setup.runtime_dir)) {
            GTEST_SKIP() << "Node.js or ONNX Runtime (" << setup.runtime_dir.toStdString()
                         << ") is not installed: scripts/fetch-model.sh installs the runtime";
        }
    }

    QString write_network(const QString& kind, int n)
    {
        const QString file = dir.filePath(kind + ".onnx");
        QProcess python;
        python.start("/usr/bin/python3",
                     {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), kind, QString::number(n), file});
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return file;
    }

    olv_standin::onnx_runtime_setup setup;
    QTemporaryDir dir;
};

TEST_F(OnnxRuntimeWorkerTest, MasksEqualTheOpenCvBackendsOnEveryPhotoShape)
{
    const int n = 64;
    const QString model = write_network("good", n);
    network_segmenter::loaded onnx = network_segmenter::load_onnxruntime(model, 2, setup);
    ASSERT_TRUE(onnx.segmenter) << onnx.error.toStdString();
    network_segmenter::loaded cv = network_segmenter::load(model, 2);
    ASSERT_TRUE(cv.segmenter) << cv.error.toStdString();
    EXPECT_EQ(onnx.segmenter->runtime(), network_runtime::onnxruntime);
    EXPECT_TRUE(onnx.segmenter->runtime_text().startsWith("ONNX Runtime 1.30.0 (Node.js v"))
        << onnx.segmenter->runtime_text().toStdString();
    EXPECT_EQ(onnx.segmenter->edge(), n);

    std::mt19937 random(11);
    std::uniform_int_distribution<int> channel(0, 255);
    for (const QSize size : {QSize(n, n), QSize(3 * n, 2 * n), QSize(n / 2 + 3, n + 5)}) {
        SCOPED_TRACE(size.width());
        QImage photo(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                photo.setPixel(x, y, qRgb(channel(random), channel(random), channel(random)));
            }
        }
        const olv_standin::direct_result a = onnx.segmenter->segment(photo);
        const olv_standin::direct_result b = cv.segmenter->segment(photo);
        ASSERT_EQ(a.image.size(), QSize(n, n));
        ASSERT_EQ(b.image.size(), QSize(n, n));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                ASSERT_NEAR(a.image.constScanLine(y)[x], b.image.constScanLine(y)[x], 1) << x << ", " << y;
            }
        }
        EXPECT_EQ(a.precise_bb, b.precise_bb);
        EXPECT_EQ(a.expanded_bb, b.expanded_bb);
    }
    EXPECT_EQ(onnx.segmenter->worker_starts(), 1);
}

TEST_F(OnnxRuntimeWorkerTest, FilesThatDoNotFitAreRefusedBeforeTheWorkerStarts)
{
    const QString model = write_network("three_channel_output", 32);
    network_segmenter::loaded loaded = network_segmenter::load_onnxruntime(model, 1, setup);
    EXPECT_FALSE(loaded.segmenter);
    EXPECT_TRUE(loaded.file_error);
    EXPECT_TRUE(loaded.error.contains("its output \"output\" is [1, 3, 32, 32], not [1, 1, 32, 32]"))
        << loaded.error.toStdString();
}

TEST_F(OnnxRuntimeWorkerTest, AMissingRuntimeOrScriptIsAWorkerErrorNotAFileError)
{
    const QString model = write_network("good", 32);
    olv_standin::onnx_runtime_setup no_runtime = setup;
    no_runtime.runtime_dir = dir.filePath("nothing-here");
    network_segmenter::loaded loaded = network_segmenter::load_onnxruntime(model, 1, no_runtime);
    EXPECT_FALSE(loaded.segmenter);
    EXPECT_FALSE(loaded.file_error);
    EXPECT_TRUE(loaded.error.startsWith(QStringLiteral("The ONNX Runtime worker cannot run the network %1: ").arg(model)))
        << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.contains("cannot load onnxruntime-node from")) << loaded.error.toStdString();
}

} // namespace
