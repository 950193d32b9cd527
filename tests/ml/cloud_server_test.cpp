// The cloud stand-in as a plain HTTP client sees it: the routes and their
// methods, the envelope of every answer, the token and grant checks, an order
// from creation to its result through the rounds of "not ready", the refusals
// of unknown orders and bad images, and the scripted service errors.
#include "support/ml_images.h"

#include "../support/loopback_network.h"

#include "tools/ml_service/cloud_server.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using olv_standin::CloudStandinServer;

// The server is built for this side length, so a 32 x 32 JPEG passes its size check and a 32 x 33
// one does not.
constexpr int edge = 32;

// The defaults stand for a request that did not finish in time: status 0 and an empty object, so
// the expectations of the caller fail on wrong values.
struct answer {
    int status = 0;
    QByteArray content_type;
    QJsonObject json;
};

class CloudStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        olv_test::clear_proxy_environment();
        // The token is set before listening, so no request can meet a server that still lacks it.
        cloud.set_token(QStringLiteral("tk"));
        ASSERT_TRUE(cloud.listen());
    }

    // Sends the body with whatever verb is given and waits up to 20 s for the end. An HTTP error
    // status is returned like any other, because the tests read the status and the envelope
    // themselves.
    answer call(const QByteArray& method, const QString& path, const QByteArray& body)
    {
        // The path is appended to the prefix as it stands; "../order/result" therefore names a
        // place outside /api/v1/.
        QNetworkRequest request(QUrl(cloud.base_url() + QStringLiteral("/api/v1/") + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // sendCustomRequest is used because the GET routes here take their token from a JSON body
        // too. The pointer owns the reply and deletes it on both ways out.
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
        answer a;
        if (!ml_test::wait_for([&] { return reply->isFinished(); }, 20000)) {
            return a;
        }
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // A body that is no JSON object gives an empty object here, so later lookups yield
        // defaults such as 0 or an empty string.
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        return a;
    }
    // The QByteArray overload stays separate so that a test can also send a body that is no
    // object, such as "[1]".
    answer call(const QByteArray& method, const QString& path, const QJsonObject& body)
    {
        return call(method, path, QJsonDocument(body).toJson());
    }

    // The colour is arbitrary; the tests vary only the size, to pass or fail the check of the
    // server.
    static QString jpeg_of(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(30, 90, 200));
        return QString::fromLatin1(ml_test::encoded_as(image, "JPEG").toBase64());
    }

    // A refused creation carries no "order_id" and comes back as an empty string, which is why
    // callers assert that the id is not empty before they use it.
    QString create(const QString& code)
    {
        const answer a = call("POST", "order/create", QJsonObject{{"myolv_token", "tk"}, {"license_id", ""}, {"order_code", code}});
        return a.json.value("order_id").toString();
    }

    // Declared before the network manager and so destroyed after it: the client side is gone
    // before the server goes.
    CloudStandinServer cloud{edge};
    QNetworkAccessManager network;
};

// The first permissions answer is kept and serves as the reference for the trickled one further
// down.
TEST_F(CloudStandin, AnswersItsFourRoutesWithAnEnvelopeAndEverythingElseWith404)
{
    const answer permissions = call("GET", "order/permissions", QJsonObject{{"myolv_token", "tk"}});
    EXPECT_EQ(permissions.status, 200);
    EXPECT_EQ(permissions.content_type, QByteArray("application/json"));
    EXPECT_EQ(permissions.json.value("ok"), QJsonValue(true));
    const QJsonObject granted = permissions.json.value("permissions").toObject();
    // QJsonObject returns its keys sorted, so the expected list must be in alphabetical order. No
    // grants were set, and all eight codes are listed.
    EXPECT_EQ(granted.keys(), QStringList({"car_bgr_indoor", "car_bgr_indoor_hd", "car_shg", "fashion_bgr_hd",
                                           "fashion_bgr_sd", "generic_bgr_hd", "generic_bgr_sd", "tavin_bgr"}));
    EXPECT_EQ(granted.value("tavin_bgr").toObject().value("input").toObject().value("image_size").toArray(),
              (QJsonArray{edge, edge}));
    EXPECT_EQ(granted.value("car_shg").toObject().value("output").toObject().value("output_type").toString(),
              QStringLiteral("generated_mask_result"));

    // The first three rows are served paths with the wrong verb, which answer 404 just like a path
    // that does not exist. The last row leaves the prefix.
    const struct {
        const char* method;
        const char* path;
    } not_served[] = {{"POST", "order/permissions"}, {"GET", "order/create"}, {"PUT", "order/submit"},
                      {"GET", "order/cancel"},       {"GET", "../order/result"}};
    for (const auto& row : not_served) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        // The body holds the valid token, so the 404 cannot be the doing of the token check.
        EXPECT_EQ(call(row.method, QLatin1String(row.path), QJsonObject{{"myolv_token", "tk"}}).status, 404);
    }

    // Bodies that are no object, and tokens that are not the one.
    const answer not_object = call("GET", "order/permissions", QByteArray("[1]"));
    // The HTTP status stays 200 for a refused request; the refusal itself is the message_id inside
    // the envelope.
    EXPECT_EQ(not_object.status, 200);
    EXPECT_EQ(not_object.json.value("message_id").toInt(), 400);
    // A wrong string, a number and a missing member all end in 401, apart from the 400 of a body
    // that is no object.
    for (const QJsonObject& body : {QJsonObject{{"myolv_token", "other"}}, QJsonObject{{"myolv_token", 7}}, QJsonObject{}}) {
        const answer refused = call("GET", "order/permissions", body);
        EXPECT_EQ(refused.json.value("ok"), QJsonValue(false));
        EXPECT_EQ(refused.json.value("message_id").toInt(), 401);
    }
    // A trickled answer arrives whole.
    cloud.set_trickle(4000);
    EXPECT_EQ(call("GET", "order/permissions", QJsonObject{{"myolv_token", "tk"}}).json.value("permissions"),
              permissions.json.value("permissions"));
    // Switched off again so that the remaining requests are not slowed.
    cloud.set_trickle(0);

    cloud.set_token(QString()); // any non-empty token
    EXPECT_EQ(call("GET", "order/permissions", QJsonObject{{"myolv_token", "x"}}).json.value("ok"), QJsonValue(true));
    EXPECT_EQ(call("GET", "order/permissions", QJsonObject{{"myolv_token", ""}}).json.value("message_id").toInt(), 401);
}

// One order is taken through its whole life, with the refusals placed in between to show that they
// do not end it.
TEST_F(CloudStandin, AnOrderGoesFromCreationThroughNotReadyToItsResult)
{
    // With only the sd code granted, the hd code, which the server knows, is refused with 403.
    cloud.set_grants({QStringLiteral("generic_bgr_sd")});
    // The first two result requests after an accepted image answer 701 and the third delivers.
    cloud.set_result_rounds(2);
    cloud.set_retry_delay(250);
    EXPECT_EQ(call("POST", "order/create", QJsonObject{{"myolv_token", "tk"}, {"license_id", ""}, {"order_code", "generic_bgr_hd"}})
                  .json.value("message_id")
                  .toInt(),
              403);
    const answer created =
        call("POST", "order/create", QJsonObject{{"myolv_token", "tk"}, {"license_id", "l"}, {"order_code", "generic_bgr_sd"}});
    const QString id = created.json.value("order_id").toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(created.json.value("model_input_params").toObject().value("image_type").toString(), "image_rgb");
    EXPECT_EQ(created.json.value("model_output_params").toObject().value("output_type").toString(), "segmentation_result");
    // The count is 1 although two creations were requested: the refused one left no order behind.
    EXPECT_EQ(cloud.open_orders(), 1);

    // Refusals: unknown order, an image that is not Base64 JPEG, one of the
    // wrong size.
    EXPECT_EQ(call("POST", "order/submit", QJsonObject{{"order_id", "nope"}, {"image", jpeg_of(edge, edge)}})
                  .json.value("message_id").toInt(), 404);
    EXPECT_EQ(call("POST", "order/submit", QJsonObject{{"order_id", id}, {"image", "%%%"}}).json.value("message_id").toInt(), 422);
    EXPECT_EQ(call("POST", "order/submit", QJsonObject{{"order_id", id}, {"image", jpeg_of(edge, edge + 1)}})
                  .json.value("message_id").toInt(), 422);
    // The refused images left the order open but without an image, hence 409 and not 404. This
    // request uses up none of the two rounds, since the loop below still sees both.
    EXPECT_EQ(call("GET", "order/result", QJsonObject{{"order_id", id}}).json.value("message_id").toInt(), 409);

    // The whole object is compared, so an additional member in the answer would fail the test.
    EXPECT_EQ(call("POST", "order/submit", QJsonObject{{"order_id", id}, {"image", jpeg_of(edge, edge)}}).json,
              QJsonObject({{"ok", true}}));
    for (int round = 0; round < 2; ++round) {
        const answer waiting = call("GET", "order/result", QJsonObject{{"order_id", id}});
        EXPECT_EQ(waiting.json, QJsonObject({{"ok", false}, {"message_id", 701}, {"message_text", "Result not ready"},
                                             {"retry_delay", 250}}));
    }
    const answer done = call("GET", "order/result", QJsonObject{{"order_id", id}});
    EXPECT_EQ(done.json.value("ok"), QJsonValue(true));
    const QJsonObject data = done.json.value("data").toObject();
    QImage mask;
    // The mask travels as Base64 text of a PNG, while the image went in as a JPEG.
    ASSERT_TRUE(mask.loadFromData(QByteArray::fromBase64(data.value("image").toString().toLatin1()), "PNG"));
    EXPECT_EQ(mask.size(), QSize(edge, edge));
    EXPECT_EQ(data.value("precise_bb").toArray().size(), 4);
    EXPECT_EQ(data.value("expanded_bb").toArray().size(), 4);
    // A delivered order is forgotten.
    EXPECT_EQ(cloud.open_orders(), 0);
    EXPECT_EQ(call("GET", "order/result", QJsonObject{{"order_id", id}}).json.value("message_id").toInt(), 404);
    // Refused requests count as well: one 409, two 701, one delivery and one 404 make 5.
    EXPECT_EQ(cloud.request_count(QStringLiteral("order/result")), 5);
}

// No rounds are set in this test, so the first result request already delivers.
TEST_F(CloudStandin, AShadowOrderGetsTheClassicalShadowWithoutBoxes)
{
    const QString id = create(QStringLiteral("car_shg"));
    ASSERT_FALSE(id.isEmpty());
    QImage canvas(edge, edge, QImage::Format_RGB888);
    canvas.fill(Qt::white);
    // A dark block 8 pixels wide and 16 high on white gives the shadow computation an object to
    // work on; a flat canvas would have none.
    for (int y = 8; y < 24; ++y) {
        for (int x = 12; x < 20; ++x) {
            canvas.setPixel(x, y, qRgb(40, 40, 40));
        }
    }
    EXPECT_EQ(call("POST", "order/submit",
                   QJsonObject{{"order_id", id}, {"image", QString::fromLatin1(ml_test::encoded_as(canvas, "JPEG").toBase64())}})
                  .json.value("ok"),
              QJsonValue(true));
    const QJsonObject data = call("GET", "order/result", QJsonObject{{"order_id", id}}).json.value("data").toObject();
    QImage shadow;
    ASSERT_TRUE(shadow.loadFromData(QByteArray::fromBase64(data.value("image").toString().toLatin1()), "PNG"));
    EXPECT_EQ(shadow.size(), QSize(edge, edge));
    // The box members must be absent altogether, not present as empty arrays.
    EXPECT_FALSE(data.contains("precise_bb"));
    EXPECT_FALSE(data.contains("expanded_bb"));
}

// Two sources of failure are covered: answers scripted per route, and a computation that throws.
TEST_F(CloudStandin, ScriptedServiceErrorsAndFailedComputationsAnswerAsTold)
{
    // Needed before the comparisons of whole objects below, which leave no room for a
    // "retry_delay" member.
    cloud.set_retry_delay(-1); // no delay in the answers
    // The script covers exactly two requests; the third creation, made by create() below,
    // succeeds.
    cloud.fail_next(QStringLiteral("order/create"), 103, 2, QStringLiteral("Busy"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call("POST", "order/create", QJsonObject{{"myolv_token", "tk"}, {"license_id", ""}, {"order_code", "tavin_bgr"}}).json,
                  QJsonObject({{"ok", false}, {"message_id", 103}, {"message_text", "Busy"}}));
    }
    // The exception does not show at submission, which still answers ok. It surfaces as message
    // 500 when the result is asked for.
    cloud.set_compute([](const QImage&, int) -> olv_standin::direct_result { throw std::runtime_error("no"); });
    const QString id = create(QStringLiteral("tavin_bgr"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(call("POST", "order/submit", QJsonObject{{"order_id", id}, {"image", jpeg_of(edge, edge)}}).json.value("ok"),
              QJsonValue(true));
    EXPECT_EQ(call("GET", "order/result", QJsonObject{{"order_id", id}}).json.value("message_id").toInt(), 500);
    // A failed order is forgotten in the same way as a delivered one.
    EXPECT_EQ(cloud.open_orders(), 0);

    // Without end: every permissions request answers 800.
    cloud.fail_next(QStringLiteral("order/permissions"), 800, -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("GET", "order/permissions", QJsonObject{{"myolv_token", "tk"}}).json.value("message_id").toInt(), 800);
    }
}

} // namespace
