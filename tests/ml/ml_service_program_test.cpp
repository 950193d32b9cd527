// The local ML service program (sarvelle_ml_service) started as a process on
// free loopback ports: its connection strings and "ready", the
// line protocol on a port (definition, "error" for bad images with the
// connection kept, "queued" and the classical mask of a backdrop photo),
// one backend serving several ports, the network backend with a tiny test
// network and its edge, the fallback when the network file does not load,
// the cloud mode serving the integration (plain and with a certificate),
// and the command lines that end it (non-loopback --bind, unknown options,
// options of the other mode, a taken port, found before anything is loaded,
// as a second instance finds it); the shadow network: its
// definition in both modes, the classical shadow whatever the segmentation
// backend (and no network loaded for it alone), and the integration's shadow
// mask end to end.
#include "support/ml_images.h"
#include "support/ml_service_process.h"
#include "support/segmentation_scenes.h"
#include "../support/test_paths.h"

#include "tools/ml_service/classic_shadow.h"
#include "../support/loopback_network.h"
#include "../support/self_signed_certificate.h"

#include "account/myolv_api.h"

#include <QFile>
#include <QJsonArray>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {

using ml_test::line_client;
using ml_test::ml_service_process;

// A network listens on the base port plus its offset: base 20000 puts the shadow network on 20150
// and the generic one on 20250. Tests that talk to a port directly add the offset to the base they
// were given.
constexpr int car_offset = 100; // CarSegNet's port at base 0
constexpr int shadow_offset = 150;
constexpr int generic_offset = 250; // GenericSegNet's port at base 0
constexpr int fashion_offset = 300;

// The classical backend needs no network file, so the edge can be chosen freely here. Several
// networks are given as one comma-separated text.
QStringList classic_arguments(int edge, const QString& networks = QStringLiteral("GenericSegNet"))
{
    return {"--backend", "classic", "--networks", networks, "--edge", QString::number(edge)};
}

ml_test::scene backdrop_photo(int edge)
{
    // A port refuses an image that is not of its own size, so the edge passed here has to be the
    // one the service was started with.
    ml_test::backdrop_scene_options options;
    options.width = edge;
    options.height = edge;
    return ml_test::backdrop_scene(options);
}

// Sends the photo and checks "queued" and its "result": the mask of the
// network's edge matching the drawn subject.
void expect_mask_of(line_client& client, const ml_test::scene& s, double min_iou)
{
    // The caller must have read the "parameters" line already, since the first line read below has
    // to be the answer to this image.
    client.send_image(s.photo);
    const QJsonObject queued = client.next();
    // An ASSERT_ here returns from this helper only. The calling test runs on after a failure, so
    // it should not rely on the mask having arrived.
    ASSERT_EQ(queued.value("type").toString(), QStringLiteral("queued")) << queued.value("message").toString().toStdString();
    const QString task = queued.value("task").toString();
    // QUuid reads as null when the text is not a UUID, so this checks the form of the task's name
    // as well as its presence.
    EXPECT_FALSE(QUuid(task).isNull());
    const QJsonObject result = client.next();
    ASSERT_EQ(result.value("type").toString(), QStringLiteral("result"));
    // The same task in both lines ties the result to the image that was queued.
    EXPECT_EQ(result.value("task").toString(), task);
    const QImage mask = ml_test::result_mask(result);
    ASSERT_EQ(mask.size(), s.photo.size());
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    // On the wire the subject is bright, 128 and above. The mask that the integration hands out is
    // the other way round and is tested with v < 128.
    EXPECT_GE(ml_test::mask_iou(mask, s.truth, [](int v) { return v >= 128; }), min_iou);
    const QJsonArray precise = result.value("precise_bb").toArray();
    ASSERT_EQ(precise.size(), 4);
    // The box is left, top, right, bottom, with right and bottom just past the subject.
    // QRect::bottom() is the last row inside, hence the + 1 below. Two pixels of play allow for a
    // soft outline.
    EXPECT_NEAR(precise.at(0).toInt(), s.box.left(), 2);
    EXPECT_NEAR(precise.at(3).toInt(), s.box.bottom() + 1, 2);
    EXPECT_EQ(result.value("expanded_bb").toArray().size(), 4);
}

// A white square canvas of the edge with a dark subject standing in it,
// as the worker sends the object to the shadow network.
QImage shadow_canvas(int edge)
{
    QImage canvas(edge, edge, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // For an edge of 128 this covers columns 16 to 111 and rows 32 to 95, which leaves white on
    // all sides and room for a shadow below row 95.
    painter.fillRect(QRect(edge / 8, edge / 4, edge * 3 / 4, edge / 2), QColor(40, 50, 70));
    return canvas;
}

// Sends the canvas to a shadow port and checks that the result is the
// classical shadow of the canvas as the port decoded it, without boxes.
void expect_classical_shadow(line_client& client, const QImage& canvas)
{
    client.send_image(canvas);
    ASSERT_EQ(client.next().value("type").toString(), QStringLiteral("queued"));
    const QJsonObject result = client.next();
    ASSERT_EQ(result.value("type").toString(), QStringLiteral("result"));
    // QJsonObject gives its keys in sorted order, so the list can be compared as a whole, and a
    // bounding box or any other extra key would fail here.
    EXPECT_EQ(result.keys(), (QStringList{"image", "task", "type"}));
    const QImage shadow = ml_test::result_mask(result);
    ASSERT_EQ(shadow.size(), canvas.size());
    // The port decodes the JPEG that send_image wrote.
    const QImage received = QImage::fromData(
        ml_test::encoded_as(canvas.convertToFormat(QImage::Format_RGB888), "JPEG"), "JPEG");
    // JPEG loses detail, so the expected shadow is computed from the decoded picture and not from
    // the canvas. The comparison is exact because both sides then run the same function on the
    // same pixels.
    EXPECT_EQ(shadow, olv_standin::classic_shadow(received));
    // The subject ends at row height * 3 / 4 - 1. For a height of 128 that is row 95, and the row
    // tested is 97, the second white one below it.
    const int below_base = canvas.height() * 3 / 4 + 1;
    EXPECT_GT(shadow.constScanLine(below_base)[canvas.width() / 2], 100) << "the shadow lies below the subject";
    // In a port's answer 0 means no shadow and higher values a darker one. For a height of 128
    // this is row 16, above the subject's first row 32.
    EXPECT_EQ(shadow.constScanLine(canvas.height() / 8)[canvas.width() / 2], 0) << "and not above it";
}

TEST(MlServiceProgramTest, PrintsItsConnectionStringThenReady)
{
    ml_service_process service;
    const int base = service.start_on_free_base(classic_arguments(128), generic_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const QStringList lines = service.output_lines();
    const int ready = lines.indexOf("ready");
    // indexOf gives -1 when the line is absent. Asking for at least 1 also makes sure that there
    // is a line before it to read.
    ASSERT_GE(ready, 1);
    EXPECT_EQ(lines.at(ready - 1), QStringLiteral("direct://127.0.0.1:%1/GenericBackgroundRemoval").arg(base));
    // Only the process whose networks all listen is offered.
    EXPECT_FALSE(lines.join('\n').contains("FashionBackgroundRemoval"));
}

TEST(MlServiceProgramTest, TheIntegrationGetsTheSubjectsMaskInStandardAndHighDefinition)
{
    ml_service_process service;
    const int base = service.start_on_free_base({"--backend", "classic", "--networks", "GenericSegNet"}, generic_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const QStringList lines = service.output_lines();
    // wait_ready has succeeded, so "ready" is in the list. With a single process on offer, the
    // line before it is that process's connection string.
    const QString connection = lines.at(lines.indexOf("ready") - 1);
    ASSERT_TRUE(connection.startsWith("direct://")) << connection.toStdString();

    // A photo of another size and shape than the network's 512 x 512.
    ml_test::backdrop_scene_options options;
    options.width = 720;
    options.height = 540;
    const ml_test::scene s = ml_test::backdrop_scene(options);
    // The generic process has a separate code for each definition, so each round asks the service
    // for a different one.
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "high definition" : "standard definition");
        QString failure;
        const QImage mask = ml_test::integration_mask(connection, s.photo, hd, failure);
        ASSERT_FALSE(mask.isNull()) << failure.toStdString();
        // The mask comes back at the photo's own 720 x 540 although the network works on a square,
        // so the way there and back has to undo its own scaling.
        ASSERT_EQ(mask.size(), s.photo.size());
        // The application's mask: 0 on the subject, 255 on the backdrop.
        EXPECT_GE(ml_test::mask_iou(mask, s.truth, [](int v) { return v < 128; }), 0.95);
        const QPoint inside = s.box.center();
        // The overlap score forgives small errors, so three single pixels also pin the exact end
        // values. The row comes first: constScanLine(y)[x].
        EXPECT_EQ(mask.constScanLine(inside.y())[inside.x()], 0);
        EXPECT_EQ(mask.constScanLine(10)[10], 255);
        EXPECT_EQ(mask.constScanLine(s.photo.height() - 10)[s.photo.width() - 10], 255);
    }
}

TEST(MlServiceProgramTest, RefusesBadImagesWithAnErrorLineAndKeepsTheConnection)
{
    ml_service_process service;
    // The edge of 256 is the size expected in the definition, in the error message and of the good
    // photo further down.
    const int base = service.start_on_free_base(classic_arguments(256) << "--verbose", generic_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();

    line_client client(base + generic_offset);
    ASSERT_TRUE(client.connected());
    const QJsonObject parameters = client.next();
    // The service sends this line by itself once a client connects. It has to be read before the
    // first request, or it would be taken for that request's answer.
    ASSERT_EQ(parameters.value("type").toString(), QStringLiteral("parameters"));
    EXPECT_EQ(parameters.value("input").toObject().value("image_size").toArray(), (QJsonArray{256, 256}));
    EXPECT_EQ(parameters.value("output").toObject().value("output_type").toString(),
              QStringLiteral("segmentation_result"));

    // Not Base64, then an image of the wrong size: an "error" line each.
    client.send_line(R"({"img":"this is *not* Base64!"})");
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("error"));
    const ml_test::scene small = backdrop_photo(128);
    client.send_image(small.photo);
    const QJsonObject wrong_size = client.next();
    EXPECT_EQ(wrong_size.value("type").toString(), QStringLiteral("error"));
    // The message has to name the size the port wants, 256, and not merely say that the image does
    // not fit.
    EXPECT_TRUE(wrong_size.value("message").toString().contains("256")) << wrong_size.value("message").toString().toStdString();

    // A good image on the same connection is queued and answered.
    const ml_test::scene s = backdrop_photo(256);
    // The helper never reconnects, so it can only pass if the connection outlived both errors
    // above.
    expect_mask_of(client, s, 0.95);

    // The verbose lines name types, tasks and sizes, never a payload.
    const QString output = service.output_lines().join('\n');
    EXPECT_TRUE(output.contains("GenericSegNet: queued")) << output.toStdString();
    EXPECT_TRUE(output.contains("GenericSegNet: error")) << output.toStdString();
    // This is a piece of the refused request, so it would show up if the program echoed what it
    // could not read.
    EXPECT_FALSE(output.contains("Base64!"));
    // The length limit is a second net, for payloads whose text the check above does not look for.
    EXPECT_LT(output.size(), 4000);
}

TEST(MlServiceProgramTest, OneBackendServesEveryPort)
{
    ml_service_process service;
    const int base = service.start_on_free_base(classic_arguments(128, "GenericSegNet,FashionSegNet"), generic_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    // Both processes share the base, so their connection strings differ in the last part only.
    EXPECT_TRUE(service.output_lines().contains(
        QStringLiteral("direct://127.0.0.1:%1/FashionBackgroundRemoval").arg(base)));

    line_client generic(base + generic_offset);
    line_client fashion(base + fashion_offset);
    // Both definitions are read before any image is sent, so the next line on either connection
    // belongs to an image.
    ASSERT_EQ(generic.next().value("type").toString(), QStringLiteral("parameters"));
    ASSERT_EQ(fashion.next().value("type").toString(), QStringLiteral("parameters"));
    const ml_test::scene s = backdrop_photo(128);
    // Both ports' images are in the one queue at once.
    generic.send_image(s.photo);
    fashion.send_image(s.photo);
    // Reading one connection to its end first loses nothing: the other one's lines wait in its
    // socket until they are read.
    for (line_client* client : {&generic, &fashion}) {
        EXPECT_EQ(client->next().value("type").toString(), QStringLiteral("queued"));
        const QJsonObject result = client->next();
        ASSERT_EQ(result.value("type").toString(), QStringLiteral("result"));
        EXPECT_GE(ml_test::mask_iou(ml_test::result_mask(result), s.truth, [](int v) { return v >= 128; }), 0.9);
    }
}

TEST(MlServiceProgramTest, TheShadowNetworkAnnouncesItsParametersInEitherModeAndReturnsTheClassicalShadow)
{
    // Each round starts a program of its own, because the mode is fixed by the command line.
    for (bool whole_photo : {false, true}) {
        SCOPED_TRACE(whole_photo ? "--shadow-whole-photo" : "object mode");
        QStringList arguments = classic_arguments(128, "CarShadowGenNet");
        if (whole_photo) {
            arguments << "--shadow-whole-photo";
        }
        ml_service_process service;
        const int base = service.start_on_free_base(arguments, shadow_offset);
        ASSERT_NE(base, 0);
        ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
        // The shadow network alone serves no process.
        EXPECT_FALSE(service.output_lines().join('\n').contains("direct://"));

        line_client client(base + shadow_offset);
        const QJsonObject parameters = client.next();
        ASSERT_EQ(parameters.value("type").toString(), QStringLiteral("parameters"));
        EXPECT_EQ(parameters.value("output").toObject().value("output_type").toString(),
                  QStringLiteral("generated_mask_result"));
        EXPECT_EQ(parameters.value("input").toObject().value("image_size").toArray(), (QJsonArray{128, 128}));
        // Object mode is the default and the flag switches it off, hence the negation.
        EXPECT_EQ(parameters.value("input").toObject().value("parameters").toObject(),
                  ml_test::expected_shadow_parameters(!whole_photo));
        // The same check serves both rounds: the mode shows in the announced parameters, while the
        // shadow of a given canvas stays the same.
        expect_classical_shadow(client, shadow_canvas(128));
    }
}

TEST(MlServiceProgramTest, TheShadowNetworkAloneLoadsNoSegmentationNetwork)
{
    // --backend network with a file that does not exist ends the program
    // only when a segmentation port needs the network.
    const QString missing = QStringLiteral("/nonexistent/network.onnx");
    ml_service_process shadow_only;
    const int base =
        shadow_only.start_on_free_base({"--backend", "network", "--model", missing, "--networks", "CarShadowGenNet"},
                                       shadow_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(shadow_only.wait_ready()) << shadow_only.error_text().toStdString();
    line_client client(base + shadow_offset);
    // No network is loaded whose size could be taken over, so the port announces the default edge
    // of 512.
    EXPECT_EQ(client.next().value("input").toObject().value("image_size").toArray(), (QJsonArray{512, 512}));

    // On ports of its own: a taken port would end it before any loading.
    ml_service_process with_segmentation;
    // The base is reported for a program that was started, even if it ends soon afterwards. Not
    // being 0 therefore says nothing about the network, which is judged by the exit code and
    // message below.
    ASSERT_NE(with_segmentation.start_on_free_base(
                  {"--backend", "network", "--model", missing, "--networks", "CarSegNet,CarShadowGenNet"}, shadow_offset),
              0);
    ASSERT_TRUE(with_segmentation.wait_end());
    EXPECT_NE(with_segmentation.exit_code(), 0);
    EXPECT_TRUE(with_segmentation.error_text().contains(QStringLiteral("Cannot use the network %1: ").arg(missing)))
        << with_segmentation.error_text().toStdString();
}

TEST(MlServiceProgramTest, TheIntegrationGetsAShadowBelowTheSubjectInBothModes)
{
    // A dark car-like subject on a white photo: a body with a cabin on top.
    const int width = 720;
    const int height = 540;
    // A QRect made from two points includes both, so this spans columns 240 to 479 and rows 180 to
    // 369. It has to enclose both rectangles painted below.
    const QRect bounds(QPoint(240, 180), QPoint(479, 369));
    QImage photo(width, height, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        // The painter lives in a block of its own, so it has finished with the photo before the
        // photo is used.
        QPainter painter(&photo);
        painter.fillRect(QRect(QPoint(240, 250), QPoint(479, 369)), QColor(50, 60, 80));
        painter.fillRect(QRect(QPoint(300, 180), QPoint(429, 249)), QColor(70, 80, 100));
    }
    // This gives column 359. The base is row 369, the last one of the subject, so base + 3 is row
    // 372 and lies on the white ground.
    const int middle = bounds.center().x();
    const int base = bounds.bottom();
    for (bool whole_photo : {false, true}) {
        SCOPED_TRACE(whole_photo ? "whole photo" : "object mode");
        QStringList arguments{"--backend", "classic", "--networks", "CarSegNet,CarShadowGenNet"};
        if (whole_photo) {
            arguments << "--shadow-whole-photo";
        }
        ml_service_process service;
        const int port_base = service.start_on_free_base(arguments, car_offset);
        ASSERT_NE(port_base, 0);
        ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
        // The string is built here and looked up anywhere in the output, so the test does not
        // depend on the order in which the processes are printed.
        const QString connection =
            QStringLiteral("direct://127.0.0.1:%1/CarBackgroundRemovalWithShadowGen").arg(port_base);
        ASSERT_TRUE(service.output_lines().contains(connection)) << service.output_lines().join('\n').toStdString();

        QString failure;
        const QImage mask = ml_test::integration_shadow(connection, photo, bounds, failure);
        ASSERT_FALSE(mask.isNull()) << failure.toStdString();
        ASSERT_EQ(mask.size(), photo.size());
        // The mask has one byte per pixel. The conversion to int makes a failed comparison print
        // plain numbers.
        const auto at = [&mask](int x, int y) { return int(mask.constScanLine(y)[x]); };
        // The application's shadow mask: 255 where there is no shadow.
        const struct {
            // With the base at row 369, the last two points are column 100 in row 372, which is
            // 140 columns left of the subject, and column 359 in row 439. The point on the cabin
            // checks that the subject itself stays free of shadow.
            const char* where;
            QPoint point;
        } unshaded[] = {
            {"top left", {10, 10}},
            {"bottom right", {width - 10, height - 10}},
            {"above the subject", {middle, 100}},
            {"on the cabin", {middle, 200}},
            {"far beside the base", {100, base + 3}},
            {"well below the base", {middle, base + 70}},
        };
        for (const auto& row : unshaded) {
            SCOPED_TRACE(row.where);
            // Exactly 255 is asked for, so even a faint remainder of shadow at these points fails.
            EXPECT_EQ(at(row.point.x(), row.point.y()), 255);
        }
        // Lower is darker in this mask. Row 372 in column 359 has to be darker than row 409 below
        // it and than column 200 beside it. Comparing points leaves the exact fall-off open but
        // fixes its direction.
        EXPECT_LT(at(middle, base + 3), 128) << "dark just below the middle of the base";
        EXPECT_LT(at(middle, base + 3), at(middle, base + 40)) << "lighter further down";
        EXPECT_LT(at(middle, base + 3), at(bounds.left() - 40, base + 3)) << "lighter beside the subject";
    }
}

// Gives each test a temporary directory of its own for network files. The services are locals of
// the test bodies, so they are gone before the fixture deletes the directory.
class MlServiceNetworkFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes into a directory
    // that was not made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The kind is both the script's argument and the file's name, so different kinds can lie side
    // by side. The function returns a value, so its checks are EXPECT_ ones and a failure still
    // returns the path.
    QString write_network(const QString& kind)
    {
        const QString file = dir.filePath(kind + ".onnx");
        QProcess python;
        // The full path takes the system's own interpreter, whatever PATH names first. The "64"
        // below becomes the network's edge, which the tests expect in the definition.
        python.start("/usr/bin/python3",
                     {olv_test::source_path(QStringLiteral("tests/ml/support/write_test_network.py")), kind, "64", file});
        // The exit code below has a meaning only once the script has ended, and the caller needs
        // the file to be complete.
        EXPECT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return file;
    }

    QString write_garbage()
    {
        const QString file = dir.filePath("garbage.onnx");
        QFile f(file);
        // The file is closed and written out when f goes out of scope, so it is complete before
        // the caller hands its path to a service.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x7f'));
        return file;
    }

    QTemporaryDir dir;
};

TEST_F(MlServiceNetworkFileTest, NetworkBackendServesAtTheNetworksEdgeAndTheShadowStaysClassical)
{
    const QString model = write_network("good");
    ml_service_process service;
    // No --edge is given, so the edge has to come from the network file.
    const int base = service.start_on_free_base(
        {"--backend", "network", "--model", model, "--threads", "1", "--networks", "GenericSegNet,CarShadowGenNet"},
        generic_offset);
    ASSERT_NE(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    line_client client(base + generic_offset);
    const QJsonObject parameters = client.next();
    // 64 is the size that write_network passed to the script, not the default of 512.
    EXPECT_EQ(parameters.value("input").toObject().value("image_size").toArray(), (QJsonArray{64, 64}));

    // The test network marks bright pixels: a white square on black.
    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(qRgb(0, 0, 0));
    // The square covers rows 16 to 47 and columns 8 to 39. With right and bottom just past it, the
    // box expected below is 8, 16, 40, 48.
    for (int y = 16; y < 48; ++y) {
        for (int x = 8; x < 40; ++x) {
            photo.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    client.send_image(photo);
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("queued"));
    const QJsonObject result = client.next();
    ASSERT_EQ(result.value("type").toString(), QStringLiteral("result"));
    // Compared exactly, unlike the box of a backdrop photo: the edges here are hard steps from
    // black to white.
    EXPECT_EQ(result.value("precise_bb").toArray(), (QJsonArray{8, 16, 40, 48}));
    const QImage mask = ml_test::result_mask(result);
    ASSERT_EQ(mask.size(), QSize(64, 64));
    // Column 24 in row 32 is inside the square, and column 50 in row 5 is on the black ground. The
    // bounds stop short of 255 and 0 because the photo travels as a JPEG.
    EXPECT_GE(mask.constScanLine(32)[24], 230);
    EXPECT_LE(mask.constScanLine(5)[50], 20);

    // The shadow port, at the same edge, computes the classical shadow, not
    // the network's mask.
    line_client shadow(base + shadow_offset);
    const QJsonObject shadow_parameters = shadow.next();
    EXPECT_EQ(shadow_parameters.value("output").toObject().value("output_type").toString(),
              QStringLiteral("generated_mask_result"));
    // The shadow port needs no network itself but follows the edge of the one that was loaded.
    EXPECT_EQ(shadow_parameters.value("input").toObject().value("image_size").toArray(), (QJsonArray{64, 64}));
    // The canvas is white around a dark subject. A network that marks bright pixels would mark the
    // ground above the subject, where this check asks for 0, so the two results cannot be
    // confused.
    expect_classical_shadow(shadow, shadow_canvas(64));
}

TEST_F(MlServiceNetworkFileTest, EndsWhenTheEdgeDiffersFromTheNetworks)
{
    const QString model = write_network("good");
    ml_service_process service;
    // The same file serves without --edge in the test above. Only the contradiction between 128
    // and 64 ends the program, which does not quietly prefer one of them.
    ASSERT_NE(service.start_on_free_base(
                  {"--backend", "network", "--model", model, "--edge", "128", "--networks", "GenericSegNet"},
                  generic_offset),
              0);
    ASSERT_TRUE(service.wait_end());
    EXPECT_NE(service.exit_code(), 0);
    EXPECT_TRUE(service.error_text().contains("--edge 128 differs from the network's input size 64"))
        << service.error_text().toStdString();
}

TEST_F(MlServiceNetworkFileTest, AFileThatDoesNotLoadEndsTheNetworkBackendAndAutoFallsBack)
{
    // The first file is not a network at all. The second comes from the same script as the usable
    // one and is refused all the same, so both ways of failing are covered.
    for (const QString& model : {write_garbage(), write_network("three_channel_output")}) {
        {
            // The block ends this process object before the next service is started.
            ml_service_process strict;
            ASSERT_NE(strict.start_on_free_base({"--backend", "network", "--model", model, "--networks", "GenericSegNet"},
                                                generic_offset),
                      0);
            ASSERT_TRUE(strict.wait_end());
            EXPECT_NE(strict.exit_code(), 0);
            EXPECT_TRUE(strict.error_text().contains(QStringLiteral("Cannot use the network %1: ").arg(model)))
                << strict.error_text().toStdString();
            EXPECT_FALSE(strict.output_lines().contains("ready"));
        }
        ml_service_process fallback;
        // The same file without --backend: the program now goes on with the classical backend
        // instead of ending.
        const int base = fallback.start_on_free_base({"--model", model, "--networks", "GenericSegNet"}, generic_offset);
        ASSERT_NE(base, 0);
        ASSERT_TRUE(fallback.wait_ready()) << fallback.error_text().toStdString();
        const QStringList lines = fallback.output_lines();
        // Only the start and the end of the line are fixed, and the reason between them may vary
        // with the file. The notice is looked for in the ordinary output here, while the strict
        // run gives its message as an error.
        const auto said = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(QStringLiteral("Cannot use the network %1: ").arg(model)) &&
                   line.endsWith("Using the classical backend.");
        });
        EXPECT_NE(said, lines.end()) << lines.join('\n').toStdString();
        line_client client(base + generic_offset);
        // The second file was written for an edge of 64, yet the port announces 512: nothing is
        // taken over from a file that was refused.
        EXPECT_EQ(client.next().value("input").toObject().value("image_size").toArray(), (QJsonArray{512, 512}));
    }
}

TEST(MlServiceProgramTest, BadCommandLinesEndItWithAMessage)
{
    // One command line and a part of the message it has to end with. The rest of the message is
    // left open.
    struct bad_case {
        QStringList arguments;
        QString message;
    };
    // Some rows are wrong only in their mode: --token belongs to the cloud mode and --networks to
    // the direct one. The port base 65300 is a valid port by itself, but the generic network would
    // need 65300 + 250 = 65550, which is above 65535.
    const bad_case cases[] = {
        {{"--bind", "192.0.2.10"}, "is not a loopback address"},
        {{"--bind", "0.0.0.0"}, "is not a loopback address"},
        {{"--bind", "::"}, "is not a loopback address"},
        {{"--bind", "localhost.example"}, "takes a loopback IP address"},
        {{"--frobnicate"}, "Unknown option 'frobnicate'"},
        {{"--backend", "gpu"}, "Unknown backend 'gpu'"},
        {{"--mode", "cloudy"}, "Unknown mode 'cloudy'"},
        {{"--networks", "ClothNet"}, "Unknown or unserved network 'ClothNet'"},
        {{"--port-base", "65300"}, "out of range"},
        {{"--edge", "16385"}, "--edge takes a size"},
        {{"--threads", "0"}, "--threads takes a count"},
        {{"--token", "t-1"}, "--token is not an option of --mode direct"},
        {{"--mode", "cloud", "--networks", "GenericSegNet"}, "--networks is not an option of --mode cloud"},
        {{"--mode", "cloud", "--bind", "0.0.0.0"}, "is not a loopback address"},
        {{"--mode", "cloud", "--port", "70000"}, "--port takes a port"},
        {{"--mode", "cloud", "--token", ""}, "--token takes a non-empty token"},
        {{"--mode", "cloud", "--grant", "generic_bgr_sd,CAR_SHG"}, "Unknown order code 'CAR_SHG'"},
        {{"--mode", "cloud", "--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
        {{"--mode", "cloud", "--backend", "classic", "--tls-cert", "/nonexistent/cert.pem", "--tls-key",
          "/nonexistent/key.pem"},
         "TLS: cannot read /nonexistent/cert.pem"},
    };
    for (const bad_case& c : cases) {
        ml_service_process service;
        // Started without the search for a free base, so the program gets exactly the arguments of
        // the row.
        service.start(c.arguments);
        ASSERT_TRUE(service.wait_end()) << c.arguments.join(' ').toStdString();
        // A crash could pass for a refusal by its exit code alone, so it is ruled out separately.
        EXPECT_FALSE(service.crashed());
        EXPECT_NE(service.exit_code(), 0) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(service.error_text().contains(c.message)) << service.error_text().toStdString();
        EXPECT_FALSE(service.output_lines().contains("ready"));
    }
}

// The program's connection strings up to "ready".
QStringList connection_lines(ml_service_process& service)
{
    QStringList lines = service.output_lines();
    // Call this after wait_ready: without a "ready" line indexOf gives -1, and mid(0, -1) returns
    // the whole list, so the output would not be cut at all.
    lines = lines.mid(0, lines.indexOf("ready"));
    QStringList strings;
    for (const QString& line : lines) {
        // The cloud prefix stops at the plus sign, so it matches both the http and the https form.
        if (line.startsWith(QLatin1String("velquor+")) || line.startsWith(QLatin1String("direct://"))) {
            strings << line;
        }
    }
    return strings;
}

TEST(MlServiceProgramTest, CloudModeServesTheIntegrationWithTheAcceptedToken)
{
    // Done first, so that a proxy set in the environment does not come between the integration and
    // the service on the loopback address.
    olv_test::clear_proxy_environment();
    ml_service_process service;
    service.start({"--mode", "cloud", "--backend", "classic", "--edge", "128", "--token", "program-token-1",
                   "--grant", "generic_bgr_sd,generic_bgr_hd,tavin_bgr", "--result-rounds", "2", "--retry-delay-ms",
                   "20"});
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const QStringList strings = connection_lines(service);
    // Three granted codes make two processes: the Tavin one needs a single code for both
    // definitions, and the generic one needs its standard and its high-definition code.
    ASSERT_EQ(strings.size(), 2) << strings.join('\n').toStdString();
    const QUrl first(strings.at(0));
    EXPECT_EQ(first.scheme(), QStringLiteral("velquor+http"));
    EXPECT_EQ(first.host(), QStringLiteral("127.0.0.1"));
    // No port was asked for, so the only way to learn it is from the printed string.
    EXPECT_GT(first.port(), 0);
    // The strings follow the order of the processes and not that of --grant, where the generic
    // codes come first.
    EXPECT_EQ(first.path(), QStringLiteral("/TavinBackgroundRemoval"));
    // The cloud mode serves all its processes on one port, unlike the direct mode with a port for
    // each network.
    EXPECT_EQ(strings.at(1), QStringLiteral("velquor+http://127.0.0.1:%1/GenericBackgroundRemoval").arg(first.port()));
    EXPECT_FALSE(service.output_lines().join('\n').contains("program-token-1"));

    std::unique_ptr<myolv_api> account(myolv_api::init(QString(), nullptr));
    // This has to equal the --token given above. integration_mask takes no token, so the account
    // is set up before its first call and lives through the loop.
    account->set_auth_token(QStringLiteral("program-token-1"));
    ml_test::backdrop_scene_options options;
    // An upright photo larger than the edge of 128: the mask is computed small and scaled up to
    // 200 x 260. The outline gets coarser than at an edge of 512, which the bound of 0.85 allows
    // for.
    options.width = 200;
    options.height = 260;
    const ml_test::scene s = ml_test::backdrop_scene(options);
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "high definition" : "standard definition");
        QString failure;
        const QImage mask = ml_test::integration_mask(strings.at(1), s.photo, hd, failure, 60000);
        ASSERT_FALSE(mask.isNull()) << failure.toStdString();
        ASSERT_EQ(mask.size(), s.photo.size());
        EXPECT_GE(ml_test::mask_iou(mask, s.truth, [](int v) { return v < 128; }), 0.85);
    }
    // Checked a second time because the requests, which carry the token, have been served since
    // the first check.
    EXPECT_FALSE(service.output_lines().join('\n').contains("program-token-1"));
}

TEST(MlServiceProgramTest, CloudModeWithACertificateServesHttps)
{
    QByteArray certificate;
    QByteArray key;
    QString error;
    ASSERT_TRUE(olv_test::make_self_signed_certificate(&certificate, &key, &error)) << error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString certificate_path = dir.filePath("cert.pem");
    const QString key_path = dir.filePath("key.pem");
    for (const auto& file : {qMakePair(certificate_path, certificate), qMakePair(key_path, key)}) {
        // Each file is closed at the end of its round, so both are complete before the service
        // reads them.
        QFile out(file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    ml_service_process service;
    service.start({"--mode", "cloud", "--backend", "classic", "--grant", "car_bgr_indoor,car_bgr_indoor_hd,car_shg",
                   "--tls-cert", certificate_path, "--tls-key", key_path});
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const QStringList strings = connection_lines(service);
    // The background codes alone make the first process, and with the shadow code they make the
    // second as well.
    ASSERT_EQ(strings.size(), 2) << strings.join('\n').toStdString();
    const QUrl url(strings.at(0));
    // Giving the certificate and its key is what changes the scheme from http to https.
    EXPECT_EQ(url.scheme(), QStringLiteral("velquor+https"));
    EXPECT_EQ(url.path(), QStringLiteral("/CarBackgroundRemoval"));
    EXPECT_EQ(QUrl(strings.at(1)).path(), QStringLiteral("/CarBackgroundRemovalWithShadowGen"));
}

TEST(MlServiceProgramTest, CloudModeWithTheShadowCodeAloneLoadsNoSegmentation)
{
    ml_service_process service;
    // The file does not exist, so any attempt to load it would leave a notice in the output.
    service.start({"--mode", "cloud", "--grant", "car_shg", "--model", "/nonexistent/network.onnx"});
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const QString output = service.output_lines().join('\n');
    EXPECT_TRUE(output.contains("Classical shadow")) << output.toStdString();
    // The notice of a failed load ends with "Using the classical backend.", so the absence of the
    // word shows that loading was not even tried.
    EXPECT_FALSE(output.contains("backend")) << output.toStdString();
    EXPECT_TRUE(connection_lines(service).isEmpty()); // no process needs the shadow alone
}

TEST(MlServiceProgramTest, ATakenPortEndsItWithAMessage)
{
    QTcpServer taken;
    // Port 0 lets the system pick a free port. The server stays open until the test ends, so the
    // port remains taken while the service tries it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // Worked backwards: if the system picked 40250, the base is 40000 and the generic network
    // needs exactly the taken port.
    const int base = taken.serverPort() - generic_offset;
    ml_service_process service;
    service.start(classic_arguments(128) << "--port-base" << QString::number(base));
    ASSERT_TRUE(service.wait_end());
    EXPECT_NE(service.exit_code(), 0);
    EXPECT_TRUE(service.error_text().contains(QStringLiteral("cannot listen on 127.0.0.1 port %1 for GenericSegNet")
                                                  .arg(taken.serverPort())))
        << service.error_text().toStdString();
    // The ports are bound before any backend is loaded: it ended before
    // naming one.
    EXPECT_FALSE(service.output_lines().join('\n').contains(QStringLiteral("backend")))
        << service.output_lines().join('\n').toStdString();
}

TEST(MlServiceProgramTest, ASecondInstanceEndsBeforeLoadingItsNetwork)
{
    ml_service_process first;
    // This one stays running through the whole test and holds the port that the second one is
    // going to ask for.
    const int base = first.start_on_free_base(classic_arguments(128), generic_offset);
    ASSERT_GT(base, 0);
    ASSERT_TRUE(first.wait_ready()) << first.error_text().toStdString();
    // The second asks for a network file that does not exist: loading it
    // would print that it falls back to the classical backend.
    ml_service_process second;
    // The same base gives the same port. Started directly, because a search for a free base would
    // avoid the clash.
    second.start({"--backend", "auto", "--model", "/nonexistent/network.onnx", "--networks", "GenericSegNet",
                  "--port-base", QString::number(base)});
    ASSERT_TRUE(second.wait_end());
    EXPECT_NE(second.exit_code(), 0);
    EXPECT_TRUE(second.error_text().contains(QStringLiteral("cannot listen on 127.0.0.1 port %1 for GenericSegNet")
                                                 .arg(base + generic_offset)))
        << second.error_text().toStdString();
    // The refusal goes to the error output. Nothing at all in the ordinary output means neither a
    // notice of falling back nor a connection string that would lead to the first instance.
    EXPECT_TRUE(second.output_lines().isEmpty()) << second.output_lines().join('\n').toStdString();
    // The first still serves.
    line_client client(base + generic_offset);
    // A new connection that gets its definition shows that the failed start did not disturb the
    // listening port.
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("parameters"));
}

} // namespace
