// A background picture that its reader takes only in part (a JPEG cut short)
// is used as far as it could be read and told like a damaged photo: a box
// with a person there, once per picture file (not again when it is loaded or
// stepped to again, nor at a later start; a file written anew is told
// again); in remote mode a log line and a "BackgroundDamaged" notice at each
// read, which leaves the box for when a person loads it. An unattended run
// saves no output composed over it and names the photos it left out.

#include "support/workflow_fixture.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/damaged_photo.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "workflow/sv_tell.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>

#include <memory>

namespace {

using sarvelle_test::write_bytes;

using sarvelle_test::box_watch;

class damaged_background : public sarvelle_test::save_folders_fixture
{
protected:
    damaged_background() { olv::image_freeimage::init(); }
    ~damaged_background() override { olv::global_bool::erase("in_remote_mode"); }

    QString write_png(const QString& name, int w, int h)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path)) << path.toStdString();
        return path;
    }

    // A 200 x 160 JPEG of noise cut after a share of its bytes (1 / divisor).
    QString write_cut_jpeg(const QString& name, int divisor = 3)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(write_bytes(path,
            sarvelle_test::cut_file_bytes(sarvelle_test::noise_image(200, 160, 99), "JPEG", divisor)));
        return path;
    }

    // The boxes that loading path as background brings (standard output
    // swallowed).
    QStringList boxes_of_loading(const QString& path)
    {
        box_watch boxes;
        testing::internal::CaptureStdout();
        window->load_background(path, false, false);
        testing::internal::GetCapturedStdout();
        QStringList seen;
        for (int i = 0; i < boxes.titles.size(); ++i) {
            seen << boxes.titles.at(i) + " | " + boxes.texts.at(i);
        }
        return seen;
    }
};

TEST_F(damaged_background, a_cut_picture_is_used_and_told_once_per_picture_file)
{
    const QString a = write_png("a.png", 60, 40);
    const QString cut = write_cut_jpeg("cut.jpg");
    const QString cut_told = "Warning: cut.jpg is damaged | The background picture " +
                             QFileInfo(cut).absoluteFilePath() +
                             " is damaged or incomplete (Premature end of JPEG file).\nIt is used as far as it "
                             "could be read: check the picture before you save a cut-out over it.";

    EXPECT_EQ(boxes_of_loading(a), QStringList());
    EXPECT_TRUE(window->background_damage.isEmpty());

    EXPECT_EQ(boxes_of_loading(cut), QStringList{cut_told});
    // Used as far as it was read, and named as the background.
    EXPECT_EQ(window->le_background->text(), cut);
    EXPECT_EQ(window->settings.value("settings_file_last_background").toString(), cut);
    EXPECT_EQ(window->image_background_original.width(), 200);
    EXPECT_EQ(window->image_background_original.height(), 160);
    EXPECT_EQ(window->background_damage, "Premature end of JPEG file");

    // Loading it again, by name or with the arrows, tells nothing more.
    EXPECT_EQ(boxes_of_loading(a), QStringList());
    EXPECT_TRUE(window->background_damage.isEmpty());
    EXPECT_EQ(boxes_of_loading(cut), QStringList());
    EXPECT_FALSE(window->background_damage.isEmpty());
    {
        box_watch boxes;
        ASSERT_TRUE(window->background_next());
        ASSERT_EQ(window->le_background->text(), a);
        ASSERT_TRUE(window->background_next());
        EXPECT_EQ(window->le_background->text(), cut);
        EXPECT_EQ(boxes.titles, QStringList());
    }

    {
        // A later start opens it again without a box.
        SCOPED_TRACE("a later start");
        window.reset();
        box_watch boxes;
        window = std::make_unique<MainWindow>();
        window->ml_integration.stop();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->startup_view_restored; }, 60000));
        EXPECT_EQ(window->le_background->text(), cut);
        EXPECT_EQ(window->image_background_original.width(), 200);
        EXPECT_FALSE(window->background_damage.isEmpty());
        EXPECT_EQ(boxes.titles, QStringList());
    }

    // The file written anew (cut elsewhere) is another picture: told again.
    write_cut_jpeg("cut.jpg", 2);
    EXPECT_EQ(boxes_of_loading(a), QStringList());
    EXPECT_EQ(boxes_of_loading(cut), QStringList{cut_told});
}

TEST_F(damaged_background, in_remote_mode_each_read_is_a_log_line_and_a_notice_until_a_person_sees_the_box)
{
    const QString a = write_png("a.png", 60, 40);
    const QString cut = write_cut_jpeg("cut.jpg");
    olv::global_bool::set("in_remote_mode", true);
    sarvelle_test::action_done_peer peer;
    ASSERT_TRUE(peer.connect(window->ipc_server));
    const QString logged = "Warning: cut.jpg is damaged: The background picture " + QFileInfo(cut).absoluteFilePath() +
                           " is damaged or incomplete (Premature end of JPEG file).";
    const auto damaged_notices = [&] {
        int n = 0;
        for (const QVariantMap& notice : peer.notices) {
            if (notice.value("Name").toString() == "BackgroundDamaged") {
                EXPECT_EQ(notice.value("Path").toString(), cut);
                EXPECT_TRUE(notice.value("Message").toString().contains("Premature end of JPEG file"));
                ++n;
            }
        }
        return n;
    };

    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(testing::Message() << "read " << read);
        const olv_test::message_recorder log;
        EXPECT_EQ(boxes_of_loading(cut), QStringList());
        EXPECT_EQ(window->le_background->text(), cut);
        EXPECT_EQ(log.count(logged), 1) << log.all().join('\n').toStdString();
        ASSERT_TRUE(peer.settle());
        EXPECT_EQ(damaged_notices(), read);
        EXPECT_EQ(boxes_of_loading(a), QStringList());
    }

    // A person loading it afterwards sees the box.
    olv::global_bool::erase("in_remote_mode");
    const QStringList boxes = boxes_of_loading(cut);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front().startsWith("Warning: cut.jpg is damaged | ")) << boxes.front().toStdString();
}

// A save inside an unattended run: over the image type no output is written
// while the background picture is damaged, and the photo is named among
// those the run left out; a whole picture, or a plain type that does not use
// the damaged picture, is saved. A person's own save writes it.
TEST_F(damaged_background, an_unattended_run_saves_no_output_over_a_damaged_picture)
{
    struct row
    {
        const char* name;
        bool cut;
        std::uint8_t type;
        bool unattended;
        bool saved;
    };
    const std::vector<row> rows{
        {"damaged picture, image type, run", true, 3, true, false},
        {"whole picture, image type, run", false, 3, true, true},
        {"damaged picture, white, run", true, 1, true, true},
        {"damaged picture, image type, person", true, 3, false, true},
    };
    window->settings.setValue("settings_format_png", true);
    window->settings.setValue("settings_format_jpeg", false);
    const QString photo = photos + "p.png";
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_PNG));
    load_photo_file(photo);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QString background =
            r.cut ? write_cut_jpeg("cut.jpg") : write_png("whole.png", 60, 40);
        boxes_of_loading(background);
        window->graphics_view->background_type = r.type;
        window->set_output_filename();

        std::unique_ptr<sv_unattended_run> run;
        if (r.unattended) {
            run = std::make_unique<sv_unattended_run>(*window, true);
        }
        window->run_account.left_out.clear();
        sarvelle_test::box_watch boxes;
        testing::internal::CaptureStdout();
        const bool saved = window->save(QString());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(saved, r.saved);
        EXPECT_EQ(sarvelle_test::entries(out).size(), r.saved ? 1 : 0) << sarvelle_test::entries(out).join(' ').toStdString();
        EXPECT_EQ(window->run_account.left_out,
            r.saved ? QStringList() : QStringList{"p.png (damaged background cut.jpg: Premature end of JPEG file)"});
        EXPECT_EQ(boxes.titles, QStringList()) << "a run opens no box";
    }
}

} // namespace
