#include "olv/core/tsan_handover.h"

#include <QObject>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#define OLV_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OLV_TSAN_HANDOVER 1
#endif
#endif

#ifdef OLV_TSAN_HANDOVER
#include <atomic>

#include <sanitizer/tsan_interface.h>

// Exported by the ThreadSanitizer runtime, not declared by its header: memory
// accesses of the calling thread are not recorded between the two calls
// (memory allocated meanwhile starts with no recorded access).
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace olv::tsan_handover {

#ifdef OLV_TSAN_HANDOVER

namespace {

// The token of a thread is the address of its QThread object: it lives as
// long as the thread's event queue, and nothing else synchronises on it.
void* token(const QThread* thread)
{
    return const_cast<QThread*>(thread);
}

// Runs at the start of QCoreApplication::notifyInternal2 on the receiver's
// thread, before the event reaches the receiver (posted events included: Qt
// delivers them through sendEvent). Never takes the event.
bool before_delivery(void** data)
{
    const auto* receiver = static_cast<const QObject*>(data[0]);
    if (receiver != nullptr) {
        if (const QThread* thread = receiver->thread()) {
            __tsan_acquire(token(thread));
        }
    }
    return false;
}

// A thread's end has its own token: an owner that takes the end over does
// not take over posts to that thread as well.
void* end_token(const QThread* thread)
{
    return static_cast<char*>(token(thread)) + 1;
}

} // namespace

bool active()
{
    return true;
}

void thread_ends(const QThread* thread)
{
    __tsan_release(end_token(thread));
}

void thread_ended(const QThread* thread)
{
    __tsan_acquire(end_token(thread));
}

void install()
{
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        QInternal::registerCallback(QInternal::EventNotifyCallback, before_delivery);
    }
}

post::post(const QObject* receiver)
    : post(receiver != nullptr ? receiver->thread() : nullptr)
{
}

post::post(const QThread* thread)
{
    if (thread != nullptr) {
        __tsan_release(token(thread));
    }
    __tsan_ignore_thread_begin();
}

post::~post()
{
    __tsan_ignore_thread_end();
}

#else

bool active()
{
    return false;
}

void install()
{
}

void thread_ends(const QThread*)
{
}

void thread_ended(const QThread*)
{
}

post::post(const QObject*)
{
}

post::post(const QThread*)
{
}

post::~post()
{
}

#endif

} // namespace olv::tsan_handover
