#include "olv/ipc/ipc_wire.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtEndian>

namespace olv::ipc_wire {

namespace {

// Smallest encodings: a QString or QByteArray is at least its 4-byte length,
// a QVariant at least its 4-byte type and 1-byte null flag.
constexpr qint64 min_string_bytes = 4;
constexpr qint64 min_variant_bytes = 5;

bool ok(const QDataStream& in)
{
    return in.status() == QDataStream::Ok;
}

qint64 remaining(const QDataStream& in)
{
    return in.device()->bytesAvailable();
}

// Types whose stream form has a fixed size or a length-prefixed body that
// QDataStream reads in bounded steps.
bool plain_type(quint32 type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QColor:
        return true;
    default:
        return false;
    }
}

bool check_variant(QDataStream& in, int depth);

// Reads a container count and checks that that many entries of at least
// entry_bytes each can still follow.
bool read_count(QDataStream& in, qint64 entry_bytes, quint32& count)
{
    in >> count;
    return ok(in) && qint64(count) <= remaining(in) / entry_bytes;
}

bool check_value(QDataStream& in, quint32 type, int depth)
{
    quint32 count = 0;
    switch (type) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QVariant:
        return check_variant(in, depth + 1);
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        if (!read_count(in, min_string_bytes + min_variant_bytes, count)) {
            return false;
        }
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            in >> key;
            if (!ok(in) || !check_variant(in, depth + 1)) {
                return false;
            }
        }
        return true;
    case QMetaType::QVariantList:
        if (!read_count(in, min_variant_bytes, count)) {
            return false;
        }
        for (quint32 i = 0; i < count; ++i) {
            if (!check_variant(in, depth + 1)) {
                return false;
            }
        }
        return true;
    case QMetaType::QStringList:
        if (!read_count(in, min_string_bytes, count)) {
            return false;
        }
        for (quint32 i = 0; i < count && ok(in); ++i) {
            QString item;
            in >> item;
        }
        return ok(in);
    case QMetaType::QByteArrayList:
        if (!read_count(in, min_string_bytes, count)) {
            return false;
        }
        for (quint32 i = 0; i < count && ok(in); ++i) {
            QByteArray item;
            in >> item;
        }
        return ok(in);
    case QMetaType::QDateTime: {
        // Date (Julian day), time (milliseconds), time spec and, for a fixed
        // offset, the offset. Only the three specs of a date without a zone
        // are accepted: a named time zone would make the reader open zone
        // files by a name the peer chooses, and any other byte is cut by the
        // reader to a zone spec without a zone, which crashes when written
        // back.
        qint64 julian_day = 0;
        quint32 msecs = 0;
        qint8 spec = 0;
        in >> julian_day >> msecs >> spec;
        if (spec != Qt::LocalTime && spec != Qt::UTC && spec != Qt::OffsetFromUTC) {
            return false;
        }
        if (spec == Qt::OffsetFromUTC) {
            qint32 offset = 0;
            in >> offset;
        }
        return ok(in);
    }
    default:
        break;
    }
    if (!plain_type(type)) {
        return false;
    }
    void* value = QMetaType::create(int(type));
    if (value == nullptr) {
        return false;
    }
    const bool loaded = QMetaType::load(in, int(type), value);
    QMetaType::destroy(int(type), value);
    return loaded && ok(in);
}

bool check_variant(QDataStream& in, int depth)
{
    if (depth > variant_depth_limit) {
        return false;
    }
    quint32 type = 0;
    qint8 is_null = 0;
    in >> type >> is_null;
    return ok(in) && check_value(in, type, depth);
}

} // namespace

void pin(QDataStream& stream)
{
    stream.setVersion(stream_version);
    stream.setByteOrder(QDataStream::BigEndian);
}

bool read_variant(QDataStream& in, QVariant& value)
{
    value = QVariant();
    QIODevice* device = in.device();
    if (device == nullptr || device->isSequential() || !ok(in)) {
        return false;
    }
    const qint64 start = device->pos();
    if (!check_variant(in, 0)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (!device->seek(start)) {
        return false;
    }
    in >> value;
    if (!ok(in)) {
        value = QVariant();
        return false;
    }
    return true;
}

record_framer::record_framer(bool has_id)
    : has_id_(has_id)
{
}

void record_framer::reset()
{
    device_.clear();
    size_ = -1;
    malformed_ = false;
}

record_framer::result record_framer::probe(QIODevice* device, qint64& size)
{
    const qint64 available = device->bytesAvailable();
    if (device_ != device || size_ < 0) {
        reset();
        char length[4];
        if (available < 4 || device->peek(length, 4) != 4) {
            return result::incomplete;
        }
        // A length of all ones encodes a null string or array: no body.
        const quint32 name_length = qFromBigEndian<quint32>(length);
        const qint64 name_bytes = name_length == 0xFFFFFFFFu ? 0 : qint64(name_length);
        const qint64 header = 4 + name_bytes + (has_id_ ? 4 : 0) + 4;
        if (header > record_limit) {
            size = header;
            return result::too_large;
        }
        if (available < header) {
            return result::incomplete;
        }
        const QByteArray head = device->peek(header);
        if (head.size() != header) {
            return result::incomplete;
        }
        const quint32 body_length = qFromBigEndian<quint32>(head.constData() + header - 4);
        const qint64 body_bytes = body_length == 0xFFFFFFFFu ? 0 : qint64(body_length);
        size = header + body_bytes;
        if (size > record_limit) {
            return result::too_large;
        }
        device_ = device;
        size_ = size;
        malformed_ = name_length != 0xFFFFFFFFu && (name_length & 1u) != 0;
    }
    size = size_;
    if (available < size_) {
        return result::incomplete;
    }
    return malformed_ ? result::malformed : result::complete;
}

} // namespace olv::ipc_wire
