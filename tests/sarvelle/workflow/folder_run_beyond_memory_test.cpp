// A folder save that memory stops, in a child whose address space is
// limited: the folder a.png to e.png, the run started at b.png, and the
// output of c.png asked at a size memory cannot hold (100000 by 100000, a
// zero too many, typed into the Save cell once b.png's output is written).
// The run stops at c.png and says once what became of every photo: b.png
// saved, c.png not for want of memory, named with the size asked for it (not
// b.png's), and d.png, e.png and a.png not tried, in the order the run would
// have gone; Done and the photos named add up to Total. Started by a person
// with the Process Folder button, the one box is the run's end; started by
// the companion's ExportAllInFolder, the companion hears one SaveFailed with
// the memory text and no OutOfMemory notice, then FolderRunDone.

#include "support/workflow_fixture.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/limited_memory.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/sanitizer_build.h"

#include "olv/core/out_of_memory.h"
#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QSize>
#include <QTest>

#include <string>

#include <sys/resource.h>

namespace {

using sarvelle_test::entries;

class folder_run_beyond_memory : public sarvelle_test::save_folders_fixture,
                                 public ::testing::WithParamInterface<bool>
{
protected:
    folder_run_beyond_memory()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
    }
    ~folder_run_beyond_memory() override { window->ml_integration.stop(); }

    // The output size typed into the Save cell's fields.
    void set_output_size(const QString& side)
    {
        window->le_output_size_x->setText(side);
        window->le_output_size_y->setText(side);
    }

    sarvelle_test::action_done_peer peer;
};

TEST_P(folder_run_beyond_memory, names_every_photo_it_did_not_save_and_tells_the_size_asked)
{
    if (!sarvelle_test::in_limited_child(2048)) {
        return;
    }
    const bool companion = GetParam();
    MainWindow& w = *window;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
        sarvelle_test::prepare_photo(w, photos + name, true);
        ASSERT_FALSE(HasFailure());
    }
    load_photo_file(photos + "b.png");
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.rb_output_size, Qt::LeftButton);
    ASSERT_TRUE(w.rb_output_size->isChecked());
    set_output_size(QStringLiteral("80"));
    // Each save moves the saving dialog's bar on, written or not: c.png's
    // output is asked at the size memory cannot hold, the outputs after it
    // at 80 again.
    const QMetaObject::Connection sizes = QObject::connect(
        w.saving_dialog->progress_bar, &QProgressBar::valueChanged, [this](int value) {
            if (value == 1) {
                set_output_size(QStringLiteral("100000"));
            } else if (value == 2) {
                set_output_size(QStringLiteral("80"));
            }
        });
    if (companion) {
        ASSERT_TRUE(peer.connect_remote(w));
    }
    sarvelle_test::box_watch boxes;
    olv_test::message_recorder log;

    ASSERT_TRUE(sarvelle_test::limit_memory(std::size_t{2} << 30));
    testing::internal::CaptureStdout();
    QVariantMap done;
    if (companion) {
        peer.call(QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}});
        done = peer.wait_for(QStringLiteral("FolderRunDone"), 60000);
    } else {
        QTest::mouseClick(w.button_process_folder, Qt::LeftButton);
    }
    // The button's run starts from the event loop.
    const bool ended = olv_test::process_events_until(
        [&w] { return !w.save_pending && w.folder_run_photo.isEmpty() && !w.is_busy_saving; }, 60000);
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sarvelle_test::lift_memory_limit());
    QObject::disconnect(sizes);
    ASSERT_TRUE(ended) << "the run did not end";

    const QString failed_entry = QStringLiteral("c.png (not enough memory for an output of 100000 x 100000 pixels)");
    const QString not_tried = QStringLiteral(" (not tried: the run stopped for lack of memory)");
    const QStringList left_out{failed_entry, "d.png" + not_tried, "e.png" + not_tried, "a.png" + not_tried};
    const QString summary = "1 of 5 photos saved; not saved: " + left_out.join(", ");
    const QString memory_text = sarvelle_test::beyond_memory_text("100000", "100000");
    EXPECT_EQ(entries(out), QStringList{"b_sv_transparent_background.png"});
    // The save's failure is a log line during the run, with the size asked
    // for c.png.
    EXPECT_TRUE(log.contains(olv::out_of_memory_title() + ": " + QString(memory_text).replace('\n', ' ')))
        << log.all().join('|').toStdString();

    if (companion) {
        ASSERT_FALSE(done.isEmpty()) << "no FolderRunDone came";
        EXPECT_EQ(done.value("Message").toString().toStdString(), summary.toStdString());
        EXPECT_EQ(done.value("LeftOut").toStringList(), left_out);
        EXPECT_EQ(done.value("Done").toInt(), 1);
        EXPECT_EQ(done.value("Total").toInt(), 5);
        ASSERT_TRUE(peer.settle());
        QStringList save_failures;
        int saved = 0;
        int out_of_memory = 0;
        for (const QVariantMap& notice : peer.notices) {
            const QString name = notice.value("Name").toString();
            if (name == "SaveFailed") {
                save_failures << notice.value("Message").toString();
                EXPECT_EQ(notice.value("Path").toString(), out);
            }
            saved += name == "ImageSaved" ? 1 : 0;
            out_of_memory += name == "OutOfMemory" ? 1 : 0;
        }
        EXPECT_EQ(save_failures, QStringList{memory_text});
        EXPECT_EQ(out_of_memory, 0) << "a save that memory could not serve is told as a SaveFailed alone";
        EXPECT_EQ(saved, 1);
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
    } else {
        // Nobody is asked while the run goes on: its end is the one box.
        ASSERT_EQ(boxes.titles, QStringList{"Save All in Folder"}) << boxes.titles.join(", ").toStdString();
        EXPECT_EQ(boxes.texts.value(0).toStdString(), summary.toStdString());
    }

    // The window goes on: a normal size saves afterwards.
    set_output_size(QStringLiteral("80"));
    load_photo_file(photos + "c.png");
    testing::internal::CaptureStdout();
    w.save_single(false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries(out), (QStringList{"b_sv_transparent_background.png", "c_sv_transparent_background.png"}));
}

// ExportAllInFolder started at a photo of 3000 x 2000 pixels in a process
// whose address space leaves too little for the pictures of its save: the
// companion hears one SaveFailed that names the output size asked for that
// photo and the photo's own size, at which the save composes it first and
// which memory could not hold, with the advice to raise the limit (a
// smaller output would not help), and no OutOfMemory notice (the images the
// save could not make are its own word); FolderRunDone names the photo with
// that cause and the photo not tried after it.
TEST_F(folder_run_beyond_memory, a_companion_hears_one_save_failed_with_the_size_of_the_photo_being_saved)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "a sanitizer's allocator limits every block from the start, the photo's own among them, "
                        "where this test needs its limit set once the photo is open";
    }
    if (!sarvelle_test::in_limited_child()) {
        return;
    }
    MainWindow& w = *window;
    sarvelle_test::prepare_photo(w, photos + "c.png", true, QSize(3000, 2000));
    sarvelle_test::prepare_photo(w, photos + "d.png", true);
    ASSERT_FALSE(HasFailure());
    load_photo_file(photos + "c.png");
    ASSERT_EQ(w.image_input_rotated.width(), 3000);
    // The output takes the subject's box with its border (the Save cell's
    // first choice): 1208 by 1208 pixels for the disc of the photo's mask.
    ASSERT_TRUE(w.rb_output_keep_motive->isChecked());
    ASSERT_TRUE(peer.connect_remote(w));
    olv_test::message_recorder log;

    // Room for the run and the command channel, not for the output beside
    // the photo (24 MB a picture of it).
    ASSERT_TRUE(sarvelle_test::limit_memory(std::size_t{32} << 20));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    testing::internal::CaptureStdout();
    peer.call(QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}});
    const QVariantMap done = peer.wait_for(QStringLiteral("FolderRunDone"), 60000);
    const bool ended = olv_test::process_events_until(
        [&w] { return !w.save_pending && w.folder_run_photo.isEmpty() && !w.is_busy_saving; }, 60000);
    const bool settled = peer.settle();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sarvelle_test::lift_memory_limit());
    ASSERT_TRUE(ended) << "the run did not end";
    ASSERT_TRUE(settled) << "the companion's connection is gone";

    const QString memory_text = sarvelle_test::composing_photo_text(
        "1208", "1208", "3000", "2000", static_cast<qulonglong>(limit.rlim_cur >> 20));
    QStringList save_failures;
    QStringList out_of_memory;
    for (const QVariantMap& notice : peer.notices) {
        const QString name = notice.value("Name").toString();
        if (name == "SaveFailed") {
            save_failures << notice.value("Message").toString();
        } else if (name == "OutOfMemory") {
            out_of_memory << notice.value("Message").toString();
        }
    }
    EXPECT_EQ(save_failures, QStringList{memory_text});
    EXPECT_TRUE(out_of_memory.isEmpty()) << out_of_memory.join(" | ").toStdString();
    EXPECT_EQ(done.value("LeftOut").toStringList(),
        (QStringList{"c.png (not enough memory to compose the photo of 3000 x 2000 pixels)",
            "d.png (not tried: the run stopped for lack of memory)"}));
    EXPECT_EQ(done.value("Done").toInt(), 0);
    EXPECT_EQ(done.value("Total").toInt(), 2);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(log.contains(olv::out_of_memory_title() + ": " + QString(memory_text).replace('\n', ' ')))
        << log.all().join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(memory, folder_run_beyond_memory, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "companion" : "person"); });

} // namespace
