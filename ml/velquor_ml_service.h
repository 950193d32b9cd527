#pragma once
// The client of the cloud ML service: JSON requests under a base address over
// HTTPS (plain HTTP only to this machine), each watched by a download
// watchdog, repeated after connection failures and restarted on the
// service's demand, carrying the account token in their bodies. This file
// holds the request side; the orders are built on make_request. GUI thread
// only; requests never block.

#include "ml/ml_service_interface.h"
#include "ml/velquor_request.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QString>
#include <QtGlobal>

#include <optional>

class QNetworkReply;

// Every message of the cloud ML client goes to "ml.velquor".
Q_DECLARE_LOGGING_CATEGORY(c_ml_velquor)

class VelquorMLService : public MLServiceInterface {
    Q_OBJECT
public:
    // Stores the base address with a final "/" and creates the network access
    // manager. Nothing is sent.
    explicit VelquorMLService(const QString& base_url, QObject* parent = nullptr);
    ~VelquorMLService() override;

    QString base_url;
    QNetworkAccessManager* network = nullptr; // child of the service

    // An attempt that has received more than this many bytes is aborted and
    // delivered to its caller at once, without a retry: a peer could
    // otherwise fill the memory.
    static constexpr qint64 default_max_reply_bytes = qint64(256) * 1024 * 1024;
    qint64 max_reply_bytes = default_max_reply_bytes;

    // The minimum speed below which the attempt watchdog lets its interval
    // run out.
    static constexpr int watchdog_min_speed_kib = 10;

    // Sends `body` (indented JSON, "application/json") to `path` under
    // base_url with the watchdog interval and the connection retries given
    // (-1: none and without limit). The caller connects to the Reply's
    // finished right after the call and releases the Reply with deleteLater
    // when done. Null for an operation other than HEAD, GET, PUT, POST and
    // DELETE.
    velquor::impl::Reply* make_request(QNetworkAccessManager::Operation operation, const QString& path,
                                       const QJsonObject& body, int timeout_ms, int retries);
    // Sends one attempt of the context.
    void start_request_from_context(velquor::impl::RequestContext* context);
    // Schedules a new attempt of the reply's context after the reply's
    // retry_delay when that is positive, else after 1000 ms.
    void start_request_from_reply_context(velquor::impl::Reply* reply);

    // The account token: no value without an account client, an empty text
    // while nobody is signed in.
    std::optional<QString> get_myolv_token() const;

    // "<application name>/<version> (<operating system>)", built once.
    static QString user_agent();

private:
    // The end of the attempt whose network reply is `raw`.
    void attempt_finished(velquor::impl::RequestContext* context, QNetworkReply* raw);
    // A new attempt of the context after `delay_ms`; dropped when the context
    // is deleted first.
    void schedule_attempt(velquor::impl::RequestContext* context, int delay_ms);
};
