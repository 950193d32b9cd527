// A direct ML connection against the loopback direct server over real TCP
// sockets on 127.0.0.1: the image line on the wire, flow control, results in
// any order, line cutting, the logged faults of bad server lines,
// reconnection, and the endings of images that get no result (an "error"
// answer, a lost connection, a send while not connected, an over-long line,
// a forgotten record, an unreadable answer) in the user's words, and a
// listener of another user that gets no photo.
#include "ml/direct_ml_connection.h"
#include "ml/direct_ml_protocol.h"
#include "ml/ml_integration.h"
#include "tools/ml_service/direct_server.h"

#include "support/captured_messages.h"
#include "support/direct_ml_connection_probe.h"
#include "support/ml_images.h"
#include "support/other_user.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using ml_test::settle;
using ml_test::wait_for;
using olv_standin::DirectStandinServer;
using olv_test::captured_message;
using olv_test::message_capture;

// Side length of the network the server announces; jpeg_of uses it by default, so an image without
// an explicit size is one the server accepts.
constexpr int edge = 16;
// The connection puts this name in front of its log messages, so the expected texts below start
// with "TestNet: ".
const QString net_name = QStringLiteral("TestNet");

// The bound of the waits of the tests that move 24 and 64 MiB lines, which
// take longer on a busy machine.
constexpr int long_wait_ms = 120000;

// An N × N JPEG of one colour, as the task worker sends it.
QByteArray jpeg_of(QRgb colour, int size = edge)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return ml_test::encoded_as(image, "JPEG");
}

// The compact form contains no line break. That matters because a newline ends a message in this
// protocol, and an indented document would be cut into pieces.
QByteArray json_line(const QJsonObject& obj)
{
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

// Type, category and the full text must all match, so a message of the right wording but the wrong
// severity does not count.
bool has_message(const std::vector<captured_message>& messages, QtMsgType type, const QString& text)
{
    for (const captured_message& m : messages) {
        if (m.type == type && m.category == QLatin1String("ml.direct") && m.text == text) {
            return true;
        }
    }
    return false;
}

// The pointer is the one the signal carried and is not owned; tests compare it with the address of
// their own task_info.
struct result_seen {
    task_info* info;
    QJsonObject obj;
};
// Counterpart of result_seen for orderFailed, with the text meant for the user.
struct failure_seen {
    task_info* info;
    QString message;
};

// Connects a recording server with the connection under test and collects its signals in vectors,
// in order of arrival. The tests then wait until a vector has the expected size and look at its
// entries.
class DirectConnectionTest : public ::testing::Test {
protected:
    // Queued signals can carry these types between the threads only once they are registered, so
    // this happens before the first connection exists.
    static void SetUpTestSuite() { olv::ml_integration::register_metatypes(); }

    void SetUp() override
    {
        // Recording is on before the server listens, so received_lines() starts with the first
        // image line and the tests can index it from 0.
        server.set_recording(true);
        ASSERT_TRUE(server.listen());
        // The connection is created but not started. Tests that need a running one call
        // connect_to_server(); others send before any start or choose the port themselves.
        connection = std::make_unique<DirectMLServiceConnection>(nullptr, net_name);
        // The signals are connected before start(), so the first state change and the first
        // definition are recorded too.
        QObject::connect(connection.get(), &DirectMLServiceConnection::connectionStateChanged, &context,
                         [this](QAbstractSocket::SocketState state) { states.push_back(state); });
        QObject::connect(connection.get(), &DirectMLServiceConnection::parametersReceived, &context,
                         [this](const MLServiceIODef& def) { definitions.push_back(def); });
        QObject::connect(connection.get(), &DirectMLServiceConnection::resultReady, &context,
                         [this](task_info* info, const QJsonObject& obj) { results.push_back({info, obj}); });
        QObject::connect(connection.get(), &DirectMLServiceConnection::orderFailed, &context,
                         [this](task_info* info, const QString& message) { failures.push_back({info, message}); });
    }

    void TearDown() override
    {
        // The connection goes before the server, or closing the server would look like a lost
        // connection and set off a reconnection. It must also go while the vectors still exist:
        // stopping reports waiting images as failed, and those callbacks write into the vectors,
        // which are destroyed before the connection member.
        connection.reset();
        server.close();
    }

    // Starts the connection and waits for the network's definition.
    void connect_to_server(const QString& host = QStringLiteral("127.0.0.1"))
    {
        connection->start(host, server.port());
        // Both conditions are needed before a test may send. The count of exactly one makes this
        // helper fit for the first connection of a test; after a reconnection the tests wait for
        // two definitions themselves.
        ASSERT_TRUE(wait_for([this] { return definitions.size() == 1 && connection->isConnected(); }));
    }

    // The connection reports the same address back with the result or failure, so the task_info
    // must stay in place until then.
    void send(task_info& info, const QByteArray& bytes) { connection->send(&info, bytes); }

    // Reads a member of the worker on its own thread.
    template <typename F>
    auto on_worker(F read)
    {
        NetworkWorker* worker = direct_ml_connection_probe::worker(*connection);
        decltype(read(worker)) value{};
        // The worker lives on another thread, so its members are read there. The blocking call
        // returns only after the lambda has run, which keeps the captured references valid; called
        // on the worker's own thread it would wait for itself without end.
        QMetaObject::invokeMethod(
            worker, [&] { value = read(worker); }, Qt::BlockingQueuedConnection);
        return value;
    }

    // Receiver for the lambdas above. It belongs to the test thread, so signals from another
    // thread are queued to it and the vectors need no lock; signals emitted on the test thread
    // itself arrive at once.
    QObject context;
    DirectStandinServer server{olv_standin::direct_network_kind::segmentation, edge};
    std::unique_ptr<DirectMLServiceConnection> connection;
    // Holds the states in order of arrival: back() is the latest, and a search tells whether a
    // state ever occurred.
    std::vector<QAbstractSocket::SocketState> states;
    std::vector<MLServiceIODef> definitions;
    std::vector<result_seen> results;
    std::vector<failure_seen> failures;
};

// The exact bytes are compared, since the newline is what tells the server that the image is
// complete.
TEST(DirectProtocolTest, ImageLineIsCompactBase64ObjectWithOneNewline)
{
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. The space after \xff also stops the hex escape from swallowing "abc". The groups
    // 00 01 fe, ff 20 61 and 62 63 encode to "AAH+", "/yBh" and "YmM=", so '+', '/' and the
    // padding are all covered.
    const QByteArray bytes("\x00\x01\xfe\xff abc", 8);
    EXPECT_EQ(direct_ml_protocol::image_line(bytes), QByteArray("{\"img\":\"AAH+/yBhYmM=\"}\n"));
    EXPECT_EQ(direct_ml_protocol::image_line(QByteArray()), QByteArray("{\"img\":\"\"}\n"));
}

// The buffer carries an unfinished line from one call to the next, and the callback gets each
// finished line with its newline.
TEST(DirectProtocolTest, CuttingKeepsTheRestAndRefusesOverlongLines)
{
    QByteArray buffer;
    std::vector<QByteArray> lines;
    const auto collect = [&lines](const QByteArray& line) { lines.push_back(line); };
    // Without a newline nothing is handed out; the bytes wait in the buffer for the next call.
    EXPECT_TRUE(direct_ml_protocol::cut_lines(buffer, "{\"a\"", collect));
    EXPECT_TRUE(lines.empty());
    // The kept {"a" and the new :1} form the first line, {} is the second, and {"b stays behind as
    // the start of a third.
    EXPECT_TRUE(direct_ml_protocol::cut_lines(buffer, ":1}\n{}\n{\"b", collect));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], QByteArray("{\"a\":1}\n"));
    EXPECT_EQ(lines[1], QByteArray("{}\n"));
    EXPECT_EQ(buffer, QByteArray("{\"b"));

    // A line of exactly the bound passes; one byte more does not, whether it
    // is still open or completed by the same bytes.
    buffer.clear();
    lines.clear();
    const QByteArray at_bound(direct_ml_protocol::max_line_bytes, 'x');
    EXPECT_TRUE(direct_ml_protocol::cut_lines(buffer, at_bound, collect));
    // The newline does not count towards the bound: the line handed out is max_line_bytes + 1 long
    // and still passes.
    EXPECT_TRUE(direct_ml_protocol::cut_lines(buffer, "\n", collect));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), direct_ml_protocol::max_line_bytes + 1);
    EXPECT_TRUE(direct_ml_protocol::cut_lines(buffer, at_bound, collect));
    // The buffer already holds max_line_bytes open bytes, so this one byte exceeds the bound
    // although no newline has come yet. Waiting for the newline would let the buffer grow without
    // limit.
    EXPECT_FALSE(direct_ml_protocol::cut_lines(buffer, "y", collect));
    // After a refusal the collected bytes are dropped as well, so the next call starts from an
    // empty buffer.
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_FALSE(direct_ml_protocol::cut_lines(buffer, at_bound + "y\n", collect));
    // Still the one line from before: an over-long line is refused without reaching the callback,
    // even when its newline is there.
    EXPECT_EQ(lines.size(), 1u);
}

// Payloads are replaced by their length, which keeps photos and masks out of the log and its lines
// short. The expected text lists the members alphabetically because QJsonObject keeps them sorted,
// whatever the order of insertion.
TEST(DirectProtocolTest, LoggableFormHidesImagePayloads)
{
    const QJsonObject obj{{"type", "result"}, {"image", "AAAABBBB"}, {"img", "CCCC"}, {"task", "t"}};
    EXPECT_EQ(direct_ml_protocol::loggable(obj),
              QStringLiteral("{\"image\":\"<8 characters>\",\"img\":\"<4 characters>\",\"task\":\"t\",\"type\":\"result\"}"));
}

// The plain course of one image: line sent, "queued" with a task id, then the result carrying the
// same id.
TEST_F(DirectConnectionTest, ImageLineArrivesAsSentAndResultComesBack)
{
    connect_to_server();
    ASSERT_EQ(definitions[0].input.image_size, QSize(edge, edge));
    EXPECT_EQ(definitions[0].output.output_type, 3);

    task_info a;
    const QByteArray image = jpeg_of(qRgb(200, 10, 10));
    send(a, image);
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    ASSERT_EQ(server.received_lines().size(), 1);
    // The expected line is put together by hand and not with image_line(), so a mistake in that
    // function would show here.
    EXPECT_EQ(server.received_lines()[0], "{\"img\":\"" + image.toBase64() + "\"}\n");
    EXPECT_EQ(results[0].info, &a);
    // value(0) gives an empty string if the server noted no task, so the comparison fails cleanly
    // instead of reading past the end.
    EXPECT_EQ(results[0].obj.value("task").toString(), server.queued_tasks().value(0));
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(connection->isBusy());
}

// Flow control: an image line goes out only after the server has confirmed the one before with
// "queued".
TEST_F(DirectConnectionTest, SecondImageWaitsForTheFirstQueuedReply)
{
    connect_to_server();
    server.set_hold_queued(true);
    task_info a, b;
    const QByteArray image_a = jpeg_of(qRgb(255, 0, 0));
    const QByteArray image_b = jpeg_of(qRgb(0, 0, 255));
    send(a, image_a);
    send(b, image_b);
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 1; }));
    // That something does not happen can only be shown by waiting; the pause gives a second line
    // sent too early the time to arrive.
    settle(300);
    EXPECT_EQ(server.received_count(), 1);
    EXPECT_TRUE(connection->isBusy());

    server.release_queued();
    ASSERT_TRUE(wait_for([this] { return results.size() == 2; }));
    ASSERT_EQ(server.received_lines().size(), 2);
    // The lines arrive in the order of the two send() calls, and the results below keep that order
    // too.
    EXPECT_EQ(server.received_lines()[0], direct_ml_protocol::image_line(image_a));
    EXPECT_EQ(server.received_lines()[1], direct_ml_protocol::image_line(image_b));
    EXPECT_EQ(results[0].info, &a);
    EXPECT_EQ(results[1].info, &b);
    EXPECT_FALSE(connection->isBusy());
}

// Once confirmed, several images may await their results together, and the task id alone decides
// which result belongs to which.
TEST_F(DirectConnectionTest, ResultsOutOfOrderAreMatchedByTaskAndPassedWhole)
{
    server.set_compute([](const QImage& image, int n) {
        olv_standin::direct_result result = olv_standin::scripted_result(image, n);
        // A member the protocol does not define; finding it again below shows that the object is
        // passed on whole and not rebuilt from known members.
        result.extra.insert("extra_member", "kept");
        return result;
    });
    connect_to_server();
    server.set_hold_results(true);
    task_info a, b;
    send(a, jpeg_of(qRgb(255, 0, 0)));
    send(b, jpeg_of(qRgb(0, 255, 0)));
    ASSERT_TRUE(wait_for([this] { return server.held_results() == 2; }));
    // Both images are confirmed and nothing is left to send, yet the connection counts as busy
    // while results are outstanding.
    EXPECT_TRUE(connection->isBusy());
    // The indexes refer to the order of arrival at the server, so the result of b goes out first.
    server.release_results({1, 0});
    ASSERT_TRUE(wait_for([this] { return results.size() == 2; }));
    EXPECT_EQ(results[0].info, &b);
    EXPECT_EQ(results[0].obj.value("task").toString(), server.queued_tasks()[1]);
    EXPECT_EQ(results[1].info, &a);
    EXPECT_EQ(results[1].obj.value("task").toString(), server.queued_tasks()[0]);
    for (const result_seen& seen : results) {
        EXPECT_EQ(seen.obj.value("extra_member").toString(), QStringLiteral("kept"));
        EXPECT_EQ(seen.obj.value("type").toString(), QStringLiteral("result"));
        EXPECT_TRUE(seen.obj.value("image").isString());
        EXPECT_EQ(seen.obj.value("precise_bb").toArray().size(), 4);
    }
    EXPECT_FALSE(connection->isBusy());
}

// Looks at the signals of the worker itself, one step before the lines are parsed, to see where
// they are cut and how they are numbered.
TEST_F(DirectConnectionTest, WorkerCutsLinesAcrossChunksAndDropsAPartialLineOnDisconnect)
{
    connect_to_server();
    NetworkWorker* worker = direct_ml_connection_probe::worker(*connection);
    ASSERT_NE(worker, nullptr);
    std::vector<std::pair<QByteArray, int>> lines;
    // The worker emits on its own thread; with context as the receiver the lambda runs on the test
    // thread, so the vector is not shared between threads.
    QObject::connect(worker, &NetworkWorker::lineReady, &context,
                     [&lines](const QByteArray& data, int number, qlonglong) { lines.emplace_back(data, number); });

    const QByteArray split = "{\"type\":\"error\",\"message\":\"sent in pieces\"}\n";
    server.send_in_chunks(split, 5, 15);
    ASSERT_TRUE(wait_for([&lines] { return !lines.empty(); }));
    // Gives a wrongly cut second piece the time to turn up before the count is checked.
    settle(100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, split);
    EXPECT_EQ(lines[0].second, 2); // the "parameters" line was the first

    const QByteArray first = "{\"type\":\"error\",\"n\":1}\n";
    const QByteArray second = "{\"type\":\"error\",\"n\":2}\n";
    // Two lines in a single write must give two signals with consecutive numbers, and not one
    // signal with both.
    server.send_raw(first + second);
    ASSERT_TRUE(wait_for([&lines] { return lines.size() == 3; }));
    EXPECT_EQ(lines[1], std::make_pair(first, 3));
    EXPECT_EQ(lines[2], std::make_pair(second, 4));

    // The start of a line, then the server drops the connection: after the
    // reconnection the new "parameters" line arrives on its own.
    server.send_raw("{\"type\":\"par");
    // Lets the fragment reach the worker before the connection is dropped; otherwise there might
    // be no partial line to discard.
    settle(100);
    server.drop_connections();
    ASSERT_TRUE(wait_for([this] { return definitions.size() == 2; }));
    ASSERT_EQ(lines.size(), 4u);
    // Had the fragment survived the drop, this line would begin with {"type":"par followed by the
    // new line, and would not parse.
    EXPECT_EQ(lines[3].first, server.parameters_line() + '\n');
    // The numbering goes on across the reconnection and does not start again at 1.
    EXPECT_EQ(lines[3].second, 5);
}

// The lines are sent one after the other over the same connection. Each must leave its log
// message, and none may reach the receivers of the signals or end the connection.
TEST_F(DirectConnectionTest, BadServerLinesAreLoggedAndEmitNothing)
{
    connect_to_server();
    message_capture capture;

    // Qt itself supplies the error text and number for the same input, so the expected message
    // does not depend on the wording of a Qt version.
    QJsonParseError parse_error;
    QJsonDocument::fromJson("this is no JSON", &parse_error);
    const QJsonObject bad_parameters{
        {"type", "parameters"},
        {"input", QJsonObject{{"image_type", "image_rgb"}, {"image_size", QJsonArray{4, 8}}}},
        {"output", QJsonObject{{"output_type", "segmentation_result"}}}};
    // A well-formed UUID that this connection was not given, so the cases below fail for the
    // missing record and not for the form of the id.
    const QString stray_task = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

    struct bad_line {
        const char* what;
        QByteArray line;
        QtMsgType type;
        QString text;
    };
    // The texts must match to the character. A message without a type leaves an empty place, hence
    // the two spaces in "type  {". Quoted objects have sorted members and image data reduced to
    // its length. The last case expects a debug message, since an "error" with no image waiting is
    // no fault of the protocol.
    const std::vector<bad_line> cases = {
        {"not JSON", "this is no JSON", QtCriticalMsg,
         QStringLiteral("TestNet: Failed to parse server reply: %1 (%2).")
             .arg(parse_error.errorString())
             .arg(int(parse_error.error))},
        {"no type", "{\"task\":\"x\"}", QtCriticalMsg,
         QStringLiteral("TestNet: Received unknown message type  {\"task\":\"x\"}")},
        {"unknown type with an image", "{\"type\":\"bogus\",\"image\":\"QUJD\"}", QtCriticalMsg,
         QStringLiteral("TestNet: Received unknown message type bogus {\"image\":\"<4 characters>\",\"type\":\"bogus\"}")},
        {"type in another case", "{\"type\":\"Result\"}", QtCriticalMsg,
         QStringLiteral("TestNet: Received unknown message type Result {\"type\":\"Result\"}")},
        {"invalid parameters", json_line(bad_parameters), QtCriticalMsg,
         QStringLiteral("TestNet: Received invalid parameters: ") + direct_ml_protocol::loggable(bad_parameters)},
        {"stray queued", "{\"type\":\"queued\",\"task\":\"" + stray_task.toLatin1() + "\"}", QtCriticalMsg,
         QStringLiteral("TestNet: current_queueing_request wasn't set when receiving queue response from ML service.")},
        {"result for an unknown task", "{\"type\":\"result\",\"task\":\"" + stray_task.toLatin1() + "\"}",
         QtCriticalMsg, QStringLiteral("TestNet: Received result for unknown task %1.").arg(stray_task)},
        {"result whose task is no UUID", "{\"type\":\"result\",\"task\":\"abc\"}", QtCriticalMsg,
         QStringLiteral("TestNet: Received result for unknown task abc.")},
        {"error with no image waiting", "{\"type\":\"error\",\"message\":\"busy\"}", QtDebugMsg,
         QStringLiteral("TestNet: Received error {\"message\":\"busy\",\"type\":\"error\"}")},
    };
    for (const bad_line& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what earlier cases logged, so that a message from one of them cannot satisfy
        // this one.
        message_capture::clear();
        server.send_line(c.line);
        std::vector<captured_message> seen;
        const bool logged = wait_for([&] {
            // take() hands over what has been captured so far, and the message may come in a later
            // round of the wait. The messages are therefore gathered in seen and the whole
            // collection is searched each time.
            for (captured_message& m : message_capture::take()) {
                seen.push_back(m);
            }
            return has_message(seen, c.type, c.text);
        });
        EXPECT_TRUE(logged) << "expected: " << c.text.toStdString();
    }
    settle(100);
    EXPECT_EQ(definitions.size(), 1u);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(server.received_count(), 0); // the stray "queued" sent nothing
    EXPECT_FALSE(connection->isBusy());
    // None of these lines costs the connection; compare the over-long line, which does.
    EXPECT_TRUE(connection->isConnected());
}

// A drop can show itself to a client in more than one way, such as an error and a change of state.
// Only one new attempt may follow from it.
TEST_F(DirectConnectionTest, DropLeadsToExactlyOneReconnectionAndNewParameters)
{
    connect_to_server();
    message_capture capture;
    server.drop_connections();
    ASSERT_TRUE(wait_for([this] { return definitions.size() == 2 && connection->isConnected(); }));
    // Long enough for a second reconnection scheduled by the same drop.
    settle(1500);
    // One accepted connection from the start and one from the reconnection; a second attempt
    // scheduled by the same drop would make it 3.
    EXPECT_EQ(server.accepted_count(), 2);
    EXPECT_EQ(definitions.size(), 2u);
    for (const captured_message& m : message_capture::take()) {
        // Qt logs a warning that names connectToHost when a socket is told to connect while it is
        // already connecting or connected, so this text would betray a doubled attempt.
        EXPECT_FALSE(m.text.contains("connectToHost")) << m.text.toStdString();
        EXPECT_NE(m.type, QtWarningMsg) << m.text.toStdString();
    }
    // The service saw the drop and the new connection.
    ASSERT_GE(states.size(), 2u);
    // The connection must report the gap, not only the recovery, because users of the signal rely
    // on it to know when sending is impossible.
    EXPECT_NE(std::find(states.begin(), states.end(), QAbstractSocket::UnconnectedState), states.end());
    EXPECT_EQ(states.back(), QAbstractSocket::ConnectedState);
}

// Two separate points: the name "localhost" is replaced before the worker connects, and isBusy()
// follows an image from send() to its result.
TEST_F(DirectConnectionTest, HostNamedLocalhostBecomesTheNumericAddressAndBusyFollowsTheQueue)
{
    connect_to_server(QStringLiteral("localhost"));
    // Read through on_worker() because the worker may change its members on its own thread at any
    // moment.
    EXPECT_EQ(on_worker([](NetworkWorker* w) { return w->host; }), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(on_worker([](NetworkWorker* w) { return w->port; }), server.port());
    EXPECT_FALSE(connection->isBusy());

    server.set_hold_queued(true);
    task_info a;
    send(a, jpeg_of(qRgb(1, 2, 3)));
    // Checked right after send(), without waiting: the image counts from the moment it is handed
    // over.
    EXPECT_TRUE(connection->isBusy()); // queued, not yet sent
    server.release_queued();
    server.set_hold_queued(false);
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    EXPECT_FALSE(connection->isBusy());
}

// A task text that is no UUID is not refused. Both texts below read as the same null UUID, so the
// result for "another" finds the image that was confirmed as "first".
TEST_F(DirectConnectionTest, TaskThatIsNoUuidReadsAsTheNullUuid)
{
    connect_to_server();
    server.set_hold_queued(true);
    task_info a;
    send(a, jpeg_of(qRgb(6, 6, 6)));
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 1; }));
    // The network's own answers stay held; these stand in for them.
    server.send_line("{\"type\":\"queued\",\"task\":\"first\"}");
    // The image must be on record under its id before the result is sent, or the result would be
    // logged as one for an unknown task.
    ASSERT_TRUE(wait_for([this] { return direct_ml_connection_probe::pending(*connection) == 1; }));
    server.send_line("{\"type\":\"result\",\"task\":\"another\",\"note\":1}");
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    EXPECT_EQ(results[0].info, &a);
    // The member "note" shows that the result came from the line above and not from the answer the
    // server holds back.
    EXPECT_EQ(results[0].obj.value("note").toInt(), 1);
    EXPECT_FALSE(connection->isBusy());
}

// Uses the worker alone, without a connection object and without a thread of its own; it runs in
// the event loop of the test.
TEST(NetworkWorkerTest, RefusedAttemptsAreRetriedUnlessThePortIsUnset)
{
    olv::ml_integration::register_metatypes();
    // A port that was free a moment ago: nothing listens there.
    quint16 closed_port = 0;
    {
        // The server takes a free port and gives it back at the end of this block, which leaves a
        // number where an attempt is refused.
        DirectStandinServer probe;
        ASSERT_TRUE(probe.listen());
        closed_port = probe.port();
    }
    struct attempt_case {
        quint16 port;
        bool retried;
    };
    // Port 65535 stands for a port that is not set: one attempt is made and refused, and no other
    // follows. With the closed but ordinary port a second attempt must come.
    for (const attempt_case& c : {attempt_case{closed_port, true}, attempt_case{65535, false}}) {
        SCOPED_TRACE(c.port);
        NetworkWorker worker;
        int attempts = 0;
        int refusals = 0;
        QObject::connect(&worker, &NetworkWorker::stateChanged,
                         [&attempts, &refusals](QAbstractSocket::SocketState state) {
                             // Entering ConnectingState marks the start of an attempt and
                             // UnconnectedState its end, so the two counters tell attempts from
                             // refusals.
                             attempts += state == QAbstractSocket::ConnectingState ? 1 : 0;
                             refusals += state == QAbstractSocket::UnconnectedState ? 1 : 0;
                         });
        worker.connectToHost(QStringLiteral("127.0.0.1"), c.port);
        if (c.retried) {
            EXPECT_TRUE(wait_for([&attempts] { return attempts >= 2; }));
        } else {
            ASSERT_TRUE(wait_for([&refusals] { return refusals == 1; }));
            // A retry would come after a delay, so the count is checked only after a pause that
            // leaves room for one.
            settle(1500);
            EXPECT_EQ(attempts, 1);
        }
        EXPECT_FALSE(worker.isConnected());
    }
}

// An "error" in place of "queued" ends the image that waits for its answer and frees the turn for
// the next one in the queue.
TEST_F(DirectConnectionTest, ErrorAnswerFailsTheWaitingImageAndTheNextIsSent)
{
    connect_to_server();
    server.answer_error(1);
    task_info a, b;
    send(a, jpeg_of(qRgb(255, 0, 0)));
    send(b, jpeg_of(qRgb(0, 255, 0)));
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    // Read only now that the result of b is there; the refusal of a came before it, since b is
    // sent only after a was answered.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].info, &a);
    EXPECT_EQ(failures[0].message,
              direct_ml_protocol::user_message::service_error("The network refused the image."));
    EXPECT_EQ(results[0].info, &b);
    EXPECT_FALSE(connection->isBusy());
}

// An "error" that names a task is matched by that id, unlike one without a task, which goes to the
// image awaiting "queued". Here both kinds of candidate exist at once, so a mix-up would end the
// wrong image.
TEST_F(DirectConnectionTest, AnErrorForAQueuedTaskFailsThatTaskAloneWithTheServicesWords)
{
    connect_to_server();
    server.set_hold_results(true);
    task_info computing, awaiting;
    send(computing, jpeg_of(qRgb(255, 0, 0)));
    // The first image is confirmed and its result held, so it is on record under its task id.
    ASSERT_TRUE(wait_for([this] { return server.held_results() == 1; }));
    // The next image waits for its "queued" answer when the first one's
    // computation fails: only the first ends.
    server.set_hold_queued(true);
    send(awaiting, jpeg_of(qRgb(0, 255, 0)));
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 2; }));
    const QString words = QStringLiteral("The AI service could not compute this mask: its network runtime stopped; "
                                         "it has been restarted. Try again.");
    const auto error_for = [&words](const QString& task) {
        return QJsonDocument(QJsonObject{{"type", "error"}, {"task", task}, {"message", words}})
            .toJson(QJsonDocument::Compact);
    };
    // This error must change nothing. If it were taken as the answer to the image in transit, the
    // first failure recorded would be that of awaiting.
    server.send_line(error_for(QStringLiteral("00000000-0000-0000-0000-000000000001"))); // no such task
    server.send_line(error_for(server.queued_tasks().at(0)));
    ASSERT_TRUE(wait_for([this] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0].info, &computing);
    EXPECT_EQ(failures[0].message, words);
    server.release_queued();
    // The held result of the first image still lies in the server, so the count reaches 2 and the
    // result of awaiting has index 1 in the next call.
    ASSERT_TRUE(wait_for([this] { return server.held_results() == 2; }));
    server.release_results({1});
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    EXPECT_EQ(results[0].info, &awaiting);
    // No failure was added: the second image ended with a result, untouched by both error lines.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(connection->isBusy());
}

// The client passes on whatever bytes it is given; size and format are judged by the server, whose
// text then reaches the user.
TEST_F(DirectConnectionTest, ImageTheServerCannotReadIsFailedWithTheServersText)
{
    connect_to_server();
    task_info wrong_size, not_jpeg;
    // The side is doubled to 32 while the network announced 16, which gives the sizes quoted in
    // the expected text.
    send(wrong_size, jpeg_of(qRgb(255, 0, 0), edge * 2));
    send(not_jpeg, QByteArray("not an image"));
    ASSERT_TRUE(wait_for([this] { return failures.size() == 2; }));
    EXPECT_EQ(failures[0].info, &wrong_size);
    EXPECT_TRUE(failures[0].message.contains("Image is 32 x 32; this network takes 16 x 16."))
        << failures[0].message.toStdString();
    EXPECT_EQ(failures[1].info, &not_jpeg);
    EXPECT_TRUE(failures[1].message.contains("Image is not a JPEG that decodes.")) << failures[1].message.toStdString();
    EXPECT_TRUE(results.empty());
}

// At the moment of the drop the four images are in three different stages: two confirmed, one sent
// but unconfirmed, one still in the queue of the client. All of them must be reported, and none
// twice.
TEST_F(DirectConnectionTest, LostConnectionFailsEveryWaitingImageOnce)
{
    connect_to_server();
    server.set_hold_results(true);
    task_info pending_a, pending_b, awaiting, queued;
    send(pending_a, jpeg_of(qRgb(255, 0, 0)));
    send(pending_b, jpeg_of(qRgb(0, 255, 0)));
    ASSERT_TRUE(wait_for([this] { return server.held_results() == 2; }));
    server.set_hold_queued(true);
    send(awaiting, jpeg_of(qRgb(0, 0, 255)));
    send(queued, jpeg_of(qRgb(9, 9, 9)));
    // Three lines and not four: the last image is held back by the unanswered third.
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 3; }));

    server.drop_connections();
    ASSERT_TRUE(wait_for([this] { return failures.size() == 4; }));
    std::vector<task_info*> failed;
    for (const failure_seen& f : failures) {
        EXPECT_EQ(f.message, direct_ml_protocol::user_message::connection_lost());
        failed.push_back(f.info);
    }
    // The order in which the stages are reported is not part of the rule, so both lists are sorted
    // before they are compared. Equal lists also show that no image is missing or doubled.
    std::sort(failed.begin(), failed.end());
    std::vector<task_info*> expected{&pending_a, &pending_b, &awaiting, &queued};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failed, expected);
    EXPECT_FALSE(connection->isBusy());

    // After the reconnection the connection carries images again.
    server.set_hold_queued(false);
    // Both holds are lifted, or the image sent after the reconnection would wait for its answer
    // without end.
    server.set_hold_results(false);
    ASSERT_TRUE(wait_for([this] { return definitions.size() == 2 && connection->isConnected(); }));
    task_info later;
    send(later, jpeg_of(qRgb(7, 7, 7)));
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    EXPECT_EQ(results[0].info, &later);
    // Still the four from the drop; the reconnection neither sends the lost images again nor
    // reports them a second time.
    EXPECT_EQ(failures.size(), 4u);
}

// An image is not kept for a later connection: without one it fails at once with a text for the
// user.
TEST_F(DirectConnectionTest, SendWhileNotConnectedFailsAtOnce)
{
    task_info before_start;
    send(before_start, jpeg_of(qRgb(1, 1, 1)));
    // No waiting in between: orderFailed is emitted inside send(), so callers must expect the
    // failure before send() returns.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].info, &before_start);
    EXPECT_EQ(failures[0].message, direct_ml_protocol::user_message::not_ready());

    // A network that does not listen: the connection keeps trying.
    const quint16 closed_port = server.port();
    server.close();
    connection->start(QStringLiteral("127.0.0.1"), closed_port);
    // Waits for the first refused attempt, so that the send below meets a connection that was
    // started but has not come up.
    ASSERT_TRUE(wait_for([this] {
        return std::find(states.begin(), states.end(), QAbstractSocket::UnconnectedState) != states.end();
    }));
    task_info while_refused;
    send(while_refused, jpeg_of(qRgb(2, 2, 2)));
    // The retries going on in the background do not delay the failure.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].info, &while_refused);
    EXPECT_FALSE(connection->isBusy());
    EXPECT_FALSE(connection->isConnected());
}

// Past an over-long line the worker can no longer tell where the next message begins, so it gives
// up the connection and starts afresh.
TEST_F(DirectConnectionTest, OverlongServerLineClosesTheConnection)
{
    connect_to_server();
    message_capture capture;
    server.set_hold_results(true);
    task_info a;
    send(a, jpeg_of(qRgb(3, 3, 3)));
    // The image is confirmed and on record, which makes it one that the closing has to report.
    ASSERT_TRUE(wait_for([this] { return server.held_results() == 1; }));

    // One byte over the bound of 64 * 1024 * 1024 = 67108864 and without a newline, so the open
    // line alone must trigger the refusal.
    server.send_raw(QByteArray(direct_ml_protocol::max_line_bytes + 1, 'x'));
    ASSERT_TRUE(wait_for([this] { return failures.size() == 1; }, long_wait_ms));
    EXPECT_EQ(failures[0].info, &a);
    // The user is told of a lost connection; the actual cause stands only in the log message
    // checked next.
    EXPECT_EQ(failures[0].message, direct_ml_protocol::user_message::connection_lost());
    EXPECT_TRUE(has_message(message_capture::take(), QtCriticalMsg,
                            QStringLiteral("TestNet: Server line exceeds 67108864 bytes; dropping connection.")));
    // The closing is treated like any other drop: the connection comes back and receives a new
    // definition.
    ASSERT_TRUE(wait_for([this] { return definitions.size() == 2 && connection->isConnected(); }));
}

// forgetOrder() is tried at each stage an image can be in. From then on the task_info must not be
// reported again, because its owner may already have deleted it.
TEST_F(DirectConnectionTest, ForgottenRecordsLeaveNoTraceAndTheirResultsAreDropped)
{
    connect_to_server();
    message_capture capture;

    // Confirmed and awaiting its result.
    server.set_hold_results(true);
    task_info pending;
    send(pending, jpeg_of(qRgb(10, 0, 0)));
    ASSERT_TRUE(wait_for([this] { return direct_ml_connection_probe::pending(*connection) == 1; }));
    connection->forgetOrder(&pending);
    // With its only record gone the connection is idle, although the server still holds the
    // result.
    EXPECT_FALSE(connection->isBusy());
    server.release_results();
    // A late result finds no record and is logged like one for a task that was never queued.
    const QString dropped_text =
        QStringLiteral("TestNet: Received result for unknown task %1.").arg(server.queued_tasks()[0]);
    std::vector<captured_message> seen;
    ASSERT_TRUE(wait_for([&] {
        for (captured_message& m : message_capture::take()) {
            seen.push_back(m);
        }
        return has_message(seen, QtCriticalMsg, dropped_text);
    }));

    // On its way (awaiting "queued"), and one still in the queue.
    server.set_hold_results(false);
    server.set_hold_queued(true);
    task_info on_the_wire, still_queued, kept;
    send(on_the_wire, jpeg_of(qRgb(0, 10, 0)));
    send(still_queued, jpeg_of(qRgb(0, 0, 10)));
    send(kept, jpeg_of(qRgb(10, 10, 0)));
    // The count includes the line of the first image, so 2 means that on_the_wire has left and
    // still_queued has not.
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 2; }));
    connection->forgetOrder(&on_the_wire);
    connection->forgetOrder(&still_queued);
    EXPECT_TRUE(connection->isBusy()); // the line on its way keeps its turn
    server.set_hold_queued(false);
    server.release_queued();
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }));
    EXPECT_EQ(results[0].info, &kept);
    // The lines are those of pending, on_the_wire and kept.
    EXPECT_EQ(server.received_count(), 3); // the forgotten queued image was never sent
    settle(100);
    // The server also computed the image that was forgotten on its way; its result must have been
    // dropped by now without a signal.
    EXPECT_EQ(results.size(), 1u);
    // Forgetting is silent: the caller gave the image up and gets no failure for it.
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(connection->isBusy());
}

// The line comes in through many reads of the socket and must still be handed on in one piece.
TEST_F(DirectConnectionTest, LargeResultLineArrivesWholeInOneSignal)
{
    // 24 MiB lies well below the 64 MiB bound of a line, so the answer is large but allowed.
    const int padding_size = 24 * 1024 * 1024;
    server.set_compute([padding_size](const QImage& image, int n) {
        olv_standin::direct_result result = olv_standin::scripted_result(image, n);
        result.extra.insert("padding", QString(padding_size, QLatin1Char('p')));
        return result;
    });
    connect_to_server();
    task_info a;
    send(a, jpeg_of(qRgb(4, 4, 4)));
    ASSERT_TRUE(wait_for([this] { return results.size() == 1; }, long_wait_ms));
    // A line wrongly cut in two could bring a second signal, which would come shortly after the
    // first.
    settle(50);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].info, &a);
    EXPECT_EQ(results[0].obj.value("padding").toString().size(), padding_size);
}

// stop() must leave nothing behind: no thread, no worker, no image without an ending.
TEST_F(DirectConnectionTest, StopEndsTheThreadAndFailsWhatWaits)
{
    connect_to_server();
    server.set_hold_results(true);
    task_info a;
    send(a, jpeg_of(qRgb(5, 5, 5)));
    ASSERT_TRUE(wait_for([this] { return direct_ml_connection_probe::pending(*connection) == 1; }));
    connection->stop();
    // Checked without any waiting, so stop() has to return only after the thread has ended.
    EXPECT_FALSE(direct_ml_connection_probe::thread_running(*connection));
    EXPECT_EQ(direct_ml_connection_probe::worker(*connection), nullptr);
    // The waiting image is reported during stop() itself, not by a signal that arrives later.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].info, &a);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_FALSE(connection->isBusy());
    EXPECT_EQ(states.back(), QAbstractSocket::UnconnectedState);
    // Signals the worker queued before it ended could still arrive now; they must neither report
    // the image again nor set the state back.
    settle(100);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(states.back(), QAbstractSocket::UnconnectedState);

    // It starts again.
    connection->start(QStringLiteral("127.0.0.1"), server.port());
    // The second definition belongs to the new connection, which shows that stop() does not use
    // the object up.
    ASSERT_TRUE(wait_for([this] { return definitions.size() == 2 && connection->isConnected(); }));
}

// Destruction without a prior stop() has to end the thread and close the socket as well.
TEST_F(DirectConnectionTest, DestroyingARunningConnectionStopsItsThread)
{
    connect_to_server();
    // Makes sure there is a client to lose; otherwise the wait for 0 below would succeed without
    // proving anything.
    ASSERT_EQ(server.client_count(), 1);
    connection.reset();
    // The server sees the socket close.
    ASSERT_TRUE(wait_for([this] { return server.client_count() == 0; }));
}

} // namespace

namespace {

// While an image waits for its "queued", a line that cannot be parsed is taken as the answer to
// it. Without that the image would block the queue for good.
TEST_F(DirectConnectionTest, AnUnreadableLineInPlaceOfTheAnswerFailsTheImageWithItsMessage)
{
    connect_to_server();
    // Keeps back the proper answer, so that the unreadable line is the first thing the client gets
    // after its image.
    server.set_hold_queued(true);
    task_info waiting;
    send(waiting, jpeg_of(qRgb(9, 9, 9)));
    ASSERT_TRUE(wait_for([this] { return server.received_count() == 1; }));
    server.send_line("<html>not the protocol</html>");
    ASSERT_TRUE(wait_for([this] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0].info, &waiting);
    EXPECT_EQ(failures[0].message, direct_ml_protocol::user_message::unreadable_answer());
    EXPECT_FALSE(connection->isBusy());
    // The line ended properly, so the next one can still be found and the connection is kept,
    // unlike after an over-long line.
    EXPECT_TRUE(connection->isConnected());
}

// A line service started as the user nobody: it announces a definition on
// each connection and counts the bytes it receives, until no client has
// connected for 3 s.
TEST(DirectConnectionUserTest, AListenerOfAnotherUserGetsNoPhotoAndTheImageFailsSayingSo)
{
    // An empty text means that the other user can be used; anything else is the reason, which is
    // printed with the skip.
    const QString unavailable = ml_test::other_user_unavailable();
    if (!unavailable.isEmpty()) {
        GTEST_SKIP() << unavailable.toStdString();
    }
    olv::ml_integration::register_metatypes();
    // This server does not listen. It only supplies a genuine "parameters" line for the script, so
    // the listener differs from a proper service in nothing but its user.
    DirectStandinServer reference(olv_standin::direct_network_kind::segmentation, edge);
    QProcess other;
    // The script binds port 0, so the system picks a free port, and prints the number as its first
    // line. After the first client it waits only 3 s for another one, then prints the total of
    // bytes received over all connections.
    ml_test::start_python_as_nobody(other,
        "import socket,sys\n"
        "l=socket.socket(); l.bind(('127.0.0.1',0)); l.listen(8)\n"
        "print(l.getsockname()[1], flush=True)\n"
        "l.settimeout(20)\n"
        "total=0\n"
        "try:\n"
        "  while True:\n"
        "    c,_=l.accept(); c.settimeout(20); l.settimeout(3)\n"
        "    c.sendall(sys.argv[1].encode()+b'\\n')\n"
        "    while True:\n"
        "      b=c.recv(65536)\n"
        "      if not b: break\n"
        "      total+=len(b)\n"
        "except Exception:\n"
        "  pass\n"
        "print(total, flush=True)\n",
        {QString::fromUtf8(reference.parameters_line())});
    // Also ends when the process does, so a script that fails to start is noticed at once and not
    // after the full 30 s.
    ASSERT_TRUE(wait_for([&other] { return other.canReadLine() || other.state() == QProcess::NotRunning; }, 30000));
    const quint16 port = quint16(other.readLine().trimmed().toUInt());
    // A missing or unreadable line converts to 0; the error output of the script then explains
    // why.
    ASSERT_NE(port, 0) << other.readAllStandardError().toStdString();

    // Built by hand because this suite does without the fixture, whose server runs under the user
    // of the test.
    auto connection = std::make_unique<DirectMLServiceConnection>(nullptr, net_name);
    std::vector<failure_seen> failures;
    std::vector<QAbstractSocket::SocketState> states;
    QObject context;
    QObject::connect(connection.get(), &DirectMLServiceConnection::orderFailed, &context,
                     [&failures](task_info* info, const QString& message) { failures.push_back({info, message}); });
    QObject::connect(connection.get(), &DirectMLServiceConnection::connectionStateChanged, &context,
                     [&states](QAbstractSocket::SocketState state) { states.push_back(state); });
    message_capture capture;
    connection->start(QStringLiteral("127.0.0.1"), port);
    // The refusal comes with the listener's first line; until then, and
    // after it, the connection never counts as connected.
    ASSERT_TRUE(wait_for([&] {
        // Before the refusal the message is that of a connection not ready yet; the change of text
        // is the sign that the owner of the port was checked.
        return connection->unavailable_message() != direct_ml_protocol::user_message::not_ready();
    }));
    EXPECT_TRUE(has_message(capture.take(), QtCriticalMsg,
                            QStringLiteral("TestNet: The service at 127.0.0.1 port %1 does not run under this user; "
                                           "closing.")
                                .arg(port)));
    task_info photo;
    connection->send(&photo, jpeg_of(qRgb(5, 5, 5)));
    // As with any send without a connection, the failure is there as soon as send() returns, but
    // with the more exact reason.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].info, &photo);
    EXPECT_EQ(failures[0].message, direct_ml_protocol::user_message::other_user(QStringLiteral("127.0.0.1"), port));
    EXPECT_TRUE(direct_ml_protocol::user_message::says_unreachable(failures[0].message));
    // The socket did connect at the level of TCP, yet this state must not be passed on, or a user
    // of the signal would take the service for usable.
    EXPECT_EQ(std::count(states.begin(), states.end(), QAbstractSocket::ConnectedState), 0);
    // Ends the attempts to reconnect, so that the script sees no further client and its 3 s can
    // run out. It also comes before the vectors go, into which the callbacks write.
    connection.reset();

    ASSERT_TRUE(wait_for([&other] { return other.state() == QProcess::NotRunning; }, 60000));
    // The point of the test: across all connections not a single byte was sent, neither the photo
    // nor anything else.
    EXPECT_EQ(other.readAll().trimmed(), QByteArray("0")) << "bytes the other user's listener received";
}

} // namespace
