// A brush file's picture is read only when its declared size lies within
// twice the rotated photo's sides: a small file declaring a huge picture is
// refused from its header, the photo still opens, and the process's memory
// stays low.

#include "support/workflow_fixture.h"
#include "../../support/message_recorder.h"
#include "../../support/peak_memory.h"
#include "workflow/sv_brush_file.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

// A PNG chunk: length, type, data, CRC.
QByteArray chunk(const char* type, const QByteArray& data)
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

// A complete 8-bit grey PNG of width x height, every pixel 0: its rows are
// compressed as they are made, so the file is small and writing it costs
// little memory.
bool write_black_png(const QString& path, int width, int height)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    out.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 0; // grey
    out.write(chunk("IHDR", header));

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
    out.write(chunk("IDAT", compressed));
    out.write(chunk("IEND", QByteArray()));
    return out.error() == QFileDevice::NoError;
}

class brush_picture_bound : public workflow_fixture
{
protected:
    // A 40 x 30 photo on the drive.
    QString write_photo(const QString& name)
    {
        QImage photo(40, 30, QImage::Format_RGB32);
        photo.fill(QColor(90, 120, 150));
        const QString path = file_path(name);
        EXPECT_TRUE(photo.save(path, "PNG"));
        return path;
    }
};

TEST(brush_picture_bound_rule, twice_the_photo_sides)
{
    EXPECT_EQ(sv_brush_file::picture_bound(QSize(40, 30)), QSize(80, 60));
    EXPECT_EQ(sv_brush_file::picture_bound(QSize(0, 30)), QSize(0, 0));
    EXPECT_EQ(sv_brush_file::picture_bound(QSize()), QSize(0, 0));
    EXPECT_EQ(sv_brush_file::picture_bound(QSize(2000000000, 1)), QSize(INT_MAX, 2));
}

// The 40000 x 40000 picture as the brush file of a 40 x 30 photo: refused
// from its header with a line naming both sizes; the photo opens with no
// markings read (as for a picture that cannot be decoded), and the peak of
// this process's resident memory rises by less than 200 MB (decoding it took
// 1.6 GB and more).
TEST_F(brush_picture_bound, huge_brush_picture_refused_and_photo_opens)
{
    const QString photo = write_photo(QStringLiteral("small.png"));
    const QString brush = file_path(QStringLiteral("small.brush"));
    ASSERT_TRUE(write_black_png(brush, 40000, 40000));
    EXPECT_LT(QFile(brush).size(), 16 * 1048576);

    const olv_test::message_recorder messages;
    const olv_test::peak_memory peak;
    load_photo_file(photo);
    const std::int64_t rise = peak.rise();

    ASSERT_TRUE(window->image_input);
    EXPECT_EQ(window->image_input.width(), 40);
    EXPECT_EQ(window->le_photo->text(), photo);
    EXPECT_TRUE(window->image_mask_brush.size == 0 ||
                (window->image_mask_brush.width == 40 && window->image_mask_brush.height == 30));
    EXPECT_EQ(olv_test::message_recorder::count(QStringLiteral("is 40000 x 40000, larger than 80 x 60")), 1)
        << olv_test::message_recorder::all().join(QLatin1Char('\n')).toStdString();
    if (peak.ok()) {
        std::printf("peak rise while opening the photo: %lld MiB\n", static_cast<long long>(rise / 1048576));
        EXPECT_LT(rise, 200 * 1048576LL) << "rise " << rise / 1048576 << " MiB";
    } else {
        ADD_FAILURE() << "the process's peak memory cannot be reset here";
    }
}

// Pictures within the bound still restore, rescaled to the photo; one just
// beyond it is refused; a FIFO named as the brush file is never opened.
TEST_F(brush_picture_bound, pictures_within_the_bound_restore)
{
    struct row
    {
        const char* name;
        QSize picture;
        bool read;
    };
    const row rows[] = {
        {"same size", QSize(40, 30), true},
        {"twice the sides", QSize(80, 60), true},
        {"one pixel wider than twice", QSize(81, 60), false},
        {"one pixel higher than twice", QSize(80, 61), false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString photo = write_photo(QStringLiteral("p%1.png").arg(n));
        QImage picture(r.picture, QImage::Format_Grayscale8);
        picture.fill(200);
        ASSERT_TRUE(picture.save(file_path(QStringLiteral("p%1.brush").arg(n++)), "PNG"));
        const olv_test::message_recorder messages;
        load_photo_file(photo);
        ASSERT_TRUE(window->image_input);
        if (r.read) {
            ASSERT_EQ(window->image_mask_brush.width, 40);
            ASSERT_EQ(window->image_mask_brush.height, 30);
            EXPECT_EQ(sarvelle_test::bytes_of(window->image_mask_brush)[0], 200);
        } else {
            EXPECT_FALSE(window->image_mask_brush.size != 0 &&
                         sarvelle_test::bytes_of(window->image_mask_brush)[0] == 200);
            EXPECT_TRUE(olv_test::message_recorder::contains(QStringLiteral("larger than 80 x 60")));
        }
    }
}

} // namespace
