/*
 * Sends the HTTP requests to the account service and turns each final reply into an error value, a
 * status and parsed JSON. api_get and api_post choose the token and go through api_raw_request,
 * which either refuses without sending or makes a context that lives across the tries of one
 * request. A try ends in internal_request_finished, which schedules another after a timeout or
 * fills the api_result and emits done(). check_auth_token uses the same path but answers through
 * auth_token_valid and auth_token_invalid, and a valid answer updates the user data kept in the
 * client.
 */
#include "account/myolv_api.h"

#include "olv/core/web_request.h"
#include "olv/widgets/message_box.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>

Q_LOGGING_CATEGORY(myolv_api_log, "myolv.api")

namespace {

const char* const disabled_header_name = "X-OLV-Disabled";
const char* const raw_request_signature =
    "api_result* myolv_api::api_raw_request(QNetworkAccessManager::Operation, const QString&, const QByteArray&, "
    "const QString&, int, int)";
const char* const start_request_signature =
    "bool myolv_api::internal_start_request_from_context(api_request_context*)";

// The process-wide holder of the client, made on first use (the language
// makes that once, under its own lock); `lock` guards `client`.
struct client_holder {
    QMutex lock;
    // Goes null when the client is destroyed, after which init() makes a new one.
    QPointer<myolv_api> client;
};

client_holder& holder()
{
    static client_holder the_holder;
    return the_holder;
}

// Relies on head, get, put, post and delete being numbered in a row, 1 to 5; a custom operation
// (6) falls outside.
bool is_supported(int operation)
{
    return operation >= QNetworkAccessManager::HeadOperation && operation <= QNetworkAccessManager::DeleteOperation;
}

// Whether the host is this machine: the stand-in of the account service
// answers there over plain http.
bool is_loopback_host(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Only an address literal parses here and no lookup is made, so another name that resolves to
    // this machine does not count as loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Whether the token may go into a header as it is: visible ASCII only, so it
// can neither break the header nor smuggle another one in.
bool is_visible_ascii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) {
            return false;
        }
    }
    return true;
}

// A missing member, or one that is not a JSON string, gives an empty text: a numeric id such as 17
// is not converted.
QString string_member(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString();
}

// A URL for the log: never with user information.
QString loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

} // namespace

api_result::api_result(QObject* parent) : QObject(parent) {}

QString api_result::error_string() const
{
    return error_string(error);
}

QString api_result::error_string(api_error error)
{
    // Switching on the number lets a value outside the enumeration reach the default; renumbering
    // api_error would shift the texts.
    switch (static_cast<int>(error)) {
    case 0:
        return QStringLiteral("No error");
    case 1:
        return QStringLiteral("Network error");
    case 2:
        return QStringLiteral("Timeout");
    case 3:
        return QStringLiteral("API Disabled");
    case 4:
        return QStringLiteral("Invalid server reply");
    case 5:
        return QStringLiteral("Not authorized");
    case 6:
        return QStringLiteral("Internal server error");
    default:
        return QStringLiteral("Unknown error");
    }
}

api_request_context::api_request_context(QObject* parent) : QObject(parent) {}

myolv_api::myolv_api(const QString& base_url_, QObject* parent)
    : QObject(parent), base_url(base_url_), network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<api_error>("api_error");
    qRegisterMetaType<api_result*>("api_result*");
    qRegisterMetaType<api_request_context*>("api_request_context*");
}

myolv_api::~myolv_api() = default;

// Only the call that makes the client uses the arguments; while it lives, later calls return it
// and ignore a different base_url or parent.
myolv_api* myolv_api::init(const QString& base_url, QObject* parent)
{
    client_holder& h = holder();
    QMutexLocker locker(&h.lock);
    if (h.client.isNull()) {
        h.client = new myolv_api(base_url, parent);
    }
    return h.client.data();
}

QPointer<myolv_api> myolv_api::instance()
{
    client_holder& h = holder();
    QMutexLocker locker(&h.lock);
    return h.client;
}

std::optional<QString> myolv_api::get_uid() const
{
    if (user_id.isEmpty()) {
        return std::nullopt;
    }
    return user_id;
}

// Affects requests made from now on; one already under way, with its later tries, keeps the token
// header it was built with.
void myolv_api::set_auth_token(QString token)
{
    auth_token = token;
}

void myolv_api::set_default_timeout(int timeout)
{
    default_timeout = timeout;
}

// Counts the tries after the first, so 2 allows three in all.
void myolv_api::set_default_retry_count(int count)
{
    default_retry_count = count;
}

api_result* myolv_api::login(QString email_address, QString password)
{
    // QJsonObject keeps its members sorted, which puts "email" before
    // "password" as the service expects.
    const QJsonObject credentials{{QStringLiteral("email"), email_address}, {QStringLiteral("password"), password}};
    const QByteArray body = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
    // The two -1 pick the default timeout and retry count, so a sign-in that times out is posted
    // again while tries are left.
    return api_post(base_url + QStringLiteral("/api/auth/login?include_auth_token"), body, QString(), -1, -1);
}

void myolv_api::check_auth_token(QString token)
{
    api_result* result = api_get(base_url + QStringLiteral("/app-api/v1/users/me"), token, -1, -1);
    if (result == nullptr) {
        return;
    }
    connect(result, &api_result::done, this, [this, result] { internal_token_check_done(result); });
}

api_result* myolv_api::api_get(const QString& url, const QString& token, int timeout, int retry_count)
{
    // An empty token means the client's own; if that is empty too, the request goes out without a
    // token header.
    return api_raw_request(QNetworkAccessManager::GetOperation, url, QByteArray(),
                           token.isEmpty() ? auth_token : token, timeout, retry_count);
}

api_result* myolv_api::api_post(const QString& url, const QByteArray& body, const QString& token, int timeout,
                                int retry_count)
{
    return api_raw_request(QNetworkAccessManager::PostOperation, url, body, token.isEmpty() ? auth_token : token,
                           timeout, retry_count);
}

// Gives the text to show when nothing may be sent, or an empty one to let the request go. The
// missing base address is tested first because a URL built on it is only a path and would fail the
// next test with a less precise message.
QString myolv_api::refusal_reason(const QUrl& url, const QString& token) const
{
    if (base_url.isEmpty()) {
        return tr("No address of the account service is configured; nothing was sent.");
    }
    if (!url.isValid() || url.host().isEmpty()) {
        return tr("The address of the account service is not valid; nothing was sent.");
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!is_loopback_host(url.host())) {
            return tr("Unencrypted connection to %1 refused: the account service needs https; nothing was sent.")
                .arg(url.host());
        }
    } else if (scheme != QLatin1String("https")) {
        return tr("The account service address must use https; nothing was sent.");
    }
    if (!token.isEmpty() && !is_visible_ascii(token)) {
        return tr("The sign-in token holds characters that cannot be sent; nothing was sent.");
    }
    return QString();
}

// Returns at once; the outcome arrives through done() on the result. Only an unsupported operation
// returns null, while a refused address or token still gives a result, with network_error and the
// reason in it. The result is a child of the client, so one that its receiver does not delete
// stays in memory until the client goes.
api_result* myolv_api::api_raw_request(QNetworkAccessManager::Operation operation, const QString& url,
                                       const QByteArray& body, const QString& token, int timeout, int retry_count)
{
    const int try_timeout = timeout >= 0 ? timeout : default_timeout;
    const int retries = retry_count >= 0 ? retry_count : default_retry_count;

    const QUrl target(url, QUrl::TolerantMode);
    // A redirect is handed to the caller as it is, so the token header never
    // travels on to another host.
    QNetworkRequest request = olv::web_request(target);
    request.setRawHeader("Accept", "application/json");
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }

    auto* result = new api_result(nullptr);
    result->setParent(this);
    result->url = url;

    // An unsupported operation skips the refusal so that it reaches
    // internal_start_request_from_context, fails there and gives null rather than a result.
    const QString refusal = is_supported(operation) ? refusal_reason(target, token) : QString();
    if (!refusal.isEmpty()) {
        qCWarning(myolv_api_log).noquote() << refusal;
        result->error = api_error::network_error;
        result->error_message = refusal;
        // From the event loop, so that the caller can connect first.
        QTimer::singleShot(0, result, [result] { emit result->done(); });
        return result;
    }
    if (!token.isEmpty()) {
        request.setRawHeader("Authentication-Token", token.toUtf8());
    }

    // Holds what a further try needs, including the request with its token header, and outlives
    // the single reply; internal_request_finished deletes it after the last try.
    auto* context = new api_request_context(this);
    context->operation = operation;
    context->request = request;
    context->body = body;
    context->reply = nullptr;
    context->result = result;
    context->tries = 0;
    context->max_tries = retries + 1;
    context->timeout = try_timeout;

    if (!internal_start_request_from_context(context)) {
        result->deleteLater();
        context->deleteLater();
        qCritical("%s: Unsupported operation %d.", raw_request_signature, static_cast<int>(operation));
        return nullptr;
    }
    return result;
}

// Starts one try, the first or a later one. On false nothing has been sent or counted, and done()
// will not follow.
bool myolv_api::internal_start_request_from_context(api_request_context* context)
{
    QNetworkReply* reply = nullptr;
    switch (context->operation) {
    case QNetworkAccessManager::HeadOperation:
        reply = network->head(context->request);
        break;
    case QNetworkAccessManager::GetOperation:
        reply = network->get(context->request);
        break;
    case QNetworkAccessManager::PutOperation:
        reply = network->put(context->request, context->body);
        break;
    case QNetworkAccessManager::PostOperation:
        reply = network->post(context->request, context->body);
        break;
    case QNetworkAccessManager::DeleteOperation:
        reply = network->deleteResource(context->request);
        break;
    default:
        qCCritical(myolv_api_log, "%s: Unsupported operation %d.", start_request_signature, context->operation);
        return false;
    }
    if (context->timeout > 0) {
        // A child of the reply, so it is gone with it and cannot cut off a later try. abort()
        // makes the reply finish with OperationCanceledError, which internal_request_finished
        // counts as a timeout.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, reply, [reply] {
            if (reply->isRunning()) {
                reply->abort();
            }
        });
        timer->start(context->timeout);
    }
    ++context->tries;
    context->reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, context] { internal_request_finished(context); });
    return true;
}

int myolv_api::get_retry_delay(api_request_context* context) const
{
    // tries already counts the try that just failed, so the waits are 100 << 1 = 200 ms, then 400
    // and 800, and 1000 from the fourth on.
    return context->tries < 4 ? 100 << context->tries : 1000;
}

// Decides in a fixed order: transport failure, disabled header, unreadable JSON, then the HTTP
// status. The first that applies settles the error, so a 401 with an HTML page as its body ends as
// invalid_server_reply and does not make myolv_account forget the token.
api_reply_outcome myolv_api::interpret_reply(const api_reply_values& reply)
{
    api_reply_outcome outcome;
    const int code = reply.network_error;
    // Qt reports HTTP errors as network errors too. The content group from 201 to 299 (a 404 is
    // 203, a 401 is 204) and ProtocolInvalidOperationError, which stands for a 400, may carry a
    // JSON answer from the service, so they go on to the parser.
    const bool reaches_parser = code == QNetworkReply::NoError
                                || (code >= QNetworkReply::ContentAccessDenied && code <= 299)
                                || code == QNetworkReply::ProtocolInvalidOperationError;
    if (!reaches_parser) {
        outcome.error = api_error::network_error;
        outcome.error_message = tr("Network error %1: %2.").arg(code).arg(reply.network_error_text);
        if (reply.has_status) {
            outcome.http_status = reply.status;
            outcome.reason = QString::fromUtf8(reply.reason);
            outcome.error_message += QLatin1Char(' ') + tr("HTTP %1: %2.").arg(outcome.http_status).arg(outcome.reason);
        }
        return outcome;
    }

    outcome.http_status = reply.has_status ? reply.status : 0;
    outcome.reason = QString::fromUtf8(reply.reason);

    // Exactly "Yes" ends the matter and the body is not parsed. Any other value is taken as an
    // announced date and the reply is still interpreted, so such a request can succeed.
    if (reply.has_disabled_header) {
        const QString value = QString::fromLatin1(reply.disabled_header);
        if (value == QLatin1String("Yes")) {
            outcome.disabled = true;
            outcome.error = api_error::api_disabled;
            return outcome;
        }
        outcome.deprecation_announced = true;
        outcome.deprecation_date = QDate::fromString(value, Qt::ISODate);
    }

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        outcome.error = api_error::invalid_server_reply;
        outcome.error_message = tr("Failed to parse server response: %1 (%2).")
                                    .arg(parse_error.errorString())
                                    .arg(static_cast<int>(parse_error.error));
        return outcome;
    }
    outcome.json = document;
    // Other statuses below 500 set no error: a 400 or 404 with JSON reaches the caller with its
    // status and body, so callers have to look at http_status as well.
    if (outcome.http_status == 401 || outcome.http_status == 403) {
        outcome.error = api_error::not_authorized;
    } else if (outcome.http_status >= 500) {
        outcome.error = api_error::internal_server_error;
    }
    return outcome;
}

void myolv_api::internal_request_finished(api_request_context* context)
{
    QNetworkReply* reply = context->reply;
    reply->deleteLater();
    api_result* result = context->result;
    const int code = reply->error();

    if (code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError) {
        qCInfo(myolv_api_log).noquote() << "Timeout while talking to" << loggable(reply->url()) << "on try"
                                        << context->tries << "of" << context->max_tries;
        if (context->tries < context->max_tries) {
            const int delay = get_retry_delay(context);
            qCInfo(myolv_api_log).noquote() << "Retrying request in" << delay << "ms.";
            // The same context and result are used again and done() is not emitted yet, so the
            // caller sees one answer however many tries it takes.
            QTimer::singleShot(delay, this, [this, context] { internal_start_request_from_context(context); });
            return;
        }
        context->deleteLater();
        result->error = api_error::timeout;
        emit result->done();
        return;
    }

    context->deleteLater();
    // Everything is read off the reply before a notice box runs a nested
    // event loop.
    api_reply_values values;
    values.network_error = code;
    values.network_error_text = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    values.has_status = status.isValid();
    values.status = status.toInt();
    values.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    values.has_disabled_header = reply->hasRawHeader(disabled_header_name);
    values.disabled_header = reply->rawHeader(disabled_header_name);
    values.body = reply->readAll();
    const QString url = loggable(reply->url());

    const api_reply_outcome outcome = interpret_reply(values);
    if (outcome.disabled) {
        qCCritical(myolv_api_log).noquote() << "Used API" << url << "is disabled.";
    }
    if (outcome.deprecation_announced && !deprecation_notice_shown) {
        // Set before the box opens, since another reply can finish in its nested event loop and
        // would open a second one.
        deprecation_notice_shown = true;
        // The result is a child of the client, so a null guard covers the loss of either; neither
        // may be touched after that.
        const QPointer<api_result> alive(result);
        show_deprecation_notice(url, outcome.deprecation_date);
        if (alive.isNull()) {
            return; // the client went away while the notice was open
        }
    }

    result->error = outcome.error;
    result->error_message = outcome.error_message;
    result->http_status = outcome.http_status;
    result->reason = outcome.reason;
    result->json = outcome.json;
    emit result->done();
}

void myolv_api::show_deprecation_notice(const QString& url, const QDate& date)
{
    qCCritical(myolv_api_log).noquote() << "Used API" << url << "will be disabled on" << date.toString(Qt::ISODate)
                                        << "(in" << QDate::currentDate().daysTo(date) << "days).";
    const QString application = QGuiApplication::applicationDisplayName();
    const QString when = QLocale::system().toString(date, QLocale::LongFormat);
    olv::message_box::critical(nullptr, tr("Application needs to be updated!"),
                               tr("Your version of %1 is using My Olvanto in a way that will be unavailable on "
                                  "%2.\n\nPlease update %1 to a newer version, as this version will cease "
                                  "functioning on %2!")
                                   .arg(application, when),
                               QMessageBox::Ok);
}

token_check_outcome myolv_api::interpret_token_check(api_error error, int http_status, const QJsonDocument& json,
                                                     const QString& error_message)
{
    token_check_outcome outcome;
    if (error == api_error::no_error && http_status == 200) {
        const QJsonObject user = json.object();
        outcome.kind = token_check_outcome::valid;
        outcome.user_id = string_member(user, "id");
        outcome.email = string_member(user, "email");
        outcome.first_name = string_member(user, "first_name");
        outcome.last_name = string_member(user, "last_name");
        return outcome;
    }
    if (error == api_error::no_error && http_status == 401) {
        outcome.kind = token_check_outcome::unauthorised;
        return outcome;
    }
    // Takes in all the rest, from a timeout to a 404 that set no error, so auth_token_invalid
    // alone does not mean that the token was rejected; myolv_account looks for not_authorized
    // before it forgets the token.
    outcome.kind = token_check_outcome::invalid;
    outcome.error = error;
    outcome.error_name = api_result::error_string(error);
    outcome.error_message = error_message;
    return outcome;
}

void myolv_api::internal_token_check_done(api_result* result)
{
    // check_auth_token hands this result to nobody else, so it is deleted here; deletion waits for
    // the event loop, which leaves it readable below.
    result->deleteLater();
    const token_check_outcome outcome =
        interpret_token_check(result->error, result->http_status, result->json, result->error_message);
    switch (outcome.kind) {
    case token_check_outcome::valid:
        // Stored before the signal, so that slots reading the client, for example through
        // get_uid(), see the verified user.
        user_id = outcome.user_id;
        email = outcome.email;
        first_name = outcome.first_name;
        last_name = outcome.last_name;
        emit auth_token_valid(email, first_name, last_name);
        return;
    case token_check_outcome::unauthorised:
        user_id.clear();
        first_name.clear();
        last_name.clear();
        email.clear();
        emit auth_token_invalid(api_error::no_error, QString(), QString());
        return;
    case token_check_outcome::invalid:
        // The known user stays in place, so a passing timeout does not lose the id and names of an
        // earlier verification.
        emit auth_token_invalid(outcome.error, outcome.error_name, outcome.error_message);
        return;
    }
}
