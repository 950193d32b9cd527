#pragma once
// The client of the account web service: sign-in with e-mail and password,
// the check of a stored token, the identity of the signed-in user and the
// token that other requests of the application carry. Every request goes
// through one engine (api_raw_request) that arms a per-try timeout, retries
// timeouts with growing delays, classifies the reply into an api_error and
// hands the outcome to the caller as an api_result whose done() is emitted
// exactly once. GUI thread only.

#include <QByteArray>
#include <QDate>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QNetworkReply;

Q_DECLARE_LOGGING_CATEGORY(myolv_api_log)

// Outcome of a request; any other value reads "Unknown error".
enum class api_error : int {
    no_error = 0,
    network_error = 1,
    timeout = 2,
    api_disabled = 3,
    invalid_server_reply = 4,
    not_authorized = 5,
    internal_server_error = 6,
};
Q_DECLARE_METATYPE(api_error)

// The outcome of one request. Whoever handles done() deletes it (deleteLater).
class api_result : public QObject {
    Q_OBJECT
public:
    explicit api_result(QObject* parent = nullptr);

    api_error error = api_error::no_error;
    // Human-readable detail of a failure; never holds a token, a password or
    // a request body.
    QString error_message;
    // HTTP status of the reply; -1 after a timeout and after a network error
    // whose reply has no status.
    int http_status = -1;
    // HTTP reason phrase.
    QString reason;
    // The full URL of the request.
    QString url;
    // The parsed reply body; null until a reply was parsed.
    QJsonDocument json;

    // The fixed English text of `error`.
    QString error_string() const;
    static QString error_string(api_error error);

signals:
    void done();
};

// The state of one request across its tries; child of the client, deleted
// when the request ends.
class api_request_context : public QObject {
    Q_OBJECT
public:
    explicit api_request_context(QObject* parent = nullptr);

    int operation = 0; // a QNetworkAccessManager::Operation
    QNetworkRequest request;
    QByteArray body;
    QNetworkReply* reply = nullptr; // the reply of the current try
    api_result* result = nullptr;
    int tries = 0; // tries started so far
    int max_tries = 1;
    int timeout = 0; // per try, in ms; no timer when 0 or less
};

// The values of a finished reply that decide a request's outcome.
struct api_reply_values {
    int network_error = 0;       // QNetworkReply::NetworkError
    QString network_error_text;  // the reply's error string
    bool has_status = false;     // whether the reply carries an HTTP status
    int status = 0;
    QByteArray reason;           // the reason phrase as sent (UTF-8)
    bool has_disabled_header = false;
    QByteArray disabled_header;  // the value of "X-OLV-Disabled"
    QByteArray body;
};

// What a finished reply (not a timeout) means for its request.
struct api_reply_outcome {
    api_error error = api_error::no_error;
    QString error_message;
    int http_status = -1;
    QString reason;
    QJsonDocument json;
    // "X-OLV-Disabled: Yes": access is disabled now; the body was not read.
    bool disabled = false;
    // "X-OLV-Disabled" with any other value: access ends on that date (an
    // invalid date when the value is not an ISO 8601 date).
    bool deprecation_announced = false;
    QDate deprecation_date;
};

// What the answer to a token check means for the client.
struct token_check_outcome {
    enum kind_type {
        valid,         // the user fields below hold the signed-in user
        unauthorised,  // no error with status 401: the user fields are cleared
        invalid,       // anything else: the user fields stay as they are
    };
    kind_type kind = invalid;
    QString user_id;
    QString email;
    QString first_name;
    QString last_name;
    api_error error = api_error::no_error;
    QString error_name;
    QString error_message;
};

class myolv_api : public QObject {
    Q_OBJECT
public:
    // The application makes its one client through init(); tests may make
    // their own.
    explicit myolv_api(const QString& base_url, QObject* parent = nullptr);
    ~myolv_api() override;

    // Creates the process-wide client with this base address and parent
    // unless a live one exists; returns the live client either way.
    static myolv_api* init(const QString& base_url, QObject* parent);
    // The process-wide client; null before init() and after it was destroyed.
    static QPointer<myolv_api> instance();

    QString base_url;
    QString auth_token;
    int default_timeout = 10000;
    int default_retry_count = 4;
    QNetworkAccessManager* network = nullptr;
    QString user_id;
    QString first_name;
    QString last_name;
    QString email;
    bool deprecation_notice_shown = false;

    // The user id of the last successful token check, absent when empty.
    std::optional<QString> get_uid() const;

    // The request engine: a negative timeout or retry count means the
    // default. Returns null when the operation is not HEAD, GET, PUT, POST or
    // DELETE. A request that may not be sent (no base address configured,
    // plain http to a host other than this machine, a token that is not
    // printable ASCII) ends with error 1 without sending anything; its done()
    // still comes from the event loop, after this call returned.
    api_result* api_raw_request(QNetworkAccessManager::Operation operation, const QString& url,
                                const QByteArray& body, const QString& token, int timeout, int retry_count);
    // GET and POST with the given token, or the stored one when it is empty.
    api_result* api_get(const QString& url, const QString& token, int timeout, int retry_count);
    api_result* api_post(const QString& url, const QByteArray& body, const QString& token, int timeout,
                         int retry_count);

    // The delay before the next try: 100 << tries ms while tries < 4, else
    // 1000 ms.
    int get_retry_delay(api_request_context* context) const;

    // The outcome of a finished reply, from its values alone.
    static api_reply_outcome interpret_reply(const api_reply_values& reply);
    // The meaning of a finished token check, from its result's values alone.
    static token_check_outcome interpret_token_check(api_error error, int http_status, const QJsonDocument& json,
                                                     const QString& error_message);

public slots:
    void set_auth_token(QString token);
    void set_default_timeout(int timeout);
    void set_default_retry_count(int count);
    // POST of the sign-in request; the caller handles the result's done().
    api_result* login(QString email, QString password);
    // GET of the token check with `token` (the stored token when empty); the
    // client answers with auth_token_valid or auth_token_invalid.
    void check_auth_token(QString token);

signals:
    void auth_token_valid(QString email, QString first_name, QString last_name);
    void auth_token_invalid(api_error error_code, QString error_name, QString error_message);

private slots:
    bool internal_start_request_from_context(api_request_context* context);
    void internal_request_finished(api_request_context* context);
    void internal_token_check_done(api_result* result);

private:
    // Why a request to `url` with `token` may not be sent; empty when it may.
    QString refusal_reason(const QUrl& url, const QString& token) const;
    void show_deprecation_notice(const QString& url, const QDate& date);
};
