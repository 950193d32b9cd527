#pragma once

// The server end of the local command channel: listens on 127.0.0.1 at the
// port derived from a server name and serves one peer at a time; a newer
// connection displaces the current peer. Only connections whose socket
// belongs to the same user as this process are accepted.

#include "olv/ipc/ipc_v2.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace olv {

class ipc_v2_server : public ipc_v2
{
    Q_OBJECT

public:
    explicit ipc_v2_server(QObject* parent = nullptr);
    ~ipc_v2_server() override;

    // Sets the command queue's paused state, then listens on 127.0.0.1 at
    // name_to_port(name). Returns whether listening succeeded; error and
    // errorString tell why not.
    bool start(const QString& name, bool paused);

    bool is_connected() const override;
    QAbstractSocket::SocketError error() const override;
    QString errorString() const override;
    bool is_listening() const;
    // Closes and releases the current peer, if any.
    void disconnect_peer();
    // Writes one record to the peer; without a peer the record is dropped.
    void send_data(const QByteArray& record) override;
    // The constant "<server>".
    QString endpoint_name() const override;

private slots:
    void new_connection();
    void peer_disconnected();

private:
    void release_socket(QTcpSocket* socket);

    QTcpServer tcp_server{this};
    QTcpSocket* peer = nullptr;
};

} // namespace olv
