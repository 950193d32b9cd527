#pragma once
// A stand-in for the account web service: an HTTP/1.1 responder on
// 127.0.0.1 that answers each request from a script kept per request target
// (status, reason phrase, extra headers, body, a delay, or no answer at all),
// closes every connection after its answer ("Connection: close") and records
// the method, target, headers and body of every request it read.
//
//     olv_standin::account_standin standin;
//     standin.listen();                              // a free port
//     standin.script("/app-api/v1/users/me", {200, "OK", {}, R"({"id":"7"})"});
//     client.base_url = standin.base_url();          // "http://127.0.0.1:<port>"
//
// It runs in the thread that created it, driven by that thread's event loop.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace olv_standin {

using header_list = QList<QPair<QByteArray, QByteArray>>;

struct scripted_answer {
    int status = 200;
    QByteArray reason = "OK";
    // Sent after the status line in this order, besides Content-Length and
    // Connection (and Content-Type: application/json for a body, unless a
    // Content-Type is given here).
    header_list headers;
    QByteArray body;
    // Wait this long before answering.
    int delay_ms = 0;
    // Read the request but never answer; the connection stays open until the
    // client closes it.
    bool never_answer = false;
};

struct recorded_request {
    QByteArray method;
    QByteArray target; // path and query as sent
    header_list headers;
    QByteArray body;

    // Header lookup, case-insensitive by name.
    bool has_header(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;
};

class account_standin : public QObject {
    Q_OBJECT
public:
    explicit account_standin(QObject* parent = nullptr);
    ~account_standin() override;

    // Listens on 127.0.0.1; port 0 takes a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString base_url() const;

    // The answer to a request target: an exact match of path and query
    // first, then of the path alone, else the default answer (404 with a
    // small JSON body unless set).
    void script(const QByteArray& target, const scripted_answer& answer);
    void set_default_answer(const scripted_answer& answer);
    // Reads a script: an object whose keys are request targets ("*" for the
    // default answer) and whose values are objects with the optional members
    // "status" (number), "reason" (string), "headers" (object of strings),
    // "body" (a string sent as it is, or any other JSON value sent in compact
    // form), "delay_ms" (number) and "never_answer" (bool). On a malformed
    // entry it returns false with a message and keeps the script as it was.
    bool load_script(const QJsonObject& script, QString* error);

    QList<recorded_request> requests() const;
    int request_count() const;
    void clear_requests();

signals:
    // A request was read completely and recorded at `index`.
    void request_received(int index);

private:
    void accept_connections();
    void read_from(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const scripted_answer& answer);
    scripted_answer answer_for(const QByteArray& target) const;

    QTcpServer* server_;
    QHash<QByteArray, scripted_answer> script_;
    scripted_answer default_answer_;
    QList<recorded_request> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

} // namespace olv_standin
