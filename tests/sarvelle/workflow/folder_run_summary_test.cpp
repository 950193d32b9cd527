// A folder save that something stops at its first photo still ends with its
// one summary, started by a companion's ExportAllInFolder or by a person's
// Process Folder button. The folder a.png to e.png, none with an AI
// mask yet, a.png shown; each row refuses one thing the run's first photo
// needs: the run's first thread start (wherever it falls: a pass of the
// window or the band runner of the AI request's task worker), the shown
// photo's first large allocation of the run, or the brush write, whose
// writer finds no memory (ENOMEM). The companion hears one FolderRunDone
// whose Done and LeftOut add up to Total and name every photo, one
// SaveFailed (memory, with the photo's size and without the advice to choose
// a smaller output), and no
// AIFailed, BrushNotSaved or OutOfMemory; the window is idle after it and the
// next run saves every photo.

#include "support/workflow_fixture.h"
#include "workflow/sv_atomic_write.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "failing_allocations.h"

#include "olv/core/thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

namespace {

using sarvelle_test::entries;

const QSize photo_size(600, 450);

struct refusal
{
    const char* name;
    // Arms the refusal; false where this build cannot make it.
    std::function<bool()> arm;
    // Disarms it; whether it happened.
    std::function<bool()> disarm;
};

void PrintTo(const refusal& row, std::ostream* out)
{
    *out << row.name;
}

const refusal refusals[] = {
    {"the first thread start",
        [] {
            olv::refuse_thread_starts(1, EAGAIN);
            return true;
        },
        [] { return olv::refuse_thread_starts(0) == 0; }},
    {"the shown photo's first large allocation",
        [] {
            if (!olv_test::failing_allocations_available()) {
                return false;
            }
            olv_test::fail_allocation(std::size_t(photo_size.width()) * std::size_t(photo_size.height()) * 3, 1);
            return true;
        },
        [] { return olv_test::stop_failing_allocations(); }},
    {"the brush write",
        [] {
            sv_refuse_atomic_writes(QStringLiteral(".brush"), 1, ENOMEM);
            return true;
        },
        [] { return sv_refuse_atomic_writes(QString(), 0, 0) == 0; }},
};

class folder_run_summary : public sarvelle_test::save_folders_fixture, public testing::WithParamInterface<refusal>
{
protected:
    folder_run_summary()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
    }
    ~folder_run_summary() override { window->ml_integration.stop(); }

    // The names of the notices the companion heard, in order.
    QStringList notice_names() const
    {
        QStringList names;
        for (const QVariantMap& notice : peer.notices) {
            names << notice.value("Name").toString();
        }
        return names;
    }

    // Runs ExportAllInFolder as the companion does and waits for the window
    // to be idle again; whether it became idle.
    bool export_all()
    {
        peer.notices.clear();
        peer.call(QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}});
        return olv_test::process_events_until(
            [this] {
                return !window->save_pending && window->folder_run_photo.isEmpty() && !window->is_busy_saving &&
                       !window->ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool();
            },
            120000);
    }

    // The folder a.png to e.png of photo_size without AI masks, a.png shown,
    // and the AI servers.
    void prepare_folder()
    {
        for (const QString& name : names) {
            sarvelle_test::prepare_photo(*window, photos + name, false, photo_size);
            ASSERT_FALSE(HasFailure());
        }
        load_photo_file(photos + "a.png");
        ASSERT_FALSE(window->ai_mask_ready);
        ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    }

    // Clicks the Process Folder button as a person does and waits for the
    // run to end; whether it ended.
    bool process_folder()
    {
        QTest::mouseClick(window->button_process_folder, Qt::LeftButton);
        return olv_test::process_events_until(
            [this] { return !window->save_pending && window->folder_run_photo.isEmpty() && !window->is_busy_saving; },
            120000);
    }

    // Runs the run (the refusal armed) quietly and disarms the refusal,
    // which it must have met; whether the run ended.
    bool run_refused(const refusal& row, const std::function<bool()>& run)
    {
        testing::internal::CaptureStdout();
        const bool ended = run();
        const bool refused = row.disarm();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(refused) << "nothing was refused";
        return ended;
    }

    const QStringList names{"a.png", "b.png", "c.png", "d.png", "e.png"};
    olv_test::direct_ml_servers servers;
    sarvelle_test::action_done_peer peer;
};

TEST_P(folder_run_summary, a_run_stopped_at_its_first_photo_ends_with_its_summary_naming_every_photo)
{
    const refusal& row = GetParam();
    MainWindow& w = *window;
    prepare_folder();
    ASSERT_TRUE(peer.connect_remote(w));
    sarvelle_test::box_watch boxes;

    if (!row.arm()) {
        GTEST_SKIP() << "this build cannot refuse " << row.name;
    }
    ASSERT_TRUE(run_refused(row, [this] { return export_all(); }))
        << "the run did not end: " << notice_names().join(", ").toStdString();
    peer.wait_for(QStringLiteral("FolderRunDone"), 20000);
    ASSERT_TRUE(peer.settle());

    // One summary, whose account adds up and names every photo not saved.
    const QStringList heard = notice_names();
    ASSERT_EQ(heard.count("FolderRunDone"), 1) << heard.join(", ").toStdString();
    QVariantMap done;
    for (const QVariantMap& notice : peer.notices) {
        if (notice.value("Name").toString() == "FolderRunDone") {
            done = notice;
        }
    }
    const QStringList left_out = done.value("LeftOut").toStringList();
    EXPECT_EQ(done.value("Total").toInt(), names.size());
    EXPECT_EQ(done.value("Done").toInt() + left_out.size(), done.value("Total").toInt())
        << done.value("Message").toString().toStdString();
    const QStringList outputs = entries(out);
    for (const QString& name : names) {
        const QString output = QString(name).replace(".png", "_sv_transparent_background.png");
        const bool named = std::any_of(
            left_out.begin(), left_out.end(), [&name](const QString& entry) { return entry.startsWith(name + " ("); });
        EXPECT_NE(outputs.contains(output), named) << name.toStdString() << ": saved and named, or neither; "
                                                    << done.value("Message").toString().toStdString();
    }
    EXPECT_EQ(done.value("Done").toInt(), heard.count("ImageSaved"));

    // The photo's failure is one SaveFailed, told as memory with the
    // photo's size; nothing else beside it.
    EXPECT_EQ(heard.count("SaveFailed"), 1) << heard.join(", ").toStdString();
    for (const char* beside : {"AIFailed", "BrushNotSaved", "OutOfMemory", "ActionFailed"}) {
        EXPECT_EQ(heard.count(beside), 0) << beside << " in " << heard.join(", ").toStdString();
    }
    for (const QVariantMap& notice : peer.notices) {
        if (notice.value("Name").toString() == "SaveFailed") {
            const QString message = notice.value("Message").toString();
            EXPECT_TRUE(message.contains("the memory ran out") && message.contains("600 x 450 pixels"))
                << message.toStdString();
            EXPECT_FALSE(message.contains("Choose a smaller output size")) << message.toStdString();
        }
    }
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();

    // The window goes on: the next run saves every photo.
    testing::internal::CaptureStdout();
    const bool again = export_all();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again) << "the second run did not end";
    olv_test::process_events_until([this] { return notice_names().count("ImageSaved") >= 5; }, 20000);
    ASSERT_TRUE(peer.settle());
    EXPECT_EQ(notice_names().count("ImageSaved"), names.size()) << notice_names().join(", ").toStdString();
    EXPECT_EQ(entries(out).size(), names.size()) << entries(out).join(", ").toStdString();
}

// Started by a person with the Process Folder button, the run's end is its
// one box, whose count and list add up to the photos of the folder, the
// photo it stopped at named for memory; the next click saves every photo.
TEST_P(folder_run_summary, a_persons_run_stopped_at_its_first_photo_ends_with_one_box_naming_every_photo)
{
    const refusal& row = GetParam();
    MainWindow& w = *window;
    prepare_folder();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    sarvelle_test::box_watch boxes;

    if (!row.arm()) {
        GTEST_SKIP() << "this build cannot refuse " << row.name;
    }
    ASSERT_TRUE(run_refused(row, [this] { return process_folder(); })) << "the run did not end";

    ASSERT_EQ(boxes.titles, QStringList{"Save All in Folder"}) << boxes.texts.join(" | ").toStdString();
    const QString text = boxes.texts.value(0);
    const sarvelle_test::run_end end = sarvelle_test::read_run_end(text, "saved");
    EXPECT_EQ(end.total, names.size()) << text.toStdString();
    EXPECT_EQ(end.done + end.left_out.size(), names.size()) << text.toStdString();
    EXPECT_EQ(end.done, entries(out).size()) << text.toStdString();
    EXPECT_TRUE(end.left_out.value(0).contains(" (not enough memory to ") &&
                end.left_out.value(0).contains("of the photo of 600 x 450 pixels"))
        << text.toStdString();

    testing::internal::CaptureStdout();
    const bool again = process_folder();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again) << "the second run did not end";
    EXPECT_EQ(entries(out).size(), names.size()) << entries(out).join(", ").toStdString();
    EXPECT_EQ(boxes.titles.size(), 1) << boxes.texts.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(refusals, folder_run_summary, testing::ValuesIn(refusals),
    [](const testing::TestParamInfo<refusal>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

} // namespace
