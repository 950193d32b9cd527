// The quit keys typed into each window of the program on a private X
// server: the main window, the external view, the settings dialog, a box
// over the window, and the main window while Calculate All in Folder runs.
// The test (parent) starts Xvfb and runs each case in a child process of
// this binary on the xcb platform; the child builds the main window, opens
// the window the keys go to and lets xdotool type them as a user would. An
// idle window closes at once; behind a dialog or a folder run the close
// waits, says so over the view and runs when the dialog or the run ends.

#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"

#include "../../support/direct_ml_servers.h"
#include "../../support/xvfb_server.h"

#include "olv/widgets/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

namespace {

// Gives the keyboard to the top-level window of widget and types the quit
// keys there, as a user does.
bool type_quit_keys(QWidget& widget)
{
    const QString id = QString::number(widget.window()->winId());
    const QByteArray display = qgetenv("DISPLAY");
    return olv_test::xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}) &&
           olv_test::xdotool(
               display, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
}

// The text of the note over the view, when it shows.
QString shown_note(const MainWindow& w)
{
    return w.busy_note != nullptr && w.busy_note->isVisible() ? w.busy_note->text() : QString();
}

// ---- The parent: one child run per window.

class quit_keys_from_every_window : public ::testing::TestWithParam<const char*>
{
};

TEST_P(quit_keys_from_every_window, on_a_private_x_server)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/debian-packages.txt)";
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1600x1200x24"), std::string());
    const olv_test::xcb_child_result child = olv_test::run_on_xcb(
        server.display(), QStringLiteral("quit_keys_child.DISABLED_%1").arg(QLatin1String(GetParam())));
    EXPECT_TRUE(child.passed()) << child.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(windows, quit_keys_from_every_window,
    ::testing::Values("main_window", "external_view", "settings_dialog", "box_over_the_window",
        "main_window_during_calculate_all"));

// ---- The children (run by the parent only).

class quit_keys_child : public sarvelle_test::workflow_fixture
{
protected:
    quit_keys_child()
    {
        olv::image_freeimage::init();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }

    // Waits for the condition while the event loop runs, at most 60 s.
    static bool wait_for(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, 60000);
    }
};

TEST_F(quit_keys_child, DISABLED_main_window)
{
    ASSERT_TRUE(type_quit_keys(*window));
    EXPECT_TRUE(wait_for([this] { return !window->isVisible(); }));
}

TEST_F(quit_keys_child, DISABLED_external_view)
{
    MainWindow& w = *window;
    ASSERT_NE(w.external_view, nullptr);
    w.external_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.external_view, 30000));
    ASSERT_TRUE(type_quit_keys(*w.external_view));
    EXPECT_TRUE(wait_for([&w] { return !w.isVisible(); })) << "the keys over the external view did not close";
    EXPECT_FALSE(w.external_view->isVisible());
}

// Runs open (which shows a modal dialog and waits in it); while the dialog
// shows, types the quit keys into it, checks that the window waits with
// the note, and closes the dialog.
void quit_keys_over_a_dialog(MainWindow& w, const std::function<void()>& open)
{
    bool typed = false;
    QString note;
    bool shown_behind_dialog = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        if (!typed) {
            typed = true;
            EXPECT_TRUE(type_quit_keys(*dialog));
            return;
        }
        // The close waits for the dialog and says so.
        note = shown_note(w);
        if (!note.isEmpty()) {
            shown_behind_dialog = w.isVisible();
            watch.stop();
            dialog->reject();
        }
    });
    watch.start(20);
    // Stops waiting when the note never shows.
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    give_up.start(60000);
    open();
    give_up.stop();
    EXPECT_TRUE(typed) << "no dialog showed";
    EXPECT_EQ(note, QStringLiteral("The window closes when the dialog is closed"));
    EXPECT_TRUE(shown_behind_dialog) << "the window closed under its dialog";
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 60000)) << "the queued close never ran";
}

TEST_F(quit_keys_child, DISABLED_settings_dialog)
{
    MainWindow& w = *window;
    quit_keys_over_a_dialog(w, [&w] { w.open_settings_dialog(); });
}

TEST_F(quit_keys_child, DISABLED_box_over_the_window)
{
    MainWindow& w = *window;
    quit_keys_over_a_dialog(
        w, [&w] { olv::message_box::information(&w, QStringLiteral("A box"), QStringLiteral("Over the window.")); });
}

TEST_F(quit_keys_child, DISABLED_main_window_during_calculate_all)
{
    MainWindow& w = *window;
    const QString photos = file_path(QStringLiteral("photos")) + QLatin1Char('/');
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("photos")));
    const QStringList names{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png"),
        QStringLiteral("d.png"), QStringLiteral("e.png")};
    for (const QString& name : names) {
        sarvelle_test::prepare_photo(w, photos + name, false);
    }
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    // Each photo's mask takes a while: the run lasts long enough for the keys.
    for (auto& entry : servers.by_id) {
        entry.second->set_result_delay(400);
    }
    load_photo_file(photos + names.first());
    ASSERT_EQ(w.photo_file.path, photos + names.first());

    bool typed = false;
    QString note;
    bool open_during_run = false;
    int orders_at_keys = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w.busy_state.kind() != sv_busy_kind::folder_run) {
            return;
        }
        if (!typed && sarvelle_test::orders_received(servers) >= 1) {
            typed = true;
            orders_at_keys = sarvelle_test::orders_received(servers);
            EXPECT_TRUE(type_quit_keys(w));
            return;
        }
        if (typed && note.isEmpty()) {
            note = shown_note(w);
            open_during_run = w.isVisible();
        }
    });
    watch.start(20);
    QTimer::singleShot(0, &w, [&w] { w.button_calculate_all->click(); });
    EXPECT_TRUE(wait_for([&] { return typed && !w.busy_state.busy() && !w.isVisible(); }))
        << "the window did not close after the run";
    watch.stop();
    EXPECT_EQ(note, QStringLiteral("The window closes when the run ends; Abort stops it"));
    EXPECT_TRUE(open_during_run);
    // The run went on to its end: every photo was sent.
    EXPECT_LT(orders_at_keys, names.size());
    EXPECT_EQ(sarvelle_test::orders_received(servers), names.size());
    w.ml_integration.stop();
}

} // namespace
