/*
 * Carries commands and their replies over a socket, paired by an id. call_async files a response
 * in pending and sends the command; the receiver's on_ready_read cuts the stream into records, and
 * handle_record sorts them into command_queue or reply_queue. execute_next_call runs a handler and
 * sends its result back, while process_reply gives an arriving value to the response that waits
 * for it. call_sync puts await on top, which turns the event loop so that the reply can come in.
 * Only the socket set by bind_stream is read.
 */
#include "olv/ipc/ipc_v2.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QLatin1String>
#include <QMetaObject>
#include <QMetaType>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <string>

namespace olv {

namespace {

// The field order must match the reads in on_ready_read. A one-character tag takes 4 + 2 bytes,
// the id 4, and the payload a length field of 4 plus its content, so 30 bytes of payload make a
// record of 44.
QByteArray encode_record(const QString& tag, qint32 id, const QByteArray& payload)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    ipc_wire::pin(out);
    out << tag << id << payload;
    return record;
}

QString peer_text(const QAbstractSocket* socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

} // namespace

// ---------------------------------------------------------------------------
// ipc_v2_response

ipc_v2_response::ipc_v2_response(QObject* parent)
    : QObject(parent)
{
    // The error signal carries the enumeration through queued connections;
    // both spellings of its type name are made known once per process.
    static const bool registered = [] {
        qRegisterMetaType<ipc_v2_response::ipc_v2_error>("ipc_v2_error");
        qRegisterMetaType<ipc_v2_response::ipc_v2_error>();
        return true;
    }();
    Q_UNUSED(registered)
}

bool ipc_v2_response::is_ready() const
{
    return data_ready && !aborted;
}

QVariant ipc_v2_response::get_data() const
{
    return data;
}

int ipc_v2_response::get_id() const
{
    return id;
}

QString ipc_v2_response::get_command() const
{
    return command;
}

// Only silences the response: a reply that comes later is still stored, but is_ready stays false
// and no signal is emitted.
void ipc_v2_response::abort()
{
    aborted = true;
}

void ipc_v2_response::mark_ready()
{
    if (aborted) {
        return;
    }
    // Set at once, so is_ready can already be true before the ready signal is delivered.
    data_ready = true;
    // Delivered on a later pass of the event loop, ready before finished. A
    // response aborted in the meantime stays silent.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!aborted) {
                emit ready(this);
            }
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!aborted) {
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

void ipc_v2_response::mark_error(ipc_v2_error code)
{
    if (aborted) {
        return;
    }
    data_ready = false;
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (!aborted) {
                emit error(code);
            }
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!aborted) {
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

// Waits by turning the event loop, so other slots and command handlers can run before it returns.
// A timeout of 0 or less handles no events: it only tests for data already there and otherwise
// reports Timeout. With 500 and a reply processed after 120 ms it returns true then, without using
// up the rest.
bool ipc_v2_response::await(int timeout_ms)
{
    if (timeout_ms > 0) {
        QPointer<ipc_v2_response> self(this);
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(timeout_ms);
        while (deadline.isActive() && deadline.remainingTime() > 0) {
            // Sleeps until at least one event has been handled. The deadline
            // timer is such an event, so the wait is bounded without polling.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
            // An event may have deleted the response; in that case no member may be touched from
            // here on.
            if (self.isNull()) {
                return false;
            }
            if (data_ready && !aborted) {
                deadline.stop();
                return true;
            }
            if (aborted) {
                return false;
            }
        }
    }
    if (data_ready && !aborted) {
        return true;
    }
    mark_error(Timeout);
    return false;
}

// ---------------------------------------------------------------------------
// ipc_v2

ipc_v2::ipc_v2(QObject* parent)
    : QObject(parent)
{
    ipc_wire::pin(stream);
}

ipc_v2::~ipc_v2() = default;

void ipc_v2::register_command(const QString& name, const std::function<QVariant(QMap<QString, QVariant>)>& handler)
{
    handlers.insert(name, handler);
}

void ipc_v2::register_void_command(const QString& name, const std::function<void(QMap<QString, QVariant>)>& handler)
{
    if (!handler) {
        // Stored empty: the runner answers it like an unknown command.
        handlers.insert(name, handler_function());
        return;
    }
    // Returns an invalid QVariant, so that a void command still sends a reply and the caller's
    // response finishes.
    handlers.insert(name, [handler](QMap<QString, QVariant> arguments) {
        handler(arguments);
        return QVariant();
    });
}

void ipc_v2::pause_command_queue()
{
    queue_paused = true;
}

// Names listed here also run while another handler is busy and turns the event loop, not just
// during a pause.
void ipc_v2::run_while_paused(const QString& name)
{
    while_paused.insert(name);
}

// Looks at queued commands only, not at one already running. An empty match accepts any arguments.
bool ipc_v2::command_waiting(const QString& name, const std::function<bool(const QVariantMap&)>& match) const
{
    return std::any_of(command_queue.begin(), command_queue.end(),
        [&](const queued_command& entry) { return entry.name == name && (!match || match(entry.arguments)); });
}

int ipc_v2::first_runs_while_paused() const
{
    for (int i = 0; i < command_queue.size(); ++i) {
        if (while_paused.contains(command_queue[i].name)) {
            return i;
        }
    }
    return -1;
}

void ipc_v2::resume_command_queue()
{
    queue_paused = false;
    schedule_next_call(0);
}

void ipc_v2::schedule_next_call(int delay_ms)
{
    if (call_scheduled) {
        return;
    }
    call_scheduled = true;
    QTimer::singleShot(delay_ms, this, &ipc_v2::execute_next_call);
}

// Adds up the UTF-8 bytes as signed values modulo 65536 and maps the sum into 1025 to 65535. "ab"
// gives 97 + 98 = 195 and port 1220; "é" gives -61 - 87, which wraps to 65388 and becomes 877 +
// 1025 = 1902. The cast to qint8 fixes the sign, since plain char is unsigned on some platforms
// and two ends could disagree. Names with the same letters in another order share a port.
quint16 ipc_v2::name_to_port(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    quint16 sum = 0;
    for (const char byte : utf8) {
        sum = quint16(sum + static_cast<qint8>(byte));
    }
    // From 64511 on, adding 1025 would pass 65535: 64511 itself would give port 0, so the range
    // starts again at 1025.
    return sum < 64511 ? quint16(sum + 1025) : quint16(sum - 64511 + 1025);
}

// The response is a child of this object, but its user may delete it earlier; process_reply checks
// for that. It is filed under its id, which the reply carries back.
ipc_v2_response* ipc_v2::call_async(const QString& command, const QVariantMap& arguments)
{
    auto* response = new ipc_v2_response(this);
    response->id = next_id++;
    response->sent_msecs = QDateTime::currentMSecsSinceEpoch();
    response->command = command;

    qDebug("%s: Sending command '%s' (%d)", qUtf8Printable(endpoint_name()), qUtf8Printable(command), response->id);

    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        ipc_wire::pin(out);
        out << command << QVariant(arguments);
    }
    send_data(encode_record(QStringLiteral(">"), response->id, payload));

    pending.insert(response->id, response);
    return response;
}

void ipc_v2::call_async_void(const QString& command, const QVariantMap& arguments)
{
    ipc_v2_response* response = call_async(command, arguments);
    // finished follows both ready and error, so either outcome frees the response.
    connect(response, &ipc_v2_response::finished, response, &QObject::deleteLater, Qt::DirectConnection);
}

// An invalid QVariant comes back on a timeout, but also from a void, unknown or failed command, so
// callers cannot tell these apart by the result.
QVariant ipc_v2::call_sync(const QString& command, const QVariantMap& arguments, int timeout_ms)
{
    ipc_v2_response* response = call_async(command, arguments);
    QPointer<ipc_v2_response> guard(response);
    QVariant result;
    if (response->await(timeout_ms)) {
        result = response->data;
    } else if (!guard.isNull()) {
        // On a timeout await has already queued the error and finished signals; the aborted flag
        // keeps them silent. With the entry gone from pending, a late reply is dropped.
        pending.remove(response->id);
        response->aborted = true;
        qDebug("%s: Command '%s' (%d) timed out after %dms", qUtf8Printable(endpoint_name()), qUtf8Printable(command),
               response->id, timeout_ms);
    }
    if (!guard.isNull()) {
        response->deleteLater();
    }
    return result;
}

void ipc_v2::bind_stream(QIODevice* device)
{
    stream.setDevice(device);
    stream.resetStatus();
    framer.reset();
}

void ipc_v2::on_ready_read(QAbstractSocket* socket)
{
    // Only the socket the stream is bound to is read: a displaced or released
    // socket has nothing more to say.
    if (socket == nullptr || stream.device() != socket) {
        return;
    }
    while (socket->bytesAvailable() > 0) {
        qint64 size = 0;
        switch (framer.probe(socket, size)) {
        case ipc_wire::record_framer::result::incomplete:
            // The rest of the record arrives with a later readyRead.
            return;
        case ipc_wire::record_framer::result::too_large:
            qWarning("%s: Closing the connection to %s: a record of %lld bytes exceeds the limit of %lld bytes.",
                     qUtf8Printable(endpoint_name()), qUtf8Printable(peer_text(socket)), static_cast<long long>(size),
                     static_cast<long long>(ipc_wire::record_limit));
            framer.reset();
            socket->abort();
            return;
        case ipc_wire::record_framer::result::malformed:
            qWarning("%s: Dropped a malformed record of %lld bytes from %s.", qUtf8Printable(endpoint_name()),
                     static_cast<long long>(size), qUtf8Printable(peer_text(socket)));
            framer.reset();
            socket->skip(size);
            stream.resetStatus();
            continue;
        case ipc_wire::record_framer::result::complete:
            break;
        }
        framer.reset();

        const qint64 before = socket->bytesAvailable();
        QString tag;
        qint32 id = 0;
        QByteArray payload;
        stream.startTransaction();
        stream >> tag >> id >> payload;
        if (!stream.commitTransaction()) {
            // The framing has checked the record, so this is not expected;
            // still, drop exactly this record and keep reading.
            qWarning("%s: Dropped a record of %lld bytes that does not decode.", qUtf8Printable(endpoint_name()),
                     static_cast<long long>(size));
            // A read past the end makes commitTransaction restore the bytes, so all of size is
            // skipped; other errors leave them consumed and only the rest goes, 28 of 40 after 12.
            const qint64 consumed = before - socket->bytesAvailable();
            stream.resetStatus();
            if (size > consumed) {
                socket->skip(size - consumed);
            }
            continue;
        }
        handle_record(tag, id, payload);
    }
}

void ipc_v2::handle_record(const QString& tag, qint32 id, const QByteArray& payload)
{
    QDataStream in(payload);
    ipc_wire::pin(in);

    if (tag != QLatin1String(">")) {
        QVariant value;
        if (!ipc_wire::read_variant(in, value)) {
            qWarning("%s: The reply for command %d does not decode; delivering an invalid value.",
                     qUtf8Printable(endpoint_name()), id);
        }
        // Queued even when decoding failed, so that the waiting call ends now and not at its
        // timeout.
        reply_queue.append(queued_reply{id, value});
        // Each reply posts its own shot. With three replies at once, the first two runs also post
        // one for 5 ms later; those find the queue empty and return.
        QTimer::singleShot(0, this, &ipc_v2::execute_next_reply);
        return;
    }

    QString name;
    in >> name;
    QVariant value;
    const bool decoded = in.status() == QDataStream::Ok && ipc_wire::read_variant(in, value);
    if (!decoded) {
        qWarning("%s: The arguments of command '%s' (%d) do not decode; it runs without arguments.",
                 qUtf8Printable(endpoint_name()), qUtf8Printable(name), id);
    }
    QVariantMap arguments;
    if (value.userType() == QMetaType::QVariantMap) {
        arguments = value.toMap();
    }
    command_queue.append(queued_command{name, id, arguments});
    if (!queue_paused || while_paused.contains(name)) {
        schedule_next_call(0);
    }
}

void ipc_v2::execute_next_call()
{
    call_scheduled = false;
    if (command_queue.isEmpty()) {
        return;
    }
    // True for a nested run inside a handler as well as for a pause. With A and B queued and only
    // B listed in while_paused, B is taken from index 1 and A keeps its place. executing_read_only
    // bars a listed command from starting inside another one taken here.
    if (executing_command || queue_paused) {
        // Only the commands that read state run now.
        const int at = executing_read_only ? -1 : first_runs_while_paused();
        if (at < 0) {
            return;
        }
        const queued_command entry = command_queue.takeAt(at);
        executing_read_only = true;
        run_command(entry.name, entry.id, entry.arguments);
        executing_read_only = false;
        if (first_runs_while_paused() >= 0) {
            schedule_next_call(5);
        }
        return;
    }
    executing_command = true;
    const queued_command entry = command_queue.takeFirst();
    run_command(entry.name, entry.id, entry.arguments);

    // Lets events through while executing_command still holds, so ordinary commands cannot start
    // here. A shot that fires now is spent, which is why the next run is posted again below.
    QCoreApplication::processEvents();
    executing_command = false;

    // During a pause a shot is posted only if a listed command waits; for the others
    // resume_command_queue posts it.
    if (!command_queue.isEmpty() && (!queue_paused || first_runs_while_paused() >= 0)) {
        schedule_next_call(5);
    }
}

// Sends one reply on each path, also for a missing handler or an exception, so that the caller is
// not left waiting. A failure reaches the caller as an invalid value with the ready signal, not as
// an error.
void ipc_v2::run_command(const QString& name, int id, const QVariantMap& arguments)
{
    // A copy: a handler may register or replace handlers while it runs.
    const handler_function handler = handlers.value(name);
    if (!handler) {
        qDebug("%s: No handler registered for command '%s' (%d) .", qUtf8Printable(endpoint_name()),
               qUtf8Printable(name), id);
        send_reply(id, QVariant(), name);
        return;
    }
    QVariant result;
    try {
        result = handler(arguments);
    } catch (const std::exception& e) {
        qWarning("%s: Handler for command '%s' (%d) failed: %s", qUtf8Printable(endpoint_name()),
                 qUtf8Printable(name), id, e.what());
        result = QVariant();
    } catch (const std::string& e) {
        qWarning("%s: Handler for command '%s' (%d) failed: %s", qUtf8Printable(endpoint_name()),
                 qUtf8Printable(name), id, e.c_str());
        result = QVariant();
    } catch (...) {
        qWarning("%s: Handler for command '%s' (%d) failed with an unknown exception.",
                 qUtf8Printable(endpoint_name()), qUtf8Printable(name), id);
        result = QVariant();
    }
    send_reply(id, result, name);
}

void ipc_v2::execute_next_reply()
{
    if (executing_reply || reply_queue.isEmpty()) {
        qDebug("%s Returning. executing_reply=%d, reply_queue.isEmpty()=%d", "void olv::ipc_v2::execute_next_reply()",
               executing_reply ? 1 : 0, reply_queue.isEmpty() ? 1 : 0);
        return;
    }
    executing_reply = true;
    const queued_reply entry = reply_queue.takeFirst();
    process_reply(entry.id, entry.value);
    executing_reply = false;

    if (!reply_queue.isEmpty()) {
        QTimer::singleShot(5, this, &ipc_v2::execute_next_reply);
    }
}

// A reply whose id is not pending is dropped: a duplicate, for example, or one that came after
// call_sync gave up.
void ipc_v2::process_reply(int id, const QVariant& value)
{
    const auto found = pending.find(id);
    if (found == pending.end()) {
        return;
    }
    // Copied before the erase, which invalidates found.
    const QPointer<ipc_v2_response> response = found.value();
    pending.erase(found);
    if (response.isNull()) {
        // Deleted by its owner before the reply came.
        return;
    }
    qDebug("%s: Received reply for command '%s' (%d, took %lld ms)", qUtf8Printable(endpoint_name()),
           qUtf8Printable(response->command), response->id,
           static_cast<long long>(QDateTime::currentMSecsSinceEpoch() - response->sent_msecs));
    response->data = value;
    response->mark_ready();
}

// The id alone ties the reply to its call; command serves only the log.
void ipc_v2::send_reply(int id, const QVariant& value, const QString& command)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        ipc_wire::pin(out);
        out << value;
    }
    qDebug("%s: Sending reply for command '%s' (%d).", qUtf8Printable(endpoint_name()), qUtf8Printable(command), id);
    send_data(encode_record(QStringLiteral("<"), id, payload));
}

} // namespace olv
