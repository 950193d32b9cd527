// The cloud ML client's permissions and orders against the cloud stand-in on
// 127.0.0.1: the granted codes and what is skipped of a permissions answer,
// asking again, the requests of an order with their bodies, every way an
// order ends with its text, the code table, and the client's own guards
// (no token, TLS checks, cut log lines, answers for orders that have ended,
// nothing secret in the log).
#include "support/captured_messages.h"
#include "support/ml_images.h"

#include "../support/loopback_network.h"
#include "../support/self_signed_certificate.h"

#include "account/myolv_api.h"
#include "ml/velquor_ml_service.h"
#include "tools/ml_service/cloud_server.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using olv_standin::CloudStandinServer;
using olv_standin::scripted_answer;

const QString token = QStringLiteral("token-7f3a9c");
constexpr int edge = 64;

scripted_answer raw_answer(int status, const QByteArray& body)
{
    scripted_answer a;
    a.status = status;
    a.reason = status == 200 ? QByteArray("OK") : QByteArray("Scripted");
    a.body = body;
    return a;
}

// Makes the server drop the connection instead of replying, which the client sees as a network
// error rather than a service error.
scripted_answer closing()
{
    scripted_answer a;
    a.close_without_reply = true;
    return a;
}

// A body that is not a JSON object comes back as an empty object, so a comparison with the
// expected members fails instead of crashing.
QJsonObject body_of(const olv_standin::recorded_request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// What one order's handle did.
struct order_watch {
    // Null when no order was placed, and it turns null by itself if the handle is deleted
    // elsewhere, which keeps the delete in the destructor harmless.
    QPointer<MLServiceHandle> handle;
    int params = 0;
    int finished = 0;

    // The lambdas store the address of this watch, so a copy would not count anything. They end
    // with the handle, which the destructor deletes before the counters go away.
    explicit order_watch(MLServiceHandle* h) : handle(h)
    {
        if (h != nullptr) {
            // The two counters are plain totals rather than flags, so a signal sent twice shows up
            // as 2.
            QObject::connect(h, &MLServiceHandle::params_ready, [this](MLServiceHandle*) { ++params; });
            QObject::connect(h, &MLServiceHandle::finished, [this](MLServiceHandle*) { ++finished; });
        }
    }
    // The watch owns the handle. Keep it in scope as long as the test reads the handle's error,
    // result or definitions.
    ~order_watch() { delete handle.data(); }
};

// The fixture runs a real client against an HTTP server in the same process. Both need the event
// loop, so tests wait with wait_for or qWait and never block.
class VelquorOrders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A proxy set in the environment could otherwise catch the requests meant for the loopback
        // address.
        olv_test::clear_proxy_environment();
        // Settings outlive a single test, and one test below stores a license id. Without this
        // removal, the test that expects an empty license_id would depend on the order of
        // execution.
        QSettings().remove(QLatin1String(VelquorMLService::license_id_setting));
        cloud.set_token(token);
        ASSERT_TRUE(cloud.listen());
        account.reset(myolv_api::init(QString(), nullptr));
        account->set_auth_token(token);
        // The service gets only the URL. The token reaches it through the account client created
        // just before, which is why dropping that client later stops all requests.
        service = std::make_unique<VelquorMLService>(cloud.base_url() + QStringLiteral("/api/v1/"));
        QObject::connect(service.get(), &MLServiceInterface::statusChanged,
                         [this](MLServiceInterface::ServiceStatus s) { statuses.push_back(int(s)); });
        QObject::connect(service.get(), &MLServiceInterface::availableServicesUpdated, [this] { ++updates; });
    }

    // Resetting here destroys the service while the statuses and updates its lambdas write to
    // still exist. Left to the members' own destruction, those would go first, since they are
    // declared after it.
    void TearDown() override
    {
        service.reset();
        account.reset();
    }

    // Asks for the permissions and waits for the status that ends them.
    void refresh()
    {
        // Comparing with the earlier count lets a test refresh several times without clearing the
        // list. A failed ASSERT here leaves only this helper, so the calling test still runs on.
        const std::size_t before = statuses.size();
        service->refreshAvailableServices();
        ASSERT_TRUE(ml_test::wait_for([&] { return statuses.size() > before; }));
    }

    // A JPEG of the network's edge, as the task worker sends it.
    static QByteArray network_jpeg()
    {
        QImage image(edge, edge, QImage::Format_RGB888);
        image.fill(QColor(200, 200, 200));
        return ml_test::encoded_as(image, "JPEG");
    }

    // Places an order and takes it as far as it goes: the image is handed
    // over once the parameters are known. Returns when the order ended.
    void run_order(order_watch& order, task_info* info)
    {
        // An order that fails at create finishes without ever reporting parameters, so waiting for
        // params alone would run into the timeout. Either signal ends this wait.
        ASSERT_TRUE(ml_test::wait_for([&] { return order.finished > 0 || order.params > 0; }));
        // Only an order that is still open gets the image. Rows that fail at create skip this
        // step, and the ones that fail at submit or result pass through it.
        if (order.finished == 0) {
            service->submitOrderData(order.handle, network_jpeg());
            ASSERT_TRUE(ml_test::wait_for([&] { return order.finished > 0; }, 20000));
        }
        QTest::qWait(50); // a second finished would show now
        // Orders are keyed by the task record. The entry must be gone by now, because the table of
        // failures places one order after another for the same record.
        EXPECT_FALSE(service->orders.contains(info));
    }

    CloudStandinServer cloud{edge};
    std::unique_ptr<myolv_api> account;
    std::unique_ptr<VelquorMLService> service;
    std::vector<int> statuses;
    int updates = 0;
    // Its address is the key of the order in the service, so it has to outlive every order placed
    // for it.
    task_info info;
};

// Follows the grants from nothing known, through the full offer, to a reduced one. Each refresh
// replaces the earlier set as a whole.
TEST_F(VelquorOrders, PermissionsGrantTheOfferedCodesWithTheirDefinitions)
{
    EXPECT_FALSE(service->haveServiceIODef(enums::Generic_Background_Removal_SD));
    refresh();
    EXPECT_EQ(statuses, std::vector<int>{MLServiceInterface::Ready});
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(service->isConnected());
    // The expected sequence is that of the code table, not the alphabetical one of the JSON
    // members.
    const QList<enums::StableOrderCode> all = {
        enums::Car_BackgroundRemoval_Studio_SD, enums::Car_BackgroundRemoval_Studio_HD, enums::Car_ShadowGen,
        enums::Tavin_BackgroundRemoval,        enums::Generic_Background_Removal_SD,   enums::Generic_Background_Removal_HD,
        enums::Fashion_Background_Removal_SD,  enums::Fashion_Background_Removal_HD};
    EXPECT_EQ(service->availableServices(), all);
    // A definition is handed out only for a granted code, so the optional has to be checked before
    // it is read.
    const std::optional<MLServiceIODef> def = service->getServiceIODef(enums::Generic_Background_Removal_HD);
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->input.image_size, QSize(edge, edge));
    EXPECT_EQ(def->output.output_type_name, QStringLiteral("segmentation_result"));
    EXPECT_EQ(service->getServiceIODef(enums::Car_ShadowGen)->output.output_type_name,
              QStringLiteral("generated_mask_result"));

    ASSERT_EQ(cloud.request_count(), 1);
    const olv_standin::recorded_request request = cloud.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.target, QByteArray("/api/v1/order/permissions"));
    // The token travels in the JSON body even though the method is GET. Comparing the whole object
    // also rules out additional members.
    EXPECT_EQ(body_of(request), QJsonObject({{"myolv_token", token}}));

    // A second answer that lacks a code takes its grant away.
    cloud.set_grants({QStringLiteral("tavin_bgr"), QStringLiteral("car_shg")});
    refresh();
    // The grants were given with tavin_bgr first, yet Car_ShadowGen leads the list: the result
    // does not follow the order in which they were granted.
    EXPECT_EQ(service->availableServices(),
              (QList<enums::StableOrderCode>{enums::Car_ShadowGen, enums::Tavin_BackgroundRemoval}));
    EXPECT_FALSE(service->getServiceIODef(enums::Generic_Background_Removal_SD).has_value());
    EXPECT_EQ(updates, 2);
}

// One answer mixes a single usable entry with five faulty ones, each broken in a different way. A
// bad entry must not cost the good one its grant or turn the status to Unavailable.
TEST_F(VelquorOrders, PermissionEntriesThatCannotBeUsedAreWarnedAboutAndSkipped)
{
    const QByteArray good = R"({"input":{"image_type":"image_rgb","image_size":[64,64]},)"
                            R"("output":{"output_type":"generated_mask_result"}})";
    // mystery_bgr carries a complete definition, so only its unknown name rejects it.
    // fashion_bgr_hd has both objects but an image size of 64 by 32, which fails later, when the
    // definition itself is parsed.
    cloud.http().script("/api/v1/order/permissions",
                        raw_answer(200, R"({"ok":true,"permissions":{"car_shg":)" + good
                                            + R"(,"mystery_bgr":)" + good
                                            + R"(,"tavin_bgr":5,"generic_bgr_sd":{"input":{},"output":[1]})"
                                              R"(,"fashion_bgr_sd":{"output":{}})"
                                              R"(,"fashion_bgr_hd":{"input":{"image_type":"image_rgb","image_size":[64,32]},)"
                                              R"("output":{"output_type":"segmentation_result"}}}})"));
    std::vector<olv_test::captured_message> logged;
    {
        olv_test::message_capture capture;
        refresh();
        // The messages have to be taken while the capture exists; the vector outside the block
        // keeps them for the checks.
        logged = capture.take();
    }
    EXPECT_EQ(service->availableServices(), QList<enums::StableOrderCode>{enums::Car_ShadowGen});
    EXPECT_EQ(statuses, std::vector<int>{MLServiceInterface::Ready});

    // Matches type, category and text together and requires exactly one hit, so a warning logged
    // twice fails as well.
    const auto has = [&](QtMsgType type, const QString& text) {
        return std::count(logged.begin(), logged.end(), olv_test::captured_message{type, "ml.velquor", text}) == 1;
    };
    EXPECT_TRUE(has(QtWarningMsg, "Got permission for service name mystery_bgr with no stable order code. Ignoring."));
    // The numbers are QJsonValue types: 5 is Object and 2 is Double. The entry is the number 5,
    // and that value is logged on a line of its own, which the next check looks for.
    EXPECT_TRUE(has(QtWarningMsg, "Invalid permissions for tavin_bgr. Type should be 5 but is 2."));
    EXPECT_TRUE(has(QtInfoMsg, "5"));
    EXPECT_TRUE(has(QtInfoMsg, "Got permissions for car_shg (stable=Car_ShadowGen)."));
    // The empty input object passes this stage, because only the presence and the type of the two
    // members are tested. The array given as output is what stops the entry.
    EXPECT_TRUE(has(QtWarningMsg, "Invalid permissions for generic_bgr_sd. \"output\" is missing or not an object."));
    EXPECT_TRUE(has(QtInfoMsg, R"({"input":{},"output":[1]})"));
    EXPECT_TRUE(has(QtWarningMsg, "Invalid permissions for fashion_bgr_sd. \"input\" is missing or not an object."));
    EXPECT_TRUE(has(QtWarningMsg, "Failed to parse MLServiceIODef for fashion_bgr_hd. Ignoring."));
}

// Service errors of the 700 range are retried silently, while others end the refresh. Either way
// the caller hears exactly one status per refresh, however many requests it took.
TEST_F(VelquorOrders, PermissionsAreAskedAgainOnSevenHundredsAndFailOtherwise)
{
    // 750 with a delay, twice, then the grants.
    cloud.set_retry_delay(50);
    cloud.fail_next(QStringLiteral("order/permissions"), 750, 2);
    refresh();
    // Two failures with 750 and then the successful answer make three requests, but only one
    // Ready.
    EXPECT_EQ(cloud.request_count("order/permissions"), 3);
    EXPECT_EQ(statuses, std::vector<int>{MLServiceInterface::Ready});
    EXPECT_EQ(service->availableServices().size(), 8);

    // 750 without a delay: asked again after a second.
    cloud.clear_requests();
    cloud.set_retry_delay(-1);
    cloud.fail_next(QStringLiteral("order/permissions"), 750, 1);
    refresh();
    // One failure and one repeat. The default limit of wait_for has to be longer than the second
    // that passes between them.
    EXPECT_EQ(cloud.request_count("order/permissions"), 2);

    // 800, a closed connection and an answer that is no object: Unavailable,
    // with the grants kept.
    const QString url = cloud.base_url() + QStringLiteral("/api/v1/order/permissions");
    // Each row pairs a way to fail with the first warning it must log: an error reported by the
    // service, a failure of the network, and an answer of the wrong shape. The 2 is Qt's
    // RemoteHostClosedError.
    const struct {
        const char* name;
        std::function<void()> fault;
        QString warning;
    } rows[] = {
        {"service error 800", [&] { cloud.fail_next("order/permissions", 800, 1, "Account suspended"); },
         QStringLiteral("Request to %1 failed with service error: Account suspended (800).").arg(url)},
        {"closed without reply", [&] { cloud.http().script("/api/v1/order/permissions", closing()); },
         QStringLiteral("Request to %1 failed: Connection closed (2).").arg(url)},
        {"an array", [&] { cloud.http().script("/api/v1/order/permissions", raw_answer(200, "[]")); },
         QStringLiteral("Request to %1 failed with schema error: Response is not an object ().").arg(url)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A script left from the previous row would otherwise answer in place of this row's fault,
        // so it is removed first.
        cloud.http().unscript("/api/v1/order/permissions");
        row.fault();
        statuses.clear();
        std::vector<olv_test::captured_message> logged;
        {
            olv_test::message_capture capture;
            refresh();
            // Leaves time for a late second status, which the comparison with a single Unavailable
            // would then catch.
            QTest::qWait(50);
            logged = capture.take();
        }
        EXPECT_EQ(statuses, std::vector<int>{MLServiceInterface::Unavailable});
        ASSERT_FALSE(logged.empty());
        // Only the first message is fixed; further lines about the same failure may follow it.
        EXPECT_EQ(logged.front(), (olv_test::captured_message{QtWarningMsg, "ml.velquor", row.warning}));
        EXPECT_EQ(service->availableServices().size(), 8);
    }
}

// The row with a client has to come first, since the second one destroys the account object that
// the first still needs.
TEST_F(VelquorOrders, WithoutATokenNothingIsSentAndNoOrderIsPlaced)
{
    for (const bool with_client : {true, false}) {
        SCOPED_TRACE(with_client ? "nobody signed in" : "no account client");
        if (with_client) {
            account->set_auth_token(QString());
        } else {
            account.reset();
        }
        // Called directly instead of through refresh(), which would wait in vain: without a token
        // no status is sent at all.
        service->refreshAvailableServices();
        EXPECT_EQ(service->createNewOrder(enums::Generic_Background_Removal_SD, &info), nullptr);
        QTest::qWait(100);
        EXPECT_EQ(cloud.request_count(), 0);
        EXPECT_TRUE(statuses.empty());
        EXPECT_TRUE(service->orders.isEmpty());
    }
}

// Walks one order through create, submit and result, then checks the recorded requests. The
// handle's parameters arrive after create, and the image may be handed over only from then on.
TEST_F(VelquorOrders, AnOrderIsCreatedSubmittedAndFetchedWithItsBodies)
{
    // Has to be stored before the order is placed, because the order takes its license id over at
    // creation, as the check on its entry shows.
    QSettings().setValue(QLatin1String(VelquorMLService::license_id_setting), QStringLiteral("lic-0042"));
    order_watch order(service->createNewOrder(enums::Generic_Background_Removal_SD, &info));
    ASSERT_NE(order.handle, nullptr);
    EXPECT_EQ(statuses, std::vector<int>{MLServiceInterface::Busy});
    EXPECT_EQ(cloud.request_count(), 0); // not before the caller has the handle
    ASSERT_TRUE(service->orders.contains(&info));
    EXPECT_EQ(service->orders.value(&info).license_id, QStringLiteral("lic-0042"));

    ASSERT_TRUE(ml_test::wait_for([&] { return order.params > 0; }));
    EXPECT_EQ(order.handle->io_def.input.image_size, QSize(edge, edge));
    EXPECT_EQ(order.handle->io_def.input.image_type, 2);
    EXPECT_EQ(order.handle->io_def.output.output_type, 3);
    const QByteArray jpeg = network_jpeg();
    service->submitOrderData(order.handle, jpeg);
    ASSERT_TRUE(ml_test::wait_for([&] { return order.finished > 0; }, 20000));
    QTest::qWait(50);
    EXPECT_EQ(order.finished, 1);
    EXPECT_EQ(order.params, 1);
    EXPECT_TRUE(order.handle->ok);
    EXPECT_TRUE(order.handle->result.value("image").isString());
    EXPECT_EQ(order.handle->result.value("precise_bb").toArray().size(), 4);
    EXPECT_EQ(order.handle->result.value("expanded_bb").toArray().size(), 4);
    // One Busy when the order is placed and one Ready when it ends; the steps between them send no
    // status.
    EXPECT_EQ(statuses, (std::vector<int>{MLServiceInterface::Busy, MLServiceInterface::Ready}));
    EXPECT_TRUE(service->orders.isEmpty());
    EXPECT_TRUE(service->isConnected());

    const QList<olv_standin::recorded_request> requests = cloud.requests();
    // Asserted, not just expected, because the loop and the checks after it index these three
    // entries.
    ASSERT_EQ(requests.size(), 3);
    const QByteArray methods[] = {"POST", "POST", "GET"};
    const QByteArray targets[] = {"/api/v1/order/create", "/api/v1/order/submit", "/api/v1/order/result"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, methods[i]);
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].header("Content-Type"), QByteArray("application/json"));
        // The indented form, every member a text.
        EXPECT_TRUE(requests[i].body.contains("\n    \"")) << requests[i].body.left(200).constData();
        for (const QJsonValue& value : body_of(requests[i])) {
            EXPECT_TRUE(value.isString());
        }
    }
    // The whole object is compared, so a member added to the create request has to be added here
    // too.
    EXPECT_EQ(body_of(requests[0]), QJsonObject({{"myolv_token", token},
                                                 {"license_id", "lic-0042"},
                                                 {"order_code", "generic_bgr_sd"}}));
    const QString order_id = body_of(requests[1]).value("order_id").toString();
    // An id lost after create could be sent as an empty text in both later requests, and the
    // comparison at the end would still hold. This check rules that out.
    EXPECT_FALSE(order_id.isEmpty());
    // The image is the caller's JPEG in base64, byte for byte, without being encoded again.
    EXPECT_EQ(body_of(requests[1]).value("image").toString(), QString::fromLatin1(jpeg.toBase64()));
    // The result request names the order by its id alone and carries neither token nor license.
    EXPECT_EQ(body_of(requests[2]), QJsonObject({{"order_id", order_id}}));
}

// Every row breaks exactly one step and lets the earlier ones succeed. Whatever the step, the
// order has to finish once, with its own text and no result, and the service has to return to
// Ready.
TEST_F(VelquorOrders, EveryFailureEndsTheOrderOnceWithItsText)
{
    // All members are present with the right types, but the sides are unequal. That passes the
    // check of the envelope and fails in parsing, which has a text of its own.
    const QByteArray bad_size = R"({"ok":true,"order_id":"o-1","model_input_params":{"image_type":"image_rgb",)"
                                R"("image_size":[64,32]},"model_output_params":{"output_type":"segmentation_result"}})";
    // The path names the step that fails and drives the request counts below. The numbers in the
    // network texts are Qt's error codes: 2 for a closed connection, 203 for content not found,
    // 401 for an internal server error.
    const struct {
        const char* name;
        const char* path; // relative to /api/v1/
        std::function<void(CloudStandinServer&)> fault;
        const char* text;
        // Qt's HTTP layer itself sends a request once more when the
        // connection closes before any answer.
        int resent = 0;
    } rows[] = {
        {"create: HTTP 404", "order/create", [](auto& c) { c.http().script("/api/v1/order/create", raw_answer(404, "{}")); },
         "Network error 203 in order/create."},
        {"create: closed", "order/create", [](auto& c) { c.http().script("/api/v1/order/create", closing()); },
         "Network error 2 in order/create.", 1},
        {"create: no envelope", "order/create", [](auto& c) { c.http().script("/api/v1/order/create", raw_answer(200, "{}")); },
         "Invalid service response in order/create."},
        {"create: numeric order id", "order/create",
         [](auto& c) {
             // Nothing is missing here; the id is a number instead of a text. The empty
             // definitions are not reached, otherwise the text would be the one about network
             // parameters.
             c.http().script("/api/v1/order/create",
                             raw_answer(200, R"({"ok":true,"order_id":7,"model_input_params":{},"model_output_params":{}})"));
         },
         "Invalid service response in order/create."},
        {"create: no output definition", "order/create",
         [](auto& c) {
             // The counterpart with a proper id but without model_output_params, which counts as a
             // broken envelope, not as an unreadable definition.
             c.http().script("/api/v1/order/create",
                             raw_answer(200, R"({"ok":true,"order_id":"o","model_input_params":{}})"));
         },
         "Invalid service response in order/create."},
        {"create: refused 403", "order/create", [](auto& c) { c.fail_next("order/create", 403); },
         "Invalid service response in order/create."},
        {"create: unreadable definition", "order/create",
         [&](auto& c) { c.http().script("/api/v1/order/create", raw_answer(200, bad_size)); },
         "Failed to parse network parameters in order/create."},
        {"submit: HTTP 500", "order/submit", [](auto& c) { c.http().script("/api/v1/order/submit", raw_answer(500, "{}")); },
         "Network error 401 in order/submit."},
        {"submit: an array", "order/submit", [](auto& c) { c.http().script("/api/v1/order/submit", raw_answer(200, "[]")); },
         "Invalid service response in order/submit."},
        {"submit: busy 103", "order/submit", [](auto& c) { c.fail_next("order/submit", 103); },
         "Invalid service response in order/submit."},
        {"result: HTTP 404", "order/result", [](auto& c) { c.http().script("/api/v1/order/result", raw_answer(404, "{}")); },
         "Network error 203 in order/result."},
        {"result: no JSON", "order/result", [](auto& c) { c.http().script("/api/v1/order/result", raw_answer(200, "ok")); },
         "Invalid service response in order/result."},
        {"result: data not an object", "order/result",
         [](auto& c) { c.http().script("/api/v1/order/result", raw_answer(200, R"({"ok":true,"data":[]})")); },
         "Invalid service response in order/result."},
        {"result: busy 103", "order/result", [](auto& c) { c.fail_next("order/result", 103); },
         "Invalid service response in order/result."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* path : {"/api/v1/order/create", "/api/v1/order/submit", "/api/v1/order/result"}) {
            // Clears the scripts of all three steps, since the previous row may have scripted a
            // different one than this row does.
            cloud.http().unscript(path);
        }
        // The fault must be in place before the order is placed, as the create request leaves as
        // soon as the event loop runs.
        row.fault(cloud);
        statuses.clear();
        cloud.clear_requests();
        order_watch order(service->createNewOrder(enums::Generic_Background_Removal_HD, &info));
        ASSERT_NE(order.handle, nullptr);
        run_order(order, &info);
        EXPECT_EQ(order.finished, 1);
        EXPECT_FALSE(order.handle->ok);
        EXPECT_EQ(order.handle->error, QLatin1String(row.text));
        EXPECT_TRUE(order.handle->result.isEmpty());
        // A failed order does not make the service Unavailable; it is ready for the next one.
        EXPECT_EQ(statuses, (std::vector<int>{MLServiceInterface::Busy, MLServiceInterface::Ready}));
        // The failing request went once, and nothing follows it.
        QTest::qWait(100);
        // Two for the connection closed at create, which Qt repeats by itself, and one for all
        // other rows. The client adds no repeat of its own, not even for a 103 at submit or
        // result.
        const int sent = 1 + row.resent;
        EXPECT_EQ(cloud.request_count(QLatin1String(row.path)), sent);
        // Counts the steps that succeeded earlier. A failure at submit gives 1 + 1 = 2 requests in
        // total, one at result gives 2 + 1 = 3.
        const int before = QByteArray(row.path) == "order/create" ? 0 : QByteArray(row.path) == "order/submit" ? 1 : 2;
        EXPECT_EQ(cloud.request_count(), before + sent);
    }
}

// A 103 at create is tried again, unlike at submit and result, where it ends the order.
TEST_F(VelquorOrders, CreateIsAskedAgainOnBusyAndResultsAreAwaitedThroughNotReady)
{
    cloud.set_retry_delay(20);
    cloud.fail_next(QStringLiteral("order/create"), 103, 1);
    // Three rounds answer that the result is not ready and the fourth delivers it, hence the four
    // result requests expected below.
    cloud.set_result_rounds(3);
    std::vector<QString> events;
    order_watch order(service->createNewOrder(enums::Tavin_BackgroundRemoval, &info));
    // Connected after the order was placed, so the Busy status is already past and does not appear
    // among the events.
    QObject::connect(order.handle.data(), &MLServiceHandle::finished, [&](MLServiceHandle*) { events.push_back("finished"); });
    QObject::connect(service.get(), &MLServiceInterface::statusChanged,
                     [&](MLServiceInterface::ServiceStatus s) { events.push_back(QStringLiteral("status %1").arg(int(s))); });
    run_order(order, &info);
    EXPECT_EQ(order.finished, 1);
    EXPECT_TRUE(order.handle->ok);
    EXPECT_EQ(cloud.request_count("order/create"), 2);
    EXPECT_EQ(cloud.request_count("order/submit"), 1);
    EXPECT_EQ(cloud.request_count("order/result"), 4);
    // The handle reports its end before the service turns Ready, so whoever reacts to Ready finds
    // the previous order already finished.
    EXPECT_EQ(events, (std::vector<QString>{"finished", "status 1"}));
}

// The conversions are static and need no server, so this test does without the fixture.
TEST(VelquorCodes, TheTableReadsBothWaysAndExactly)
{
    const struct {
        const char* text;
        enums::StableOrderCode code;
    } rows[] = {
        {"car_bgr_indoor", enums::Car_BackgroundRemoval_Studio_SD},
        {"car_bgr_indoor_hd", enums::Car_BackgroundRemoval_Studio_HD},
        {"car_shg", enums::Car_ShadowGen},
        {"tavin_bgr", enums::Tavin_BackgroundRemoval},
        {"generic_bgr_sd", enums::Generic_Background_Removal_SD},
        {"generic_bgr_hd", enums::Generic_Background_Removal_HD},
        {"fashion_bgr_sd", enums::Fashion_Background_Removal_SD},
        {"fashion_bgr_hd", enums::Fashion_Background_Removal_HD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(VelquorMLService::StableOrderCode_to_velquor_order_code(row.code), QLatin1String(row.text));
        EXPECT_EQ(VelquorMLService::velquor_order_code_to_StableOrderCode(QLatin1String(row.text)),
                  std::optional<enums::StableOrderCode>(row.code));
    }
    // A code outside the table gives an empty text instead of a failure; the next test shows what
    // becomes of such an order.
    EXPECT_EQ(VelquorMLService::StableOrderCode_to_velquor_order_code(enums::StableOrderCode(9)), QString());
    // Different case, a trailing space, nothing at all and a mere prefix: the lookup neither
    // trims, folds case nor completes a name.
    for (const char* text : {"CAR_SHG", "car_shg ", "", "generic_bgr"}) {
        EXPECT_FALSE(VelquorMLService::velquor_order_code_to_StableOrderCode(QLatin1String(text)).has_value()) << text;
    }
}

// The client does not stop an unknown code itself. The request goes out, the service refuses it,
// and the order ends through the usual path after a single request.
TEST_F(VelquorOrders, AnOrderOfACodeOutsideTheTableIsSentWithAnEmptyCode)
{
    order_watch order(service->createNewOrder(enums::StableOrderCode(9), &info));
    run_order(order, &info);
    ASSERT_EQ(cloud.request_count(), 1);
    // Compares with a text value, so the member has to be present and empty; leaving it out would
    // give an undefined value and fail.
    EXPECT_EQ(body_of(cloud.requests().at(0)).value("order_code"), QJsonValue(QString()));
    EXPECT_EQ(body_of(cloud.requests().at(0)).value("license_id"), QJsonValue(QString())); // no setting
    EXPECT_EQ(order.handle->error, QStringLiteral("Invalid service response in order/create."));
}

// The certificate is signed by no known authority, so the TLS handshake has to fail for
// permissions and orders alike.
TEST_F(VelquorOrders, ASelfSignedServiceIsRefusedAtTheHandshake)
{
    QByteArray certificate;
    QByteArray key;
    QString error;
    ASSERT_TRUE(olv_test::make_self_signed_certificate(&certificate, &key, &error)) << error.toStdString();
    CloudStandinServer tls_cloud(edge);
    // TLS is switched on before the server starts to listen, so no connection can be taken without
    // it.
    ASSERT_TRUE(tls_cloud.use_tls(certificate, key, &error)) << error.toStdString();
    ASSERT_TRUE(tls_cloud.listen());
    VelquorMLService secure(tls_cloud.base_url() + QStringLiteral("/api/v1/"));
    std::vector<int> secure_statuses;
    QObject::connect(&secure, &MLServiceInterface::statusChanged,
                     [&](MLServiceInterface::ServiceStatus s) { secure_statuses.push_back(int(s)); });
    secure.refreshAvailableServices();
    ASSERT_TRUE(ml_test::wait_for([&] { return !secure_statuses.empty(); }));
    EXPECT_EQ(secure_statuses, std::vector<int>{MLServiceInterface::Unavailable});

    // Declared after the service, so the watch deletes its handle before that service is
    // destroyed.
    order_watch order(secure.createNewOrder(enums::Generic_Background_Removal_SD, &info));
    ASSERT_TRUE(ml_test::wait_for([&] { return order.finished > 0; }));
    // 6 is Qt's SslHandshakeFailedError, reported in the same form as other network errors.
    EXPECT_EQ(order.handle->error, QStringLiteral("Network error 6 in order/create."));
    // The connection ends before any HTTP is exchanged, so neither the token nor the order code
    // has left the client.
    EXPECT_EQ(tls_cloud.request_count(), 0);
}

TEST_F(VelquorOrders, LoggedAnswerBodiesAreCutWithTheirLength)
{
    // The limit is inclusive: 2048 bytes stay as they are, while 2049 are cut to 2048 and followed
    // by the full length.
    EXPECT_EQ(VelquorMLService::loggable_body(QByteArray(2048, 'a')), QByteArray(2048, 'a'));
    EXPECT_EQ(VelquorMLService::loggable_body(QByteArray(2049, 'a')), QByteArray(2048, 'a') + " ... (2049 bytes)");

    // The closing brace is left out on purpose: the answer is not valid JSON, so the order fails
    // and its body is logged. It has 23 + 5000 + 1 = 5024 bytes, well above the limit.
    const QByteArray body = "{\"ok\":true,\"order_id\":\"" + QByteArray(5000, 'Q') + "\"";
    cloud.http().script("/api/v1/order/create", raw_answer(200, body));
    std::vector<olv_test::captured_message> logged;
    {
        olv_test::message_capture capture;
        order_watch order(service->createNewOrder(enums::Generic_Background_Removal_SD, &info));
        run_order(order, &info);
        logged = capture.take();
    }
    // The line keeps the first 2048 bytes and gives 5024 as the length, that of the whole body and
    // not of the part shown.
    const QString expected = QStringLiteral("Response: '%1 ... (%2 bytes)'.")
                                 .arg(QString::fromLatin1(body.left(2048)))
                                 .arg(body.size());
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         olv_test::captured_message{QtWarningMsg, "ml.velquor", expected}),
              1);
}

TEST_F(VelquorOrders, AnswersForOrdersThatEndedAreIgnored)
{
    // The create answer is under way when the task is forgotten: it is never
    // taken, and the status goes back to Ready.
    cloud.set_answer_delay(300);
    {
        order_watch order(service->createNewOrder(enums::Generic_Background_Removal_SD, &info));
        ASSERT_TRUE(ml_test::wait_for([&] { return cloud.request_count("order/create") == 1; }));
        service->forgetOrder(&info);
        EXPECT_TRUE(service->orders.isEmpty());
        // Twice the answer delay, so the answer would have arrived by now if it were still taken.
        QTest::qWait(600);
        EXPECT_EQ(order.params, 0);
        EXPECT_EQ(order.finished, 0);
        EXPECT_EQ(statuses, (std::vector<int>{MLServiceInterface::Busy, MLServiceInterface::Ready}));
    }
    // An order forgotten and placed again for the same record before its
    // request went out: one request, for the new order only.
    cloud.set_answer_delay(0);
    cloud.clear_requests();
    // No event loop runs between these three statements, so the first order's request is still
    // pending when it is forgotten.
    order_watch first(service->createNewOrder(enums::Generic_Background_Removal_SD, &info));
    service->forgetOrder(&info);
    // Uses the same record as key, so the pending start of the first order must not mistake this
    // entry for its own.
    order_watch second(service->createNewOrder(enums::Fashion_Background_Removal_HD, &info));
    ASSERT_TRUE(ml_test::wait_for([&] { return second.params > 0; }));
    QTest::qWait(100);
    EXPECT_EQ(first.params, 0);
    ASSERT_EQ(cloud.request_count("order/create"), 1);
    EXPECT_EQ(body_of(cloud.requests().at(0)).value("order_code").toString(), QStringLiteral("fashion_bgr_hd"));
    // A handle of an ended order hands nothing over.
    service->submitOrderData(first.handle, network_jpeg());
    QTest::qWait(100);
    EXPECT_EQ(cloud.request_count("order/submit"), 0);
}

// Covers a refresh and a complete order in one capture, so the log lines of permissions, create,
// submit and result are all searched.
TEST_F(VelquorOrders, NoLogLineCarriesTheTokenOrAnImage)
{
    const QByteArray jpeg = network_jpeg();
    std::vector<olv_test::captured_message> logged;
    QString result_image;
    {
        olv_test::message_capture capture;
        refresh();
        order_watch order(service->createNewOrder(enums::Generic_Background_Removal_SD, &info));
        ASSERT_TRUE(ml_test::wait_for([&] { return order.params > 0; }));
        service->submitOrderData(order.handle, jpeg);
        ASSERT_TRUE(ml_test::wait_for([&] { return order.finished > 0; }, 20000));
        result_image = order.handle->result.value("image").toString();
        logged = capture.take();
    }
    // The search below uses the first 64 characters. An empty result would make it look for an
    // empty text, which every line contains.
    ASSERT_GT(result_image.size(), 64);
    ASSERT_FALSE(logged.empty()); // the permissions are logged
    // A prefix is enough, and it also finds an image that was cut short in the log, which a search
    // for the full text would miss.
    const QString sent_image = QString::fromLatin1(jpeg.toBase64()).left(64);
    for (const olv_test::captured_message& m : logged) {
        EXPECT_FALSE(m.text.contains(token)) << m.text.toStdString();
        EXPECT_FALSE(m.text.contains(sent_image)) << m.text.left(200).toStdString();
        EXPECT_FALSE(m.text.contains(result_image.left(64))) << m.text.left(200).toStdString();
    }
}

} // namespace
