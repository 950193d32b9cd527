#pragma once

// The older, one-way command channel over a local socket (a Unix domain
// socket through QLocalSocket and QLocalServer): named commands with a map of
// arguments are queued by the receiver and run through a registered callback;
// nothing is answered.
//
// Record: the command name (QString), then a QByteArray payload holding one
// QVariant with the arguments as QVariantMap; QDataStream version 17,
// big-endian, no tag, no id.

#include "olv/ipc/ipc_wire.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>

namespace olv {

class ipc : public QObject
{
    Q_OBJECT

public:
    using IPCFunctionArgsType = QMap<QString, QVariant>;
    using callback_function = std::function<void(const IPCFunctionArgsType&)>;

    explicit ipc(QObject* parent = nullptr);
    ~ipc() override;

    // Stores the callback under the command name (case-sensitive), replacing
    // an earlier one.
    void register_callback(const QString& name, const std::function<void(const QMap<QString, QVariant>&)>& callback);
    // Sends a command with its arguments to the other side.
    void call(const QString& name, const QMap<QString, QVariant>& arguments);
    // Turns a received record into a queue entry and schedules the queue.
    void decode_payload(const QString& name, QByteArray& payload);

    virtual bool is_connected() const = 0;
    virtual void do_call(const QString& name, const QByteArray& payload) = 0;

protected slots:
    // Runs the oldest queued command; one per invocation.
    void execute_next();

protected:
    // Reads every complete record buffered on device through the stream.
    void read_records(QIODevice* device);
    // Binds the stream to a socket (nullptr unbinds), dropping any half-read
    // record of the previous one.
    void bind_stream(QIODevice* device);
    // Writes one record to a socket and logs the outcome.
    static void write_record(QLocalSocket* socket, const QString& name, const QByteArray& payload);

    QMap<QString, callback_function> callbacks;
    bool executing = false;
    QList<QPair<QString, IPCFunctionArgsType>> queue;
    QDataStream stream;

private:
    // Posts execute_next unless an invocation is already posted, so that
    // commands that arrive together still run at least 5 ms apart.
    void schedule_next(int delay_ms);

    bool run_scheduled = false;
    ipc_wire::record_framer framer{false};
};

class ipc_client : public ipc
{
    Q_OBJECT

public:
    explicit ipc_client(QObject* parent = nullptr);
    ~ipc_client() override;

    // Chooses the server and connects, waiting at most 100 ms. An already
    // open client keeps its connection, whatever name is given.
    void use(const QString& name);
    bool is_connected() const override;
    void do_call(const QString& name, const QByteArray& payload) override;

public slots:
    void on_received_data();
    void on_server_closed();

private:
    QLocalSocket socket{this};
    QString endpoint;
};

class ipc_server : public ipc
{
    Q_OBJECT

public:
    explicit ipc_server(QObject* parent = nullptr);
    ~ipc_server() override;

    // Listens under the name; the socket file is accessible to this user
    // only. A leftover socket of a server that did not shut down properly is
    // replaced; a name served by a live server is not taken over.
    bool listen(const QString& name);
    bool is_listening() const;
    // Whether a peer is present.
    bool is_connected() const override;
    void do_call(const QString& name, const QByteArray& payload) override;

public slots:
    void on_server_connection_pending();
    void on_peer_received_data();
    void on_peer_closed();

private:
    QLocalServer local_server{this};
    QLocalSocket* peer = nullptr;
    QMetaObject::Connection peer_ready_read;
    QMetaObject::Connection peer_disconnected;
};

} // namespace olv
