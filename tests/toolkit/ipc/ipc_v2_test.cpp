// The local command channel over TCP: port rule, wire bytes, framing, bad
// input, the command queue, replies, the server's peer handling and the
// command-line stand-in of the companion program.

#include "ipc_test_support.h"
#include "../../support/test_paths.h"

#include "olv/ipc/ipc_v2.h"
#include "olv/ipc/ipc_v2_client.h"
#include "olv/ipc/ipc_v2_server.h"
#include "olv/ipc/ipc_wire.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using ipc_test::bytes;
using ipc_test::hex;
using ipc_test::pump;
using ipc_test::wait_until;

// ---------------------------------------------------------------------------
// Helpers

using olv_test::closed_loopback_port;
using olv_test::ipc_name_for_port;

// QDataStream writes the tag and the payload each as a 32-bit byte count followed by the data, the
// tag in UTF-16. A record with a one-character tag thus takes 6 bytes for the tag, 4 for the id
// and 4 plus the payload's size for the rest.
QByteArray record(const QString& tag, qint32 id, const QByteArray& payload)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << tag << id << payload;
    return data;
}

// The map is wrapped in a QVariant so that its type id and null flag go in front of the entries.
// Tests that need broken arguments join an encoded name with bytes of their own instead.
QByteArray command_payload(const QString& name, const QVariantMap& arguments)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << name << QVariant(arguments);
    return data;
}

// A value in the channels' stream form.
template <class T>
QByteArray encoded(const T& value)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << value;
    return data;
}

// Taking a QVariant matters: encoded(5) would write four bare bytes, while value_payload(5)
// converts first and writes type id, null flag and number.
QByteArray value_payload(const QVariant& value)
{
    return encoded(value);
}

// One record as it travels in either direction. The fields are meaningful only after read_record()
// has returned true, since a failed attempt may have filled some of them.
struct wire_record
{
    QString tag;
    qint32 id = 0;
    QByteArray payload;
};

// Reads the next whole record arriving on a raw socket.
bool read_record(QTcpSocket& raw, wire_record& out, int timeout_ms = 5000)
{
    // Each attempt opens a transaction on the socket. If the record has not arrived completely,
    // commitTransaction() fails and puts the bytes back for the next attempt; without that, a
    // partial read would lose the start of the record. Bytes behind the record stay in the socket,
    // so two calls in a row read two joined records.
    return wait_until(
        [&] {
            QDataStream in(&raw);
            ipc_test::pin(in);
            in.startTransaction();
            in >> out.tag >> out.id >> out.payload;
            return in.commitTransaction();
        },
        timeout_ms);
}

// Decodes a command payload: name and argument map.
std::pair<QString, QVariantMap> decode_command(const QByteArray& payload)
{
    // The order of the reads mirrors command_payload(). Arguments that are not a map come out as
    // an empty map, because toMap() cannot convert them.
    QDataStream in(payload);
    ipc_test::pin(in);
    QString name;
    QVariant arguments;
    in >> name >> arguments;
    return {name, arguments.toMap()};
}

// Gives each test a fresh message log and the ways to bring up a server and one peer. The peer is
// either an ipc_v2_client, when behaviour matters, or a plain QTcpSocket, when the test wants to
// choose or see the bytes. The endpoints themselves are locals of the test, so they are gone
// before the log is.
class IpcV2 : public ::testing::Test
{
protected:
    // Starts the server under a name whose port the kernel has just handed
    // out (a few attempts, in case another process takes the port first).
    QString start_server(olv::ipc_v2_server& server, bool paused = false)
    {
        // The port is free when it is looked up but not reserved, so another process can take it
        // before start() listens. Each attempt therefore asks for a new port and builds a new name
        // for it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = closed_loopback_port();
            const QString name = ipc_name_for_port(port);
            EXPECT_EQ(olv::ipc_v2::name_to_port(name), port);
            if (port != 0 && server.start(name, paused)) {
                return name;
            }
        }
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // here and the test goes on with an empty name.
        ADD_FAILURE() << "could not start the server on a free port";
        return QString();
    }

    // Tries the same name up to five times and without a pause, so a name nobody listens on still
    // fails.
    static bool start_client(olv::ipc_v2_client& client, const QString& name)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (client.start(name)) {
                return true;
            }
        }
        return false;
    }

    // A client that has started knows only its own side, so the server's side is awaited as well.
    // The server must have no peer yet: with one connected, is_connected() holds at once and the
    // wait proves nothing. Tests that displace a peer use start_client() and watch the old peer
    // instead.
    static bool connect_client(olv::ipc_v2_client& client, const QString& name, const olv::ipc_v2_server& server)
    {
        return start_client(client, name) && wait_until([&] { return server.is_connected(); });
    }

    // Starts the server with a "Ping" handler that counts its calls into
    // pings and connects current, which answers "who" with "current".
    QString serve_current_peer(olv::ipc_v2_server& server, olv::ipc_v2_client& current, int& pings)
    {
        // The handler keeps a reference to pings, so the caller's counter has to live as long as
        // commands can run. The connection is only expected here, not asserted, which is why
        // callers check current.is_connected() themselves.
        const QString name = start_server(server);
        server.register_command(QStringLiteral("Ping"), [&pings](QVariantMap) { return QVariant(++pings); });
        current.register_command(QStringLiteral("who"), [](QVariantMap) { return QVariant(QStringLiteral("current")); });
        EXPECT_TRUE(connect_client(current, name, server));
        return name;
    }

    static bool connect_raw(QTcpSocket& raw, const QString& name, const olv::ipc_v2_server& server)
    {
        // waitForConnected() covers this socket's side alone; the server accepts the connection
        // while events are processed, which wait_until() does. As with connect_client(), the wait
        // means something only while the server has no other peer.
        raw.connectToHost(QHostAddress(QHostAddress::LocalHost), olv::ipc_v2::name_to_port(name));
        return raw.waitForConnected(2000) && wait_until([&] { return server.is_connected(); });
    }

    // Catches messages from the construction of the fixture on. message_capture registers itself
    // in one static slot, so a test must not create a second one beside it.
    ipc_test::message_capture log;
};

// ---------------------------------------------------------------------------
// Port rule

TEST(IpcV2Port, NameToPortFollowsTheSignedByteSum)
{
    // 507 bytes of 0x7F sum to 64389; with 'z' (122) the sum is 64511, with
    // 'y' 64510.
    const QString sum_64511 = QString(507, QChar(0x7F)) + QLatin1Char('z');
    const QString sum_64510 = QString(507, QChar(0x7F)) + QLatin1Char('y');
    // The expected ports are the sum of the name's UTF-8 bytes taken as signed, wrapped to 16
    // bits, reduced modulo 64511 and raised by 1025. "abc" sums to 294 and gives 1319; the
    // accented letter wraps to 65388, leaves 877 and gives 1902. The results therefore run from
    // 1025 to 65535.
    const struct
    {
        QString name;
        quint16 port;
    } cases[] = {
        {QStringLiteral("abc"), 1319},
        {QString(), 1025},
        {QStringLiteral("olv.sarvelleai.ipc"), 2834},
        {QStringLiteral("\u00e9"), 1902},          // C3 A9: -61 - 87 wraps to 65388
        {QStringLiteral("a\u00e9"), 1999},         // bytes of 0x80 and more lower the sum
        {sum_64511, 1025},                          // first folded sum
        {sum_64510, 65535},                         // last unfolded sum
        {QString(600, QLatin1Char('a')), 59225},    // 58200 wraps nowhere
    };
    for (const auto& c : cases) {
        // The failure text shows at most 20 characters, as some of the names are over 500 long.
        EXPECT_EQ(olv::ipc_v2::name_to_port(c.name), c.port) << c.name.left(20).toStdString();
    }
}

TEST(IpcV2Port, TestNamesMapToTheirPort)
{
    // Servers in the other tests are reached through such made-up names, so this checks the helper
    // against the real rule, including the lowest and highest port the rule can give.
    for (const quint16 port : {quint16(1025), quint16(1100), quint16(2049), quint16(32768), quint16(60999), quint16(65535)}) {
        const QString name = ipc_name_for_port(port);
        EXPECT_EQ(olv::ipc_v2::name_to_port(name), port);
        for (const QChar c : name) {
            // Printable ASCII keeps each byte positive in the signed sum and lets the name be
            // passed as a program argument.
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << port;
        }
    }
}

// ---------------------------------------------------------------------------
// Wire bytes

TEST_F(IpcV2, CommandReplyAndInvalidReplyHaveTheExactBytes)
{
    // Both directions are compared with bytes written out by hand. Building the expectation with
    // record() would let a mistake shared by the test's stream and the channel's stream go
    // unnoticed.
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    server.register_command(QStringLiteral("get"), [](QVariantMap) { return QVariant(42); });
    server.register_void_command(QStringLiteral("v"), [](QVariantMap) {});
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // A command from the server: tag ">", id 1, payload = name "abc" and the
    // map {"k": 5} as a QVariant (type 8, not null, one entry).
    olv::ipc_v2_response* response = server.call_async(QStringLiteral("abc"), {{QStringLiteral("k"), 5}});
    // The payload length 0x22 is 34: 10 bytes for the name, 5 for the map's type and null flag, 4
    // for the entry count, 6 for the key and 9 for the int. With tag, id and length field the
    // record has 48 bytes.
    const QByteArray expected_command = bytes("00000002 003E | 00000001 | 00000022 |"
                                              " 00000006 0061 0062 0063 |"
                                              " 00000008 00 | 00000001 | 00000002 006B | 00000002 00 00000005");
    ASSERT_TRUE(wait_until([&] { return raw.bytesAvailable() >= expected_command.size(); }));
    // Exactly one command is read, so surplus bytes would stay in the socket and spoil the
    // comparison of the next reply. Comparing as hex makes a mismatch readable.
    EXPECT_EQ(hex(raw.read(expected_command.size())), hex(expected_command));

    // The peer's commands: "get" answers 42, the unknown "nope" and the void
    // "v" answer the invalid QVariant (type 0, null flag 1).
    const struct
    {
        QByteArray command;
        QByteArray reply;
    } exchanges[] = {
        {bytes("00000002 003E | 00000007 | 00000013 | 00000006 0067 0065 0074 | 00000008 00 00000000"),
         bytes("00000002 003C | 00000007 | 00000009 | 00000002 00 0000002A")},
        {bytes("00000002 003E | 00000008 | 00000015 | 00000008 006E 006F 0070 0065 | 00000008 00 00000000"),
         bytes("00000002 003C | 00000008 | 00000005 | 00000000 01")},
        {bytes("00000002 003E | 00000009 | 0000000F | 00000002 0076 | 00000008 00 00000000"),
         bytes("00000002 003C | 00000009 | 00000005 | 00000000 01")},
    };
    // The exchanges run one at a time, and readAll() takes all that has arrived, so a reply with
    // extra bytes behind it fails too. Each reply has to repeat the id of its command.
    for (const auto& exchange : exchanges) {
        raw.write(exchange.command);
        raw.flush();
        ASSERT_TRUE(wait_until([&] { return raw.bytesAvailable() >= exchange.reply.size(); }));
        EXPECT_EQ(hex(raw.readAll()), hex(exchange.reply));
    }

    // The peer's reply to command 1 carries the int 7.
    raw.write(bytes("00000002 003C | 00000001 | 00000009 | 00000002 00 00000007"));
    raw.flush();
    // The reply is matched by its id: the command above was this server's first call, so id 1
    // belongs to this response.
    ASSERT_TRUE(wait_until([&] { return response->is_ready(); }));
    EXPECT_EQ(response->get_data(), QVariant(7));
}

// ---------------------------------------------------------------------------
// Framing and bad input

TEST_F(IpcV2, RecordsJoinedOrSplitAreEachHandledOnce)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    std::vector<int> seen;
    std::vector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    // The handler notes its argument and the time, so that order, number and spacing of the runs
    // can all be checked afterwards.
    server.register_command(QStringLiteral("n"), [&](QVariantMap arguments) {
        seen.push_back(arguments.value(QStringLiteral("i")).toInt());
        at.push_back(clock.nsecsElapsed());
        return QVariant(seen.back() * 10);
    });
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // Two records in one write.
    raw.write(record(QStringLiteral(">"), 1, command_payload(QStringLiteral("n"), {{QStringLiteral("i"), 1}})) +
              record(QStringLiteral(">"), 2, command_payload(QStringLiteral("n"), {{QStringLiteral("i"), 2}})));
    raw.flush();
    wire_record first, second;
    ASSERT_TRUE(read_record(raw, first));
    ASSERT_TRUE(read_record(raw, second));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_GE(at[1] - at[0], 5'000'000); // one command per pass of the runner
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(ipc_test::variant_from(first.payload), QVariant(10));
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(ipc_test::variant_from(second.payload), QVariant(20));

    // One record in three pieces: nothing runs before the last byte.
    const QByteArray whole =
        record(QStringLiteral(">"), 3, command_payload(QStringLiteral("n"), {{QStringLiteral("i"), 3}}));
    // The first cut falls inside the tag's length field. The second, at 17, falls inside the
    // length field of the name, which starts at byte 14 behind tag, id and payload length. The
    // last piece completes the record.
    const int cuts[] = {3, 17, whole.size()};
    int from = 0;
    for (const int cut : cuts) {
        // Checked before each piece is sent, also before the last one, when all but the tail has
        // been delivered. The pump after each write gives the server time to react to an
        // incomplete record if it were going to.
        EXPECT_EQ(seen.size(), 2u);
        raw.write(whole.mid(from, cut - from));
        raw.flush();
        from = cut;
        pump(30);
    }
    wire_record third;
    ASSERT_TRUE(read_record(raw, third));
    EXPECT_EQ(third.id, 3);
    // A little more time after the reply lets a second run of the same record show up, either in
    // seen or as bytes in the socket.
    pump(30);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(raw.bytesAvailable(), 0);
}

TEST_F(IpcV2, MalformedRecordIsDroppedAndTheStreamGoesOn)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    int runs = 0;
    server.register_command(QStringLiteral("ok"), [&](QVariantMap) { return QVariant(++runs); });
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // A tag of odd byte count cannot be UTF-16: the whole record (its extent
    // is known from the length fields) is dropped, and the command behind it
    // in the same write still runs.
    const QByteArray corrupt = bytes("00000003 003E00 | 00000005 | 00000002 0102");
    // Both records go out in one write, so the good one is found only if the reader steps over the
    // bad one by exactly its 17 bytes: 7 for the tag, 4 for the id and 6 for the payload.
    raw.write(corrupt + record(QStringLiteral(">"), 6, command_payload(QStringLiteral("ok"), {})));
    raw.flush();
    wire_record reply;
    ASSERT_TRUE(read_record(raw, reply));
    // The first record to come back carries id 6, so the dropped record with id 5 was not answered
    // before it.
    EXPECT_EQ(reply.id, 6);
    EXPECT_EQ(ipc_test::variant_from(reply.payload), QVariant(1));
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("malformed record")}));
    // The connection survives a record whose contents are wrong, unlike one whose declared length
    // is too large.
    EXPECT_TRUE(server.is_connected());
}

TEST_F(IpcV2, PayloadThatDoesNotDecodeRunsTheCommandWithoutArguments)
{
    // The rule under test: once the name can be read, the command runs and is answered even if its
    // arguments cannot be read. The handler then gets an empty map, not a partly filled one.
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    std::vector<QVariantMap> received;
    server.register_command(QStringLiteral("cmd"), [&](QVariantMap arguments) {
        received.push_back(arguments);
        return QVariant(true);
    });
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // The name is valid in each case, so only the argument bytes behind it can cause the failure.
    const QByteArray name_bytes = encoded(QStringLiteral("cmd"));
    QByteArray deep_list; // 100000 lists, each holding the next
    // Each level takes 9 bytes: type id, null flag and a count of one. The whole value is about
    // 900 KB of well-formed data, so it is the depth that has to be refused; a reader that
    // recurses without a limit would need a stack frame for each of the 100000 levels.
    for (int i = 0; i < 100000; ++i) {
        deep_list += bytes("00000009 00 00000001");
    }
    deep_list += bytes("00000000 01");
    // The cases fail in different places: an unusable type, data that ends early (the truncated
    // map promises two entries and stops after the first key), counts larger than the bytes that
    // follow, and the depth. The last case decodes well but is a list, which must not reach the
    // handler as arguments either.
    const struct
    {
        const char* what;
        QByteArray arguments;
    } cases[] = {
        {"unknown type id", bytes("00001234 00 00000000")},
        {"user type", bytes("0000007F 00 00000005 6162636400")},
        {"truncated map", bytes("00000008 00 00000002 00000002 0061")},
        // A list claiming 2^31-1 entries in a few bytes: QDataStream's own
        // reader would reserve 16 GiB for it.
        {"list count beyond the payload", bytes("00000009 00 7FFFFFFF 00000002 00 00000001")},
        {"string list count beyond the payload", bytes("0000000B 00 40000000 00000000")},
        {"map count beyond the payload", bytes("00000008 00 FFFFFFFF")},
        {"nesting beyond the limit", deep_list},
        {"date-time in a named zone", bytes("00000010 00 0000000000258C7E 00000000 03 0000000A 0055 0054 0043 002B 0031")},
        {"no arguments at all", QByteArray()},
        {"a list instead of a map", bytes("00000009 00 00000001 00000002 00 00000001")},
    };
    // The id rises before each record, so the first one sent is 101, and a late reply to an
    // earlier case cannot pass for the current one.
    qint32 id = 100;
    for (const auto& c : cases) {
        received.clear();
        raw.write(record(QStringLiteral(">"), ++id, name_bytes + c.arguments));
        raw.flush();
        wire_record reply;
        ASSERT_TRUE(read_record(raw, reply)) << c.what;
        EXPECT_EQ(reply.id, id) << c.what;
        EXPECT_EQ(ipc_test::variant_from(reply.payload), QVariant(true)) << c.what;
        // Exactly one run per record: neither skipping the command nor running it twice is
        // accepted.
        ASSERT_EQ(received.size(), 1u) << c.what;
        EXPECT_TRUE(received.front().isEmpty()) << c.what;
    }
    // The log has to name the command whose arguments were lost, since the caller sees an ordinary
    // reply.
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("'cmd'"), QStringLiteral("do not decode")}));

    // Ordinary values of every accepted kind still arrive intact.
    const QVariantMap rich{
        {QStringLiteral("int"), 5},
        {QStringLiteral("bool"), true},
        {QStringLiteral("text"), QStringLiteral("h\u00e9")},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), QVariantMap{{QStringLiteral("y"), 2}}}},
        {QStringLiteral("strings"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("bytes"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("colour"), QColor(1, 2, 3, 4)},
        {QStringLiteral("when"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {QStringLiteral("none"), QVariant()},
    };
    received.clear();
    raw.write(record(QStringLiteral(">"), ++id, command_payload(QStringLiteral("cmd"), rich)));
    raw.flush();
    wire_record reply;
    ASSERT_TRUE(read_record(raw, reply));
    ASSERT_EQ(received.size(), 1u);
    // The whole map is compared, so a value that is lost, added or altered on the way fails the
    // test, including those inside the nested list.
    EXPECT_EQ(received.front(), rich);
}

// An unreadable file gives an empty array, which the caller's size check then reports.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A date-time variant with the given time-spec byte (and a fixed offset for
// spec 2), in the stream form of version 17.
QByteArray date_time_variant(qint8 spec)
{
    // The stream form is type id (4 bytes), null flag (1), Julian day (8), milliseconds of the day
    // (4) and spec (1), 18 bytes for a value with nothing behind the spec. Writing the fields one
    // by one allows spec bytes that no QDateTime could be made to write.
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    ipc_test::pin(out);
    out << quint32(QMetaType::QDateTime) << qint8(0) << qint64(2459000) << quint32(3600000) << spec;
    if (spec == Qt::OffsetFromUTC) {
        out << qint32(7200);
    }
    return data;
}

TEST_F(IpcV2, DateTimeOnlyWithTheSpecsOfADateWithoutAZone)
{
    // The fixture: a date-time whose spec byte is 7. Qt would keep two bits
    // of it and make a zone date without a zone, which crashes when written.
    const QByteArray spec7 = read_file(olv_test::source_path(QStringLiteral("tests/data/ipc_datetime_zone_kind7.payload")));
    ASSERT_EQ(spec7.size(), 18);
    // Ties the helper to the stored file: the other refused values differ from it in the spec
    // byte, not in some accident of layout.
    EXPECT_EQ(spec7, date_time_variant(7));

    // Named, unlike the case tables of other tests, because the same list is used twice: directly
    // on the reader and through the channel.
    struct payload_case
    {
        const char* what;
        QByteArray value;
    };
    // The low two bits of 7, -1 and 0x8f are all 3, the number of Qt::TimeZone, and those of 4 are
    // 0, Qt::LocalTime. A check made after masking would let 4 pass as a local time, so these
    // cases require the whole byte to be looked at.
    const std::vector<payload_case> refused = {
        {"fixture, spec 7", spec7},
        {"spec -1", date_time_variant(-1)},
        {"spec 0x8f", date_time_variant(qint8(0x8f))},
        {"spec 4", date_time_variant(4)},
        {"spec 3, a zone", date_time_variant(Qt::TimeZone) + bytes("00000006 0055 0054 0043")},
    };
    for (const payload_case& c : refused) {
        QDataStream in(c.value);
        olv::ipc_wire::pin(in);
        // Starts out as a valid 5, so the check below shows that a refused read resets the value
        // and does not merely leave it alone.
        QVariant value(5);
        EXPECT_FALSE(olv::ipc_wire::read_variant(in, value)) << c.what;
        EXPECT_FALSE(value.isValid()) << c.what;
    }

    // Through the channel: a handler that echoes its argument never sees a
    // refused date, and the specs of a date without a zone round-trip.
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    std::vector<QVariantMap> received;
    server.register_command(QStringLiteral("echo"), [&](QVariantMap arguments) {
        received.push_back(arguments);
        return arguments.value(QStringLiteral("when"));
    });
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));
    const QByteArray name_bytes = encoded(QStringLiteral("echo"));
    const QByteArray when_key = encoded(QStringLiteral("when"));
    qint32 id = 0;
    for (const payload_case& c : refused) {
        received.clear();
        // The map is put together by hand: type id, null flag and a count of one, then the key,
        // then the refused value as it stands.
        raw.write(record(QStringLiteral(">"), ++id, name_bytes + bytes("00000008 00 00000001") + when_key + c.value));
        raw.flush();
        wire_record reply;
        ASSERT_TRUE(read_record(raw, reply)) << c.what;
        EXPECT_EQ(reply.id, id) << c.what;
        // One refused value costs the whole map. The handler finds no "when" in it and returns an
        // invalid variant, which is what comes back.
        EXPECT_FALSE(ipc_test::variant_from(reply.payload).isValid()) << c.what;
        ASSERT_EQ(received.size(), 1u) << c.what;
        EXPECT_TRUE(received.front().isEmpty()) << c.what;
    }
    // A reply carrying the fixture delivers an invalid value.
    olv::ipc_v2_response* response = server.call_async(QStringLiteral("q"), {});
    wire_record command;
    ASSERT_TRUE(read_record(raw, command));
    // The payload of a reply is a bare variant without a name in front, so the 18 bytes of the
    // file can be sent unchanged.
    raw.write(record(QStringLiteral("<"), command.id, spec7));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return response->is_ready(); }));
    EXPECT_FALSE(response->get_data().isValid());

    const QDate day(2021, 6, 30);
    // The 125 milliseconds are there to show that fractions of a second survive the trip.
    const QTime time(23, 59, 58, 125);
    // One value for each spec that needs no zone, with an offset of an hour and a half west of
    // UTC, and the invalid date-time, which must come back as invalid and not be refused.
    const std::vector<QDateTime> accepted = {
        QDateTime(day, time, Qt::LocalTime),
        QDateTime(day, time, Qt::UTC),
        QDateTime(day, time, Qt::OffsetFromUTC, -5400),
        QDateTime(),
    };
    for (const QDateTime& when : accepted) {
        SCOPED_TRACE(when.toString(Qt::ISODateWithMs).toStdString() + " spec " + std::to_string(int(when.timeSpec())));
        received.clear();
        raw.write(record(QStringLiteral(">"), ++id, command_payload(QStringLiteral("echo"), {{QStringLiteral("when"), when}})));
        raw.flush();
        wire_record reply;
        ASSERT_TRUE(read_record(raw, reply));
        ASSERT_EQ(received.size(), 1u);
        const QDateTime got = received.front().value(QStringLiteral("when")).toDateTime();
        const QDateTime echoed = ipc_test::variant_from(reply.payload).toDateTime();
        // The first value shows the way into the server, the second the way back out, so a failure
        // in one direction can be told from the other.
        for (const QDateTime& seen : {got, echoed}) {
            EXPECT_EQ(seen.isValid(), when.isValid());
            EXPECT_EQ(seen.timeSpec(), when.timeSpec());
            // Equality of date-times compares the instant: 23:59:58 at an offset of -01:30 equals
            // 01:29:58 UTC on the next day. Spec, date, time and offset are therefore checked one
            // by one as well.
            EXPECT_EQ(seen, when);
            if (when.isValid()) {
                EXPECT_EQ(seen.date(), day);
                EXPECT_EQ(seen.time(), time);
                EXPECT_EQ(seen.offsetFromUtc(), when.offsetFromUtc());
            }
        }
    }
}

TEST_F(IpcV2, OversizedRecordClosesThePeer)
{
    // Only the start of each record is sent and the announced bytes do not follow. The server
    // therefore has to decide from the length field, without waiting for the data or setting aside
    // room for it.
    const struct
    {
        const char* what;
        QByteArray head;
    } cases[] = {
        // payload declared as 64 MiB + 1 byte
        {"payload", bytes("00000002 003E | 00000001 | 04000001 | 0000")},
        // tag declared as 2 GiB
        {"tag", bytes("7FFFFFF0 003E")},
    };
    // Each case needs a new server and socket, since the connection is closed as part of what is
    // tested.
    for (const auto& c : cases) {
        olv::ipc_v2_server server;
        const QString name = start_server(server);
        QTcpSocket raw;
        ASSERT_TRUE(connect_raw(raw, name, server)) << c.what;
        raw.write(c.head);
        raw.flush();
        // The raw socket learns of the close only while events run, so the state is polled through
        // wait_until(). By then the server must have let go of the peer too.
        ASSERT_TRUE(wait_until([&] { return raw.state() == QAbstractSocket::UnconnectedState; })) << c.what;
        EXPECT_FALSE(server.is_connected()) << c.what;
        EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("exceeds the limit")})) << c.what;
    }
}

TEST_F(IpcV2, ReplyForAnUnknownIdOrWithBadPayloadIsHarmless)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // This call supplies an id that is really outstanding, so the test can answer both a known and
    // an unknown one.
    olv::ipc_v2_response* response = server.call_async(QStringLiteral("q"), {});
    wire_record command;
    ASSERT_TRUE(read_record(raw, command));
    // A stray reply, then the real one with a payload that does not decode:
    // the real one delivers an invalid value.
    raw.write(record(QStringLiteral("<"), 999, value_payload(5)) +
              record(QStringLiteral("x"), command.id, bytes("00000009 00 7FFFFFFF")));
    // The second record has the tag "x" where a reply would have "<", and it still has to settle
    // the call. Its payload is a list that claims 2^31-1 entries and then ends.
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return response->is_ready(); }));
    EXPECT_FALSE(response->get_data().isValid());
}

// ---------------------------------------------------------------------------
// Command queue

TEST_F(IpcV2, PausedQueueRunsItsCommandsInOrderAfterResume)
{
    olv::ipc_v2_server server;
    // The queue is paused from the start, so commands can be received and queued but not run.
    const QString name = start_server(server, true);
    std::vector<int> order;
    std::vector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    server.register_void_command(QStringLiteral("step"), [&](QVariantMap arguments) {
        order.push_back(arguments.value(QStringLiteral("n")).toInt());
        at.push_back(clock.nsecsElapsed());
    });
    olv::ipc_v2_client client;
    // This handler is on the client, whose own queue is not paused, so the client can answer while
    // the server holds its commands back.
    client.register_command(QStringLiteral("sync"), [](QVariantMap) { return QVariant(1); });
    ASSERT_TRUE(connect_client(client, name, server));

    std::vector<olv::ipc_v2_response*> steps;
    for (int n = 1; n <= 3; ++n) {
        steps.push_back(client.call_async(QStringLiteral("step"), {{QStringLiteral("n"), n}}));
    }
    // The reply to this call travels behind the three commands on the same
    // connection, so once it has arrived all three are queued on the server.
    olv::ipc_v2_response* sync = server.call_async(QStringLiteral("sync"), {});
    ASSERT_TRUE(wait_until([&] { return sync->is_ready(); }));
    // The three commands are known to be queued by now; the extra time would let one run if the
    // pause did not hold.
    pump(20);
    EXPECT_TRUE(order.empty());

    server.resume_command_queue();
    // Waits for the last reply as well as the three runs, because a handler has finished before
    // its reply has travelled back.
    ASSERT_TRUE(wait_until([&] { return order.size() == 3 && steps.back()->is_ready(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Commands run one per pass with at least 5 ms between them, so a full queue does not run in
    // one go and block the event loop.
    EXPECT_GE(at[1] - at[0], 5'000'000);
    EXPECT_GE(at[2] - at[1], 5'000'000);
    for (olv::ipc_v2_response* step : steps) {
        EXPECT_TRUE(step->is_ready());
        // A void command is answered too: the response becomes ready, but with an invalid value.
        EXPECT_FALSE(step->get_data().isValid());
    }
}

// A command that only reads state is answered while the queue is paused and
// while another command's handler processes events; the others keep their
// order and wait.
TEST_F(IpcV2, ReadOnlyCommandsRunWhilePausedOrInsideAnotherHandler)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server, false);
    // The exemption is given by name and set here before the handler for that name is registered.
    server.run_while_paused(QStringLiteral("ask"));
    olv::ipc_v2_client client;
    std::vector<QString> order;
    bool inside_long = false;
    bool asked_inside_long = false;
    bool step_waited = false;
    olv::ipc_v2_response* queued = nullptr;
    olv::ipc_v2_response* asked = nullptr;
    // The handler stays active while it processes events, so commands that arrive meanwhile could
    // start inside it. That must happen for "ask" and must not happen for "step".
    server.register_void_command(QStringLiteral("long"), [&](QVariantMap) {
        order.push_back(QStringLiteral("long"));
        inside_long = true;
        // A long step that keeps the event loop going, as the window's do;
        // the peer sends a step and a question meanwhile.
        queued = client.call_async(QStringLiteral("step"), {{QStringLiteral("n"), 1}});
        asked = client.call_async(QStringLiteral("ask"), {});
        // Runs a nested event loop from within the handler. If "ask" had to wait for this handler
        // to return, neither could go on until the time limit of wait_until() ended the loop.
        wait_until([&] { return asked->is_ready(); });
        // Evaluated while the handler is still active: "step" was sent before "ask", yet it has no
        // reply and has left no entry in order.
        step_waited = !queued->is_ready() && order.size() == 1;
        inside_long = false;
    });
    server.register_void_command(QStringLiteral("step"), [&](QVariantMap arguments) {
        order.push_back(QStringLiteral("step") + arguments.value(QStringLiteral("n")).toString());
    });
    server.register_command(QStringLiteral("ask"), [&](QVariantMap) {
        // Keeps a true value once seen, because "ask" runs again later, in the paused part, when
        // inside_long is false.
        asked_inside_long = asked_inside_long || inside_long;
        // The answer is the number of entries in order at that moment, which shows when the
        // question was answered: 1 inside "long", 2 in the paused part.
        return QVariant(static_cast<int>(order.size()));
    });
    ASSERT_TRUE(connect_client(client, name, server));

    // Inside another handler.
    olv::ipc_v2_response* long_step = client.call_async(QStringLiteral("long"), {});
    // queued stays null until the handler of "long" has run, so the pointer is tested before it is
    // used.
    ASSERT_TRUE(wait_until([&] { return long_step->is_ready() && queued != nullptr && queued->is_ready(); }));
    ASSERT_TRUE(asked->is_ready());
    EXPECT_TRUE(asked_inside_long);
    EXPECT_TRUE(step_waited);
    EXPECT_EQ(asked->get_data().toInt(), 1);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("long"), QStringLiteral("step1")}));

    // While paused.
    server.pause_command_queue();
    EXPECT_TRUE(server.command_queue_paused());
    olv::ipc_v2_response* held = client.call_async(QStringLiteral("step"), {{QStringLiteral("n"), 2}});
    olv::ipc_v2_response* held_too = client.call_async(QStringLiteral("step"), {{QStringLiteral("n"), 3}});
    // Sent behind two held commands, so its answer shows that it overtakes them and does not just
    // run on an empty queue.
    olv::ipc_v2_response* answered = client.call_async(QStringLiteral("ask"), {});
    ASSERT_TRUE(wait_until([&] { return answered->is_ready(); }));
    // Still 2, for "long" and "step1": the steps numbered 2 and 3 have not run.
    EXPECT_EQ(answered->get_data().toInt(), 2);
    pump(20);
    EXPECT_FALSE(held->is_ready());
    // The held commands can be looked for by name and arguments.
    const auto numbered = [](int n) {
        // Builds a test on the argument n, so that one held "step" can be told from another of the
        // same name.
        return [n](const QVariantMap& arguments) { return arguments.value(QStringLiteral("n")).toInt() == n; };
    };
    EXPECT_TRUE(server.command_waiting(QStringLiteral("step"), numbered(3)));
    EXPECT_FALSE(server.command_waiting(QStringLiteral("step"), numbered(4)));
    // An empty predicate leaves the name as the only condition.
    EXPECT_TRUE(server.command_waiting(QStringLiteral("step"), {}));
    EXPECT_FALSE(server.command_waiting(QStringLiteral("ask"), {})) << "answered already";
    server.resume_command_queue();
    ASSERT_TRUE(wait_until([&] { return held->is_ready() && held_too->is_ready(); }));
    EXPECT_FALSE(server.command_waiting(QStringLiteral("step"), {}));
    // The held steps keep their order among themselves, although "ask" was answered between
    // sending and running them.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("long"), QStringLiteral("step1"), QStringLiteral("step2"),
                         QStringLiteral("step3")}));
}

TEST_F(IpcV2, FailingOrEmptyHandlersAnswerWithAnInvalidValue)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    // The exception must stay within the server: if it passed through the event loop, it would end
    // the test program, and the caller would wait for a reply that does not come.
    server.register_command(QStringLiteral("throws"), [](QVariantMap) -> QVariant {
        throw std::runtime_error("disk on fire");
    });
    // An empty function can be registered without an error; it is treated as if there were no
    // handler when the command arrives.
    server.register_command(QStringLiteral("empty"), olv::ipc_v2::handler_function());
    server.register_void_command(QStringLiteral("empty_void"), std::function<void(QVariantMap)>());
    server.register_command(QStringLiteral("fine"), [](QVariantMap) { return QVariant(QStringLiteral("ok")); });
    olv::ipc_v2_client client;
    ASSERT_TRUE(connect_client(client, name, server));

    for (const char* command : {"throws", "empty", "empty_void"}) {
        olv::ipc_v2_response* response = client.call_async(QString::fromLatin1(command), {});
        // Each failure still produces a reply, so the caller is not left waiting for its timeout.
        ASSERT_TRUE(wait_until([&] { return response->is_ready(); })) << command;
        EXPECT_FALSE(response->get_data().isValid()) << command;
    }
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("'throws'"), QStringLiteral("disk on fire")}));
    // The number in brackets is the call's id. "throws" was the client's first call, so the two
    // empty handlers have ids 2 and 3.
    EXPECT_TRUE(log.contains(QtDebugMsg, {QStringLiteral("No handler registered for command 'empty' (2) .")}));
    EXPECT_TRUE(log.contains(QtDebugMsg, {QStringLiteral("No handler registered for command 'empty_void' (3) .")}));

    // The queue goes on after the failures.
    EXPECT_EQ(client.call_sync(QStringLiteral("fine"), {}, 5000), QVariant(QStringLiteral("ok")));
}

// ---------------------------------------------------------------------------
// Replies

TEST_F(IpcV2, VoidCommandIsAnsweredReadyBeforeFinished)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    bool ran = false;
    server.register_void_command(QStringLiteral("act"), [&](QVariantMap) { ran = true; });
    olv::ipc_v2_client client;
    ASSERT_TRUE(connect_client(client, name, server));

    olv::ipc_v2_response* response = client.call_async(QStringLiteral("act"), {});
    std::vector<QString> signals_seen;
    // Connecting after the call loses nothing, because a reply is handled only while events are
    // processed and none have been since call_async().
    QObject::connect(response, &olv::ipc_v2_response::ready, [&](olv::ipc_v2_response* request) {
        EXPECT_EQ(request, response);
        signals_seen.push_back(QStringLiteral("ready"));
    });
    QObject::connect(response, &olv::ipc_v2_response::finished,
                     [&] { signals_seen.push_back(QStringLiteral("finished")); });
    // Waits for both signals, as stopping at the first would leave their order unchecked.
    ASSERT_TRUE(wait_until([&] { return signals_seen.size() == 2; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(signals_seen, (std::vector<QString>{QStringLiteral("ready"), QStringLiteral("finished")}));
    EXPECT_TRUE(response->is_ready());
    EXPECT_FALSE(response->get_data().isValid());
    EXPECT_EQ(response->get_id(), 1);
    EXPECT_EQ(response->get_command(), QStringLiteral("act"));
}

TEST_F(IpcV2, CallSyncGivesUpOnASilentPeerAndIgnoresTheLateReply)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    QElapsedTimer clock;
    clock.start();
    // The peer is connected but does not answer, so call_sync() has to return by its own limit,
    // with an invalid value.
    const QVariant result = server.call_sync(QStringLiteral("slow"), {}, 150);
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(log.contains(QtDebugMsg, {QStringLiteral("<server>: Command 'slow' (1) timed out after 150ms")}));

    wire_record command;
    // The command was sent although the call gave up. It has to be taken out of the socket here,
    // or the next read_record() would return it in place of the second command.
    ASSERT_TRUE(read_record(raw, command));
    ASSERT_EQ(command.id, 1);
    raw.write(record(QStringLiteral("<"), 1, value_payload(5)));
    raw.flush();

    // The next call still works and is matched by its own id.
    olv::ipc_v2_response* next = server.call_async(QStringLiteral("next"), {});
    ASSERT_TRUE(read_record(raw, command));
    ASSERT_EQ(command.id, 2);
    raw.write(record(QStringLiteral("<"), 2, value_payload(6)));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return next->is_ready(); }));
    EXPECT_EQ(next->get_data(), QVariant(6));
    // Records are handled in the order they arrive, so once the second reply has been delivered
    // the late one has been dealt with. It must not have been reported as the reply of a call that
    // is already over.
    EXPECT_FALSE(log.contains_text(QStringLiteral("Received reply for command 'slow'")));
}

TEST_F(IpcV2, AwaitZeroChecksOnceWithoutProcessingEvents)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    olv::ipc_v2_response* response = server.call_async(QStringLiteral("q"), {});
    bool posted_ran = false;
    // A timer of 0 ms fires as soon as events are processed. That posted_ran is still false after
    // the two calls shows that await() returned without running the event loop.
    QTimer::singleShot(0, [&] { posted_ran = true; });
    EXPECT_FALSE(response->await(0));
    // A negative limit behaves like zero and does not mean waiting without end.
    EXPECT_FALSE(response->await(-5));
    EXPECT_FALSE(posted_ran);

    wire_record command;
    ASSERT_TRUE(read_record(raw, command));
    raw.write(record(QStringLiteral("<"), command.id, value_payload(QStringLiteral("x"))));
    raw.flush();
    ASSERT_TRUE(wait_until([&] { return response->is_ready(); }));
    // The same zero limit now succeeds, since the reply is already there and no waiting is needed.
    EXPECT_TRUE(response->await(0));
    EXPECT_EQ(response->get_data(), QVariant(QStringLiteral("x")));
}

TEST_F(IpcV2, AwaitTimeoutSignalsErrorThenFinished)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    olv::ipc_v2_response* response = server.call_async(QStringLiteral("q"), {});
    std::vector<QString> signals_seen;
    QObject::connect(response, &olv::ipc_v2_response::error, [&](olv::ipc_v2_response::ipc_v2_error code) {
        signals_seen.push_back(code == olv::ipc_v2_response::Timeout ? QStringLiteral("timeout")
                                                                      : QStringLiteral("other"));
    });
    QObject::connect(response, &olv::ipc_v2_response::finished,
                     [&] { signals_seen.push_back(QStringLiteral("finished")); });
    // A queued connection needs the error type known to the meta-type
    // system, under the name the signal is declared with.
    QObject context;
    // Counts deliveries through a queued connection, for which Qt has to copy the argument into an
    // event. With an unregistered type Qt would print a warning and not deliver the signal.
    int queued_errors = 0;
    QObject::connect(
        response, &olv::ipc_v2_response::error, &context, [&] { ++queued_errors; }, Qt::QueuedConnection);
    EXPECT_NE(QMetaType::type("ipc_v2_error"), int(QMetaType::UnknownType));

    EXPECT_FALSE(response->await(60));
    // The direct connections fire during await(), but the queued one needs another round of the
    // event loop, hence the wait after the call.
    ASSERT_TRUE(wait_until([&] { return signals_seen.size() == 2 && queued_errors == 1; }));
    EXPECT_EQ(signals_seen, (std::vector<QString>{QStringLiteral("timeout"), QStringLiteral("finished")}));
    EXPECT_FALSE(response->is_ready());
}

TEST_F(IpcV2, AbortedResponseStaysSilent)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    server.register_command(QStringLiteral("h"), [](QVariantMap) { return QVariant(1); });
    olv::ipc_v2_client client;
    ASSERT_TRUE(connect_client(client, name, server));

    // No events run between the call and abort(), so the reply cannot have been handled before the
    // response is aborted.
    olv::ipc_v2_response* aborted = client.call_async(QStringLiteral("h"), {});
    int signal_count = 0;
    QObject::connect(aborted, &olv::ipc_v2_response::ready, [&] { ++signal_count; });
    QObject::connect(aborted, &olv::ipc_v2_response::error, [&] { ++signal_count; });
    QObject::connect(aborted, &olv::ipc_v2_response::finished, [&] { ++signal_count; });
    aborted->abort();
    // Replies are processed in arrival order: once the later call is ready,
    // the aborted one's reply has been handled.
    olv::ipc_v2_response* later = client.call_async(QStringLiteral("h"), {});
    ASSERT_TRUE(wait_until([&] { return later->is_ready(); }));
    // Gives a signal that was merely delayed the chance to arrive before the count is checked.
    pump(20);
    EXPECT_FALSE(aborted->is_ready());
    // await() on an aborted response reports failure, and it must not raise the error or finished
    // signal that a normal timeout brings. The pump that follows would reveal a queued one.
    EXPECT_FALSE(aborted->await(0));
    pump(20);
    EXPECT_EQ(signal_count, 0);
}

TEST_F(IpcV2, ResponseDeletedBeforeItsReplyIsSkipped)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    server.register_command(QStringLiteral("h"), [](QVariantMap) { return QVariant(2); });
    olv::ipc_v2_client client;
    ASSERT_TRUE(connect_client(client, name, server));

    // The QPointer becomes null when the response is destroyed. The reply to it is still to come
    // and finds its target gone.
    QPointer<olv::ipc_v2_response> early = client.call_async(QStringLiteral("h"), {});
    delete early.data();
    client.call_async_void(QStringLiteral("h"), {});
    // This response stays alive as a child of the client, so it is the one that remains when the
    // children are counted at the end.
    olv::ipc_v2_response* later = client.call_async(QStringLiteral("h"), {});
    ASSERT_TRUE(wait_until([&] { return later->is_ready(); }));
    EXPECT_EQ(later->get_data(), QVariant(2));
    // The fire-and-forget response deletes itself after finishing.
    EXPECT_TRUE(wait_until([&] { return client.findChildren<olv::ipc_v2_response*>().size() == 1; }));
}

TEST_F(IpcV2, IdsCountFromOneIndependentlyOfThePeersIds)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));

    // The peer's own command under id 77 is answered under that id.
    raw.write(record(QStringLiteral(">"), 77, command_payload(QStringLiteral("unknown"), {})));
    raw.flush();
    wire_record reply;
    ASSERT_TRUE(read_record(raw, reply));
    // The raw socket sees the real tag here: replies are sent as "<" and, in the loop below,
    // commands as ">".
    EXPECT_EQ(reply.tag, QStringLiteral("<"));
    EXPECT_EQ(reply.id, 77);
    EXPECT_FALSE(ipc_test::variant_from(reply.payload).isValid());

    // The count starts at 1 even though the peer has just used 77, so each side numbers its own
    // calls and the same id may be in use in both directions.
    for (int expected = 1; expected <= 3; ++expected) {
        server.call_async(QStringLiteral("c%1").arg(expected), {{QStringLiteral("i"), expected}});
        wire_record command;
        ASSERT_TRUE(read_record(raw, command));
        EXPECT_EQ(command.tag, QStringLiteral(">"));
        EXPECT_EQ(command.id, expected);
        const auto [command_name, arguments] = decode_command(command.payload);
        EXPECT_EQ(command_name, QStringLiteral("c%1").arg(expected));
        EXPECT_EQ(arguments.value(QStringLiteral("i")), QVariant(expected));
    }
}

// ---------------------------------------------------------------------------
// Server and client endpoints

TEST_F(IpcV2, SecondClientDisplacesTheFirst)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    // Both clients answer the same command, each with its own name, so a call from the server
    // shows which of them it is connected to.
    olv::ipc_v2_client first, second;
    first.register_command(QStringLiteral("who"), [](QVariantMap) { return QVariant(QStringLiteral("first")); });
    second.register_command(QStringLiteral("who"), [](QVariantMap) { return QVariant(QStringLiteral("second")); });
    ASSERT_TRUE(connect_client(first, name, server));
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("first")));

    int second_ready = 0;
    QObject::connect(&second, &olv::ipc_v2::ready, [&] { ++second_ready; });
    ASSERT_TRUE(start_client(second, name));
    // Checked without processing events in between: ready has been emitted by the time start()
    // returns, and just once.
    EXPECT_EQ(second_ready, 1);
    // The server has a peer throughout, so its is_connected() cannot show the change. The loss
    // seen by the first client does.
    ASSERT_TRUE(wait_until([&] { return !first.is_connected(); }));
    EXPECT_TRUE(second.is_connected());
    EXPECT_TRUE(server.is_connected());
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("second")));
    EXPECT_TRUE(log.contains(QtInfoMsg, {QStringLiteral("disconnected")}));

    // The first client can connect anew and displaces the second in turn.
    ASSERT_TRUE(start_client(first, name));
    ASSERT_TRUE(wait_until([&] { return !second.is_connected(); }));
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("first")));
}

TEST_F(IpcV2, ReplyOfAQueuedCommandGoesToTheCurrentPeer)
{
    olv::ipc_v2_server server;
    // The pause keeps the first peer's command unanswered until another peer has taken over.
    const QString name = start_server(server, true);
    server.register_command(QStringLiteral("q"), [](QVariantMap) { return QVariant(9); });
    QTcpSocket displaced;
    ASSERT_TRUE(connect_raw(displaced, name, server));

    // The displaced peer's command is queued once the reply to our own call,
    // sent behind it, has arrived.
    displaced.write(record(QStringLiteral(">"), 5, command_payload(QStringLiteral("q"), {})));
    olv::ipc_v2_response* sync = server.call_async(QStringLiteral("sync"), {});
    wire_record command;
    // Reads the server's "sync" command from the socket, because this peer is a plain socket and
    // has to answer by hand.
    ASSERT_TRUE(read_record(displaced, command));
    displaced.write(record(QStringLiteral("<"), command.id, value_payload(QVariant())));
    displaced.flush();
    ASSERT_TRUE(wait_until([&] { return sync->is_ready(); }));

    QTcpSocket current;
    // connect_raw() would not do here: the server still counts the displaced peer as connected, so
    // its wait would end at once. The close of the old socket is awaited instead.
    current.connectToHost(QHostAddress(QHostAddress::LocalHost), olv::ipc_v2::name_to_port(name));
    ASSERT_TRUE(current.waitForConnected(2000));
    ASSERT_TRUE(wait_until([&] { return displaced.state() == QAbstractSocket::UnconnectedState; }));
    server.resume_command_queue();
    wire_record reply;
    ASSERT_TRUE(read_record(current, reply));
    EXPECT_EQ(reply.tag, QStringLiteral("<"));
    // A reply goes to whoever is connected when the command runs, under the id the former peer
    // chose. A new peer can therefore receive replies to commands it did not send.
    EXPECT_EQ(reply.id, 5);
    EXPECT_EQ(ipc_test::variant_from(reply.payload), QVariant(9));
}

TEST_F(IpcV2, DualStackClientOfThisUserIsAccepted)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    server.register_command(QStringLiteral("q"), [](QVariantMap) { return QVariant(3); });

    // An IPv6 socket reaching the IPv4 listener through the mapped address
    // is listed only in the kernel's IPv6 table.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), olv::ipc_v2::name_to_port(name));
    if (!raw.waitForConnected(2000)) {
        // Where the system offers no such sockets the test is skipped, since the refusal would say
        // nothing about the server.
        GTEST_SKIP() << "no dual-stack IPv6 sockets here: " << raw.errorString().toStdString();
    }
    // Makes sure that the connection really uses an IPv6 socket; over plain IPv4 the test would
    // pass without touching the case it is for.
    ASSERT_EQ(raw.localAddress().protocol(), QAbstractSocket::IPv6Protocol);
    ASSERT_TRUE(wait_until([&] { return server.is_connected(); }));
    raw.write(record(QStringLiteral(">"), 1, command_payload(QStringLiteral("q"), {})));
    raw.flush();
    wire_record reply;
    ASSERT_TRUE(read_record(raw, reply));
    EXPECT_EQ(ipc_test::variant_from(reply.payload), QVariant(3));
    EXPECT_FALSE(log.contains_text(QStringLiteral("Refused connection")));
}

TEST_F(IpcV2, ServerWithoutPeerDropsWhatItSends)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    EXPECT_TRUE(server.is_listening());
    EXPECT_FALSE(server.is_connected());
    // Both raw data and a command are sent with no peer, to show below that neither is buffered.
    server.send_data(QByteArray("stray bytes"));
    olv::ipc_v2_response* response = server.call_async(QStringLiteral("lost"), {});
    EXPECT_FALSE(response->is_ready());

    // Nothing was kept for a later peer.
    QTcpSocket raw;
    ASSERT_TRUE(connect_raw(raw, name, server));
    // Bytes kept from before would be sent shortly after the connection, so they get time to
    // arrive before the socket is looked at.
    pump(50);
    EXPECT_EQ(raw.bytesAvailable(), 0);

    // disconnect_peer closes the peer's connection.
    server.disconnect_peer();
    EXPECT_FALSE(server.is_connected());
    // The server's side is released at once, while the raw socket notices the close only when
    // events run.
    EXPECT_TRUE(wait_until([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
    server.disconnect_peer(); // nothing left to release
}

TEST_F(IpcV2, ClientStartWithoutListenerFails)
{
    const QString name = ipc_name_for_port(closed_loopback_port());
    olv::ipc_v2_client client;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.start(name));
    // A refused connection is reported at once, so start() has to fail long before a connection
    // timeout would.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(client.is_connected());
    // The name is kept after the failure, and the warning checked below begins with it.
    EXPECT_EQ(client.endpoint_name(), name);
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
    // Sending while unconnected fails with a warning and no crash.
    client.call_async(QStringLiteral("x"), {});
    EXPECT_TRUE(log.contains(QtWarningMsg, {name + QStringLiteral(": write() failed:")}));
}

TEST_F(IpcV2, ServerListensOnlyOn127001)
{
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    EXPECT_EQ(server.endpoint_name(), QStringLiteral("<server>"));

    QTcpSocket other_address;
    other_address.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), olv::ipc_v2::name_to_port(name));
    EXPECT_FALSE(other_address.waitForConnected(2000));
    EXPECT_EQ(other_address.error(), QAbstractSocket::ConnectionRefusedError);
    pump(20);
    EXPECT_FALSE(server.is_connected());

    // The same port is taken by the server: a second server fails to start
    // and says why.
    olv::ipc_v2_server second;
    // Called directly and not through start_server(), which would move on to another port and hide
    // the failure.
    EXPECT_FALSE(second.start(name, false));
    EXPECT_FALSE(second.is_listening());
    // The error is the socket layer's own code, so a caller can tell a taken port from other
    // causes.
    EXPECT_EQ(second.error(), QAbstractSocket::AddressInUseError);
    EXPECT_FALSE(second.errorString().isEmpty());
}

// ---------------------------------------------------------------------------
// The stand-in program

QString stand_in_path()
{
    return olv_test::build_path(QStringLiteral("tools/ipc_peer/ipc_peer"));
}

// Runs a process to its end while the event loop serves the test's endpoints.
bool run_to_end(QProcess& process, int timeout_ms = 20000)
{
    // A program that does not start gives false here, without waiting for the long limit.
    if (!process.waitForStarted(5000)) {
        return false;
    }
    // QProcess::waitForFinished() would block the event loop in which the test's server answers,
    // so the program would wait for a reply that cannot come. If the limit passes, the result is
    // false and the program is still running.
    return wait_until([&] { return process.state() == QProcess::NotRunning; }, timeout_ms);
}

TEST_F(IpcV2, StandInSendsATypedCommandAndPrintsTheReply)
{
    ASSERT_TRUE(QFileInfo(stand_in_path()).isExecutable()) << "build the ipc_peer tool: " << stand_in_path().toStdString();
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    QVariantMap received;
    // Answering n + 1 shows that the printed number comes from the server and is not the argument
    // repeated: 5 is sent and 6 is printed.
    server.register_command(QStringLiteral("Echo"), [&](QVariantMap arguments) {
        received = arguments;
        return QVariant(arguments.value(QStringLiteral("n")).toInt() + 1);
    });

    QProcess peer;
    peer.start(stand_in_path(), {QStringLiteral("--name"), name, QStringLiteral("--command"), QStringLiteral("Echo"),
                                 QStringLiteral("--int"), QStringLiteral("n=5"), QStringLiteral("--bool"),
                                 QStringLiteral("b=true"), QStringLiteral("--string"), QStringLiteral("s=hi there")});
    ASSERT_TRUE(run_to_end(peer));
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()), QStringLiteral("reply: int 6\n"));
    // The types are checked apart from the values, because toInt() and toBool() would also convert
    // strings.
    EXPECT_EQ(received.value(QStringLiteral("n")).userType(), int(QMetaType::Int));
    EXPECT_EQ(received.value(QStringLiteral("n")).toInt(), 5);
    EXPECT_EQ(received.value(QStringLiteral("b")).userType(), int(QMetaType::Bool));
    EXPECT_TRUE(received.value(QStringLiteral("b")).toBool());
    EXPECT_EQ(received.value(QStringLiteral("s")), QVariant(QStringLiteral("hi there")));
}

TEST_F(IpcV2, StandInAnswersNoticesWithAFixedValue)
{
    ASSERT_TRUE(QFileInfo(stand_in_path()).isExecutable()) << "build the ipc_peer tool: " << stand_in_path().toStdString();
    olv::ipc_v2_server server;
    const QString name = start_server(server);

    QProcess peer;
    peer.start(stand_in_path(), {QStringLiteral("--name"), name, QStringLiteral("--answer-int"),
                                 QStringLiteral("SetMetadata=0"), QStringLiteral("--wait"), QStringLiteral("20000")});
    ASSERT_TRUE(peer.waitForStarted(5000));
    // Allows more time than usual, as the program has to start up before it connects.
    ASSERT_TRUE(wait_until([&] { return server.is_connected(); }, 10000));

    olv::ipc_v2_response* response = server.call_async(
        QStringLiteral("SetMetadata"),
        {{QStringLiteral("Code"), QStringLiteral("c1")}, {QStringLiteral("Value"), QColor(0x10, 0x20, 0x30)}});
    olv::ipc_v2_response* unanswered = server.call_async(QStringLiteral("ActionDone"), {});
    ASSERT_TRUE(wait_until([&] { return response->is_ready() && unanswered->is_ready(); }));
    // toInt() gives 0 for an invalid value too, so the type is what shows that the configured
    // answer was sent.
    EXPECT_EQ(response->get_data().userType(), int(QMetaType::Int));
    EXPECT_EQ(response->get_data().toInt(), 0);
    // A command without a configured answer is still answered, with an invalid value, and the
    // expected output below has no line for it.
    EXPECT_FALSE(unanswered->get_data().isValid());

    // Closing the connection ends the stand-in's wait.
    server.disconnect_peer();
    ASSERT_TRUE(run_to_end(peer));
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()),
              QStringLiteral("notice: SetMetadata map {Code=string \"c1\", Value=color #ff102030}\n"));
}

// The window's notices carry lists (the files Delete removed, the photos a
// folder run left out): the stand-in prints every entry of a list, in a
// notice and in a reply, also inside another list. An entry holding ", "
// (a photo named "a, b.jpg") reads as one entry: the strings inside a list
// or a map are quoted, and a message of several lines stays on its line.
TEST_F(IpcV2, StandInPrintsEveryEntryOfAList)
{
    ASSERT_TRUE(QFileInfo(stand_in_path()).isExecutable()) << "build the ipc_peer tool: " << stand_in_path().toStdString();
    olv::ipc_v2_server server;
    const QString name = start_server(server);
    server.register_command(QStringLiteral("Query"), [&](QVariantMap) {
        // Sent from inside the handler, before the reply exists, so the notice goes out first and
        // its line is expected first. Its keys are printed in alphabetical order, since
        // QVariantMap keeps them sorted.
        server.call_async(QStringLiteral("ActionDone"),
            {{QStringLiteral("Name"), QStringLiteral("ImageNotRemoved")},
                {QStringLiteral("Removed"),
                    QStringList{QStringLiteral("/p/a.brush"), QStringLiteral("/p/say \"hi\" \\ bye.png")}},
                {QStringLiteral("LeftOut"), QStringList{QStringLiteral("a, b.jpg (damaged)"), QStringLiteral("c.jpg")}},
                {QStringLiteral("Message"), QStringLiteral("Two photos were left out.\nThe rest is saved.")},
                {QStringLiteral("Kept"), QStringList()}});
        return QVariant(QVariantList{QStringLiteral("first, second"), 2,
            QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")}),
            QVariantMap{{QStringLiteral("k"), QVariantList{true, QStringLiteral("z")}}}});
    });

    QProcess peer;
    peer.start(stand_in_path(), {QStringLiteral("--name"), name, QStringLiteral("--command"), QStringLiteral("Query"),
                                 QStringLiteral("--answer-int"), QStringLiteral("ActionDone=0"), QStringLiteral("--wait"),
                                 QStringLiteral("20000")});
    ASSERT_TRUE(peer.waitForStarted(5000));
    QByteArray output;
    ASSERT_TRUE(wait_until(
        [&] {
            output += peer.readAllStandardOutput();
            // Counts line ends, which works because the line break inside the message is printed
            // as an escape. If the program ends early, the wait stops as well and the checks below
            // show what it printed.
            return output.count('\n') >= 2 || peer.state() == QProcess::NotRunning;
        },
        20000))
        << output.toStdString();
    server.disconnect_peer();
    ASSERT_TRUE(run_to_end(peer));
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    // Adds what was written after the last look in the loop, so the exact comparison covers the
    // complete output.
    output += peer.readAllStandardOutput();
    EXPECT_EQ(output.toStdString(),
              "notice: ActionDone map {Kept=string list [], LeftOut=string list [\"a, b.jpg (damaged)\", \"c.jpg\"], "
              "Message=string \"Two photos were left out.\\nThe rest is saved.\", Name=string \"ImageNotRemoved\", "
              "Removed=string list [\"/p/a.brush\", \"/p/say \\\"hi\\\" \\\\ bye.png\"]}\n"
              "reply: list [string \"first, second\", int 2, string list [\"x\", \"y\"], "
              "map {k=list [bool true, string \"z\"]}]\n");
}

TEST_F(IpcV2, AnotherUsersConnectionIsRefusedAndTheCurrentPeerKept)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a socket to another user needs root";
    }
    olv::ipc_v2_server server;
    olv::ipc_v2_client current;
    int pings = 0;
    const QString name = serve_current_peer(server, current, pings);
    ASSERT_TRUE(current.is_connected());

    const int fd = ipc_test::socket_of_user(65534);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(olv::ipc_v2::name_to_port(name));
    // The kernel completes the connection for a listening socket by itself, so this blocking call
    // succeeds although the server has not processed any event yet.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray ping = record(QStringLiteral(">"), 1, command_payload(QStringLiteral("Ping"), {}));
    // The command is already in the socket when the server first looks at the connection, so
    // refusing the peer must also keep bytes that have arrived from being run.
    ASSERT_EQ(::write(fd, ping.constData(), size_t(ping.size())), ssize_t(ping.size()));
    ASSERT_TRUE(wait_until([&] {
        return log.contains(QtWarningMsg, {QStringLiteral("<server>: Refused connection from 127.0.0.1:"),
                                           QStringLiteral("uid 65534")});
    }));
    // Bounds the blocking read below to two seconds. If the server left the connection open,
    // read() would fail with another errno than ECONNRESET, and the test would fail instead of
    // hanging.
    timeval bound{2, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got; // closed without an answer
    ::close(fd);
    // Time for a "Ping" that had been queued all the same to run and raise the counter.
    pump(20);
    EXPECT_EQ(pings, 0);

    // The current peer is still the one served.
    EXPECT_TRUE(current.is_connected());
    EXPECT_TRUE(server.is_connected());
    // The server's call has to reach the old peer: a refused connection must not displace it, not
    // even for a moment that loses its socket.
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("current")));
    // A peer of this user is still accepted and displaces it.
    olv::ipc_v2_client next;
    next.register_command(QStringLiteral("who"), [](QVariantMap) { return QVariant(QStringLiteral("next")); });
    // start_client() is used because the server already has a peer; the displacement is then seen
    // from the old client's side.
    ASSERT_TRUE(start_client(next, name));
    ASSERT_TRUE(wait_until([&] { return !current.is_connected(); }));
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("next")));
}

TEST_F(IpcV2, ConnectionOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "running the stand-in as another user needs root";
    }
    // setpriv changes user and group before it starts the program, so the whole connection is made
    // by a process of the other user, not just through a socket handed to one.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        GTEST_SKIP() << "setpriv is not installed";
    }
    ASSERT_TRUE(QFileInfo(stand_in_path()).isExecutable()) << "build the ipc_peer tool: " << stand_in_path().toStdString();

    // A copy of the stand-in (it links the toolkit statically and loads only
    // system libraries) in a directory that uid 65534 can enter.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QFileDevice::Permissions open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // QTemporaryDir makes a directory that only its owner can enter, so it has to be opened before
    // another user can run the copy.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), open_to_all));
    const QString copy = dir.filePath(QStringLiteral("ipc_peer"));
    ASSERT_TRUE(QFile::copy(stand_in_path(), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, open_to_all));
    const QStringList as_nobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), copy};

    QProcess probe;
    probe.start(setpriv, as_nobody + QStringList{QStringLiteral("--help")});
    // Tries out whether the copy can run as that user at all, with a call that needs no server.
    // Limits of the machine then lead to a skip and are not mistaken for a refused connection.
    if (!run_to_end(probe) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        GTEST_SKIP() << "the stand-in cannot run as uid 65534 here: "
                     << probe.readAllStandardError().toStdString();
    }

    olv::ipc_v2_server server;
    olv::ipc_v2_client current;
    int pings = 0;
    const QString name = serve_current_peer(server, current, pings);
    ASSERT_TRUE(current.is_connected());

    QProcess intruder;
    intruder.start(setpriv, as_nobody + QStringList{QStringLiteral("--name"), name, QStringLiteral("--command"),
                                                     QStringLiteral("Ping"), QStringLiteral("--timeout"),
                                                     QStringLiteral("5000")});
    // Must go through run_to_end(), since the server refuses the connection from the event loop
    // that it keeps running.
    ASSERT_TRUE(run_to_end(intruder));
    // The program has to report failure by its exit code, print no reply and leave the counter at
    // 0; together these show that the command neither ran nor was answered.
    EXPECT_NE(intruder.exitCode(), 0);
    EXPECT_FALSE(intruder.readAllStandardOutput().contains("reply:"));
    EXPECT_EQ(pings, 0);
    EXPECT_TRUE(log.contains(QtWarningMsg, {QStringLiteral("<server>: Refused connection from 127.0.0.1:"),
                                            QStringLiteral("uid 65534")}));

    // The current peer is still the one served.
    EXPECT_TRUE(current.is_connected());
    EXPECT_TRUE(server.is_connected());
    EXPECT_EQ(server.call_sync(QStringLiteral("who"), {}, 5000), QVariant(QStringLiteral("current")));
}

} // namespace
