// The loopback HTTP server that the network stand-ins share: bodies read for
// every method, answers trickled or refused by closing, the new script
// members, a stand-in's own responder beneath the scripts, the body bound,
// the request log switched off, loopback addresses only, and its TLS mode
// with a certificate the client trusts.
#include "../support/loopback_network.h"
#include "../support/self_signed_certificate.h"

#include "tools/loopback_http/loopback_http_server.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using olv_standin::LoopbackHttpServer;
using olv_standin::scripted_answer;

// What a raw client read from one connection until the server closed it.
struct exchange {
    QByteArray received;
    int reads = 0; // readyRead signals that brought data
    bool closed = false;
};

// Sends the request in one piece and collects the answer until the server hangs up. qWaitFor()
// keeps the event loop running meanwhile, which is what delivers readyRead and the state changes.
exchange talk(quint16 port, const QByteArray& request)
{
    exchange result;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        const QByteArray data = socket.readAll();
        if (!data.isEmpty()) {
            result.received += data;
            ++result.reads;
        }
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000)) {
        // Without a connection within 5 s the result is empty and closed stays false, so callers
        // that expect an empty answer should check closed too.
        return result;
    }
    socket.write(request);
    // The end of the answer is recognised by the closed connection, not by Content-Length. A
    // server that kept it open would cost the full 15 s and leave closed false.
    result.closed = QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 15000);
    // Bytes still buffered at the disconnect are kept but not counted in reads.
    result.received += socket.readAll();
    return result;
}

QByteArray body_of(const QByteArray& response)
{
    // The first empty line ends the head: in "HTTP/1.1 200 OK\r\n\r\n{}" it is found at 15, and
    // the body starts at 19. An answer without one gives an empty array, just like an empty body.
    const int end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

class LoopbackHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        olv_test::clear_proxy_environment();
        // A fatal failure in SetUp() skips the test body, so no test runs against a server that is
        // not listening. Each test has its own server and starts with zero counts.
        ASSERT_TRUE(server.listen());
    }

    LoopbackHttpServer server;
};

TEST_F(LoopbackHttp, ReadsTheBodyOfEveryMethodAndRecordsIt)
{
    scripted_answer ok;
    ok.body = R"({"ok":true})";
    server.set_default_answer(ok);
    for (const char* method : {"GET", "DELETE", "POST", "PUT"}) {
        SCOPED_TRACE(method);
        // Clearing makes requests()[0] the request of this round. The connection count is not
        // reset by it and reaches 4 after the loop.
        server.clear_requests();
        // The body names its method, so a record left over from an earlier round would not match.
        const QByteArray body = QByteArray("{\"method\":\"") + method + "\"}";
        const exchange e = talk(server.port(), QByteArray(method) + " /api/v1/order/result HTTP/1.1\r\nHost: x\r\n"
                                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(e.closed);
        EXPECT_TRUE(e.received.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_TRUE(e.received.contains("\r\nConnection: close\r\n"));
        EXPECT_EQ(body_of(e.received), ok.body);
        ASSERT_EQ(server.request_count(), 1);
        const olv_standin::recorded_request request = server.requests()[0];
        EXPECT_EQ(request.method, QByteArray(method));
        EXPECT_EQ(request.target, QByteArray("/api/v1/order/result"));
        EXPECT_EQ(request.body, body);
        // Sent as "Content-Length" and looked up in lower case: the case of header names must not
        // matter.
        EXPECT_EQ(request.header("content-length"), QByteArray::number(body.size()));
    }
    EXPECT_EQ(server.connection_count(), 4);
}

TEST_F(LoopbackHttp, TricklesABodyInSlicesAndClosesWithoutReplyWhenScripted)
{
    scripted_answer slow;
    slow.body = QByteArray(3000, 'q');
    slow.trickle_bytes_per_second = 10000; // a slice of 1000 bytes every 100 ms
    server.script("/slow", slow);
    const exchange trickled = talk(server.port(), "GET /slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(trickled.closed);
    EXPECT_TRUE(trickled.received.contains("\r\nContent-Length: 3000\r\n"));
    EXPECT_EQ(body_of(trickled.received), slow.body);
    // Head and three slices make up to four reads; TCP may join neighbours, so the check allows
    // for one merge.
    EXPECT_GE(trickled.reads, 3); // the head, then the slices

    scripted_answer closing;
    closing.close_without_reply = true;
    server.script("/closing", closing);
    const exchange closed = talk(server.port(), "POST /closing HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(closed.closed);
    EXPECT_TRUE(closed.received.isEmpty());
    ASSERT_EQ(server.request_count(), 2);
    // The body is read and recorded even though the connection then closes without an answer.
    EXPECT_EQ(server.requests()[1].body, QByteArray("hi"));
}

TEST_F(LoopbackHttp, ScriptsTheTrickleRateAndTheCloseFromJson)
{
    QString error;
    ASSERT_TRUE(server.load_script(QJsonDocument::fromJson(R"({
        "/t": {"body": "abcdef", "trickle_bytes_per_second": 20},
        "/c": {"close_without_reply": true}
    })").object(), &error)) << error.toStdString();
    const exchange trickled = talk(server.port(), "GET /t HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(trickled.received), QByteArray("abcdef"));
    // With a slice every 100 ms, 20 bytes per second are 2 bytes a slice, so the six bytes take
    // three slices.
    EXPECT_GE(trickled.reads, 3);
    EXPECT_TRUE(talk(server.port(), "GET /c HTTP/1.1\r\n\r\n").received.isEmpty());

    // Each script is paired with the member its error message must name: a negative rate, a rate
    // that is text, and a number where a boolean belongs.
    const std::vector<std::pair<const char*, const char*>> malformed = {
        {R"({"/t": {"trickle_bytes_per_second": -5}})", "trickle_bytes_per_second"},
        {R"({"/t": {"trickle_bytes_per_second": "fast"}})", "trickle_bytes_per_second"},
        {R"({"/c": {"close_without_reply": 1}})", "close_without_reply"},
    };
    for (const auto& [script, reason] : malformed) {
        SCOPED_TRACE(script);
        // The rejected scripts use the same paths as the loaded one, so a half-applied load would
        // change the answer to /t that is checked after the loop.
        EXPECT_FALSE(server.load_script(QJsonDocument::fromJson(QByteArray(script)).object(), &error));
        EXPECT_TRUE(error.contains(QLatin1String(reason))) << error.toStdString();
    }
    // The script stayed as it was.
    EXPECT_EQ(body_of(talk(server.port(), "GET /t HTTP/1.1\r\n\r\n").received), QByteArray("abcdef"));
}

TEST(LoopbackHttpTls, ServesHttpsWithItsCertificateAndNothingToAPlainClient)
{
    olv_test::clear_proxy_environment();
    QByteArray certificate_pem;
    QByteArray key_pem;
    QString error;
    ASSERT_TRUE(olv_test::make_self_signed_certificate(&certificate_pem, &key_pem, &error)) << error.toStdString();

    // Not the fixture's server, which is already listening when a test body starts; here TLS is
    // set up before listen().
    LoopbackHttpServer server;
    // One half is wrong at a time, so certificate and key are each shown to be checked, and a
    // failed call must leave TLS off.
    EXPECT_FALSE(server.use_tls("not a certificate", key_pem, &error));
    EXPECT_FALSE(server.use_tls(certificate_pem, "not a key", &error));
    EXPECT_FALSE(server.uses_tls());
    ASSERT_TRUE(server.use_tls(certificate_pem, key_pem, &error)) << error.toStdString();
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(server.base_url(), QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    scripted_answer ok;
    ok.body = R"({"ok":true})";
    server.script("/api/v1/order/create", ok);

    // A client that trusts exactly this certificate.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.base_url() + QStringLiteral("/api/v1/order/create")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the system's authorities for the request, so the connection succeeds only
    // through the certificate made above.
    tls.setCaCertificates(QSslCertificate::fromData(certificate_pem, QSsl::Pem));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The caller has to delete the reply. Declared after the manager, it is destroyed first,
    // before the manager deletes its remaining children.
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("{\"a\":1}")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 15000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->readAll(), ok.body);
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].body, QByteArray("{\"a\":1}"));

    // Plain HTTP to the TLS port is never read as a request.
    const exchange plain = talk(server.port(), "GET /api/v1/order/create HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(plain.received.startsWith("HTTP/"));
    // The count is still the one from the HTTPS request, so the plain bytes were not recorded
    // either.
    EXPECT_EQ(server.request_count(), 1);
}

TEST_F(LoopbackHttp, AResponderAnswersWhatNoScriptMatches)
{
    int asked = 0;
    // The lambda refers to the local asked, while the server belongs to the fixture and outlives
    // it; the empty responder set further down ends that use.
    server.set_responder([&](const olv_standin::recorded_request& request) {
        ++asked;
        scripted_answer a;
        a.body = "{\"seen\":\"" + request.method + " " + request.target + " " + request.body + "\"}";
        return a;
    });
    scripted_answer scripted;
    scripted.status = 503;
    scripted.reason = "Busy";
    scripted.body = "{}";
    server.script("/fixed", scripted);

    const exchange computed = talk(server.port(), "POST /computed?x=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(computed.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(body_of(computed.received), QByteArray(R"({"seen":"POST /computed?x=1 abc"})"));
    const exchange fixed = talk(server.port(), "GET /fixed HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(fixed.received.startsWith("HTTP/1.1 503 Busy\r\n"));
    // Only /computed reached the responder: a script for the path comes first, then the responder,
    // then the default answer.
    EXPECT_EQ(asked, 1);

    server.unscript("/fixed"); // the responder answers it now
    EXPECT_TRUE(talk(server.port(), "GET /fixed HTTP/1.1\r\n\r\n").received.startsWith("HTTP/1.1 200 OK"));
    server.set_responder({}); // back to the default answer
    EXPECT_TRUE(talk(server.port(), "GET /fixed HTTP/1.1\r\n\r\n").received.startsWith("HTTP/1.1 404 "));
    // The second call came from /fixed after unscript(). The log counts requests however they were
    // answered, hence 4 below.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(server.request_count(), 4);
}

TEST_F(LoopbackHttp, ABodyOverTheBoundIsRefusedAndTheLogCanBeOff)
{
    server.set_max_body_size(8);
    // 9 bytes exceed the bound of 8 and are refused, while exactly 8 pass and get the ordinary
    // 404. Only the second is recorded, so the count is 1.
    const exchange large = talk(server.port(), "POST /a HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789");
    EXPECT_TRUE(large.received.startsWith("HTTP/1.1 413 Payload Too Large\r\n"));
    const exchange fits = talk(server.port(), "POST /a HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678");
    EXPECT_TRUE(fits.received.startsWith("HTTP/1.1 404 "));
    EXPECT_EQ(server.request_count(), 1);

    server.set_recording(false);
    int signalled = 0;
    // With recording off, the signal stays silent along with the log, but the client still gets
    // its answer.
    QObject::connect(&server, &LoopbackHttpServer::request_received, [&](int) { ++signalled; });
    EXPECT_TRUE(talk(server.port(), "GET /b HTTP/1.1\r\n\r\n").received.startsWith("HTTP/1.1 404 "));
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_EQ(signalled, 0);
}

TEST(LoopbackHttpListen, OnlyOnLoopbackAddresses)
{
    LoopbackHttpServer other;
    // Port 0 lets the system pick a free port, which port() reports later. The any-address would
    // also accept connections from other machines, so it is refused.
    EXPECT_FALSE(other.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
    EXPECT_FALSE(other.listen(QHostAddress(QStringLiteral("192.0.2.1")), 0));
    // The same object can still listen after two refusals. The whole 127 block is loopback, and
    // the base URL must show the address really used.
    ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    EXPECT_EQ(other.base_url(), QStringLiteral("http://127.0.0.2:%1").arg(other.port()));
    LoopbackHttpServer v6;
    // A machine without IPv6 skips this part instead of failing. The URL needs the brackets to
    // keep the address's colons apart from the port.
    if (v6.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0)) {
        EXPECT_EQ(v6.base_url(), QStringLiteral("http://[::1]:%1").arg(v6.port()));
    }
}

} // namespace
