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
    constexpr int width = 8;
    constexpr int height = 6;
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append(char(y == 4 ? 9 : 0));
        raw.append(QByteArray(width, char(10 * y)));
    }
    QByteArray compressed(int(compressBound(uLong(raw.size()))), '\0');
    uLongf length = uLongf(compressed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
                  reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size())),
        Z_OK);
    compressed.truncate(int(length));
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        const QByteArray body = QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
        return out + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
                           chunk("IEND", QByteArray());
    const olv::png_rows rows = walk(png, true);
    EXPECT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
    EXPECT_EQ(rows.problem, QStringLiteral("corrupt compressed rows"));
    EXPECT_EQ(rows.rows_read, 4);
    ASSERT_FALSE(rows.image.isNull());
    EXPECT_EQ(rows.image.constScanLine(3)[0], 30);
    EXPECT_TRUE(QImage::fromData(png, "PNG").isNull()) << "Qt's reader refuses it too";
}

} // namespace
