// Leaving a photo, opening another and what follows the open each own their
// failures, told once as what they are:
// - an open that fails in a window without a photo puts that window back as
//   it was, its controls, background picture and table included: the next
//   photo never starts with the settings of the photo that did not open;
// - saving right after loading runs once the new photo is whole: memory it
//   cannot have is the save's own failure, the photo stays open, and the
//   photo before is never named as not opened;
// - a leave whose brush write finds no memory keeps the photo shown and
//   tells the write's failure (the Stay / Leave box), never an open's.
// With the failing-allocation helper, every allocation of the failing
// photo's mask size or more is refused from the k-th on, k = 1, 2, ...,
// until the work under test no longer meets the refusal.

#include "workflow/support/memory_failure_window.h"
#include "workflow/support/run_support.h"

#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_loading.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstddef>
#include <string>

namespace {

using olv_test::quiet_stdout;

class failure_of_each_part : public sarvelle_test::memory_failure_window
{
protected:
    void write_photo(const char* name, QSize size)
    {
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(size.width(), size.height()), path_of(name),
            FIF_PNG));
    }

    // A window without a photo; with remote, in remote mode with its
    // companion.
    void build(bool remote)
    {
        MainWindow::remembered_photo_size = QSize();
        olv::global_bool::erase("in_remote_mode");
        ASSERT_NO_FATAL_FAILURE(memory_failure_window::build());
        if (remote) {
            ASSERT_NO_FATAL_FAILURE(connect_companion());
        }
    }

    // A stroke of the black brush over the middle of the view.
    void stroke()
    {
        MainWindow& w = *window;
        w.button_brush_black->click();
        QWidget* port = w.graphics_view->viewport();
        const QPoint at = port->rect().center();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(port, at + QPoint(12, 6));
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at + QPoint(12, 6));
        settle();
    }

    // The notices of the companion named name.
    std::vector<QVariantMap> notices_named(const QString& name) const
    {
        std::vector<QVariantMap> found;
        for (const QVariantMap& notice : peer->notices) {
            if (notice.value(QStringLiteral("Name")).toString() == name) {
                found.push_back(notice);
            }
        }
        return found;
    }

    // The notices that tell of a failure.
    std::vector<QVariantMap> failure_notices() const
    {
        std::vector<QVariantMap> told;
        for (const QVariantMap& notice : peer->notices) {
            const QString name = notice.value(QStringLiteral("Name")).toString();
            if (name == QStringLiteral("ImageNotOpened") || name == QStringLiteral("OutOfMemory") ||
                name == QStringLiteral("ActionFailed") || name == QStringLiteral("SaveFailed") ||
                name == QStringLiteral("BrushNotSaved") || name == QStringLiteral("BrushNotLoaded") ||
                name == QStringLiteral("AIFailed")) {
                told.push_back(notice);
            }
        }
        return told;
    }

};

// a (1000 x 750) has a brush file that sets a background picture, a table
// that inverts every colour and a turn of 15 degrees; c (200 x 150) has
// none. A companion's first LoadFiles, in a window without a photo, opens a
// and fails from the k-th refused allocation of a's mask size on. Then
// LoadFiles of c: Ctrl+S writes exactly what it writes of c in a window
// where a was never tried, and the window without a photo holds the settings
// it held before a's open.
TEST_F(failure_of_each_part, an_open_failed_in_a_window_without_a_photo_leaves_none_of_its_settings_behind)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize a_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_photo("a.png", a_size));
    ASSERT_NO_FATAL_FAILURE(write_photo("c.png", QSize(200, 150)));
    const QString a = path_of("a.png");
    const QString c = path_of("c.png");
    const QString picture = file_path(QStringLiteral("bg.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(160, 120), picture, FIF_PNG));
    const QString table = write_inverting_table();

    // a's brush file.
    ASSERT_NO_FATAL_FAILURE(build(false));
    open("a.png");
    {
        MainWindow& w = *window;
        const quiet_stdout quiet;
        ASSERT_TRUE(w.load_background(picture, true, true));
        if (!w.button_bg_image->isChecked()) {
            w.button_bg_image->click();
        }
        ASSERT_TRUE(w.load_lut(table));
        if (!w.button_lut_enabled->isChecked()) {
            w.button_lut_enabled->click();
        }
        w.dial_rotation->setValue_float(15.0f, true);
        settle();
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
    }
    settle();
    const QString brush_a = sv_brush_file::path_for(a);
    ASSERT_TRUE(QFileInfo::exists(brush_a));
    const QByteArray a_brush_bytes = sarvelle_test::read_bytes(brush_a);

    // What c gives in a window where a was never tried.
    ASSERT_NO_FATAL_FAILURE(build(true));
    const QByteArray settings_without_photo = sv_shown_settings_text(*window);
    load_files(c);
    ASSERT_EQ(window->photo_file.path, c);
    const auto c_output = save();
    ASSERT_TRUE(c_output.has_value());
    ASSERT_TRUE(c_output->first.startsWith(QStringLiteral("c"))) << c_output->first.toStdString();

    const std::size_t large = static_cast<std::size_t>(a_size.width()) * a_size.height();
    int failed_opens = 0;
    bool opened = false;
    for (long k = 1; k < 200 && !opened; ++k) {
        SCOPED_TRACE(testing::Message() << "from allocation " << k << " on");
        ASSERT_NO_FATAL_FAILURE(build(true));
        MainWindow& w = *window;
        ASSERT_FALSE(w.image_input);
        ASSERT_EQ(sv_shown_settings_text(w), settings_without_photo);
        {
            olv_test::box_recorder boxes;
            olv_test::fail_allocations_from(large, k);
            load_files(a);
            opened = !olv_test::stop_failing_allocations();
            settle();
            EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(QStringLiteral(" | ")).toStdString();
        }
        ASSERT_TRUE(peer->settle());
        if (w.photo_file.path == a) {
            opened = true;
            break;
        }
        ++failed_opens;
        const auto told = failure_notices();
        ASSERT_EQ(told.size(), 1u) << "one failure, told once";
        EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), "ImageNotOpened");
        EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(), a.toStdString());
        // The window without a photo, as it was before the open.
        EXPECT_FALSE(w.image_input);
        EXPECT_TRUE(sv_controls::text(w.le_photo).isEmpty());
        EXPECT_TRUE(sv_shown_settings_text(w) == settings_without_photo) << "a's settings stayed behind";
        EXPECT_NE(sv_controls::text(w.le_background), picture) << "a's background picture stayed behind";
        EXPECT_NE(sv_controls::text(w.le_lut), table) << "a's table stayed behind";
        EXPECT_NEAR(w.dial_rotation->value_float, 0.0f, 1e-3f) << "a's turn stayed behind";
        EXPECT_TRUE(sarvelle_test::read_bytes(brush_a) == a_brush_bytes) << "a's brush file changed";

        load_files(c);
        ASSERT_EQ(w.photo_file.path, c);
        const auto saved = save();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->first.toStdString(), c_output->first.toStdString());
        EXPECT_TRUE(saved->second == c_output->second) << "c was saved with a's settings";
    }
    EXPECT_TRUE(opened) << "a never opened whole";
    EXPECT_GE(failed_opens, 3) << "too few steps of the open met the refusal";
}

// a (200 x 150) shown, Auto Save on, saving only right after loading; the
// companion's window steps onto b (1000 x 750) with Ctrl+Right, and from
// the k-th allocation of b's mask size on every one is refused. Whatever k:
// either b's open failed (told once, naming b; a shown), or b is shown whole
// and stays, and a failure of its automatic save is the save's one
// SaveFailed (beside the AIFailed of the AI request it waits for, where
// that met the refusal first). a is never named. Some k must fall on the
// save.
TEST_F(failure_of_each_part, saving_right_after_loading_fails_on_its_own_and_the_photo_stays)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize b_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_photo("a.png", QSize(200, 150)));
    ASSERT_NO_FATAL_FAILURE(write_photo("b.png", b_size));
    const QString a = path_of("a.png");
    const QString b = path_of("b.png");
    const std::size_t large = static_cast<std::size_t>(b_size.width()) * b_size.height();

    int save_failures = 0;
    int failed_opens = 0;
    bool whole = false;
    for (long k = 1; k < 300 && !whole; ++k) {
        SCOPED_TRACE(testing::Message() << "from allocation " << k << " on");
        ASSERT_NO_FATAL_FAILURE(build(true));
        MainWindow& w = *window;
        // The AI masks the saves wait for.
        olv_test::direct_ml_servers servers;
        ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
        w.settings.setValue(QStringLiteral("auto_save_only_when_loading"), true);
        sv_controls::set_checked(w.cb_auto_save, true);
        load_files(a);
        ASSERT_EQ(w.photo_file.path, a);
        take_outputs();
        ASSERT_TRUE(peer->settle());
        peer->notices.clear();
        {
            olv_test::box_recorder boxes;
            olv_test::fail_allocations_from(large, k);
            {
                const quiet_stdout quiet;
                press(Qt::Key_Right, Qt::ControlModifier);
            }
            whole = !olv_test::stop_failing_allocations();
            settle();
            EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(QStringLiteral(" | ")).toStdString();
        }
        ASSERT_TRUE(peer->settle());
        const auto told = failure_notices();
        for (const QVariantMap& notice : told) {
            EXPECT_NE(notice.value(QStringLiteral("Path")).toString().toStdString(), a.toStdString())
                << "the photo before was named: " << notice.value(QStringLiteral("Message")).toString().toStdString();
        }
        const auto outputs = take_outputs();
        if (w.photo_file.path == a) {
            ++failed_opens;
            ASSERT_EQ(told.size(), 1u) << "one failure, told once";
            EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), "ImageNotOpened");
            EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(), b.toStdString());
            EXPECT_TRUE(outputs.empty()) << "an output was written for a photo that did not open";
            continue;
        }
        ASSERT_EQ(w.photo_file.path, b);
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), b.toStdString());
        EXPECT_EQ(w.image_input.width(), b_size.width());
        EXPECT_EQ(w.image_input.height(), b_size.height());
        if (outputs.empty()) {
            // The save's failure, told once by the save; the AI request the
            // save waits for may have met the refusal first and told its
            // own.
            ++save_failures;
            int saves_told = 0;
            for (const QVariantMap& notice : told) {
                const QString name = notice.value(QStringLiteral("Name")).toString();
                EXPECT_TRUE(name == QStringLiteral("SaveFailed") || name == QStringLiteral("AIFailed"))
                    << name.toStdString() << ": " << notice.value(QStringLiteral("Message")).toString().toStdString();
                saves_told += name == QStringLiteral("SaveFailed") ? 1 : 0;
            }
            EXPECT_EQ(saves_told, 1) << "the save's failure, told once";
        } else {
            EXPECT_EQ(outputs.size(), 1u);
            EXPECT_TRUE(outputs.front().first.startsWith(QStringLiteral("b"))) << outputs.front().first.toStdString();
            EXPECT_TRUE(told.empty()) << told.front().value(QStringLiteral("Message")).toString().toStdString();
        }
    }
    EXPECT_TRUE(whole) << "the step never went through whole";
    EXPECT_GE(failed_opens, 1) << "no k fell on b's open";
    EXPECT_GE(save_failures, 1) << "no k fell on the save after the open";
}

// a (1000 x 750) with a stroke not saved; b (200 x 150). A person presses
// Ctrl+Right, and the k-th allocation of a's mask size or more is refused,
// k = 1, 2, ...: the leave of a (its brush write, its copy kept for a
// return) asks for such blocks first. Whatever k, a is never named as not
// opened: where a's brush file could not be written, the Stay / Leave box
// says so with memory as its cause, and its default (Stay) keeps a shown
// with its stroke still unsaved; where the refusal fell on b's open, b is
// named, once, and a shown; otherwise b is shown.
TEST_F(failure_of_each_part, a_leave_whose_brush_write_finds_no_memory_keeps_the_photo_and_tells_the_write)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize a_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_photo("a.png", a_size));
    ASSERT_NO_FATAL_FAILURE(write_photo("b.png", QSize(200, 150)));
    const QString a = path_of("a.png");
    const QString b = path_of("b.png");
    const QString brush_a = sv_brush_file::path_for(a);
    const std::size_t large = static_cast<std::size_t>(a_size.width()) * a_size.height();

    int stays = 0;
    bool refused = true;
    for (long k = 1; k < 200 && refused; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " refused");
        ASSERT_NO_FATAL_FAILURE(build(false));
        MainWindow& w = *window;
        open("a.png");
        QFile::remove(brush_a);
        ASSERT_EQ(w.photo_file.path, a);
        stroke();
        ASSERT_TRUE(w.brush_markings_changed);

        olv_test::box_recorder boxes;
        olv_test::fail_allocation(large, k);
        {
            const quiet_stdout quiet;
            press(Qt::Key_Right, Qt::ControlModifier);
        }
        refused = olv_test::stop_failing_allocations();
        settle();
        for (const QString& title : boxes.titles) {
            EXPECT_NE(title.toStdString(), "Error: Couldn't open a") << "a was named as not opened";
        }
        if (w.photo_file.path == b) {
            EXPECT_TRUE(QFileInfo::exists(brush_a)) << "b was opened, and a's stroke not written";
            continue;
        }
        ASSERT_EQ(w.photo_file.path, a);
        EXPECT_TRUE(refused);
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), a.toStdString());
        EXPECT_EQ(w.image_input.width(), a_size.width());
        ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join(QStringLiteral(" | ")).toStdString();
        if (boxes.titles.front() == QStringLiteral("Error: Couldn't open b")) {
            // b's open met the refusal; a's brush file was written first.
            EXPECT_TRUE(QFileInfo::exists(brush_a));
            continue;
        }
        ++stays;
        EXPECT_TRUE(w.brush_markings_changed) << "the stroke no longer counts as unsaved";
        EXPECT_FALSE(QFileInfo::exists(brush_a));
        EXPECT_EQ(boxes.titles.front().toStdString(), "The markings of a.png are not saved");
        EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("memory"))) << boxes.texts.front().toStdString();
    }
    EXPECT_FALSE(refused) << "the step never went through";
    EXPECT_GE(stays, 1) << "no k fell on the brush write";
}

// The photo named on the command line, and the stored last photo: a.png
// (1000 x 750), whose brush file turns it by 15 degrees. From the k-th
// allocation of its mask size on, every one is refused while the window is
// built. Whatever k, the window is built: either a is shown whole, or the
// window starts without it, told once on standard error, holding no buffer
// of a's size and the settings of a window that never tried a; the stored
// last photo no longer names a; and c opens and saves as in such a window.
TEST_F(failure_of_each_part, a_start_whose_photo_finds_no_memory_starts_the_window_without_it)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize a_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_photo("a.png", a_size));
    ASSERT_NO_FATAL_FAILURE(write_photo("c.png", QSize(200, 150)));
    const QString a = path_of("a.png");
    const QString c = path_of("c.png");
    ASSERT_NO_FATAL_FAILURE(build(false));
    write_turned_brush("a.png", 15.0f);
    settle();
    ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(a)));

    // c in a window that never tried a.
    ASSERT_NO_FATAL_FAILURE(build(false));
    const QByteArray settings_without_photo = sv_shown_settings_text(*window);
    open("c.png");
    const auto c_output = save();
    ASSERT_TRUE(c_output.has_value());

    const char* const last_photo_key = "settings_file_last_photo";
    const std::size_t large = static_cast<std::size_t>(a_size.width()) * a_size.height();
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "the stored last photo" : "the photo on the command line");
        int without = 0;
        bool whole = false;
        for (long k = 1; k < 200 && !whole; ++k) {
            SCOPED_TRACE(testing::Message() << "from allocation " << k << " on");
            peer.reset();
            window.reset();
            MainWindow::remembered_photo_size = QSize();
            QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
            store.clear();
            if (stored) {
                store.setValue(QLatin1String(last_photo_key), a);
                sv_set_start_arguments(QStringList{QStringLiteral("sv")});
            } else {
                sv_set_start_arguments(QStringList{QStringLiteral("sv"), a});
            }
            store.sync();
            MainWindow::register_metatypes();
            std::string errors;
            QStringList boxes_seen;
            {
                olv_test::box_recorder boxes;
                const quiet_stdout quiet;
                testing::internal::CaptureStderr();
                olv_test::fail_allocations_from(large, k);
                try {
                    window = std::make_unique<MainWindow>();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the window was not built: " << e.what();
                }
                whole = !olv_test::stop_failing_allocations();
                errors = testing::internal::GetCapturedStderr();
                if (window != nullptr) {
                    window->ml_integration.stop();
                    window->file_growth_pause = [] {};
                    window->save_folder = file_path(QStringLiteral("out")) + QLatin1Char('/');
                    EXPECT_TRUE(QTest::qWaitFor([&] { return window->startup_view_restored; }, settle_ms));
                    window->show();
                    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), settle_ms));
                    settle();
                }
                boxes_seen = boxes.titles;
            }
            ASSERT_NE(window, nullptr);
            MainWindow& w = *window;
            if (w.photo_file.path == a) {
                whole = true;
                EXPECT_EQ(w.image_input.width(), a_size.width());
                break;
            }
            ++without;
            std::size_t told = 0;
            for (std::size_t at = errors.find("The window starts without it."); at != std::string::npos;
                 at = errors.find("The window starts without it.", at + 1)) {
                ++told;
            }
            // The stored last photo that cannot be opened at all is told in
            // a box as the window starts; once it opened, a failure of its
            // first pass is told as the command line's photo is.
            EXPECT_EQ(told + static_cast<std::size_t>(boxes_seen.size()), 1u)
                << errors << boxes_seen.join(QStringLiteral(" | ")).toStdString();
            if (!stored) {
                EXPECT_TRUE(boxes_seen.isEmpty()) << boxes_seen.join(QStringLiteral(" | ")).toStdString();
            }
            if (told == 1u) {
                EXPECT_NE(errors.find(a.toStdString()), std::string::npos) << errors;
                EXPECT_NE(w.settings.value(QLatin1String(last_photo_key)).toString(), a)
                    << "the next start would open a again";
            }
            EXPECT_FALSE(w.image_input);
            EXPECT_TRUE(sv_controls::text(w.le_photo).isEmpty());
            EXPECT_TRUE(w.image_result.isNull() || static_cast<std::size_t>(w.image_result.width()) *
                                                            static_cast<std::size_t>(w.image_result.height()) <
                                                        large)
                << "a result of a's size (" << w.image_result.width() << " x " << w.image_result.height()
                << ") outlived it";
            EXPECT_TRUE(sv_shown_settings_text(w) == settings_without_photo) << "a's settings stayed behind";
            open("c.png");
            ASSERT_EQ(w.photo_file.path, c);
            const auto saved = save();
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->first.toStdString(), c_output->first.toStdString());
            EXPECT_TRUE(saved->second == c_output->second) << "c was saved with a's settings";
        }
        EXPECT_TRUE(whole) << "a never opened whole";
        EXPECT_GE(without, 1) << "no k fell on the start's photo";
    }
}

} // namespace
