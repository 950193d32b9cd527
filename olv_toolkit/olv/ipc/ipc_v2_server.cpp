#include "olv/ipc/ipc_v2_server.h"

#include <QHostAddress>
#include <QtEndian>
#include <cstring>
#include <optional>

#ifdef __linux__
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace olv {

namespace {

#ifdef __linux__

// Parses one "address:port" column of the kernel's TCP tables: the address
// as 8 (IPv4) or 32 (IPv6) hex digits, printed as 32-bit words in host byte
// order, and the port as 4 hex digits.
bool parse_endpoint(const std::string& text, QHostAddress& address, quint16& port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() - colon - 1 != 4) {
        return false;
    }
    auto parse_hex = [](const std::string& digits, quint32& value) {
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        char* end = nullptr;
        value = quint32(std::strtoul(digits.c_str(), &end, 16));
        return end == digits.c_str() + digits.size();
    };
    quint32 port_value = 0;
    if (!parse_hex(text.substr(colon + 1), port_value)) {
        return false;
    }
    port = quint16(port_value);
    const std::string hex = text.substr(0, colon);
    if (hex.size() == 8) {
        quint32 word = 0;
        if (!parse_hex(hex, word)) {
            return false;
        }
        uchar bytes[4];
        std::memcpy(bytes, &word, sizeof bytes);
        address = QHostAddress(qFromBigEndian<quint32>(bytes));
        return true;
    }
    if (hex.size() == 32) {
        Q_IPV6ADDR bytes;
        for (int i = 0; i < 4; ++i) {
            quint32 word = 0;
            if (!parse_hex(hex.substr(std::size_t(i) * 8, 8), word)) {
                return false;
            }
            std::memcpy(&bytes.c[i * 4], &word, sizeof word);
        }
        address = QHostAddress(bytes);
        return true;
    }
    return false;
}

bool same_endpoint(const QHostAddress& a, quint16 a_port, const QHostAddress& b, quint16 b_port)
{
    return a_port == b_port && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// The owner of the connecting end of an accepted loopback connection: the
// row of the kernel's TCP tables whose local end is the peer's address and
// port and whose remote end is ours. A client on a dual-stack IPv6 socket
// shows up only in tcp6, as ::ffff:127.0.0.1.
std::optional<uid_t> connecting_socket_owner(const QTcpSocket& socket)
{
    const QHostAddress peer_address = socket.peerAddress();
    const quint16 peer_port = socket.peerPort();
    const QHostAddress our_address = socket.localAddress();
    const quint16 our_port = socket.localPort();
    constexpr unsigned time_wait_state = 0x06;

    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        if (!std::getline(in, line)) {
            continue; // no such table (IPv6 disabled) or unreadable
        }
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout
                  >> inode)) {
                continue;
            }
            QHostAddress local_address, remote_address;
            quint16 local_port = 0, remote_port = 0;
            if (!parse_endpoint(local, local_address, local_port) ||
                !parse_endpoint(remote, remote_address, remote_port)) {
                continue;
            }
            // Sockets in TIME_WAIT and orphaned sockets (inode 0) have no
            // owner any more.
            if (std::strtoul(state.c_str(), nullptr, 16) == time_wait_state || inode == 0) {
                continue;
            }
            if (same_endpoint(local_address, local_port, peer_address, peer_port) &&
                same_endpoint(remote_address, remote_port, our_address, our_port)) {
                return uid_t(uid);
            }
        }
    }
    return std::nullopt;
}

#endif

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
    const std::optional<uid_t> owner = connecting_socket_owner(socket);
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
