// The automatic save of the current photo (MainWindow::auto_save) and the
// window's close handling (MainWindow::closeEvent): when they save, what they
// show, and the geometry the window keeps.

#include "support/workflow_fixture.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/fifo_guard.h"
#include "../../support/ipc_peer.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace {

using sarvelle_test::box_watch;
using sarvelle_test::entries;

// Counts the times a widget is shown.
class show_counter : public QObject
{
public:
    // The filter has no parent and may live on the stack: Qt drops a destroyed filter object from
    // the widget by itself. Shows before the construction are not counted.
    explicit show_counter(QWidget* widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt sends no further Show event when show() is called on a widget that is already
        // visible, so the count tells of changes from hidden to visible.
        if (event->type() == QEvent::Show) {
            ++shows;
        }
        // False passes the event on, so the watched widget behaves as it would without the
        // counter.
        return false;
    }
};

// Drives auto_save() and close() on the fixture's window and judges them by the files in the
// output folder, the boxes shown and the stored settings. With PNG and JPEG both on, one saved
// photo gives two files, which is what one_output_set lists.
class auto_save_and_closing : public sarvelle_test::save_folders_fixture
{
protected:
    auto_save_and_closing()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", true);
    }

    // A gradient photo of 40 x 30 in the photo folder, loaded.
    void load_plain_photo(const QString& name)
    {
        // The name is appended as it is, so the photo folder's path has to end with a separator.
        const QString path = photos + name;
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path, FIF_PNG));
        load_photo_file(path);
        ASSERT_TRUE(static_cast<bool>(window->image_input_rotated));
    }

    // The same with an AI mask in place (a disc), so that no request is
    // needed.
    void load_ready_photo(const QString& name)
    {
        // A failed ASSERT in there returns from load_plain_photo alone; the steps below still run,
        // and the test reports the failure.
        load_plain_photo(name);
        // The mask has the photo's own 40 x 30 size. It is assigned directly, so the combined mask
        // has to be updated afterwards; the asserts check that both ready flags stand after that.
        window->image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
        window->update_image_mask_combined_rotated();
        ASSERT_TRUE(window->ai_mask_ready);
        ASSERT_TRUE(window->ai_shadow_ready);
    }

    // Returns what auto_save printed, which lets a test tell an early return from a full run.
    // GoogleTest allows one stdout capture at a time, so this must not be called inside another
    // one.
    std::string run_auto_save()
    {
        testing::internal::CaptureStdout();
        window->auto_save();
        return testing::internal::GetCapturedStdout();
    }

    // Closes the window; returns whether the close was accepted.
    bool run_close()
    {
        testing::internal::CaptureStdout();
        const bool closed = window->close();
        testing::internal::GetCapturedStdout();
        return closed;
    }

    // The tests compare whole lists, so an extra file, a missing one or another order fails. The
    // names stand in sorted order: the '.' of X_sv.jpg comes before the '_' of the second name.
    const QStringList one_output_set{"X_sv.jpg", "X_sv_transparent_background.png"};
};

// ---- auto_save

TEST_F(auto_save_and_closing, does_nothing_while_unchecked_or_while_a_save_shows_the_dialog)
{
    load_ready_photo("X.png");
    show_counter counter(window->saving_dialog);
    box_watch boxes;

    // First half: with the box unchecked, a photo ready to be saved still gives no file and no
    // show of the dialog.
    set_check(&MainWindow::cb_auto_save, false);
    run_auto_save();
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(counter.shows, 0);

    // A folder save shows the dialog with its progress.
    set_check(&MainWindow::cb_auto_save, true);
    // This show is the test's own and accounts for the single one counted below. The range of 4
    // and the value of 2 serve as marks: an auto save that restarted the progress would change
    // them.
    window->saving_dialog->show(true);
    window->saving_dialog->progress_bar->setRange(0, 4);
    window->saving_dialog->progress_bar->setValue(2);
    const std::string report = run_auto_save();
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(counter.shows, 1);
    EXPECT_TRUE(window->saving_dialog->isVisible());
    EXPECT_EQ(window->saving_dialog->progress_bar->maximum(), 4);
    EXPECT_EQ(window->saving_dialog->progress_bar->value(), 2);
    // A run that gets past the early checks prints its signature, as the test without a photo
    // shows; its absence here means auto_save returned before that.
    EXPECT_EQ(report.find("auto_save"), std::string::npos) << report;
    EXPECT_TRUE(boxes.titles.isEmpty());
    window->saving_dialog->hide();
}

TEST_F(auto_save_and_closing, without_a_photo_the_dialog_comes_and_goes_and_nothing_is_written)
{
    set_check(&MainWindow::cb_auto_save, true);
    show_counter counter(window->saving_dialog);
    box_watch boxes;
    // A cancel left over from an earlier save: the run has to clear it, which is checked after the
    // dialog has gone.
    window->saving_dialog->cancelled = true;
    const std::string report = run_auto_save();
    EXPECT_EQ(counter.shows, 1);
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_FALSE(window->saving_dialog->cancelled);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
    EXPECT_NE(report.find("void MainWindow::auto_save()"), std::string::npos) << report;
}

TEST_F(auto_save_and_closing, a_ready_photo_gives_one_output_set_with_the_cancel_button_offered)
{
    load_ready_photo("X.png");
    set_check(&MainWindow::cb_auto_save, true);
    box_watch boxes;
    int saving_passes = 0;
    bool cancel_offered = false;
    // Mode 3 without the view options marks the pass that renders for saving. The dialog is looked
    // at from inside that pass because it is hidden again by the time auto_save returns.
    window->update_images_observer = [&](const MainWindow::update_images_parameters* params, bool) {
        if (params != nullptr && params->mode == 3 && !params->use_view_options) {
            ++saving_passes;
            cancel_offered = window->saving_dialog->isVisible() && window->saving_dialog->button_cancel->isVisible();
        }
    };
    run_auto_save();
    // The observer refers to locals of this test by reference, so it is taken off before they go
    // out of scope.
    window->update_images_observer = nullptr;
    // One pass serves both formats: two files come out, but the image is rendered for saving once.
    EXPECT_EQ(saving_passes, 1);
    EXPECT_TRUE(cancel_offered);
    EXPECT_EQ(entries(out), one_output_set);
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

TEST_F(auto_save_and_closing, the_ai_mask_is_requested_before_the_output_is_saved)
{
    MainWindow& w = *window;
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    const auto received = [&servers] { return sarvelle_test::orders_received(servers); };

    load_plain_photo("X.png");
    // Loading alone neither makes the mask nor sends an order, so the order counted later comes
    // from the auto save.
    ASSERT_FALSE(w.ai_mask_ready);
    ASSERT_EQ(received(), 0);
    set_check(&MainWindow::cb_auto_save, true);
    box_watch boxes;
    // No count of orders can be -1, so the check below also fails when no saving pass was seen at
    // all.
    int received_at_save = -1;
    w.update_images_observer = [&](const MainWindow::update_images_parameters* params, bool) {
        // The null checks have to come before the width is read. A width of 40 keeps to results as
        // wide as the whole photo.
        if (params != nullptr && params->mode == 3 && !params->use_view_options && params->image_result != nullptr &&
            params->image_result->width() == 40) {
            received_at_save = received();
        }
    };
    run_auto_save();
    w.update_images_observer = nullptr;
    // Stopped while the servers still exist: they are locals of this test and are destroyed before
    // the fixture's window.
    w.ml_integration.stop();

    EXPECT_EQ(received(), 1);
    EXPECT_EQ(received_at_save, 1) << "the order went out before the saving pass";
    EXPECT_TRUE(w.ai_mask_ready);
    EXPECT_EQ(entries(out), one_output_set);
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// ---- The auto save of a photo step

TEST_F(auto_save_and_closing, a_photo_step_saves_the_photo_it_leaves_or_the_one_it_reaches)
{
    // The folder gets just these two photos, so the step onward from P.png goes around the end and
    // reaches N.png.
    sarvelle_test::prepare_photo(*window, photos + "N.png", true);
    sarvelle_test::prepare_photo(*window, photos + "P.png", true);
    set_check(&MainWindow::cb_auto_save, true);
    box_watch boxes;
    struct row
    {
        const char* name;
        bool only_when_loading;
        bool load;
        QStringList outputs;
    };
    // The prefix of the outputs tells which photo was saved: P is the one left, N the one reached.
    // Without loading, nothing is written even though auto save is checked.
    const row rows[] = {
        {"before leaving", false, true, {"P_sv.jpg", "P_sv_transparent_background.png"}},
        {"after loading", true, true, {"N_sv.jpg", "N_sv_transparent_background.png"}},
        {"without loading", false, false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The second row leaves this setting on. It is turned off while P.png is loaded again, and
        // the output folder is emptied after that, so that only files from the step itself are
        // counted.
        window->settings.setValue("auto_save_only_when_loading", false);
        load_photo_file(photos + "P.png");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        window->settings.setValue("auto_save_only_when_loading", r.only_when_loading);
        testing::internal::CaptureStdout();
        // The step is not finished when the call returns, so the capture stays open across the
        // wait below and takes in what the later save prints.
        window->photo_next(r.load, true, false, true);
        // The save after loading follows the open, once the photo is whole.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !window->transition_under_way() && window->after_transition.empty(); }, 60000));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(entries(out), r.outputs);
    }
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// ---- closeEvent

TEST_F(auto_save_and_closing, the_close_question_decides_the_save_and_the_geometry)
{
    struct row
    {
        const char* name;
        olv_test::modal_action answer;
        bool closed;
        bool saved;
    };
    // A remote Quit ends every running event loop, the box's as well: the box
    // goes without a button.
    const olv_test::modal_action quit = [](QWidget&) { QCoreApplication::quit(); };
    // Only Yes writes files, and only Abort keeps the window open. A box that goes without a
    // button counts like No: the window closes and the photo stays unsaved.
    const std::vector<row> rows = {
        {"Abort", olv_test::click_button(QDialogButtonBox::Abort), false, false},
        {"No", olv_test::click_button(QDialogButtonBox::No), true, false},
        {"Yes", olv_test::click_button(QDialogButtonBox::Yes), true, true},
        {"ended by a quit", quit, true, false},
    };
    load_ready_photo("X.png");
    set_check(&MainWindow::cb_auto_save, true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Work that came while the last close's question was open (a view
        // fit) waited for it and runs first, from the event loop.
        ASSERT_TRUE(olv_test::process_events_until([&] { return window->after_transition.empty(); }));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // Removed for each row, so that finding the key afterwards proves that this very close
        // stored it.
        window->settings.remove("window_geometry");
        bool default_is_yes = false;
        // The driver works while close() is blocked in the box. The default button is read first,
        // since the answer that follows takes the box away.
        olv_test::modal_dialog_driver driver(olv_test::then(
            [&default_is_yes](QWidget& modal) {
                auto* box = qobject_cast<QMessageBox*>(&modal);
                default_is_yes = box != nullptr && box->defaultButton() == box->button(QMessageBox::Yes);
            },
            r.answer));
        EXPECT_EQ(run_close(), r.closed);
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Save current image?");
        EXPECT_EQ(driver.text(), "You have activated the \"auto save\" function and the current image was not saved "
                                 "so far.\nDo you want to save it before closing Sarvelle?");
        EXPECT_TRUE(default_is_yes);
        EXPECT_EQ(entries(out), r.saved ? one_output_set : QStringList());
        // The geometry goes with the close and not with the save: No and the quit store it too,
        // while Abort leaves the key missing.
        EXPECT_EQ(window->settings.contains("window_geometry"), r.closed);
        if (r.closed) {
            EXPECT_EQ(window->settings.value("window_geometry").toByteArray(), window->saveGeometry());
        }
    }
    // The quit above leaves the thread's loops ending at once until an
    // application loop has run; one short run puts that right.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // exec() blocks, so the zero timer is queued before it; it fires as soon as the loop runs and
    // ends it again.
    QApplication::exec();
}

// The close's auto save and its own write of the brush file meet the same
// unwritable brush path (here a FIFO): the failure is tried once and told
// once, in the close's box, not first in the brush writer's warning box.
TEST_F(auto_save_and_closing, a_brush_file_the_auto_save_cannot_write_is_told_once_by_the_close)
{
    load_ready_photo("X.png");
    set_check(&MainWindow::cb_auto_save, true);
    // Half a mask, 0 for x below 20 and 255 from there on. It is assigned directly, so the changed
    // flag has to be set by hand for the markings to count as unsaved.
    window->image_mask_brush =
        sarvelle_test::make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
    window->brush_markings_changed = true;
    const olv_test::fifo_guard fifo(photos + QStringLiteral("X.brush"));
    ASSERT_TRUE(fifo.made());
    const olv_test::message_recorder log;
    {
        // Yes to the save, then Keep Window Open.
        olv_test::box_recorder boxes(true);
        // The close is refused because of the second box: Yes has saved the photo, but the
        // markings would be lost with the window.
        EXPECT_FALSE(run_close());
        EXPECT_EQ(boxes.titles,
            (QStringList{QStringLiteral("Save current image?"), QStringLiteral("The markings of X.png are not saved")}));
    }
    // The failed brush file does not hold back the photo's output, which is complete.
    EXPECT_EQ(entries(out), one_output_set);
    EXPECT_EQ(log.count(QStringLiteral("is no regular file; nothing is written there")), 1)
        << log.all().join('\n').toStdString();
    // The flag stays set after the failure, so the markings still count as unsaved in the window
    // that was kept open.
    EXPECT_TRUE(window->brush_markings_changed);
}

TEST_F(auto_save_and_closing, no_question_when_saving_only_on_loading_or_without_auto_save)
{
    // The photo is ready and unsaved in both rows, so it is the settings alone that keep the
    // question away.
    load_ready_photo("X.png");
    struct row
    {
        const char* name;
        bool auto_save;
        bool only_when_loading;
    };
    const row rows[] = {{"saving only when loading", true, true}, {"auto save off", false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->settings.remove("window_geometry");
        set_check(&MainWindow::cb_auto_save, r.auto_save);
        window->settings.setValue("auto_save_only_when_loading", r.only_when_loading);
        box_watch boxes;
        EXPECT_TRUE(run_close());
        // Gives anything the close has queued its turn, so that a late box or file would still be
        // caught by the checks below.
        QApplication::processEvents();
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_TRUE(window->settings.contains("window_geometry"));
    }
}

TEST_F(auto_save_and_closing, a_visible_external_view_is_closed_with_the_window)
{
    auto* external = new olv_graphics_view_external(window->graphics_view, window.get(), nullptr);
    // Makes the view a window of its own. Changing the flags hides a widget in Qt, so show() has
    // to come after this.
    external->setWindowFlags(Qt::Window);
    window->external_view = external;
    external->show();
    // Without this check the test would also pass if the view had never been on screen.
    ASSERT_TRUE(external->isVisible());
    EXPECT_TRUE(run_close());
    EXPECT_FALSE(external->isVisible());
}

} // namespace
