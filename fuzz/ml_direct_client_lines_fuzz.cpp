// The direct ML connection's reading of a network's lines: the byte stream
// cut into lines as the network worker cuts it (arriving in arbitrary
// chunks, with the line bound), each line read by the connection
// ("parameters" through the definition reader, "queued", "result", "error",
// unknown types, lines that are no JSON). Every image the connection holds
// ends exactly once, with a result or a failure, and no signal carries a null
// or unknown record.
//
// Input: one byte of flags (bit 0: an image awaits its "queued" reply
// whenever none does, up to four images), one byte for the chunk sizes, then
// the bytes the network sends.
#include "ml/direct_ml_connection.h"
#include "ml/direct_ml_protocol.h"
#include "ml/ml_integration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct direct_ml_connection_probe {
    static bool awaiting(DirectMLServiceConnection& c) { return c.current_queueing_request.load() != nullptr; }
    static void await(DirectMLServiceConnection& c, task_info* info) { c.current_queueing_request.store(info); }
    static void line(DirectMLServiceConnection& c, const QByteArray& line) { c.lineReady(line, 0, 0); }
    static void end_all(DirectMLServiceConnection& c) { c.fail_all(QStringLiteral("end")); }
};

namespace {

constexpr std::size_t record_count = 4;

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

void fail(const char* what)
{
    std::fprintf(stderr, "ml_direct_client_lines: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ml_direct_client_lines";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool setup = (olv::ml_integration::register_metatypes(), qInstallMessageHandler(&ignore_message), true);
    (void)setup;

    if (size < 2) {
        return 0;
    }
    const bool keep_awaiting = (data[0] & 1) != 0;
    const std::size_t chunk_base = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t count = size - 2;

    std::array<task_info, record_count> records;
    std::array<int, record_count> endings{};
    std::size_t armed = 0;
    {
        const auto ended = [&](task_info* info) {
            for (std::size_t i = 0; i < armed; ++i) {
                if (info == &records[i]) {
                    ++endings[i];
                    return;
                }
            }
            fail("a signal carried a record the connection was never given");
        };
        DirectMLServiceConnection connection(nullptr, QStringLiteral("FuzzNet"));
        QObject::connect(&connection, &DirectMLServiceConnection::resultReady,
                         [&](task_info* info, const QJsonObject&) { ended(info); });
        QObject::connect(&connection, &DirectMLServiceConnection::orderFailed,
                         [&](task_info* info, const QString&) { ended(info); });
        const auto arm = [&]() {
            if (keep_awaiting && armed < record_count && !direct_ml_connection_probe::awaiting(connection)) {
                direct_ml_connection_probe::await(connection, &records[armed++]);
            }
        };

        QByteArray line_buffer;
        std::size_t sent = 0;
        std::size_t step = 0;
        arm();
        while (sent < count) {
            const std::size_t chunk =
                std::min(count - sent, 1 + (chunk_base * (step + 3) + step * step) % (chunk_base + 1));
            const QByteArray piece(bytes + sent, static_cast<int>(chunk));
            sent += chunk;
            ++step;
            const bool within_bound = direct_ml_protocol::cut_lines(line_buffer, piece, [&](const QByteArray& line) {
                if (line.isEmpty() || !line.endsWith('\n')) {
                    fail("a line without its newline");
                }
                direct_ml_connection_probe::line(connection, line);
                arm();
            });
            if (!within_bound) {
                break;
            }
        }
        // The connection's own follow-ups (sending the next image) run too.
        QCoreApplication::processEvents();
        direct_ml_connection_probe::end_all(connection);
        if (connection.isBusy()) {
            fail("busy after every image ended");
        }
    }
    // What the connection's single-shot timers left behind goes too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (std::size_t i = 0; i < armed; ++i) {
        if (endings[i] != 1) {
            fail("an image did not end exactly once");
        }
    }
    return 0;
}
