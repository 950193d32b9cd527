// A brush file whose chunk layout is whole but whose picture does not decode
// whole (a chunk of rows that fails its checksum, compressed rows that are
// corrupt): the photo opens with the markings of the rows that decoded before
// the damage and no markings after them, the user is told once (a box, or in
// remote mode a log line and the "BrushDamaged" notice), opening the photo
// leaves the file as it is, and the first save keeps it as "p.brush.damaged"
// and writes a new one that holds the rows read and the change.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/saved_files.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/image/png_rows.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <functional>
#include <vector>

namespace {

using sarvelle_test::mask_image;

constexpr int width = 40;
constexpr int height = 30;
// Rows per chunk of picture data: the stream is flushed at each chunk's end,
// so a chunk's damage reaches no row of the chunks before it.
constexpr int rows_per_chunk = 10;

// The markings of row y, column x: a subject on the right, a marked-out
// corner; the AI mask of a packed file.
unsigned char marking(int x, int y)
{
    return static_cast<unsigned char>(x < 20 ? 0 : (y < 5 ? 255 : 200));
}

unsigned char ai_value(int x, int)
{
    return static_cast<unsigned char>(x < 10 ? 30 : 220);
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
        crc.data());
    return out + crc;
}

// The chunks of a PNG other than its header, picture data and end, as they
// stand (the tags a brush file keeps).
QByteArray other_chunks(const QByteArray& png)
{
    QByteArray kept;
    for (int at = 8; at + 12 <= png.size();) {
        const int length = int(qFromBigEndian<quint32>(png.constData() + at));
        const QByteArray type = png.mid(at + 4, 4);
        if (type != "IHDR" && type != "IDAT" && type != "IEND") {
            kept += png.mid(at, 12 + length);
        }
        at += 12 + length;
    }
    return kept;
}

// A brush PNG with the tags of tags_from: grey markings, or RGB with the
// markings in red and the AI mask in green; each chunk of picture data holds
// rows_per_chunk rows. offsets gets where each picture-data chunk starts.
QByteArray brush_png(bool packed, const QByteArray& tags_from, std::vector<int>& offsets)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;
    header[9] = packed ? 2 : 0;
    QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + other_chunks(tags_from);

    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
    const int channels = packed ? 3 : 1;
    for (int first = 0; first < height; first += rows_per_chunk) {
        QByteArray raw;
        for (int y = first; y < first + rows_per_chunk; ++y) {
            raw.append('\0'); // no filter
            for (int x = 0; x < width; ++x) {
                raw.append(char(marking(x, y)));
                if (packed) {
                    raw.append(char(ai_value(x, y)));
                    raw.append('\0');
                }
            }
        }
        EXPECT_EQ(raw.size(), rows_per_chunk * (1 + width * channels));
        QByteArray compressed(raw.size() + 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(raw.data());
        stream.avail_in = uInt(raw.size());
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
        stream.avail_out = uInt(compressed.size());
        const bool last = first + rows_per_chunk >= height;
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
        compressed.truncate(compressed.size() - int(stream.avail_out));
        offsets.push_back(png.size());
        png += chunk("IDAT", compressed);
    }
    deflateEnd(&stream);
    return png + chunk("IEND", QByteArray());
}

// Sets the checksum of the chunk at offset to what its bytes give.
void fix_checksum(QByteArray& png, int offset)
{
    const int length = int(qFromBigEndian<quint32>(png.constData() + offset));
    const auto* body = reinterpret_cast<const Bytef*>(png.constData() + offset + 4);
    qToBigEndian<quint32>(quint32(crc32(0, body, uInt(length + 4))), png.data() + offset + 8 + length);
}

enum class damage
{
    checksum, // a byte of the second chunk of rows changed, its checksum not
    stream,   // the second chunk's first block is of a type that does not exist
};

struct rows_case
{
    const char* name;
    bool packed;
    damage kind;
    const char* problem;
};

const rows_case rows_cases[] = {
    {"grey_checksum", false, damage::checksum, "a checksum error in its picture data"},
    {"grey_corrupt_stream", false, damage::stream, "corrupt compressed rows"},
    {"packed_checksum", true, damage::checksum, "a checksum error in its picture data"},
    {"packed_corrupt_stream", true, damage::stream, "corrupt compressed rows"},
};

class damaged_brush_rows : public sarvelle_test::workflow_fixture,
                           public ::testing::WithParamInterface<std::tuple<rows_case, bool>>
{
protected:
    damaged_brush_rows() { olv::image_freeimage::init(); }
    ~damaged_brush_rows() override
    {
        olv::global_bool::erase("in_remote_mode");
        olv_test::reset_worker();
    }
};

TEST_P(damaged_brush_rows, are_told_kept_as_far_as_read_and_moved_aside_on_the_first_change)
{
    const rows_case& c = std::get<0>(GetParam());
    const bool remote = std::get<1>(GetParam());
    MainWindow& w = *window;
    const QString photo = file_path(QStringLiteral("p.png"));
    const QString brush = file_path(QStringLiteral("p.brush"));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(width, height), photo));

    // The window writes the photo's brush file with its settings; its
    // picture is then replaced by one whose rows come in chunks.
    load_photo_file(photo);
    ASSERT_EQ(w.photo_file.path, photo);
    w.image_mask_brush = sarvelle_test::make_mask(width, height, marking);
    if (c.packed) {
        w.image_mask_ai = sarvelle_test::make_mask(width, height, ai_value);
    }
    w.brush_markings_changed = true;
    w.save_brush(false, QString(), true);
    ASSERT_TRUE(sv_brush_file::holds_settings_packet(brush));
    std::vector<int> offsets;
    QByteArray bytes = brush_png(c.packed, olv_test::read_all(brush), offsets);
    ASSERT_EQ(offsets.size(), 3u);
    {
        // The walk reads the undamaged file whole.
        QBuffer whole(&bytes);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        EXPECT_EQ(olv::check_png_rows(whole, QSize(width, height), false).outcome, olv::png_rows::verdict::whole);
    }
    if (c.kind == damage::checksum) {
        bytes[offsets[1] + 8 + 20] = char(bytes[offsets[1] + 8 + 20] ^ 0x5A);
    } else {
        bytes[offsets[1] + 8] = char(0x07); // final block of the reserved type
        fix_checksum(bytes, offsets[1]);
    }
    ASSERT_TRUE(sarvelle_test::write_bytes(brush, bytes));
    ASSERT_TRUE(sv_brush_file::whole_png(brush)) << "the chunk layout stays whole";
    ASSERT_FALSE(sv_brush_file::picture_decodes_whole(brush, QSize(width, height)));
    EXPECT_TRUE(QImage(brush).isNull()) << "Qt's reader refuses the file";

    sarvelle_test::action_done_peer peer;
    if (remote) {
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    const olv_test::message_recorder log;
    olv_test::box_recorder boxes;
    w.buffered_images.clear();
    load_photo_file(photo);
    ASSERT_EQ(w.photo_file.path, photo);

    // The rows before the damaged chunk are the file's, the others blank.
    ASSERT_EQ(w.image_mask_brush.width, width);
    ASSERT_EQ(w.image_mask_brush.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char expected = y < rows_per_chunk ? marking(x, y) : 127;
            ASSERT_EQ(w.image_mask_brush.data[y * width + x], expected) << x << ", " << y;
            if (c.packed) {
                const unsigned char ai = y < rows_per_chunk ? ai_value(x, y) : 0;
                ASSERT_EQ(w.image_mask_ai.data[y * width + x], ai) << x << ", " << y;
            }
        }
    }

    // Told once, as the photo opens.
    const QString told_text = QStringLiteral("The brush file %1 is damaged (%2): only 10 of the 30 rows of its "
                                             "markings could be read, and the rest of this photo shows no markings.\n"
                                             "The file is left as it is until this photo's markings and settings "
                                             "are next saved; then it is kept as p.brush.damaged and a new brush "
                                             "file is written.")
                                  .arg(QFileInfo(brush).absoluteFilePath(), QString::fromLatin1(c.problem));
    const auto damaged_notices = [&peer] {
        int count = 0;
        for (const QVariantMap& notice : peer.notices) {
            count += notice.value("Name").toString() == QLatin1String("BrushDamaged") ? 1 : 0;
        }
        return count;
    };
    if (remote) {
        ASSERT_TRUE(olv_test::process_events_until([&] { return damaged_notices() > 0; }, 10000));
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Warning: the brush file of p.png: ")), 1);
    } else {
        ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
        EXPECT_EQ(boxes.titles.front(), QStringLiteral("Warning: the brush file of p.png"));
        EXPECT_EQ(boxes.texts.front(), told_text);
    }

    // Opening the photo leaves the file as it is.
    EXPECT_EQ(olv_test::read_all(brush), bytes);
    EXPECT_EQ(sarvelle_test::entries(folder.path()), (QStringList{QStringLiteral("p.brush"), QStringLiteral("p.png")}));

    // A stroke, then a save: the file is kept aside and a new one holds the
    // rows read and the stroke.
    for (int x = 0; x < width; ++x) {
        w.image_mask_brush.data[25 * width + x] = 255;
    }
    w.brush_markings_changed = true;
    w.save_brush(false, QString(), true);
    EXPECT_FALSE(w.brush_markings_changed);
    EXPECT_EQ(olv_test::read_all(brush + QStringLiteral(".damaged")), bytes);
    EXPECT_EQ(sarvelle_test::entries(folder.path()),
        (QStringList{QStringLiteral("p.brush"), QStringLiteral("p.brush.damaged"), QStringLiteral("p.png")}));
    EXPECT_TRUE(sv_brush_file::whole_png(brush));
    EXPECT_TRUE(sv_brush_file::picture_decodes_whole(brush, QSize(width, height)));
    mask_image saved;
    mask_image saved_ai;
    sarvelle_test::read_brush_channels(brush, saved, saved_ai);
    ASSERT_EQ(saved.width, width);
    ASSERT_EQ(saved.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char expected = y == 25 ? 255 : y < rows_per_chunk ? marking(x, y) : 127;
            ASSERT_EQ(saved.data[y * width + x], expected) << x << ", " << y;
        }
    }
    if (c.packed) {
        ASSERT_EQ(saved_ai.width, width);
        EXPECT_EQ(saved_ai.data[3 * width + 35], ai_value(35, 3));
    }

    // Nothing more is told for this photo.
    QCoreApplication::processEvents();
    if (remote) {
        ASSERT_TRUE(peer.settle());
        EXPECT_EQ(damaged_notices(), 1);
        for (const QVariantMap& notice : peer.notices) {
            if (notice.value("Name").toString() == QLatin1String("BrushDamaged")) {
                EXPECT_EQ(notice.value("Path").toString(), photo);
                EXPECT_EQ(notice.value("BrushPath").toString(), brush);
                EXPECT_EQ(notice.value("Message").toString(), told_text);
            }
        }
    } else {
        EXPECT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<rows_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_remote" : "_interactive");
}

INSTANTIATE_TEST_SUITE_P(damage, damaged_brush_rows, testing::Combine(testing::ValuesIn(rows_cases), testing::Bool()),
    case_name);

} // namespace
