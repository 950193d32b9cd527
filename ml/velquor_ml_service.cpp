/*
 * Turns a JSON body into an HTTP request and repeats it until an attempt yields something to
 * deliver. A RequestContext carries the request through its attempts: make_request fills it,
 * start_request_from_context sends one attempt, and attempt_finished either emits the Reply's
 * finished or has schedule_attempt send the same context again. Callers that want another round
 * after an answer enter the same loop through start_request_from_reply_context. Timers and
 * connections hang on the context or on a child of it, so deleting the context stops the loop.
 */
#include "ml/velquor_ml_service.h"

#include "account/myolv_api.h"
#include "olv/core/web_request.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(c_ml_velquor, "ml.velquor")

using velquor::impl::Reply;
using velquor::impl::RequestContext;

namespace {

// The range test relies on Qt numbering Head, Get, Put, Post and Delete consecutively;
// UnknownOperation lies below and CustomOperation above.
bool is_supported(QNetworkAccessManager::Operation operation)
{
    return operation >= QNetworkAccessManager::HeadOperation && operation <= QNetworkAccessManager::DeleteOperation;
}

// Whether the connection error may go away on a new attempt.
bool is_retryable(QNetworkReply::NetworkError error)
{
    // abort() reports OperationCanceledError, so an aborted attempt counts as retryable unless it
    // was marked as too large.
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::RemoteHostClosedError
           || error == QNetworkReply::OperationCanceledError;
}

// A URL for the log: never with user information. Tokens travel in bodies
// only, so the rest of the URL holds no secret.
QString loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

} // namespace

VelquorMLService::VelquorMLService(const QString& base_url_, QObject* parent)
    : MLServiceInterface(parent), base_url(base_url_), network(new QNetworkAccessManager(this))
{
    // Paths are appended without their leading slash, so the base must end with one: "/v1" is kept
    // as "/v1/".
    if (!base_url.endsWith(QLatin1Char('/'))) {
        base_url += QLatin1Char('/');
    }
}

VelquorMLService::~VelquorMLService()
{
    // A Reply has no parent: the requests still under way end here.
    for (const order_in_progress& order : qAsConst(orders)) {
        // The QPointer is null when the Reply was deleted earlier, and deleting null does nothing.
        delete order.reply.data();
    }
    for (const QPointer<Reply>& reply : qAsConst(permission_replies)) {
        delete reply.data();
    }
}

QString VelquorMLService::user_agent()
{
    // Built on the first call, so the application name and version must be set before the first
    // request.
    static const QString agent = QStringLiteral("%1/%2 (%3)")
                                     .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                                          QSysInfo::prettyProductName());
    return agent;
}

Reply* VelquorMLService::make_request(QNetworkAccessManager::Operation operation, const QString& path,
                                      const QJsonObject& body, int timeout_ms, int retries)
{
    if (!is_supported(operation)) {
        qCCritical(c_ml_velquor, "Unsupported operation %d.", static_cast<int>(operation));
        return nullptr;
    }
    auto* context = new RequestContext();
    context->operation = operation;
    context->path = path;
    // Even an empty object serializes to braces, so a body made here is never empty and a GET
    // carries it too.
    context->body = QJsonDocument(body).toJson();
    context->content_type = QStringLiteral("application/json");
    context->retries = retries;
    context->timeout_ms = timeout_ms;
    start_request_from_context(context);
    return context->reply;
}

void VelquorMLService::start_request_from_context(RequestContext* context)
{
    if (context == nullptr) {
        return;
    }
    if (!is_supported(context->operation)) {
        qCCritical(c_ml_velquor, "Unsupported operation %d.", static_cast<int>(context->operation));
        return;
    }
    // The previous attempt's network reply is released only now, when a new attempt replaces it;
    // until then its receiver can still read it.
    if (!context->network_reply.isNull()) {
        context->network_reply->deleteLater();
    }

    const QString relative = context->path.startsWith(QLatin1Char('/')) ? context->path.mid(1) : context->path;
    // A redirect reaches the caller as it is: the body with the token never
    // travels on to another host.
    QNetworkRequest request = olv::web_request(QUrl(base_url + relative, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, user_agent());
    request.setRawHeader("Accept", "application/json");
    if (!context->content_type.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, context->content_type.toUtf8());
    }

    QNetworkReply* raw = nullptr;
    switch (context->operation) {
    case QNetworkAccessManager::HeadOperation:
        raw = network->head(request);
        break;
    case QNetworkAccessManager::GetOperation:
        // QNetworkAccessManager::get takes no body, so a GET with one goes out as a custom
        // request; DELETE below does the same.
        raw = context->body.isEmpty() ? network->get(request)
                                      : network->sendCustomRequest(request, "GET", context->body);
        break;
    case QNetworkAccessManager::PutOperation:
        raw = network->put(request, context->body);
        break;
    case QNetworkAccessManager::PostOperation:
        raw = network->post(request, context->body);
        break;
    default: // DeleteOperation
        raw = context->body.isEmpty() ? network->deleteResource(request)
                                      : network->sendCustomRequest(request, "DELETE", context->body);
        break;
    }
    context->network_reply = raw;

    // Deleting the old guard drops the previous attempt's connections. That happens later from the
    // event loop; until then attempt_finished turns away a stale reply by comparing it with
    // network_reply.
    if (context->attempt_guard != nullptr) {
        context->attempt_guard->deleteLater();
    }
    // As a child of the context, the guard dies with it, so the handlers below never run with a
    // dangling context.
    auto* guard = new QObject(context);
    context->attempt_guard = guard;

    // A negative timeout means no watchdog.
    if (context->timeout_ms >= 0) {
        new olv::reply_timeout(raw, context->timeout_ms, watchdog_min_speed_kib);
    }
    // Nothing reads the answer before the attempt ends, so what is available
    // is what was received. (readyRead comes with every piece of data;
    // downloadProgress is throttled by Qt.)
    const qint64 bound = max_reply_bytes;
    connect(raw, &QNetworkReply::readyRead, guard, [raw, bound] {
        if (raw->bytesAvailable() > bound && raw->isRunning() && !velquor::impl::reply_too_large(raw)) {
            qCWarning(c_ml_velquor).noquote() << "Answer of" << loggable(raw->url()) << "exceeds" << bound
                                              << "bytes; the request is aborted.";
            // Marked before the abort because abort() emits finished at once; without the mark
            // attempt_finished would see a cancelled request and retry it.
            velquor::impl::mark_reply_too_large(raw);
            raw->abort();
        }
    });
    const QPointer<VelquorMLService> service(this);
    connect(raw, &QNetworkReply::finished, guard, [service, context, raw] {
        if (!service.isNull()) {
            service->attempt_finished(context, raw);
        }
    });
}

void VelquorMLService::attempt_finished(RequestContext* context, QNetworkReply* raw)
{
    // Only the current attempt of a request whose caller still listens.
    Reply* reply = context->reply;
    if (raw != context->network_reply || reply == nullptr) {
        return;
    }
    const QNetworkReply::NetworkError error = raw->error();
    // Success takes this way too: NoError is not retryable, so the answer goes straight to the
    // caller.
    if (velquor::impl::reply_too_large(raw) || !is_retryable(error)) {
        emit reply->finished(reply, raw);
        return;
    }
    const int delay = velquor::impl::connection_retry_delay(context->tries, reply->retry_delay);
    ++context->tries;
    // -1 is never counted down and retries without limit. With retries 2 the first two failures
    // lower it to 1 and 0, and the third is delivered: three attempts in all.
    if (context->retries != -1) {
        if (context->retries <= 0) {
            emit reply->finished(reply, raw);
            return;
        }
        --context->retries;
    }
    qCDebug(c_ml_velquor, "Request to %s failed with error %d on try %d; retrying in %d ms.",
            qUtf8Printable(loggable(raw->url())), int(error), context->tries, delay);
    schedule_attempt(context, delay);
}

void VelquorMLService::start_request_from_reply_context(Reply* reply)
{
    if (reply == nullptr || reply->context == nullptr) {
        return;
    }
    // Neither tries nor retries is reset, so a repeated request goes on with the connection
    // retries it has left.
    schedule_attempt(reply->context, reply->retry_delay > 0 ? reply->retry_delay : 1000);
}

void VelquorMLService::schedule_attempt(RequestContext* context, int delay_ms)
{
    const QPointer<VelquorMLService> service(this);
    // The context is the timer's receiver, so deleting it cancels the pending attempt; the service
    // may go first and is checked separately.
    QTimer::singleShot(delay_ms, context, [service, context] {
        if (!service.isNull()) {
            service->start_request_from_context(context);
        }
    });
}

std::optional<QString> VelquorMLService::get_myolv_token() const
{
    const QPointer<myolv_api> client = myolv_api::instance();
    if (client.isNull()) {
        return std::nullopt;
    }
    return client->auth_token;
}
