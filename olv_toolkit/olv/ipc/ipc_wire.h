#pragma once

// Shared wire helpers of the two local command channels (olv/ipc/ipc_v2.h and
// olv/ipc/ipc.h): the pinned stream format, the record framing that decides when
// a whole record has arrived, and the checked decoding of payload values.

#include <QDataStream>
#include <QIODevice>
#include <QPointer>
#include <QVariant>

namespace olv::ipc_wire {

// Every record and every payload of both channels uses this stream format
// (version 17, big-endian), whatever Qt version builds the peer.
constexpr QDataStream::Version stream_version = QDataStream::Qt_5_6;

// The largest record a peer may send, header included. A record that
// declares more is refused and the connection closed, so a peer can never make
// us buffer more than this.
constexpr qint64 record_limit = qint64(64) * 1024 * 1024;

// The deepest nesting of variants (maps, lists, variants in variants) that a
// payload value may have.
constexpr int variant_depth_limit = 64;

// Sets the stream format of both channels on a stream.
void pin(QDataStream& stream);

// Reads one QVariant from a stream over an in-memory payload. The encoded
// value is walked first: only plain value types, strings, byte arrays, colours
// and the containers of variants are accepted, container counts must fit in
// the bytes that are left and nesting is limited. Only then is it decoded with
// QDataStream's own reader, so a hostile count or nesting can neither make
// that reader reserve gigabytes nor recurse until the stack runs out.
// Returns false and leaves value invalid when the value is rejected or does
// not decode.
bool read_variant(QDataStream& in, QVariant& value);

// Finds the extent of the next record on a socket from its length fields
// without consuming anything. A record is a sequence of QString, an optional
// 32-bit id and a QByteArray; only the two length fields decide its size.
class record_framer
{
public:
    enum class result {
        incomplete, // more bytes are needed
        complete,   // the whole record is buffered
        malformed,  // the whole record is buffered but a string length is odd
        too_large   // the record declares more than record_limit bytes
    };

    explicit record_framer(bool has_id);

    // Examines the bytes buffered in device; size receives the record's byte
    // count once the header is known. The size of a record whose header has
    // been seen is remembered until reset, so a long record is not examined
    // again on every arrival of bytes.
    result probe(QIODevice* device, qint64& size);

    // Forgets the remembered header. Call after consuming a record and
    // whenever the device changes or is reopened.
    void reset();

private:
    bool has_id_;
    QPointer<QIODevice> device_;
    qint64 size_ = -1;
    bool malformed_ = false;
};

} // namespace olv::ipc_wire
