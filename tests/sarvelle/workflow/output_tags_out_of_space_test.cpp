// An output saved again on a nearly full disk: its picture fits, the tag
// writer's copy of it (the picture and the photo's tags) does not. The save
// fails as a whole: the output saved before stays byte for byte with its
// tags, no staged file is left, no "ImageSaved" comes, and the failure
// names the lack of space with the advice to free space, in the person's
// box (after Ctrl+S) and in the companion's "SaveFailed" (after its
// SaveBeforeFolderChange). Tried on a small tmpfs where this process may
// mount one, and always with a stand-in tag writer that reports the file as
// not updated while the disk is measured as nearly full. A user's disk
// quota with room for the new picture but not for the tag writer's copy
// (statvfs shows no lack) keeps the earlier output the same way and is told
// as "Disk quota exceeded", also where the file system learns of the quota
// only as the written blocks go out (fsync, close). An output that is a
// link into a full disk elsewhere is told with the folder it leads to, where
// the room lacks, not the export folder. An output beyond the file-size limit (ulimit
// -f), in its picture or in the tag writer's copy, keeps the earlier one
// the same way and is told as too large.

#include "support/workflow_fixture.h"
#include "workflow/support/output_files.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/disk_quota.h"
#include "../../support/file_size_cap.h"
#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/small_tmpfs.h"
#include "../../support/tag_writer_without_room.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;

enum class limit
{
    // A real file system filled up: the picture fits, the tag writer's copy
    // beside it does not.
    small_file_system,
    // The stand-in tag writer, with the room measured as nearly none.
    stand_in_tag_writer,
    // A user's disk quota (the preloaded stand-in, in a child process) with
    // room for the new picture but not for the real tag writer's copy of
    // it; the file system has room to spare.
    disk_quota,
    // The same quota on a file system that cannot allocate ahead (NFS before
    // version 4.2, FUSE): every write succeeds, and the quota refuses the
    // blocks only as they are written back (fsync, close).
    disk_quota_at_write_back,
    // The output is a symbolic link to a file in another folder, on a disk
    // that is full (the stand-in, failing writes there with ENOSPC), while
    // the export folder's disk has room: the lack is told at that folder.
    full_disk_behind_a_link,
    // The same disk without room even for the new picture.
    full_disk_behind_a_link_before_the_tags,
    // A file-size limit of the process below the output's size: the picture
    // itself meets it.
    file_size_limit,
    // A file-size limit just below the output with its tags: the picture
    // fits, the tag writer's copy of it does not.
    tag_copy_file_size_limit,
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
    {"disk_quota_at_write_back", limit::disk_quota_at_write_back},
    {"full_disk_behind_a_link", limit::full_disk_behind_a_link},
    {"full_disk_behind_a_link_before_the_tags", limit::full_disk_behind_a_link_before_the_tags},
    {"file_size_limit", limit::file_size_limit},
    {"tag_copy_file_size_limit", limit::tag_copy_file_size_limit},
};

constexpr qint64 block = 4096;

qint64 whole_blocks(qint64 bytes)
{
    return (bytes + block - 1) / block * block;
}

class output_tags_out_of_space : public sarvelle_test::save_folders_fixture,
                                 public ::testing::WithParamInterface<std::tuple<space_case, bool>>
{
protected:
    void SetUp() override
    {
        olv_test::reset_worker();
        window->cb_auto_save->setChecked(false);
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_tiff", false);
        window->settings.setValue("settings_format_jpeg", false);
        window->settings.setValue("settings_format_bmp", false);
        photo_ = photos + QStringLiteral("p.png");
        output_ = out + QStringLiteral("p_sv_transparent_background.png");
    }
    void TearDown() override
    {
        peer_.reset();
        olv::global_bool::erase("in_remote_mode");
        olv_test::reset_worker();
    }

    // The photo with its author's tag, open with markings that keep all of
    // it.
    void open_photo()
    {
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(160, 120), photo_, FIF_PNG));
        ASSERT_TRUE(olv_test::run_exiftool({"-overwrite_original", "-Artist=Ann Example", photo_}));
        load_photo_file(photo_);
        ASSERT_TRUE(static_cast<bool>(window->image_input_rotated));
    }

    // A first save: the output, complete with its tags.
    void save_once()
    {
        testing::internal::CaptureStdout();
        window->save_single(false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(QFileInfo(output_).isFile()) << "the first output fits on the empty file system";
        const QString tags = sarvelle_test::exiftool_text(output_, {"Artist"});
        ASSERT_TRUE(tags.contains(QRegularExpression("Artist\\s*: Ann Example"))) << tags.toStdString();
    }

    // The window in remote mode with a companion connected that records
    // every "ActionDone" notice.
    void connect_companion()
    {
        const QString name = olv_test::free_ipc_server_name();
        ASSERT_FALSE(name.isEmpty());
        testing::internal::CaptureStdout();
        window->enable_remote_mode(name);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(window->start_remote_queue());
        peer_ = std::make_unique<olv::ipc_v2_client>();
        peer_->register_void_command("ActionDone", [this](QVariantMap arguments) { notices_.push_back(arguments); });
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer_, name, window->ipc_server));
    }

    // The notices of that name so far.
    std::vector<QVariantMap> notices_named(const QString& name) const
    {
        std::vector<QVariantMap> found;
        for (const QVariantMap& notice : notices_) {
            if (notice.value(QStringLiteral("Name")).toString() == name) {
                found.push_back(notice);
            }
        }
        return found;
    }

    QString photo_;
    QString output_;
    std::unique_ptr<olv::ipc_v2_client> peer_;
    std::vector<QVariantMap> notices_;
};

TEST_P(output_tags_out_of_space, keeps_the_earlier_output_and_tells_the_lack_of_space)
{
    const space_case& c = std::get<0>(GetParam());
    const bool remote = std::get<1>(GetParam());
    MainWindow& w = *window;
    QString mount_point = out;
    mount_point.chop(1);
    const bool quota = c.kind == limit::disk_quota || c.kind == limit::disk_quota_at_write_back;
    const bool behind_link =
        c.kind == limit::full_disk_behind_a_link || c.kind == limit::full_disk_behind_a_link_before_the_tags;
    if ((quota || behind_link) && !olv_test::under_disk_quota()) {
        olv_test::run_this_test_under_disk_quota();
        return;
    }

    std::unique_ptr<olv_test::small_tmpfs> disk;
    std::unique_ptr<olv_test::room_probe> probe;
    std::unique_ptr<olv_test::file_size_cap> cap;
    olv_test::scoped_env env;
    if (c.kind == limit::small_file_system) {
        disk = std::make_unique<olv_test::small_tmpfs>(mount_point, 1024 * 1024);
        if (!disk->mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(disk->error())
                         << "); the stand-in row tells the same failure";
        }
    }
    // The folder the save's files go to, where a lack of room lies.
    QString reached = out;
    if (behind_link) {
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("full")));
        reached = QFileInfo(file_path(QStringLiteral("full"))).canonicalFilePath() + QLatin1Char('/');
        QFile kept(reached + QStringLiteral("kept.png"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.close();
        ASSERT_TRUE(QFile::link(kept.fileName(), output_));
    }
    open_photo();
    ASSERT_FALSE(HasFailure());
    save_once();
    ASSERT_FALSE(HasFailure());
    if (behind_link) {
        ASSERT_TRUE(QFileInfo(output_).isSymLink()) << "the first save wrote through the link";
    }
    const QByteArray earlier = read_bytes(output_);
    RecordProperty("output_bytes", earlier.size());
    if (c.kind == limit::small_file_system) {
        // The room the output takes: the new picture fits (it is smaller
        // than the output with its tags), the tag writer's copy of it
        // beside it does not.
        ASSERT_GT(earlier.size(), 3 * block) << "the output takes several blocks";
        ASSERT_TRUE(disk->fill_leaving(out + QStringLiteral("filler"), whole_blocks(earlier.size())));
    } else if (c.kind == limit::stand_in_tag_writer) {
        ASSERT_TRUE(olv_test::use_tag_writer_that_updates_nothing(env, file_path(QStringLiteral("reply.txt"))));
        probe = std::make_unique<olv_test::room_probe>(block);
    } else if (quota || behind_link) {
        // Room for one more file a byte smaller than the output: the new
        // picture, without the photo's tags (or no room at all).
        const qint64 room = c.kind == limit::full_disk_behind_a_link_before_the_tags ? 0 : earlier.size() - 1;
        ASSERT_TRUE(olv_test::set_disk_quota(reached, olv_test::bytes_in_folder(reached) + room,
            c.kind == limit::disk_quota_at_write_back ? olv_test::quota_refused::at_write_back
                                                      : olv_test::quota_refused::at_write,
            behind_link));
    } else if (c.kind == limit::file_size_limit) {
        cap = std::make_unique<olv_test::file_size_cap>(static_cast<rlim_t>(earlier.size() / 2));
    } else {
        cap = std::make_unique<olv_test::file_size_cap>(static_cast<rlim_t>(earlier.size() - 1));
        // The tag writer starts again, under the limit.
        olv_test::reset_worker();
    }
    const QStringList before = entries(out);
    const QStringList before_reached = entries(reached);

    const QString title = QStringLiteral("Error: Saving failed at: ") + reached;
    const QString text = QStringLiteral("Can't save at:\n\"") + reached +
                         (c.kind == limit::file_size_limit || c.kind == limit::tag_copy_file_size_limit
                                 ? QStringLiteral("\"\nFile too large. The file is larger than the file-size limit "
                                                  "of this session (ulimit -f): raise the limit or save a smaller "
                                                  "output.")
                                 : QStringLiteral("\"\n") +
                                       (quota ? QStringLiteral("Disk quota exceeded")
                                                                    : QStringLiteral("No space left on device")) +
                                       QStringLiteral(". Free space on the disk or save the output elsewhere."));
    if (remote) {
        connect_companion();
        ASSERT_FALSE(HasFailure());
        w.cb_auto_save->setChecked(true);
        QPointer<olv::ipc_v2_response> answer = peer_->call_async(QStringLiteral("SaveBeforeFolderChange"), {});
        ASSERT_TRUE(answer->await(60000));
        EXPECT_EQ(answer->get_data(), QVariant(true)) << "the window saves";
        ASSERT_TRUE(olv_test::process_events_until(
            [this] { return !notices_named(QStringLiteral("SaveFailed")).empty(); }, 60000))
            << "no SaveFailed came";
        const QVariantMap notice = notices_named(QStringLiteral("SaveFailed")).front();
        EXPECT_EQ(notice.value(QStringLiteral("Path")).toString(), out);
        EXPECT_EQ(notice.value(QStringLiteral("Message")).toString(), text);
        ASSERT_TRUE(olv_test::process_events_until([&w] { return !w.save_pending && !w.is_busy_saving; }, 60000));
        EXPECT_TRUE(notices_named(QStringLiteral("ImageSaved")).empty());
    } else {
        // Ctrl+S at the window.
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok), 60000);
        w.graphics_view->setFocus();
        testing::internal::CaptureStdout();
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(box.acted()) << "no box told the failed save";
        EXPECT_EQ(box.title(), title);
        EXPECT_EQ(box.text(), text);
    }

    // The output there before is kept as it was, tags and all, and nothing
    // else was left in the folder.
    EXPECT_EQ(read_bytes(output_), earlier);
    EXPECT_EQ(entries(out), before);
    EXPECT_EQ(entries(reached), before_reached);
}

std::string case_name(const testing::TestParamInfo<std::tuple<space_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_companion" : "_ctrl_s");
}

INSTANTIATE_TEST_SUITE_P(disks, output_tags_out_of_space,
    testing::Combine(testing::ValuesIn(space_cases), testing::Bool()), case_name);

} // namespace
