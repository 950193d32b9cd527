// A photo that memory cannot hold fails as one thing, told once: every door
// opens it inside the one transaction, its first pass included, and nothing
// of it (its rotation update, its pass, its AI request) runs before it is
// whole. With the pictures and masks of the large photo failing to be had
// (every allocation of their size, from a chosen moment on):
// - the watched folder's newcomer whose first pass finds no memory is one
//   ImageNotOpened, and the photo before is still the window's photo (its
//   name, its picture; Ctrl+S saves its own output);
// - a turned photo opened by a companion's LoadFiles or by a person is one
//   ImageNotOpened or one box, never an OutOfMemory or a box about "the last
//   action" beside it, and its rotation update never runs;
// - a folder run whose photo's AI request and brush write find no memory
//   tells one SaveFailed for it, no OutOfMemory, AIFailed or BrushNotSaved.

#include "support/workflow_fixture.h"
#include "workflow/failing_allocations.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/output_files.h"
#include "workflow/support/pending_timers.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "olv/app/escaped_exception.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace {

using sarvelle_test::entries;

constexpr int settle_ms = 60000;

// The small photo, and the large one whose pictures and masks are the size
// that fails.
const QSize small_size(96, 72);
const QSize large_size(1600, 1200);

// Every allocation at least as large as the large photo's mask fails; the
// small photo's pictures stay below it.
std::size_t failing_size()
{
    return static_cast<std::size_t>(large_size.width()) * large_size.height();
}

class open_failure_notices : public sarvelle_test::save_folders_fixture
{
protected:
    open_failure_notices()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
    }

    ~open_failure_notices() override
    {
        olv_test::stop_failing_allocations();
        window->update_images_observer = nullptr;
        window->ml_integration.stop();
    }

    QString photo(const char* name) const { return photos + QString::fromLatin1(name); }

    // Idle, with no delayed update (the rotation dial's) still to come: a
    // brush file's bytes taken then are its last.
    bool idle() const
    {
        return sarvelle_test::single_shots_pending() == 0 && !window->transition_under_way() && window->after_transition.empty() && !window->is_busy_saving &&
               !window->save_pending && window->folder_run_photo.isEmpty();
    }

    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, settle_ms));
        QCoreApplication::processEvents();
    }

    // Shown and active, so that keys reach it.
    void show_window()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Ctrl+S over the view: the one output it wrote (name and pixels),
    // taken out of the output folder.
    std::optional<std::pair<QString, QByteArray>> save()
    {
        MainWindow& w = *window;
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.graphics_view->setFocus();
        {
            const olv_test::quiet_stdout quiet;
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
            settle();
        }
        const QStringList written = entries(out);
        for (const QString& name : written) {
            if (written.size() != 1) {
                QFile::remove(out + name);
            }
        }
        if (written.size() != 1) {
            ADD_FAILURE() << "Ctrl+S wrote " << written.size() << " files";
            return std::nullopt;
        }
        const QByteArray pixels = sarvelle_test::read_file(out + written.front()).pixels;
        QFile::remove(out + written.front());
        return std::make_pair(written.front(), pixels);
    }

    // From the first pass over the window's images while path is the
    // window's photo (turned, with turned), every allocation of the failing
    // size fails.
    void fail_from_first_pass_of(const QString& path, bool turned = false)
    {
        window->update_images_observer = [this, path, turned](
                                             const MainWindow::update_images_parameters* block, bool) {
            if (block == nullptr && window->photo_file.path == path &&
                (!turned || window->dial_rotation->value_float != 0.0f)) {
                window->update_images_observer = nullptr;
                olv_test::fail_allocations_from(failing_size(), 1);
            }
        };
    }

    // The names of the notices the companion heard.
    QStringList notice_names() const
    {
        QStringList names;
        for (const QVariantMap& notice : peer.notices) {
            names << notice.value(QStringLiteral("Name")).toString();
        }
        return names;
    }

    // The small photo a is the window's photo, whole: its name, its picture,
    // its angle.
    void expect_small_photo_shown()
    {
        MainWindow& w = *window;
        EXPECT_EQ(w.photo_file.path.toStdString(), photo("a.png").toStdString());
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), photo("a.png").toStdString());
        EXPECT_EQ(w.image_input.width(), small_size.width());
        EXPECT_EQ(w.image_input.height(), small_size.height());
        EXPECT_EQ(w.image_input_rotated.width(), small_size.width());
        EXPECT_NEAR(w.dial_rotation->value_float, 0.0f, 1e-3f);
    }

    sarvelle_test::action_done_peer peer;
};

TEST_F(open_failure_notices, a_newcomer_whose_first_pass_finds_no_memory_leaves_the_photo_before_whole)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    MainWindow& w = *window;
    sarvelle_test::prepare_photo(w, photo("a.png"), true, small_size);
    ASSERT_FALSE(HasFailure());
    load_photo_file(photo("a.png"));
    ASSERT_NO_FATAL_FAILURE(show_window());
    const auto before = save();
    ASSERT_TRUE(before.has_value());

    ASSERT_TRUE(peer.connect(w.ipc_server));
    w.cb_detect_newcomer->setChecked(true);
    w.refresh_detect_newcomer_list();
    ASSERT_TRUE(olv_test::write_freeimage(
        olv_test::gradient_image(large_size.width(), large_size.height()), photo("b.png"), FIF_PNG));
    fail_from_first_pass_of(photo("b.png"));
    {
        // Taken by the window's half-second upkeep, as newcomers that wait
        // are.
        const olv_test::box_recorder boxes;
        const olv_test::quiet_stdout quiet;
        w.is_busy_newcomer_queue = true;
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.newcomer_known_files.count(photo("b.png")) != 0; }, settle_ms));
        settle();
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
    }
    EXPECT_TRUE(olv_test::stop_failing_allocations()) << "the newcomer's first pass met no failure";
    ASSERT_TRUE(peer.settle());

    EXPECT_EQ(notice_names(), QStringList{QStringLiteral("ImageNotOpened")});
    if (!peer.notices.empty()) {
        EXPECT_EQ(peer.notices.front().value(QStringLiteral("Path")).toString().toStdString(),
            photo("b.png").toStdString());
    }
    expect_small_photo_shown();
    const auto after = save();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->first.toStdString(), before->first.toStdString());
    EXPECT_TRUE(after->second == before->second) << "Ctrl+S saved other pixels as " << after->first.toStdString();
}

// A companion's LoadFiles, a person's file-open event: the turned photo b
// takes the window's place, its brush file sets the dial (its rotation
// update due 200 ms later), and its first pass finds no memory. The box
// about it stays open for longer than that.
TEST_F(open_failure_notices, a_turned_photo_memory_cannot_hold_is_one_notice_and_its_rotation_update_never_runs)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    MainWindow& w = *window;
    sarvelle_test::prepare_photo(w, photo("a.png"), true, small_size);
    sarvelle_test::prepare_photo(w, photo("b.png"), true, large_size);
    ASSERT_FALSE(HasFailure());
    {
        // b's brush file turns it by 25 degrees.
        const olv_test::quiet_stdout quiet;
        w.dial_rotation->setValue_float(25.0f, true);
        settle();
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
    }
    const QByteArray b_brush = sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png")));
    ASSERT_FALSE(b_brush.isEmpty());
    ASSERT_NO_FATAL_FAILURE(show_window());

    enum class door { load_files, file_open_event };
    // The companion's last: the window stays in remote mode.
    for (const door d : {door::file_open_event, door::load_files}) {
        SCOPED_TRACE(d == door::load_files ? "LoadFiles" : "the file-open event");
        load_photo_file(photo("a.png"));
        settle();
        ASSERT_EQ(w.photo_file.path, photo("a.png"));
        if (d == door::load_files) {
            ASSERT_TRUE(peer.connect_remote(w));
        }
        peer.notices.clear();
        olv_test::message_recorder log;
        const int escaped_before = olv::escaped_exception_count();
        olv_test::box_recorder boxes;
        // Each box is answered once it has been open for 400 ms; the titles
        // of the boxes, one each.
        QElapsedTimer box_open;
        QPointer<QWidget> box_seen;
        QStringList box_titles;
        boxes.answer = [&](QWidget& modal) {
            if (box_seen != &modal) {
                box_seen = &modal;
                box_titles << modal.windowTitle();
                box_open.start();
            }
            return box_open.elapsed() < 400;
        };
        fail_from_first_pass_of(photo("b.png"), true);
        bool escaped = false;
        {
            const olv_test::quiet_stdout quiet;
            if (d == door::load_files) {
                peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo("b.png")}});
            } else {
                w.file_open_timer.start -= std::chrono::seconds(100);
                QFileOpenEvent event(photo("b.png"));
                QCoreApplication::sendEvent(&w, &event);
            }
            settle();
            // Longer than the rotation update's delay: an update of b that
            // were still to run would have run by now.
            escaped =
                QTest::qWaitFor([&] { return log.contains(QStringLiteral("reached the event dispatch")); }, 1000);
        }
        EXPECT_TRUE(olv_test::stop_failing_allocations()) << "b's first pass met no failure";

        if (d == door::load_files) {
            ASSERT_TRUE(peer.settle());
            EXPECT_EQ(notice_names(), QStringList{QStringLiteral("ImageNotOpened")});
            EXPECT_TRUE(box_titles.isEmpty()) << box_titles.join(" | ").toStdString();
        } else {
            EXPECT_EQ(box_titles.join(" | ").toStdString(), "Error: Couldn't open b");
        }
        // Nothing of b failed again after its open (its rotation update
        // above all).
        EXPECT_EQ(olv::escaped_exception_count(), escaped_before);
        EXPECT_FALSE(escaped) << log.all().join('|').toStdString();
        expect_small_photo_shown();
        EXPECT_TRUE(sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png"))) == b_brush)
            << "b's brush file changed";
    }
}

// ExportAllInFolder from a over a, b and c: a and c small with their AI
// masks in their brush files, b large and without one. Once the run works
// on b (after its open, before its AI request), memory holds no picture of
// b's size any more: the request's copy of b, its brush write and its output
// find none. The first of them, the request's copy, is b's one SaveFailed,
// told with b's own size (not an output size to choose smaller).
TEST_F(open_failure_notices, a_folder_run_tells_one_save_failed_for_the_photo_memory_stops)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    MainWindow& w = *window;
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photo("a.png"), true, small_size);
    sarvelle_test::prepare_photo(w, photo("b.png"), false, large_size);
    sarvelle_test::prepare_photo(w, photo("c.png"), true, small_size);
    ASSERT_FALSE(HasFailure());
    load_photo_file(photo("a.png"));
    ASSERT_TRUE(peer.connect_remote(w));

    QTimer arm;
    arm.setInterval(0);
    QObject::connect(&arm, &QTimer::timeout, [&] {
        if (w.busy_state.folder_save.on == photo("b.png")) {
            arm.stop();
            olv_test::fail_allocations_from(failing_size(), 1);
        }
    });
    arm.start();
    QVariantMap done;
    {
        const olv_test::quiet_stdout quiet;
        peer.call(QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}});
        done = peer.wait_for(QStringLiteral("FolderRunDone"), settle_ms);
        settle();
    }
    EXPECT_TRUE(olv_test::stop_failing_allocations()) << "the run on b met no failure";
    ASSERT_TRUE(peer.settle());

    QStringList save_failures;
    QStringList others;
    for (const QVariantMap& notice : peer.notices) {
        const QString name = notice.value(QStringLiteral("Name")).toString();
        if (name == QStringLiteral("SaveFailed")) {
            save_failures << notice.value(QStringLiteral("Message")).toString();
        } else if (name == QStringLiteral("OutOfMemory") || name == QStringLiteral("AIFailed") ||
                   name == QStringLiteral("BrushNotSaved") || name == QStringLiteral("ImageNotOpened")) {
            others << name + QStringLiteral(": ") + notice.value(QStringLiteral("Message")).toString();
        }
    }
    ASSERT_EQ(save_failures.size(), 1) << save_failures.join(" | ").toStdString();
    EXPECT_TRUE(save_failures.front().startsWith(
        QStringLiteral("Can't save the output of the photo of %1 x %2 pixels: the memory ran out while its AI mask")
            .arg(large_size.width())
            .arg(large_size.height())))
        << save_failures.front().toStdString();
    EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();
    ASSERT_FALSE(done.isEmpty()) << "no FolderRunDone";
    const QStringList left_out = done.value(QStringLiteral("LeftOut")).toStringList();
    ASSERT_EQ(left_out.size(), 2) << left_out.join(" | ").toStdString();
    EXPECT_TRUE(left_out[0].startsWith(QStringLiteral("b.png (not enough memory"))) << left_out[0].toStdString();
    EXPECT_EQ(left_out[1].toStdString(), "c.png (not tried: the run stopped for lack of memory)");
    EXPECT_EQ(done.value(QStringLiteral("Done")).toInt(), 1);
    EXPECT_EQ(entries(out), QStringList{QStringLiteral("a_sv_transparent_background.png")});
}

} // namespace
