/*
 * Counts and delivers reports of images that could not be allocated. A report raises an atomic
 * counter, copies the installed handler under a mutex and runs the copy; with no handler it goes
 * to the message box, which turns to standard error where widgets cannot be shown. Classifying a
 * caught exception as a memory failure is separate and touches none of this shared state.
 */
#include "olv/core/out_of_memory.h"

#include "olv/core/qstring_ostream.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace olv {

namespace {

// A function-local static is built on first use, so a handler can be installed or a report made
// during another file's static initialisation.
std::mutex& handler_mutex()
{
    static std::mutex mutex;
    return mutex;
}

out_of_memory_handler& installed_handler()
{
    static out_of_memory_handler handler;
    return handler;
}

std::atomic<int>& report_counter()
{
    static std::atomic<int> counter{0};
    return counter;
}

// True on the thread of a running QApplication (not a plain
// QCoreApplication or QGuiApplication, which cannot show widgets).
bool can_show_widgets()
{
    QCoreApplication* const application = QCoreApplication::instance();
    if (application == nullptr || qobject_cast<QApplication*>(application) == nullptr) {
        return false;
    }
    return QThread::currentThread() == application->thread();
}

} // namespace

QString out_of_memory_title()
{
    return QObject::tr("Out Of Memory while creating an image.");
}

QString out_of_memory_text(int width, int height)
{
    return QObject::tr("There seems to be not enough usable memory.") + "\n" +
           QObject::tr("You can work with smaller images or use a 64-bit version of this program to avoid this "
                       "problem. %1 %2")
               .arg(width)
               .arg(height);
}

void write_out_of_memory_to_stderr(int width, int height)
{
    std::cerr << out_of_memory_title() << "\n" << out_of_memory_text(width, height) << std::endl;
}

void show_out_of_memory_box(int width, int height)
{
    if (!can_show_widgets()) {
        write_out_of_memory_to_stderr(width, height);
        return;
    }
    QMessageBox::critical(nullptr, out_of_memory_title(), out_of_memory_text(width, height), QMessageBox::Ok,
        QMessageBox::Ok);
}

out_of_memory_handler set_out_of_memory_handler(out_of_memory_handler handler)
{
    std::lock_guard<std::mutex> guard(handler_mutex());
    // The swap leaves the replaced handler in the by-value parameter, which is then handed back to
    // the caller.
    std::swap(installed_handler(), handler);
    return handler;
}

int out_of_memory_report_count()
{
    return report_counter().load();
}

void report_out_of_memory(int width, int height)
{
    // Counted before the handler runs, so a handler that reads the count finds its own report
    // included.
    report_counter().fetch_add(1);
    out_of_memory_handler handler;
    {
        std::lock_guard<std::mutex> guard(handler_mutex());
        // The copy keeps the callable alive while it runs, even if another thread installs a
        // different one meanwhile.
        handler = installed_handler();
    }
    // Called without the lock, so a handler may install another one.
    if (handler) {
        handler(width, height);
    } else {
        show_out_of_memory_box(width, height);
    }
}

bool is_memory_exception(const std::exception_ptr& error)
{
    if (!error) {
        return false;
    }
    // An exception_ptr does not reveal its type, so the exception is thrown again and sorted by
    // the catch clauses.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error& e) {
        const std::error_code code = e.code();
        // EAGAIN and ENOMEM are errno numbers; in another category the same number may mean
        // something else, so the category is tested first.
        return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
               (code.value() == EAGAIN || code.value() == ENOMEM);
    } catch (...) {
        return false;
    }
}

} // namespace olv
