#pragma once
// One TCP connection of the direct ML service to one ML network: the
// connection object on the GUI thread, the worker that owns the socket and
// the thread the worker lives on. The connection queues the images of the
// orders, sends one at a time (the next only after the network's "queued"
// reply), keeps the confirmed ones under the network's task identifier until
// their result arrives and turns every line from the network into a signal.
// Every image ends either with resultReady or with orderFailed, unless its
// record is forgotten first; the messages of orderFailed are in the user's
// words, the detail goes to the log. An image whose line cannot be made or
// handed to the socket (no memory for it, longer than the network takes)
// fails at once, alone, and the next image is sent.
//
// A photo goes only to a service of this program's own user: the worker
// reports the connection as connected once the service's first line has
// arrived and the service's end of the connection (accepted from its
// listening socket) is found to belong to the same user; otherwise it closes
// the connection and tries again later.

#include "ml/ml_service_interface.h"
#include "ml/task_info.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUuid>

#include <atomic>

class DirectMLService;
class QTcpSocket;
class QTimer;

// The category of the direct service's log lines, "ml.direct".
Q_DECLARE_LOGGING_CATEGORY(c_ml_direct)

// Owns the socket of one connection; lives on the connection's network
// thread, which creates it on its stack.
class NetworkWorker : public QObject {
    Q_OBJECT
public:
    // connection_name begins the worker's own log lines.
    explicit NetworkWorker(const QString& connection_name = QString());
    ~NetworkWorker() override;

    // True while the socket is connected.
    bool isConnected() const;

    // The host of the last connect; the peer's numeric address once
    // connected, so that reconnections go to that address.
    QString host;
    // The port of the last connect; 65535 means "not set" and keeps the
    // worker from reconnecting.
    quint16 port = 65535;
    QTcpSocket* socket = nullptr;
    // Received bytes after the last newline.
    QByteArray line_buffer;
    // Lines emitted so far; the first line is number 1.
    int line_count = 0;

    const QString connection_name;

signals:
    // ConnectedState once the peer is verified (see above).
    void stateChanged(QAbstractSocket::SocketState state);
    // The peer runs under another user (or its user could not be found);
    // the connection was closed. message is in the user's words.
    void peerRefused(QString message);
    // One line from the peer with its newline, its number and the time it was
    // cut, in milliseconds since the epoch.
    void lineReady(QByteArray data, int lineNo, qlonglong timestamp);
    // The line of that number went to nobody: the socket's copy of it found
    // no memory (out_of_memory) or the socket took no bytes while
    // connected. Nothing of it was written.
    void writeFailed(quint64 line, bool out_of_memory);

public slots:
    void connectToHost(QString host, quint16 port);
    // Connects again to host and port, unless an attempt or a connection
    // already stands.
    void reconnect();
    // Writes the line numbered `line` by the connection. Not connected:
    // nothing (the connection fails the image when it learns of the state).
    void write(QByteArray data, quint64 line);

private slots:
    void socket_ready_read();

private:
    // True when the service's end of the connection belongs to our user.
    bool peer_is_own_user() const;
    void socket_state_changed(QAbstractSocket::SocketState state);
    void socket_disconnected();
    // One reconnection 1000 ms from now, unless one is already pending.
    void schedule_reconnect();

    // A drop seen by both the state and the disconnect handler schedules
    // one reconnection.
    QTimer* reconnect_timer = nullptr;
    // The peer of the current connection was verified.
    bool peer_verified = false;
    // A refusal was logged since the last verified connection.
    bool refusal_logged = false;
};

// The connection's network thread: it runs the worker and its socket.
class NetworkThread : public QThread {
    Q_OBJECT
public:
    NetworkThread(const QString& connection_name, QObject* parent);

signals:
    void worker_started(NetworkWorker* worker);
    void worker_stopped();

protected:
    void run() override;

private:
    const QString connection_name;
};

class DirectMLServiceConnection : public QObject {
    Q_OBJECT
public:
    // name is the ServiceType key of the network's port ("CarSegNet"); it
    // begins every log line and message of the connection. The connection is
    // a child of the service.
    DirectMLServiceConnection(DirectMLService* service, const QString& name);
    ~DirectMLServiceConnection() override;

    // True when images, confirmed or not, wait for an answer: something is
    // queued, awaits its "queued" reply or awaits its result.
    bool isBusy() const;
    // True when the worker exists and the last state it reported is
    // connected. Kept on the GUI thread; the worker's socket is never asked.
    bool isConnected() const;

    const QString& connectionName() const { return name; }
    // Why an image cannot be sent now, in the user's words: the refusal of
    // the last connection, or that the service is not running or starting.
    QString unavailable_message() const;

signals:
    void connectionStateChanged(QAbstractSocket::SocketState state);
    void parametersReceived(MLServiceIODef def);
    void resultReady(task_info* info, QJsonObject obj);
    // The image of the record will get no result: the network answered
    // "error", the connection was lost, it was not connected when the image
    // was handed over, or its line could not be made or written
    // (out_of_memory when memory could not hold it).
    void orderFailed(task_info* info, QString message, bool out_of_memory);

public slots:
    // Starts the network thread, which then connects to server and port.
    // Does nothing while the thread runs.
    void start(QString server, quint16 port);
    // Ends the network thread and waits for it. Images still waiting fail
    // with "Connection to ML network <name> lost.".
    void stop();
    // Queues the image of the record; it is sent once no other image of this
    // connection awaits its "queued" reply. Fails the image at once (before
    // returning) when the connection is not connected.
    void send(task_info* info, QByteArray data);
    // Removes every trace of the record. An image of it that is on its way
    // keeps its turn until its "queued" reply; its result is then dropped.
    void forgetOrder(task_info* info);

private slots:
    void networkStateChanged(QAbstractSocket::SocketState state);
    void lineReady(QByteArray data, int lineNo, qlonglong timestamp);
    void sendTaskToServer();

private:
    friend struct direct_ml_connection_probe;

    void worker_announced(NetworkWorker* announced);
    void read_parameters(const QJsonObject& obj);
    void read_error(const QJsonObject& obj);
    void read_queued(const QJsonObject& obj);
    void read_result(const QJsonObject& obj);
    // Fails the image that awaits its "queued" reply, if any, and sends the
    // next.
    void fail_current(const QString& message, bool out_of_memory = false);
    // The worker could not write the line of that number: the image it
    // carried fails, when it still awaits its "queued" reply.
    void line_not_written(quint64 line, bool out_of_memory);
    // Fails every image of the connection with the message and empties the
    // lists.
    void fail_all(const QString& message);
    // Sends the next image from the event loop; at once when the call
    // cannot be queued.
    void schedule_send();

    DirectMLService* service;
    QString server;
    quint16 port = 0;
    NetworkWorker* worker = nullptr;
    NetworkThread thread;
    mutable QMutex mutex;
    QList<QPair<task_info*, QByteArray>> queue;
    std::atomic<task_info*> current_queueing_request{nullptr};
    // The number of the last line handed to the worker; the line of
    // current_queueing_request while one awaits its reply.
    quint64 last_line = 0;
    QMap<QUuid, task_info*> pending_results;
    const QString name;

    // The last state the worker reported.
    QAbstractSocket::SocketState last_state = QAbstractSocket::UnconnectedState;
    // Why the last connection was refused; empty once one is verified.
    QString refusal;
};
