// The local command channels: record framing of both channels over bytes
// that arrive in arbitrary chunks, then the decoding of each whole record
// and of its payload, as the channels do it.
//
// Input: one byte choosing the channel (bit 0: records with an id), one byte
// for the chunk sizes, then the bytes the peer sends.
#include "olv/ipc/ipc_wire.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void decode_payload(const QByteArray& payload, bool command_form)
{
    QDataStream in(payload);
    olv::ipc_wire::pin(in);
    if (command_form) {
        QString name;
        in >> name;
        if (in.status() != QDataStream::Ok) {
            return;
        }
    }
    QVariant value;
    if (!olv::ipc_wire::read_variant(in, value) && value.isValid()) {
        std::abort(); // a refused value must come back invalid
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const bool has_id = (data[0] & 1) != 0;
    const std::size_t chunk_base = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t count = size - 2;

    QBuffer device;
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    olv::ipc_wire::pin(stream);
    olv::ipc_wire::record_framer framer(has_id);

    std::size_t sent = 0;
    std::size_t step = 0;
    while (sent < count) {
        // Chunk sizes from 1 to chunk_base + 1 bytes, varying along the way.
        const std::size_t chunk = std::min(count - sent, 1 + (chunk_base * (step + 7) + step * step) % (chunk_base + 1));
        device.buffer().append(bytes + sent, static_cast<int>(chunk));
        sent += chunk;
        ++step;

        bool closed = false;
        while (!closed && device.bytesAvailable() > 0) {
            qint64 record_size = 0;
            const auto result = framer.probe(&device, record_size);
            if (result == olv::ipc_wire::record_framer::result::incomplete) {
                break;
            }
            if (result == olv::ipc_wire::record_framer::result::too_large) {
                closed = true;
                break;
            }
            if (record_size <= 0 || record_size > device.bytesAvailable()) {
                std::abort(); // a whole record is buffered once it is reported
            }
            framer.reset();
            if (result == olv::ipc_wire::record_framer::result::malformed) {
                device.skip(record_size);
                stream.resetStatus();
                continue;
            }
            const qint64 before = device.bytesAvailable();
            QString tag;
            qint32 id = 0;
            QByteArray payload;
            stream.startTransaction();
            stream >> tag;
            if (has_id) {
                stream >> id;
            }
            stream >> payload;
            if (!stream.commitTransaction()) {
                const qint64 consumed = before - device.bytesAvailable();
                stream.resetStatus();
                if (record_size > consumed) {
                    device.skip(record_size - consumed);
                }
                continue;
            }
            if (before - device.bytesAvailable() != record_size) {
                std::abort(); // the framing and the decoding agree on the record's extent
            }
            decode_payload(payload, has_id && tag == QLatin1String(">"));
        }
        if (closed) {
            break;
        }
    }
    return 0;
}
