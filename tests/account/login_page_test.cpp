// The sign-in page: the answer table as a function of its values, and the
// page against the loopback stand-in (the wire body, the token kept in the
// holder's store, the error lines and the focus, the links, and the silent
// verification of a stored token with its banner and Retry).
#include "support/dialog_fixture.h"

#include "account/wait_overlay.h"

#include "olv/widgets/button_dark.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using account_test::answer;
using account_test::login_path;
using account_test::me_path;
using myolv::login_answer;

// Tests sign-in from the inside out: first the plain functions that turn an answer into a message,
// a focus and a token, then the whole page over HTTP. The page tests share a pattern: script an
// answer for a path, make the holder, open a dialog, call login(), act on the page and wait in the
// event loop for the outcome. What is in the store and the settings before the holder is made
// decides how login() begins: with an empty form, with a banner, or with a silent check of the
// token.
QJsonDocument json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text);
}

TEST(LoginAnswer, MapsEveryStatusAndBodyToItsLine)
{
    struct row {
        const char* name;
        int status;
        QByteArray body;
        // Also decides the expected token: "abc-123" when true, empty otherwise.
        bool signed_in;
        QString message;
        login_answer::focus_type focus;
    };
    const QList<row> rows = {
        {"token", 200, R"({"response":{"user":{"authentication_token":"abc-123"}}})", true, QString(),
         login_answer::keep_focus},
        {"200 without token", 200, R"({"response":{"user":{}}})", false,
         "Login failed: Did not receive authentication_token.", login_answer::keep_focus},
        {"200 empty token", 200, R"({"response":{"user":{"authentication_token":""}}})", false,
         "Login failed: Did not receive authentication_token.", login_answer::keep_focus},
        {"token with a blank", 200, R"({"response":{"user":{"authentication_token":"a b"}}})", false,
         "Login failed: Did not receive authentication_token.", login_answer::keep_focus},
        {"token with a line break", 200, R"({"response":{"user":{"authentication_token":"ab\r\nX: 1"}}})", false,
         "Login failed: Did not receive authentication_token.", login_answer::keep_focus},
        {"token not a string", 200, R"({"response":{"user":{"authentication_token":7}}})", false,
         "Login failed: Did not receive authentication_token.", login_answer::keep_focus},
        {"email plain", 400, R"({"response":{"field_errors":{"email":["Unknown e-mail"]}}})", false,
         "Login failed: Unknown e-mail", login_answer::focus_email},
        {"password plain", 400, R"({"response":{"field_errors":{"password":["Unknown e-mail"]}}})", false,
         "Login failed: Unknown e-mail\nCode: 0000", login_answer::focus_password},
        {"email coded", 400, R"({"response":{"field_errors":{"email":["12\u0000Bad address"]}}})", false,
         "Login failed: Bad address\nCode: 0012", login_answer::focus_email},
        {"password coded", 400, R"({"response":{"field_errors":{"password":["40123\u0000Wrong"]}}})", false,
         "Login failed: Wrong\nCode: 40123", login_answer::focus_password},
        {"code not a number", 400, R"({"response":{"field_errors":{"email":["x7\u0000Odd"]}}})", false,
         "Login failed: Odd", login_answer::focus_email},
        {"empty email array", 400, R"({"response":{"field_errors":{"email":[]}}})", false, "Login failed: 0000",
         login_answer::focus_email},
        {"non-string element", 400, R"({"response":{"field_errors":{"password":[5]}}})", false,
         "Login failed: 0000\nCode: 0000", login_answer::focus_password},
        {"errors instead", 400, R"({"response":{"errors":{"email":["Taken"]}}})", false, "Login failed: Taken",
         login_answer::focus_email},
        {"field_errors wins", 400, R"({"response":{"field_errors":{},"errors":{"email":["Taken"]}}})", false,
         "Login failed: Unexpected error: Please check your username and password.", login_answer::keep_focus},
        {"email before password", 400, R"({"response":{"field_errors":{"password":["P"],"email":["E"]}}})", false,
         "Login failed: E", login_answer::focus_email},
        {"neither", 400, R"({"response":{"field_errors":{"name":["x"]}}})", false,
         "Login failed: Unexpected error: Please check your username and password.", login_answer::keep_focus},
        {"no response", 400, R"({})", false,
         "Login failed: Unexpected error: Please check your username and password.", login_answer::keep_focus},
        {"404", 404, R"({"response":{}})", false, "Login failed: TODO: XXX Unexpected status code: 404. XXX",
         login_answer::keep_focus},
        {"302", 302, R"({})", false, "Login failed: TODO: XXX Unexpected status code: 302. XXX",
         login_answer::keep_focus},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const login_answer a = myolv::interpret_login_answer(api_error::no_error, QString(), QString(), r.status,
                                                             json(r.body));
        EXPECT_EQ(a.signed_in, r.signed_in);
        EXPECT_EQ(a.message, r.message);
        EXPECT_EQ(a.focus, r.focus);
        // A refused answer must not hand on its token, so the rows with a blank or a line break
        // inside it expect an empty string here.
        EXPECT_EQ(a.token, r.signed_in ? QStringLiteral("abc-123") : QString());
    }
    // With a client error the message comes from the error's name, its text and its number, one
    // line each; the status of -1 and the null document play no part.
    const login_answer failed = myolv::interpret_login_answer(api_error::timeout, QStringLiteral("Timeout"),
                                                              QStringLiteral("No answer"), -1, QJsonDocument());
    EXPECT_FALSE(failed.signed_in);
    EXPECT_EQ(failed.message, QStringLiteral("Login failed: Timeout, please try again.\nNo answer\nCode: 2"));
    EXPECT_EQ(failed.focus, login_answer::keep_focus);
}

TEST(LoginAnswer, SplitsFieldMessagesAtTheFirstNul)
{
    // A string of length one whose character is NUL, not an empty string.
    const QString nul(QChar(0));
    EXPECT_EQ(myolv::split_field_message(QStringLiteral("plain")).code, 0u);
    EXPECT_EQ(myolv::split_field_message(QStringLiteral("plain")).message, QStringLiteral("plain"));
    // Only the first NUL splits: "7" becomes the code, and the second NUL stays in the message
    // between "a" and "b".
    const myolv::field_message two = myolv::split_field_message("7" + nul + "a" + nul + "b");
    EXPECT_EQ(two.code, 7u);
    EXPECT_EQ(two.message, "a" + nul + "b");
    EXPECT_EQ(myolv::split_field_message(nul + "m").code, 0u);
    EXPECT_EQ(myolv::split_field_message("-3" + nul + "m").code, 0u);
    // 99999999999 is above 4294967295, the largest 32-bit unsigned value. Like the empty and the
    // negative prefix before it, it yields 0 and not a wrapped number.
    EXPECT_EQ(myolv::split_field_message("99999999999" + nul + "m").code, 0u);
}

TEST(LoginAnswer, WebsiteIsTheHostOfTheServiceAddress)
{
    // The path /v2 is dropped, while the scheme and, in the next case, the port are kept. An empty
    // address gives an invalid URL, not one with an empty host.
    EXPECT_EQ(myolv::account_website(QStringLiteral("https://api.example.com/v2")).toString(),
              QStringLiteral("https://api.example.com"));
    EXPECT_EQ(myolv::account_website(QStringLiteral("http://127.0.0.1:8080")).toString(),
              QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_FALSE(myolv::account_website(QString()).isValid());
}

class LoginPage : public account_test::DialogFixture {
};

TEST_F(LoginPage, SignsInWithTrimmedCredentialsAndKeepsTheTokenInTheStore)
{
    make_holder();
    standin.script(login_path, answer(200, "OK", signed_in_body("tok-1")));
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->password_edit->echoMode(), QLineEdit::Password);
    // isHidden reports the widget's own flag, so it means something even though the test never
    // shows the dialog itself; isVisible would be false for a child of a hidden dialog in either
    // case.
    EXPECT_TRUE(page->hint_label->isHidden());

    sign_in(*page, QStringLiteral("  Foo@Example.COM "), QStringLiteral("  pw  "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 15000));
    ASSERT_EQ(standin.request_count(), 1);
    const olv_standin::recorded_request request = standin.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.body, QByteArray(R"({"email":"foo@example.com","password":"pw"})"));

    EXPECT_EQ(client->auth_token, QStringLiteral("tok-1"));
    EXPECT_EQ(stored_token(), QStringLiteral("tok-1"));
    QSettings settings = account_settings();
    EXPECT_FALSE(settings.contains(QStringLiteral("myolv_token"))); // never in the settings file
    // A successful sign-in leaves the hint at 0, so the logged-out banner has no reason to appear
    // next time.
    EXPECT_EQ(settings.value(QStringLiteral("login_hint")).toInt(), 0);
    EXPECT_EQ(settings.value(QStringLiteral("myolv_email")).toString(), QStringLiteral("foo@example.com"));
    EXPECT_EQ(dialog.email_label->text(), QStringLiteral("foo@example.com"));
}

TEST_F(LoginPage, ShowsTheServicesAnswerOnTheErrorLine)
{
    make_holder();
    struct row {
        const char* name;
        olv_standin::scripted_answer reply;
        QString message;
        // An object name is used because the page, and with it the field, is made anew for each
        // row.
        const char* focus; // object name of the field to focus, or "" when it does not move
    };
    const QList<row> rows = {
        {"200 without token", answer(200, "OK", R"({"response":{"user":{}}})"),
         "Login failed: Did not receive authentication_token.", ""},
        {"400 email", answer(400, "Bad Request", R"({"response":{"field_errors":{"email":["No such user"]}}})"),
         "Login failed: No such user", "email_edit"},
        {"400 password",
         answer(400, "Bad Request", R"({"response":{"field_errors":{"password":["3\u0000Wrong password"]}}})"),
         "Login failed: Wrong password\nCode: 0003", "password_edit"},
        {"400 neither", answer(400, "Bad Request", R"({"response":{"field_errors":{}}})"),
         "Login failed: Unexpected error: Please check your username and password.", ""},
        {"400 errors", answer(400, "Bad Request", R"({"response":{"errors":{"email":["Locked"]}}})"),
         "Login failed: Locked", "email_edit"},
        {"400 empty array", answer(400, "Bad Request", R"({"response":{"field_errors":{"email":[]}}})"),
         "Login failed: 0000", "email_edit"},
        {"404", answer(404, "Not Found", R"({"error":"none"})"),
         "Login failed: TODO: XXX Unexpected status code: 404. XXX", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        standin.script(login_path, r.reply);
        // Each row gets a fresh dialog, but the holder, the client and the store are shared; a
        // token kept by mistake in one row would still be there for the checks of the next.
        myolv::account_dialog dialog;
        dialog.show();
        dialog.login();
        myolv::login_page* page = login_page_of(dialog);
        ASSERT_NE(page, nullptr);
        sign_in(*page, QStringLiteral("a@b.c"), QStringLiteral("secret"));
        ASSERT_TRUE(wait_answer(dialog, page));
        EXPECT_EQ(page->error_label->text(), r.message);
        EXPECT_FALSE(page->error_label->isHidden());
        // The line can carry text from the service, and plain text keeps any markup in it from
        // being rendered.
        EXPECT_EQ(page->error_label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(page->isEnabled());
        // A refused sign-in keeps the dialog open and the page enabled, so the user can correct
        // the fields and try again.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // Rows with an empty name assert nothing about the focus.
        if (r.focus[0] != '\0') {
            ASSERT_NE(dialog.focusWidget(), nullptr);
            EXPECT_EQ(dialog.focusWidget()->objectName(), QString::fromLatin1(r.focus));
        }
        EXPECT_TRUE(client->auth_token.isEmpty());
        EXPECT_TRUE(stored_token().isEmpty());
    }
}

TEST_F(LoginPage, NetworkFailureNamesTheErrorAndItsCode)
{
    make_holder();
    // A 503 reaches the page as a network error of the client, with code 1, and not as an
    // unexpected status the way a 404 does.
    standin.script(login_path, answer(503, "Service Unavailable", "down"));
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    sign_in(*page, QStringLiteral("a@b.c"), QStringLiteral("secret"));
    ASSERT_TRUE(wait_answer(dialog, page));
    const QString line = page->error_label->text();
    // Only the first and last lines are fixed. The text between them comes from the client's error
    // and is checked just for not containing the password.
    EXPECT_TRUE(line.startsWith(QStringLiteral("Login failed: Network error, please try again.\n"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("\nCode: 1"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_TRUE(page->isEnabled());
}

TEST_F(LoginPage, EmptyFieldsSendNothingAndFocusTheFieldToFill)
{
    make_holder();
    struct row {
        const char* email;
        const char* password;
        const char* focus;
    };
    // The blanks-only password shows that trimmed values decide whether a request may be sent. The
    // focus is chosen from the raw e-mail text instead, so three blanks there count as filled and
    // the cursor goes to the password.
    const QList<row> rows = {
        {"", "", "email_edit"},
        {"", "pw", "email_edit"},
        {"   ", "", "password_edit"}, // the raw e-mail text is not empty
        {"a@b.c", "   ", "password_edit"},
    };
    myolv::account_dialog dialog;
    dialog.show();
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.email) + "|" + r.password);
        // The message is the same in each row and the expected field often is too, so the error is
        // cleared and the focus moved to the button first. Otherwise a row could pass on what the
        // one before it left behind.
        page->clear_error();
        page->login_button->setFocus();
        sign_in(*page, QString::fromLatin1(r.email), QString::fromLatin1(r.password));
        EXPECT_EQ(page->error_label->text(), QStringLiteral("Please enter an email and password to login."));
        ASSERT_NE(dialog.focusWidget(), nullptr);
        EXPECT_EQ(dialog.focusWidget()->objectName(), QString::fromLatin1(r.focus));
        EXPECT_TRUE(page->isEnabled());
    }
    // A request would be sent and received through the event loop, so the loop runs for a moment
    // before the count of zero is taken as proof.
    QTest::qWait(50);
    EXPECT_EQ(standin.request_count(), 0);
}

TEST_F(LoginPage, ReturnMovesToThePasswordAndThenSignsIn)
{
    make_holder();
    standin.script(login_path, answer(200, "OK", signed_in_body("tok-r")));
    myolv::account_dialog dialog;
    dialog.show();
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    page->email_edit->setText(QStringLiteral("r@b.c"));
    // Emitting the signal directly tests what the page does on Return without depending on which
    // widget receives key events.
    emit page->email_edit->returnPressed();
    EXPECT_EQ(dialog.focusWidget(), page->password_edit);
    page->password_edit->setText(QStringLiteral("pw"));
    emit page->password_edit->returnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 15000));
    EXPECT_EQ(stored_token(), QStringLiteral("tok-r"));
}

// Records the addresses that would otherwise open in a browser. QDesktopServices finds the slot by
// its name through the meta-object, so the class needs Q_OBJECT, and because it is defined in a
// .cpp file, the .moc include at the end as well.
class url_catcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // The name must match the string given to setUrlHandler, and the slot must take a single QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(LoginPage, LinksOpenTheWebsitesResetAndRegistrationPages)
{
    make_holder();
    url_catcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    auto* forgot = page->findChild<olv::clickable_label*>(QStringLiteral("forgot_password"));
    auto* sign_up = page->findChild<olv::clickable_label*>(QStringLiteral("register"));
    ASSERT_NE(forgot, nullptr);
    ASSERT_NE(sign_up, nullptr);
    emit forgot->clicked();
    emit sign_up->clicked();
    // The handler is registered for the whole process while the catcher is local to this test, so
    // it is taken out once both links have been used.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls.at(0).toString(), standin.base_url() + QStringLiteral("/requestresetpassword"));
    EXPECT_EQ(catcher.urls.at(1).toString(), standin.base_url() + QStringLiteral("/register"));
}

TEST_F(LoginPage, StoredHintShowsTheBannerWithTheFieldsEnabled)
{
    // Written before the holder is made, so the hint is in place like one left by an earlier run.
    account_settings().setValue(QStringLiteral("login_hint"), 1);
    make_holder();
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->hint_label->isHidden());
    EXPECT_EQ(page->hint_label->text(),
              QStringLiteral("You have been logged out for security reasons.\nPlease log in again."));
    EXPECT_EQ(page->hint_label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page->isEnabled());
    // No token is stored here, so there is nothing to verify and the overlay stays away from the
    // form.
    EXPECT_TRUE(dialog.overlay->isHidden());
    page->set_login_hint(7); // unknown values leave the banner
    EXPECT_FALSE(page->hint_label->isHidden());
    // A hint of 0 is what takes the banner down again.
    page->set_login_hint(0);
    EXPECT_TRUE(page->hint_label->isHidden());
}

TEST_F(LoginPage, StoredValidTokenIsVerifiedWithoutInput)
{
    standin.script(me_path, answer(200, "OK", R"({"id":"u-1","email":"ann@example.com"})"));
    make_holder(QStringLiteral("good"));
    myolv::account_dialog dialog;
    dialog.login();
    // Checked before the event loop runs again: login() itself must raise the overlay, ahead of
    // any answer from the service.
    EXPECT_FALSE(dialog.overlay->isHidden());
    EXPECT_EQ(dialog.overlay->message_label->text(), QStringLiteral("Verifying login"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 15000));
    EXPECT_EQ(dialog.email_label->text(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(dialog.overlay->isHidden());
    // The stored token is checked with one request to the user path, and no sign-in is posted. The
    // e-mail on the label comes from that answer, since nobody typed one.
    EXPECT_EQ(standin.request_count(), 1);
    EXPECT_EQ(standin.requests().at(0).target, QByteArray(me_path));
}

TEST_F(LoginPage, RejectedStoredTokenShowsTheBannerAndClearsTheClientsToken)
{
    standin.script(me_path, answer(401, "Unauthorized", R"({"error":"token"})"));
    make_holder(QStringLiteral("stale"));
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    // The page becoming enabled marks the end of the check, as the dialog is not accepted in this
    // case and its result can't be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isEnabled(); }, 15000));
    EXPECT_FALSE(page->hint_label->isHidden());
    EXPECT_TRUE(client->auth_token.isEmpty());
    // The hint goes to the settings as well as to the page, so the banner would show again after a
    // restart, as in the test with a stored hint.
    EXPECT_EQ(account_settings().value(QStringLiteral("login_hint")).toInt(), 1);
    EXPECT_TRUE(dialog.overlay->isHidden());
    EXPECT_TRUE(page->email_edit->text().isEmpty());
    EXPECT_TRUE(page->password_edit->text().isEmpty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // Kept until the next sign-in overwrites it.
    EXPECT_EQ(stored_token(), QStringLiteral("stale"));
}

TEST_F(LoginPage, UnreachableServiceOffersRetryWhichChecksAgain)
{
    // An unavailable service neither confirms nor rejects the token, so the expected outcome is
    // neither acceptance nor the banner but a choice to try again.
    standin.script(me_path, answer(503, "Service Unavailable", "down"));
    make_holder(QStringLiteral("tok"));
    myolv::account_dialog dialog;
    dialog.login();
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    myolv::wait_overlay* overlay = dialog.overlay;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->retry_button->isHidden(); }, 15000));
    // The network error's own text stands between this start and the fixed end, so it is left out
    // of the comparison.
    EXPECT_TRUE(overlay->retry_label->text().startsWith(QStringLiteral("Login failed: Network error: ")))
        << overlay->retry_label->text().toStdString();
    EXPECT_TRUE(overlay->retry_label->text().endsWith(QStringLiteral(", please try again.")));
    EXPECT_FALSE(overlay->isHidden());
    // The form stays locked under the overlay: the stored token may still be good, and Retry is
    // the way on.
    EXPECT_FALSE(page->isEnabled());
    EXPECT_FALSE(overlay->timer.isActive());
    EXPECT_EQ(standin.request_count(), 1);

    // The new answer must be scripted before the click, because the click starts the second check.
    standin.script(me_path, answer(200, "OK", R"({"id":"u-1","email":"bo@example.com"})"));
    QTest::mouseClick(overlay->retry_button, Qt::LeftButton);
    // Checked straight after the click, before an answer can be handled: the button is disabled at
    // once, so another click can't start a further check meanwhile.
    EXPECT_FALSE(overlay->retry_button->isEnabled());
    EXPECT_TRUE(overlay->retry_label->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 15000));
    // One request from login() and one from Retry; a higher count would mean that checks were
    // repeated without a click.
    EXPECT_EQ(standin.request_count(), 2);
    EXPECT_EQ(dialog.email_label->text(), QStringLiteral("bo@example.com"));
}

} // namespace

#include "login_page_test.moc"
