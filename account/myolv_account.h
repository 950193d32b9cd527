#pragma once
// The process-wide holder of the signed-in account: it restores the stored
// token into the account client at start-up, re-checks it against the service
// every 30 minutes and, when the service rejects it, forgets it, leaves a hint
// for the sign-in page and emits login_token_invalid(). The e-mail and the
// hint live in the organisation-wide settings; the token lives in a
// token_store (the desktop keyring, or memory for the run), never in the
// settings file. GUI thread only.

#include "account/myolv_api.h"
#include "account/token_store.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <memory>

class myolv_account : public QObject {
    Q_OBJECT
public:
    enum login_hint {
        login_hint_none = 0,
        // The user was logged out for security reasons (the service rejected
        // the stored token).
        login_hint_logged_out_for_security = 1,
    };
    Q_ENUM(login_hint)

    // The interval of the background pass, in ms (30 minutes).
    static constexpr int background_interval_ms = 1800000;

    // `store` keeps the token; without one the desktop keyring of the
    // organisation is used. A token still found in the settings file is moved
    // into the store and removed from the file.
    myolv_account(myolv_api* api, const QString& key_prefix, const QString& product_logo,
                  std::unique_ptr<myolv::token_store> store = nullptr, QObject* parent = nullptr);
    ~myolv_account() override;

    // The holder that exists; null before start-up made it.
    static QPointer<myolv_account> instance();

    // The organisation-wide settings store (organisation name, empty
    // application name).
    QSettings account_settings;
    QString key_prefix;
    myolv_api* api;
    QString product_logo;
    // Single-shot; its timeout runs the background pass.
    QTimer background_timer;

    // "myolv_email", or "Not logged in" when the key is absent.
    QString current_email() const;
    // "login_hint"; 0 when absent or not an integer.
    login_hint current_login_hint() const;

    // The token store's key of the token (key_prefix + "myolv_token").
    QString token_key() const;
    // Keeps the token of a sign-in in the store and hands it to the client.
    void store_token(const QString& token);
    // Removes the stored token (the client keeps its own until told).
    void remove_stored_token();

    // One verification of the client's current token.
    void check_auth_token();
    // The background pass: a verification, then the next pass in 30 minutes.
    void run_background_token_check();
    // Forgets the rejected token; `what` names the check in the log line.
    void unauth_during_background_check(const char* what);

public slots:
    void pause_background_checks();
    // Replaces a pending pass by one in max(run_in_ms, 0) ms.
    void run_background_check(int run_in_ms);

signals:
    void login_token_invalid();

private:
    QString key(const char* name) const;
    // The store in use: the given one until it fails, then memory for the run.
    myolv::token_store& store();
    void fall_back_to_memory(const QString& why);
    QString read_stored_token();
    void move_token_out_of_settings();

    std::unique_ptr<myolv::token_store> store_;
    bool in_memory_only_ = false;
};
