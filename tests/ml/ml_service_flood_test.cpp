// The local ML service program under a flood on 127.0.0.1: 300 pipelined
// requests on one connection, 10 unfinished lines of 60 MiB and 100 idle
// connections. Its resident size stays within a stated bound over its size
// at "ready", the idle connections get places by closing the oldest idle
// ones, and a well-behaved client connected before the flood (closed to make
// room) is answered once it reconnects, with at most one backend queue's
// worth of results computed between its "queued" and its result.
#include "support/ml_images.h"
#include "support/ml_service_process.h"

#include "tools/ml_service/compute_queue.h"

#include "../support/sanitizer_build.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using ml_test::line_client;
using ml_test::ml_service_process;
using ml_test::wait_for;

constexpr int generic_offset = 250;
constexpr int edge = 1024;
// The bound on the growth of the service's resident size under the flood:
// the 64 MiB of unfinished lines it may hold (twice, for the buffer's
// growth), a few decoded images and the sockets' buffers. Without bounds the
// same flood grew it by over a gigabyte. The bound is the same in a build
// with AddressSanitizer, which runs the service without its quarantine.
constexpr qint64 growth_bound_bytes = 256LL * 1024 * 1024;

// The resident size of the process, from /proc; -1 when unknown.
qint64 resident_bytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

// A smooth photo of the network's edge: its JPEG is about as small as the
// requests that flooded the service (some 12 KB).
QByteArray request_line()
{
    QImage image(edge, edge, QImage::Format_RGB32);
    for (int y = 0; y < edge; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < edge; ++x) {
            row[x] = qRgb(x / 4, y / 4, 128);
        }
    }
    const QByteArray jpeg = ml_test::encoded_as(image, "JPEG");
    return QJsonDocument(QJsonObject{{"img", QString::fromLatin1(jpeg.toBase64())}}).toJson(QJsonDocument::Compact) +
           '\n';
}

TEST(MlServiceFloodTest, StaysWithinItsMemoryBoundAndAnswersAWellBehavedClient)
{
    ml_service_process service;
    if (olv_test::address_sanitizer_build()) {
        // The service is built with AddressSanitizer too: without its
        // quarantine, the resident size is the service's own and the same
        // bound holds as in the ordinary build. The other options stay.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            options + (options.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("quarantine_size_mb=0"));
        service.process.setProcessEnvironment(environment);
    }
    const int base = service.start_on_free_base(
        {"--backend", "classic", "--networks", "GenericSegNet", "--edge", QString::number(edge), "--verbose"},
        generic_offset);
    ASSERT_GT(base, 0);
    ASSERT_TRUE(service.wait_ready()) << service.error_text().toStdString();
    const qint64 pid = service.process.processId();
    const int port = base + generic_offset;

    line_client good(port);
    ASSERT_TRUE(good.connected());
    ASSERT_EQ(good.next().value("type").toString(), QStringLiteral("parameters"));
    const qint64 at_ready = resident_bytes(pid);
    ASSERT_GT(at_ready, 0);
    qint64 peak = at_ready;
    const auto sample = [&] { peak = std::max(peak, resident_bytes(pid)); };

    // 300 pipelined requests: a few are queued, the rest are busy.
    const QByteArray line = request_line();
    line_client pipelined(port);
    ASSERT_TRUE(pipelined.connected());
    ASSERT_EQ(pipelined.next().value("type").toString(), QStringLiteral("parameters"));
    QByteArray burst;
    for (int i = 0; i < 300; ++i) {
        burst += line;
    }
    pipelined.send_line(burst.left(burst.size() - 1));
    int queued = 0;
    int busy = 0;
    int results = 0;
    while (queued + busy < 300) {
        const QJsonObject answer = pipelined.next(120000);
        ASSERT_FALSE(answer.isEmpty()) << "answers stopped after " << queued + busy;
        const QString type = answer.value("type").toString();
        if (type == QLatin1String("queued")) {
            ++queued;
        } else if (type == QLatin1String("error")) {
            EXPECT_TRUE(answer.value("message").toString().startsWith("The service is busy"))
                << answer.value("message").toString().toStdString();
            ++busy;
        } else if (type == QLatin1String("result")) {
            ++results;
        }
        if ((queued + busy) % 50 == 0) {
            sample();
        }
    }
    EXPECT_GE(queued, 2);
    EXPECT_GT(busy, 200);
    sample();

    // Ten unfinished lines of 60 MiB at once: the first is held, each other
    // one is closed once the 64 MiB budget is spent.
    const QByteArray mebibyte(1024 * 1024, 'A');
    std::vector<std::unique_ptr<QTcpSocket>> partial;
    for (int i = 0; i < 10; ++i) {
        partial.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& s = *partial.back();
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        ASSERT_TRUE(wait_for([&s] { return s.canReadLine(); }, 30000)) << "no parameters line";
        s.readLine();
        s.write("{\"img\":\"");
        for (int m = 0; m < 60 && s.state() == QAbstractSocket::ConnectedState; ++m) {
            s.write(mebibyte);
            wait_for([&s] { return s.bytesToWrite() == 0 || s.state() != QAbstractSocket::ConnectedState; }, 30000);
        }
        sample();
    }
    for (std::size_t i = 1; i < partial.size(); ++i) {
        QTcpSocket& s = *partial[i];
        EXPECT_TRUE(wait_for([&s] { return s.state() == QAbstractSocket::UnconnectedState; }, 30000))
            << "unfinished line " << i << " was not closed";
    }
    EXPECT_EQ(partial.front()->state(), QAbstractSocket::ConnectedState);
    sample();
    partial.clear();

    // 100 idle connections: each one is let in, the oldest idle ones making
    // room (told why), and the cap of 32 holds.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    }
    ASSERT_TRUE(wait_for(
        [&idle] {
            return std::all_of(idle.begin(), idle.end(),
                               [](const std::unique_ptr<QTcpSocket>& s) { return s->canReadLine(); });
        },
        60000))
        << "not every connection got its parameters line";
    const auto open_connections = [&idle, &good, &pipelined] {
        int open = int(std::count_if(idle.begin(), idle.end(), [](const std::unique_ptr<QTcpSocket>& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        }));
        for (const QTcpSocket* s : {&good.socket, &pipelined.socket}) {
            open += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return open;
    };
    EXPECT_TRUE(wait_for([&open_connections] { return open_connections() <= 32; }, 60000))
        << open_connections() << " connections are open";
    const QString made_room = QStringLiteral("The service is busy: every connection place is taken, and this "
                                             "connection was the oldest idle one; connection closed to let a new "
                                             "one in.");
    int closed = 0;
    for (const auto& s : idle) {
        EXPECT_EQ(QJsonDocument::fromJson(s->readLine()).object().value("type").toString(),
                  QStringLiteral("parameters"));
        if (s->state() != QAbstractSocket::ConnectedState) {
            ++closed;
            EXPECT_EQ(QJsonDocument::fromJson(s->readLine()).object().value("message").toString(), made_room);
        }
    }
    EXPECT_GE(closed, 100 - 32);
    sample();

    // The well-behaved client was idle and the oldest: it made room first.
    // Reconnected, as the window does, it is answered; results of at most
    // one full backend queue come between its "queued" and its result.
    EXPECT_EQ(good.next().value("message").toString(), made_room);
    EXPECT_TRUE(wait_for([&good] { return good.socket.state() == QAbstractSocket::UnconnectedState; }, 30000));
    line_client again(port);
    ASSERT_TRUE(again.connected());
    ASSERT_EQ(again.next().value("type").toString(), QStringLiteral("parameters"));
    again.send_line(line.left(line.size() - 1));
    const QJsonObject answer = again.next(120000);
    ASSERT_EQ(answer.value("type").toString(), QStringLiteral("queued"))
        << answer.value("message").toString().toStdString();
    const QString task = answer.value("task").toString();
    const QJsonObject result = again.next(300000);
    ASSERT_EQ(result.value("type").toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value("task").toString(), task);
    sample();
    const QStringList output = service.output_lines();
    const int queued_at = output.indexOf(QStringLiteral("GenericSegNet: queued %1 (%2 x %2)").arg(task).arg(edge));
    const int result_at = output.indexOf(QStringLiteral("GenericSegNet: result %1 (%2 x %2)").arg(task).arg(edge));
    ASSERT_GE(queued_at, 0);
    ASSERT_GT(result_at, queued_at);
    const int results_between =
        int(std::count_if(output.begin() + queued_at + 1, output.begin() + result_at,
                          [](const QString& l) { return l.startsWith(QStringLiteral("GenericSegNet: result ")); }));
    EXPECT_LE(results_between, olv_standin::compute_queue::default_max_jobs);

    std::printf("Resident size: %lld MiB at ready, %lld MiB at the peak of the flood.\n",
                static_cast<long long>(at_ready / (1024 * 1024)), static_cast<long long>(peak / (1024 * 1024)));
    EXPECT_LE(peak - at_ready, growth_bound_bytes)
        << "resident size grew from " << at_ready / (1024 * 1024) << " MiB to " << peak / (1024 * 1024) << " MiB";
}

} // namespace
