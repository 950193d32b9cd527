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
#include <cstdint>
#include <cstdio>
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

// What the start needs of an inherited address-space limit (ulimit -v): the
// application object on its platform, and the main window with a photo open.
// Measured as VmPeak of the real program (/proc/<pid>/status) on Xvfb at
// 1280 x 1024 with Mesa's software GL driver, on 8 usable processors, with
// start_under_address_space_limit's cap on malloc's arenas in force:
// 109 MiB once the application object stands (at set_up_application),
// 346 MiB when the first window shows without a photo and 491 MiB with a
// 64 x 48 photo given on the command line. The photo's first pass starts the
// thread pools, two threads and one more for each usable processor, each
// with its 8 MiB stack: 145 MiB of the 491. The needs keep about a quarter
// more than measured, for a larger screen's backing store and another GL
// driver, and grow with the processors as the pools do.
std::uint64_t platform_address_space_need();
std::uint64_t window_address_space_need();

// Under an inherited address-space limit, before any thread starts: malloc
// keeps one arena, whatever the limit. Each further arena reserves 64 MiB of
// address space (128 MiB while it is made) that a limit counts whole, and a
// thread's first block makes one, so the threads' arenas would take the room
// of the X server's shared segments, of thread stacks and of pictures, and
// the window would fail at a limit well above what it uses (616 MiB mapped
// at the first window without a photo, 1860 MiB with one, against 346 and
// 491 MiB with one arena). The threads' own caches keep most small blocks
// off the arena's lock.
void start_under_address_space_limit();

// False, after one line on standard error that names the inherited
// address-space limit and need, when the limit is below need; true without
// a limit. The sanitizer builds run under no limit (their shadow memory
// reserves terabytes): there it is always true.
bool address_space_allows(std::uint64_t need);

// One critical message (a line on standard error, and in the application
// log once it runs): the start found no memory to do what (e.g. "create the
// main window"), why (the exception's text) and, under an inherited
// address-space limit, that limit.
void tell_start_out_of_memory(const char* what, const char* why);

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
// ends with 2 (see command_line.h). An inherited address-space limit below
// what the start needs, and a platform set-up or main window that cannot be
// had for want of memory, end the program with 1 and one line that says so.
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
    start_under_address_space_limit();
    if (!address_space_allows(platform_address_space_need())) {
        return 1;
    }
    prepare_process();
    Window::register_metatypes();

    olv::application<Window> app(argc, argv);
    if (!report_arguments(QCoreApplication::arguments())) {
        return 2;
    }
    // The platform stands (Qt's own reason ended the program where it could
    // not): what the window needs besides, before it is made.
    if (!address_space_allows(window_address_space_need())) {
        return 1;
    }
    delete_window_on_quit(app);
    constexpr bool with_account = std::is_base_of_v<myolv::main_window, Window>;
    [[maybe_unused]] myolv::account_services account;
    Window* window = nullptr;
    const char* what = "set up the application";
    try {
        set_up_application(app);
        // From here on everything written to standard output and standard
        // error is also captured by the application log (a child of the
        // application object: its destruction gives the streams back). The
        // account client is set up after it (for windows with the account
        // prompt).
        olv::application_log::init(&app);
        if constexpr (with_account) {
            account = myolv::set_up_account(app);
        }
        what = "create the main window";
        window = new Window(nullptr);
        app.window = window;
    } catch (const std::bad_alloc& e) {
        tell_start_out_of_memory(what, e.what());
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
