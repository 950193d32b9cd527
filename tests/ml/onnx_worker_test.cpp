// The forward worker of the local ML service's ONNX Runtime backend: the
// framed protocol against a stand-in worker that misbehaves on its first
// request (a crash, an end, a hang, garbage, an oversized or cut-off answer,
// bytes after its answer, error frames, a failed start or restart, an end
// while idle, a flood on its standard error), and the real worker
// (onnx_forward_worker.js on ONNX Runtime) against tiny networks the test
// writes, whose masks must equal the OpenCV backend's.
#include "support/ml_service_process.h"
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
#include <memory>
#include <mutex>
#include <random>
#include <signal.h>
#include <thread>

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

    // Settings for the scripted worker in one mode. The log callback keeps a pointer to this
    // fixture, so a worker built from them must end before the fixture does; the tests hold their
    // workers as locals.
    onnx_worker_settings stand_in(const std::string& mode)
    {
        onnx_worker_settings s;
        s.program = "/usr/bin/python3";
        // The last argument is a marker path named after the mode, so modes that run in one test
        // do not share a marker. A test that runs the same mode twice has to replace it.
        s.arguments = {olv_test::source_path(QStringLiteral("tests/ml/support/stand_in_worker.py")).toStdString(), mode,
                       dir.filePath("marker-" + QString::fromStdString(mode)).toStdString()};
        // Both limits are far above what an answer takes, so a slow machine does not turn into a
        // timeout; the test of a hang lowers the forward limit itself.
        s.start_limit = 60s;
        s.forward_limit = 60s;
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(log_mutex);
            log_lines.push_back(line);
        };
        return s;
    }

    std::vector<std::string> logged()
    {
        // Hands out a copy made under the lock, so callers can search it while the worker goes on
        // logging.
        std::lock_guard<std::mutex> lock(log_mutex);
        return log_lines;
    }
    // The log lines that hold the text.
    int logged_with(const std::string& text)
    {
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        int count = 0;
        for (const std::string& line : logged()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // A [1, 3, N, N] input whose first plane is 0, 1, 2, ...
    static std::vector<float> input(float offset = 0)
    {
        // Three planes of 256 values, 768 in all: with offset 1000 they run from 1000 to 1767.
        // Whole numbers this small are exact in a float, so the answer can be compared with == and
        // no tolerance.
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
            // A failure that left no text still returns one, since an empty string means success
            // to the callers.
            return error.empty() ? std::string("(failed without a reason)") : error;
        }
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void. A wrong answer therefore marks the test as failed although the returned text is
        // empty.
        EXPECT_EQ(out.dims, (std::vector<std::int64_t>{1, 1, edge, edge}));
        EXPECT_EQ(out.values, std::vector<float>(in.begin(), in.begin() + edge * edge));
        return std::string();
    }

    QTemporaryDir dir;
    // Taken by the log callback when it appends and by logged() when it copies.
    std::mutex log_mutex;
    std::vector<std::string> log_lines;
};

// Waits (bounded) until the condition holds.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds bound = 30s)
{
    // The steady clock keeps the bound right when the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The condition is tried before the time is checked, so it runs at least once, and a slow
        // condition can overrun the bound. It runs on the calling thread about every 5 ms and may
        // do work of its own, such as sending a request.
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(OnnxWorkerTest, StartsOnceAndAnswersEveryTensorFrame)
{
    onnx_worker worker(stand_in("good"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    EXPECT_EQ(worker.ready_text(), "stand-in worker good");
    for (int i = 0; i < 5; ++i) {
        // The offsets keep the answers apart: the first plane is 0 to 255, then 1000 to 1255, and
        // so on, so an answer left over from an earlier request would not pass.
        EXPECT_EQ(forward(worker, 1000.0f * i), "");
    }
    // The count includes the first start, so 1 means that no request caused a restart.
    EXPECT_EQ(worker.starts(), 1);
}

// The caller sees nothing of the failure, because the retry's answer is what forward() returns.
// The reason is therefore looked for in the log, and the restart in the number of starts.
TEST_F(OnnxWorkerTest, ARequestWhoseWorkerDiesOrAnswersWronglyGoesOnceMoreToAFreshWorker)
{
    struct died_case {
        std::string mode;
        std::string reason; // in the log
    };
    const died_case cases[] = {
        {"crash", "it crashed (signal 9, SIGKILL)"},
        {"exit", "it ended with status 7 (it said: stand-in: giving up)"},
        {"short", "in the middle of its answer"},
        {"garbage", "it answered with a malformed reply: no frame header"},
        {"huge", "it answered with a malformed reply: a tensor larger than 256 values"},
    };
    for (const died_case& c : cases) {
        SCOPED_TRACE(c.mode);
        onnx_worker worker(stand_in(c.mode));
        std::string error;
        ASSERT_TRUE(worker.start(error)) << error;
        EXPECT_EQ(forward(worker), "") << "the retry on the fresh worker answers";
        // The first start and the one for the retry.
        EXPECT_EQ(worker.starts(), 2);
        // A retry that succeeds leaves no failure behind, although the first attempt had one.
        EXPECT_EQ(worker.last_failure(), olv_standin::worker_failure::none);
        // Exactly one line, because the log is emptied at the end of each case; the lines of the
        // earlier cases would otherwise be counted too.
        EXPECT_EQ(logged_with("the ONNX Runtime worker failed during a request: "), 1);
        EXPECT_EQ(logged_with(c.reason), 1);
        // Another offset, so the fresh worker has to compute this answer and cannot repeat the
        // retry's.
        EXPECT_EQ(forward(worker, 8), "");
        EXPECT_EQ(worker.starts(), 2);
        log_lines.clear();
    }
}

// Here the request itself is lost: a timeout is not tried again, and the other failures also hit
// the retry. What must survive is the service, so each case ends with requests that a restarted
// worker answers.
TEST_F(OnnxWorkerTest, AFailedRequestFailsAloneAndTheWorkerIsRestartedOnce)
{
    struct bad_case {
        std::string mode;
        std::string reason; // in the first request's error
        olv_standin::worker_failure failure;
    };
    const bad_case cases[] = {
        {"hang", "it gave no answer within 1 s", olv_standin::worker_failure::timed_out},
        // Under the request and under its retry.
        {"garbage,2", "it answered with a malformed reply: no frame header", olv_standin::worker_failure::malformed},
        {"huge,2", "it answered with a malformed reply: a tensor larger than 256 values",
         olv_standin::worker_failure::malformed},
        {"crash,2", "it crashed (signal 9, SIGKILL)", olv_standin::worker_failure::ended},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.mode);
        onnx_worker worker(stand_in(c.mode));
        std::string error;
        ASSERT_TRUE(worker.start(error)) << error;
        // Lowered only after the start, so that the hang costs one second. Restarts still have the
        // start limit of 60 s.
        worker.set_forward_limit(1s);
        const std::string first = forward(worker);
        // rfind with position 0 looks at the beginning only, so this checks how the text starts.
        EXPECT_EQ(first.rfind("the ONNX Runtime worker failed: ", 0), 0u) << first;
        EXPECT_NE(first.find(c.reason), std::string::npos) << first;
        EXPECT_NE(first.find("; it was restarted"), std::string::npos) << first;
        // The kind of failure stays readable after the restart that followed it, until a later
        // request changes it.
        EXPECT_EQ(worker.last_failure(), c.failure);
        const int starts = worker.starts();
        // A hang takes two starts: the first and the restart after the timeout. The others take
        // three: the first, one for the retry, and one after the retry failed as well.
        EXPECT_EQ(starts, c.failure == olv_standin::worker_failure::timed_out ? 2 : 3);
        // The restarted worker serves the next requests.
        worker.set_forward_limit(60s);
        // The limit is back at 60 s by now, so a slow answer from the restarted worker is not
        // taken for another hang.
        EXPECT_EQ(forward(worker, 7), "");
        EXPECT_EQ(forward(worker, 8), "");
        EXPECT_EQ(worker.starts(), starts);
    }
}

TEST_F(OnnxWorkerTest, AWorkerThatEndedWhileIdleIsStartedAgainBeforeTheNextRequest)
{
    onnx_worker worker(stand_in("good"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    EXPECT_EQ(forward(worker), "");
    const pid_t pid = worker.pid();
    // kill() with 0 would signal the test's own process group, and with -1 every process it may
    // signal, so the test stops here without a real process id.
    ASSERT_GT(pid, 0);
    // As the out-of-memory killer would.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The signal takes effect a little later. Without the wait the next request could still reach
    // the dying worker and be logged as a failure during a request instead of an end while idle.
    ASSERT_TRUE(eventually([pid] { return ml_test::process_ended(pid); }));
    EXPECT_EQ(forward(worker, 5), "") << "the request costs nothing";
    EXPECT_EQ(worker.starts(), 2);
    EXPECT_NE(worker.pid(), pid);
    EXPECT_EQ(logged_with("the ONNX Runtime worker ended while idle: it crashed (signal 9, SIGKILL)"), 1);
}

// The surplus bytes cannot be told from the start of the next answer, so the worker is replaced
// instead of being read further. That costs one start, and all three requests still get their own
// answers.
TEST_F(OnnxWorkerTest, BytesAfterAnAnswerRestartTheWorkerWithoutFailingARequest)
{
    onnx_worker worker(stand_in("trailing"));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    EXPECT_EQ(forward(worker), "") << "the answer itself is whole";
    EXPECT_EQ(forward(worker, 3), "") << "the next request is innocent";
    EXPECT_EQ(forward(worker, 4), "");
    EXPECT_EQ(worker.starts(), 2);
    EXPECT_EQ(logged_with("the ONNX Runtime worker wrote bytes that no request asked for"), 1);
}

TEST_F(OnnxWorkerTest, TheWorkersStandardErrorReachesTheLogWhileItIdlesAndIsBounded)
{
    // On the heap so that the test can end the worker before it reads the log: the line about the
    // left-out lines comes only at the worker's end.
    auto worker = std::make_unique<onnx_worker>(stand_in("chatty"));
    std::string error;
    ASSERT_TRUE(worker->start(error)) << error;
    EXPECT_EQ(forward(*worker), "");
    // Read while no request runs: the lines arrive by themselves.
    ASSERT_TRUE(eventually([this] { return logged_with("worker: stand-in chatter 59") == 1; }));
    EXPECT_EQ(forward(*worker, 2), "") << "a worker that floods its standard error still answers";
    // At its end the log says how much was left out: a minute holds at most
    // 60 lines.
    worker.reset();
    // The closing line about further lines does not hold this text, so it is not among the 60.
    // Together with the 2941 left out, 3001 lines are accounted for.
    EXPECT_EQ(logged_with("worker: stand-in chatter"), 60);
    EXPECT_EQ(logged_with("worker: (2941 further lines left out of the log)"), 1);
}

// An error frame is a proper answer from a healthy worker, so its text differs from that of a
// failed worker. The second round shows that the same process goes on serving.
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
    // Neither of these two gets a log callback or arguments. One program is given by its full
    // path, the other by a bare name that has to be searched for on the PATH.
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

TEST_F(OnnxWorkerTest, AFailedStartIsTriedAgainOnALaterRequestAfterAGrowingDelay)
{
    {
        // Within the delay a request fails at once, without a start.
        onnx_worker_settings settings = stand_in("crash_then_no_restart");
        // An hour cannot pass during the test, so the later requests surely fall within the delay;
        // it is also the 3600 s in their error text.
        settings.restart_delay = 1h;
        settings.max_restart_delay = 2h;
        onnx_worker worker(settings);
        std::string error;
        ASSERT_TRUE(worker.start(error)) << error;
        const std::string first = forward(worker);
        EXPECT_NE(first.find("it crashed"), std::string::npos) << first;
        EXPECT_NE(first.find("; restarting it failed: the worker cannot load the network"), std::string::npos)
            << first;
        // Not the crash that began it: after a failed restart the state that matters is that no
        // worker runs.
        EXPECT_EQ(worker.last_failure(), olv_standin::worker_failure::not_running);
        EXPECT_EQ(worker.failed_starts(), 1);
        const int starts = worker.starts();
        for (int i = 0; i < 2; ++i) {
            const std::string later = forward(worker);
            // A different beginning from the first error: these requests never reached a worker,
            // and they repeat the reason of the start that failed.
            EXPECT_EQ(later.rfind("the ONNX Runtime worker cannot be started: the worker cannot load the network", 0),
                      0u)
                << later;
            EXPECT_NE(later.find("(the next try in 3600 s)"), std::string::npos) << later;
        }
        EXPECT_EQ(worker.starts(), starts) << "no start within the delay";
        EXPECT_EQ(worker.failed_starts(), 1);
    }
    {
        // The delay doubles with every failure in a row, up to its bound.
        onnx_worker_settings settings = stand_in("crash_then_no_restart");
        // The delays are 100 ms, then 200 ms, then 400 ms cut to the bound of 300 ms, and 300 ms
        // again: the 0.1, 0.2, 0.3 and 0.3 s expected below.
        settings.restart_delay = 100ms;
        settings.max_restart_delay = 300ms;
        settings.arguments.back() = dir.filePath("marker-growing").toStdString();
        onnx_worker worker(settings);
        std::string error;
        ASSERT_TRUE(worker.start(error)) << error;
        // The polling itself drives the restarts, since a start is tried only when a request
        // comes. Requests within a delay fail at once and add nothing to the count, so it climbs
        // one by one and the comparison with 4 cannot miss it.
        ASSERT_TRUE(eventually([&] {
            forward(worker);
            return worker.failed_starts() == 4;
        }));
        // The lines of the first block are still in the log, but its delay was an hour, so the
        // text with 0.1 s matches only this block's.
        EXPECT_EQ(logged_with("failed starts in a row: 1; the next try comes with a request after 0.1 s"), 1);
        EXPECT_EQ(logged_with("failed starts in a row: 2; the next try comes with a request after 0.2 s"), 1);
        EXPECT_EQ(logged_with("failed starts in a row: 3; the next try comes with a request after 0.3 s"), 1);
        EXPECT_EQ(logged_with("failed starts in a row: 4; the next try comes with a request after 0.3 s"), 1);
    }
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
        // findExecutable() gives an empty string when node is not on the PATH. A skip in SetUp
        // also keeps the test body from running.
        if (setup.node.isEmpty() || !olv_standin::onnxruntime_installed(setup.runtime_dir)) {
            GTEST_SKIP() << "Node.js or ONNX Runtime (" << setup.runtime_dir.toStdString()
                         << ") is not installed: scripts/fetch-model.sh installs the runtime";
        }
    }

    // Has a Python script write a small network of the given kind and edge, and returns its path
    // in the test's directory. The file is named after the kind alone, so a second call with the
    // same kind writes to the same path.
    QString write_network(const QString& kind, int n)
    {
        const QString file = dir.filePath(kind + ".onnx");
        QProcess python;
        python.start("/usr/bin/python3",
                     {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), kind, QString::number(n), file});
        // False after 60 s, and also when Python could not be started.
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return file;
    }

    // Tests that need a broken installation change a copy of this.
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
    // The runtime's version is part of the expected text, so installing another one means changing
    // this line; the Node.js version is left open.
    EXPECT_TRUE(onnx.segmenter->runtime_text().startsWith("ONNX Runtime 1.30.0 (Node.js v"))
        << onnx.segmenter->runtime_text().toStdString();
    EXPECT_EQ(onnx.segmenter->edge(), n);

    // A fixed seed gives the same photos on each run, so a difference between the backends can be
    // reproduced.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> channel(0, 255);
    // 64 x 64 is the network's own size, 192 x 128 is larger both ways, and 35 x 69 is narrower
    // but taller than the network's input. Each must give a 64 x 64 mask.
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
        // Checked before the pixels are read, as the loops below index 64 rows of 64 bytes.
        ASSERT_EQ(a.image.size(), QSize(n, n));
        ASSERT_EQ(b.image.size(), QSize(n, n));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // The two runtimes may round their floating-point sums differently, which can move
                // a pixel by one grey level.
                ASSERT_NEAR(a.image.constScanLine(y)[x], b.image.constScanLine(y)[x], 1) << x << ", " << y;
            }
        }
        // The boxes get no such tolerance: a difference of one level in the mask must not move
        // them.
        EXPECT_EQ(a.precise_bb, b.precise_bb);
        EXPECT_EQ(a.expanded_bb, b.expanded_bb);
    }
    EXPECT_EQ(onnx.segmenter->worker_starts(), 1);
}

// The file is a readable network whose output has three channels instead of one. It must be
// reported as the file's fault, with the shape found and the shape needed.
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
    // The same kind of network loads in the test above when the runtime is there, so the file must
    // not be blamed for a missing installation.
    EXPECT_FALSE(loaded.file_error);
    EXPECT_TRUE(loaded.error.startsWith(QStringLiteral("The ONNX Runtime worker cannot run the network %1: ").arg(model)))
        << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.contains("cannot load onnxruntime-node from")) << loaded.error.toStdString();
}

} // namespace
