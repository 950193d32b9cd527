#pragma once

// The client end of the local command channel: connects to the server of a
// given name on 127.0.0.1. The application itself only serves; the client is
// the side the companion program plays, and the stand-in under tools/ and the
// tests use it.

#include "olv/ipc/ipc_v2.h"

#include <QTcpSocket>

namespace olv {

class ipc_v2_client : public ipc_v2
{
    Q_OBJECT

public:
    explicit ipc_v2_client(QObject* parent = nullptr);
    ~ipc_v2_client() override;

    // Connects to the server of that name, waiting at most 100 ms. Returns
    // whether the connection was made; a connection not made in that time is
    // given up, and start may be called again. Calling start while connected
    // connects anew.
    bool start(const QString& name);

    bool is_connected() const override;
    QAbstractSocket::SocketError error() const override;
    QString errorString() const override;
    // Writes one record to the socket.
    void send_data(const QByteArray& record) override;
    // The server name given to start.
    QString endpoint_name() const override;

private:
    QString server_name;
    QTcpSocket socket{this};
};

} // namespace olv
