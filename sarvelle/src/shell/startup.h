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
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <new>
#include <system_error>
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
// application object on its platform, and the main window with a photo open
// until its first paint. Measured as the peak address space (VmPeak of
// /proc/<pid>/status, which the verbose log gives once the window has
// painted) of the heaviest ordinary start: a 64 x 48 photo whose brush file
// holds an AI mask and names a colour table (on, a white background, the
// photo turned by 20 degrees), and a background picture of 512 x 384 in the
// settings store, on Xvfb at 1280 x 1024 under a limit (so with one malloc
// arena, without the X server's shared memory and without the GL driver,
// see start_under_address_space_limit); docs/ARCHITECTURE.md says how to
// measure it again. 109 MiB once the application object stands (at
// set_up_application); 329 MiB on 1 usable processor, 367 on 2 and 610 on 8
// once the window has painted. That is 210 MiB besides the stacks of the
// threads: 10 threads and 5 more for each usable processor (the band
// runners' pools and per-call band threads), each with the C library's
// default stack (8 MiB under the usual ulimit -s) and a guard page. The
// window's need keeps a quarter more than the 210 MiB (for a larger screen,
// other fonts) and counts the threads' stacks at the size they get: 385 MiB
// on 1 processor, 425 on 2 and 665 on 8, never below what was measured.
// Built with its photo, the window used 308, 348 and 589 MiB; its show and
// first paint added 21 MiB.
std::uint64_t platform_address_space_need();
std::uint64_t window_address_space_need();

// The address space one thread takes: the C library's default stack (its
// size follows ulimit -s) and its guard page.
std::uint64_t thread_address_space();

// What the window's show and first paint add to the address space in use
// once it is built with its photo (its backing store, the fonts of its
// texts, the threads that start with the event loop): 21 MiB measured as
// above, and room for the backing store of a window on a screen of 3840 x
// 2160.
std::uint64_t first_paint_address_space_need();

// The address space in use (VmSize) and its peak so far (VmPeak), in bytes;
// 0 when /proc cannot be read.
std::uint64_t address_space_in_use();
std::uint64_t peak_address_space();

// Under an inherited address-space limit, before any thread starts and
// before the application object exists: malloc keeps one arena, whatever
// the limit, and Qt's xcb platform neither maps shared-memory segments of
// the X server nor loads the system's GL driver. Each further arena reserves
// 64 MiB of address space (128 MiB while it is made) that a limit counts
// whole, and a thread's first block makes one, so the threads' arenas would
// take the room of thread stacks and pictures, and the window would fail at
// a limit well above what it uses (616 MiB mapped at the first window
// without a photo, 1860 MiB with one, against 346 and 491 MiB with one
// arena). The threads' own caches keep most small blocks off the arena's
// lock. A segment of the X server (the size of a window's picture) mapped
// when the limit has no room for it left Qt's first paint without a
// surface, and the process ended by a signal; the GL driver, which the
// window never uses, took 160 MiB when it could and nothing when it could
// not, so no need measured one way held the other. QT_XCB_NO_MITSHM and
// QT_XCB_GL_INTEGRATION are set only where the session has not set them.
void start_under_address_space_limit();

// False, after one line on standard error that names the inherited
// address-space limit and need, when the limit is below need; true without
// a limit. The sanitizer builds run under no limit (their shadow memory
// reserves terabytes): there it is always true.
bool address_space_allows(std::uint64_t need);

// The same for the window once it is built, before it shows: the address
// space in use and what its first paint adds (first_paint_address_space_need)
// must fit the limit, so that a photo, table or background heavier than the
// measured start tells the limit here instead of leaving the first paint
// without memory.
bool address_space_allows_first_paint();

// In the verbose log, once the window has shown and painted: the start's
// peak address space ("The window is painted; the start's address space
// peaked at <n> MiB."), for measuring the needs above again.
void report_first_paint(QWidget& window);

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
// what the start needs (before the application object, before the main
// window and, the window built, before it shows), and a platform set-up or
// main window that cannot be had for want of memory or of a thread, end the
// program with 1 and one line that says so.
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
    } catch (const std::system_error& e) {
        // A thread the limit leaves no room for.
        tell_start_out_of_memory(what, e.what());
        return 1;
    }
    if (!address_space_allows_first_paint()) {
        return 1;
    }
    if constexpr (with_account) {
        myolv::connect_account(account, window);
    }
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    report_first_paint(*window);
    QTimer::singleShot(0, &app, [] { qDebug("%s: Event loop started.", "int main(int, char**)"); });

    return app.exec();
}

} // namespace sarvelle
