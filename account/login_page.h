#pragma once
// The page of the sign-in step. With a token stored it first verifies that
// token silently behind the wait overlay and finishes on its own when the
// service still accepts it; otherwise it asks for e-mail and password, sends
// the sign-in request, turns the service's answer into a token or a precise
// error line, keeps the token in the account holder's token store and the
// e-mail in the account settings, and reports the step done. It also shows
// why the user has to sign in again (the login hint) and links to the
// account website's password-reset and registration pages. The password is
// never logged and never stored. GUI thread only.

#include "account/myolv_account.h"
#include "account/myolv_api.h"
#include "account/page.h"

#include <QJsonDocument>
#include <QString>
#include <QUrl>

class QLabel;

namespace olv {
class button_dark;
class lineedit;
} // namespace olv

namespace myolv {

// What the answer to a sign-in request means for the page.
struct login_answer {
    enum focus_type {
        keep_focus,
        focus_email,
        focus_password,
    };
    // A token was received: the user is signed in.
    bool signed_in = false;
    // The token when signed in; otherwise empty.
    QString token;
    // The error line when not signed in.
    QString message;
    focus_type focus = keep_focus;
};

// A field message of a 400 answer: "<code>\0<message>", or a plain message
// (code 0). A code that is not an unsigned decimal number reads as 0.
struct field_message {
    unsigned code = 0;
    QString message;
};
field_message split_field_message(const QString& text);

// The meaning of a finished sign-in request, from its result's values alone.
// A token counts only when it is visible ASCII; any other reads as missing.
login_answer interpret_login_answer(api_error error, const QString& error_text, const QString& error_message,
                                    int http_status, const QJsonDocument& json);

// The account website: in the default environment the scheme and host (and
// port) of the account service's base address; invalid when none is
// configured.
QUrl account_website(const QString& base_url);

class login_page : public page {
    Q_OBJECT
public:
    login_page(const StepOptions& options, account_dialog* dialog);

    // Plain text; hidden while empty.
    QLabel* hint_label = nullptr;
    olv::lineedit* email_edit = nullptr;
    olv::lineedit* password_edit = nullptr;
    olv::button_dark* login_button = nullptr;

    // 1 shows the banner, 0 clears it, any other value leaves it.
    void set_login_hint(int hint);
    // Verifies the client's current token, when there is one.
    void check_login_token();
    void login(QString email, QString password);

private:
    // Click on Login, or Return in the password field.
    void sign_in_clicked();
    void answer_received(api_result* result);
    void open_website_page(const char* path) const;

    // The e-mail of the sign-in under way.
    QString pending_email_;
};

} // namespace myolv
