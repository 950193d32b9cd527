// Which segmentation backend the local ML service program runs and how it
// says so: --backend auto prefers the network on ONNX Runtime, then on
// OpenCV's dnn module, then the classical segmentation; the first lines say
// which runs and why, and the "parameters" line announces it ("backend").
// Both runtimes give the same masks through the service. When the network
// runtime fails, the client reads an "error" line naming the cause for that
// image alone and the connection goes on; a worker killed while idle costs
// nothing; a worker that cannot be started again gives way to OpenCV, which
// the ports announce; and no worker outlives the service.
#include "ml/direct_ml_protocol.h"
#include "support/ml_images.h"
#include "support/ml_service_process.h"
#include "../support/test_paths.h"

#include "tools/ml_service/network_segmenter.h"
#include "tools/ml_service/service_options.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <signal.h>

namespace {

using ml_test::line_client;
using ml_test::ml_service_process;

constexpr int generic_offset = 250; // GenericSegNet's port at base 0

bool runtime_installed()
{
    return !QStandardPaths::findExecutable("node").isEmpty() &&
           olv_standin::onnxruntime_installed(olv_standin::default_onnxruntime_dir());
}

class MlServiceBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        model = dir.filePath("good.onnx");
        QProcess python;
        python.start("/usr/bin/python3", {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), "good", "64", model});
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    }

    // Starts the service on GenericSegNet with the arguments; false when it
    // does not get ready.
    bool start(ml_service_process& service, const QStringList& arguments)
    {
        base = service.start_on_free_base(arguments + QStringList{"--networks", "GenericSegNet"}, generic_offset);
        return base != 0 && service.wait_ready();
    }

    // The "backend" member of the port's "parameters" line.
    QString announced_backend()
    {
        line_client client(base + generic_offset);
        return client.next().value("backend").toString();
    }

    // The mask of the photo from the port, on a connection of its own.
    QImage mask_of(const QImage& photo)
    {
        line_client client(base + generic_offset);
        client.next();
        client.send_image(photo);
        if (client.next().value("type").toString() != QLatin1String("queued")) {
            return QImage();
        }
        return ml_test::result_mask(client.next());
    }

    // A runtime folder as the service checks for it (the stand-in worker
    // needs nothing of it).
    QString fake_runtime()
    {
        const QString root = dir.filePath("fake-runtime");
        for (const char* package : {"onnxruntime-node", "onnxruntime-common"}) {
            QDir(root).mkpath(QStringLiteral("node_modules/") + package);
            QFile file(root + "/node_modules/" + package + "/package.json");
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        return root;
    }

    // An environment whose PATH holds no node.
    QProcessEnvironment without_node()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir(dir.path()).mkpath("empty-bin");
        env.insert("PATH", dir.filePath("empty-bin"));
        return env;
    }

    QTemporaryDir dir;
    QString model;
    int base = 0;
};

TEST_F(MlServiceBackendTest, AutoRunsTheNetworkOnOnnxRuntimeWithTheSameMasksAsOpenCv)
{
    if (!runtime_installed()) {
        GTEST_SKIP() << "Node.js or ONNX Runtime is not installed: scripts/fetch-model.sh installs the runtime";
    }
    std::mt19937 random(17);
    std::uniform_int_distribution<int> channel(0, 255);
    QImage photo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            photo.setPixel(x, y, qRgb(channel(random), channel(random), channel(random)));
        }
    }

    ml_service_process onnx;
    ASSERT_TRUE(start(onnx, {"--model", model, "--threads", "2"})) << onnx.error_text().toStdString();
    EXPECT_TRUE(onnx.output_lines().first().startsWith(
        QStringLiteral("Network backend: %1 on ONNX Runtime 1.30.0 (Node.js v").arg(model)))
        << onnx.output_lines().join('\n').toStdString();
    EXPECT_EQ(announced_backend(), "onnxruntime");
    const QImage a = mask_of(photo);

    ml_service_process cv;
    ASSERT_TRUE(start(cv, {"--backend", "opencv", "--model", model, "--threads", "2"})) << cv.error_text().toStdString();
    EXPECT_TRUE(cv.output_lines().first().startsWith(QStringLiteral("Network backend: %1 on OpenCV ").arg(model)))
        << cv.output_lines().join('\n').toStdString();
    EXPECT_EQ(announced_backend(), "opencv");
    const QImage b = mask_of(photo);

    ASSERT_EQ(a.size(), QSize(64, 64));
    ASSERT_EQ(b.size(), QSize(64, 64));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_NEAR(a.constScanLine(y)[x], b.constScanLine(y)[x], 1) << x << ", " << y;
        }
    }
}

TEST_F(MlServiceBackendTest, AutoWithoutNodeRunsOpenCvAndSaysWhy)
{
    {
        ml_service_process service;
        service.process.setProcessEnvironment(without_node());
        ASSERT_TRUE(start(service, {"--model", model})) << service.error_text().toStdString();
        const QStringList lines = service.output_lines();
        EXPECT_EQ(lines.value(0), "Node.js not found (no node on PATH): OpenCV dnn in use.") << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.value(1).startsWith("Network backend: ")) << lines.join('\n').toStdString();
        EXPECT_EQ(announced_backend(), "opencv");
    }
    {
        // Asked for ONNX Runtime alone, it ends (the ports are bound first:
        // free ones, so that the error is the one checked).
        ml_service_process strict;
        strict.process.setProcessEnvironment(without_node());
        ASSERT_NE(strict.start_on_free_base({"--backend", "onnxruntime", "--model", model, "--networks", "GenericSegNet"},
                                            generic_offset),
                  0);
        ASSERT_TRUE(strict.wait_end());
        EXPECT_NE(strict.exit_code(), 0);
        EXPECT_TRUE(strict.error_text().contains("Node.js not found (no node on PATH).")) << strict.error_text().toStdString();
    }
}

TEST_F(MlServiceBackendTest, AutoWithoutTheRuntimeOrWithABrokenWorkerRunsOpenCvAndSaysWhy)
{
    if (QStandardPaths::findExecutable("node").isEmpty()) {
        GTEST_SKIP() << "Node.js is not installed";
    }
    // An empty runtime folder.
    const QString empty = dir.filePath("no-runtime");
    QDir(dir.path()).mkpath("no-runtime");
    {
        ml_service_process service;
        ASSERT_TRUE(start(service, {"--model", model, "--onnxruntime", empty})) << service.error_text().toStdString();
        EXPECT_EQ(service.output_lines().value(0),
                  QStringLiteral("ONNX Runtime is not installed in %1 (scripts/fetch-model.sh fetches it): OpenCV dnn "
                                 "in use.")
                      .arg(empty));
        EXPECT_EQ(announced_backend(), "opencv");
    }
    // A worker that cannot load the network.
    {
        ml_service_process service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STAND_IN_WORKER_MODE", "load_error");
        env.insert("STAND_IN_WORKER_MARKER", dir.filePath("marker-load"));
        service.process.setProcessEnvironment(env);
        ASSERT_TRUE(start(service, {"--model", model, "--onnxruntime", fake_runtime(), "--node", "/usr/bin/python3",
                                    "--worker-script", olv_test::source_path(QStringLiteral("tests/ml/support/stand_in_worker.py"))}))
            << service.error_text().toStdString();
        EXPECT_EQ(service.output_lines().value(0),
                  QStringLiteral("The ONNX Runtime worker cannot run the network %1: the worker cannot load the "
                                 "network: cannot load the network: it is a stand-in: OpenCV dnn in use.")
                      .arg(model));
        EXPECT_EQ(announced_backend(), "opencv");
    }
}

TEST_F(MlServiceBackendTest, TheClassicalBackendIsAnnouncedWithOrWithoutItsReason)
{
    {
        ml_service_process service;
        ASSERT_TRUE(start(service, {"--model", dir.filePath("missing.onnx")})) << service.error_text().toStdString();
        EXPECT_TRUE(service.output_lines().value(0).startsWith(
            QStringLiteral("No network file at %1").arg(dir.filePath("missing.onnx"))));
        EXPECT_EQ(announced_backend(), "classic_no_network");
    }
    {
        ml_service_process service;
        ASSERT_TRUE(start(service, {"--backend", "classic"})) << service.error_text().toStdString();
        EXPECT_EQ(announced_backend(), "classic");
    }
}

// The service on the stand-in worker, which misbehaves as the mode says
// after the warm-up forward; every run of the worker appends its process
// number to pids_file.
class MlServiceWorkerTest : public MlServiceBackendTest {
protected:
    bool start_stand_in(ml_service_process& service, const QString& mode, const QStringList& more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STAND_IN_WORKER_MODE", mode);
        env.insert("STAND_IN_WORKER_MARKER", dir.filePath("marker-" + mode));
        env.insert("STAND_IN_WORKER_AFTER", "1"); // the warm-up forward goes well
        env.insert("STAND_IN_WORKER_PIDS", pids_file());
        service.process.setProcessEnvironment(env);
        return start(service, QStringList{"--backend", "onnxruntime", "--model", model, "--onnxruntime",
                                          fake_runtime(), "--node", "/usr/bin/python3", "--worker-script",
                                          olv_test::source_path(QStringLiteral("tests/ml/support/stand_in_worker.py"))} +
                                  more);
    }

    QString pids_file() { return dir.filePath("worker-pids"); }

    // The workers started so far.
    std::vector<pid_t> worker_pids()
    {
        std::vector<pid_t> pids;
        std::ifstream in(pids_file().toStdString());
        for (long pid = 0; in >> pid;) {
            pids.push_back(static_cast<pid_t>(pid));
        }
        return pids;
    }

    // The answers to an image line until its result or error (queued
    // answers and parameters lines skipped), by task.
    static QJsonObject answer(line_client& client, QStringList* parameters_backends = nullptr)
    {
        for (int i = 0; i < 10; ++i) {
            const QJsonObject line = client.next();
            const QString type = line.value("type").toString();
            if (type == "parameters") {
                if (parameters_backends != nullptr) {
                    *parameters_backends << line.value("backend").toString();
                }
                continue;
            }
            if (type != "queued") {
                return line;
            }
        }
        return {};
    }

    static QImage white()
    {
        QImage photo(64, 64, QImage::Format_RGB32);
        photo.fill(qRgb(255, 255, 255));
        return photo;
    }
};

TEST_F(MlServiceWorkerTest, AFailedComputationIsAnErrorLineForItsImageAndTheConnectionGoesOn)
{
    struct failure_case {
        QString mode;
        QString message; // the first image's "error" line; empty: it gets its result
        QString logged;  // in the service's standard error
    };
    const QString prefix = "The AI service could not compute this mask: ";
    const failure_case cases[] = {
        // It dies under the request or answers garbage: the request goes to
        // a fresh worker.
        {"crash", "", "the ONNX Runtime worker failed during a request: it crashed (signal 9, SIGKILL)"},
        // It fails the retry too.
        {"crash,2", prefix + "its network runtime stopped; it has been restarted. Try again.",
         "a computation failed: the ONNX Runtime worker failed: it crashed (signal 9, SIGKILL); it was restarted"},
        {"hang", prefix + "its network runtime gave no answer within 1 s; it has been restarted. Try again.",
         "a computation failed: the ONNX Runtime worker failed: it gave no answer within 1 s; it was restarted"},
        {"garbage", "", "the ONNX Runtime worker failed during a request: it answered with a malformed reply"},
        {"garbage,2", prefix + "its network runtime answered wrongly; it has been restarted. Try again.",
         "it answered with a malformed reply: no frame header; it was restarted"},
        {"error", prefix + "its network runtime failed on this photo. The service's log says why.",
         "a computation failed: the ONNX Runtime worker could not compute it: the stand-in refuses this tensor"},
        // Bytes after an answer restart the worker; no request fails.
        {"trailing", "", "the ONNX Runtime worker wrote bytes that no request asked for"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        ml_service_process service;
        ASSERT_TRUE(start_stand_in(service, c.mode, {"--forward-limit-s", "1"})) << service.error_text().toStdString();
        line_client client(base + generic_offset);
        ASSERT_EQ(client.next().value("backend").toString(), "onnxruntime");
        // Two images at once: the first meets the fault, the second is
        // computed all the same, on the same connection.
        client.send_image(white());
        client.send_image(white());
        QJsonObject first = answer(client);
        if (c.mode == "error") {
            EXPECT_EQ(first.value("type").toString(), "error");
            EXPECT_EQ(first.value("message").toString(), c.message);
            // Every request of this stand-in fails, on a connection that stays.
            EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
            EXPECT_TRUE(ml_test::wait_for([&] { return service.error_text().contains(c.logged); }, 30000))
                << service.error_text().toStdString();
            continue;
        }
        if (c.message.isEmpty()) {
            EXPECT_EQ(first.value("type").toString(), "result") << direct_ml_protocol::loggable(first).toStdString();
        } else {
            EXPECT_EQ(first.value("type").toString(), "error");
            EXPECT_FALSE(first.value("task").toString().isEmpty());
            EXPECT_EQ(first.value("message").toString(), c.message);
        }
        const QJsonObject second = answer(client);
        EXPECT_EQ(second.value("type").toString(), "result")
            << direct_ml_protocol::loggable(second).toStdString() << service.error_text().toStdString();
        EXPECT_NE(second.value("task").toString(), first.value("task").toString());
        // The restarted worker returns the red plane: (255 - 128) / 256 x 255 = 127.
        const QImage mask = ml_test::result_mask(second);
        ASSERT_EQ(mask.size(), QSize(64, 64));
        EXPECT_NEAR(mask.constScanLine(32)[32], 127, 2);
        EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_TRUE(ml_test::wait_for([&] { return service.error_text().contains(c.logged); }, 30000))
            << service.error_text().toStdString();
    }
}

TEST_F(MlServiceWorkerTest, AWorkerKilledWhileIdleCostsTheUserNothing)
{
    ml_service_process service;
    ASSERT_TRUE(start_stand_in(service, "good")) << service.error_text().toStdString();
    line_client client(base + generic_offset);
    client.next();
    client.send_image(white());
    ASSERT_EQ(answer(client).value("type").toString(), "result");
    ASSERT_EQ(worker_pids().size(), 1u);
    const pid_t worker = worker_pids().back();
    // As the out-of-memory killer would.
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ASSERT_TRUE(ml_test::wait_for([&] { return ml_test::process_ended(worker); }, 30000));
    client.send_image(white());
    EXPECT_EQ(answer(client).value("type").toString(), "result");
    EXPECT_EQ(worker_pids().size(), 2u);
    EXPECT_TRUE(service.error_text().contains(
        "the ONNX Runtime worker ended while idle: it crashed (signal 9, SIGKILL); starting it again"))
        << service.error_text().toStdString();
}

TEST_F(MlServiceWorkerTest, AWorkerThatCannotBeStartedAgainGivesWayToOpenCvWhichIsAnnounced)
{
    ml_service_process service;
    ASSERT_TRUE(start_stand_in(service, "crash_then_no_restart", {"--worker-restart-delay-ms", "0"}))
        << service.error_text().toStdString();
    line_client client(base + generic_offset);
    ASSERT_EQ(client.next().value("backend").toString(), "onnxruntime");
    const QString not_running = "The AI service could not compute this mask: its network runtime stopped and cannot "
                                "be started for now; the service keeps trying. Try again in a moment.";
    // Failed starts one and two: the images fail and say so.
    QStringList announced;
    for (int i = 0; i < olv_standin::max_failed_worker_starts - 1; ++i) {
        SCOPED_TRACE(i);
        client.send_image(white());
        const QJsonObject failed = answer(client, &announced);
        EXPECT_EQ(failed.value("type").toString(), "error");
        EXPECT_EQ(failed.value("message").toString(), not_running);
    }
    EXPECT_TRUE(announced.isEmpty());
    // The third failed start: OpenCV computes the image, and the connection
    // hears of the new backend.
    client.send_image(white());
    const QJsonObject result = answer(client, &announced);
    EXPECT_EQ(result.value("type").toString(), "result");
    EXPECT_EQ(announced, QStringList{"opencv"});
    EXPECT_EQ(announced_backend(), "opencv") << "new connections too";
    const auto says_why = [&service] {
        const QStringList out = service.output_lines();
        return std::any_of(out.begin(), out.end(), [](const QString& line) {
            return line.startsWith("The ONNX Runtime worker could not be started 3 times in a row (the ONNX Runtime "
                                   "worker cannot be started: the worker cannot load the network: ") &&
                   line.endsWith("): OpenCV dnn in use.");
        });
    };
    EXPECT_TRUE(ml_test::wait_for(says_why, 30000)) << service.output_lines().join('\n').toStdString();
    // The network keeps running on OpenCV.
    client.send_image(white());
    EXPECT_EQ(answer(client).value("type").toString(), "result");
}

TEST_F(MlServiceWorkerTest, NoWorkerOutlivesTheService)
{
    ml_service_process service;
    ASSERT_TRUE(start_stand_in(service, "hang")) << service.error_text().toStdString();
    line_client client(base + generic_offset);
    client.next();
    client.send_image(white());
    EXPECT_EQ(client.next().value("type").toString(), "queued");
    ASSERT_EQ(worker_pids().size(), 1u);
    const pid_t worker = worker_pids().back();
    // The worker is inside a forward that never ends when the service goes
    // (without the parent-death signal it would outlive the service there).
    ASSERT_TRUE(ml_test::wait_for([&] { return QFileInfo::exists(dir.filePath("marker-hang.hang")); }, 30000));
    service.process.kill();
    ASSERT_TRUE(service.wait_end());
    EXPECT_TRUE(ml_test::wait_for([&] { return ml_test::process_ended(worker); }, 30000))
        << "worker " << worker << " still runs";
}

} // namespace
