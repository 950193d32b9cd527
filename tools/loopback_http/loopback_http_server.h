#pragma once
// A small HTTP/1.1 responder on 127.0.0.1 for the stand-ins of the network
// services: it answers each request from a script kept per request target
// (status, reason phrase, extra headers, body, a delay, a trickle rate, a
// close without reply, or no answer at all), closes every connection after
// its answer ("Connection: close") and records the method, target, headers
// and body of every request it read. A Content-Length body is read for every
// method, a GET or DELETE with a body included.
//
//     olv_standin::LoopbackHttpServer server;
//     server.listen();                              // a free port
//     server.script("/app-api/v1/users/me", {200, "OK", {}, R"({"id":"7"})"});
//     client.base_url = server.base_url();          // "http://127.0.0.1:<port>"
//
// With use_tls() before listen() it speaks HTTPS with the given certificate
// and key instead (base_url() then starts with "https").
//
// It runs in the thread that created it, driven by that thread's event loop.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QHostAddress;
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
    // When above 0: the status line and headers go out at once, the body at
    // about this many bytes per second, a slice every 100 ms.
    int trickle_bytes_per_second = 0;
    // Read the request, then close the connection without a reply.
    bool close_without_reply = false;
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

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Serves HTTPS with this PEM certificate and PEM private key (RSA or EC)
    // on every connection accepted from now on; call it before listen(). On
    // a certificate or key that cannot be read, or without TLS support in Qt,
    // it returns false with a message and stays plain.
    bool use_tls(const QByteArray& certificate_pem, const QByteArray& key_pem, QString* error);
    bool uses_tls() const;

    // Listens on 127.0.0.1; port 0 takes a free port from the kernel.
    bool listen(quint16 port = 0);
    // Listens on a loopback address (any other address is refused).
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://..." in TLS mode; the address
    // listened on, IPv6 in brackets)
    QString base_url() const;

    // The answer to a request target: an exact match of path and query
    // first, then of the path alone, else the default answer (404 with a
    // small JSON body unless set).
    void script(const QByteArray& target, const scripted_answer& answer);
    // Removes the script of the target.
    void unscript(const QByteArray& target);
    void set_default_answer(const scripted_answer& answer);
    // Computes the answer of a request that no script matches, in place of
    // the default answer (a stand-in's own protocol). An empty function
    // restores the default answer.
    using responder = std::function<scripted_answer(const recorded_request& request)>;
    void set_responder(responder answer);
    // Bodies above this size are refused with 413 (default 4 MiB).
    void set_max_body_size(qint64 bytes);
    // Reads a script: an object whose keys are request targets ("*" for the
    // default answer) and whose values are objects with the optional members
    // "status" (number), "reason" (string), "headers" (object of strings),
    // "body" (a string sent as it is, or an object or array sent in compact
    // form), "delay_ms" (number), "trickle_bytes_per_second" (number),
    // "close_without_reply" (bool) and "never_answer" (bool). On a malformed
    // entry it returns false with a message and keeps the script as it was.
    bool load_script(const QJsonObject& script, QString* error);

    // Keeps every request read for requests() (the default); a long-running
    // program turns it off, so that no request body stays in memory.
    void set_recording(bool on);
    QList<recorded_request> requests() const;
    int request_count() const;
    void clear_requests();
    // Connections accepted so far, whether or not a request was read on them.
    int connection_count() const;

signals:
    // A request was read completely and recorded at `index`.
    void request_received(int index);

private:
    void accept_connections();
    void read_from(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const scripted_answer& answer);
    scripted_answer answer_for(const recorded_request& request) const;

    QTcpServer* server_;
    QHash<QByteArray, scripted_answer> script_;
    scripted_answer default_answer_;
    responder responder_;
    qint64 max_body_size_;
    bool recording_ = true;
    QList<recorded_request> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    int connections_ = 0;
};

} // namespace olv_standin
