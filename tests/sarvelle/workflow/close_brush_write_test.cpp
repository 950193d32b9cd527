// The close writes the current photo's brush file before the window goes.
// Where that fails (a folder the user cannot write, a brush path that is a
// FIFO or a folder, a full disk), a person gets a box with the reason and chooses to keep
// the window open, with the markings still there, or to close anyway. A write
// that succeeds shows no box. In remote mode the peer writes brush files with
// SaveBrush alone: its Quit writes none, wherever the file lies, and the log
// names the markings left unwritten.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_places.h"
#include "workflow/support/file_system_user.h"
#include "workflow/support/saved_files.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/fifo_guard.h"
#include "../../support/file_size_cap.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::scoped_file_system_user;

using sarvelle_test::brush_place;
using place_case = sarvelle_test::brush_place_case;

class close_brush_write : public sarvelle_test::workflow_fixture,
                          public ::testing::WithParamInterface<std::tuple<place_case, bool>>
{
protected:
    void SetUp() override
    {
        olv::image_freeimage::init();
        olv_test::reset_worker();
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
        photos_ = file_path(QStringLiteral("photos"));
        photo_ = file_path(QStringLiteral("photos/p.png"));
        brush_ = file_path(QStringLiteral("photos/p.brush"));

        MainWindow& w = *window;
        load_photo(40, 30);
        set_markings(127);
        w.le_photo->setText(photo_);
        // Markings drawn: the left half black, the right half white.
        w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
        w.brush_markings_changed = true;
        w.show();
    }
    void TearDown() override
    {
        ::chmod(QFile::encodeName(photos_).constData(), 0755);
        olv::global_bool::erase("in_remote_mode");
        olv_test::reset_worker();
    }

    // The markings in memory are still the ones drawn.
    void expect_markings_kept()
    {
        const MainWindow& w = *window;
        ASSERT_EQ(w.image_mask_brush.width, 40);
        ASSERT_EQ(w.image_mask_brush.height, 30);
        EXPECT_EQ(w.image_mask_brush.data[5], 0);
        EXPECT_EQ(w.image_mask_brush.data[35], 255);
        EXPECT_TRUE(w.brush_markings_changed);
    }

    // The brush file holds the markings drawn.
    void expect_brush_written()
    {
        ASSERT_TRUE(sv_brush_file::whole_png(brush_));
        const QImage written(brush_);
        ASSERT_EQ(written.size(), QSize(40, 30));
        EXPECT_EQ(qRed(written.pixel(5, 5)), 0);
        EXPECT_EQ(qRed(written.pixel(35, 5)), 255);
        EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush_));
    }

    QString photos_;
    QString photo_;
    QString brush_;
};

TEST_P(close_brush_write, the_close_writes_the_brush_file_or_says_why_not)
{
    const place_case& c = std::get<0>(GetParam());
    const bool remote = std::get<1>(GetParam());
    MainWindow& w = *window;

    std::unique_ptr<olv_test::fifo_guard> fifo;
    if (c.place == brush_place::fifo) {
        fifo = std::make_unique<olv_test::fifo_guard>(brush_);
        ASSERT_TRUE(fifo->made());
    }
    if (c.place == brush_place::folder) {
        ASSERT_TRUE(QDir().mkpath(brush_));
    }
    if (c.place == brush_place::unwritable_folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(photos_).constData(), 0555), 0);
    }
    const QStringList before = sarvelle_test::entries(photos_);
    std::optional<olv_test::file_size_cap> cap;
    if (c.place == brush_place::full_disk) {
        cap.emplace(64);
    }
    sarvelle_test::action_done_peer peer;
    if (remote) {
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    // After the peer's connection: the server checks who connects.
    const scoped_file_system_user ordinary_user(c.place == brush_place::unwritable_folder);
    const olv_test::message_recorder log;
    const QString title = QStringLiteral("The markings of p.png are not saved");

    if (remote) {
        // The peer's Quit.
        olv_test::box_recorder boxes;
        w.ipc_do_action(QVariantMap{{QStringLiteral("Name"), QStringLiteral("Quit")}});
        ASSERT_TRUE(olv_test::process_events_until([&] { return !w.isVisible(); }, 30000))
            << "the remote Quit did not close the window";
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
        ASSERT_TRUE(peer.settle());
        for (const QVariantMap& notice : peer.notices) {
            EXPECT_NE(notice.value(QStringLiteral("Name")).toString(), QStringLiteral("BrushNotSaved"))
                << "no write was tried, none failed";
        }
        EXPECT_EQ(log.count(title), 0);
        EXPECT_EQ(log.count(QStringLiteral("The close: the changed markings and settings of '%1' are not written into "
                                           "its brush file")
                                .arg(photo_)),
            1)
            << log.all().join('\n').toStdString();
    } else if (c.reason == nullptr) {
        olv_test::box_recorder boxes;
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
    } else {
        // Kept open: the window and its markings stay, nothing was written.
        {
            olv_test::modal_dialog_driver keep(olv_test::click_button(QDialogButtonBox::Yes));
            w.close();
            ASSERT_TRUE(keep.acted()) << "no box said the markings are not saved";
            EXPECT_EQ(keep.title(), title);
            EXPECT_TRUE(keep.text().contains(QFileInfo(brush_).absoluteFilePath())) << keep.text().toStdString();
            EXPECT_TRUE(keep.text().contains(QLatin1String(c.reason))) << keep.text().toStdString();
            // To make the folder writable only where the folder is the cause.
            EXPECT_EQ(keep.text().contains(QStringLiteral("make the folder writable")), c.folder_is_cause)
                << keep.text().toStdString();
        }
        EXPECT_TRUE(w.isVisible()) << "the window closed though the user kept it open";
        expect_markings_kept();
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        // The generic warning box of the brush writer does not come on top.
        EXPECT_EQ(log.count(QStringLiteral("Warning: the brush file of p.png")), 1);

        // Esc and the box's own close button keep the window open as well:
        // only "Close Anyway" lets the markings go.
        const std::pair<const char*, olv_test::modal_action> dismissals[] = {
            {"Esc", [](QWidget& box) {
                 QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                 QCoreApplication::sendEvent(&box, &esc);
             }},
            {"the box's close button", [](QWidget& box) { box.close(); }},
        };
        for (const auto& [how, action] : dismissals) {
            SCOPED_TRACE(how);
            // While the box is open, the photo cannot change under it.
            const olv_test::modal_action guarded = [&w](QWidget&) { EXPECT_TRUE(w.transition_under_way()); };
            olv_test::modal_dialog_driver dismiss(olv_test::then(guarded, action));
            w.close();
            ASSERT_TRUE(dismiss.acted());
            EXPECT_EQ(dismiss.title(), title);
            EXPECT_TRUE(w.isVisible()) << "the window closed though the box was dismissed";
            expect_markings_kept();
        }

        // Closed anyway: the box again, and the window goes.
        olv_test::modal_dialog_driver anyway(olv_test::click_button(QDialogButtonBox::No));
        w.close();
        EXPECT_TRUE(anyway.acted());
        EXPECT_EQ(anyway.title(), title);
        EXPECT_FALSE(w.isVisible());
    }

    if (c.reason == nullptr && !remote) {
        expect_brush_written();
    } else {
        EXPECT_EQ(sarvelle_test::entries(photos_), before);
        if (c.place == brush_place::fifo) {
            struct stat info;
            ASSERT_EQ(::lstat(QFile::encodeName(brush_).constData(), &info), 0);
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
        }
        if (c.place == brush_place::folder) {
            EXPECT_TRUE(QFileInfo(brush_).isDir());
        }
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<place_case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_remote_quit" : "_interactive");
}

INSTANTIATE_TEST_SUITE_P(places, close_brush_write,
    testing::Combine(testing::ValuesIn(sarvelle_test::brush_place_cases), testing::Bool()), case_name);

} // namespace
