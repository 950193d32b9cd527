#include "olv/app/escaped_exception.h"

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

// Above zero while an escaped exception is being told.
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
    try {
        std::rethrow_exception(std::move(caught));
    } catch (const std::bad_alloc& e) {
        escaped.memory = true;
        escaped.what = type_name(typeid(e)) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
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

struct depth_scope
{
    depth_scope() { ++telling_depth; }
    ~depth_scope() { --telling_depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;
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
    const depth_scope depth;
    try {
        const escaped_exception escaped = describe(std::move(caught), receiver_class, event_type);
        qCritical("%s reached the event dispatch (%s, event %d); the program goes on.", qUtf8Printable(escaped.what),
            qUtf8Printable(escaped.receiver_class), escaped.event_type);
        if (telling_depth > 1 || !installed_handler()) {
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
