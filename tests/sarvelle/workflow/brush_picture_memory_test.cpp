// A brush file whose picture is sound but finds no memory to be decoded is
// no damaged file: reading it fails for memory (std::bad_alloc, which the
// open of the photo tells as memory), so the file is neither told as damaged
// nor moved aside, while a file cut short is still damaged under the same
// limit.

#include "workflow/sv_brush_file.h"
#include "workflow/support/limited_memory.h"

#include "../../support/large_png.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSize>
#include <QTemporaryDir>

#include <new>

namespace {

TEST(brush_picture_memory, a_sound_picture_memory_cannot_hold_is_no_damage)
{
    if (!sarvelle_test::in_limited_child(64)) {
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 12000 x 9000 grey: 103 MiB decoded, a file of a few hundred KB.
    const QString sound = dir.filePath(QStringLiteral("sound.brush"));
    ASSERT_TRUE(olv_test::write_black_png(sound, 12000, 9000));
    const QString small = dir.filePath(QStringLiteral("small.brush"));
    ASSERT_TRUE(olv_test::write_black_png(small, 300, 200));
    const QString cut = dir.filePath(QStringLiteral("cut.brush"));
    {
        QFile whole(small);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() / 2));
    }

    ASSERT_TRUE(sarvelle_test::limit_memory(std::size_t(64) << 20));
    QImage picture;
    sv_brush_file::picture_damage damage;
    bool memory = false;
    sv_brush_file::picture_outcome outcome = sv_brush_file::picture_outcome::absent;
    try {
        outcome = sv_brush_file::read_picture(sound, sv_brush_file::picture_bound(QSize(12000, 9000)), picture, &damage);
    } catch (const std::bad_alloc&) {
        memory = true;
    }
    EXPECT_TRUE(memory) << "told as outcome " << int(outcome) << ": " << damage.problem.toStdString();
    EXPECT_TRUE(picture.isNull());
    EXPECT_EQ(sv_brush_file::read_picture(cut, sv_brush_file::picture_bound(QSize(300, 200)), picture, &damage),
        sv_brush_file::picture_outcome::damaged);
    EXPECT_TRUE(sarvelle_test::lift_memory_limit());
}

} // namespace
