#pragma once
// The server side of one direct ML network: a line-protocol responder on a
// loopback address that the tests run in-process and the local direct ML
// service program builds on.
//
// On every accepted connection it sends one "parameters" line at once. Each
// image line ({"img":"<Base64 JPEG>"}) gets exactly one answer line:
// {"type":"queued","task":"<UUID>"}, or {"type":"error","message":"…"} when
// the line is not JSON, has no string "img", its Base64 or its JPEG does not
// decode, or the image is not N × N. When the computed result is ready it
// sends {"type":"result","task":"<UUID>","image":"<Base64 PNG>",
// "precise_bb":[x1,y1,x2,y2],"expanded_bb":[x1,y1,x2,y2]}: an 8-bit grey PNG
// of N × N (255 = subject for a mask) and boxes in network pixels whose x2
// and y2 lie one past the last column and row. A shadow network's result
// carries no boxes: {"type":"result","task":"<UUID>","image":"<Base64 PNG>"},
// the shadow bright on black (0 = no shadow). When the computation fails it
// sends {"type":"error","task":"<UUID>","message":"…"} instead, the message
// in the user's words, and the connection stays open for its other images.
// A line over 64 MiB gets an "error" line and the connection is closed.
// Payloads are never logged or written anywhere.
//
// Its work is bounded (direct_service_limits): it answers only connections
// of its own user, holds a bounded number of connections, unfinished bytes
// and images per connection (an image over the bound gets an "error" line
// saying the service is busy), queues images as their encoded bytes, closes
// a connection whose unfinished line stalls or takes too long in all, lets
// a new connection in when every place is taken by closing the oldest
// connection without an image waiting or computing (an idle one before one
// that holds an unfinished line), and drops the work of a connection that
// closed.
//
//     olv_standin::DirectStandinServer server;              // segmentation, N = 512
//     server.listen();                                      // 127.0.0.1, a free port
//     connection.start("127.0.0.1", server.port());
//
// Test hooks hold or fail answers, delay and reorder results, send any line
// (unknown types, invalid JSON or parameters, stray "queued"), split a line
// into chunks, drop the connections and record what was received. Everything
// runs in the thread that created the server, driven by its event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace olv_standin {

// Which kind of network the server stands for: its output type and its
// default parameters.
enum class direct_network_kind {
    segmentation, // "segmentation_result", {"set_alpha_mask_to_0_below":5}
    shadow,       // "generated_mask_result", the shadow generator's parameters with
                  // their default values and "supports_hd_mode" true; results
                  // without boxes
};

// What the compute function returns for one image.
struct direct_result {
    QImage image;                   // 8-bit grey (Format_Grayscale8), N × N
    std::array<int, 4> precise_bb;  // x1, y1, x2, y2; x2 and y2 exclusive (not sent for a shadow)
    std::array<int, 4> expanded_bb; // same form
    QJsonObject extra;              // further members of the result line
    // A failed computation (no image): why, in the user's words.
    QString failure;
};

// A computation that failed: what the client is told (in the user's words)
// and the detail for the service's log (what()).
class compute_error : public std::runtime_error {
public:
    compute_error(const QString& user_message, const std::string& detail)
        : std::runtime_error(detail)
        , user_message_(user_message)
    {
    }
    QString user_message() const { return user_message_; }

private:
    QString user_message_;
};

// "The AI service could not compute this mask: <why>" (why names the cause
// and what to do), or with an empty why the same pointing at the service's
// log.
QString could_not_compute(const QString& why);

// Computes the result of one decoded image (N × N) for a network of edge N.
using direct_compute = std::function<direct_result(const QImage& image, int edge)>;

// Hands a computed result back to the server, on the server's thread and at
// most once. A result without an image means the computation failed.
using direct_result_sink = std::function<void(const direct_result& result)>;
// Produces the image of a job when its turn comes (a null image when it
// cannot), so that a waiting job holds only what it needs to do so.
using direct_image_source = std::function<QImage()>;
// Drops a job: it is not computed, or its result is discarded; its done is
// then never called.
using direct_job_drop = std::function<void()>;
// Starts the computation of one image and returns at once; done is called
// later, on the server's thread. Returns the job's drop function, or an empty
// one when the backend is busy (the job was not taken; done is never called).
using direct_async_compute =
    std::function<direct_job_drop(direct_image_source image, int edge, direct_result_sink done)>;

// The bounds of what the clients of one or more servers may make them hold.
struct direct_service_limits {
    // Images of one connection waiting or computing (asynchronous compute).
    int max_jobs_per_connection = 2;
    // Open connections over every server sharing the budget.
    int max_connections = 32;
    // Bytes of unfinished lines over every connection of those servers.
    qint64 max_buffered_bytes = 64 * 1024 * 1024;
    // A connection whose line is unfinished and that sends nothing for this
    // long is closed.
    int stalled_line_ms = 30000;
    // A connection whose line is still unfinished this long after its first
    // byte is closed, however it trickles in.
    int unfinished_line_ms = 60000;
    // Connections of another user are refused.
    bool same_user_only = true;
};

class DirectStandinServer;

// What the connections of the servers sharing it hold now; shared by the
// ports of one service, on one thread.
struct direct_connection_budget {
    int connections = 0;
    qint64 buffered_bytes = 0;
    // The servers counting here (each registers itself), so that a full
    // budget can make room on any of them, and the age order of connections.
    std::vector<DirectStandinServer*> servers;
    quint64 next_connection = 0;
};

// The default result: a centred square subject (N/4 to 3N/4) as the mask,
// its bounds as the precise box and the box grown by N/16 on each side
// (inside [0, N]) as the expanded box.
direct_result scripted_result(const QImage& image, int edge);

// The reading of one request line (with or without its newline): the decoded
// image and its encoded bytes, or the text of the "error" answer.
struct direct_request {
    QImage image;
    QByteArray jpeg;
    QString error; // empty when the image is good
};
direct_request read_image_request(const QByteArray& line, int edge);
// The reading of a Base64 JPEG of edge × edge (the image of a request). A
// JPEG whose data ends before its end-of-image marker is refused (the
// decoder would fill the missing rows with grey).
direct_request read_base64_jpeg(const QString& base64, int edge);
// True when the JPEG's marker segments and scans run whole up to an
// end-of-image marker.
bool jpeg_stream_complete(const QByteArray& jpeg);
// The pixels of a JPEG that read_base64_jpeg accepted; null when it does not
// decode to edge × edge.
QImage decode_jpeg(const QByteArray& jpeg, int edge);

// The kind's default network parameters (the "parameters" of its input).
QJsonObject default_network_parameters(direct_network_kind kind);
// The definition a network of the kind and edge announces:
// {"input":{"image_type":"image_rgb","image_size":[N,N],"parameters":{…}},
//  "output":{"output_type":…,"image_size":[N,N]}}.
QJsonObject network_definition(direct_network_kind kind, int edge, const QJsonObject& parameters);
// A result as a network of the kind sends it: the further members, "image"
// (Base64 PNG) and, for segmentation, "precise_bb" and "expanded_bb".
QJsonObject result_object(const direct_result& result, direct_network_kind kind);

class DirectStandinServer : public QObject {
    Q_OBJECT
public:
    explicit DirectStandinServer(direct_network_kind kind = direct_network_kind::segmentation, int edge = 512,
                                 QObject* parent = nullptr);
    ~DirectStandinServer() override;

    // Listens on a loopback address (any other address is refused); port 0
    // takes a free port. False with errorString() on failure.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const;
    QString errorString() const;
    // Stops listening and closes every connection.
    void close();

    int edge() const { return edge_; }
    // Sets the edge announced to connections accepted from now on (the
    // service binds its ports before it knows its network's edge).
    void set_edge(int edge) { edge_ = edge; }
    // Leaves new connections waiting in the system's queue until
    // resume_accepting() (also when called before listen()).
    void pause_accepting();
    void resume_accepting();
    void set_limits(const direct_service_limits& limits);
    direct_service_limits limits() const { return limits_; }
    // Counts this server's connections and bytes in a budget shared with
    // other servers (by default it has its own).
    void share_budget(std::shared_ptr<direct_connection_budget> budget);
    // Images of the connections waiting or computing (asynchronous compute).
    int jobs() const;
    // Bytes of unfinished lines held now, over the shared budget.
    qint64 buffered_bytes() const { return budget_->buffered_bytes; }
    // The network's "parameters" object; replaces the kind's default.
    void set_network_parameters(const QJsonObject& parameters);
    QJsonObject network_parameters() const;
    // What computes the results, announced as the member "backend" of the
    // "parameters" line ("onnxruntime", "opencv", "classic",
    // "classic_no_network"); empty (the default): no such member.
    void set_backend(const QString& backend) { backend_ = backend; }
    // The whole "parameters" line as sent on accept, without its newline.
    QByteArray parameters_line() const;
    void set_compute(direct_compute compute);
    // Computes results away from the server's thread (the local service's
    // networks); replaces set_compute's function until reset with an empty
    // one. When a computation fails, the image's task gets an "error" line
    // with the result's failure; the connection stays.
    void set_async_compute(direct_async_compute compute);
    // Sends the "parameters" line again to every connection (the backend
    // changed).
    void announce_parameters();

    // --- Test hooks -----------------------------------------------------
    // Keeps every line received (newline included) for received_lines().
    void set_recording(bool on);
    QList<QByteArray> received_lines() const;
    int received_count() const;
    // Holds the "queued" answers (and the work) until release_queued().
    void set_hold_queued(bool on);
    void release_queued();
    // The next count image lines are answered with an "error" line instead
    // of "queued".
    void answer_error(int count = 1);
    // Results are sent this long after "queued" (0: at once).
    void set_result_delay(int ms);
    // Keeps results back until release_results().
    void set_hold_results(bool on);
    int held_results() const;
    // Sends the held results in the given order of their indices (arrival
    // order from 0); an empty list sends all in arrival order.
    void release_results(const QList<int>& order = {});
    // Sends bytes as they are to every connected client.
    void send_raw(const QByteArray& bytes);
    // Sends the line and a newline to every connected client.
    void send_line(const QByteArray& line);
    // Sends bytes to every connected client in pieces of chunk_bytes with a
    // pause of pause_ms between them.
    void send_in_chunks(const QByteArray& bytes, int chunk_bytes, int pause_ms);
    // Closes every client connection from the server's side.
    void drop_connections();
    // Connections accepted so far, and those open now.
    int accepted_count() const { return accepted_; }
    int client_count() const;
    // The task identifiers sent in "queued" answers, in order.
    QList<QString> queued_tasks() const { return queued_tasks_; }

signals:
    void client_connected();
    void line_received(int index);
    void image_queued(QString task);
    void result_sent(QString task);
    // An image line answered with an "error" line, with its message.
    void request_refused(QString message);
    // A computation failed; the task got an "error" line with the message.
    void compute_failed(QString task, QString message);
    // A connection was refused or closed by a bound or the same-user rule.
    void connection_refused(QString message);
    // A job was dropped because its connection closed.
    void job_dropped(QString task);

private:
    struct client;
    struct held_result {
        QPointer<QTcpSocket> socket;
        QByteArray line;
        QString task;
    };

    void accept_clients();
    // Why a new connection is not served; empty when it is (room is made
    // for it when every place is taken, see make_room).
    QString refusal(QTcpSocket* socket);
    // Closes, over every server of the budget, the oldest connection with no
    // image waiting or computing: an idle one, else one holding an
    // unfinished line; false when there is none.
    bool make_room();
    // The connection, closed with the error line to make room.
    void evict(client* c);
    void refuse(QTcpSocket* socket, const QString& message);
    void read_from(client* c);
    void handle_line(client* c, const QByteArray& line);
    void answer_image(QTcpSocket* socket, const direct_request& request);
    client* client_of(QTcpSocket* socket) const;
    // Closes the connection after sending the error line.
    void close_client(client* c, const QString& message);
    // Forgets the connection: its budget share and its jobs.
    void release_client(client* c);
    void queue_result(QTcpSocket* socket, const QString& task, const direct_result& result);
    void finish_async(QTcpSocket* socket, const QString& task, const direct_result& result);
    void deliver(const held_result& result);
    void write_line(QTcpSocket* socket, const QByteArray& line);
    QByteArray error_line(const QString& message, const QString& task = QString()) const;

    const direct_network_kind kind_;
    int edge_;
    QTcpServer* server_;
    QJsonObject parameters_;
    QString backend_;
    direct_compute compute_;
    direct_async_compute async_compute_;
    QList<client*> clients_;
    int accepted_ = 0;
    direct_service_limits limits_;
    std::shared_ptr<direct_connection_budget> budget_;
    bool accepting_paused_ = false;

    bool recording_ = false;
    QList<QByteArray> received_;
    int received_count_ = 0;
    bool hold_queued_ = false;
    QList<QPair<QPointer<QTcpSocket>, direct_request>> held_requests_;
    int error_answers_ = 0;
    int result_delay_ms_ = 0;
    bool hold_results_ = false;
    QList<held_result> held_results_;
    QList<QString> queued_tasks_;
    QString error_string_;
};

} // namespace olv_standin
