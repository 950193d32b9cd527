#pragma once
// The request layer of the cloud ML client: one logical request across its
// attempts (velquor::impl::RequestContext) and what its caller keeps of it
// (velquor::impl::Reply), the download watchdog of an attempt
// (olv::reply_timeout), the retry delay after a connection failure, and the
// unpacking of an answer into its common envelope with the check of the
// fields a caller expects. GUI thread only; VelquorMLService sends the
// attempts.

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <optional>

class QNetworkReply;
class QTimerEvent;

namespace velquor {
namespace impl {

class Reply;

// One logical request across all its attempts. Made without parent by
// VelquorMLService::make_request; it lives until its Reply is released.
class RequestContext : public QObject {
    Q_OBJECT
public:
    // Creates the request's Reply; the two point at each other.
    RequestContext();
    // Clears the Reply's `context` and schedules the live network reply for
    // deletion; the attempt guard dies with the context.
    ~RequestContext() override;

    Reply* reply = nullptr;
    QNetworkAccessManager::Operation operation = QNetworkAccessManager::GetOperation;
    QString path; // relative to the service's base_url
    QByteArray body;
    QString content_type; // empty: no Content-Type header
    int retries = 0;      // connection retries still allowed; -1: without limit
    int timeout_ms = -1;  // interval of the attempt watchdog; negative: no watchdog
    int tries = 0;        // attempts that ended in a retryable connection error
    // Receiver of the current attempt's connections; replaced at every
    // attempt, so that nothing of an earlier attempt reaches this one.
    QObject* attempt_guard = nullptr;
    QPointer<QNetworkReply> network_reply; // the current attempt's network reply
};

// What the caller of make_request receives. The caller owns it and releases it
// with deleteLater when it is done, which ends the whole request.
class Reply : public QObject {
    Q_OBJECT
public:
    explicit Reply(RequestContext* context);
    // Clears the context's `reply` and schedules the context for deletion,
    // which drops a retry still scheduled for it.
    ~Reply() override;

    RequestContext* context = nullptr; // null once the context is gone
    // The envelope of the last valid answer, copied here by the caller.
    int message_id = -1;
    QString message_text;
    bool ok = true;
    int retry_delay = -1; // ms; a positive value replaces the retry delay

signals:
    // An attempt has ended and is delivered to the caller; raw_reply is that
    // attempt's network reply (deleted at the next attempt or with the
    // context).
    void finished(velquor::impl::Reply* reply, QNetworkReply* raw_reply);
};

// The delay before the next attempt after the retryable connection failure
// that ended attempt number `tries` (counted from 0): 250 ms for the first
// six, then 250 ms more each time up to 5000 ms. A positive
// `reply_retry_delay` (the Reply's retry_delay) is the delay instead.
int connection_retry_delay(int tries, int reply_retry_delay);

// Whether the attempt of this network reply was aborted because its answer
// grew beyond the service's size bound.
bool reply_too_large(const QNetworkReply* reply);
// Marks the network reply as aborted for its size (done before the abort).
void mark_reply_too_large(QNetworkReply* reply);

} // namespace impl
} // namespace velquor

namespace olv {

// The watchdog of one attempt: a child of the network reply it watches. It
// aborts the reply when its interval passes without the timer having been
// restarted; a download faster than the minimum speed restarts the timer, at
// most once per half interval.
class reply_timeout : public QObject {
    Q_OBJECT
public:
    // On a reply that is not running it does nothing.
    reply_timeout(QNetworkReply* reply, int timeout_ms, int min_speed_kib);

    QBasicTimer timer;
    int timeout_ms = 0;
    int min_speed_kib = 0; // KiB per second
    QDateTime started;     // UTC
    QDateTime last_restart; // UTC

    // The decision for one progress sample: whether the timer restarts, given
    // the bytes received so far, the milliseconds since the attempt started
    // and since the last restart.
    static bool restart_due(qulonglong bytes_received, qint64 ms_since_start, qint64 ms_since_restart,
                            int timeout_ms, int min_speed_kib);

public slots:
    void downloadProgress(qulonglong bytes_received, qulonglong bytes_total);

protected:
    void timerEvent(QTimerEvent* event) override;
};

} // namespace olv

// One field that a JSON object is expected to carry.
struct ExpectedFieldDef {
    QString name;
    QJsonValue::Type type = QJsonValue::Null;
    bool required = false;
    // A present null value is accepted for a field that is not required.
    bool nullable = false;
};

// The unpacked answer of one request.
struct ParsedResponse {
    bool valid = true;
    QString error;  // a short reason
    QString detail; // the particulars
    // The answer's object without "message_id", "message_text" and
    // "retry_delay" ("ok" stays).
    QJsonObject object;
    bool ok = true;
    std::optional<int> message_id;
    std::optional<QString> message_text;
    std::optional<int> retry_delay; // ms
};

struct FieldCheckResult {
    bool valid = true;
    QString error;
    QString detail;
};

// The envelope every answer carries: "ok" (Bool, required, nullable),
// "message_id" (Double), "message_text" (String) and "retry_delay" (Double),
// the last three optional and nullable. Built once per process.
const QList<ExpectedFieldDef>& velquor_envelope_fields();

// Checks the object against the fields in list order; the first failure ends
// the check with "Missing required field" (detail: the name) or "Field has
// wrong type" (detail: "Expected <name> to have type <expected> but it has
// <found>", the QJsonValue::Type numbers).
FieldCheckResult check_expected_fields(const QJsonObject& object, const QList<ExpectedFieldDef>& fields);

// Unpacks an answer: an empty body, a body that is no JSON, a document that is
// not an object or an object without a valid envelope is not valid. The
// caller's fields are checked only when "ok" is true; an answer whose "ok" is
// false is a valid service error.
ParsedResponse parse_response(const QByteArray& body, const QList<ExpectedFieldDef>& fields);
