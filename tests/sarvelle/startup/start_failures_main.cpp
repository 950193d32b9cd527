// The real main window through the program's start-up when something fails
// on the way: a photo on the command line that cannot be opened within the
// address-space limit the window runs under, and exceptions that handlers
// of the running window throw and nobody catches. This binary runs itself
// as a child that goes through the program's start-up with the real
// MainWindow (one application object per process):
//   --start-probe   once the event loop runs, prints the photo the window
//                   holds and its Photo field, then closes the window
//   --escape-probe  in remote mode; the companion's command "ThrowLater"
//                   (Kind "memory" or "error") makes a timer of the window
//                   throw std::bad_alloc or a std::runtime_error
//   --box-probe     with a person there: answers every box (printing it),
//                   then lets a repeating timer throw std::bad_alloc at
//                   each of its first ten ticks, prints "went on" and
//                   closes the window
//   --config-home DIR  the settings folder of the child
// Every other argument is the child's command line.
#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"

#include "../support/program_child.h"

#include "../../support/capped_process.h"
#include "../../support/ipc_peer.h"
#include "../../support/large_hdr.h"
#include "../../support/sanitizer_build.h"
#include "../../support/window_companion.h"

#include "olv/ipc/ipc_v2_client.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class mode { tests, start_probe, escape_probe, box_probe };
mode run_mode = mode::tests;

// Answers every modal box of the child (Ok) and prints its title and text.
void answer_boxes()
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        std::printf("box: %s|%s\n", qUtf8Printable(box->windowTitle()),
            qUtf8Printable(box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
        std::fflush(stdout);
        box->done(QMessageBox::Ok);
    });
    timer->start();
}

// A timer whose first ten ticks throw; then the window goes on and closes.
void throw_at_ten_ticks(MainWindow& w)
{
    auto* ticks = new QTimer(&w);
    ticks->setInterval(20);
    QObject::connect(ticks, &QTimer::timeout, &w, [&w, ticks, count = 0]() mutable {
        if (++count <= 10) {
            throw std::bad_alloc();
        }
        ticks->stop();
        std::printf("went on\n");
        std::fflush(stdout);
        w.close();
    });
    ticks->start();
}

class start_probe_window : public MainWindow
{
public:
    explicit start_probe_window(QWidget* parent)
        : MainWindow(parent)
    {
        if (run_mode == mode::box_probe) {
            answer_boxes();
            QTimer::singleShot(0, this, [this] { throw_at_ten_ticks(*this); });
            return;
        }
        if (run_mode != mode::start_probe) {
            return;
        }
        QTimer::singleShot(0, this, [this] {
            std::printf("started: photo=[%s] field=[%s]\n", qUtf8Printable(photo_file.path),
                qUtf8Printable(sv_controls::text(le_photo)));
            std::fflush(stdout);
            close();
        });
    }
};

// The companion's command that makes a handler of the running window throw:
// a zero-delay timer, outside the command and any catch of the window's.
void add_throwing_command(MainWindow& w)
{
    w.ipc_server.register_command(QStringLiteral("ThrowLater"), [&w](QVariantMap arguments) {
        const bool memory = arguments.value(QStringLiteral("Kind")).toString() == QStringLiteral("memory");
        QTimer::singleShot(0, &w, [memory] {
            if (memory) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("the probe's handler failed");
        });
        return QVariant(true);
    });
}

// A settings folder and a home of the test's own for the child.
struct child_folders
{
    QTemporaryDir home;
    QString config() const { return home.filePath(QStringLiteral("config")); }
    bool make()
    {
        return home.isValid() && QDir(home.path()).mkpath(QStringLiteral("config")) &&
               QDir(home.path()).mkpath(QStringLiteral("photos"));
    }
};

// A photo named on the command line whose picture cannot be had within the
// address-space limit: its failure is told on standard error with the
// photo and the memory cause, and the window starts without it and closes
// normally (no box waits in its construction, it does not end for want of
// memory).
TEST(start_failures, a_command_line_photo_beyond_memory_is_told_on_standard_error_and_the_window_starts)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
    }
    child_folders folders;
    ASSERT_TRUE(folders.make());
    // 12000 x 12000 at 12 bytes a pixel, held twice by the decoder: beyond
    // 3 GiB; the window needs far less.
    const QString photo = folders.home.filePath(QStringLiteral("photos/big.hdr"));
    ASSERT_TRUE(olv_test::write_flat_hdr(photo, 12000, 12000));

    QProcessEnvironment environment = sarvelle_test::program_child_environment();
    environment.insert(QStringLiteral("HOME"), folders.home.path());
    olv_test::capped_process child(RLIMIT_AS, rlim_t(3) << 30);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--start-probe"), QStringLiteral("--config-home"), folders.config(), photo});
    ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    ASSERT_TRUE(ended) << "the window did not start and close\n" << err.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("started: photo=[] field=[]"))) << out.toStdString();
    // One line names the photo and the cause.
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("^sarvelle: ") + QRegularExpression::escape(photo) + QStringLiteral(": .*$"),
            QRegularExpression::MultilineOption)
            .match(err);
    ASSERT_TRUE(told.hasMatch()) << err.toStdString();
    EXPECT_TRUE(told.captured(0).contains(QStringLiteral("memory"), Qt::CaseInsensitive)) << err.toStdString();
    EXPECT_TRUE(told.captured(0).endsWith(QStringLiteral("The window starts without it."))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Not enough memory to create the main window"))) << err.toStdString();
}

// Exceptions that a timer of the running window throws reach the event
// dispatch: each is told (memory as memory) to the companion, and the window
// goes on answering commands and ends on Quit.
TEST(start_failures, an_exception_a_handler_throws_is_told_and_the_window_goes_on)
{
    child_folders folders;
    ASSERT_TRUE(folders.make());
    const QString channel = olv_test::free_ipc_server_name();
    ASSERT_FALSE(channel.isEmpty());
    QProcessEnvironment environment = sarvelle_test::program_child_environment();
    environment.insert(QStringLiteral("HOME"), folders.home.path());
    environment.insert(QStringLiteral("OLV_IPC_SERVER_NAME"), channel);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--escape-probe"), QStringLiteral("--config-home"), folders.config(),
            QStringLiteral("--enable-remote")});
    ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();

    olv::ipc_v2_client peer;
    std::vector<QVariantMap> notices;
    peer.register_void_command("ActionDone", [&notices](QVariantMap arguments) { notices.push_back(arguments); });
    const bool connected = olv_test::connect_to_window(peer, channel, child);
    ASSERT_TRUE(connected) << "the window's command channel did not listen";

    struct throw_case
    {
        const char* kind;
        const char* notice;
        const char* text;
    };
    const std::vector<throw_case> cases = {
        {"memory", "OutOfMemory", "the memory it needed could not be had"},
        {"error", "ActionFailed", "the probe's handler failed"},
        // Once more: telling the first did not stop the telling.
        {"memory", "OutOfMemory", "the memory it needed could not be had"},
    };
    for (const throw_case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::size_t before = notices.size();
        ASSERT_TRUE(olv_test::answered(peer, QStringLiteral("ThrowLater"), {{QStringLiteral("Kind"), QString::fromLatin1(c.kind)}}))
            << "no answer";
        QVariantMap told;
        EXPECT_TRUE(olv_test::process_events_until(
            [&] {
                for (std::size_t i = before; i < notices.size(); ++i) {
                    if (notices[i].value(QStringLiteral("Name")) == QLatin1String(c.notice)) {
                        told = notices[i];
                        return true;
                    }
                }
                return child.state() != QProcess::Running;
            },
            60000));
        ASSERT_EQ(child.state(), QProcess::Running) << "the window ended, exit status " << child.exitStatus()
                                                    << ", code " << child.exitCode();
        EXPECT_TRUE(told.value(QStringLiteral("Message")).toString().contains(QLatin1String(c.text)))
            << told.value(QStringLiteral("Message")).toString().toStdString();
        // The window goes on: the next command is answered.
        QVariant busy;
        EXPECT_TRUE(
            olv_test::answered(peer, QStringLiteral("Query"), {{QStringLiteral("Value"), QStringLiteral("IsBusy")}}, &busy));
        EXPECT_EQ(busy, QVariant(false));
    }

    olv_test::expect_quit_ends(peer, child);
    // The log line of each, with what was thrown.
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("std::bad_alloc: std::bad_alloc reached the event dispatch")), 2)
        << err.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("std::runtime_error: the probe's handler failed reached the event dispatch")),
        1)
        << err.toStdString();
}

// With a person there, memory that a timer tick cannot have is told in a
// box; the same failure of the ticks that follow right after the box
// closed is the log line only, so that a failing timer does not put up one
// box after another. The window goes on and closes normally.
TEST(start_failures, a_timer_that_fails_again_and_again_is_told_in_one_box)
{
    child_folders folders;
    ASSERT_TRUE(folders.make());
    QProcessEnvironment environment = sarvelle_test::program_child_environment();
    environment.insert(QStringLiteral("HOME"), folders.home.path());
    const sarvelle_test::program_child_result child = sarvelle_test::run_program_child(
        {QStringLiteral("--box-probe"), QStringLiteral("--config-home"), folders.config()}, environment, 120000);
    EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("went on\n"))) << child.out.toStdString();
    EXPECT_EQ(child.out.count(QStringLiteral("box: ")), 1) << child.out.toStdString();
    EXPECT_EQ(child.out.count(QStringLiteral("The last action stopped: the memory it needed could not be had.")), 1)
        << child.out.toStdString();
    // Each tick's failure has its log line.
    EXPECT_EQ(child.err.count(QStringLiteral("std::bad_alloc: std::bad_alloc reached the event dispatch")), 10)
        << child.err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    return sarvelle_test::program_child_main<start_probe_window>(
        argc, argv, {"--start-probe", "--escape-probe", "--box-probe"}, [](int index) {
            constexpr mode modes[] = {mode::start_probe, mode::escape_probe, mode::box_probe};
            run_mode = modes[index];
            if (run_mode == mode::escape_probe) {
                MainWindow::construction_hook = [](MainWindow& w) { add_throwing_command(w); };
            }
        });
}
