#pragma once

// The program's start-up and run, in order, over the main window's type so
// that a test can run the same steps with a window of its own. main() is
// run_application<MainWindow>.

#include "account/account_startup.h"
#include "account/main_window.h"
#include "olv/app/application.h"
#include "olv/app/application_log.h"
#include "olv/core/file_size_signal.h"
#include "shell/command_line.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <new>
#include <type_traits>

namespace sarvelle {

// Identity of the program.
inline constexpr const char* organization_name = "Olvanto";
inline constexpr const char* organization_domain = "olvanto.example";
inline constexpr const char* application_name = "Sarvelle AI";
inline constexpr const char* application_version = "2.6.9";
// Qt's message pattern: time of day with milliseconds, then the category and
// ": " for messages outside the default category.
inline constexpr const char* message_pattern =
    "%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}";

// Before the application object exists: the ThreadSanitizer hand-over hook,
// message pattern and handler, the identity, high-DPI scaling and the display
// name.
void prepare_process();

// Once the application object exists: the widget kit, the application style,
// the supported languages and the three translators (Qt's, the
// application's and the toolkit's), children of app.
void set_up_application(QApplication& app);

// Writes check_arguments' findings to standard error: false for an unknown
// option (one line and the usage), true otherwise (one line per file the
// window starts without).
bool report_arguments(const QStringList& arguments);

// Deletes the main window when the application is about to quit while the
// window still exists (a quit() ends the event loop without closing it), so
// that its destructor still saves its state. Connected before anything else
// connects to aboutToQuit, it runs first.
template <class Window>
void delete_window_on_quit(olv::application<Window>& app)
{
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&app] {
        if (Window* window = app.window.data()) {
            delete window;
        }
    });
}

// Start-up, event loop and the event loop's exit code. --help, -h and
// --version print and end with 0 before anything starts; an unknown option
// ends with 2 (see command_line.h). A main window that cannot be built for
// want of memory ends the program with 1.
template <class Window>
int run_application(int& argc, char** argv)
{
    // Before anything is written: a write beyond a file-size limit fails
    // with "File too large" instead of ending the window (and the programs
    // it starts keep the ignored signal through exec).
    olv::ignore_file_size_signal();
    const early_options early = read_early_options(argc, argv);
    if (early.what == early_options::action::help) {
        std::fputs(qPrintable(usage_text()), stdout);
        return 0;
    }
    if (early.what == early_options::action::version) {
        std::fputs(qPrintable(version_text()), stdout);
        return 0;
    }
    if (early.verbose) {
        // Read by the log when it starts.
        qputenv(verbose_variable, "1");
    }
    prepare_process();
    Window::register_metatypes();

    olv::application<Window> app(argc, argv);
    if (!report_arguments(QCoreApplication::arguments())) {
        return 2;
    }
    delete_window_on_quit(app);
    set_up_application(app);
    // From here on everything written to standard output and standard error
    // is also captured by the application log (a child of the application
    // object: its destruction gives the streams back). The account client is
    // set up after it (for windows with the account prompt).
    olv::application_log::init(&app);
    constexpr bool with_account = std::is_base_of_v<myolv::main_window, Window>;
    [[maybe_unused]] myolv::account_services account;
    if constexpr (with_account) {
        account = myolv::set_up_account(app);
    }

    const std::function<Window*()> main_window_factory = [&app] {
        auto* window = new Window(nullptr);
        app.window = window;
        return window;
    };
    Window* window = nullptr;
    try {
        window = main_window_factory();
    } catch (const std::bad_alloc& e) {
        qCritical("%s: Not enough memory to create the main window (%s).", "int main(int, char**)", e.what());
        return 1;
    }
    if constexpr (with_account) {
        myolv::connect_account(account, window);
    }
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QTimer::singleShot(0, &app, [] { qDebug("%s: Event loop started.", "int main(int, char**)"); });

    return app.exec();
}

} // namespace sarvelle
