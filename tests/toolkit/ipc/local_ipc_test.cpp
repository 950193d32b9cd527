// The older one-way command channel over a local socket: record bytes,
// queueing, callbacks, client and server behaviour, and the socket file.

#include "ipc_test_support.h"

#include "olv/ipc/ipc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using ipc_test::bytes;
using ipc_test::hex;
using ipc_test::pump;
using ipc_test::wait_until;

using args_type = olv::ipc::IPCFunctionArgsType;

// Names unique to this process and test.
QString unique_name()
{
    // The process id keeps test runs in parallel processes apart, and the counter keeps names
    // within one process apart. It is raised before use, so the first name ends in _1 and the next
    // in _2.
    static int counter = 0;
    return QStringLiteral("olv_local_ipc_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// Where QLocalServer puts the socket file of a plain name.
QString socket_path(const QString& name)
{
    // cleanPath drops a trailing slash from the temp path, so that the slash added here does not
    // double it.
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
}

// Builds the framing by hand: a QString, then a QByteArray, each with a 4-byte length counted in
// bytes. The name "step" takes 4 + 8 bytes because its characters are UTF-16, then come 4 bytes of
// payload length and the payload itself.
QByteArray record(const QString& name, const QByteArray& payload)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << name << payload;
    return data;
}

// The map is wrapped in a QVariant so that its type tag and null flag come before the entries. An
// empty map therefore still gives 9 bytes: 4 for the type, 1 for the flag and 4 for the entry
// count.
QByteArray args_payload(const args_type& arguments)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << QVariant(arguments);
    return data;
}

// The one record of Cmd {"a": 1}: name, then the payload with the map as a
// QVariant (type 8, not null, one entry, value int 1).
const char* const cmd_record_hex = "00000006 0043 006D 0064 | 00000018 |"
                                   " 00000008 00 | 00000001 | 00000002 0061 | 00000002 00 00000001";

// gtest builds a new fixture for each test, so the name list and the log are not shared between
// tests. Servers and clients are locals of the test bodies and are already destroyed when TearDown
// removes the socket files.
class LocalIpc : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const QString& name : names) {
            QLocalServer::removeServer(name);
        }
    }

    // The name is noted before the test uses it, so its socket file is cleaned up even when an
    // ASSERT ends the test early.
    QString fresh_name()
    {
        names.push_back(unique_name());
        return names.back();
    }

    // Waits for both sides. The socket counts as connected once the listening socket has queued
    // it, which can be before the server has taken it as its peer; a server.call made in that gap
    // would be dropped.
    static bool connect_raw(QLocalSocket& raw, const QString& name, const olv::ipc_server& server)
    {
        raw.connectToServer(name);
        return raw.waitForConnected(2000) && wait_until([&] { return server.is_connected(); });
    }

    std::vector<QString> names;
    ipc_test::message_capture log;
};

// A plain Qt socket stands at the far end in each direction, and what arrives is compared with a
// fixed literal. A change of format made alike in reader and writer would still show up here.
TEST_F(LocalIpc, RecordHasTheExactBytesInBothDirections)
{
    const QString name = fresh_name();

    // Client to server.
    QLocalServer raw_server;
    ASSERT_TRUE(raw_server.listen(name));
    olv::ipc_client client;
    client.use(name);
    // No events are processed between use and this check, so use must have finished connecting by
    // the time it returns.
    ASSERT_TRUE(client.is_connected());
    ASSERT_TRUE(wait_until([&] { return raw_server.hasPendingConnections(); }));
    // The socket is a child of raw_server, which deletes it.
    QLocalSocket* incoming = raw_server.nextPendingConnection();
    client.call(QStringLiteral("Cmd"), {{QStringLiteral("a"), 1}});
    const QByteArray expected = bytes(cmd_record_hex);
    // A local socket may deliver a record in pieces, so the test waits for the full length.
    // readAll then also picks up surplus bytes that have arrived, and they would fail the
    // comparison.
    ASSERT_TRUE(wait_until([&] { return incoming->bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(hex(incoming->readAll()), hex(expected));
    // 38 is 4 + 6 for the name "Cmd", 4 for the payload length and 24 (hex 18) for the payload.
    EXPECT_TRUE(log.contains(QtDebugMsg, {QStringLiteral("Wrote 38 bytes to named pipe")}));
    raw_server.close();

    // Server to client.
    const QString other = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(other));
    QLocalSocket raw;
    ASSERT_TRUE(connect_raw(raw, other, server));
    server.call(QStringLiteral("Cmd"), {{QStringLiteral("a"), 1}});
    ASSERT_TRUE(wait_until([&] { return raw.bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(hex(raw.readAll()), hex(expected));
}

TEST_F(LocalIpc, TwoCommandsInOneReadRunInTurn)
{
    const QString name = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    EXPECT_TRUE(server.is_listening());
    std::vector<int> order;
    std::vector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    server.register_callback(QStringLiteral("step"), [&](const args_type& arguments) {
        order.push_back(arguments.value(QStringLiteral("n")).toInt());
        at.push_back(clock.nsecsElapsed());
    });
    QLocalSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // Both records go out in a single write, so the server has to find the border between them
    // from the length fields.
    raw.write(record(QStringLiteral("step"), args_payload({{QStringLiteral("n"), 1}})) +
              record(QStringLiteral("step"), args_payload({{QStringLiteral("n"), 2}})));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The times are in nanoseconds: the second command must start at least 5 ms after the first,
    // even though both arrived together.
    EXPECT_GE(at[1] - at[0], 5'000'000);

    // A record in pieces runs once, after its last byte.
    const QByteArray whole = record(QStringLiteral("step"), args_payload({{QStringLiteral("n"), 3}}));
    // The name field of "step" is 12 bytes long, so a cut after 9 falls inside its third
    // character: the length is known, but the name is incomplete.
    raw.write(whole.left(9));
    raw.flush();
    pump(30);
    EXPECT_EQ(order.size(), 2u);
    raw.write(whole.mid(9));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return order.size() == 3; }));
    // Leaves time for a wrong second run of the same record to show up before the final
    // comparison.
    pump(20);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(LocalIpc, CommandWithoutCallbackIsDroppedWithAWarning)
{
    const QString name = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    std::vector<QString> ran;
    server.register_callback(QStringLiteral("known"), [&](const args_type&) { ran.push_back(QStringLiteral("known")); });
    // An empty function is warned about but still stored: the call below is reported as a null
    // callback, not as a command without one.
    server.register_callback(QStringLiteral("null"), olv::ipc::callback_function());
    server.register_callback(QStringLiteral("throws"), [](const args_type&) { throw std::runtime_error("no paper"); });
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("Callback for command \"null\" is null!")}));
    server.register_callback(QStringLiteral("known"), [&](const args_type&) { ran.push_back(QStringLiteral("known2")); });
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("Overwriting callback \"known\"")}));

    QLocalSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));
    // "known" comes last as a marker. Commands run in order, so once it has run, the three before
    // it have been dealt with and none of them has stopped the queue.
    raw.write(record(QStringLiteral("unknown"), args_payload({})) + record(QStringLiteral("null"), args_payload({})) +
              record(QStringLiteral("throws"), args_payload({})) + record(QStringLiteral("known"), args_payload({})));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return !ran.empty(); }));
    // A single entry shows that the second registration replaced the first and was not added to
    // it.
    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("known2")}));
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("No callback found for command \"unknown\"")}));
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("Callback for command \"null\" is null!")}));
    // The exception ends inside the server, and its text reaches the log along with the command
    // name.
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("\"throws\""), QStringLiteral("no paper")}));
}

TEST_F(LocalIpc, BadRecordsAreHandledWithoutHarm)
{
    const QString name = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    std::vector<args_type> received;
    server.register_callback(QStringLiteral("cmd"), [&](const args_type& arguments) { received.push_back(arguments); });
    QLocalSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // A payload that does not decode runs the callback with an empty map; a
    // list count beyond the payload is refused before anything is reserved.
    raw.write(record(QStringLiteral("cmd"), bytes("00000009 00 7FFFFFFF 00000002 00 00000001")));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return received.size() == 1; }));
    EXPECT_TRUE(received.front().isEmpty());
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("Deserialized variant is not valid!")}));

    // A name of odd byte count drops that record; the next one runs.
    raw.write(bytes("00000003 004300 | 00000000") + record(QStringLiteral("cmd"), args_payload({{QStringLiteral("x"), 2}})));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return received.size() == 2; }));
    EXPECT_EQ(received.back().value(QStringLiteral("x")), QVariant(2));
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("malformed IPC record")}));

    // A record declaring more than 64 MiB closes the connection.
    raw.write(bytes("00000002 0063 | 7FFFFFFF | 00"));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return raw.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(wait_until([&] { return !server.is_connected(); }));
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("exceeds the limit")}));
}

TEST_F(LocalIpc, UseOnAnOpenClientKeepsItsConnection)
{
    const QString first_name = fresh_name();
    const QString second_name = fresh_name();
    olv::ipc_server first, second;
    ASSERT_TRUE(first.listen(first_name));
    ASSERT_TRUE(second.listen(second_name));
    std::vector<QString> heard;
    // Both servers know the same command, so the entry in heard tells which of them the client
    // really reached.
    first.register_callback(QStringLiteral("hi"), [&](const args_type&) { heard.push_back(QStringLiteral("first")); });
    second.register_callback(QStringLiteral("hi"), [&](const args_type&) { heard.push_back(QStringLiteral("second")); });

    olv::ipc_client client;
    client.use(first_name);
    ASSERT_TRUE(client.is_connected());
    client.use(second_name);
    EXPECT_TRUE(client.is_connected());
    client.call(QStringLiteral("hi"), {});
    ASSERT_TRUE(wait_until([&] { return !heard.empty(); }));
    // Gives the second server time to run the command too, should it have been sent there.
    pump(30);
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("first")}));
    EXPECT_FALSE(second.is_connected());

    client.use(QString());
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("ipc_client::use called with empty endpoint. Returning now.")}));
    EXPECT_TRUE(client.is_connected());
}

TEST_F(LocalIpc, ClientReconnectsOrReportsWhyItCannotSend)
{
    olv::ipc_client unset;
    unset.call(QStringLiteral("x"), {});
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("IPC endpoint is not set! Aborting do_call")}));

    const QString name = fresh_name();
    olv::ipc_client client;
    client.use(name); // no server yet
    EXPECT_FALSE(client.is_connected());
    client.call(QStringLiteral("x"), {});
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("IPC connection %1 not open!").arg(name)}));

    // Once the server is there, a call connects by itself.
    auto server = std::make_unique<olv::ipc_server>();
    ASSERT_TRUE(server->listen(name));
    int calls = 0;
    server->register_callback(QStringLiteral("x"), [&](const args_type&) { ++calls; });
    client.call(QStringLiteral("x"), {});
    EXPECT_TRUE(client.is_connected());
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));

    // The server going away closes the client.
    server.reset();
    ASSERT_TRUE(wait_until([&] { return !client.is_connected(); }));
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("Server closed connection")}));
}

TEST_F(LocalIpc, SecondClientWaitsUntilThePeerLeaves)
{
    const QString name = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    auto first = std::make_unique<olv::ipc_client>();
    int first_heard = 0;
    first->register_callback(QStringLiteral("ping"), [&](const args_type&) { ++first_heard; });
    first->use(name);
    ASSERT_TRUE(wait_until([&] { return server.is_connected(); }));

    QLocalSocket second;
    second.connectToServer(name);
    // This succeeds although the server already has a peer: the connection is made with the
    // listening socket, whatever the server then does with it.
    ASSERT_TRUE(second.waitForConnected(2000));
    pump(30);
    server.call(QStringLiteral("ping"), {});
    ASSERT_TRUE(wait_until([&] { return first_heard == 1; }));
    pump(30);
    EXPECT_EQ(second.bytesAvailable(), 0);
    EXPECT_TRUE(log.contains(QtDebugMsg, {QStringLiteral("Already have a peer. Skipping")}));

    // When the peer leaves, the waiting client is taken as the next peer.
    first.reset();
    // The server can still count the old peer as connected just after the reset. Waiting for this
    // message first makes the next check speak of the new peer.
    ASSERT_TRUE(wait_until([&] { return log.contains_text(QStringLiteral("Peer closing connection")); }));
    ASSERT_TRUE(wait_until([&] { return server.is_connected(); }));
    server.call(QStringLiteral("ping"), {});
    const QByteArray expected = record(QStringLiteral("ping"), args_payload({}));
    ASSERT_TRUE(wait_until([&] { return second.bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(hex(second.readAll()), hex(expected));
}

TEST_F(LocalIpc, ServerWithoutPeerDropsCalls)
{
    const QString name = fresh_name();
    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    EXPECT_FALSE(server.is_connected());
    // The log is checked with no event processing in between, so the call must report the lack of
    // a peer before it returns.
    server.call(QStringLiteral("x"), {});
    EXPECT_TRUE(log.contains(QtCriticalMsg, {QStringLiteral("Trying to call a function without peer connected")}));
}

// Leaves a socket file behind the way a killed server does: bound, then
// closed without unlinking.
bool leave_stale_socket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the terminating zero needs a place. That
    // zero comes from the zero-initialised address, as memcpy copies only the path.
    if (encoded.size() >= int(sizeof address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    // bind creates the file, and closing the descriptor does not remove it. The result is kept in
    // a variable so that the descriptor is closed whether or not bind worked.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST_F(LocalIpc, LeftoverSocketFileIsReplacedAndTheNewOneIsOwnerOnly)
{
    const QString name = fresh_name();
    const QString path = socket_path(name);
    ASSERT_TRUE(leave_stale_socket(path));
    ASSERT_TRUE(QFileInfo::exists(path));

    olv::ipc_server server;
    ASSERT_TRUE(server.listen(name));
    int calls = 0;
    server.register_callback(QStringLiteral("x"), [&](const args_type&) { ++calls; });
    olv::ipc_client client;
    client.use(name);
    ASSERT_TRUE(client.is_connected());
    client.call(QStringLiteral("x"), {});
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));

    struct stat info{};
    // lstat does not follow links, so the checks below describe the entry at the path itself.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 0077 picks the group and other bits: mode 0700 gives 0 and passes, while 0755
    // leaves 055 and fails. The message prints the mode in octal.
    EXPECT_EQ(info.st_mode & 0077, 0u) << std::oct << (info.st_mode & 0777);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST_F(LocalIpc, LiveServerKeepsItsName)
{
    const QString name = fresh_name();
    olv::ipc_server running;
    ASSERT_TRUE(running.listen(name));
    int calls = 0;
    running.register_callback(QStringLiteral("x"), [&](const args_type&) { ++calls; });

    olv::ipc_server second;
    EXPECT_FALSE(second.listen(name));
    EXPECT_FALSE(second.is_listening());
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("another server is running there")}));

    // The running server still owns the socket file and serves.
    olv::ipc_client client;
    // Connecting goes through the socket file, so this would fail if the refused listen had
    // removed it.
    client.use(name);
    ASSERT_TRUE(client.is_connected());
    ASSERT_TRUE(wait_until([&] { return running.is_connected(); }));
    client.call(QStringLiteral("x"), {});
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
}

} // namespace
