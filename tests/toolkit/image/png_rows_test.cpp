// The PNG row walk: pictures Qt's writer makes in every colour type decode
// whole (a wrong "damaged" would make the brush writer keep a good file
// aside), the rows it keeps are Qt's own, and a file cut anywhere, or with a
// row of an unknown filter, is damaged with the rows before the damage kept.

#include "olv/image/png_rows.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

QByteArray png_of(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

olv::png_rows walk(QByteArray bytes, bool keep_rows, QSize bound = QSize(1000, 1000))
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return olv::check_png_rows(buffer, bound, keep_rows);
}

// A chunk of type with data and its checksum.
QByteArray chunk_of(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return out + body + crc;
}

// A picture with every channel varying across and down, so that every
// filter type finds some use.
QImage varied(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgba((x * 37 + y * 11) & 0xFF, (x * x + y * 3) & 0xFF, (y * 29) & 0xFF,
                                     format == QImage::Format_ARGB32 ? (x * 5 + 100) & 0xFF : 0xFF));
        }
    }
    return image.convertToFormat(format);
}

TEST(png_rows, pictures_of_every_colour_type_decode_whole)
{
    const struct
    {
        const char* name;
        QImage::Format format;
        bool rows_kept;
    } kinds[] = {
        {"8-bit grey", QImage::Format_Grayscale8, true},
        {"RGB", QImage::Format_RGB32, true},
        {"RGBA", QImage::Format_ARGB32, true},
        {"palette", QImage::Format_Indexed8, false},
        {"16-bit grey", QImage::Format_Grayscale16, false},
        {"16-bit RGBA", QImage::Format_RGBA64, false},
        {"1-bit", QImage::Format_Mono, false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QByteArray bytes = png_of(varied(57, 23, kind.format));
        const olv::png_rows rows = walk(bytes, true);
        EXPECT_EQ(rows.outcome, olv::png_rows::verdict::whole) << rows.problem.toStdString();
        EXPECT_EQ(rows.width, 57);
        EXPECT_EQ(rows.height, 23);
        EXPECT_EQ(rows.rows_read, 23);
        ASSERT_EQ(!rows.image.isNull(), kind.rows_kept);
        if (kind.rows_kept) {
            const QImage qt = QImage::fromData(bytes, "PNG");
            EXPECT_EQ(rows.image, qt.convertToFormat(rows.image.format()));
        }
        // Without the rows nothing is kept, and the verdict is the same.
        const olv::png_rows checked = walk(bytes, false);
        EXPECT_EQ(checked.outcome, olv::png_rows::verdict::whole);
        EXPECT_TRUE(checked.image.isNull());
        EXPECT_EQ(walk(bytes, false, QSize(57, 22)).outcome, olv::png_rows::verdict::beyond_bound);
    }
    EXPECT_EQ(walk(QByteArray("GIF89a"), true).outcome, olv::png_rows::verdict::not_png);
}

TEST(png_rows, a_file_cut_anywhere_is_damaged_with_the_rows_before_the_cut)
{
    const QImage picture = varied(64, 48, QImage::Format_Grayscale8);
    const QByteArray whole = png_of(picture);
    // The picture-data chunk is the last one before IEND (12 bytes).
    int last_rows = 0;
    for (int size = 40; size < whole.size(); size += 7) {
        SCOPED_TRACE(size);
        const olv::png_rows rows = walk(whole.left(size), true);
        ASSERT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
        EXPECT_FALSE(rows.problem.isEmpty());
        EXPECT_GE(rows.rows_read, last_rows) << "a longer file reads fewer rows";
        last_rows = rows.rows_read;
        ASSERT_FALSE(rows.image.isNull());
        for (int y = 0; y < rows.rows_read; ++y) {
            ASSERT_EQ(0, std::memcmp(rows.image.constScanLine(y), picture.constScanLine(y), 64)) << "row " << y;
        }
    }
    EXPECT_EQ(last_rows, 48);
    // All rows there but no end chunk.
    const olv::png_rows no_end = walk(whole.left(whole.size() - 12), false);
    EXPECT_EQ(no_end.outcome, olv::png_rows::verdict::damaged);
    EXPECT_EQ(no_end.problem, QStringLiteral("the file ends before its end chunk"));
    EXPECT_EQ(no_end.rows_read, 48);
}

// Rows of an unknown filter type inside a stream that is otherwise sound.
TEST(png_rows, a_row_of_an_unknown_filter_ends_the_rows)
{
    // Rows 0 to 2 in a first chunk of picture data, ended by a full flush;
    // rows 3 to 5 in a second, row 4 of an unknown filter.
    constexpr int width = 8;
    constexpr int height = 6;
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append(char(y == 4 ? 9 : 0));
        raw.append(QByteArray(width, char(10 * y)));
    }
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    std::vector<QByteArray> parts;
    for (const int part : {0, 1}) {
        QByteArray rows = raw.mid(part * 3 * (width + 1), 3 * (width + 1));
        QByteArray compressed(512, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(rows.data());
        stream.avail_in = uInt(rows.size());
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
        stream.avail_out = uInt(compressed.size());
        ASSERT_EQ(deflate(&stream, part == 0 ? Z_FULL_FLUSH : Z_FINISH), part == 0 ? Z_OK : Z_STREAM_END);
        compressed.truncate(compressed.size() - int(stream.avail_out));
        parts.push_back(compressed);
    }
    deflateEnd(&stream);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk_of("IHDR", header) +
                           chunk_of("IDAT", parts[0]) + chunk_of("IDAT", parts[1]) + chunk_of("IEND", QByteArray());
    const olv::png_rows rows = walk(png, true);
    EXPECT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
    EXPECT_EQ(rows.problem, QStringLiteral("corrupt compressed rows"));
    // The rows of the failing block are dropped with it: row 3, inflated
    // before the bad row, is not known good.
    EXPECT_EQ(rows.rows_read, 3);
    ASSERT_FALSE(rows.image.isNull());
    EXPECT_EQ(rows.image.constScanLine(2)[0], 20);
    EXPECT_EQ(rows.image.constScanLine(3)[0], 0);
    EXPECT_TRUE(QImage::fromData(png, "PNG").isNull()) << "Qt's reader refuses it too";
}

// A picture whose compressed rows are spread over four chunks, the
// checksum of one of them broken in turn: the rows before that chunk are
// kept as they are, and every row after rows_read is 0, also those the
// broken chunk decoded.
TEST(png_rows, rows_of_a_picture_data_chunk_whose_checksum_fails_are_not_kept)
{
    constexpr int width = 64;
    constexpr int height = 48;
    const QImage picture = varied(width, height, QImage::Format_Grayscale8);
    const QByteArray written = png_of(picture);
    // Qt's file, its picture data gathered and cut into four chunks.
    QByteArray before;
    QByteArray data;
    for (int at = 8; at + 12 <= written.size();) {
        const int length = int(qFromBigEndian<quint32>(written.constData() + at));
        const QByteArray type = written.mid(at + 4, 4);
        if (type == "IDAT") {
            data += written.mid(at + 8, length);
        } else if (type != "IEND") {
            before += written.mid(at, length + 12);
        }
        at += length + 12;
    }
    ASSERT_GT(data.size(), 400);
    constexpr int pieces = 4;
    const int piece = (data.size() + pieces - 1) / pieces;
    std::vector<int> crc_at;
    QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + before;
    for (int i = 0; i < pieces; ++i) {
        const QByteArray chunk = chunk_of("IDAT", data.mid(i * piece, piece));
        crc_at.push_back(png.size() + chunk.size() - 4);
        png += chunk;
    }
    png += chunk_of("IEND", QByteArray());
    ASSERT_EQ(walk(png, true).outcome, olv::png_rows::verdict::whole);

    int last_rows = 0;
    for (int broken = 0; broken < pieces; ++broken) {
        SCOPED_TRACE(broken);
        QByteArray damaged = png;
        damaged[crc_at[broken]] = char(damaged[crc_at[broken]] ^ 0x5A);
        const olv::png_rows rows = walk(damaged, true);
        ASSERT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
        EXPECT_EQ(rows.problem, QStringLiteral("a checksum error in its picture data"));
        EXPECT_GE(rows.rows_read, last_rows);
        EXPECT_LT(rows.rows_read, height);
        last_rows = rows.rows_read;
        ASSERT_FALSE(rows.image.isNull());
        const QByteArray blank(width, '\0');
        for (int y = 0; y < height; ++y) {
            const char* line = reinterpret_cast<const char*>(rows.image.constScanLine(y));
            ASSERT_EQ(0, std::memcmp(line, y < rows.rows_read ? reinterpret_cast<const char*>(picture.constScanLine(y))
                                                              : blank.constData(),
                             width))
                << "row " << y << " of " << rows.rows_read << " read";
        }
    }
    EXPECT_GT(last_rows, 0) << "the chunks before the last one decode rows";
}

} // namespace
