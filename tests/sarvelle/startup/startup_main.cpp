// The start-up steps with a small window of the test's own. One application
// object per process, so this binary has its own main: it runs the program's
// start-up with probe_window, and the window's first event-loop turn runs the
// tests against the live application. Tests that need a start-up that ends
// (quit, close, a window that cannot be built) run this binary again as a
// child in one of its modes:
//   --quit-probe      quit() while the window exists; prints the order in
//                     which the window's destructor and a later aboutToQuit
//                     slot ran, whether the log window was deleted, then the
//                     exit code
//   --close-probe     the window closes itself; prints whether the log
//                     window was deleted, then the exit code
//   --window-throws   the window's constructor throws std::bad_alloc
//   --translation-probe  prints texts of the application's and the
//                     toolkit's catalogues as the installed translators give
//                     them, then closes the window
//   --debug-probe     writes debug output (a Qt debug message, a parameter
//                     dump, a timer report), a warning and an error, prints
//                     how many of the debug lines the log holds, then closes
//                     the window
// --config-home DIR names the settings folder (else a fresh temporary one).
#include "olv/app/application_log.h"
#include "olv/app/escaped_exception.h"
#include "olv/app/language.h"
#include "olv/app/proxy_style.h"
#include "olv/app/qt_message_handler.h"
#include "olv/core/debug_output.h"
#include "olv/core/step_timer.h"
#include "shell/startup.h"

#include "../support/program_child.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class mode { tests, quit_probe, close_probe, window_throws, translation_probe, debug_probe };
mode run_mode = mode::tests;
int test_result = 1;
bool metatypes_registered = false;
std::vector<std::string> order;
// The application log's window, watched until the process ends.
QPointer<QWidget> log_window;
const QEvent::Type probe_event = static_cast<QEvent::Type>(QEvent::User + 17);

void after_first_turn();

// Texts the translation probe looks up: (context, English text).
const std::pair<const char*, const char*> translation_probes[] = {
    {"MainWindow", "Keep original size"},       // the application
    {"widget_theme", "Delete theme"},           // the application
    {"olv::language", "Quit now"},              // the toolkit
    {"olv::dialog_about", "Version:"},          // the toolkit
};

class probe_window : public QMainWindow
{
public:
    static void register_metatypes() { metatypes_registered = true; }

    explicit probe_window(QWidget* parent)
        : QMainWindow(parent)
    {
        if (run_mode == mode::window_throws) {
            throw std::bad_alloc();
        }
        if (first) {
            first = false;
            QTimer::singleShot(0, &after_first_turn);
        }
    }
    ~probe_window() override { order.push_back("window destroyed"); }

    bool event(QEvent* e) override
    {
        if (e->type() == probe_event) {
            ++probe_events;
        }
        return QMainWindow::event(e);
    }

    int probe_events = 0;
    static bool first;
};

bool probe_window::first = true;

using probe_application = olv::application<probe_window>;

probe_application& app()
{
    return *static_cast<probe_application*>(QCoreApplication::instance());
}

void after_first_turn()
{
    switch (run_mode) {
    case mode::tests:
        test_result = RUN_ALL_TESTS();
        QCoreApplication::quit();
        break;
    case mode::quit_probe:
        log_window = olv::application_log::instance()->window;
        QObject::connect(&app(), &QCoreApplication::aboutToQuit, [] { order.push_back("later aboutToQuit slot"); });
        QCoreApplication::quit();
        break;
    case mode::close_probe:
        log_window = olv::application_log::instance()->window;
        app().window->close();
        break;
    case mode::window_throws:
        break;
    case mode::debug_probe: {
        qDebug("probe debug message");
        olv::debug_out() << "!!params->image_ai_shadow: 1 probe dump" << std::endl;
        {
            olv::step_timer timer("probe timer", true);
            timer.add_step("probe step");
        }
        qWarning("probe warning line");
        std::cerr << "probe error line" << std::endl;
        const QString kept = olv::application_log::instance()->source_text(QCoreApplication::applicationName());
        int held = 0;
        for (const char* text : {"probe debug message", "!!params->image_ai_shadow: 1 probe dump", "<- probe timer",
                                 "<- 0 probe step"}) {
            held += kept.contains(QLatin1String(text)) ? 1 : 0;
        }
        // Past the log: straight to the descriptor.
        std::printf("log holds %d of 4 debug lines\n", held);
        std::fflush(stdout);
        app().window->close();
        break;
    }
    case mode::translation_probe:
        for (const auto& [context, text] : translation_probes) {
            std::printf("%s|%s\n", text, QCoreApplication::translate(context, text).toUtf8().constData());
        }
        app().window->close();
        break;
    }
}

// Runs this binary in a child mode with its own settings folder.
using child_result = sarvelle_test::program_child_result;

child_result run_child(const QString& mode_argument, const QString& stored_lang = QString(),
                       const char* verbose = nullptr)
{
    QTemporaryDir config;
    if (!stored_lang.isNull()) {
        QSettings stored(config.path() + QStringLiteral("/Olvanto/Sarvelle AI.conf"), QSettings::IniFormat);
        stored.setValue(QStringLiteral("lang"), stored_lang);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("SARVELLE_VERBOSE"));
    if (verbose != nullptr) {
        environment.insert(QStringLiteral("SARVELLE_VERBOSE"), QString::fromLatin1(verbose));
    }
    return sarvelle_test::run_program_child(
        {mode_argument, QStringLiteral("--config-home"), config.path()}, environment, 60000);
}

TEST(startup, identity_and_display_name)
{
    EXPECT_EQ(QCoreApplication::organizationName(), "Olvanto");
    EXPECT_EQ(QCoreApplication::organizationDomain(), "olvanto.example");
    EXPECT_EQ(QCoreApplication::applicationName(), "Sarvelle AI");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "2.6.9");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Olvanto - Sarvelle AI");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(metatypes_registered);
}

TEST(startup, message_handler_and_line_format)
{
    EXPECT_FALSE(olv::qt_message_handler::with_context);
    testing::internal::CaptureStdout();
    qInfo("a line of the start-up test");
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Info: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d a line of the start-up test\n$"))
                    .match(out)
                    .hasMatch())
        << out.toStdString();
}

TEST(startup, application_log_captures_the_standard_streams)
{
    olv::application_log* log = olv::application_log::instance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->parent(), &app());
    EXPECT_TRUE(log->installed);
    EXPECT_EQ(std::cout.rdbuf(), log->cout_buffer.get());
    EXPECT_EQ(std::cerr.rdbuf(), log->cerr_buffer.get());
    EXPECT_EQ(log->commands.count(QStringLiteral("help")), 1u);

    // A log line reaches the terminal and, the window being hidden, is kept
    // in the log for the window to show.
    testing::internal::CaptureStderr();
    qCritical("a critical line of the start-up test");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("a critical line of the start-up test\n"), std::string::npos) << err;
    EXPECT_TRUE(log->source_text(QCoreApplication::applicationName())
                    .contains(QStringLiteral("a critical line of the start-up test\n")));
}

TEST(startup, style_with_the_program_tool_tip_delay)
{
    auto* style = qobject_cast<olv::proxy_style*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->tooltip_delay, 2000);
    EXPECT_EQ(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 2000);
    // The fall-asleep delay stays the platform style's.
    const QProxyStyle platform;
    EXPECT_EQ(style->tooltip_cooldown, platform.styleHint(QStyle::SH_ToolTip_FallAsleepDelay));
}

TEST(startup, languages_and_translators)
{
    ASSERT_EQ(olv::supported_languages.size(), 3);
    EXPECT_EQ(olv::supported_languages[0].language(), QLocale::German);
    EXPECT_EQ(olv::supported_languages[1].language(), QLocale::English);
    EXPECT_EQ(olv::supported_languages[2].language(), QLocale::French);
    // Installed whether or not a catalogue was found.
    EXPECT_EQ(app().findChildren<QTranslator*>().size(), 3);
}

TEST(startup, window_is_shown_and_deleted_on_close)
{
    ASSERT_FALSE(app().window.isNull());
    EXPECT_TRUE(app().window->isVisible());
    EXPECT_TRUE(app().window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(app().window->parent(), nullptr);
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(startup, events_reach_the_visible_window_only)
{
    probe_window* const main_window = app().window.data();
    ASSERT_NE(main_window, nullptr);
    auto* other = new probe_window(nullptr);
    app().window = other;

    QEvent event(probe_event);
    QCoreApplication::sendEvent(&app(), &event);
    EXPECT_EQ(other->probe_events, 0); // hidden

    other->show();
    QCoreApplication::sendEvent(&app(), &event);
    EXPECT_EQ(other->probe_events, 1);

    QCoreApplication::postEvent(&app(), new QEvent(probe_event));
    QCoreApplication::processEvents();
    EXPECT_EQ(other->probe_events, 2);

    // A queued call on the application runs once, not again on the window.
    int calls = 0;
    QMetaObject::invokeMethod(&app(), [&calls] { ++calls; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    delete other;
    EXPECT_TRUE(app().window.isNull());
    QCoreApplication::postEvent(&app(), new QEvent(probe_event));
    QCoreApplication::processEvents(); // the application alone
    EXPECT_EQ(main_window->probe_events, 0);

    app().window = main_window;
}

TEST(startup, quit_deletes_the_window_before_later_quit_slots)
{
    const child_result child = run_child(QStringLiteral("--quit-probe"));
    EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("order: window destroyed, later aboutToQuit slot\n")) << child.out.toStdString();
    // The log's window went with the application: nothing is left to the
    // process's end.
    EXPECT_TRUE(child.out.contains("log window deleted: yes\n")) << child.out.toStdString();
}

TEST(startup, closing_the_window_ends_with_zero_for_any_stored_language)
{
    for (const QString& lang : {QString(), QStringLiteral("fr"), QStringLiteral("kr"), QStringLiteral("../../\u00e9 x")}) {
        SCOPED_TRACE(lang.toStdString());
        const child_result child = run_child(QStringLiteral("--close-probe"), lang);
        EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
        EXPECT_TRUE(child.out.contains("order: window destroyed\n")) << child.out.toStdString();
        EXPECT_TRUE(child.out.contains("log window deleted: yes\n")) << child.out.toStdString();
    }
}

TEST(startup, catalogues_of_the_stored_language)
{
    struct row {
        const char* lang;
        const char* keep_original_size;
        const char* delete_theme;
        const char* quit_now;
        const char* version;
    };
    const row rows[] = {
        {"de", "Originalgr\u00f6\u00dfe beibehalten", "Thema l\u00f6schen", "Jetzt beenden", "Version:"},
        // The toolkit's French catalogue; the application has none.
        {"fr", "Keep original size", "Delete theme", "Quitter maintenant", "Version :"},
        {"kr", "Keep original size", "Delete theme", "Quit now", "Version:"},
        {"xx", "Keep original size", "Delete theme", "Quit now", "Version:"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lang);
        const child_result child = run_child(QStringLiteral("--translation-probe"), QString::fromLatin1(r.lang));
        EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
        for (const auto& [english, translated] :
             {std::pair{"Keep original size", r.keep_original_size}, std::pair{"Delete theme", r.delete_theme},
              std::pair{"Quit now", r.quit_now}, std::pair{"Version:", r.version}}) {
            const QString line = QString::fromUtf8(english) + QLatin1Char('|') + QString::fromUtf8(translated) +
                                 QLatin1Char('\n');
            EXPECT_TRUE(child.out.contains(line)) << line.toStdString() << " in " << child.out.toStdString();
        }
    }
}

// Debug output (Qt's debug messages, parameter dumps, timer reports, the
// start-up's own debug lines) stays in the log and reaches the terminal only
// with SARVELLE_VERBOSE=1; warnings and errors reach it always.
TEST(startup, debug_lines_reach_the_terminal_only_when_verbose)
{
    struct row {
        const char* verbose;
        bool shown;
    };
    for (const row& r : {row{nullptr, false}, row{"0", false}, row{"1", true}}) {
        SCOPED_TRACE(r.verbose != nullptr ? r.verbose : "unset");
        const child_result child = run_child(QStringLiteral("--debug-probe"), QString(), r.verbose);
        EXPECT_EQ(child.exit_code, 0) << child.err.toStdString();
        const QString terminal = child.out + child.err;
        EXPECT_TRUE(child.out.contains("log holds 4 of 4 debug lines\n")) << child.out.toStdString();
        EXPECT_TRUE(child.out.contains("Warning: ")) << child.out.toStdString();
        EXPECT_TRUE(child.out.contains("probe warning line\n")) << child.out.toStdString();
        EXPECT_TRUE(child.err.contains("probe error line\n")) << child.err.toStdString();
        for (const char* text : {"Debug: ", "probe debug message", "!!params->image_ai_shadow", "<- probe timer",
                                 "Event loop started"}) {
            EXPECT_EQ(terminal.contains(QLatin1String(text)), r.shown) << text << " in\n" << terminal.toStdString();
        }
    }
}

// A widget whose handler of one event type throws what it is given.
class throwing_widget : public QWidget
{
public:
    static constexpr QEvent::Type throw_event = static_cast<QEvent::Type>(QEvent::User + 18);
    bool event(QEvent* e) override
    {
        if (e->type() == throw_event) {
            throw std::bad_alloc();
        }
        return QWidget::event(e);
    }
};

// An object whose handler of that event type throws, for another thread.
class throwing_object : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == throwing_widget::throw_event) {
            throw std::runtime_error("on a worker thread");
        }
        return QObject::event(e);
    }
};

// Whatever a handler throws stops at the event dispatch: it is told (the
// log line, then the program's handler) and the event loop goes on with
// the next event. While one is being told, what escapes from an event loop
// the telling runs (a box's), or from the telling itself (a second
// std::bad_alloc), gets the log line only; so does what escapes on another
// thread, whose event loop goes on too.
TEST(startup, exceptions_that_handlers_throw_are_told_and_the_loop_goes_on)
{
    std::vector<olv::escaped_exception> told;
    const olv::escaped_exception_handler before =
        olv::set_escaped_exception_handler([&told](const olv::escaped_exception& escaped) {
            told.push_back(escaped);
            if (escaped.what.contains(QStringLiteral("telling fails"))) {
                throw std::bad_alloc();
            }
            if (escaped.what.contains(QStringLiteral("telling runs a loop"))) {
                bool ran = false;
                QTimer::singleShot(0, &app(), [] { throw std::runtime_error("inside the telling"); });
                QTimer::singleShot(1, &app(), [&ran] { ran = true; });
                for (QDeadlineTimer deadline(30000); !ran && !deadline.hasExpired();) {
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                }
            }
        });
    const int count_before = olv::escaped_exception_count();
    testing::internal::CaptureStderr();

    QTimer::singleShot(0, &app(), [] { throw std::bad_alloc(); });
    QTimer::singleShot(0, &app(), [] { throw std::runtime_error("a handler's failure"); });
    QTimer::singleShot(0, &app(), [] { throw 42; });
    QTimer::singleShot(0, &app(), [] { throw std::runtime_error("the telling fails"); });
    QTimer::singleShot(0, &app(), [] { throw std::runtime_error("the telling runs a loop"); });
    bool later_ran = false;
    QTimer::singleShot(5, &app(), [&later_ran] { later_ran = true; });
    for (QDeadlineTimer deadline(30000); !later_ran && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    // An event sent to a widget: the sender goes on, the event unhandled.
    throwing_widget widget;
    QEvent event(throwing_widget::throw_event);
    const bool handled = QCoreApplication::sendEvent(&widget, &event);
    // An event of a worker thread's object, then a call on that thread.
    QThread worker;
    worker.start();
    auto* object = new throwing_object;
    object->moveToThread(&worker);
    std::atomic<bool> worker_went_on{false};
    QCoreApplication::postEvent(object, new QEvent(throwing_widget::throw_event));
    QMetaObject::invokeMethod(object, [&worker_went_on] { worker_went_on = true; }, Qt::QueuedConnection);
    for (QDeadlineTimer deadline(30000); !worker_went_on && !deadline.hasExpired();) {
        QThread::msleep(5);
    }
    QMetaObject::invokeMethod(object, &QObject::deleteLater, Qt::QueuedConnection);
    worker.quit();
    worker.wait();

    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    olv::set_escaped_exception_handler(before);
    EXPECT_TRUE(later_ran);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(worker_went_on);
    EXPECT_EQ(olv::escaped_exception_count() - count_before, 8);

    ASSERT_EQ(told.size(), 6u) << err.toStdString();
    const struct
    {
        bool memory;
        const char* what;
    } expected[] = {
        {true, "std::bad_alloc: std::bad_alloc"},
        {false, "std::runtime_error: a handler's failure"},
        {false, "an exception of unknown type"},
        {false, "std::runtime_error: the telling fails"},
        {false, "std::runtime_error: the telling runs a loop"},
        {true, "std::bad_alloc: std::bad_alloc"},
    };
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].memory, expected[i].memory);
        EXPECT_EQ(told[i].what.toStdString(), expected[i].what);
    }
    EXPECT_EQ(told[5].receiver_class, QStringLiteral("QWidget"));
    EXPECT_EQ(told[5].event_type, int(throwing_widget::throw_event));
    // Every one has its log line; the one inside the telling has nothing
    // more, the second failure its fallback line.
    EXPECT_EQ(err.count(QStringLiteral(" reached the event dispatch (")), 8) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("std::runtime_error: on a worker thread reached the event dispatch")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("std::runtime_error: inside the telling reached the event dispatch")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Critical: std::bad_alloc (while an exception caught there was told) "
                                            "reached the event dispatch; the program goes on.")))
        << err.toStdString();
}

TEST(startup, a_window_without_memory_ends_with_one)
{
    const child_result child = run_child(QStringLiteral("--window-throws"));
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Critical: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d .*Not enough memory"),
                                   QRegularExpression::MultilineOption)
                    .match(child.err)
                    .hasMatch())
        << child.err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QString config_home;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit-probe") == 0) {
            run_mode = mode::quit_probe;
        } else if (std::strcmp(argv[i], "--close-probe") == 0) {
            run_mode = mode::close_probe;
        } else if (std::strcmp(argv[i], "--translation-probe") == 0) {
            run_mode = mode::translation_probe;
        } else if (std::strcmp(argv[i], "--debug-probe") == 0) {
            run_mode = mode::debug_probe;
        } else if (std::strcmp(argv[i], "--window-throws") == 0) {
            run_mode = mode::window_throws;
        } else if (std::strcmp(argv[i], "--config-home") == 0 && i + 1 < argc) {
            config_home = QString::fromLocal8Bit(argv[++i]);
        } else {
            arguments.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    // Before the application object exists: Qt reads these once.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home folder\n");
        return 1;
    }
    if (config_home.isEmpty()) {
        config_home = home.path() + QStringLiteral("/config");
        QDir().mkpath(config_home);
    }
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", config_home.toLocal8Bit().constData(), 1);

    if (run_mode == mode::tests) {
        testing::InitGoogleTest(&count, arguments.data());
    }
    const int exit_code = sarvelle::run_application<probe_window>(count, arguments.data());
    if (run_mode == mode::tests) {
        return exit_code != 0 ? exit_code : test_result;
    }
    std::string joined;
    for (const std::string& step : order) {
        joined += (joined.empty() ? "" : ", ") + step;
    }
    std::printf("order: %s\n", joined.c_str());
    if (run_mode == mode::quit_probe || run_mode == mode::close_probe) {
        std::printf("log window deleted: %s\n", log_window.isNull() ? "yes" : "no");
    }
    std::printf("exit code: %d\n", exit_code);
    return exit_code;
}
