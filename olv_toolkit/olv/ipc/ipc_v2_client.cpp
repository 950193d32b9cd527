/*
 * Ties one TCP socket on the loopback interface to the record stream of ipc_v2. start opens the
 * connection; the socket's signals then bind the stream, pass arriving bytes to on_ready_read and
 * unbind the stream on disconnection. Outgoing records leave through send_data.
 */
#include "olv/ipc/ipc_v2_client.h"

#include <QHostAddress>

namespace olv {

ipc_v2_client::ipc_v2_client(QObject* parent)
    : ipc_v2(parent)
{
    connect(&socket, &QTcpSocket::connected, this, [this] {
        qDebug("Connected to %s.", qUtf8Printable(endpoint_name()));
        // Bound before ready is emitted, so a slot on ready finds the stream usable.
        bind_stream(&socket);
        emit ready();
    });
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        qDebug("Disconnected from %s.", qUtf8Printable(server_name));
        bind_stream(nullptr);
    });
    connect(&socket, &QTcpSocket::readyRead, this, [this] { on_ready_read(&socket); });
}

ipc_v2_client::~ipc_v2_client()
{
    // The socket member outlives this body and may still signal while it closes; cut off first, it
    // cannot call into a half-destroyed endpoint.
    socket.disconnect(this);
    bind_stream(nullptr);
}

bool ipc_v2_client::start(const QString& name)
{
    server_name = name;
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.abort();
    }
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), name_to_port(name), QIODevice::ReadWrite);
    // The connected signal fires during this wait, so ready is emitted before start returns true.
    if (socket.waitForConnected(100)) {
        return true;
    }
    // Drops the pending attempt so that it cannot complete after false was returned.
    socket.abort();
    return false;
}

bool ipc_v2_client::is_connected() const
{
    return socket.state() == QAbstractSocket::ConnectedState && socket.isValid() && socket.isOpen();
}

QAbstractSocket::SocketError ipc_v2_client::error() const
{
    return socket.error();
}

QString ipc_v2_client::errorString() const
{
    return socket.errorString();
}

QString ipc_v2_client::endpoint_name() const
{
    return server_name;
}

void ipc_v2_client::send_data(const QByteArray& record)
{
    const qint64 written = socket.write(record);
    if (written == -1) {
        qWarning("%s: write() failed: %s (%d).", qUtf8Printable(endpoint_name()), qUtf8Printable(socket.errorString()),
                 int(socket.error()));
    } else if (written < record.size()) {
        qWarning("%s: Failed to write all data to socket. (%lld/%lld)", qUtf8Printable(endpoint_name()),
                 static_cast<long long>(written), static_cast<long long>(record.size()));
    }
    socket.flush();
}

} // namespace olv
