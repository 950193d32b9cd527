// The account service's stand-in: scripts read from JSON (what its program
// serves), malformed scripts refused whole, and requests it cannot read
// answered with an error without being recorded.
#include "support/account_test_support.h"

#include "account/myolv_api.h"
#include "tools/account_standin/account_standin.h"

#include <QJsonDocument>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

namespace {

QJsonObject object_of(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

class AccountStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        account_test::clear_proxy_environment();
        ASSERT_TRUE(standin.listen());
        client = std::make_unique<myolv_api>(standin.base_url());
    }

    // Sends one GET and returns once it is done. The wait is checked with EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    api_result* get(const char* path)
    {
        api_result* result = client->api_get(standin.base_url() + QLatin1String(path), QString(), 10000, 0);
        account_test::done_counter done(result);
        EXPECT_TRUE(done.wait());
        return result;
    }

    // Declared before the client, so the client is destroyed while the server still exists.
    olv_standin::account_standin standin;
    std::unique_ptr<myolv_api> client;
};

TEST_F(AccountStandin, AnswersFromAJsonScriptByTargetThenPathThenDefault)
{
    QString error;
    // A body may be a JSON value or a string that holds JSON text ("/a"); the client reads both as
    // JSON.
    ASSERT_TRUE(standin.load_script(object_of(R"({
        "/a?x=1": {"status": 200, "body": {"which": "exact"}},
        "/a": {"status": 404, "reason": "Nope", "body": "{\"which\":\"path\"}"},
        "/h": {"headers": {"X-OLV-Disabled": "Yes"}, "body": []},
        "*": {"status": 400, "reason": "Bad Request", "body": {"which": "default"}}
    })"), &error)) << error.toStdString();

    api_result* exact = get("/a?x=1");
    EXPECT_EQ(exact->http_status, 200);
    EXPECT_EQ(exact->json.object().value("which").toString(), QStringLiteral("exact"));
    // "/a?y=2" has no entry of its own, so its path "/a" answers with 404. "/a?x=1" matched whole,
    // and "/elsewhere" falls through to "*".
    api_result* path = get("/a?y=2");
    EXPECT_EQ(path->http_status, 404);
    EXPECT_EQ(path->reason, QStringLiteral("Nope"));
    EXPECT_EQ(path->json.object().value("which").toString(), QStringLiteral("path"));
    EXPECT_EQ(get("/h")->error, api_error::api_disabled);
    api_result* other = get("/elsewhere");
    EXPECT_EQ(other->http_status, 400);
    EXPECT_EQ(other->json.object().value("which").toString(), QStringLiteral("default"));
    ASSERT_EQ(standin.request_count(), 4);
    // The recorded target keeps its query, though the entry for the bare path answered it.
    EXPECT_EQ(standin.requests()[1].target, QByteArray("/a?y=2"));
}

TEST_F(AccountStandin, AMalformedScriptIsRefusedWholeWithItsReason)
{
    olv_standin::scripted_answer kept;
    kept.body = R"({"kept":true})";
    standin.script("/k", kept);
    // Each script is paired with a word its error must contain. In the last one "/k" is valid and
    // only "/z" is wrong: if entries were taken over one by one, "/k" would answer 500 afterwards.
    const std::vector<std::pair<const char*, const char*>> scripts = {
        {R"({"/k": {"status": "200"}})", "status"},
        {R"({"/k": {"status": 42}})", "status"},
        {R"({"/k": {"headers": {"A": 1}}})", "header A"},
        {R"({"/k": {"body": 5}})", "body"},
        {R"({"/k": {"delay_ms": -1}})", "delay_ms"},
        {R"({"/k": {"never_answer": "yes"}})", "never_answer"},
        {R"({"/k": 7})", "not an object"},
        {R"({"/k": {"status": 500}, "/z": {"reason": 1}})", "reason"},
    };
    for (const auto& [script, reason] : scripts) {
        SCOPED_TRACE(script);
        QString error;
        EXPECT_FALSE(standin.load_script(object_of(script), &error));
        EXPECT_TRUE(error.contains(QLatin1String(reason))) << error.toStdString();
    }
    // Asked after all the refused loads, "/k" must still give the answer scripted before them.
    api_result* result = get("/k");
    EXPECT_EQ(result->http_status, 200);
    EXPECT_TRUE(result->json.object().value("kept").toBool());
}

TEST_F(AccountStandin, WhatIsNotAnHttpRequestGetsAnErrorAndIsNotRecorded)
{
    // The first input holds a zero byte, so its length is given; without it the QByteArray would
    // end there.
    const std::vector<QByteArray> inputs = {
        QByteArray("\x16\x03\x01\x00\x05hello", 10),
        "GET no-slash HTTP/1.1\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: lots\r\n\r\n",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    };
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, standin.port());
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
        socket.write(input);
        QByteArray reply;
        // The reply is complete only when the server closes the connection, so bytes are gathered
        // until the socket is unconnected.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000));
        reply += socket.readAll();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 4") || reply.startsWith("HTTP/1.1 5")) << reply.toStdString();
        EXPECT_TRUE(reply.contains("\r\nConnection: close\r\n"));
    }
    EXPECT_EQ(standin.request_count(), 0);
}

} // namespace
