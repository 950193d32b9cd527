#include "olv/ipc/ipc_v2_server.h"

#include <QHostAddress>

#ifdef __linux__
#include "olv/ipc/socket_owner.h"

#include <unistd.h>
#endif

namespace olv {

namespace {

// Whether an accepted connection may become the peer; reason receives why
// not. The listener is bound to 127.0.0.1, so only loopback peers arrive; on
// Linux the connecting socket must also belong to this process's user.
bool peer_allowed(const QTcpSocket& socket, QString& reason)
{
    if (!socket.peerAddress().isLoopback()) {
        reason = QStringLiteral("not a loopback address");
        return false;
    }
#ifdef __linux__
    const std::optional<uid_t> owner =
        socket_owner::connecting_end_owner(
            {socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort()})
            .uid;
    if (!owner) {
        reason = QStringLiteral("the owner of the connecting socket cannot be found");
        return false;
    }
    if (*owner != geteuid()) {
        reason = QStringLiteral("the connecting socket belongs to uid %1, not to this user (uid %2)")
                     .arg(static_cast<qulonglong>(*owner))
                     .arg(static_cast<qulonglong>(geteuid()));
        return false;
    }
#endif
    return true;
}

} // namespace

ipc_v2_server::ipc_v2_server(QObject* parent)
    : ipc_v2(parent)
{
    connect(&tcp_server, &QTcpServer::newConnection, this, &ipc_v2_server::new_connection);
}

ipc_v2_server::~ipc_v2_server()
{
    // The listener and every socket it handed out go with tcp_server; cut
    // their signals first so that none reaches this half-destroyed endpoint.
    tcp_server.disconnect(this);
    for (QTcpSocket* socket : tcp_server.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
    }
    bind_stream(nullptr);
    peer = nullptr;
}

bool ipc_v2_server::start(const QString& name, bool paused)
{
    queue_paused = paused;
    if (tcp_server.isListening()) {
        tcp_server.close();
    }
    return tcp_server.listen(QHostAddress(QHostAddress::LocalHost), name_to_port(name));
}

bool ipc_v2_server::is_connected() const
{
    return peer != nullptr && peer->isValid() && peer->isOpen() && peer->state() == QAbstractSocket::ConnectedState;
}

QAbstractSocket::SocketError ipc_v2_server::error() const
{
    return tcp_server.serverError();
}

QString ipc_v2_server::errorString() const
{
    return tcp_server.errorString();
}

bool ipc_v2_server::is_listening() const
{
    return tcp_server.isListening();
}

QString ipc_v2_server::endpoint_name() const
{
    return QStringLiteral("<server>");
}

void ipc_v2_server::new_connection()
{
    while (QTcpSocket* incoming = tcp_server.nextPendingConnection()) {
        // Checked before the current peer is touched: a refused connection
        // leaves the current peer in place.
        QString reason;
        if (!peer_allowed(*incoming, reason)) {
            qWarning("%s: Refused connection from %s:%d: %s.", qUtf8Printable(endpoint_name()),
                     qUtf8Printable(incoming->peerAddress().toString()), incoming->peerPort(), qUtf8Printable(reason));
            incoming->abort();
            incoming->deleteLater();
            continue;
        }

        // The newest connection displaces the current peer; its disconnection
        // releases it (now, or later if it still has data to send).
        if (peer != nullptr) {
            QTcpSocket* displaced = peer;
            disconnect(displaced, &QTcpSocket::readyRead, this, nullptr);
            displaced->close();
        }

        peer = incoming;
        bind_stream(peer);
        connect(peer, &QTcpSocket::readyRead, this, [this, incoming] { on_ready_read(incoming); });
        connect(peer, &QTcpSocket::disconnected, this, &ipc_v2_server::peer_disconnected);
        qInfo("Peer connected from %s:%d", qUtf8Printable(peer->peerAddress().toString()), peer->peerPort());
        // Bytes that arrived before the connection was accepted.
        if (peer->bytesAvailable() > 0) {
            on_ready_read(peer);
        }
    }
}

void ipc_v2_server::peer_disconnected()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender())) {
        release_socket(socket);
    }
}

void ipc_v2_server::release_socket(QTcpSocket* socket)
{
    // Released once: no further signal of this socket reaches the endpoint.
    socket->disconnect(this);
    qInfo("Peer %s:%d disconnected", qUtf8Printable(socket->peerAddress().toString()), socket->peerPort());
    socket->deleteLater();
    // A displaced peer's late disconnection leaves the newer peer alone.
    if (socket == peer) {
        bind_stream(nullptr);
        peer = nullptr;
    }
}

void ipc_v2_server::disconnect_peer()
{
    if (peer == nullptr) {
        return;
    }
    QTcpSocket* socket = peer;
    socket->close(); // usually reports the disconnection, which releases it
    if (peer == socket) {
        release_socket(socket);
    }
}

void ipc_v2_server::send_data(const QByteArray& record)
{
    if (peer == nullptr) {
        return;
    }
    const qint64 written = peer->write(record);
    if (written == -1) {
        qWarning("%s: write() failed: %s (%d).", qUtf8Printable(endpoint_name()), qUtf8Printable(peer->errorString()),
                 int(peer->error()));
    } else if (written < record.size()) {
        qWarning("%s: Failed to write all data to peer %s. (%lld/%lld)",
                 "virtual void olv::ipc_v2_server::send_data(const QByteArray &)", qUtf8Printable(endpoint_name()),
                 static_cast<long long>(written), static_cast<long long>(record.size()));
    }
    peer->flush();
}

} // namespace olv
