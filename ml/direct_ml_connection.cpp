/*
 * Keeps a TCP connection to an ML service, sends it images one at a time and matches its replies
 * to the waiting image records. NetworkWorker owns the socket on the thread run by NetworkThread,
 * cuts the stream into lines and reconnects; DirectMLServiceConnection reaches it through queued
 * calls and signals. An image moves from queue to current_queueing_request to pending_results, and
 * ends with resultReady or orderFailed unless it is forgotten first. A "queued" reply brings a new
 * task id but not which image it means, so only one image may await that reply. The mutex is
 * released before signals go out, so that slots can call back in.
 */
#include "ml/direct_ml_connection.h"

#include "ml/direct_ml_protocol.h"
#include "ml/direct_ml_service.h"
#include "olv/core/out_of_memory.h"
#include "olv/core/thread.h"
#include "olv/ipc/socket_owner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <exception>
#include <optional>
#include <utility>

#include <unistd.h>

Q_LOGGING_CATEGORY(c_ml_direct, "ml.direct")

namespace {

constexpr int read_piece_bytes = 512;
constexpr int reconnect_delay_ms = 1000;

// Stands in current_queueing_request for an image whose record was
// forgotten while it awaited its "queued" reply: the image keeps its turn,
// but no pointer to the ended record stays. Never handed to a signal.
task_info* forgotten_request()
{
    // Only the address matters: it is the same on every call and equals no record a caller hands
    // in.
    static task_info marker;
    return &marker;
}

// What an image that was not handed to the socket tells: memory, or that
// it could not be handed over.
QString unsent_message(bool out_of_memory)
{
    return out_of_memory ? MLServiceInterface::no_memory_to_send()
                         : direct_ml_protocol::user_message::not_handed_over();
}

} // namespace

// ---------------------------------------------------------------- NetworkWorker

NetworkWorker::NetworkWorker(const QString& connection_name)
    : connection_name(connection_name)
{
    // The socket and the timer are created where the worker is, inside NetworkThread::run, so
    // their events are handled on that thread.
    socket = new QTcpSocket(this);
    reconnect_timer = new QTimer(this);
    // One shot per loss: a failed attempt brings the socket back to unconnected, which starts the
    // timer again.
    reconnect_timer->setSingleShot(true);
    reconnect_timer->setInterval(reconnect_delay_ms);
    connect(reconnect_timer, &QTimer::timeout, this, &NetworkWorker::reconnect);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkWorker::socket_ready_read);
    connect(socket, &QTcpSocket::stateChanged, this, &NetworkWorker::socket_state_changed);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkWorker::socket_disconnected);
    qInfo("Worker created (t=%p)", static_cast<void*>(QThread::currentThread()));
}

NetworkWorker::~NetworkWorker()
{
    // The socket closes as a child; nothing it reports then reaches anyone.
    socket->disconnect(this);
}

// Asks the socket itself and so belongs on the worker's thread; DirectMLServiceConnection answers
// from the last state reported to it.
bool NetworkWorker::isConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

void NetworkWorker::connectToHost(QString host, quint16 port)
{
    // Kept for the later attempts that the timer starts.
    this->host = host;
    this->port = port;
    // A retry still waiting would otherwise fire into this new attempt.
    reconnect_timer->stop();
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void NetworkWorker::reconnect()
{
    // Another connectToHost may have begun since the timer started, and Qt refuses a second one on
    // a socket in use.
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void NetworkWorker::write(QByteArray data, quint64 line)
{
    if (!isConnected()) {
        // The connection fails the image when it learns of the state.
        return;
    }
    // The socket copies the line into its buffer; where memory cannot hold
    // the copy, nothing of the line is written and the image fails alone.
    qint64 written = -1;
    bool out_of_memory = false;
    try {
        written = socket->write(data);
    } catch (...) {
        // The exception ends here, because Qt's event loop does not support exceptions thrown out
        // of a call it delivers.
        out_of_memory = olv::is_memory_exception(std::current_exception());
        qCCritical(c_ml_direct, "%s: The image line (%d bytes) could not be written: %s.",
                   qUtf8Printable(connection_name), data.size(),
                   olv::describe_exception(std::current_exception()).c_str());
    }
    // With nothing written the stream is still whole and the connection stays. After a part, say
    // 1000 of 5000 bytes, the service would take the next line for the rest of this one.
    if (written == qint64(data.size())) {
        return;
    }
    if (written > 0) {
        // A part of the line went out: the stream is no longer cut in lines
        // the service can read.
        qCCritical(c_ml_direct, "%s: Only %lld of %d bytes of an image line were written; dropping connection.",
                   qUtf8Printable(connection_name), static_cast<long long>(written), data.size());
        // The abort reports the lost state before writeFailed goes out, so the connection has by
        // then failed this image with all others, and writeFailed finds none waiting.
        socket->abort();
    }
    emit writeFailed(line, out_of_memory);
}

bool NetworkWorker::peer_is_own_user() const
{
    // The service's end: its local side is our peer.
    const olv::socket_owner::owner found = olv::socket_owner::connecting_end_owner(
        {socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort()});
    // An owner that cannot be determined counts as a stranger: without a uid the result is false.
    return found.uid && *found.uid == ::geteuid();
}

void NetworkWorker::socket_ready_read()
{
    // Tested once per connection, as every connect and disconnect resets peer_verified. No line is
    // passed on before the test succeeds.
    if (!peer_verified && socket->state() == QAbstractSocket::ConnectedState) {
        // The service has accepted the connection (it sent its first line),
        // so its end has an owner now.
        if (!peer_is_own_user()) {
            const QString message = direct_ml_protocol::user_message::other_user(host, port);
            // The retry timer leads back here after each refusal, so the log gets one entry until
            // a peer is accepted, while peerRefused is emitted every time.
            if (!refusal_logged) {
                qCCritical(c_ml_direct, "%s: The service at %s port %u does not run under this user; closing.",
                           qUtf8Printable(connection_name), qUtf8Printable(host), unsigned(port));
                refusal_logged = true;
            }
            // Emitted before the abort so that the waiting images fail with this message and not
            // with the general one for a lost connection.
            emit peerRefused(message);
            socket->abort();
            return;
        }
        peer_verified = true;
        refusal_logged = false;
        // Makes up for the state held back in socket_state_changed. It must precede the first
        // lineReady, so that the receiver counts as connected when it handles that line.
        emit stateChanged(QAbstractSocket::ConnectedState);
    }
    // Reads at most 512 bytes a turn; a line may span several pieces, so line_buffer lives on
    // between calls.
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(read_piece_bytes);
        // A read that yields nothing while bytes are still announced would otherwise loop forever.
        if (bytes.isEmpty()) {
            break;
        }
        const bool within_bound = direct_ml_protocol::cut_lines(line_buffer, bytes, [this](const QByteArray& line) {
            ++line_count;
            emit lineReady(line, line_count, QDateTime::currentMSecsSinceEpoch());
        });
        if (!within_bound) {
            qCCritical(c_ml_direct, "%s: Server line exceeds %d bytes; dropping connection.",
                       qUtf8Printable(connection_name), direct_ml_protocol::max_line_bytes);
            // The abort also empties line_buffer, through the change to the unconnected state.
            socket->abort();
            return;
        }
    }
}

void NetworkWorker::socket_state_changed(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectedState) {
        host = socket->peerAddress().toString();
        port = socket->peerPort();
        // Reported once the peer is verified, with its first line.
        peer_verified = false;
        return;
    }
    if (state == QAbstractSocket::UnconnectedState) {
        peer_verified = false;
        // Half a line from the old connection would otherwise be joined to the first line of the
        // next.
        line_buffer.clear();
        schedule_reconnect();
    }
    emit stateChanged(state);
}

void NetworkWorker::socket_disconnected()
{
    // Often a second call for the same loss, after the state change; it does nothing while the
    // timer runs.
    schedule_reconnect();
}

void NetworkWorker::schedule_reconnect()
{
    // There is no retry without a host, with port 65535 or while one is already waiting.
    if (host.isEmpty() || port == 65535 || reconnect_timer->isActive()) {
        return;
    }
    // An attempt that fails leads back here, so attempts go on at this interval until one
    // connects.
    reconnect_timer->start();
}

// ---------------------------------------------------------------- NetworkThread

NetworkThread::NetworkThread(const QString& connection_name, QObject* parent)
    : QThread(parent)
    , connection_name(connection_name)
{
    setObjectName(QStringLiteral("Network Thread"));
}

void NetworkThread::run()
{
    // The worker lives on this thread's stack: it is built and destroyed here, and no pointer to
    // it may be used once run() returns.
    NetworkWorker worker(connection_name);
    // The receiver answers with a queued connectToHost, which waits until exec() handles it.
    emit worker_started(&worker);
    exec();
    // The receiver may handle this after the worker is gone, so it may only drop its pointer.
    emit worker_stopped();
}

// ---------------------------------------------------- DirectMLServiceConnection

DirectMLServiceConnection::DirectMLServiceConnection(DirectMLService* service, const QString& name)
    : QObject(service)
    , service(service)
    , thread(name, this)
    , name(name)
{
    // Both signals are emitted on the running thread while this object lives on another, so the
    // slots run later, from this object's event queue.
    connect(&thread, &NetworkThread::worker_started, this, &DirectMLServiceConnection::worker_announced);
    connect(&thread, &NetworkThread::worker_stopped, this, [this]() { worker = nullptr; });
}

DirectMLServiceConnection::~DirectMLServiceConnection()
{
    // A QThread must not be destroyed while it runs, and `thread` is a member. Unlike stop(), this
    // fails no images and emits no signal.
    if (thread.isRunning()) {
        thread.quit();
        thread.wait();
    }
    worker = nullptr;
}

void DirectMLServiceConnection::start(QString server, quint16 port)
{
    // A different server or port is ignored while the thread runs; stop() has to come first.
    if (thread.isRunning()) {
        return;
    }
    // Set before the thread starts, as worker_announced reads both.
    this->server = server;
    this->port = port;
    thread.start(QThread::InheritPriority);
}

void DirectMLServiceConnection::stop()
{
    if (!thread.isRunning()) {
        return;
    }
    // The wait must come before the posted events are removed: until the thread has ended it can
    // still post new ones. The removal takes every queued call to this object, not just the
    // worker's.
    thread.quit();
    thread.wait();
    worker = nullptr;
    // What the ended worker had posted (its announcement, states, lines)
    // speaks of a socket that no longer exists.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    const bool was_unconnected = last_state == QAbstractSocket::UnconnectedState;
    // Changed before the signal and before fail_all, so slots that call isConnected() or send()
    // already find the connection closed.
    last_state = QAbstractSocket::UnconnectedState;
    if (!was_unconnected) {
        emit connectionStateChanged(QAbstractSocket::UnconnectedState);
    }
    qCInfo(c_ml_direct, "%s: Connection stopped.", qUtf8Printable(name));
    fail_all(direct_ml_protocol::user_message::connection_lost());
}

void DirectMLServiceConnection::worker_announced(NetworkWorker* announced)
{
    qCInfo(c_ml_direct, "%s: Network worker started (t=%p)", qUtf8Printable(name),
           static_cast<void*>(QThread::currentThread()));
    // Until this is set isConnected() is false, so images sent before the announcement fail at
    // once.
    worker = announced;
    connect(worker, &NetworkWorker::stateChanged, this, &DirectMLServiceConnection::networkStateChanged);
    connect(worker, &NetworkWorker::lineReady, this, &DirectMLServiceConnection::lineReady);
    connect(worker, &NetworkWorker::writeFailed, this, &DirectMLServiceConnection::line_not_written);
    connect(worker, &NetworkWorker::peerRefused, this, [this](const QString& message) {
        // Stored first, so that an image sent from a slot of fail_all is also told of the refusal.
        refusal = message;
        fail_all(message);
    });
    // The worker lives on another thread, so the call is queued there with copies of the
    // arguments.
    QMetaObject::invokeMethod(worker, "connectToHost", Q_ARG(QString, server), Q_ARG(quint16, port));
}

void DirectMLServiceConnection::networkStateChanged(QAbstractSocket::SocketState state)
{
    // A state that arrives after the worker was dropped no longer counts.
    if (worker == nullptr) {
        return;
    }
    const bool was_connected = last_state == QAbstractSocket::ConnectedState;
    last_state = state;
    if (state == QAbstractSocket::ConnectedState) {
        // Only a verified connection clears the refusal; during the retries in between it remains
        // the reason given to new images.
        refusal.clear();
    }
    emit connectionStateChanged(state);
    if (state != QAbstractSocket::ConnectedState) {
        if (was_connected) {
            qCInfo(c_ml_direct, "%s: Connection to ML network lost.", qUtf8Printable(name));
        }
        // Runs for every state but connected, so also during each retry, when there is normally
        // nothing left to fail.
        fail_all(direct_ml_protocol::user_message::connection_lost());
    }
}

// May lag behind the socket, as it knows only the states already delivered. An image sent in that
// gap fails when the new state arrives.
bool DirectMLServiceConnection::isConnected() const
{
    return worker != nullptr && last_state == QAbstractSocket::ConnectedState;
}

QString DirectMLServiceConnection::unavailable_message() const
{
    return refusal.isEmpty() ? direct_ml_protocol::user_message::not_ready() : refusal;
}

bool DirectMLServiceConnection::isBusy() const
{
    // A forgotten image that still awaits its "queued" reply counts as busy too, as its marker
    // fills the slot.
    QMutexLocker lock(&mutex);
    return !pending_results.isEmpty() || !queue.isEmpty() || current_queueing_request.load() != nullptr;
}

void DirectMLServiceConnection::send(task_info* info, QByteArray data)
{
    if (info == nullptr) {
        qCCritical(c_ml_direct, "%s: An image without a task was handed over; ignored.", qUtf8Printable(name));
        return;
    }
    if (!isConnected()) {
        qCWarning(c_ml_direct, "%s: ML network is not connected.", qUtf8Printable(name));
        // The image is not kept for a later connection.
        emit orderFailed(info, unavailable_message(), false);
        return;
    }
    try {
        // The lock ends with the try block, also when append throws, so the handler emits its
        // signal unlocked.
        QMutexLocker lock(&mutex);
        queue.append(qMakePair(info, data));
    } catch (...) {
        // No memory for its place in the queue: the image fails now
        // instead of waiting for a send that never comes.
        const std::exception_ptr error = std::current_exception();
        const bool out_of_memory = olv::is_memory_exception(error);
        qCCritical(c_ml_direct, "%s: An image could not be queued: %s.", qUtf8Printable(name),
                   olv::describe_exception(error).c_str());
        emit orderFailed(info, unsent_message(out_of_memory), out_of_memory);
        return;
    }
    schedule_send();
}

void DirectMLServiceConnection::schedule_send()
{
    try {
        // Sending from the event loop lets the caller finish first. Surplus calls do nothing,
        // since sendTaskToServer returns when the queue is empty or an image awaits its reply.
        QTimer::singleShot(0, this, &DirectMLServiceConnection::sendTaskToServer);
    } catch (...) {
        // No memory for the call: the next image is sent now rather than
        // wait for another image's turn.
        sendTaskToServer();
    }
}

namespace {

// Why an image was not handed to the worker.
struct unsent_image {
    QString message;
    bool out_of_memory = false;
};

// Makes the image's line and queues its write on the worker's thread; why
// not, when that fails. Every failure on the way (the line longer than the
// network takes, no memory for the line or for the call) is returned, never
// thrown.
std::optional<unsent_image> hand_over(NetworkWorker* worker, QByteArray image, quint64 number,
                                      const QString& connection_name)
{
    // Computed before the line is built, so an image that is too large is refused without taking
    // memory for it. One byte is left out of the comparison, so a line of max_line_bytes + 1 bytes
    // still goes.
    const qint64 size = direct_ml_protocol::image_line_size(image.size());
    if (size - 1 > direct_ml_protocol::max_line_bytes) {
        qCCritical(c_ml_direct, "%s: An image line of %lld bytes exceeds %d bytes; not sent.",
                   qUtf8Printable(connection_name), static_cast<long long>(size), direct_ml_protocol::max_line_bytes);
        return unsent_image{direct_ml_protocol::user_message::line_too_long(size), false};
    }
    try {
        QByteArray line = direct_ml_protocol::image_line(image);
        // The queue's copy of the image goes before the line travels.
        image = QByteArray();
        // Success means only that the call is queued; a failed write comes back later through
        // writeFailed. The worker is also the call's context, so the call is dropped if the worker
        // is destroyed first.
        if (QMetaObject::invokeMethod(
                worker, [worker, line, number] { worker->write(line, number); }, Qt::QueuedConnection)) {
            return std::nullopt;
        }
        qCCritical(c_ml_direct, "%s: The image line could not be handed to the network worker.",
                   qUtf8Printable(connection_name));
        return unsent_image{unsent_message(false), false};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const bool out_of_memory = olv::is_memory_exception(error);
        qCCritical(c_ml_direct, "%s: The image line of %lld bytes could not be made: %s.",
                   qUtf8Printable(connection_name), static_cast<long long>(size),
                   olv::describe_exception(error).c_str());
        return unsent_image{unsent_message(out_of_memory), out_of_memory};
    }
}

} // namespace

void DirectMLServiceConnection::sendTaskToServer()
{
    // An image that cannot be handed over fails alone, and the next one is
    // taken at once.
    for (;;) {
        QByteArray image;
        task_info* sent = nullptr;
        quint64 number = 0;
        {
            // Taking the image from the queue and entering it as current happen under one lock, so
            // forgetOrder finds it in one place or the other.
            QMutexLocker lock(&mutex);
            if (queue.isEmpty() || current_queueing_request.load() != nullptr) {
                return;
            }
            QPair<task_info*, QByteArray> next = queue.takeFirst();
            task_info* expected = nullptr;
            // This succeeds, as the slot was found empty just above and no other place enters an
            // image in it.
            current_queueing_request.compare_exchange_strong(expected, next.first);
            sent = next.first;
            image.swap(next.second);
            // Each image taken from the queue gets a number of its own, by which line_not_written
            // recognises a late report.
            number = ++last_line;
        }
        if (worker == nullptr) {
            // The thread ended between send and now.
            current_queueing_request.store(nullptr);
            // The loop goes on, so without a worker the whole queue is failed this way.
            emit orderFailed(sent, direct_ml_protocol::user_message::not_ready(), false);
            continue;
        }
        const std::optional<unsent_image> unsent = hand_over(worker, std::move(image), number, name);
        if (!unsent) {
            // The next image waits until a reply or a failure empties the slot.
            return;
        }
        // The slot is asked and not `sent`, because forgetOrder may have put its marker there; the
        // record must then not appear in a signal.
        task_info* refused = current_queueing_request.exchange(nullptr);
        if (refused != nullptr && refused != forgotten_request()) {
            emit orderFailed(refused, unsent->message, unsent->out_of_memory);
        }
    }
}

void DirectMLServiceConnection::line_not_written(quint64 line, bool out_of_memory)
{
    if (line != last_line) {
        return;
    }
    fail_current(unsent_message(out_of_memory), out_of_memory);
}

void DirectMLServiceConnection::forgetOrder(task_info* info)
{
    if (info == nullptr) {
        return;
    }
    QMutexLocker lock(&mutex);
    // Runs backwards, so that removing an entry does not shift those still to be looked at.
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (queue.at(i).first == info) {
            queue.removeAt(i);
        }
    }
    // Goes through all entries, since the same record can be pending under several task ids.
    for (auto it = pending_results.begin(); it != pending_results.end();) {
        it = it.value() == info ? pending_results.erase(it) : std::next(it);
    }
    task_info* expected = info;
    // Acts only if this record is the one awaiting its reply. The slot stays filled, so the next
    // image is not sent early and does not take the reply meant for this one.
    current_queueing_request.compare_exchange_strong(expected, forgotten_request());
}

void DirectMLServiceConnection::fail_all(const QString& message)
{
    QList<task_info*> failed;
    {
        // All three places are emptied in one locked step before the first signal. An image that a
        // slot sends in answer is therefore not failed along with the old ones.
        QMutexLocker lock(&mutex);
        task_info* current = current_queueing_request.exchange(nullptr);
        if (current != nullptr && current != forgotten_request()) {
            failed.append(current);
        }
        for (task_info* info : qAsConst(pending_results)) {
            failed.append(info);
        }
        for (const auto& entry : qAsConst(queue)) {
            failed.append(entry.first);
        }
        pending_results.clear();
        queue.clear();
    }
    for (task_info* info : qAsConst(failed)) {
        emit orderFailed(info, message, false);
    }
}

void DirectMLServiceConnection::lineReady(QByteArray data, int lineNo, qlonglong timestamp)
{
    Q_UNUSED(lineNo);
    Q_UNUSED(timestamp);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qCCritical(c_ml_direct, "%s: Failed to parse server reply: %s (%d).", qUtf8Printable(name),
                   qUtf8Printable(error.errorString()), int(error.error));
        // It stands where the answer to the image on its way was due.
        fail_current(direct_ml_protocol::user_message::unreadable_answer());
        return;
    }
    // A line that parses but is no object, such as [1], gives an empty object here; its type is
    // then empty and it ends as an unknown message, which fails no image.
    const QJsonObject obj = doc.object();
    const QString type = obj.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("parameters")) {
        read_parameters(obj);
    } else if (type == QLatin1String("error")) {
        read_error(obj);
    } else if (type == QLatin1String("queued")) {
        read_queued(obj);
    } else if (type == QLatin1String("result")) {
        read_result(obj);
    } else {
        qCCritical(c_ml_direct).noquote() << name + QLatin1Char(':') << "Received unknown message type" << type
                                          << direct_ml_protocol::loggable(obj);
    }
}

void DirectMLServiceConnection::read_parameters(const QJsonObject& obj)
{
    std::optional<MLServiceIODef> def = MLServiceInterface::parse_service_io_def(
        c_ml_direct(), obj, name, QStringLiteral("input"), QStringLiteral("output"));
    if (def) {
        // A short word of letters and underlines, or nothing.
        const QString backend = obj.value(QStringLiteral("backend")).toString();
        static const QRegularExpression word(QStringLiteral("^[a-z_]{1,32}$"));
        // "cpu" passes, while "CPU 2" does not and leaves the backend as the parser set it.
        if (word.match(backend).hasMatch()) {
            def->backend = backend;
        }
        emit parametersReceived(*def);
    } else {
        qCCritical(c_ml_direct).noquote() << name + QLatin1Char(':') << "Received invalid parameters:"
                                          << direct_ml_protocol::loggable(obj);
    }
}

void DirectMLServiceConnection::read_error(const QJsonObject& obj)
{
    const QString shown = direct_ml_protocol::loggable(obj);
    qCDebug(c_ml_direct).noquote() << name + QLatin1Char(':') << "Received error" << shown;
    const QJsonValue message = obj.value(QStringLiteral("message"));
    const QJsonValue task = obj.value(QStringLiteral("task"));
    if (task.isString()) {
        // The computation of a queued image failed: that order alone ends,
        // with the service's own words.
        task_info* info = nullptr;
        {
            QMutexLocker lock(&mutex);
            // take() also removes the entry, so a later result for this task is reported as
            // unknown.
            info = pending_results.take(QUuid(task.toString()));
        }
        if (info == nullptr) {
            qCCritical(c_ml_direct, "%s: Received error for unknown task %s.", qUtf8Printable(name),
                       qUtf8Printable(task.toString()));
            return;
        }
        const QString words = message.isString() ? message.toString() : shown;
        emit orderFailed(info, direct_ml_protocol::user_message::computation_failed(words), false);
        return;
    }
    // The network refused the image that awaits its "queued" reply; with
    // none waiting the line concerns no image.
    fail_current(direct_ml_protocol::user_message::service_error(message.isString() ? message.toString() : shown));
}

// Ends the image awaiting its "queued" reply and lets the queue move on. Images already confirmed
// are not touched.
void DirectMLServiceConnection::fail_current(const QString& message, bool out_of_memory)
{
    task_info* refused = nullptr;
    {
        QMutexLocker lock(&mutex);
        refused = current_queueing_request.exchange(nullptr);
    }
    // With an empty slot nothing was holding up the queue, so no send is needed.
    if (refused == nullptr) {
        return;
    }
    if (refused != forgotten_request()) {
        emit orderFailed(refused, message, out_of_memory);
    }
    // Also needed after a forgotten image, whose marker blocked the slot just the same.
    schedule_send();
}

void DirectMLServiceConnection::read_queued(const QJsonObject& obj)
{
    const QString task_text = obj.value(QStringLiteral("task")).toString();
    task_info* displaced = nullptr;
    QString input_path;
    int still_queued = 0;
    {
        QMutexLocker lock(&mutex);
        // Replies carry no image, so this one is taken to answer the single image in the slot.
        task_info* confirmed = current_queueing_request.exchange(nullptr);
        if (confirmed == nullptr) {
            qCCritical(c_ml_direct,
                       "%s: current_queueing_request wasn't set when receiving queue response from ML service.",
                       qUtf8Printable(name));
            return;
        }
        // A forgotten image gets no pending entry; its result will later be logged as one for an
        // unknown task.
        if (confirmed != forgotten_request()) {
            const QUuid task(task_text);
            // If the service gives the same id to a second image, insert replaces the first, which
            // would then wait forever. It is noted here and failed once the lock is released.
            displaced = pending_results.value(task, nullptr);
            if (displaced == confirmed) {
                displaced = nullptr;
            }
            pending_results.insert(task, confirmed);
            // Copied under the lock, because the record may be forgotten and ended once the lock
            // is released.
            input_path = confirmed->input_path;
        }
        still_queued = queue.size();
    }
    qCDebug(c_ml_direct, "%s: Queued image %s as %s... (%d results are pending)", qUtf8Printable(name),
            qUtf8Printable(input_path), qUtf8Printable(task_text), still_queued);
    if (displaced != nullptr) {
        // Its result could no longer be told apart.
        emit orderFailed(displaced,
                         QStringLiteral("ML network %1 confirmed two images as task %2.").arg(name, task_text), false);
    }
    // The slot is empty again, so the next image can go while the results of earlier ones are
    // still pending.
    schedule_send();
}

void DirectMLServiceConnection::read_result(const QJsonObject& obj)
{
    const QString task_text = obj.value(QStringLiteral("task")).toString();
    const QUuid task(task_text);
    task_info* info = nullptr;
    {
        QMutexLocker lock(&mutex);
        // Taking the entry out makes sure that one confirmation leads to one result; a repeated
        // reply finds nothing.
        info = pending_results.take(task);
    }
    if (info == nullptr) {
        qCCritical(c_ml_direct, "%s: Received result for unknown task %s.", qUtf8Printable(name),
                   qUtf8Printable(task_text));
        return;
    }
    // The record is read after the lock is released, so it must stay alive until resultReady has
    // been emitted.
    qCDebug(c_ml_direct).noquote() << name + QLatin1Char(':') << "Received result for task"
                                   << task.toString(QUuid::WithoutBraces) << info->input_path;
    // The reply goes on whole; apart from its type and task id nothing in it has been checked
    // here.
    emit resultReady(info, obj);
}
