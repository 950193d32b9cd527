/*
 * Keeps the sign-in token in step between a token store and the account client, and swaps the
 * store for one in memory the first time an operation on it fails. The constructor settles the
 * token but starts no timer: passes repeat once run_background_check or run_background_token_check
 * has been called. A pass has the client verify its token and listens for the answer, and a
 * not_authorized answer erases the token before login_token_invalid() goes out.
 */
#include "account/myolv_account.h"

#include <QCoreApplication>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

QPointer<myolv_account>& the_instance()
{
    // The pointer goes null by itself when the holder is destroyed, so instance() cannot hand out
    // a dangling pointer and a holder made later can register again.
    static QPointer<myolv_account> holder;
    return holder;
}

} // namespace

myolv_account::myolv_account(myolv_api* api_, const QString& key_prefix_, const QString& product_logo_,
                             std::unique_ptr<myolv::token_store> store, QObject* parent)
    : QObject(parent),
      account_settings(QCoreApplication::organizationName(), QString()),
      key_prefix(key_prefix_),
      api(api_),
      product_logo(product_logo_),
      background_timer(this),
      store_(std::move(store))
{
    if (!store_) {
        store_ = std::make_unique<myolv::keyring_token_store>(QCoreApplication::organizationName());
    }
    if (the_instance().isNull()) {
        the_instance() = this;
    }

    // Has to come before the read: a token found in the settings is then already in the store and
    // reaches the client in this same start.
    move_token_out_of_settings();
    const QString token = read_stored_token();
    if (api != nullptr) {
        api->set_auth_token(token);
    }

    connect(&background_timer, &QTimer::timeout, this, &myolv_account::run_background_token_check);
    background_timer.setSingleShot(true);
    background_timer.setInterval(background_interval_ms);
}

myolv_account::~myolv_account() = default;

QPointer<myolv_account> myolv_account::instance()
{
    return the_instance();
}

QString myolv_account::key(const char* name) const
{
    return key_prefix + QLatin1String(name);
}

QString myolv_account::token_key() const
{
    return key("myolv_token");
}

QString myolv_account::current_email() const
{
    const QString email_key = key("myolv_email");
    if (!account_settings.contains(email_key)) {
        return tr("Not logged in");
    }
    return account_settings.value(email_key).toString();
}

myolv_account::login_hint myolv_account::current_login_hint() const
{
    bool ok = false;
    const int value = account_settings.value(key("login_hint")).toInt(&ok);
    return ok && value == login_hint_logged_out_for_security ? login_hint_logged_out_for_security : login_hint_none;
}

myolv::token_store& myolv_account::store()
{
    return *store_;
}

// Acts once. Nothing is carried over from the failed store, so each caller repeats its own
// operation on store() afterwards; a reference taken from store() before the call no longer points
// to a live object.
void myolv_account::fall_back_to_memory(const QString& why)
{
    if (in_memory_only_) {
        return;
    }
    in_memory_only_ = true;
    store_ = std::make_unique<myolv::memory_token_store>();
    qInfo("The desktop keyring is not available (%s): the sign-in token is kept in memory for this run only, so "
          "the next start asks for a sign-in again.",
          qUtf8Printable(why));
}

QString myolv_account::read_stored_token()
{
    const myolv::token_store::outcome read = store().read(token_key());
    if (!read.ok) {
        fall_back_to_memory(read.error);
        return store().read(token_key()).value;
    }
    return read.value;
}

void myolv_account::store_token(const QString& token)
{
    const myolv::token_store::outcome written = store().write(token_key(), token);
    if (!written.ok) {
        fall_back_to_memory(written.error);
        store().write(token_key(), token);
    }
    if (api != nullptr) {
        api->set_auth_token(token);
    }
}

void myolv_account::remove_stored_token()
{
    const myolv::token_store::outcome removed = store().remove(token_key());
    if (!removed.ok) {
        fall_back_to_memory(removed.error);
        store().remove(token_key());
    }
}

void myolv_account::move_token_out_of_settings()
{
    // Earlier versions kept the token in the settings file, in the clear.
    if (!account_settings.contains(token_key())) {
        return;
    }
    const QString token = account_settings.value(token_key()).toString();
    // Taken out of the file and synced before the store is tried, so the token leaves the file
    // even when the write fails and memory has to take it.
    account_settings.remove(token_key());
    account_settings.sync();
    if (token.isEmpty()) {
        return;
    }
    const myolv::token_store::outcome written = store().write(token_key(), token);
    if (!written.ok) {
        fall_back_to_memory(written.error);
        store().write(token_key(), token);
    }
}

void myolv_account::check_auth_token()
{
    if (api == nullptr) {
        return;
    }
    // Both connections hang on this object, so deleting it after the first answer drops them
    // together; as a child it also goes with the holder.
    auto* context = new QObject(this);
    // One answer per verification, even when the client answers another
    // caller's check before this context is gone.
    auto answered = std::make_shared<bool>(false);
    connect(api, &myolv_api::auth_token_valid, context, [context, answered](QString, QString, QString) {
        if (std::exchange(*answered, true)) {
            return;
        }
        context->deleteLater();
    });
    connect(api, &myolv_api::auth_token_invalid, context,
            [this, context, answered](api_error error_code, QString, QString) {
                if (std::exchange(*answered, true)) {
                    return;
                }
                context->deleteLater();
                // A timeout, a network error or an unreadable reply says nothing about the token,
                // so it is kept and a later pass can ask again.
                if (error_code == api_error::not_authorized) {
                    // Done before the signal, so that slots already find the hint stored and the
                    // client without a token.
                    unauth_during_background_check("auth token");
                    emit login_token_invalid();
                }
            });
    api->check_auth_token(QString(api->auth_token));
}

void myolv_account::run_background_token_check()
{
    check_auth_token();
    // The interval is passed because the start(60000) of an earlier run_background_check would
    // otherwise stay in force. The answer comes later from the event loop, so a slot of
    // login_token_invalid() that calls pause_background_checks() stops the pass armed here.
    background_timer.start(background_interval_ms);
}

void myolv_account::pause_background_checks()
{
    if (background_timer.isActive()) {
        background_timer.stop();
    }
}

void myolv_account::run_background_check(int run_in_ms)
{
    if (background_timer.isActive()) {
        background_timer.stop();
    }
    background_timer.start(std::max(run_in_ms, 0));
}

void myolv_account::unauth_during_background_check(const char* what)
{
    remove_stored_token();
    account_settings.setValue(key("login_hint"), static_cast<int>(login_hint_logged_out_for_security));
    if (api != nullptr) {
        api->set_auth_token(QString());
    }
    qInfo("Invalid auth token found during background %s check.", what);
}
