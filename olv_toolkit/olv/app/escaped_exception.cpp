#include "olv/app/escaped_exception.h"

#include "olv/core/out_of_memory.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <new>
#include <typeinfo>
#include <utility>

namespace olv {

namespace {

escaped_exception_handler& installed_handler()
{
    static escaped_exception_handler handler;
    return handler;
}

// Above zero while an escaped exception is being told (GUI thread only).
int telling_depth = 0;
std::atomic<int> caught_count{0};

QString type_name(const std::type_info& type)
{
    int status = 0;
    char* const demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled != nullptr ? demangled : type.name());
    std::free(demangled);
    return name;
}

escaped_exception describe(std::exception_ptr caught, const char* receiver_class, int event_type)
{
    escaped_exception escaped;
    escaped.receiver_class = QString::fromLatin1(receiver_class != nullptr ? receiver_class : "");
    escaped.event_type = event_type;
    // A thread that could not start for want of memory or under a limit
    // is told as memory, like an allocation that failed.
    escaped.memory = is_memory_exception(caught);
    try {
        std::rethrow_exception(std::move(caught));
    } catch (const std::exception& e) {
        escaped.what = type_name(typeid(e)) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        escaped.what = QStringLiteral("an exception of unknown type");
    }
    return escaped;
}

// Written without allocating where memory may be short.
void write_fallback_line(const char* what)
{
    std::fputs("Critical: ", stderr);
    std::fputs(what, stderr);
    std::fputs(" reached the event dispatch; the program goes on.\n", stderr);
    std::fflush(stderr);
}

// Counts the telling on the GUI thread.
struct depth_scope
{
    explicit depth_scope(bool counted) : counted_(counted)
    {
        if (counted_) {
            ++telling_depth;
        }
    }
    ~depth_scope()
    {
        if (counted_) {
            --telling_depth;
        }
    }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;

private:
    const bool counted_;
};

} // namespace

escaped_exception_handler set_escaped_exception_handler(escaped_exception_handler handler)
{
    escaped_exception_handler before = std::move(installed_handler());
    installed_handler() = std::move(handler);
    return before;
}

void tell_escaped_exception(std::exception_ptr caught, const char* receiver_class, int event_type) noexcept
{
    caught_count.fetch_add(1);
    // The events of other threads pass the same dispatch: there only the
    // log line, which any thread may write.
    const QCoreApplication* const application = QCoreApplication::instance();
    const bool gui_thread = application != nullptr && QThread::currentThread() == application->thread();
    const depth_scope depth(gui_thread);
    try {
        const escaped_exception escaped = describe(std::move(caught), receiver_class, event_type);
        qCritical("%s reached the event dispatch (%s, event %d); the program goes on.", qUtf8Printable(escaped.what),
            qUtf8Printable(escaped.receiver_class), escaped.event_type);
        if (!gui_thread || telling_depth > 1 || !installed_handler()) {
            return;
        }
        // A copy: the handler may install another while it runs.
        const escaped_exception_handler handler = installed_handler();
        handler(escaped);
    } catch (const std::bad_alloc&) {
        write_fallback_line("std::bad_alloc (while an exception caught there was told)");
    } catch (...) {
        write_fallback_line("an exception (while an exception caught there was told)");
    }
}

int escaped_exception_count()
{
    return caught_count.load();
}

} // namespace olv
