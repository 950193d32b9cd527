/*
 * Signs the user in, either with a token the client already holds or with the address and password
 * typed into the form. Building the page starts the token check at once: an accepted token
 * finishes the page without any input, a rejected one leaves the form with a hint. The form's path
 * runs from sign_in_clicked() through login() to answer_received(), which leaves the verdict to
 * interpret_login_answer(), a function that touches no widget. Both paths disable the page and
 * show the dialog's overlay while they wait, and both end a success by updating the dialog's
 * address and emitting done(true).
 */
#include "account/login_page.h"

#include "account/account_dialog.h"
#include "account/wait_overlay.h"

#include "olv/widgets/button_dark.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>

#include <memory>
#include <utility>

namespace myolv {

namespace {

// The range leaves out spaces, control characters and everything beyond ASCII. Empty text passes,
// so the caller tests for that separately.
bool is_visible_ascii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
            return false;
        }
    }
    return true;
}

// The first element of `array` as text; "0000" when it is missing or not a
// string.
QString first_field_text(const QJsonValue& array)
{
    // A value that is not an array converts to an empty one, and at(0) of an empty array is
    // undefined, so neither case needs a check of its own.
    const QJsonValue first = array.toArray().at(0);
    return first.isString() ? first.toString() : QStringLiteral("0000");
}

// Fills up to four digits and cuts nothing off: 42 gives "0042", 12345 stays "12345".
QString padded(unsigned code)
{
    return QStringLiteral("%1").arg(code, 4, 10, QLatin1Char('0'));
}

} // namespace

// Splits text made of a code, a NUL character and a message: "0007", NUL, "Unknown user" gives
// code 7 and "Unknown user". Without a NUL the whole text is the message, so the fallback "0000"
// of first_field_text() ends up as a message and not as a code.
field_message split_field_message(const QString& text)
{
    field_message result;
    const int separator = text.indexOf(QChar(0));
    if (separator < 0) {
        result.message = text;
        return result;
    }
    bool ok = false;
    // Base 10 is given explicitly, so leading zeros do not matter: "0010" is 10. A prefix that is
    // not a number gives code 0, and the message after the NUL is still used.
    const unsigned code = text.left(separator).toUInt(&ok, 10);
    result.code = ok ? code : 0;
    result.message = text.mid(separator + 1);
    return result;
}

// Judges the answer from the outside in: first the request error, then the HTTP status, then the
// JSON. signed_in is set on one path only, status 200 with a usable token; the other paths fill in
// a message.
login_answer interpret_login_answer(api_error error, const QString& error_text, const QString& error_message,
                                    int http_status, const QJsonDocument& json)
{
    login_answer answer;
    if (error != api_error::no_error) {
        answer.message = login_page::tr("Login failed: %1, please try again.\n%2\nCode: %3")
                             .arg(error_text, error_message, QString::number(static_cast<int>(error)));
        return answer;
    }
    // Missing levels turn into empty objects, so a body of another shape ends as an empty token or
    // as no known field, without checks in between.
    const QJsonObject response = json.object().value(QStringLiteral("response")).toObject();
    if (http_status == 200) {
        const QString token = response.value(QStringLiteral("user"))
                                  .toObject()
                                  .value(QStringLiteral("authentication_token"))
                                  .toString();
        // Status 200 alone is not enough: an empty token, or one with a space or a control
        // character in it, counts as a failed login.
        if (token.isEmpty() || !is_visible_ascii(token)) {
            answer.message = login_page::tr("Login failed: Did not receive authentication_token.");
            return answer;
        }
        answer.signed_in = true;
        answer.token = token;
        return answer;
    }
    if (http_status == 400) {
        // "errors" is read only when "field_errors" is absent; an empty "field_errors" object is
        // still the one used.
        const QJsonObject errors = response.contains(QStringLiteral("field_errors"))
                                       ? response.value(QStringLiteral("field_errors")).toObject()
                                       : response.value(QStringLiteral("errors")).toObject();
        // When both fields are reported, the email one is shown and gets the focus.
        if (errors.contains(QStringLiteral("email"))) {
            const field_message field = split_field_message(first_field_text(errors.value(QStringLiteral("email"))));
            // A code of 0 drops the code line here: code 7 shows "Code: 0007", while a message
            // without a code stands alone.
            answer.message = field.code != 0
                                 ? login_page::tr("Login failed: %1\nCode: %2").arg(field.message, padded(field.code))
                                 : login_page::tr("Login failed: %1").arg(field.message);
            answer.focus = login_answer::focus_email;
        } else if (errors.contains(QStringLiteral("password"))) {
            const field_message field =
                split_field_message(first_field_text(errors.value(QStringLiteral("password"))));
            answer.message = login_page::tr("Login failed: %1\nCode: %2").arg(field.message, padded(field.code));
            answer.focus = login_answer::focus_password;
        } else {
            answer.message = login_page::tr("Login failed: Unexpected error: Please check your username and password.");
        }
        return answer;
    }
    answer.message = login_page::tr("Login failed: TODO: XXX Unexpected status code: %1. XXX").arg(http_status);
    return answer;
}

// Keeps the scheme, host and port of the service address and drops its path, query and user part.
// An unset port is -1, which setPort() accepts as no port. An unusable address gives an invalid
// URL, which the caller has to test for.
QUrl account_website(const QString& base_url)
{
    const QUrl service(base_url);
    if (base_url.isEmpty() || !service.isValid() || service.host().isEmpty()) {
        return QUrl();
    }
    QUrl website;
    website.setScheme(service.scheme());
    website.setHost(service.host());
    website.setPort(service.port());
    return website;
}

login_page::login_page(const StepOptions& options, account_dialog* dialog) : page(options, dialog)
{
    hint_label = new QLabel(this);
    hint_label->setTextFormat(Qt::PlainText);
    hint_label->setAlignment(Qt::AlignCenter);
    hint_label->hide();
    email_edit = new olv::lineedit(this);
    email_edit->setObjectName(QStringLiteral("email_edit"));
    email_edit->setPlaceholderText(tr("jane.doe@example.com"));
    password_edit = new olv::lineedit(this);
    password_edit->setObjectName(QStringLiteral("password_edit"));
    password_edit->setEchoMode(QLineEdit::Password);
    login_button = new olv::button_dark(tr("Login"), this);
    login_button->setObjectName(QStringLiteral("login_button"));

    auto* heading = new QLabel(tr("Login with My Olvanto"), this);
    heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto* forgot_link = new olv::clickable_label(tr("Forgot password?"), true, this);
    forgot_link->setObjectName(QStringLiteral("forgot_password"));
    auto* register_link = new olv::clickable_label(tr("Click here to create a <b>free</b> account."), true, this);
    register_link->setObjectName(QStringLiteral("register"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(hint_label, 0, 0, 1, 4);
    layout->addWidget(error_label, 1, 0, 1, 4);
    layout->addWidget(heading, 2, 1, 1, 3);
    layout->addWidget(new QLabel(tr("Email:"), this), 3, 0, Qt::AlignRight);
    layout->addWidget(email_edit, 3, 1, 1, 2);
    layout->addWidget(new QLabel(tr("Password:"), this), 4, 0, Qt::AlignRight);
    layout->addWidget(password_edit, 4, 1, 1, 2);
    layout->addWidget(forgot_link, 5, 1, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(login_button, 5, 2, Qt::AlignRight);
    auto* sign_up = new QHBoxLayout();
    sign_up->addWidget(new QLabel(tr("Don't have an account?"), this));
    sign_up->addWidget(register_link);
    sign_up->addStretch();
    layout->addLayout(sign_up, 6, 1, 1, 2, Qt::AlignTop);
    layout->setRowStretch(7, 1);

    // Enter in the first field moves on to the second, and Enter there clicks the button. click()
    // does nothing on a disabled button, so no second request starts while the page is locked.
    connect(email_edit, &QLineEdit::returnPressed, password_edit, [this] { password_edit->setFocus(); });
    connect(password_edit, &QLineEdit::returnPressed, login_button, &QPushButton::click);
    connect(login_button, &QPushButton::clicked, this, &login_page::sign_in_clicked);
    connect(forgot_link, &olv::clickable_label::clicked, this,
            [this] { open_website_page("/requestresetpassword"); });
    connect(register_link, &olv::clickable_label::clicked, this, [this] { open_website_page("/register"); });

    bool ok = false;
    // A missing or non-numeric entry counts as 0, which shows no hint.
    const int hint = dialog->account_settings.value(dialog->account_key("login_hint")).toInt(&ok);
    set_login_hint(ok ? hint : 0);
    // Comes last because it can disable the page and, on a rejected token, replace the hint set
    // just above.
    check_login_token();
}

// The address is worked out on each click from the client's current base address. Without a client
// or a usable address nothing is opened.
void login_page::open_website_page(const char* path) const
{
    myolv_api* api = account_dialog::client();
    QUrl url = account_website(api != nullptr ? api->base_url : QString());
    if (!url.isValid()) {
        qCInfo(myolv_dialog_log, "The account website is not configured.");
        return;
    }
    url.setPath(QLatin1String(path));
    QDesktopServices::openUrl(url);
}

// Takes the number that logged_out() stores. 1 shows the message and 0 clears it, while another
// number leaves the text alone; the label is visible exactly when it has text.
void login_page::set_login_hint(int hint)
{
    if (hint == 1) {
        hint_label->setStyleSheet(QLatin1String(error_style));
        hint_label->setText(tr("You have been logged out for security reasons.\nPlease log in again."));
    } else if (hint == 0) {
        hint_label->clear();
    }
    hint_label->setHidden(hint_label->text().isEmpty());
}

void login_page::sign_in_clicked()
{
    // Outer spaces and letter case in the address do not matter. The password loses its outer
    // spaces too but keeps its case.
    const QString email = email_edit->text().trimmed().toLower();
    const QString password = password_edit->text().trimmed();
    if (!email.isEmpty() && !password.isEmpty()) {
        clear_error();
        setEnabled(false);
        login(email, password);
        return;
    }
    set_error(tr("Please enter an email and password to login."));
    if (email_edit->text().isEmpty()) {
        email_edit->setFocus();
    } else {
        password_edit->setFocus();
    }
}

void login_page::login(QString email, QString password)
{
    dialog->wait(tr("Logging in"));
    // Repeats what sign_in_clicked() did, so that a direct call of login() locks the page as well.
    setEnabled(false);
    myolv_api* api = account_dialog::client();
    api_result* result = api != nullptr ? api->login(email, password) : nullptr;
    // Kept for answer_received(), which shows and stores this address and not whatever the field
    // holds by then.
    pending_email_ = email;
    // No request was started, so no signal will come. The overlay and the lock must be undone
    // here, or the page would stay blocked.
    if (result == nullptr) {
        dialog->done_waiting();
        set_error(tr("Login failed: %1, please try again.\n%2\nCode: %3")
                      .arg(api_result::error_string(api_error::network_error),
                           QStringLiteral("The account service is not set up."),
                           QString::number(static_cast<int>(api_error::network_error))));
        setEnabled(true);
        return;
    }
    // With the page as context the answer is dropped if the page is destroyed first.
    connect(result, &api_result::done, this, [this, result] { answer_received(result); });
}

void login_page::answer_received(api_result* result)
{
    // The result is deleted later because this runs inside its own signal, so its fields can still
    // be read below.
    result->deleteLater();
    dialog->done_waiting();
    const login_answer answer =
        interpret_login_answer(result->error, result->error_string(), result->error_message, result->http_status,
                               result->json);
    if (answer.signed_in) {
        const QPointer<myolv_account> holder = myolv_account::instance();
        if (!holder.isNull()) {
            // The holder keeps the token in its token store and hands it to
            // its client.
            holder->store_token(answer.token);
        }
        if (myolv_api* api = account_dialog::client()) {
            // Needed when there is no holder: the process-wide client then gets its token only
            // here.
            api->set_auth_token(answer.token);
        }
        dialog->account_settings.setValue(dialog->account_key("login_hint"), 0);
        set_login_hint(0);
        // The password does not stay in the form once it has been accepted.
        password_edit->clear();
        dialog->logged_in_as(pending_email_);
        // Comes last because the dialog reacts by closing or by replacing this page.
        emit done(true);
        return;
    }
    set_error(answer.message);
    // Enabled first: a disabled field does not take the focus.
    setEnabled(true);
    if (answer.focus == login_answer::focus_email) {
        email_edit->setFocus();
    } else if (answer.focus == login_answer::focus_password) {
        password_edit->setFocus();
    }
}

void login_page::check_login_token()
{
    myolv_api* api = account_dialog::client();
    // Without a token there is nothing to verify, and the form is ready for input at once.
    if (api == nullptr || api->auth_token.isEmpty()) {
        return;
    }
    dialog->wait(tr("Verifying login"));
    setEnabled(false);

    // The three connections below hang on this object, so deleting it ends them together. As a
    // child of the page it also goes when the page does.
    auto* context = new QObject(this);
    // One final answer per verification, even when a second one arrives
    // before the context is gone.
    auto answered = std::make_shared<bool>(false);
    connect(api, &myolv_api::auth_token_valid, context, [this, context, answered](QString email, QString, QString) {
        if (std::exchange(*answered, true)) {
            return;
        }
        dialog->account_settings.setValue(dialog->account_key("login_hint"), 0);
        set_login_hint(0);
        dialog->logged_in_as(email);
        context->deleteLater();
        dialog->done_waiting();
        setEnabled(true);
        emit done(true);
    });
    connect(api, &myolv_api::auth_token_invalid, context,
            [this, api, context, answered](api_error error, QString error_name, QString error_message) {
                if (*answered) {
                    return;
                }
                // Only these two values settle the matter. After another error, such as a failed
                // connection, the token may still be good: it is kept, *answered stays false, and
                // the overlay offers a retry whose answer arrives in these same handlers.
                if (error == api_error::no_error || error == api_error::not_authorized) {
                    *answered = true;
                    context->deleteLater();
                    dialog->done_waiting();
                    dialog->logged_out(myolv_account::login_hint_logged_out_for_security);
                    // The dialog has just stored the hint for the next page; this shows it on the
                    // present one.
                    set_login_hint(1);
                    api->set_auth_token(QString());
                    setEnabled(true);
                    return;
                }
                dialog->overlay->show_retry_button(
                    tr("Login failed: %1: %2, please try again.").arg(error_name, error_message));
            });
    // The token is read at the moment of the click, so a retry checks the one the client holds
    // then.
    connect(dialog->overlay, &wait_overlay::retry_clicked, context,
            [api] { api->check_auth_token(QString(api->auth_token)); });
    // Sent only after the handlers are connected, so that an early answer is not missed.
    api->check_auth_token(QString(api->auth_token));
}

} // namespace myolv
