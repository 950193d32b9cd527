// The direct ML server's reading of a client's request lines: the byte
// stream cut into lines (arriving in arbitrary chunks, with the line bound)
// and each line read as an image request ({"img":"<Base64 JPEG>"} of N × N).
// Every line is either an image of exactly N × N or an error text.
//
// Input: one byte for the chunk sizes, then the bytes the client sends.
#include "ml/direct_ml_protocol.h"
#include "tools/ml_service/direct_server.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The network edge of the seeds.
constexpr int edge = 16;

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

void fail(const char* what)
{
    std::fprintf(stderr, "ml_direct_server_requests: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ml_direct_server_requests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (qInstallMessageHandler(&ignore_message), true);
    (void)quiet;

    if (size < 1) {
        return 0;
    }
    const std::size_t chunk_base = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t count = size - 1;

    QByteArray line_buffer;
    std::size_t sent = 0;
    std::size_t step = 0;
    while (sent < count) {
        const std::size_t chunk = std::min(count - sent, 1 + (chunk_base * (step + 5) + step * step) % (chunk_base + 1));
        const QByteArray piece(bytes + sent, static_cast<int>(chunk));
        sent += chunk;
        ++step;
        const bool within_bound = direct_ml_protocol::cut_lines(line_buffer, piece, [](const QByteArray& line) {
            const olv_standin::direct_request request = olv_standin::read_image_request(line, edge);
            if (request.error.isEmpty() == request.image.isNull()) {
                fail("a request is neither an image nor an error");
            }
            if (!request.image.isNull() && request.image.size() != QSize(edge, edge)) {
                fail("an accepted image of the wrong size");
            }
        });
        if (!within_bound) {
            break;
        }
    }
    return 0;
}
