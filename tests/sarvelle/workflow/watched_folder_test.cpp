// The watched photo folder: files that arrive in it are taken as the current
// photo one by one, through Qt's file-system watcher on real temporary
// folders. Every photo comes with a packed brush file whose AI mask is
// ready, so that Auto Calculate never needs the segmentation service.

#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/pass_probe.h"

#include "olv/core/global_storage.h"
#include "olv/core/qstring_ostream.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using sarvelle_test::workflow_fixture;

constexpr int wait_ms = 5000;

class watched_folder : public workflow_fixture
{
protected:
    watched_folder()
    {
        olv::image_freeimage::init();
        MainWindow& w = *window;
        // What the window's construction connects.
        QObject::connect(&w.newcomer_watcher, &QFileSystemWatcher::directoryChanged, &w,
            &MainWindow::newcomer_detector, Qt::UniqueConnection);
        // The files are whole before the event loop sees them: no pause to
        // watch them grow.
        w.file_growth_pause = [] {};
        make_template_brush();
        QObject::connect(w.le_photo, &QLineEdit::textChanged, [this](const QString& text) {
            shown.push_back(text);
            busy_when_shown.push_back(window->is_busy_newcomer_queue);
        });
    }
    ~watched_folder() override { MainWindow::remembered_photo_size = QSize(); }

    // A packed brush file of an 8 x 6 photo with an AI mask that is ready.
    void make_template_brush()
    {
        MainWindow& w = *window;
        load_photo(8, 6);
        set_markings(127);
        w.le_photo->setText(templates.filePath("template.png"));
        w.brush_markings_changed = true;
        testing::internal::CaptureStdout();
        w.save_brush(false, template_brush(), true);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(QFileInfo(template_brush()).isFile());
        w.le_photo->setText(QString());
    }
    QString template_brush() const { return templates.filePath("template.brush"); }

    // An 8 x 6 photo named name in the folder, with its brush file written
    // first (its arrival alone is no newcomer).
    QString add_photo(const QString& dir, const QString& name)
    {
        const QString path = QDir(dir).filePath(name);
        EXPECT_TRUE(QFile::copy(template_brush(), sv_brush_file::path_for(path)));
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(8, 6), path));
        return path;
    }
    QString add_photo(const QString& name) { return add_photo(folder.path(), name); }

    // Loads the first photo of the folder with Detect Newcomer on; the
    // folder is watched from then on.
    void start_in(const QString& dir)
    {
        MainWindow& w = *window;
        w.cb_detect_newcomer->setChecked(true);
        const QString start = add_photo(dir, QStringLiteral("0start.png"));
        load_photo_file(start);
        ASSERT_EQ(w.newcomer_watcher.directories(), QStringList{w.photo_folder});
        shown.clear();
        busy_when_shown.clear();
    }
    void start() { start_in(folder.path()); }

    // Waits until the path is the current photo, counted as known, and the
    // burst that took it is over.
    bool taken(const QString& path)
    {
        MainWindow& w = *window;
        return QTest::qWaitFor(
            [&] {
                return w.photo_file.path == path && w.newcomer_known_files.count(path) == 1 &&
                       !w.is_busy_newcomer_queue;
            },
            wait_ms);
    }

    // Stops watching, so that a test can start anew in another folder.
    void stop_watching()
    {
        window->newcomer_watcher.removePaths(window->newcomer_watcher.directories());
        window->watched_photo_dir.clear();
    }

    // Drops files newcomers at once into the watched folder with Auto
    // Calculate on: every one is taken in ascending QString order, the queue
    // busy until the burst is over; with switched_off, Auto Calculate is
    // switched off once, with a warning line (no box: nobody need be there
    // while a watched folder takes its photos) and the stored setting.
    void expect_burst(int files, bool switched_off)
    {
        MainWindow& w = *window;
        w.cb_auto_ai_mask->setChecked(true);
        start();

        olv_test::box_recorder boxes;
        const olv_test::message_recorder log;
        std::set<QString> expected;
        for (int i = 0; i < files; ++i) {
            // Upper- and lower-case names: QString order puts every "Q" first.
            const QString name = QString::asprintf(i % 2 == 0 ? "q%02d.png" : "Q%02d.png", i);
            expected.insert(add_photo(name));
        }
        ASSERT_TRUE(taken(*expected.rbegin())) << shown.join(", ");

        EXPECT_EQ(shown, QStringList(expected.begin(), expected.end()));
        EXPECT_TRUE(std::all_of(busy_when_shown.begin(), busy_when_shown.end(), [](bool b) { return b; }));
        EXPECT_EQ(w.cb_auto_ai_mask->isChecked(), !switched_off);
        EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ");
        const QString warning = "Auto AI Masking Disabled: A lot (>36) of new files have been detected and the "
                                "automatic AI mask calculation checkbox has been disabled. You can disable this cost "
                                "saving feature in the settings.";
        if (switched_off) {
            EXPECT_EQ(log.count(warning), 1);
            EXPECT_EQ(w.settings.value("auto_ai_mask", true), QVariant(false));
        } else {
            EXPECT_EQ(log.count(warning), 0);
            EXPECT_FALSE(w.settings.contains("auto_ai_mask"));
        }
        // Every photo came with its ready AI mask: no request was needed.
        EXPECT_TRUE(w.ai_mask_ready);
    }

    QTemporaryDir templates;
    // Every photo path shown, in order, and whether a burst was running then.
    QStringList shown;
    std::vector<bool> busy_when_shown;
};

// ---- Bursts and the limiter

TEST_F(watched_folder, thirty_six_newcomers_keep_auto_calculate_on)
{
    expect_burst(36, false);
}

TEST_F(watched_folder, thirty_seven_newcomers_switch_auto_calculate_off_once)
{
    expect_burst(37, true);
}

TEST_F(watched_folder, without_the_limiter_thirty_seven_newcomers_keep_auto_calculate_on)
{
    window->settings.setValue("enable_newcomer_limiter", false);
    expect_burst(37, false);
}

// A file that cannot be loaded is told in the log, without a box; it counts
// as known and the next newcomer is still taken.
TEST_F(watched_folder, a_file_that_cannot_be_loaded_is_passed_over_without_a_box)
{
    MainWindow& w = *window;
    start();
    olv_test::box_recorder boxes;
    const olv_test::message_recorder log;
    const QString broken = file_path("a_broken.png");
    ASSERT_TRUE(QFile::copy(template_brush(), sv_brush_file::path_for(broken)));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    const QString good = add_photo("b_good.png");

    ASSERT_TRUE(taken(good));
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ");
    EXPECT_EQ(log.count("Error: Couldn't open a_broken: Couldn't open: " + broken), 1);
    EXPECT_EQ(w.newcomer_known_files.count(broken), 1u);
    EXPECT_EQ(shown, QStringList{good});
}

// In remote mode a newcomer whose name is not UTF-8 (which could never be
// opened) is left out of the listing: no box waits for a click, and the
// next photo of the folder is taken.
TEST_F(watched_folder, a_name_that_is_not_utf8_is_left_out_in_remote_mode_without_a_box)
{
    MainWindow& w = *window;
    const bool remote_before = olv::global_bool::get("in_remote_mode", false);
    olv::global_bool::set("in_remote_mode", true);
    scope_exit restore([remote_before] { olv::global_bool::set("in_remote_mode", remote_before); });
    start();

    QStringList boxes;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
            boxes.append(dialog->windowTitle());
            dialog->reject();
        }
    });
    poll.start();

    // A whole photo under a name with bytes that are not UTF-8, sorted before
    // the good one.
    const QString staged = add_photo(templates.path(), "staged.png");
    const QByteArray raw = QFile::encodeName(folder.path()) + "/b_\xff\xfe.png";
    {
        QFile source(staged);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
    }
    // QTemporaryDir cannot remove what it cannot name.
    scope_exit remove_raw([raw] { ::unlink(raw.constData()); });
    const QString good = add_photo("c_good.png");

    olv_test::message_recorder recorder;
    ASSERT_TRUE(taken(good)) << boxes.join(", ");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ");
    EXPECT_EQ(shown, QStringList{good});
    for (const QString& known : w.newcomer_known_files) {
        EXPECT_FALSE(known.contains(QChar::ReplacementCharacter)) << known.toStdString();
    }
    EXPECT_TRUE(recorder.contains("left out: their names are not valid UTF-8"));
}

// ---- Auto Save around a newcomer

// With "auto_save_only_when_loading" off the output of the photo being left
// is written before the newcomer shows; with it on the newcomer's own output
// is written after it shows, once, by its open after its first compute pass.
TEST_F(watched_folder, auto_save_writes_before_leaving_or_after_loading)
{
    for (const bool only_when_loading : {false, true}) {
        SCOPED_TRACE(only_when_loading ? "only when loading" : "before leaving");
        MainWindow& w = *window;
        QTemporaryDir dir;
        start_in(dir.path());
        w.settings.setValue("settings_format_png", true);
        w.settings.setValue("settings_append_background_name", false);
        w.settings.setValue("auto_save_only_when_loading", only_when_loading);
        w.graphics_view->background_type = 0;
        w.save_folder = w.photo_folder;
        w.cb_auto_save->setChecked(true);
        const QString outputs = w.photo_folder + "output/";
        QStringList outputs_when_shown;
        const QMetaObject::Connection looked = QObject::connect(w.le_photo, &QLineEdit::textChanged,
            [&] { outputs_when_shown = QDir(outputs).entryList(QDir::Files); });

        const QString newcomer = add_photo(dir.path(), "b_new.png");
        testing::internal::CaptureStdout();
        const bool was_taken = taken(newcomer);
        const std::string report = testing::internal::GetCapturedStdout();
        QObject::disconnect(looked);
        ASSERT_TRUE(was_taken);

        std::size_t auto_saves = 0;
        for (std::size_t at = report.find("<- void MainWindow::auto_save()"); at != std::string::npos;
             at = report.find("<- void MainWindow::auto_save()", at + 1)) {
            ++auto_saves;
        }
        if (only_when_loading) {
            EXPECT_TRUE(outputs_when_shown.isEmpty()) << outputs_when_shown.join(", ");
            EXPECT_EQ(QDir(outputs).entryList(QDir::Files), QStringList{"b_new_sv.png"});
            EXPECT_EQ(auto_saves, 1u);
        } else {
            EXPECT_EQ(outputs_when_shown, QStringList{"0start_sv.png"});
            EXPECT_EQ(QDir(outputs).entryList(QDir::Files), QStringList{"0start_sv.png"});
            EXPECT_EQ(auto_saves, 1u);
        }
        w.cb_auto_save->setChecked(false);
        stop_watching();
    }
}

// ---- What is never taken

// Brush files, the save's outputs (in "output/" beside the photos, or named
// into the photo folder itself) and dot-files (the atomic writer's staged
// files among them) are no newcomers: only the photo that arrives after
// them is taken.
TEST_F(watched_folder, brush_files_outputs_and_dot_files_are_not_taken)
{
    MainWindow& w = *window;
    start();
    const QString start_photo = w.photo_file.path;
    QSignalSpy changes(&w.newcomer_watcher, &QFileSystemWatcher::directoryChanged);

    ASSERT_TRUE(QFile::copy(template_brush(), file_path("loose.brush")));
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(8, 6), file_path(".staged.png")));
    w.settings.setValue("settings_format_png", true);
    w.settings.setValue("settings_append_background_name", false);
    w.graphics_view->background_type = 0;
    w.set_output_filename();
    testing::internal::CaptureStdout();
    w.save(QString());
    w.save(file_path("named"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(QFileInfo(file_path("output/0start_sv.png")).isFile());
    ASSERT_TRUE(QFileInfo(file_path("named.png")).isFile());
    ASSERT_TRUE(changes.count() > 0 || changes.wait(wait_ms));
    EXPECT_EQ(w.photo_file.path, start_photo);

    const QString later = add_photo("z_later.png");
    ASSERT_TRUE(taken(later));
    EXPECT_EQ(shown, QStringList{later});
}

// With Detect Newcomer off arrivals are ignored; switching it on makes the
// files present then known (the check box's handler rebuilds the list), so
// only a later arrival is taken.
TEST_F(watched_folder, detect_newcomer_off_ignores_arrivals_and_switching_on_knows_them)
{
    MainWindow& w = *window;
    start();
    w.cb_detect_newcomer->setChecked(false);
    const QString start_photo = w.photo_file.path;
    QSignalSpy changes(&w.newcomer_watcher, &QFileSystemWatcher::directoryChanged);
    const QString ignored = add_photo("a_ignored.png");
    ASSERT_TRUE(changes.wait(wait_ms));
    EXPECT_EQ(w.photo_file.path, start_photo);
    EXPECT_FALSE(w.is_busy_newcomer_queue);

    w.cb_detect_newcomer->setChecked(true);
    w.refresh_detect_newcomer_list();
    EXPECT_EQ(w.newcomer_known_files.count(ignored), 1u);
    const QString later = add_photo("b_later.png");
    ASSERT_TRUE(taken(later));
    EXPECT_EQ(shown, QStringList{later});
}

// ---- The folder that goes and comes back

// The photo folder deleted while watched waits in newcomer_paths (whether the
// watcher still lists it at the tick or has already dropped it, as inotify
// does) and is watched again at the first tick after its return; the files
// it came back with are known, and only a file copied afterwards is taken.
TEST_F(watched_folder, a_vanished_folder_is_watched_again_at_the_first_tick_after_its_return)
{
    for (const bool dropped_first : {true, false}) {
        SCOPED_TRACE(dropped_first ? "dropped by the watcher first" : "still listed at the tick");
        MainWindow& w = *window;
        const QString dir = folder.path() + "/shots" + (dropped_first ? "1" : "2");
        ASSERT_TRUE(QDir().mkpath(dir));
        start_in(dir);
        const QString watched = w.photo_folder;

        ASSERT_TRUE(QDir(dir).removeRecursively());
        if (dropped_first) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.newcomer_watcher.directories().isEmpty(); }, wait_ms));
        }
        w.qtimer_every_half_second();
        EXPECT_EQ(w.newcomer_paths, std::vector<QString>{watched});
        EXPECT_TRUE(w.newcomer_watcher.directories().isEmpty());
        // Still gone at the next tick: waiting, once.
        QCoreApplication::processEvents();
        w.qtimer_every_half_second();
        EXPECT_EQ(w.newcomer_paths, std::vector<QString>{watched});

        ASSERT_TRUE(QDir().mkpath(dir));
        const QString returned = add_photo(dir, "b_returned.png");
        w.qtimer_every_half_second();
        EXPECT_EQ(w.newcomer_watcher.directories(), QStringList{watched});
        EXPECT_TRUE(w.newcomer_paths.empty());
        EXPECT_EQ(w.newcomer_known_files.count(returned), 1u);

        const QString later = add_photo(dir, "c_later.png");
        ASSERT_TRUE(taken(later));
        EXPECT_EQ(shown, QStringList{later});
        stop_watching();
    }
}

// ---- Another folder

// A photo of another folder opened while a new file arrives there: the file,
// copied in after the folder was listed and before the photo took its
// place, is a newcomer of the folder now watched and is taken once the load
// is over.
TEST_F(watched_folder, an_arrival_in_the_folder_of_a_photo_being_opened_is_taken_after_the_load)
{
    MainWindow& w = *window;
    start();
    const QString start_photo = w.photo_file.path;
    const QString other = folder.path() + "/other";
    ASSERT_TRUE(QDir().mkpath(other));
    const QString opened = add_photo(other, "a_opened.png");
    QTimer upkeep;
    QObject::connect(&upkeep, &QTimer::timeout, &w, &MainWindow::qtimer_every_half_second);
    upkeep.start(50);

    QString arrived;
    sarvelle_test::pass_probe probe(0, nullptr, [&](int) {
        if (arrived.isEmpty() && w.transition_under_way() && w.photo_file.path == start_photo) {
            arrived = add_photo(other, "b_arrived.png");
        }
    });
    load_photo_file(opened);
    probe.stop();
    ASSERT_FALSE(arrived.isEmpty()) << "the load processed no events";
    ASSERT_EQ(w.photo_file.path, opened);
    EXPECT_EQ(w.watched_photo_dir, other + "/");
    testing::internal::CaptureStdout();
    const bool arrival_taken = taken(arrived);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrival_taken) << shown.join(", ");
    EXPECT_EQ(shown.last(), arrived);
}

// Open Photo (its button, the file dialog answered with a photo of the
// folder already watched or of another one) while a new file arrives in that
// folder: the file, copied in after the folder was listed and before the
// opened photo took its place, is a newcomer of the folder now watched and
// is taken once the load is over, as on the file-open path.
class open_photo_arrival : public watched_folder, public testing::WithParamInterface<bool>
{
};

TEST_P(open_photo_arrival, a_photo_arriving_while_open_photo_loads_is_taken_after_the_load)
{
    MainWindow& w = *window;
    const bool another_folder = GetParam();
    const QString opened_folder = another_folder ? folder.path() + "/other" : folder.path();
    ASSERT_TRUE(QDir().mkpath(opened_folder));
    // There before the folder is watched: known, never a newcomer itself.
    const QString opened = add_photo(opened_folder, "a_opened.png");
    start();
    const QString start_photo = w.photo_file.path;
    QPushButton* const open_button = sarvelle_test::open_photo_button(w);
    ASSERT_NE(open_button, nullptr);
    QTimer upkeep;
    QObject::connect(&upkeep, &QTimer::timeout, &w, &MainWindow::qtimer_every_half_second);
    upkeep.start(50);

    // The load's wait for a growing file comes after the dialog and just
    // before the folder is listed: the next pass of the event loop with the
    // photo not yet in place is inside the load, after the listing.
    bool loading = false;
    w.file_growth_pause = [&loading] { loading = true; };
    QString arrived;
    sarvelle_test::pass_probe probe(0, nullptr, [&](int) {
        if (loading && arrived.isEmpty() && w.transition_under_way() && w.photo_file.path == start_photo) {
            arrived = add_photo(opened_folder, "b_arrived.png");
        }
    });
    {
        olv_test::modal_dialog_driver dialog(olv_test::set_file_name(opened));
        testing::internal::CaptureStdout();
        open_button->click();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(dialog.acted());
    }
    probe.stop();
    ASSERT_FALSE(arrived.isEmpty()) << "the load processed no events";
    ASSERT_EQ(w.photo_file.path, opened);
    EXPECT_EQ(w.watched_photo_dir, opened_folder + "/");
    testing::internal::CaptureStdout();
    const bool arrival_taken = taken(arrived);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrival_taken) << shown.join(", ");
    EXPECT_EQ(shown.last(), arrived);
}

INSTANTIATE_TEST_SUITE_P(folders, open_photo_arrival, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "another_folder" : "the_watched_folder");
    });

// ---- The folder save first

// While a save runs, an arrival is left waiting (the queue counts as busy);
// the half-second upkeep takes it once the save is over.
TEST_F(watched_folder, an_arrival_during_a_save_waits_for_its_end)
{
    MainWindow& w = *window;
    start();
    const QString start_photo = w.photo_file.path;
    QSignalSpy changes(&w.newcomer_watcher, &QFileSystemWatcher::directoryChanged);
    w.is_busy_saving = true;
    const QString waiting = add_photo("a_waiting.png");
    ASSERT_TRUE(changes.wait(wait_ms));
    w.qtimer_every_half_second();
    EXPECT_EQ(w.photo_file.path, start_photo);
    EXPECT_TRUE(w.is_busy_newcomer_queue);

    w.is_busy_saving = false;
    w.qtimer_every_half_second();
    EXPECT_EQ(w.photo_file.path, waiting);
    EXPECT_FALSE(w.is_busy_newcomer_queue);
    EXPECT_EQ(shown, QStringList{waiting});
}

// A photo copied in while a folder save runs is left to the run, which
// saves exactly the photos it listed at its start, and is taken once the run
// has ended (the window's half-second upkeep comes back for it).
TEST_F(watched_folder, an_arrival_during_a_folder_save_is_taken_after_the_run)
{
    MainWindow& w = *window;
    QTemporaryDir out;
    const QString one = add_photo("a_one.png");
    start();
    w.save_folder = out.path() + "/";
    w.settings.setValue("settings_format_png", true);
    w.settings.setValue("settings_append_background_name", false);
    w.graphics_view->background_type = 0;
    w.set_output_filename();
    QTimer upkeep;
    QObject::connect(&upkeep, &QTimer::timeout, &w, &MainWindow::qtimer_every_half_second);
    upkeep.start(50);

    QString arrived;
    std::vector<bool> saving_when_shown;
    QObject::connect(w.le_photo, &QLineEdit::textChanged, [&](const QString& text) {
        saving_when_shown.push_back(w.is_busy_saving);
        if (text == one && w.is_busy_saving && arrived.isEmpty()) {
            arrived = add_photo("c_arrived.png");
        }
    });

    testing::internal::CaptureStdout();
    w.slot_save_folder();
    const bool ended = QTest::qWaitFor([&] { return !arrived.isEmpty() && taken(arrived); }, wait_ms);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << shown.join(", ");

    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), (QStringList{"0start_sv.png", "a_one_sv.png"}));
    EXPECT_FALSE(w.is_busy_saving);
    ASSERT_FALSE(saving_when_shown.empty());
    EXPECT_EQ(shown.last(), arrived);
    EXPECT_FALSE(saving_when_shown.back()) << "taken only after the run";
    EXPECT_EQ(std::count(saving_when_shown.begin(), saving_when_shown.end(), false), 1)
        << "every other photo was shown by the run";
}

} // namespace
