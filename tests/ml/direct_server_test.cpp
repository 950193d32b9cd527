// The loopback direct server spoken to by a plain socket on 127.0.0.1: the
// "parameters" line of each network kind, "queued" and "result" for a good
// image line (an 8-bit grey PNG of N × N and boxes inside [0, N]; a shadow
// network's without boxes), one
// "error" line for each kind of bad request, the line bound and the refusal
// of addresses that are not loopback.
#include "ml/direct_ml_protocol.h"
#include "ml/ml_service_interface.h"
#include "tools/ml_service/direct_server.h"

#include "support/ml_images.h"
#include "support/ml_service_process.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringList>
#include <QTcpSocket>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

namespace {

using ml_test::wait_for;
using olv_standin::direct_network_kind;
using olv_standin::DirectStandinServer;

// The expected boxes, the probed mask pixels and the "16 x 16" error text further down are
// literals worked out for 16, so a new value here means new literals there.
constexpr int edge = 16;

// One flat colour is enough: the tests check the size and the encoding of what they send, and no
// expected mask depends on the picture.
QByteArray jpeg_of(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(qRgb(30, 60, 90));
    return ml_test::encoded_as(image, "JPEG");
}

// Takes a QJsonValue, not a string, so that a test can also send a wrong type, such as the number
// 5. The compact form matters: indented JSON holds newlines, and each of them would end a request
// line early.
QByteArray request_of(const QJsonValue& img)
{
    return QJsonDocument(QJsonObject{{"img", img}}).toJson(QJsonDocument::Compact) + '\n';
}

// A client socket connected to the server, reading whole lines.
class raw_client {
public:
    // connectToHost returns before the connection stands, so a failure shows up later, as an empty
    // object from next(). The tests read the "parameters" line before they write, which means the
    // socket is connected by then.
    explicit raw_client(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    // The next line without its newline, as a JSON object; empty when none
    // arrives within the bound.
    QJsonObject next(int bound_ms = 10000)
    {
        // canReadLine turns true once a whole line is buffered, so a line that arrives in pieces
        // is not read half. Two lines that arrive together stay in the buffer and come out in two
        // calls.
        if (!wait_for([this] { return socket.canReadLine(); }, bound_ms)) {
            return {};
        }
        const QByteArray line = socket.readLine();
        EXPECT_TRUE(line.endsWith('\n'));
        // Text that is not a JSON object also gives an empty object, so the caller's check of
        // "type" fails instead of this helper.
        return QJsonDocument::fromJson(line).object();
    }

    // Public because the tests write raw bytes to it, malformed ones included, and look at its
    // state.
    QTcpSocket socket;
};

// Gives each test its own listening segmentation server, so counts and recorded lines start
// afresh. A failed listen() is a fatal failure in SetUp, and GoogleTest then skips the test body.
class DirectServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()) << server.errorString().toStdString(); }

    DirectStandinServer server{direct_network_kind::segmentation, edge};
};

// Checks the definition twice, as raw JSON and through MLServiceInterface's own parser, so a line
// that looks right but that the service cannot read still fails.
TEST_F(DirectServerTest, SendsItsDefinitionOnAcceptAsTheServiceReadsIt)
{
    // SetUp names no port, so clients have to ask the server for the one it got.
    EXPECT_NE(server.port(), 0);
    raw_client client(server.port());
    const QJsonObject line = client.next();
    EXPECT_EQ(line.value("type").toString(), QStringLiteral("parameters"));
    const QJsonObject input = line.value("input").toObject();
    EXPECT_EQ(input.value("image_type").toString(), QStringLiteral("image_rgb"));
    EXPECT_EQ(input.value("image_size").toArray(), (QJsonArray{edge, edge}));
    EXPECT_EQ(input.value("parameters").toObject(), (QJsonObject{{"set_alpha_mask_to_0_below", 5}}));
    const QJsonObject output = line.value("output").toObject();
    EXPECT_EQ(output.value("output_type").toString(), QStringLiteral("segmentation_result"));
    EXPECT_EQ(output.value("image_size").toArray(), (QJsonArray{edge, edge}));
    // Compared as parsed objects, so key order and spacing do not count.
    EXPECT_EQ(QJsonDocument::fromJson(server.parameters_line()).object(), line);

    QLoggingCategory category("test.direct");
    const std::optional<MLServiceIODef> def =
        MLServiceInterface::parse_service_io_def(category, line, "TestNet", "input", "output");
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->input.image_size, QSize(edge, edge));
    // The numbers the parser gives for the names checked above: "image_rgb" becomes 2 and
    // "segmentation_result" becomes 3.
    EXPECT_EQ(def->input.image_type, 2);
    EXPECT_EQ(def->output.output_type, 3);
    EXPECT_EQ(server.accepted_count(), 1);
}

// Builds its own server because the fixture's is a segmentation one.
TEST(DirectServerKindTest, ShadowNetworkAnnouncesGeneratedMasksWithItsParametersAndSendsNoBoxes)
{
    DirectStandinServer server(direct_network_kind::shadow, edge);
    ASSERT_TRUE(server.listen());
    raw_client client(server.port());
    const QJsonObject line = client.next();
    EXPECT_EQ(line.value("output").toObject().value("output_type").toString(), QStringLiteral("generated_mask_result"));
    EXPECT_EQ(line.value("input").toObject().value("image_size").toArray(), (QJsonArray{edge, edge}));
    // The margins are the single-precision values as doubles, the worker's
    // own defaults.
    const QJsonObject expected = ml_test::expected_shadow_parameters(true);
    EXPECT_EQ(line.value("input").toObject().value("parameters").toObject(), expected);
    EXPECT_EQ(server.network_parameters(), expected);

    // Its result line holds the shadow and no subject boxes.
    client.socket.write(request_of(QString::fromLatin1(jpeg_of(edge).toBase64())));
    const QJsonObject queued = client.next();
    // Fatal, because with no answer at all both objects would be empty and the task comparison
    // below would match "" with "".
    ASSERT_EQ(queued.value("type").toString(), QStringLiteral("queued"));
    const QJsonObject result = client.next();
    EXPECT_EQ(result.value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value("task").toString(), queued.value("task").toString());
    // keys() returns the names sorted, so this exact list also proves that "precise_bb" and
    // "expanded_bb" are absent.
    EXPECT_EQ(result.keys(), (QStringList{"image", "task", "type"}));
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(result.value("image").toString().toLatin1()), "PNG").size(),
              QSize(edge, edge));
}

TEST_F(DirectServerTest, GoodImageIsQueuedAndItsResultIsAGreyPngWithBoxes)
{
    // Switched on before the client connects, so that the request is among the lines compared at
    // the end.
    server.set_recording(true);
    raw_client client(server.port());
    // Takes the "parameters" line off the socket; otherwise the next read would return it in place
    // of "queued".
    client.next();
    const QByteArray request = request_of(QString::fromLatin1(jpeg_of(edge).toBase64()));
    client.socket.write(request);

    const QJsonObject queued = client.next();
    EXPECT_EQ(queued.value("type").toString(), QStringLiteral("queued"));
    const QString task = queued.value("task").toString();
    // QUuid is null for text it cannot parse, so this checks the form of the task id.
    EXPECT_FALSE(QUuid(task).isNull()) << task.toStdString();
    EXPECT_EQ(queued.size(), 2);

    const QJsonObject result = client.next();
    EXPECT_EQ(result.value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value("task").toString(), task);
    const QByteArray png = QByteArray::fromBase64(result.value("image").toString().toLatin1());
    // Guards the fixed offsets below. A PNG starts with 8 signature bytes and a 4-byte chunk
    // length, which puts "IHDR" at 12; width and height fill 16 to 23, bit depth is at 24 and
    // colour type at 25. They are read from the raw bytes because a decoded QImage shows the
    // format Qt chose, not the one sent.
    ASSERT_GT(png.size(), 26);
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(int(png[24]), 8); // bit depth
    EXPECT_EQ(int(png[25]), 0); // colour type: grey
    const QImage mask = QImage::fromData(png, "PNG");
    ASSERT_EQ(mask.size(), QSize(edge, edge));
    EXPECT_EQ(qGray(mask.pixel(edge / 2, edge / 2)), 255);
    EXPECT_EQ(qGray(mask.pixel(0, 0)), 0);
    // Boxes are x1, y1, x2, y2 with the far edge excluded: 4 to 12 covers columns 4 to 11, 8
    // pixels. The expanded box is one pixel larger on each side.
    EXPECT_EQ(result.value("precise_bb").toArray(), (QJsonArray{4, 4, 12, 12}));
    EXPECT_EQ(result.value("expanded_bb").toArray(), (QJsonArray{3, 3, 13, 13}));
    // The mask's last subject column and row lie just before x2 and y2.
    EXPECT_EQ(qGray(mask.pixel(11, 11)), 255);
    EXPECT_EQ(qGray(mask.pixel(12, 12)), 0);

    // The recorded line keeps its newline, since request ends in one.
    EXPECT_EQ(server.received_lines(), QList<QByteArray>{request});
    EXPECT_EQ(server.queued_tasks(), QList<QString>{task});
}

// Runs all cases over one connection, so each also shows that the bad request before it did no
// harm.
TEST_F(DirectServerTest, EveryBadRequestGetsOneErrorLineAndTheConnectionStays)
{
    raw_client client(server.port());
    client.next();
    // Has the size the network takes, so the format is its one fault.
    const QByteArray png = ml_test::png_of(ml_test::grey_image(edge, edge, [](int, int) { return 7; }));

    struct bad_request {
        const char* what;
        QByteArray line;
        // Empty where the text ends in the JSON parser's own words; then just the fixed start is
        // compared.
        QString message;
    };
    // Each row breaks one rule and keeps the earlier ones: the array is valid JSON, "@@@@" is a
    // string but outside the Base64 alphabet, and the 32 x 32 image is a complete JPEG.
    const std::vector<bad_request> cases = {
        {"not JSON", "no json here\n", QString()},
        {"array", "[\"img\"]\n", QStringLiteral("Request is not a JSON object.")},
        {"no img", "{\"image\":\"QUJD\"}\n", QStringLiteral("Request has no image (\"img\").")},
        {"img not a string", request_of(5), QStringLiteral("Request has no image (\"img\").")},
        {"bad Base64", request_of("@@@@"), QStringLiteral("Image is not valid Base64.")},
        {"PNG", request_of(QString::fromLatin1(png.toBase64())), QStringLiteral("Image is not a JPEG that decodes.")},
        {"truncated JPEG", request_of(QString::fromLatin1(jpeg_of(edge).left(40).toBase64())),
         QStringLiteral("Image is not a JPEG that decodes.")},
        {"wrong size", request_of(QString::fromLatin1(jpeg_of(edge * 2).toBase64())),
         QStringLiteral("Image is 32 x 32; this network takes 16 x 16.")},
    };
    for (const bad_request& c : cases) {
        SCOPED_TRACE(c.what);
        client.socket.write(c.line);
        const QJsonObject answer = client.next();
        EXPECT_EQ(answer.value("type").toString(), QStringLiteral("error"));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answer.value("message").toString().startsWith("Request is not JSON: "));
        } else {
            EXPECT_EQ(answer.value("message").toString(), c.message);
        }
    }
    // Nothing more was sent for them, and a good image is still served.
    client.socket.write(request_of(QString::fromLatin1(jpeg_of(edge).toBase64())));
    // A surplus "error" line from the cases above would be read here in place of "queued".
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(DirectServerTest, OverlongLineGetsAnErrorAndTheConnectionCloses)
{
    raw_client client(server.port());
    client.next();
    // One byte over the bound and no newline, so the server has to answer on length alone, without
    // waiting for the line to end.
    client.socket.write(QByteArray(direct_ml_protocol::max_line_bytes + 1, 'x'));
    // Allows two minutes, as 64 MiB must pass through the socket first.
    const QJsonObject answer = client.next(120000);
    EXPECT_EQ(answer.value("type").toString(), QStringLiteral("error"));
    EXPECT_EQ(answer.value("message").toString(), QStringLiteral("Line exceeds 67108864 bytes."));
    EXPECT_TRUE(wait_for([&client] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(server.received_count(), 0);
}

TEST(DirectServerListenTest, OnlyLoopbackAddressesAndFreePorts)
{
    DirectStandinServer server;
    EXPECT_FALSE(server.listen(QHostAddress(QHostAddress::Any)));
    EXPECT_EQ(server.errorString(), QStringLiteral("0.0.0.0 is not a loopback address."));
    // The same object can still listen after a refused address.
    ASSERT_TRUE(server.listen());
    DirectStandinServer second;
    // The first server holds this port, so the second must fail and give a reason.
    EXPECT_FALSE(second.listen(QHostAddress(QHostAddress::LocalHost), server.port()));
    EXPECT_FALSE(second.errorString().isEmpty());
}

} // namespace
