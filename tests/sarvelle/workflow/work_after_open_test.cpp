// An open does only what makes the photo whole; what it merely asks for
// runs once the photo is whole and fails on its own:
// - with Auto Calculate on, the AI mask request of a photo whose copy for
//   the request memory cannot hold is told once, as the request's failure
//   with memory as its cause, while the photo stays open whole (its name,
//   its picture, its brush file as it was): never as a photo not opened;
// - so is one whose line to the service memory cannot hold, at once, and
//   the next request on the same connection (Calculate Mask) reaches the
//   service and gets its mask;
// - a photo whose brush file turns it is turned and passed once by its
//   open, by every door, and a turn of the dial afterwards still turns it.

#include "support/workflow_fixture.h"
#include "workflow/failing_allocations.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/pending_timers.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "window/sv_start_seams.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "olv/core/global_storage.h"

#include "../../support/modal_dialog.h"
#include "../../support/quiet_stdout.h"
#include "../../support/refused_request.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileOpenEvent>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>

namespace {

constexpr int settle_ms = 60000;

const QSize small_size(96, 72);
const QSize large_size(1600, 1200);

// The step timer's report of a turn of a photo.
const char* const photo_turn =
    "<- olv::image_unified<Impl> olv::image_unified<olv::image_freeimage>::rotated(float, bool) const "
    "[Impl = olv::image_freeimage]";

// While it lives, every line the program writes on its debug output (the
// step timers' reports, the call traces) is handed to seen as it ends, and
// goes on where it went before.
class debug_lines : public std::streambuf
{
public:
    explicit debug_lines(std::function<void(const std::string&)> seen)
        : seen_(std::move(seen)), next_(std::cout.rdbuf(this))
    {
    }
    ~debug_lines() override { std::cout.rdbuf(next_); }
    debug_lines(const debug_lines&) = delete;
    debug_lines& operator=(const debug_lines&) = delete;

protected:
    int overflow(int c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        std::string ended;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (ch == '\n') {
                ended.swap(line_);
            } else {
                line_ += ch;
            }
        }
        if (ch == '\n') {
            seen_(ended);
        }
        return next_->sputc(ch);
    }
    int sync() override { return next_->pubsync(); }

private:
    std::function<void(const std::string&)> seen_;
    std::streambuf* next_;
    std::mutex mutex_;
    std::string line_;
};

// Whether the photo as the window shows it holds the photo's own pixels:
// not turned.
bool shown_unturned(const MainWindow& w)
{
    const auto& photo = w.image_input;
    const auto& shown = w.image_input_rotated;
    if (photo.width() != shown.width() || photo.height() != shown.height() ||
        photo.bytes_per_pixel() != shown.bytes_per_pixel()) {
        return false;
    }
    const std::size_t row = static_cast<std::size_t>(photo.width()) * photo.bytes_per_pixel();
    for (int y = 0; y < photo.height(); ++y) {
        if (std::memcmp(photo.data_row(y), shown.data_row(y), row) != 0) {
            return false;
        }
    }
    return true;
}

class work_after_open : public sarvelle_test::save_folders_fixture
{
protected:
    ~work_after_open() override
    {
        olv_test::stop_failing_allocations();
        MainWindow::construction_hook = nullptr;
        sv_set_start_arguments(std::nullopt);
        window->update_images_observer = nullptr;
        window->ml_integration.stop();
        olv::global_bool::erase("in_remote_mode");
    }

    QString photo(const char* name) const { return photos + QString::fromLatin1(name); }

    static bool idle(const MainWindow& w)
    {
        return !w.transition_under_way() && w.after_transition.empty() && !w.is_busy_saving;
    }

    void settle(const MainWindow& w)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(w); }, settle_ms));
        QCoreApplication::processEvents();
    }

    // The photo opened as the file-open event opens it, the window idle
    // again.
    void open(const QString& path)
    {
        load_photo_file(path);
        settle(*window);
    }

    // The brush file of path, with markings only; turned by angle degrees.
    void write_brush(const QString& path, float angle)
    {
        MainWindow& w = *window;
        open(path);
        {
            const olv_test::quiet_stdout quiet;
            w.dial_rotation->setValue_float(angle, true);
            settle(w);
            w.brush_markings_changed = true;
            w.save_brush(false, QString(), true);
        }
        ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(path))) << path.toStdString();
    }

    // The names of the notices the companion heard, "<name>: <message>".
    QStringList notices() const
    {
        QStringList told;
        for (const QVariantMap& notice : peer.notices) {
            told << notice.value(QStringLiteral("Name")).toString() + QStringLiteral(": ") +
                        notice.value(QStringLiteral("Message")).toString();
        }
        return told;
    }

    // a opened again, its AI mask ready, the window in remote mode for a
    // companion, and no notice heard yet.
    void back_on(const QString& a, bool companion)
    {
        MainWindow& w = *window;
        ASSERT_NO_FATAL_FAILURE(open(a));
        ASSERT_EQ(w.photo_file.path, a);
        ASSERT_TRUE(w.ai_mask_ready);
        w.buffered_images.clear();
        if (companion) {
            ASSERT_TRUE(peer.connect_remote(w));
            ASSERT_TRUE(peer.settle());
        }
        peer.notices.clear();
    }

    // The photo at path opened from a by a companion (LoadFiles) or a
    // person (a click on Next), the window idle again.
    void open_next(const QString& path, bool companion)
    {
        if (companion) {
            bool answered = false;
            peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), path}}, settle_ms, &answered);
            EXPECT_TRUE(answered) << "LoadFiles was not answered";
        } else {
            QTest::mouseClick(window->button_photo_next, Qt::LeftButton);
        }
        settle(*window);
    }

    // The AI request of the photo at path was told once, as its own with
    // memory as its cause: to a companion the notice "AIFailed" with the
    // photo's path and no box, to a person the request's box.
    void expect_memory_told(const QString& path, bool companion, const olv_test::box_recorder& boxes)
    {
        if (companion) {
            ASSERT_TRUE(peer.settle());
            ASSERT_EQ(peer.notices.size(), 1u) << notices().join(" | ").toStdString();
            const QVariantMap& told = peer.notices.front();
            EXPECT_EQ(told.value(QStringLiteral("Name")).toString().toStdString(), "AIFailed");
            EXPECT_EQ(told.value(QStringLiteral("Path")).toString().toStdString(), path.toStdString());
            EXPECT_TRUE(told.value(QStringLiteral("Message")).toString().contains(QStringLiteral("not enough memory")))
                << notices().join(" | ").toStdString();
            EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
        } else {
            ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join(" | ").toStdString();
            EXPECT_EQ(boxes.titles.front().toStdString(), "Error while getting AI mask");
            EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("not enough memory")))
                << boxes.texts.front().toStdString();
        }
    }

    // The strip's button of path; null when there is none.
    widget_thumbnail* strip_button(const QString& path) const
    {
        for (int i = 0; i < window->thumbnail_layout->count(); ++i) {
            auto* button = qobject_cast<widget_thumbnail*>(window->thumbnail_layout->itemAt(i)->widget());
            if (button != nullptr && button->photo_path == path) {
                return button;
            }
        }
        return nullptr;
    }

    sarvelle_test::action_done_peer peer;
};

// a small (its AI mask in its brush file), b of 1600 x 1200 with a brush
// file that holds its markings alone, Auto Calculate ticked and an AI
// service there. The request for b takes a copy of its picture, which
// memory refuses: b is open whole all the same, and the request's failure
// is its one word, told with memory as its cause, to a person (a click on
// Next) and to a companion (LoadFiles).
TEST_F(work_after_open, an_ai_request_memory_refuses_is_told_as_its_own_and_the_photo_stays_open)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    MainWindow& w = *window;
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photo("a.png"), true, small_size);
    sarvelle_test::prepare_photo(w, photo("b.png"), false, large_size);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(write_brush(photo("b.png"), 0.0f));
    const QByteArray b_brush = sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png")));
    ASSERT_FALSE(b_brush.isEmpty());
    sv_controls::set_checked(w.cb_auto_ai_mask, true);
    const std::size_t b_picture = std::size_t{4} * large_size.width() * large_size.height();

    // The companion's last: the window stays in remote mode.
    for (const bool companion : {false, true}) {
        SCOPED_TRACE(companion ? "LoadFiles" : "Next");
        ASSERT_NO_FATAL_FAILURE(back_on(photo("a.png"), companion));
        olv_test::box_recorder boxes;
        {
            const olv_test::quiet_stdout quiet;
            // Once b's AI mask request has begun (its trace), the next
            // picture of b's size or more that is asked for is refused: the
            // request's copy of b.
            bool armed = false;
            const debug_lines lines([&](const std::string& line) {
                if (!armed && w.photo_file.path == photo("b.png") &&
                    line.find("void MainWindow::calc_ai_mask(") != std::string::npos &&
                    line.find("!!aimask") != std::string::npos) {
                    armed = true;
                    olv_test::fail_allocation(b_picture, 1);
                }
            });
            open_next(photo("b.png"), companion);
        }
        EXPECT_TRUE(olv_test::stop_failing_allocations()) << "no picture of b's size was refused";

        // b is the window's photo, whole.
        EXPECT_EQ(w.photo_file.path.toStdString(), photo("b.png").toStdString());
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), photo("b.png").toStdString());
        EXPECT_EQ(w.image_input.width(), large_size.width());
        EXPECT_EQ(w.image_input.height(), large_size.height());
        EXPECT_EQ(w.image_input_rotated.width(), large_size.width());
        EXPECT_FALSE(w.ai_mask_ready);
        expect_memory_told(photo("b.png"), companion, boxes);
        EXPECT_TRUE(sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png"))) == b_brush)
            << "b's brush file changed";
    }
}

// a small with its AI mask in its brush file, b and c pictures of noise of
// the network's size, without one; Auto Calculate ticked and an AI service
// there. b opened from a by a person (Next), c by a companion (LoadFiles):
// the line of the request, made once its picture is encoded, finds no
// memory. The request is told at once as its own, nothing of it reaches
// the service, and Calculate Mask then sends the next request on the same
// connection, which gets the photo's mask.
TEST_F(work_after_open, a_request_whose_line_memory_refuses_is_told_as_its_own_and_the_next_is_sent)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    MainWindow& w = *window;
    // The photo goes to the network unscaled, and its JPEG (of noise) is far
    // larger than anything else allocated while the request is handed on.
    constexpr int edge = 1024;
    MainWindow::register_metatypes();
    w.settings.setValue(QStringLiteral("use_hd_mode_for_bgr_when_available"), false);
    // A request left unanswered ends well within the waits below.
    w.settings.setValue(QStringLiteral("ai_request_timeout_s"), 20);
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_direct_ml(w, servers, enums::GenericBackgroundRemoval, edge));
    servers.answer_with_ellipses();
    auto& network = servers.at(QStringLiteral("SGenericSegNet"));
    sarvelle_test::prepare_photo(w, photo("a.png"), true, small_size);
    for (const char* name : {"b.png", "c.png"}) {
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(edge, edge), photo(name), FIF_PNG));
    }
    sv_controls::set_checked(w.cb_auto_ai_mask, true);

    // The companion's last: the window stays in remote mode.
    for (const bool companion : {false, true}) {
        SCOPED_TRACE(companion ? "LoadFiles" : "Next");
        const QString opened = photo(companion ? "c.png" : "b.png");
        ASSERT_NO_FATAL_FAILURE(back_on(photo("a.png"), companion));
        const int lines_before = network.received_count();
        olv_test::box_recorder boxes;
        {
            const olv_test::quiet_stdout quiet;
            const olv_test::request_refused_after_encoding refusal(w.ml_integration);
            open_next(opened, companion);
            ASSERT_FALSE(w.busy_state.ai_request_running()) << "the refused request is still awaited";
            EXPECT_GT(refusal.picture_bytes(), 1 << 20) << "the request is too small to tell its line apart";
        }
        EXPECT_TRUE(olv_test::stop_failing_allocations()) << "no line of the request was refused";
        EXPECT_EQ(network.received_count(), lines_before) << "the refused request reached the service";

        // The photo is the window's, without an AI mask.
        EXPECT_EQ(w.photo_file.path.toStdString(), opened.toStdString());
        EXPECT_EQ(w.image_input.width(), edge);
        EXPECT_FALSE(w.ai_mask_ready);
        expect_memory_told(opened, companion, boxes);

        // The next request on the same connection gets the photo's mask.
        {
            const olv_test::quiet_stdout quiet;
            QTest::mouseClick(w.button_calculate_mask, Qt::LeftButton);
            settle(w);
        }
        EXPECT_TRUE(w.ai_mask_ready) << "Calculate Mask gave the photo no mask";
        EXPECT_EQ(network.received_count(), lines_before + 1);
    }
}

// b's brush file turns it by 25 degrees; a is not turned. b opened from a
// by each door the person or a companion has (and by the start) is turned
// once and passed once; the person's turn of the dial afterwards (a right
// click sets it back to 0) turns it and passes it again.
TEST_F(work_after_open, a_turned_photo_is_turned_and_passed_once_by_every_door)
{
    MainWindow& w = *window;
    sarvelle_test::prepare_photo(w, photo("a.png"), false, small_size);
    sarvelle_test::prepare_photo(w, photo("b.png"), false, QSize(80, 60));
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(write_brush(photo("b.png"), 25.0f));
    ASSERT_NO_FATAL_FAILURE(write_brush(photo("a.png"), 0.0f));
    const QByteArray b_brush = sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png")));

    enum class door { next, strip, file_open_event, load_files, start };
    struct door_case
    {
        door d;
        const char* name;
        // The passes over b: its open's, and at the start the start's own
        // closing step (the background's), which any photo opened at the
        // start gets.
        int passes;
    };
    // The companion's after the person's: the window stays in remote mode.
    // The start's last: the window it builds is the program's window while
    // it lives.
    const door_case doors[] = {{door::next, "Next", 1}, {door::strip, "the strip", 1},
        {door::file_open_event, "the file-open event", 1}, {door::load_files, "LoadFiles", 1},
        {door::start, "the start", 2}};
    for (const door_case& c : doors) {
        const door d = c.d;
        SCOPED_TRACE(c.name);
        std::unique_ptr<MainWindow> started;
        int turns = 0;
        int passes = 0;
        const auto count_passes = [&](MainWindow& counted) {
            counted.update_images_observer = [&](const MainWindow::update_images_parameters* block, bool) {
                // A pass over the window's images, not one held back.
                passes += block == nullptr && !counted.updates_suspended &&
                                  counted.photo_file.path == photo("b.png")
                              ? 1
                              : 0;
            };
        };
        if (d != door::start) {
            ASSERT_NO_FATAL_FAILURE(open(photo("a.png")));
            ASSERT_EQ(w.photo_file.path, photo("a.png"));
            if (d == door::load_files) {
                ASSERT_TRUE(peer.connect_remote(w));
            }
            count_passes(w);
        }
        {
            const olv_test::quiet_stdout quiet;
            const debug_lines lines([&](const std::string& line) {
                turns += line.find(photo_turn) != std::string::npos ? 1 : 0;
            });
            switch (d) {
            case door::next:
                QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
                break;
            case door::strip: {
                widget_thumbnail* button = strip_button(photo("b.png"));
                ASSERT_NE(button, nullptr);
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            }
            case door::file_open_event: {
                w.file_open_timer.start -= std::chrono::seconds(100);
                QFileOpenEvent event(photo("b.png"));
                QCoreApplication::sendEvent(&w, &event);
                break;
            }
            case door::load_files: {
                bool answered = false;
                peer.call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo("b.png")}}, settle_ms,
                    &answered);
                EXPECT_TRUE(answered) << "LoadFiles was not answered";
                break;
            }
            case door::start:
                // A window that starts with b (its command line), counted
                // from its construction on.
                MainWindow::construction_hook = [&](MainWindow& built) { count_passes(built); };
                sv_set_start_arguments(QStringList{QStringLiteral("sv"), photo("b.png")});
                started = sarvelle_test::new_window();
                MainWindow::construction_hook = nullptr;
                sv_set_start_arguments(std::nullopt);
                break;
            }
            // Until no delayed update (the dial's) is left to come.
            MainWindow& opened = started != nullptr ? *started : w;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return idle(opened) && sarvelle_test::single_shots_pending() == 0; }, settle_ms));
            QCoreApplication::processEvents();
        }
        MainWindow& opened = started != nullptr ? *started : w;
        ASSERT_EQ(opened.photo_file.path.toStdString(), photo("b.png").toStdString());
        EXPECT_NEAR(opened.dial_rotation->value_float, 25.0f, 1e-3f);
        EXPECT_FALSE(shown_unturned(opened)) << "b is not turned";
        EXPECT_EQ(turns, 1) << "turns of b";
        EXPECT_EQ(passes, c.passes) << "passes over b";

        // The person's turn of the dial (back to 0) still turns b, with a
        // pass.
        const int passes_before = passes;
        QTest::mouseClick(opened.dial_rotation, Qt::RightButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return passes == passes_before + 1; }, settle_ms))
            << "the dial's turn ran no pass";
        EXPECT_TRUE(shown_unturned(opened)) << "b is still turned";
        settle(opened);
        opened.update_images_observer = nullptr;
        // Nothing was written: the turn is unsaved, and a leave is not
        // part of this test.
        if (started != nullptr) {
            started->brush_markings_changed = false;
            started->controls_changed = false;
            started.reset();
            MainWindow::instance = &w;
        } else {
            w.brush_markings_changed = false;
            w.controls_changed = false;
        }
        EXPECT_TRUE(sarvelle_test::read_bytes(sv_brush_file::path_for(photo("b.png"))) == b_brush)
            << "b's brush file changed";
    }
}

} // namespace
