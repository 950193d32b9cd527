// The network backend of the local direct ML service on tiny networks that
// the test writes with python3-onnx (a 1 x 1 convolution of the normalised
// RGB planes through a sigmoid, so every output value is known): the
// network's edge, the normalisation and channel order, the bilinear resize
// without letterbox, the output scaling, the boxes, and the messages for
// files that do not fit.
#include "tools/ml_service/network_segmenter.h"
#include "../support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using olv_standin::direct_result;
using olv_standin::network_segmenter;

constexpr int edge = 64;

// The value the test network gives a pixel of this colour.
int expected_value(QRgb c)
{
    const double logit = 4.0 * (qRed(c) - 128) / 256.0 + 2.0 * (qGreen(c) - 128) / 256.0 +
                         1.0 * (qBlue(c) - 128) / 256.0;
    return static_cast<int>(std::lround(255.0 / (1.0 + std::exp(-logit))));
}

class NetworkSegmenterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes a test network of the kind; empty text on success.
    QString write_network(const QString& kind, const QString& name)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), kind,
                      QString::number(edge), dir.filePath(name)});
        if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
            return QString::fromUtf8(python.readAllStandardError());
        }
        return QString();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(NetworkSegmenterTest, ComputesTheNetworksFunctionOfTheNormalisedRgbPlanes)
{
    ASSERT_EQ(write_network("good", "good.onnx"), QString());
    network_segmenter::loaded loaded = network_segmenter::load(path("good.onnx"), 1);
    ASSERT_TRUE(loaded.segmenter) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.isEmpty());
    EXPECT_EQ(loaded.segmenter->edge(), edge);

    // Random colours at N x N: no resize, so each value is the function of
    // its own pixel (the weights 4, 2, 1 tell the channels apart).
    std::mt19937 random(3);
    std::uniform_int_distribution<int> channel(0, 255);
    QImage photo(edge, edge, QImage::Format_RGB32);
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            photo.setPixel(x, y, qRgb(channel(random), channel(random), channel(random)));
        }
    }
    const direct_result r = loaded.segmenter->segment(photo);
    ASSERT_EQ(r.image.size(), QSize(edge, edge));
    ASSERT_EQ(r.image.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            ASSERT_NEAR(r.image.constScanLine(y)[x], expected_value(photo.pixel(x, y)), 1) << x << ", " << y;
        }
    }
}

TEST_F(NetworkSegmenterTest, StretchesAPhotoOfAnyShapeToTheNetworksSquare)
{
    ASSERT_EQ(write_network("good", "good.onnx"), QString());
    network_segmenter::loaded loaded = network_segmenter::load(path("good.onnx"), 2);
    ASSERT_TRUE(loaded.segmenter) << loaded.error.toStdString();

    // 2N x N made of 2 x 1 blocks: a bilinear halving of the width keeps
    // every block's colour exactly; a letterbox or a crop would not.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> channel(0, 255);
    QImage photo(2 * edge, edge, QImage::Format_RGB32);
    QVector<QRgb> blocks(edge * edge);
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            const QRgb c = qRgb(channel(random), channel(random), channel(random));
            blocks[y * edge + x] = c;
            photo.setPixel(2 * x, y, c);
            photo.setPixel(2 * x + 1, y, c);
        }
    }
    const direct_result r = loaded.segmenter->segment(photo);
    ASSERT_EQ(r.image.size(), QSize(edge, edge));
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            ASSERT_NEAR(r.image.constScanLine(y)[x], expected_value(blocks[y * edge + x]), 1) << x << ", " << y;
        }
    }
}

TEST_F(NetworkSegmenterTest, BoxesComeFromTheMaskAtOneHundredTwentyEight)
{
    ASSERT_EQ(write_network("good", "good.onnx"), QString());
    network_segmenter::loaded loaded = network_segmenter::load(path("good.onnx"), 1);
    ASSERT_TRUE(loaded.segmenter) << loaded.error.toStdString();

    // A white rectangle (about 247) on black (about 8), given at 4N x 4N:
    // its network-pixel box is the rectangle over four.
    QImage photo(4 * edge, 4 * edge, QImage::Format_RGB32);
    photo.fill(qRgb(0, 0, 0));
    for (int y = 40; y < 120; ++y) {
        for (int x = 80; x < 200; ++x) {
            photo.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    const direct_result r = loaded.segmenter->segment(photo);
    EXPECT_EQ(r.precise_bb, (std::array<int, 4>{20, 10, 50, 30}));
    EXPECT_EQ(r.expanded_bb, (std::array<int, 4>{12, 2, 58, 38}));
    EXPECT_GE(r.image.constScanLine(20)[35], 240);
    EXPECT_LE(r.image.constScanLine(50)[5], 10);
}

TEST_F(NetworkSegmenterTest, FilesThatDoNotFitGiveAMessageNamingTheFileAndTheReason)
{
    struct bad_case {
        QString kind; // a network kind, or "garbage", "empty", "missing"
        QString reason;
    };
    const bad_case cases[] = {
        {"three_channel_output", "its output \"output\" is [1, 3, 64, 64], not [1, 1, 64, 64]"},
        {"grey_input", "its input \"input\" is [1, 1, 64, 64], not [1, 3, N, N]"},
        {"renamed_output", "it has no output named \"output\""},
        {"dynamic", "its input \"input\" is [1, 3, ?, ?], not [1, 3, N, N]"},
        {"garbage", "the file is not an ONNX model"},
        {"empty", "the file is empty"},
        {"missing", "no such file"},
    };
    for (const bad_case& c : cases) {
        const QString file = path(c.kind + ".onnx");
        if (c.kind == "garbage") {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("\xff\xfe not a network at all \x01\x02\x03", 28).repeated(50));
        } else if (c.kind == "empty") {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else if (c.kind != "missing") {
            ASSERT_EQ(write_network(c.kind, c.kind + ".onnx"), QString());
        }
        const network_segmenter::loaded loaded = network_segmenter::load(file, 1);
        EXPECT_FALSE(loaded.segmenter) << c.kind.toStdString();
        EXPECT_TRUE(loaded.error.startsWith(QStringLiteral("Cannot use the network %1: ").arg(file)))
            << loaded.error.toStdString();
        EXPECT_TRUE(loaded.error.contains(c.reason)) << c.kind.toStdString() << ": " << loaded.error.toStdString();
    }
}

} // namespace
