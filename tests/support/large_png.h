#pragma once

// Large PNG files written cheaply for tests of size bounds: a complete 8-bit
// grey PNG whose rows are compressed as they are made (a 40000 x 40000 one is
// about 1.6 MB and costs little memory to write), and the bytes of a PNG
// that declares a size in its header and holds no pixels.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <cstddef>
#include <vector>

namespace olv_test {

// A PNG chunk: length, type, data, CRC.
inline QByteArray png_chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size())), crc.data());
    return out + crc;
}

// The signature and IHDR chunk of an 8-bit grey PNG of width x height.
inline QByteArray png_grey_header(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 0; // grey
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header);
}

// A PNG that declares width x height and holds the start of a compressed
// stream: its header can be read alone, its pixels cannot be decoded.
inline QByteArray png_declaring(quint32 width, quint32 height)
{
    return png_grey_header(width, height) + png_chunk("IDAT", QByteArray("\x78\x9c\x63\x00", 4)) +
           png_chunk("IEND", QByteArray());
}

// A complete 8-bit grey PNG of width x height, every pixel 0.
inline bool write_black_png(const QString& path, int width, int height)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    out.write(png_grey_header(static_cast<quint32>(width), static_cast<quint32>(height)));
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) {
        return false;
    }
    const std::vector<unsigned char> row(static_cast<std::size_t>(width) + 1, 0); // filter byte and pixels
    std::vector<unsigned char> buffer(1 << 20);
    QByteArray compressed;
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = const_cast<unsigned char*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(buffer.data()),
                static_cast<int>(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    out.write(png_chunk("IDAT", compressed));
    out.write(png_chunk("IEND", QByteArray()));
    return out.error() == QFileDevice::NoError;
}

} // namespace olv_test
