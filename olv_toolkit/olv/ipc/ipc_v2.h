#pragma once

// The local command channel: a symmetric protocol over one TCP connection on
// the loopback interface. Either side sends named commands with a map of
// arguments; the other side runs the handler registered under that name and
// answers with one reply carrying the handler's result.
//
// Record, both directions (QDataStream version 17, big-endian, no outer
// length prefix): QString tag, qint32 id, QByteArray payload. Tag ">" marks a
// command whose payload holds the command name (QString) and the arguments
// (QVariant holding a QVariantMap); any other tag marks a reply whose payload
// holds one QVariant, answering the command with the same id.
//
// Everything runs on the thread of the endpoint (the GUI thread), driven by
// the event loop.

#include "olv/ipc/ipc_wire.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>

namespace olv {

// The pending answer of one outgoing command. Created by ipc_v2::call_async
// with the endpoint as parent; the caller decides when it is deleted.
class ipc_v2_response : public QObject
{
    Q_OBJECT

public:
    enum ipc_v2_error { Aborted = 0, Timeout = 1 };
    Q_ENUM(ipc_v2_error)

    explicit ipc_v2_response(QObject* parent = nullptr);

    // The reply has arrived and the response was not aborted.
    bool is_ready() const;
    // A copy of the reply value (invalid until it arrives).
    QVariant get_data() const;
    // Waits up to timeout_ms for the reply while processing events (user
    // input excluded). A timeout of 0 or less checks once without processing
    // events. On timeout, error(Timeout) and finished are signalled.
    bool await(int timeout_ms);
    // Silences the response for good: no later reply, error or signal is
    // reported and is_ready stays false.
    void abort();

    // Id and name of the command this response answers.
    int get_id() const;
    QString get_command() const;

signals:
    void ready(olv::ipc_v2_response* request);
    void error(ipc_v2_error code);
    void finished();

private:
    friend class ipc_v2;

    void mark_ready();
    void mark_error(ipc_v2_error code);

    int id = 0;
    bool data_ready = false;
    bool aborted = false;
    QVariant data;
    qint64 sent_msecs = 0;
    QString command;
};

// The transport-independent endpoint: command registry, outgoing calls,
// pending responses, the incoming command and reply queues and the wire
// format. The concrete endpoints (olv/ipc/ipc_v2_server.h, olv/ipc/ipc_v2_client.h)
// supply the socket.
class ipc_v2 : public QObject
{
    Q_OBJECT

public:
    using handler_function = std::function<QVariant(QMap<QString, QVariant>)>;

    explicit ipc_v2(QObject* parent = nullptr);
    ~ipc_v2() override;

    virtual bool is_connected() const = 0;
    virtual QAbstractSocket::SocketError error() const = 0;
    virtual QString errorString() const = 0;

    // Stores the handler under the command name (case-sensitive), replacing
    // an earlier one. An empty handler counts as no handler: the command is
    // then answered with an invalid QVariant.
    void register_command(const QString& name, const std::function<QVariant(QMap<QString, QVariant>)>& handler);
    // Registers a handler without result; its command is answered with an
    // invalid QVariant once the handler has returned.
    void register_void_command(const QString& name, const std::function<void(QMap<QString, QVariant>)>& handler);

    // While paused, arriving commands are queued but not run, except the
    // ones named by run_while_paused.
    void pause_command_queue();
    void resume_command_queue();
    bool command_queue_paused() const { return queue_paused; }
    // The command only reads state: it runs in its turn also while the queue
    // is paused or another command's handler is processing events, ahead of
    // the commands that wait. Its handler must not process events.
    void run_while_paused(const QString& name);
    // A command of that name waits in the queue (held back while the queue
    // is paused, or behind another command) with arguments match accepts.
    bool command_waiting(const QString& name, const std::function<bool(const QVariantMap&)>& match) const;

    // The loopback TCP port of an endpoint name: the sum of its UTF-8 bytes,
    // each taken as signed, modulo 65536, mapped into 1025..65535.
    static quint16 name_to_port(const QString& name);

public slots:
    // Sends a command and returns its pending response at once. Ids count
    // 1, 2, 3, ... per endpoint.
    virtual olv::ipc_v2_response* call_async(const QString& command, const QVariantMap& arguments);
    // Sends a command whose response deletes itself once it has finished.
    virtual void call_async_void(const QString& command, const QVariantMap& arguments);
    // Sends a command and waits up to timeout_ms for its reply; returns the
    // reply value or an invalid QVariant when the time runs out (a later
    // reply is then dropped).
    virtual QVariant call_sync(const QString& command, const QVariantMap& arguments, int timeout_ms);
    // Reads every complete record buffered on the connected socket.
    virtual void on_ready_read(QAbstractSocket* socket);

public:
    // Writes one record to the peer.
    virtual void send_data(const QByteArray& record) = 0;
    virtual QString endpoint_name() const = 0;

signals:
    // The client endpoint has connected.
    void ready();

protected:
    // Binds the record stream to the connected socket (nullptr unbinds) and
    // forgets any half-seen record of the previous one.
    void bind_stream(QIODevice* device);

    // Reads incoming records from the connected socket.
    QDataStream stream;
    bool queue_paused = false;

private:
    struct queued_command
    {
        QString name;
        int id = 0;
        QVariantMap arguments;
    };
    struct queued_reply
    {
        int id = 0;
        QVariant value;
    };

    // Posts the queue runner unless an invocation is already posted, so that
    // commands that arrive together still run at least 5 ms apart.
    void schedule_next_call(int delay_ms);
    void execute_next_call();
    // Runs the entry's handler and sends its reply.
    void run_command(const QString& name, int id, const QVariantMap& arguments);
    // The index of the first queued command that runs while paused; -1.
    int first_runs_while_paused() const;
    void execute_next_reply();
    void process_reply(int id, const QVariant& value);
    void send_reply(int id, const QVariant& value, const QString& command);
    void handle_record(const QString& tag, qint32 id, const QByteArray& payload);

    bool executing_command = false;
    bool executing_read_only = false;
    QSet<QString> while_paused;
    bool call_scheduled = false;
    QList<queued_command> command_queue;
    bool executing_reply = false;
    QList<queued_reply> reply_queue;
    int next_id = 1;
    QMap<QString, handler_function> handlers;
    // Responses still waiting for their reply. Guarded pointers: a response
    // its owner deleted early is simply skipped when its reply arrives.
    QMap<int, QPointer<ipc_v2_response>> pending;
    ipc_wire::record_framer framer{true};
};

} // namespace olv
