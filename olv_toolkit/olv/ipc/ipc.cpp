/*
 * Carries named commands with argument maps over a local socket, without answers. To send, call
 * packs the map into a payload and the subclass's do_call passes it to write_record. To receive,
 * readyRead leads to read_records, which cuts the byte stream into records for decode_payload;
 * that queues the command, and execute_next runs it from a timer. The stream and the framer are
 * tied to one socket, so bind_stream must run whenever the socket changes, or read_records ignores
 * what arrives.
 */
#include "olv/ipc/ipc.h"

#include <QDebug>
#include <QTimer>
#include <exception>
#include <string>

namespace olv {

// ---------------------------------------------------------------------------
// ipc

ipc::ipc(QObject* parent)
    : QObject(parent)
{
    ipc_wire::pin(stream);
}

ipc::~ipc() = default;

void ipc::register_callback(const QString& name, const std::function<void(const QMap<QString, QVariant>&)>& callback)
{
    if (callbacks.contains(name)) {
        qWarning() << "Overwriting callback" << name;
    }
    if (!callback) {
        qWarning() << "Callback for command" << name << "is null!";
    }
    callbacks.insert(name, callback);
}

void ipc::call(const QString& name, const QMap<QString, QVariant>& arguments)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        ipc_wire::pin(out);
        out << QVariant(arguments);
    }
    qDebug() << "Trying to call" << name << "with args" << arguments;
    do_call(name, payload);
}

// The command is queued even if the payload yields no map; it then runs with empty arguments.
void ipc::decode_payload(const QString& name, QByteArray& payload)
{
    QDataStream in(payload);
    ipc_wire::pin(in);
    QVariant value;
    ipc_wire::read_variant(in, value);
    if (!value.isValid()) {
        qCritical() << "Deserialized variant is not valid!" << value;
    }
    IPCFunctionArgsType arguments;
    if (value.userType() == QMetaType::QVariantMap) {
        arguments = value.toMap();
    }
    queue.append(qMakePair(name, arguments));
    // Even with a delay of 0 the callback runs from the event loop, not from inside the loop in
    // read_records.
    schedule_next(0);
}

void ipc::schedule_next(int delay_ms)
{
    // A shot already posted keeps its time: a command that arrives 2 ms after a 5 ms shot was
    // posted still waits the remaining 3 ms.
    if (run_scheduled) {
        return;
    }
    run_scheduled = true;
    QTimer::singleShot(delay_ms, this, &ipc::execute_next);
}

void ipc::execute_next()
{
    // Cleared before the checks, so that commands arriving while a callback turns the event loop
    // can post again. Such a nested invocation stops at executing and leaves the queue alone; the
    // outer one posts the next run at its end.
    run_scheduled = false;
    if (executing || queue.isEmpty()) {
        return;
    }
    executing = true;
    const QPair<QString, IPCFunctionArgsType> entry = queue.takeFirst();
    const QString& name = entry.first;

    qDebug() << "Trying to run" << name << "with args" << entry.second;
    const auto found = callbacks.constFind(name);
    if (found == callbacks.constEnd()) {
        qWarning() << "No callback found for command" << name;
    } else if (!found.value()) {
        qCritical() << "Callback for command" << name << "is null!";
    } else {
        // A copy: the callback may register or replace callbacks.
        const callback_function callback = found.value();
        // An exception must not leave the event loop: it would end the process.
        try {
            callback(entry.second);
        } catch (const std::exception& e) {
            qCritical() << "Callback for command" << name << "failed:" << e.what();
        } catch (const std::string& e) {
            qCritical() << "Callback for command" << name << "failed:" << e.c_str();
        } catch (...) {
            qCritical() << "Callback for command" << name << "failed with an unknown exception";
        }
    }
    // Reached after a throwing callback too, as the handlers above catch everything; otherwise the
    // queue would stand still for good.
    executing = false;

    if (!queue.isEmpty()) {
        schedule_next(5);
    }
}

void ipc::bind_stream(QIODevice* device)
{
    stream.setDevice(device);
    stream.resetStatus();
    framer.reset();
}

void ipc::read_records(QIODevice* device)
{
    // The null test comes first because an unbound stream has a null device too, and the
    // comparison alone would let a null pointer through.
    if (device == nullptr || stream.device() != device) {
        return;
    }
    while (device->bytesAvailable() > 0) {
        qint64 size = 0;
        switch (framer.probe(device, size)) {
        case ipc_wire::record_framer::result::incomplete:
            return;
        case ipc_wire::record_framer::result::too_large:
            qWarning() << "Closing the IPC connection: a record of" << size << "bytes exceeds the limit of"
                       << ipc_wire::record_limit << "bytes";
            framer.reset();
            // abort can emit disconnected at once, which runs the close slots and rebinds the
            // stream, so the loop must be left right after it.
            if (auto* socket = qobject_cast<QLocalSocket*>(device)) {
                socket->abort();
            } else {
                device->close();
            }
            return;
        case ipc_wire::record_framer::result::malformed:
            qWarning() << "Dropped a malformed IPC record of" << size << "bytes";
            framer.reset();
            device->skip(size);
            stream.resetStatus();
            continue;
        case ipc_wire::record_framer::result::complete:
            break;
        }
        framer.reset();

        const qint64 before = device->bytesAvailable();
        QString name;
        QByteArray payload;
        stream.startTransaction();
        stream >> name >> payload;
        if (!stream.commitTransaction()) {
            // Not expected once the framing has checked the record; drop
            // exactly this record and go on.
            qWarning() << "Dropped an IPC record of" << size << "bytes that does not decode";
            // commitTransaction puts the bytes back after a read past the end, so consumed is 0
            // and the whole record is skipped; after other errors they stay consumed. With a size
            // of 40 and 12 bytes consumed, 28 are skipped.
            const qint64 consumed = before - device->bytesAvailable();
            stream.resetStatus();
            if (size > consumed) {
                device->skip(size - consumed);
            }
            continue;
        }
        decode_payload(name, payload);
    }
}

// The record is built in memory first, so its size is known and one write hands it over whole. A
// short write or -1 is only logged; the caller learns nothing of it.
void ipc::write_record(QLocalSocket* socket, const QString& name, const QByteArray& payload)
{
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        ipc_wire::pin(out);
        out << name << payload;
    }
    const qint64 written = socket->write(record);
    if (written == record.size()) {
        qDebug() << "Wrote" << written << "bytes to named pipe";
    } else {
        qCritical() << "Could not write all data. Wrote" << written << "but needed to write" << record.size() << "!";
    }
    socket->flush();
}

// ---------------------------------------------------------------------------
// ipc_client

ipc_client::ipc_client(QObject* parent)
    : ipc(parent)
{
    connect(&socket, &QLocalSocket::readyRead, this, &ipc_client::on_received_data);
    connect(&socket, &QLocalSocket::disconnected, this, &ipc_client::on_server_closed);
    bind_stream(&socket);
}

ipc_client::~ipc_client()
{
    // Cut first, so that closing the socket cannot call on_server_closed during destruction. The
    // stream belongs to the base class and outlives the socket member, hence the unbinding.
    socket.disconnect(this);
    bind_stream(nullptr);
    if (socket.isOpen()) {
        socket.close();
    }
}

void ipc_client::use(const QString& name)
{
    if (name.isEmpty()) {
        qCritical("ipc_client::use called with empty endpoint. Returning now.");
        return;
    }
    if (socket.isOpen()) {
        return;
    }
    endpoint = name;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(100)) {
        // Given up; a later use or call tries again.
        socket.abort();
    }
    bind_stream(&socket);
}

bool ipc_client::is_connected() const
{
    return socket.isOpen();
}

// Connects on demand, so a call can block for up to 100 ms. If there is still no connection, the
// command is dropped with a log entry, not kept for later.
void ipc_client::do_call(const QString& name, const QByteArray& payload)
{
    if (!is_connected()) {
        if (endpoint.isEmpty()) {
            qCritical("IPC endpoint is not set! Aborting do_call");
            return;
        }
        use(endpoint);
        if (!is_connected()) {
            qCritical("IPC connection %s not open!", qUtf8Printable(endpoint));
            return;
        }
    }
    write_record(&socket, name, payload);
}

void ipc_client::on_received_data()
{
    read_records(&socket);
}

void ipc_client::on_server_closed()
{
    qWarning() << "Server closed connection";
    if (socket.isOpen()) {
        socket.close();
    }
    // Drops a record cut off by the hang-up. The endpoint stays, so the next do_call connects
    // again.
    bind_stream(&socket);
}

// ---------------------------------------------------------------------------
// ipc_server

namespace {

// Whether a server answers under the name. Only a name that does not exist or
// refuses connections counts as free; a server that is slow to accept, or a
// socket this user may not connect to, is left alone.
bool server_answers(const QString& name)
{
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::ReadWrite);
    const bool connected = probe.waitForConnected(100);
    const QLocalSocket::LocalSocketError error = probe.error();
    probe.abort();
    if (connected) {
        return true;
    }
    return error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError;
}

} // namespace

ipc_server::ipc_server(QObject* parent)
    : ipc(parent)
{
    // Owner only: the socket file gets mode 0700, so no other local user can
    // send commands.
    local_server.setSocketOptions(QLocalServer::UserAccessOption);
    local_server.setMaxPendingConnections(1);
    connect(&local_server, &QLocalServer::newConnection, this, &ipc_server::on_server_connection_pending);
}

ipc_server::~ipc_server()
{
    local_server.disconnect(this);
    if (peer != nullptr) {
        // Closing the peer can emit disconnected, and on_peer_closed would then clear peer in the
        // middle of this block. The socket is a child of local_server and is deleted with it.
        disconnect(peer_ready_read);
        disconnect(peer_disconnected);
        peer->close();
        peer = nullptr;
    }
    bind_stream(nullptr);
    local_server.close();
}

bool ipc_server::listen(const QString& name)
{
    // Without closing first, the probe below would find this very server when the same name is
    // used again. If listening then fails, the server is left not listening at all.
    if (local_server.isListening()) {
        local_server.close();
    }
    // Listening under the owner-only option replaces whatever file has the
    // name, so a live server must be recognised first: it keeps its name.
    if (server_answers(name)) {
        qWarning() << "Not listening on endpoint" << name << "because another server is running there";
        return false;
    }
    if (local_server.listen(name)) {
        return true;
    }
    qWarning() << "Failed to listen on endpoint" << name
               << " trying to clean up a previously exising LocalServer that didn't shutdown properly";
    // A server may have started since the first probe, which may be why listen failed;
    // removeServer would take its name away.
    if (server_answers(name)) {
        qWarning() << "Not removing endpoint" << name << "because another server is running there";
        return false;
    }
    QLocalServer::removeServer(name);
    return local_server.listen(name);
}

bool ipc_server::is_listening() const
{
    return local_server.isListening();
}

bool ipc_server::is_connected() const
{
    return peer != nullptr;
}

// Serves one peer at a time; further clients stay pending. Also called from a timer in
// on_peer_closed, by which time nothing may be pending any more, hence the first test.
void ipc_server::on_server_connection_pending()
{
    if (!local_server.hasPendingConnections()) {
        return;
    }
    qDebug() << "New pending IPC connection";
    if (peer != nullptr) {
        qDebug() << "Already have a peer. Skipping";
        return;
    }
    qDebug() << "Accepting new peer";
    peer = local_server.nextPendingConnection();
    bind_stream(peer);
    peer_ready_read = connect(peer, &QLocalSocket::readyRead, this, &ipc_server::on_peer_received_data);
    peer_disconnected = connect(peer, &QLocalSocket::disconnected, this, &ipc_server::on_peer_closed);
    // A client that wrote and hung up while it waited to be accepted.
    if (peer->bytesAvailable() > 0) {
        on_peer_received_data();
    }
    // Reading may already have ended the connection and cleared peer, for instance over a record
    // that is too large. The state is checked because a disconnected signal emitted before the
    // connect above was missed.
    if (peer != nullptr && peer->state() == QLocalSocket::UnconnectedState) {
        on_peer_closed();
    }
}

void ipc_server::on_peer_received_data()
{
    read_records(peer);
}

void ipc_server::on_peer_closed()
{
    if (peer == nullptr) {
        qDebug() << "Peer closing connection but no peer assigned. What is going on?";
        return;
    }
    qDebug() << "Peer closing connection";
    disconnect(peer_ready_read);
    disconnect(peer_disconnected);
    bind_stream(nullptr);
    // Deleted later because this slot can run inside a signal of that socket, with read_records
    // still on the stack.
    peer->deleteLater();
    peer = nullptr;
    // A client that connected while the peer was served has been kept
    // pending; take it now instead of leaving it waiting for good.
    if (local_server.hasPendingConnections()) {
        // Posted, not called, since this slot may itself run inside on_server_connection_pending.
        QTimer::singleShot(0, this, &ipc_server::on_server_connection_pending);
    }
}

void ipc_server::do_call(const QString& name, const QByteArray& payload)
{
    if (peer == nullptr) {
        qCritical() << "Trying to call a function without peer connected";
        return;
    }
    write_record(peer, name, payload);
}

} // namespace olv
