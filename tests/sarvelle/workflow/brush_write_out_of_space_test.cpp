// A brush file written on a nearly full disk: its picture fits, the tag
// writer's copy of it does not. Nothing is written, the folder keeps no
// staged file, the markings stay unsaved, and the failure is told as a lack
// of space with the advice to free space: in the leave's box and in the
// peer's "BrushNotSaved". Tried on a small tmpfs where this process may
// mount one, and always with a stand-in tag writer that fails while the
// file system is measured as nearly full. Under a user's disk quota with
// room for the picture but not for the tag writer's copy (statvfs shows no
// lack), the failure is told as "Disk quota exceeded" with the same advice.

#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/saved_files.h"

#include "../../support/disk_quota.h"
#include "../../support/exiftool_test_support.h"
#include "../../support/modal_dialog.h"
#include "../../support/small_tmpfs.h"
#include "../../support/tag_writer_without_room.h"
#include "../../support/test_image_files.h"

#include "olv/core/file_system_room.h"
#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace {

using sarvelle_test::make_mask;

using olv_test::room_probe;

enum class limit
{
    // A real file system filled up.
    small_file_system,
    // The stand-in tag writer, with the room measured as nearly none.
    stand_in_tag_writer,
    // A user's disk quota (the preloaded stand-in, in a child process) with
    // room for the picture but not for the real tag writer's copy of it.
    disk_quota,
};

struct space_case
{
    const char* name;
    limit kind;
};

void PrintTo(const space_case& c, std::ostream* out)
{
    *out << c.name;
}

const space_case space_cases[] = {
    {"small_file_system", limit::small_file_system},
    {"stand_in_tag_writer", limit::stand_in_tag_writer},
    {"disk_quota", limit::disk_quota},
};

constexpr qint64 block = 4096;

qint64 whole_blocks(qint64 bytes)
{
    return (bytes + block - 1) / block * block;
}


class brush_write_out_of_space : public sarvelle_test::workflow_fixture,
                                 public ::testing::WithParamInterface<std::tuple<space_case, bool>>
{
protected:
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        MainWindow::remembered_photo_size = QSize();
        window->file_growth_pause = [] {};
        window->cb_auto_save->setChecked(false);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        photos_ = file_path(QStringLiteral("photos"));
        p_ = photos_ + QStringLiteral("/p.png");
        q_ = photos_ + QStringLiteral("/q.png");
        brush_ = photos_ + QStringLiteral("/p.brush");
    }
    void TearDown() override
    {
        olv::global_bool::erase("in_remote_mode");
        MainWindow::remembered_photo_size = QSize();
        olv_test::reset_worker();
    }

    // p and q in the photo folder, p open with markings drawn.
    void open_p_with_markings()
    {
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(120, 90), p_));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(120, 90), q_));
        load_photo_file(p_);
        ASSERT_EQ(window->photo_file.path, p_);
        draw_markings();
    }

    void draw_markings()
    {
        // A pattern that does not pack into nothing, so the picture takes
        // some blocks of its own.
        window->image_mask_brush =
            make_mask(120, 90, [](int x, int y) { return static_cast<unsigned char>((x * 37 + y * y * 11) % 251); });
        window->brush_markings_changed = true;
    }

    // The size of the whole brush file, from one write of it, removed
    // again; the markings are drawn anew.
    void measure_brush_file(qint64& brush_size)
    {
        MainWindow& w = *window;
        w.save_brush(false, QString(), true);
        ASSERT_TRUE(QFileInfo(brush_).isFile()) << "the brush file fits on the empty file system";
        brush_size = QFileInfo(brush_).size();
        RecordProperty("brush_file_bytes", static_cast<int>(brush_size));
        ASSERT_TRUE(QFile::remove(brush_));
        draw_markings();
    }

    // Fills the small file system up to the blocks the whole brush file
    // takes: its picture fits, the tag writer's copy of it beside it does
    // not.
    void fill_up_to_one_brush_file(const olv_test::small_tmpfs& disk)
    {
        qint64 brush_size = 0;
        measure_brush_file(brush_size);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(disk.fill_leaving(photos_ + QStringLiteral("/filler"), whole_blocks(brush_size)));
        ASSERT_EQ(olv::file_system_room(photos_), whole_blocks(brush_size));
    }

    // Gives the photo folder a quota with room for one file a byte smaller
    // than the whole brush file: its picture fits, the tag writer's copy of
    // it does not.
    void quota_up_to_one_brush_file()
    {
        qint64 brush_size = 0;
        measure_brush_file(brush_size);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(olv_test::set_disk_quota(photos_, olv_test::bytes_in_folder(photos_) + brush_size - 1));
    }

    QString photos_;
    QString p_;
    QString q_;
    QString brush_;
};

TEST_P(brush_write_out_of_space, the_tag_writers_step_is_told_as_a_lack_of_space_with_the_advice_to_free_space)
{
    const space_case& c = std::get<0>(GetParam());
    const bool remote = std::get<1>(GetParam());
    MainWindow& w = *window;

    if (c.kind == limit::disk_quota && !olv_test::under_disk_quota()) {
        olv_test::run_this_test_under_disk_quota();
        return;
    }

    std::unique_ptr<olv_test::small_tmpfs> disk;
    std::unique_ptr<room_probe> probe;
    olv_test::scoped_env env;
    if (c.kind == limit::small_file_system) {
        disk = std::make_unique<olv_test::small_tmpfs>(photos_, 512 * 1024);
        if (!disk->mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(disk->error())
                         << "); the stand-in row tells the same failure";
        }
        open_p_with_markings();
        ASSERT_FALSE(HasFailure());
        fill_up_to_one_brush_file(*disk);
        ASSERT_FALSE(HasFailure());
    } else if (c.kind == limit::disk_quota) {
        open_p_with_markings();
        ASSERT_FALSE(HasFailure());
        quota_up_to_one_brush_file();
        ASSERT_FALSE(HasFailure());
    } else {
        // The tag writer reports the file as not updated; the file system
        // has one block of room left.
        ASSERT_TRUE(olv_test::use_tag_writer_that_updates_nothing(env, file_path(QStringLiteral("reply.txt"))));
        open_p_with_markings();
        ASSERT_FALSE(HasFailure());
        probe = std::make_unique<room_probe>(block);
    }
    const QStringList before = sarvelle_test::entries(photos_);
    const QString lack_of_space = c.kind == limit::disk_quota ? QStringLiteral("Disk quota exceeded")
                                                              : QStringLiteral("No space left on device");

    QString text;
    if (remote) {
        // The peer's SaveBrush.
        sarvelle_test::action_done_peer peer;
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
        w.ipc_save_brush(QVariantMap());
        const QVariantMap notice = peer.wait_for(QStringLiteral("BrushNotSaved"), 60000);
        ASSERT_FALSE(notice.isEmpty()) << "no BrushNotSaved came";
        EXPECT_EQ(notice.value(QStringLiteral("BrushPath")).toString(), brush_);
        text = notice.value(QStringLiteral("Message")).toString();
        EXPECT_TRUE(text.contains(QStringLiteral("Free space on the disk"))) << text.toStdString();
    } else {
        // A step to q; the person stays.
        olv_test::modal_dialog_driver stay(olv_test::click_button_text(QStringLiteral("Stay on This Photo")), 60000);
        sarvelle_test::ensure_photo_cell(w);
        w.button_photo_next->click();
        ASSERT_TRUE(olv_test::process_events_until(
            [&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 60000));
        ASSERT_TRUE(stay.acted()) << "no box said the markings are not saved";
        EXPECT_EQ(stay.title(), QStringLiteral("The markings of p.png are not saved"));
        text = stay.text();
        EXPECT_TRUE(text.contains(QStringLiteral("free space on the disk"))) << text.toStdString();
        EXPECT_EQ(w.photo_file.path, p_);
    }
    EXPECT_TRUE(text.contains(QFileInfo(brush_).absoluteFilePath())) << text.toStdString();
    EXPECT_TRUE(text.contains(lack_of_space)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("not completed"))) << text.toStdString();

    // Nothing written, nothing left behind, the markings still to be saved.
    EXPECT_FALSE(QFileInfo::exists(brush_));
    EXPECT_EQ(sarvelle_test::entries(photos_), before);
    EXPECT_TRUE(w.brush_markings_changed);
}

std::string case_name(const testing::TestParamInfo<std::tuple<space_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_remote_save" : "_step");
}

INSTANTIATE_TEST_SUITE_P(disks, brush_write_out_of_space,
    testing::Combine(testing::ValuesIn(space_cases), testing::Bool()), case_name);

} // namespace
