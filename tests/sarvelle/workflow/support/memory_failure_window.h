#pragma once

// The window of the tests that refuse memory to an open, a leave or a start
// (with ../failing_allocations.h): a window built as the program builds it
// over an empty settings store, shown, without a photo, its photos in a
// folder of the test's own, its outputs in another; a companion where a test
// puts the window into remote mode; Ctrl+S as a person presses it. The
// refusal is stopped and the settings store emptied at the end.

#include "support/workflow_fixture.h"
#include "workflow/failing_allocations.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/output_files.h"
#include "workflow/support/pending_timers.h"
#include "workflow/support/saved_files.h"

#include "window/sv_mainwindow.h"
#include "window/sv_start_seams.h"

#include "../../../support/quiet_stdout.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sarvelle_test {

class memory_failure_window : public workflow_fixture
{
protected:
    static constexpr int settle_ms = 60000;

    memory_failure_window()
    {
        olv::image_freeimage::init();
        MainWindow::remembered_photo_size = QSize();
        photos = file_path(QStringLiteral("photos")) + QLatin1Char('/');
        QDir().mkpath(photos);
        QDir().mkpath(file_path(QStringLiteral("out")));
    }

    ~memory_failure_window() override
    {
        olv_test::stop_failing_allocations();
        peer.reset();
        window.reset();
        sv_set_start_arguments(std::nullopt);
        olv::global_bool::erase("in_remote_mode");
        QSettings(QStringLiteral("Olvanto"), QCoreApplication::applicationName()).clear();
        MainWindow::remembered_photo_size = QSize();
    }

    QString path_of(const char* name) const { return photos + QString::fromLatin1(name); }

    // No delayed update, step, waiting work or save left.
    bool idle() const
    {
        return single_shots_pending() == 0 && !window->transition_under_way() && window->after_transition.empty() &&
               !window->is_busy_saving;
    }

    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, settle_ms));
        QCoreApplication::processEvents();
    }

    // The window as the program builds it over an empty store, shown; the
    // window before (and its companion) gone first.
    void build()
    {
        peer.reset();
        window.reset();
        QSettings(QStringLiteral("Olvanto"), QCoreApplication::applicationName()).clear();
        sv_set_start_arguments(QStringList{QStringLiteral("sv")});
        MainWindow::register_metatypes();
        {
            const olv_test::quiet_stdout quiet;
            window = std::make_unique<MainWindow>();
        }
        window->ml_integration.stop();
        window->file_growth_pause = [] {};
        window->save_folder = file_path(QStringLiteral("out")) + QLatin1Char('/');
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->startup_view_restored; }, settle_ms));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), settle_ms));
        settle();
    }

    // The window in remote mode with its companion.
    void connect_companion()
    {
        peer = std::make_unique<action_done_peer>();
        ASSERT_TRUE(peer->connect_remote(*window));
    }

    // The photo opened as a file handed over (without Auto Save).
    void open(const char* name)
    {
        {
            const olv_test::quiet_stdout quiet;
            window->load_photo(path_of(name), true, true, true, false);
        }
        settle();
    }

    // The companion's LoadFiles, answered; with settled, once the window is
    // idle again.
    void load_files(const QString& photo, bool settled = true)
    {
        bool answered = false;
        {
            const olv_test::quiet_stdout quiet;
            peer->call(QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}}, settle_ms, &answered);
        }
        EXPECT_TRUE(answered) << "LoadFiles " << photo.toStdString() << " was not answered";
        if (settled) {
            settle();
        }
    }

    // A key pressed over the view of the active window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        MainWindow& w = *window;
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.graphics_view->setFocus();
        QTest::keyClick(&w, key, modifiers);
        settle();
    }

    // Turned by degrees and marked: the brush file of the photo named.
    void write_turned_brush(const char* name, float degrees = 25.0f)
    {
        open(name);
        const olv_test::quiet_stdout quiet;
        window->dial_rotation->setValue_float(degrees, true);
        settle();
        window->brush_markings_changed = true;
        window->save_brush(false, QString(), true);
    }

    // A table that turns every colour into its opposite, in the test's
    // folder: its path.
    QString write_inverting_table()
    {
        const QString table = file_path(QStringLiteral("invert.cube"));
        QByteArray text = "LUT_3D_SIZE 2\n";
        for (int n = 0; n < 8; ++n) {
            // Red fastest.
            text += QByteArray::number(1 - (n & 1)) + ' ' + QByteArray::number(1 - ((n >> 1) & 1)) + ' ' +
                    QByteArray::number(1 - ((n >> 2) & 1)) + '\n';
        }
        QFile file(table);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(text), text.size());
        return table;
    }

    // The files of the output folder, taken out of it: name and pixels.
    std::vector<std::pair<QString, QByteArray>> take_outputs()
    {
        const QString out = window->save_folder;
        std::vector<std::pair<QString, QByteArray>> taken;
        for (const QString& name : entries(out)) {
            taken.emplace_back(name, read_file(out + name).pixels);
            QFile::remove(out + name);
        }
        return taken;
    }

    // Ctrl+S over the view: the one output it wrote, taken out of the
    // output folder (name and pixels); nothing when it wrote another count.
    std::optional<std::pair<QString, QByteArray>> save()
    {
        {
            const olv_test::quiet_stdout quiet;
            press(Qt::Key_S, Qt::ControlModifier);
        }
        auto written = take_outputs();
        if (written.size() != 1) {
            ADD_FAILURE() << "Ctrl+S wrote " << written.size() << " files";
            return std::nullopt;
        }
        return written.front();
    }

    QString photos;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<action_done_peer> peer;
};

} // namespace sarvelle_test
