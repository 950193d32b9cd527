// ExifTool's replies: cutting the output stream at the ready marker (bytes
// arriving in arbitrary chunks) and reading the "-Name=Value" lines of each
// reply.
//
// Input: one byte for the chunk sizes, then the process's output.
#include "olv/metadata/exiftool.h"
#include "olv/metadata/exiftool_worker.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk_base = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t count = size - 1;
    const QByteArray marker = olv::exiftool_worker::gen_marker(1);

    QByteArray output;
    int searched = 0;
    std::size_t sent = 0;
    std::size_t step = 0;
    while (sent < count) {
        const std::size_t chunk = std::min(count - sent, 1 + (chunk_base * (step + 3) + step) % (chunk_base + 1));
        output.append(bytes + sent, static_cast<int>(chunk));
        sent += chunk;
        ++step;
        for (;;) {
            const int pos = olv::exiftool_worker::find_marker(output, marker, searched);
            if (pos < 0) {
                searched = std::max(0, output.size() - marker.size() + 1);
                break;
            }
            if (pos != 0 && output.at(pos - 1) != '\n') {
                std::abort(); // a marker counts only at the start of a line
            }
            const QByteArray reply = output.left(pos);
            output.remove(0, pos + marker.size());
            searched = 0;
            (void)olv::exiftool::parse_reply(reply);
        }
    }
    (void)olv::exiftool::parse_reply(output);
    return 0;
}
