#pragma once
// Hand-overs between threads for ThreadSanitizer.
//
// Qt hands an event from the posting thread to the receiver's thread under
// the receiving thread's event-queue lock. Debian's Qt is not built with
// ThreadSanitizer and its QMutex waits on futexes directly, so the sanitizer
// never sees that ordering: an object created on one thread and then used by
// a queued call on another looks like a race, although Qt orders the two.
//
// This layer states the same ordering to the sanitizer. The posting side
// brackets each post (a queued invocation, a signal to objects of another
// thread, deleteLater) in a `post` scope: it publishes what the thread has
// written so far to the thread that will receive the event. The receiving
// side takes it over just before Qt delivers any event there (the hook that
// install registers). Each thread has its own token, as each has its own
// event queue, so two threads that only talk to a third are not ordered with
// each other.
//
// Qt allocates the event and copies the arguments inside the post, after the
// publication; the sanitizer records an allocation as a write of its
// allocating thread. Memory accesses inside a `post` scope are therefore not
// recorded: keep the scope around the post alone (a signal with slots
// connected directly on this thread gets no scope).
//
// Outside ThreadSanitizer builds everything here does nothing.

class QObject;
class QThread;

namespace olv::tsan_handover {

// True when this build runs under ThreadSanitizer.
bool active();

// Registers the delivery hook with Qt. Call once at start-up on the main
// thread, before any other thread exists; later calls do nothing.
void install();

// The end of a QThread whose owner waits for it: call thread_ends on the
// thread as its last act of ours (a slot connected directly to its finished
// signal), and thread_ended on the owner's thread once QThread::wait has
// returned or the thread never ran, before the owner touches what the thread
// used. Qt orders the two through its own lock again.
void thread_ends(const QThread* thread);
void thread_ended(const QThread* thread);

// One post to another thread: construct it right before the post and let it
// end right after.
class post {
public:
    // To the thread that receiver lives in.
    explicit post(const QObject* receiver);
    // To thread: a thread whose objects take a queued signal, or that an
    // object is moved to.
    explicit post(const QThread* thread);
    ~post();

    post(const post&) = delete;
    post& operator=(const post&) = delete;
};

} // namespace olv::tsan_handover
