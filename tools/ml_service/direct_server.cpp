/*
 * Serves one network over loopback TCP as newline-ended JSON. A new connection is greeted with the
 * network's parameters. After that a line is read as an image request and answered with a "queued"
 * line naming a task and later that task's result, or with an error. Control passes from
 * accept_clients through read_from, handle_line and answer_image to queue_result and deliver, with
 * finish_async in between when an asynchronous compute function is set. Servers that share a
 * budget count their connections and unfinished bytes together, so a connection's counts must be
 * given back exactly once, which release_client sees to.
 */
#include "tools/ml_service/direct_server.h"

#include "ml/direct_ml_protocol.h"
#include "ml/task_worker_shadow.h"
#include "olv/ipc/socket_owner.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>

#include <unistd.h>

namespace olv_standin {

namespace {

// Bytes taken from a socket per read, so that the line bound is checked
// while a long line arrives.
constexpr qint64 read_piece_bytes = 64 * 1024;

QJsonArray size_array(int edge)
{
    return QJsonArray{edge, edge};
}

QJsonArray box_array(const std::array<int, 4>& box)
{
    return QJsonArray{box[0], box[1], box[2], box[3]};
}

// A null image gives empty bytes here; finish_async sends such results down its failure path
// before they are encoded.
QByteArray png_of(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// An empty reason gives the sentence that points to the log; finish_async uses it when a failed
// result carries no words of its own.
QString could_not_compute(const QString& why)
{
    if (why.isEmpty()) {
        return QStringLiteral("The AI service could not compute this mask. Its log says why.");
    }
    return QStringLiteral("The AI service could not compute this mask: %1").arg(why);
}

QJsonObject default_network_parameters(direct_network_kind kind)
{
    if (kind == direct_network_kind::segmentation) {
        return QJsonObject{{QStringLiteral("set_alpha_mask_to_0_below"), 5}};
    }
    return QJsonObject{
        {QStringLiteral("supports_hd_mode"), true},
        {QStringLiteral("extra_space_left_right"), shadow_parameters::default_extra_space_left_right},
        {QStringLiteral("extra_space_top"), shadow_parameters::default_extra_space_top},
        {QStringLiteral("extra_space_bottom"), shadow_parameters::default_extra_space_bottom},
        {QStringLiteral("generated_shadow_mask_is_inverted"), false},
        {QStringLiteral("generated_shadow_mask_cutoff_percent"), 0.95},
        {QStringLiteral("generated_shadow_mask_target_diff"), shadow_parameters::default_target_diff},
        {QStringLiteral("generated_shadow_mask_histogram_safety_margin"),
         shadow_parameters::default_histogram_safety_margin},
    };
}

// Input and output are both square with the same edge: for an edge of 1024 both image_size fields
// are [1024,1024].
QJsonObject network_definition(direct_network_kind kind, int edge, const QJsonObject& parameters)
{
    const QString output_type = kind == direct_network_kind::segmentation ? QStringLiteral("segmentation_result")
                                                                          : QStringLiteral("generated_mask_result");
    const QJsonObject input{{QStringLiteral("image_type"), QStringLiteral("image_rgb")},
                            {QStringLiteral("image_size"), size_array(edge)},
                            {QStringLiteral("parameters"), parameters}};
    const QJsonObject output{{QStringLiteral("output_type"), output_type},
                             {QStringLiteral("image_size"), size_array(edge)}};
    return QJsonObject{{QStringLiteral("input"), input}, {QStringLiteral("output"), output}};
}

QJsonObject result_object(const direct_result& result, direct_network_kind kind)
{
    // The backend's extra fields go in first, so the fields inserted after them win when a name is
    // the same. queue_result adds "type" and "task" on top in the same way.
    QJsonObject obj = result.extra;
    obj.insert(QStringLiteral("image"), QString::fromLatin1(png_of(result.image).toBase64()));
    // A generated shadow has no subject boxes; the client reads none.
    if (kind == direct_network_kind::segmentation) {
        obj.insert(QStringLiteral("precise_bb"), box_array(result.precise_bb));
        obj.insert(QStringLiteral("expanded_bb"), box_array(result.expanded_bb));
    }
    return obj;
}

// Draws a white square over the middle half of a black mask, whatever the image shows. With an
// edge of 1024, begin is 256 and end is 768 (exclusive), grow is 64, and the expanded box runs
// from 192 to 832.
direct_result scripted_result(const QImage& image, int edge)
{
    Q_UNUSED(image);
    direct_result result;
    result.image = QImage(edge, edge, QImage::Format_Grayscale8);
    result.image.fill(0);
    const int begin = edge / 4;
    const int end = edge - edge / 4;
    for (int y = begin; y < end; ++y) {
        // Rows are addressed through scanLine because QImage pads them to a multiple of four
        // bytes, so a row may be longer than the edge.
        std::fill_n(result.image.scanLine(y) + begin, end - begin, static_cast<uchar>(255));
    }
    // At least one pixel, so that the expanded box is still larger for small edges: an edge of 8
    // gives begin 2, end 6 and grow 1, hence 1 to 7.
    const int grow = std::max(1, edge / 16);
    result.precise_bb = {begin, begin, end, end};
    result.expanded_bb = {std::max(0, begin - grow), std::max(0, begin - grow), std::min(edge, end + grow),
                          std::min(edge, end + grow)};
    return result;
}

// Failures come back as text in the request's error and not as an exception; answer_image treats a
// request with an empty error as one with a usable image.
direct_request read_image_request(const QByteArray& line, int edge)
{
    direct_request request;
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        request.error = QStringLiteral("Request is not JSON: %1.").arg(parse_error.errorString());
        return request;
    }
    if (!doc.isObject()) {
        request.error = QStringLiteral("Request is not a JSON object.");
        return request;
    }
    const QJsonValue img = doc.object().value(QStringLiteral("img"));
    if (!img.isString()) {
        request.error = QStringLiteral("Request has no image (\"img\").");
        return request;
    }
    return read_base64_jpeg(img.toString(), edge);
}

direct_request read_base64_jpeg(const QString& base64, int edge)
{
    direct_request request;
    // By default Qt skips characters that are not Base64; this option makes one such character
    // fail the whole image.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        request.error = QStringLiteral("Image is not valid Base64.");
        return request;
    }
    QByteArray bytes = decoded.decoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Keeps the reader to the JPEG format named above; otherwise Qt could recognise another format
    // by its content and decode that.
    reader.setDecideFormatFromContent(false);
    // The size comes from the header, so that an image of the wrong size is
    // refused before its pixels are allocated.
    const QSize size = reader.canRead() ? reader.size() : QSize();
    if (!size.isValid()) {
        request.error = QStringLiteral("Image is not a JPEG that decodes.");
        return request;
    }
    if (size != QSize(edge, edge)) {
        request.error =
            QStringLiteral("Image is %1 x %2; this network takes %3 x %3.").arg(size.width()).arg(size.height()).arg(edge);
        return request;
    }
    // JPEG decoders commonly fill in missing data with a mere warning, so a truncated image could
    // decode with a blank lower part. The bytes are therefore walked to their end marker before
    // the pixels are decoded.
    if (!jpeg_stream_complete(bytes)) {
        request.error = QStringLiteral("Image is cut short: its JPEG data ends before the end of the image.");
        return request;
    }
    QImage image;
    // The size is checked again on the decoded image, since the earlier check saw the header
    // alone.
    if (!reader.read(&image) || image.size() != QSize(edge, edge)) {
        request.error = QStringLiteral("Image is not a JPEG that decodes.");
        return request;
    }
    // Both forms are kept: the synchronous compute function takes the pixels, while the
    // asynchronous path keeps the encoded bytes and decodes them again later. The full decode here
    // lets a bad image be refused before it gets a task.
    request.image = image;
    request.jpeg = bytes;
    return request;
}

// Walks the stream marker by marker and returns true on reaching the end-of-image marker; bytes
// after it are not looked at. The pixel data itself is not checked. The shortest accepted input is
// FF D8 FF D9: the walk starts at index 2, skips the FF and finds D9.
bool jpeg_stream_complete(const QByteArray& jpeg)
{
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    const int n = jpeg.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) {
        return false;
    }
    int i = 2;
    while (i < n) {
        // A marker: 0xFF, any fill bytes 0xFF, then its code.
        if (p[i] != 0xFF) {
            return false;
        }
        while (i < n && p[i] == 0xFF) {
            ++i;
        }
        if (i >= n) {
            return false;
        }
        const uchar code = p[i++];
        if (code == 0xD9) {
            return true;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            continue; // no length
        }
        // A zero is no marker code, a second start of image is out of place, and every other
        // marker needs two bytes for its length.
        if (code == 0x00 || code == 0xD8 || n - i < 2) {
            return false;
        }
        // The length is big-endian and counts its own two bytes, so a value below 2 is invalid and
        // adding it to i lands just after the segment: 00 10 moves i by 16 from the first length
        // byte.
        const int length = (p[i] << 8) | p[i + 1];
        if (length < 2 || n - i < length) {
            return false;
        }
        i += length;
        if (code != 0xDA) {
            continue;
        }
        // A scan's entropy-coded data runs to the next marker that is neither
        // a stuffed zero nor a restart.
        for (;;) {
            while (i < n && p[i] != 0xFF) {
                ++i;
            }
            // Here i is at an FF or at the end of the data. j skips fill bytes to the code that
            // follows; if there is none, the scan was cut off.
            int j = i + 1;
            while (j < n && p[j] == 0xFF) {
                ++j;
            }
            if (j >= n) {
                return false;
            }
            // FF 00 is a data byte of value FF and FF D0 to FF D7 are restarts, so both belong to
            // the scan and the search goes on behind them.
            if (p[j] == 0x00 || (p[j] >= 0xD0 && p[j] <= 0xD7)) {
                i = j + 1;
                continue;
            }
            // Steps back to the FF just before the code, because the outer loop expects to start
            // on an FF. Progressive images have several scans, so the marker may open another one.
            i = j - 1;
            break;
        }
    }
    return false;
}

// Decodes the bytes of a job when its turn comes; answer_image wraps it in the image source. It
// works on its arguments alone and touches no server state, so it can run on a worker thread. A
// null image reports failure.
QImage decode_jpeg(const QByteArray& jpeg, int edge)
{
    QByteArray bytes = jpeg;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.read(&image) || image.size() != QSize(edge, edge)) {
        return QImage();
    }
    return image;
}

// One accepted connection; it owns its socket and is deleted later, so that
// a handler that drops it while its lines are read does no harm.
struct DirectStandinServer::client : public QObject {
    explicit client(QTcpSocket* socket, QObject* parent)
        : QObject(parent)
        , socket(socket)
    {
        // Takes the socket over from the QTcpServer, so that deleting the client deletes its
        // socket too.
        socket->setParent(this);
    }
    QTcpSocket* socket;
    QByteArray line_buffer;
    // Set once the connection is being ended. The client can stay in the list until its socket
    // disconnects, but no more of its lines are handled and make_room passes it over.
    bool closing = false;
    // Bytes of line_buffer counted in the budget.
    qint64 counted_bytes = 0;
    // Its images waiting or computing, by task.
    QMap<QString, direct_job_drop> jobs;
    // Restarted by every read that leaves a line unfinished, so it measures the silence since the
    // last bytes, whereas line_timer bounds the whole line.
    QTimer* stall_timer = nullptr;
    // Runs from the first byte of an unfinished line.
    QTimer* line_timer = nullptr;
    // A line was completed by the bytes being read.
    bool line_done = false;
    // Its place in the age order of the budget's connections.
    quint64 order = 0;
};

// Starts with a budget of its own, so the connection limit covers this server alone until
// share_budget puts it in a common one.
DirectStandinServer::DirectStandinServer(direct_network_kind kind, int edge, QObject* parent)
    : QObject(parent)
    , kind_(kind)
    , edge_(edge)
    , server_(new QTcpServer(this))
    , parameters_(default_network_parameters(kind))
    , compute_(&scripted_result)
    , budget_(std::make_shared<direct_connection_budget>())
{
    connect(server_, &QTcpServer::newConnection, this, &DirectStandinServer::accept_clients);
    budget_->servers.push_back(this);
}

DirectStandinServer::~DirectStandinServer()
{
    // Connections are released while the budget is still held, so their counts are given back. The
    // budget keeps plain pointers to its servers, and make_room would follow a dangling one if
    // this entry stayed.
    close();
    auto& servers = budget_->servers;
    servers.erase(std::remove(servers.begin(), servers.end(), this), servers.end());
}

// Refuses every address that is not loopback, so the service cannot be reached from other
// machines. On failure the reason is left in errorString.
bool DirectStandinServer::listen(const QHostAddress& address, quint16 port)
{
    if (!address.isLoopback()) {
        error_string_ = QStringLiteral("%1 is not a loopback address.").arg(address.toString());
        return false;
    }
    if (!server_->listen(address, port)) {
        error_string_ = server_->errorString();
        return false;
    }
    // pause_accepting only records the wish while the server is not listening; it is carried out
    // here.
    if (accepting_paused_) {
        server_->pauseAccepting();
    }
    return true;
}

quint16 DirectStandinServer::port() const
{
    return server_->serverPort();
}

void DirectStandinServer::pause_accepting()
{
    accepting_paused_ = true;
    if (server_->isListening()) {
        server_->pauseAccepting();
    }
}

void DirectStandinServer::resume_accepting()
{
    accepting_paused_ = false;
    if (server_->isListening()) {
        server_->resumeAccepting();
    }
}

// The line timers take their interval and message when a connection is accepted, so changed line
// times apply to later connections. The other limits are read at each use and apply at once.
void DirectStandinServer::set_limits(const direct_service_limits& limits)
{
    limits_ = limits;
}

void DirectStandinServer::share_budget(std::shared_ptr<direct_connection_budget> budget)
{
    if (!budget || budget == budget_) {
        return;
    }
    // Connections already open stay counted where they are; a server shares
    // its budget before it listens.
    auto& old = budget_->servers;
    old.erase(std::remove(old.begin(), old.end(), this), old.end());
    budget_ = std::move(budget);
    budget_->servers.push_back(this);
}

// Counts asynchronous jobs only; the synchronous path computes on the spot and never enters a job.
int DirectStandinServer::jobs() const
{
    int count = 0;
    for (const client* c : clients_) {
        count += c->jobs.size();
    }
    return count;
}

QString DirectStandinServer::errorString() const
{
    return error_string_;
}

void DirectStandinServer::close()
{
    server_->close();
    drop_connections();
}

void DirectStandinServer::set_network_parameters(const QJsonObject& parameters)
{
    // Replaces the whole object without merging in the defaults. Open connections hear of it only
    // through announce_parameters; later ones get it in their greeting.
    parameters_ = parameters;
}

QJsonObject DirectStandinServer::network_parameters() const
{
    return parameters_;
}

QByteArray DirectStandinServer::parameters_line() const
{
    QJsonObject line = network_definition(kind_, edge_, parameters_);
    line.insert(QStringLiteral("type"), QStringLiteral("parameters"));
    if (!backend_.isEmpty()) {
        line.insert(QStringLiteral("backend"), backend_);
    }
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

void DirectStandinServer::set_compute(direct_compute compute)
{
    // An empty function brings the scripted result back, so compute_ can always be called.
    compute_ = compute ? std::move(compute) : direct_compute(&scripted_result);
}

void DirectStandinServer::set_async_compute(direct_async_compute compute)
{
    // When set, it takes precedence over compute_; an empty function switches back to the
    // synchronous path.
    async_compute_ = std::move(compute);
}

void DirectStandinServer::announce_parameters()
{
    const QByteArray line = parameters_line();
    for (client* c : qAsConst(clients_)) {
        if (!c->closing) {
            write_line(c->socket, line);
        }
    }
}

void DirectStandinServer::set_recording(bool on)
{
    recording_ = on;
}

QList<QByteArray> DirectStandinServer::received_lines() const
{
    return received_;
}

int DirectStandinServer::received_count() const
{
    return received_count_;
}

void DirectStandinServer::set_hold_queued(bool on)
{
    hold_queued_ = on;
}

// Answers the held requests in the order they arrived. The hold is lifted and the list emptied
// first, so requests that a signal handler causes to be held again go into a fresh list.
void DirectStandinServer::release_queued()
{
    hold_queued_ = false;
    const auto held = held_requests_;
    held_requests_.clear();
    for (const auto& entry : held) {
        // The pointer is null when the socket was deleted in the meantime; that request is dropped
        // without an answer.
        if (entry.first) {
            answer_image(entry.first, entry.second);
        }
    }
}

void DirectStandinServer::answer_error(int count)
{
    // Counts add up over calls, and handle_line uses up one for each line it refuses this way.
    error_answers_ += count;
}

void DirectStandinServer::set_result_delay(int ms)
{
    result_delay_ms_ = ms;
}

void DirectStandinServer::set_hold_results(bool on)
{
    hold_results_ = on;
}

int DirectStandinServer::held_results() const
{
    return held_results_.size();
}

// The numbers are positions in the held list; an empty order delivers all in the order they were
// held. With three held, {2, 0} sends the third, then the first, and the second is discarded
// because the list was already cleared. Positions out of range are skipped.
void DirectStandinServer::release_results(const QList<int>& order)
{
    const QList<held_result> held = held_results_;
    held_results_.clear();
    if (order.isEmpty()) {
        for (const held_result& result : held) {
            deliver(result);
        }
        return;
    }
    for (int index : order) {
        if (index >= 0 && index < held.size()) {
            deliver(held.at(index));
        }
    }
}

void DirectStandinServer::send_raw(const QByteArray& bytes)
{
    for (client* c : qAsConst(clients_)) {
        if (c->socket->state() == QAbstractSocket::ConnectedState) {
            c->socket->write(bytes);
        }
    }
}

void DirectStandinServer::send_line(const QByteArray& line)
{
    send_raw(line + '\n');
}

// Sends the bytes in pieces spaced pause_ms apart: 10 bytes with chunks of 4 and a pause of 50 go
// out as 4 bytes now, 4 after 50 ms and 2 after 100 ms. With a pause of 0 all pieces are written
// at once.
void DirectStandinServer::send_in_chunks(const QByteArray& bytes, int chunk_bytes, int pause_ms)
{
    // A step of zero or less would keep the loop from ever ending.
    const int step = std::max(1, chunk_bytes);
    int delay = 0;
    for (int offset = 0; offset < bytes.size(); offset += step, delay += pause_ms) {
        const QByteArray piece = bytes.mid(offset, step);
        if (delay == 0) {
            send_raw(piece);
        } else {
            // The server is the timer's context, so pieces still due are dropped when it is
            // destroyed. The flush after each piece pushes it out before the next is written.
            QTimer::singleShot(delay, this, [this, piece]() {
                send_raw(piece);
                for (client* c : qAsConst(clients_)) {
                    c->socket->flush();
                }
            });
        }
    }
    for (client* c : qAsConst(clients_)) {
        c->socket->flush();
    }
}

void DirectStandinServer::drop_connections()
{
    // Walks a copy, because release_client removes the client from clients_.
    const QList<client*> dropped = clients_;
    for (client* c : dropped) {
        // Cuts the socket's signals to the server first, since abort emits disconnected and would
        // lead back into release_client. The socket is still valid after the release because the
        // client is only deleted later.
        c->socket->disconnect(this);
        release_client(c);
        c->socket->abort();
    }
}

// The one place where a connection leaves the list and gives its place back to the budget. It may
// be called again for the same client: the failed removal makes the second call return before
// anything is counted twice.
void DirectStandinServer::release_client(client* c)
{
    if (!clients_.removeOne(c)) {
        return;
    }
    c->closing = true;
    if (c->stall_timer) {
        c->stall_timer->stop();
    }
    if (c->line_timer) {
        c->line_timer->stop();
    }
    --budget_->connections;
    budget_->buffered_bytes -= c->counted_bytes;
    c->counted_bytes = 0;
    c->line_buffer.clear();
    // The jobs are taken off the client before their drop functions run, so nothing those or the
    // signal's handlers do can change the map being walked.
    const QMap<QString, direct_job_drop> jobs = c->jobs;
    c->jobs.clear();
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (it.value()) {
            it.value()();
        }
        emit job_dropped(it.key());
    }
    // Deletion waits for the event loop, because this may run inside a signal of the client's own
    // socket or while read_from is still using the client.
    c->deleteLater();
}

// Compares pointers without following the argument, so null is allowed and simply finds nothing;
// finish_async relies on that.
DirectStandinServer::client* DirectStandinServer::client_of(QTcpSocket* socket) const
{
    for (client* c : clients_) {
        if (c->socket == socket) {
            return c;
        }
    }
    return nullptr;
}

// Ends a connection with a last error line. disconnectFromHost sends what is still buffered before
// it closes, and the disconnected signal then runs release_client; until then the connection keeps
// its place in the budget.
void DirectStandinServer::close_client(client* c, const QString& message)
{
    c->closing = true;
    write_line(c->socket, error_line(message));
    emit connection_refused(message);
    c->socket->disconnectFromHost();
}

int DirectStandinServer::client_count() const
{
    return clients_.size();
}

void DirectStandinServer::accept_clients()
{
    while (server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // Decided before a client exists, so a refused socket is never counted. The check may
        // close another connection to make room for this one.
        const QString refused = refusal(socket);
        if (!refused.isEmpty()) {
            refuse(socket, refused);
            continue;
        }
        auto* c = new client(socket, this);
        clients_.append(c);
        ++budget_->connections;
        ++accepted_;
        // The counter belongs to the budget, so ages can be compared across all the servers that
        // share it.
        c->order = budget_->next_connection++;
        // Timers that close the connection when its unfinished line is
        // still unfinished at their end.
        const auto line_bound = [this, c](int ms, const QString& message) {
            // The timer is a child of the client and goes with it, so the captured client is still
            // alive whenever the timer fires.
            auto* timer = new QTimer(c);
            timer->setSingleShot(true);
            timer->setInterval(ms);
            connect(timer, &QTimer::timeout, this, [this, c, message]() {
                if (!c->closing && !c->line_buffer.isEmpty()) {
                    close_client(c, message);
                }
            });
            return timer;
        };
        c->stall_timer = line_bound(limits_.stalled_line_ms, QStringLiteral("Line unfinished for %1 s; connection "
                                                                            "closed.")
                                                                 .arg(limits_.stalled_line_ms / 1000.0));
        c->line_timer = line_bound(limits_.unfinished_line_ms, QStringLiteral("Line still unfinished after %1 s; "
                                                                              "connection closed.")
                                                                   .arg(limits_.unfinished_line_ms / 1000.0));
        connect(socket, &QTcpSocket::readyRead, this, [this, c]() { read_from(c); });
        // Runs whichever side ended the connection.
        connect(socket, &QTcpSocket::disconnected, this, [this, c]() { release_client(c); });
        write_line(socket, parameters_line());
        emit client_connected();
    }
}

QString DirectStandinServer::refusal(QTcpSocket* socket)
{
    // Compares the owner of the client's end of the connection with the effective user of this
    // process. An owner that cannot be found counts as a stranger and is refused.
    if (limits_.same_user_only) {
        // Seen from the client, its own end is the local one.
        const olv::socket_owner::owner found = olv::socket_owner::connecting_end_owner(
            {socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort()});
        if (!found.uid || *found.uid != ::geteuid()) {
            return QStringLiteral("This service answers only connections of the user it runs as.");
        }
    }
    // Room is made only when the limit is reached; the newcomer is refused when every open
    // connection has a job or is already closing.
    if (budget_->connections >= limits_.max_connections && !make_room()) {
        return QStringLiteral("The service is busy: %1 connections are open.").arg(budget_->connections);
    }
    return QString();
}

bool DirectStandinServer::make_room()
{
    // A connection with an image waiting or computing keeps its place. Of
    // the others, the oldest idle one goes first (it loses nothing a client
    // cannot send again), then the oldest with an unfinished line.
    DirectStandinServer* owner = nullptr;
    client* oldest = nullptr;
    for (DirectStandinServer* server : budget_->servers) {
        for (client* c : qAsConst(server->clients_)) {
            if (c->closing || !c->jobs.isEmpty()) {
                continue;
            }
            const bool idle = c->line_buffer.isEmpty();
            // Idle beats unfinished, and among equals the lower order wins. With A (1,
            // unfinished), B (3, idle) and C (2, idle), A is taken first, B replaces it for being
            // idle, and C replaces B for being older.
            const bool better = oldest == nullptr || (idle && !oldest->line_buffer.isEmpty()) ||
                                (idle == oldest->line_buffer.isEmpty() && c->order < oldest->order);
            if (better) {
                owner = server;
                oldest = c;
            }
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // Goes through the server that holds the client, as each keeps its own list, and happens after
    // the loops because it changes the list they walk.
    owner->evict(oldest);
    return true;
}

void DirectStandinServer::evict(client* c)
{
    // The message must be chosen before release_client, which empties the line buffer it depends
    // on.
    const QString message = c->line_buffer.isEmpty()
                                ? QStringLiteral("The service is busy: every connection place is taken, and this "
                                                 "connection was the oldest idle one; connection closed to let a new "
                                                 "one in.")
                                : QStringLiteral("The service is busy: every connection place is taken, and this "
                                                 "connection's line was the oldest unfinished one; connection closed "
                                                 "to let a new one in.");
    QTcpSocket* socket = c->socket;
    socket->disconnect(this);
    // Releasing first frees the place at once, not when the socket has closed. refuse then makes
    // the socket a child of the server, so the client's deferred deletion does not destroy it
    // before the message is sent.
    release_client(c);
    refuse(socket, message);
}

void DirectStandinServer::refuse(QTcpSocket* socket, const QString& message)
{
    socket->setParent(this);
    // Connected before the disconnect is asked for, since nothing else deletes a socket that has
    // no client.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    write_line(socket, error_line(message));
    emit connection_refused(message);
    socket->disconnectFromHost();
}

void DirectStandinServer::read_from(client* c)
{
    while (!c->closing && c->socket->bytesAvailable() > 0) {
        const QByteArray bytes = c->socket->read(read_piece_bytes);
        if (bytes.isEmpty()) {
            break;
        }
        // The callback handles each finished line and may close the connection, hence the check
        // right after. What stays in line_buffer is the unfinished rest.
        const bool within_bound = direct_ml_protocol::cut_lines(
            c->line_buffer, bytes, [this, c](const QByteArray& line) { handle_line(c, line); });
        if (c->closing) {
            break;
        }
        const qint64 unfinished = c->line_buffer.size();
        // Only the difference is booked: going from 100 counted bytes to 250 adds 150, and a
        // finished line that leaves 30 then takes 220 off.
        budget_->buffered_bytes += unfinished - c->counted_bytes;
        c->counted_bytes = unfinished;
        if (!within_bound) {
            close_client(c, QStringLiteral("Line exceeds %1 bytes.").arg(direct_ml_protocol::max_line_bytes));
        } else if (budget_->buffered_bytes > limits_.max_buffered_bytes) {
            close_client(c, QStringLiteral("The service is busy: unfinished lines hold over %1 bytes.")
                                .arg(limits_.max_buffered_bytes));
        }
    }
    if (c->closing) {
        // Gives the bytes back now, without waiting for the disconnect. Setting the count to zero
        // keeps release_client from subtracting them a second time.
        budget_->buffered_bytes -= c->counted_bytes;
        c->counted_bytes = 0;
        c->line_buffer.clear();
        c->line_buffer.squeeze();
        return;
    }
    if (c->line_buffer.isEmpty()) {
        c->stall_timer->stop();
        c->line_timer->stop();
    } else {
        // A client that sends one byte at a time keeps pushing this timer back; line_timer is not
        // restarted for the same line, so it still ends such a connection.
        c->stall_timer->start();
        // A new line began with these bytes.
        if (c->line_done || !c->line_timer->isActive()) {
            c->line_timer->start();
        }
    }
    c->line_done = false;
}

void DirectStandinServer::handle_line(client* c, const QByteArray& line)
{
    // One read can bring several lines; those after the one that closed the connection are
    // ignored.
    if (c->closing) {
        return;
    }
    c->line_done = true;
    const int index = received_count_++;
    if (recording_) {
        received_.append(line);
    }
    emit line_received(index);
    direct_request request;
    // Checked before the line is parsed, so a refused image costs no decoding and uses up none of
    // the ordered error answers. With a limit of 2, a third image is refused while two are
    // unfinished.
    if (async_compute_ && c->jobs.size() >= limits_.max_jobs_per_connection) {
        request.error = QStringLiteral("The service is busy: this connection has %1 images waiting; send the next "
                                       "after a result.")
                            .arg(c->jobs.size());
    } else if (error_answers_ > 0) {
        --error_answers_;
        request.error = QStringLiteral("The network refused the image.");
    } else {
        request = read_image_request(line, edge_);
    }
    if (hold_queued_) {
        // The request is held already parsed, with its error if it has one, so release_queued only
        // has to answer it.
        held_requests_.append(qMakePair(QPointer<QTcpSocket>(c->socket), request));
        return;
    }
    answer_image(c->socket, request);
}

// Gives the image a task and starts its computation. The client must see the "queued" line before
// the result, so the synchronous computation starts only after that line is written.
void DirectStandinServer::answer_image(QTcpSocket* socket, const direct_request& request)
{
    if (!request.error.isEmpty()) {
        write_line(socket, error_line(request.error));
        emit request_refused(request.error);
        return;
    }
    const QString task = QUuid::createUuid().toString(QUuid::WithoutBraces);
    client* c = client_of(socket);
    if (async_compute_ && c == nullptr) {
        return; // the connection is gone: nothing to compute for
    }
    if (async_compute_) {
        // The result can arrive after the server or the connection is gone; both pointers then
        // read as null and the callback copes with either.
        const QPointer<DirectStandinServer> self(this);
        const QPointer<QTcpSocket> sender(socket);
        // Only the encoded bytes wait; the pixels exist while the job computes.
        const QByteArray jpeg = request.jpeg;
        const int edge = edge_;
        direct_job_drop drop = async_compute_([jpeg, edge]() { return decode_jpeg(jpeg, edge); }, edge_,
                                              [self, sender, task](const direct_result& result) {
                                                  if (self) {
                                                      self->finish_async(sender.data(), task, result);
                                                  }
                                              });
        // An empty drop function means the job was not taken, so no task is announced and nothing
        // is entered for it.
        if (!drop) {
            const QString busy = QStringLiteral("The service is busy: its queue is full; send the image again "
                                                "after a result.");
            write_line(socket, error_line(busy));
            emit request_refused(busy);
            return;
        }
        // Entered after the call returns, which requires that the compute function never delivers
        // the result from within the call: finish_async would look for the entry too early and it
        // would stay, taking up one of the connection's job places.
        c->jobs.insert(task, std::move(drop));
    }
    write_line(socket, QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("queued")},
                                                 {QStringLiteral("task"), task}})
                           .toJson(QJsonDocument::Compact));
    queued_tasks_.append(task);
    emit image_queued(task);
    if (!async_compute_) {
        queue_result(socket, task, compute_(request.image, edge_));
    }
}

// Takes the job off its connection first, so its place is free for another image even when the
// computation failed. The socket may be null: a result is then dropped in deliver, while a failure
// is still signalled.
void DirectStandinServer::finish_async(QTcpSocket* socket, const QString& task, const direct_result& result)
{
    if (client* c = client_of(socket)) {
        c->jobs.remove(task);
    }
    if (!result.image.isNull()) {
        queue_result(socket, task, result);
        return;
    }
    // The task fails alone; the connection's other images go on.
    const QString message = result.failure.isEmpty() ? could_not_compute(QString()) : result.failure;
    if (socket != nullptr) {
        // Naming the task tells the client which of its images failed; the connection stays open.
        write_line(socket, error_line(message, task));
    }
    emit compute_failed(task, message);
}

// Builds the finished line at once and then picks one way out: holding comes before the delay, so
// a held result ignores result_delay_ms_.
void DirectStandinServer::queue_result(QTcpSocket* socket, const QString& task, const direct_result& result)
{
    QJsonObject obj = result_object(result, kind_);
    obj.insert(QStringLiteral("type"), QStringLiteral("result"));
    obj.insert(QStringLiteral("task"), task);
    held_result held{QPointer<QTcpSocket>(socket), QJsonDocument(obj).toJson(QJsonDocument::Compact), task};
    if (hold_results_) {
        held_results_.append(held);
    } else if (result_delay_ms_ > 0) {
        QTimer::singleShot(result_delay_ms_, this, [this, held]() { deliver(held); });
    } else {
        deliver(held);
    }
}

void DirectStandinServer::deliver(const held_result& result)
{
    // A result may have been held or delayed past the life of its connection; it is then dropped
    // and result_sent is not emitted.
    if (!result.socket || result.socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    write_line(result.socket, result.line);
    emit result_sent(result.task);
}

// Adds the newline that ends a message; compact JSON contains none itself, as Qt escapes those
// inside strings. A socket that is already closing gets nothing, so last messages must be written
// before disconnectFromHost.
void DirectStandinServer::write_line(QTcpSocket* socket, const QByteArray& line)
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(line + '\n');
    }
}

// Without a task the error concerns a request that was never queued, or the connection itself; the
// field is then left out entirely.
QByteArray DirectStandinServer::error_line(const QString& message, const QString& task) const
{
    QJsonObject line{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), message}};
    if (!task.isEmpty()) {
        line.insert(QStringLiteral("task"), task);
    }
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

} // namespace olv_standin
