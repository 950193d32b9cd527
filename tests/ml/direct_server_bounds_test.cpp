// The bounds of the loopback direct server with a compute queue behind it, as
// the local service runs it: images per connection and per queue answered
// with a "busy" error line, a closed connection's jobs dropped (waiting ones
// never computed, a computing one's result discarded), the caps on
// connections and on unfinished bytes, the stalled-line time-out and the
// bound on a line's whole time, room made for a new connection by closing
// the oldest idle one (else the oldest with an unfinished line; never one
// with an image under way), a failed computation answered for
// its image alone, JPEGs cut short refused, and connections of another user
// refused.
#include "tools/ml_service/compute_queue.h"
#include "tools/ml_service/direct_server.h"

#include "support/ml_images.h"
#include "support/other_user.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>


namespace {

using ml_test::wait_for;
using olv_standin::compute_queue;
using olv_standin::direct_network_kind;
using olv_standin::direct_service_limits;
using olv_standin::DirectStandinServer;

// Side in pixels of the test images, also handed to the servers and to scripted_result, so that
// requests, announced parameters and scripted results agree on one size.
constexpr int edge = 32;

// Encodes a size by size colour pattern as JPEG. Neighbouring pixels differ, so the scan holds
// real data that the cut-short tests can cut into.
QByteArray jpeg_of(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The mask wraps each channel into 0 to 255: at x = 31, y = 31 red is 31 * 37 + 31 *
            // 11 = 1488, and 1488 & 255 = 208.
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x + 3 * y) & 255));
        }
    }
    return ml_test::encoded_as(image, "JPEG");
}

// Builds one whole request: a JSON object with the JPEG as base64 text, ended by a newline.
QByteArray request_of(const QByteArray& jpeg)
{
    // The compact form puts no line break inside the object, so the newline added at the end is
    // the only one. An indented form would split the request over several lines.
    return QJsonDocument(QJsonObject{{"img", QString::fromLatin1(jpeg.toBase64())}}).toJson(QJsonDocument::Compact) +
           '\n';
}

// Holds every computation until opened; counts the computations begun.
class gate {
public:
    // Opening is for good: nothing shuts the gate again, so computations begun later pass straight
    // through.
    void open()
    {
        {
            // The flag is set under the same mutex that pass() waits with, so a computation about
            // to sleep cannot miss the change. The lock is released before the wake-up, so that a
            // woken thread need not wait for it.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        wake_.notify_all();
    }
    // Runs on the thread that computes, while the test goes on with its own checks. It returns at
    // once when the gate is already open.
    void pass()
    {
        // Counted before the wait, so a computation held at the gate already shows in begun. The
        // tests use this to know that an image is computing and not merely waiting its turn.
        ++begun;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wake-ups and against an open() that came before
        // this wait.
        wake_.wait(lock, [this] { return open_; });
    }
    // Atomic because the computing thread adds to it while the test reads it or sets it back to 0.
    std::atomic<int> begun{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// A client that reads the server's answers line by line. Lines come out in the order they were
// sent, so a test must read each expected line, the greeting with type "parameters" included,
// before it can check a later one.
class client_socket {
public:
    // connectToHost only starts the connection. It is made while the test waits for something,
    // such as the first next().
    explicit client_socket(quint16 port) { socket.connectToHost(QStringLiteral("127.0.0.1"), port); }
    // Takes the next whole line as a JSON object. When none comes within the bound, or the line is
    // not a JSON object, the result is an empty object: its "type" and "message" read as empty
    // strings, so the caller's comparison fails instead of the test hanging.
    QJsonObject next(int bound_ms = 10000)
    {
        if (!wait_for([this] { return socket.canReadLine(); }, bound_ms)) {
            return {};
        }
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    // Waits until the socket is unconnected and tells whether that happened in time. Lines already
    // received can still be read afterwards.
    bool closed(int bound_ms = 10000)
    {
        return wait_for([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, bound_ms);
    }
    QTcpSocket socket;
};

// A server whose images are computed on a compute queue behind a gate.
class DirectServerBoundsTest : public ::testing::Test {
protected:
    // The queue is connected to the server before it listens, so no request can arrive without
    // something to compute it. The gate starts shut: a test that wants results must call
    // held.open() itself.
    void SetUp() override
    {
        queue = std::make_unique<compute_queue>([this](const QImage& image) {
            held.pass();
            return olv_standin::scripted_result(image, edge);
        });
        server.set_async_compute(queue->as_server_compute());
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    }
    // The order matters. The gate opens first, since a computation still blocked in pass() could
    // not end otherwise; the server closes next, while the queue it hands images to still exists;
    // the queue goes last.
    void TearDown() override
    {
        held.open();
        server.close();
        queue.reset();
    }

    // Declared before the queue because the queue's function uses it: members are destroyed in
    // reverse order, so the gate outlives the queue.
    gate held;
    DirectStandinServer server{direct_network_kind::segmentation, edge};
    std::unique_ptr<compute_queue> queue;
};

TEST_F(DirectServerBoundsTest, AConnectionHasTwoImagesQueuedAndTheNextAreBusy)
{
    client_socket client(server.port());
    ASSERT_EQ(client.next().value("type").toString(), QStringLiteral("parameters"));
    const QByteArray line = request_of(jpeg_of(edge));
    // All five requests go out in one write, so the server has to split the lines itself and
    // cannot count on one request per read.
    QByteArray pipelined;
    for (int i = 0; i < 5; ++i) {
        pipelined += line;
    }
    client.socket.write(pipelined);
    QStringList answers;
    // With the gate shut no result can come between these answers, which makes their order exact:
    // two images are taken and the three after them are refused. An error line does not close the
    // connection.
    for (int i = 0; i < 5; ++i) {
        const QJsonObject answer = client.next();
        answers << answer.value("type").toString();
        if (answer.value("type") == QStringLiteral("error")) {
            EXPECT_EQ(answer.value("message").toString(),
                      QStringLiteral("The service is busy: this connection has 2 images waiting; send the next after "
                                     "a result."));
        }
    }
    EXPECT_EQ(answers, (QStringList{"queued", "queued", "error", "error", "error"}));
    EXPECT_EQ(server.jobs(), 2);
    held.open();
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("result"));
    // The wait for 0 jobs makes sure both places of this connection are free before it sends
    // again, and that begun is no longer counted up when it is set back to 0.
    EXPECT_TRUE(wait_for([this] { return server.jobs() == 0; }));
    // Once its results are in, the connection may queue again.
    held.begun = 0;
    client.socket.write(line);
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(client.next().value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(held.begun.load(), 1);
}

// Each connection sends only two images, which its own bound allows, so a refusal here can come
// only from the bound over all connections.
TEST_F(DirectServerBoundsTest, TheQueueHoldsEightImagesOverAllConnections)
{
    const QByteArray line = request_of(jpeg_of(edge));
    std::vector<std::unique_ptr<client_socket>> clients;
    int queued = 0;
    int busy = 0;
    // Five connections with two images each offer 10. With a bound of 8, the first four
    // connections fill the queue and both images of the fifth are refused: 8 queued, 2 busy. Both
    // answers are read before the next client connects, which keeps the filling in order.
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<client_socket>(server.port()));
        ASSERT_EQ(clients.back()->next().value("type").toString(), QStringLiteral("parameters"));
        clients.back()->socket.write(line + line);
        for (int k = 0; k < 2; ++k) {
            const QJsonObject answer = clients.back()->next();
            if (answer.value("type") == QStringLiteral("queued")) {
                // Only the exact text about the full queue counts as busy. Any other answer adds
                // to neither number, and the sums below then fail.
                ++queued;
            } else if (answer.value("message").toString() ==
                       QStringLiteral("The service is busy: its queue is full; send the image again after a result.")) {
                ++busy;
            }
        }
    }
    EXPECT_EQ(queued, compute_queue::default_max_jobs);
    EXPECT_EQ(busy, 10 - compute_queue::default_max_jobs);
    // The image held at the gate counts too: a job leaves the count when it is finished or
    // dropped, not when its computation starts.
    EXPECT_EQ(queue->jobs(), compute_queue::default_max_jobs);
}

TEST_F(DirectServerBoundsTest, AClosedConnectionsJobsAreDroppedAndItsRunningResultDiscarded)
{
    // The spies are made before the client connects, so they see every signal of this test.
    QSignalSpy dropped(&server, &DirectStandinServer::job_dropped);
    QSignalSpy sent(&server, &DirectStandinServer::result_sent);
    {
        client_socket leaving(server.port());
        ASSERT_EQ(leaving.next().value("type").toString(), QStringLiteral("parameters"));
        const QByteArray line = request_of(jpeg_of(edge));
        leaving.socket.write(line + line);
        EXPECT_EQ(leaving.next().value("type").toString(), QStringLiteral("queued"));
        EXPECT_EQ(leaving.next().value("type").toString(), QStringLiteral("queued"));
        // The first computes (held at the gate), the second waits.
        ASSERT_TRUE(wait_for([this] { return held.begun.load() == 1; }));
        // abort() drops the connection at once, with no orderly shutdown. It comes only after the
        // first computation has begun: were both images still waiting, neither would be computed
        // and the final count of 2 could not be reached.
        leaving.socket.abort();
    }
    ASSERT_TRUE(wait_for([&dropped] { return dropped.count() == 2; }));
    EXPECT_EQ(server.jobs(), 0);
    // The first computation is still blocked at the gate here, yet its job is gone from both
    // counts. Dropping a job does not wait for its computation.
    EXPECT_EQ(queue->jobs(), 0);

    // The next client's image is computed right after the one under way:
    // the waiting one of the closed connection never is.
    held.open();
    client_socket next(server.port());
    ASSERT_EQ(next.next().value("type").toString(), QStringLiteral("parameters"));
    next.socket.write(request_of(jpeg_of(edge)));
    EXPECT_EQ(next.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(next.next().value("type").toString(), QStringLiteral("result"));
    // The two are the closed connection's first image, already under way when it left, and the new
    // client's image. One more would mean that the dropped waiting image was computed after all.
    EXPECT_EQ(held.begun.load(), 2);
    // One result sent for two computations: the other was discarded because its connection had
    // gone.
    EXPECT_EQ(sent.count(), 1);
}

TEST_F(DirectServerBoundsTest, ConnectionsOverTheCapAreClosedWithABusyLine)
{
    direct_service_limits limits;
    limits.max_connections = 3;
    server.set_limits(limits);
    // Every place has an image under way: none can make room.
    std::vector<std::unique_ptr<client_socket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<client_socket>(server.port()));
        ASSERT_EQ(clients.back()->next().value("type").toString(), QStringLiteral("parameters"));
        // The gate stays shut for the whole test, so these three images remain under way and keep
        // their connections from being closed to make room.
        clients.back()->socket.write(request_of(jpeg_of(edge)));
        ASSERT_EQ(clients.back()->next().value("type").toString(), QStringLiteral("queued"));
    }
    client_socket over(server.port());
    // The error line comes in place of the parameters greeting, so it is the first line this
    // client reads.
    const QJsonObject answer = over.next();
    EXPECT_EQ(answer.value("type").toString(), QStringLiteral("error"));
    EXPECT_EQ(answer.value("message").toString(), QStringLiteral("The service is busy: 3 connections are open."));
    EXPECT_TRUE(over.closed());
    // A place freed is taken again.
    clients.front()->socket.abort();
    // The server must have noticed the closed connection before the next client connects;
    // otherwise that client would still find 3 places taken and be refused.
    ASSERT_TRUE(wait_for([this] { return server.client_count() == 2; }));
    client_socket again(server.port());
    EXPECT_EQ(again.next().value("type").toString(), QStringLiteral("parameters"));
}

TEST_F(DirectServerBoundsTest, UnfinishedBytesOverTheBudgetCloseTheConnectionThatAddsThem)
{
    direct_service_limits limits;
    // 1 << 20 is 1048576 bytes, the number the error line names.
    limits.max_buffered_bytes = 1 << 20;
    server.set_limits(limits);
    client_socket first(server.port());
    client_socket second(server.port());
    client_socket good(server.port());
    for (client_socket* c : {&first, &second, &good}) {
        ASSERT_EQ(c->next().value("type").toString(), QStringLiteral("parameters"));
    }
    // The opening is 8 bytes and the filling 700 * 1024 = 716800, so one such line holds 716808
    // bytes and fits the budget. Two would hold 1433616 and do not. No newline follows, so the
    // line stays unfinished.
    const QByteArray unfinished = "{\"img\":\"" + QByteArray(700 * 1024, 'A');
    first.socket.write(unfinished);
    // The first line must be counted in full before the second is sent. Otherwise the two could
    // grow side by side, and the first connection might be the one that goes over the budget.
    ASSERT_TRUE(wait_for([&] { return server.buffered_bytes() == unfinished.size(); }));
    second.socket.write("{\"img\":\"" + QByteArray(700 * 1024, 'A'));
    const QJsonObject answer = second.next();
    EXPECT_EQ(answer.value("message").toString(),
              QStringLiteral("The service is busy: unfinished lines hold over 1048576 bytes."));
    EXPECT_TRUE(second.closed());
    EXPECT_EQ(first.socket.state(), QAbstractSocket::ConnectedState);
    // A small whole line still fits beside the first one's.
    held.open();
    // After the second connection closed, its bytes no longer count: 1048576 - 716808 leaves
    // 331768 bytes for this request.
    good.socket.write(request_of(jpeg_of(edge)));
    EXPECT_EQ(good.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(good.next().value("type").toString(), QStringLiteral("result"));
}

TEST_F(DirectServerBoundsTest, AStalledLineClosesItsConnectionAndAnIdleOneStays)
{
    direct_service_limits limits;
    limits.stalled_line_ms = 200;
    server.set_limits(limits);
    // Connected before the stalled client and silent for longer, so it shows that the time-out
    // measures an unfinished line and not the silence of a connection.
    client_socket idle(server.port());
    client_socket stalled(server.port());
    ASSERT_EQ(idle.next().value("type").toString(), QStringLiteral("parameters"));
    ASSERT_EQ(stalled.next().value("type").toString(), QStringLiteral("parameters"));
    // The start of a request without its newline; nothing more follows, so the 200 ms run out.
    stalled.socket.write("{\"img\":\"QUJD");
    const QJsonObject answer = stalled.next();
    EXPECT_EQ(answer.value("message").toString(), QStringLiteral("Line unfinished for 0.2 s; connection closed."));
    EXPECT_TRUE(stalled.closed());
    // The idle connection holds no unfinished line: it stays, and is served.
    EXPECT_EQ(idle.socket.state(), QAbstractSocket::ConnectedState);
    held.open();
    idle.socket.write(request_of(jpeg_of(edge)));
    EXPECT_EQ(idle.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(idle.next().value("type").toString(), QStringLiteral("result"));
}

TEST_F(DirectServerBoundsTest, ALineThatTricklesInIsClosedOnceItsWholeTimeIsUp)
{
    direct_service_limits limits;
    // The stall time-out is set far beyond the length of the test, so that only the 400 ms for the
    // whole line can close the connection.
    limits.stalled_line_ms = 60000;
    limits.unfinished_line_ms = 400;
    server.set_limits(limits);
    client_socket idle(server.port());
    client_socket trickling(server.port());
    ASSERT_EQ(idle.next().value("type").toString(), QStringLiteral("parameters"));
    ASSERT_EQ(trickling.next().value("type").toString(), QStringLiteral("parameters"));
    // One byte every 20 ms: the line never stalls.
    QTimer drip;
    drip.setInterval(20);
    QObject::connect(&drip, &QTimer::timeout, [&trickling] { trickling.socket.write("A"); });
    // The signal's first argument is the text of the refusal. The spy has to exist before the
    // line's time is up.
    QSignalSpy closed(&server, &DirectStandinServer::connection_refused);
    trickling.socket.write("{\"img\":\"");
    drip.start();
    // The server's word (the client may lose the line: bytes it sends to a
    // closed connection reset it).
    ASSERT_TRUE(wait_for([&closed] { return closed.count() == 1; }));
    EXPECT_EQ(closed.at(0).at(0).toString(), QStringLiteral("Line still unfinished after 0.4 s; connection closed."));
    EXPECT_TRUE(trickling.closed());
    drip.stop();
    EXPECT_EQ(idle.socket.state(), QAbstractSocket::ConnectedState);

    // Whole lines one after the other: each line has its own time.
    held.open();
    const QByteArray line = request_of(jpeg_of(edge));
    client_socket steady(server.port());
    ASSERT_EQ(steady.next().value("type").toString(), QStringLiteral("parameters"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Its second half comes in a later read than its first.
        steady.socket.write(line.left(line.size() / 2));
        // Pushes the first half out now; without it both halves could be sent together and arrive
        // in a single read.
        steady.socket.flush();
        // Waits until the server holds the first half as an unfinished line. The count is 0 before
        // each round, since the trickling connection is closed and the idle one has sent nothing.
        ASSERT_TRUE(wait_for([this] { return server.buffered_bytes() > 0; }));
        steady.socket.write(line.mid(line.size() / 2));
        EXPECT_EQ(steady.next().value("type").toString(), QStringLiteral("queued"));
        EXPECT_EQ(steady.next().value("type").toString(), QStringLiteral("result"));
    }
}

// The exact words for the two ways of making room. The tests below compare against them to tell
// which rule picked the connection that was closed.
const QString idle_made_room = QStringLiteral("The service is busy: every connection place is taken, and this "
                                              "connection was the oldest idle one; connection closed to let a new "
                                              "one in.");
const QString unfinished_made_room = QStringLiteral("The service is busy: every connection place is taken, and "
                                                    "this connection's line was the oldest unfinished one; "
                                                    "connection closed to let a new one in.");

TEST_F(DirectServerBoundsTest, IdleConnectionsHoldingEveryPlaceStillLetANewClientIn)
{
    // Every place (the service's own count) is held by a connection that
    // sends nothing.
    std::vector<std::unique_ptr<client_socket>> idle;
    // Reading each greeting before the next client connects fixes the order of arrival, so the
    // front of the vector is the oldest connection.
    for (int i = 0; i < server.limits().max_connections; ++i) {
        idle.push_back(std::make_unique<client_socket>(server.port()));
        ASSERT_EQ(idle.back()->next().value("type").toString(), QStringLiteral("parameters")) << i;
    }
    client_socket fresh(server.port());
    ASSERT_EQ(fresh.next().value("type").toString(), QStringLiteral("parameters"));
    // The oldest idle connection made room and was told why; the others stay.
    const QJsonObject told = idle.front()->next();
    EXPECT_EQ(told.value("type").toString(), QStringLiteral("error"));
    EXPECT_EQ(told.value("message").toString(), idle_made_room);
    EXPECT_TRUE(idle.front()->closed());
    for (size_t i = 1; i < idle.size(); ++i) {
        EXPECT_EQ(idle[i]->socket.state(), QAbstractSocket::ConnectedState) << i;
    }
    // One closed and one let in: the count is back at the cap and not one above it.
    EXPECT_EQ(server.client_count(), server.limits().max_connections);
    // The new client is served.
    held.open();
    fresh.socket.write(request_of(jpeg_of(edge)));
    EXPECT_EQ(fresh.next().value("type").toString(), QStringLiteral("queued"));
    EXPECT_EQ(fresh.next().value("type").toString(), QStringLiteral("result"));
}

TEST_F(DirectServerBoundsTest, AConnectionWithAnImageUnderWayKeepsItsPlace)
{
    direct_service_limits limits;
    limits.max_connections = 2;
    server.set_limits(limits);
    // The oldest connection has an image computing.
    client_socket working(server.port());
    ASSERT_EQ(working.next().value("type").toString(), QStringLiteral("parameters"));
    working.socket.write(request_of(jpeg_of(edge)));
    ASSERT_EQ(working.next().value("type").toString(), QStringLiteral("queued"));
    // Makes sure this image is computing and not just queued, so that the image sent by the fresh
    // client later is the one that waits behind it. Both states are then shown to protect a place.
    ASSERT_TRUE(wait_for([this] { return held.begun.load() == 1; }));
    client_socket idle(server.port());
    ASSERT_EQ(idle.next().value("type").toString(), QStringLiteral("parameters"));

    // The idle one goes, though it is younger.
    client_socket fresh(server.port());
    ASSERT_EQ(fresh.next().value("type").toString(), QStringLiteral("parameters"));
    EXPECT_EQ(idle.next().value("message").toString(), idle_made_room);
    EXPECT_TRUE(idle.closed());
    EXPECT_EQ(working.socket.state(), QAbstractSocket::ConnectedState);

    // With an image waiting behind the computing one, the new client holds
    // its place too: every place has work under way, and a further
    // connection is refused.
    fresh.socket.write(request_of(jpeg_of(edge)));
    ASSERT_EQ(fresh.next().value("type").toString(), QStringLiteral("queued"));
    client_socket refused(server.port());
    EXPECT_EQ(refused.next().value("message").toString(), QStringLiteral("The service is busy: 2 connections are open."));
    EXPECT_TRUE(refused.closed());
    EXPECT_EQ(working.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(fresh.socket.state(), QAbstractSocket::ConnectedState);

    // Both images are computed and answered.
    held.open();
    EXPECT_EQ(working.next().value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(fresh.next().value("type").toString(), QStringLiteral("result"));
    // One computation for each accepted image; the refused connection added none.
    EXPECT_EQ(held.begun.load(), 2);
}

TEST_F(DirectServerBoundsTest, WhenEveryPlaceIsTakenAnIdleConnectionGoesBeforeTheOldestUnfinishedLine)
{
    // Two ports sharing their places, as the service's do.
    direct_service_limits limits;
    limits.max_connections = 3;
    // This second server gets no compute function, since its clients send nothing but unfinished
    // lines.
    DirectStandinServer other(direct_network_kind::segmentation, edge);
    const auto budget = std::make_shared<olv_standin::direct_connection_budget>();
    // Both servers take the same budget object, so the cap of 3 holds for their connections
    // together, and buffered_bytes() of one includes the bytes held by the other.
    server.share_budget(budget);
    other.share_budget(budget);
    server.set_limits(limits);
    other.set_limits(limits);
    ASSERT_TRUE(other.listen());

    client_socket older(other.port());
    ASSERT_EQ(older.next().value("type").toString(), QStringLiteral("parameters"));
    client_socket newer(server.port());
    ASSERT_EQ(newer.next().value("type").toString(), QStringLiteral("parameters"));
    client_socket idle(server.port());
    ASSERT_EQ(idle.next().value("type").toString(), QStringLiteral("parameters"));
    older.socket.write("{\"img\":\"QUJD");
    // The 12 bytes were sent to the other server but are counted here through the shared budget.
    // Waiting for each count fixes the order in which the lines began: older first, then newer.
    ASSERT_TRUE(wait_for([this] { return server.buffered_bytes() == 12; }));
    newer.socket.write("{\"img\":\"REVG");
    ASSERT_TRUE(wait_for([this] { return server.buffered_bytes() == 24; }));

    // The idle connection goes first, though it is the youngest.
    client_socket first_new(other.port());
    EXPECT_EQ(first_new.next().value("type").toString(), QStringLiteral("parameters"));
    EXPECT_EQ(idle.next().value("message").toString(), idle_made_room);
    EXPECT_TRUE(idle.closed());
    EXPECT_EQ(older.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(newer.socket.state(), QAbstractSocket::ConnectedState);
    first_new.socket.write("{\"img\":\"R0hJ");
    // The third line must be known to the server before the next client connects. Until then
    // first_new counts as idle and would be the one closed.
    ASSERT_TRUE(wait_for([this] { return server.buffered_bytes() == 36; }));

    // With no idle one left, the oldest connection with an unfinished line
    // goes, on whichever port.
    client_socket second_new(server.port());
    EXPECT_EQ(second_new.next().value("type").toString(), QStringLiteral("parameters"));
    EXPECT_EQ(older.next().value("message").toString(), unfinished_made_room);
    EXPECT_TRUE(older.closed());
    // The closed connection's 12 bytes are given back: 36 - 12 = 24.
    EXPECT_EQ(server.buffered_bytes(), 24);
    second_new.socket.write("{\"img\":\"SktM");
    ASSERT_TRUE(wait_for([this] { return server.buffered_bytes() == 36; }));
    client_socket third_new(other.port());
    EXPECT_EQ(third_new.next().value("type").toString(), QStringLiteral("parameters"));
    EXPECT_EQ(newer.next().value("message").toString(), unfinished_made_room);
    EXPECT_TRUE(newer.closed());
    // Again 36 - 12 = 24, now the lines of first_new and second_new, which both stay connected.
    EXPECT_EQ(server.buffered_bytes(), 24);
    EXPECT_EQ(first_new.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(second_new.socket.state(), QAbstractSocket::ConnectedState);
    // TearDown closes only the fixture's server, so this one is closed here.
    other.close();
}

TEST(DirectServerComputeFailureTest, AFailedComputationAnswersItsImageAloneAndTheConnectionStays)
{
    // The first image fails with words for the user, the second computes,
    // the third fails with a bare exception.
    std::atomic<int> computed{0};
    // Declared before the server, which is therefore destroyed first and never outlives the queue
    // it hands images to. There is no gate here: each image is computed as soon as its turn comes.
    compute_queue queue([&computed](const QImage& image) {
        // n is the number of computations before this one, so 0 and 2 are the first and third
        // images.
        const int n = computed++;
        if (n == 0) {
            // The exception carries two texts: the first reaches the client in its error line, the
            // second only the queue's failed signal.
            throw olv_standin::compute_error(olv_standin::could_not_compute("its network runtime stopped; it has "
                                                                            "been restarted. Try again."),
                                             "the worker crashed");
        }
        if (n == 2) {
            // An exception of another type has no words meant for the user, so the client gets a
            // general sentence and the text goes to the failed signal alone.
            throw std::runtime_error("a bare failure");
        }
        return olv_standin::scripted_result(image, edge);
    });
    QSignalSpy logged(&queue, &compute_queue::failed);
    DirectStandinServer server(direct_network_kind::segmentation, edge);
    QSignalSpy failed(&server, &DirectStandinServer::compute_failed);
    server.set_async_compute(queue.as_server_compute());
    ASSERT_TRUE(server.listen());
    client_socket client(server.port());
    ASSERT_EQ(client.next().value("type").toString(), QStringLiteral("parameters"));
    const QByteArray line = request_of(jpeg_of(edge));
    client.socket.write(line + line);
    const QJsonObject first_queued = client.next();
    const QJsonObject second_queued = client.next();
    ASSERT_EQ(first_queued.value("type").toString(), QStringLiteral("queued"));
    ASSERT_EQ(second_queued.value("type").toString(), QStringLiteral("queued"));
    const QJsonObject error = client.next();
    EXPECT_EQ(error.value("type").toString(), QStringLiteral("error"));
    // The error names the task given in the "queued" answer, which lets a client with several
    // images under way tell which one failed.
    EXPECT_EQ(error.value("task").toString(), first_queued.value("task").toString());
    EXPECT_EQ(error.value("message").toString(),
              QStringLiteral("The AI service could not compute this mask: its network runtime stopped; it has been "
                             "restarted. Try again."));
    const QJsonObject result = client.next();
    EXPECT_EQ(result.value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value("task").toString(), second_queued.value("task").toString());

    client.socket.write(line);
    const QJsonObject third_queued = client.next();
    const QJsonObject bare = client.next();
    EXPECT_EQ(bare.value("task").toString(), third_queued.value("task").toString());
    EXPECT_EQ(bare.value("message").toString(),
              QStringLiteral("The AI service could not compute this mask. Its log says why."));
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
    ASSERT_EQ(logged.count(), 2);
    EXPECT_EQ(logged.at(0).at(0).toString(), QStringLiteral("the worker crashed"));
    EXPECT_EQ(logged.at(1).at(0).toString(), QStringLiteral("a bare failure"));
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(server.jobs(), 0);
    server.close();
}

TEST_F(DirectServerBoundsTest, AJpegCutShortIsRefusedWithAnErrorLine)
{
    const QByteArray whole = jpeg_of(edge);
    client_socket client(server.port());
    ASSERT_EQ(client.next().value("type").toString(), QStringLiteral("parameters"));
    // Cut in the scan data, just before the end marker, and with the end
    // marker alone dropped: the header still gives the size.
    const int scan = whole.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    // With a file of 1000 bytes and the scan at 600, the cuts would be at 800, 997 and 998. The
    // last removes just the two bytes of the end marker.
    for (int cut : {scan + (whole.size() - scan) / 2, whole.size() - 3, whole.size() - 2}) {
        SCOPED_TRACE(cut);
        client.socket.write(request_of(whole.left(cut)));
        const QJsonObject answer = client.next();
        EXPECT_EQ(answer.value("type").toString(), QStringLiteral("error"));
        EXPECT_EQ(answer.value("message").toString(),
                  QStringLiteral("Image is cut short: its JPEG data ends before the end of the image."));
    }
    // The gate counts a computation before holding it, so 0 shows that the cut images were refused
    // before they reached the computation. All three went over one connection, which stayed open.
    EXPECT_EQ(held.begun.load(), 0);
}

TEST(JpegStreamCompleteTest, WholeStreamsPassAndCutOrMalformedOnesFail)
{
    const QByteArray whole = jpeg_of(edge);
    QImage grey(40, 24, QImage::Format_Grayscale8);
    grey.fill(90);
    struct stream_case {
        const char* what;
        QByteArray bytes;
        bool complete;
    };
    // The byte strings are given with their lengths because some contain zero bytes, at which a
    // plain C string would end. A segment's length field includes its own two bytes, so 1 is
    // malformed. Inside a scan, FF 00 stands for a data byte FF and FF D0 is a restart marker;
    // neither ends the scan. A further FF before D9 is a fill byte. A start marker followed
    // directly by the end marker passes, since the check follows the markers and does not ask for
    // an image.
    const std::vector<stream_case> cases = {
        {"whole", whole, true},
        {"whole grey", ml_test::encoded_as(grey, "JPEG"), true},
        {"trailing bytes after the end", whole + QByteArray(5, '\0'), true},
        {"no end marker", whole.left(whole.size() - 2), false},
        {"cut in the scan", whole.left(whole.size() / 2), false},
        {"cut in a segment", whole.left(30), false},
        {"only the start marker", QByteArray("\xFF\xD8", 2), false},
        {"empty", QByteArray(), false},
        {"not a JPEG", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
        {"segment length below two", QByteArray("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8), false},
        {"end marker right after the start", QByteArray("\xFF\xD8\xFF\xD9", 4), true},
        {"stuffed zero and restart in a scan",
         QByteArray("\xFF\xD8\xFF\xDA\x00\x02\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD9", 16), true},
        {"scan without an end", QByteArray("\xFF\xD8\xFF\xDA\x00\x02\x12\xFF\x00\x34\xFF", 11), false},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(olv_standin::jpeg_stream_complete(c.bytes), c.complete);
    }
}

// Runs a line client as the user nobody: it prints the first line the
// server sends and whether the server then closed the connection.
TEST(DirectServerUserTest, AConnectionOfAnotherUserIsRefused)
{
    // A text here gives the reason why a process of another user cannot be started on this
    // machine; the test is then skipped and not failed.
    const QString unavailable = ml_test::other_user_unavailable();
    if (!unavailable.isEmpty()) {
        GTEST_SKIP() << unavailable.toStdString();
    }
    DirectStandinServer server(direct_network_kind::segmentation, edge);
    ASSERT_TRUE(server.listen());
    QSignalSpy refused(&server, &DirectStandinServer::connection_refused);
    QProcess other;
    ml_test::start_python_as_nobody(other,
        "import socket,sys\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=20)\n"
        "f=s.makefile('rb')\n"
        "print(f.readline().decode().strip())\n"
        "print('closed' if f.readline()==b'' else 'open')\n",
        {QString::number(server.port())});
    // The server runs on this thread and must go on handling events while the process talks to it.
    // The 30 s bound is longer than the script's own 20 s socket time-out, so a script that gets
    // no answer ends by itself first.
    ASSERT_TRUE(wait_for([&other] { return other.state() == QProcess::NotRunning; }, 30000));
    const QStringList lines = QString::fromUtf8(other.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The script prints exactly two lines when it succeeds. With any other number, its error
    // output is shown with the failure.
    ASSERT_EQ(lines.size(), 2) << other.readAllStandardError().toStdString();
    const QJsonObject first = QJsonDocument::fromJson(lines.at(0).toUtf8()).object();
    EXPECT_EQ(first.value("type").toString(), QStringLiteral("error"));
    EXPECT_EQ(first.value("message").toString(),
              QStringLiteral("This service answers only connections of the user it runs as."));
    EXPECT_EQ(lines.at(1), QStringLiteral("closed"));
    EXPECT_EQ(refused.count(), 1);
    // Checked before the server's own user connects: a refused connection is reported by the
    // signal but does not count as accepted.
    EXPECT_EQ(server.accepted_count(), 0);

    // Its own user's connections are served.
    client_socket own(server.port());
    EXPECT_EQ(own.next().value("type").toString(), QStringLiteral("parameters"));
}

} // namespace
