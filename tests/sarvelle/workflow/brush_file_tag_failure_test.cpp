// A brush file whose "Description" tag cannot be written: ExifTool's
// stand-in reports every file as not updated. The old brush file stays byte
// for byte, no hidden file is left beside it, the markings stay unsaved and
// the user is told once. A binary of its own: the
// ExifTool worker of this process runs the stand-in.

#include "support/workflow_fixture.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>

namespace {

using sarvelle_test::make_mask;

QStringList folder_entries(const QString& folder)
{
    // QDir leaves out dot files unless asked for them, so the Hidden flag is what lets a leftover
    // temporary file show up. Sorting by name lets callers compare the whole list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Replacing a file by renaming another over it gives the path a new inode even when the bytes are
// equal, which a comparison of content would miss. Gives 0 when stat fails.
ino_t inode_of(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

class brush_file_tag_failure : public sarvelle_test::workflow_fixture
{
protected:
    // A failed ASSERT in here ends the set-up and gtest then skips the test body, so the tests can
    // rely on the old brush file being there.
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        // Kept outside "photos", whose listing must hold p.brush and nothing else.
        const QString reply = file_path(QStringLiteral("reply.txt"));
        QFile file(reply);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("    1 files weren't updated due to errors\n");
        file.close();
        env_.set("OLV_EXIFTOOL", olv_test::stand_in_script().toUtf8());
        env_.set("OLV_FAKE_EXIFTOOL_MODE", "reply");
        env_.set("OLV_FAKE_EXIFTOOL_REPLY", QFile::encodeName(reply));
        env_.unset("OLV_FAKE_EXIFTOOL_LOG");
        env_.unset("OLV_FAKE_EXIFTOOL_GATE");

        // The photo's folder holds the photo's brush file, written with its
        // settings by the exiftool program itself.
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        brush_ = file_path(QStringLiteral("photos/p.brush"));
        QImage markings(40, 30, QImage::Format_Grayscale8);
        markings.fill(127);
        ASSERT_TRUE(olv_test::write_qimage(markings, brush_, "PNG"));
        ASSERT_TRUE(olv_test::run_exiftool(
            {QStringLiteral("-Description=0142AB656E64"), QStringLiteral("-overwrite_original"), brush_}));
        // Taken only after exiftool has written the tag, since that run changes the file's bytes
        // and may replace the file itself.
        old_bytes_ = olv_test::read_all(brush_);
        old_inode_ = inode_of(brush_);

        MainWindow& w = *window;
        load_photo(40, 30);
        set_markings(127);
        // The save gets no path of its own, so the brush file's name comes from this field:
        // photos/p.png gives photos/p.brush.
        w.le_photo->setText(file_path(QStringLiteral("photos/p.png")));
    }
    void TearDown() override { olv_test::reset_worker(); }

    void save()
    {
        // The report that save_brush prints is captured only to keep it out of the test output.
        testing::internal::CaptureStdout();
        window->save_brush(false, QString(), true);
        testing::internal::GetCapturedStdout();
    }

    // One box, however often the photo was left.
    void expect_told_once()
    {
        // Has to be an ASSERT: front() on an empty list is undefined.
        ASSERT_EQ(boxes_.titles.size(), 1) << boxes_.titles.join('\n').toStdString();
        EXPECT_EQ(boxes_.titles.front(), QStringLiteral("Warning: the brush file of p.png"));
        EXPECT_TRUE(boxes_.texts.front().contains(QStringLiteral("could not be written")));
    }

    void expect_old_file_kept()
    {
        EXPECT_EQ(olv_test::read_all(brush_), old_bytes_);
        EXPECT_EQ(inode_of(brush_), old_inode_);
        EXPECT_EQ(folder_entries(file_path(QStringLiteral("photos"))), QStringList{QStringLiteral("p.brush")});
    }

    olv_test::scoped_env env_;
    olv_test::message_recorder messages_;
    olv_test::box_recorder boxes_;
    QString brush_;
    QByteArray old_bytes_;
    ino_t old_inode_ = 0;
};

TEST_F(brush_file_tag_failure, new_markings_keep_the_old_file)
{
    // Columns 0 to 19 become 0 and columns 20 to 39 become 255. Neither is the 127 in the old
    // file, so written markings would change its bytes.
    window->image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
    window->brush_markings_changed = true;
    save();
    save();
    expect_old_file_kept();
    EXPECT_TRUE(messages_.contains(QStringLiteral("was not written")));
    EXPECT_TRUE(window->brush_markings_changed);
    expect_told_once();
}

TEST_F(brush_file_tag_failure, new_settings_keep_the_old_file)
{
    window->brush_markings_changed = false;
    window->fader_mask_blur->set_value(300.0f, false);
    save();
    // A second value, 400 after 300, so that this save also meets settings that differ from the
    // save before.
    window->fader_mask_blur->set_value(400.0f, false);
    save();
    expect_old_file_kept();
    EXPECT_TRUE(messages_.contains(QStringLiteral("was not written")));
    expect_told_once();
}

TEST_F(brush_file_tag_failure, no_file_without_its_settings)
{
    // This photo has no brush file yet, so a failed tag must leave none behind, not even an image
    // without its settings.
    window->le_photo->setText(file_path(QStringLiteral("photos/fresh.png")));
    window->brush_markings_changed = true;
    save();
    expect_old_file_kept();
    EXPECT_FALSE(QFileInfo::exists(file_path(QStringLiteral("photos/fresh.brush"))));
}

} // namespace
