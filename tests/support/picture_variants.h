#pragma once
// Copies of a JPEG file with bytes changed the way encoders and damage
// change them: ones libjpeg warns about but decodes to the very same pixels
// (a JFIF 2.01 header, Se = 0 in a baseline scan header, a stray byte
// between header segments, padding before the end marker, no end marker)
// and a damaged one (a marker inside the scan data); a damaged copy cut
// short is the file's first bytes. Every edit takes a JPEG as Qt's writer makes it (a JFIF header,
// a quantisation table per segment, one scan unless progressive).
//
// Also a run-length BMP made from its codes, to be cut like a damaged one.
//
// Header-only ("../../support/picture_variants.h" from tests/<folder>/<area>/).

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

namespace olv_test {

// image as a JPEG of the quality, progressive or not.
inline QByteArray jpeg_file(const QImage& image, int quality = 90, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// Where the nth segment with the marker (0xFF, marker) starts; scans are
// passed over to the marker that ends their data. -1 when there is none.
inline int jpeg_segment_at(const QByteArray& jpeg, unsigned char marker, int nth = 0)
{
    const auto byte = [&jpeg](int at) { return static_cast<unsigned char>(jpeg[at]); };
    int at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        if (byte(at + 1) == marker && nth-- == 0) {
            return at;
        }
        const bool scan = byte(at + 1) == 0xDA;
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        // A scan's data ends at the first marker but a stuffed zero or a
        // restart marker.
        while (scan && at + 1 < jpeg.size() &&
               !(byte(at) == 0xFF && byte(at + 1) != 0x00 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7))) {
            ++at;
        }
    }
    return -1;
}

// Where the first scan's data starts (-1: no scan).
inline int jpeg_scan_data_at(const QByteArray& jpeg)
{
    const int sos = jpeg_segment_at(jpeg, 0xDA);
    return sos < 0 ? -1 : sos + 2 + qFromBigEndian<quint16>(jpeg.constData() + sos + 2);
}

// The JFIF header says version major.minor ("unknown JFIF revision number"
// for 2 and above).
inline QByteArray jpeg_with_jfif_version(QByteArray jpeg, int major, int minor)
{
    const int app0 = jpeg_segment_at(jpeg, 0xE0);
    if (app0 < 0 || jpeg.mid(app0 + 4, 5) != QByteArray("JFIF\0", 5)) {
        return QByteArray();
    }
    jpeg[app0 + 9] = char(major);
    jpeg[app0 + 10] = char(minor);
    return jpeg;
}

// The baseline scan header says Se = 0 instead of 63 ("Invalid SOS
// parameters for sequential JPEG").
inline QByteArray jpeg_with_se_zero(QByteArray jpeg)
{
    const int data = jpeg_scan_data_at(jpeg);
    if (data < 0 || static_cast<unsigned char>(jpeg[data - 2]) != 63) {
        return QByteArray();
    }
    jpeg[data - 2] = 0;
    return jpeg;
}

// A stray byte before the nth segment with the marker ("extraneous bytes
// before marker").
inline QByteArray jpeg_with_stray_byte(QByteArray jpeg, unsigned char marker, int nth, char stray)
{
    const int at = jpeg_segment_at(jpeg, marker, nth);
    return at < 0 ? QByteArray() : jpeg.insert(at, stray);
}

// The bytes before the end marker (the last two bytes).
inline QByteArray jpeg_with_padding_before_end(QByteArray jpeg, const QByteArray& padding)
{
    return jpeg.insert(jpeg.size() - 2, padding);
}

// A restart marker in the middle of the first scan's data ("premature end
// of data segment": the rows after it stay grey).
inline QByteArray jpeg_with_marker_in_scan(QByteArray jpeg)
{
    const int data = jpeg_scan_data_at(jpeg);
    if (data < 0) {
        return QByteArray();
    }
    const int middle = (data + jpeg.size()) / 2;
    jpeg[middle] = '\xFF';
    jpeg[middle + 1] = '\xD3';
    return jpeg;
}

// A run-length BMP (BI_RLE8 with 8 bits a pixel, BI_RLE4 with 4) of width
// x height pixels with the 40-byte header, a grey palette and codes as its
// rows.
inline QByteArray rle_bmp_file(int bits, int width, int height, const QByteArray& codes)
{
    const int colours = bits == 8 ? 256 : 16;
    const int offset = 14 + 40 + colours * 4;
    QByteArray bytes(offset, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(quint32(offset + codes.size()), bytes.data() + 2);
    qToLittleEndian<quint32>(quint32(offset), bytes.data() + 10);
    qToLittleEndian<quint32>(40, bytes.data() + 14);
    qToLittleEndian<qint32>(width, bytes.data() + 18);
    qToLittleEndian<qint32>(height, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(quint16(bits), bytes.data() + 28);
    qToLittleEndian<quint32>(bits == 8 ? 1 : 2, bytes.data() + 30);
    qToLittleEndian<quint32>(quint32(codes.size()), bytes.data() + 34);
    qToLittleEndian<quint32>(quint32(colours), bytes.data() + 46);
    for (int i = 0; i < colours; ++i) {
        const char level = char(i * (256 / colours));
        bytes[54 + 4 * i] = level;
        bytes[54 + 4 * i + 1] = level;
        bytes[54 + 4 * i + 2] = level;
    }
    return bytes + codes;
}

} // namespace olv_test
