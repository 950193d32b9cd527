// AI mask and shadow requests of the current photo (MainWindow::calc_ai_mask)
// against loopback direct ML servers: what is ordered, the progress bar, the
// stored results, the boxes, and every way a wait ends.

#include "compute/sv_bounds.h"
#include "support/direct_ml_harness.h"
#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/support/saved_files.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_ai_requests.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_opening.h"
#include "workflow/scope_exit.h"

#include "../../support/fifo_guard.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::bytes_of;
using sarvelle_test::mask_image;
using sarvelle_test::workflow_fixture;

// Answers every modal box at once and records its title and text. A test
// that answers some boxes itself sets answer: it sees every message box
// once recorded, and a box for which it returns true is left to it.
class box_watch
{
public:
    box_watch()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    std::vector<std::pair<QString, QString>> boxes;
    std::function<bool(QMessageBox& box)> answer;
    // The same for a dialog that is no message box (a file dialog).
    std::function<bool(QDialog& dialog)> answer_dialog;

private:
    void poll()
    {
        QWidget* modal = olv_test::answerable_modal_widget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        boxes.emplace_back(modal->windowTitle(), box != nullptr ? box->text() : QString());
        if (box != nullptr && answer && answer(*box)) {
            return;
        }
        if (box == nullptr && answer_dialog && answer_dialog(*dialog)) {
            return;
        }
        dialog->done(QMessageBox::Ok);
    }

    QTimer timer_;
};

// Every task handle the integration makes, and the result of each that
// finished with success (as the handle delivered it).
class handle_watch : public QObject
{
public:
    explicit handle_watch(olv::ml_integration& integration) { integration.installEventFilter(this); }

    std::vector<QPointer<olv::ml_task_handle>> handles;
    std::vector<mask_image> results;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
            // The child is still being made: it is looked at once it is whole.
            QTimer::singleShot(0, this, [this, child] {
                auto* handle = qobject_cast<olv::ml_task_handle*>(child.data());
                if (handle == nullptr) {
                    return;
                }
                handles.emplace_back(handle);
                connect(handle, &olv::ml_task_handle::finished, this, [this, handle](bool success) {
                    const std::any result = handle->get_result();
                    if (success && std::any_cast<mask_image>(&result) != nullptr) {
                        results.push_back(std::any_cast<mask_image>(result));
                    }
                });
            });
        }
        return false;
    }
};

// The service identifier of the process's network of that type.
QString network_id(enums::MLProcess process, DirectMLService::ServiceType type)
{
    const auto networks = DirectMLService::networks_of(process);
    for (auto it = networks.cbegin(); it != networks.cend(); ++it) {
        if (it.value() == type) {
            return it.key();
        }
    }
    return QString();
}

class ai_requests : public workflow_fixture
{
protected:
    ai_requests()
    {
        MainWindow::register_metatypes();
        olv::image_freeimage::init();
        // Every pass finds the subject's box (the shadow is ordered around
        // it): the bounds clock moves on at every look.
        sv_bounds::state().clock = [this] {
            bounds_now += std::chrono::seconds(1);
            return bounds_now;
        };
        window->update_images_observer = [this](const MainWindow::update_images_parameters* block, bool) {
            (block == nullptr ? plain_passes : block_passes) += 1;
        };
        QObject::connect(&set_progress_ai(0), &QProgressBar::valueChanged, [this](int v) { bar.push_back(v); });
    }

    ~ai_requests() override
    {
        // The window goes while this fixture's members still live: its
        // destructor's last pass moves the progress bar, whose handler
        // writes into bar.
        if (window != nullptr) {
            window->ml_integration.stop();
            window->update_images_observer = nullptr;
            window->progress_ai->disconnect();
            window.reset();
        }
    }

    // Starts the servers of the process (edge 64); the segmentation network
    // answers with an ellipse. Masks are asked for without high definition
    // (four steps) unless hd is set.
    void start_ml(enums::MLProcess process, bool hd = false)
    {
        window->settings.setValue("use_hd_mode_for_bgr_when_available", hd);
        ASSERT_TRUE(sarvelle_test::start_direct_ml(*window, servers, process, 64));
        segmentation().set_compute(olv_test::ellipse_mask_result);
    }

    olv_standin::DirectStandinServer& segmentation()
    {
        for (auto& entry : servers.by_id) {
            if (entry.first != network_id(servers.process, DirectMLService::CarShadowGenNet)) {
                return *entry.second;
            }
        }
        return *servers.by_id.begin()->second;
    }
    olv_standin::DirectStandinServer& shadow()
    {
        return servers.at(network_id(servers.process, DirectMLService::CarShadowGenNet));
    }

    // A gradient PNG of w x h in the test's folder, loaded as the photo.
    QString load_png(const QString& name, int w = 64, int h = 48)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path));
        load_photo_file(path);
        EXPECT_TRUE(static_cast<bool>(window->image_input));
        return path;
    }

    // Until the window is idle: the open over and what it asked for once
    // the photo was whole (Auto Calculate's request) done.
    bool settle()
    {
        return QTest::qWaitFor([this] { return !window->is_busy() && window->after_transition.empty(); }, 30000);
    }

    // Runs calc_ai_mask; returns what it wrote on standard output.
    std::string request(bool force)
    {
        testing::internal::CaptureStdout();
        window->calc_ai_mask([this] { ++done_count; }, force);
        return testing::internal::GetCapturedStdout();
    }

    // A request whose mask order is held at the server, with a task time
    // limit of 1 s and no grace; act runs in the wait's first rounds, once
    // the handle exists. The wait must end with the "no answer" box and done.
    void expect_wait_ends_without_answer(const std::function<void(MainWindow&, handle_watch&)>& act)
    {
        start_ml(enums::GenericBackgroundRemoval);
        load_png("a.png");
        window->settings.setValue("ai_request_timeout_s", 1);
        window->ai_answer_grace = std::chrono::milliseconds(0);
        segmentation().set_hold_queued(true);
        handle_watch watch(window->ml_integration);
        bool acted = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acted || watch.handles.empty()) {
                return;
            }
            acted = true;
            act(*window, watch);
        });
        poll.start();
        request(false);
        EXPECT_TRUE(acted);
        EXPECT_EQ(done_count, 1);
        ASSERT_EQ(watched_boxes().size(), 1u);
        EXPECT_EQ(watched_boxes()[0].first, "Error while getting AI mask");
        EXPECT_EQ(watched_boxes()[0].second, "Error while getting AI mask: no answer from the ML service");
        EXPECT_EQ(window->ai_state[0], 0);
    }

    // Loads a.png and requests; once the server holds the result, b.png is
    // loaded and the result released. The member must stay as it was, the
    // request must end with done and the photo must stay b.png. Returns
    // which result the debug line says was dropped.
    std::string leave_photo_during_wait(olv_standin::DirectStandinServer& server, mask_image MainWindow::*member)
    {
        const QString other = file_path("b.png");
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), other));
        const QString first = load_png("a.png");
        const std::vector<unsigned char> before = bytes_of(window.get()->*member);
        server.set_hold_results(true);
        bool moved = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (server.held_results() == 0 || moved) {
                return;
            }
            moved = true;
            window->load_photo(other, true, true, true, true);
            server.release_results();
        });
        poll.start();
        olv_test::message_recorder messages;
        request(false);
        EXPECT_TRUE(moved);
        EXPECT_EQ(done_count, 1);
        EXPECT_TRUE(watched_boxes().empty()) << box_texts();
        EXPECT_EQ(window->photo_file.path, other);
        EXPECT_EQ(bytes_of(window.get()->*member), before);
        for (const char* what : {"the AI mask", "the AI shadow"}) {
            if (messages.contains(QStringLiteral("%1 for '%2'").arg(what, first)) &&
                messages.contains(QStringLiteral("is dropped: the current photo is '%1'").arg(other))) {
                return what;
            }
        }
        return std::string();
    }

    // The outputs anywhere below the test's folder (the output folder is
    // chosen when the save runs).
    QStringList outputs() const
    {
        QStringList found;
        QDirIterator it(folder.path(), QStringList{QStringLiteral("*_sv_*")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }

    // The window shown and active, so that its window shortcuts answer.
    void activate()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Runs act once, from the event loop, as soon as the segmentation server
    // holds a result; true once it has run.
    void when_result_held(std::function<void()> act)
    {
        held_poll.setInterval(5);
        QObject::connect(&held_poll, &QTimer::timeout, [this, act = std::move(act)] {
            if (segmentation().held_results() == 0 || acted_on_held) {
                return;
            }
            acted_on_held = true;
            act();
        });
        held_poll.start();
    }

    const std::vector<std::pair<QString, QString>>& watched_boxes() const { return boxes.boxes; }
    // The boxes shown so far, one per line.
    std::string box_texts() const
    {
        std::string text;
        for (const auto& box : boxes.boxes) {
            text += box.first.toStdString() + " / " + box.second.toStdString() + "\n";
        }
        return text;
    }

    olv_test::direct_ml_servers servers;
    // Every box is answered: an unexpected one shows in a test's checks
    // instead of holding the test up.
    box_watch boxes;
    QTimer held_poll;
    bool acted_on_held = false;
    int done_count = 0;
    int plain_passes = 0;
    int block_passes = 0;
    std::vector<int> bar;
};

bool contains(const std::vector<int>& values, int v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

bool has_text(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- Pieces

TEST(ai_request_pieces, the_progress_mapping)
{
    struct row
    {
        int done;
        int total;
        bool shadow_possible;
        bool shadow;
        int value;
    };
    const row rows[] = {
        {1, 4, false, false, 25}, {3, 4, false, false, 75}, {4, 4, false, false, 100}, {1, 4, true, false, 12},
        {4, 4, true, false, 50},  {1, 4, true, true, 62},   {4, 4, true, true, 100},   {1, 3, false, false, 33},
        {2, 3, true, true, 83},   {1, 0, false, false, 0},  {0, 0, true, true, 50},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.done) + "/" + std::to_string(r.total));
        EXPECT_EQ(sv_ai_progress_value(sv_ai_progress_percent(r.done, r.total), r.shadow_possible, r.shadow), r.value);
    }
}

TEST(ai_request_pieces, the_shadow_is_inverted_in_every_band_split)
{
    sarvelle_test::core_count_guard cores;
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        cores.set(count);
        mask_image shadow = sarvelle_test::make_mask(13, 9, [](int x, int y) {
            if (x == 0 && y == 0) {
                return static_cast<unsigned char>(0);
            }
            if (x == 1 && y == 0) {
                return static_cast<unsigned char>(200);
            }
            return static_cast<unsigned char>((x * 31 + y * 17) & 0xFF);
        });
        const std::vector<unsigned char> before = bytes_of(shadow);
        sv_invert_mask(shadow);
        const std::vector<unsigned char> after = bytes_of(shadow);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[0], 255);
        EXPECT_EQ(after[1], 55);
        for (std::size_t i = 0; i < after.size(); ++i) {
            ASSERT_EQ(after[i], 255 - before[i]) << i;
        }
    }
    mask_image empty;
    sv_invert_mask(empty);
    EXPECT_EQ(empty.size, 0u);
}

// ---- Requests

TEST_F(ai_requests, without_a_photo_done_runs_at_once_and_nothing_is_ordered)
{
    start_ml(enums::GenericBackgroundRemoval);
    const std::string out = request(true);
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(segmentation().received_count(), 0);
    EXPECT_TRUE(has_text(out, "__PRETTY_FUNCTION__: void MainWindow::calc_ai_mask(const std::function<void()>&, "
                              "bool) !!aimask: 1 !!image_input: 0 force: 1 \n"))
        << out;
    EXPECT_TRUE(has_text(out, "\tvoid MainWindow::calc_ai_mask(const std::function<void()>&, bool)\n}")) << out;
}

TEST_F(ai_requests, before_start_up_ends_nothing_runs_and_the_thumbnail_state_is_reset)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    window->startup_finished = false;
    window->ai_state[0] = 2;
    request(true);
    EXPECT_EQ(done_count, 0);
    EXPECT_EQ(window->ai_state[0], 0);
    EXPECT_EQ(segmentation().received_count(), 0);
}

TEST_F(ai_requests, a_mask_without_shadows_drives_the_bar_and_the_compute_pass)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    handle_watch watch(window->ml_integration);
    olv_test::message_recorder messages;
    plain_passes = 0;
    bar.clear();
    window->brush_markings_changed = false;

    const std::string out = request(false);

    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(segmentation().received_count(), 1);
    EXPECT_TRUE(contains(bar, 25));
    EXPECT_TRUE(messages.contains("ML Task progress: 25.0% (1/4 steps completed)."));
    ASSERT_EQ(watch.results.size(), 1u);
    EXPECT_EQ(window->image_mask_ai.width, 64);
    EXPECT_EQ(window->image_mask_ai.height, 48);
    EXPECT_EQ(bytes_of(window->image_mask_ai), bytes_of(watch.results[0]));
    EXPECT_NE(window->image_mask_ai.data[0], window->image_mask_ai.data[24 * 64 + 32]) << "the ellipse arrived";
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_TRUE(window->brush_markings_changed);
    EXPECT_EQ(plain_passes, 1);
    EXPECT_EQ(window->ai_state[0], 0);
    EXPECT_TRUE(has_text(out, "\"AI Mask Task gave \": AI Mask Task gave  image_ai_mask_original.size(): 64x48 "
                              "MainWindow::instance->le_open_file_input->text(): " +
                                  file_path("a.png").toStdString() + " \n"))
        << out;
    for (const char* step : {"get ai mask", "update_histogram", "update_image_mask_combined_rotated",
             "update_images", "calculate AI mask"}) {
        EXPECT_TRUE(sarvelle_test::has_step(out, step)) << step;
    }
    EXPECT_FALSE(sarvelle_test::has_step(out, "calculate AI shadow"));
}

TEST_F(ai_requests, high_definition_follows_the_setting)
{
    start_ml(enums::GenericBackgroundRemoval, true);
    load_png("a.png");
    olv_test::message_recorder messages;
    request(false);
    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(segmentation().received_count(), 2) << "the standard and the high-definition order";
    EXPECT_TRUE(messages.contains("ML Task progress: 14.3% (1/7 steps completed)."));
    EXPECT_TRUE(window->ai_mask_ready);
}

TEST_F(ai_requests, a_mask_and_a_shadow_share_the_bar_and_the_shadow_is_stored_inverted)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    set_dial(&MainWindow::dial_rotation, 2000);
    load_png("a.png");
    window->rotation_correction_angle = 0.5f;
    handle_watch watch(window->ml_integration);
    olv_test::message_recorder messages;
    bar.clear();
    block_passes = 0;

    const std::string out = request(false);

    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(segmentation().received_count(), 1);
    EXPECT_EQ(shadow().received_count(), 1);
    EXPECT_TRUE(contains(bar, 12));
    EXPECT_TRUE(contains(bar, 62));
    EXPECT_TRUE(messages.contains("ML Task progress: 25.0% (1/4 steps completed)."));
    EXPECT_EQ(block_passes, 1) << "the shadow's input image";
    ASSERT_EQ(watch.results.size(), 2u);
    const mask_image& delivered = watch.results[1];
    ASSERT_EQ(window->image_ai_shadow.width, delivered.width);
    ASSERT_EQ(window->image_ai_shadow.height, delivered.height);
    EXPECT_EQ(window->image_ai_shadow.width, window->image_input_rotated.width());
    const std::vector<unsigned char> stored = bytes_of(window->image_ai_shadow);
    const std::vector<unsigned char> given = bytes_of(delivered);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(stored[i], 255 - given[i]) << i;
    }
    EXPECT_FLOAT_EQ(window->rotation_total_angle, 2.5f);
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_TRUE(window->ai_shadow_ready);
    EXPECT_EQ(window->ai_state[0], 0);
    EXPECT_EQ(window->ai_state[1], 0);
    EXPECT_TRUE(has_text(out, "\"AI Shadow Task given \": AI Shadow Task given  image_for_ai.size(): " +
                                  std::to_string(window->image_input_rotated.width()) + "x" +
                                  std::to_string(window->image_input_rotated.height()) + " "))
        << out;
    EXPECT_TRUE(has_text(out, "\"AI Shadow Task gave \": AI Shadow Task gave  image_ai_shadow_original.size(): "))
        << out;
    for (const char* step : {"calculate AI mask", "get ai shadow", "calculate AI shadow"}) {
        EXPECT_TRUE(sarvelle_test::has_step(out, step)) << step;
    }
    EXPECT_TRUE(has_text(out, "calculating input image for AI shadow")) << out;
}

TEST_F(ai_requests, ready_results_order_nothing_and_a_missing_shadow_is_ordered_alone)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    load_png("a.png");
    request(false);
    ASSERT_EQ(done_count, 1);
    ASSERT_TRUE(window->ai_mask_ready);
    ASSERT_TRUE(window->ai_shadow_ready);

    request(false);
    EXPECT_EQ(done_count, 2);
    EXPECT_EQ(segmentation().received_count(), 1);
    EXPECT_EQ(shadow().received_count(), 1);

    // A new rotation leaves the shadow behind.
    window->rotation_correction_angle = 1.0f;
    window->update_image_mask_combined_rotated();
    ASSERT_TRUE(window->ai_mask_ready);
    ASSERT_FALSE(window->ai_shadow_ready);
    window->progress_ai->setValue(0);
    bar.clear();
    request(false);
    EXPECT_EQ(done_count, 3);
    EXPECT_EQ(segmentation().received_count(), 1);
    EXPECT_EQ(shadow().received_count(), 2);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), 50);
    EXPECT_TRUE(window->ai_shadow_ready);
    EXPECT_FLOAT_EQ(window->rotation_total_angle, 1.0f);
}

// Save All in Folder orders the AI shadow a photo lacks on the photo turned
// at the rotation its brush file holds, right after the step onto it, not
// at the angle of the photo before, also while the subject scan (which
// turns the photo too) waits for its clock, which holds still here. q
// (0 degrees) and p (30 degrees, an AI mask and no AI shadow in its brush
// file): the shadow order for p in a run from q is the one p opened at 30
// degrees gives.
TEST_F(ai_requests, a_folder_save_orders_a_missing_shadow_on_the_photo_turned_at_its_own_angle)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    MainWindow& w = *window;
    sv_controls::set_checked(w.cb_auto_ai_mask, false);
    QDir(folder.path()).mkpath("photos");
    QDir(folder.path()).mkpath("out");
    w.save_folder = file_path("out") + "/";
    const QString q = file_path("photos/q.png");
    const QString p = file_path("photos/p.png");
    for (const QString& photo : {q, p}) {
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), photo));
    }
    const auto write_brush_file = [&] {
        w.brush_markings_changed = true;
        testing::internal::CaptureStdout();
        w.save_brush(false, QString(), true);
        testing::internal::GetCapturedStdout();
    };
    load_photo_file(q);
    ASSERT_EQ(w.dial_rotation->value(), 0);
    write_brush_file();
    w.dial_rotation->setValue_float(30.0f, false);
    load_photo_file(p);
    w.image_mask_ai = sarvelle_test::make_subject_disc(64, 48);
    w.update_image_mask_combined_rotated();
    write_brush_file();
    const QString p_brush = sv_brush_file::path_for(p);
    const QByteArray p_brush_bytes = sarvelle_test::read_bytes(p_brush);
    ASSERT_FALSE(p_brush_bytes.isEmpty());

    // p opened at 30 degrees orders its shadow alone.
    shadow().set_recording(true);
    load_photo_file(p);
    ASSERT_TRUE(w.ai_mask_ready);
    ASSERT_FALSE(w.ai_shadow_ready);
    request(false);
    ASSERT_EQ(shadow().received_lines().size(), 1);
    const QByteArray at_its_angle = shadow().received_lines().front();

    // The run from q, p's brush file as it was.
    load_photo_file(q);
    ASSERT_EQ(w.dial_rotation->value(), 0);
    ASSERT_TRUE(sarvelle_test::write_bytes(p_brush, p_brush_bytes));
    w.buffered_images.clear();
    sv_bounds::shrink_state& bounds = sv_bounds::state();
    const auto held = bounds.now();
    bounds.first_run = false;
    bounds.last_end = held;
    bounds.clock = [held] { return held; };
    testing::internal::CaptureStdout();
    QTest::mouseClick(w.button_process_folder, Qt::LeftButton);
    const bool started = QTest::qWaitFor([&] { return !w.folder_run_photo.isEmpty(); }, 60000);
    const bool ended = started && QTest::qWaitFor([&] { return w.folder_run_photo.isEmpty(); }, 60000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the run did not start or end";
    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    // q's shadow, then p's.
    ASSERT_EQ(shadow().received_lines().size(), 3);
    EXPECT_TRUE(shadow().received_lines().back() == at_its_angle)
        << "p's shadow is ordered on another image than p opened at its angle";
}

TEST_F(ai_requests, error_6_on_the_shadow_fills_the_bar_without_a_box)
{
    start_ml(enums::GenericBackgroundRemoval);
    window->ml_integration.set_generate_shadow_mask_available(true);
    load_png("a.png");
    bar.clear();
    request(false);
    EXPECT_EQ(done_count, 1);
    EXPECT_TRUE(watched_boxes().empty());
    EXPECT_TRUE(contains(bar, 100));
    EXPECT_EQ(window->progress_ai->value(), 100);
    EXPECT_EQ(window->ai_state[1], 0);
}

TEST_F(ai_requests, a_failure_shows_its_box_and_keeps_the_previous_result)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    request(false);
    ASSERT_TRUE(window->ai_mask_ready);
    const std::vector<unsigned char> before = bytes_of(window->image_mask_ai);

    segmentation().answer_error(1);
    olv_test::message_recorder messages;
    request(true);
    EXPECT_EQ(done_count, 2);
    ASSERT_EQ(watched_boxes().size(), 1u);
    EXPECT_EQ(watched_boxes()[0].first, "Error while getting AI mask");
    const QString prefix = QStringLiteral("Error while getting AI mask: ");
    EXPECT_TRUE(watched_boxes()[0].second.startsWith(prefix)) << watched_boxes()[0].second.toStdString();
    const QString detail = watched_boxes()[0].second.mid(prefix.size());
    EXPECT_FALSE(detail.isEmpty());
    EXPECT_TRUE(messages.contains(QStringLiteral("Task failed: '%1' (1).").arg(detail)));
    EXPECT_EQ(bytes_of(window->image_mask_ai), before);
    EXPECT_EQ(window->ai_state[0], 0);
}

TEST_F(ai_requests, a_failed_computation_shows_the_services_words)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    const QString words = QStringLiteral("The AI service could not compute this mask: its network runtime stopped; "
                                         "it has been restarted. Try again.");
    segmentation().set_async_compute([words](olv_standin::direct_image_source, int,
                                             olv_standin::direct_result_sink done) {
        olv_standin::direct_result failed;
        failed.failure = words;
        QTimer::singleShot(0, [done, failed] { done(failed); });
        return olv_standin::direct_job_drop([] {});
    });
    request(true);
    EXPECT_EQ(done_count, 1);
    ASSERT_EQ(watched_boxes().size(), 1u);
    EXPECT_EQ(watched_boxes()[0].second, QStringLiteral("Error while getting AI mask: ") + words);
    // The same connection computes the next one.
    segmentation().set_async_compute(olv_standin::direct_async_compute());
    request(false);
    EXPECT_EQ(done_count, 2);
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_EQ(segmentation().accepted_count(), 1);
}

TEST_F(ai_requests, a_shadow_failure_shows_the_shadow_box)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    load_png("a.png");
    request(false);
    ASSERT_TRUE(window->ai_shadow_ready);
    const std::vector<unsigned char> before = bytes_of(window->image_ai_shadow);

    window->rotation_correction_angle = 1.0f;
    window->update_image_mask_combined_rotated();
    shadow().answer_error(1);
    request(false);
    EXPECT_EQ(done_count, 2);
    ASSERT_EQ(watched_boxes().size(), 1u);
    EXPECT_EQ(watched_boxes()[0].first, "Error while getting AI shadow");
    EXPECT_TRUE(watched_boxes()[0].second.startsWith("Error while getting AI shadow: "));
    EXPECT_GT(watched_boxes()[0].second.size(), QString("Error while getting AI shadow: ").size());
    EXPECT_EQ(bytes_of(window->image_ai_shadow), before);
}

TEST_F(ai_requests, a_second_call_during_the_mask_wait_returns_without_done)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    segmentation().set_hold_results(true);
    int second_done = 0;
    bool second_returned = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (segmentation().held_results() == 0 || second_returned) {
            return;
        }
        second_returned = true;
        window->calc_ai_mask([&] { ++second_done; }, true);
        segmentation().release_results();
    });
    poll.start();
    request(false);
    EXPECT_TRUE(second_returned);
    EXPECT_EQ(second_done, 0);
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(segmentation().received_count(), 1);
    EXPECT_TRUE(window->ai_mask_ready);
}

// ---- Every wait ends, and no result lands on another photo

TEST_F(ai_requests, a_result_for_a_photo_left_during_the_wait_is_dropped)
{
    start_ml(enums::GenericBackgroundRemoval);
    plain_passes = 0;
    const std::string dropped = leave_photo_during_wait(segmentation(), &MainWindow::image_mask_ai);
    EXPECT_FALSE(window->brush_markings_changed);
    EXPECT_EQ(plain_passes, 2) << "only the two loadings' passes";
    EXPECT_EQ(dropped, "the AI mask");
}

TEST_F(ai_requests, a_shadow_for_a_photo_left_during_the_wait_is_dropped)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    const std::string dropped = leave_photo_during_wait(shadow(), &MainWindow::image_ai_shadow);
    EXPECT_FLOAT_EQ(window->rotation_total_angle, 0.0f);
    EXPECT_EQ(window->ai_state[1], 0);
    EXPECT_EQ(dropped, "the AI shadow");
}

TEST_F(ai_requests, an_uninitialised_integration_gives_the_box_at_once)
{
    load_png("a.png");
    ASSERT_FALSE(window->ml_integration.is_initialised());
    request(false);
    EXPECT_EQ(done_count, 1);
    ASSERT_EQ(watched_boxes().size(), 1u);
    EXPECT_EQ(watched_boxes()[0].first, "Error while getting AI mask");
    EXPECT_EQ(watched_boxes()[0].second, "Error while getting AI mask: ML service is not available");
    EXPECT_EQ(window->ai_state[0], 0);
}

TEST_F(ai_requests, the_time_limit_ends_a_request_that_gets_no_result)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    window->settings.setValue("ai_request_timeout_s", 1);
    segmentation().set_hold_results(true);
    request(false);
    EXPECT_EQ(done_count, 1);
    EXPECT_EQ(window->ml_integration.task_time_limit(), 1);
    ASSERT_EQ(watched_boxes().size(), 1u);
    EXPECT_EQ(watched_boxes()[0].first, "Error while getting AI mask");
    EXPECT_TRUE(watched_boxes()[0].second.startsWith("Error while getting AI mask: ML task timed out"))
        << watched_boxes()[0].second.toStdString();

    // A limit that is no number is the default one.
    window->settings.setValue("ai_request_timeout_s", "soon");
    segmentation().set_hold_results(false);
    segmentation().release_results();
    request(true);
    EXPECT_EQ(done_count, 2);
    EXPECT_EQ(window->ml_integration.task_time_limit(), 600);
    EXPECT_EQ(watched_boxes().size(), 1u) << box_texts();
}

TEST_F(ai_requests, a_handle_that_never_answers_ends_the_wait_after_the_limit)
{
    expect_wait_ends_without_answer([](MainWindow& w, handle_watch&) { w.ml_integration.stop(); });
}

TEST_F(ai_requests, a_handle_destroyed_before_its_end_ends_the_wait)
{
    expect_wait_ends_without_answer([](MainWindow&, handle_watch& watch) {
        for (const auto& handle : watch.handles) {
            delete handle.data();
        }
    });
}

// ---- Inputs during the wait

// A step while the mask is awaited ends the wait without the mask (and
// without a box) and then steps; the server's late answer lands nowhere. The
// step pressed again before it has run steps once.
TEST_F(ai_requests, a_step_during_the_mask_wait_ends_the_wait_and_then_steps)
{
    start_ml(enums::GenericBackgroundRemoval);
    const QString other = file_path("b.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), other));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), file_path("c.png")));
    const QString first = load_png("a.png");
    segmentation().set_hold_results(true);
    bool stepped = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (segmentation().held_results() == 0 || stepped) {
            return;
        }
        stepped = true;
        window->step_photo(false);
        window->step_photo(false);
        EXPECT_EQ(window->photo_file.path, first) << "the step waits for the end of the wait";
    });
    poll.start();
    request(false);
    poll.stop();
    EXPECT_TRUE(stepped);
    EXPECT_EQ(done_count, 1);
    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    EXPECT_FALSE(window->ai_mask_ready) << "the photo keeps no AI mask";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->photo_file.path == other && !window->is_busy(); }, 30000))
        << "the step never ran";
    EXPECT_EQ(window->photo_file.path, other) << "the step ran twice";
    segmentation().release_results();
    EXPECT_FALSE(window->busy_state.ai_wait_ended());
}

// A leave while the AI mask the person asked for is awaited, where the
// photo's brush file cannot be written (a FIFO in its place) and a stroke is
// drawn: the leave asks before the wait ends, however the person asked for
// the mask (the request called as the window's own steps call it, a click on
// the Calculate Mask button, a click on the Auto Calculate check box, or
// Auto Calculate ticked and a step by the key onto the photo, whose load is
// still under way when the request starts and the stroke is drawn). A step,
// a thumbnail and Open Photo (once its photo is chosen in the file dialog)
// ask with the leave's box; Delete asks its own question, as the brush file
// goes with the photo. Stay (No for Delete) leaves the photo as it was, the
// request included: its answer, arriving while the box is open or after,
// lands on the photo beside the stroke. Leave and Discard Changes (Yes for
// Delete) ends the request as before and leaves, without asking a second
// time, even when the answer landed while the box was open; a's mask never
// lands on b (with Auto Calculate on, b gets its own).
enum class asked_by
{
    call,
    button,
    check_box,
    // The button on a photo that has its AI results, Yes in the question
    // whether to calculate them again.
    recalculation,
    // Auto Calculate ticked on the photo before, and Ctrl+Right onto the
    // photo: its load asks for the mask, which starts once the photo is
    // whole; the stroke is drawn through the view during the wait.
    auto_step,
};

enum class left_by
{
    step,
    thumbnail,
    open_photo,
    delete_photo,
};

struct ask_during_wait_case
{
    const char* name;
    // The server answers while the box is open (else after it).
    bool answer_while_box_open;
    bool stays;
    left_by leave = left_by::step;
    asked_by ask = asked_by::call;
};

void PrintTo(const ask_during_wait_case& c, std::ostream* out)
{
    *out << c.name;
}

const ask_during_wait_case ask_during_wait_cases[] = {
    {"answer_while_the_box_is_open_then_stay", true, true},
    {"stay_then_answer", false, true},
    {"answer_while_the_box_is_open_then_leave", true, false},
    {"leave_then_answer", false, false},
    {"thumbnail_answer_while_the_box_is_open_then_stay", true, true, left_by::thumbnail},
    {"thumbnail_leave_then_answer", false, false, left_by::thumbnail},
    {"button_step_stay_then_answer", false, true, left_by::step, asked_by::button},
    {"button_step_answer_while_the_box_is_open_then_leave", true, false, left_by::step, asked_by::button},
    {"button_thumbnail_answer_while_the_box_is_open_then_stay", true, true, left_by::thumbnail, asked_by::button},
    {"button_open_photo_stay_then_answer", false, true, left_by::open_photo, asked_by::button},
    {"button_open_photo_answer_while_the_box_is_open_then_leave", true, false, left_by::open_photo,
        asked_by::button},
    {"button_delete_no_then_answer", false, true, left_by::delete_photo, asked_by::button},
    {"button_delete_answer_while_the_question_is_open_then_yes", true, false, left_by::delete_photo,
        asked_by::button},
    {"check_box_open_photo_answer_while_the_box_is_open_then_stay", true, true, left_by::open_photo,
        asked_by::check_box},
    {"check_box_open_photo_answer_while_the_box_is_open_then_leave", true, false, left_by::open_photo,
        asked_by::check_box},
    {"recalculation_step_stay_then_answer", false, true, left_by::step, asked_by::recalculation},
    {"check_box_delete_no_then_answer", false, true, left_by::delete_photo, asked_by::check_box},
    {"check_box_delete_answer_while_the_question_is_open_then_yes", true, false, left_by::delete_photo,
        asked_by::check_box},
    {"auto_step_stay_then_answer", false, true, left_by::step, asked_by::auto_step},
    {"auto_step_answer_while_the_box_is_open_then_leave", true, false, left_by::step, asked_by::auto_step},
    {"auto_step_thumbnail_answer_while_the_box_is_open_then_stay", true, true, left_by::thumbnail,
        asked_by::auto_step},
    {"auto_step_open_photo_stay_then_answer", false, true, left_by::open_photo, asked_by::auto_step},
    {"auto_step_delete_no_then_answer", false, true, left_by::delete_photo, asked_by::auto_step},
    {"auto_step_delete_answer_while_the_question_is_open_then_yes", true, false, left_by::delete_photo,
        asked_by::auto_step},
};

class ai_requests_ask_during_wait : public ai_requests, public testing::WithParamInterface<ask_during_wait_case>
{
};

TEST_P(ai_requests_ask_during_wait, stay_keeps_the_request_and_its_mask)
{
    const ask_during_wait_case& c = GetParam();
    start_ml(enums::GenericBackgroundRemoval);
    // The service answers a plain photo (b) with a mask of its own: subject
    // where a's has background.
    segmentation().set_compute([](const QImage& image, int edge) {
        olv_standin::direct_result result = olv_test::ellipse_mask_result(image, edge);
        if (qAbs(qGray(image.pixel(0, 0)) - qGray(image.pixel(edge - 1, edge - 1))) < 32) {
            result.image = olv_test::ellipse_image(edge, edge, 0xFF000000, 0xFFFFFFFF)
                               .convertToFormat(QImage::Format_Grayscale8);
        }
        return result;
    });
    const QString other = file_path("b.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(64, 48, qRgb(90, 140, 200)), other));
    olv_test::fifo_guard fifo(file_path("a.brush"));
    ASSERT_TRUE(fifo.made());
    const bool auto_step = c.ask == asked_by::auto_step;
    QString first;
    if (auto_step) {
        // The photo before a is shown, with Auto Calculate ticked and the
        // black brush in hand.
        first = file_path("a.png");
        ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), first));
        load_png("0.png");
        sv_controls::set_checked(window->cb_auto_ai_mask, true);
        window->resize(1000, 800);
        ASSERT_NO_FATAL_FAILURE(activate());
        QTest::mouseClick(window->button_brush_black, Qt::LeftButton);
        ASSERT_TRUE(window->button_brush_black->isChecked());
    } else {
        first = load_png("a.png");
        window->image_mask_brush = sarvelle_test::make_mask(
            64, 48, [](int x, int) { return static_cast<unsigned char>(x < 32 ? 0 : 255); });
        window->brush_markings_changed = true;
    }
    std::vector<unsigned char> drawn = bytes_of(window->image_mask_brush);
    // The middle of a's mask (0), and of b's own (255); -1 without a mask of
    // the photo's size.
    const auto middle = [this] {
        const mask_image& mask = window->image_mask_ai;
        return mask.width == 64 && mask.height == 48 ? int(bytes_of(mask).at(24 * 64 + 32)) : -1;
    };
    if (c.ask == asked_by::recalculation) {
        // Results of an earlier request: 255 in the middle.
        window->image_mask_ai =
            sarvelle_test::make_mask(64, 48, [](int x, int) { return static_cast<unsigned char>(x < 16 ? 0 : 255); });
        window->ai_mask_ready = true;
        window->ai_shadow_ready = true;
    }
    const bool deletes = c.leave == left_by::delete_photo;
    const QString title =
        deletes ? QStringLiteral("Delete image?") : QStringLiteral("The markings of a.png are not saved");

    olv_test::message_recorder messages;
    int leave_boxes = 0;
    bool landed_while_open = false;
    // Once answered, the service answers at once: b's own request (Auto
    // Calculate) is not held.
    const auto answer = [&] {
        segmentation().set_hold_results(false);
        segmentation().release_results();
    };
    boxes.answer = [&](QMessageBox& box) {
        if (box.windowTitle() == QStringLiteral("Already exists")) {
            box.button(QMessageBox::Yes)->click();
            return true;
        }
        if (box.windowTitle() != title) {
            return false;
        }
        ++leave_boxes;
        EXPECT_TRUE(window->transition_under_way());
        EXPECT_FALSE(messages.contains(QStringLiteral("ends the wait for the AI mask")))
            << "the wait ended before the person answered";
        if (c.answer_while_box_open) {
            answer();
            landed_while_open = QTest::qWaitFor([&] { return middle() == 0; }, 10000);
        }
        if (deletes) {
            box.button(c.stays ? QMessageBox::No : QMessageBox::Yes)->click();
        } else {
            olv_test::click_button_text(c.stays ? QStringLiteral("Stay on This Photo")
                                                : QStringLiteral("Leave and Discard Changes"))(box);
        }
        return true;
    };
    boxes.answer_dialog = [&](QDialog& dialog) {
        if (qobject_cast<QFileDialog*>(&dialog) == nullptr) {
            return false;
        }
        olv_test::set_file_name(other)(dialog);
        return true;
    };
    QPushButton* const open_button = sarvelle_test::open_photo_button(*window);
    ASSERT_NE(open_button, nullptr);
    ASSERT_NE(window->button_photo_next, nullptr);
    ASSERT_NE(window->button_delete, nullptr);
    segmentation().set_hold_results(true);
    when_result_held([&] {
        if (auto_step) {
            // Auto Calculate's request is no part of a's open: it starts
            // once a is whole.
            EXPECT_FALSE(sv_photo_opening_under_way()) << "a's request started inside its open";
            EXPECT_EQ(window->photo_file.path, first);
            // A stroke in the middle of a, where the view shows it.
            QTest::mouseClick(window->graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                window->graphics_view->mapFromScene(QPointF(32.0, 24.0)));
            EXPECT_NE(bytes_of(window->image_mask_brush), drawn) << "the stroke during the wait was not taken";
            EXPECT_TRUE(window->brush_markings_changed);
            drawn = bytes_of(window->image_mask_brush);
        }
        // Each leave as the person starts it: a click on its button.
        switch (c.leave) {
        case left_by::step:
            QTest::mouseClick(window->button_photo_next, Qt::LeftButton);
            break;
        case left_by::thumbnail: {
            widget_thumbnail thumbnail(other, other, nullptr);
            thumbnail.click();
            break;
        }
        case left_by::open_photo:
            QTest::mouseClick(open_button, Qt::LeftButton);
            break;
        case left_by::delete_photo:
            QTest::mouseClick(window->button_delete, Qt::LeftButton);
            break;
        }
        if (!c.answer_while_box_open) {
            answer();
        }
    });
    switch (c.ask) {
    case asked_by::call:
        request(false);
        break;
    case asked_by::button:
    case asked_by::recalculation:
        QTest::mouseClick(window->button_calculate_mask, Qt::LeftButton);
        break;
    case asked_by::check_box:
        // On its indicator, at the left edge.
        QTest::mouseClick(
            window->cb_auto_ai_mask, Qt::LeftButton, {}, QPoint(6, window->cb_auto_ai_mask->height() / 2));
        ASSERT_TRUE(window->cb_auto_ai_mask->isChecked());
        break;
    case asked_by::auto_step:
        QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
        break;
    }
    // Auto Calculate's request starts once the step is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return acted_on_held; }, 30000));
    EXPECT_TRUE(settle());
    EXPECT_EQ(leave_boxes, 1) << box_texts();
    // Open Photo's file dialog, the question whether to calculate again
    // besides.
    EXPECT_EQ(watched_boxes().size(),
        1u + (c.leave == left_by::open_photo ? 1u : 0u) + (c.ask == asked_by::recalculation ? 1u : 0u))
        << box_texts();
    EXPECT_EQ(done_count, c.ask == asked_by::call ? 1 : 0);
    EXPECT_EQ(landed_while_open, c.answer_while_box_open) << "the answer was dropped while the box was open";
    EXPECT_FALSE(window->busy_state.ai_wait_ended());
    EXPECT_EQ(QFileInfo::exists(first), c.stays || !deletes);

    if (c.stays) {
        EXPECT_FALSE(messages.contains(QStringLiteral("ends the wait for the AI mask")))
            << "the log says the wait ended, and the person stayed";
        EXPECT_EQ(window->photo_file.path, first);
        EXPECT_EQ(window->le_photo->text(), first);
        ASSERT_TRUE(window->ai_mask_ready) << "the AI mask asked for was dropped";
        EXPECT_EQ(window->image_mask_ai.width, 64);
        EXPECT_EQ(window->image_mask_ai.height, 48);
        EXPECT_EQ(middle(), 0);
        EXPECT_EQ(bytes_of(window->image_mask_brush), drawn);
        EXPECT_TRUE(window->brush_markings_changed);
    } else {
        EXPECT_EQ(window->photo_file.path, other);
        EXPECT_EQ(window->le_photo->text(), other);
        // With Auto Calculate on, b asks for its own.
        const bool auto_on = c.ask == asked_by::check_box || auto_step;
        ASSERT_EQ(window->ai_mask_ready, auto_on) << "a's mask came along to b";
        if (window->ai_mask_ready) {
            EXPECT_EQ(middle(), 255) << "a's mask came along to b";
        }
        if (!auto_on) {
            EXPECT_FALSE(window->brush_markings_changed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(leave_box, ai_requests_ask_during_wait, testing::ValuesIn(ask_during_wait_cases),
    [](const testing::TestParamInfo<ask_during_wait_case>& info) { return std::string(info.param.name); });

// Save while the mask is awaited waits for the mask and then saves.
TEST_F(ai_requests, save_during_the_mask_wait_saves_once_the_mask_is_in)
{
    start_ml(enums::GenericBackgroundRemoval);
    load_png("a.png");
    const QStringList before = outputs();
    ASSERT_TRUE(before.isEmpty());
    segmentation().set_hold_results(true);
    bool asked = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (segmentation().held_results() == 0 || asked) {
            return;
        }
        asked = true;
        window->slot_save_single();
        EXPECT_EQ(outputs(), before) << "nothing is saved during the wait";
        segmentation().release_results();
    });
    poll.start();
    request(false);
    poll.stop();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !outputs().isEmpty(); }, 30000))
        << "the queued save never ran";

}

// Ctrl+S and then a step while Auto Calculate waits for the loading photo's
// mask: the step does not overtake the Save, nor end the wait the Save
// needs. The Save writes the cut-out with the mask, and only then does the
// next photo open. While they wait, a note over the view says the step
// follows the save; it stays for as long as they wait. A step pressed again
// meanwhile (the same or the other way) is not queued a second time: the
// window ends on the photo after the saved one, never further.
struct save_then_leave_case
{
    const char* name;
    // The keys pressed after Ctrl+S, each with Ctrl.
    std::vector<Qt::Key> keys;
    // The note over the view once the keys are pressed (it then goes back
    // to the step's own).
    const char* note;
};

void PrintTo(const save_then_leave_case& c, std::ostream* out)
{
    *out << c.name;
}

const save_then_leave_case save_then_leave_cases[] = {
    {"next", {Qt::Key_Right}, "Next follows the save of a.png, which waits for its AI mask"},
    {"next_twice", {Qt::Key_Right, Qt::Key_Right}, "Next follows the save of a.png, which waits for its AI mask"},
    {"next_then_previous", {Qt::Key_Right, Qt::Key_Left},
        "Next follows the save of a.png, which waits for its AI mask \u2014 Previous is ignored"},
};

class ai_requests_save_then_leave : public ai_requests, public testing::WithParamInterface<save_then_leave_case>
{
};

TEST_P(ai_requests_save_then_leave, saves_the_cut_out_and_then_steps_once)
{
    const save_then_leave_case& c = GetParam();
    const QString expected_note = QString::fromUtf8(c.note);
    const QString step_note = QStringLiteral("Next follows the save of a.png, which waits for its AI mask");
    start_ml(enums::GenericBackgroundRemoval);
    const QString second = file_path("b.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), second));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(64, 48), file_path("c.png")));
    const QString first = load_png("a.png");
    ASSERT_TRUE(outputs().isEmpty());
    ASSERT_NO_FATAL_FAILURE(activate());
    sv_controls::set_checked(window->cb_auto_ai_mask, true);
    // The note's usual showing time, short: the note must outlast it.
    window->busy_note_timer.setInterval(20);
    const auto note_shows = [this](const QString& text) {
        return window->busy_note != nullptr && window->busy_note->isVisible() && window->busy_note->text() == text;
    };

    segmentation().set_hold_results(true);
    // The outputs there were when the second photo first was the current
    // one (none until then).
    std::optional<QStringList> outputs_at_second;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!outputs_at_second && window->photo_file.path == second) {
            outputs_at_second = outputs();
        }
    });
    watch.start();
    // The answer comes a while after the keys: once both wait their turn
    // (within a bound), and the note has outlasted its usual time many times.
    QTimer release;
    release.setInterval(5);
    QElapsedTimer keys_pressed;
    bool note_stayed = false;
    QObject::connect(&release, &QTimer::timeout, [&] {
        const bool both_queued = window->after_transition.size() >= 2;
        if ((!both_queued || !keys_pressed.hasExpired(300)) && !keys_pressed.hasExpired(10000)) {
            return;
        }
        EXPECT_TRUE(both_queued) << "the Save and the step were not queued during the wait";
        EXPECT_EQ(window->after_transition.size(), 2u) << "a step was queued twice";
        note_stayed = note_shows(step_note);
        release.stop();
        segmentation().set_hold_results(false);
        segmentation().release_results();
    });
    when_result_held([&] {
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        for (const Qt::Key key : c.keys) {
            QTest::keyClick(window.get(), key, Qt::ControlModifier);
        }
        EXPECT_EQ(window->photo_file.path, first) << "the step waits for the end of the wait";
        EXPECT_TRUE(outputs().isEmpty()) << "nothing is saved during the wait";
        EXPECT_TRUE(note_shows(expected_note))
            << "the note over the view: "
            << (window->busy_note != nullptr ? window->busy_note->text().toStdString() : std::string("none"));
        keys_pressed.start();
        release.start();
    });
    testing::internal::CaptureStdout();
    window->load_photo(first, true, true, true, false);
    // Auto Calculate's request starts once the photo is whole; the keys
    // come while it waits (the step's own check is made there).
    EXPECT_FALSE(acted_on_held) << "a's request ran inside its open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return acted_on_held; }, 30000)) << "a's request never waited";
    const bool settled = QTest::qWaitFor(
        [&] { return window->photo_file.path == second && !window->is_busy() && outputs_at_second; }, 30000);
    // Nothing the keys asked for is left waiting: a second step would have
    // run by the time the window is idle with no leave queued.
    const bool drained = QTest::qWaitFor(
        [&] { return !window->busy_state.window_busy() && !window->busy_state.leave_queued(); }, 30000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(settled) << "the step never ran";
    ASSERT_TRUE(drained) << "an input stayed queued";
    EXPECT_EQ(window->photo_file.path, second) << "the window stepped more than once";
    EXPECT_TRUE(watched_boxes().empty()) << box_texts();
    EXPECT_TRUE(note_stayed) << "the note went while the step waited";
    EXPECT_FALSE(note_shows(step_note)) << "the note stayed after the step";
    EXPECT_FALSE(window->busy_state.leave_queued());

    // One output, of the first photo, written before the second opened.
    const QStringList written = outputs();
    ASSERT_EQ(written.size(), 1) << written.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo(written[0]).fileName().startsWith(QStringLiteral("a_sv_"))) << written[0].toStdString();
    EXPECT_EQ(*outputs_at_second, written) << "the second photo opened before the Save was written";
    // The cut-out: the ellipse's outside is transparent, its middle opaque.
    const QImage output(written[0]);
    ASSERT_FALSE(output.isNull());
    ASSERT_TRUE(output.hasAlphaChannel());
    EXPECT_EQ(qAlpha(output.pixel(0, 0)), 0) << "the output has no cut-out";
    EXPECT_EQ(qAlpha(output.pixel(output.width() / 2, output.height() / 2)), 255);
}

INSTANTIATE_TEST_SUITE_P(keys, ai_requests_save_then_leave, testing::ValuesIn(save_then_leave_cases),
    [](const testing::TestParamInfo<save_then_leave_case>& info) { return std::string(info.param.name); });

// Ctrl+Right to a larger photo of another colour while Auto Calculate waits
// for its mask: the mask, composite and output views (F2, F4, F5) show the
// new photo during the wait, not the one it replaced.
TEST_F(ai_requests, the_views_show_the_new_photo_during_its_mask_wait)
{
    start_ml(enums::GenericBackgroundRemoval);
    const QSize second_size(96, 72);
    QImage blue(second_size, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(olv_test::write_qimage(blue, file_path("b.png")));
    // The first photo has its AI mask.
    sv_controls::set_checked(window->cb_auto_ai_mask, true);
    const QSize first_size(64, 48);
    load_png("a.png", first_size.width(), first_size.height());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window->ai_mask_ready);
    window->resize(1000, 800);
    ASSERT_NO_FATAL_FAILURE(activate());

    struct seen_view
    {
        int key = 0;
        int mode = -1;
        QSize picture;
        QSize scene_item;
        QRgb middle = 0;
    };
    std::vector<seen_view> seen(3);
    seen[0].key = Qt::Key_F2;
    seen[1].key = Qt::Key_F4;
    seen[2].key = Qt::Key_F5;
    segmentation().set_hold_results(true);
    when_result_held([&] {
        EXPECT_EQ(window->photo_file.path, file_path("b.png"));
        for (seen_view& view : seen) {
            QTest::keyClick(window.get(), static_cast<Qt::Key>(view.key));
            QCoreApplication::processEvents();
            view.mode = window->view_mode;
            const QImage& picture = view.mode == 4 ? static_cast<const QImage&>(window->image_output)
                                                   : static_cast<const QImage&>(window->image_result);
            view.picture = picture.size();
            view.scene_item = window->scene_image_main->boundingRect().size().toSize();
            if (!picture.isNull()) {
                view.middle = picture.pixel(picture.width() / 2, picture.height() / 2);
            }
        }
        EXPECT_GT(segmentation().held_results(), 0) << "the answer came before the views were looked at";
        segmentation().set_hold_results(false);
        segmentation().release_results();
    });
    testing::internal::CaptureStdout();
    QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
    const bool settled = QTest::qWaitFor([&] { return acted_on_held && !window->is_busy(); }, 30000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(watched_boxes().empty()) << box_texts();

    for (const seen_view& view : seen) {
        SCOPED_TRACE(QKeySequence(view.key).toString().toStdString());
        EXPECT_EQ(view.mode, view.key == Qt::Key_F2 ? 1 : view.key == Qt::Key_F4 ? 3 : 4);
        EXPECT_EQ(view.picture, second_size) << "the view shows another photo's picture";
        // The mask view of a photo without an AI mask shows nothing.
        if (view.key == Qt::Key_F2) {
            EXPECT_NE(view.scene_item, first_size) << "the mask view has the previous photo's geometry";
        } else {
            EXPECT_EQ(view.scene_item, second_size);
        }
    }
    // The composite and the output show the new photo's blue (no AI mask
    // yet: the whole photo).
    for (const seen_view& view : {seen[1], seen[2]}) {
        SCOPED_TRACE(QKeySequence(view.key).toString().toStdString());
        EXPECT_LT(qRed(view.middle), 16);
        EXPECT_GT(qBlue(view.middle), 200);
    }
}

// The mask Auto Calculate asks for while a photo with a brush file loads
// stays unsaved: the next leave writes it into the brush file.
TEST_F(ai_requests, an_auto_calculated_mask_is_written_at_the_next_leave)
{
    start_ml(enums::GenericBackgroundRemoval);
    const QString photo = load_png("a.png");
    window->save_brush(false, QString(), true);
    const QString brush = file_path("a.brush");
    ASSERT_TRUE(QFileInfo::exists(brush));
    ASSERT_EQ(QImage(brush).depth(), 8) << "markings alone";

    sv_controls::set_checked(window->cb_auto_ai_mask, true);
    load_photo_file(photo);
    // The request starts once the photo is whole.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window->ai_mask_ready);
    EXPECT_TRUE(window->brush_markings_changed) << "the mask came after the brush file was read";

    window->save_brush(false, QString(), true);
    EXPECT_FALSE(window->brush_markings_changed);
    EXPECT_GT(QImage(brush).depth(), 8) << "the brush file now carries the AI mask";
}

// A photo whose brush file is cut in its picture, opened by the key with
// Auto Calculate ticked: the damage is told as the photo opens, before its
// mask is awaited, so a leave during the wait, which writes the brush file
// and keeps the damaged one aside, comes after the box, and the file is kept
// under the name the box gave.
TEST_F(ai_requests, a_damaged_brush_file_is_told_before_a_leave_during_auto_calculates_wait_keeps_it_aside)
{
    start_ml(enums::GenericBackgroundRemoval);
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(64, 48, qRgb(90, 140, 200)), file_path("b.png")));
    load_png("a.png");
    window->brush_markings_changed = true;
    window->save_brush(false, QString(), true);
    const QString brush = file_path("a.brush");
    QFile file(brush);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray damaged = file.readAll();
    const int idat = damaged.indexOf("IDAT");
    ASSERT_GT(idat, 4);
    damaged.truncate(idat + 4 + static_cast<int>(qFromBigEndian<quint32>(damaged.constData() + idat - 4)) / 2);
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(damaged), damaged.size());
    file.close();
    // The files kept beside a's brush file.
    const auto asides = [this] {
        return QDir(folder.path()).entryList(QStringList{QStringLiteral("a.brush?*")}, QDir::Files);
    };

    load_png("0.png");
    sv_controls::set_checked(window->cb_auto_ai_mask, true);
    window->resize(1000, 800);
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::mouseClick(window->button_brush_black, Qt::LeftButton);
    QString told;
    QStringList kept_when_told;
    boxes.answer = [&](QMessageBox& box) {
        if (box.text().contains(QStringLiteral("could not be read whole"))) {
            told = box.text();
            kept_when_told = asides();
        }
        return false;
    };
    segmentation().set_hold_results(true);
    when_result_held([&] {
        QTest::mouseClick(window->graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
            window->graphics_view->mapFromScene(QPointF(32.0, 24.0)));
        EXPECT_TRUE(window->brush_markings_changed);
        QTest::mouseClick(window->button_photo_next, Qt::LeftButton);
        segmentation().set_hold_results(false);
        segmentation().release_results();
    });
    testing::internal::CaptureStdout();
    QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
    const bool settled = QTest::qWaitFor(
        [&] { return window->photo_file.path == file_path("b.png") && !window->is_busy(); }, 30000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(acted_on_held);
    ASSERT_TRUE(settled) << box_texts();
    ASSERT_FALSE(told.isEmpty()) << "the damage was not told: " << box_texts();
    EXPECT_TRUE(kept_when_told.isEmpty()) << "the file was moved aside before the box told it";
    const QStringList kept = asides();
    ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(told.contains(kept[0])) << "the box names another file than " << kept[0].toStdString() << ": "
                                        << told.toStdString();
    QFile aside(file_path(kept[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    EXPECT_FALSE(QImage(brush).isNull()) << "no new brush file was written in its place";
}

} // namespace

// ---- The subject box of the photo stepped to

// Photos a (64 x 48) and b (40 x 60) whose markings (subject inside a block,
// background around it) give each a subject box of its own; b's are in its
// brush file. Right after the step from a to b, before any pass of the
// event loop, the shadow is ordered around b's box and the save cuts b's
// box out. The clock of the subject scan stands still, so the view's own
// scans after the first are all skipped by their throttle and only what is
// found for the use itself can be b's.
TEST_F(ai_requests, a_shadow_request_and_a_save_right_after_a_step_use_the_new_photos_subject_box)
{
    start_ml(enums::CarBackgroundRemovalWithShadowGen);
    const QRect a_box(QPoint(30, 5), QPoint(57, 20));
    const QRect b_box(QPoint(3, 26), QPoint(14, 44));
    const auto markings = [](QSize size, QRect box) {
        return sarvelle_test::make_mask(size.width(), size.height(),
            [box](int x, int y) { return static_cast<unsigned char>(box.contains(x, y) ? 255 : 0); });
    };
    MainWindow& w = *window;
    load_png("b.png", 40, 60);
    w.image_mask_brush = markings(QSize(40, 60), b_box);
    w.brush_markings_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    load_png("a.png", 64, 48);
    w.image_mask_brush = markings(QSize(64, 48), a_box);
    testing::internal::CaptureStdout();
    w.update_images(nullptr, false);
    w.border_shrink(false, true);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(w.subject_rect, a_box);

    const auto still = sv_bounds::state().now();
    const scope_exit restore_clock([previous = sv_bounds::state().clock] { sv_bounds::state().clock = previous; });
    sv_bounds::state().clock = [still] { return still; };
    w.rb_output_keep_motive->setChecked(true);
    w.le_output_keep_motive_border->setText(QStringLiteral("0"));
    w.rb_output_keep_motive_px->setChecked(true);

    testing::internal::CaptureStdout();
    w.button_photo_next->click();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(w.photo_file.path, file_path("b.png"));

    const std::string out = request(true);
    EXPECT_EQ(shadow().received_count(), 1);
    const std::string given = "rect_border: " + std::to_string(b_box.x()) + ":" + std::to_string(b_box.y()) + " " +
                              std::to_string(b_box.width()) + "x" + std::to_string(b_box.height()) + " ";
    EXPECT_TRUE(has_text(out, "\"AI Shadow Task given \"") && has_text(out, given))
        << "the shadow is ordered around b's box " << given << "\n" << out;

    testing::internal::CaptureStdout();
    const bool saved = w.save(QString());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(saved);
    QStringList cut_outs;
    for (const QString& path : outputs()) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String("b_sv")) && path.endsWith(QLatin1String(".png"))) {
            cut_outs << path;
        }
    }
    ASSERT_EQ(cut_outs.size(), 1) << cut_outs.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QImage(cut_outs.front()).size(), b_box.size()) << "the save cuts b's subject box out";
}
