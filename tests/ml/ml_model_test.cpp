// The real segmentation network that scripts/fetch-model.sh installed, in a
// binary of its own (CTest label ml_model); SARVELLE_NO_MODEL=1 skips it. On
// a photo the test draws, a textured subject in front of a cluttered room
// where the classical backend fails, the network's mask matches the subject,
// and the integration gets that mask from the service program with the
// network backend; each on OpenCV's dnn module and, where the set-up
// installed it, on ONNX Runtime, whose masks equal OpenCV's within one grey
// level.
#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/network_segmenter.h"
#include "tools/ml_service/service_options.h"
#include "../support/test_paths.h"

#include "support/ml_service_process.h"
#include "support/segmentation_scenes.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using olv_standin::direct_result;
using olv_standin::network_segmenter;

bool subject(int value)
{
    return value >= 128;
}

// The runtimes to test: OpenCV always, ONNX Runtime when installed.
QStringList runtimes()
{
    QStringList list{QStringLiteral("opencv")};
    if (!QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() &&
        olv_standin::onnxruntime_installed(olv_standin::default_onnxruntime_dir())) {
        list << QStringLiteral("onnxruntime");
    }
    return list;
}

class MlModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("SARVELLE_NO_MODEL") == QLatin1String("1")) {
            GTEST_SKIP() << "SARVELLE_NO_MODEL=1: no network installed";
        }
        model = olv_standin::default_model_path();
        ASSERT_TRUE(QFileInfo(model).isFile())
            << model.toStdString() << " is missing: scripts/fetch-model.sh installs it (SARVELLE_NO_MODEL=1 skips)";
    }

    network_segmenter::loaded load(const QString& runtime)
    {
        if (runtime == QLatin1String("opencv")) {
            return network_segmenter::load(model, 0);
        }
        olv_standin::onnx_runtime_setup setup;
        setup.node = QStandardPaths::findExecutable(QStringLiteral("node"));
        setup.script = olv_test::source_path(QStringLiteral("tools/ml_service/onnx_forward_worker.js"));
        setup.runtime_dir = olv_standin::default_onnxruntime_dir();
        return network_segmenter::load_onnxruntime(model, 0, setup);
    }

    QString model;
};

TEST_F(MlModelTest, NetworkFindsTheSubjectInAClutteredRoomWhereTheClassicalBackendFails)
{
    for (const QString& runtime : runtimes()) {
        SCOPED_TRACE(runtime.toStdString());
        network_segmenter::loaded loaded = load(runtime);
        ASSERT_TRUE(loaded.segmenter) << loaded.error.toStdString();
        const int edge = loaded.segmenter->edge();
        ASSERT_EQ(edge, 1024);

        const ml_test::scene s = ml_test::cluttered_scene(edge, edge);
        const direct_result classic = olv_standin::classic_alpha_mask(s.photo);
        EXPECT_LT(ml_test::mask_iou(classic.image, s.truth, subject), 0.8);

        const direct_result r = loaded.segmenter->segment(s.photo);
        ASSERT_EQ(r.image.size(), QSize(edge, edge));
        EXPECT_GE(ml_test::mask_iou(r.image, s.truth, subject), 0.95);
        EXPECT_NEAR(r.precise_bb[0], s.box.left(), 8);
        EXPECT_NEAR(r.precise_bb[3], s.box.bottom() + 1, 8);
    }
}

TEST_F(MlModelTest, OnnxRuntimesMasksEqualOpenCvsWithinOneGreyLevel)
{
    if (runtimes().size() < 2) {
        GTEST_SKIP() << "ONNX Runtime is not installed: scripts/fetch-model.sh installs it";
    }
    network_segmenter::loaded cv = load(QStringLiteral("opencv"));
    ASSERT_TRUE(cv.segmenter) << cv.error.toStdString();
    network_segmenter::loaded onnx = load(QStringLiteral("onnxruntime"));
    ASSERT_TRUE(onnx.segmenter) << onnx.error.toStdString();

    ml_test::backdrop_scene_options backdrop;
    backdrop.width = 1600;
    backdrop.height = 1200;
    const QImage photos[] = {ml_test::cluttered_scene(1024, 1024).photo, ml_test::cluttered_scene(1500, 1000).photo,
                             ml_test::backdrop_scene(backdrop).photo};
    for (const QImage& photo : photos) {
        SCOPED_TRACE(photo.width());
        const direct_result a = onnx.segmenter->segment(photo);
        const direct_result b = cv.segmenter->segment(photo);
        ASSERT_EQ(a.image.size(), b.image.size());
        int worst = 0;
        for (int y = 0; y < a.image.height(); ++y) {
            for (int x = 0; x < a.image.width(); ++x) {
                worst = std::max(worst, std::abs(a.image.constScanLine(y)[x] - b.image.constScanLine(y)[x]));
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(a.precise_bb, b.precise_bb);
    }
}

TEST_F(MlModelTest, TheIntegrationGetsTheNetworksMaskThroughTheService)
{
    for (const QString& runtime : runtimes()) {
        SCOPED_TRACE(runtime.toStdString());
        ml_test::ml_service_process service;
        ASSERT_NE(service.start_on_free_base({"--backend", runtime, "--networks", "GenericSegNet"}, 250, 300000), 0);
        ASSERT_TRUE(service.wait_ready(300000)) << service.error_text().toStdString();
        const QStringList lines = service.output_lines();
        const QString connection = lines.at(lines.indexOf("ready") - 1);

        // A photo of another shape than the network's square.
        const ml_test::scene s = ml_test::cluttered_scene(1200, 900);
        QString failure;
        const QImage mask = ml_test::integration_mask(connection, s.photo, false, failure, 300000);
        ASSERT_FALSE(mask.isNull()) << failure.toStdString();
        ASSERT_EQ(mask.size(), s.photo.size());
        // The application's mask: 0 on the subject.
        EXPECT_GE(ml_test::mask_iou(mask, s.truth, [](int v) { return v < 128; }), 0.95);
    }
}

} // namespace
