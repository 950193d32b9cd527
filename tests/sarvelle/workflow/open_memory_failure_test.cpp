// An open of a photo is whole or does not happen: with one allocation of
// the size of the photo's pictures and masks made to fail at each step of
// the open in turn (the picture, its 32-bit form, the turn, the masks, the
// brush file, the first pass of the window's images), by a click on Next
// and by the file-open event, the window afterwards shows either the new
// photo whole or the photo before as it was: its name, its picture, its
// brush file byte for byte. Ctrl+S then writes the pixels of the photo shown
// under that photo's own name, never one photo's pixels under another's.

#include "support/workflow_fixture.h"
#include "workflow/failing_allocations.h"
#include "workflow/support/memory_failure_window.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/output_files.h"
#include "workflow/support/pending_timers.h"
#include "workflow/support/saved_files.h"

#include "window/sv_start_seams.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_loading.h"

#include "support/program_on_display.h"

#include "../../support/ipc_peer.h"
#include "../../support/large_png.h"
#include "../../support/modal_dialog.h"
#include "../../support/sanitizer_build.h"
#include "../../support/xvfb_server.h"
#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"
#include "../../support/window_companion.h"

#include "olv/core/global_storage.h"
#include "olv/metadata/exiftool.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QSettings>
#include <QDeadlineTimer>
#include <QPointer>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using olv_test::quiet_stdout;


// The address space a process takes now (VmSize), in bytes; 0 when unknown.
qint64 address_space_of(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:")) {
            return line.mid(7).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return 0;
}

class open_memory_failure : public sarvelle_test::memory_failure_window
{
protected:
    // The two photos: a.png a gradient of a_size, b.png of b_size (noise, or
    // a gradient), both 32-bit PNGs.
    void write_a_and_b(QSize a_size, QSize b_size, bool b_noise)
    {
        ASSERT_TRUE(olv_test::write_freeimage(
            olv_test::gradient_image(a_size.width(), a_size.height()), path_of("a.png"), FIF_PNG));
        ASSERT_TRUE(olv_test::write_freeimage(b_noise ? olv_test::noise_image(b_size.width(), b_size.height())
                                                      : olv_test::gradient_image(b_size.width(), b_size.height()),
            path_of("b.png"), FIF_PNG));
    }

    // A specific output size typed into the Save cell as a person does.
    void type_output_size(const char* x, const char* y)
    {
        MainWindow& w = *window;
        QTest::mouseClick(w.rb_output_size, Qt::LeftButton);
        ASSERT_TRUE(w.rb_output_size->isChecked());
        for (const auto& [field, text] : {std::make_pair(w.le_output_size_x, x), std::make_pair(w.le_output_size_y, y)}) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, QString::fromLatin1(text));
            ASSERT_EQ(field->text(), QString::fromLatin1(text));
        }
        settle();
        ASSERT_TRUE(w.rb_output_size->isChecked()) << "the size typed did not stay";
    }

    // told is the box of a save of the output of 400 x 300 pixels that
    // memory could not serve while it was composing, named: named with the
    // advice that can help (more free memory, or a higher limit where the
    // session has one), never with the advice to choose a smaller output.
    static void expect_small_output_composing(const QString& told, const QString& named)
    {
        EXPECT_TRUE(
            told.startsWith(QStringLiteral("Can't save the output of 400 x 300 pixels: the memory ran out while ") + named))
            << told.toStdString();
        EXPECT_TRUE(told.endsWith(QStringLiteral("Close other programs and save again.")) ||
                    told.contains(QStringLiteral("Raise the address-space limit of this session (ulimit -v")))
            << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("smaller output"))) << told.toStdString();
    }

    // b's brush file: a white background, a table that turns every colour
    // into its opposite with its eye on, turned by 25 degrees. a has none.
    void write_b_brush(const QString& b)
    {
        QString table;
        ASSERT_NO_FATAL_FAILURE(table = write_inverting_table());
        ASSERT_NO_FATAL_FAILURE(build());
        {
            const quiet_stdout quiet;
            window->load_photo(b, true, true, true, false);
        }
        settle();
        MainWindow& w = *window;
        {
            const quiet_stdout quiet;
            w.button_bg_white->click();
            ASSERT_TRUE(w.load_lut(table));
            if (!w.button_lut_enabled->isChecked()) {
                w.button_lut_enabled->click();
            }
            w.dial_rotation->setValue_float(25.0f, true);
        }
        settle();
        {
            const quiet_stdout quiet;
            w.brush_markings_changed = true;
            w.save_brush(false, QString(), true);
        }
        settle();
        ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(b)));
        window.reset();
    }

    // A fresh window in remote mode with its companion, on a as the
    // companion's LoadFiles opens it.
    void build_remote_on_a()
    {
        peer.reset();
        window.reset();
        // Every window starts the same: no photo size carried over.
        MainWindow::remembered_photo_size = QSize();
        ASSERT_NO_FATAL_FAILURE(build());
        peer = std::make_unique<sarvelle_test::action_done_peer>();
        ASSERT_TRUE(peer->connect_remote(*window));
        load_files(path_of("a.png"));
        ASSERT_EQ(window->photo_file.path, path_of("a.png"));
        ASSERT_TRUE(peer->settle());
        peer->notices.clear();
    }

    // The notices that tell of a failure, in order.
    std::vector<QVariantMap> failure_notices() const
    {
        std::vector<QVariantMap> told;
        for (const QVariantMap& notice : peer->notices) {
            const QString name = notice.value(QStringLiteral("Name")).toString();
            if (name == QStringLiteral("ImageNotOpened") || name == QStringLiteral("OutOfMemory") ||
                name == QStringLiteral("ActionFailed")) {
                told.push_back(notice);
            }
        }
        return told;
    }

    // a is the window's photo as the window held it: its name in the field,
    // its picture, no turn, and Ctrl+S writes a's own output (a's name,
    // background, no table, no turn).
    void expect_a_whole(const std::pair<QString, QByteArray>& a_output)
    {
        MainWindow& w = *window;
        EXPECT_EQ(w.photo_file.path.toStdString(), path_of("a.png").toStdString());
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), path_of("a.png").toStdString());
        EXPECT_EQ(w.image_input.width(), 96);
        EXPECT_EQ(w.image_input.height(), 72);
        EXPECT_NEAR(w.dial_rotation->value_float, 0.0f, 1e-3f) << "a came back turned";
        EXPECT_TRUE(sv_controls::text(w.le_lut).isEmpty()) << "a came back with b's table";
        EXPECT_FALSE(w.button_bg_white->isChecked()) << "a came back on b's background";
        const auto saved = save();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->first.toStdString(), a_output.first.toStdString());
        EXPECT_TRUE(saved->second == a_output.second) << "Ctrl+S saved other pixels as " << saved->first.toStdString();
    }

};

TEST_F(open_memory_failure, an_open_that_memory_fails_at_any_step_leaves_the_photo_before_whole)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    // a: small and turned (its brush file holds 25 degrees); b: larger, so
    // that only b's pictures and masks reach the size that fails.
    const QSize a_size(96, 72);
    const QSize b_size(480, 360);
    ASSERT_NO_FATAL_FAILURE(write_a_and_b(a_size, b_size, true));
    // The brush files: a turned by 25 degrees, b marked.
    ASSERT_NO_FATAL_FAILURE(build());
    write_turned_brush("a.png");
    open("b.png");
    {
        const quiet_stdout quiet;
        window->brush_markings_changed = true;
        window->save_brush(false, QString(), true);
    }
    settle();
    const QString brush_a = sv_brush_file::path_for(path_of("a.png"));
    const QString brush_b = sv_brush_file::path_for(path_of("b.png"));
    ASSERT_TRUE(QFileInfo::exists(brush_a));
    ASSERT_TRUE(QFileInfo::exists(brush_b));
    const QByteArray a_brush_bytes = sarvelle_test::read_bytes(brush_a);
    const QByteArray b_brush_bytes = sarvelle_test::read_bytes(brush_b);

    // What Ctrl+S saves of each photo opened whole.
    std::map<QString, std::pair<QString, QByteArray>> expected;
    for (const char* name : {"a.png", "b.png"}) {
        open(name);
        const auto saved = save();
        ASSERT_TRUE(saved.has_value()) << name;
        expected[path_of(name)] = *saved;
    }
    ASSERT_NE(expected[path_of("a.png")].first, expected[path_of("b.png")].first);

    // One allocation of at least b's mask size fails: a's pictures are
    // smaller, every picture of b's as large or larger.
    const std::size_t large = static_cast<std::size_t>(b_size.width()) * b_size.height();
    ASSERT_LT(static_cast<std::size_t>(a_size.width() + 64) * (a_size.height() + 64) * 4, large);

    enum class door { next_click, file_open_event };
    for (const door d : {door::next_click, door::file_open_event}) {
        SCOPED_TRACE(d == door::next_click ? "Next clicked" : "the file-open event");
        ASSERT_NO_FATAL_FAILURE(build());
        int failed_opens = 0;
        int whole_opens = 0;
        for (long k = 1; k < 400; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
            open("a.png");
            MainWindow& w = *window;
            ASSERT_EQ(w.photo_file.path, path_of("a.png"));
            {
                // Any box the failure shows is answered.
                olv_test::box_recorder boxes;
                const quiet_stdout quiet;
                olv_test::fail_allocation(large, k);
                if (d == door::next_click) {
                    QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
                } else {
                    // As a file the desktop hands over, after a while.
                    w.file_open_timer.start -= std::chrono::seconds(100);
                    QFileOpenEvent event(path_of("b.png"));
                    QCoreApplication::sendEvent(&w, &event);
                }
                settle();
            }
            const bool failed = olv_test::stop_failing_allocations();
            settle();

            // Whole, the one or the other.
            const QString shown = w.photo_file.path;
            ASSERT_TRUE(shown == path_of("a.png") || shown == path_of("b.png")) << shown.toStdString();
            const QSize size = shown == path_of("a.png") ? a_size : b_size;
            EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), shown.toStdString());
            EXPECT_EQ(w.image_input.width(), size.width());
            EXPECT_EQ(w.image_input.height(), size.height());
            if (shown == path_of("a.png")) {
                ++failed_opens;
                EXPECT_TRUE(failed) << "b did not open, and no allocation failed";
                EXPECT_NEAR(w.dial_rotation->value_float, 25.0f, 1e-3f) << "a is not turned as it was";
            } else {
                ++whole_opens;
            }
            const auto saved = save();
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->first.toStdString(), expected[shown].first.toStdString());
            EXPECT_TRUE(saved->second == expected[shown].second)
                << "Ctrl+S saved other pixels as " << saved->first.toStdString();
            EXPECT_TRUE(sarvelle_test::read_bytes(brush_a) == a_brush_bytes) << "a's brush file changed";
            EXPECT_TRUE(sarvelle_test::read_bytes(brush_b) == b_brush_bytes) << "b's brush file changed";
            if (!failed) {
                // The open took fewer large allocations than k: every step
                // has had its failure.
                break;
            }
        }
        EXPECT_GE(failed_opens, 3) << "too few steps of the open met the failure";
        EXPECT_GE(whole_opens, 1);
    }
}

// a (200 x 150, turned by a person and marked with a stroke, neither saved)
// to b (1000 x 750, five times as wide), by a companion's LoadFiles and by
// a person's Ctrl+Right, b without a brush file and b turned by its own;
// from the k-th on, every allocation of b's mask size or more is refused,
// k = 1..n, as where memory holds nothing more of b's size once its open
// has begun. Every picture and mask of a is smaller. After each: either b
// is whole, or exactly one failure is told, naming b (the notice's Path, the
// box's title), and a is the window's photo as it held it: its name, its
// picture, its angle, and Ctrl+S writes a's own output with its changes.
// Putting a back asks for nothing of b's size.
TEST_F(open_memory_failure, a_failed_open_names_the_failed_photo_and_puts_the_photo_before_back_within_its_own_size)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize a_size(200, 150);
    const QSize b_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_a_and_b(a_size, b_size, false));
    const QString a = path_of("a.png");
    const QString b = path_of("b.png");
    const QString brush_a = sv_brush_file::path_for(a);
    const QString brush_b = sv_brush_file::path_for(b);
    const std::size_t large = static_cast<std::size_t>(b_size.width()) * b_size.height();
    // a's largest picture, turned, 32-bit, with room.
    ASSERT_LT(static_cast<std::size_t>(a_size.width() + 100) * (a_size.height() + 100) * 4, large);

    // b turned by 20 degrees in its own brush file.
    ASSERT_NO_FATAL_FAILURE(build());
    open("b.png");
    {
        const quiet_stdout quiet;
        window->dial_rotation->setValue_float(20.0f, true);
        settle();
        window->brush_markings_changed = true;
        window->save_brush(false, QString(), true);
    }
    settle();
    ASSERT_TRUE(QFileInfo::exists(brush_b));
    const QByteArray turned_b_brush = sarvelle_test::read_bytes(brush_b);
    window.reset();
    QFile::remove(brush_b);

    enum class door { load_files, ctrl_right };
    // a as the person left it: turned by 10 degrees, a stroke of the black
    // brush in the middle of the view.
    const auto change_a = [&] {
        MainWindow& w = *window;
        {
            const quiet_stdout quiet;
            w.dial_rotation->setValue_float(10.0f, true);
        }
        settle();
        w.button_brush_black->click();
        QWidget* port = w.graphics_view->viewport();
        const QPoint at = port->rect().center();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(port, at + QPoint(12, 6));
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at + QPoint(12, 6));
        settle();
        ASSERT_TRUE(w.brush_markings_changed) << "the stroke marked nothing";
    };
    // A fresh window on a; the window before is gone first (its close
    // writes the brush file of the photo it showed).
    const auto start_on_a = [&](door d) {
        peer.reset();
        window.reset();
        QFile::remove(brush_a);
        if (d == door::load_files) {
            ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
        } else {
            // A person is there for the key.
            peer.reset();
            olv::global_bool::erase("in_remote_mode");
            ASSERT_NO_FATAL_FAILURE(build());
            open("a.png");
        }
        ASSERT_EQ(window->photo_file.path, a);
        ASSERT_NO_FATAL_FAILURE(change_a());
    };

    for (const bool b_turned : {false, true}) {
        for (const door d : {door::load_files, door::ctrl_right}) {
            SCOPED_TRACE(testing::Message() << (d == door::load_files ? "LoadFiles" : "Ctrl+Right") << ", b "
                                            << (b_turned ? "turned by its brush file" : "without a brush file"));
            peer.reset();
            window.reset();
            if (b_turned) {
                QFile file(brush_b);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                ASSERT_EQ(file.write(turned_b_brush), turned_b_brush.size());
            } else {
                QFile::remove(brush_b);
            }
            // What Ctrl+S writes of a with its changes, and a as the person
            // left it again.
            ASSERT_NO_FATAL_FAILURE(start_on_a(d));
            const auto a_output = save();
            ASSERT_TRUE(a_output.has_value());
            ASSERT_NO_FATAL_FAILURE(start_on_a(d));
            MainWindow& w = *window;
            int failed_opens = 0;
            bool opened = false;
            const QByteArray a_settings = sv_shown_settings_text(w);
            // The window is reused: each failure must leave a as it was for
            // the next.
            for (long k = 1; k < 200 && !opened; ++k) {
                SCOPED_TRACE(testing::Message() << "from allocation " << k << " on");
                if (peer != nullptr) {
                    peer->notices.clear();
                }
                olv_test::box_recorder boxes;
                {
                    const quiet_stdout quiet;
                    olv_test::fail_allocations_from(large, k);
                    if (d == door::load_files) {
                        load_files(b);
                    } else {
                        QApplication::setActiveWindow(&w);
                        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
                        w.graphics_view->setFocus();
                        QTest::keyClick(&w, Qt::Key_Right, Qt::ControlModifier);
                        settle();
                    }
                }
                const bool failed = olv_test::stop_failing_allocations();
                settle();
                if (peer != nullptr) {
                    ASSERT_TRUE(peer->settle());
                }
                const QString shown = w.photo_file.path;
                ASSERT_TRUE(shown == a || shown == b) << shown.toStdString();
                if (shown == b) {
                    opened = true;
                    EXPECT_EQ(w.image_input.width(), b_size.width());
                    EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), b.toStdString());
                    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
                    if (peer != nullptr) {
                        EXPECT_TRUE(failure_notices().empty());
                    }
                    break;
                }
                ++failed_opens;
                EXPECT_TRUE(failed) << "b did not open, and no allocation failed";
                // One failure, told once, naming b.
                if (d == door::load_files) {
                    const std::vector<QVariantMap> told = failure_notices();
                    ASSERT_EQ(told.size(), 1u) << "b did not open: one notice, not " << told.size();
                    EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), "ImageNotOpened");
                    EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(), b.toStdString());
                    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
                } else {
                    EXPECT_EQ(boxes.titles.join(" | ").toStdString(), "Error: Couldn't open b");
                }
                // a as the window held it.
                EXPECT_EQ(sv_shown_settings_text(w).toStdString(), a_settings.toStdString());
                EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), a.toStdString());
                EXPECT_EQ(w.image_input.width(), a_size.width());
                EXPECT_EQ(w.image_input.height(), a_size.height());
                EXPECT_NEAR(w.dial_rotation->value_float, 10.0f, 1e-3f) << "a lost its turn";
                EXPECT_GT(w.image_result.width(), 0) << "a is not shown";
                EXPECT_LT(w.image_result.width(), b_size.width()) << "the view still holds b's result";
                const auto saved = save();
                ASSERT_TRUE(saved.has_value());
                EXPECT_EQ(saved->first.toStdString(), a_output->first.toStdString());
                EXPECT_TRUE(saved->second == a_output->second) << "Ctrl+S wrote other pixels for a";
                if (b_turned) {
                    EXPECT_TRUE(sarvelle_test::read_bytes(brush_b) == turned_b_brush) << "b's brush file changed";
                } else {
                    EXPECT_FALSE(QFileInfo::exists(brush_b)) << "b's failed open wrote a brush file";
                }
                if (HasFailure()) {
                    break;
                }
            }
            EXPECT_TRUE(opened) << "b never opened";
            EXPECT_GE(failed_opens, 3) << "too few steps of the open met the failure";
        }
    }
}

// A photo of 4000 x 3000 opened whole, with an output of 400 x 300 typed in
// the Save cell: Ctrl+S in a process where the first block of the photo's
// own size (the full-size composition every output is made from) finds no
// memory is told with the photo's size and advice that can help, never with
// the advice to choose a smaller output. Nothing is written.
TEST_F(open_memory_failure, a_small_output_whose_photo_memory_cannot_compose_names_the_photos_size)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    ASSERT_TRUE(olv_test::write_black_png(path_of("large.png"), 4000, 3000));
    ASSERT_NO_FATAL_FAILURE(build());
    open("large.png");
    MainWindow& w = *window;
    ASSERT_EQ(w.image_input_rotated.width(), 4000);
    ASSERT_EQ(w.image_input_rotated.height(), 3000);
    ASSERT_NO_FATAL_FAILURE(type_output_size("400", "300"));
    const QString out = w.save_folder;
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.graphics_view->setFocus();
    olv_test::box_recorder boxes;
    {
        const quiet_stdout quiet;
        olv_test::fail_allocation(std::size_t{4000} * 3000 * 4, 1);
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        settle();
    }
    EXPECT_TRUE(olv_test::stop_failing_allocations()) << "no block of the photo's size was asked for";
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
    // The advice: more free memory, or a higher limit where the session has
    // one.
    expect_small_output_composing(boxes.texts.front(), QStringLiteral("composing the photo of 4000 x 3000 pixels.\n"));
    EXPECT_TRUE(sarvelle_test::entries(out).isEmpty()) << sarvelle_test::entries(out).join(' ').toStdString();
}

// A photo of 2000 x 1500 opened whole, with an output of 400 x 300 typed in
// the Save cell, on a transparent ground or on a background picture: Ctrl+S
// in a process where every block of the photo's size or more finds no
// memory from the k-th on (k = 1, 2, ... until no such block is asked for)
// is told with the size of what could not be had, measured where it ran
// out: the photo's while the photo is composed at its own size (the
// full-size result, its subject cut out of it, its copy laid on a
// background as wide as it), the background picture's while the output is
// composed on it (every layer is made at that size before the output is
// scaled to 400 x 300); never with the advice to choose a smaller output,
// which cannot help. Nothing is written.
TEST_F(open_memory_failure, a_small_output_that_memory_cannot_compose_names_the_size_that_could_not_be_had)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize photo_size(2000, 1500);
    const QString photo_text = QStringLiteral("composing the photo of 2000 x 1500 pixels.\n");
    struct row
    {
        const char* name;
        // The background picture's size; none for the transparent ground.
        QSize background;
        // What the refusals from the k-th on name, in the order the save
        // meets them as k grows: each k names one of them, never one before
        // what a smaller k named, and every one is named by some k.
        QStringList named;
    };
    const row rows[] = {
        {"transparent ground", QSize(), {photo_text}},
        {"a background picture as wide as the photo", QSize(2000, 1000), {photo_text}},
        {"a background picture larger than the photo", QSize(3000, 2000),
            {photo_text, QStringLiteral("composing it on the background picture of 3000 x 2000 pixels.\n")}},
    };
    int photo_number = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A photo of its own, which no earlier window gave a brush file.
        const QByteArray name = QByteArray("large") + QByteArray::number(++photo_number) + ".png";
        ASSERT_TRUE(olv_test::write_black_png(path_of(name.constData()), photo_size.width(), photo_size.height()));
        ASSERT_NO_FATAL_FAILURE(build());
        open(name.constData());
        MainWindow& w = *window;
        ASSERT_EQ(w.image_input_rotated.width(), photo_size.width());
        ASSERT_EQ(w.image_input_rotated.height(), photo_size.height());
        if (r.background.isValid()) {
            const QString background = file_path(QStringLiteral("background.png"));
            ASSERT_TRUE(olv_test::write_freeimage(
                olv_test::gradient_image(r.background.width(), r.background.height()), background, FIF_PNG));
            {
                const quiet_stdout quiet;
                ASSERT_TRUE(w.load_background(background, true, false));
            }
            settle();
            w.button_bg_image->click();
            // The type's handler runs once more after the event loop turned.
            settle();
            ASSERT_EQ(w.graphics_view->background_type, 3);
        }
        ASSERT_NO_FATAL_FAILURE(type_output_size("400", "300"));
        const QString out = w.save_folder;
        ASSERT_TRUE(sarvelle_test::entries(out).isEmpty()) << sarvelle_test::entries(out).join(' ').toStdString();
        int refused = 0;
        int stage = 0;
        for (long k = 1; k <= 40; ++k) {
            SCOPED_TRACE(testing::Message() << "from block " << k << " on");
            QApplication::setActiveWindow(&w);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            w.graphics_view->setFocus();
            olv_test::box_recorder boxes;
            {
                const quiet_stdout quiet;
                olv_test::fail_allocations_from(std::size_t(photo_size.width()) * photo_size.height() * 4, k);
                QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
                settle();
            }
            if (!olv_test::stop_failing_allocations()) {
                // No block of that size was asked for from the k-th on: the
                // save went through.
                EXPECT_EQ(sarvelle_test::entries(out).size(), 1) << "the save without a refusal wrote no output";
                for (const QString& written : sarvelle_test::entries(out)) {
                    QFile::remove(out + written);
                }
                break;
            }
            ++refused;
            ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
            while (stage + 1 < r.named.size() && !boxes.texts.front().contains(r.named.at(stage))) {
                ++stage;
            }
            expect_small_output_composing(boxes.texts.front(), r.named.at(stage));
            EXPECT_TRUE(sarvelle_test::entries(out).isEmpty()) << sarvelle_test::entries(out).join(' ').toStdString();
            if (HasFailure()) {
                break;
            }
        }
        EXPECT_GE(refused, 2) << "no block of that size was asked for after the full-size result";
        EXPECT_EQ(stage + 1, r.named.size()) << "no refusal named " << r.named.last().toStdString();
    }
}

// A companion's LoadFiles of b, whose brush file holds a white background,
// an inverting table and a turn of 25 degrees, from a, which has no brush
// file (the companion's LoadFiles writes none), with one allocation of b's
// mask size or more made to fail at each step in turn: afterwards either b
// is whole, or the window tells exactly one ImageNotOpened for b and holds
// a as it held it, with a's own controls: Ctrl+S writes a's output, never
// with b's background, table or turn, never an empty photo.
TEST_F(open_memory_failure, a_companion_s_open_that_memory_fails_puts_the_photo_before_back_with_its_own_controls)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize b_size(480, 360);
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(96, 72), path_of("a.png"), FIF_PNG));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(b_size.width(), b_size.height()), path_of("b.png"),
        FIF_PNG));
    ASSERT_NO_FATAL_FAILURE(write_b_brush(path_of("b.png")));
    const QString brush_a = sv_brush_file::path_for(path_of("a.png"));
    const QString brush_b = sv_brush_file::path_for(path_of("b.png"));
    ASSERT_FALSE(QFileInfo::exists(brush_a));
    const QByteArray b_brush_bytes = sarvelle_test::read_bytes(brush_b);

    // What Ctrl+S saves of a, and of b opened whole after it.
    ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
    const auto a_output = save();
    ASSERT_TRUE(a_output.has_value());
    ASSERT_TRUE(a_output->first.startsWith(QStringLiteral("a_"))) << a_output->first.toStdString();
    load_files(path_of("b.png"));
    ASSERT_EQ(window->photo_file.path, path_of("b.png"));
    ASSERT_TRUE(failure_notices().empty());
    const auto b_output = save();
    ASSERT_TRUE(b_output.has_value());
    ASSERT_NE(a_output->first, b_output->first);

    const std::size_t large = static_cast<std::size_t>(b_size.width()) * b_size.height();
    int failed_opens = 0;
    int whole_opens = 0;
    for (long k = 1; k < 400; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
        MainWindow& w = *window;
        {
            olv_test::box_recorder boxes;
            olv_test::fail_allocation(large, k);
            // The failure falls inside the open: once LoadFiles is
            // answered, the open has ended.
            load_files(path_of("b.png"), false);
        }
        const bool failed = olv_test::stop_failing_allocations();
        settle();
        ASSERT_TRUE(peer->settle());

        const std::vector<QVariantMap> told = failure_notices();
        EXPECT_LE(told.size(), 1u) << "one failure, more notices";
        const QString shown = w.photo_file.path;
        ASSERT_TRUE(shown == path_of("a.png") || shown == path_of("b.png")) << shown.toStdString();
        if (shown == path_of("a.png")) {
            ++failed_opens;
            EXPECT_TRUE(failed) << "b did not open, and no allocation failed";
            ASSERT_EQ(told.size(), 1u) << "b did not open, and nothing told it";
            EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), "ImageNotOpened");
            EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(),
                path_of("b.png").toStdString());
            expect_a_whole(*a_output);
        } else {
            ++whole_opens;
            EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), shown.toStdString());
            EXPECT_EQ(w.image_input.width(), b_size.width());
            const auto saved = save();
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->first.toStdString(), b_output->first.toStdString());
            EXPECT_TRUE(saved->second == b_output->second) << "Ctrl+S saved other pixels for b";
        }
        EXPECT_FALSE(QFileInfo::exists(brush_a)) << "a's leave wrote a brush file";
        EXPECT_TRUE(sarvelle_test::read_bytes(brush_b) == b_brush_bytes) << "b's brush file changed";
        if (!failed) {
            break;
        }
    }
    EXPECT_GE(failed_opens, 3) << "too few steps of the open met the failure";
    EXPECT_GE(whole_opens, 1);
}

// A companion's LoadFiles of b (in a folder of its own, with its brush
// file) that stops, after b has taken the window's place, with an
// exception other than std::bad_alloc: a thread that cannot start (the
// std::system_error std::thread throws where the process limit or the
// address space leaves no room for one), told as memory and the limit, or
// any other error, told with its text. Either way it is told exactly once,
// never answered as a success without a word, and a stays the window's
// photo as it was: Ctrl+S writes a's own output.
TEST_F(open_memory_failure, an_open_that_stops_with_another_exception_is_told_once_and_keeps_the_photo_before)
{
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(96, 72), path_of("a.png"), FIF_PNG));
    const QString other = file_path(QStringLiteral("other")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(other));
    const QString b = other + QStringLiteral("b.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(480, 360), b, FIF_PNG));
    ASSERT_NO_FATAL_FAILURE(write_b_brush(b));
    const QByteArray b_brush_bytes = sarvelle_test::read_bytes(sv_brush_file::path_for(b));

    struct failure_case
    {
        const char* what;
        std::function<void()> thrown;
        const char* notice;
        const char* message;
    };
    const std::vector<failure_case> cases{
        {"a thread that cannot start",
            [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
            "ImageNotOpened", "There was not enough memory to open it"},
        {"another error", [] { throw std::runtime_error("the brush files could not be listed"); }, "ActionFailed",
            "the brush files could not be listed"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
        MainWindow& w = *window;
        const auto a_output = save();
        ASSERT_TRUE(a_output.has_value());
        ASSERT_TRUE(peer->settle());
        peer->notices.clear();

        // The open reads the tags of the brush files in b's folder once b
        // and its brush file are in place.
        // The stored last photo, as the window's settings are saved while
        // the open goes on, stays a until b is whole.
        bool thrown = false;
        QString stored_during_open;
        w.read_thumbnail_tags = [&](const QString&) -> olv::exif_tag_map {
            thrown = true;
            w.save_settings();
            stored_during_open = w.settings.value(QStringLiteral("settings_file_last_photo")).toString();
            c.thrown();
            return {};
        };
        load_files(b);
        ASSERT_TRUE(thrown) << "the open read no brush file's tags";
        EXPECT_EQ(stored_during_open.toStdString(), path_of("a.png").toStdString())
            << "the photo being opened was stored as the last photo before it was whole";
        ASSERT_TRUE(peer->settle());

        const std::vector<QVariantMap> told = failure_notices();
        ASSERT_EQ(told.size(), 1u) << "the open stopped, and the window did not tell it once";
        EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), c.notice);
        EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(), b.toStdString());
        EXPECT_TRUE(told.front().value(QStringLiteral("Message")).toString().contains(QString::fromUtf8(c.message)))
            << told.front().value(QStringLiteral("Message")).toString().toStdString();
        expect_a_whole(*a_output);
        EXPECT_TRUE(sarvelle_test::read_bytes(sv_brush_file::path_for(b)) == b_brush_bytes) << "b's brush file changed";
    }
}

// As above, by a companion's LoadFiles, but memory holds nothing of even
// a's size from b's first pass on, so that a cannot be shown again either:
// one ImageNotOpened for b says so and that a's unsaved changes are lost,
// and the window is left without a photo (no name, no picture, no result
// of b's size for the Save cell to offer).
TEST_F(open_memory_failure, a_photo_before_that_cannot_be_shown_again_is_told_with_the_failed_open)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    const QSize a_size(200, 150);
    const QSize b_size(1000, 750);
    ASSERT_NO_FATAL_FAILURE(write_a_and_b(a_size, b_size, false));
    ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
    MainWindow& w = *window;
    {
        const quiet_stdout quiet;
        w.dial_rotation->setValue_float(10.0f, true);
    }
    settle();
    w.brush_markings_changed = true;
    peer->notices.clear();

    // From b's first pass on, nothing of a's mask size or more.
    const std::size_t small = static_cast<std::size_t>(a_size.width()) * a_size.height();
    w.update_images_observer = [&](const MainWindow::update_images_parameters* block, bool) {
        if (block == nullptr && w.photo_file.path == path_of("b.png")) {
            w.update_images_observer = nullptr;
            olv_test::fail_allocations_from(small, 1);
        }
    };
    load_files(path_of("b.png"), false);
    const bool failed = olv_test::stop_failing_allocations();
    w.update_images_observer = nullptr;
    settle();
    ASSERT_TRUE(peer->settle());
    ASSERT_TRUE(failed) << "b's first pass met no failure";

    const std::vector<QVariantMap> told = failure_notices();
    ASSERT_EQ(told.size(), 1u) << "one failure, told once";
    EXPECT_EQ(told.front().value(QStringLiteral("Name")).toString().toStdString(), "ImageNotOpened");
    EXPECT_EQ(told.front().value(QStringLiteral("Path")).toString().toStdString(), path_of("b.png").toStdString());
    const QString message = told.front().value(QStringLiteral("Message")).toString();
    EXPECT_TRUE(message.contains(QStringLiteral("a.png, the photo shown before, could not be shown again")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Its changes that were not saved are lost."))) << message.toStdString();
    EXPECT_TRUE(w.photo_file.path.isEmpty()) << w.photo_file.path.toStdString();
    EXPECT_TRUE(sv_controls::text(w.le_photo).isEmpty());
    EXPECT_FALSE(w.image_input);
    EXPECT_TRUE(w.image_result.isNull()) << "the result of b (" << w.image_result.width() << " x "
                                         << w.image_result.height() << ") outlived it";
}

// a composed on a background picture, b (in a folder of its own) on a
// picture of its own, each named by its brush file. A companion's LoadFiles
// of b stops after b and its picture took the window's place, and a's
// picture has gone from its folder meanwhile, so that putting a back cannot
// read it again: a comes back without the picture, and its brush file, when
// the companion's SaveBrush writes it, still names a's picture and its
// type, never b's or no background at all.
TEST_F(open_memory_failure, a_background_picture_the_put_back_cannot_read_again_keeps_its_reference)
{
    namespace bf = sv_brush_file;
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(96, 72), path_of("a.png"), FIF_PNG));
    const QString picture = file_path(QStringLiteral("bg.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(80, 60), picture, FIF_PNG));
    const QString other = file_path(QStringLiteral("other")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(other));
    const QString b = other + QStringLiteral("b.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(120, 90), b, FIF_PNG));
    const QString picture_b = other + QStringLiteral("bg_b.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(70, 50), picture_b, FIF_PNG));
    const QString brush_a = sv_brush_file::path_for(path_of("a.png"));
    // The brush files: each photo on its picture.
    ASSERT_NO_FATAL_FAILURE(build());
    for (const auto& [photo, background] : {std::make_pair(path_of("a.png"), picture), std::make_pair(b, picture_b)}) {
        {
            const quiet_stdout quiet;
            window->load_photo(photo, true, true, true, false);
        }
        settle();
        {
            const quiet_stdout quiet;
            ASSERT_TRUE(window->load_background(background, true, true));
            if (!window->button_bg_image->isChecked()) {
                window->button_bg_image->click();
            }
        }
        settle();
        ASSERT_EQ(window->graphics_view->background_type, 3);
        {
            const quiet_stdout quiet;
            window->brush_markings_changed = true;
            window->save_brush(false, QString(), true);
        }
        settle();
    }
    const auto background_of = [&] {
        olv::packet packet;
        EXPECT_TRUE(bf::packet_in_tags(olv::exiftool::read_tags(brush_a), packet));
        EXPECT_GT(packet.string_values.size(), static_cast<std::size_t>(bf::background_path_string));
        EXPECT_GT(packet.uint8_values.size(), static_cast<std::size_t>(bf::background_type));
        return std::make_pair(packet.string_values.size() > bf::background_path_string
                                  ? bf::from_utf16le_bytes(packet.string_values.at(bf::background_path_string))
                                        .toStdString()
                                  : std::string(),
            packet.uint8_values.size() > bf::background_type ? int{packet.uint8_values.at(bf::background_type)} : -1);
    };
    ASSERT_EQ(background_of(), std::make_pair(picture.toStdString(), 3));

    // The companion on a, with its picture shown.
    ASSERT_NO_FATAL_FAILURE(build_remote_on_a());
    MainWindow& w = *window;
    ASSERT_TRUE(w.image_background);
    ASSERT_EQ(sv_controls::text(w.le_background), picture);
    w.read_thumbnail_tags = [&](const QString&) -> olv::exif_tag_map {
        // b is in place on its picture; a's picture goes.
        EXPECT_EQ(sv_controls::text(w.le_background), picture_b);
        EXPECT_TRUE(QFile::remove(picture));
        throw std::runtime_error("the brush files could not be listed");
    };
    {
        olv_test::box_recorder boxes;
        load_files(b);
    }
    ASSERT_TRUE(peer->settle());
    w.read_thumbnail_tags = [](const QString&) { return olv::exif_tag_map(); };
    ASSERT_EQ(w.photo_file.path, path_of("a.png"));
    EXPECT_NE(sv_controls::text(w.le_background), picture_b) << "a came back on b's picture";

    bool answered = false;
    {
        const quiet_stdout quiet;
        peer->call(QStringLiteral("SaveBrush"), {}, settle_ms, &answered);
    }
    ASSERT_TRUE(answered);
    settle();
    EXPECT_EQ(background_of(), std::make_pair(picture.toStdString(), 3)) << "a's brush file lost its background picture";
}

// The real program under an address-space limit (ulimit -v) that a photo of
// 108 megapixels cannot be opened within, while the window and a small photo
// live well within it, on a private X server: a person steps onto the large
// photo from a turned one with Ctrl+Right, or a companion sends LoadFiles
// for it. The window lives and tells the lack of memory, the photo before
// is still the window's photo (Ctrl+S saves its own pixels under its own
// name, as before the step), and another photo opens next.
TEST_F(open_memory_failure, a_photo_beyond_the_address_space_limit_leaves_the_photo_before_and_the_window_lives)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/debian-packages.txt)";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty());
    // a, turned by its brush file; b, too large for the limit; c, small.
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(400, 300), path_of("a.png"), FIF_PNG));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::noise_image(300, 200), path_of("c.png"), FIF_PNG));
    ASSERT_NO_FATAL_FAILURE(build());
    write_turned_brush("a.png");
    window.reset();
    // 108 megapixels: 432 MiB in each 32-bit picture of the window.
    ASSERT_TRUE(olv_test::write_black_png(path_of("b.png"), 12000, 9000));
    const QString out = file_path(QStringLiteral("out")) + QLatin1Char('/');

    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1600x1200x24"), std::string());
    const QByteArray& display = server.display();
    using olv_test::xdotool;

    // The window's own address space with the small photo open (its
    // threads and libraries; more processors, more threads), measured in a
    // run under a limit far beyond this machine, as the window runs under
    // any limit (malloc keeps one arena there): the limit leaves 1 GiB
    // beyond it, room for the small photos and their saves, never for the
    // 12000 x 9000 photo's pictures and masks.
    qint64 address_space_limit = 0;
    {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        sarvelle_test::program_on_display program(
            display, home.path(), {path_of("a.png")}, QProcessEnvironment(), qint64(1) << 40);
        ASSERT_FALSE(program.main_window(120000).isEmpty()) << program.output().toStdString();
        const qint64 taken = address_space_of(program.pid());
        ASSERT_GT(taken, 0);
        address_space_limit = taken + (qint64(1) << 30);
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+q"}));
        program.ended(90000);
    }

    enum class door { ctrl_right, load_files };
    for (const door d : {door::ctrl_right, door::load_files}) {
        SCOPED_TRACE(d == door::ctrl_right ? "Ctrl+Right" : "LoadFiles");
        for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(out + name);
        }
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            QSettings settings(home.filePath(QStringLiteral("config/Olvanto/Sarvelle AI.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("path_save"), out);
            settings.setValue(QStringLiteral("settings_format_png"), true);
            settings.setValue(QStringLiteral("settings_format_tiff"), false);
            settings.setValue(QStringLiteral("settings_format_jpeg"), false);
            settings.setValue(QStringLiteral("settings_format_bmp"), false);
            settings.sync();
            ASSERT_EQ(settings.status(), QSettings::NoError);
        }
        const QString channel = olv_test::free_ipc_server_name();
        ASSERT_FALSE(channel.isEmpty());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        extra.insert(QStringLiteral("OLV_IPC_SERVER_NAME"), channel);
        // A person starts the window on a; a companion starts it in remote
        // mode and opens a with LoadFiles.
        const QStringList arguments =
            d == door::ctrl_right ? QStringList{path_of("a.png")} : QStringList{QStringLiteral("--enable-remote")};
        sarvelle_test::program_on_display program(display, home.path(), arguments, extra, address_space_limit);
        const QString main_window = program.main_window(120000);
        ASSERT_FALSE(main_window.isEmpty()) << program.output().toStdString();

        olv::ipc_v2_client peer;
        std::vector<QVariantMap> notices;
        // Sends LoadFiles for the photo and waits for its answer.
        const auto load_files = [&](const QString& photo) {
            QPointer<olv::ipc_v2_response> response =
                peer.call_async(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}});
            const bool answered = program.wait_for(
                [&] {
                    QCoreApplication::processEvents();
                    return response.isNull() || response->is_ready();
                },
                120000);
            if (!response.isNull()) {
                response->deleteLater();
            }
            return answered;
        };
        if (d == door::load_files) {
            peer.register_void_command(
                "ActionDone", [&notices](QVariantMap arguments) { notices.push_back(arguments); });
            bool connected = false;
            for (QDeadlineTimer deadline(90000); !connected && !deadline.hasExpired() && program.running();) {
                connected = peer.start(channel);
                if (!connected) {
                    QTest::qWait(100);
                }
            }
            ASSERT_TRUE(connected) << "the window's command channel did not listen";
            ASSERT_TRUE(load_files(path_of("a.png"))) << program.output().toStdString();
        }

        // Ctrl+S as a person presses it: the one file it writes, read and
        // taken out of the folder.
        // Keys pressed while the window still opens a photo are refused
        // visibly ("... Save is ignored"): pressed again then, as a person
        // would.
        const auto save = [&]() -> std::pair<QString, QByteArray> {
            const auto written = [&] { return QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files).size() == 1; };
            const QString refused = QStringLiteral("Save is ignored");
            for (int pressed = 0; !written() && pressed < 100; ++pressed) {
                const int refusals = program.output().count(refused);
                if (!xdotool(display, {"windowfocus", "--sync", main_window}) ||
                    !xdotool(display, {"key", "--clearmodifiers", "ctrl+s"})) {
                    ADD_FAILURE() << "the keys could not be pressed";
                    return {};
                }
                program.wait_for([&] { return written() || program.output().count(refused) > refusals; }, 120000);
            }
            if (!written()) {
                ADD_FAILURE() << "Ctrl+S wrote no file\n" << program.output().toStdString();
                return {};
            }
            // The file is renamed into place whole.
            const QString name = QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files).front();
            const QByteArray pixels = sarvelle_test::read_file(out + name).pixels;
            QFile::remove(out + name);
            return {name, pixels};
        };
        const auto a_before = save();
        ASSERT_FALSE(a_before.first.isEmpty());
        ASSERT_TRUE(a_before.first.startsWith(QStringLiteral("a_sv"))) << a_before.first.toStdString();

        if (d == door::ctrl_right) {
            ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
            ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+Right"}));
            // The box names b.
            const QStringList told{QStringLiteral("--name"), QStringLiteral("^Error: Couldn't open b$")};
            const QString box = program.shown_window(told, 120000);
            ASSERT_FALSE(box.isEmpty()) << "no box told of b\n" << program.output().toStdString();
            ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", box}));
            ASSERT_TRUE(xdotool(display, {"key", "Return"}));
            ASSERT_TRUE(program.wait_for([&] { return sarvelle_test::shown_window(display, told).isEmpty(); }, 60000));
        } else {
            EXPECT_TRUE(load_files(path_of("b.png"))) << program.output().toStdString();
            const auto told = [&] {
                QCoreApplication::processEvents();
                for (const QVariantMap& notice : notices) {
                    if (notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                        return true;
                    }
                }
                return false;
            };
            EXPECT_TRUE(program.wait_for(told, 60000)) << program.output().toStdString();
            for (const QVariantMap& notice : notices) {
                if (notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                    EXPECT_EQ(notice.value(QStringLiteral("Path")).toString(), path_of("b.png"));
                    EXPECT_TRUE(notice.value(QStringLiteral("Message"))
                                    .toString()
                                    .contains(QStringLiteral("There was not enough memory to open it")))
                        << notice.value(QStringLiteral("Message")).toString().toStdString();
                }
            }
            // The log line says the same.
            EXPECT_TRUE(program.wait_for(
                [&] {
                    return program.output().contains(QStringLiteral("There was not enough memory to open it"));
                },
                60000))
                << program.output().toStdString();
        }
        ASSERT_TRUE(program.running()) << "the window ended\n" << program.output().toStdString();

        // a is still the window's photo: its own pixels under its own name
        // (the pending updates of the photo that did not open, its turn
        // among them, have run by then).
        const auto a_after = save();
        ASSERT_TRUE(program.running()) << "the window ended\n" << program.output().toStdString();
        EXPECT_EQ(a_after.first.toStdString(), a_before.first.toStdString());
        EXPECT_TRUE(a_after.second == a_before.second) << "Ctrl+S saved other pixels";

        // Another photo opens next: Ctrl+Left from a reaches c.
        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+Left"}));
        const auto c_saved = [&] {
            const auto next = save();
            return next.first;
        }();
        EXPECT_TRUE(c_saved.startsWith(QStringLiteral("c_sv"))) << c_saved.toStdString();
        ASSERT_TRUE(program.running()) << program.output().toStdString();

        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+q"}));
        EXPECT_TRUE(program.ended(90000)) << program.output().toStdString();
    }
}

// A plain photo (no brush file, so at 0 degrees) whose copy for the view
// finds no memory, opened from a plain photo at 0 degrees: by a companion's
// LoadFiles and by a click on Next. The window tells it once (the notice
// ImageNotOpened, or one box), stays on the photo before whole (its name,
// its picture and its view's picture at its size) and Ctrl+S writes that
// photo's own output; never an empty photo under the new name.
TEST_F(open_memory_failure, a_plain_photo_whose_copy_finds_no_memory_leaves_the_photo_before_by_every_door)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    // Both 32-bit, so that b's picture is used in place as decoded: the
    // first allocation of b's picture size in b's open is the copy that
    // the view is made from. a is smaller, so nothing of a's comes near it.
    const QSize a_size(96, 72);
    const QSize b_size(480, 360);
    ASSERT_NO_FATAL_FAILURE(write_a_and_b(a_size, b_size, false));
    const std::size_t b_picture = static_cast<std::size_t>(b_size.width()) * b_size.height() * 4;

    enum class door { load_files, next_click };
    for (const door d : {door::load_files, door::next_click}) {
        SCOPED_TRACE(d == door::load_files ? "LoadFiles" : "Next clicked");
        // A person is there for the click.
        olv::global_bool::erase("in_remote_mode");
        ASSERT_NO_FATAL_FAILURE(build());
        MainWindow& w = *window;
        olv::ipc_v2_client peer;
        std::vector<QVariantMap> notices;
        if (d == door::load_files) {
            const QString channel = olv_test::free_ipc_server_name();
            ASSERT_FALSE(channel.isEmpty());
            {
                const quiet_stdout quiet;
                w.enable_remote_mode(channel);
            }
            ASSERT_TRUE(w.start_remote_queue());
            peer.register_void_command(
                "ActionDone", [&notices](QVariantMap arguments) { notices.push_back(arguments); });
            ASSERT_TRUE(olv_test::connect_ipc_peer(peer, channel, w.ipc_server));
        }
        const auto load_files = [&](const char* name) {
            const quiet_stdout quiet;
            EXPECT_TRUE(olv_test::answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), path_of(name)}}));
        };
        if (d == door::load_files) {
            load_files("a.png");
        } else {
            open("a.png");
        }
        settle();
        ASSERT_EQ(w.photo_file.path, path_of("a.png"));
        ASSERT_EQ(w.dial_rotation->value_float, 0.0f);
        const auto a_saved = save();
        ASSERT_TRUE(a_saved.has_value());

        olv_test::box_recorder boxes;
        olv_test::fail_allocation(b_picture, 1);
        if (d == door::load_files) {
            load_files("b.png");
        } else {
            const quiet_stdout quiet;
            QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
        }
        settle();
        ASSERT_TRUE(olv_test::stop_failing_allocations()) << "b's open made no allocation of its picture's size";
        settle();

        // Told once.
        if (d == door::load_files) {
            EXPECT_TRUE(olv_test::process_events_until(
                [&] {
                    return std::any_of(notices.begin(), notices.end(), [](const QVariantMap& notice) {
                        return notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened");
                    });
                },
                settle_ms));
            // Notices that were still on their way arrive.
            QTest::qWait(200);
            const auto not_opened = std::count_if(notices.begin(), notices.end(), [](const QVariantMap& notice) {
                return notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened");
            });
            EXPECT_EQ(not_opened, 1);
            for (const QVariantMap& notice : notices) {
                if (notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                    EXPECT_EQ(notice.value(QStringLiteral("Path")).toString().toStdString(),
                        path_of("b.png").toStdString());
                }
            }
            EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
        } else {
            EXPECT_EQ(boxes.titles, QStringList{QStringLiteral("Error: Couldn't open b")});
        }

        // The photo before, whole.
        EXPECT_EQ(w.photo_file.path.toStdString(), path_of("a.png").toStdString());
        EXPECT_EQ(sv_controls::text(w.le_photo).toStdString(), path_of("a.png").toStdString());
        EXPECT_EQ(w.image_input.width(), a_size.width());
        EXPECT_EQ(w.image_input.height(), a_size.height());
        EXPECT_EQ(w.image_input_rotated.width(), a_size.width());
        EXPECT_EQ(w.image_input_rotated.height(), a_size.height());
        const auto saved = save();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->first.toStdString(), a_saved->first.toStdString());
        EXPECT_TRUE(saved->second == a_saved->second) << "Ctrl+S saved other pixels as " << saved->first.toStdString();
    }
}

} // namespace

