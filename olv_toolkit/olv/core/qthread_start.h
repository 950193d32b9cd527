#pragma once
// Starting a QThread so that a refusal is seen. QThread::start only logs a
// thread the system refuses (no stack can be mapped under the address-space
// limit, the process limit is reached); the object then runs nothing, and
// an object moved onto it, or a call queued to it, waits for ever.

#include <QThread>

namespace olv {

// Starts thread with priority and tells whether it runs. A refusal armed by
// refuse_thread_starts (olv/core/thread.h) leaves it unstarted, as the
// system's own refusal does.
bool start_qthread(QThread& thread, QThread::Priority priority = QThread::InheritPriority);

} // namespace olv
