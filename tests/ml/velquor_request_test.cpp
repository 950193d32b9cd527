// The cloud ML client's request layer against the loopback HTTP server: what
// goes on the wire, which failures are retried and how often, the download
// watchdog, the size bound on answers, TLS checks that stay on, the
// ownership of a request's Reply and context, and the account token.
#include "support/velquor_test_service.h"

#include "../support/loopback_network.h"
#include "../support/self_signed_certificate.h"
#include "support/captured_messages.h"

#include "account/myolv_api.h"
#include "ml/velquor_ml_service.h"
#include "ml/velquor_request.h"
#include "tools/loopback_http/loopback_http_server.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

using ml_test::delivery_recorder;
using ml_test::test_velquor_service;
using olv_standin::scripted_answer;
using velquor::impl::Reply;
using velquor::impl::RequestContext;

// Sets status, reason and body and leaves the other fields at their defaults; a test that needs
// more, such as a Location header, adds it to the returned value before scripting it.
scripted_answer json_answer(int status, const QByteArray& reason, const QByteArray& body)
{
    scripted_answer a;
    a.status = status;
    a.reason = reason;
    a.body = body;
    return a;
}

// Releases a Reply the way its caller does.
struct reply_release {
    // deleteLater() only schedules the deletion, so the Reply and what depends on it go once the
    // event loop runs again. That is why TearDown has to process events before it can judge what
    // is left.
    void operator()(Reply* reply) const { reply->deleteLater(); }
};
using reply_ptr = std::unique_ptr<Reply, reply_release>;

// Gives each test its own listening server and a client pointed at it. Requests go through track()
// or start(), so that TearDown can check their lifetime. A reply_ptr local to a test is destroyed
// with the test body, before TearDown runs.
class VelquorRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        olv_test::clear_proxy_environment();
        // The service's address is built from the server's base_url(), so the server has to be
        // listening first. A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(server.listen());
        // No final "/": the client adds it.
        service = std::make_unique<test_velquor_service>(server.base_url() + QStringLiteral("/api/v1"));
    }

    // Every Reply and context of the test must be gone once the test has
    // released its Replies.
    void TearDown() override
    {
        // The service goes first and takes its network access manager, which is its child, with
        // it. Replies and contexts have no parent, so they have to disappear through their own
        // deferred deletion during the wait below.
        service.reset();
        // qWaitFor() runs the event loop, deferred deletions included, and returns as soon as the
        // condition holds. With nothing tracked, all_of is true at once and the wait costs no
        // time.
        const bool all_gone = QTest::qWaitFor(
            [this] { return std::all_of(tracked.begin(), tracked.end(), [](const auto& p) { return p.isNull(); }); },
            5000);
        EXPECT_TRUE(all_gone) << "a Reply or request context outlived its test";
    }

    // Call this right after a request is made, while the Reply still points to its context. A null
    // Reply passes through untracked, so the caller can still assert on it.
    Reply* track(Reply* reply)
    {
        if (reply != nullptr) {
            tracked.emplace_back(reply);
            tracked.emplace_back(reply->context);
        }
        return reply;
    }

    // A request built by hand, for bodies and content types that
    // make_request does not produce.
    Reply* start(QNetworkAccessManager::Operation operation, const QString& path, const QByteArray& body,
                 const QString& content_type)
    {
        // The context is created without a parent and handed over to the service. From then on it
        // lives and dies with its Reply, so it must not be deleted here.
        auto* context = new RequestContext();
        context->operation = operation;
        context->path = path;
        context->body = body;
        context->content_type = content_type;
        service->start_request_from_context(context);
        // The Reply is created by the service during the start, so context->reply can be read only
        // after that call.
        return track(context->reply);
    }

    // A request without retry limit whose every attempt the server closes
    // without reply; the test releases it.
    Reply* closed_without_limit()
    {
        // The script is keyed by the full path on the server, while make_request takes the path
        // relative to the base address: "order/result" below "/api/v1/" meets the script for
        // "/api/v1/order/result".
        scripted_answer closing;
        closing.close_without_reply = true;
        server.script("/api/v1/order/result", closing);
        // The final -1 asks for retries without limit. The 20000 ms interval is longer than the
        // tests wait, so the watchdog does not end an attempt before the closed connection does.
        return track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/result"),
                                           {{QStringLiteral("order_id"), QStringLiteral("1")}}, 20000, -1));
    }

    olv_standin::LoopbackHttpServer server;
    std::unique_ptr<test_velquor_service> service;
    // These pointers do not own anything; they turn null by themselves when their object is
    // destroyed, which is what TearDown polls for. QObject is the common base that lets Replies
    // and contexts share one list.
    std::vector<QPointer<QObject>> tracked;
};

TEST_F(VelquorRequests, TheBaseAddressGetsAFinalSlashAndNothingIsSentOnConstruction)
{
    EXPECT_EQ(service->base_url, server.base_url() + QStringLiteral("/api/v1/"));
    // An address that already ends in a slash must stay as it is, without a second one.
    EXPECT_EQ(test_velquor_service(QStringLiteral("https://ml.example.invalid/api/v1/")).base_url,
              QStringLiteral("https://ml.example.invalid/api/v1/"));
    ASSERT_NE(service->network, nullptr);
    // As a child of the service, the network access manager is destroyed together with it.
    EXPECT_EQ(service->network->parent(), service.get());
    // Runs the event loop for a moment, so that a connection begun or queued by the constructor
    // would have reached the server before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(server.connection_count(), 0);
    EXPECT_STREQ(c_ml_velquor().categoryName(), "ml.velquor");
}

TEST_F(VelquorRequests, APathWithOrWithoutALeadingSlashReachesTheSameUrlWithTheJsonHeadersAndBody)
{
    server.script("/api/v1/order/x", json_answer(200, "OK", R"({"ok":true})"));
    // The quotes inside the value have to be escaped in the JSON, so a body put together without
    // proper escaping would fail the byte comparison.
    const QJsonObject body{{QStringLiteral("myolv_token"), QStringLiteral("tok")},
                           {QStringLiteral("order_code"), QStringLiteral("code \"1\"")}};
    const QByteArray indented = QJsonDocument(body).toJson();
    // Makes sure that the expected text really is the indented form. Otherwise the byte comparison
    // below would not tell indented from compact output.
    ASSERT_TRUE(indented.contains('\n'));

    // Both spellings must end up at /api/v1/order/x; plainly joining "/api/v1/" and "/order/x"
    // would give a double slash.
    for (const char* path : {"order/x", "/order/x"}) {
        SCOPED_TRACE(path);
        // Drops the previous round's record, so that the count of 1 and index 0 below refer to
        // this round. The scripted answer stays in force.
        server.clear_requests();
        reply_ptr reply(
            track(service->make_request(QNetworkAccessManager::PostOperation, QLatin1String(path), body, -1, 0)));
        ASSERT_TRUE(reply);
        // Attached before the event loop runs again, so the delivery cannot slip past the
        // recorder.
        delivery_recorder recorder(reply.get());
        ASSERT_TRUE(recorder.wait_for(1));
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].error, QNetworkReply::NoError);
        EXPECT_EQ(recorder.deliveries[0].body, QByteArray(R"({"ok":true})"));

        ASSERT_EQ(server.request_count(), 1);
        const olv_standin::recorded_request request = server.requests()[0];
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.target, QByteArray("/api/v1/order/x"));
        EXPECT_EQ(request.body, indented); // byte for byte
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.header("User-Agent"), VelquorMLService::user_agent().toUtf8());
    }
    EXPECT_EQ(VelquorMLService::user_agent(), QStringLiteral("%1/%2 (%3)")
                                                  .arg(QCoreApplication::applicationName(),
                                                       QCoreApplication::applicationVersion(),
                                                       QSysInfo::prettyProductName()));
}

TEST_F(VelquorRequests, EachOperationGoesOutAsItsOwnRequestAndBodiesOnGetAndDeleteAsCustomRequests)
{
    server.set_default_answer(json_answer(200, "OK", R"({"ok":true})"));
    // The first three fields are the input. method is what the server must see on the wire, while
    // sent_as and verb are what the client's network reply must report, since a GET on the wire
    // may have been issued as a custom operation.
    struct row {
        QNetworkAccessManager::Operation operation;
        QByteArray body;
        QString content_type;
        const char* method;
        QNetworkAccessManager::Operation sent_as;
        const char* verb; // the custom verb, for custom requests
    };
    // The line breaks and spaces would be lost if the body were parsed and written again on its
    // way; it has to arrive unchanged.
    const QByteArray json = "{\n    \"order_id\": \"9\"\n}\n";
    const QString type = QStringLiteral("application/json");
    const std::vector<row> rows = {
        {QNetworkAccessManager::GetOperation, json, type, "GET", QNetworkAccessManager::CustomOperation, "GET"},
        {QNetworkAccessManager::GetOperation, {}, {}, "GET", QNetworkAccessManager::GetOperation, ""},
        {QNetworkAccessManager::DeleteOperation, json, type, "DELETE", QNetworkAccessManager::CustomOperation,
         "DELETE"},
        {QNetworkAccessManager::DeleteOperation, {}, {}, "DELETE", QNetworkAccessManager::DeleteOperation, ""},
        {QNetworkAccessManager::PutOperation, json, QStringLiteral("text/plain; charset=utf-8"), "PUT",
         QNetworkAccessManager::PutOperation, ""},
        {QNetworkAccessManager::HeadOperation, {}, {}, "HEAD", QNetworkAccessManager::HeadOperation, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.method + std::string(r.body.isEmpty() ? " without body" : " with body"));
        server.clear_requests();
        reply_ptr reply(start(r.operation, QStringLiteral("order/result"), r.body, r.content_type));
        delivery_recorder recorder(reply.get());
        ASSERT_TRUE(recorder.wait_for(1));
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].error, QNetworkReply::NoError);
        EXPECT_EQ(recorder.deliveries[0].operation, r.sent_as);
        EXPECT_EQ(recorder.deliveries[0].custom_verb, QByteArray(r.verb));

        ASSERT_EQ(server.request_count(), 1);
        const olv_standin::recorded_request request = server.requests()[0];
        EXPECT_EQ(request.method, QByteArray(r.method));
        EXPECT_EQ(request.target, QByteArray("/api/v1/order/result"));
        EXPECT_EQ(request.body, r.body);
        // Without a content type the header has to be absent, not just empty, so its presence is
        // checked apart from its value.
        EXPECT_EQ(request.has_header("Content-Type"), !r.content_type.isEmpty());
        if (!r.content_type.isEmpty()) {
            EXPECT_EQ(request.header("Content-Type"), r.content_type.toUtf8());
        }
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    }
    server.clear_requests();
    // make_request refuses an operation it does not support by returning null, so callers have to
    // check the result. The wait that follows shows that nothing went out either.
    EXPECT_EQ(service->make_request(QNetworkAccessManager::CustomOperation, QStringLiteral("x"), {}, -1, 0), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(server.request_count(), 0);
}

TEST(VelquorRetryDelay, GrowsFromAQuarterSecondToFiveSecondsUnlessTheServiceGaveADelay)
{
    // Running to 40 goes well past the point where the delay stops growing, which is at 24 tries.
    for (int tries = 0; tries <= 40; ++tries) {
        SCOPED_TRACE(tries);
        // Up to five tries the delay stays at 250 ms, then each further try adds 250 ms up to the
        // cap. For 6 tries this is 250 + 1 * 250 = 500, and for 24 tries 250 + 19 * 250 = 5000.
        const int expected = tries <= 5 ? 250 : std::min(250 + (tries - 5) * 250, 5000);
        EXPECT_EQ(velquor::impl::connection_retry_delay(tries, -1), expected);
        // Zero counts as "no delay given", just like -1. Any positive value tested here replaces
        // the computed delay, even 1 ms, with no lower bound applied.
        EXPECT_EQ(velquor::impl::connection_retry_delay(tries, 0), expected);
        EXPECT_EQ(velquor::impl::connection_retry_delay(tries, 2500), 2500);
        EXPECT_EQ(velquor::impl::connection_retry_delay(tries, 1), 1);
    }
    // Fixed numbers on both sides of the steps, so that the check does not rest on the formula in
    // the loop alone.
    EXPECT_EQ(velquor::impl::connection_retry_delay(6, -1), 500);
    EXPECT_EQ(velquor::impl::connection_retry_delay(23, -1), 4750);
    EXPECT_EQ(velquor::impl::connection_retry_delay(24, -1), 5000);
    // Multiplying a try count this large by 250 would overflow an int, so the result has to be
    // capped before such a product is formed.
    EXPECT_EQ(velquor::impl::connection_retry_delay(std::numeric_limits<int>::max(), -1), 5000);
}

TEST_F(VelquorRequests, ARefusedConnectionIsDeliveredOnceRetriesAreUsedUp)
{
    const quint16 closed = olv_test::closed_loopback_port();
    ASSERT_NE(closed, 0);
    // A service of its own, because the fixture's one points at a server that does answer.
    test_velquor_service refused(QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(closed));
    for (const int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        reply_ptr reply(track(refused.make_request(QNetworkAccessManager::PostOperation, QStringLiteral("order/create"),
                                                   {{QStringLiteral("k"), QStringLiteral("v")}}, 10000, retries)));
        // Watched through a QPointer, so that a context deleted too early shows up as null below
        // instead of being read after its end.
        const QPointer<RequestContext> context(reply->context);
        delivery_recorder recorder(reply.get());
        ASSERT_TRUE(recorder.wait_for(1));
        QTest::qWait(400); // more than a retry delay: nothing else comes
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].error, QNetworkReply::ConnectionRefusedError);
        ASSERT_FALSE(context.isNull());
        // tries counts failed attempts while retries counts down what is left. With 2 retries,
        // three attempts fail: tries ends at 3 and retries goes from 2 over 1 to 0. With 0 retries
        // the first failure is delivered and tries is 1.
        EXPECT_EQ(context->tries, retries + 1);
        EXPECT_EQ(context->retries, 0);
    }
}

TEST_F(VelquorRequests, AClosedConnectionIsRetriedAndThenDeliveredAsItIs)
{
    scripted_answer closing;
    closing.close_without_reply = true;
    server.script("/api/v1/order/submit", closing);
    reply_ptr reply(track(service->make_request(QNetworkAccessManager::PostOperation, QStringLiteral("order/submit"),
                                                {{QStringLiteral("image"), QStringLiteral("AAAA")}}, 10000, 1)));
    delivery_recorder recorder(reply.get());
    ASSERT_TRUE(recorder.wait_for(1));
    ASSERT_EQ(recorder.deliveries.size(), 1u);
    // Once the retry is spent, the caller gets Qt's own error for the last attempt, not a
    // substitute for it.
    EXPECT_EQ(recorder.deliveries[0].error, QNetworkReply::RemoteHostClosedError);
    // Qt itself may send a request once more on a connection closed without
    // answer; each of the two attempts reached the server.
    EXPECT_GE(server.request_count(), 2);
    // One first attempt and one retry. This counter is exact where the server's count is not,
    // because it leaves out requests that Qt repeats on its own.
    EXPECT_EQ(reply->context->tries, 2);
}

TEST_F(VelquorRequests, HttpErrorStatusesAndRedirectsAreDeliveredAtOnceWithoutRetry)
{
    struct row {
        int status;
        const char* reason;
        QNetworkReply::NetworkError error;
    };
    const std::vector<row> rows = {
        // A redirect is not followed: the one request is the one that was sent.
        {302, "Found", QNetworkReply::NoError},
        {404, "Not Found", QNetworkReply::ContentNotFoundError},
        {403, "Forbidden", QNetworkReply::ContentAccessDenied},
        {500, "Internal Server Error", QNetworkReply::InternalServerError},
        {503, "Service Unavailable", QNetworkReply::ServiceUnavailableError},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        server.clear_requests();
        scripted_answer answer = json_answer(r.status, r.reason, R"({"ok":false})");
        // Every row carries the header, though it matters for the 302. Were the redirect followed,
        // a second request to /elsewhere would break the count of 1 below.
        answer.headers = {{"Location", (server.base_url() + QStringLiteral("/elsewhere")).toUtf8()}};
        server.script("/api/v1/order/permissions", answer);
        reply_ptr reply(
            track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/permissions"),
                                        {{QStringLiteral("myolv_token"), QStringLiteral("t")}}, 10000, 3)));
        delivery_recorder recorder(reply.get());
        ASSERT_TRUE(recorder.wait_for(1));
        // Longer than the first retry delay of 250 ms, so a retry scheduled in spite of the answer
        // would reach the server before the counts are checked.
        QTest::qWait(400);
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].error, r.error);
        EXPECT_EQ(recorder.deliveries[0].status, r.status);
        EXPECT_EQ(recorder.deliveries[0].body, QByteArray(R"({"ok":false})"));
        EXPECT_EQ(server.request_count(), 1);
        // An HTTP status means that the server was reached, so it does not count as a connection
        // failure: tries stays 0 and the 3 retries remain unused.
        EXPECT_EQ(reply->context->tries, 0);
        EXPECT_EQ(reply->context->retries, 3);
    }
}

TEST_F(VelquorRequests, ReleasingTheReplyDropsTheScheduledRetry)
{
    // A plain pointer, since the test releases the Reply itself from inside a handler; a reply_ptr
    // would release it a second time at the end of the test.
    Reply* reply = closed_without_limit();
    // A short delay, so that a retry that survived would be seen.
    reply->retry_delay = 200;
    const QPointer<Reply> watched_reply(reply);
    const QPointer<RequestContext> context(reply->context);
    // Taken now because the context's network_reply may change with later attempts, and the test
    // has to follow the first one to its end.
    const QPointer<QNetworkReply> first_attempt(context->network_reply.data());
    ASSERT_FALSE(first_attempt.isNull());
    delivery_recorder recorder(reply);
    // Connected after the service's own handler: the retry is scheduled by
    // the time this runs.
    // (Qt has finished with the attempt by then, including a request it may
    // have sent once more itself.)
    int seen_tries = -1;
    int seen_requests = -1;
    // Qt calls slots in the order they were connected, so the service has already counted the
    // failure when this runs. Releasing the Reply here hits the gap between scheduling the retry
    // and sending it.
    QObject::connect(first_attempt.data(), &QNetworkReply::finished, [&] {
        seen_tries = context->tries;
        seen_requests = server.request_count();
        reply->deleteLater();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched_reply.isNull(); }, 15000));
    EXPECT_EQ(seen_tries, 1);
    EXPECT_GE(seen_requests, 1);
    // The context and the finished network reply have to follow the Reply, each through a deferred
    // deletion, so the event loop must run before they are gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return context.isNull() && first_attempt.isNull(); }, 5000));
    QTest::qWait(1000); // five retry delays
    // The count is compared with the one taken at the release, not with 1, because Qt may have
    // repeated the first request itself.
    EXPECT_EQ(server.request_count(), seen_requests);
    // The failure was answered with a retry, and the retry was dropped, so the caller must not
    // have been told anything.
    EXPECT_TRUE(recorder.deliveries.empty());
}

TEST_F(VelquorRequests, WithoutRetryLimitConnectionFailuresAreRetriedUntilTheReplyIsReleased)
{
    Reply* reply = closed_without_limit();
    const QPointer<Reply> watched_reply(reply);
    delivery_recorder recorder(reply);
    // Released as the fourth attempt arrives, while it is still in flight.
    QObject::connect(&server, &olv_standin::LoopbackHttpServer::request_received, reply, [reply](int index) {
        // The index counts from 0, so 3 is the fourth request. Passing the Reply as context object
        // of the connection also ends the connection when the Reply is destroyed.
        if (index == 3) {
            reply->deleteLater();
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched_reply.isNull(); }, 15000));
    // Once the last attempt has settled, four retry delays pass without a
    // request.
    QTest::qWait(300);
    // Taken after a pause, so that requests already under way at the release are included; from
    // here on the number must not change.
    const int settled = server.request_count();
    EXPECT_GE(settled, 4);
    QTest::qWait(1000);
    EXPECT_EQ(server.request_count(), settled);
    EXPECT_TRUE(recorder.deliveries.empty());
}

TEST_F(VelquorRequests, ARestartWaitsForTheRepliesDelayAndDeliversThroughTheSameReply)
{
    server.script("/api/v1/order/result", json_answer(200, "OK", R"({"ok":false,"message_id":701})"));
    reply_ptr reply(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/result"),
                                                {{QStringLiteral("order_id"), QStringLiteral("1")}}, 20000, 0)));
    delivery_recorder recorder(reply.get());
    ASSERT_TRUE(recorder.wait_for(1));
    // Kept so that the restart can be shown to release the network reply of the finished attempt
    // rather than leave it behind.
    QPointer<QNetworkReply> first(reply->context->network_reply.data());

    reply->retry_delay = 100;
    // The request was made without retries. The context can be changed between attempts, and -1
    // lifts the limit for the restarted one.
    reply->context->retries = -1;
    // The recorder stays connected to the same Reply, so the second answer arrives as its second
    // delivery. Path and body come from the context, which is why both requests carry the same
    // body.
    service->start_request_from_reply_context(reply.get());
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.deliveries.size(), 2u);
    EXPECT_EQ(server.request_count(), 2);
    EXPECT_EQ(server.requests()[1].body, server.requests()[0].body);
    EXPECT_TRUE(first.isNull()); // the earlier attempt's network reply is gone

    // A Reply whose context is gone restarts nothing.
    Reply orphan(nullptr);
    service->start_request_from_reply_context(&orphan);
    // A null Reply is accepted as well. The test passes if both calls return, since there is
    // nothing further to observe.
    service->start_request_from_reply_context(nullptr);
}

TEST(VelquorWatchdog, RestartsOnlyAboveTheMinimumSpeedAndAtMostOncePerHalfInterval)
{
    // Times and the interval are in milliseconds. Two conditions must hold for a restart: the
    // average speed since the start lies above the minimum, and at least half an interval has
    // passed since the last restart.
    struct row {
        qulonglong bytes;
        qint64 since_start;
        qint64 since_restart;
        int timeout;
        bool restart;
    };
    const int kib = 1024;
    // Against a minimum of 10 KiB/s, 10240 bytes in 1000 ms are not enough and 10241 are. For an
    // interval of 1001 ms the half is 500, so 500 ms since the last restart suffice and 499 do
    // not. Rows with a start time of 0 check that no elapsed time is handled too.
    const std::vector<row> rows = {
        {0, 2000, 2000, 1000, false},              // nothing received yet
        {5 * kib, 1000, 1000, 1000, false},        // 5 KiB/s: below
        {10 * kib, 1000, 1000, 1000, false},       // exactly the minimum is not above it
        {10 * kib + 1, 1000, 1000, 1000, true},    // just above
        {50 * kib, 1000, 500, 1000, true},         // half the interval has passed
        {50 * kib, 1000, 499, 1000, false},        // not yet
        {50 * kib, 1000, 500, 1001, true},         // half of an odd interval rounds down
        {50 * kib, 1000, 499, 1001, false},
        {20 * kib, 2000, 2000, 1000, false},       // 10 KiB/s on average
        {100 * kib, 0, 0, 0, true},                // an interval of 0 restarts on every sample
        {100 * kib, 0, 10, 1000, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bytes << " bytes, " << r.since_start << " ms, " << r.since_restart
                                        << " ms since restart, interval " << r.timeout);
        EXPECT_EQ(olv::reply_timeout::restart_due(r.bytes, r.since_start, r.since_restart, r.timeout, 10), r.restart);
    }
    // 2 KiB in one second lie above a minimum of 1 but not above 2, which shows that the last
    // argument counts in KiB per second.
    EXPECT_TRUE(olv::reply_timeout::restart_due(2 * kib, 1000, 1000, 1000, 1));
    EXPECT_FALSE(olv::reply_timeout::restart_due(2 * kib, 1000, 1000, 1000, 2));
}

TEST_F(VelquorRequests, ASlowTrickleIsAbortedByTheWatchdogAndAFastOneIsNot)
{
    scripted_answer slow;
    slow.body = QByteArray(64 * 1024, 'x');
    // At 1 KiB/s the 64 KiB would take about 64 seconds, far beyond the wait of 20 seconds, so a
    // delivery within that time has to come from the abort.
    slow.trickle_bytes_per_second = 1024;
    server.script("/api/v1/slow", slow);
    reply_ptr slow_reply(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("slow"),
                                                     {{QStringLiteral("order_id"), QStringLiteral("1")}}, 700, 0)));
    // The watchdog is a child of the network reply, so every attempt has its own and it goes when
    // that network reply is deleted.
    ASSERT_NE(slow_reply->context->network_reply->findChild<olv::reply_timeout*>(), nullptr);
    delivery_recorder slow_recorder(slow_reply.get());
    ASSERT_TRUE(slow_recorder.wait_for(1, 20000));
    ASSERT_EQ(slow_recorder.deliveries.size(), 1u);
    EXPECT_EQ(slow_recorder.deliveries[0].error, QNetworkReply::OperationCanceledError);
    // The size bound aborts a transfer too; this flag lets the caller tell the two apart.
    EXPECT_FALSE(slow_recorder.deliveries[0].too_large);
    EXPECT_EQ(server.request_count(), 1);

    // Five times the minimum speed over more than two intervals.
    scripted_answer fast;
    fast.body = QByteArray(80 * 1024, 'y');
    // 80 KiB at 50 KiB/s take about 1.6 seconds, while the interval is 600 ms. The answer can
    // arrive whole only if the watchdog is restarted on the way.
    fast.trickle_bytes_per_second = 50 * 1024;
    server.script("/api/v1/fast", fast);
    reply_ptr fast_reply(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("fast"),
                                                     {{QStringLiteral("order_id"), QStringLiteral("2")}}, 600, 0)));
    delivery_recorder fast_recorder(fast_reply.get());
    ASSERT_TRUE(fast_recorder.wait_for(1, 20000));
    ASSERT_EQ(fast_recorder.deliveries.size(), 1u);
    EXPECT_EQ(fast_recorder.deliveries[0].error, QNetworkReply::NoError);
    EXPECT_EQ(fast_recorder.deliveries[0].body, fast.body);

    // Without an interval there is no watchdog.
    reply_ptr unwatched(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("fast"),
                                                    {{QStringLiteral("order_id"), QStringLiteral("3")}}, -1, 0)));
    EXPECT_EQ(unwatched->context->network_reply->findChild<olv::reply_timeout*>(), nullptr);
}

TEST_F(VelquorRequests, AnAnswerAboveTheSizeBoundIsAbortedAndDeliveredWithoutRetry)
{
    // Installed before the request is made, so that the warning written during the transfer is
    // captured.
    olv_test::message_capture capture;
    // The answer of a little over 1 MiB is about sixteen times this bound, so the bound is passed
    // long before the body is complete.
    service->max_reply_bytes = 64 * 1024;
    scripted_answer large;
    large.body = "{\"data\":\"" + QByteArray(1024 * 1024, 'z') + "\"}";
    server.script("/api/v1/order/result", large);
    const QString token = QStringLiteral("secret-token-4711");
    reply_ptr reply(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/result"),
                                                {{QStringLiteral("myolv_token"), token}}, 20000, 2)));
    delivery_recorder recorder(reply.get());
    ASSERT_TRUE(recorder.wait_for(1));
    QTest::qWait(400);
    ASSERT_EQ(recorder.deliveries.size(), 1u);
    EXPECT_TRUE(recorder.deliveries[0].too_large);
    EXPECT_NE(recorder.deliveries[0].error, QNetworkReply::NoError);
    EXPECT_LT(recorder.deliveries[0].body.size(), large.body.size());
    EXPECT_EQ(server.request_count(), 1);
    // The abort is not counted as a connection failure: both retries are still there, because
    // asking again would bring the same oversized answer.
    EXPECT_EQ(reply->context->tries, 0);
    EXPECT_EQ(reply->context->retries, 2);

    // The bound was logged, with the address and without the token.
    const auto messages = olv_test::message_capture::take();
    bool logged = false;
    for (const auto& m : messages) {
        // Checked for each captured message whatever its category, since the token must not reach
        // the log by another route either.
        EXPECT_FALSE(m.text.contains(token)) << m.text.toStdString();
        logged = logged || (m.category == QLatin1String("ml.velquor") && m.type == QtWarningMsg
                            && m.text.contains(QLatin1String("/api/v1/order/result")));
    }
    EXPECT_TRUE(logged);

    // Below the bound the same answer arrives whole.
    service->max_reply_bytes = VelquorMLService::default_max_reply_bytes;
    EXPECT_EQ(VelquorMLService::default_max_reply_bytes, qint64(256) * 1024 * 1024);
    reply_ptr whole(track(service->make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/result"),
                                                {{QStringLiteral("myolv_token"), token}}, 20000, 2)));
    delivery_recorder whole_recorder(whole.get());
    ASSERT_TRUE(whole_recorder.wait_for(1));
    EXPECT_EQ(whole_recorder.deliveries[0].error, QNetworkReply::NoError);
    EXPECT_EQ(whole_recorder.deliveries[0].body, large.body);
}

TEST_F(VelquorRequests, ASelfSignedCertificateFailsTheAttemptBeforeTheBodyIsSent)
{
    QByteArray certificate;
    QByteArray key;
    QString error;
    ASSERT_TRUE(olv_test::make_self_signed_certificate(&certificate, &key, &error)) << error.toStdString();
    // The fixture's server speaks plain HTTP, so this test runs its own with the certificate made
    // above.
    olv_standin::LoopbackHttpServer tls_server;
    ASSERT_TRUE(tls_server.use_tls(certificate, key, &error)) << error.toStdString();
    ASSERT_TRUE(tls_server.listen());
    tls_server.set_default_answer(json_answer(200, "OK", R"({"ok":true})"));
    // Guards the test itself: over plain HTTP there would be no handshake, and the checks below
    // would prove nothing about certificates.
    ASSERT_TRUE(tls_server.base_url().startsWith(QLatin1String("https://127.0.0.1:")));

    test_velquor_service secure(tls_server.base_url() + QStringLiteral("/api/v1/"));
    reply_ptr reply(
        track(secure.make_request(QNetworkAccessManager::PostOperation, QStringLiteral("order/create"),
                                  {{QStringLiteral("myolv_token"), QStringLiteral("tls-token")}}, 10000, 2)));
    delivery_recorder recorder(reply.get());
    ASSERT_TRUE(recorder.wait_for(1));
    QTest::qWait(400);
    ASSERT_EQ(recorder.deliveries.size(), 1u);
    // No authority known to the client has signed this certificate, so verification fails and the
    // handshake ends with this error.
    EXPECT_EQ(recorder.deliveries[0].error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(tls_server.connection_count(), 1); // reached, and not tried again
    // The token travels in the body, so no request on the server's side means that it did not
    // leave the client.
    EXPECT_EQ(tls_server.request_count(), 0);
    // A failed handshake is not treated as a connection failure: with 2 retries allowed, none was
    // used.
    EXPECT_EQ(reply->context->tries, 0);
}

TEST_F(VelquorRequests, TheReplyAndItsContextClearEachOtherWhenEitherGoes)
{
    server.set_default_answer(json_answer(200, "OK", R"({"ok":true})"));
    {
        // Releasing the Reply schedules its context for deletion.
        auto* reply =
            track(service->make_request(QNetworkAccessManager::PostOperation, QStringLiteral("a"), {}, 1000, 0));
        const QPointer<RequestContext> context(reply->context);
        EXPECT_EQ(context->reply, reply);
        // Neither object has a Qt parent, so no object tree cleans them up; they depend on the two
        // pointers to each other.
        EXPECT_EQ(context->parent(), nullptr);
        EXPECT_EQ(reply->parent(), nullptr);
        const QPointer<QObject> guard(context->attempt_guard);
        EXPECT_EQ(guard->parent(), context.data());
        // Deleted directly instead of through deleteLater(), so that the state in between can be
        // seen: the Reply is gone, and the context still exists with its pointer cleared.
        delete reply;
        ASSERT_FALSE(context.isNull());
        EXPECT_EQ(context->reply, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return context.isNull(); }, 5000));
        // The guard is a child of the context, so it is destroyed along with it and anything tied
        // to the attempt through it ends too.
        EXPECT_TRUE(guard.isNull());
    }
    {
        // A context that goes first clears its Reply's pointer and schedules
        // its live network reply for deletion.
        Reply* reply = start(QNetworkAccessManager::GetOperation, QStringLiteral("b"), {}, {});
        const QPointer<QNetworkReply> raw(reply->context->network_reply.data());
        ASSERT_FALSE(raw.isNull());
        // Done while the request is still in flight, because the event loop has not run since the
        // start.
        delete reply->context;
        EXPECT_EQ(reply->context, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return raw.isNull(); }, 5000));
        // A Reply that has lost its context must still be deletable; its cleared pointer keeps it
        // from touching the context again.
        delete reply;
    }
}

TEST(VelquorToken, ComesFromTheAccountClientWhenThereIsOne)
{
    test_velquor_service service(QStringLiteral("https://ml.example.invalid/api/v1/"));
    // The rest makes sense only if no account client is left over from another test in the same
    // process.
    ASSERT_TRUE(myolv_api::instance().isNull());
    // No account client gives an empty optional, while a client with nobody signed in gives an
    // empty string; callers have to tell the two apart.
    EXPECT_FALSE(service.get_myolv_token().has_value());

    std::unique_ptr<myolv_api> client(myolv_api::init(QString(), nullptr));
    ASSERT_EQ(myolv_api::instance().data(), client.get());
    ASSERT_TRUE(service.get_myolv_token().has_value());
    EXPECT_TRUE(service.get_myolv_token()->isEmpty()); // nobody signed in
    client->set_auth_token(QStringLiteral("token-1"));
    // The service asks the account client on each call instead of keeping a copy, so a changed
    // token shows up at once.
    EXPECT_EQ(service.get_myolv_token(), std::optional<QString>(QStringLiteral("token-1")));
    client->set_auth_token(QStringLiteral("token-2")); // replaced in place
    EXPECT_EQ(service.get_myolv_token(), std::optional<QString>(QStringLiteral("token-2")));
    // Destroying the client clears the instance pointer, so the service falls back to "no token"
    // instead of reaching a dead object.
    client.reset();
    EXPECT_FALSE(service.get_myolv_token().has_value());
}

} // namespace
