// Calculate All in Folder (MainWindow::process_folder_ai) against loopback
// direct ML servers: which photos are visited, which are sent, where the run
// stops (also at the first photo that finds no service, with one box) and
// the state the buttons are left in.

#include "support/workflow_fixture.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/support/run_support.h"

#include "olv/core/thread.h"
#include "olv/widgets/button_dark.h"

#include "ml/direct_ml_protocol.h"

#include "../../support/unreachable_ml.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>
#include <string>

namespace {

using sarvelle_test::workflow_fixture;

class folder_ai : public workflow_fixture
{
protected:
    folder_ai()
    {
        olv::image_freeimage::init();
        MainWindow& w = *window;
        w.button_calculate_mask = new olv::button_dark(&w);
        w.button_calculate_all = new olv::button_dark(&w);
        QDir(folder.path()).mkpath("photos");
        photos = file_path("photos") + "/";
    }
    ~folder_ai() override { window->ml_integration.stop(); }

    void start_servers() { ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers)); }

    int received() { return sarvelle_test::orders_received(servers); }

    // The folder a.png (ready), .b.png (ready, hidden), c.png (ready),
    // d.png (no brush file); c.png is the current photo, so that every load
    // of the pass shows as a change of the photo path.
    void prepare_folder()
    {
        for (const char* name : {"a.png", ".b.png", "c.png"}) {
            sarvelle_test::prepare_photo(*window, photos + name, true);
        }
        sarvelle_test::prepare_photo(*window, photos + "d.png", false);
        load_photo_file(photos + "c.png");
        ASSERT_TRUE(window->ai_mask_ready);
    }

    // Runs the pass; every photo it loads is recorded with the state of
    // auto_ai_request_enabled at that moment, and on_load runs for it.
    std::string run(const std::function<void(const QString&)>& on_load = nullptr)
    {
        const QMetaObject::Connection watch =
            QObject::connect(window->le_photo, &QLineEdit::textChanged, [this, on_load](const QString& path) {
                loaded << QFileInfo(path).fileName();
                auto_requests_while_loading << window->auto_ai_request_enabled;
                if (on_load) {
                    on_load(path);
                }
            });
        window->button_calculate_mask->setEnabled(false);
        window->button_calculate_all->setText("Abort");
        testing::internal::CaptureStdout();
        window->process_folder_ai();
        const std::string report = testing::internal::GetCapturedStdout();
        QObject::disconnect(watch);
        return report;
    }

    void expect_buttons_reset()
    {
        EXPECT_TRUE(window->button_calculate_mask->isEnabled());
        EXPECT_TRUE(window->button_calculate_all->isEnabled());
        EXPECT_EQ(window->button_calculate_all->text(), "Calculate All in Folder");
        EXPECT_TRUE(window->auto_ai_request_enabled);
    }

    olv_test::direct_ml_servers servers;
    QString photos;
    QStringList loaded;
    QList<bool> auto_requests_while_loading;
    sarvelle_test::box_watch box_watch;
    const QStringList& boxes = box_watch.titles;
};

TEST_F(folder_ai, every_visible_photo_is_visited_and_only_the_one_without_a_ready_mask_is_sent)
{
    start_servers();
    prepare_folder();
    ASSERT_EQ(received(), 0);
    run();
    EXPECT_EQ(loaded, (QStringList{"a.png", "c.png", "d.png"}));
    EXPECT_EQ(auto_requests_while_loading, (QList<bool>{false, false, false}));
    EXPECT_EQ(received(), 1) << "only d.png";
    EXPECT_EQ(window->le_photo->text(), photos + "d.png");
    EXPECT_TRUE(window->ai_mask_ready);
    expect_buttons_reset();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
}

TEST_F(folder_ai, the_stop_request_or_a_cancelled_dialog_ends_the_pass_after_the_current_photo)
{
    start_servers();
    prepare_folder();
    struct row
    {
        const char* name;
        std::function<void()> stop;
        std::function<void()> reset;
    };
    const row rows[] = {
        {"stop request", [this] { window->ai_state[2] = 1; }, [this] { window->ai_state[2] = 0; }},
        {"cancelled dialog", [this] { window->saving_dialog->cancelled = true; },
            [this] { window->saving_dialog->cancelled = false; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_photo_file(photos + "c.png");
        loaded.clear();
        auto_requests_while_loading.clear();
        run([&r](const QString& path) {
            if (path.endsWith("/c.png")) {
                r.stop();
            }
        });
        EXPECT_EQ(loaded, (QStringList{"a.png", "c.png"}));
        expect_buttons_reset();
        r.reset();
    }
    EXPECT_EQ(received(), 0) << "d.png was never reached";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
}

TEST_F(folder_ai, a_cancel_left_from_an_earlier_save_does_not_stop_the_pass)
{
    start_servers();
    prepare_folder();
    window->saving_dialog->cancelled = true;
    run();
    EXPECT_EQ(loaded, (QStringList{"a.png", "c.png", "d.png"}));
}

TEST_F(folder_ai, with_no_service_the_run_stops_at_the_first_photo_with_one_box_naming_the_photos_left)
{
    // The integration is configured, but its service does not listen.
    MainWindow::register_metatypes();
    window->ml_integration.stop();
    window->ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
    ASSERT_TRUE(window->ml_integration.is_initialised());
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        sarvelle_test::prepare_photo(*window, photos + name, false);
    }
    load_photo_file(photos + "d.png");
    run();
    EXPECT_EQ(loaded, QStringList{"a.png"});
    ASSERT_EQ(boxes, QStringList{"Error while getting AI mask"});
    EXPECT_EQ(box_watch.texts.value(0),
        "Error while getting AI mask: " + direct_ml_protocol::user_message::not_ready() +
            "\n\nCalculate All in Folder stopped: 4 of 4 photos were left without an AI mask.");
    expect_buttons_reset();

    // The next run starts afresh and stops the same way.
    load_photo_file(photos + "d.png");
    loaded.clear();
    run();
    EXPECT_EQ(loaded, QStringList{"a.png"});
    EXPECT_EQ(boxes.size(), 2);
}

// Threads that cannot start once the run has opened its first photo (the
// system refuses every one, as under the address-space or the process
// limit; a band of a scale then runs on the calling thread, but a pass of
// the window, the leave of a photo, the open of the next or an AI request's
// task worker needs one) are told as memory: one box, the run's end, whose
// count and list add up to the photos of the folder, the first photo left
// out named for memory; the buttons are back and the next run goes through
// every photo.
TEST_F(folder_ai, a_thread_that_cannot_start_stops_the_run_with_one_end_naming_every_photo)
{
    start_servers();
    // Photos large enough that the window's passes over them run in bands.
    const QStringList names{"a.png", "b.png", "c.png", "d.png"};
    for (const QString& name : names) {
        sarvelle_test::prepare_photo(*window, photos + name, false, QSize(600, 450));
    }
    load_photo_file(photos + "d.png");
    bool armed = false;
    constexpr int refused = 1000000;
    run([&armed](const QString& path) {
        if (!armed && path.endsWith("/a.png")) {
            armed = true;
            olv::refuse_thread_starts(refused);
        }
    });
    EXPECT_LT(olv::refuse_thread_starts(0), refused) << "no thread was refused";
    ASSERT_EQ(boxes, QStringList{"Calculate All in Folder"}) << box_watch.texts.join(" | ").toStdString();
    const QString text = box_watch.texts.value(0);
    const sarvelle_test::run_end end = sarvelle_test::read_run_end(text, "given an AI mask");
    EXPECT_EQ(end.total, names.size()) << text.toStdString();
    EXPECT_EQ(end.done + end.left_out.size(), names.size()) << text.toStdString();
    QStringList named = end.named();
    named.removeDuplicates();
    EXPECT_EQ(named.size(), end.left_out.size()) << text.toStdString();
    for (const QString& name : named) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
    // Named for memory: the run stopped there, or its brush file's write
    // could not start.
    EXPECT_TRUE(end.left_out.value(0).startsWith(named.value(0) + " (")) << text.toStdString();
    EXPECT_TRUE(end.left_out.value(0).contains(" (not enough memory") ||
                end.left_out.value(0).contains("Cannot allocate memory"))
        << text.toStdString();
    expect_buttons_reset();

    load_photo_file(photos + "d.png");
    loaded.clear();
    run();
    EXPECT_EQ(loaded, names);
    EXPECT_EQ(boxes.size(), 1) << box_watch.texts.join(" | ").toStdString();
    expect_buttons_reset();
}

TEST_F(folder_ai, an_empty_photo_path_starts_no_run_and_says_so)
{
    prepare_folder();
    window->le_photo->clear();
    loaded.clear();
    run();
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_FALSE(window->button_calculate_mask->isEnabled());
    EXPECT_EQ(window->button_calculate_all->text(), "Abort");
    EXPECT_EQ(boxes, QStringList{"Calculate All in Folder"}) << boxes.join(", ").toStdString();
}

} // namespace
