// The application log's console as the main window sets it up: the window's
// "multithreading" command switches the worker count between one thread and
// the pools' own choice and says so in the log, "help" lists it, and the
// command follows the window that is alive.

#include "window/sv_mainwindow.h"

#include "support/window_fixture.h"

#include "olv/app/application_log.h"
#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>

#include <climits>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

constexpr int absent = INT_MIN;

class log_console : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The process's log, capturing std::cout and std::cerr from here on.
        olv::application_log::init(qApp);
    }

    log_console()
        : log(olv::application_log::instance())
    {
        olv::global_int::erase("custom_core_count");
        log->open_log_window();
        take_log_text();
    }

    ~log_console() override
    {
        log->window->hide();
        take_log_text();
    }

    // Runs `line` as if typed into the filter field and confirmed.
    void type(const QString& line)
    {
        log->filter_edit->setText(line);
        emit log->filter_edit->returnPressed();
    }

    // What reached the application's tab since the last call.
    QString take_log_text()
    {
        std::cout.flush();
        std::cerr.flush();
        log->refresh();
        olv::application_log::log_source& own = log->get_source(QCoreApplication::applicationName());
        const QString text = log->source_text(own.name);
        std::lock_guard<std::mutex> lock(log->capture_mutex);
        own.backlog->clear();
        return text;
    }

    static int core_count() { return olv::global_int::get("custom_core_count", absent); }

    olv::application_log* log;
    sarvelle_test::core_count_guard core_count_guard;
};

TEST_F(log_console, multithreading_switches_to_one_thread_and_back)
{
    std::unique_ptr<MainWindow> window = sarvelle_test::new_window();
    ASSERT_TRUE(window->multithreading);
    take_log_text();

    type(QStringLiteral("multithreading"));
    EXPECT_FALSE(window->multithreading);
    EXPECT_EQ(core_count(), 1);
    EXPECT_TRUE(log->filter_edit->text().isEmpty());
    EXPECT_EQ(take_log_text(), QStringLiteral("Multithreading mode has been disabled.\n"));

    // Any case, and the argument is ignored.
    type(QStringLiteral("MultiThreading now"));
    EXPECT_TRUE(window->multithreading);
    EXPECT_EQ(core_count(), absent);
    EXPECT_EQ(take_log_text(), QStringLiteral("Multithreading mode has been enabled.\n"));

    // A count set by the settings is replaced, then removed.
    olv::global_int::set("custom_core_count", 6);
    type(QStringLiteral("multithreading"));
    EXPECT_EQ(core_count(), 1);
    type(QStringLiteral("multithreading"));
    EXPECT_EQ(core_count(), absent);
    EXPECT_EQ(take_log_text(),
              QStringLiteral("Multithreading mode has been disabled.\nMultithreading mode has been enabled.\n"));
}

TEST_F(log_console, help_lists_help_and_multithreading)
{
    std::unique_ptr<MainWindow> window = sarvelle_test::new_window();
    take_log_text();

    type(QStringLiteral("help"));
    EXPECT_TRUE(log->filter_edit->text().isEmpty());
    EXPECT_EQ(take_log_text(), QStringLiteral("List of commands:\n    help\n    multithreading\n"));
    ASSERT_EQ(log->commands.count(QStringLiteral("multithreading")), 1u);
    EXPECT_EQ(log->commands.at(QStringLiteral("multithreading")).flags, 0);

    // A line that is no command stays in the field as a filter.
    type(QStringLiteral("multi"));
    EXPECT_EQ(log->filter_edit->text(), QStringLiteral("multi"));
    EXPECT_TRUE(window->multithreading);
    log->filter_edit->clear();
}

TEST_F(log_console, the_command_acts_on_the_living_window_only)
{
    // The log keeps the handler of the first window built; a window built
    // later takes the command over, and after the last one is gone the
    // command does nothing.
    std::unique_ptr<MainWindow> first = sarvelle_test::new_window();
    first.reset();
    std::unique_ptr<MainWindow> second = sarvelle_test::new_window();
    take_log_text();

    type(QStringLiteral("multithreading"));
    EXPECT_FALSE(second->multithreading);
    EXPECT_EQ(core_count(), 1);
    EXPECT_EQ(take_log_text(), QStringLiteral("Multithreading mode has been disabled.\n"));

    second.reset();
    take_log_text();
    type(QStringLiteral("multithreading"));
    EXPECT_EQ(core_count(), 1);
    EXPECT_TRUE(log->filter_edit->text().isEmpty());
    EXPECT_EQ(take_log_text(), QString());
}

} // namespace
