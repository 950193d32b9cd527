// Which segmentation backend the local ML service program runs and how it
// says so: --backend auto prefers the network on ONNX Runtime, then on
// OpenCV's dnn module, then the classical segmentation; the first lines say
// which runs and why, and the "parameters" line announces it ("backend").
// Both runtimes give the same masks through the service. A worker that
// crashes fails only its request and is restarted.
#include "support/ml_images.h"
#include "support/ml_service_process.h"
#include "../support/test_paths.h"

#include "tools/ml_service/service_options.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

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
        base = ml_test::free_port_base(generic_offset);
        if (base == 0) {
            return false;
        }
        service.start(arguments + QStringList{"--networks", "GenericSegNet", "--port-base", QString::number(base)});
        return service.wait_ready();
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
        const int strict_base = ml_test::free_port_base(generic_offset);
        ASSERT_NE(strict_base, 0);
        strict.start({"--backend", "onnxruntime", "--model", model, "--networks", "GenericSegNet", "--port-base",
                      QString::number(strict_base)});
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

TEST_F(MlServiceBackendTest, AWorkerThatCrashesFailsOnlyItsRequestAndIsRestarted)
{
    ml_service_process service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STAND_IN_WORKER_MODE", "crash");
    env.insert("STAND_IN_WORKER_MARKER", dir.filePath("marker-crash"));
    env.insert("STAND_IN_WORKER_AFTER", "1"); // the warm-up forward goes well
    service.process.setProcessEnvironment(env);
    ASSERT_TRUE(start(service, {"--backend", "onnxruntime", "--model", model, "--onnxruntime", fake_runtime(), "--node",
                                "/usr/bin/python3", "--worker-script",
                                olv_test::source_path(QStringLiteral("tests/ml/support/stand_in_worker.py"))}))
        << service.error_text().toStdString();
    EXPECT_EQ(announced_backend(), "onnxruntime");

    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(qRgb(255, 255, 255));
    {
        // The crash fails this image: its connection is closed.
        line_client client(base + generic_offset);
        client.next();
        client.send_image(photo);
        EXPECT_EQ(client.next().value("type").toString(), "queued");
        EXPECT_TRUE(ml_test::wait_for(
            [&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }, 60000));
        EXPECT_FALSE(client.socket.canReadLine()) << "no result";
        EXPECT_TRUE(ml_test::wait_for([&] { return service.error_text().contains("it was restarted"); }, 60000));
        EXPECT_TRUE(service.error_text().contains(
            "a computation failed: the ONNX Runtime worker failed: it crashed (signal 9, SIGKILL); it was restarted"))
            << service.error_text().toStdString();
    }
    // The restarted worker answers the next one (the stand-in returns the
    // red plane, (255 - 128) / 256 x 255 = 127).
    const QImage mask = mask_of(photo);
    ASSERT_EQ(mask.size(), QSize(64, 64));
    EXPECT_NEAR(mask.constScanLine(32)[32], 127, 2);
}

} // namespace
