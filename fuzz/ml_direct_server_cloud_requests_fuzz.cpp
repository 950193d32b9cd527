// The cloud stand-in's reading of a client's requests: the body goes to
// order/permissions and order/create; when an order was created, the body
// (with that order's identifier put in) goes to order/submit and then
// {"order_id"} to order/result. Every answer is HTTP 200 with a JSON object
// whose "ok" is a bool; an order is only ever created for a granted code.
//
// Input: the request body.
#include "tools/ml_service/cloud_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The network edge of the seeds.
constexpr int edge = 16;

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ml_direct_server_cloud_requests: %s\n", what);
    std::abort();
}

QJsonObject checked(const olv_standin::scripted_answer& answer)
{
    if (answer.status != 200) {
        fail("an answer that is not HTTP 200");
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(QLatin1String("ok")).isBool()) {
        fail("an answer without its envelope");
    }
    return document.object();
}

olv_standin::recorded_request request(const char* method, const char* route, const QByteArray& body)
{
    olv_standin::recorded_request r;
    r.method = method;
    r.target = QByteArray("/api/v1/") + route;
    r.body = body;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ml_direct_server_cloud_requests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (qInstallMessageHandler(&ignore_message), true);
    (void)quiet;

    olv_standin::CloudStandinServer cloud(edge);
    cloud.set_grants({QStringLiteral("generic_bgr_sd"), QStringLiteral("car_shg")});
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));

    checked(cloud.respond(request("GET", "order/permissions", body)));
    const QJsonObject created = checked(cloud.respond(request("POST", "order/create", body)));
    if (!created.value(QLatin1String("ok")).toBool()) {
        return 0;
    }
    const QString code = QJsonDocument::fromJson(body).object().value(QLatin1String("order_code")).toString();
    if (!cloud.grants().contains(code)) {
        fail("an order for a code not granted");
    }
    const QString id = created.value(QLatin1String("order_id")).toString();
    QJsonObject submit = QJsonDocument::fromJson(body).object();
    submit.insert(QStringLiteral("order_id"), id);
    checked(cloud.respond(request("POST", "order/submit", QJsonDocument(submit).toJson())));
    checked(cloud.respond(request("GET", "order/result", QJsonDocument(QJsonObject{{"order_id", id}}).toJson())));
    return 0;
}
