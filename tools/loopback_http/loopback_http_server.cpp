/*
 * Serves scripted HTTP answers on a loopback address, over plain TCP or TLS, and records the
 * requests it takes. Bytes gather per socket in buffers_ until a head and its declared body are
 * complete; the answer is then picked, the request recorded, and the reply sent at once, after a
 * delay, in slices or not at all. A socket's entry in buffers_ is also its state: once the entry
 * is gone, the connection's one request has been dealt with and later bytes are thrown away.
 * Everything runs on signals and timers, so the object's thread needs a running event loop.
 */
#include "tools/loopback_http/loopback_http_server.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifndef QT_NO_SSL
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#endif

#include <algorithm>
#include <memory>

namespace olv_standin {

namespace {

// Requests larger than this are answered with an error and closed.
constexpr int max_head_size = 64 * 1024;
// 4194304 bytes. A declared length equal to the limit is still accepted; one byte more draws a
// 413.
constexpr qint64 default_max_body_size = 4 * 1024 * 1024;

const QByteArray head_end = QByteArrayLiteral("\r\n\r\n");

// The reason is placed in the JSON body unescaped, so it must hold no quote or backslash: 404 with
// "Not Found" gives {"error":"Not Found"}.
scripted_answer error_answer(int status, const QByteArray& reason)
{
    scripted_answer answer;
    answer.status = status;
    answer.reason = reason;
    answer.body = "{\"error\":\"" + reason + "\"}";
    return answer;
}

// HTTP header names do not depend on case, so "content-type" in a script counts as "Content-Type".
bool has_name(const header_list& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The request line and headers of a complete request head; false when they
// are malformed.
bool parse_head(const QByteArray& head, recorded_request& request)
{
    // Splitting at the line feed leaves a carriage return at the end of each line; the trimmed()
    // calls below take it off.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) {
        return false;
    }
    const QList<QByteArray> parts = lines.front().trimmed().split(' ');
    // Exactly three parts: a doubled space yields an empty fourth one and the line is refused. The
    // target must be a path, so the absolute form that proxies receive is refused too.
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1.")) {
        return false;
    }
    request.method = parts[0];
    request.target = parts[1];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const int colon = line.indexOf(':');
        // -1 means no colon and 0 an empty name; both make the head malformed. Cutting at the
        // first colon keeps later ones in the value: "Host: localhost:80" gives "Host" and
        // "localhost:80".
        if (colon <= 0) {
            return false;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

// A server whose connections are plain TCP, or TLS once a certificate and a
// key are set.
class connection_server : public QTcpServer {
public:
    explicit connection_server(QObject* parent) : QTcpServer(parent) {}

#ifndef QT_NO_SSL
    // Looked at for each incoming connection, so turning it on affects later connections only;
    // certificate and key must be in place by then.
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;
#endif

protected:
    void incomingConnection(qintptr descriptor) override
    {
#ifndef QT_NO_SSL
        if (tls) {
            auto* socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(key);
            socket->setProtocol(QSsl::TlsV1_2OrLater);
            // Queues the socket for nextPendingConnection(), where accept_connections picks it up.
            // The handshake goes on in the event loop, and readyRead then announces decrypted
            // bytes.
            addPendingConnection(socket);
            socket->startServerEncryption();
            return;
        }
#endif
        QTcpServer::incomingConnection(descriptor);
    }
};

// Writes `body` to the socket a slice every 100 ms at about `rate` bytes per
// second, then closes the connection. The timer dies with the socket.
void trickle(QTcpSocket* socket, const QByteArray& body, int rate)
{
    constexpr int period_ms = 100;
    // Ten ticks a second: a rate of 1000 gives slices of 100 bytes. The division rounds down, and
    // the minimum of 1 keeps the offset moving: a rate of 5 still sends one byte a tick, 10 a
    // second.
    const int slice = std::max(1, rate / (1000 / period_ms));
    auto* timer = new QTimer(socket);
    // Shared so that the position lasts from tick to tick; a lambda that is not mutable cannot
    // change its own copy of an int.
    auto offset = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, slice, offset] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(body.mid(*offset, slice));
        *offset += slice;
        // mid() shortens the last slice by itself: 250 bytes in slices of 100 go out as 100, 100
        // and 50, the offset reaches 300 and the connection is closed once the pending bytes are
        // written.
        if (*offset >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(period_ms);
}

} // namespace

bool recorded_request::has_header(const QByteArray& name) const
{
    return has_name(headers, name);
}

// The first header of that name wins when it is repeated. An absent header and one with an empty
// value both give an empty result; has_header tells them apart.
QByteArray recorded_request::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return QByteArray();
}

// The server must be a connection_server, because use_tls and uses_tls cast server_ to that type
// without a check. Until something else is scripted, each well-formed request draws the 404.
LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
    , server_(new connection_server(this))
    , default_answer_(error_answer(404, "Not Found"))
    , max_body_size_(default_max_body_size)
{
    connect(server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept_connections);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

// Certificate and key are both parsed before the server is touched, so a failure leaves its
// present mode as it was. error is written on failure only and may be null.
bool LoopbackHttpServer::use_tls(const QByteArray& certificate_pem, const QByteArray& key_pem, QString* error)
{
    const auto fail = [error](const QString& what) {
        if (error != nullptr) {
            *error = what;
        }
        return false;
    };
#ifdef QT_NO_SSL
    Q_UNUSED(certificate_pem);
    Q_UNUSED(key_pem);
    return fail(QStringLiteral("this Qt has no TLS support"));
#else
    if (!QSslSocket::supportsSsl()) {
        return fail(QStringLiteral("no TLS library could be loaded"));
    }
    const QSslCertificate certificate(certificate_pem, QSsl::Pem);
    if (certificate.isNull()) {
        return fail(QStringLiteral("the certificate is not a PEM certificate"));
    }
    // QSslKey has to be told the algorithm, so the PEM text is tried as RSA first and as EC when
    // that gives a null key.
    QSslKey key(key_pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
        key = QSslKey(key_pem, QSsl::Ec, QSsl::Pem);
    }
    if (key.isNull()) {
        return fail(QStringLiteral("the key is not a PEM RSA or EC private key"));
    }
    auto* server = static_cast<connection_server*>(server_);
    server->certificate = certificate;
    server->key = key;
    server->tls = true;
    return true;
#endif
}

bool LoopbackHttpServer::uses_tls() const
{
#ifdef QT_NO_SSL
    return false;
#else
    return static_cast<const connection_server*>(server_)->tls;
#endif
}

bool LoopbackHttpServer::listen(quint16 port)
{
    // With port 0 the system picks a free port, which port() and base_url() report afterwards.
    return server_->listen(QHostAddress::LocalHost, port);
}

bool LoopbackHttpServer::listen(const QHostAddress& address, quint16 port)
{
    // Refused before a socket is opened, so the server cannot be reached from other machines
    // through this overload either.
    if (!address.isLoopback()) {
        return false;
    }
    return server_->listen(address, port);
}

quint16 LoopbackHttpServer::port() const
{
    return server_->serverPort();
}

QString LoopbackHttpServer::base_url() const
{
    const QHostAddress address = server_->isListening() ? server_->serverAddress() : QHostAddress(QHostAddress::LocalHost);
    QString host = address.toString();
    // An IPv6 address has colons of its own; the brackets keep them apart from the one before the
    // port.
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    return QStringLiteral("%1://%2:%3")
        .arg(uses_tls() ? QLatin1String("https") : QLatin1String("http"), host)
        .arg(port());
}

void LoopbackHttpServer::script(const QByteArray& target, const scripted_answer& answer)
{
    // Replaces an earlier answer for the same target. The target may carry a query or be a bare
    // path; answer_for tells how each is matched.
    script_.insert(target, answer);
}

void LoopbackHttpServer::unscript(const QByteArray& target)
{
    script_.remove(target);
}

void LoopbackHttpServer::set_default_answer(const scripted_answer& answer)
{
    default_answer_ = answer;
}

void LoopbackHttpServer::set_responder(responder answer)
{
    // Asked only for targets the script does not cover; an empty function brings the default
    // answer back.
    responder_ = std::move(answer);
}

void LoopbackHttpServer::set_max_body_size(qint64 bytes)
{
    max_body_size_ = bytes;
}

void LoopbackHttpServer::set_recording(bool on)
{
    recording_ = on;
}

// Entries are collected aside and taken over only when all are valid, so a bad one leaves the
// script and default answer unchanged. The new entries are merged into the script: targets not
// named here keep their answers. The key "*" sets the default answer.
bool LoopbackHttpServer::load_script(const QJsonObject& script, QString* error)
{
    QHash<QByteArray, scripted_answer> entries;
    scripted_answer fallback = default_answer_;
    for (auto it = script.begin(); it != script.end(); ++it) {
        const auto fail = [&](const QString& what) {
            if (error != nullptr) {
                *error = QStringLiteral("%1: %2").arg(it.key(), what);
            }
            return false;
        };
        if (!it.value().isObject()) {
            return fail(QStringLiteral("not an object"));
        }
        const QJsonObject entry = it.value().toObject();
        scripted_answer answer;
        answer.reason.clear();
        if (entry.contains(QLatin1String("status"))) {
            const QJsonValue status = entry.value(QLatin1String("status"));
            // toInt(-1) gives -1 for a number that is not whole, so 200.5 is refused like 99 or
            // 1000.
            if (!status.isDouble() || status.toInt(-1) < 100 || status.toInt(-1) > 999) {
                return fail(QStringLiteral("\"status\" is not a status code"));
            }
            answer.status = status.toInt();
        }
        // A missing key reads as undefined and is allowed, while a JSON null is a value of the
        // wrong type and is refused. The keys below follow the same rule.
        const QJsonValue reason = entry.value(QLatin1String("reason"));
        if (reason.isString()) {
            answer.reason = reason.toString().toUtf8();
        } else if (!reason.isUndefined()) {
            return fail(QStringLiteral("\"reason\" is not a string"));
        } else {
            answer.reason = answer.status == 200 ? QByteArray("OK") : QByteArray();
        }
        const QJsonValue headers = entry.value(QLatin1String("headers"));
        if (headers.isObject()) {
            const QJsonObject object = headers.toObject();
            // QJsonObject keeps its keys sorted, so the headers are sent in that order, not in the
            // order the script was written.
            for (auto h = object.begin(); h != object.end(); ++h) {
                if (!h.value().isString()) {
                    return fail(QStringLiteral("header %1 is not a string").arg(h.key()));
                }
                answer.headers.append({h.key().toUtf8(), h.value().toString().toUtf8()});
            }
        } else if (!headers.isUndefined()) {
            return fail(QStringLiteral("\"headers\" is not an object"));
        }
        const QJsonValue body = entry.value(QLatin1String("body"));
        if (body.isString()) {
            answer.body = body.toString().toUtf8();
        } else if (body.isObject()) {
            // Objects and arrays are sent as compact JSON, so the bytes can differ from the
            // script's own spacing; a string is sent as its UTF-8 text.
            answer.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        } else if (body.isArray()) {
            answer.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        } else if (!body.isUndefined()) {
            return fail(QStringLiteral("\"body\" is neither a string, an object nor an array"));
        }
        const QJsonValue delay = entry.value(QLatin1String("delay_ms"));
        if (delay.isDouble() && delay.toInt(-1) >= 0) {
            answer.delay_ms = delay.toInt();
        } else if (!delay.isUndefined()) {
            return fail(QStringLiteral("\"delay_ms\" is not a count of milliseconds"));
        }
        const QJsonValue rate = entry.value(QLatin1String("trickle_bytes_per_second"));
        if (rate.isDouble() && rate.toInt(-1) >= 0) {
            answer.trickle_bytes_per_second = rate.toInt();
        } else if (!rate.isUndefined()) {
            return fail(QStringLiteral("\"trickle_bytes_per_second\" is not a count of bytes"));
        }
        const QJsonValue close = entry.value(QLatin1String("close_without_reply"));
        if (close.isBool()) {
            answer.close_without_reply = close.toBool();
        } else if (!close.isUndefined()) {
            return fail(QStringLiteral("\"close_without_reply\" is not true or false"));
        }
        const QJsonValue never = entry.value(QLatin1String("never_answer"));
        if (never.isBool()) {
            answer.never_answer = never.toBool();
        } else if (!never.isUndefined()) {
            return fail(QStringLiteral("\"never_answer\" is not true or false"));
        }
        if (it.key() == QLatin1String("*")) {
            fallback = answer;
        } else {
            entries.insert(it.key().toUtf8(), answer);
        }
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        script_.insert(it.key(), it.value());
    }
    default_answer_ = fallback;
    return true;
}

QList<recorded_request> LoopbackHttpServer::requests() const
{
    return requests_;
}

int LoopbackHttpServer::request_count() const
{
    return requests_.size();
}

void LoopbackHttpServer::clear_requests()
{
    // The index sent with request_received starts at 0 again after this; connection_count() is not
    // reset.
    requests_.clear();
}

int LoopbackHttpServer::connection_count() const
{
    return connections_;
}

void LoopbackHttpServer::accept_connections()
{
    // Takes every waiting connection, as several may be queued by the time the signal is handled.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connections_;
        // The entry must exist before the first read: read_from takes a socket without one as
        // already answered.
        buffers_.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_from(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Removed before the socket goes, so that no entry is left under a dead pointer.
            // deleteLater is needed because the socket is still emitting this signal.
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

// Runs on each arrival of bytes and parses the buffer from its start every time; returning with
// the entry in place means waiting for more. Each path that settles the request erases the entry
// first, after which the iterator must not be used.
void LoopbackHttpServer::read_from(QTcpSocket* socket)
{
    auto buffer = buffers_.find(socket);
    if (buffer == buffers_.end()) {
        socket->readAll(); // answered already; the client should not send more
        return;
    }
    buffer->append(socket->readAll());
    // A request line starts with a method in capitals; anything else (a TLS
    // handshake, for one) is not spoken here.
    const char first = buffer->isEmpty() ? 'A' : buffer->at(0);
    // An empty buffer counts as 'A' above and simply waits. A TLS handshake record starts with
    // byte 0x16 and so gets the 400.
    if (first < 'A' || first > 'Z') {
        buffers_.erase(buffer);
        answer(socket, error_answer(400, "Bad Request"));
        return;
    }
    const int end = buffer->indexOf(head_end);
    if (end < 0) {
        // 65536 bytes without the blank line may still wait for more; 65537 may not.
        if (buffer->size() > max_head_size) {
            buffers_.erase(buffer);
            answer(socket, error_answer(431, "Request Header Fields Too Large"));
        }
        return;
    }
    recorded_request request;
    if (!parse_head(buffer->left(end), request)) {
        buffers_.erase(buffer);
        answer(socket, error_answer(400, "Bad Request"));
        return;
    }
    // The body's end is found by Content-Length alone; chunked bodies are not decoded, so they are
    // turned down here.
    if (request.has_header("Transfer-Encoding")) {
        buffers_.erase(buffer);
        answer(socket, error_answer(501, "Not Implemented"));
        return;
    }
    qint64 length = 0;
    if (request.has_header("Content-Length")) {
        bool ok = false;
        length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0) {
            buffers_.erase(buffer);
            answer(socket, error_answer(400, "Bad Request"));
            return;
        }
        // Judged by the declared length, before the body has arrived, so that an oversized one is
        // not gathered first.
        if (length > max_body_size_) {
            buffers_.erase(buffer);
            answer(socket, error_answer(413, "Payload Too Large"));
            return;
        }
    }
    const qint64 body_start = end + head_end.size();
    // With the blank line at offset 60 the body starts at 64, and a length of 10 needs 74 bytes in
    // the buffer. Without Content-Length the length is 0 and the request is complete with its
    // head.
    if (buffer->size() - body_start < length) {
        return; // more to come
    }
    request.body = buffer->mid(static_cast<int>(body_start), static_cast<int>(length));
    buffers_.erase(buffer);

    // Picked before the request is recorded and announced: a responder does not yet find it in
    // requests(), and a slot that changes the script affects later requests only.
    const scripted_answer reply = answer_for(request);
    // Recorded even when the reply is delayed or never comes; requests refused above are not
    // recorded.
    if (recording_) {
        requests_.append(request);
        emit request_received(requests_.size() - 1);
    }

    // The connection stays open until the client gives up; the disconnected handler then cleans
    // up.
    if (reply.never_answer) {
        return;
    }
    if (reply.delay_ms > 0) {
        // With the socket as context the call is dropped if the socket is deleted first; a client
        // that has merely disconnected is caught by the state check in answer.
        QTimer::singleShot(reply.delay_ms, socket, [this, socket, reply] { answer(socket, reply); });
        return;
    }
    answer(socket, reply);
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const scripted_answer& reply)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (reply.close_without_reply) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    // The full body length is announced for a trickled reply too, so the client can tell a slow
    // body from a finished one.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    if (!reply.body.isEmpty() && !has_name(reply.headers, "Content-Type")) {
        out += "Content-Type: application/json\r\n";
    }
    for (const auto& header : reply.headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    out += "\r\n";
    // The head goes out at once and the first slice about 100 ms later; trickle closes the
    // connection, so this path must not.
    if (reply.trickle_bytes_per_second > 0 && !reply.body.isEmpty()) {
        socket->write(out);
        trickle(socket, reply.body, reply.trickle_bytes_per_second);
        return;
    }
    out += reply.body;
    socket->write(out);
    // Closes only after the bytes written above have been sent.
    socket->disconnectFromHost();
}

// The first match wins: the exact target, the target without its query, the responder, the default
// answer. "/a?x=1" thus prefers an entry "/a?x=1" and falls back to "/a", while an entry "/a?x=1"
// does not answer a request for "/a".
scripted_answer LoopbackHttpServer::answer_for(const recorded_request& request) const
{
    const QByteArray& target = request.target;
    const auto exact = script_.constFind(target);
    if (exact != script_.constEnd()) {
        return exact.value();
    }
    const int query = target.indexOf('?');
    if (query >= 0) {
        const auto path = script_.constFind(target.left(query));
        if (path != script_.constEnd()) {
            return path.value();
        }
    }
    if (responder_) {
        return responder_(request);
    }
    return default_answer_;
}

} // namespace olv_standin
