// Loading a photo or a background image into the main window, the operating
// system's file-open events and the watch of the photo's folder, on real
// files in temporary folders.

#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"
#include "workflow/sv_photo_loading.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"
#include "../../support/without_read_override.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QImage>
#include <QSignalSpy>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

// Substring search over the report, not a comparison of whole lines: "<- load photo from drive"
// also matches when a duration or other text surrounds it in the same line.
bool has_line(const std::string& report, const std::string& text)
{
    return report.find(text) != std::string::npos;
}

// Shared by the photo, file-open and folder-watch tests, and the base of background_loading
// further down. The inherited load_photo_file returns the text reported during the load, so a test
// can check both the window's state and the route the load took.
class photo_loading : public workflow_fixture
{
protected:
    // GoogleTest builds a new fixture object for every test, so this runs before each test body,
    // ahead of the first picture it writes or loads.
    photo_loading() { olv::image_freeimage::init(); }

    // A PNG of w x h with the gradient; its path.
    QString write_png(const QString& name, int w, int h)
    {
        // A failed write is recorded with EXPECT because ASSERT needs a function returning void.
        // The path is returned even then, so the test goes on and may fail a second time at the
        // load.
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path));
        return path;
    }

    // Loads a good photo, then path, answers the "Couldn't open" box with
    // Cancel (Ok where the box offers no Retry: trying again cannot help)
    // and expects the good photo whole: pixels, file and path field. The
    // box names the cause (empty: missing or unreachable).
    void expect_cancel_keeps_previous(const QString& path, const QString& base, const QString& cause = QString())
    {
        // The good photo is loaded first so that there is a state to lose. Without it, an
        // untouched window and a window wiped by the failed load would look alike.
        MainWindow& w = *window;
        const QString good = write_png("good.png", 40, 30);
        load_photo_file(good);
        ASSERT_TRUE(static_cast<bool>(w.image_input));
        // Kept as a plain value, since image_input itself is what a failed load might replace.
        // Size alone would not reveal other content of the same 40 x 30.
        const std::uint32_t pixel = w.image_input.get(3, 2).value;

        // Mirrors which failures offer Retry: an empty cause (missing.png) and one starting "It
        // could not be read" (locked.png) are answered with Cancel, while "It is damaged or is no
        // picture..." is answered with Ok. A new cause text has to fit this rule, or the driver
        // looks for the wrong button.
        const bool retry = cause.isEmpty() || cause.startsWith("It could not be read");
        // Has to exist before the load: the box is modal and opens inside load_photo_file, which
        // does not return until something answers it.
        olv_test::modal_dialog_driver driver(
            olv_test::click_button(retry ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok));
        load_photo_file(path);
        ASSERT_TRUE(driver.acted());
        // The title carries the name without its extension, so for missing.png the caller passes
        // "missing" as base, while the text below it holds the absolute path.
        EXPECT_EQ(driver.title(), "Error: Couldn't open " + base);
        EXPECT_EQ(driver.text(), "Couldn't open: " + QFileInfo(path).absoluteFilePath() + "\n" +
                                     (cause.isEmpty() ? "Does it still exist? Is the drive plugged in / reachable?"
                                                      : cause));

        // From here on the state must be that of good.png. The rotated copy, the modification time
        // and the path field are checked too, because a load that gave up halfway could leave them
        // describing the refused file.
        ASSERT_TRUE(static_cast<bool>(w.image_input));
        EXPECT_EQ(w.image_input.width(), 40);
        EXPECT_EQ(w.image_input.get(3, 2).value, pixel);
        EXPECT_EQ(w.image_input_rotated.width(), 40);
        EXPECT_EQ(w.photo_file.path, good);
        EXPECT_EQ(w.photo_file.last_modified, QFileInfo(good).lastModified());
        EXPECT_EQ(w.le_photo->text(), good);
    }
};

// ---- load_photo

TEST_F(photo_loading, a_photo_sets_the_images_the_folder_and_the_known_files)
{
    MainWindow& w = *window;
    // b.png lies in the same folder but is not loaded. It tells the sets apart afterwards: the
    // folder listing must hold both files, the loaded set only a.png.
    const QString other = write_png("b.png", 20, 10);
    const QString path = write_png("a.png", 40, 30);
    // Seeded so that the two empty() checks below mean something: the load has to clear these
    // sets, not merely leave them empty.
    w.file_set_photos.insert(other);
    w.file_set_masks.insert(other);

    const std::string report = load_photo_file(path);

    ASSERT_TRUE(static_cast<bool>(w.image_input));
    EXPECT_EQ(w.image_input.width(), 40);
    EXPECT_EQ(w.image_input.height(), 30);
    EXPECT_EQ(w.image_input.bytes_per_pixel(), 4);
    EXPECT_EQ(w.image_input_rotated.width(), 40);
    EXPECT_NE(w.image_input_rotated.get_icc_profile_transform(), nullptr) << "transforms to the display profile";
    EXPECT_EQ(w.photo_file.path, path);
    EXPECT_EQ(w.photo_file.last_modified, QFileInfo(path).lastModified());
    EXPECT_EQ(w.le_photo->text(), path);

    const QString folder_path = folder.path() + "/";
    // The folder is kept with its trailing slash, and the watcher is given that same spelling, so
    // the comparisons here are exact string matches.
    EXPECT_EQ(w.photo_folder, folder_path);
    EXPECT_EQ(w.watched_photo_dir, folder_path);
    EXPECT_TRUE(w.newcomer_watcher.directories().contains(folder_path));
    EXPECT_EQ(w.newcomer_known_files, (std::set<QString>{path, other}));
    EXPECT_EQ(w.file_set_loaded, (std::set<QString>{path}));
    EXPECT_TRUE(w.file_set_photos.empty());
    EXPECT_TRUE(w.file_set_masks.empty());
    EXPECT_EQ(w.settings.value("settings_file_last_photo").toString(), path);

    // Without a brush file: blank markings and stain mask of the photo's size.
    ASSERT_EQ(w.image_mask_brush.width, 40);
    ASSERT_EQ(w.image_mask_brush.height, 30);
    EXPECT_EQ(w.image_mask_brush.data[0], 127);
    EXPECT_EQ(w.image_mask_stain.width, 40);
    EXPECT_EQ(w.le_output_path->text(), folder_path + "a_sv");

    for (const char* step : {"init", "load photo", "optimizer", "load_brush", "A", "load_thumbnails"}) {
        EXPECT_TRUE(sarvelle_test::has_step(report, step)) << step;
    }
    // The expected text spells out the full parameter list, so a report with any other signature
    // of load_photo fails here.
    EXPECT_TRUE(has_line(report, "<- void MainWindow::load_photo(QString, bool, bool, bool, bool)"));
    EXPECT_TRUE(has_line(report, "<- load photo from drive"));
    EXPECT_FALSE(sarvelle_test::has_step(report, "store buffered")) << "no photo was there before";
}

TEST_F(photo_loading, a_photo_with_a_mask_of_its_size_switches_to_the_composite_view)
{
    MainWindow& w = *window;
    const QString path = write_png("a.png", 40, 30);
    // Counts the clicks on the composite view's button, including those made by code, which is how
    // the load switches the view.
    QSignalSpy clicks(w.button_view_mode_3, &QAbstractButton::clicked);

    // Without the compute pass, which would bring the mask to the photo's
    // size; the window's mask of another photo is none of this one's.
    w.image_mask_ai = sarvelle_test::make_subject_disc(20, 20);
    // The mask is 20 x 20 and the photo 40 x 30, so the sizes differ and no switch may happen.
    load_photo_file(path, false);
    // Delivers a click that might be waiting in the queue. Without this the count of 0 below would
    // hold even if the load had posted one.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.skip_view_update_count, 0) << "a mask of another size";
    EXPECT_EQ(clicks.count(), 0);

    // b's brush file holds an AI mask of b's size.
    const QString b = file_path(QStringLiteral("b.png"));
    ASSERT_NO_FATAL_FAILURE(sarvelle_test::prepare_photo(w, b, true));
    // Goes back to a.png so that the load of b further down is a real change of photo, with b's
    // mask coming from its brush file.
    load_photo_file(path, false);
    QCoreApplication::processEvents();
    // Both counters are reset only after the queue has been emptied, so whatever the preparation
    // and the way back caused is not counted for the load under test.
    w.skip_view_update_count = 0;
    clicks.clear();
    load_photo_file(b, false);
    // Two stages are checked: the load itself raises the skip count at once, while the click waits
    // for the event loop. Hence no clicks before processEvents and exactly one after it.
    EXPECT_EQ(w.skip_view_update_count, 1);
    EXPECT_EQ(clicks.count(), 0) << "the click is queued";
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(w.button_view_mode_3->isChecked());
}

TEST_F(photo_loading, settings_are_left_alone_when_switched_off)
{
    const QString path = write_png("a.png", 4, 4);
    // The flag is global to the process, not part of the window. It is erased right after the
    // load, before the expectations, so that it does not reach the tests that follow.
    olv::global_bool::set("sv_dont_save_settings", true);
    load_photo_file(path);
    olv::global_bool::erase("sv_dont_save_settings");
    EXPECT_FALSE(window->settings.contains("settings_file_last_photo"));
    // Shows that the photo was really loaded, so the missing setting is due to the flag and not to
    // a failed load.
    EXPECT_EQ(window->photo_file.path, path);
}

TEST_F(photo_loading, the_second_load_comes_from_the_cache_when_it_is_on)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 40, 30);
    const QString b = write_png("b.png", 20, 10);

    // The default budget 0: every load reads the drive.
    load_photo_file(a);
    // Loading b in between makes the next load of a a return to an earlier photo, the case a cache
    // would serve. With budget 0 it still reads the drive.
    load_photo_file(b);
    EXPECT_TRUE(has_line(load_photo_file(a), "<- load photo from drive"));
    EXPECT_TRUE(w.buffered_images.empty());

    // a is the current photo at this moment and has so far been read only with the cache off.
    // Loading b puts the outgoing a into the buffer, the next load takes a from there, and b is
    // stored in its turn, hence the "store buffered" step in that report.
    set_cache_budget_mib(64);
    load_photo_file(b);
    const std::string report = load_photo_file(a);
    EXPECT_TRUE(has_line(report, "<- load photo from buffered images"));
    EXPECT_TRUE(sarvelle_test::has_step(report, "store buffered"));
    EXPECT_EQ(w.image_input.width(), 40);
    EXPECT_EQ(w.image_input.height(), 30);
    EXPECT_EQ(w.photo_file.path, a);
    // The buffered copy has to bring its modification time along, as if the file had been read
    // from the drive.
    EXPECT_EQ(w.photo_file.last_modified, QFileInfo(a).lastModified());
}

TEST_F(photo_loading, the_exif_orientation_is_applied_unless_ignored)
{
    MainWindow& w = *window;
    const QString path = file_path("turned.jpg");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(60, 40), path, FIF_JPEG, 90));
    // Orientation 6 stands for a quarter turn, so the stored 60 x 40 picture must come out as 40 x
    // 60. The first load checks this, the second, with the box ticked, expects the stored 60 x 40.
    ASSERT_TRUE(olv_test::set_exif_orientation(path, 6)) << "the exiftool program is needed";

    load_photo_file(path);
    EXPECT_EQ(w.image_input.width(), 40);
    EXPECT_EQ(w.image_input.height(), 60);
    EXPECT_EQ(w.image_input_rotated.width(), 40);
    EXPECT_TRUE(w.image_input.is_jpeg);

    // Ticking the box is followed by a fresh load of the same file, and the new size is expected
    // from that load.
    w.cb_ignore_orientation->setChecked(true);
    load_photo_file(path);
    EXPECT_EQ(w.image_input.width(), 60);
    EXPECT_EQ(w.image_input.height(), 40);
}

TEST_F(photo_loading, the_rotation_dial_turns_the_rotated_copy_only)
{
    MainWindow& w = *window;
    const QString path = write_png("a.png", 40, 30);
    // Set before the load, so the load itself has to apply the dial's value when it makes the
    // rotated copy.
    w.dial_rotation->setValue(90000);
    load_photo_file(path);
    ASSERT_TRUE(static_cast<bool>(w.image_input_rotated));
    EXPECT_EQ(w.image_input_rotated.width(), 40) << "rotation keeps the size";
    // The width is 40 with or without a turn, so only a pixel can show that the copy was rotated.
    // The same position is compared in both images.
    EXPECT_NE(w.image_input_rotated.get(5, 5).value, w.image_input.get(5, 5).value);
}

TEST_F(photo_loading, a_folder_is_accepted_without_a_photo)
{
    MainWindow& w = *window;
    // An image lies in the folder on purpose: naming the folder must not pick a photo out of it.
    write_png("a.png", 4, 4);
    // No box is expected. Should one appear, the driver cancels it, and the check on acted() fails
    // with the box's title.
    olv_test::modal_dialog_driver no_box(olv_test::click_button(QDialogButtonBox::Cancel), 60000);
    load_photo_file(folder.path());
    EXPECT_FALSE(no_box.acted()) << no_box.title().toStdString();

    // The folder was passed without a slash at its end. The path field, the photo folder, the
    // photo's path and the watcher must all hold the form with the slash.
    const QString with_slash = folder.path() + "/";
    EXPECT_FALSE(static_cast<bool>(w.image_input));
    EXPECT_EQ(w.le_photo->text(), with_slash);
    EXPECT_EQ(w.photo_folder, with_slash);
    EXPECT_EQ(w.photo_file.path, with_slash);
    EXPECT_TRUE(w.newcomer_watcher.directories().contains(with_slash));
}

TEST_F(photo_loading, a_file_that_cannot_be_opened_asks_and_cancel_keeps_the_previous_photo)
{
    const QString not_image = file_path("notes.png");
    {
        // The inner block closes the file, so the bytes are written out before the load reads
        // them.
        QFile file(not_image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these bytes are no picture");
    }
    {
        // Both cases run through the same helper, so a failure inside it would point to the same
        // line. The trace tells which case it was.
        SCOPED_TRACE("missing");
        expect_cancel_keeps_previous(file_path("missing.png"), "missing");
    }
    {
        SCOPED_TRACE("not an image");
        // This cause does not start with "It could not be read", so the helper answers with Ok:
        // the box offers no Retry for a file whose content is wrong.
        expect_cancel_keeps_previous(not_image, "notes",
            "It is damaged or is no picture this program can read (the PNG reader could not read the file).");
    }
}

TEST_F(photo_loading, an_unreadable_file_asks_and_cancel_keeps_the_previous_photo)
{
    const QString locked = write_png("locked.png", 8, 8);
    // Takes away all permission bits. Only reading is blocked: the file still exists and its
    // folder can still be listed, which separates this case from the missing file.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    {
        // Read as a user without root's override reads it.
        const olv_test::without_read_override as_a_user;
        // Under root the permission bits do not stop a read, so if the override could not be
        // lowered the load would succeed and the test would prove nothing. It stops here instead.
        ASSERT_TRUE(as_a_user.lowered());
        expect_cancel_keeps_previous(
            locked, "locked", "It could not be read: you have no permission to read it (Permission denied).");
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(photo_loading, retry_loads_the_file_once_it_is_there)
{
    MainWindow& w = *window;
    // Nothing exists at this path when the load starts, so the first attempt fails and brings up
    // the box.
    const QString path = file_path("late.png");
    const QImage late = olv_test::gradient_image(12, 9);
    // The file is written while the box is open and before Retry is clicked. In the other order
    // the second attempt would find nothing either.
    olv_test::modal_dialog_driver driver([&](QWidget& box) {
        ASSERT_TRUE(olv_test::write_qimage(late, path));
        olv_test::click_button(QDialogButtonBox::Retry)(box);
    });
    load_photo_file(path);
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(w.image_input.width(), 12);
    EXPECT_EQ(w.photo_file.path, path);
}

TEST_F(photo_loading, a_growing_file_is_loaded_with_its_final_size)
{
    MainWindow& w = *window;
    const QString complete = write_png("complete.png", 64, 48);
    QFile source(complete);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // Guarantees chunks of at least 16 bytes, so that each append really makes the file longer and
    // counts as growth.
    ASSERT_GT(bytes.size(), 64);

    const QString path = file_path("arriving.png");
    // Integer division can leave a remainder, which the last append takes along. With 1003 bytes
    // the chunk is 250: the file starts with 250, polls one and two add 250 each, and the third
    // adds the remaining 253.
    const int chunk = bytes.size() / 4;
    {
        QFile start(path);
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
        start.write(bytes.left(chunk));
    }
    int polls = 0;
    // Stands in for the wait between two looks at the file's size. The file grows inside the hook,
    // so the loader sees a larger file after polls one to three and an unchanged one after the
    // fourth, which ends the waiting.
    w.file_growth_pause = [&] {
        ++polls;
        if (polls <= 3) {
            QFile more(path);
            ASSERT_TRUE(more.open(QIODevice::Append));
            more.write(polls < 3 ? bytes.mid(chunk * polls, chunk) : bytes.mid(chunk * 3));
        }
    };
    load_photo_file(path);
    EXPECT_EQ(polls, 4) << "three polls saw growth, the fourth none";
    ASSERT_TRUE(static_cast<bool>(w.image_input));
    EXPECT_EQ(w.image_input.width(), 64);
    EXPECT_EQ(w.image_input.height(), 48);
    // Confirms that the pieces add up to the whole file, so the right picture size was not read
    // from a header with data still outstanding.
    EXPECT_EQ(QFileInfo(path).size(), bytes.size());
}

TEST_F(photo_loading, an_empty_path_does_nothing)
{
    MainWindow& w = *window;
    const std::string report = load_photo_file(QString());
    // Not even the steps of an ordinary load, such as "init", are reported: an empty path returns
    // before any of them.
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(w.photo_folder.isEmpty());
    EXPECT_TRUE(w.newcomer_watcher.directories().isEmpty());
}

TEST_F(photo_loading, load_mask_loads_nothing)
{
    const QString path = write_png("mask.png", 4, 4);
    // Called with a valid image as well as with an empty path: both return false and leave the
    // photo untouched.
    EXPECT_FALSE(window->load_mask(path, true, true, true, true));
    EXPECT_FALSE(window->load_mask(QString(), false, false, false, false));
    EXPECT_FALSE(static_cast<bool>(window->image_input));
    EXPECT_TRUE(window->photo_file.path.isEmpty());
}

// ---- File-open events

TEST_F(photo_loading, a_second_file_within_a_second_is_not_loaded)
{
    MainWindow& w = *window;
    const QString first = write_png("first.png", 30, 20);
    const QString second = write_png("second.png", 10, 10);
    const QString third = write_png("third.png", 16, 12);
    // A frozen clock: however long the first load takes on a busy machine,
    // the second event comes "within the second".
    const auto frozen = std::chrono::steady_clock::now();
    // Puts the last opening 100 seconds back, so the first event is well clear of the one-second
    // limit and gets loaded.
    w.file_open_timer.start = frozen - std::chrono::seconds(100);
    // The time does not move between the two events. Once the first file has restarted the timer
    // at the frozen moment, the second finds 0 seconds elapsed and is dropped.
    w.file_open_clock = [frozen] { return frozen; };

    // Captured only to keep the load's report out of the test output. The text is thrown away.
    testing::internal::CaptureStdout();
    // Posted events belong to Qt, which deletes them after delivery, so they must come from new
    // and may not live on the stack. Both are queued before the loop runs, so the second is
    // already waiting during the first load.
    QCoreApplication::postEvent(&w, new QFileOpenEvent(first));
    QCoreApplication::postEvent(&w, new QFileOpenEvent(second));
    QCoreApplication::processEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.photo_file.path, first);
    EXPECT_EQ(w.image_input.width(), 30);
    // The path alone would not show a second file that was loaded inside the first load and then
    // overwritten by it. The set of loaded files would.
    EXPECT_EQ(w.file_set_loaded, (std::set<QString>{first})) << "the second file is not loaded, not even inside the first load";

    // The clock stays frozen, so time passes by moving the start back: 1.5 seconds now lie between
    // the last opening and the third event, which is more than the limit.
    w.file_open_timer.start -= std::chrono::milliseconds(1500);
    testing::internal::CaptureStdout();
    QCoreApplication::postEvent(&w, new QFileOpenEvent(third));
    QCoreApplication::processEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.photo_file.path, third);
    EXPECT_EQ(w.image_input.width(), 16);
}

// ---- Watching the photo's folder

TEST_F(photo_loading, a_missing_folder_is_tried_ten_times)
{
    // This folder is not created at any point, so all the tries fail and each message reports
    // "target exists: 0".
    const QString missing = file_path("gone/");
    olv_test::message_recorder log;
    window->add_newcomer_path_with_retry(missing, 10);
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(log.contains(QString("Failed to add '%1' to newcomer watcher (try %2/10, target exists: 0).")
                                     .arg(missing)
                                     .arg(k)));
    }
    // Ten lines for the single tries and the closing "after 10 tries" line, which begins with the
    // same words.
    EXPECT_EQ(log.count("Failed to add '"), 11);
    EXPECT_TRUE(log.contains(
        QString("Failed to add '%1' to newcomer watcher after 10 tries (target exists: 0). Giving up.").arg(missing)));
    EXPECT_TRUE(window->newcomer_watcher.directories().isEmpty());
}

TEST_F(photo_loading, an_existing_folder_is_watched_at_the_first_try)
{
    const QString watched = folder.path() + "/";
    olv_test::message_recorder log;
    window->add_newcomer_path_with_retry(watched, 10);
    EXPECT_EQ(window->newcomer_watcher.directories(), QStringList{watched});
    // Both the retry and the giving-up message contain these words, so 0 means that no try failed.
    EXPECT_EQ(log.count("newcomer watcher"), 0);
}

TEST_F(photo_loading, the_known_files_are_the_image_listing)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 4, 4);
    // The capital extension checks that the listing matches image names without regard to case.
    const QString upper = write_png("B.PNG", 4, 4);
    // Three kinds of file the listing must leave out: a text file, a brush file, and a hidden file
    // in spite of its image extension. Opening them for writing is enough to create them, empty.
    for (const char* name : {"readme.txt", "a.brush", ".hidden.png"}) {
        QFile(file_path(name)).open(QIODevice::WriteOnly);
    }
    // A folder with an image extension: the listing must go by files, not by names alone.
    QDir(folder.path()).mkdir("sub.png");
    // A leftover from another folder. It has to be gone afterwards, which shows that the refresh
    // replaces the set and does not add to it.
    w.newcomer_known_files.insert("/elsewhere/old.png");
    // Set by hand because no photo is loaded here. The refresh takes the folder to list from this
    // field.
    w.photo_folder = folder.path() + "/";
    w.refresh_detect_newcomer_list();
    EXPECT_EQ(w.newcomer_known_files, (std::set<QString>{a, upper}));
}

TEST_F(photo_loading, changing_folders_moves_the_watch)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 4, 4);
    ASSERT_TRUE(QDir(folder.path()).mkdir("other"));
    const QString b = file_path("other/b.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(4, 4), b));
    load_photo_file(a);
    load_photo_file(b);
    const QString other = folder.path() + "/other/";
    // Comparing the whole list, not just looking for the new folder, also proves that the old
    // folder is no longer watched.
    EXPECT_EQ(w.newcomer_watcher.directories(), QStringList{other});
    EXPECT_EQ(w.watched_photo_dir, other);
    EXPECT_EQ(w.newcomer_known_files, (std::set<QString>{b})) << "the new folder's listing";
    // Unlike the known files, which belong to the current folder, the set of loaded files is kept
    // across the change of folder.
    EXPECT_EQ(w.file_set_loaded, (std::set<QString>{a, b}));
}

// ---- load_background

TEST(background_fit, both_branches)
{
    struct row
    {
        QSize photo;
        QSize background;
        // Width of the shown photo as a part of the background's width: 150 of 400 pixels gives
        // 0.375.
        float scale;
        // Top left corner of the shown photo, in pixels of the background.
        QPoint offset;
    };
    // First row: at the background's height of 300 the 100 x 200 photo is 150 wide, so x is (400 -
    // 150) / 2 = 125. Third row: at the width of 200 the 400 x 100 photo is 50 high, so y is (200
    // - 50) / 2 = 75. Equal proportions fall into the second branch with no offset, and the rows
    // with a zero side expect scale 1 and offset 0 in place of a division by zero.
    const row rows[] = {
        // Taller in proportion: scale (pw x bh) / (bw x ph), centred in x.
        {{100, 200}, {400, 300}, 0.375f, {125, 0}},
        {{30, 40}, {1920, 1080}, 30.0f * 1080.0f / (1920.0f * 40.0f), {555, 0}},
        // Otherwise: scale 1, centred in y.
        {{400, 100}, {200, 200}, 1.0f, {0, 75}},
        {{200, 100}, {400, 200}, 1.0f, {0, 0}},
        {{0, 100}, {400, 200}, 1.0f, {0, 0}},
        {{100, 100}, {0, 0}, 1.0f, {0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.photo.width() << "x" << r.photo.height() << " on "
                                        << r.background.width() << "x" << r.background.height());
        const sv_fit fit = sv_background_fit(r.photo, r.background);
        EXPECT_FLOAT_EQ(fit.scale, r.scale);
        EXPECT_EQ(fit.offset, r.offset);
    }
}

// Derives from photo_loading for its set-up and helpers. The tests written for that class are not
// run again here, because TEST_F ties a test to the fixture it names.
class background_loading : public photo_loading
{
protected:
    // Calls the window's function of the same name and returns what it printed, the counterpart of
    // load_photo_file for backgrounds.
    std::string load_background(const QString& path, bool update, bool fit)
    {
        testing::internal::CaptureStdout();
        window->load_background(path, update, fit);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(background_loading, a_background_makes_its_three_images_and_fits_the_photo)
{
    MainWindow& w = *window;
    // A 100 x 200 photo on the 400 x 300 background is the first row of the table above, so scale
    // 0.375 and offset 125, 0 are expected at the end.
    load_photo(100, 200);
    const QString path = file_path("bg.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::ellipse_image(400, 300, 0xFF2040C0, 0xFFE0E0E0), path));
    // Blur and tinting start away from zero, faders and text fields alike, so that the zeros below
    // can only come from the load resetting them.
    w.fader_background_blur->set_value(40.0f, false);
    w.le_background_blur->setText("40");
    w.fader_tinting->set_value(30.0f, false);
    w.le_tinting->setText("30");
    w.file_set_backgrounds.insert(path);
    // Cleared so that the check for true further down proves this load set it.
    w.background_changed = false;

    const std::string report = load_background(path, false, true);
    EXPECT_TRUE(has_line(report, "<- load_background"));

    ASSERT_TRUE(static_cast<bool>(w.image_background_original));
    EXPECT_EQ(w.image_background_original.width(), 400);
    EXPECT_EQ(w.image_background_original.bytes_per_pixel(), 4);
    EXPECT_NE(w.image_background_original.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(w.image_background.width(), 400);
    EXPECT_EQ(w.image_background_view.width(), 400);
    EXPECT_EQ(w.image_background_view.height(), 300);
    // sRGB to the sRGB display: the colours stay (within rounding).
    const QRgb centre = w.image_background_view.pixel(200, 150);
    EXPECT_NEAR(qRed(centre), 0x20, 2);
    EXPECT_NEAR(qBlue(centre), 0xC0, 2);
    // The image for the external screen is requested exactly once, made from the converted view
    // image and not from the original.
    ASSERT_EQ(w.external_image_calls.size(), 1u);
    EXPECT_EQ(w.external_image_calls[0].source, &w.image_background_view);
    EXPECT_EQ(w.external_image_calls[0].target, &w.image_background_external);

    EXPECT_EQ(w.le_background->text(), path);
    EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), path);
    EXPECT_EQ(w.settings.value("path_background").toString(), folder.path() + "/");
    EXPECT_EQ(w.fader_background_blur->current_value(), 0.0f);
    EXPECT_EQ(w.le_background_blur->text(), "0");
    EXPECT_EQ(w.fader_tinting->current_value(), 0.0f);
    EXPECT_EQ(w.le_tinting->text(), "0");
    EXPECT_TRUE(w.background_changed);
    EXPECT_TRUE(w.file_set_backgrounds.empty());
    // isHidden asks for the button's own state. isVisible would also depend on whether the window
    // around it is shown.
    EXPECT_FALSE(w.button_bg_image->isHidden());

    EXPECT_FLOAT_EQ(w.scene_image_main->photo_scale, 0.375f);
    EXPECT_FLOAT_EQ(w.scene_image_external->photo_scale, 0.375f);
    EXPECT_EQ(w.scene_image_main->photo_offset, QPoint(125, 0));
    EXPECT_EQ(w.scene_image_external->photo_offset, QPoint(125, 0));
    EXPECT_EQ(w.scene_image_main->photo_offset_shown, QPoint(125, 0));
    EXPECT_TRUE(w.controls_changed);
}

TEST_F(background_loading, the_view_mode_switches_to_the_composite_view_except_the_output)
{
    MainWindow& w = *window;
    const QString path = file_path("bg.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(8, 8, 0xFF808080), path));
    // Indexed by the mode before the load: 0 to 3 end in 3, the composite view, and 4, the output,
    // stays.
    const int expected[] = {3, 3, 3, 3, 4};
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        w.view_mode = mode;
        // From the second pass on the path would otherwise equal the one already in the field, the
        // case in which no picture is loaded.
        w.le_background->clear();
        load_background(path, false, false);
        EXPECT_EQ(w.view_mode, expected[mode]);
    }
}

TEST_F(background_loading, the_same_path_again_loads_nothing)
{
    MainWindow& w = *window;
    const QString path = file_path("bg.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(8, 6, 0xFF808080), path));
    load_background(path, false, false);
    ASSERT_EQ(w.image_background_original.width(), 8);
    // The file now holds a picture of another size under the same name. A second reading would
    // show as a width of 20, so a width of 8 proves the drive was not read again.
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(20, 10, 0xFF808080), path));
    w.background_changed = false;
    load_background(path, false, false);
    EXPECT_EQ(w.image_background_original.width(), 8);
    // Still the one call from the first load: no new image for the external screen is made either.
    EXPECT_EQ(w.external_image_calls.size(), 1u);
    EXPECT_TRUE(w.background_changed) << "the background still counts as changed";
}

TEST_F(background_loading, a_folder_ends_silently_and_names_nothing)
{
    MainWindow& w = *window;
    olv_test::modal_dialog_driver no_box(olv_test::click_button(QDialogButtonBox::Cancel), 60000);
    // Cleared before the call, so that false afterwards shows the folder did not count as a
    // change, in contrast to naming the same picture again.
    w.background_changed = false;
    load_background(folder.path(), false, true);
    EXPECT_FALSE(no_box.acted()) << no_box.title().toStdString();
    EXPECT_TRUE(w.le_background->text().isEmpty());
    EXPECT_FALSE(w.settings.contains("settings_file_last_background"));
    EXPECT_FALSE(w.settings.contains("path_background"));
    EXPECT_FALSE(static_cast<bool>(w.image_background_original));
    EXPECT_FALSE(w.background_changed);
    EXPECT_TRUE(w.button_bg_image->isHidden());
}

TEST_F(background_loading, cancel_keeps_the_previous_background)
{
    MainWindow& w = *window;
    const QString path = file_path("bg.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(8, 6, 0xFF808080), path));
    load_background(path, false, false);

    const QString missing = file_path("missing.jpg");
    // Created after the first load, so the box it answers can only belong to the missing file.
    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel));
    load_background(missing, false, false);
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(driver.title(), "Error: Couldn't open missing");
    EXPECT_EQ(w.image_background_original.width(), 8);
    EXPECT_EQ(w.image_background_view.width(), 8);
    EXPECT_EQ(w.le_background->text(), path) << "the field keeps naming the picture in use";
    EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), path);
}

TEST_F(background_loading, an_empty_path_does_nothing)
{
    MainWindow& w = *window;
    // Mode 1 would turn into 3 with a real background, so a mode still at 1 shows that the call
    // ended before the switch.
    w.view_mode = 1;
    // Both switches are on, and still nothing is printed, not even the closing "<-
    // load_background" line.
    EXPECT_TRUE(load_background(QString(), true, true).empty());
    EXPECT_EQ(w.view_mode, 1);
    EXPECT_FALSE(w.settings.contains("settings_file_last_background"));
}

} // namespace
