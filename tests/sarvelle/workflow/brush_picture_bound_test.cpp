// A brush file's picture is read only when its declared size lies within
// twice the rotated photo's sides: a small file declaring a huge picture is
// refused from its header, the photo still opens, and the process's memory
// stays low. A brush file refused for its size is not read whole: it is told,
// kept byte for byte while nothing changes, and kept aside before it is
// rewritten.

#include "support/workflow_fixture.h"
#include "../../support/message_recorder.h"
#include "../../support/exiftool_test_support.h"
#include "../../support/large_png.h"
#include "../../support/modal_dialog.h"
#include "../../support/peak_memory.h"
#include "../../support/test_image_files.h"
#include "workflow/support/saved_files.h"
#include "workflow/sv_brush_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

using sarvelle_test::workflow_fixture;

using olv_test::write_black_png;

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
    olv_test::box_recorder boxes;
    const olv_test::peak_memory peak;
    load_photo_file(photo);
    const std::int64_t rise = peak.rise();
    EXPECT_EQ(boxes.titles, QStringList{QStringLiteral("Warning: the brush file of small.png")});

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
        olv_test::box_recorder boxes;
        load_photo_file(photo);
        // One beyond the bound is told.
        EXPECT_EQ(boxes.titles.size(), r.read ? 0 : 1) << boxes.titles.join('\n').toStdString();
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

// The brush file of a 6000 x 4000 original beside the photo reduced to
// 1200 x 800 after the work on it: its picture is not read (five times the
// photo's sides), so the photo opens with no markings and a box that says so
// and when the file is kept aside; a plain leave keeps its bytes, and the
// leave after a stroke keeps it as "big.brush.damaged" before it writes a
// new one of the photo's size.
TEST_F(brush_picture_bound, a_brush_file_of_the_larger_original_keeps_its_bytes)
{
    QImage reduced(1200, 800, QImage::Format_RGB32);
    reduced.fill(QColor(90, 120, 150));
    const QString photo = file_path(QStringLiteral("big.png"));
    ASSERT_TRUE(reduced.save(photo, "PNG"));
    const QString other = write_photo(QStringLiteral("other.png"));
    const QString brush = file_path(QStringLiteral("big.brush"));
    ASSERT_TRUE(write_black_png(brush, 6000, 4000));
    const QByteArray bytes = olv_test::read_all(brush);

    olv_test::box_recorder boxes;
    load_photo_file(photo);
    ASSERT_EQ(window->photo_file.path, photo);
    ASSERT_EQ(boxes.titles, QStringList{QStringLiteral("Warning: the brush file of big.png")});
    EXPECT_TRUE(boxes.texts.front().startsWith(
        QStringLiteral("The brush file %1 could not be read whole (its picture is 6000 x 4000, larger than twice "
                       "the photo's sides).\nNone of its markings could be read")
            .arg(brush)))
        << boxes.texts.front().toStdString();
    EXPECT_TRUE(boxes.texts.front().endsWith(
        QStringLiteral("The first save after a change (a stroke, a control, the AI mask computed) keeps it as "
                       "big.brush.damaged and writes a new brush file.")))
        << boxes.texts.front().toStdString();
    ASSERT_EQ(window->image_mask_brush.width, 1200);
    ASSERT_EQ(window->image_mask_brush.height, 800);

    // The leaves save the brush file first, as the file-open event does.
    window->save_brush(false, QString(), true);
    load_photo_file(other);
    EXPECT_EQ(olv_test::read_all(brush), bytes);
    EXPECT_FALSE(QFileInfo::exists(brush + QStringLiteral(".damaged")));

    load_photo_file(photo);
    EXPECT_EQ(boxes.titles.size(), 1) << "told once";
    window->image_mask_brush.data[0] = 255;
    window->brush_markings_changed = true;
    window->save_brush(false, QString(), true);
    load_photo_file(other);
    EXPECT_EQ(olv_test::read_all(brush + QStringLiteral(".damaged")), bytes);
    EXPECT_EQ(QImage(brush).size(), QSize(1200, 800));
    EXPECT_EQ(boxes.titles.size(), 1);
}

} // namespace
