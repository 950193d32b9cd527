/*
 * Holds what a JSON request needs around the network call itself: linked lifetimes, the wait
 * before another try, a time limit and the check of the answer. A RequestContext creates its
 * Reply, and each clears the other's pointer when it is destroyed. While the network reply runs,
 * reply_timeout extends its limit as long as data arrives fast enough and aborts it otherwise.
 * parse_response then turns the body into a ParsedResponse, first checking the envelope common to
 * all answers and then, for a successful one, the fields the caller expects.
 */
#include "ml/velquor_request.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QTimerEvent>
#include <QVariant>

#include <algorithm>

namespace velquor {
namespace impl {

namespace {

// Set on a network reply whose attempt was aborted for its size.
const char* const too_large_property = "velquor_reply_too_large";

} // namespace

RequestContext::RequestContext() : QObject(nullptr), reply(new Reply(this)) {}

// The Reply is not deleted here, it just loses its context, which is why ask_again tests that
// pointer for null.
RequestContext::~RequestContext()
{
    if (reply != nullptr) {
        reply->context = nullptr;
    }
    if (!network_reply.isNull()) {
        network_reply->deleteLater();
    }
}

Reply::Reply(RequestContext* context_) : QObject(nullptr), context(context_) {}

// Deleting the Reply releases the whole request: the context follows, and its destructor releases
// the network reply. The back pointer is cleared first, so the context does not touch the dead
// Reply.
Reply::~Reply()
{
    if (context != nullptr) {
        context->reply = nullptr;
        context->deleteLater();
    }
}

// A positive delay from the answer wins and is not capped. Otherwise up to 5 tries give 5 * 250 -
// 1000 = 250, 6 tries give 500, and from 24 tries on it stays at 5000.
int connection_retry_delay(int tries, int reply_retry_delay)
{
    if (reply_retry_delay > 0) {
        return reply_retry_delay;
    }
    // In 64 bits: `tries` only grows while a request without retry limit keeps
    // failing.
    const qint64 t = std::max<qint64>(tries, 5);
    return static_cast<int>(std::min<qint64>(t * 250 - 1000, 5000));
}

bool reply_too_large(const QNetworkReply* reply)
{
    // A reply that was never marked has no such property, and the invalid QVariant reads as false.
    return reply != nullptr && reply->property(too_large_property).toBool();
}

void mark_reply_too_large(QNetworkReply* reply)
{
    reply->setProperty(too_large_property, true);
}

} // namespace impl
} // namespace velquor

namespace olv {

reply_timeout::reply_timeout(QNetworkReply* reply, int timeout_ms_, int min_speed_kib_)
    : QObject(reply), timeout_ms(timeout_ms_), min_speed_kib(min_speed_kib_)
{
    // For a null or finished reply no timer starts and started stays invalid, so the object does
    // nothing.
    if (reply == nullptr || !reply->isRunning()) {
        return;
    }
    started = QDateTime::currentDateTimeUtc();
    last_restart = started;
    timer.start(timeout_ms, this);
    connect(reply, &QNetworkReply::finished, this, &QObject::deleteLater);
    connect(reply, &QNetworkReply::downloadProgress, this, &reply_timeout::downloadProgress);
}

// Speed is the average since the start, not the latest rate. With timeout_ms 10000 and
// min_speed_kib 10, the limit is 10240 bytes per second: 60000 bytes after 5000 ms make 12000, so
// a restart is due if the last one is at least 5000 ms old; 40000 bytes make 8000 and the timer
// runs on.
bool reply_timeout::restart_due(qulonglong bytes_received, qint64 ms_since_start, qint64 ms_since_restart,
                                int timeout_ms, int min_speed_kib)
{
    if (bytes_received == 0) {
        return false;
    }
    const double min_speed = double(min_speed_kib) * 1024.0;
    // Bytes within the very first millisecond count as fast.
    const bool fast = ms_since_start <= 0 || double(bytes_received) / (double(ms_since_start) / 1000.0) > min_speed;
    return fast && ms_since_restart >= timeout_ms / 2;
}

void reply_timeout::downloadProgress(qulonglong bytes_received, qulonglong)
{
    if (!started.isValid()) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (restart_due(bytes_received, started.msecsTo(now), last_restart.msecsTo(now), timeout_ms, min_speed_kib)) {
        timer.start(timeout_ms, this);
        last_restart = now;
    }
}

void reply_timeout::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // A QBasicTimer repeats until stopped. The abort below makes the reply emit finished, which
    // deletes this object later, from the event loop, and not in the middle of this method.
    timer.stop();
    auto* reply = qobject_cast<QNetworkReply*>(parent());
    if (reply != nullptr && reply->isRunning()) {
        reply->abort();
    }
}

} // namespace olv

const QList<ExpectedFieldDef>& velquor_envelope_fields()
{
    static const QList<ExpectedFieldDef> fields = {
        {QStringLiteral("ok"), QJsonValue::Bool, true, true},
        {QStringLiteral("message_id"), QJsonValue::Double, false, true},
        {QStringLiteral("message_text"), QJsonValue::String, false, true},
        {QStringLiteral("retry_delay"), QJsonValue::Double, false, true},
    };
    return fields;
}

// Stops at the first field that fails, in list order; fields of the object that are not listed are
// ignored.
FieldCheckResult check_expected_fields(const QJsonObject& object, const QList<ExpectedFieldDef>& fields)
{
    FieldCheckResult result;
    for (const ExpectedFieldDef& field : fields) {
        const auto it = object.constFind(field.name);
        if (it == object.constEnd()) {
            if (field.required) {
                result.valid = false;
                result.error = QStringLiteral("Missing required field");
                result.detail = field.name;
                return result;
            }
            continue;
        }
        const QJsonValue value = it.value();
        if (value.type() == field.type) {
            continue;
        }
        if (!field.required && field.nullable && value.isNull()) {
            continue;
        }
        result.valid = false;
        result.error = QStringLiteral("Field has wrong type");
        result.detail = QStringLiteral("Expected %1 to have type %2 but it has %3")
                            .arg(field.name)
                            .arg(static_cast<int>(field.type))
                            .arg(static_cast<int>(value.type()));
        return result;
    }
    return result;
}

ParsedResponse parse_response(const QByteArray& body, const QList<ExpectedFieldDef>& fields)
{
    ParsedResponse response;
    if (body.isEmpty()) {
        response.valid = false;
        response.error = QStringLiteral("Empty reply");
        return response;
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        response.valid = false;
        response.error = QStringLiteral("Failed to parse response");
        response.detail = parse_error.errorString();
        return response;
    }
    if (!document.isObject()) {
        response.valid = false;
        response.error = QStringLiteral("Response is not an object");
        return response;
    }
    QJsonObject object = document.object();
    const FieldCheckResult envelope = check_expected_fields(object, velquor_envelope_fields());
    if (!envelope.valid) {
        response.valid = false;
        response.error = envelope.error;
        response.detail = envelope.detail;
        return response;
    }
    response.ok = object.value(QLatin1String("ok")).toBool(false);
    // Takes a field out of the object, so that the caller's payload is left without it; ok stays
    // in. The value is copied before erase makes the iterator invalid.
    const auto take = [&object](const char* name) -> std::optional<QJsonValue> {
        const auto it = object.find(QLatin1String(name));
        if (it == object.end()) {
            return std::nullopt;
        }
        const QJsonValue value = it.value();
        object.erase(it);
        return value;
    };
    if (const auto id = take("message_id")) {
        // toInt gives 0 for null and for a number that is not whole, such as 2.5.
        response.message_id = id->toInt(0);
    }
    if (const auto text = take("message_text")) {
        response.message_text = text->toString();
    }
    if (const auto delay = take("retry_delay")) {
        response.retry_delay = delay->toInt(0);
    }
    response.object = object;
    // A refusal such as ok false with message_id 103 is valid without the caller's fields. If a
    // field check fails, ok is still true, so callers must test valid before ok.
    if (response.ok) {
        const FieldCheckResult check = check_expected_fields(response.object, fields);
        if (!check.valid) {
            response.valid = false;
            response.error = check.error;
            response.detail = check.detail;
        }
    }
    return response;
}
