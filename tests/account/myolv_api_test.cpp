// The account service client against the loopback stand-in: what goes on the
// wire, how each kind of reply is classified, retries after timeouts, the
// token check, the deprecation notice, the process-wide client and the
// requests that are refused without sending anything.
#include "support/account_test_support.h"

#include "../support/message_recorder.h"

#include "account/myolv_api.h"
#include "tools/account_standin/account_standin.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using account_test::box_watch;
using account_test::done_counter;
using account_test::answer;
using olv_standin::scripted_answer;

// The client here keeps its built-in timeout and retry defaults unless a test changes them. It is
// declared after the server and so destroyed before it.
class AccountApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        account_test::clear_proxy_environment();
        QCoreApplication::setOrganizationName(QStringLiteral("Olv Test Makers"));
        QCoreApplication::setApplicationName(QStringLiteral("Account Test"));
        // The display name appears in the deprecation notice, whose full text is compared in the
        // reply table test.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Sarvelle Test"));
        ASSERT_TRUE(standin.listen());
        client = std::make_unique<myolv_api>(standin.base_url());
    }

    // Requests take a complete address, not a path, so tests that call api_get() directly build it
    // here.
    QString url(const char* path) const { return standin.base_url() + QLatin1String(path); }

    olv_standin::account_standin standin;
    std::unique_ptr<myolv_api> client;
};

TEST_F(AccountApi, SignInSendsTheCompactBodyWithTheJsonHeadersAndTheStoredTokenOnlyWhenThereIsOne)
{
    // The query is a bare name without a value, and the recorded target is compared with it
    // character for character.
    standin.script("/api/auth/login?include_auth_token",
                   answer(200, "OK", R"({"response":{"user":{"authentication_token":"t"}}})"));

    // The password holds a quotation mark, a blank, a two-byte UTF-8 letter and a backslash, which
    // are the characters that careless JSON building or encoding would damage.
    const QString password = QString::fromUtf8("p\"w \xc3\xbc\\");
    // The counter is attached after the request was started. That is in time, because done() comes
    // from the event loop, which first runs in wait().
    done_counter first(client->login(QStringLiteral("Ann.Lee@Example.com"), password));
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.count(), 1);

    client->set_auth_token(QStringLiteral("stored-Token.42"));
    done_counter second(client->login(QStringLiteral("ann@example.com"), QStringLiteral("x")));
    ASSERT_TRUE(second.wait());

    const QList<olv_standin::recorded_request> requests = standin.requests();
    ASSERT_EQ(requests.size(), 2);
    const olv_standin::recorded_request& sign_in = requests[0];
    EXPECT_EQ(sign_in.method, QByteArray("POST"));
    EXPECT_EQ(sign_in.target, QByteArray("/api/auth/login?include_auth_token"));
    EXPECT_EQ(sign_in.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(sign_in.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(sign_in.has_header("Authentication-Token"));
    // The body is compact, with the members in the order email, password. The quotation mark and
    // the backslash are each escaped with a backslash, the UTF-8 bytes go out unchanged and the
    // capitals in the address are kept.
    EXPECT_EQ(sign_in.body, QByteArray("{\"email\":\"Ann.Lee@Example.com\",\"password\":\"p\\\"w \xc3\xbc\\\\\"}"));

    EXPECT_EQ(requests[1].header("Authentication-Token"), QByteArray("stored-Token.42"));
    EXPECT_EQ(requests[1].body, QByteArray(R"({"email":"ann@example.com","password":"x"})"));
}

// Three checks cover the choice of token: none at all, the stored one, and a given one that wins
// over the stored one. Each answer is awaited before the next call, so the recorded order matches
// the calls.
TEST_F(AccountApi, TokenCheckIsAGetWithoutBodyOrContentTypeCarryingTheGivenOrStoredToken)
{
    standin.script("/app-api/v1/users/me", answer(200, "OK", R"({"id":"1"})"));
    QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);

    client->check_auth_token(QString()); // neither given nor stored: no token header
    ASSERT_TRUE(valid.wait(15000));
    client->set_auth_token(QStringLiteral("stored"));
    client->check_auth_token(QString());
    ASSERT_TRUE(valid.wait(15000));
    client->check_auth_token(QStringLiteral("given"));
    ASSERT_TRUE(valid.wait(15000));

    const QList<olv_standin::recorded_request> requests = standin.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const olv_standin::recorded_request& request : requests) {
        EXPECT_EQ(request.method, QByteArray("GET"));
        EXPECT_EQ(request.target, QByteArray("/app-api/v1/users/me"));
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        // A GET has no body, so it must not announce a type for one, unlike the sign-in request.
        EXPECT_FALSE(request.has_header("Content-Type"));
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_FALSE(requests[0].has_header("Authentication-Token"));
    EXPECT_EQ(requests[1].header("Authentication-Token"), QByteArray("stored"));
    EXPECT_EQ(requests[2].header("Authentication-Token"), QByteArray("given"));
}

// Each row sends one request without retries and compares the whole result. In short: a parsed
// JSON body gives no_error even for 302, 400 and 404, while 401 and 403 give not_authorized. A
// body that does not parse is invalid_server_reply, and a 5xx status or a failed connection is
// network_error.
TEST_F(AccountApi, EachKindOfReplyEndsWithItsErrorStatusAndMessage)
{
    // A status of -1 means that no HTTP reply arrived. The field has_json tells whether the result
    // must carry a parsed document, and notices is the number of message boxes the row must open.
    struct row {
        const char* name;
        scripted_answer reply;
        bool refused; // no server at all
        api_error error;
        int status;
        QString reason;
        QString message_start; // the message starts with this ("" = empty message)
        QString message_end;
        bool has_json;
        int notices;
        QString notice_date; // the date text in the notice
    };
    // Built with the same system locale and long format as the notice, so the test passes whatever
    // language the machine uses.
    const QString long_date = QLocale::system().toString(QDate(2030, 5, 17), QLocale::LongFormat);
    // The number after "Network error" is Qt's error code, not the HTTP status: Qt uses 401 for an
    // internal server error, 403 for an unavailable service and 1 for a refused connection. The
    // header value "Yes" is matched with its capital letter; "yes" is treated as an announcement
    // whose date cannot be read, so the notice has an empty date. The 302 row also shows that
    // redirects are not followed, since its status and body are those of the first reply.
    const std::vector<row> rows = {
        {"200 JSON", answer(200, "OK", R"({"a":1})"), false, api_error::no_error, 200, "OK", "", "", true, 0, ""},
        {"200 empty", answer(200, "OK", ""), false, api_error::invalid_server_reply, 200, "OK",
         "Failed to parse server response: illegal value (5).", "", false, 0, ""},
        {"302 JSON", answer(302, "Found", R"({"moved":true})", {{"Location", "http://elsewhere.invalid/x"}}), false,
         api_error::no_error, 302, "Found", "", "", true, 0, ""},
        {"400 JSON", answer(400, "Bad Request", R"({"response":{"errors":{}}})"), false, api_error::no_error, 400,
         "Bad Request", "", "", true, 0, ""},
        {"401 JSON", answer(401, "Unauthorized", R"({"error":"no"})"), false, api_error::not_authorized, 401,
         "Unauthorized", "", "", true, 0, ""},
        {"401 text", answer(401, "Unauthorized", "nope", {{"Content-Type", "text/plain"}}), false,
         api_error::invalid_server_reply, 401, "Unauthorized", "Failed to parse server response: ", "", false, 0, ""},
        {"403 JSON", answer(403, "Forbidden", "{}"), false, api_error::not_authorized, 403, "Forbidden", "", "",
         true, 0, ""},
        {"404 JSON", answer(404, "Not Found", R"({"error":"gone"})"), false, api_error::no_error, 404, "Not Found",
         "", "", true, 0, ""},
        {"500", answer(500, "Internal Server Error", R"({"error":"boom"})"), false, api_error::network_error, 500,
         "Internal Server Error", "Network error 401: ", " HTTP 500: Internal Server Error.", false, 0, ""},
        {"503 with a reason", answer(503, "Down For Maintenance", ""), false, api_error::network_error, 503,
         "Down For Maintenance", "Network error 403: ", " HTTP 503: Down For Maintenance.", false, 0, ""},
        {"refused connection", scripted_answer(), true, api_error::network_error, -1, "", "Network error 1: ", "",
         false, 0, ""},
        {"X-OLV-Disabled: Yes", answer(200, "OK", R"({"a":1})", {{"X-OLV-Disabled", "Yes"}}), false,
         api_error::api_disabled, 200, "OK", "", "", false, 0, ""},
        {"X-OLV-Disabled: a date", answer(200, "OK", R"({"a":1})", {{"X-OLV-Disabled", "2030-05-17"}}), false,
         api_error::no_error, 200, "OK", "", "", true, 1, long_date},
        {"X-OLV-Disabled: yes", answer(200, "OK", R"({"a":1})", {{"X-OLV-Disabled", "yes"}}), false,
         api_error::no_error, 200, "OK", "", "", true, 1, ""},
    };

    // A loopback port on which nothing listens, so the connection is refused at once and no row
    // has to wait for a timeout.
    const QString refused_base = QStringLiteral("http://127.0.0.1:%1").arg(olv_test::closed_loopback_port());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A client of its own per row: the notice shows once per client.
        myolv_api row_client(r.refused ? refused_base : standin.base_url());
        standin.script("/probe", r.reply);
        // One watch per row, created before the request, so that the count belongs to this row
        // alone.
        box_watch boxes;
        api_result* result = row_client.api_get(row_client.base_url + QStringLiteral("/probe"), QString(), 10000, 0);
        ASSERT_NE(result, nullptr);
        done_counter done(result);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(done.count(), 1);
        EXPECT_EQ(static_cast<int>(result->error), static_cast<int>(r.error)) << result->error_message.toStdString();
        EXPECT_EQ(result->http_status, r.status);
        EXPECT_EQ(result->reason, r.reason);
        if (r.message_start.isEmpty()) {
            EXPECT_TRUE(result->error_message.isEmpty()) << result->error_message.toStdString();
        } else {
            EXPECT_TRUE(result->error_message.startsWith(r.message_start)) << result->error_message.toStdString();
        }
        if (!r.message_end.isEmpty()) {
            EXPECT_TRUE(result->error_message.endsWith(r.message_end)) << result->error_message.toStdString();
        }
        // Without an HTTP status the message must leave out the "HTTP <status>: <reason>" part
        // that the 5xx rows end with.
        if (r.refused) {
            EXPECT_FALSE(result->error_message.contains(QLatin1String("HTTP"))) << result->error_message.toStdString();
        }
        EXPECT_EQ(!result->json.isNull(), r.has_json);
        EXPECT_EQ(result->url, row_client.base_url + QStringLiteral("/probe"));
        ASSERT_EQ(boxes.count(), r.notices);
        // The flag is set with the first notice and later keeps the same client from showing
        // another.
        EXPECT_EQ(row_client.deprecation_notice_shown, r.notices > 0);
        if (r.notices > 0) {
            EXPECT_EQ(boxes.titles[0], QStringLiteral("Application needs to be updated!"));
            // The marker %1 stands twice in the text, and a single arg() call fills both places.
            EXPECT_EQ(boxes.texts[0],
                      QStringLiteral("Your version of Sarvelle Test is using My Olvanto in a way that will be "
                                     "unavailable on %1.\n\nPlease update Sarvelle Test to a newer version, as this "
                                     "version will cease functioning on %1!")
                          .arg(r.notice_date));
        }
    }
}

// Follows the whole retry cycle in real time: five tries of 1000 ms with pauses of 200, 400, 800
// and 1000 ms between them, about 7.4 seconds in all. The wait of 30 seconds leaves room for a
// slow machine.
TEST_F(AccountApi, AReplyThatNeverComesIsTriedFiveTimesAndEndsWithATimeout)
{
    scripted_answer silent;
    silent.never_answer = true;
    standin.script("/silent", silent);
    olv_test::message_recorder log;

    // The last argument, -1, selects the client's default of 4 retries, which makes 5 tries with
    // the first one.
    api_result* result = client->api_get(url("/silent"), QString(), 1000, -1);
    ASSERT_NE(result, nullptr);
    done_counter done(result);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(standin.request_count(), 5);
    EXPECT_EQ(result->error, api_error::timeout);
    // A timeout has no message text; the error value alone tells the caller. The status stays at
    // -1 because no reply was received.
    EXPECT_TRUE(result->error_message.isEmpty());
    EXPECT_EQ(result->http_status, -1);
    EXPECT_TRUE(result->json.isNull());

    EXPECT_EQ(olv_test::message_recorder::count(QStringLiteral("Timeout while talking to")), 5);
    // Each pause is logged once, and there are four for five tries: after the last one the request
    // ends instead of waiting again.
    for (const char* line : {"on try 1 of 5", "on try 5 of 5", "Retrying request in 200 ms.",
                             "Retrying request in 400 ms.", "Retrying request in 800 ms.",
                             "Retrying request in 1000 ms."}) {
        EXPECT_EQ(olv_test::message_recorder::count(QLatin1String(line)), 1) << line;
    }
}

// The delay is 200 ms doubled for each further try and capped at 1000 ms. After try 4 the doubling
// would give 1600, so the cap applies from there on.
TEST_F(AccountApi, RetryDelayDoublesFromTwoHundredAndStopsAtOneSecond)
{
    api_request_context context;
    const std::vector<std::pair<int, int>> delays = {{1, 200}, {2, 400}, {3, 800}, {4, 1000}, {5, 1000}};
    for (const auto& [tries, delay] : delays) {
        context.tries = tries;
        EXPECT_EQ(client->get_retry_delay(&context), delay) << "after try " << tries;
    }
}

// A timeout of 0 means no limit. The request with a limit comes first as a counter-check: it shows
// that timers_on_replies() does find an armed timer, so the later 0 is meaningful.
TEST_F(AccountApi, ATimeoutOfZeroArmsNoTimerAndASlowReplyStillSucceeds)
{
    scripted_answer slow = answer(200, "OK", R"({"slow":true})");
    slow.delay_ms = 300;
    standin.script("/slow", slow);

    // The armed timers on the replies that are still running (Qt keeps an
    // idle timer of its own on each reply).
    const auto timers_on_replies = [this] {
        int timers = 0;
        for (QNetworkReply* reply : client->network->findChildren<QNetworkReply*>()) {
            // A finished reply can remain a child of the network object until it is deleted, and
            // it must not add to the count.
            if (!reply->isRunning()) {
                continue;
            }
            for (QTimer* timer : reply->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
                // The condition before the question mark covers both tests, so a timer counts only
                // if it is active and single-shot.
                timers += timer->isActive() && timer->isSingleShot() ? 1 : 0;
            }
        }
        return timers;
    };

    api_result* timed = client->api_get(url("/slow"), QString(), 60000, 0);
    // Must be read before the event loop runs again; the 300 ms delay also makes sure that the
    // reply is still open.
    EXPECT_EQ(timers_on_replies(), 1);
    done_counter timed_done(timed);
    ASSERT_TRUE(timed_done.wait());

    api_result* untimed = client->api_get(url("/slow"), QString(), 0, 0);
    // The earlier reply has finished by now and is skipped, so the count covers the new request
    // alone.
    EXPECT_EQ(timers_on_replies(), 0);
    done_counter untimed_done(untimed);
    ASSERT_TRUE(untimed_done.wait());
    EXPECT_EQ(untimed->error, api_error::no_error);
    EXPECT_EQ(untimed->http_status, 200);
    EXPECT_TRUE(untimed->json.object().value(QLatin1String("slow")).toBool());
}

// A rejection is reported but does not clear the user data that an earlier valid check filled in.
// Forgetting the token is left to whoever receives the signal.
TEST_F(AccountApi, AValidTokenFillsTheUserAndARejectedOneKeepsIt)
{
    standin.script("/app-api/v1/users/me",
                   answer(200, "OK", R"({"id":"u-42","email":"ann@example.com","first_name":"Ann","last_name":"Lee"})"));
    QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);
    QSignalSpy invalid(client.get(), &myolv_api::auth_token_invalid);
    // No user id has been read yet, so there is no value at all, as opposed to an empty string.
    EXPECT_FALSE(client->get_uid().has_value());

    client->check_auth_token(QStringLiteral("tok"));
    ASSERT_TRUE(valid.wait(15000));
    ASSERT_EQ(valid.size(), 1);
    // The signal carries e-mail address, first name and last name in this order; the user id is
    // not part of it and is read from the client.
    EXPECT_EQ(valid[0][0].toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(valid[0][1].toString(), QStringLiteral("Ann"));
    EXPECT_EQ(valid[0][2].toString(), QStringLiteral("Lee"));
    EXPECT_EQ(client->user_id, QStringLiteral("u-42"));
    EXPECT_EQ(client->get_uid().value_or(QString()), QStringLiteral("u-42"));

    standin.script("/app-api/v1/users/me", answer(401, "Unauthorized", R"({"error":"token"})"));
    client->check_auth_token(QStringLiteral("tok"));
    ASSERT_TRUE(invalid.wait(15000));
    ASSERT_EQ(invalid.size(), 1);
    // The arguments are the error, its name and the message. The message is empty here because the
    // 401 came with a readable JSON body.
    EXPECT_EQ(invalid[0][0].value<api_error>(), api_error::not_authorized);
    EXPECT_EQ(invalid[0][1].toString(), QStringLiteral("Not authorized"));
    EXPECT_EQ(invalid[0][2].toString(), QString());
    EXPECT_EQ(client->user_id, QStringLiteral("u-42"));
    EXPECT_EQ(client->email, QStringLiteral("ann@example.com"));
    EXPECT_EQ(client->first_name, QStringLiteral("Ann"));
    EXPECT_EQ(client->last_name, QStringLiteral("Lee"));
    EXPECT_EQ(valid.size(), 1);
}

// Odd content does not make a token invalid: a 200 with any JSON still gives auth_token_valid.
// Members that are missing or no strings read as empty, and an array as root leaves all four
// fields empty.
TEST_F(AccountApi, UserMembersOfTheWrongTypeOrARootThatIsNoObjectReadAsEmpty)
{
    struct row {
        const char* body;
        QString id, email, first, last;
    };
    const std::vector<row> rows = {
        {R"({"id":42,"email":"a@b.c","first_name":null,"last_name":["L"]})", "", "a@b.c", "", ""},
        {R"(["u-1","a@b.c"])", "", "", "", ""},
        {R"({"id":"u-1"})", "u-1", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        // Starts from a known value, so that an empty id afterwards shows that it was overwritten
        // and not just never set. For the other fields the rows do this themselves: the address
        // from the first must be gone after the second.
        client->user_id = QStringLiteral("old");
        standin.script("/app-api/v1/users/me", answer(200, "OK", r.body));
        QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);
        client->check_auth_token(QStringLiteral("tok"));
        ASSERT_TRUE(valid.wait(15000));
        EXPECT_EQ(client->user_id, r.id);
        EXPECT_EQ(client->email, r.email);
        EXPECT_EQ(client->first_name, r.first);
        EXPECT_EQ(client->last_name, r.last);
    }
}

TEST_F(AccountApi, TokenCheckHandlerClearsTheUserOnANoErrorUnauthorisedResult)
{
    // Qt reports every 401 as an error, so this branch is reached only by
    // handing the handler such a result.
    client->user_id = QStringLiteral("u-1");
    client->email = QStringLiteral("a@b.c");
    client->first_name = QStringLiteral("A");
    client->last_name = QStringLiteral("B");
    QSignalSpy invalid(client.get(), &myolv_api::auth_token_invalid);
    QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);

    // Created on the heap with the client as parent, like the results of real requests, because
    // the handler takes it over. The test does not touch it after the call.
    auto* result = new api_result(client.get());
    result->error = api_error::no_error;
    result->http_status = 401;
    // The handler is looked up by its name at run time, so renaming it or changing its parameter
    // makes this assertion fail instead of the build. The direct connection runs it before the
    // call returns, which is why the spies can be read without a wait.
    ASSERT_TRUE(QMetaObject::invokeMethod(client.get(), "internal_token_check_done", Qt::DirectConnection,
                                          Q_ARG(api_result*, result)));
    ASSERT_EQ(invalid.size(), 1);
    EXPECT_EQ(invalid[0][0].value<api_error>(), api_error::no_error);
    EXPECT_EQ(invalid[0][1].toString(), QString());
    EXPECT_EQ(invalid[0][2].toString(), QString());
    EXPECT_TRUE(client->user_id.isEmpty());
    EXPECT_TRUE(client->email.isEmpty());
    EXPECT_TRUE(client->first_name.isEmpty());
    EXPECT_TRUE(client->last_name.isEmpty());
    // An empty user id counts as none, so clearing the field is enough to make get_uid() return no
    // value.
    EXPECT_FALSE(client->get_uid().has_value());
    EXPECT_EQ(valid.size(), 0);

    // Any other status without an error is a failure that keeps the user.
    client->user_id = QStringLiteral("u-2");
    // Neither a result without an error nor an id in the body is enough: with status 404 the check
    // is still invalid. The function is static and takes plain values, so such combinations need
    // no server.
    const token_check_outcome other =
        myolv_api::interpret_token_check(api_error::no_error, 404, QJsonDocument(QJsonObject{{"id", "x"}}), QString());
    EXPECT_EQ(other.kind, token_check_outcome::invalid);
    EXPECT_EQ(other.error_name, QStringLiteral("No error"));
    // A timeout keeps its own error value and name, so a receiver can tell it from a rejected
    // token.
    const token_check_outcome timeout =
        myolv_api::interpret_token_check(api_error::timeout, -1, QJsonDocument(), QString());
    EXPECT_EQ(timeout.kind, token_check_outcome::invalid);
    EXPECT_EQ(timeout.error, api_error::timeout);
    EXPECT_EQ(timeout.error_name, QStringLiteral("Timeout"));
}

// The notice opens an event loop of its own, in which the other reply can finish. The shown flag
// therefore has to hold while the first box is still open, and neither request may end twice or be
// lost.
TEST_F(AccountApi, TheDeprecationNoticeShowsOnceAcrossTwoRepliesAndEachRequestEndsOnce)
{
    const QByteArray date = "2031-01-15";
    standin.script("/first", answer(200, "OK", R"({"n":1})", {{"X-OLV-Disabled", date}}));
    standin.script("/second", answer(200, "OK", R"({"n":2})", {{"X-OLV-Disabled", date}}));
    olv_test::message_recorder log;
    box_watch boxes;

    // Both at once: one of them finishes while the notice of the other is
    // open, inside the box's own event loop.
    done_counter first(client->api_get(url("/first"), QString(), 10000, 0));
    done_counter second(client->api_get(url("/second"), QString(), 10000, 0));
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    // And a third one after both.
    api_result* third = client->api_get(url("/second"), QString(), 10000, 0);
    done_counter third_done(third);
    ASSERT_TRUE(third_done.wait());

    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(third_done.count(), 1);
    EXPECT_EQ(third->error, api_error::no_error);
    // Three replies carried the header, two at once and one later, but the user sees a single box.
    EXPECT_EQ(boxes.count(), 1);
    EXPECT_TRUE(client->deprecation_notice_shown);
    // The search text stops before the number of days, which changes from day to day. The log line
    // is limited to one as well, not just the box.
    EXPECT_EQ(olv_test::message_recorder::count(QStringLiteral("will be disabled on 2031-01-15 (in ")), 1);
}

// Works with the process-wide client and not with a fixture. It needs a process in which no other
// client is alive, or the first check fails.
TEST(AccountApiInstance, IsNullBeforeInitKeepsTheFirstClientAndIsNullAgainOnceItIsGone)
{
    EXPECT_TRUE(myolv_api::instance().isNull());
    myolv_api* first = myolv_api::init(QStringLiteral("https://one.example.invalid"), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(myolv_api::instance().data(), first);
    EXPECT_EQ(first->default_timeout, 10000);
    EXPECT_EQ(first->default_retry_count, 4);
    EXPECT_FALSE(first->deprecation_notice_shown);

    // A second init() returns the existing client and ignores the new address, which the next two
    // checks show.
    myolv_api* again = myolv_api::init(QStringLiteral("https://two.example.invalid"), nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(myolv_api::instance()->base_url, QStringLiteral("https://one.example.invalid"));

    // The client was created without a parent, so the test has to delete it. The instance pointer
    // then becomes null by itself, and the next init() builds a new client with its own address.
    delete first;
    EXPECT_TRUE(myolv_api::instance().isNull());
    myolv_api* fresh = myolv_api::init(QStringLiteral("https://two.example.invalid"), nullptr);
    EXPECT_EQ(myolv_api::instance()->base_url, QStringLiteral("https://two.example.invalid"));
    delete fresh;
    EXPECT_TRUE(myolv_api::instance().isNull());
}

// A refused request still returns a result and ends through done(), like any other. The signal
// comes from the event loop and not from inside the call, because the caller can connect only
// after the call has returned.
TEST_F(AccountApi, RequestsThatMayNotBeSentEndWithANetworkErrorFromTheEventLoop)
{
    struct row {
        const char* name;
        QString base;
        QString token;
        QString message_part;
    };
    // The first five rows have an address that is refused, the last three a good address with a
    // bad token. Plain http is accepted for the loopback server the tests use, but not for another
    // host, not even in a private network. Another scheme is refused even for a loopback address.
    // A token with a line break could otherwise add a header line of its own to the request.
    const std::vector<row> rows = {
        {"no base address", QString(), QString(), "No address of the account service is configured"},
        {"plain http to another host", "http://accounts.example.com", QString(), "Unencrypted connection"},
        {"plain http to a private address", "http://192.168.1.10:8080", QString(), "Unencrypted connection"},
        {"another scheme", "ftp://127.0.0.1", QString(), "must use https"},
        {"a file", "file:///etc", QString(), "not valid"},
        {"a token with a blank", standin.base_url(), "tok en", "token holds characters"},
        {"a token with a line break", standin.base_url(), "tok\r\nX-Other: 1", "token holds characters"},
        {"a token beyond ASCII", standin.base_url(), QString::fromUtf8("t\xc3\xb6k"), "token holds characters"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        myolv_api refusing(r.base);
        refusing.set_auth_token(r.token);
        int done_count = 0;
        api_result* sign_in = refusing.login(QStringLiteral("a@b.c"), QStringLiteral("secret"));
        ASSERT_NE(sign_in, nullptr);
        // The caller connects after the call returned and still gets done().
        QObject::connect(sign_in, &api_result::done, [&done_count] { ++done_count; });
        // Still zero right after connecting: had done() been sent during login(), this caller
        // would have missed it and the wait below would fail.
        EXPECT_EQ(done_count, 0);
        // No reply object exists, so the refusal came before anything was handed to the network.
        EXPECT_TRUE(refusing.network->findChildren<QNetworkReply*>().isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&done_count] { return done_count > 0; }, 5000));
        // Gives a second done() the time to show up before the count is compared with 1.
        QTest::qWait(20);
        EXPECT_EQ(done_count, 1);
        EXPECT_EQ(sign_in->error, api_error::network_error);
        EXPECT_EQ(sign_in->http_status, -1);
        EXPECT_TRUE(sign_in->error_message.contains(r.message_part)) << sign_in->error_message.toStdString();

        QSignalSpy invalid(&refusing, &myolv_api::auth_token_invalid);
        // The token check goes through the same refusal. It reports network_error and not
        // not_authorized, so a bad address is not mistaken for a rejected token.
        refusing.check_auth_token(QString());
        ASSERT_TRUE(invalid.wait(5000));
        EXPECT_EQ(invalid[0][0].value<api_error>(), api_error::network_error);
    }
    // The three token rows point at the running server, so this shows that none of their requests
    // reached it.
    EXPECT_EQ(standin.request_count(), 0);
}

// The address keeps the port and changes the scheme, so the client starts a TLS handshake with a
// server that speaks plain HTTP. The sign-in data may be sent only after a handshake, and this one
// cannot succeed.
TEST_F(AccountApi, HttpsToThePlainStandInFailsWithoutTheServiceEverSeeingARequest)
{
    QString https_base = standin.base_url();
    https_base.replace(QStringLiteral("http://"), QStringLiteral("https://"));
    myolv_api secure(https_base);
    // Keeps the failure to one connection; the handshake error is final for this test.
    secure.set_default_retry_count(0);
    api_result* secure_result = secure.login(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    done_counter done(secure_result);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(secure_result->error, api_error::network_error) << secure_result->error_message.toStdString();
    // 6 is Qt's code for a failed TLS handshake, so the check tells this failure from a refused
    // connection, which has code 1.
    EXPECT_TRUE(secure_result->error_message.startsWith(QLatin1String("Network error 6: ")))
        << secure_result->error_message.toStdString();
    // The number of requests is not checked, because the server may have recorded the handshake
    // bytes as some kind of request. What counts is that none is a POST or holds the password.
    for (const olv_standin::recorded_request& request : standin.requests()) {
        EXPECT_FALSE(request.body.contains("secret"));
        EXPECT_NE(request.method, QByteArray("POST"));
    }
}

// Runs through the paths that write to the log or build a message: a successful and a failed
// sign-in, a valid and an unreadable token check, and a timeout with a retry. Then all recorded
// lines and the collected messages are searched for both secrets.
TEST_F(AccountApi, NeitherThePasswordNorTheTokenEverReachesTheLog)
{
    const QString password = QStringLiteral("Pa55-word-never-logged");
    const QString token = QStringLiteral("Tok3n-never-logged");
    // Debug lines have to be switched on, or they would be dropped before the recorder sees them
    // and the search would miss them.
    QLoggingCategory::setFilterRules(QStringLiteral("myolv.*=true\ndefault.debug=true"));
    olv_test::message_recorder log;

    std::vector<QString> messages;
    standin.script("/api/auth/login", answer(200, "OK", R"({"response":{"user":{"authentication_token":"x"}}})"));
    done_counter ok(client->login(QStringLiteral("a@b.c"), password));
    ASSERT_TRUE(ok.wait());
    standin.script("/api/auth/login", answer(503, "Unavailable", ""));
    api_result* failed = client->login(QStringLiteral("a@b.c"), password);
    done_counter failed_done(failed);
    ASSERT_TRUE(failed_done.wait());
    // Messages are collected as well, since a caller may show or log them.
    messages.push_back(failed->error_message);

    client->set_auth_token(token);
    QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);
    QSignalSpy invalid(client.get(), &myolv_api::auth_token_invalid);
    standin.script("/app-api/v1/users/me", answer(200, "OK", R"({"id":"1"})"));
    client->check_auth_token(QString());
    ASSERT_TRUE(valid.wait(15000));
    // The body is deliberately no JSON: a 401 with JSON has an empty message, while the failed
    // parsing gives a text to search.
    standin.script("/app-api/v1/users/me", answer(401, "Unauthorized", "not json"));
    client->check_auth_token(QString());
    ASSERT_TRUE(invalid.wait(15000));
    messages.push_back(invalid[0][2].toString());

    scripted_answer silent;
    silent.never_answer = true;
    standin.script("/api/auth/login", silent);
    client->set_default_timeout(200);
    // One retry brings the retry lines into the log too: two tries of 200 ms with a pause of 200
    // ms between them, about 0.6 seconds.
    client->set_default_retry_count(1);
    done_counter timed_out(client->login(QStringLiteral("a@b.c"), password));
    ASSERT_TRUE(timed_out.wait());

    // Filter rules apply to the whole process, so they are reset for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    // Without any recorded line the search below would pass without having checked anything.
    EXPECT_GT(olv_test::message_recorder::all().size(), 0);
    for (const QString& line : olv_test::message_recorder::all()) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
    for (const QString& message : messages) {
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains(password)) << message.toStdString();
        EXPECT_FALSE(message.contains(token)) << message.toStdString();
    }
    // The token did go where it belongs.
    EXPECT_EQ(standin.requests().last().header("Authentication-Token"), token.toUtf8());
}

TEST_F(AccountApi, AnUnsupportedOperationGivesNoResultSendsNothingAndSaysSo)
{
    olv_test::message_recorder log;
    // Qt's CustomOperation has the value 6, the number that appears in both log lines below.
    api_result* result = client->api_raw_request(QNetworkAccessManager::CustomOperation, url("/x"), QByteArray(),
                                                 QString(), -1, -1);
    // The caller gets a null pointer here, not a result that ends with an error as for a refused
    // address or token. Code that passes on an operation of its own has to check for it.
    EXPECT_EQ(result, nullptr);
    // Both texts contain the full function signature, so a changed parameter list or return type
    // changes them too. Two lines are expected because the inner function reports the operation
    // first and the outer one reports that it gives up.
    EXPECT_TRUE(olv_test::message_recorder::contains(QStringLiteral(
        "api_result* myolv_api::api_raw_request(QNetworkAccessManager::Operation, const QString&, const QByteArray&, "
        "const QString&, int, int): Unsupported operation 6.")));
    EXPECT_TRUE(olv_test::message_recorder::contains(QStringLiteral(
        "bool myolv_api::internal_start_request_from_context(api_request_context*): Unsupported operation 6.")));
    QTest::qWait(50);
    EXPECT_EQ(standin.request_count(), 0);
    // The result and the context are children of the client, so an early exit that forgot them
    // would leave them here until the client is destroyed.
    EXPECT_TRUE(client->findChildren<api_result*>().isEmpty());
    EXPECT_TRUE(client->findChildren<api_request_context*>().isEmpty());
}

TEST(AccountApiResult, ErrorTextsAndInitialValues)
{
    // The numbers fix the order of the enum values, so inserting one in the middle fails here. 7
    // and -1 lie outside the enum and must give a text too.
    const std::vector<std::pair<int, const char*>> texts = {
        {0, "No error"},       {1, "Network error"},        {2, "Timeout"},
        {3, "API Disabled"},   {4, "Invalid server reply"}, {5, "Not authorized"},
        {6, "Internal server error"}, {7, "Unknown error"}, {-1, "Unknown error"},
    };
    for (const auto& [value, text] : texts) {
        EXPECT_EQ(api_result::error_string(static_cast<api_error>(value)), QLatin1String(text)) << value;
    }
    // A result starts as no_error with status -1, so no_error alone does not mean that a reply has
    // arrived; done() tells that.
    api_result result;
    EXPECT_EQ(result.error, api_error::no_error);
    EXPECT_EQ(result.error_string(), QStringLiteral("No error"));
    EXPECT_EQ(result.http_status, -1);
    EXPECT_TRUE(result.error_message.isEmpty());
    EXPECT_TRUE(result.json.isNull());
    // The log test switches this category on with the pattern "myolv.*", so the name has to keep
    // that beginning.
    EXPECT_STREQ(myolv_api_log().categoryName(), "myolv.api");
}

// interpret_reply() is static and works on plain values, so this test can try combinations that
// are hard or impossible to get from a real connection.
TEST(AccountApiReply, ClassifiesFromTheReplyValuesAlone)
{
    api_reply_values no_status;
    no_status.network_error = QNetworkReply::HostNotFoundError;
    no_status.network_error_text = QStringLiteral("Host not found");
    api_reply_outcome outcome = myolv_api::interpret_reply(no_status);
    EXPECT_EQ(outcome.error, api_error::network_error);
    // Qt's code for an unknown host is 3. The full stop is added by the client, and without a
    // status there is no HTTP part.
    EXPECT_EQ(outcome.error_message, QStringLiteral("Network error 3: Host not found."));
    EXPECT_EQ(outcome.http_status, -1);

    api_reply_values without_status_line;
    without_status_line.body = "{}";
    outcome = myolv_api::interpret_reply(without_status_line);
    EXPECT_EQ(outcome.error, api_error::no_error);
    // No network error but also no status gives 0, while a network error without a status gives
    // -1. The body is still parsed.
    EXPECT_EQ(outcome.http_status, 0);

    // A server error that reaches the parser (Qt does not let one through).
    api_reply_values server_error;
    server_error.has_status = true;
    server_error.status = 502;
    server_error.body = "{}";
    EXPECT_EQ(myolv_api::interpret_reply(server_error).error, api_error::internal_server_error);

    api_reply_values disabled;
    disabled.has_status = true;
    disabled.status = 200;
    disabled.has_disabled_header = true;
    disabled.disabled_header = "Yes";
    // The body is not valid JSON on purpose: the header value "Yes" decides before any parsing, so
    // the result is api_disabled and not invalid_server_reply.
    disabled.body = "not even JSON";
    outcome = myolv_api::interpret_reply(disabled);
    EXPECT_EQ(outcome.error, api_error::api_disabled);
    EXPECT_TRUE(outcome.disabled);
    EXPECT_TRUE(outcome.json.isNull());

    // A copy with the status kept and the header changed. 30 February has the form of a date but
    // does not exist, so the announcement counts while its date is invalid, and the reply is
    // otherwise handled as usual.
    api_reply_values dated = disabled;
    dated.disabled_header = "2029-02-30";
    dated.body = "[]";
    outcome = myolv_api::interpret_reply(dated);
    EXPECT_TRUE(outcome.deprecation_announced);
    EXPECT_FALSE(outcome.deprecation_date.isValid());
    EXPECT_EQ(outcome.error, api_error::no_error);
    // An array is accepted as the root of a reply; whether an object is needed is left to the code
    // that reads the result.
    EXPECT_TRUE(outcome.json.isArray());
}

} // namespace
