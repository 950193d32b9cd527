// The window's frame as construction builds it: the top bar's buttons, the
// view-mode group, the working area's columns and strip, and the top bar's
// own handlers (About, the changelog, Process folder).

#include "window/sv_mainwindow.h"

#include "support/window_fixture.h"
#include "workflow/support/run_support.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"

#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <string>
#include <vector>

namespace {

using sarvelle_test::window_fixture;

// TEST_F takes its suite name from the fixture class, so this empty subclass gives the layout
// tests a suite of their own while set-up stays in window_fixture.
class window_layout : public window_fixture
{
};

TEST_F(window_layout, the_top_bar_buttons_carry_their_tips_and_states)
{
    struct row
    {
        // A pointer to member names a button without needing a window; the loop below binds it to
        // the fixture's window with ->*, so one table covers buttons held in separate members.
        olv::button_dark* MainWindow::*member;
        const char* tool_tip;
        bool checkable;
    };
    const row rows[] = {
        {&MainWindow::button_reset, "Reset all values to their defaults", false},
        {&MainWindow::button_settings, "Open the settings dialog", false},
        {&MainWindow::button_about, "Show information about the application", false},
        {&MainWindow::button_help, "Show documentation, shortcuts and usage information", false},
        {&MainWindow::button_view_mode_0, "Switch to the photo view", true},
        {&MainWindow::button_view_mode_1, "Switch to the mask view", true},
        {&MainWindow::button_view_mode_2, "Switch to the background view", true},
        {&MainWindow::button_view_mode_3, "Switch to the composite view", true},
        {&MainWindow::button_view_mode_4, "Switch to the output view", true},
        {&MainWindow::button_delete, "Delete the current photo and saved image.", false},
        {&MainWindow::button_save_picture, "Save this photo", false},
        {&MainWindow::button_process_folder, "Process all photos from this folder", false},
    };
    for (const row& r : rows) {
        // The tip doubles as the row's label, so a failure inside the loop tells which button it
        // concerns.
        SCOPED_TRACE(r.tool_tip);
        olv::button_dark* button = window.get()->*r.member;
        // Fatal on purpose: the checks after it dereference the button.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), r.tool_tip);
        EXPECT_EQ(button->isCheckable(), r.checkable);
        // Ancestry holds at any depth, so a button may move to another container of the window
        // without breaking this; one left without a parent fails.
        EXPECT_TRUE(window->isAncestorOf(button));
    }

    ASSERT_NE(window->view_mode_group, nullptr);
    EXPECT_TRUE(window->view_mode_group->exclusive());
    EXPECT_EQ(window->view_mode_group->parent(), window.get());
    const olv::button_dark* modes[] = {window->button_view_mode_0, window->button_view_mode_1,
        window->button_view_mode_2, window->button_view_mode_3, window->button_view_mode_4};
    // The ids have to follow the order of the modes: id 3 must give button_view_mode_3. A button
    // added under another id fails here even though it is in the group.
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(window->view_mode_group->button(id), modes[id]);
    }
    EXPECT_TRUE(window->button_view_mode_0->isChecked());
}

TEST_F(window_layout, the_side_panel_is_412_wide_and_the_strip_100_high_without_a_vertical_bar)
{
    // The sizes below are only settled once the window is shown and its pending layout events have
    // run, so all three calls come before any measurement.
    window->resize(1280, 880);
    window->show();
    QApplication::processEvents();

    QWidget* side = window->side_panel_layout->parentWidget();
    // A scroll area holds its content inside a viewport: from the panel's widget the first parent
    // is the viewport, the second the area. With another level of nesting the cast gives null and
    // the assertion stops the test.
    auto* side_area = qobject_cast<QScrollArea*>(side->parentWidget()->parentWidget());
    ASSERT_NE(side_area, nullptr);
    EXPECT_EQ(side_area->width(), 412);
    EXPECT_EQ(side_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The policy merely hides the bar, and a hidden bar can still move the content sideways; this
    // asks for it to be disabled as well.
    EXPECT_FALSE(side_area->horizontalScrollBar()->isEnabled());

    EXPECT_EQ(window->thumbnail_area->height(), 100);
    EXPECT_EQ(window->thumbnail_area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window->thumbnail_layout->spacing(), 15);
    EXPECT_EQ(window->thumbnail_layout->contentsMargins(), QMargins(10, 5, 10, 5));
    // The main view sits above the strip and fills the column's width.
    EXPECT_LT(window->graphics_view->mapTo(window.get(), QPoint(0, 0)).y(),
        window->thumbnail_area->mapTo(window.get(), QPoint(0, 0)).y());
    EXPECT_GT(window->graphics_view->height(), 400);
}

TEST_F(window_layout, about_is_one_dialog_that_never_quits_and_the_changelog_names_the_edition)
{
    window->show_about();
    QWidget* first = QApplication::activeModalWidget();
    EXPECT_EQ(first, nullptr) << "the about dialog is modeless";
    QWidget* about = nullptr;
    // The dialog is looked up by its class name among the top-level widgets, as show_about hands
    // nothing back to the test. Hidden ones are passed over.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("olv::dialog_about") && top->isVisible()) {
            about = top;
        }
    }
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(about->testAttribute(Qt::WA_QuitOnClose));
    // Counted with the dialog already open, so a second call that built another one would raise
    // the number.
    const int dialogs_before = static_cast<int>(QApplication::topLevelWidgets().size());
    window->show_about();
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), dialogs_before);
    about->hide();

    const QString text = MainWindow::changelog_text();
    EXPECT_TRUE(text.contains("Sarvelle AI"));
    EXPECT_FALSE(text.contains("Sarvelle AI AI"));
    // Equal counts mean that no "Sarvelle" stands without its "AI". The doubled form needs the
    // check before this one: "Sarvelle AI AI" counts 1 for both and would pass here.
    EXPECT_EQ(text.count("Sarvelle"), text.count("Sarvelle AI"));

    window->show_changelog();
    QTextEdit* changelog = nullptr;
    // Text editors inside a window are not top-level widgets, so only a free-standing one can
    // match.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* edit = qobject_cast<QTextEdit*>(top); edit != nullptr && edit->isVisible()) {
            changelog = edit;
        }
    }
    ASSERT_NE(changelog, nullptr);
    EXPECT_EQ(changelog->windowTitle(), "Changelog");
    EXPECT_TRUE(changelog->isReadOnly());
    EXPECT_EQ(changelog->minimumSize(), QSize(200, 100));
    EXPECT_FALSE(changelog->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(changelog->toPlainText().contains("Sarvelle AI"));
    changelog->hide();
}

class process_folder_button : public sarvelle_test::save_folders_fixture
{
};

TEST_F(process_folder_button, without_a_photo_shows_the_error_and_with_one_queues_the_run)
{
    // The driver has to exist before the click: the box is answered while click() is still
    // running, which is why acted() can be checked straight after it.
    olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
    window->button_process_folder->click();
    ASSERT_TRUE(box.acted());
    EXPECT_EQ(box.title(), "Error");
    EXPECT_EQ(box.text(), "There's no output image which could be saved.\nYou need to load a photo first.");
    EXPECT_FALSE(window->saving_dialog->isVisible());

    // With a photo, the run starts only once the click has returned: a
    // border too big for the output size makes the run stop at its first
    // check with its own box.
    sarvelle_test::prepare_photo(*window, photos + "p1.png", false);
    load_photo_file(photos + "p1.png");
    // Set beforehand so that the check after the click proves the button clears it; left at false,
    // that check would pass whatever the click did.
    window->folder_run_keep_settings = true;
    window->rb_output_size->setChecked(true);
    set_text(&MainWindow::le_output_size_x, "100");
    set_text(&MainWindow::le_output_size_y, "100");
    set_text(&MainWindow::le_output_size_border, "50");
    // Made after the photo is loaded, so the titles it holds come from the click and the run
    // alone.
    sarvelle_test::box_watch boxes;
    testing::internal::CaptureStdout();
    window->button_process_folder->click();
    EXPECT_TRUE(boxes.titles.isEmpty()) << "nothing ran inside the click";
    EXPECT_FALSE(window->folder_run_keep_settings);
    // The queued run needs the event loop, which turns here until the first box is recorded, or
    // for at most 10 seconds.
    EXPECT_TRUE(olv_test::process_events_until([&] { return !boxes.titles.isEmpty(); }, 10000));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.titles, QStringList{"Error"});
}

// A photo whose folder is gone still shows, but its folder cannot be gone
// through: the run that the click queues says so and writes nothing.
TEST_F(process_folder_button, with_the_photos_folder_gone_the_run_says_why)
{
    // A folder of its own below the test's folder, so it can be removed without taking the rest
    // along.
    const QString trip = folder.path() + "/trip";
    ASSERT_TRUE(QDir().mkpath(trip));
    sarvelle_test::prepare_photo(*window, trip + "/t.png", false);
    load_photo_file(trip + "/t.png");
    // Makes sure the photo is loaded before its folder goes; with no photo the click would end in
    // the "Error" box of the test above instead.
    ASSERT_TRUE(static_cast<bool>(window->image_input_rotated));
    ASSERT_TRUE(QDir(trip).removeRecursively());
    sarvelle_test::box_watch boxes;
    testing::internal::CaptureStdout();
    window->button_process_folder->click();
    EXPECT_TRUE(olv_test::process_events_until([&] { return !boxes.titles.isEmpty(); }, 10000));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.titles, QStringList{"Save All in Folder"});
    EXPECT_EQ(boxes.texts, QStringList{"Can't go through a folder that is gone or can't be read:\n\"" + trip +
                                       "\"\nDoes it still exist? Is the drive plugged in / reachable?"});
    // A run that fails at its start must leave no trace: a photo name or busy flag left behind
    // would make the window look as if the run were still going.
    EXPECT_TRUE(window->folder_run_photo.isEmpty());
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
}

} // namespace
